// The render objects a GPU renderer builds for a character (a shape's
// meshes, a glyph's outline), kept on the character so that every frame
// and every display object showing it shares them. Each entry is also an
// item of the renderer's least-recently-used render cache, which may evict
// it at any time under its budget: the entry then leaves the character's
// table. A character that goes (or is copied: the copy starts empty) drops
// its entries from the renderer's cache without any callback running.
// Main thread only, as the renderer and the display list.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>

#include "render/gles/render_cache.h"

namespace tq {

class CharacterRenderObject {
 public:
  virtual ~CharacterRenderObject() = default;
  // What the renderer's cache accounts for it.
  virtual uint32_t byteSize() const = 0;
};

class CharacterRenderObjects {
 public:
  CharacterRenderObjects() = default;
  CharacterRenderObjects(const CharacterRenderObjects&) {}
  CharacterRenderObjects& operator=(const CharacterRenderObjects&) { return *this; }
  ~CharacterRenderObjects() { drop(); }

  // The object kept for the key (made the cache's most recent), or null;
  // a lookup makes no table.
  CharacterRenderObject* find(uint32_t key) const;
  // Keeps the object for the key (an older one for it goes) and adds it
  // to the renderer's cache, which may evict older items; false when it
  // could not be kept (the object is then deleted).
  bool cache(gles::RenderCache& renderer, uint32_t key, std::unique_ptr<CharacterRenderObject> object);
  // Deletes every entry (leaving the renderer's cache) and the table.
  void drop();
  size_t size() const { return table_ ? table_->size() : 0; }

 private:
  class Entry;
  static void onEvict(void* user, gles::RenderCacheItem* item);
  std::unique_ptr<std::unordered_map<uint32_t, Entry*>> table_;
};

}  // namespace tq
