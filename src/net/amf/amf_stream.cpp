/*
 * Moves numbers, texts and tag headers between memory and a big-endian byte stream, with one
 * cursor serving both directions. A writing stream owns a buffer that grows before each store,
 * while a reading stream walks bytes it neither copies nor frees. Readers check the remaining
 * length before loading and give zero or an empty text when it falls short, so callers must look
 * at the error flag to tell failure from data. Tags are written in two steps, a placeholder header
 * first and the real one once the body's length is known.
 */
#include "net/amf/amf_stream.h"

#include <cstring>

#include "gc/fixed/system_malloc.h"
#include "gc/heap/page_heap.h"

namespace tq::amf {

AmfText::AmfText(const uint8_t* from, uint32_t length) : length_(length) {
  bytes_ = length < kInlineBytes ? inline_ : static_cast<char*>(systemMallocRetry(size_t(length) + 1, 0));
  // A failed read passes null with length 0, and memcpy must not be given a null pointer even for
  // zero bytes.
  if (length) std::memcpy(bytes_, from, length);
  bytes_[length] = 0;
}

// Overwrites the pointer without freeing, so the caller must already have released any heap block
// held here. Inline text has to be copied because its pointer refers into the other object; a heap
// block just changes owner.
void AmfText::take(AmfText& o) noexcept {
  length_ = o.length_;
  if (o.isInline()) {
    std::memcpy(inline_, o.inline_, size_t(o.length_) + 1);
    bytes_ = inline_;
  } else {
    bytes_ = o.bytes_;
  }
  o.bytes_ = nullptr;
  o.length_ = 0;
}

AmfText& AmfText::operator=(AmfText&& o) noexcept {
  // Moving a text onto itself would otherwise free the block and then keep using it.
  if (this != &o) {
    if (!isInline()) systemFree(bytes_);
    take(o);
  }
  return *this;
}

AmfText::~AmfText() {
  if (!isInline()) systemFree(bytes_);
}

AmfStream::AmfStream(const uint8_t* bytes, uint32_t length)
    : ownsBuffer_(false),
      buffer_(const_cast<uint8_t*>(bytes)),
      size_(length > uint32_t(INT32_MAX) ? INT32_MAX : int32_t(length)) {}

AmfStream::~AmfStream() {
  if (ownsBuffer_) systemFree(buffer_);
}

// Doubles up to 64 KiB, then adds 64 KiB steps, with 256 bytes as the minimum. With size 256,
// cursor 250 and n 1000, need is 1250, doubling gives only 512, so the capacity becomes 2274.
void AmfStream::ensureCapacity(uint32_t n) {
  uint64_t need = uint64_t(uint32_t(position_)) + n;
  if (need <= uint64_t(uint32_t(size_)) && buffer_) return;
  uint64_t cap = size_ <= 65536 ? uint64_t(size_) * 2 : uint64_t(size_) + 65536;
  if (cap <= 256) cap = 256;
  if (cap < need) cap = need + 1024;
  // Sizes and the cursor are signed 32-bit, so a capacity of 2^31 or more is refused.
  if (cap & 0xFFFFFFFF80000000ull) gcAbortTooLarge();
  // Resized rather than copied: past 64 KiB the stream grows by a fixed
  // step, and copying the whole stream at each step made writing a large
  // body quadratic. Bytes beyond the cursor come along but mean nothing.
  buffer_ = static_cast<uint8_t*>(systemReallocRetry(buffer_, size_t(cap)));
  size_ = int32_t(cap);
}

void AmfStream::writeU8(uint32_t v) {
  ensureCapacity(1);
  buffer_[position_++] = uint8_t(v);
}

void AmfStream::writeU16(uint32_t v) {
  ensureCapacity(2);
  storeU16BE(buffer_ + position_, v);
  position_ += 2;
}

void AmfStream::writeU32(uint32_t v) {
  ensureCapacity(4);
  storeU32BE(buffer_ + position_, v);
  position_ += 4;
}

void AmfStream::writeDouble(double v) {
  uint64_t bits;
  std::memcpy(&bits, &v, 8);
  ensureCapacity(8);
  storeU32BE(buffer_ + position_, uint32_t(bits >> 32));
  storeU32BE(buffer_ + position_ + 4, uint32_t(bits));
  position_ += 8;
}

void AmfStream::writeString(const char* text, uint32_t length, int kind) {
  if (kind == kAmfU16Length) {
    // Checked before the length goes out, so a refused text leaves no partial record.
    if (length > 0xFFFF) {
      error_ = true;
      return;
    }
    writeU16(length);
  } else if (kind == kAmfU32Length) {
    writeU32(length);
  } else {
    return;
  }
  writeBytes(text, length);
}

void AmfStream::writeString(const char* text, int kind) {
  size_t n = text ? std::strlen(text) : 0;
  if (n > 0xFFFFFFFFu) gcAbortTooLarge();
  writeString(text, uint32_t(n), kind);
}

void AmfStream::writeBytes(const void* data, uint32_t n) {
  if (n == 0) return;
  ensureCapacity(n);
  std::memcpy(buffer_ + position_, data, n);
  position_ += int32_t(n);
}

// One set of tag fields means tags cannot nest. The short form has six length bits, with 63
// reserved as the long-form mark, so bodies of 63 bytes or more need longForm.
void AmfStream::openTag(uint16_t code, bool longForm) {
  tagCode_ = code;
  tagStart_ = uint32_t(position_);
  tagLong_ = longForm;
  writeU16(0);
  if (longForm) writeU32(0);
}

void AmfStream::closeTag() {
  int32_t end = position_;
  // Steps back over the placeholder to fill it in. Code 9 with a 5-byte body gives 0x0245, stored
  // as 02 45.
  position_ = int32_t(tagStart_);
  uint32_t code = tagCode_;
  if (tagLong_) {
    writeU8(code >> 2);
    writeU8(((code << 6) | 0x3F) & 0xFF);
    writeU32(uint32_t(end) - tagStart_ - 6);
  } else {
    uint32_t length = uint32_t(end) - tagStart_ - 2;
    writeU8((length >> 8) | (code >> 2));
    writeU8(((code << 6) | length) & 0xFF);
  }
  position_ = end;
  tagCode_ = 0;
}

uint32_t AmfStream::readU8() {
  if (!take(1)) return 0;
  return buffer_[position_++];
}

uint32_t AmfStream::readU16() {
  if (!take(2)) return 0;
  uint32_t v = loadU16BE(buffer_ + position_);
  position_ += 2;
  return v;
}

uint32_t AmfStream::readU32() {
  if (!take(4)) return 0;
  uint32_t v = loadU32BE(buffer_ + position_);
  position_ += 4;
  return v;
}

double AmfStream::readDouble() {
  if (!take(8)) return 0;
  uint64_t bits = uint64_t(loadU32BE(buffer_ + position_)) << 32 | loadU32BE(buffer_ + position_ + 4);
  position_ += 8;
  double v;
  std::memcpy(&v, &bits, 8);
  return v;
}

AmfText AmfStream::readString(int kind) {
  uint32_t length = kind == kAmfU16Length ? readU16() : readU32();
  // Added in 64 bits so that a huge claimed length cannot wrap round and pass the bounds test.
  int64_t end = int64_t(position_) + int64_t(length);
  if (int32_t(length) < 0 || position_ < 0 || end > INT32_MAX || end > size_) {
    error_ = true;
    if (int32_t(length) > 0 && end <= INT32_MAX) position_ = int32_t(end);
    return AmfText(nullptr, 0);
  }
  AmfText text(buffer_ + position_, length);
  position_ = int32_t(end);
  return text;
}

int32_t AmfStream::readTagHeader(uint32_t* length) {
  bool wasError = error_;
  if (!take(2)) {
    *length = 0;
    return -1;
  }
  uint32_t header = loadU16BE(buffer_ + position_);
  position_ += 2;
  // After an earlier error the header is still consumed, but its contents are not reported.
  if (wasError) {
    *length = 0;
    return -1;
  }
  uint32_t n = header & 0x3F;
  if (n == 0x3F) n = readU32();
  *length = n;
  return int32_t(header >> 6);
}

}  // namespace tq::amf
