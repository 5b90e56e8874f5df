// Cached surfaces in the stage's frame: a 1280 x 800 window of 200 cached
// sprites (each 16 rectangles), 10 % of them moving by whole pixels each
// frame (their images are composited, never painted again), beside the
// same sprites drawn uncached and cairo repainting all their content. And
// a hostile frame on a 320 x 240 window of 20 such sprites: a new sprite
// each frame whose drop shadow (blurred again after it) lies 3,000 pixels
// off, its image over 2,100 x 2,100 pixels, of which the window shows a
// corner.
#include <benchmark/benchmark.h>
#include <cairo.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include "bitmap/filters/box_blur.h"
#include "bitmap/filters/filter_test_support.h"
#include "bitmap/filters/shadow_filters.h"
#include "bitmap/filters/surface_filter.h"
#include "gc/collector/collector.h"
#include "gc/collector/enter_scope.h"
#include "gc/heap/page_heap.h"
#include "render/shapes/shape_test_host.h"
#include "stage/render/stage_root.h"
#include "stage/render/test_shapes.h"

namespace tq::bench_stage_cache {
namespace {

constexpr int kSprites = 200, kRects = 16, kMovers = 20;

// One sprite's content: 16 rectangles in a 60 x 60 pixel cell (pixels).
struct Piece {
  int x, y, w, h;
  uint32_t rgba;
};

std::vector<Piece> pieces() {
  std::mt19937 rng{11};
  std::vector<Piece> out;
  for (int i = 0; i < kRects; ++i)
    out.push_back({int(rng() % 40), int(rng() % 40), 8 + int(rng() % 12), 8 + int(rng() % 12),
                   uint32_t((rng() & 0xffffff00u) | 0xff)});
  return out;
}

struct CacheScene {
  TestShapeHost host;
  CharacterDictionary dict;
  std::unique_ptr<Collector> collector;
  std::unique_ptr<CollectorEnterScope> scope;
  std::unique_ptr<DisplayList> list;
  std::unique_ptr<StageRoot> stage;
  std::unique_ptr<CaptureDisplayContext> context;
  std::vector<CoreDisplayObject*> sprites;  // alive through the stage's tree
  std::mt19937 rng{5};

  explicit CacheScene(bool cached, int count = kSprites, int width = 1280, int height = 800) {
    if (!processHeap()) {
      HeapConfig config;
      heapInit(config);
    }
    collector = std::make_unique<Collector>(CollectorConfig());
    scope = std::make_unique<CollectorEnterScope>(collector.get());
    list = std::make_unique<DisplayList>(collector.get(), &host);
    stage = std::make_unique<StageRoot>(*list, &host);
    context = std::make_unique<CaptureDisplayContext>(&host, width, height);
    stage->setOutputWindow(context.get());
    stage->computeViewMatrix({0, width * 20, 0, height * 20}, {0, width, 0, height}, 2, StageRoot::kShowAll);
    std::vector<const DisplayCharacterDef*> defs;
    uint16_t id = 1;
    for (const Piece& p : pieces()) {
      DisplayCharacterDef d;
      d.id = id;
      d.tagCode = 83;
      d.data = tq::testing::rectangleBody(id, p.x * 20, p.y * 20, (p.x + p.w) * 20,
                                          (p.y + p.h) * 20, p.rgba);
      d.bounds = {p.x * 20, (p.x + p.w) * 20, p.y * 20, (p.y + p.h) * 20};
      defs.push_back(&dict.add(std::move(d)));
      ++id;
    }
    DisplayCharacterDef s;
    s.id = 100;
    s.kind = DisplayCharacterDef::kSprite;
    const DisplayCharacterDef* sprite = &dict.add(std::move(s));
    PlaceRecord rec;
    for (int i = 0; i < count; ++i) {
      rec.depth = i + 1;
      rec.character = sprite;
      rec.matrix.tx = int32_t(rng() % uint32_t(std::max(width - 60, 1))) * 20;
      rec.matrix.ty = int32_t(rng() % uint32_t(std::max(height - 60, 1))) * 20;
      CoreDisplayObject* n = list->placeObject(stage->rootObject(), rec);
      PlaceRecord part;
      part.matrix = MATRIX{};
      for (int k = 0; k < kRects; ++k) {
        part.depth = k + 1;
        part.character = defs[size_t(k)];
        list->placeObject(n, part);
      }
      if (cached) n->setCacheAsBitmap(true);
      sprites.push_back(n);
    }
    stage->renderFrame();
  }
  ~CacheScene() {
    stage.reset();
    context.reset();
    list.reset();
    scope.reset();
    collector.reset();
  }
  // 10 % of the sprites move by 1 to 3 whole pixels.
  void frame() {
    for (int i = 0; i < kMovers; ++i) {
      CoreDisplayObject* n = sprites[rng() % sprites.size()];
      MATRIX m = n->matrix();
      m.tx += (int32_t(rng() % 7) - 3) * 20;
      m.ty += (int32_t(rng() % 7) - 3) * 20;
      n->setMatrix(m);
    }
    stage->renderFrame();
  }
};

void BM_CachedSpritesTenPercentMove(benchmark::State& state) {
  CacheScene s(true);
  const uint64_t repaints = s.stage->cacheRepaints(), copies = s.stage->cacheCopies();
  for (auto _ : state) s.frame();
  state.counters["repaints"] = double(s.stage->cacheRepaints() - repaints);
  state.counters["copies"] = benchmark::Counter(double(s.stage->cacheCopies() - copies), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_CachedSpritesTenPercentMove)->Unit(benchmark::kMillisecond);

void BM_UncachedSpritesTenPercentMove(benchmark::State& state) {
  CacheScene s(false);
  for (auto _ : state) s.frame();
}
BENCHMARK(BM_UncachedSpritesTenPercentMove)->Unit(benchmark::kMillisecond);

// Each frame the last sprite goes and a new one takes its place: a 100 x 13
// pixel rectangle at the window's top left whose filters (a drop shadow
// 3,000 pixels away at 45 degrees, then a blur) make its image 2,100 x
// 2,100 pixels and more. The frame's work is bounded by what the window
// shows of it, not by the image.
void BM_NewFarShadowedSpriteEachFrame(benchmark::State& state) {
  CacheScene s(true, 20, 320, 240);
  FilterTestHost filterHost(1);
  DisplayCharacterDef bar;
  bar.id = 200;
  bar.tagCode = 83;
  bar.data = tq::testing::rectangleBody(200, 0, 0, 2000, 260, 0x3060c0ffu);
  bar.bounds = {0, 2000, 0, 260};
  const DisplayCharacterDef* def = &s.dict.add(std::move(bar));
  auto filters = [&filterHost] {
    auto list = std::make_unique<NodeFilterList>();
    auto shadow = std::make_unique<CoreDropShadowFilter>();
    shadow->distance = 3000;
    shadow->angle = 0.785398;
    shadow->blurX = shadow->blurY = 4;
    shadow->quality = 1;
    list->filters.push_back(std::make_unique<CoreSurfaceFilter>(std::move(shadow), &filterHost));
    list->filters.push_back(std::make_unique<CoreSurfaceFilter>(std::make_unique<CoreBlurFilter>(2, 2, 1), &filterHost));
    return list;
  };
  PlaceRecord rec;
  rec.depth = kSprites + 1;
  rec.character = def;
  rec.matrix.tx = rec.matrix.ty = 200;
  const uint64_t repaints = s.stage->cacheRepaints();
  for (auto _ : state) {
    s.list->removeObjectAtDepth(s.stage->rootObject(), kSprites + 1);
    CoreDisplayObject* n = s.list->placeObject(s.stage->rootObject(), rec);
    n->setFilters(filters());
    s.stage->renderFrame();
  }
  state.counters["repaints"] = benchmark::Counter(double(s.stage->cacheRepaints() - repaints),
                                                  benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_NewFarShadowedSpriteEachFrame)->Unit(benchmark::kMillisecond);

// cairo repainting every sprite's content over the window each frame.
void BM_CairoRepaintsTheContent(benchmark::State& state) {
  std::mt19937 rng{5};
  struct At {
    double x, y;
  };
  std::vector<At> at;
  for (int i = 0; i < kSprites; ++i) at.push_back({double(rng() % 1220), double(rng() % 740)});
  const std::vector<Piece> content = pieces();
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1280, 800);
  cairo_t* cr = cairo_create(surface);
  for (auto _ : state) {
    for (int i = 0; i < kMovers; ++i) {
      At& a = at[rng() % at.size()];
      a.x += double(int(rng() % 7) - 3);
      a.y += double(int(rng() % 7) - 3);
    }
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    for (const At& a : at)
      for (const Piece& p : content) {
        cairo_set_source_rgb(cr, ((p.rgba >> 24) & 255) / 255.0, ((p.rgba >> 16) & 255) / 255.0,
                             ((p.rgba >> 8) & 255) / 255.0);
        cairo_rectangle(cr, a.x + p.x, a.y + p.y, p.w, p.h);
        cairo_fill(cr);
      }
    cairo_surface_flush(surface);
  }
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
}
BENCHMARK(BM_CairoRepaintsTheContent)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tq::bench_stage_cache
