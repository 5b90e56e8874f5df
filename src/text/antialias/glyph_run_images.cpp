#include "text/antialias/glyph_run_images.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <memory>
#include <new>

#include "platform/numeric/double_to_int_core.h"
#include "platform/sync/critical_section.h"
#include "text/antialias/glyph_cache.h"
#include "text/antialias/table_set.h"

namespace tq::text {

namespace {

constexpr double kFarthestRunPen = 1e9;

// What a fill's entry holds: the rasterizer's view of a cached bitmap and
// the bitmap, held once for the entry.
struct HeldImage {
  tq::GlyphImage image;
  TextGlyphBitmap* bitmap;
};
static_assert(offsetof(HeldImage, image) == 0);

uint32_t runFixed16(double v) { return uint32_t(numeric::saturatingDoubleToInt32(std::round(v * 65536.0))); }

// The rasterizer reads rows bottom-up, and per-channel rows with runs of
// uncovered pixels as one word (top byte: the run's length less one):
// the rendered bitmap is put into that form in place, before it is cached.
void toRunForm(TextGlyphBitmap* b) {
  const size_t w = b->width, h = b->height;
  const size_t rowBytes = w * (b->is32Bit ? 4 : 1);
  std::unique_ptr<uint8_t[]> tmp(new uint8_t[rowBytes]);
  for (size_t top = 0, bottom = h ? h - 1 : 0; top < bottom; ++top, --bottom) {
    uint8_t* a = b->pixels + top * rowBytes;
    uint8_t* c = b->pixels + bottom * rowBytes;
    std::memcpy(tmp.get(), a, rowBytes);
    std::memcpy(a, c, rowBytes);
    std::memcpy(c, tmp.get(), rowBytes);
  }
  if (!b->is32Bit) return;
  for (size_t y = 0; y < h; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(b->pixels + y * rowBytes);
    for (size_t x = 0; x < w;) {
      size_t run = 0;
      while (x + run < w && run < 256 && (row[x + run] & 0xFFFFFF) == 0) ++run;
      if (run >= 2) {
        row[x] = uint32_t(run - 1) << 24;
        x += run;
      } else {
        row[x] &= 0xFFFFFF;
        ++x;
      }
    }
  }
}

bool hasInk(const TextGlyphBitmap* b) {
  const size_t n = size_t(b->width) * b->height * (b->is32Bit ? 4 : 1);
  for (size_t i = 0; i < n; ++i)
    if (b->is32Bit ? (i % 4 != 3 && b->pixels[i]) : b->pixels[i]) return true;
  return false;
}

GlyphPlacementRequest placementOf(const AdvancedGlyphRequest& r) {
  // Only the pen's fractions shape the image; the whole pixels are added
  // back to its origin.
  GlyphPlacementRequest p;
  p.penX = float(r.penX - std::floor(r.penX));
  p.penY = float(r.penY - std::floor(r.penY));
  p.pivotX = p.penX, p.pivotY = p.penY;
  p.pointSize = r.sizePixels;
  p.colorMode = r.colorMode;
  p.gridFit = r.gridFit;
  p.insideCutoff = r.cutoffs.inside;
  p.outsideCutoff = r.cutoffs.outside;
  return p;
}

// What a glyph whose image was not cached keeps to make it at the first
// painted row: the outline placed already, the render parameters, the
// placement record cached with the bitmap and the cache key.
struct PendingGlyph {
  SharedOutlines shared;
  uint32_t key[kBitmapKeyWords];
  NormalizedOutline* outline = nullptr;  // owned; gone once the image is made
  GlyphRenderParams params;
  GlyphPlacementRecord record;
  int32_t width = 0, height = 0;
  bool wide = false;
  ~PendingGlyph() { freeNormalizedOutline(outline); }
};

// A placed glyph rendered into a new bitmap in the rasterizer's form with
// its placement record; null when it cannot be (no outline, a box past the
// side limit, no memory).
TextGlyphBitmap* renderPlaced(const NormalizedOutline* norm, const GlyphRenderParams& params, const GlyphBox& box,
                              const GlyphPlacementRecord& record, bool wide) {
  if (!norm || norm->pointCount < 2 || box.width <= 0 || box.height <= 0 || box.width > kMaxGlyphImageSide ||
      box.height > kMaxGlyphImageSide)
    return nullptr;
  TextGlyphBitmap* made = createGlyphBitmap(wide, box.width, box.height, kPlacementWords);
  if (!made) return nullptr;
  std::memset(made->pixels, 0, size_t(box.width) * box.height * (wide ? 4 : 1));
  std::memcpy(made->extra, static_cast<const void*>(&record), sizeof record);
  renderGlyph(norm, params, made);
  toRunForm(made);
  return made;
}

// The cached bitmap under the key, held before the lock goes (an eviction
// after it leaves it ours); null when there is none. The caller holds the
// globals lock; `point` is where an insertion of the key goes.
TextGlyphBitmap* holdCached(const SharedOutlines& shared, const uint32_t key[kBitmapKeyWords], bool touch,
                            GlyphCachePoint* point) {
  GlyphCache* cache = shared.set->bitmapCache();
  bool found = false;
  auto* cached =
      static_cast<TextGlyphBitmap*>(cache ? findGlyph(cache, key, touch, shared.set->now(), &found, point) : nullptr);
  if (!found || !cached) return nullptr;
  holdGlyphImage(cached);
  return cached;
}

TextGlyphBitmap* findHeld(const SharedOutlines& shared, const uint32_t key[kBitmapKeyWords]) {
  if (!shared.set || !shared.lock) return nullptr;
  MutexLocker hold(shared.lock);
  GlyphCachePoint point;
  return holdCached(shared, key, true, &point);
}

// Puts a bitmap made outside the lock into the cache, or, when another
// thread cached the same glyph meanwhile, drops it for that one. The
// result is held once for the caller.
TextGlyphBitmap* cacheMade(const SharedOutlines& shared, const uint32_t key[kBitmapKeyWords],
                           TextGlyphBitmap* made) {
  holdGlyphImage(made);
  if (!shared.set || !shared.lock) return made;
  TextGlyphBitmap* other = nullptr;
  {
    MutexLocker hold(shared.lock);
    GlyphCachePoint point;
    other = holdCached(shared, key, false, &point);
    GlyphCache* cache = shared.set->bitmapCache();
    if (!other && cache && insertGlyph(cache, point, key, made, shared.set->now()) == 0)
      holdGlyphImage(made);  // the cache's reference
  }
  if (!other) return made;
  releaseGlyphImage(made);
  return other;
}

// The rasterizer's view of a held bitmap (which the view keeps): null for
// a bitmap without ink (then let go) or without memory for the view.
const tq::GlyphImage* heldView(TextGlyphBitmap* bitmap) {
  if (!hasInk(bitmap)) {
    releaseGlyphImage(bitmap);
    return nullptr;
  }
  auto* held = new (std::nothrow) HeldImage{};
  if (!held) {
    releaseGlyphImage(bitmap);
    return nullptr;
  }
  held->bitmap = bitmap;
  held->image.format = 0;
  held->image.width = bitmap->width;
  held->image.height = bitmap->height;
  held->image.bits = bitmap->pixels;
  return &held->image;
}

class RunImages final : public tq::GlyphImageCache {
 public:
  // A pending entry's image: the cached one when some other text made it
  // meanwhile, else rendered now and cached (under the pixel lock; the
  // globals lock is taken inside it for the cache alone, and nothing
  // takes the pixel lock while holding the globals lock).
  const tq::GlyphImage* produce(const tq::GlyphRunRecord&, tq::GlyphEntry& entry) override {
    auto* pending = static_cast<PendingGlyph*>(entry.source);
    if (!pending) return nullptr;
    TextGlyphBitmap* bitmap = findHeld(pending->shared, pending->key);
    if (!bitmap) {
      GlyphBox box;
      box.width = pending->width, box.height = pending->height;
      TextGlyphBitmap* made = renderPlaced(pending->outline, pending->params, box, pending->record, pending->wide);
      if (!made) return nullptr;
      bitmap = cacheMade(pending->shared, pending->key, made);
    }
    freeNormalizedOutline(pending->outline);  // asked at most once
    pending->outline = nullptr;
    return heldView(bitmap);
  }
  void release(const tq::GlyphImage* image) override {
    if (!image) return;
    const HeldImage* h = reinterpret_cast<const HeldImage*>(image);
    releaseGlyphImage(h->bitmap);
    delete h;
  }
  void dropSource(void* source) override { delete static_cast<PendingGlyph*>(source); }
};

}  // namespace

bool perChannelGlyphRun(uint32_t subpixelMode, float angle, bool surfaceTakesPerChannel, bool headless) {
  return subpixelMode != 0 && angle == 0 && surfaceTakesPerChannel && !headless;
}

int32_t glyphRunColorMode(bool perChannel, uint32_t subpixelMode) {
  if (!perChannel) return kGlyphGrey;
  return subpixelMode >= 2 && subpixelMode <= 4 ? int32_t(subpixelMode) : kGlyphLcdRgb;
}

void setShapeIdentity(AdvancedGlyphRequest& r, const uint8_t* shape, size_t length, int32_t emSquare, uint32_t extra) {
  r.shapeHash = superFastHash(shape, length);
  // A second, independent hash, eight bytes a step (every glyph of a
  // paint is hashed again: a byte at a time cost a tenth of the paint).
  uint64_t h = 0x9E3779B97F4A7C15ull ^ length;
  size_t i = 0;
  for (; i + 8 <= length; i += 8) {
    uint64_t word;
    std::memcpy(&word, shape + i, 8);
    h = (h ^ word) * 0x100000001B3ull;
    h ^= h >> 29;
  }
  for (; i < length; ++i) h = (h ^ shape[i]) * 0x100000001B3ull;
  h ^= h >> 32;
  r.shapeHash2 = uint32_t(h) ^ uint32_t(emSquare) ^ extra;
  r.shapeLength = uint32_t(std::min<size_t>(length, 0x7FFFFFFF));
}

void advancedGlyphKey(const AdvancedGlyphRequest& r, uint32_t key[kBitmapKeyWords]) {
  const double fx = r.penX - std::floor(r.penX), fy = r.penY - std::floor(r.penY);
  key[0] = uint32_t(r.colorMode & 0xFF) | uint32_t(r.gridFit & 0xFF) << 8 | uint32_t(r.centreShift) << 16;
  key[1] = r.shapeHash;
  key[2] = r.code;
  key[3] = (runFixed16(fx) & 0xFFFF) << 16 | (runFixed16(fy) & 0xFFFF);
  key[4] = runFixed16(r.sizePixels);
  key[5] = key[6] = 0x10000;  // device scales: sizes come in pixels
  key[7] = runFixed16(r.cutoffs.inside);
  key[8] = runFixed16(r.cutoffs.outside);
  key[9] = uint32_t(r.movieVersion);
  key[10] = r.shapeHash2;
  key[11] = r.shapeLength;  // upright: no rotation word needed
}

bool advancedGlyphEntry(const SharedOutlines& shared, const AdvancedGlyphRequest& r, uint32_t argb, tq::GlyphEntry* entry) {
  *entry = tq::GlyphEntry{};
  if (!std::isfinite(r.sizePixels) || r.sizePixels <= 0 || !(std::fabs(r.penX) < kFarthestRunPen) ||
      !(std::fabs(r.penY) < kFarthestRunPen) || !std::isfinite(r.cutoffs.inside) || !std::isfinite(r.cutoffs.outside))
    return false;
  const GlyphPlacementRequest p = placementOf(r);
  uint32_t key[kBitmapKeyWords];
  advancedGlyphKey(r, key);
  const int64_t penLeft = numeric::saturatingDoubleToInt64(std::floor(r.penX));
  const int64_t penTop = numeric::saturatingDoubleToInt64(std::floor(r.penY));
  auto setBox = [&](const GlyphBox& box, int32_t width, int32_t height) {
    const int64_t left = int64_t(box.originX) + penLeft, top = int64_t(box.originY) + penTop;
    entry->left = int32_t(left);
    entry->right = int32_t(left + width);
    entry->top = int32_t(top);
    entry->bottom = int32_t(top + height);
    entry->color = argb;
    entry->fontSize = r.sizePixels;
    entry->scale = 1.0f;
    entry->glyphIndex = r.code;
    entry->luminanceClass = uint8_t(luminanceClass(argb));
  };
  TextGlyphBitmap* bitmap = findHeld(shared, key);
  if (!bitmap) {
    // Not cached: placed now (its box is the fill's), rendered outside
    // the lock, now or at the first painted row.
    if (!r.makeOutline) return false;
    std::unique_ptr<NormalizedOutline, void (*)(NormalizedOutline*)> norm(r.makeOutline(r.context),
                                                                         freeNormalizedOutline);
    if (!norm) return false;
    GlyphRenderParams params;
    GlyphBox box;
    GlyphScaleInfo scales;
    GlyphPlacementRecord record;
    placeGlyph(norm.get(), p, r.centreShift, &params, &box, &scales, &record);
    if (norm->pointCount < 2 || box.width <= 0 || box.height <= 0 || box.width > kMaxGlyphImageSide ||
        box.height > kMaxGlyphImageSide)
      return false;
    const bool wide = r.colorMode != kGlyphGrey;
    if (r.whenPainted) {
      auto* pending = new (std::nothrow) PendingGlyph{};
      if (!pending) return false;
      pending->shared = shared;
      std::memcpy(pending->key, key, sizeof key);
      pending->outline = norm.release();
      pending->params = params;
      pending->record = record;
      pending->width = box.width, pending->height = box.height;
      pending->wide = wide;
      setBox(box, box.width, box.height);
      entry->source = pending;
      return true;
    }
    TextGlyphBitmap* made = renderPlaced(norm.get(), params, box, record, wide);
    if (!made) return false;
    bitmap = cacheMade(shared, key, made);
  }
  // Ours now by its count: read without the lock.
  GlyphPlacementRecord record;
  std::memcpy(static_cast<void*>(&record), bitmap->extra, sizeof record);
  GlyphBox box;
  GlyphScaleInfo scales;
  placeCachedGlyph(p, record, r.centreShift, &box, &scales);
  const int32_t width = bitmap->width, height = bitmap->height;
  if (!hasInk(bitmap)) {
    releaseGlyphImage(bitmap);
    return true;  // nothing to draw, nothing to draw instead
  }
  const tq::GlyphImage* image = heldView(bitmap);
  if (!image) return false;
  setBox(box, width, height);
  entry->image = image;
  return true;
}

tq::GlyphImageCache* glyphRunImages() {
  static RunImages images;  // stateless
  return &images;
}

}  // namespace tq::text
