/*
 * Creates the shared table set on first need, makes its two glyph caches lazily and ages them at
 * frame starts. Creation registers a hook that takes the globals lock and passes the player's time
 * to the set, which drops old entries from both caches.
 */
#include "text/antialias/table_set.h"

#include <memory>

#include "platform/sync/critical_section.h"
#include "player/core/globals/core_globals.h"
#include "player/core/globals/frame_start_hook.h"

namespace tq::text {

AntiAliasingTableSet::AntiAliasingTableSet(int32_t creatorVersion)
    : creatorVersion_(creatorVersion), builtIn_(makeBuiltInCsmTables()) {}

AntiAliasingTableSet::~AntiAliasingTableSet() {
  destroyGlyphCache(outlineCache_);
  destroyGlyphCache(bitmapCache_);
}

GlyphCache* AntiAliasingTableSet::outlineCache() {
  // The byte budget is read when the cache is made. A null result is not remembered, so the next
  // call tries again.
  if (!outlineCache_)
    outlineCache_ = createGlyphCache(outlineCacheBytes, kGlyphCacheEntries, 0, kGlyphCacheBucketShift, kOutlineKeyWords);
  return outlineCache_;
}

GlyphCache* AntiAliasingTableSet::bitmapCache() {
  if (!bitmapCache_)
    bitmapCache_ = createGlyphCache(bitmapCacheBytes, kGlyphCacheEntries, 1, kGlyphCacheBucketShift, kBitmapKeyWords);
  return bitmapCache_;
}

void AntiAliasingTableSet::ageCaches(uint64_t threshold) {
  ageOut(outlineCache_, threshold);
  ageOut(bitmapCache_, threshold);
}

void AntiAliasingTableSet::frameStarted(int64_t now) {
  now_ = now > 0 ? uint64_t(now) : 0;
  // The comparison keeps the unsigned subtraction from wrapping: at 45,000 ms the threshold is
  // 15,000, at 20,000 ms it is 0.
  ageCaches(now_ > uint64_t(kGlyphCacheAgeMs) ? now_ - kGlyphCacheAgeMs : 0);
}

namespace {

void ageForFrame(CoreGlobals* globals, int64_t playerTime) {
  // The hook takes the lock itself and looks up an existing set without creating one.
  MutexLocker hold(&globals->lock());
  if (AntiAliasingTableSet* set = existingAntiAliasingTables(*globals)) set->frameStarted(playerTime);
}

}  // namespace

AntiAliasingTableSet* existingAntiAliasingTables(CoreGlobals& globals) {
  return static_cast<AntiAliasingTableSet*>(globals.service(GlobalsSlot::kAntiAliasingTables));
}

PlatformCriticalSection& antiAliasingLock(CoreGlobals& globals) { return globals.lock(); }

AntiAliasingTableSet* antiAliasingTables(CoreGlobals& globals, int32_t movieVersion) {
  // Held over both check and installation, so two threads cannot each make a set. Once one exists,
  // movieVersion is ignored.
  MutexLocker hold(&globals.lock());
  if (AntiAliasingTableSet* set = existingAntiAliasingTables(globals)) return set;
  setFrameStartHook(&ageForFrame);
  // setService takes the same (recursive) lock: made and installed as one step.
  globals.setService(GlobalsSlot::kAntiAliasingTables, std::make_unique<AntiAliasingTableSet>(movieVersion));
  return existingAntiAliasingTables(globals);
}

}  // namespace tq::text
