/*
 * Keeps pointers in one contiguous block that is replaced by a larger one as items arrive. append
 * goes through insert, which has reserve make room before it shifts the tail; the other methods
 * work within the current count. Only the block itself is freed, not what the items point to.
 */
#include "platform/containers/pointer_array.h"

#include <algorithm>
#include <cstring>

#include "platform/containers/native_memory.h"

namespace tq {

PointerArray::PointerArray() {
  reserve(16);
}

PointerArray::~PointerArray() {
  nativeFree(items_);
}

void PointerArray::reserve(int32_t n) {
  if (n <= capacity_) return;
  // With capacity 24 and n 25, 7 * 24 / 4 is 42, rounded down to 40, plus 8 gives 48. The 64-bit
  // type keeps the product from overflowing.
  int64_t grown = std::max<int64_t>(n, (int64_t(7) * capacity_) >> 2);
  grown = (grown & ~int64_t(7)) + 8;
  if (grown * int64_t(sizeof(void*)) > int64_t(UINT32_MAX) || grown > INT32_MAX)
    nativeAbortTooLarge();
  auto** fresh = static_cast<void**>(nativeAlloc(size_t(grown) * sizeof(void*)));
  if (count_ > 0) std::memcpy(fresh, items_, size_t(count_) * sizeof(void*));
  nativeFree(items_);
  items_ = fresh;
  capacity_ = int32_t(grown);
}

void* PointerArray::at(int32_t i) const {
  return i < 0 || i >= count_ ? nullptr : items_[i];
}

int32_t PointerArray::indexOf(const void* p) const {
  for (int32_t i = 0; i < count_; ++i)
    if (items_[i] == p) return i;
  return -1;
}

void* PointerArray::set(int32_t i, void* p) {
  if (i < 0 || i >= count_) return nullptr;
  void* old = items_[i];
  items_[i] = p;
  return old;
}

bool PointerArray::insert(int32_t i, void* p) {
  if (i < 0 || i > count_) return false;
  if (count_ == INT32_MAX) nativeAbortTooLarge();
  // Must come before the shift: it may replace items_, and it guarantees a free slot at count_.
  reserve(count_ + 1);
  std::memmove(items_ + i + 1, items_ + i, size_t(count_ - i) * sizeof(void*));
  items_[i] = p;
  ++count_;
  return true;
}

int32_t PointerArray::append(void* p) {
  int32_t i = count_;
  insert(i, p);
  return i;
}

void* PointerArray::removeAt(int32_t i) {
  if (i < 0 || i >= count_) return nullptr;
  void* old = items_[i];
  std::memmove(items_ + i, items_ + i + 1, size_t(count_ - i - 1) * sizeof(void*));
  --count_;
  return old;
}

}  // namespace tq
