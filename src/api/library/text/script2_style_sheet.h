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
// Not done yet: 100 (update) changes nothing. Script-2 fields take a style
// sheet through the older engine's TextField class, which is not served
// yet, so no field can hold a script-2 sheet for it to lay out again.
#pragma once

#include <cstdint>

namespace api::natives {

inline constexpr uint32_t kScript2StyleSheetClass = 113;
inline constexpr uint8_t kScript2StyleSheetKind = 23;

// Serves class 113 (for the whole process; more calls change nothing).
void installScript2StyleSheet();

}  // namespace api::natives
