// The font engine beside FreeType (the peer), one thread, on FreeSans.otf
// (fonts-freefont-otf): opening the font and mapping 10,000 code points, and
// rendering every glyph to 8-bit coverage at 12, 24 and 48 pixels per em,
// unhinted and hinted (FreeType's CFF hinter as the peer).
#include <ft2build.h>
#include FT_FREETYPE_H

#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <vector>

#include "text/fonts/glyphs/glyph_scaler.h"
#include "text/fonts/sfnt/sfnt_font.h"

namespace {

using namespace tq::fonts;

const std::vector<uint8_t>& fontBytes() {
  static const std::vector<uint8_t> bytes = [] {
    std::ifstream in("/usr/share/fonts/opentype/freefont/FreeSans.otf", std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
  }();
  return bytes;
}

void BM_OpenAndMap_Engine(benchmark::State& state) {
  const std::vector<uint8_t>& bytes = fontBytes();
  if (bytes.empty()) return state.SkipWithError("FreeSans.otf is not installed");
  FixedEngineAllocator alloc(nullptr);
  for (auto _ : state) {
    EngineErrorCode e = 0;
    SfntSource* source = createMemorySource(&alloc, &e, bytes.data(), bytes.size(), 0, nullptr);
    SfntFont* font = createSfntFont(&alloc, &e, source, 0);
    uint32_t sum = 0;
    for (uint32_t c = 0; c < 10000; ++c) sum += glyphForChar(&e, font, c);
    benchmark::DoNotOptimize(sum);
    destroySfntFont(font);
    source->destroy();
  }
}
BENCHMARK(BM_OpenAndMap_Engine);

void BM_OpenAndMap_FreeType(benchmark::State& state) {
  const std::vector<uint8_t>& bytes = fontBytes();
  if (bytes.empty()) return state.SkipWithError("FreeSans.otf is not installed");
  FT_Library lib;
  FT_Init_FreeType(&lib);
  for (auto _ : state) {
    FT_Face face;
    FT_New_Memory_Face(lib, bytes.data(), FT_Long(bytes.size()), 0, &face);
    uint32_t sum = 0;
    for (uint32_t c = 0; c < 10000; ++c) sum += FT_Get_Char_Index(face, c);
    benchmark::DoNotOptimize(sum);
    FT_Done_Face(face);
  }
  FT_Done_FreeType(lib);
}
BENCHMARK(BM_OpenAndMap_FreeType);

void BM_RenderAll_Engine(benchmark::State& state) {
  const std::vector<uint8_t>& bytes = fontBytes();
  if (bytes.empty()) return state.SkipWithError("FreeSans.otf is not installed");
  FixedEngineAllocator alloc(nullptr);
  EngineErrorCode e = 0;
  SfntSource* source = createMemorySource(&alloc, &e, bytes.data(), bytes.size(), 0, nullptr);
  SfntFont* font = createSfntFont(&alloc, &e, source, 0);
  GlyphScaler* scaler = scalerCreate(&alloc, &e, font, &alloc, kRenderGrey, int32_t(state.range(1)));
  GlyphBitmap bitmap;
  GlyphTransform t;
  t.a = t.d = Fixed(state.range(0) << 16);
  for (auto _ : state) {
    for (uint32_t g = 0; g < scalerGlyphCount(scaler); ++g) {
      e = 0;
      scalerGetBitmap(scaler, &e, g, t, &bitmap);
      benchmark::DoNotOptimize(bitmap.buffer);
    }
  }
  alloc.release(bitmap.buffer);
  scalerDestroy(scaler);
  destroySfntFont(font);
  source->destroy();
}
BENCHMARK(BM_RenderAll_Engine)
    ->ArgsProduct({{12, 24, 48}, {0, kFlagHinting}})
    ->Unit(benchmark::kMillisecond);

void BM_RenderAll_FreeType(benchmark::State& state) {
  const std::vector<uint8_t>& bytes = fontBytes();
  if (bytes.empty()) return state.SkipWithError("FreeSans.otf is not installed");
  FT_Library lib;
  FT_Init_FreeType(&lib);
  FT_Face face;
  FT_New_Memory_Face(lib, bytes.data(), FT_Long(bytes.size()), 0, &face);
  FT_Set_Pixel_Sizes(face, 0, FT_UInt(state.range(0)));
  for (auto _ : state) {
    for (FT_Long g = 0; g < face->num_glyphs; ++g) {
      FT_Load_Glyph(face, FT_UInt(g), state.range(1) != 0 ? FT_LOAD_DEFAULT : FT_LOAD_NO_HINTING);
      FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL);
      benchmark::DoNotOptimize(face->glyph->bitmap.buffer);
    }
  }
  FT_Done_Face(face);
  FT_Done_FreeType(lib);
}
BENCHMARK(BM_RenderAll_FreeType)
    ->ArgsProduct({{12, 24, 48}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

}  // namespace
