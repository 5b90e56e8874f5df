// The display list and its render pass: 10^4 timeline placements a frame,
// the stage frame step at 1280 x 800 with 1,000 rectangles (a full repaint,
// and a frame in which 10 % of them moved) beside cairo filling the same
// rectangles over the whole window, and a dispatch through a 10-deep chain
// with capture and bubble listeners, one or three a level (Node peer:
// bench/dispatch_peer.js).
#include <benchmark/benchmark.h>
#include <cairo.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include "gc/collector/collector.h"
#include "gc/collector/enter_scope.h"
#include "gc/heap/page_heap.h"
#include "player/display/events/event_dispatcher.h"
#include "player/display/events/test_support.h"
#include "render/shapes/shape_test_host.h"
#include "stage/render/stage_root.h"
#include "stage/render/test_shapes.h"

namespace tq::bench_display {
namespace {

// The timed work of a frame benchmark, never inlined: bench/raster_vs_cairo.sh
// counts the instructions of one call of it (a frame before it warms up).
template <class F>
__attribute__((noinline)) void timedWork(F&& f) {
  f();
}

struct World {
  TestShapeHost host;
  CharacterDictionary dict;
  std::unique_ptr<DisplayList> list;
  std::unique_ptr<Collector> collector;
  std::unique_ptr<CollectorEnterScope> scope;
  World() {
    if (!processHeap()) {
      HeapConfig config;
      heapInit(config);
    }
    collector = std::make_unique<Collector>(CollectorConfig());
    scope = std::make_unique<CollectorEnterScope>(collector.get());
    list = std::make_unique<DisplayList>(collector.get(), &host);
  }
  ~World() {
    scope.reset();
    collector.reset();
  }
  const DisplayCharacterDef* rect(uint16_t id, int32_t w, int32_t h, uint32_t rgba) {
    DisplayCharacterDef d;
    d.id = id;
    d.tagCode = 83;
    d.data = tq::testing::rectangleBody(id, 0, 0, w, h, rgba);
    d.bounds = {0, w, 0, h};
    return &dict.add(std::move(d));
  }
};

void BM_Placements10k(benchmark::State& state) {
  World w;
  const DisplayCharacterDef* def = w.rect(1, 200, 200, 0xff0000ff);
  GCRoot<CoreDisplayObject> root(w.collector.get(), CoreDisplayObject::create(*w.list));
  PlaceRecord rec;
  rec.character = def;
  rec.name = "n";
  for (auto _ : state) {
    for (int32_t d = 1; d <= 10000; ++d) {
      rec.depth = d;
      benchmark::DoNotOptimize(w.list->placeObject(root.get(), rec));
    }
    state.PauseTiming();
    w.list->removeAllChildren(root.get());
    w.collector->collect(false);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_Placements10k)->Unit(benchmark::kMillisecond);

struct Scene {
  World w;
  std::unique_ptr<StageRoot> stage;
  std::unique_ptr<CaptureDisplayContext> context;
  std::vector<CoreDisplayObject*> nodes;  // kept alive by the stage's tree
  std::mt19937 rng{7};
  Scene() {
    stage = std::make_unique<StageRoot>(*w.list, &w.host);
    context = std::make_unique<CaptureDisplayContext>(&w.host, 1280, 800);
    stage->setOutputWindow(context.get());
    stage->computeViewMatrix({0, 1280 * 20, 0, 800 * 20}, {0, 1280, 0, 800}, 2, StageRoot::kShowAll);
    std::vector<const DisplayCharacterDef*> defs;
    for (int i = 0; i < 8; ++i)
      defs.push_back(w.rect(uint16_t(i + 1), 400 + 200 * i, 300 + 150 * i, (rng() & 0xffffff00u) | 0xff));
    PlaceRecord rec;
    for (int i = 0; i < 1000; ++i) {
      rec.depth = i + 1;
      rec.character = defs[size_t(i) % defs.size()];
      rec.matrix.tx = int32_t(rng() % (1280 * 20));
      rec.matrix.ty = int32_t(rng() % (800 * 20));
      nodes.push_back(w.list->placeObject(stage->rootObject(), rec));
    }
    stage->renderFrame();
  }
  ~Scene() {
    stage.reset();
    context.reset();
  }
};

void BM_FrameFullRepaint(benchmark::State& state) {
  Scene s;
  for (auto _ : state) {
    timedWork([&] {
      s.stage->invalidateAll();
      s.stage->renderFrame();
    });
  }
}
BENCHMARK(BM_FrameFullRepaint)->Unit(benchmark::kMillisecond);

// Nudges `movers` of the given nodes (random picks of all of them when
// `pick` is null) by up to 2 pixels, renders, and answers the share of the
// window painted.
double moveAndRender(Scene& s, int movers, const std::vector<CoreDisplayObject*>* pick) {
  for (int i = 0; i < movers; ++i) {
    CoreDisplayObject* n = pick ? (*pick)[size_t(i)] : s.nodes[s.rng() % s.nodes.size()];
    MATRIX m = n->matrix();
    m.tx += int32_t(s.rng() % 81) - 40;
    m.ty += int32_t(s.rng() % 81) - 40;
    n->setMatrix(m);
  }
  s.stage->clearPresentedRegion();
  s.stage->renderFrame();
  double painted = 0;
  for (int i = 0; i < s.stage->presentedCount(); ++i) {
    const SRECT& r = s.stage->presentedRect(i);
    painted += double(r.xmax - r.xmin) * double(r.ymax - r.ymin);
  }
  return painted / (1280.0 * 800.0);
}

// Arg: how many of the 1,000 rectangles move each frame (100 is 10 %),
// picked anywhere in the window. The counter `painted` is the share of the
// window repainted per frame: the dirty list keeps at most four rectangles,
// so movers scattered over the window merge into nearly all of it.
void BM_FrameSomeMoving(benchmark::State& state) {
  Scene s;
  const int movers = int(state.range(0));
  double painted = 0;
  for (auto _ : state) timedWork([&] { painted += moveAndRender(s, movers, nullptr); });
  state.counters["painted"] = painted / double(state.iterations());
}
BENCHMARK(BM_FrameSomeMoving)->Arg(100)->Arg(10)->Arg(1)->Unit(benchmark::kMillisecond);

// 100 movers (10 %) that lie together: the ones nearest the top left corner.
void BM_FrameClusterMoving(benchmark::State& state) {
  Scene s;
  std::vector<CoreDisplayObject*> near(s.nodes);
  auto distance = [](CoreDisplayObject* n) {
    const MATRIX& m = n->matrix();
    return double(m.tx) * m.tx + double(m.ty) * m.ty;
  };
  std::sort(near.begin(), near.end(), [&](auto* a, auto* b) { return distance(a) < distance(b); });
  near.resize(100);
  double painted = 0;
  for (auto _ : state) painted += moveAndRender(s, 100, &near);
  state.counters["painted"] = painted / double(state.iterations());
}
BENCHMARK(BM_FrameClusterMoving)->Unit(benchmark::kMillisecond);

struct CairoRect {
  double x, y, w, h, r, g, b;
};

void cairoFrame(cairo_t* cr, cairo_surface_t* surface, const std::vector<CairoRect>& rects) {
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  for (const CairoRect& r : rects) {
    cairo_set_source_rgb(cr, r.r, r.g, r.b);
    cairo_rectangle(cr, r.x, r.y, r.w, r.h);
    cairo_fill(cr);
  }
  cairo_surface_flush(surface);
}

void BM_CairoFullRepaint(benchmark::State& state) {
  std::mt19937 rng{7};
  using R = CairoRect;
  std::vector<R> rects;
  for (int i = 0; i < 1000; ++i) {
    int k = i % 8;
    rects.push_back({double(rng() % 1280), double(rng() % 800), (400 + 200 * k) / 20.0, (300 + 150 * k) / 20.0,
                     (rng() % 256) / 255.0, (rng() % 256) / 255.0, (rng() % 256) / 255.0});
  }
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1280, 800);
  cairo_t* cr = cairo_create(surface);
  cairoFrame(cr, surface, rects);
  for (auto _ : state) timedWork([&] { cairoFrame(cr, surface, rects); });
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
}
BENCHMARK(BM_CairoFullRepaint)->Unit(benchmark::kMillisecond);

class CountListener final : public EventListener {
 public:
  void handleEvent(Event&) override { ++calls; }
  int calls = 0;
};

class KeptCountListeners final : public GCTraceableObject {
 public:
  explicit KeptCountListeners(Collector* c) : all(c) {}
  bool gcTrace(Collector* c, size_t) override {
    all.trace(c);
    return false;
  }
  PointerList<CountListener> all;
};

// The argument is the listeners per level (distinct ones, as the peer's).
void BM_DispatchTenDeep(benchmark::State& state) {
  World w;
  PlayerEvents events(w.collector.get());
  w.list->setEvents(&events);
  const char* type = internEventType("ping");
  const int perLevel = int(state.range(0));
  GCRoot<EventDispatcher> top(
      w.collector.get(), tq::testing::bindWithPeer(new (w.collector.get()) EventDispatcher(events),
                                                   CoreDisplayObject::create(*w.list)));
  EventDispatcher* leaf = top.get();
  // Roots of the listeners: a collected list held by a root.
  GCRoot<KeptCountListeners> keep(w.collector.get(),
                                  new (w.collector.get()) KeptCountListeners(w.collector.get()));
  auto listenTo = [&](EventDispatcher* d, bool capture) {
    for (int k = 0; k < perLevel; ++k) {
      auto* l = new (w.collector.get()) CountListener();
      keep->all.add(l);
      d->addEventListener(type, l, capture);
    }
  };
  listenTo(top.get(), true);
  for (int i = 0; i < 9; ++i) {
    auto* d = tq::testing::bindWithPeer(new (w.collector.get()) EventDispatcher(events),
                                        CoreDisplayObject::create(*w.list));
    w.list->addChild(leaf->node(), d->node());
    listenTo(d, i % 2 == 0);
    leaf = d;
  }
  for (auto _ : state) {
    Event* e = new (w.collector.get()) Event(type, true, false);
    leaf->dispatchEvent(*e);
  }
  int calls = 0;
  for (uint32_t i = 0; i < keep->all.length(); ++i) calls += keep->all.get(i)->calls;
  benchmark::DoNotOptimize(calls);
}
BENCHMARK(BM_DispatchTenDeep)->Arg(1)->Arg(3);

}  // namespace
}  // namespace tq::bench_display
