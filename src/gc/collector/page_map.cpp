/*
 * Keeps page kinds in one region array until a second region is registered, then in a tree indexed
 * by address bits 45-47, 36-44 and 27-35. set() writes through regionFor(), which finds or creates
 * the region's array, while lookup() serves reads and never allocates. Both update a one-entry
 * cache of the last region, so even the const lookup() writes to the map. destroy() gives the
 * pages back to the owner and leaves an empty, reusable map.
 */
#include "gc/collector/page_map.h"

#include "gc/collector/collector.h"

namespace tq {

namespace {
// Zeroed pages for the map itself. The request must not start a collection
// (the heap asks its collectors to free memory under pressure): the map may
// be half-switched to its tree, and a collection there would not find the
// first region's pages. It is deferred to the next safe point instead.
void* takeMapPages(Collector* owner, size_t pages) {
  struct Busy {
    GCMarker& m;
    explicit Busy(GCMarker& marker) : m(marker) { m.enterBusy(); }
    ~Busy() { m.leaveBusy(); }
  } busy(owner->marker());
  return owner->takePages(pages, true, false);
}
}  // namespace

GCPageMap::~GCPageMap() {
  destroy();
}

void GCPageMap::destroy() {
  // Once the tree exists it also holds singleArray_, so the array is given back through the tree
  // alone; doing it here too would return it twice.
  if (single_) {
    if (singleArray_) owner_->givePages(singleArray_, 2);
  } else {
    for (auto& t1 : top_) {
      if (!t1) continue;
      for (unsigned i = 0; i < 512; ++i) {
        void** t2 = static_cast<void**>(t1[i]);
        if (!t2) continue;
        for (unsigned j = 0; j < 512; ++j)
          if (t2[j]) owner_->givePages(t2[j], 2);
        // Children go first, as their addresses are read from this table's page.
        owner_->givePages(t2, 1);
      }
      owner_->givePages(t1, 1);
      t1 = nullptr;
    }
  }
  singleArray_ = nullptr;
  singleBase_ = kNoBase;
  cacheBase_ = kNoBase;
  cacheArray_ = nullptr;
  single_ = true;
  lowest_ = UINTPTR_MAX;
  highest_ = 0;
}

void** GCPageMap::level(void** table, unsigned index, bool create) {
  void** t = static_cast<void**>(table[index]);
  if (!t && create) {
    t = static_cast<void**>(takeMapPages(owner_, 1));
    table[index] = t;
  }
  return t;
}

uint8_t* GCPageMap::lookup(uintptr_t a) const {
  uintptr_t base = a >> kRegionShift;
  if (base == cacheBase_) return cacheArray_;
  // While single_ is set the cache holds the only region, if there is one, so a miss means nothing
  // is registered there.
  if (single_) return nullptr;
  void** t1 = top_[(a >> 45) & 7];
  if (!t1) return nullptr;
  void** t2 = static_cast<void**>(t1[(a >> 36) & 511]);
  if (!t2) return nullptr;
  auto* r = static_cast<uint8_t*>(t2[(a >> 27) & 511]);
  if (r) {
    cacheBase_ = base;
    cacheArray_ = r;
  }
  return r;
}

uint8_t* GCPageMap::regionFor(uintptr_t a, bool create) {
  uintptr_t base = a >> kRegionShift;
  if (single_) {
    if (base == singleBase_) return singleArray_;
    if (!singleArray_) {
      if (!create) return nullptr;
      singleArray_ = static_cast<uint8_t*>(takeMapPages(owner_, 2));
      singleBase_ = base;
      cacheBase_ = base;
      cacheArray_ = singleArray_;
      return singleArray_;
    }
    if (!create) return nullptr;
    // A second region: switch to the tree, hanging the existing array in it.
    single_ = false;
    uintptr_t old = singleBase_ << kRegionShift;
    void** t1 = reinterpret_cast<void**>(&top_[(old >> 45) & 7]);
    void** l1 = level(t1, 0, true);
    void** l2 = level(l1, (old >> 36) & 511, true);
    l2[(old >> 27) & 511] = singleArray_;
  }
  void** l1 = level(reinterpret_cast<void**>(&top_[(a >> 45) & 7]), 0, create);
  if (!l1) return nullptr;
  void** l2 = level(l1, (a >> 36) & 511, create);
  if (!l2) return nullptr;
  auto* r = static_cast<uint8_t*>(l2[(a >> 27) & 511]);
  if (!r && create) {
    r = static_cast<uint8_t*>(takeMapPages(owner_, 2));
    l2[(a >> 27) & 511] = r;
  }
  // A null result is cached too; a later create for that region passes here again and replaces it.
  cacheBase_ = base;
  cacheArray_ = r;
  return r;
}

void GCPageMap::set(const void* address, size_t pages, GCPageKind kind) {
  uintptr_t a = reinterpret_cast<uintptr_t>(address) & ~uintptr_t(4095);
  if (kind != kPageNone) {
    if (a < lowest_) lowest_ = a;
    // Ends one page past the range; kind() uses the bounds only as a quick filter, and clearing
    // never narrows them.
    uintptr_t end = a + (pages + 1) * 4096;
    if (end > highest_) highest_ = end;
  }
  for (size_t i = 0; i < pages; ++i, a += 4096) {
    uint8_t* r = regionFor(a, kind != kPageNone);
    if (!r) continue;
    // Four pages share a byte: 0x8005000 gives byte 1 and shift 2, so its kind sits in bits 2-3.
    uint8_t& byte = r[(a >> 14) & 0x1FFF];
    unsigned shift = ((a >> 12) & 3) * 2;
    byte = uint8_t((byte & ~(3u << shift)) | (unsigned(kind) << shift));
  }
}

}  // namespace tq
