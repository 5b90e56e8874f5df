// The older engine's TextFormat class (native class 110), served through
// the native class table over the same TextFormatRecord as the newer
// engine's TextFormat:
//   0    construction (font, size, color, bold, italic, underline, url,
//        target, align, leftMargin, rightMargin, indent, leading,
//        letterSpacing, kerning): a plain object becomes a text format
//        (kind 18) whose properties are accessors on the object itself;
//   1..38 the getters (odd) and setters (even) of the k-th property name,
//        2k + 1 and 2k + 2; movies below version 8 have no "kerning" and
//        "letterSpacing";
//   43   getTextExtent(text [, width]): the measures of the text laid out
//        in the format (an object, or nothing without a text).
// The measure lays the text out in a field "tempMetrics" placed at the
// calling clip's reserved depth for the time of the call (in the root
// movie's font when that movie has it). Not done: a clip of a movie below
// version 7 measures in its own movie's field, not the root movie's.
#pragma once

#include <cstdint>

#include <string>

#include "script2/objects/value.h"

namespace tq::script2 {
class Script2Object;
class Script2Runtime;
}

namespace api::natives {

struct TextFormatRecord;

inline constexpr uint32_t kScript2TextFormatClass = 110;
inline constexpr uint8_t kScript2TextFormatKind = 18;

// The properties a script-2 text format carries beside its record: the
// link and its target (UTF-8; the record's bits say whether they are set).
struct Script2TextFormatData;

// The record of a script-2 text format (kind 18 with its native data),
// else null; url and target, when asked, are its link and target or null
// when unset.
TextFormatRecord* script2TextFormatRecord(tq::script2::Script2Object* o, const char** url = nullptr,
                                          const char** target = nullptr);

// A new text format of the global "TextFormat" class (when there is one)
// holding the record, its link and target.
tq::script2::Script2Value newScript2TextFormat(tq::script2::Script2Runtime& rt, const TextFormatRecord& record,
                                               const std::string& url, const std::string& target);

// Serves class 110 (for the whole process; more calls change nothing).
void installScript2TextFormat();

}  // namespace api::natives
