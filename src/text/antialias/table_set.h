// The anti-aliasing table set: one per process, shared by the main player
// and the worker players, kept in the globals' kAntiAliasingTables slot. It
// holds the two glyph caches, the built-in and the script-installed stroke
// modulation tables and the cache budgets. Every use of its caches and
// tables holds the globals lock (lock()); glyph images taken out are kept
// alive past it by their use counts.
#pragma once

#include <cstdint>

#include "platform/globals/globals_platform.h"
#include "text/antialias/csm_tables.h"
#include "text/antialias/glyph_cache.h"

namespace tq {
class CoreGlobals;
class PlatformCriticalSection;
}  // namespace tq

namespace tq::text {

constexpr uint64_t kOutlineCacheBytes = 3145728;
constexpr uint64_t kBitmapCacheBytes = 10480000;
constexpr uint32_t kGlyphCacheEntries = 13631488;
constexpr uint32_t kGlyphCacheBucketShift = 13;  // 8,192 chains
constexpr uint32_t kOutlineKeyWords = 3, kBitmapKeyWords = 12;
constexpr uint32_t kDefaultGridFitSetting = 999;  // stands for "pixel"
constexpr int64_t kGlyphCacheAgeMs = 30000;

class AntiAliasingTableSet final : public GlobalsService {
 public:
  // creatorVersion: the file version of the root movie of the player that
  // made the set. It is kept for reports only: every per-draw choice that
  // depends on a version takes the version of the movie owning the text.
  explicit AntiAliasingTableSet(int32_t creatorVersion);
  ~AntiAliasingTableSet() override;
  AntiAliasingTableSet(const AntiAliasingTableSet&) = delete;
  AntiAliasingTableSet& operator=(const AntiAliasingTableSet&) = delete;

  // Everything below under the globals lock.
  // Made on first use; null only when a budget is 0.
  GlyphCache* outlineCache();
  GlyphCache* bitmapCache();
  GlyphCache* existingBitmapCache() const { return bitmapCache_; }
  GlyphCache* existingOutlineCache() const { return outlineCache_; }
  const CsmTableList& builtInTables() const { return builtIn_; }
  CsmTableList& scriptTables() { return script_; }
  int32_t creatorVersion() const { return creatorVersion_; }
  uint64_t now() const { return now_; }
  uint32_t defaultGridFit() const { return defaultGridFit_; }
  // A frame started at `now`: entries unused for 30 s go.
  void frameStarted(int64_t now);
  void ageCaches(uint64_t threshold);

  uint64_t outlineCacheBytes = kOutlineCacheBytes;
  uint64_t bitmapCacheBytes = kBitmapCacheBytes;

 private:
  GlyphCache* outlineCache_ = nullptr;
  GlyphCache* bitmapCache_ = nullptr;
  int32_t creatorVersion_;
  CsmTableList builtIn_;
  CsmTableList script_;
  uint32_t defaultGridFit_ = kDefaultGridFitSetting;
  uint64_t now_ = 0;
};

// The process's set, made under the globals lock on first need (which also
// installs the frame aging).
AntiAliasingTableSet* antiAliasingTables(CoreGlobals& globals, int32_t movieVersion);
// The set when one exists; the caller holds the globals lock.
AntiAliasingTableSet* existingAntiAliasingTables(CoreGlobals& globals);
PlatformCriticalSection& antiAliasingLock(CoreGlobals& globals);

}  // namespace tq::text
