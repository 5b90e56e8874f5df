// Shared by the restrict map's tests and its fuzz target.
#pragma once

#include <string>
#include <vector>

namespace tq::ios::testing_support {

// A second reading of the grammar, kept deliberately plain: the string is
// first cut into tokens (literal unit, range marker, toggle), then the
// tokens are replayed one code unit at a time into a 65,536-entry table.
inline std::vector<bool> naiveAccepted(const std::u16string& s, bool enabled) {
  std::vector<bool> set(65536, !enabled);
  if (!enabled || s.empty() || s[0] == 0) return set;
  enum Kind { Literal, Dash, Toggle };
  struct Token {
    Kind kind;
    char16_t unit;
  };
  std::vector<Token> tokens;
  for (size_t i = 0; i < s.size() && s[i] != 0; ++i) {
    if (s[i] == u'\\') {
      if (i + 1 < s.size() && s[i + 1] != 0) tokens.push_back({Literal, s[++i]});
      continue;
    }
    if (s[i] == u'-') tokens.push_back({Dash, 0});
    else if (s[i] == u'^') tokens.push_back({Toggle, 0});
    else tokens.push_back({Literal, s[i]});
  }
  if (s[0] == u'^') set.assign(65536, true);
  bool value = true, pending = false;
  long last = 0;
  for (const Token& t : tokens) {
    if (t.kind == Dash) pending = true;
    else if (t.kind == Toggle) value = !value;
    else if (pending) {
      for (long c = last; c <= long(t.unit); ++c) set[size_t(c)] = value;
      pending = false;
      last = 0;
    } else {
      set[t.unit] = value;
      last = t.unit;
    }
  }
  return set;
}

}  // namespace tq::ios::testing_support
