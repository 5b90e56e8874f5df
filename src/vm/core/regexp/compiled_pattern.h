// Compiled regular expressions over PCRE2 (8-bit code units, UTF-8 text).
//
// PCRE2 allocates through one general context whose allocator is the
// system allocation wrapper in its may-fail form: a failed allocation
// answers null to PCRE2, which unwinds its own frames and reports the
// failure, and only then, back in our code, is the out-of-memory abort
// taken. No C++ exception ever crosses a PCRE2 frame.
//
// PatternCode owns one pcre2_code in native memory (for users that are not
// collected, such as the verbose-only rules). CompiledPattern is the
// collected, counted holder the script side shares: it owns one pattern,
// charges its size to the collector as external memory and frees it in its
// finalizer. It holds no match data, so one holder serves any number of
// RegExp objects.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "gc/collector/gc_object.h"
#include "gc/collector/zct.h"

struct pcre2_real_code_8;

namespace tq {

using Pcre2Code = pcre2_real_code_8;

class PatternCode {
 public:
  struct Error {
    int code = 0;       // PCRE2's compile error number (0: none)
    size_t offset = 0;  // where in the pattern
  };
  // PCRE2's compile options, for users that do not include its header.
  enum : uint32_t {
    kUtf = 0x00080000u,              // the pattern and subjects are UTF-8
    kMatchInvalidUtf = 0x04000000u,  // subjects may hold invalid UTF-8
  };
  PatternCode() = default;
  // Null code (with the error filled) when the pattern does not compile.
  // A failed allocation inside PCRE2 takes the out-of-memory abort after
  // PCRE2 has returned.
  static PatternCode compile(std::string_view pattern, uint32_t options, Error* error = nullptr);
  ~PatternCode();
  PatternCode(PatternCode&& o) noexcept : code_(o.code_) { o.code_ = nullptr; }
  PatternCode& operator=(PatternCode&& o) noexcept;
  PatternCode(const PatternCode&) = delete;
  PatternCode& operator=(const PatternCode&) = delete;

  explicit operator bool() const { return code_ != nullptr; }
  Pcre2Code* get() const { return code_; }
  Pcre2Code* release() {
    Pcre2Code* c = code_;
    code_ = nullptr;
    return c;
  }
  // Bytes PCRE2 uses for the compiled pattern.
  size_t size() const;
  // Whether the pattern matches anywhere in subject (an unanchored search).
  bool search(std::string_view subject) const;

 private:
  explicit PatternCode(Pcre2Code* code) : code_(code) {}
  Pcre2Code* code_ = nullptr;
};

class CompiledPattern final : public RcObjectBase {
 public:
  // Takes the compiled code (which must be non-null) over.
  static CompiledPattern* create(Collector* c, PatternCode code);
  // Takes code over that may be null: a pattern PCRE2 rejected never
  // matches, and sharing that answer spares compiling it again.
  static CompiledPattern* adopt(Collector* c, Pcre2Code* code, size_t size);
  ~CompiledPattern() override;
  bool gcTrace(Collector*, size_t) override { return false; }

  Pcre2Code* code() const { return code_; }
  size_t codeSize() const { return size_; }

  // What a script expression derived from its source and flags: a cache
  // hit restores them with the code.
  uint32_t options() const { return options_; }
  bool global() const { return global_; }
  bool hasNamedGroups() const { return hasNamedGroups_; }
  void setDerived(uint32_t options, bool global, bool hasNamedGroups) {
    options_ = options;
    global_ = global;
    hasNamedGroups_ = hasNamedGroups;
  }

 private:
  CompiledPattern(Pcre2Code* code, size_t size) : code_(code), size_(size) {}
  Pcre2Code* code_;
  size_t size_;
  uint32_t options_ = 0;
  bool global_ = false;
  bool hasNamedGroups_ = false;
};

}  // namespace tq
