// URL-encoded variables: the byte forms of escaping and unescaping that
// URLVariables uses, and its decode and encode over a script object's
// dynamic properties. Handle-free: the API library's URLVariables bodies
// call these.
//
// Escaping keeps ASCII letters and digits and writes every other UTF-8 byte
// as "%" and two uppercase hexadecimal digits. Unescaping decodes runs of
// "%XX"; a "%" whose first following character is no hexadecimal digit is
// dropped with that character, one whose second is not is dropped with
// both, and a "%" the end cuts short ends the text. These byte forms take
// the text as UTF-8; under the player's use-code-page setting decode,
// encode and `unescapeUrlVariable` go through escapeMultiByte and
// unescapeMultiByte instead (the system code page, by movie version).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "vm/core/values/atom.h"

namespace tq {

class ScriptObject;
class String;
class Toplevel;

// Appends the escaped form of UTF-8 bytes.
void escapeUrlBytes(std::string_view bytes, std::string& out);
// Appends the unescaped bytes; with `plusIsSpace` each "+" becomes a space
// first (the form of URL-encoded variables).
void unescapeUrlBytes(std::string_view bytes, bool plusIsSpace, std::string& out);

// Adds the pairs of an URL-encoded text to `target` as dynamic properties:
// a name not yet set (or equal to undefined) takes the value; a second
// value makes the property an Array holding both, and later ones are
// appended. TypeError 1009 for a null source; Error 2101 at the first part
// without "=" (the pairs before it stay).
void decodeUrlVariables(Toplevel* toplevel, ScriptObject* target, String* source);
// The enumerable dynamic properties as "name=value" pairs joined by "&",
// each escaped; an Array gives one pair per element.
String* encodeUrlVariables(Toplevel* toplevel, ScriptObject* source);
// "+" to space, then unescaped. TypeError 1009 for null.
String* unescapeUrlVariable(Toplevel* toplevel, String* value);

}  // namespace tq
