/*
 * Keeps the cached items in a doubly linked list from newest to oldest and holds the running total
 * in step with it. Every removal goes through unlink, whether by eviction, a move or an item's own
 * destructor.
 */
#include "render/gles/render_cache.h"

namespace tq::gles {

RenderCacheItem::~RenderCacheItem() {
  if (cache_) cache_->unlink(this);
}

void RenderCache::unlink(RenderCacheItem* item) {
  if (item->newer_) item->newer_->older_ = item->older_;
  else newest_ = item->older_;
  if (item->older_) item->older_->newer_ = item->newer_;
  else oldest_ = item->newer_;
  item->older_ = item->newer_ = nullptr;
  total_ -= item->size_;
  item->cache_ = nullptr;
}

void RenderCache::evict(RenderCacheItem* item) {
  // Unlinking first means the callback sees an item already out of the list and total, and the
  // destructor, finding cache_ null, does not unlink it again. The callback must not delete the
  // item.
  unlink(item);
  if (item->evict_) item->evict_(item->user_, item);
  delete item;
}

void RenderCache::insert(RenderCacheItem* item) {
  if (!item) return;
  if (item->cache_) item->cache_->unlink(item);
  item->cache_ = this;
  item->older_ = newest_;
  item->newer_ = nullptr;
  if (newest_) newest_->newer_ = item;
  else oldest_ = item;
  newest_ = item;
  total_ += item->size_;
  while (total_ > budget_ && oldest_ != newest_) evict(oldest_);
}

void RenderCache::touch(RenderCacheItem* item) {
  if (!item || item->cache_ != this) return;
  if (item != newest_) {
    const uint32_t size = item->size_;
    // unlink clears cache_ and takes the size off the total, so both are put back below. Nothing
    // is evicted here, even when the budget was lowered.
    unlink(item);
    item->cache_ = this;
    item->older_ = newest_;
    if (newest_) newest_->newer_ = item;
    else oldest_ = item;
    newest_ = item;
    total_ += size;
  }
  item->stamp_ = counter_++;
}

void RenderCache::clear() {
  while (newest_) evict(newest_);
}

}  // namespace tq::gles
