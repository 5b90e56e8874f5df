// UTF-8 text of a String for diagnostic output (messages, traces, dumps).
//
// The text printer of the VM is not in the tree yet; until it is, the
// printed forms of names are appended to a std::string as UTF-8. Unpaired
// surrogates are written as U+FFFD so the output is always valid UTF-8.
#pragma once

#include <string>

namespace tq {

class String;

// Appends s as UTF-8; a null string appends "null".
void appendStringUtf8(std::string& out, const String* s);

}  // namespace tq
