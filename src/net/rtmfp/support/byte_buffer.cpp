/*
 * Implements a growable byte buffer and a bit set over blocks from SmallBlockAllocator. A buffer
 * either owns its block or is a view of someone else's bytes, and its flags decide whether it may
 * grow, move or free them. The append methods all reach setLength, which can replace data_, so
 * pointers into a buffer do not survive an append. Failures are returned as false, except in
 * constructors, which call nativeOutOfMemory.
 */
#include "net/rtmfp/support/byte_buffer.h"

#include <cstring>

#include "net/rtmfp/support/small_block_allocator.h"
#include "platform/containers/native_memory.h"

namespace tq::rtmfp {

namespace {

int hexNibble(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

ByteBuffer::ByteBuffer(const void* bytes, uint32_t length, uint32_t options) {
  if (!init(bytes, length, options)) nativeOutOfMemory();
}

ByteBuffer::~ByteBuffer() {
  if ((flags_ & kOwnsData) && data_) SmallBlockAllocator::free(data_);
}

bool ByteBuffer::init(const void* bytes, uint32_t length, uint32_t options) {
  // A buffer is set up once; a second call would lose the block it already holds.
  if (data_) return false;
  if ((options & kView) && !bytes) return false;
  if (options & kView) {
    data_ = static_cast<uint8_t*>(const_cast<void*>(bytes));
  } else {
    auto* block = static_cast<uint8_t*>(SmallBlockAllocator::allocate(length));
    if (!block) return false;
    if (bytes && length) std::memcpy(block, bytes, length);
    data_ = block;
    flags_ |= kOwnsData | kGrowable;
  }
  length_ = length;
  limit_ = length;
  // A view can be given kOwnsData, which makes it a taken-over block: the destructor then frees it
  // through SmallBlockAllocator, so it must come from there.
  flags_ |= options & (kOwnsData | kGrowable | kBounded);
  return true;
}

bool ByteBuffer::setLength(uint32_t n) {
  if (!data_) return init(nullptr, n, 0);
  if ((flags_ & kBounded) && n > limit_) return false;
  if (n <= length_) {
    length_ = n;
    return true;
  }
  if (!(flags_ & kGrowable)) {
    // A view or a taken-over block: only within the length it was made with;
    // the bytes are left as they are (they may belong to someone else).
    if (n > limit_) return false;
    length_ = n;
    return true;
  }
  if ((flags_ & kOwnsData) && n <= SmallBlockAllocator::blockSize(data_)) {
    // Shrinking leaves old bytes in the block, so they are cleared when the length grows over them
    // again: going from 10 to 4 to 8 zeroes bytes 4 to 7.
    std::memset(data_ + length_, 0, n - length_);
    length_ = n;
    return true;
  }
  auto* grown = static_cast<uint8_t*>(SmallBlockAllocator::allocate(n));
  if (!grown) return false;
  std::memcpy(grown, data_, length_);
  // A growable view ends up with its own copy here; the foreign bytes are left alone and kOwnsData
  // is set for the new block.
  if (flags_ & kOwnsData) SmallBlockAllocator::free(data_);
  data_ = grown;
  flags_ |= kOwnsData;
  length_ = n;
  return true;
}

bool ByteBuffer::appendZeros(uint32_t n) {
  // Added in 64 bits, since a 32-bit sum could wrap to a small length and cut the buffer.
  if (uint64_t(length_) + n > UINT32_MAX) return false;
  return setLength(length_ + n);
}

bool ByteBuffer::appendBytes(const void* bytes, uint32_t n) {
  const uint32_t old = length_;
  if (!appendZeros(n)) return false;
  if (bytes && n) std::memmove(data_ + old, bytes, n);
  return true;
}

bool ByteBuffer::appendBuffer(const ByteBuffer* other) {
  if (!other) return false;
  // Growing may move the block and changes length_, so the old length is saved and data_ is read
  // only afterwards.
  if (other == this) {
    const uint32_t n = length_;
    if (!appendZeros(n)) return false;
    if (n) std::memcpy(data_ + n, data_, n);
    return true;
  }
  return appendBytes(other->data_, other->length_);
}

bool ByteBuffer::appendHex(const char* text) {
  if (!text) return true;
  const size_t n = std::strlen(text);
  if (n % 2 != 0 || n / 2 > UINT32_MAX) return false;
  const uint32_t old = length_;
  if (!appendZeros(uint32_t(n / 2))) return false;
  for (size_t i = 0; i < n; i += 2) {
    const int hi = hexNibble(text[i]);
    const int lo = hexNibble(text[i + 1]);
    if (hi < 0 || lo < 0) {
      // A bad digit restores the old length, so a failed call appends nothing.
      length_ = old;
      return false;
    }
    data_[old + i / 2] = uint8_t(hi << 4 | lo);
  }
  return true;
}

bool ByteBuffer::appendHexDump(const void* bytes, uint32_t n) {
  if (uint64_t(n) * 2 > UINT32_MAX) return false;
  const uint32_t old = length_;
  if (!appendZeros(n * 2)) return false;
  static const char kDigits[] = "0123456789abcdef";
  const auto* in = static_cast<const uint8_t*>(bytes);
  for (uint32_t i = 0; i < n; ++i) {
    // Each byte becomes two characters, high half first: 0xa3 is written as a, then 3. Null bytes
    // are dumped as zeros.
    const uint8_t b = in ? in[i] : 0;
    data_[old + 2 * i] = uint8_t(kDigits[b >> 4]);
    data_[old + 2 * i + 1] = uint8_t(kDigits[b & 15]);
  }
  return true;
}

bool ByteBuffer::appendHexOfBuffer(const ByteBuffer* other) {
  if (!other) return false;
  if (other == this) {
    // The dump may free the block it would be reading from, so it works from a temporary copy.
    ByteBuffer copy(data_, length_, 0);
    return appendHexDump(copy.data_, copy.length_);
  }
  return appendHexDump(other->data_, other->length_);
}

int ByteBuffer::compareBytes(const void* bytes, uint32_t n) const {
  if (!bytes && n > 0) return 1;
  const uint32_t common = length_ < n ? length_ : n;
  if (common) {
    const int c = std::memcmp(data_, bytes, common);
    if (c != 0) return c > 0 ? 1 : -1;
  }
  // With an equal common part the shorter one sorts first: 01 02 against 01 02 00 gives -1.
  if (length_ == n) return 0;
  return length_ < n ? -1 : 1;
}

bool ByteBuffer::equalsBuffer(const ByteBuffer* other) const {
  return other && length_ == other->length_ && compareBytes(other->data_, other->length_) == 0;
}

int ByteBuffer::compareBuffer(const ByteBuffer* other) const {
  if (!other) return -1;
  return compareBytes(other->data_, other->length_);
}

uint32_t ByteBuffer::hash() const {
  uint32_t h = 0;
  if (!data_) return 0;
  // Bytes are sign-extended, so 0xff subtracts 1 modulo 2^32: 01 ff hashes to 65587 - 1 = 65586.
  // Treating them as unsigned would change the hash.
  for (uint32_t i = 0; i < length_; ++i) h = h * 65587u + uint32_t(int32_t(int8_t(data_[i])));
  return h;
}

BitSet::BitSet(uint64_t bitCount) {
  if (!resize(bitCount)) nativeOutOfMemory();
}

BitSet::BitSet(const void* bytes, uint32_t n) {
  if (!setFromBytes(bytes, n)) nativeOutOfMemory();
}

BitSet::~BitSet() { SmallBlockAllocator::free(bits_); }

bool BitSet::resize(uint64_t count) {
  const uint64_t oldBytes = byteLength();
  const uint64_t newBytes = (count + 7) / 8;
  if (newBytes != oldBytes) {
    if (newBytes > (uint64_t(1) << 32)) return false;
    uint8_t* moved = nullptr;
    if (newBytes) {
      moved = static_cast<uint8_t*>(SmallBlockAllocator::allocate(size_t(newBytes)));
      // The old block is still in place here, so a failed allocation leaves the set unchanged.
      if (!moved) return false;
      if (bits_) std::memcpy(moved, bits_, size_t(oldBytes < newBytes ? oldBytes : newBytes));
    }
    SmallBlockAllocator::free(bits_);
    bits_ = moved;
  }
  if (newBytes <= oldBytes && newBytes != 0) {
    static const uint8_t kMasks[8] = {0xff, 0x01, 0x03, 0x07, 0x0f, 0x1f, 0x3f, 0x7f};
    // Clears the bits past the new end, so they do not reappear when the set grows again. For 13
    // bits there are 2 bytes, and 13 % 8 = 5 picks 0x1f, keeping the low five bits of the last.
    bits_[newBytes - 1] &= kMasks[count % 8];
  }
  bitCount_ = count;
  return true;
}

bool BitSet::setFromBytes(const void* bytes, uint32_t n) {
  if (!bytes && n > 0) return false;
  if (!resize(uint64_t(n) * 8)) return false;
  if (n) std::memcpy(bits_, bytes, n);
  return true;
}

bool BitSet::setBit(bool value, uint64_t index) {
  if (index >= bitCount_) return false;
  // Bits count from the least significant end: index 10 is mask 0x04 in byte 1.
  const uint8_t mask = uint8_t(1u << (index % 8));
  if (value)
    bits_[index / 8] |= mask;
  else
    bits_[index / 8] &= uint8_t(~mask);
  return true;
}

bool BitSet::testBit(uint64_t index) const {
  if (index >= bitCount_) return false;
  return (bits_[index / 8] >> (index % 8)) & 1;
}

}  // namespace tq::rtmfp
