// URL-encoded variables as the player reads them (a server's variables, a
// LoadVars text): the text decoded unit by unit and split into name=value
// pairs between '&'s.
//
// Rules by movie version: below 6 the text is system code page bytes,
// kept as they are (the script-2 string conversion reads them by version);
// from 6 it is UTF-8, unless "useCodepage" is in force (the player's
// switch, or "useCodepage=true" anywhere in the text, which then switches
// every pair), in which case each pair's bytes are converted from
// Windows-1252 to UTF-8 once.
//
// In UTF-8 mode the output is always well-formed UTF-8: a well-formed
// sequence (literal or from a run of escapes) is copied byte for byte, and
// an ill-formed one (an overlong form, one above U+10FFFF, a five- or
// six-byte form, a cut sequence, a stray continuation byte) costs one
// U+FFFD per maximal ill-formed part, never the rest of the pair.
//
// Escapes: '+' is a blank; "%hh" a byte, and a run of them one run; an
// escape of 0 stays "%00" above version 8 (or when asked); a '%' without
// two hexadecimal digits is dropped with what it read (see the .cpp). Time
// and memory are linear in the text.
#pragma once

#include <cstddef>
#include <string>

namespace tq {

namespace script2 {
class Script2Object;
class Script2Runtime;
}  // namespace script2

struct UrlDecodeOptions {
  int version = 6;
  bool codePage = false;      // text in the system code page (from 6)
  bool keepNul = false;       // "%00" stays encoded at every version
  bool keepReserved = false;  // '+' and escapes of % & + = stay encoded
};

// Appends the decoding of the unit at `p` (not at the terminator) to `out`;
// answers the position after it.
const char* appendUrlDecodedChar(const char* p, std::string& out, const UrlDecodeOptions& options);

struct UrlVariablesOptions {
  int version = 6;
  bool codePage = false;
  // Set: "useCodepage=true" is looked for only when the text holds a '%'.
  bool lenient = false;
  bool keepNul = false;
  bool stopAtFragment = false;  // a '#' ends the text
};

// Each pair with a non-empty name, in text order, as the player's UTF-8
// (or, below version 6, code page) text; a pair without '=' has an empty
// value. `pair` is called with `context`.
void forEachUrlVariable(const char* text, const UrlVariablesOptions& options,
                        void (*pair)(void* context, const std::string& name, const std::string& value),
                        void* context);

// Whether the text holds "clicktag" (any case) at its start or right after
// an '&' or a ';'.
bool hasClicktagPair(const char* text);
// The pairs set on a script-2 object as string members (a later pair of a
// name replaces an earlier one). Null text or object: nothing. A text with
// a clicktag pair is first given whole to the runtime's host
// (`clicktagVariables`: the player's observers).
void parseUrlVariables(script2::Script2Runtime& rt, script2::Script2Object* target, const char* text,
                       const UrlVariablesOptions& options);

}  // namespace tq
