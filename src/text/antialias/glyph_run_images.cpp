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

class RunImages final : public tq::GlyphImageCache {
 public:
  // Entries come with their images: nothing is made at paint time.
  const tq::GlyphImage* produce(const tq::GlyphRunRecord&, tq::GlyphEntry&) override { return nullptr; }
  void release(const tq::GlyphImage* image) override {
    if (!image) return;
    const HeldImage* h = reinterpret_cast<const HeldImage*>(image);
    releaseGlyphImage(h->bitmap);
    delete h;
  }
};

struct RunBitmapDeleter {
  void operator()(TextGlyphBitmap* b) const { releaseGlyphBitmap(b); }
};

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

// Renders the glyph into a new bitmap in the rasterizer's form with its
// placement record; null when it cannot be drawn from an image.
TextGlyphBitmap* makeBitmap(const AdvancedGlyphRequest& r, const GlyphPlacementRequest& p) {
  if (!r.makeOutline) return nullptr;
  NormalizedOutline* norm = r.makeOutline(r.context);
  if (!norm) return nullptr;
  GlyphRenderParams params;
  GlyphBox box;
  GlyphScaleInfo scales;
  GlyphPlacementRecord record;
  placeGlyph(norm, p, r.centreShift, &params, &box, &scales, &record);
  TextGlyphBitmap* made = nullptr;
  if (norm->pointCount >= 2 && box.width > 0 && box.height > 0 && box.width <= kMaxGlyphImageSide &&
      box.height <= kMaxGlyphImageSide) {
    const bool wide = r.colorMode != kGlyphGrey;
    made = createGlyphBitmap(wide, box.width, box.height, kPlacementWords);
    if (made) {
      std::memset(made->pixels, 0, size_t(box.width) * box.height * (wide ? 4 : 1));
      std::memcpy(made->extra, static_cast<const void*>(&record), sizeof record);
      renderGlyph(norm, params, made);
      toRunForm(made);
    }
  }
  freeNormalizedOutline(norm);
  return made;
}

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
  uint32_t fnv = 2166136261u;
  for (size_t i = 0; i < length; ++i) fnv = (fnv ^ shape[i]) * 16777619u;
  r.shapeHash2 = fnv ^ uint32_t(emSquare) ^ extra;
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
  TextGlyphBitmap* bitmap = nullptr;
  if (shared.set && shared.lock) {
    MutexLocker hold(shared.lock);
    GlyphCache* cache = shared.set->bitmapCache();
    bool found = false;
    GlyphCachePoint point;
    auto* cached = static_cast<TextGlyphBitmap*>(cache ? findGlyph(cache, key, true, shared.set->now(), &found, &point)
                                                       : nullptr);
    // Held before the lock goes: an eviction after it leaves it ours.
    if (found && cached) holdGlyphImage(bitmap = cached);
  }
  if (!bitmap) {
    // Rendered outside the lock; another thread may have cached the same
    // glyph meanwhile (then that one is used and this one goes).
    std::unique_ptr<TextGlyphBitmap, RunBitmapDeleter> made(makeBitmap(r, p));
    if (!made) return false;
    holdGlyphImage(made.get());
    if (shared.set && shared.lock) {
      MutexLocker hold(shared.lock);
      GlyphCache* cache = shared.set->bitmapCache();
      bool found = false;
      GlyphCachePoint point;
      auto* cached =
          static_cast<TextGlyphBitmap*>(cache ? findGlyph(cache, key, false, shared.set->now(), &found, &point) : nullptr);
      if (found && cached) {
        holdGlyphImage(bitmap = cached);
      } else if (cache && insertGlyph(cache, point, key, made.get(), shared.set->now()) == 0) {
        holdGlyphImage(made.get());  // the cache's reference
      }
    }
    if (bitmap) releaseGlyphImage(made.release());
    else bitmap = made.release();
  }
  // Ours now by its count: read without the lock.
  GlyphPlacementRecord record;
  std::memcpy(static_cast<void*>(&record), bitmap->extra, sizeof record);
  GlyphBox box;
  GlyphScaleInfo scales;
  placeCachedGlyph(p, record, r.centreShift, &box, &scales);
  if (!hasInk(bitmap)) {
    releaseGlyphImage(bitmap);
    return true;  // nothing to draw, nothing to draw instead
  }
  auto* held = new (std::nothrow) HeldImage{};
  if (!held) {
    releaseGlyphImage(bitmap);
    return false;
  }
  held->bitmap = bitmap;
  held->image.format = 0;
  held->image.width = bitmap->width;
  held->image.height = bitmap->height;
  held->image.bits = bitmap->pixels;
  const int64_t left = int64_t(box.originX) + numeric::saturatingDoubleToInt64(std::floor(r.penX));
  const int64_t top = int64_t(box.originY) + numeric::saturatingDoubleToInt64(std::floor(r.penY));
  entry->left = int32_t(left);
  entry->right = int32_t(left + bitmap->width);
  entry->top = int32_t(top);
  entry->bottom = int32_t(top + bitmap->height);
  entry->color = argb;
  entry->image = &held->image;
  entry->fontSize = r.sizePixels;
  entry->scale = 1.0f;
  entry->glyphIndex = r.code;
  entry->luminanceClass = uint8_t(luminanceClass(argb));
  return true;
}

tq::GlyphImageCache* glyphRunImages() {
  static RunImages images;  // stateless
  return &images;
}

}  // namespace tq::text
