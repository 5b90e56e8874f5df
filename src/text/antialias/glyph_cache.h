// The glyph caches: least-recently-used maps from fixed-length keys to
// normalized outlines (owned by the cache) or glyph bitmaps (counted: the
// cache holds one reference), bounded by a byte budget and aged by the
// stamp of their last use. Not locked: the table set that holds them takes
// the globals lock around every call.
#pragma once

#include <cstdint>

#include "text/antialias/distance_field.h"

namespace tq::text {

struct GlyphCacheEntry {
  GlyphCacheEntry* chain;  // next in its bucket
  GlyphCacheEntry* older;  // LRU neighbours: toward the head (least recent)
  GlyphCacheEntry* newer;  // and toward the tail
  void* item;
  uint64_t stamp;  // time of the last use, ms
  uint32_t accounted;
  uint32_t bucket;
  uint32_t key[1];  // keyWords words
};

struct GlyphCache {
  uint64_t maxBytes, curBytes;
  uint32_t maxEntries, curEntries;
  uint64_t hits, misses;
  uint32_t refCounted;  // 0: items are normalized outlines; 1: glyph bitmaps
  uint32_t keyWords;
  uint32_t bucketShift;
  GlyphCacheEntry* head;  // least recently used
  GlyphCacheEntry* tail;  // most recently used
  GlyphCacheEntry** buckets;
};

// Where a missed key goes: the last link of its chain.
struct GlyphCachePoint {
  GlyphCacheEntry** link = nullptr;
  uint32_t bucket = 0;
};

uint32_t hashKeyWords(const uint32_t* key, uint32_t count, uint32_t initial);

// Null when refCounted is above 1 or a budget or the key length is 0 (the
// caller then does not cache).
GlyphCache* createGlyphCache(uint64_t maxBytes, uint32_t maxEntries, uint32_t refCounted, uint32_t bucketShift,
                             uint32_t keyWords);
void destroyGlyphCache(GlyphCache* cache);
// The item, or null with `point` set for insertGlyph. A touching lookup
// counts a hit or a miss; a hit becomes the most recent and takes `now`.
void* findGlyph(GlyphCache* cache, const uint32_t* key, bool touch, uint64_t now, bool* found,
                GlyphCachePoint* point);
// 0 when inserted, 1 when refused (null cache; null item of a counted
// cache; an item above the budget): a refused item stays the caller's. The
// caller of a counted cache adds the cache's reference after insertion.
int32_t insertGlyph(GlyphCache* cache, const GlyphCachePoint& point, const uint32_t* key, void* item, uint64_t now);
// Evicts the entries whose stamp is not above the threshold, skipping those
// still referenced.
void ageOut(GlyphCache* cache, uint64_t threshold);
// A draw record's hold on a cached glyph image: taken under the lock that
// guards the cache, dropped from any thread (the last drop frees it).
inline void holdGlyphImage(TextGlyphBitmap* b) { b->useCount.fetch_add(1, std::memory_order_relaxed); }
void releaseGlyphImage(TextGlyphBitmap* b);
// Bytes an item counts for in a cache of that kind.
uint32_t glyphItemBytes(const void* item, uint32_t refCounted);

}  // namespace tq::text
