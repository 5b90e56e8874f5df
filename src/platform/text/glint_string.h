// GlintString: the player's owned, growable, NUL-terminated byte string, and
// its small format engine.
//
// A string is cleared (null text, capacity 0), the shared empty literal
// (capacity 1; assigning an empty or null text gives it) or owns a buffer.
// Writers stop at the first NUL of their source; only appendChar can put a
// NUL inside the text. Buffers come from nativeAlloc.
//
// The VM string overloads (construct or assign from a collected String, copy
// a String to a C string) belong to the VM strings layer, which converts the
// String to UTF-8 and calls assign(text, -1); this layer has no String type.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>

namespace tq {

// One argument of the format engine. The engine reads each directive's
// argument from the next entry, converting as the directive asks; a missing
// argument reads as 0 or null.
class FormatArg {
 public:
  FormatArg(int v) : kind_(kInt), i_(v) {}
  FormatArg(unsigned v) : kind_(kInt), i_(v) {}
  FormatArg(long v) : kind_(kInt), i_(v) {}
  FormatArg(unsigned long v) : kind_(kInt), i_(int64_t(v)) {}
  FormatArg(long long v) : kind_(kInt), i_(v) {}
  FormatArg(unsigned long long v) : kind_(kInt), i_(int64_t(v)) {}
  FormatArg(char v) : kind_(kInt), i_(v) {}
  FormatArg(bool v) : kind_(kInt), i_(v) {}
  FormatArg(double v) : kind_(kDouble), d_(v) {}
  FormatArg(const char* p) : kind_(kPointer), p_(p) {}
  FormatArg(const void* p) : kind_(kPointer), p_(p) {}
  FormatArg(std::nullptr_t) : kind_(kPointer), p_(nullptr) {}

  int64_t asInt() const;
  double asDouble() const;
  const void* asPointer() const;  // null unless a pointer was given

 private:
  enum Kind { kInt, kDouble, kPointer } kind_;
  union {
    int64_t i_;
    double d_;
    const void* p_;
  };
};

// A format text of the program's own. It can only be made from a constant
// expression (a literal), so text from outside can never act as a format.
class FormatText {
 public:
  consteval FormatText(const char* text) : text_(text) {}
  const char* text() const { return text_; }

 private:
  const char* text_;
};

class GlintString {
 public:
  GlintString() = default;
  GlintString(const char* text) { assign(text, -1); }  // NOLINT: implicit by design
  GlintString(const GlintString& other) { assignString(other); }
  GlintString(GlintString&& other) noexcept;
  ~GlintString() { clear(); }

  // Text null, length 0, capacity n; a buffer with a leading NUL when n > 0.
  static GlintString withCapacity(int32_t n);

  const char* text() const { return text_; }
  int32_t length() const { return length_; }
  int32_t capacity() const { return capacity_; }
  bool isCleared() const { return text_ == nullptr; }
  bool isEmptyLiteral() const;

  void clear();
  // The first n bytes of p up to a NUL (n = -1: up to the NUL).
  void assign(const char* p, int32_t n);
  GlintString& assignCString(const char* text);
  void assignString(const GlintString& other);
  GlintString& operator=(const GlintString& other);
  GlintString& operator=(GlintString&& other) noexcept;

  void appendChar(char c);
  void append(const char* text);
  void appendN(const char* text, size_t n);
  // Digits in radix 2..36 (lower case); '-' only in radix 10, other radixes
  // print a negative value as its 64-bit two's complement.
  void appendNumber(int64_t value, int radix);
  void appendZeroPadded(int32_t value, int width);
  void appendThreeChars(const char* three);
  void appendDouble(double value);
  // Letters and digits as they are, a space as '+' when flags bit 0 is set,
  // everything else %XX. With version >= 6 and convert set, the UTF-8 text is
  // first turned into Windows-1252.
  void appendUrlEscaped(const char* text, int version, uint32_t flags, bool convert);

  // The format engine (not the C library's): %% %d %x %p %s %c %b %f %2 %3;
  // any other directive byte is dropped without taking an argument.
  template <typename... Args>
  void format(FormatText fmt, const Args&... args) {
    clear();
    vappendFormat(fmt, {FormatArg(args)...});
  }
  template <typename... Args>
  void appendFormat(FormatText fmt, const Args&... args) {
    vappendFormat(fmt, {FormatArg(args)...});
  }
  void vappendFormat(FormatText fmt, std::initializer_list<FormatArg> args) {
    vappendFormat(fmt, args.begin(), args.size());
  }
  void vappendFormat(FormatText fmt, const FormatArg* args, size_t count);

  // Cuts the text at n when n is below the length.
  void truncate(uint32_t n);
  // Bytes first..last (inclusive; last -1 = the last byte); cleared when the
  // range is not inside the text.
  GlintString substring(int32_t first, int32_t last) const;
  // The byte read as signed 8-bit; NaN outside the text.
  double charCodeAt(int32_t index) const;

  bool equals(const GlintString& other) const;
  bool equalsCString(const char* text) const;
  bool lessThan(const GlintString& other) const;

  void toLowerAscii();
  void toUpperAscii();

 private:
  void grow(int64_t needed, int64_t newCapacity);

  char* text_ = nullptr;
  int32_t length_ = 0;
  int32_t capacity_ = 0;
};

// Appends one byte as two upper-case hexadecimal digits, high nibble first.
void appendHexByte(GlintString& s, uint8_t byte);

// Percent-encodes by UTF-8 sequence: every byte of a multi-byte sequence
// becomes %XX; a single byte is kept when flag is 0 or it is a letter, digit,
// '-' or '.'. Stops at a NUL. A new allocation (nativeFree); null for an
// empty string.
char* percentEncodeUtf8(const GlintString& s, int flag);

}  // namespace tq
