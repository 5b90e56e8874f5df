// The older engine's StyleSheet class (native class 113), served through
// the native class table:
//   0    construction: a plain object becomes a style sheet (kind 23) and
//        is reported to the debugger as a new object;
//   101  CSS text to a plain object of selector objects holding the raw
//        values (null without an argument or on a syntax error); movies of
//        version 8 and later also skip comments between declarations, and
//        a "}" there ends the block (whitespace alone is an empty rule);
//   102  a font family list mapped to the player's family names;
//   103  exactly "#" and six hexadecimal digits to the number, else null.
//   100  every field on the stage holding the sheet (TextField's
//        styleSheet) is laid out again with its styles.
// A field looks a style up as the sheet's "_styles" member's member named
// by the selector, which must be a TextFormat (kind 18); anything else is
// no style.
#pragma once

#include <cstdint>

namespace api::natives {

inline constexpr uint32_t kScript2StyleSheetClass = 113;
inline constexpr uint8_t kScript2StyleSheetKind = 23;

// Serves class 113 (for the whole process; more calls change nothing).
void installScript2StyleSheet();

}  // namespace api::natives
