/*
 * Reads a movie's bytes through one cursor, position_, over a shared, reference-counted buffer.
 * init or reset attaches the buffer and clears the error flag and pending bits; readTagHeader then
 * finds where a tag ends, and the byte, string and record readers move on from there. A failed
 * bounds check sets error_, which later reads test first. The bit readers hold unread bits in a
 * 32-bit store while the cursor already stands past them, so a bit record begins with clearBits
 * and ends with returnUnusedBytes before byte reads go on.
 */
#include "movie/file/tag_stream.h"

#include <algorithm>
#include <cstring>

namespace tq {

TagStream::~TagStream() {
  if (buffer_) buffer_->release();
}

// The new record gains its reference before the old one loses its own, because both can be the
// same record: with the stream as its only holder, releasing first would destroy it.
void TagStream::attach(MovieDataBuffer* buffer) {
  if (buffer) buffer->addRef();
  if (buffer_) buffer_->release();
  buffer_ = buffer;
  tagStart_ = 0;
  tagCode_ = 0;
  error_ = 0;
  bitBuffer_ = 0;
  bitCount_ = 0;
}

void TagStream::init(const uint8_t* data, int32_t start, int32_t length) {
  // Whoever wraps bytes knows how many there are; a stream that claimed
  // 2^31 - 1 readable bytes over an unknown range would read past it.
  int32_t size = std::max(length, 0);
  MovieDataBuffer* record = MovieDataBuffer::create(data, size);
  attach(record);
  record->release();  // the stream holds the only reference
  // Stored unchecked: a start outside the data is caught by the first read.
  position_ = start;
  tagEnd_ = size;
}

void TagStream::reset(MovieDataBuffer* buffer, int32_t position, int32_t end) {
  attach(buffer);
  position_ = position;
  tagStart_ = position;
  int32_t limit = end < 0 ? kUnboundedEnd : end;
  tagEnd_ = std::min(limit, bufferLength());
}

bool TagStream::readable(int64_t count) {
  if (error_) return false;
  int64_t pos = position_;
  // A count of 0 tests the position alone and passes at the very end, even at 0 with no buffer
  // attached, so a caller must not use buffer_ on the strength of that alone.
  if (pos < 0 || count < 0 || pos + count > int64_t(bufferLength())) {
    error_ = 1;
    return false;
  }
  return true;
}

int TagStream::readTagHeader(int32_t available, int32_t* outLength) {
  if (error_ || position_ < 0) {
    error_ = 1;
    return -2;
  }
  const int64_t length = bufferLength();
  if (length < position_) {
    error_ = 1;
    return -2;
  }
  tagStart_ = position_;
  // Tested before the buffer's own length, since running out of arrived bytes is normal while a
  // movie loads. The buffer test after it also stops a stream with no buffer, whose length is 0.
  if (int64_t(available) - position_ < 2) return -1;
  // The caller counts more bytes than the buffer holds: corrupt, not an end
  // tag read from nothing.
  if (length - position_ < 2) {
    error_ = 1;
    return -2;
  }
  const uint8_t* p = buffer_->data() + position_;
  // The low 6 bits are the length and the upper 10 the code: bytes 3E 03 give 0x033E, which is
  // code 12 with 62 body bytes. A length of 0x3F means that a 32-bit length follows.
  uint16_t word = uint16_t(p[0] | p[1] << 8);
  uint16_t code = word >> 6;
  int64_t bodyLength = word & 0x3F;
  position_ += 2;
  // Kept even when the tag is incomplete: the loader asks whether a tag that
  // is still arriving is the file attributes tag.
  tagCode_ = code;
  if (bodyLength == 0x3F) {
    if (int64_t(available) - position_ < 4) {
      position_ = tagStart_;
      return -1;
    }
    if (length - position_ < 4) {
      error_ = 1;
      return -2;
    }
    const uint8_t* q = buffer_->data() + position_;
    uint32_t longLength = uint32_t(q[0]) | uint32_t(q[1]) << 8 | uint32_t(q[2]) << 16 |
                          uint32_t(q[3]) << 24;
    position_ += 4;
    if (longLength > uint32_t(INT32_MAX)) {
      error_ = 1;
      return -2;
    }
    bodyLength = longLength;
  }
  // Summed in 64 bits: an end past 2^31 - 1 is corruption, not a tag that
  // looks complete; so is an end past the buffer, which holds the whole
  // movie's size and never grows - such a tag could never complete.
  int64_t end = int64_t(position_) + bodyLength;
  if (end > INT32_MAX || end > length) {
    error_ = 1;
    return -2;
  }
  if (int64_t(available) < end) {
    // Going back to the header lets the caller repeat the same call once more bytes have arrived.
    position_ = tagStart_;
    return -1;
  }
  tagEnd_ = int32_t(end);
  if (outLength) *outLength = int32_t(bodyLength);
  return code;
}

int32_t TagStream::readBytes(void* destination, int32_t count) {
  if (error_) return 0;
  // A copy cut short by the tag's end is not an error: from position 2 with a tag end of 5, a
  // request for 16 bytes copies 3. Past the tag end n is negative and becomes 0.
  int64_t n = std::min<int64_t>(count, int64_t(tagEnd_) - position_);
  if (n < 0) n = 0;
  if (!readable(n)) return 0;
  if (n > 0) std::memcpy(destination, buffer_->data() + position_, size_t(n));
  position_ += int32_t(n);
  return int32_t(n);
}

uint8_t TagStream::readU8Slow() {
  if (!readable(1)) return 0;
  return buffer_->data()[position_++];
}

uint16_t TagStream::readU16Slow() {
  if (!readable(2)) return 0;
  const uint8_t* p = buffer_->data() + position_;
  position_ += 2;
  return uint16_t(p[0] | p[1] << 8);
}

uint32_t TagStream::readU32() {
  if (!readable(4)) return 0;
  const uint8_t* p = buffer_->data() + position_;
  position_ += 4;
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint32_t TagStream::readColor(bool withAlpha) {
  // Declarators are evaluated left to right, so the bytes are taken as red, green, blue.
  uint32_t r = readU8(), g = readU8(), b = readU8();
  uint32_t a = withAlpha ? readU8() : 0xFF;
  return a << 24 | r << 16 | g << 8 | b;
}

void TagStream::readColorChannels(TagColorChannels& out, bool withAlpha) {
  out.red = readU8();
  out.green = readU8();
  out.blue = readU8();
  out.alpha = withAlpha ? readU8() : 255;
}

// ---------------------------------------------------------------- bits

void TagStream::refill() {
  int64_t pos = position_, length = bufferLength();
  // A start exactly at the end is allowed and yields zero bits. Missing bytes raise no flag here,
  // since the record may not need them; readMatrixSlow compares the position with the length after
  // the surplus is returned.
  if (error_ || pos < 0 || pos > length || pos + 4 > INT32_MAX) {
    error_ = 1;
    bitBuffer_ = 0;
    return;
  }
  if (pos + 4 <= length) {
    const uint8_t* p = buffer_->data() + pos;
    bitBuffer_ = uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
    position_ += 4;
    return;
  }
  // Bytes past the end read as 0; the position moves by 4 regardless and
  // returnUnusedBytes gives back what a record did not use.
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v = v << 8 | (pos + i < length ? buffer_->data()[pos + i] : 0);
  bitBuffer_ = v;
  position_ += 4;
}

// Unread bits sit at the top of bitBuffer_. When too few remain, they become the high part and a
// refill supplies the rest: with the 28 bits 0x0FFFFFF pending and 0x80000001 next, a 32-bit read
// takes 4 more and gives 0x0FFFFFF8.
uint32_t TagStream::readBitsSlow(int width) {
  if (width <= 0 || error_) return 0;
  if (width > 32) width = 32;
  if (width <= bitCount_) {
    uint32_t result = bitBuffer_ >> (32 - width);
    bitBuffer_ = width == 32 ? 0 : bitBuffer_ << width;
    bitCount_ -= width;
    return result;
  }
  // Shifting a 32-bit value by 32 is undefined, so an empty store and a need of 32 are handled
  // apart. high has 64 bits so that its own shift by 32 is defined.
  uint64_t high = bitCount_ > 0 ? bitBuffer_ >> (32 - bitCount_) : 0;
  int need = width - bitCount_;
  refill();
  uint64_t result = (high << need) | (bitBuffer_ >> (32 - need));
  bitBuffer_ = need == 32 ? 0 : bitBuffer_ << need;
  bitCount_ = 32 - need;
  return uint32_t(result);
}

void TagStream::clearBits() {
  bitBuffer_ = 0;
  bitCount_ = 0;
}

void TagStream::returnUnusedBytes() {
  if (bitCount_ >= 8) {
    // For a 65-bit rectangle three refills take 96 bits and leave 31: 3 bytes go back, the cursor
    // stands 9 bytes past the start and 7 bits stay readable.
    position_ -= bitCount_ / 8;
    bitCount_ %= 8;
  }
}

// ---------------------------------------------------------------- records

void TagStream::readRect(SRECT& out) {
  if (recordRoom()) {
    RecordBits b{buffer_->data() + position_};
    const int n = int(b.take(5));
    out.xmin = b.takeSigned(n);
    out.xmax = b.takeSigned(n);
    out.ymin = b.takeSigned(n);
    out.ymax = b.takeSigned(n);
    finishRecord(b);
    return;
  }
  clearBits();
  int n = int(readBits(5));
  out.xmin = readSignedBits(n);
  out.xmax = readSignedBits(n);
  out.ymin = readSignedBits(n);
  out.ymax = readSignedBits(n);
  returnUnusedBytes();
}

void TagStream::readMatrixSlow(MATRIX& out) {
  MATRIX m{0x10000, 0, 0, 0x10000, 0, 0, 0};
  clearBits();
  if (readBits(1)) {
    int n = int(readBits(5));
    // The stored order is a, d, then b, c. A pair whose flag is clear keeps the identity values in
    // m.
    m.a = readSignedBits(n);
    m.d = readSignedBits(n);
  }
  if (readBits(1)) {
    int n = int(readBits(5));
    m.b = readSignedBits(n);
    m.c = readSignedBits(n);
  }
  int n = int(readBits(5));
  m.tx = readSignedBits(n);
  m.ty = readSignedBits(n);
  returnUnusedBytes();
  if (position_ > bufferLength()) error_ = 1;
  out = m;
}

void TagStream::readMatrixInTagSlow(MATRIX& out) {
  if (position_ < 0 || position_ > bufferLength()) {
    error_ = 1;
    out = MATRIX{};
    return;
  }
  readMatrix(out);
  // Tested after the read, since a matrix's length is known only once its widths are read. out
  // keeps the values even when the flag is set.
  if (position_ > tagEnd_) error_ = 1;
}

void TagStream::readColorTransformSlow(TagColorTransform& out, bool withAlpha) {
  TagColorTransform t;
  clearBits();
  t.flags = uint16_t(readBits(2));
  // One width serves both groups and is stored even when both flags are clear. It is at most 15,
  // so the casts to int16_t lose nothing.
  int n = int(readBits(4));
  if (t.flags & 1) {
    t.redMultiplier = int16_t(readSignedBits(n));
    t.greenMultiplier = int16_t(readSignedBits(n));
    t.blueMultiplier = int16_t(readSignedBits(n));
    if (withAlpha) t.alphaMultiplier = int16_t(readSignedBits(n));
  }
  if (t.flags & 2) {
    t.redOffset = int16_t(readSignedBits(n));
    t.greenOffset = int16_t(readSignedBits(n));
    t.blueOffset = int16_t(readSignedBits(n));
    if (withAlpha) t.alphaOffset = int16_t(readSignedBits(n));
  }
  returnUnusedBytes();
  out = t;
}

void TagStream::readColorTransformInTagSlow(TagColorTransform& out, bool withAlpha) {
  if (position_ < 0 || position_ > bufferLength()) {
    error_ = 1;
    out = TagColorTransform{};
    return;
  }
  readColorTransform(out, withAlpha);
  if (position_ > bufferLength() || position_ > tagEnd_) error_ = 1;
}

// ---------------------------------------------------------------- strings

const char* TagStream::readString() {
  if (!readable(0)) return nullptr;
  // Also stops a stream with no buffer, which passes the test above at position 0.
  if (bufferLength() == position_) {
    error_ = 1;
    return nullptr;
  }
  const uint8_t* start = buffer_->data() + position_;
  const void* nul = std::memchr(start, 0, size_t(bufferLength() - position_));
  if (!nul) {
    error_ = 1;
    return nullptr;
  }
  position_ += int32_t(static_cast<const uint8_t*>(nul) - start) + 1;
  return reinterpret_cast<const char*>(start);
}

std::unique_ptr<char[]> TagStream::copyString() {
  const char* s = readString();
  if (!s) return nullptr;
  size_t n = std::strlen(s) + 1;
  std::unique_ptr<char[]> copy(new char[n]);
  std::memcpy(copy.get(), s, n);
  return copy;
}

void TagStream::skipString() { readString(); }

void TagStream::skip(int32_t count) {
  if (error_) return;
  int64_t next = int64_t(position_) + count;
  if (next < 0 || next > bufferLength()) {
    error_ = 1;
    return;
  }
  position_ = int32_t(next);
}

void TagStream::readSoundInfo(SoundInfo* info) {
  const uint8_t flags = readU8();
  if (!info) {
    int64_t skipBytes = ((flags & 1) ? 4 : 0) + ((flags & 2) ? 4 : 0) + ((flags & 4) ? 2 : 0);
    skip(int32_t(skipBytes));
    if (flags & 8) skip(int32_t(8 * int64_t(readU8())));
    return;
  }
  // Fields whose flag bit is clear are left as info held them.
  info->syncFlags = uint8_t(flags >> 4);
  if (flags & 1) info->inPoint = readU32();
  if (flags & 2) info->outPoint = readU32();
  if (flags & 4) info->loopCount = readU16();
  if (flags & 8) {
    const uint8_t count = readU8();
    uint8_t kept = 0;
    for (uint32_t i = 0; i < count; ++i) {
      SoundEnvelopePoint p;
      p.position = readU32();
      p.leftLevel = readU16();
      p.rightLevel = readU16();
      // Points past the eighth are still read, so that the cursor ends after the whole record.
      if (kept < SoundInfo::kMaxEnvelopePoints) info->envelope[kept++] = p;
    }
    info->envelopeCount = kept;
  }
}

uint32_t TagStream::readEncodedU32() {
  if (!readable(1)) return 0;
  uint32_t value = 0;
  for (int i = 0; i < 5; ++i) {
    if (!readable(1)) return 0;
    const uint8_t byte = buffer_->data()[position_++];
    // Bytes 80 01 give 0 + (1 << 7) = 128. The fifth byte is shifted by 28, so only its low 4 bits
    // fit.
    value |= uint32_t(byte & 0x7f) << (7 * i);
    if (!(byte & 0x80)) break;
  }
  return value;
}

bool TagStream::checkOffsetTable(uint32_t count, uint32_t flags) {
  const int64_t entry = (flags & 0x08) ? 4 : 2;
  const int64_t table = position_;
  const int64_t length = bufferLength();
  // A buffer of unknown length never holds a valid table.
  bool ok = !error_ && buffer_ && length > 0 && table >= 0 && table <= length;
  const int64_t limit = std::min<int64_t>(tagEnd_, length);
  // Multiplied in 64 bits: a count of 0x80000000 with 2-byte entries would wrap to 0 in 32 bits
  // and pass.
  if (ok && table + int64_t(count) * entry > limit) ok = false;
  const uint8_t* p = ok ? buffer_->data() + table : nullptr;
  for (uint32_t i = 0; ok && i < count; ++i, p += entry) {
    int64_t offset;
    if (entry == 2) {
      offset = int64_t(uint16_t(p[0] | p[1] << 8));
    } else {
      offset = int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
      if (offset < 0) ok = false;
    }
    // Offsets count from the table's first byte, and one that lands exactly on the limit points at
    // no byte.
    if (table + offset >= limit) ok = false;
  }
  if (!ok) error_ = 1;
  return ok;
}

}  // namespace tq
