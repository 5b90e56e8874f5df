// The platform player's cache of the platform's font objects: at most four,
// the most recently used first. Making a platform font by name is a lookup
// through the system's font list; text that keeps asking for the same few
// faces finds them here. Names compare exactly as written (no case folding,
// no aliasing: the caller asks with the name it would make the font from);
// size and style must be equal. Each entry can carry one instance the text
// renderer made for it (not owned).
//
// Main thread only, like the platform player's other services (a
// worker's player has its own on its thread).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace tq {

class DeviceFontCache {
 public:
  static constexpr size_t kCapacity = 4;
  // The platform font object, shared with its users (the cache's hold on
  // it ends when the entry goes).
  using Font = std::shared_ptr<const void>;

  // The font of exactly this name, size and style; a hit moves to the
  // front. Null: not cached.
  Font find(std::string_view name, float size, int32_t style);
  // Puts the font in front; a full cache first drops its least recently
  // used entry.
  void add(Font font, std::string name, float size, int32_t style);
  // The renderer's instance on the first entry holding `font` at this size
  // and style (null: none, or no such entry).
  const void* instanceFor(const void* font, float size, int32_t style) const;
  // Sets it on that entry (nothing when there is none).
  void attachInstance(const void* instance, const void* font, float size, int32_t style);

  size_t size() const { return count_; }
  void clear();

  // The cache of the player entered on the calling thread (null outside
  // any player, or for a player without one). The text renderers serve
  // every player of their thread and outlive them, so they keep no cache:
  // each use reads the current one.
  static DeviceFontCache* current();
  // Makes cache current for its lifetime (entries into a player), the
  // previous one current again afterwards.
  class CurrentScope {
   public:
    explicit CurrentScope(DeviceFontCache* cache);
    ~CurrentScope();
    CurrentScope(const CurrentScope&) = delete;
    CurrentScope& operator=(const CurrentScope&) = delete;

   private:
    DeviceFontCache* previous_;
  };

 private:
  struct Entry {
    Font font;
    std::string name;
    float size = 0;
    int32_t style = 0;
    const void* instance = nullptr;
  };
  // kCapacity when no entry matches.
  size_t indexFor(const void* font, float size, int32_t style) const;
  std::array<Entry, kCapacity> entries_;
  size_t count_ = 0;
};

}  // namespace tq
