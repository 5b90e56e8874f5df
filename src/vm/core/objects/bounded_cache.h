// The script core's bounded caches (traits bindings, traits metadata, method
// signatures): a collected object holding a BoundedChain whose link and head
// stores carry the collector's write barrier.
//
// Cached items are collected objects of the cached kinds whose first field
// after the virtual-table pointer (offset 8) is the cache's link word; an item
// is in at most one cache, and its own tracer marks that word. The cache
// marks its head.
#pragma once

#include <cstdint>

#include "gc/collector/gc_object.h"
#include "vm/core/values/bounded_chain.h"

namespace tq {

struct CacheItem;  // any cached object; only its link word is touched

class BoundedCache final : public GCTraceableObject {
 public:
  static constexpr size_t kLinkOffset = 8;

  // Capacity 0 means unlimited.
  static BoundedCache* create(Collector* c, uint32_t capacity);
  ~BoundedCache() override;
  bool gcTrace(Collector* c, size_t cursor) override;

  // Adds item at the head; when full, a random item is unlinked first and
  // returned (it is rebuilt on demand by whoever needs it again).
  CacheItem* add(CacheItem* item) { return chain_.add(item); }
  // Empties the cache and sets a new capacity.
  void resize(uint32_t capacity) { chain_.resize(capacity); }
  void clear() { chain_.clear(); }
  CacheItem* head() const { return chain_.head(); }
  uint32_t count() const { return chain_.count(); }
  uint32_t capacity() const { return chain_.capacity(); }
  static CacheItem* nextOf(const CacheItem* item) { return *linkOf(item); }

 private:
  static CacheItem** linkOf(const CacheItem* item) {
    return reinterpret_cast<CacheItem**>(
        const_cast<char*>(reinterpret_cast<const char*>(item) + kLinkOffset));
  }
  struct Links {
    BoundedCache* owner;
    CacheItem* next(const CacheItem* item) const { return *linkOf(item); }
    void setNext(CacheItem* item, CacheItem* next) {
      gcWriteBarrier(owner->collector_, item, linkOf(item), next);
    }
    void setHead(CacheItem** headSlot, CacheItem* item) {
      gcWriteBarrier(owner->collector_, owner, headSlot, item);
    }
  };
  BoundedCache(Collector* c, uint32_t capacity) : collector_(c), chain_(capacity, Links{this}) {}

  Collector* collector_;
  BoundedChain<CacheItem, Links> chain_;
};

}  // namespace tq
