// Plain and numeric lists: growable arrays whose items the collector never
// needs to see (pointers to native objects, integers, floats). Storage comes
// from FixedMalloc; the length is guarded as the managed lists' is. A list
// may name a collector, which then counts the storage as external memory.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "gc/collector/collector.h"
#include "gc/lists/list_guard.h"

namespace tq {

namespace listdetail {
// DataList uses the result without a null test; a null from FixedMalloc is passed to
// heapInconsistentState first.
void* dataAlloc(size_t bytes);
// DataList stores no capacity and derives it from this size, so any room the allocator adds beyond
// the request becomes usable slots.
size_t dataBlockSize(const void* block);
void dataFree(void* block);
}  // namespace listdetail

// The block starts with one slot of sizeof(T) holding the length xor a cookie, and the items
// follow it. Four int32_t items therefore ask for 20 bytes: 4 for the header and 16 for the data.
template <class T>
class DataList {
  static_assert(sizeof(T) == 4 || sizeof(T) == 8);
  using Header = std::conditional_t<sizeof(T) == 4, uint32_t, uint64_t>;

 public:
  // Counting the header slot, the largest block is 0x3FFFFFFF * 4 = 0xFFFFFFFC or 0x1FFFFFFF * 8 =
  // 0xFFFFFFF8 bytes, just under 2^32.
  static constexpr uint32_t kMaxCapacity = sizeof(T) == 4 ? 0x3FFFFFFE : 0x1FFFFFFE;

  // collector_ is set before allocBlock runs, so the first block is already counted as external
  // memory. A count above the requested capacity raises it, and items is read only when count is
  // nonzero.
  DataList(Collector* c, uint32_t capacity, const T* items = nullptr, uint32_t count = 0)
      : collector_(c) {
    uint64_t cap = std::max<uint64_t>({4, capacity, count});
    if (cap > kMaxCapacity) gcAbortTooLarge();
    storage_ = allocBlock(cap);
    if (count) std::memcpy(data(), items, size_t(count) * sizeof(T));
    length_ = count;
    checkListLength(length_);
    writeGuard();
  }
  explicit DataList(uint32_t capacity = 4) : DataList(nullptr, capacity) {}
  ~DataList() {
    // This comes before collector_ is dropped, because freeBlock reports the freed size to it.
    release();
    collector_ = nullptr;
    length_ = 0;
  }
  DataList(const DataList&) = delete;
  DataList& operator=(const DataList&) = delete;

  uint32_t length() const { return length_; }
  bool isEmpty() const { return length_ == 0; }
  bool isReleased() const { return storage_ == nullptr; }
  // The element block (null once released), for heap-graph reports.
  const void* block() const { return storage_; }
  uint32_t capacity() const {
    // A 20-byte block of int32_t gives 20 / 4 - 1 = 4; the subtracted slot is the header.
    return storage_ ? uint32_t(listdetail::dataBlockSize(storage_) / sizeof(T) - 1) : 0;
  }
  Collector* collector() const { return collector_; }

  // The guard vouches for the length, not for the index: i must be below length(), and the list
  // must not be released, since the guard lives in the block.
  T get(uint32_t i) const {
    checkGuard();
    return data()[i];
  }
  void set(uint32_t i, T v) {
    checkGuard();
    data()[i] = v;
  }
  // Raw view for bulk readers (the typed vectors).
  T* data() const { return reinterpret_cast<T*>(static_cast<char*>(storage_) + sizeof(T)); }

  // Changes the count alone. No storage is allocated and no item cleared, so n must fit the
  // present capacity.
  void setLength(uint32_t n) {
    checkGuard();
    checkListLength(n);
    length_ = n;
    writeGuard();
  }
  // Leaves the header word as it was, so the next guarded call fails unless the old length is put
  // back first.
  void setLengthUnguarded(uint32_t n) { length_ = n; }

  // Repeated calls do nothing. The sampler hears of it while the block still exists, and length_
  // keeps its value.
  void release() {
    if (!storage_) return;
    if (collector_)
      if (Sampler* s = collector_->sampler()) s->objectFreed(this, 0);
    // Bounded by the capacity as well, because the guard is not checked here and length_ might not
    // fit the block.
    std::memset(data(), 0, size_t(std::min(length_, capacity())) * sizeof(T));
    freeBlock(storage_);
    storage_ = nullptr;
  }

  void add(T v) {
    checkGuard();
    uint32_t n = newLength(1);
    // length_ still holds the old count here, so grow copies just the existing items.
    if (n > capacity()) grow(n);
    data()[length_] = v;
    length_ = n;
    checkListLength(length_);
    writeGuard();
  }
  void insert(uint32_t index, T v, uint32_t count = 1) {
    checkGuard();
    // openGap clamps the index, and the fill must use the clamped value: at length 3, insert(9, v,
    // 2) fills slots 3 and 4.
    index = openGap(index, count);
    std::fill(data() + index, data() + index + count, v);
    checkListLength(length_);
    writeGuard();
  }
  uint32_t indexOf(T v) const {
    checkGuard();
    for (uint32_t i = 0; i < length_; ++i)
      if (data()[i] == v) return i;  // floats: NaN never equal, 0 == -0
    return 0xFFFFFFFFu;
  }
  // index must be below length_, so removeLast needs a non-empty list. The slot freed at the end
  // is zeroed, leaving no stale value past the length.
  T removeAt(uint32_t index) {
    checkGuard();
    T v = data()[index];
    data()[index] = T();
    std::memmove(data() + index, data() + index + 1, size_t(length_ - index - 1) * sizeof(T));
    data()[length_ - 1] = T();
    --length_;
    writeGuard();
    return v;
  }
  T removeLast() { return removeAt(length_ - 1); }

  void clear() {
    checkGuard();
    std::memset(data(), 0, size_t(length_) * sizeof(T));
    length_ = 0;
    writeGuard();
    // A block of more than four slots is swapped for a minimal one only when the current collector
    // is the list's own; a list without a collector needs the current one to be null.
    if (capacity() >= 5 && gcfloor::currentCollector() == collector_) {
      void* old = storage_;
      storage_ = allocBlock(4);
      freeBlock(old);
      // The new block has no header value yet.
      writeGuard();
    }
  }

  // Leaves length_ alone; the caller raises it afterwards and rewrites the guard.
  void grow(uint64_t minimum) {
    uint32_t cap = listGrowthFor(minimum);
    if ((uint64_t(cap) + 1) * sizeof(T) >= (uint64_t(1) << 32)) gcAbortTooLarge();
    replaceStorage(cap, length_);
  }
  void resize(uint32_t n) {
    checkGuard();
    if (n == length_) return;
    checkListLength(n);
    if (n > capacity()) grow(n);
    // One memset serves both directions: going from 3 to 5 zeroes the new slots 3 and 4, and going
    // from 5 to 3 zeroes the same slots as they are dropped.
    uint32_t lo = std::min(n, length_), hi = std::max(n, length_);
    std::memset(data() + lo, 0, size_t(hi - lo) * sizeof(T));
    length_ = n;
    writeGuard();
  }
  // Can shrink as well as grow. Items beyond the new capacity are lost, and fewer than four slots
  // are not requested.
  void setCapacity(uint32_t n) {
    checkGuard();
    uint32_t cap = std::max<uint32_t>(4, n);
    if (cap > kMaxCapacity) gcAbortTooLarge();
    if (cap == capacity()) return;
    uint32_t keep = std::min(length_, cap);
    replaceStorage(cap, keep);
    length_ = keep;
    writeGuard();
  }
  // Only the difference between the two counts moves the tail. With length 10, index 2, one insert
  // and three deletes, items 5..9 move to 3..7, slots 8 and 9 are zeroed and the length becomes 8.
  // Null values insert zeros.
  void splice(uint32_t index, uint32_t insertCount, uint32_t deleteCount, const T* values) {
    checkGuard();
    if (index > length_) index = length_;
    deleteCount = std::min(deleteCount, length_ - index);
    uint32_t tail = length_ - index - deleteCount;
    if (insertCount > deleteCount) {
      uint32_t n = newLength(insertCount - deleteCount);
      if (n > capacity()) grow(n);
      std::memmove(data() + index + insertCount, data() + index + deleteCount,
                   size_t(tail) * sizeof(T));
      length_ = n;
    } else if (insertCount < deleteCount) {
      std::memset(data() + index + insertCount, 0, size_t(deleteCount - insertCount) * sizeof(T));
      std::memmove(data() + index + insertCount, data() + index + deleteCount,
                   size_t(tail) * sizeof(T));
      uint32_t n = length_ - (deleteCount - insertCount);
      std::memset(data() + n, 0, size_t(length_ - n) * sizeof(T));
      length_ = n;
    }
    if (values)
      std::memcpy(data() + index, values, size_t(insertCount) * sizeof(T));
    else
      std::memset(data() + index, 0, size_t(insertCount) * sizeof(T));
    checkListLength(length_);
    writeGuard();
  }
  void spliceFrom(uint32_t index, uint32_t insertCount, uint32_t deleteCount, const DataList& other,
                  uint32_t offset) {
    other.checkGuard();
    splice(index, insertCount, deleteCount, other.data() + offset);
  }
  void reverse() {
    checkGuard();
    if (length_ >= 2) std::reverse(data(), data() + length_);
  }
  // Nothing to mark; the owner's tracer may call it all the same.
  void trace(Collector*) const {}
  // Ends the process when the stored length no longer matches its copy.
  void checkIntegrity() const { checkGuard(); }

 protected:
  // Reads the header through storage_, which must not be null. For 8-byte items the header is 64
  // bits wide but only its low half is compared.
  void checkGuard() const {
    if (uint32_t(*static_cast<Header*>(storage_)) != (length_ ^ liveListCookie()))
      dataListIntegrityFailure();
  }
  void writeGuard() { *static_cast<Header*>(storage_) = Header(length_ ^ listCookie()); }

  // The sum is formed in 64 bits so that an overflow is seen before narrowing, and grow receives
  // it at full width.
  uint32_t newLength(uint64_t extra) {
    uint64_t n = uint64_t(length_) + extra;
    if (n > 0xFFFFFFFFu) grow(n);
    return uint32_t(n);
  }
  // Returns the clamped index. The gap still holds old data and the guard the old length, so the
  // caller must fill the one and rewrite the other.
  uint32_t openGap(uint32_t index, uint32_t count) {
    if (index > length_) index = length_;
    uint32_t n = newLength(count);
    if (n > capacity()) grow(n);
    std::memmove(data() + index + count, data() + index, size_t(length_ - index) * sizeof(T));
    length_ = n;
    return index;
  }
  void* allocBlock(uint64_t cap) {
    void* b = listdetail::dataAlloc(size_t((cap + 1) * sizeof(T)));
    // Reports the real block size rather than the request, matching what freeBlock later
    // subtracts.
    if (collector_) collector_->signalExternalAlloc(listdetail::dataBlockSize(b));
    return b;
  }
  void freeBlock(void* b) {
    if (collector_) collector_->signalExternalFree(listdetail::dataBlockSize(b));
    listdetail::dataFree(b);
  }
  // The new block is filled and guarded before the old one is freed, and the sampler is told while
  // both exist. keep must fit both blocks.
  void replaceStorage(uint32_t cap, uint32_t keep) {
    void* old = storage_;
    void* b = allocBlock(cap);
    std::memcpy(static_cast<char*>(b) + sizeof(T), data(), size_t(keep) * sizeof(T));
    storage_ = b;
    writeGuard();
    if (collector_)
      if (Sampler* s = collector_->sampler()) s->bufferReplaced(old, b);
    freeBlock(old);
  }

  void* storage_ = nullptr;
  Collector* collector_ = nullptr;
  // Between calls this equals the header word xor the cookie, except after setLengthUnguarded.
  uint32_t length_ = 0;
};

// Raw pointers to non-collected objects.
class PlainPointerList : public DataList<uint64_t> {
 public:
  using DataList<uint64_t>::DataList;
  void* getPointer(uint32_t i) const { return reinterpret_cast<void*>(get(i)); }
  void addPointer(const void* p) { add(reinterpret_cast<uint64_t>(p)); }
};
using Int32List = DataList<int32_t>;
using UInt32List = DataList<uint32_t>;
using FloatList = DataList<float>;
using DoubleList = DataList<double>;

}  // namespace tq
