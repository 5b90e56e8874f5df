// Advanced glyphs as entries of the rasterizer's glyph-run fills: each
// glyph's distance-field image is found in (or made into) the process's
// shared glyph bitmap cache and held by its entry until the fill is
// released. Lookups and insertions hold the globals lock; the glyph is
// rendered outside it, and an image is drawn only while its atomic use
// count holds it, so another thread's eviction or aging cannot free it
// under a paint.
#pragma once

#include <cstdint>

#include "render/raster/glyph_run.h"
#include "text/antialias/advanced_glyphs.h"
#include "text/antialias/placement.h"
#include "text/antialias/table_set.h"

namespace tq::text {

// Whether a text takes per-channel images (kind 3) or one coverage a pixel
// (kind 4): per channel only for an upright text whose subpixel setting
// is not 0, on a surface that can show them (not premultiplied
// transparent pixels) and that is not headless (a headless capture has no
// sub-pixel order: grey).
// The table set's subpixel setting until something sets it.
constexpr uint32_t kSubpixelModeUnset = 999;
bool perChannelGlyphRun(uint32_t subpixelMode, float angle, bool surfaceTakesPerChannel, bool headless);

// The colour mode of a kind's images: grey for kind 4; for kind 3 the
// subpixel setting's order (2 to 4 as they are; anything else, the
// unset 999 among them, red-green-blue left to right).
int32_t glyphRunColorMode(bool perChannel, uint32_t subpixelMode);

// One glyph to draw: the shape's identity (two hashes of its bytes and
// their length, so two fonts with the same glyph data share images), the
// pen in device pixels, the pixel size, fitting, cutoffs and colour mode.
struct AdvancedGlyphRequest {
  uint32_t shapeHash = 0, shapeHash2 = 0, shapeLength = 0;
  uint32_t code = 0;
  double penX = 0, penY = 0;
  float sizePixels = 0;
  int32_t gridFit = 0;
  CsmCutoffs cutoffs{kCsmDefaultInside, kCsmDefaultOutside};
  bool centreShift = true;
  int32_t colorMode = kGlyphGrey;
  int32_t movieVersion = 0;
  // An image that is not cached yet is made when a painted row first
  // crosses the glyph (the entry then holds its source), not at once.
  bool whenPainted = false;
  // Makes the glyph's normalized outline (called only when its image is
  // not cached; the result is the callee's to free).
  NormalizedOutline* (*makeOutline)(void* context) = nullptr;
  void* context = nullptr;
};

// Sets the request's shape identity from the glyph's shape bytes, its em
// square and what else tells its outline apart (alignment zones).
void setShapeIdentity(AdvancedGlyphRequest& r, const uint8_t* shape, size_t length, int32_t emSquare,
                      uint32_t extra = 0);

// The twelve key words of a request (exposed for tests).
void advancedGlyphKey(const AdvancedGlyphRequest& r, uint32_t key[kBitmapKeyWords]);

// Fills `entry` (box, colour, gamma flag off, luminance class and its
// image, held) for the glyph in argb: false when nothing can be drawn from
// an image (no outline, a size or pen that is not finite, an image past
// the side limit: the caller draws such glyphs by their outlines). A
// cached image is taken at once; another is rendered now or, with
// `whenPainted`, left to glyphRunImages().produce at the first painted row
// (the entry then holds its source instead). A glyph without ink gives
// neither (an image made when painted finds that out then). Images go
// back through glyphRunImages().release, sources through dropSource.
// `shared` without a set makes an image for this entry alone.
bool advancedGlyphEntry(const SharedOutlines& shared, const AdvancedGlyphRequest& r, uint32_t argb, tq::GlyphEntry* entry);

// Whether an entry draws from an image, made or to be made.
inline bool drawsFromImage(const tq::GlyphEntry& e) { return e.image || e.source; }

// The images' owner for the fills: makes a pending entry's image when a
// row first needs it, hands a held image back (the last hold frees it)
// and frees a source. Stateless: one for the process.
tq::GlyphImageCache* glyphRunImages();

}  // namespace tq::text
