// Map from every 4 KB page of the address space to what a collector keeps
// there: 2 bits per page in 8 KB arrays that each cover a 128 MB region.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tq {

class Collector;

enum GCPageKind : uint8_t {
  kPageNone = 0,
  kPageSmallBlock = 1,
  kPageLargeContinuation = 2,
  kPageLargeFirst = 3,
};

class GCPageMap {
 public:
  static constexpr int kRegionShift = 27;  // 128 MB
  static constexpr size_t kRegionBytes = 8192;

  explicit GCPageMap(Collector* owner) : owner_(owner) {}
  ~GCPageMap();
  GCPageMap(const GCPageMap&) = delete;
  GCPageMap& operator=(const GCPageMap&) = delete;

  void set(const void* address, size_t pages, GCPageKind kind);
  void clear(const void* address, size_t pages) { set(address, pages, kPageNone); }
  // The region's byte array, or null when no page of it was registered.
  uint8_t* lookup(uintptr_t address) const;
  inline GCPageKind kind(uintptr_t a) const {
    if (a < lowest_ || a >= highest_) return kPageNone;
    uint8_t* r = lookup(a);
    if (!r) return kPageNone;
    return GCPageKind((r[(a >> 14) & 0x1FFF] >> (((a >> 12) & 3) * 2)) & 3);
  }
  uintptr_t lowest() const { return lowest_; }
  uintptr_t highest() const { return highest_; }
  bool singleRegion() const { return single_; }
  void destroy();

 private:
  uint8_t* regionFor(uintptr_t a, bool create);
  void** level(void** table, unsigned index, bool create);

  Collector* owner_;
  uintptr_t lowest_ = UINTPTR_MAX;
  uintptr_t highest_ = 0;
  void** top_[8] = {};
  // No address has this region base (addresses stay below 2^64), whereas 1 is
  // the real base of the region at 128 MB.
  static constexpr uintptr_t kNoBase = UINTPTR_MAX;
  mutable uintptr_t cacheBase_ = kNoBase;  // region base of the cached array
  mutable uint8_t* cacheArray_ = nullptr;
  uintptr_t singleBase_ = kNoBase;
  uint8_t* singleArray_ = nullptr;
  bool single_ = true;
};

}  // namespace tq
