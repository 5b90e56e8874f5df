// Regular expressions of the script dialect over PCRE2, for the RegExp class
// and the other runtime users (RegexMatcher).
//
// Patterns compile with UTF | ALLOW_EMPTY_CLASS | ALT_BSUX |
// MATCH_UNSET_BACKREF | UCP plus the flag options, PCRE2's default limits
// and no JIT. Subjects are UTF-8 copies made by Utf8IndexedTemp (lone
// surrogates become EF BF BD), so matching skips PCRE2's UTF check.
//
// No C++ exception crosses a PCRE2 frame: the compile recursion guard only
// records that the stack ran low and makes PCRE2 give up; the caller raises
// the core's stack overflow (1023) once pcre2_compile has returned and
// freed its memory. A match the engine gave up on at its limits (match
// count, depth, heap) answers a code isLimitError tells apart, which the
// RegExp class raises (a "no match" there would be a wrong answer); a
// failed allocation during a match is "no match".
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

struct pcre2_real_code_8;
struct pcre2_real_match_data_8;

namespace tq {

class CallStackCore;
class Toplevel;

namespace regex {

// The flag options (PCRE2's values).
enum : uint32_t {
  kCaseless = 0x00000008u,   // "i"
  kDotAll = 0x00000020u,     // "s"
  kExtended = 0x00000080u,   // "x"
  kMultiline = 0x00000400u,  // "m"
  kUtf = 0x00080000u,        // always
};

// The fixed options every script pattern compiles with, besides the flags.
uint32_t dialectOptions();

// Registers the toplevel (and through it the core's stack limit) for the
// compile guard of this thread while it lives.
class StackGuardScope {
 public:
  explicit StackGuardScope(Toplevel* toplevel);
  ~StackGuardScope();
  StackGuardScope(const StackGuardScope&) = delete;
  StackGuardScope& operator=(const StackGuardScope&) = delete;
};

// Compiles with options | dialectOptions(). Null when PCRE2 rejects the
// pattern; stackLow is set when the guard stopped it (the caller raises
// 1023). A failed allocation takes the out-of-memory abort after PCRE2
// returned.
pcre2_real_code_8* compile(std::string_view pattern, uint32_t options, bool& stackLow);
void freeCode(pcre2_real_code_8* code);
size_t codeSize(const pcre2_real_code_8* code);

// Match data sized for a pattern, freed by the destructor; made on first
// use. A pattern whose data cannot be allocated never matches.
class MatchState {
 public:
  MatchState() = default;
  ~MatchState();
  MatchState(const MatchState&) = delete;
  MatchState& operator=(const MatchState&) = delete;
  // Output pairs (start, end byte offsets); unset groups hold ~0.
  const size_t* ovector() const { return ovector_; }
  size_t start(int32_t pair) const { return ovector_[2 * pair]; }
  size_t end(int32_t pair) const { return ovector_[2 * pair + 1]; }
  bool isSet(int32_t pair) const { return ovector_[2 * pair] != ~size_t(0); }

 private:
  friend int32_t match(const pcre2_real_code_8*, std::string_view, size_t, MatchState&);
  pcre2_real_match_data_8* data_ = nullptr;
  const pcre2_real_code_8* code_ = nullptr;
  size_t* ovector_ = nullptr;
};

// The number of output pairs (captures + 1) on a match from start; negative
// for no match, any matching error and a start beyond the subject.
int32_t match(const pcre2_real_code_8* code, std::string_view subject, size_t start, MatchState& state);
// Whether a negative result of match is the engine giving up at one of its
// limits rather than a real "no match".
bool isLimitError(int32_t result);

// The name table: calls fn(group, name) for each named group.
template <class F>
void forEachName(const pcre2_real_code_8* code, F&& fn);
uint32_t nameCount(const pcre2_real_code_8* code);
// Entry i: its group number and NUL-terminated name.
void nameEntry(const pcre2_real_code_8* code, uint32_t i, uint32_t& group, const char*& name);

// Tests: from the next match on, the allocator fails for every block after
// `after` more (negative: never).
void failMatchAllocationsAfterForTesting(int32_t after);

}  // namespace regex

// A compiled pattern for runtime users outside the script classes (native
// memory; not collected). Compiling needs no core; without a registered
// toplevel the stack guard is off.
class RegexMatcher {
 public:
  RegexMatcher() = default;
  ~RegexMatcher();
  RegexMatcher(const RegexMatcher&) = delete;
  RegexMatcher& operator=(const RegexMatcher&) = delete;
  // Whether code was produced (a previous pattern is released first).
  bool compile(std::string_view utf8, uint32_t options);
  bool compiled() const { return code_ != nullptr; }
  // Output pairs on a match, else a negative PCRE2 code.
  int32_t match(std::string_view subject, size_t start, regex::MatchState& state) const;
  // A copy of a group, or -1 when the group did not take part.
  int32_t copyCapture(std::string_view subject, const regex::MatchState& state, int32_t group,
                      std::string& out) const;
  const pcre2_real_code_8* code() const { return code_; }

 private:
  pcre2_real_code_8* code_ = nullptr;
};

}  // namespace tq

template <class F>
void tq::regex::forEachName(const pcre2_real_code_8* code, F&& fn) {
  uint32_t n = nameCount(code);
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t group = 0;
    const char* name = nullptr;
    nameEntry(code, i, group, name);
    fn(group, name);
  }
}
