// The script-2 drawing methods of movie clips (native class 901): vector
// drawing into the clip's own drawing list (fills, gradients, line styles,
// moves, lines, curves, clear, bitmap fills), an empty child clip, and the
// scale-9 grid.
//
// The receiver is a clip reference or a clip object whose timeline lives.
// Script coordinates are pixels, kept in twips (times 20, truncated; NaN
// is 0). Alphas are percentages (whole numbers below version 8). Style
// names compare byte for byte. Gradients take at most 8 stops below
// version 8 and 16 from it; their matrix is a Matrix object, a "box"
// description or the older 3-by-3 members, in the player's matrix form for
// the governing version. Arguments convert first; a conversion that took
// the calling clip away ends the call.
// A bitmap fill takes a BitmapData object (or a clip showing one) and maps
// one bitmap pixel to one pixel of the clip unless a matrix converts.
#pragma once

#include <cstdint>

namespace tq {

inline constexpr uint32_t kScript2DrawingClass = 901;

// Serves class 901 (for the whole process; more calls change nothing).
void installScript2DrawingNatives();

}  // namespace tq
