/*
 * Turns rule text into an object that decides whether a method is selected. The parser tries a
 * pattern first, then an id range from zero, a single id, a range with two ends, and last a plain
 * name. Text that fails as a number falls through to the name form, so "3-x" selects a method of
 * that name.
 */
#include "vm/core/objects/method_rules.h"

#include <charconv>
#include <cstring>
#include <string>

#include "vm/core/regexp/compiled_pattern.h"

namespace tq {

namespace {

class IdRangeRule final : public MethodRule {
 public:
  IdRangeRule(int64_t first, int64_t last) : first_(first), last_(last) {}
  bool matches(int32_t id, std::string_view) const override {
    return id >= 0 && id >= first_ && id <= last_;
  }

 private:
  int64_t first_, last_;
};

class NameRule final : public MethodRule {
 public:
  // The text is copied, because the view passed in points into the caller's rule text.
  explicit NameRule(std::string_view name) : name_(name) {}
  bool matches(int32_t, std::string_view name) const override { return name == name_; }

 private:
  std::string name_;
};

class PatternRule final : public MethodRule {
 public:
  explicit PatternRule(PatternCode code) : code_(std::move(code)) {}
  bool matches(int32_t, std::string_view name) const override { return code_.search(name); }

 private:
  PatternCode code_;
};

// The whole text is a decimal id (no sign, no overflow past int32).
bool parseId(std::string_view text, int64_t& out) {
  if (text.empty()) return false;
  int32_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first non-digit, so "12a" fails because its end is not the end of the
  // text.
  if (ec != std::errc() || end != text.data() + text.size() || value < 0) return false;
  out = value;
  return true;
}

}  // namespace

std::unique_ptr<MethodRule> parseMethodRule(const char*& cursor, char separator) {
  const char* start = cursor;
  auto atEnd = [separator](const char* p) { return *p == 0 || *p == separator; };
  if (*start == '%') {
    // The search ignores the separator, so a pattern may contain it.
    const char* close = std::strchr(start + 1, '%');
    if (!close) {  // unterminated: the rule runs to the separator
      while (!atEnd(cursor)) ++cursor;
      return nullptr;
    }
    cursor = close + 1;
    // The cursor moves on to the separator even on failure, so a caller can go on with the next
    // rule.
    if (!atEnd(cursor)) {
      while (!atEnd(cursor)) ++cursor;
      return nullptr;
    }
    PatternCode code = PatternCode::compile(std::string_view(start + 1, size_t(close - start - 1)),
                                            PatternCode::kUtf | PatternCode::kMatchInvalidUtf);
    if (!code) return nullptr;
    return std::make_unique<PatternRule>(std::move(code));
  }
  while (!atEnd(cursor)) ++cursor;
  std::string_view text(start, size_t(cursor - start));
  if (text.empty()) return nullptr;
  int64_t first = 0, last = 0;
  if (text[0] == '-' && parseId(text.substr(1), last))
    return std::make_unique<IdRangeRule>(0, last);
  // "3-7" gives ids 3 to 7, while "7-3" gives a range that matches nothing.
  size_t dash = text.find('-');
  if (dash == std::string_view::npos) {
    if (parseId(text, first)) return std::make_unique<IdRangeRule>(first, first);
  } else if (parseId(text.substr(0, dash), first) && parseId(text.substr(dash + 1), last)) {
    return std::make_unique<IdRangeRule>(first, last);
  }
  return std::make_unique<NameRule>(text);
}

}  // namespace tq
