// The collected-String forms of the platform's byte strings and path
// strings: every one goes through the String's temporary UTF-8 copy.
#pragma once

#include "platform/text/glint_string.h"
#include "platform/text/path_string.h"
#include "vm/core/strings/string.h"

namespace tq {

// A null or empty String gives the empty literal.
void assignScriptString(GlintString& target, const String* s);
GlintString glintStringFromScriptString(const String* s);
// A path that holds a NUL is refused: the system would read only the text
// before it, a different file. The target is then cleared (its UTF-8 form is
// null, which every file operation refuses) and the result is false.
bool assignScriptString(PathString& target, const String* s);
// A new NUL-terminated UTF-8 copy (freed with systemFree); null for null.
char* scriptStringToCString(const String* s);

}  // namespace tq
