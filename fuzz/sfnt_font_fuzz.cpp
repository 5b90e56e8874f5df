// Sfnt fonts from arbitrary bytes: a font file or collection is opened, a
// fixed set of code points mapped, and every glyph they map drawn as an
// outline and as 8-bit, subpixel and one-bit bitmaps at two transforms.
// Malformed fonts must end in an error word: no crash, no unbounded loop, no
// unbounded memory (run with -rss_limit_mb=512).
#include <cstddef>
#include <cstdint>
#include <set>

#include "text/fonts/glyphs/glyph_scaler.h"
#include "text/fonts/sfnt/colour_tables.h"
#include "text/fonts/sfnt/sfnt_font.h"

using namespace tq::fonts;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 256 * 1024) return 0;
  FixedEngineAllocator alloc(nullptr);
  EngineErrorCode e = 0;
  uint32_t faces = 0;
  SfntSource* source = createMemorySource(&alloc, &e, data, size, 0, &faces);
  if (source == nullptr) return 0;
  static const uint32_t kCodes[] = {0x20, 0x41, 0x61, 0x7A, 0xE9, 0x391, 0x4E00, 0xFFFD, 0x1F600, 0x10FFFF};
  for (uint32_t face = 0; face < faces && face < 2; ++face) {
    e = 0;
    SfntFont* font = createSfntFont(&alloc, &e, source, face);
    if (font == nullptr) continue;
    std::set<uint32_t> glyphs = {0};
    for (uint32_t c : kCodes) {
      e = 0;
      glyphs.insert(glyphForChar(&e, font, c));
      symbolCharFor(&e, font, c);
      advanceWidth(&e, font, c);
    }
    for (uint32_t g : glyphs) {
      uint32_t layers = 0;
      uint32_t first = colorGlyphLayers(font, g, &layers);
      for (uint32_t i = 0; i < layers && i < 8; ++i) paletteColor(font, colorLayer(font, first + i) & 0xFFFF);
      uint32_t position = 0;
      uint32_t subtable = findBitmapGlyph(font, g, &position);
      int32_t w, h, bx, below;
      uint32_t format, length;
      uint32_t at = bitmapGlyphInfo(font, subtable, position, &w, &h, &bx, &below, &format, &length);
      if (at != 0 && length <= 4096) {
        uint8_t image[4096];
        copyBitmapGlyphData(font, at, w, h, format, image, length);
      }
    }
    e = 0;
    GlyphScaler* scaler = scalerCreate(&alloc, &e, font, &alloc, kRenderGrey, 0);
    if (scaler != nullptr) {
      // A lower budget keeps looping charstrings within the fuzzer's time-out;
      // the bound is the same check.
      scaler->tokenBudget = 200000;
      GlyphOutline outline;
      GlyphBitmap bitmap;
      GlyphTransform transforms[2];
      transforms[0].a = transforms[0].d = 12 << 16;
      transforms[1].a = 30 << 16;
      transforms[1].b = 9 << 16;
      transforms[1].c = -7 << 16;
      transforms[1].d = -40 << 16;
      transforms[1].tx = 0x28000;
      transforms[1].ty = -0x14000;
      int drawn = 0;
      for (uint32_t g : glyphs) {
        if (++drawn > 6) break;
        for (const GlyphTransform& t : transforms) {
          e = 0;
          scalerSetCurveMode(scaler, &e, drawn % 4);
          scalerGetOutline(scaler, &e, g, t, &outline);
          for (int32_t mode : {kRenderGrey, kRenderSubpixel, kRenderOneBit}) {
            e = 0;
            scalerSetRenderMode(scaler, &e, mode);
            scalerGetBitmap(scaler, &e, g, t, &bitmap);
          }
        }
      }
      alloc.release(outline.buffer);
      alloc.release(bitmap.buffer);
      scalerDestroy(scaler);
    }
    destroySfntFont(font);
  }
  source->destroy();
  return 0;
}
