#include "body_scan.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <set>

#include "diagnostics.h"

namespace tq::declgen {
namespace {

// The text with comments, string and character literals blanked (newlines
// kept), so the lint sees only code. Literal texts are collected on the way.
std::string codeOnly(const std::string& s, std::vector<std::pair<std::string, int>>* strs,
                     std::vector<std::pair<std::string, int>>* names) {
  std::string out = s;
  int line = 1;
  size_t i = 0, n = s.size();
  while (i < n) {
    char c = s[i];
    if (c == '\n') {
      ++line;
      ++i;
    } else if (c == '/' && i + 1 < n && s[i + 1] == '/') {
      while (i < n && s[i] != '\n') out[i++] = ' ';
    } else if (c == '/' && i + 1 < n && s[i + 1] == '*') {
      while (i < n && !(s[i] == '*' && i + 1 < n && s[i + 1] == '/')) {
        if (s[i] == '\n') ++line;
        else out[i] = ' ';
        ++i;
      }
      if (i < n) out[i] = out[i + 1] = ' ', i += 2;
    } else if (c == '"' || c == '\'') {
      size_t b = i++;
      std::string text;
      while (i < n && s[i] != c && s[i] != '\n') {
        if (s[i] == '\\' && i + 1 < n) {
          char e = s[++i];
          text += e == 'n' ? '\n' : e == 't' ? '\t' : e;
        } else {
          text += s[i];
        }
        ++i;
      }
      size_t e = std::min(i, n - 1);
      for (size_t k = b + 1; k < e; ++k) out[k] = ' ';
      ++i;
      if (c == '"' && i + 1 < n && s[i] == '_' && (s[i + 1] == 's' || s[i + 1] == 'n') &&
          (i + 2 >= n || !(std::isalnum(uint8_t(s[i + 2])) || s[i + 2] == '_'))) {
        (s[i + 1] == 's' ? strs : names)->emplace_back(text, line);
      }
    } else {
      ++i;
    }
  }
  return out;
}

struct CodeToken {
  std::string text;
  int line;
};

// Identifiers, numbers and single punctuation characters ("::" as one), with
// preprocessor lines left out.
std::vector<CodeToken> codeTokens(const std::string& code) {
  std::vector<CodeToken> out;
  int line = 1;
  bool lineStart = true;
  for (size_t i = 0; i < code.size();) {
    char c = code[i];
    if (c == '\n') {
      ++line;
      ++i;
      lineStart = true;
    } else if (std::isspace(uint8_t(c))) {
      ++i;
    } else if (c == '#' && lineStart) {
      while (i < code.size() && code[i] != '\n') ++i;
    } else if (std::isalnum(uint8_t(c)) || c == '_') {
      size_t b = i;
      while (i < code.size() && (std::isalnum(uint8_t(code[i])) || code[i] == '_')) ++i;
      out.push_back({code.substr(b, i - b), line});
      lineStart = false;
    } else {
      bool scope = c == ':' && i + 1 < code.size() && code[i + 1] == ':';
      out.push_back({scope ? "::" : std::string(1, c), line});
      i += scope ? 2 : 1;
      lineStart = false;
    }
  }
  return out;
}

// The first lint finding in a file's tokens, or nullptr.
const char* lint(const std::vector<CodeToken>& t, size_t& at) {
  auto is = [&](size_t i, const char* s) { return i < t.size() && t[i].text == s; };
  for (size_t i = 0; i < t.size(); ++i) {
    at = i;
    const std::string& w = t[i].text;
    if (w == "static" || w == "thread_local") {
      // A constexpr table or a function declaration is fine; anything else
      // declared static is a variable.
      bool constant = false, function = false;
      for (size_t j = i + 1; j < t.size(); ++j) {
        const std::string& x = t[j].text;
        if (x == "constexpr") constant = true;
        if (x == "(") function = true;
        if (x == ";" || x == "{" || x == "=" || x == "(") break;
      }
      if (!constant && !function)
        return "a static or thread-local variable (only constexpr tables may be static: a "
               "core's object must never outlive or cross its core)";
    } else if (w == "std" && is(i + 1, "::") && i + 3 < t.size() && is(i + 3, "<")) {
      int depth = 0;
      for (size_t j = i + 3; j < t.size() && t[j].text != ";"; ++j) {
        depth += t[j].text == "<" ? 1 : t[j].text == ">" ? -1 : 0;
        if (t[j].text == "Value" || (t[j].text == "NN" && is(j + 1, "<")))
          return "a std:: container of Value or handles (the collector does not scan it)";
        if (depth == 0) break;
      }
    } else if (w == "new") {
      return "new (objects come from the frame)";
    } else if (w == "malloc" && is(i + 1, "(")) {
      return "malloc (objects come from the frame)";
    } else if (w == "noexcept") {
      return "noexcept (script exceptions unwind through bodies)";
    } else if (w == "catch" && is(i + 1, "(")) {
      return "catch outside f.tryCatch";
    }
  }
  return nullptr;
}

}  // namespace

Literals scanBodies(const std::vector<BodyFile>& files) {
  Literals lits;
  std::set<std::string> seenS, seenN;
  for (const BodyFile& f : files) {
    std::vector<std::pair<std::string, int>> strs, names;
    std::string code = codeOnly(f.text, &strs, &names);
    for (auto& [t, l] : strs)
      if (seenS.insert(t).second) lits.strings.push_back(t);
    for (auto& [t, l] : names)
      if (seenN.insert(t).second) lits.names.push_back(t);
    std::vector<CodeToken> toks = codeTokens(code);
    size_t at = 0;
    if (const char* why = lint(toks, at))
      fail(f.path, toks[at].line, std::string("body file uses ") + why);
  }
  return lits;
}

}  // namespace tq::declgen
