// The older engine's TextRenderer (native classes 2151 and 2200, one
// dispatcher): the stroke modulation tables of a font, the movie-wide
// anti-alias switch, the tables' maximum level and the display mode, kept
// on the root movie's text rendering table beside those the newer engine's
// natives set.
//
// Methods: 0 and 1 (name, style, colour type, array) replace the rows of
// that colour type in the (name, style) table of the player's root movie:
// style "normal", "bold", "italic" or "bolditalic" (exact; anything else
// regular), colour type light only for "light"; each object element gives
// a row that starts as 16 px, 0.5, -0.56 and takes its "fontSize",
// "insideCutoff" and "outsideCutoff" members that are numbers; elements
// that are not objects are passed over, and a fourth argument that is not
// an array empties that colour type. Calls with fewer than four arguments
// or other kinds change nothing. 2 reads the switch ("default", "on",
// "off"); 3 (value) sets it on the calling movie ("on" 1, "default" 999,
// else 0); 4 reads the maximum level; 5 (level) takes 3, 4 or 7 when it
// differs, and redraws; 10 reads "crt"; 11 (one string) redraws and
// keeps the one display mode there is.
#pragma once

#include <cstdint>

namespace tq::script2 {
struct NativeCallRecord;
}

namespace tq {

inline constexpr uint32_t kScript2TextRendererClass = 2151;
inline constexpr uint32_t kScript2TextRendererAliasClass = 2200;

void textRendererNativeDispatch(script2::NativeCallRecord* r);
void installScript2TextRendererNatives();

}  // namespace tq
