// Tokens of declaration files: identifiers, numbers, strings and
// punctuation, each with its line. Comments (// and /* */) are skipped.
#pragma once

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

// Throws DeclError naming `file` for an unterminated string or comment or a
// character no token starts with.
std::vector<Token> tokenize(const std::string& file, const std::string& source);

}  // namespace tq::declgen
