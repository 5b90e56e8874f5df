// The set of UTF-16 units a field's restrict pattern lets the user enter.
// Built per check from the pattern and freed afterwards; the bit table covers
// all 65,536 units (bit c of byte c / 8, least significant bit first).
//
// Pattern: ranges "a-z", single units, '^' switching between including and
// excluding, '\' escaping the next unit. A leading '^' first includes every
// unit; a leading '-' makes a range from 0; "z-a" adds nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace tq::text {

class RestrictSet {
 public:
  // An empty pattern gives no bit table.
  void build(const char16_t* pattern, size_t length, bool hasRestrict, int version);

  // Bit c; an ASCII letter also passes when its other case does (insertion
  // then enters it in that case). A missing table allows nothing.
  bool allows(char16_t c) const;
  // The case the letter is entered in: c itself, or its other case when only
  // that one is allowed.
  char16_t enteredForm(char16_t c) const;

  bool hasTable() const { return bits_ != nullptr; }
  bool hasRestrict() const { return hasRestrict_; }
  int version() const { return version_; }

  // Whether a proposed text may be entered as a whole (CR and LF always
  // pass). From version 9 a set restrict with an empty pattern lets nothing
  // else in; below 9 it lets everything in.
  bool textPasses(const char16_t* text, int64_t count) const;

 private:
  bool bit(uint32_t c) const { return (bits_[c >> 3] >> (c & 7)) & 1; }
  void setRange(uint32_t from, uint32_t to, bool on);

  std::unique_ptr<uint8_t[]> bits_;
  bool hasRestrict_ = false;
  int version_ = 0;
};

}  // namespace tq::text
