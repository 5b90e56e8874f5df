// Method-selection rules: the text form that names methods for tracing
// ("verbose only" rules of the script core, and any later user).
//
// A rule text, up to a separator character, is one of:
//   -N        method ids 0 to N
//   N         the method id N
//   N-M       method ids N to M
//   %regex%   methods whose printed name the pattern finds (PCRE2, UTF-8)
//   other     the method whose printed name is exactly that text
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

namespace tq {

class MethodRule {
 public:
  virtual ~MethodRule() = default;
  // id is -1 when the method's id is unknown.
  virtual bool matches(int32_t id, std::string_view name) const = 0;
};

// Parses one rule from cursor up to separator (or the end of the text) and
// leaves cursor on the separator, or on the NUL. Null when the text is not a
// rule: empty, an unterminated or invalid pattern, or text after a closing
// "%".
std::unique_ptr<MethodRule> parseMethodRule(const char*& cursor, char separator);

}  // namespace tq
