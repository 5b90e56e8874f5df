// Wide (UTF-16) text buffers and the double-byte text of older movies.
// WideBuffer is a growable array of UTF-16 units that stays terminated;
// conversions go through platform/text's UTF-8 and code page converters.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tq::text {

class WideBuffer {
 public:
  WideBuffer() = default;
  WideBuffer(const WideBuffer&) = delete;
  WideBuffer& operator=(const WideBuffer&) = delete;
  ~WideBuffer();

  const char16_t* data() const { return data_ ? data_ : u""; }
  int32_t length() const { return length_; }
  void clear() { length_ = 0; if (data_) data_[0] = 0; }
  void append(char16_t unit);
  void append(const char16_t* units, int32_t n);
  // Well-formed UTF-8 decoded; each ill-formed sequence (and a cut last
  // sequence) gives one U+FFFD, so nothing before or after it is lost.
  void appendUtf8(const char* text, size_t n);
  // Bytes of a code page (Windows number) through the code page converter;
  // false (nothing appended) when the converter has no such page.
  bool appendCodePage(const char* bytes, int codePage);
  // A new UTF-8 copy (caller frees with free()).
  char* toUtf8() const;
  // Takes the units out: the caller frees them with free().
  char16_t* release();

 private:
  void reserve(int64_t n);
  char16_t* data_ = nullptr;
  int32_t length_ = 0;
  int32_t capacity_ = 0;
};

// The system code page used by these tests: null restores the real one.
// Mac Japanese (10001), Traditional Chinese (10002), Korean (10003) and
// Simplified Chinese (10008) are double-byte.
void setSystemCodePageForTest(const int* codePage);
int currentSystemCodePage();
bool isDoubleByteCodePage(int codePage);
bool isDoubleByteSystemEncoding();
// A lead byte of the system's double-byte encoding (always false when the
// system encoding is not double-byte).
bool isLeadByte(uint8_t byte);
bool isLeadByteIn(int codePage, uint8_t byte);

}  // namespace tq::text
