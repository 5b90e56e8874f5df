/*
 * Ties each render object to two holders: the character's table, which finds it by key, and the
 * renderer's cache, which may end its life. cache() enters it in both, find() renews its place in
 * the eviction order, and onEvict() clears the table's pointer. Code here that deletes an entry
 * itself first detaches that callback.
 */
#include "stage/list/character_render_cache.h"

#include <algorithm>
#include <new>

namespace tq {

class CharacterRenderObjects::Entry final : public gles::RenderCacheItem {
 public:
  Entry(uint32_t key, std::unique_ptr<CharacterRenderObject> object) : key_(key), object_(std::move(object)) {
    // Read once, so object must not be null; cache() turns null away beforehand.
    setSize(object_->byteSize());
  }
  // The object goes before the item leaves the cache (the base).
  ~Entry() override { object_.reset(); }
  uint32_t key() const { return key_; }
  CharacterRenderObject* object() const { return object_.get(); }

 private:
  uint32_t key_;
  std::unique_ptr<CharacterRenderObject> object_;
};

CharacterRenderObject* CharacterRenderObjects::find(uint32_t key) const {
  if (!table_) return nullptr;
  const auto it = table_->find(key);
  if (it == table_->end()) return nullptr;
  if (gles::RenderCache* c = it->second->cache()) c->touch(it->second);
  return it->second->object();
}

bool CharacterRenderObjects::cache(gles::RenderCache& renderer, uint32_t key,
                                   std::unique_ptr<CharacterRenderObject> object) {
  if (!object) return false;
  try {
    if (!table_) table_ = std::make_unique<std::unordered_map<uint32_t, Entry*>>();
    auto entry = std::make_unique<Entry>(key, std::move(object));
    // The slot is made while entry still owns the item, so a bad_alloc here leaks nothing.
    auto [it, fresh] = table_->try_emplace(key, nullptr);
    if (!fresh) {
      Entry* old = it->second;
      // Without this, onEvict could erase the slot that it still refers to.
      old->setEvictCallback(nullptr, nullptr);
      delete old;
    }
    Entry* e = entry.release();
    it->second = e;
    e->setEvictCallback(&CharacterRenderObjects::onEvict, this);
    // The newest item is never the one an insertion evicts.
    renderer.insert(e);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

void CharacterRenderObjects::onEvict(void* user, gles::RenderCacheItem* item) {
  auto* self = static_cast<CharacterRenderObjects*>(user);
  if (!self->table_) return;
  const uint32_t key = static_cast<Entry*>(item)->key();
  const auto it = self->table_->find(key);
  // The pointer must match too, so a newer entry under the same key stays.
  if (it != self->table_->end() && it->second == item) self->table_->erase(it);
}

void CharacterRenderObjects::drop() {
  if (!table_) return;
  // Taken out first, so find() and size() already see an empty character during the deletions.
  auto table = std::move(table_);
  for (auto& [key, e] : *table) {
    e->setEvictCallback(nullptr, nullptr);
    delete e;
  }
}

}  // namespace tq
