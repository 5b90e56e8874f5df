// The font engine beside FreeType (the peer), one thread, on FreeSans.otf
// (fonts-freefont-otf): opening the font and mapping 10,000 code points, and
// rendering every glyph to 8-bit coverage at 12, 24 and 48 pixels per em,
// unhinted and hinted (FreeType's CFF hinter as the peer). On DejaVuSans.ttf
// (fonts-dejavu-core): opening and setting 12, 16 and 24 pixels per em with
// the font and control value programs, and rendering every glyph at those
// sizes hinted in monochrome (FreeType's version 35 interpreter as the
// peer) and grey, and unhinted. Device fonts: the fallback walk for 2,000
// code points of ten scripts beside fontconfig's FcFontSort with a
// character-set test, and opening a device font by name with its first
// glyph's grey image beside FT_New_Face and FT_Load_Glyph.
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_DRIVER_H
#include FT_LCD_FILTER_H
#include FT_MODULE_H
#include FT_OUTLINE_H

#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <vector>

#include "text/antialias/advanced_glyphs.h"
#include "text/antialias/distance_field.h"
#include "text/fonts/glyphs/glyph_scaler.h"
#include "text/fonts/glyphs/truetype_engine.h"
#include "text/fonts/device/device_fonts.h"
#include "text/fonts/device/font_fallback.h"
#include "text/fonts/sfnt/sfnt_font.h"
#include "text/unicode/unicode.h"

namespace bench_font_glyph {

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

const std::vector<uint8_t>& trueTypeBytes() {
  static const std::vector<uint8_t> bytes = [] {
    std::ifstream in("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
  }();
  return bytes;
}

// Open, then each size with its programs (the control value program runs
// at the first hinted glyph: the space).
void BM_TrueTypeSizes_Engine(benchmark::State& state) {
  const std::vector<uint8_t>& bytes = trueTypeBytes();
  if (bytes.empty()) return state.SkipWithError("DejaVuSans.ttf is not installed");
  FixedEngineAllocator alloc(nullptr);
  EngineErrorCode e = 0;
  SfntSource* source = createMemorySource(&alloc, &e, bytes.data(), bytes.size(), 0, nullptr);
  SfntFont* font = createSfntFont(&alloc, &e, source, 0);
  const uint32_t space = glyphForChar(&e, font, 0x20);
  for (auto _ : state) {
    TrueTypeEngine engine;
    openTrueTypeEngine(&engine, &alloc, font);
    for (int32_t ppem : {12, 16, 24}) {
      TtMatrix m;
      m.xx = m.yy = ppem << 16;
      int32_t flags = 0;
      setTrueTypeSize(&engine, m, &flags);
      OutlineSink sink;
      TtEmitParams p;
      p.sink = &sink;
      TtGlyphResult r;
      loadTrueTypeGlyph(&engine, space, true, p, &r);
    }
    closeTrueTypeEngine(&engine);
  }
  destroySfntFont(font);
  source->destroy();
}
BENCHMARK(BM_TrueTypeSizes_Engine);

void BM_TrueTypeSizes_FreeType(benchmark::State& state) {
  const std::vector<uint8_t>& bytes = trueTypeBytes();
  if (bytes.empty()) return state.SkipWithError("DejaVuSans.ttf is not installed");
  FT_Library lib;
  FT_Init_FreeType(&lib);
  FT_UInt version = 35;
  FT_Property_Set(lib, "truetype", "interpreter-version", &version);
  for (auto _ : state) {
    FT_Face face;
    FT_New_Memory_Face(lib, bytes.data(), FT_Long(bytes.size()), 0, &face);
    const FT_UInt space = FT_Get_Char_Index(face, 0x20);
    for (FT_UInt ppem : {12u, 16u, 24u}) {
      FT_Set_Pixel_Sizes(face, 0, ppem);
      FT_Load_Glyph(face, space, FT_LOAD_TARGET_MONO | FT_LOAD_NO_AUTOHINT);
    }
    FT_Done_Face(face);
  }
  FT_Done_FreeType(lib);
}
BENCHMARK(BM_TrueTypeSizes_FreeType);

// Every glyph at 12, 16 and 24 pixels per em; mode 0 hinted monochrome (one
// bit per pixel), 1 hinted grey, 2 unhinted grey, 3 hinted grey with stem
// darkening (this engine only: the walk and the drawing again of glyphs
// that run the other way round), 4 hinted subpixel with the default filter
// (the peer's LCD rendering with its default filter).
void BM_TrueTypeRenderAll_Engine(benchmark::State& state) {
  const std::vector<uint8_t>& bytes = trueTypeBytes();
  if (bytes.empty()) return state.SkipWithError("DejaVuSans.ttf is not installed");
  FixedEngineAllocator alloc(nullptr);
  EngineErrorCode e = 0;
  SfntSource* source = createMemorySource(&alloc, &e, bytes.data(), bytes.size(), 0, nullptr);
  SfntFont* font = createSfntFont(&alloc, &e, source, 0);
  const int64_t mode = state.range(0);
  GlyphScaler* scaler = scalerCreate(&alloc, &e, font, &alloc,
                                     mode == 0   ? kRenderOneBit
                                     : mode == 4 ? kRenderSubpixel
                                                 : kRenderGrey,
                                     mode == 2   ? 0
                                     : mode == 3 ? kFlagHinting | kFlagDarkening
                                                 : kFlagHinting);
  GlyphBitmap bitmap;
  for (auto _ : state) {
    for (int32_t ppem : {12, 16, 24}) {
      GlyphTransform t;
      t.a = t.d = Fixed(ppem << 16);
      for (uint32_t g = 0; g < scalerGlyphCount(scaler); ++g) {
        e = 0;
        scalerGetBitmap(scaler, &e, g, t, &bitmap);
        benchmark::DoNotOptimize(bitmap.buffer);
      }
    }
  }
  alloc.release(bitmap.buffer);
  scalerDestroy(scaler);
  destroySfntFont(font);
  source->destroy();
}
BENCHMARK(BM_TrueTypeRenderAll_Engine)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);

void BM_TrueTypeRenderAll_FreeType(benchmark::State& state) {
  const std::vector<uint8_t>& bytes = trueTypeBytes();
  if (bytes.empty()) return state.SkipWithError("DejaVuSans.ttf is not installed");
  FT_Library lib;
  FT_Init_FreeType(&lib);
  const int64_t mode = state.range(0);
  FT_UInt version = mode == 0 ? 35 : 40;
  FT_Property_Set(lib, "truetype", "interpreter-version", &version);
  if (mode == 4) FT_Library_SetLcdFilter(lib, FT_LCD_FILTER_DEFAULT);
  FT_Face face;
  FT_New_Memory_Face(lib, bytes.data(), FT_Long(bytes.size()), 0, &face);
  const FT_Int32 flags = mode == 0   ? FT_LOAD_TARGET_MONO | FT_LOAD_NO_AUTOHINT
                         : mode == 1 ? FT_LOAD_TARGET_NORMAL | FT_LOAD_NO_AUTOHINT
                         : mode == 4 ? FT_LOAD_TARGET_LCD | FT_LOAD_NO_AUTOHINT
                                     : FT_LOAD_NO_HINTING;
  const FT_Render_Mode render = mode == 0   ? FT_RENDER_MODE_MONO
                                : mode == 4 ? FT_RENDER_MODE_LCD
                                            : FT_RENDER_MODE_NORMAL;
  for (auto _ : state) {
    for (FT_UInt ppem : {12u, 16u, 24u}) {
      FT_Set_Pixel_Sizes(face, 0, ppem);
      for (FT_Long g = 0; g < face->num_glyphs; ++g) {
        FT_Load_Glyph(face, FT_UInt(g), flags);
        FT_Render_Glyph(face->glyph, render);
        benchmark::DoNotOptimize(face->glyph->bitmap.buffer);
      }
    }
  }
  FT_Done_Face(face);
  FT_Done_FreeType(lib);
}
BENCHMARK(BM_TrueTypeRenderAll_FreeType)->Arg(0)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond);

// A 16 px glyph from its distance field beside FreeType's distance-field
// and grey renders of the same DejaVu Sans outlines (ten glyphs, band
// +-0.5 px for ours, spread 2 px for FreeType's). Ours renders from the
// normalized outline (what the shared outline cache holds); FreeType's
// rows include loading the glyph, which BM_Glyph16_FreeTypeLoadOnly
// measures alone.
constexpr const char* kDejaVuSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr char32_t kGlyphs16[] = {U'a', U'g', U'H', U'o', U'W', U'&', U'Ж', U'ю', U'5', U'@'};

int recMove(const FT_Vector* to, void* u) {
  static_cast<tq::text::OutlineRecorder*>(u)->moveTo(float(to->x), float(-to->y));
  return 0;
}
int recLine(const FT_Vector* to, void* u) {
  static_cast<tq::text::OutlineRecorder*>(u)->lineTo(float(to->x), float(-to->y));
  return 0;
}
int recConic(const FT_Vector* c, const FT_Vector* to, void* u) {
  static_cast<tq::text::OutlineRecorder*>(u)->curveTo(float(c->x), float(-c->y), float(to->x), float(-to->y));
  return 0;
}
int recCubic(const FT_Vector*, const FT_Vector*, const FT_Vector*, void*) { return 1; }

struct FreeTypeFace {
  FreeTypeFace() {
    FT_Init_FreeType(&lib);
    FT_Int spread = 2;
    FT_Property_Set(lib, "sdf", "spread", &spread);
    if (FT_New_Face(lib, kDejaVuSans, 0, &face)) face = nullptr;
    if (face) FT_Set_Pixel_Sizes(face, 0, 16);
  }
  ~FreeTypeFace() {
    if (face) FT_Done_Face(face);
    FT_Done_FreeType(lib);
  }
  FT_Library lib = nullptr;
  FT_Face face = nullptr;
};

void BM_Glyph16_Ours(benchmark::State& state) {
  FreeTypeFace ft;
  if (!ft.face) return state.SkipWithError("DejaVu Sans is not installed");
  std::vector<tq::text::NormalizedOutline*> outlines;
  for (char32_t c : kGlyphs16) {
    FT_Load_Char(ft.face, c, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING);
    tq::text::OutlineRecorder rec;
    FT_Outline_Funcs funcs{recMove, recLine, recConic, recCubic, 0, 0};
    FT_Outline_Decompose(&ft.face->glyph->outline, &funcs, &rec);
    const tq::text::TextGlyphOutline o = rec.outline(float(ft.face->units_per_EM), uint32_t(c));
    outlines.push_back(tq::text::normalizeOutline(&o));
  }
  for (auto _ : state)
    for (tq::text::NormalizedOutline* o : outlines) {
      tq::text::AdvancedGlyphImage image;
      tq::text::renderAdvancedGlyph(o, 16, 0.25, 0.0, 0, tq::text::CsmCutoffs{0.5f, -0.5f}, true, &image);
      benchmark::DoNotOptimize(image.bits.data());
    }
  for (tq::text::NormalizedOutline* o : outlines) tq::text::freeNormalizedOutline(o);
}
BENCHMARK(BM_Glyph16_Ours)->Unit(benchmark::kMicrosecond);

void freeTypeGlyphs16(benchmark::State& state, FT_Render_Mode mode, bool render) {
  FreeTypeFace ft;
  if (!ft.face) return state.SkipWithError("DejaVu Sans is not installed");
  for (auto _ : state)
    for (char32_t c : kGlyphs16) {
      FT_Load_Char(ft.face, c, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP);
      if (render) FT_Render_Glyph(ft.face->glyph, mode);
      benchmark::DoNotOptimize(ft.face->glyph->bitmap.buffer);
    }
}
void BM_Glyph16_FreeTypeSdf(benchmark::State& state) { freeTypeGlyphs16(state, FT_RENDER_MODE_SDF, true); }
void BM_Glyph16_FreeTypeGrey(benchmark::State& state) { freeTypeGlyphs16(state, FT_RENDER_MODE_NORMAL, true); }
void BM_Glyph16_FreeTypeLoadOnly(benchmark::State& state) { freeTypeGlyphs16(state, FT_RENDER_MODE_NORMAL, false); }
BENCHMARK(BM_Glyph16_FreeTypeSdf)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Glyph16_FreeTypeGrey)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Glyph16_FreeTypeLoadOnly)->Unit(benchmark::kMicrosecond);

// 200 code points spread over each of ten scripts' blocks.
std::vector<uint32_t> fallbackPoints() {
  struct Block {
    uint32_t first, last;
  };
  const Block blocks[] = {{0x41, 0x24F},   {0x400, 0x4FF},   {0x370, 0x3FF},   {0x600, 0x6FF},   {0x591, 0x5F4},
                          {0x900, 0x97F},  {0xE01, 0xE5B},   {0x4E00, 0x9FFF}, {0xAC00, 0xD7A3}, {0x1F300, 0x1F6FF}};
  std::vector<uint32_t> points;
  for (const Block& b : blocks)
    for (int k = 0; k < 200; ++k) points.push_back(b.first + uint32_t(uint64_t(b.last - b.first) * k / 199));
  return points;
}

// One warm pass, then the timed ones; "found" counts the characters given
// a face.
template <class Resolve>
void timeResolution(benchmark::State& state, size_t points, Resolve resolveAll) {
  int found = resolveAll();
  for (auto _ : state) benchmark::DoNotOptimize(found = resolveAll());
  state.counters["found"] = found;
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(points));
}

// Our walk: for each character the fallback list of its script and block,
// each name's font until one maps the character (fonts the catalog opened
// in the first pass stay open, as in a running player).
void BM_FallbackPerChar_Ours(benchmark::State& state) {
  const std::vector<uint32_t> points = fallbackPoints();
  FixedEngineAllocator alloc(nullptr);
  EngineErrorCode e = 0;
  DeviceFontCatalog* catalog = createDeviceFontCatalog(&alloc, &e);
  FontFallbackTable* table = createFontFallbackTable(&alloc, &e, &catalog->owner);
  installDefaultFallbacks(table);
  auto resolveAll = [&] {
    int found = 0;
    for (uint32_t c : points) {
      FontFallbackIterator* it = createFallbackIterator(table, tq::text::scriptCode(int32_t(c)), int32_t(c),
                                                        tq::text::localeEntries(), nullptr, &e);
      bool hit = false;
      while (!hit && fallbackHasNext(it)) {
        SfntFont* font = fallbackNext(it);
        EngineErrorCode g = 0;
        hit = font != nullptr && glyphForChar(&g, font, c) != 0;
      }
      releaseFallbackIterator(it);
      found += hit;
    }
    return found;
  };
  timeResolution(state, points.size(), resolveAll);
  destroyFontFallbackTable(table, nullptr);
  destroyDeviceFontCatalog(catalog);
}
BENCHMARK(BM_FallbackPerChar_Ours)->Unit(benchmark::kMillisecond);

// The peer: for each character fontconfig's sorted list for the generic
// family, walked until a face's character set has it.
void BM_FallbackPerChar_Fontconfig(benchmark::State& state) {
  const std::vector<uint32_t> points = fallbackPoints();
  FcConfig* config = FcInitLoadConfigAndFonts();
  if (!config) return state.SkipWithError("no fontconfig configuration");
  auto resolveAll = [&] {
    int found = 0;
    for (uint32_t c : points) {
      FcPattern* p = FcPatternCreate();
      FcPatternAddString(p, FC_FAMILY, reinterpret_cast<const FcChar8*>("sans-serif"));
      FcConfigSubstitute(config, p, FcMatchPattern);
      FcDefaultSubstitute(p);
      FcResult result;
      FcFontSet* sorted = FcFontSort(config, p, FcFalse, nullptr, &result);
      bool hit = false;
      for (int k = 0; sorted && k < sorted->nfont && !hit; ++k) {
        FcCharSet* chars = nullptr;
        hit = FcPatternGetCharSet(sorted->fonts[k], FC_CHARSET, 0, &chars) == FcResultMatch &&
              FcCharSetHasChar(chars, c);
      }
      if (sorted) FcFontSetDestroy(sorted);
      FcPatternDestroy(p);
      found += hit;
    }
    return found;
  };
  timeResolution(state, points.size(), resolveAll);
  FcConfigDestroy(config);
}
BENCHMARK(BM_FallbackPerChar_Fontconfig)->Unit(benchmark::kMillisecond);

// A new catalog each round: the family by name, the font made from the
// platform's tables, then "A" mapped and drawn grey at 16 pixels.
void BM_OpenDeviceFontFirstGlyph_Ours(benchmark::State& state) {
  FixedEngineAllocator alloc(nullptr);
  const std::u16string name = u"DejaVu Sans";
  GlyphTransform t;
  t.a = t.d = Fixed(16 << 16);
  for (auto _ : state) {
    EngineErrorCode e = 0;
    DeviceFontCatalog* catalog = createDeviceFontCatalog(&alloc, &e);
    DeviceFontRequest request{reinterpret_cast<const uint16_t*>(name.data()), int32_t(name.size()), 0, 0};
    SfntFont* font = findDeviceFont(&e, catalog, &request);
    if (!font) {
      destroyDeviceFontCatalog(catalog);
      return state.SkipWithError("DejaVu Sans is not installed");
    }
    GlyphScaler* scaler = scalerCreate(&alloc, &e, font, &alloc, kRenderGrey, 0);
    GlyphBitmap bitmap;
    scalerGetBitmap(scaler, &e, glyphForChar(&e, font, 'A'), t, &bitmap);
    benchmark::DoNotOptimize(bitmap.buffer);
    alloc.release(bitmap.buffer);
    scalerDestroy(scaler);
    destroyDeviceFontCatalog(catalog);
  }
}
BENCHMARK(BM_OpenDeviceFontFirstGlyph_Ours)->Unit(benchmark::kMicrosecond);

// The peer from the file's path: FT_New_Face, then "A" loaded unhinted and
// rendered grey at 16 pixels.
void BM_OpenDeviceFontFirstGlyph_FreeType(benchmark::State& state) {
  FT_Library lib = nullptr;
  FT_Init_FreeType(&lib);
  for (auto _ : state) {
    FT_Face face = nullptr;
    if (FT_New_Face(lib, kDejaVuSans, 0, &face)) {
      FT_Done_FreeType(lib);
      return state.SkipWithError("DejaVu Sans is not installed");
    }
    FT_Set_Pixel_Sizes(face, 0, 16);
    FT_Load_Glyph(face, FT_Get_Char_Index(face, 'A'), FT_LOAD_NO_HINTING | FT_LOAD_RENDER);
    benchmark::DoNotOptimize(face->glyph->bitmap.buffer);
    FT_Done_Face(face);
  }
  FT_Done_FreeType(lib);
}
BENCHMARK(BM_OpenDeviceFontFirstGlyph_FreeType)->Unit(benchmark::kMicrosecond);

}  // namespace

}  // namespace bench_font_glyph
