/*
 * Keeps keys and values in two arrays where the same index belongs to the same entry. Keys are
 * strictly ascending over the first count_ slots, and the binary search in lowerBound, on which
 * put and the key lookups rest, depends on that order. put therefore shifts both arrays by the
 * same distance, after growing them when they are full.
 */
#include "platform/containers/sorted_int_map.h"

#include <cstring>

#include "platform/containers/native_memory.h"

namespace tq {

namespace {
constexpr int64_t kMostKeys = int64_t(1) << 30;
constexpr int64_t kMostValues = int64_t(1) << 29;
}  // namespace

SortedIntMap::SortedIntMap(int32_t capacity) {
  if (capacity > 0) reserve(capacity);
}

SortedIntMap::~SortedIntMap() {
  nativeFree(keys_);
  nativeFree(values_);
}

void SortedIntMap::reserve(int64_t capacity) {
  // Stops before anything is allocated: doubling a capacity of 2^28 gives 2^29, which ends here.
  if (capacity >= kMostKeys || capacity >= kMostValues) nativeAbortTooLarge();
  auto* keys = static_cast<int32_t*>(nativeAlloc(size_t(capacity) * sizeof(int32_t)));
  auto* values = static_cast<uint64_t*>(nativeAlloc(size_t(capacity) * sizeof(uint64_t)));
  if (count_ > 0) {
    std::memcpy(keys, keys_, size_t(count_) * sizeof(int32_t));
    std::memcpy(values, values_, size_t(count_) * sizeof(uint64_t));
  }
  nativeFree(keys_);
  nativeFree(values_);
  keys_ = keys;
  values_ = values;
  capacity_ = int32_t(capacity);
}

void SortedIntMap::grow() {
  reserve(capacity_ == 0 ? 4 : int64_t(capacity_) * 2);
}

int32_t SortedIntMap::lowerBound(int32_t key) const {
  int32_t lo = 0, hi = count_;
  while (lo < hi) {
    int32_t mid = lo + (hi - lo) / 2;
    if (keys_[mid] < key)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

uint64_t SortedIntMap::put(int32_t key, uint64_t value) {
  int32_t at = count_;
  // Ascending insertion, the common case, appends without a search.
  if (count_ > 0 && key <= keys_[count_ - 1]) {
    // The last key is not below this one, so the position found is less than count_ and can be
    // read.
    at = lowerBound(key);
    if (keys_[at] == key) {
      uint64_t old = values_[at];
      values_[at] = value;
      return old;
    }
  }
  if (count_ == capacity_) grow();
  std::memmove(keys_ + at + 1, keys_ + at, size_t(count_ - at) * sizeof(int32_t));
  std::memmove(values_ + at + 1, values_ + at, size_t(count_ - at) * sizeof(uint64_t));
  keys_[at] = key;
  values_[at] = value;
  ++count_;
  // A stored value may also be 0, so this result alone does not prove that the key was new.
  return 0;
}

bool SortedIntMap::contains(int32_t key) const {
  int32_t at = lowerBound(key);
  return at < count_ && keys_[at] == key;
}

uint64_t SortedIntMap::valueAt(int32_t index) const {
  return index < 0 || index >= count_ ? 0 : values_[index];
}

int32_t SortedIntMap::keyAt(int32_t index) const {
  return index < 0 || index >= count_ ? -1 : keys_[index];
}

int32_t SortedIntMap::floorIndex(int32_t key) const {
  int32_t at = lowerBound(key);
  if (at < count_ && keys_[at] == key) return at;
  // With keys -5, 10, 20, 30, key 15 has lower bound 2 and so floor 1; key -10 has lower bound 0
  // and gives -1.
  return at - 1;
}

int32_t SortedIntMap::ceilingIndex(int32_t key) const {
  return lowerBound(key);
}

}  // namespace tq
