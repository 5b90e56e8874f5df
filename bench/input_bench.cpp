// Pointer input: the stage's hit walk at 10^4 random points over 1,000
// triangles at 1280 x 800 beside cairo's cairo_in_fill on the same paths
// (topmost first, each path's bounding box tried before its fill test, as
// our walk tries bounds before edges); a move that rolls out of one
// 10-deep chain and into another, through the one dispatcher and the
// stage's pointer scene (peer: bench/rollover_peer.js, Node's EventTarget
// dispatching the same number of listener calls); and the per-frame re-test
// under a still pointer over 1,000 objects (the tracking step and the roll
// re-test, through the mouse target cache), beside one uncached walk.
#include <benchmark/benchmark.h>
#include <cairo.h>

#include <memory>
#include <random>
#include <vector>

#include "gc/collector/collector.h"
#include "gc/collector/enter_scope.h"
#include "gc/heap/page_heap.h"
#include "player/core/player/pointer_dispatch.h"
#include "player/display/events/event_dispatcher.h"
#include "player/display/events/test_support.h"
#include "player/display/input/button_tracking.h"
#include "player/display/input/stage_pointer_scene.h"
#include "render/shapes/shape_test_host.h"
#include "stage/render/stage_root.h"
#include "stage/render/test_shapes.h"

namespace tq::bench_input {
namespace {

struct World {
  TestShapeHost host;
  CharacterDictionary dict;
  std::unique_ptr<DisplayList> list;
  std::unique_ptr<Collector> collector;
  std::unique_ptr<CollectorEnterScope> scope;
  std::unique_ptr<StageRoot> stage;
  std::unique_ptr<CaptureDisplayContext> context;
  World() {
    if (!processHeap()) {
      HeapConfig config;
      heapInit(config);
    }
    collector = std::make_unique<Collector>(CollectorConfig());
    scope = std::make_unique<CollectorEnterScope>(collector.get());
    list = std::make_unique<DisplayList>(collector.get(), &host);
    stage = std::make_unique<StageRoot>(*list, &host);
    context = std::make_unique<CaptureDisplayContext>(&host, 1280, 800);
    stage->setOutputWindow(context.get());
    stage->computeViewMatrix({0, 1280 * 20, 0, 800 * 20}, {0, 1280, 0, 800}, 2, StageRoot::kShowAll);
  }
  ~World() {
    stage.reset();
    context.reset();
    scope.reset();
    collector.reset();
  }
  const DisplayCharacterDef* def(uint16_t id, int kind, std::vector<uint8_t> data = {}, SRECT bounds = {}) {
    DisplayCharacterDef d;
    d.id = id;
    d.kind = kind;
    d.tagCode = 83;
    d.data = std::move(data);
    d.bounds = bounds;
    return &dict.add(std::move(d));
  }
  CoreDisplayObject* place(CoreDisplayObject* parent, int32_t depth, const DisplayCharacterDef* d, int32_t tx,
                           int32_t ty) {
    PlaceRecord rec;
    rec.depth = depth;
    rec.character = d;
    rec.matrix.tx = tx;
    rec.matrix.ty = ty;
    return list->placeObject(parent ? parent : stage->rootObject(), rec);
  }
};

// Triangle sizes in twips; positions in pixels.
struct Triangle {
  int32_t w, h, x, y;
};

std::vector<Triangle> triangles() {
  std::mt19937 rng{11};
  std::vector<Triangle> out;
  for (int i = 0; i < 1000; ++i) {
    const int k = i % 8;
    out.push_back({600 + 200 * k, 500 + 150 * k, int32_t(rng() % 1280), int32_t(rng() % 800)});
  }
  return out;
}

std::vector<std::pair<int32_t, int32_t>> points() {
  std::mt19937 rng{5};
  std::vector<std::pair<int32_t, int32_t>> out;
  for (int i = 0; i < 10000; ++i) out.push_back({int32_t(rng() % 1280), int32_t(rng() % 800)});
  return out;
}

// 1,000 sprites, each holding one triangle.
struct TriangleScene {
  World w;
  TriangleScene() {
    const DisplayCharacterDef* sprite = w.def(900, DisplayCharacterDef::kSprite);
    std::vector<const DisplayCharacterDef*> shapes;
    for (int k = 0; k < 8; ++k) {
      const int32_t tw = 600 + 200 * k, th = 500 + 150 * k;
      shapes.push_back(w.def(uint16_t(k + 1), DisplayCharacterDef::kShape,
                             tq::testing::triangleBody(uint16_t(k + 1), tw, th, 0x3060c0ff), {0, tw, 0, th}));
    }
    const std::vector<Triangle> ts = triangles();
    for (size_t i = 0; i < ts.size(); ++i) {
      CoreDisplayObject* s = w.place(nullptr, int32_t(i + 1), sprite, ts[i].x * 20, ts[i].y * 20);
      w.place(s, 1, shapes[i % 8], 0, 0);
    }
    w.stage->renderFrame();  // the paint builds the edges the walk tests
  }
};

void BM_HitTest10kPoints(benchmark::State& state) {
  TriangleScene s;
  const auto ps = points();
  int64_t hits = 0;
  for (auto _ : state)
    for (const auto& [x, y] : ps) hits += s.w.stage->hitObjectAt(x, y) != nullptr;
  state.counters["hits"] = double(hits) / double(state.iterations());
  state.counters["per_point_ns"] =
      benchmark::Counter(double(ps.size()), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_HitTest10kPoints)->Unit(benchmark::kMillisecond);

void BM_CairoInFill10kPoints(benchmark::State& state) {
  const std::vector<Triangle> ts = triangles();
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1280, 800);
  cairo_t* cr = cairo_create(surface);
  struct Path {
    cairo_path_t* path;
    double x0, y0, x1, y1;
  };
  std::vector<Path> paths;
  for (const Triangle& t : ts) {
    const double w = t.w / 20.0, h = t.h / 20.0;
    cairo_new_path(cr);
    cairo_move_to(cr, t.x, t.y + h);
    cairo_line_to(cr, t.x + w / 2, t.y);
    cairo_line_to(cr, t.x + w, t.y + h);
    cairo_close_path(cr);
    paths.push_back({cairo_copy_path(cr), double(t.x), double(t.y), t.x + w, t.y + h});
  }
  const auto ps = points();
  int64_t hits = 0;
  for (auto _ : state) {
    for (const auto& [px, py] : ps) {
      const double x = px + 0.5, y = py + 0.5;
      for (size_t i = paths.size(); i-- > 0;) {
        const Path& p = paths[i];
        if (x < p.x0 || x > p.x1 || y < p.y0 || y > p.y1) continue;
        cairo_new_path(cr);
        cairo_append_path(cr, p.path);
        if (cairo_in_fill(cr, x, y)) {
          ++hits;
          break;
        }
      }
    }
  }
  state.counters["hits"] = double(hits) / double(state.iterations());
  state.counters["per_point_ns"] =
      benchmark::Counter(double(ps.size()), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  for (Path& p : paths) cairo_path_destroy(p.path);
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
}
BENCHMARK(BM_CairoInFill10kPoints)->Unit(benchmark::kMillisecond);

class CountListener final : public EventListener {
 public:
  void handleEvent(Event&) override { ++calls; }
  int64_t calls = 0;
};

// Two 10-deep chains of sprites side by side under one sprite; every node
// of both listens for the move's events. The pointer goes from one leaf to
// the other and back.
void BM_RollOverTenDeep(benchmark::State& state) {
  World w;
  Collector* c = w.collector.get();
  PlayerEvents events(c);
  StagePointerScene scene(c, *w.stage, events);
  PointerDispatcher dispatcher(c, &scene);
  auto* l = new (c) CountListener();
  GCRoot<CountListener> keep(c, l);
  const DisplayCharacterDef* sprite = w.def(900, DisplayCharacterDef::kSprite);
  const DisplayCharacterDef* square =
      w.def(1, DisplayCharacterDef::kShape, tq::testing::rectangleBody(1, 0, 0, 400, 400, 0xff0000ff), {0, 400, 0, 400});
  auto bind = [&](CoreDisplayObject* n, bool listen) {
    auto* d = tq::testing::bindWithPeer(new (c) EventDispatcher(events), n);
    if (listen)
      for (const char* t : {"mouseMove", "mouseOver", "mouseOut", "rollOver", "rollOut"})
        d->addEventListener(internEventType(t), l);
  };
  bind(w.stage->rootObject(), false);
  CoreDisplayObject* common = w.place(nullptr, 1, sprite, 0, 0);
  bind(common, false);
  for (int side = 0; side < 2; ++side) {
    CoreDisplayObject* n = w.place(common, side + 1, sprite, side * 2000, 0);
    bind(n, true);
    for (int i = 1; i < 10; ++i) {
      n = w.place(n, 1, sprite, 0, 0);
      bind(n, true);
    }
    w.place(n, 1, square, 0, 0);
  }
  w.stage->renderFrame();
  int32_t x = 10;
  dispatcher.mouseEvent(w.stage.get(), PointerKind::kMove, x, 10, 0, 0, 10);
  const int64_t before = l->calls;
  for (auto _ : state) {
    x = x == 10 ? 110 : 10;
    dispatcher.mouseEvent(w.stage.get(), PointerKind::kMove, x, 10, 0, 0, 10);
  }
  state.counters["listener_calls"] = double(l->calls - before) / double(state.iterations());
}
BENCHMARK(BM_RollOverTenDeep);

class QuietButtons final : public ButtonTrackingHost {};

// The frame step's re-test under a pointer that does not move, over 1,000
// sprites: the tracking step's target and the roll re-test, both through
// the stage's mouse target cache.
void BM_RetestStillPointer(benchmark::State& state) {
  TriangleScene s;
  World& w = s.w;
  Collector* c = w.collector.get();
  PlayerEvents events(c);
  StagePointerScene scene(c, *w.stage, events);
  PointerDispatcher dispatcher(c, &scene);
  QuietButtons host;
  ButtonTracking buttons(c, host);
  const auto ps = points();
  const int32_t x = ps[0].first, y = ps[0].second;
  dispatcher.mouseEvent(w.stage.get(), PointerKind::kMove, x, y, 0, 0, 10);
  for (auto _ : state) {
    buttons.update(w.stage->mouseTarget(x, y), false, 1);
    dispatcher.mouseEvent(w.stage.get(), PointerKind::kRetest, x, y, 0, 0, 10);
  }
  state.counters["walks"] = double(w.stage->hitWalks());
}
BENCHMARK(BM_RetestStillPointer);

// The same re-test when the display list changed since the last frame (the
// cache is gone: one whole walk).
void BM_RetestAfterAChange(benchmark::State& state) {
  TriangleScene s;
  const auto ps = points();
  const int32_t x = ps[0].first, y = ps[0].second;
  for (auto _ : state) {
    s.w.stage->clearMouseTargetCache();
    benchmark::DoNotOptimize(s.w.stage->mouseTarget(x, y));
  }
}
BENCHMARK(BM_RetestAfterAChange)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tq::bench_input
