#include "vm/builtins/bytearray/byte_array_buffer.h"

#include <new>

#include "gc/fixed/fixed_malloc.h"
#include "gc/lists/list_guard.h"
#include "vm/core/domains/domain_env.h"
#include "vm/core/domains/shared_blocks.h"

namespace tq {

void failIntegrityCheck() { listIntegrityFailure(); }

uint8_t* allocateByteArrayData(uint32_t size, bool wholeWrite) {
  FixedMalloc* fm = FixedMalloc::instance();
  const uint32_t flags = kFixedMayFail | kFixedZero | (wholeWrite ? kFixedPopulate : 0);
  return static_cast<uint8_t*>(fm->alloc(size == 0 ? 1 : size, flags));
}

void freeByteArrayData(uint8_t* block) {
  if (block) FixedMalloc::instance()->free(block);
}

ByteArrayBuffer::ByteArrayBuffer() {
  const uint32_t cookie = bytearray_cookies::checkCookie();
  dataCheck_ = cookie;
  capacityCheck_ = cookie;
  lengthCheck_ = cookie;
  copyOnWriteCheck_ = cookie;
}

ByteArrayBuffer* ByteArrayBuffer::allocate() {
  // Without kFixedMayFail an exhausted allocator takes the collector's
  // out-of-memory road: the record is tiny and has no fallback.
  void* mem = FixedMalloc::instance()->alloc(sizeof(ByteArrayBuffer), 0);
  return ::new (mem) ByteArrayBuffer();
}

void ByteArrayBuffer::assign(uint8_t* data, uint32_t capacity, uint32_t length, bool copyOnWrite) {
  const uint32_t cookie = bytearray_cookies::checkCookie();
  const uint64_t d = reinterpret_cast<uint64_t>(data);
  data_ = data;
  dataCheck_ = uint32_t(d) ^ uint32_t(d >> 32) ^ cookie;
  capacity_ = capacity;
  capacityCheck_ = capacity ^ cookie;
  copyOnWrite_ = copyOnWrite ? 0xFFFFFFFFu : 0;
  copyOnWriteCheck_ = copyOnWrite_ ^ cookie;
  setLength(length);
}

void ByteArrayBuffer::bumpGeneration() {
  generation_.fetch_add(1, std::memory_order_acq_rel);
  sharedGlobalMemoryGeneration().fetch_add(1, std::memory_order_acq_rel);
}

namespace {
void releaseRetiredBlock(void* block) { freeByteArrayData(static_cast<uint8_t*>(block)); }
}  // namespace

void ByteArrayBuffer::retireBlock(uint8_t* block) {
  if (!block) return;
  if (refCount() > 1) {
    // The record no longer uses the block: counted as a change of the
    // record, so every core that refreshes from here on views the record
    // as it is now before the block can go.
    generation_.fetch_add(1, std::memory_order_acq_rel);
    retireSharedBlock(block, this, releaseRetiredBlock);
  } else
    freeByteArrayData(block);
}

size_t ByteArrayBuffer::retiredCount() const { return sharedBlocksOf(this); }

void ByteArrayBuffer::destroy() {
  if (!copyOnWrite()) freeByteArrayData(data());
  releaseSharedBlocksOf(this);
  this->~ByteArrayBuffer();
  FixedMalloc::instance()->free(this);
}

}  // namespace tq
