// Helpers the glyph engine's test files share.
#pragma once

#include <cstddef>
#include <cstdint>

#include "text/fonts/base/engine_allocator.h"
#include "text/fonts/glyphs/glyph_scaler.h"
#include "text/fonts/glyphs/truetype_engine.h"
#include "text/fonts/sfnt/sfnt_font.h"

namespace tq::fonts {

// Loads one glyph at one pixel per font unit (coordinates in font units),
// hinted or not; 0 on success, -1 when the size cannot be set.
inline int32_t loadAtUnitScale(TrueTypeEngine* e, uint32_t glyph, OutlineSink* sink, bool hinting = false) {
  TtMatrix m;
  m.xx = m.yy = int32_t(e->unitsPerEm << 16);
  int32_t flags = 0;
  if (setTrueTypeSize(e, m, &flags) != 0) return -1;
  TtEmitParams p;
  p.sink = sink;
  TtGlyphResult r;
  return loadTrueTypeGlyph(e, glyph, hinting, p, &r);
}

// Darkening is the engine's own rule (checked against itself, not a peer):
// on a real face it must only thicken unhinted glyphs, whichever way a
// contour runs, and hinted darkened glyphs must draw. Draws every step-th
// glyph of the face at 10, 14 and 20 px, plain and darkened, hinted and
// not. Hinting may snap a darkened edge to the other side of a pixel, so
// only the unhinted geometry must strictly thicken.
struct DarkeningInk {
  bool scalerMade = false;
  EngineErrorCode error = 0;  // the first failure, at failedGlyph
  uint32_t failedGlyph = 0;
  int64_t glyphs = 0;   // drawn both ways
  int64_t thinner = 0;  // unhinted glyphs that lost ink
};

inline DarkeningInk measureDarkeningInk(const uint8_t* bytes, size_t size, uint32_t face, uint32_t step) {
  DarkeningInk r;
  FixedEngineAllocator alloc(nullptr);
  EngineErrorCode e = 0;
  SfntSource* source = createMemorySource(&alloc, &e, bytes, size, 0, nullptr);
  SfntFont* font = createSfntFont(&alloc, &e, source, face);
  GlyphScaler* scaler = scalerCreate(&alloc, &e, font, &alloc, kRenderGrey, 0);
  r.scalerMade = scaler != nullptr;
  if (!scaler) return r;
  GlyphBitmap bitmap;
  auto ink = [&](uint32_t g, const GlyphTransform& t, int32_t flags) {
    scalerSetFlags(scaler, &e, flags);
    scalerGetBitmap(scaler, &e, g, t, &bitmap);
    int64_t sum = 0;
    for (uint64_t i = 0; i < uint64_t{bitmap.height} * bitmap.rowBytes; ++i) sum += bitmap.buffer[i];
    return sum;
  };
  for (int ppem : {10, 14, 20}) {
    GlyphTransform t;
    t.a = t.d = ppem << 16;
    for (uint32_t g = 1; g < scalerGlyphCount(scaler) && r.error == 0; g += step) {
      for (int32_t hinting : {0, int32_t(kFlagHinting)}) {
        int64_t plain = ink(g, t, hinting);
        int64_t darkened = ink(g, t, hinting | kFlagDarkening);
        if (e != 0) {
          r.error = e;
          r.failedGlyph = g;
          break;
        }
        ++r.glyphs;
        if (hinting == 0 && darkened < plain) ++r.thinner;
      }
    }
  }
  alloc.release(bitmap.buffer);
  scalerDestroy(scaler);
  destroySfntFont(font);
  source->destroy();
  return r;
}

}  // namespace tq::fonts
