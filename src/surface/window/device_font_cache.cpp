#include "surface/window/device_font_cache.h"

#include <utility>

namespace tq {

namespace {
thread_local DeviceFontCache* tCurrentFontCache = nullptr;
}  // namespace

DeviceFontCache* DeviceFontCache::current() { return tCurrentFontCache; }

DeviceFontCache::CurrentScope::CurrentScope(DeviceFontCache* cache) : previous_(tCurrentFontCache) {
  tCurrentFontCache = cache;
}

DeviceFontCache::CurrentScope::~CurrentScope() { tCurrentFontCache = previous_; }

DeviceFontCache::Font DeviceFontCache::find(std::string_view name, float size, int32_t style) {
  for (size_t i = 0; i < count_; ++i) {
    Entry& e = entries_[i];
    if (e.size != size || e.style != style || e.name != name) continue;
    // Most recent first: the hit goes to the front, the ones before it
    // move down one.
    Entry hit = std::move(e);
    for (size_t j = i; j > 0; --j) entries_[j] = std::move(entries_[j - 1]);
    entries_[0] = std::move(hit);
    return entries_[0].font;
  }
  return nullptr;
}

void DeviceFontCache::add(Font font, std::string name, float size, int32_t style) {
  if (count_ == kCapacity) {
    entries_[kCapacity - 1] = Entry();
    --count_;
  }
  for (size_t j = count_; j > 0; --j) entries_[j] = std::move(entries_[j - 1]);
  entries_[0] = Entry{std::move(font), std::move(name), size, style, nullptr};
  ++count_;
}

size_t DeviceFontCache::indexFor(const void* font, float size, int32_t style) const {
  for (size_t i = 0; i < count_; ++i)
    if (entries_[i].font.get() == font && entries_[i].size == size && entries_[i].style == style) return i;
  return kCapacity;
}

const void* DeviceFontCache::instanceFor(const void* font, float size, int32_t style) const {
  const size_t i = indexFor(font, size, style);
  return i < count_ ? entries_[i].instance : nullptr;
}

void DeviceFontCache::attachInstance(const void* instance, const void* font, float size, int32_t style) {
  const size_t i = indexFor(font, size, style);
  if (i < count_) entries_[i].instance = instance;
}

void DeviceFontCache::clear() {
  for (Entry& e : entries_) e = Entry();
  count_ = 0;
}

}  // namespace tq
