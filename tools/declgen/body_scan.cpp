#include "body_scan.h"

#include <algorithm>
#include <regex>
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

struct Rule {
  std::regex pattern;
  const char* why;
};

}  // namespace

Literals scanBodies(const std::vector<BodyFile>& files) {
  static const Rule kRules[] = {
      {std::regex(R"(\b(static|thread_local)\b(?![^;{]*\bconstexpr\b)(?!\s+(inline\s+)?[\w:<>,\s\*&]*\())"),
       "a static or thread-local variable (only constexpr tables may be static: a core's object "
       "must never outlive or cross its core)"},
      {std::regex(R"(\bstd::\w+\s*<[^;>]*\b(Value|NN\s*<))"),
       "a std:: container of Value or handles (the collector does not scan it)"},
      {std::regex(R"(\bnew\b)"), "new (objects come from the frame)"},
      {std::regex(R"(\bmalloc\s*\()"), "malloc (objects come from the frame)"},
      {std::regex(R"(\bnoexcept\b)"), "noexcept (script exceptions unwind through bodies)"},
      {std::regex(R"(\bcatch\s*\()"), "catch outside f.tryCatch"},
  };
  Literals lits;
  std::set<std::string> seenS, seenN;
  for (const BodyFile& f : files) {
    std::vector<std::pair<std::string, int>> strs, names;
    std::string code = codeOnly(f.text, &strs, &names);
    for (auto& [t, l] : strs)
      if (seenS.insert(t).second) lits.strings.push_back(t);
    for (auto& [t, l] : names)
      if (seenN.insert(t).second) lits.names.push_back(t);
    // Line by line, so a finding names its line.
    int line = 1;
    size_t start = 0;
    while (start <= code.size()) {
      size_t end = code.find('\n', start);
      if (end == std::string::npos) end = code.size();
      std::string text = code.substr(start, end - start);
      bool directive = text.find_first_not_of(" \t") != std::string::npos &&
                       text[text.find_first_not_of(" \t")] == '#';
      if (!directive)
        for (const Rule& r : kRules)
          if (std::regex_search(text, r.pattern))
            fail(f.path, line, std::string("body file uses ") + r.why);
      start = end + 1;
      ++line;
    }
  }
  return lits;
}

}  // namespace tq::declgen
