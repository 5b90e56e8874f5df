// TrueType hinting from arbitrary bytes: the input is cut into a font
// program, a control value program, control values, maxp values, one simple
// glyph with its program and one composite glyph with its program; the font
// is built with the test sfnt builder and both glyphs are rendered in the
// three modes at two sizes, hinted. Every run must end in bounded time with
// an outline or an error word (run with -rss_limit_mb=512).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "text/fonts/glyphs/glyph_scaler.h"
#include "text/fonts/sfnt/sfnt_font.h"
#include "text/fonts/testing/sfnt_builder.h"

using namespace tq::fonts;
using testing::Bytes;

namespace {

struct Cutter {
  const uint8_t* data;
  size_t size, at = 0;
  Bytes take(size_t most) {
    size_t n = at < size ? data[at++] : 0;
    n = n * most / 255;
    Bytes out;
    for (size_t i = 0; i < n && at < size; i++) out.push_back(data[at++]);
    return out;
  }
  uint16_t u16() {
    uint16_t v = 0;
    for (int i = 0; i < 2; i++) v = uint16_t((v << 8) | (at < size ? data[at++] : 0));
    return v;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 64 * 1024) return 0;
  Cutter cut{data, size};
  testing::TrueTypeFontSpec spec;
  spec.unitsPerEm = 1024;
  for (auto& v : spec.maxp) v = uint16_t(cut.u16() % 512);
  spec.maxp[0] = uint16_t(spec.maxp[0] + 8);  // maxPoints
  spec.maxp[1] = uint16_t(spec.maxp[1] + 2);  // maxContours
  spec.fpgm = cut.take(1024);
  spec.prep = cut.take(1024);
  spec.cvt = cut.take(128);
  Bytes simpleProgram = cut.take(1024);
  Bytes compositeProgram = cut.take(512);
  std::vector<testing::TtPoint> square = {{100, 0, true}, {100, 700, true}, {300, 720, false}, {500, 700, true},
                                          {500, 0, true}};
  std::vector<testing::TtPoint> inner = {{200, 100, true}, {400, 100, true}, {300, 600, false}};
  spec.glyphs = {Bytes{}, testing::simpleGlyph({square, inner}, simpleProgram),
                 testing::compositeGlyph({{0x2 | 0x4, 1, int32_t(cut.u16() % 64), 0, {}},
                                          {0x200, 1, 2, 1, {}},
                                          {0x2, 1, 30, 40, {0x3000, 0x1000, -0x1000, 0x3000}}},
                                         compositeProgram)};
  Bytes bytes = testing::trueTypeFont(spec);
  FixedEngineAllocator alloc(nullptr);
  EngineErrorCode e = 0;
  SfntSource* source = createMemorySource(&alloc, &e, bytes.data(), bytes.size(), 0, nullptr);
  if (source == nullptr) return 0;
  SfntFont* font = createSfntFont(&alloc, &e, source, 0);
  if (font != nullptr) {
    GlyphScaler* s = scalerCreate(&alloc, &e, font, &alloc, kRenderGrey, kFlagHinting);
    if (s != nullptr) {
      GlyphOutline outline;
      GlyphBitmap bitmap;
      for (int32_t ppem : {11, 17}) {
        GlyphTransform t{ppem << 16, 0, 0, ppem << 16, 0x8000, 0};
        for (int32_t mode : {kRenderOneBit, kRenderGrey, kRenderSubpixel}) {
          scalerSetRenderMode(s, &e, mode);
          for (uint32_t g = 1; g <= 2; g++) {
            e = 0;
            scalerGetBitmap(s, &e, g, t, &bitmap);
            e = 0;
            scalerGetOutline(s, &e, g, t, &outline);
          }
        }
      }
      alloc.release(outline.buffer);
      alloc.release(bitmap.buffer);
      scalerDestroy(s);
    }
    destroySfntFont(font);
  }
  source->destroy();
  return 0;
}
