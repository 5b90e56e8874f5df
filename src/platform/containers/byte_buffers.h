// Small owned byte containers: the stream reader's growable input buffer and
// fixed ring, reference-counted adopted data, and an owned copy of a range.
#pragma once

#include <cstdint>

namespace tq {

// Growable input buffer. The reader fills data() + length() and then calls
// setLength.
class GrowableByteBuffer {
 public:
  GrowableByteBuffer() = default;
  ~GrowableByteBuffer();
  GrowableByteBuffer(const GrowableByteBuffer&) = delete;
  GrowableByteBuffer& operator=(const GrowableByteBuffer&) = delete;

  // Makes room for extra more bytes. Small buffers double, buffers above
  // 64 KB grow by 64 KB, never below 256 bytes, and a request that still does
  // not fit gets what it needs plus 1024. False when the memory cannot be had;
  // the buffer then keeps its old storage.
  bool ensure(int32_t extra);

  uint8_t* data() { return data_; }
  const uint8_t* data() const { return data_; }
  int32_t length() const { return length_; }
  int32_t capacity() const { return capacity_; }
  // Sets the number of valid bytes (clamped to 0..capacity).
  void setLength(int32_t n);

 private:
  uint8_t* data_ = nullptr;
  int32_t length_ = 0;
  int32_t capacity_ = 0;
};

// Fixed-size ring of bytes. The positions count bytes ever written and read
// (wrapping at 2^32). The ring index comes from the unwrapped count: taken
// from the 32-bit position, a size that does not divide 2^32 would jump at
// the wrap and scramble the bytes of a long stream.
class RingBufferStorage {
 public:
  RingBufferStorage() = default;
  ~RingBufferStorage();
  RingBufferStorage(const RingBufferStorage&) = delete;
  RingBufferStorage& operator=(const RingBufferStorage&) = delete;

  // Allocates size bytes and zeroes both positions (a previous ring is freed).
  void init(uint32_t size);

  uint32_t size() const { return uint32_t(size_); }
  uint32_t readPosition() const { return uint32_t(readPos_); }
  uint32_t writePosition() const { return uint32_t(writePos_); }
  uint32_t available() const { return uint32_t(writePos_ - readPos_); }
  uint32_t space() const { return uint32_t(size_) - available(); }

  // Copies up to n bytes in (as many as there is space for); returns the count.
  uint32_t write(const void* src, uint32_t n);
  // Copies up to n bytes out (as many as are available); returns the count.
  uint32_t read(void* dst, uint32_t n);

 private:
  uint8_t* data_ = nullptr;
  uint64_t readPos_ = 0;
  uint64_t writePos_ = 0;
  int32_t size_ = 0;
};

// Receives the sizes of adopted data that a collector accounts as external
// memory. The collector implements it; this layer only reports.
class ExternalMemoryOwner {
 public:
  virtual void addExternalMemory(int32_t bytes) = 0;
  virtual void removeExternalMemory(int32_t bytes) = 0;

 protected:
  ~ExternalMemoryOwner() = default;
};

// Data adopted from its producer and shared by use count. The data block must
// come from nativeAlloc; it is freed with the last reference. A borrowed
// buffer (ownsData false) only points at bytes someone else keeps alive: it
// never frees them and reports nothing to an owner.
struct RefCountedBuffer {
  uint8_t* data;
  int32_t length;
  bool accounted;
  ExternalMemoryOwner* owner;
  int32_t useCount;
  bool ownsData;

  // Makes a buffer that takes the data (use count 1, not accounted) and keeps
  // the accounting owner of the holder's previous buffer, installs it in the
  // holder and releases the previous one. A negative length does nothing.
  static void adopt(RefCountedBuffer*& holder, uint8_t* data, int32_t length);
  // As adopt, and the new buffer's length is reported to the owner (when
  // there is one) as external memory.
  static void adoptAccounted(RefCountedBuffer*& holder, uint8_t* data, int32_t length);
  // As adopt, for bytes the buffer must not free (movie data held elsewhere).
  static void borrow(RefCountedBuffer*& holder, const uint8_t* data, int32_t length);
  // Drops one use; at zero resets the buffer and frees the record.
  static void release(RefCountedBuffer* buffer);
  // Frees owned bytes and reports an accounted size back, then zeroes every
  // field (use count included).
  void reset();

  void retain() { ++useCount; }
};

// Release helpers for fields that may be set: each clears what it released.
void releaseBufferField(RefCountedBuffer*& field);
void releaseBufferFields(RefCountedBuffer*& first, RefCountedBuffer*& second);
void freeDataField(uint8_t*& field);

// An owned copy of a byte range (no block for length 0).
class ByteCopy {
 public:
  ByteCopy(const void* data, int32_t length);
  virtual ~ByteCopy();
  ByteCopy(const ByteCopy&) = delete;
  ByteCopy& operator=(const ByteCopy&) = delete;

  const uint8_t* data() const { return data_; }
  int32_t length() const { return length_; }

 private:
  uint8_t* data_ = nullptr;
  int32_t length_ = 0;
};

}  // namespace tq
