/*
 * Byte storage built on the native allocator: a growable array, a ring buffer, reference-counted
 * blocks and a plain copy. Replacing a counted block builds the new one from the old one's owner,
 * stores it in the holder and then drops the holder's count on the old one; the last release frees
 * the block and undoes its memory accounting.
 */
#include "platform/containers/byte_buffers.h"

#include <algorithm>
#include <cstring>

#include "platform/containers/native_memory.h"

namespace tq {

GrowableByteBuffer::~GrowableByteBuffer() {
  nativeFree(data_);
}

// Makes room for extra bytes beyond the current length, which doesn't change. Capacity doubles up
// to 65536 and then grows by 65536 a time; an empty buffer asked for 1000 bytes gets 2024. Growth
// moves the data, so earlier pointers into it become invalid.
bool GrowableByteBuffer::ensure(int32_t extra) {
  if (extra < 0) return false;
  int64_t needed = int64_t(length_) + extra;
  if (needed <= capacity_) return true;
  int64_t grown = capacity_ > 65536 ? int64_t(capacity_) + 65536 : int64_t(capacity_) * 2;
  if (grown < 256) grown = 256;
  if (grown < needed) grown = needed + 1024;
  if (grown > INT32_MAX) nativeAbortTooLarge();
  auto* fresh = static_cast<uint8_t*>(nativeTryAlloc(size_t(grown)));
  // On failure the old block, length and capacity are still intact.
  if (!fresh) return false;
  if (length_ > 0) std::memcpy(fresh, data_, size_t(length_));
  nativeFree(data_);
  data_ = fresh;
  capacity_ = int32_t(grown);
  return true;
}

// Cannot grow the buffer: n is cut to the capacity, so call ensure first.
void GrowableByteBuffer::setLength(int32_t n) {
  length_ = std::clamp(n, 0, capacity_);
}

RingBufferStorage::~RingBufferStorage() {
  nativeFree(data_);
}

void RingBufferStorage::init(uint32_t size) {
  if (size > uint32_t(INT32_MAX)) nativeAbortTooLarge();
  auto* fresh = static_cast<uint8_t*>(nativeAlloc(size));
  nativeFree(data_);
  data_ = fresh;
  size_ = int32_t(size);
  // Resetting both positions discards unread bytes.
  readPos_ = writePos_ = 0;
}

// Stores as much as fits and returns that count, which may be less than n. Positions keep counting
// up and are reduced modulo the size: with size 8 and position 6, 5 bytes go as 2 at offset 6 and
// 3 at offset 0.
uint32_t RingBufferStorage::write(const void* src, uint32_t n) {
  n = std::min(n, space());
  const auto* in = static_cast<const uint8_t*>(src);
  uint32_t done = 0;
  while (done < n) {
    uint32_t at = uint32_t(writePos_ % uint64_t(size_));
    uint32_t run = std::min(n - done, uint32_t(size_) - at);
    std::memcpy(data_ + at, in + done, run);
    done += run;
    writePos_ += run;
  }
  return n;
}

uint32_t RingBufferStorage::read(void* dst, uint32_t n) {
  n = std::min(n, available());
  auto* out = static_cast<uint8_t*>(dst);
  uint32_t done = 0;
  while (done < n) {
    uint32_t at = uint32_t(readPos_ % uint64_t(size_));
    uint32_t run = std::min(n - done, uint32_t(size_) - at);
    std::memcpy(out + done, data_ + at, run);
    done += run;
    readPos_ += run;
  }
  return n;
}

namespace {

// Reads the owner from previous, so callers must release previous afterwards. The new buffer
// starts with one count, held by the caller.
RefCountedBuffer* makeBuffer(RefCountedBuffer* previous, uint8_t* data, int32_t length) {
  auto* b = static_cast<RefCountedBuffer*>(nativeAlloc(sizeof(RefCountedBuffer)));
  b->data = data;
  b->length = length;
  b->accounted = false;
  b->owner = previous ? previous->owner : nullptr;
  b->useCount = 1;
  b->ownsData = true;
  return b;
}

// The size reported for a buffer; the largest length is kept out of the
// accounting because it marks an unknown size.
int32_t accountedSize(const RefCountedBuffer* b) {
  return b->length == INT32_MAX ? 0 : b->length;
}

}  // namespace

void RefCountedBuffer::adopt(RefCountedBuffer*& holder, uint8_t* data, int32_t length) {
  // A negative length leaves the holder unchanged and data still with the caller.
  if (length < 0) return;
  RefCountedBuffer* previous = holder;
  holder = makeBuffer(previous, data, length);
  if (previous) release(previous);
}

void RefCountedBuffer::adoptAccounted(RefCountedBuffer*& holder, uint8_t* data, int32_t length) {
  if (length < 0) return;
  RefCountedBuffer* previous = holder;
  RefCountedBuffer* b = makeBuffer(previous, data, length);
  b->accounted = true;
  if (b->owner) b->owner->addExternalMemory(accountedSize(b));
  holder = b;
  if (previous) release(previous);
}

void RefCountedBuffer::borrow(RefCountedBuffer*& holder, const uint8_t* data, int32_t length) {
  if (length < 0) return;
  RefCountedBuffer* previous = holder;
  holder = makeBuffer(previous, const_cast<uint8_t*>(data), length);
  // The memory is never freed here, so it must outlive the buffer.
  holder->ownsData = false;
  if (previous) release(previous);
}

void RefCountedBuffer::reset() {
  if (ownsData) {
    if (data) nativeFree(data);
    // Must run before length and owner are cleared, so that the amount removed equals the amount
    // added.
    if (accounted && owner) owner->removeExternalMemory(accountedSize(this));
  }
  data = nullptr;
  length = 0;
  accounted = false;
  owner = nullptr;
  useCount = 0;
  ownsData = false;
}

void RefCountedBuffer::release(RefCountedBuffer* buffer) {
  if (!buffer || --buffer->useCount > 0) return;
  buffer->reset();
  nativeFree(buffer);
}

void releaseBufferField(RefCountedBuffer*& field) {
  if (!field) return;
  RefCountedBuffer::release(field);
  field = nullptr;
}

// Fields that share one buffer must hold a count each, since both are released.
void releaseBufferFields(RefCountedBuffer*& first, RefCountedBuffer*& second) {
  releaseBufferField(first);
  releaseBufferField(second);
}

void freeDataField(uint8_t*& field) {
  if (!field) return;
  nativeFree(field);
  field = nullptr;
}

ByteCopy::ByteCopy(const void* data, int32_t length) {
  if (length <= 0 || !data) return;
  data_ = static_cast<uint8_t*>(nativeAlloc(size_t(length)));
  std::memcpy(data_, data, size_t(length));
  length_ = length;
}

ByteCopy::~ByteCopy() {
  nativeFree(data_);
}

}  // namespace tq
