/*
 * Turns the text of a declaration file into a flat list of tokens in one forward pass. Each turn
 * of the main loop looks at the character at `i`, picks the token kind from it, and moves `i` past
 * what it consumed, with `line` counted along the way for messages and tokens. Problems go to
 * fail(), which throws, so a caller gets either a complete list closed by an End token or none at
 * all.
 */
#include "lexer.h"

#include <algorithm>
#include <cctype>
#include <cstdint>

#include "diagnostics.h"
#include "platform/text/utf.h"

namespace tq::declgen {
namespace {

// Four hex digits at s[i], or -1.
int hex4(const std::string& s, size_t i) {
  // Checked first, so an escape cut short by the end of the source gives -1 instead of a read past
  // it.
  if (i + 4 > s.size()) return -1;
  int v = 0;
  for (size_t k = i; k < i + 4; ++k) {
    char h = s[k];
    // The cast matters: the ctype functions are undefined for negative values, which a plain char
    // can hold for bytes of 0x80 and up.
    if (!std::isxdigit(uint8_t(h))) return -1;
    // For "00e9" the value goes 0, 0, 14, then 14 * 16 + 9 = 233.
    v = v * 16 + (std::isdigit(uint8_t(h)) ? h - '0' : std::tolower(h) - 'a' + 10);
  }
  return v;
}

bool idStart(char c) { return std::isalpha(uint8_t(c)) || c == '_' || c == '$'; }
bool idPart(char c) { return idStart(c) || std::isdigit(uint8_t(c)); }

}  // namespace

std::vector<Token> tokenize(const std::string& file, const std::string& s) {
  std::vector<Token> out;
  out.reserve(s.size() / 4);  // about one token per four bytes of declarations
  int line = 1;
  size_t i = 0, n = s.size();
  // A NUL byte would cut every message and name that held it.
  if (size_t nul = s.find('\0'); nul != std::string::npos)
    fail(file, 1 + int(std::count(s.begin(), s.begin() + std::ptrdiff_t(nul), '\n')),
         "NUL byte in the declaration source");
  while (i < n) {
    char c = s[i];
    if (c == '\n') {
      ++line;
      ++i;
    } else if (std::isspace(uint8_t(c))) {
      ++i;
    } else if (c == '/' && i + 1 < n && s[i + 1] == '/') {
      while (i < n && s[i] != '\n') ++i;
    } else if (c == '/' && i + 1 < n && s[i + 1] == '*') {
      // An unclosed comment is reported where it opens, since by then `line` has run on to the end
      // of the file.
      int start = line;
      i += 2;
      while (i + 1 < n && !(s[i] == '*' && s[i + 1] == '/')) line += s[i++] == '\n';
      if (i + 1 >= n) fail(file, start, "unterminated comment");
      i += 2;
    } else if (idStart(c)) {
      size_t b = i;
      while (i < n && idPart(s[i])) ++i;
      // Exactly kMaxIdentifier bytes still pass. The message quotes just the first 32, so it stays
      // short however long the name is.
      if (i - b > kMaxIdentifier)
        fail(file, line,
             "identifier of " + std::to_string(i - b) + " bytes (" + s.substr(b, 32) +
                 "...) is longer than the limit of " + std::to_string(kMaxIdentifier));
      out.push_back({Tok::Id, s.substr(b, i - b), line});
    } else if (std::isdigit(uint8_t(c))) {
      size_t b = i;
      if (c == '0' && i + 1 < n && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
        i += 2;
        while (i < n && std::isxdigit(uint8_t(s[i]))) ++i;
      } else {
        while (i < n && std::isdigit(uint8_t(s[i]))) ++i;
        // The dot belongs to the number only when a digit follows, so "1.5" is one token while in
        // "1..." the dots are left for the punctuation branch.
        if (i + 1 < n && s[i] == '.' && std::isdigit(uint8_t(s[i + 1]))) {
          ++i;
          while (i < n && std::isdigit(uint8_t(s[i]))) ++i;
        }
        // The exponent is looked at ahead through `e` and taken only if it has a digit: "2e+3" is
        // one number, but "2em" gives the number 2 and the identifier em.
        if (i < n && (s[i] == 'e' || s[i] == 'E')) {
          size_t e = i + 1;
          if (e < n && (s[e] == '+' || s[e] == '-')) ++e;
          if (e < n && std::isdigit(uint8_t(s[e]))) {
            i = e;
            while (i < n && std::isdigit(uint8_t(s[i]))) ++i;
          }
        }
      }
      out.push_back({Tok::Num, s.substr(b, i - b), line});
    } else if (c == '"') {
      int start = line;
      std::string text;
      ++i;
      while (true) {
        if (i >= n || s[i] == '\n') fail(file, start, "unterminated string");
        char d = s[i++];
        if (d == '"') break;
        if (d != '\\') {
          text += d;
          continue;
        }
        if (i >= n) fail(file, start, "unterminated string");
        char e = s[i++];
        switch (e) {
          case 'n': text += '\n'; break;
          case 't': text += '\t'; break;
          case 'r': text += '\r'; break;
          case '0': text += '\0'; break;
          case 'u': {
            // A surrogate pair written as two escapes is one character.
            int unit = hex4(s, i);
            if (unit < 0) fail(file, line, "bad \\u escape");
            i += 4;
            int next = 0;
            // compare() clamps at the end of the source, so this is false there. If the second
            // escape is not a low surrogate, `next` stays 0 and that escape is read on its own in
            // the next turn.
            if (unit >= 0xD800 && unit < 0xDC00 && s.compare(i, 2, "\\u") == 0) {
              int low = hex4(s, i + 2);
              if (low >= 0xDC00 && low < 0xE000) next = low;
            }
            uint8_t buf[4];
            int n = encodeUtf8CodePoint(char16_t(unit), char16_t(next), buf, buf + 4);
            text.append(reinterpret_cast<const char*>(buf), size_t(n));
            if (n == 4) i += 6;
            break;
          }
          default: text += e;
        }
      }
      out.push_back({Tok::Str, text, start});
    } else {
      // Tried before the single characters; otherwise "..." would come out as three separate dots.
      static const char* const kLong[] = {"...", ".<", "::"};
      bool matched = false;
      for (const char* p : kLong) {
        size_t len = std::char_traits<char>::length(p);
        if (s.compare(i, len, p) == 0) {
          out.push_back({Tok::Punct, p, line});
          i += len;
          matched = true;
          break;
        }
      }
      if (matched) continue;
      // A minus is a token of its own, so number tokens never carry a sign.
      if (std::string("{}()[];,:=.*@-<>").find(c) == std::string::npos)
        fail(file, line,
             std::isprint(uint8_t(c)) ? std::string("unexpected character '") + c + "'"
                                      : "unexpected byte 0x" + std::string(1, "0123456789abcdef"[uint8_t(c) >> 4]) +
                                            "0123456789abcdef"[uint8_t(c) & 15]);
      out.push_back({Tok::Punct, std::string(1, c), line});
      ++i;
    }
  }
  out.push_back({Tok::End, "", line});
  return out;
}

}  // namespace tq::declgen
