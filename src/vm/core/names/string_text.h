// UTF-8 text of a String for diagnostic output (messages, traces, dumps).
//
// For text composed outside the text printer (which writes names the same
// way, TextPrinter::writeName). Unpaired surrogates are written as U+FFFD so
// the output is always valid UTF-8.
#pragma once

#include <string>

namespace tq {

class String;

// Appends s as UTF-8; a null string appends "null".
void appendStringUtf8(std::string& out, const String* s);

}  // namespace tq
