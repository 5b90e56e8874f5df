/*
 * Keeps glyph bitmaps or normalized outlines under keys of a fixed word count, in a chained hash
 * table whose entries also sit on one recency list, least recent at the head. refCounted picks the
 * kind for a whole cache: bitmaps shared by count, or outlines the cache owns alone. A miss in
 * findGlyph yields the place where insertGlyph links the new entry, so the table must not change
 * between the two calls. Insertion at a limit and ageOut both evict from the head. Nothing here
 * locks; callers must serialize calls on one cache.
 */
#include "text/antialias/glyph_cache.h"

#include <cstddef>
#include <cstring>
#include <new>

#include "gc/fixed/system_malloc.h"

namespace tq::text {

namespace {

inline void mix(uint32_t& a, uint32_t& b, uint32_t& c) {
  a -= b, a -= c, a ^= c >> 13;
  b -= c, b -= a, b ^= a << 8;
  c -= a, c -= b, c ^= b >> 13;
  a -= b, a -= c, a ^= c >> 12;
  b -= c, b -= a, b ^= a << 16;
  c -= a, c -= b, c ^= b >> 5;
  a -= b, a -= c, a ^= c >> 3;
  b -= c, b -= a, b ^= a << 10;
  c -= a, c -= b, c ^= b >> 15;
}

constexpr uint32_t kEntryBookkeeping = 48;

// The cache's own reference accounts for one, so a count above 1 means another holder. A null item
// in a counted cache also reads as held; outlines never do.
bool referenced(const GlyphCache* c, const GlyphCacheEntry* e) {
  if (!c->refCounted) return false;
  return !e->item || static_cast<TextGlyphBitmap*>(e->item)->useCount.load(std::memory_order_acquire) > 1;
}

void releaseItem(const GlyphCache* c, void* item) {
  if (!item) return;
  if (!c->refCounted) {
    freeNormalizedOutline(static_cast<NormalizedOutline*>(item));
    return;
  }
  releaseGlyphImage(static_cast<TextGlyphBitmap*>(item));
}

void unlinkLru(GlyphCache* c, GlyphCacheEntry* e) {
  (e->older ? e->older->newer : c->head) = e->newer;
  (e->newer ? e->newer->older : c->tail) = e->older;
  e->older = e->newer = nullptr;
}

void appendLru(GlyphCache* c, GlyphCacheEntry* e) {
  e->older = c->tail;
  e->newer = nullptr;
  (c->tail ? c->tail->newer : c->head) = e;
  c->tail = e;
}

// The entry must still be in its bucket's chain, since the walk has no end check. Subtracting the
// stored charge takes off exactly what insertion added.
void evict(GlyphCache* c, GlyphCacheEntry* e) {
  GlyphCacheEntry** link = &c->buckets[e->bucket];
  while (*link != e) link = &(*link)->chain;
  *link = e->chain;
  unlinkLru(c, e);
  c->curBytes -= e->accounted;
  c->curEntries -= 1;
  releaseItem(c, e->item);
  systemFree(e);
}

// Evicts the least recent entry that no draw record still holds, passing
// over those that are held (one glyph on screen must not pin the cache
// open); false when every entry is held.
// The entry being inserted is never its own victim: its caller has not
// added the cache's reference yet.
bool evictOne(GlyphCache* c, const GlyphCacheEntry* keep) {
  for (GlyphCacheEntry* e = c->head; e; e = e->newer) {
    if (e == keep || referenced(c, e)) continue;
    evict(c, e);
    return true;
  }
  return false;
}

}  // namespace

// fetch_sub returns the count before the decrement, so 1 marks the last holder. A new bitmap
// starts at 0, so a reference must be added before it is released.
void releaseGlyphImage(TextGlyphBitmap* b) {
  if (b && b->useCount.fetch_sub(1, std::memory_order_acq_rel) == 1) releaseGlyphBitmap(b);
}

uint32_t hashKeyWords(const uint32_t* k, uint32_t count, uint32_t initial) {
  uint32_t a = 0x9e3779b9u, b = 0x9e3779b9u, c = initial;
  uint32_t len = count;
  while (len >= 3) {
    a += k[0], b += k[1], c += k[2];
    mix(a, b, c);
    k += 3, len -= 3;
  }
  // Adding the length makes it part of the hash. With 7 words, two rounds take six and the last
  // goes into a.
  c += count;
  if (len == 2) b += k[1];
  if (len >= 1) a += k[0];
  mix(a, b, c);
  return c;
}

// A grey 10 x 12 bitmap with 3 extra words counts 120 + 12 + 32 = 164 bytes; a 32-bit one counts
// 480 + 12 + 32 = 524.
uint32_t glyphItemBytes(const void* item, uint32_t refCounted) {
  if (!item) return 0;
  if (!refCounted) return static_cast<const NormalizedOutline*>(item)->totalSize;
  const auto* b = static_cast<const TextGlyphBitmap*>(item);
  return uint32_t(b->width) * b->height * (b->is32Bit ? 4 : 1) + 4u * b->extraCount + 32;
}

GlyphCache* createGlyphCache(uint64_t maxBytes, uint32_t maxEntries, uint32_t refCounted, uint32_t bucketShift,
                             uint32_t keyWords) {
  if (refCounted > 1 || maxBytes == 0 || maxEntries == 0 || keyWords == 0 || keyWords > 64 || bucketShift > 24)
    return nullptr;
  // Header and bucket table share one zeroed block, so every chain starts empty and one free
  // releases both.
  const size_t buckets = size_t(1) << bucketShift;
  auto* memory = static_cast<uint8_t*>(
      systemMallocRetry(sizeof(GlyphCache) + buckets * sizeof(GlyphCacheEntry*), kSystemZero));
  auto* c = new (memory) GlyphCache{};
  c->maxBytes = maxBytes;
  c->maxEntries = maxEntries;
  c->refCounted = refCounted;
  c->keyWords = keyWords;
  c->bucketShift = bucketShift;
  c->buckets = reinterpret_cast<GlyphCacheEntry**>(memory + sizeof(GlyphCache));
  return c;
}

void destroyGlyphCache(GlyphCache* c) {
  if (!c) return;
  for (GlyphCacheEntry* e = c->head; e;) {
    GlyphCacheEntry* next = e->newer;
    // For a bitmap this drops only the cache's reference; other holders keep it alive.
    releaseItem(c, e->item);
    systemFree(e);
    e = next;
  }
  systemFree(c);
}

// An outline cache may store a null item, so found, not the result, tells a hit from a miss.
// Without touch, neither recency nor counters change.
void* findGlyph(GlyphCache* c, const uint32_t* key, bool touch, uint64_t now, bool* found, GlyphCachePoint* point) {
  *found = false;
  if (!c) return nullptr;
  const uint32_t bucket = hashKeyWords(key, c->keyWords, 0x12311998u) & ((1u << c->bucketShift) - 1);
  GlyphCacheEntry** link = &c->buckets[bucket];
  for (; *link; link = &(*link)->chain) {
    GlyphCacheEntry* e = *link;
    if (std::memcmp(e->key, key, c->keyWords * 4) != 0) continue;
    *found = true;
    if (touch) {
      ++c->hits;
      unlinkLru(c, e);
      appendLru(c, e);
      e->stamp = now;
    }
    return e->item;
  }
  if (touch) ++c->misses;
  if (point) point->link = link, point->bucket = bucket;
  return nullptr;
}

// Returns 1 with nothing stored, leaving the item with the caller. Duplicate keys are not checked
// for.
int32_t insertGlyph(GlyphCache* c, const GlyphCachePoint& point, const uint32_t* key, void* item, uint64_t now) {
  if (!c || !point.link) return 1;
  if (c->refCounted && !item) return 1;
  const uint32_t itemBytes = glyphItemBytes(item, c->refCounted);
  if (itemBytes > c->maxBytes) return 1;
  const size_t entryBytes = offsetof(GlyphCacheEntry, key) + size_t(c->keyWords) * 4;
  auto* e = static_cast<GlyphCacheEntry*>(systemMallocRetry(entryBytes, 0));
  // The link from a miss is the null end of its chain, so nothing follows the new entry.
  e->chain = nullptr;
  e->item = item;
  e->stamp = now;
  e->bucket = point.bucket;
  e->accounted = kEntryBookkeeping + 4 * c->keyWords + itemBytes;
  std::memcpy(e->key, key, c->keyWords * 4);
  *point.link = e;
  appendLru(c, e);
  const uint64_t before = c->curBytes;
  const uint32_t entriesBefore = c->curEntries;
  c->curBytes += e->accounted;
  c->curEntries += 1;
  if (entriesBefore < c->maxEntries && before + itemBytes <= c->maxBytes) return 0;
  if (entriesBefore >= c->maxEntries) evictOne(c, e);
  // Held entries may leave the cache above its limits; the insertion still succeeds.
  if (before + itemBytes > c->maxBytes) {
    while (c->curBytes > c->maxBytes && evictOne(c, e)) {
    }
  }
  return 0;
}

// Stopping early relies on callers passing a now that never decreases.
void ageOut(GlyphCache* c, uint64_t threshold) {
  if (!c) return;
  // The list runs in stamp order: stop at the first entry used since.
  for (GlyphCacheEntry* e = c->head; e && e->stamp <= threshold;) {
    GlyphCacheEntry* next = e->newer;
    if (!referenced(c, e)) evict(c, e);
    e = next;
  }
}

}  // namespace tq::text
