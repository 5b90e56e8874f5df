// The script-2 colour classes: ColorTransform (native class 1105), a value
// object of eight numbers; Transform (1106), a view onto one clip's matrix
// and colour transform; and Color (700), the older interface that colours
// the clip its "target" member names.
//
// A ColorTransform object is of kind 37 with a Script2ColorTransform of the
// system allocator as its peer (freed by its destroy callback). A Transform
// is of kind 38 with its clip's ClipHandle as a collected peer: it follows
// the clip named at construction even when the clip is made again at the
// same path. A Color object is plain: its target is looked up on every
// call.
//
// Calls that cannot act (a wrong receiver, a missing argument, a target
// that does not resolve, a refused security check) change nothing and
// leave the result undefined. Arguments are converted before anything is
// read, and the Transform natives give up when that conversion (script
// code) took away the calling timeline.
#pragma once

#include <cstdint>

namespace tq {

namespace script2 {
struct Script2ColorTransform;
}
struct ColorTransformRecord;

inline constexpr uint32_t kScript2ColorTransformClass = 1105;
inline constexpr uint32_t kScript2TransformClass = 1106;
inline constexpr uint32_t kScript2ColorClass = 700;
inline constexpr uint8_t kScript2TransformKind = 38;

// Serves classes 1105, 1106 and 700 from the native class table (for the
// whole process; more calls change nothing).
void installScript2ColorNatives();

// A ColorTransform object's state in the display form: multipliers times
// 256 and offsets truncated, each kept to 16 bits.
ColorTransformRecord script2ColorTransformDisplayForm(const script2::Script2ColorTransform& c);

}  // namespace tq
