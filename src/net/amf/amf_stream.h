// The AMF0 byte stream: one cursor over one buffer, either a growable
// buffer the stream owns and writes, or a caller's buffer it only reads.
// Every multi-byte number is big-endian and goes through the helpers here.
//
// Reads never fail loudly. A read past the end sets the sticky error flag,
// advances the cursor as if it had read, and yields 0 or an empty string; the
// cursor may then lie beyond the end, so every later read fails the same way
// and a reader can run to its end and test error() once. readString refuses
// a length beyond the data before it allocates anything.
//
// Writing a kind-2 string (u16 length) of 65,536 bytes or more cannot be
// represented: it sets the error flag and writes nothing, so a caller never
// produces a record no reader can follow.
//
// The stream also writes and reads the two-byte record header of the movie
// file's tag form (10-bit code, 6-bit length, escape 0x3F to a u32 length),
// big-endian, which local shared object files use for their outer records.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tq::amf {

// Length kinds of writeString/readString.
inline constexpr int kAmfU16Length = 2;   // u16 length
inline constexpr int kAmfU32Length = 12;   // u32 length

// A NUL-terminated copy of a length-prefixed text (the length may count
// bytes after an embedded NUL). A short text (names and most values) is
// held in the object itself; a longer one owns its bytes (system
// allocator). A read of a graph copies one text per member name and per
// string value, and their allocation was a tenth of the read.
class AmfText {
 public:
  AmfText() = default;
  // The bytes at `from`, `length` of them, and a NUL.
  AmfText(const uint8_t* from, uint32_t length);
  AmfText(AmfText&& o) noexcept { take(o); }
  AmfText& operator=(AmfText&& o) noexcept;
  AmfText(const AmfText&) = delete;
  AmfText& operator=(const AmfText&) = delete;
  ~AmfText();
  const char* c_str() const { return bytes_ ? bytes_ : ""; }
  uint32_t length() const { return length_; }

 private:
  static constexpr uint32_t kInlineBytes = 48;  // the NUL included
  bool isInline() const { return bytes_ == inline_; }
  // Moves o's text here (its bytes when inline); o is left empty.
  void take(AmfText& o) noexcept;

  char* bytes_ = nullptr;
  uint32_t length_ = 0;
  char inline_[kInlineBytes];
};

class AmfStream {
 public:
  // A writing stream: owns a buffer that grows on demand.
  AmfStream() = default;
  // A reading stream over the caller's bytes (never copied nor freed).
  AmfStream(const uint8_t* bytes, uint32_t length);
  ~AmfStream();
  AmfStream(const AmfStream&) = delete;
  AmfStream& operator=(const AmfStream&) = delete;

  bool error() const { return error_; }
  void setError() { error_ = true; }
  bool ownsBuffer() const { return ownsBuffer_; }
  bool writing() const { return ownsBuffer_; }
  const uint8_t* buffer() const { return buffer_; }
  int32_t position() const { return position_; }
  void setPosition(int32_t p) { position_ = p; }
  // Writing: the capacity; reading: the number of valid bytes.
  int32_t size() const { return size_; }
  // Bytes left to read (0 once the cursor is at or past the end).
  uint32_t remaining() const { return position_ < size_ ? uint32_t(size_ - position_) : 0; }

  // --- writing ---
  // Room for n more bytes at the cursor. Growth: double up to 64 KiB, then
  // 64 KiB at a time, at least 256, else need + 1,024; 2 GiB or more is the
  // too-large abort. Bytes beyond the cursor are not promised to survive.
  void ensureCapacity(uint32_t n);
  void writeU8(uint32_t v);
  void writeU16(uint32_t v);
  void writeU32(uint32_t v);
  void writeDouble(double v);
  // The length (u16 for kind 2, u32 for kind 12) and the bytes, no marker;
  // any other kind writes nothing. Kind 2 with 65,536 bytes or more sets the
  // error flag and writes nothing.
  void writeString(const char* text, uint32_t length, int kind);
  // The same for a NUL-terminated text (the bytes before the first NUL).
  void writeString(const char* text, int kind);
  void writeBytes(const void* data, uint32_t n);
  void openTag(uint16_t code, bool longForm);
  void closeTag();
  uint16_t openTagCode() const { return tagCode_; }

  // --- reading ---
  uint32_t readU8();
  uint32_t readU16();
  uint32_t readU32();
  double readDouble();
  // Kind 2 reads a u16 length, any other kind a u32 length.
  AmfText readString(int kind);
  // The code of a record header and its body length, or -1.
  int32_t readTagHeader(uint32_t* length);

 private:
  // True (and the cursor moved) when n bytes are there; otherwise sets the
  // error and advances anyway.
  bool take(uint32_t n) {
    if (position_ >= 0 && int64_t(position_) + n <= size_) return true;
    error_ = true;
    position_ = int32_t(uint32_t(position_) + n);
    return false;
  }

  bool error_ = false;
  bool ownsBuffer_ = true;
  bool tagLong_ = false;
  uint8_t* buffer_ = nullptr;
  int32_t position_ = 0;
  int32_t size_ = 0;
  uint16_t tagCode_ = 0;
  uint32_t tagStart_ = 0;
};

// The big-endian helpers every AMF and chunk-stream field goes through.
inline uint32_t loadU16BE(const uint8_t* p) { return uint32_t(p[0]) << 8 | p[1]; }
inline uint32_t loadU32BE(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
inline void storeU16BE(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 8);
  p[1] = uint8_t(v);
}
inline void storeU32BE(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}

}  // namespace tq::amf
