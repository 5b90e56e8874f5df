/*
 * Keeps a recency list that owns the images, a hash table of iterators into it, and direct-mapped
 * shortcuts to the same entries. A lookup moves its entry to the front; an insert evicts from the
 * back until the new image fits. Removing an entry must also drop its table row, its shortcut and
 * its bytes.
 */
#include "text/fields/glyph_image_cache.h"

namespace tq::text {

const GlyphImage* GlyphImageCache::find(const void* font, uint32_t glyph, int32_t pixels) {
  const Key key{font, glyph, pixels};
  Recent& recent = recent_[recentSlot(key)];
  std::list<Entry>::iterator entry;
  if (recent.used && recent.key == key) {
    entry = recent.entry;
  } else {
    auto it = entries_.find(key);
    if (it == entries_.end()) return nullptr;
    entry = it->second;
    recent = Recent{key, entry, true};
  }
  // Splicing relinks the node without copying, so stored iterators and image pointers stay valid.
  if (entry != order_.begin()) order_.splice(order_.begin(), order_, entry);
  return &entry->image;
}

void GlyphImageCache::forget(const Key& k) {
  Recent& recent = recent_[recentSlot(k)];
  // Another key may have taken this slot since; its shortcut must stay.
  if (recent.used && recent.key == k) recent = Recent{};
}

const GlyphImage* GlyphImageCache::put(const void* font, uint32_t glyph, int32_t pixels, GlyphImage&& image) {
  const int64_t size = int64_t(image.bits.size());
  // Refused before anything is removed, so an older image under this key survives.
  if (size > kLargestKept || size > budget_) return nullptr;
  const Key key{font, glyph, pixels};
  if (auto it = entries_.find(key); it != entries_.end()) {
    bytes_ -= int64_t(it->second->image.bits.size());
    forget(key);
    order_.erase(it->second);
    entries_.erase(it);
  }
  while (!order_.empty() && bytes_ + size > budget_) {
    bytes_ -= int64_t(order_.back().image.bits.size());
    forget(order_.back().key);
    // The key lives in the list node, so pop_back comes last.
    entries_.erase(order_.back().key);
    order_.pop_back();
  }
  order_.push_front(Entry{key, std::move(image)});
  entries_[key] = order_.begin();
  recent_[recentSlot(key)] = Recent{key, order_.begin(), true};
  bytes_ += size;
  return &order_.front().image;
}

void GlyphImageCache::clear() {
  entries_.clear();
  order_.clear();
  recent_.fill(Recent{});
  bytes_ = 0;
}

}  // namespace tq::text
