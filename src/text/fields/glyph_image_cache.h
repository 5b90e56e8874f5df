// Glyph images of device text: 8-bit grey coverage, unhinted, kept by font,
// glyph and pixel size within a byte budget (least recently used out). A
// glyph whose image alone is above the single-glyph limit is not kept: the
// caller draws it from a scratch image.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <list>
#include <unordered_map>
#include <vector>

namespace tq::text {

struct GlyphImage {
  int32_t width = 0, height = 0;
  int32_t left = 0, top = 0;  // pixels from the pen, y up: row 0 is at top
  std::vector<uint8_t> bits;  // rows bottom up, width bytes each
};

class GlyphImageCache {
 public:
  static constexpr int64_t kBudget = int64_t{4} << 20;
  static constexpr int64_t kLargestKept = int64_t{256} << 10;

  explicit GlyphImageCache(int64_t budget = kBudget) : budget_(budget) {}
  // The image for the key, or null (then `put` one).
  const GlyphImage* find(const void* font, uint32_t glyph, int32_t pixels);
  // Keeps image under the key when it fits the single-glyph limit and
  // answers the kept copy; a larger one is not kept (null).
  const GlyphImage* put(const void* font, uint32_t glyph, int32_t pixels, GlyphImage&& image);
  // Drops every image (purges, and fonts going away).
  void clear();
  int64_t bytes() const { return bytes_; }
  size_t count() const { return entries_.size(); }

 private:
  struct Key {
    const void* font;
    uint32_t glyph;
    int32_t pixels;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    size_t operator()(const Key& k) const {
      return std::hash<const void*>()(k.font) ^ (size_t(k.glyph) * 0x9E3779B97F4A7C15ull) ^ (size_t(k.pixels) << 40);
    }
  };
  struct Entry {
    Key key;
    GlyphImage image;
  };
  // The last entry found or kept under each of a few slots, looked at
  // before the table: a paint asks for the same few hundred glyphs again
  // and again. A slot is emptied with its entry.
  struct Recent {
    Key key{};
    std::list<Entry>::iterator entry{};
    bool used = false;
  };
  static constexpr size_t kRecentSlots = 1024;
  // The top byte of a multiplicative mix, which every key bit reaches: the
  // embedded renderer's phases sit in the glyph word's high bits, and a
  // low slice of the products left a glyph's phases on one slot.
  static size_t recentSlot(const Key& k) {
    const uint64_t h = uint64_t(k.glyph) * 0x9E3779B97F4A7C15ull ^ uint64_t(uint32_t(k.pixels)) * 0xC2B2AE3D27D4EB4Full ^
                       (uint64_t(reinterpret_cast<uintptr_t>(k.font)) >> 4) * 0x165667B19E3779F9ull;
    static_assert(kRecentSlots == 1024);
    return size_t(h >> 54);
  }
  void forget(const Key& k);

  int64_t budget_;
  int64_t bytes_ = 0;
  std::list<Entry> order_;  // most recent first
  std::unordered_map<Key, std::list<Entry>::iterator, KeyHash> entries_;
  std::array<Recent, kRecentSlots> recent_{};
};

}  // namespace tq::text
