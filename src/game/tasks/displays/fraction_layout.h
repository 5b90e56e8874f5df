// What the fraction displays share: a recognised reply drawn into an
// operand widget, the bar picture, and a known fraction placed on the task
// row (whole part, then the bar in the middle of the row with the
// numerator centred above it and the denominator below).
#pragma once

#include <cstdint>

#include "api/glint/display/Bitmap.h"
#include "game/AppSettings.h"
#include "game/AssetFactory.h"
#include "game/Operand.h"
#include "tasks/displays/task_line.h"
#include "vm/exec/pc/frame.h"

namespace game::tasks {

inline constexpr int32_t kFractionEqualsSign = 15;

// Elements 1 to 6 the parts, 7 the minus flag, 8 the separator's place,
// each converted to int (a missing one reads 0).
inline void drawReply(pc::Frame& f, NN<game::Operand> o, pc::Value result, bool red, bool green) {
  NN<builtin::Array> a = f.deref(f.coerce<builtin::Array>(result));
  auto e = [&](uint32_t i) { return f.toInt32(a.at(i)); };
  o.setValue(e(1), e(2), e(3), e(4), e(5), e(6), red, green, e(7), e(8));
}

// The operator drawn into its widget, as the one-line displays draw it
// (a plus or minus already showing is left). A times or divided-by sign
// already showing exactly so, in the picture the current notation picks,
// is left too: the fraction generators name their sign on every draw, and
// drawing it anew costs a picture each time (most of a task's making).
// `constructor` is the name "constructor", written by the body file (the
// literal scan reads each body file on its own).
inline void drawFractionSign(pc::Frame& f, NN<game::Operand> sign, int32_t code, pc::NameLit constructor) {
  using namespace game::impl;
  constexpr int32_t kTimes = 13, kDividedBy = 14, kNormal = 1;
  if (code != kTimes && code != kDividedBy) {
    drawSign(f, sign, code);
    return;
  }
  const double scale = f.classOf<game::AppSettings>().REDUCED_RENDERING_SCALE();
  bool showing = !sign.mClear() && sign.mCurrentColor() == kNormal && mLastValuePart1(sign) == code &&
                 mLastValuePart2(sign) == -1 && mLastValuePart3(sign) == -1 && mLastValuePart4(sign) == -1 &&
                 mLastValuePart5(sign) == -1 && mLastValuePart6(sign) == -1 && mLastValueNegativeFlag(sign) == -1 &&
                 mLastValueCommaPosition(sign) == -1 && !mWrapInBrackets(sign) &&
                 sign.scaleX() == (scale != 1 ? scale : 1.0) && sign.numChildren() == 1;
  if (showing) {
    NN<game::AssetFactory::Class> a = f.classOf<game::AssetFactory>();
    const bool us = f.deref(mApp(sign)).mMathLocalization() == 1;
    const pc::Value picture = code == kTimes ? (us ? pc::Value(a.ImgMultiplyEN()) : pc::Value(a.ImgMultiply()))
                                             : (us ? pc::Value(a.ImgDivideEN()) : pc::Value(a.ImgDivide()));
    showing = f.strictEquals(f.get(pc::Value(sign.getChildAt(0)), constructor), picture);
  }
  if (!showing) sign.setValue(code);
}

// A new fraction bar: the embedded separator picture.
inline NN<api::glint_display::Bitmap> newFractionBar(pc::Frame& f) {
  return f.deref(f.coerce<api::glint_display::Bitmap>(f.construct(f.classOf<game::AssetFactory>().ImgFractionSeparator())));
}

// The row's height: the default scaled like the widgets when the reduced
// rendering scale is not 1.
inline double rowHeight(pc::Frame& f, double heightDefault) {
  const double scale = f.classOf<game::AppSettings>().REDUCED_RENDERING_SCALE();
  return scale != 1 ? heightDefault * scale : heightDefault;
}

struct FractionGroup {
  NN<game::Operand> left, top;
  NN<api::glint_display::Bitmap> bar;
  NN<game::Operand> bottom;
};

// The known fraction from x on a row whose top is `top`: the whole part
// (only when `hasWhole`, with no gap before the bar), the bar as wide as the
// wider of numerator and denominator and centred in the row, the two
// numbers centred on it. Returns where the bar ends.
inline double placeKnownFraction(const FractionGroup& g, bool hasWhole, double x, double top, double height) {
  double w = g.top.width();
  if (g.bottom.width() > w) w = g.bottom.width();
  g.bar.set_width(w);
  if (hasWhole) {
    g.left.set_x(x);
    g.left.set_y(top);
    x += g.left.width();
  }
  g.bar.set_x(x);
  g.bar.set_y(top + (height - g.bar.height()) * 0.5);
  g.top.set_x(x + (w - g.top.width()) * 0.5);
  g.top.set_y(g.bar.y() - height);
  g.bottom.set_x(x + (w - g.bottom.width()) * 0.5);
  g.bottom.set_y(g.bar.y() + g.bar.height());
  return x + w;
}

}  // namespace game::tasks
