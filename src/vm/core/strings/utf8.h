// UTF-8 for the VM's strings: building a String from UTF-8, the short-lived
// UTF-8 and UTF-16 copies of a String for C interfaces, and the converters
// that URI coding, file names, sockets and regular expressions call.
//
// Decoding rules (String::createUTF8 and utf8ToUtf16): a 2-byte sequence must
// give 0x80 or more and a 3-byte one 0x800 or more (encoded surrogates are
// accepted); a lead of 0xF0-0xFF takes three continuation bytes and must give
// 0x10000 or more, becoming a surrogate pair (values above 0x10FFFF wrap); in
// strict mode leads 0xF8-0xFF are malformed. A malformed byte fails a strict
// call; otherwise it becomes one unit of its own value.
//
// utf8DecodeOne is a different, older decoder for callers that want single
// sequences of up to six bytes: it does not check for overlong forms.
#pragma once

#include <cstdint>

#include "vm/core/strings/string.h"

namespace tq {

// Bytes needed (out null) or written (-1 when capacity is too small). Lone
// surrogates become EF BF BD. Never writes a terminator.
int32_t utf16ToUtf8(const char16_t* units, int32_t count, uint8_t* out, int32_t capacity);
// Units needed (out null) or written (-1 when capacity is too small); strict
// gives -1 for malformed input.
int32_t utf8ToUtf16(const uint8_t* bytes, int32_t count, char16_t* out, int32_t capacity,
                    bool strict);
// One sequence of 1-6 bytes: its length and value, or 0 when the bytes do
// not start a well-formed sequence. Leads 0xF0-0xFF need allowLong.
int32_t utf8DecodeOne(const uint8_t* bytes, int32_t available, uint32_t& value, bool allowLong);
// 1-6 bytes for values up to 0x7FFFFFFF; nothing (0) with bit 31 set.
int32_t utf8EncodeCodePoint(uint32_t value, uint8_t* out);

// A NUL-terminated UTF-8 copy of a String, freed by the destructor.
class Utf8Temp {
 public:
  explicit Utf8Temp(const String* s);
  ~Utf8Temp();
  Utf8Temp(const Utf8Temp&) = delete;
  Utf8Temp& operator=(const Utf8Temp&) = delete;
  const char* c_str() const { return reinterpret_cast<const char*>(data_); }
  const uint8_t* data() const { return data_; }
  int32_t length() const { return length_; }

 protected:
  uint8_t* data_;
  int32_t length_;
};

// A UTF-8 copy with a cursor that maps between character positions of the
// UTF-8 text (one per sequence) and byte offsets; growing positions cost only
// the distance walked since the previous call.
class Utf8IndexedTemp : public Utf8Temp {
 public:
  explicit Utf8IndexedTemp(const String* s);
  int32_t toByteOffset(int32_t index);
  int32_t toCharIndex(int32_t offset);
  bool oneToOne() const { return oneToOne_; }

 private:
  int32_t cursorIndex_ = 0;
  int32_t cursorOffset_ = 0;
  bool oneToOne_;
};

// A 0-terminated UTF-16 copy of a String, freed by the destructor.
class Utf16Temp {
 public:
  explicit Utf16Temp(const String* s);
  ~Utf16Temp();
  Utf16Temp(const Utf16Temp&) = delete;
  Utf16Temp& operator=(const Utf16Temp&) = delete;
  const char16_t* data() const { return data_; }
  int32_t length() const { return length_; }

 private:
  char16_t* data_;
  int32_t length_;
};

}  // namespace tq
