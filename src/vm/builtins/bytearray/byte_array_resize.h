// ByteArray::Resize, for the files of this folder that change an array's
// block (the array itself and its compression).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "gc/collector/collector.h"
#include "vm/builtins/bytearray/byte_array.h"
#include "vm/builtins/bytearray/byte_array_buffer.h"
#include "vm/builtins/bytearray/byte_array_object.h"

namespace tq {

namespace byte_array_detail {
// No block may reach this size.
inline constexpr uint64_t kTooLarge = 0xFFFFE000u;
}  // namespace byte_array_detail

// One change of the block: records the old block, length, capacity and
// copy-on-write flag; at its end tells the subscribers when the block or
// the length moved and frees the old block unless it is borrowed or still
// current.
struct ByteArray::Resize {
  ByteArray& array;
  uint8_t* oldData;
  uint32_t oldLength;
  uint32_t oldCapacity;
  bool oldCopyOnWrite;
  uint64_t request;
  // The caller writes every byte up to the request next: a block of just
  // that size is filled whole.
  bool wholeWrite = false;

  Resize(ByteArray& a, uint64_t req)
      : array(a),
        oldData(a.buffer()->data()),
        oldLength(a.length()),
        oldCapacity(a.capacity()),
        oldCopyOnWrite(a.copyOnWrite()),
        request(req) {
    if (req >= byte_array_detail::kTooLarge) a.throwMemoryError();
  }
  ~Resize() {
    ByteArrayBuffer* b = array.buffer();
    uint8_t* now = b->data();
    if (now != oldData || b->length() != oldLength) array.notifySubscribers();
    if (oldData && now != oldData && !oldCopyOnWrite) {
      b->retireBlock(oldData);
      if (oldCapacity) array.collector_->signalExternalFree(oldCapacity);
    }
  }

  void ensureCapacity(bool exact) {
    if (oldCapacity >= request && !oldCopyOnWrite) return;
    uint64_t size = uint64_t(oldCapacity) * 2 > request ? uint64_t(oldCapacity) * 2 : request;
    if (size > kMaxByteArrayCapacity) size = kMaxByteArrayCapacity;
    if (size < kMinBlock && !(exact && oldCapacity == 0)) size = kMinBlock;
    reallocate(size, exact);
  }

  void reallocate(uint64_t size, bool exact) {
    if (size >= byte_array_detail::kTooLarge) array.throwMemoryError();
    if (size == oldCapacity && !oldCopyOnWrite) return;
    uint64_t final = std::max(size, request);
    if (final < kMinBlock && !(exact && oldCapacity == 0)) final = kMinBlock;
    uint8_t* block = allocateByteArrayData(uint32_t(final), wholeWrite && final == request);
    if (!block) array.throwMemoryError();
    if (final) array.collector_->signalExternalAlloc(size_t(final));
    if (oldData) std::memcpy(block, oldData, size_t(std::min<uint64_t>(final, oldLength)));
    ByteArrayBuffer* b = array.buffer();
    // A shrunk block keeps no length beyond it.
    b->assign(block, uint32_t(final), std::min<uint32_t>(oldLength, uint32_t(final)), false);
    if (array.object_) array.object_->clearOwner();
    if (Sampler* s = array.collector_->sampler()) s->objectChanged(array.sampledObject());
  }
};

}  // namespace tq
