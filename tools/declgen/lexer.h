// Tokens of declaration files: identifiers, numbers, strings and
// punctuation, each with its line. Comments (// and /* */) are skipped.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace tq::declgen {

enum class Tok { Id, Num, Str, Punct, End };

struct Token {
  Tok kind = Tok::End;
  std::string text;  // a string's decoded UTF-8, a number's digits as written
  int line = 0;

  bool is(const char* punct) const { return kind == Tok::Punct && text == punct; }
  bool isId(const char* word) const { return kind == Tok::Id && text == word; }
};

// The longest identifier the tool takes, in bytes: names reach messages,
// generated C++ and (for classes and packages) file names.
inline constexpr size_t kMaxIdentifier = 1024;

// Throws DeclError naming `file` for an unterminated string or comment, a
// character no token starts with, a NUL byte or an identifier longer than
// kMaxIdentifier.
std::vector<Token> tokenize(const std::string& file, const std::string& source);

}  // namespace tq::declgen
