// The renderer's least-recently-used cache of render data that can be
// rebuilt (prepared geometry of shapes, glyphs, morphs): items are inserted
// when built and touched when used; when the total size passes the budget
// the least recently used items are evicted, each told through its optional
// callback before it is deleted.
//
// The shape meshes' list is one item class (gpu_shape_reader.h). Not here
// yet: the morph list and the character cache entries; the GL renderer
// makes the cache and sets its budget to kRendererCacheBudget.
#pragma once

#include <cstdint>

namespace tq::gles {

class RenderCache;

inline constexpr uint32_t kDefaultCacheBudget = 1000000;
inline constexpr uint32_t kRendererCacheBudget = 20971520;

class RenderCacheItem {
 public:
  using EvictFn = void (*)(void* user, RenderCacheItem* item);
  RenderCacheItem() = default;
  // An item still in a cache leaves it (its size off the total, no callback).
  virtual ~RenderCacheItem();
  RenderCacheItem(const RenderCacheItem&) = delete;
  RenderCacheItem& operator=(const RenderCacheItem&) = delete;

  // Set before insert; a cached item's size is what the cache accounted.
  void setSize(uint32_t bytes) { size_ = bytes; }
  void setEvictCallback(EvictFn fn, void* user) {
    evict_ = fn;
    user_ = user;
  }
  RenderCache* cache() const { return cache_; }
  uint32_t size() const { return size_; }
  uint32_t stamp() const { return stamp_; }
  RenderCacheItem* older() const { return older_; }
  RenderCacheItem* newer() const { return newer_; }

 private:
  friend class RenderCache;
  RenderCache* cache_ = nullptr;
  RenderCacheItem* older_ = nullptr;
  RenderCacheItem* newer_ = nullptr;
  uint32_t size_ = 0;
  uint32_t stamp_ = 0;
  EvictFn evict_ = nullptr;
  void* user_ = nullptr;
};

class RenderCache {
 public:
  explicit RenderCache(uint32_t budget = kDefaultCacheBudget) : budget_(budget) {}
  ~RenderCache() { clear(); }
  RenderCache(const RenderCache&) = delete;
  RenderCache& operator=(const RenderCache&) = delete;

  // Takes ownership: links the item as newest and evicts from the oldest
  // end while the total passes the budget; the item just inserted is never
  // evicted by its own insert (one item above the budget stays). An item of
  // another cache moves here.
  void insert(RenderCacheItem* item);
  // Makes a cached item the newest and stamps it with the use counter.
  void touch(RenderCacheItem* item);
  // Evicts every item, newest first, each with its callback.
  void clear();

  void setBudget(uint32_t bytes) { budget_ = bytes; }
  uint32_t budget() const { return budget_; }
  uint64_t total() const { return total_; }
  uint32_t useCounter() const { return counter_; }
  RenderCacheItem* newest() const { return newest_; }
  RenderCacheItem* oldest() const { return oldest_; }

 private:
  friend class RenderCacheItem;
  void unlink(RenderCacheItem* item);
  void evict(RenderCacheItem* item);

  RenderCacheItem* newest_ = nullptr;
  RenderCacheItem* oldest_ = nullptr;
  uint64_t total_ = 0;  // 64 bits: many items near 4 GiB cannot wrap it
  uint32_t budget_;
  uint32_t counter_ = 0;
};

}  // namespace tq::gles
