#pragma once
// The library's byte container and its growable bit array.
//
// A ByteBuffer is a private copy (owned, growable), a view of someone else's
// bytes (a received packet: never freed, never longer than it was made), or
// a block taken over from the small-block allocator. Every mutation answers
// false and leaves the buffer as it was on failure. Its hash and ordering make
// it a map key: equal buffers hash alike. `equalsBytes` is for non-secrets;
// compare secrets with constantTimeEquals (crypto.h).

#include <cstddef>
#include <cstdint>

#include "net/rtmfp/support/ref_object.h"

namespace tq::rtmfp {

class ByteBuffer : public RefObject {
 public:
  enum Options : uint32_t {
    kView = 1,       // use the given bytes as storage, no copy
    kOwnsData = 2,   // free the bytes at destruction
    kGrowable = 4,   // may move to a longer block
    kBounded = 8,    // never longer than the length given to init
  };

  ByteBuffer() = default;
  // Empty construction followed by init; a failed init (null bytes for a
  // view, or no memory) is the out-of-memory road.
  ByteBuffer(const void* bytes, uint32_t length, uint32_t options = 0);
  ~ByteBuffer() override;

  // Fails when the buffer already has storage or a view is asked of null.
  virtual bool init(const void* bytes, uint32_t length, uint32_t options);

  uint8_t* data() { return data_; }
  const uint8_t* data() const { return data_; }
  uint32_t length() const { return length_; }
  uint32_t limit() const { return limit_; }

  bool setLength(uint32_t n);
  bool appendZeros(uint32_t n);
  // Null bytes only extend (zero-filled).
  bool appendBytes(const void* bytes, uint32_t n);
  bool appendBuffer(const ByteBuffer* other);
  // Pairs of hex digits; null text changes nothing (true); odd length or a
  // non-digit fails without change.
  bool appendHex(const char* text);
  // Two lower-case digits per byte; null bytes give "0" characters.
  bool appendHexDump(const void* bytes, uint32_t n);
  bool appendHexOfBuffer(const ByteBuffer* other);

  int compareBytes(const void* bytes, uint32_t n) const;
  bool equalsBytes(const void* bytes, uint32_t n) const { return compareBytes(bytes, n) == 0; }
  bool equalsBuffer(const ByteBuffer* other) const;
  int compareBuffer(const ByteBuffer* other) const;
  // hash = hash * 65587 + (signed byte), modulo 2^32; 0 when empty.
  uint32_t hash() const;

 private:
  uint8_t* data_ = nullptr;
  uint32_t length_ = 0;
  uint32_t limit_ = 0;
  uint8_t flags_ = 0;
};

class BitSet : public RefObject {
 public:
  BitSet() = default;
  // The out-of-memory road when the storage cannot be had.
  explicit BitSet(uint64_t bitCount);
  BitSet(const void* bytes, uint32_t n);
  ~BitSet() override;

  // Bits gained read 0; bits cut off are cleared in the last byte.
  bool resize(uint64_t count);
  bool setFromBytes(const void* bytes, uint32_t n);
  uint64_t byteLength() const { return (bitCount_ + 7) / 8; }
  uint64_t bitCount() const { return bitCount_; }
  const uint8_t* bitData() const { return bits_; }
  bool setBit(bool value, uint64_t index);
  bool testBit(uint64_t index) const;

 private:
  uint8_t* bits_ = nullptr;
  uint64_t bitCount_ = 0;
};

}  // namespace tq::rtmfp
