// TagStream: the cursor through which the player reads movie data - tag
// headers, little-endian integers, NUL-terminated strings, bit-packed
// rectangles, matrices and colour transforms, and colours.
//
// It never throws. A read that would pass the data sets a sticky error flag
// and gives 0 (null for strings, partial values for colours); once the flag is
// set every later read fails until init or reset. Callers test the flag once
// after a record. readTagHeader tells a tag that is still incomplete (-1:
// wait for more data) from a corrupt one (-2), which is how a movie is parsed
// while it streams in.
//
// Bounds are checked in 64-bit arithmetic at both ends: a negative position,
// a position + count beyond 2^31 or a tag end past 2^31 - 1 (or past the
// buffer, which is the movie's final size) is an error, never a wrapped
// offset. A stream always carries the true size of the bytes it
// wraps; init takes that size and a negative one wraps nothing.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>

#include "geometry/geometry.h"
#include "movie/file/movie_data_buffer.h"

namespace tq {

// Colour transform record (8.8 multipliers, offsets), as a tag holds it.
struct TagColorTransform {
  uint16_t flags = 0;  // bit 0 multipliers present, bit 1 offsets present
  int16_t alphaMultiplier = 256;
  int16_t alphaOffset = 0;
  int16_t redMultiplier = 256;
  int16_t redOffset = 0;
  int16_t greenMultiplier = 256;
  int16_t greenOffset = 0;
  int16_t blueMultiplier = 256;
  int16_t blueOffset = 0;
};

// Colour channels in the order blue, green, red, alpha.
struct TagColorChannels {
  uint16_t blue = 0;
  uint16_t green = 0;
  uint16_t red = 0;
  uint16_t alpha = 0;
};

// The sound-info record of sound-starting tags and button sounds: the sync
// flags (the record's high nibble), the optional in and out points, loop
// count and envelope (at most 8 points kept; the stored count is the
// number kept).
struct SoundEnvelopePoint {
  uint32_t position = 0;  // samples at 44100 Hz
  uint16_t leftLevel = 0;
  uint16_t rightLevel = 0;
};
struct SoundInfo {
  static constexpr int kMaxEnvelopePoints = 8;
  uint8_t syncFlags = 0;
  uint32_t inPoint = 0;
  uint32_t outPoint = 0;
  uint16_t loopCount = 0;
  uint8_t envelopeCount = 0;
  SoundEnvelopePoint envelope[kMaxEnvelopePoints];
};

class TagStream {
 public:
  static constexpr int32_t kUnboundedEnd = 0x20000000;

  TagStream() = default;
  ~TagStream();
  TagStream(const TagStream&) = delete;
  TagStream& operator=(const TagStream&) = delete;

  // Wraps raw bytes of the given true length in a new buffer record; position
  // = start, tag end = length. A negative length wraps no bytes at all.
  void init(const uint8_t* data, int32_t start, int32_t length);
  // Shares an existing record; tag end = end (kUnboundedEnd when negative),
  // clamped to the buffer's length.
  void reset(MovieDataBuffer* buffer, int32_t position, int32_t end);

  // The tag code (0 or more), -1 while the `available` bytes do not hold the
  // whole tag (position restored to the tag start; the code of a header word
  // already read stays in tagCode()), -2 when corrupt or in error.
  int readTagHeader(int32_t available, int32_t* outLength = nullptr);

  int32_t readBytes(void* destination, int32_t count);
  // The readers most tags take: inline when the bytes are there, out of
  // line (bounds, error flag) otherwise.
  uint8_t readU8() {
    if (inBuffer(1)) return buffer_->data()[position_++];
    return readU8Slow();
  }
  uint16_t readU16() {
    if (inBuffer(2)) {
      const uint8_t* p = buffer_->data() + position_;
      position_ += 2;
      return uint16_t(p[0] | p[1] << 8);
    }
    return readU16Slow();
  }
  uint32_t readU32();
  uint32_t readColor(bool withAlpha);  // 0xAARRGGBB
  void readColorChannels(TagColorChannels& out, bool withAlpha);

  uint32_t readBits(int width) {
    // Bits already in the buffer (a width under 32: no whole-word shift).
    if (width > 0 && width < 32 && width <= bitCount_ && !error_) {
      const uint32_t result = bitBuffer_ >> (32 - width);
      bitBuffer_ <<= width;
      bitCount_ -= width;
      return result;
    }
    return readBitsSlow(width);
  }
  int32_t readSignedBits(int width) {
    if (width <= 0) return 0;
    uint32_t v = readBits(width);
    if (width >= 32) return int32_t(v);
    const uint32_t sign = 1u << (width - 1);
    if (v & sign) v |= ~((1u << width) - 1);
    return int32_t(v);
  }
  uint32_t readBit() { return readBits(1); }
  void clearBits();
  void returnUnusedBytes();

  // The bit records. While the whole record lies well inside the buffer
  // they read straight from the bytes (inline); near its end, or in error,
  // through the bit reader, out of line. Both leave the same values and
  // state.
  void readRect(SRECT& out);
  void readMatrix(MATRIX& out) {
    if (recordRoom())
      readMatrixFast(out);
    else
      readMatrixSlow(out);
  }
  [[gnu::always_inline]] void readMatrixInTag(MATRIX& out) {
    if (!recordRoom()) return readMatrixInTagSlow(out);
    readMatrixFast(out);
    if (position_ > tagEnd_) error_ = 1;
  }
  void readColorTransform(TagColorTransform& out, bool withAlpha) {
    if (recordRoom())
      readColorTransformFast(out, withAlpha);
    else
      readColorTransformSlow(out, withAlpha);
  }
  [[gnu::always_inline]] void readColorTransformInTag(TagColorTransform& out, bool withAlpha) {
    if (!recordRoom()) return readColorTransformInTagSlow(out, withAlpha);
    readColorTransformFast(out, withAlpha);
    if (position_ > tagEnd_) error_ = 1;
  }

  // The string in place (no copy); null and the error flag without a NUL
  // before the buffer's end.
  const char* readString();
  // A heap copy, or null on error.
  std::unique_ptr<char[]> copyString();
  void skipString();
  void skip(int32_t count);

  // The sound-info record into `info`, or skipped over with null.
  void readSoundInfo(SoundInfo* info);
  // The variable-length number of the scene and frame-label tag: 1 to 5
  // bytes, 7 bits each, least significant group first. 0 with the error
  // flag when the data ends first.
  uint32_t readEncodedU32();
  // Whether the glyph offset table at the position (count entries, 32-bit
  // when bit 3 of `flags` is set) ends inside the tag and the buffer and
  // every offset points inside them; false sets the error flag. The
  // position does not move.
  bool checkOffsetTable(uint32_t count, uint32_t flags);

  int32_t position() const { return position_; }
  void setPosition(int32_t position) { position_ = position; }
  int32_t tagStart() const { return tagStart_; }
  int32_t tagEnd() const { return tagEnd_; }
  uint16_t tagCode() const { return tagCode_; }
  bool hasError() const { return error_ != 0; }
  void setError() { error_ = 1; }
  MovieDataBuffer* buffer() const { return buffer_; }
  int32_t bufferLength() const { return buffer_ ? buffer_->length() : 0; }

 private:
  void attach(MovieDataBuffer* buffer);
  // Whether [position, position + count) lies inside the buffer; sets the
  // error flag when it does not (or the flag is already set).
  bool readable(int64_t count);
  // The fast readers' test: no error and [position, position + count)
  // inside the buffer (readable's test without setting the flag).
  bool inBuffer(int32_t count) const {
    return !error_ && buffer_ && position_ >= 0 && int64_t(position_) + count <= int64_t(buffer_->length());
  }
  // A record's bit fields read straight from the bytes: one unaligned 8-byte
  // load per field instead of the bit reader's 4-byte refills. `bit` counts
  // from `base`.
  struct RecordBits {
    const uint8_t* base;
    uint32_t bit = 0;
    uint64_t window() const {
      uint64_t v;
      std::memcpy(&v, base + (bit >> 3), 8);
      return __builtin_bswap64(v) << (bit & 7);
    }
    // 0 to 31 bits (every field width of these records fits).
    uint32_t take(int width) {
      if (width <= 0) return 0;
      const uint32_t v = uint32_t(window() >> (64 - width));
      bit += uint32_t(width);
      return v;
    }
    int32_t takeSigned(int width) {
      if (width <= 0) return 0;
      const uint32_t v = take(width);
      const uint32_t sign = 1u << (width - 1);
      return int32_t(v & sign ? v | ~((1u << width) - 1) : v);
    }
  };
  // Room RecordBits needs past the position: the longest record (a matrix,
  // 203 bits) and the 8-byte load of its last field.
  static constexpr int64_t kRecordRoom = 40;
  bool recordRoom() const {
    return !error_ && buffer_ && position_ >= 0 && int64_t(position_) + kRecordRoom <= int64_t(buffer_->length());
  }
  // The stream's state after a record read by RecordBits, as the bit reader
  // leaves it: the position after the last byte touched, the unread bits of
  // that byte at the top of the bit buffer.
  void finishRecord(const RecordBits& b) {
    position_ += int32_t((b.bit + 7) >> 3);
    bitCount_ = int32_t((8 - (b.bit & 7)) & 7);
    bitBuffer_ = uint32_t(b.window() >> 32);
  }
  // Inline in the readers above, and those in their callers: a placement
  // reads a matrix and a colour transform a tag, and each call cost about
  // as much as the record's fields.
  [[gnu::always_inline]] void readMatrixFast(MATRIX& out) {
    MATRIX m{0x10000, 0, 0, 0x10000, 0, 0, 0};
    RecordBits b{buffer_->data() + position_};
    if (b.take(1)) {
      const int n = int(b.take(5));
      m.a = b.takeSigned(n);
      m.d = b.takeSigned(n);
    }
    if (b.take(1)) {
      const int n = int(b.take(5));
      m.b = b.takeSigned(n);
      m.c = b.takeSigned(n);
    }
    const int n = int(b.take(5));
    m.tx = b.takeSigned(n);
    m.ty = b.takeSigned(n);
    finishRecord(b);
    out = m;
  }
  [[gnu::always_inline]] void readColorTransformFast(TagColorTransform& out, bool withAlpha) {
    TagColorTransform t;
    RecordBits b{buffer_->data() + position_};
    t.flags = uint16_t(b.take(2));
    const int n = int(b.take(4));
    if (t.flags & 1) {
      t.redMultiplier = int16_t(b.takeSigned(n));
      t.greenMultiplier = int16_t(b.takeSigned(n));
      t.blueMultiplier = int16_t(b.takeSigned(n));
      if (withAlpha) t.alphaMultiplier = int16_t(b.takeSigned(n));
    }
    if (t.flags & 2) {
      t.redOffset = int16_t(b.takeSigned(n));
      t.greenOffset = int16_t(b.takeSigned(n));
      t.blueOffset = int16_t(b.takeSigned(n));
      if (withAlpha) t.alphaOffset = int16_t(b.takeSigned(n));
    }
    finishRecord(b);
    out = t;
  }
  void readMatrixSlow(MATRIX& out);
  void readMatrixInTagSlow(MATRIX& out);
  void readColorTransformSlow(TagColorTransform& out, bool withAlpha);
  void readColorTransformInTagSlow(TagColorTransform& out, bool withAlpha);
  uint8_t readU8Slow();
  uint16_t readU16Slow();
  uint32_t readBitsSlow(int width);
  void refill();

  MovieDataBuffer* buffer_ = nullptr;
  int32_t position_ = 0;
  int32_t tagStart_ = 0;
  int32_t tagEnd_ = 0;
  uint16_t tagCode_ = 0;
  uint8_t error_ = 0;
  uint32_t bitBuffer_ = 0;
  int32_t bitCount_ = 0;
};

}  // namespace tq
