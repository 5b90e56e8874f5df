// The text of join and toString over an array or vector: each piece's
// units gathered in one native buffer (8-bit while every unit fits, 16-bit
// after the first that does not) and made a String once at the end. Each
// element's piece is what the + operator would append to a string (its
// ToString, found by the caller in element order, so conversions that run
// script run as before); an integer's digits are written without a String.
// The buffer holds units only, never collected pointers.
#pragma once

#include <charconv>
#include <cstdint>
#include <string>

#include "vm/core/objects/script_core.h"
#include "vm/core/strings/string.h"
#include "vm/core/values/atom.h"

namespace builtin::impl {

class JoinText {
 public:
  explicit JoinText(tq::ScriptCore* core) : core_(core) {}

  // The piece of one element value: its ToString.
  void addValue(tq::Atom a) {
    if (tq::atomIsInteger(a)) {
      char digits[24];
      auto r = std::to_chars(digits, digits + sizeof digits, tq::atomGetInt(a));
      addLatin1(digits, size_t(r.ptr - digits));
      return;
    }
    addString(tq::atomIsString(a) ? static_cast<tq::String*>(tq::atomPointer(a)) : core_->atomToString(a));
  }

  void addString(const tq::String* s) {
    if (s->is8Bit())
      addLatin1(reinterpret_cast<const char*>(s->chars8()), size_t(s->length()));
    else
      addWide(s->chars16(), size_t(s->length()));
  }

  tq::String* finish() {
    if (wide_) return core_->newStringUTF16(wideText_.data(), int32_t(wideText_.size()));
    return core_->newStringLatin1(narrow_.data(), int32_t(narrow_.size()));
  }

 private:
  // The longest text there is: fewer than 2^31 bytes of units (as appending
  // one string to another checks).
  void checkRoom(size_t now, size_t more, int width) {
    const uint64_t maxUnits = uint64_t(0x7FFFFFFF) >> width;
    if (uint64_t(now) + more > maxUnits) core_->stringTooLong(int64_t(now + more));
  }
  void addLatin1(const char* units, size_t n) {
    if (!wide_) {
      checkRoom(narrow_.size(), n, 0);
      narrow_.append(units, n);
      return;
    }
    checkRoom(wideText_.size(), n, 1);
    for (size_t i = 0; i < n; ++i) wideText_.push_back(char16_t(uint8_t(units[i])));
  }
  void addWide(const char16_t* units, size_t n) {
    if (!wide_) {
      // Checked before the 8-bit units are widened: a text past the limit
      // raises without first taking twice its size in memory.
      checkRoom(narrow_.size(), n, 1);
      wide_ = true;
      wideText_.reserve(narrow_.size() + n);
      for (char c : narrow_) wideText_.push_back(char16_t(uint8_t(c)));
      narrow_ = std::string();
    }
    checkRoom(wideText_.size(), n, 1);
    wideText_.append(units, n);
  }

  tq::ScriptCore* core_;
  bool wide_ = false;
  std::string narrow_;
  std::u16string wideText_;
};

}  // namespace builtin::impl
