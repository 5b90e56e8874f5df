#include "vm/core/objects/bounded_cache.h"

namespace tq {

BoundedCache* BoundedCache::create(Collector* c, uint32_t capacity) {
  return new (c, kGCZero) BoundedCache(c, capacity);
}

BoundedCache::~BoundedCache() {
  chain_.clear();
}

bool BoundedCache::gcTrace(Collector* c, size_t /*cursor*/) {
  c->markPointer(chain_.head());
  return false;
}

}  // namespace tq
