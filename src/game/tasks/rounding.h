// Rounding a drawn decimal to whole numbers, tenths or hundredths, halves
// upward, as a child rounds the digits shown.
//
// The number is scaled in binary first, and the product of a drawn decimal
// and a power of ten lies a hair off the decimal it stands for (0.145 x 100
// is 14.499999999999998): rounding it directly rounds that half down. The
// scaled value is brought to six decimals (the digits the task can have)
// before it is rounded, so it rounds as its decimal digits do.
#pragma once

#include <cstdint>

#include "vm/builtins/core/number_natives.h"
#include "vm/exec/pc/frame.h"

namespace game::tasks {

// x with six decimals through the runtime's fixed-point text, read back.
inline double fixed6(pc::Frame& f, double x) {
  return f.toNumber(pc::Value::of(tq::numberConvert(f.toplevel(), x, 6, tq::kNumberModeFixed)));
}

// x rounded to `scale` (1, 10, 100) parts, halves upward.
inline double roundDecimal(pc::Frame& f, double x, double scale) {
  return tq::exactRound(fixed6(f, x * scale)) / scale;
}

}  // namespace game::tasks
