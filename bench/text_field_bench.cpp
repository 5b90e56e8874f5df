// Repainting a text field: a 400 x 300 pixel field of 20 lines of Latin text
// in DejaVu Sans 14 px, beside Pango-cairo showing the same text, font,
// size and width into a cairo image surface of the same size (the layout
// made once, as the field's lines are).
// - Device fonts: text::drawField into a premultiplied canvas (shaped runs,
//   grey glyph coverage from the glyph image cache), warm (the cache filled
//   by an earlier paint) and cold (a fresh renderer each time, so every
//   glyph is scaled again).
// - Embedded fonts (the movie writer's DefineFont3 of the same file, read
//   through a loaded movie as the player reads it): the field's outlines
//   replayed into edges and filled by the stage rasterizer at its factor
//   of 4 into a 32-bit frame; warm keeps the field's picture and builds
//   its edges again, edges-kept keeps the edges too (as the stage does
//   while the node has render data: only the rasterizer runs), cold draws
//   the picture from the field's lines again each time. Images: the same
//   field drawn as glyph images into a premultiplied canvas as device text
//   is (drawFieldImages, one pixel per 20 twips), warm (the images kept by
//   an earlier paint) and fresh (every glyph's image made again, the path
//   the kept images are held equal to).
// - The 10K rows: the same three embedded paths and Pango-cairo on a page of
//   about 10,000 characters (80 lines of about 125) on 1,000 x 1,340 pixels;
//   the device-font page drawn (warm) and laid out again.
// - The plain peers: FreeType's grey glyph bitmaps kept per glyph and
//   composited at whole pixels (drawing), HarfBuzz shaping each paragraph
//   and a greedy wrap at spaces (layout).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <ft2build.h>
#include FT_FREETYPE_H
#include <hb.h>
#include <pango/pangocairo.h>

#include "gc/collector/collector.h"
#include "gc/collector/enter_scope.h"
#include "gc/collector/gc_object.h"
#include "gc/heap/page_heap.h"
#include "font_writer.h"
#include "movie_writer.h"
#include "player/movie/timeline/display_list_recorder.h"
#include "player/movie/timeline/loaded_movie.h"
#include "render/drawing/drawing_edges.h"
#include "render/drawing/drawing_list.h"
#include "surface/image/bitmap_image.h"
#include "render/shapes/shape_test_host.h"
#include "player/core/globals/core_globals.h"
#include "render/raster/fill_source.h"
#include "render/raster/glyph_run.h"
#include "text/antialias/glyph_run_images.h"
#include "text/antialias/table_set.h"
#include "text/fields/device_text_renderer.h"
#include "text/fields/embedded_text_renderer.h"
#include "text/fields/field_drawing.h"
#include "text/fields/rich_edit.h"

namespace bench_text_field {

namespace {

using namespace tq;
using namespace tq::text;

constexpr int kWidth = 400, kHeight = 300;

// The timed work of an iteration, never inlined: the instruction counts
// (bench/text_field_vs_pango.sh) collect only inside it.
template <class F>
__attribute__((noinline)) void timedWork(F&& f) {
  f();
}

struct MallocAllocator final : fonts::EngineAllocator {
  void* allocate(size_t size) override { return std::malloc(size == 0 ? 1 : size); }
  void* reallocate(void* block, size_t size) override { return std::realloc(block, size == 0 ? 1 : size); }
  void release(void* block) override { std::free(block); }
};

// `lines` lines of about `width` + 5 characters, LF-separated (20 of about
// 55 by default).
std::string twentyLines(int lines = 20, size_t width = 50) {
  static const char* words[] = {"quick", "brown", "foxes", "jump", "over", "lazy", "dogs", "while", "seven",
                                "wizards", "hex", "the", "field", "of", "glyphs", "and", "kerned", "pairs"};
  std::string s;
  unsigned k = 0;
  for (int line = 0; line < lines; ++line) {
    std::string l;
    while (l.size() < width) {
      l += words[(k = k * 7 + 3) % 18];
      l += ' ';
    }
    s += l + (line < lines - 1 ? "\n" : "");
  }
  return s;
}

void ensureHeap() {
  if (!processHeap()) {
    HeapConfig config;
    heapInit(config);
  }
}

// The large page: about 10,000 characters in 80 lines on 1,000 x 1,340
// pixels.
constexpr int kBigWidth = 1000, kBigHeight = 1340, kBigLines = 80;
constexpr size_t kBigLineWidth = 120;

void setTwentyLines(RichEdit& edit, int lines = 20, size_t width = 50) {
  const std::string text = twentyLines(lines, width);
  std::u16string units(text.begin(), text.end());
  for (char16_t& c : units)
    if (c == u'\n') c = u'\r';
  edit.replaceAllText(units.data(), int32_t(units.size()));
}

struct DeviceField {
  explicit DeviceField(bool big = false)
      : W(big ? kBigWidth : kWidth), H(big ? kBigHeight : kHeight) {
    ensureHeap();
    collector = std::make_unique<Collector>(CollectorConfig());
    scope = std::make_unique<CollectorEnterScope>(collector.get());
    fonts::EngineErrorCode e = 0;
    catalog = fonts::createDeviceFontCatalog(&alloc, &e);
    renderer = std::make_unique<DeviceTextRenderer>(&alloc, catalog, nullptr);
    root = std::make_unique<GCRoot<RichEdit>>(collector.get(), new (collector.get()) RichEdit(&host, renderer.get()));
    RichEdit* edit = root->get();
    edit->format.init("DejaVu Sans", -280, 0, 0xFF000000u, 10);
    edit->toPixelsX = edit->toPixelsY = 1.0 / 20.0;
    edit->bounds[0] = 2;
    edit->bounds[1] = W - 2;
    edit->bounds[2] = 2;
    edit->bounds[3] = H - 2;
    // The page wraps its lines as the peers' greedy wrap does.
    edit->flags = kEditMultiline | kEditBackground | kEditBorder | (big ? uint32_t(kEditWordWrap) : 0u);
    edit->backgroundColor = 0xFFFFFF;
    if (big)
      setTwentyLines(*edit, kBigLines, kBigLineWidth);
    else
      setTwentyLines(*edit);
    pixels.assign(size_t(W + 1) * (H + 1), 0);
  }
  ~DeviceField() {
    root.reset();
    renderer.reset();
    fonts::destroyDeviceFontCatalog(catalog);
    scope.reset();
    collector.reset();
  }
  void paint(DeviceTextRenderer& r) {
    std::fill(pixels.begin(), pixels.end(), 0u);
    CoverageCanvas canvas{pixels.data(), W + 1, H + 1, W + 1};
    canvas.clipToAll();
    drawField(*root->get(), r, canvas, 0, 0);
  }
  int W, H;
  RichEditHost host;
  MallocAllocator alloc;
  fonts::DeviceFontCatalog* catalog = nullptr;
  std::unique_ptr<DeviceTextRenderer> renderer;
  std::unique_ptr<Collector> collector;
  std::unique_ptr<CollectorEnterScope> scope;
  std::unique_ptr<GCRoot<RichEdit>> root;
  std::vector<uint32_t> pixels;
};

void deviceWarm(benchmark::State& state, bool big) {
  DeviceField field(big);
  field.paint(*field.renderer);
  for (auto _ : state) {
    timedWork([&] {
      field.paint(*field.renderer);
      benchmark::DoNotOptimize(field.pixels.data());
    });
  }
  state.counters["lines"] = field.root->get()->lineCount();
}
void BM_FieldRepaintDeviceWarm(benchmark::State& state) { deviceWarm(state, false); }
BENCHMARK(BM_FieldRepaintDeviceWarm)->Unit(benchmark::kMicrosecond);
void BM_FieldRepaintDevice10K(benchmark::State& state) { deviceWarm(state, true); }
BENCHMARK(BM_FieldRepaintDevice10K)->Unit(benchmark::kMicrosecond);

// The page's layout with device fonts: its text set anew and every line
// shaped and wrapped again (the renderer's kept runs dropped first, so no
// run is answered from an earlier layout).
void BM_FieldLayoutDevice10K(benchmark::State& state) {
  DeviceField field(true);
  const std::string text = twentyLines(kBigLines, kBigLineWidth);
  std::u16string units(text.begin(), text.end());
  for (char16_t& c : units)
    if (c == u'\n') c = u'\r';
  for (auto _ : state) {
    timedWork([&] {
      field.renderer->clearShapedRuns();
      field.root->get()->replaceAllText(units.data(), int32_t(units.size()));
      benchmark::DoNotOptimize(field.root->get()->lineCount());
    });
  }
  state.counters["lines"] = field.root->get()->lineCount();
}
BENCHMARK(BM_FieldLayoutDevice10K)->Unit(benchmark::kMicrosecond);

void BM_FieldRepaintDeviceCold(benchmark::State& state) {
  DeviceField field;
  for (auto _ : state) {
    DeviceTextRenderer fresh(&field.alloc, field.catalog, nullptr);
    field.paint(fresh);
    benchmark::DoNotOptimize(field.pixels.data());
  }
}
BENCHMARK(BM_FieldRepaintDeviceCold)->Unit(benchmark::kMicrosecond);

const char kDejaVu[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr int kFactor = 4;

struct OneFont final : EmbeddedFontSource {
  const CharacterDef* font = nullptr;
  const CharacterDef* fontNamed(const char*, uint32_t) override { return font; }
  void fontDamaged() override {}
};

// The field's outlines as a drawing's fills, as the player's painter makes
// its picture.
struct DrawingSink final : OutlineSink {
  explicit DrawingSink(DrawingList& d) : out(d) {}
  void beginFill(uint32_t argb) override { out.beginFill(argb & 0xFFFFFF, false, (argb >> 24) * 100.0 / 255.0); }
  void moveTo(int32_t x, int32_t y) override { out.moveTo(x, y); }
  void lineTo(int32_t x, int32_t y) override { out.lineTo(x, y); }
  void curveTo(int32_t cx, int32_t cy, int32_t x, int32_t y) override { out.curveTo(cx, cy, x, y); }
  void endFill() override { out.endFill(); }
  DrawingList& out;
};

struct EmbeddedField {
  explicit EmbeddedField(bool big = false)
      : W(big ? kBigWidth : kWidth), H(big ? kBigHeight : kHeight) {
    ensureHeap();
    collector = std::make_unique<Collector>(CollectorConfig());
    scope = std::make_unique<CollectorEnterScope>(collector.get());
    timelineHost = std::make_unique<tq::testing::TimelineTestHost>(collector.get());
    std::vector<uint16_t> codes;
    for (uint16_t c = 32; c < 127; ++c) codes.push_back(c);
    moviewriter::MovieWriter w(10);
    w.frameHeader(0, 11000, 0, 8000)
        .tag(75, moviewriter::fontDefinition(1, moviewriter::fontFromFile(kDejaVu, codes, 20480, "DejaVu Sans")))
        .showFrame()
        .end();
    file = w.file(moviewriter::BodyForm::kPlain);
    movie = std::make_unique<GCRoot<LoadedMovie>>(collector.get(), new (collector.get()) LoadedMovie(timelineHost.get()));
    movie->get()->receiveWhole(file.data(), file.size());
    movie->get()->advance(1);
    source.font = movie->get()->findCharacterById(1);
    renderer = std::make_unique<EmbeddedTextRenderer>(&source);
    root = std::make_unique<GCRoot<RichEdit>>(collector.get(), new (collector.get()) RichEdit(&host, renderer.get()));
    RichEdit* edit = root->get();
    edit->format.init("DejaVu Sans", -280, 0, 0xFF000000u, 10);
    // Embedded-font fields lay out in twips.
    edit->toPixelsX = edit->toPixelsY = 1.0;
    edit->bounds[0] = 40;
    edit->bounds[1] = W * 20 - 40;
    edit->bounds[2] = 40;
    edit->bounds[3] = H * 20 - 40;
    edit->flags = kEditMultiline | kEditBackground | kEditBorder | kEditUseOutlines;
    edit->backgroundColor = 0xFFFFFF;
    if (big)
      setTwentyLines(*edit, kBigLines, kBigLineWidth);
    else
      setTwentyLines(*edit);
    raster.attach(&buffer, nullptr, kFactor);
    raster.setQualityFlags(1);
    target.raster = &raster;
    m.setIdentity(MatrixForm::kFloat);
    m.setScaleFloat(float(kFactor) / 20, float(kFactor) / 20);
    picture();
  }
  ~EmbeddedField() {
    root.reset();
    movie.reset();
    // The collector finalizes the movie, whose timeline leaves the host's
    // list: the host goes last.
    scope.reset();
    collector.reset();
    timelineHost.reset();
  }
  void picture() {
    drawing.clear();
    DrawingSink sink(drawing);
    drawFieldOutlines(*root->get(), *renderer, sink);
  }
  void fill() {
    buildEdges();
    paintEdges();
    target.freeRenderCache();
  }
  void buildEdges() {
    ShapeBuild b;
    b.edges = &target.edges;
    b.fills = &target.fills;
    b.rasterizer = &raster;
    b.minimumWidth = kFactor;
    ColorTransformRecord ct;
    buildDrawingEdges(shapeHost, drawing, b, m, ct, kFactor, 10);
  }
  void paintEdges() {
    raster.reset();
    raster.addBackground(0, 0, 0, false, nullptr, 0);
    raster.addShape(target.edges, target.fills, nullptr, nullptr);
    raster.flush();
  }
  void paintImages() {
    std::fill(pixels.begin(), pixels.end(), 0u);
    CoverageCanvas canvas{pixels.data(), W + 1, H + 1, W + 1};
    canvas.clipToAll();
    drawFieldImages(*root->get(), *renderer, canvas, ImageView{1.0 / 20, 0, 0});
  }
  int W, H;
  std::vector<uint32_t> pixels = std::vector<uint32_t>(size_t(W + 1) * (H + 1), 0u);
  RichEditHost host;
  OneFont source;
  std::unique_ptr<Collector> collector;
  std::unique_ptr<CollectorEnterScope> scope;
  std::unique_ptr<tq::testing::TimelineTestHost> timelineHost;
  std::vector<uint8_t> file;
  std::unique_ptr<GCRoot<LoadedMovie>> movie;
  std::unique_ptr<EmbeddedTextRenderer> renderer;
  std::unique_ptr<GCRoot<RichEdit>> root;
  DrawingList drawing;
  TestShapeHost shapeHost{10};
  MemoryPixelBuffer buffer{&shapeHost, W + 1, H + 1, 2};
  Rasterizer raster{&shapeHost};
  TestShapeTarget target{shapeHost};
  MATRIX m;
};

void BM_FieldRepaintEmbeddedWarm(benchmark::State& state) {
  EmbeddedField field;
  field.fill();
  for (auto _ : state) {
    timedWork([&] {
      field.fill();
      benchmark::DoNotOptimize(field.buffer.pixel32(0, 0));
    });
  }
  state.counters["lines"] = field.root->get()->lineCount();
}
BENCHMARK(BM_FieldRepaintEmbeddedWarm)->Unit(benchmark::kMicrosecond);

// As the stage repaints an unchanged field under a dirty region: the
// node keeps its edges and fills, only the rasterizer runs.
void BM_FieldRepaintEmbeddedEdgesKept(benchmark::State& state) {
  EmbeddedField field;
  field.fill();
  const std::vector<uint8_t> rebuilt = field.buffer.bytes();
  field.buildEdges();
  field.paintEdges();
  if (field.buffer.bytes() != rebuilt) {
    state.SkipWithError("kept edges paint other pixels");
    return;
  }
  for (auto _ : state) {
    field.paintEdges();
    benchmark::DoNotOptimize(field.buffer.pixel32(0, 0));
  }
  field.target.freeRenderCache();
}
BENCHMARK(BM_FieldRepaintEmbeddedEdgesKept)->Unit(benchmark::kMicrosecond);

void BM_FieldRepaintEmbeddedCold(benchmark::State& state) {
  EmbeddedField field;
  for (auto _ : state) {
    field.picture();
    field.fill();
    benchmark::DoNotOptimize(field.buffer.pixel32(0, 0));
  }
}
BENCHMARK(BM_FieldRepaintEmbeddedCold)->Unit(benchmark::kMicrosecond);

void BM_FieldRepaintEmbeddedImagesWarm(benchmark::State& state) {
  EmbeddedField field;
  field.paintImages();
  for (auto _ : state) {
    timedWork([&] {
      field.paintImages();
      benchmark::DoNotOptimize(field.pixels.data());
    });
  }
  state.counters["images"] = double(field.renderer->glyphImageCount());
}
BENCHMARK(BM_FieldRepaintEmbeddedImagesWarm)->Unit(benchmark::kMicrosecond);

void BM_FieldRepaintEmbeddedImagesFresh(benchmark::State& state) {
  EmbeddedField field;
  field.renderer->keepGlyphImages(false);
  for (auto _ : state) {
    timedWork([&] {
      field.paintImages();
      benchmark::DoNotOptimize(field.pixels.data());
    });
  }
}
BENCHMARK(BM_FieldRepaintEmbeddedImagesFresh)->Unit(benchmark::kMicrosecond);

// The same field with advanced anti-aliasing: glyph images rendered from
// distance fields (pixel fitting, the default cutoffs' tables), kept
// across paints as the normal images are, and made afresh each paint.
void BM_FieldRepaintAdvancedImagesWarm(benchmark::State& state) {
  EmbeddedField field;
  const tq::text::AdvancedTextSettings settings;
  field.renderer->setAdvanced(&settings, true);
  field.paintImages();
  for (auto _ : state) {
    timedWork([&] {
      field.paintImages();
      benchmark::DoNotOptimize(field.pixels.data());
    });
  }
  state.counters["images"] = double(field.renderer->glyphImageCount());
}
BENCHMARK(BM_FieldRepaintAdvancedImagesWarm)->Unit(benchmark::kMicrosecond);

void BM_FieldRepaintAdvancedImagesFresh(benchmark::State& state) {
  EmbeddedField field;
  const tq::text::AdvancedTextSettings settings;
  field.renderer->setAdvanced(&settings, true);
  field.renderer->keepGlyphImages(false);
  for (auto _ : state) {
    timedWork([&] {
      field.paintImages();
      benchmark::DoNotOptimize(field.pixels.data());
    });
  }
}
BENCHMARK(BM_FieldRepaintAdvancedImagesFresh)->Unit(benchmark::kMicrosecond);

// As the player's painter now draws the field: the glyph images (kept)
// composited into the field's image at device resolution, then the stage
// rasterizer fills the box with that image (one device pixel per image
// pixel, factor 4), the picture and its edges made again each paint (a
// field whose picture changed). Kept: the node keeps its edges (an
// unchanged field under a dirty region), only the rasterizer runs.
struct StagedImages {
  explicit StagedImages(EmbeddedField& f) : field(f) {
    image.create(BitmapImage::kArgb32, f.W + 1, f.H + 1, nullptr, false, true);
    image.setHasAlpha(true);
  }
  void paint() {
    picture();
    field.fill();
  }
  // The field's image and the drawing that fills the box with it.
  void picture() {
    // As the painter draws it: the field clears what its background does
    // not cover.
    uint8_t* bits = image.getCheckedPixelData();
    CoverageCanvas canvas{reinterpret_cast<uint32_t*>(bits), field.W + 1, field.H + 1, image.rowBytes() / 4};
    canvas.clipToAll();
    drawFieldImages(*field.root->get(), *field.renderer, canvas, ImageView{1.0 / 20, 0, 0, true});
    image.bitsChanged(nullptr, nullptr);
    field.drawing.clear();
    DrawingBitmap fill;
    fill.image = &image;
    fill.matrix = MATRIX{MATRIX::bits(20.0f), 0, 0, MATRIX::bits(20.0f), 0, 0, 1};
    fill.repeat = false;
    fill.smooth = false;
    field.drawing.beginBitmapFill(fill);
    field.drawing.moveTo(0, 0);
    field.drawing.lineTo((field.W + 1) * 20, 0);
    field.drawing.lineTo((field.W + 1) * 20, (field.H + 1) * 20);
    field.drawing.lineTo(0, (field.H + 1) * 20);
    field.drawing.lineTo(0, 0);
    field.drawing.endFill();
  }
  EmbeddedField& field;
  BitmapImage image;
};

void imagesStage(benchmark::State& state, bool big) {
  EmbeddedField field(big);
  StagedImages staged(field);
  staged.paint();
  const uint64_t made = field.renderer->glyphsRasterized();
  for (auto _ : state) {
    timedWork([&] {
      staged.paint();
      benchmark::DoNotOptimize(field.buffer.pixel32(0, 0));
    });
  }
  if (field.renderer->glyphsRasterized() != made) state.SkipWithError("a warm paint rasterized outlines");
  state.counters["chars"] = double(field.root->get()->length());
}
void BM_FieldRepaintEmbeddedImagesStage(benchmark::State& state) { imagesStage(state, false); }
BENCHMARK(BM_FieldRepaintEmbeddedImagesStage)->Unit(benchmark::kMicrosecond);
void BM_FieldRepaintEmbeddedImagesStage10K(benchmark::State& state) { imagesStage(state, true); }
BENCHMARK(BM_FieldRepaintEmbeddedImagesStage10K)->Unit(benchmark::kMicrosecond);

// The same field advanced, as the player draws it: the field's image
// without its glyphs, and the glyphs as one glyph-run fill over it whose
// images come from the process's shared glyph bitmap cache (made at the
// first paint, found there after), painted by the same rasterizer pass.
struct StagedGlyphRun {
  explicit StagedGlyphRun(EmbeddedField& f) : field(f), staged(f) {
    globals.acquire();
    f.renderer->setAdvanced(&settings, true, SharedOutlines{antiAliasingTables(globals, 10), &globals.lock()});
  }
  ~StagedGlyphRun() { globals.release(); }
  void paint() {
    std::vector<GlyphEntry> glyphs;
    std::vector<GlyphSettings> glyphSettings;
    EmbeddedTextRenderer::GlyphRunOut out;
    out.glyphs = &glyphs;
    out.settings = &glyphSettings;
    field.renderer->collectAdvancedGlyphs(&out);
    staged.picture();
    field.renderer->collectAdvancedGlyphs(nullptr);
    entries = glyphs.size();
    field.buildEdges();
    FillSource run;
    run.setKind(FillKind::GlyphRun);
    run.blendMode = 1;
    int32_t key = 0;
    for (FillSource* f = field.target.fills; f; f = f->nextFill) key = std::max(key, int32_t(f->orderKey & 0xffff) + 1);
    run.orderKey = uint32_t(key);
    GlyphRunRecord* record = run.glyphRunData();
    record->setImageCache(glyphRunImages());
    for (size_t i = 0; i < glyphs.size(); ++i) record->addGlyph(glyphs[i], glyphSettings[i]);
    RasterEdge edges[2];
    const int32_t w = (field.W + 1) * kFactor, h = (field.H + 1) * kFactor;
    edges[0].setLine(0, 0, 0, h);
    edges[1].setLine(w, h, w, 0);
    edges[0].next = &edges[1];
    edges[1].next = field.target.edges;
    for (RasterEdge& e : edges) {
      e.fill0 = &run;
      e.rule = kRuleEvenOdd;
    }
    run.nextFill = field.target.fills;
    field.raster.reset();
    field.raster.addBackground(0, 0, 0, false, nullptr, 0);
    run.prepare(&field.raster);
    field.raster.addShape(edges, &run, nullptr, nullptr);
    field.raster.flush();
    run.release();
    field.target.freeRenderCache();
  }
  EmbeddedField& field;
  StagedImages staged;
  CoreGlobals globals;
  AdvancedTextSettings settings;
  size_t entries = 0;
};

void glyphRunStage(benchmark::State& state, bool big) {
  EmbeddedField field(big);
  StagedGlyphRun staged(field);
  staged.paint();
  for (auto _ : state) {
    timedWork([&] {
      staged.paint();
      benchmark::DoNotOptimize(field.buffer.pixel32(0, 0));
    });
  }
  if (!staged.entries) state.SkipWithError("no glyph-run entries");
  state.counters["glyphs"] = double(staged.entries);
}
void BM_FieldRepaintAdvancedGlyphRunStage(benchmark::State& state) { glyphRunStage(state, false); }
BENCHMARK(BM_FieldRepaintAdvancedGlyphRunStage)->Unit(benchmark::kMicrosecond);
void BM_FieldRepaintAdvancedGlyphRunStage10K(benchmark::State& state) { glyphRunStage(state, true); }
BENCHMARK(BM_FieldRepaintAdvancedGlyphRunStage10K)->Unit(benchmark::kMicrosecond);

void imagesKept(benchmark::State& state, bool big) {
  EmbeddedField field(big);
  StagedImages staged(field);
  staged.paint();
  field.buildEdges();
  for (auto _ : state) {
    timedWork([&] {
      field.paintEdges();
      benchmark::DoNotOptimize(field.buffer.pixel32(0, 0));
    });
  }
  field.target.freeRenderCache();
}
void BM_FieldRepaintEmbeddedImagesKept(benchmark::State& state) { imagesKept(state, false); }
BENCHMARK(BM_FieldRepaintEmbeddedImagesKept)->Unit(benchmark::kMicrosecond);
void BM_FieldRepaintEmbeddedImagesKept10K(benchmark::State& state) { imagesKept(state, true); }
BENCHMARK(BM_FieldRepaintEmbeddedImagesKept10K)->Unit(benchmark::kMicrosecond);

// The large page as the stage's outlines, its picture kept (the painter's
// path before kept images).
void BM_FieldRepaintEmbeddedWarm10K(benchmark::State& state) {
  EmbeddedField field(true);
  field.fill();
  for (auto _ : state) {
    timedWork([&] {
      field.fill();
      benchmark::DoNotOptimize(field.buffer.pixel32(0, 0));
    });
  }
  state.counters["chars"] = double(field.root->get()->length());
}
BENCHMARK(BM_FieldRepaintEmbeddedWarm10K)->Unit(benchmark::kMicrosecond);

void pangoRepaint(benchmark::State& state, bool big) {
  const int kWidth = big ? kBigWidth : bench_text_field::kWidth, kHeight = big ? kBigHeight : bench_text_field::kHeight;
  const std::string text = big ? twentyLines(kBigLines, kBigLineWidth) : twentyLines();
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kWidth + 1, kHeight + 1);
  cairo_t* cr = cairo_create(surface);
  PangoLayout* layout = pango_cairo_create_layout(cr);
  PangoFontDescription* desc = pango_font_description_from_string("DejaVu Sans");
  pango_font_description_set_absolute_size(desc, 14 * PANGO_SCALE);
  pango_layout_set_font_description(layout, desc);
  pango_layout_set_width(layout, (kWidth - 4) * PANGO_SCALE);
  pango_layout_set_text(layout, text.data(), int(text.size()));
  auto paint = [&] {
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_rgba(cr, 0, 0, 0, 0);
    cairo_paint(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_rectangle(cr, 0, 0, kWidth + 1, kHeight + 1);
    cairo_fill(cr);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_rectangle(cr, 0.5, 0.5, kWidth, kHeight);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
    cairo_move_to(cr, 2, 2);
    pango_cairo_show_layout(cr, layout);
    cairo_surface_flush(surface);
  };
  paint();
  for (auto _ : state) {
    timedWork([&] {
      paint();
      benchmark::DoNotOptimize(cairo_image_surface_get_data(surface));
    });
  }
  state.counters["lines"] = pango_layout_get_line_count(layout);
  pango_font_description_free(desc);
  g_object_unref(layout);
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
}
void BM_PangoCairoRepaint(benchmark::State& state) { pangoRepaint(state, false); }
BENCHMARK(BM_PangoCairoRepaint)->Unit(benchmark::kMicrosecond);
void BM_PangoCairoRepaint10K(benchmark::State& state) { pangoRepaint(state, true); }
BENCHMARK(BM_PangoCairoRepaint10K)->Unit(benchmark::kMicrosecond);

// The plain peers the device rows are held to: HarfBuzz shaping each
// paragraph at 14 px and a greedy wrap at spaces
// into the same width (the layout), then FreeType's grey glyph bitmaps
// (unhinted, rendered once and kept per glyph) composited over the page at
// whole-pixel origins in premultiplied 32-bit words, after the page's
// clear, white fill and 1 px border (the draw).
struct FreeTypePage {
  explicit FreeTypePage(bool big, int px = 14, const std::string& given = "")
      : W(big ? kBigWidth : kWidth), H(big ? kBigHeight : kHeight), pixels(size_t(W + 1) * (H + 1), 0u) {
    FT_Init_FreeType(&library);
    FT_New_Face(library, kDejaVu, 0, &face);
    FT_Set_Pixel_Sizes(face, 0, FT_UInt(px));
    // HarfBuzz's own font functions (its OpenType tables, no FreeType
    // call per glyph), at `px` (14 px by default) in 1/64 px.
    hb_blob_t* blob = hb_blob_create_from_file(kDejaVu);
    hb_face_t* hbFace = hb_face_create(blob, 0);
    font = hb_font_create(hbFace);
    hb_font_set_scale(font, px * 64, px * 64);
    hb_face_destroy(hbFace);
    hb_blob_destroy(blob);
    buffer = hb_buffer_create();
    glyphs.resize(size_t(face->num_glyphs));
    std::string text = !given.empty() ? given : big ? twentyLines(kBigLines, kBigLineWidth) : twentyLines();
    for (size_t from = 0; from <= text.size();) {
      size_t to = text.find('\n', from);
      if (to == std::string::npos) to = text.size();
      paragraphs.push_back(text.substr(from, to - from));
      from = to + 1;
    }
  }
  ~FreeTypePage() {
    hb_buffer_destroy(buffer);
    hb_font_destroy(font);
    FT_Done_FreeType(library);
  }
  void layout() {
    placed.clear();
    lines = 0;
    const int32_t width64 = (W - 4) * 64;
    const int32_t ascent = int32_t((face->size->metrics.ascender + 63) >> 6);
    const int32_t lineHeight = int32_t((face->size->metrics.ascender - face->size->metrics.descender + 63) >> 6);
    int32_t top = 2;
    for (const std::string& p : paragraphs) {
      hb_buffer_clear_contents(buffer);
      hb_buffer_add_utf8(buffer, p.data(), int(p.size()), 0, int(p.size()));
      hb_buffer_guess_segment_properties(buffer);
      hb_shape(font, buffer, nullptr, 0);
      unsigned n = 0;
      const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buffer, &n);
      const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buffer, &n);
      unsigned start = 0, lastBreak = 0;
      int32_t x = 0, lineX = 0, breakX = 0;
      auto emit = [&](unsigned from, unsigned to, int32_t startX) {
        int32_t pen = startX;
        for (unsigned k = from; k < to; ++k) {
          placed.push_back({info[k].codepoint, 2 * 64 + pen - lineX + pos[k].x_offset, top + ascent});
          pen += pos[k].x_advance;
        }
        top += lineHeight;
        ++lines;
      };
      for (unsigned k = 0; k < n; ++k) {
        const bool space = p[info[k].cluster] == ' ';
        if (!space && x + pos[k].x_advance - lineX > width64 && lastBreak > start) {
          emit(start, lastBreak, lineX);
          start = lastBreak;
          lineX = breakX;
        }
        x += pos[k].x_advance;
        if (space) {
          lastBreak = k + 1;
          breakX = x;
        }
      }
      emit(start, n, lineX);
    }
  }
  struct Glyph {
    std::vector<uint8_t> coverage;
    int w = 0, h = 0, left = 0, top = 0;
    bool made = false;
  };
  const Glyph& glyph(uint32_t id) {
    Glyph& g = glyphs[id];
    if (!g.made) {
      g.made = true;
      if (FT_Load_Glyph(face, id, FT_LOAD_NO_HINTING | FT_LOAD_RENDER) == 0) {
        const FT_Bitmap& b = face->glyph->bitmap;
        g.w = int(b.width);
        g.h = int(b.rows);
        g.left = face->glyph->bitmap_left;
        g.top = face->glyph->bitmap_top;
        g.coverage.resize(size_t(g.w) * size_t(g.h));
        for (int y = 0; y < g.h; ++y)
          std::memcpy(&g.coverage[size_t(y) * size_t(g.w)], b.buffer + ptrdiff_t(y) * b.pitch, size_t(g.w));
      }
    }
    return g;
  }
  // Every glyph bitmap rendered again by the next paint.
  void forgetGlyphs() {
    for (Glyph& g : glyphs) g.made = false;
  }
  // d = s * a + d * (1 - a) per channel, two channels a multiply.
  static uint32_t over(uint32_t s, uint32_t d, uint32_t a) {
    auto scale = [](uint32_t v, uint32_t f) {
      uint32_t rb = (v & 0xFF00FFu) * f + 0x800080u;
      rb = ((rb + ((rb >> 8) & 0xFF00FFu)) >> 8) & 0xFF00FFu;
      uint32_t ag = ((v >> 8) & 0xFF00FFu) * f + 0x800080u;
      ag = (ag + ((ag >> 8) & 0xFF00FFu)) & 0xFF00FF00u;
      return rb | ag;
    };
    return scale(s, a) + scale(d, 255 - a);
  }
  void paint(uint32_t argb = 0xFF000000u) {
    std::fill(pixels.begin(), pixels.end(), 0u);
    const int stride = W + 1;
    std::fill(pixels.begin(), pixels.end(), 0xFFFFFFFFu);
    for (int x = 0; x <= W; ++x) pixels[size_t(x)] = pixels[size_t(H) * stride + x] = 0xFF000000u;
    for (int y = 0; y <= H; ++y) pixels[size_t(y) * stride] = pixels[size_t(y) * stride + W] = 0xFF000000u;
    for (const Placed& p : placed) {
      if (p.baseline - 2 > H - 2) break;
      const Glyph& g = glyph(p.glyph);
      const int ox = ((p.x64 + 32) >> 6) + g.left, oy = p.baseline - g.top;
      const int x0 = std::max(ox, 2), x1 = std::min(ox + g.w, W - 2);
      const int y0 = std::max(oy, 2), y1 = std::min(oy + g.h, H - 2);
      for (int y = y0; y < y1; ++y) {
        const uint8_t* c = &g.coverage[size_t(y - oy) * size_t(g.w) - size_t(ox)];
        uint32_t* row = &pixels[size_t(y) * stride];
        for (int x = x0; x < x1; ++x)
          if (const uint32_t a = c[x]) row[x] = a == 255 ? argb : over(argb, row[x], a);
      }
    }
  }
  struct Placed {
    uint32_t glyph;
    int32_t x64;
    int32_t baseline;
  };
  int W, H;
  std::vector<uint32_t> pixels;
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  hb_font_t* font = nullptr;
  hb_buffer_t* buffer = nullptr;
  std::vector<std::string> paragraphs;
  std::vector<Placed> placed;
  int lines = 0;
  std::vector<Glyph> glyphs;
};

void freeTypeRepaint(benchmark::State& state, bool big) {
  FreeTypePage page(big);
  page.layout();
  page.paint();
  for (auto _ : state) {
    timedWork([&] {
      page.paint();
      benchmark::DoNotOptimize(page.pixels.data());
    });
  }
  state.counters["glyphs"] = double(page.placed.size());
}
void BM_FreeTypeCachedRepaint(benchmark::State& state) { freeTypeRepaint(state, false); }
BENCHMARK(BM_FreeTypeCachedRepaint)->Unit(benchmark::kMicrosecond);
void BM_FreeTypeCachedRepaint10K(benchmark::State& state) { freeTypeRepaint(state, true); }
BENCHMARK(BM_FreeTypeCachedRepaint10K)->Unit(benchmark::kMicrosecond);

void BM_HarfBuzzGreedyWrap10K(benchmark::State& state) {
  FreeTypePage page(true);
  for (auto _ : state) {
    timedWork([&] {
      page.layout();
      benchmark::DoNotOptimize(page.placed.data());
    });
  }
  state.counters["lines"] = double(page.lines);
}
BENCHMARK(BM_HarfBuzzGreedyWrap10K)->Unit(benchmark::kMicrosecond);

// The selection screen's twenty star counts (a game button's total over its
// seven records, up face and down face alike) at 35 px, made afresh: ours
// the counts set into an embedded-font field, laid out and drawn with
// advanced anti-aliasing, every glyph image made again; the peer HarfBuzz
// shaping the same twenty strings and FreeType rendering each glyph again.
// One 400 x 300 field of four lines of five counts stands for the twenty
// fields: the work per glyph is what is compared (both sides also clear
// the same page).
std::string starCounts(char lineBreak) {
  static const char* counts[] = {"0", "3", "12", "45", "7", "0", "103", "28", "1", "9",
                                 "0", "0", "0", "0", "0", "0", "0", "0", "0", "0"};
  std::string s;
  for (int i = 0; i < 20; ++i) s += std::string(counts[i]) + (i == 19 ? "" : i % 5 == 4 ? std::string(1, lineBreak) : " ");
  return s;
}

void BM_StarCountTextsAdvanced(benchmark::State& state) {
  EmbeddedField field;
  const tq::text::AdvancedTextSettings settings;
  field.renderer->setAdvanced(&settings, true);
  field.renderer->keepGlyphImages(false);
  RichEdit& edit = *field.root->get();
  edit.format.init("DejaVu Sans", -700, 0, 0xFF000000u, 10);
  const std::string text = starCounts('\r');
  const std::u16string units(text.begin(), text.end());
  for (auto _ : state) {
    timedWork([&] {
      edit.replaceAllText(units.data(), int32_t(units.size()));
      field.paintImages();
      benchmark::DoNotOptimize(field.pixels.data());
    });
  }
  state.counters["inked"] = double(std::count_if(field.pixels.begin(), field.pixels.end(), [](uint32_t p) { return p != 0 && p != 0xFFFFFFFFu && p != 0xFF000000u; }));
}
BENCHMARK(BM_StarCountTextsAdvanced)->Unit(benchmark::kMicrosecond);

void BM_StarCountTextsFreeTypeHarfBuzz(benchmark::State& state) {
  FreeTypePage page(false, 35, starCounts('\n'));
  for (auto _ : state) {
    timedWork([&] {
      page.layout();
      page.forgetGlyphs();
      page.paint();
      benchmark::DoNotOptimize(page.pixels.data());
    });
  }
  state.counters["glyphs"] = double(page.placed.size());
  state.counters["inked"] = double(std::count_if(page.pixels.begin(), page.pixels.end(), [](uint32_t p) { return p != 0xFFFFFFFFu && p != 0xFF000000u; }));
}
BENCHMARK(BM_StarCountTextsFreeTypeHarfBuzz)->Unit(benchmark::kMicrosecond);

}  // namespace

}  // namespace bench_text_field
