#include "text/fields/glyph_image_cache.h"

namespace tq::text {

const GlyphImage* GlyphImageCache::find(const void* font, uint32_t glyph, int32_t pixels) {
  auto it = entries_.find(Key{font, glyph, pixels});
  if (it == entries_.end()) return nullptr;
  order_.splice(order_.begin(), order_, it->second);
  return &it->second->image;
}

const GlyphImage* GlyphImageCache::put(const void* font, uint32_t glyph, int32_t pixels, GlyphImage&& image) {
  const int64_t size = int64_t(image.bits.size());
  if (size > kLargestKept || size > budget_) return nullptr;
  const Key key{font, glyph, pixels};
  if (auto it = entries_.find(key); it != entries_.end()) {
    bytes_ -= int64_t(it->second->image.bits.size());
    order_.erase(it->second);
    entries_.erase(it);
  }
  while (!order_.empty() && bytes_ + size > budget_) {
    bytes_ -= int64_t(order_.back().image.bits.size());
    entries_.erase(order_.back().key);
    order_.pop_back();
  }
  order_.push_front(Entry{key, std::move(image)});
  entries_[key] = order_.begin();
  bytes_ += size;
  return &order_.front().image;
}

void GlyphImageCache::clear() {
  entries_.clear();
  order_.clear();
  bytes_ = 0;
}

}  // namespace tq::text
