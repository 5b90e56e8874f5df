// Shapes: parse, edge building and paint of a seeded 1280 x 800 scene of
// 400 curved fills and 400 strokes (widths 1-20 pixels, mixed joins and
// caps), one thread, against cairo drawing the same paths (cairo_fill and
// cairo_stroke, default antialias, ARGB32). Arg 0: fills and strokes, 1:
// fills only, 2: strokes only. Ours at supersampling factor 4.
// BM_Edges5000: building the edges of one 5,000-record shape (paid on
// every invalidation).
#include <benchmark/benchmark.h>
#include <cairo.h>

#include <cmath>
#include <random>
#include <vector>

#include "render/raster/rasterizer.h"
#include "render/shapes/draw_shape.h"
#include "render/shapes/shape_test_host.h"
#include "shape_encoder.h"

namespace bench_shapes {

namespace {

// The timed work of a benchmark, never inlined: bench/raster_vs_cairo.sh
// counts the instructions of one call of it (the call before it warms up).
template <class F>
__attribute__((noinline)) void timedWork(F&& f) {
  f();
}

using namespace tq;
using namespace tq::moviewriter;

// Edges from a free list, as the player's pool hands them out.
class PooledHost : public TestShapeHost {
 public:
  RasterEdge* allocateEdge() override {
    if (free_.empty()) {
      store_.emplace_back(new RasterEdge[4096]);
      for (int i = 0; i < 4096; ++i) free_.push_back(&store_.back()[i]);
    }
    // Taking from the back hands out the edge freed last. freeEdge puts an edge back as its user
    // left it, so the assignment below clears the old contents before reuse.
    RasterEdge* e = free_.back();
    free_.pop_back();
    *e = RasterEdge();
    return e;
  }
  void freeEdge(RasterEdge* e) override { free_.push_back(e); }

 private:
  // Owns the edges in blocks of 4096. free_ only borrows pointers into them, and these stay valid
  // as store_ grows because only the unique_ptrs move. No block is released before the host is
  // destroyed.
  std::vector<std::unique_ptr<RasterEdge[]>> store_;
  std::vector<RasterEdge*> free_;
};

// One quadratic piece: control point, then end point. Its start is the end of the piece before it,
// or sx, sy of the Item for the first.
struct Seg {
  bool curve;
  double cx, cy, x, y;  // pixels
};
// One path held twice: segs in pixels for the cairo row, def as the encoded definition for ours.
// Both come from the same numbers in scene().
struct Item {
  bool fill;
  uint32_t rgba;
  double width;  // pixels
  uint16_t flags;
  double sx, sy;
  std::vector<Seg> segs;
  std::vector<uint8_t> def;
};

std::vector<Item> scene() {
  std::mt19937 rng(38);
  auto uni = [&](double a, double b) { return std::uniform_real_distribution<double>(a, b)(rng); };
  std::vector<Item> items;
  for (int i = 0; i < 800; ++i) {
    Item it;
    it.fill = i % 2 == 0;
    // Red is in the top byte and alpha in the lowest. The OR keeps a fill's alpha at 0x60 or more,
    // so fills blend without vanishing; strokes are made opaque.
    it.rgba = uint32_t(rng()) | 0x60;
    if (!it.fill) it.rgba |= 0xff;
    // Strokes are the odd items, so i / 2 counts them: i = 1 gives width 1, i = 39 gives 20 and i
    // = 41 starts again at 1.
    it.width = 1 + (i / 2) % 20;
    int join = int(rng() % 3), cap = int(rng() % 3);
    // Join in bits 4-5 and the same cap in bits 6-7 and 8-9, since cairo has one cap setting for
    // both ends. Join 2 with cap 1 gives 0x20 | 0x40 | 0x100 = 0x160.
    it.flags = uint16_t(join << 4 | cap << 6 | cap << 8);
    double cx = uni(40, 1240), cy = uni(40, 760), r = uni(15, 70);
    int n = 3 + int(rng() % 4);
    it.sx = cx + r;
    it.sy = cy;
    double px = it.sx, py = it.sy;
    for (int k = 1; k <= n; ++k) {
      double a = 2 * M_PI * k / n, m = 2 * M_PI * (k - 0.5) / n;
      // The last piece reuses the start point itself: sin(2 * pi) is not exactly zero in floating
      // point, and the contour has to end where it began.
      double x = k == n ? it.sx : cx + r * std::cos(a), y = k == n ? it.sy : cy + r * std::sin(a);
      double q = r * uni(0.6, 1.8);
      it.segs.push_back({true, cx + q * std::cos(m), cy + q * std::sin(m), x, y});
      px = x;
      py = y;
    }
    (void)px;
    (void)py;
    // The definition in twips.
    auto tw = [](double v) { return int32_t(std::lround(v * 20)); };
    ShapeStyles st;
    if (it.fill)
      st.fills = {ShapeFill::solid(it.rgba)};
    else
      st.lines = {ShapeLine{uint16_t(tw(it.width)), it.rgba, it.flags, 0x300, {}}};
    ShapeRecords rec(1, 1);
    rec.change(std::make_pair(tw(it.sx), tw(it.sy)), it.fill ? 1 : 0, -1, it.fill ? 0 : 1);
    int32_t x = tw(it.sx), y = tw(it.sy);
    for (const Seg& s : it.segs) {
      int32_t qx = tw(s.cx), qy = tw(s.cy), ex = tw(s.x), ey = tw(s.y);
      // The control point is relative to the pen, the end point relative to the control point: pen
      // 100, control 130, end 150 gives 30 and 20. Differences are taken between rounded
      // positions, so rounding errors do not add up along the path.
      rec.curve(qx - x, qy - y, ex - qx, ey - qy);
      x = ex;
      y = ey;
    }
    rec.end();
    it.def = shapeDefinition(1, 83, {0, 0, 0, 0}, st, rec, 4);
    items.push_back(std::move(it));
  }
  return items;
}

// Built on first use and shared by both rows. That first use falls in the untimed paint() call, so
// encoding the definitions is not measured.
const std::vector<Item>& sceneItems() {
  static const std::vector<Item> items = scene();
  return items;
}

// In mode 2 the comparison (mode == 1) is false, which equals it.fill only for strokes.
bool wanted(const Item& it, int mode) { return mode == 0 || (mode == 1) == it.fill; }

void BM_Scene(benchmark::State& state) {
  int mode = int(state.range(0));
  const int factor = 4;
  PooledHost host;
  MemoryPixelBuffer buffer(&host, 1280, 800, 2);
  Rasterizer r(&host);
  // Scales twips to supersampled units in 16.16 fixed point: 4 * 65536 / 20 = 13107, about 0.2, so
  // the 20 twips of a pixel become 4 samples.
  MATRIX m{factor * 65536 / 20, 0, 0, factor * 65536 / 20, 0, 0, 0};
  auto paint = [&] {
    r.attach(&buffer, nullptr, factor);
    r.setQualityFlags(1);
    r.reset();
    r.addBackground(0xff, 0xff, 0xff, false, nullptr, 0);
    // addShape is handed pointers to each target's edges and fills, so the targets stay alive here
    // until flush() has returned.
    std::vector<std::unique_ptr<TestShapeTarget>> targets;
    targets.reserve(800);
    for (const Item& it : sceneItems()) {
      if (!wanted(it, mode)) continue;
      targets.push_back(std::make_unique<TestShapeTarget>(host));
      TestShapeTarget& t = *targets.back();
      t.raster = &r;
      t.factor = factor;
      drawShapeCharacter(t, it.def.data(), int32_t(it.def.size()), 83, m, ColorTransformRecord{}, nullptr,
                         false, false);
      if (t.edges) r.addShape(t.edges, t.fills, nullptr, nullptr);
    }
    r.flush();
    benchmark::DoNotOptimize(buffer.pixel32(640, 400));
  };
  // Untimed: builds the scene and fills the host's edge pool, so that later calls reuse edges
  // already allocated.
  paint();
  for (auto _ : state) timedWork(paint);
}

void BM_SceneCairo(benchmark::State& state) {
  int mode = int(state.range(0));
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1280, 800);
  cairo_t* cr = cairo_create(s);
  // Indexed by the join and cap numbers that scene() packs into flags. It draws 0 to 2 only, so
  // the two-bit masks below stay inside three entries.
  static const cairo_line_join_t joins[] = {CAIRO_LINE_JOIN_ROUND, CAIRO_LINE_JOIN_BEVEL, CAIRO_LINE_JOIN_MITER};
  static const cairo_line_cap_t caps[] = {CAIRO_LINE_CAP_ROUND, CAIRO_LINE_CAP_BUTT, CAIRO_LINE_CAP_SQUARE};
  auto paint = [&] {
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    for (const Item& it : sceneItems()) {
      if (!wanted(it, mode)) continue;
      cairo_new_path(cr);
      cairo_move_to(cr, it.sx, it.sy);
      double x = it.sx, y = it.sy;
      for (const Seg& g : it.segs) {
        // Cairo has only cubic curves. A quadratic is the cubic whose control points lie two
        // thirds of the way from each end to the quadratic's control point: 0, 60, 90 becomes 0,
        // 40, 70, 90.
        cairo_curve_to(cr, x + 2.0 / 3 * (g.cx - x), y + 2.0 / 3 * (g.cy - y), g.x + 2.0 / 3 * (g.cx - g.x),
                       g.y + 2.0 / 3 * (g.cy - g.y), g.x, g.y);
        x = g.x;
        y = g.y;
      }
      uint32_t c = it.rgba;
      cairo_set_source_rgba(cr, (c >> 24) / 255.0, ((c >> 16) & 255) / 255.0, ((c >> 8) & 255) / 255.0,
                            (c & 255) / 255.0);
      if (it.fill) {
        cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
        cairo_fill(cr);
      } else {
        cairo_set_line_width(cr, it.width);
        cairo_set_line_join(cr, joins[(it.flags >> 4) & 3]);
        cairo_set_line_cap(cr, caps[(it.flags >> 6) & 3]);
        cairo_set_miter_limit(cr, 3.0);
        cairo_stroke(cr);
      }
    }
    cairo_surface_flush(s);
    benchmark::DoNotOptimize(cairo_image_surface_get_data(s)[0]);
  };
  paint();
  for (auto _ : state) timedWork(paint);
  cairo_destroy(cr);
  cairo_surface_destroy(s);
}

// Arg 1: with a 2-pixel round-joined stroke over every record; 0: fills only.
std::vector<uint8_t> bigShape(bool stroked) {
  std::mt19937 rng(5000);
  ShapeStyles st;
  st.fills = {ShapeFill::solid(0x336699ff), ShapeFill::solid(0x993366ff)};
  st.lines = {ShapeLine{40, 0x000000ff, 0, 0x300, {}}};
  ShapeRecords rec(2, 1);
  rec.change(std::make_pair(2000, 2000), 1, 2, stroked ? 1 : 0);
  for (int i = 0; i < 5000; ++i) {
    int32_t a = int32_t(rng() % 400) - 200, b = int32_t(rng() % 400) - 200;
    if (i % 2)
      rec.line(a, b);
    else
      rec.curve(a, b, int32_t(rng() % 400) - 200, int32_t(rng() % 400) - 200);
  }
  rec.end();
  return shapeDefinition(1, 83, {0, 0, 0, 0}, st, rec, 4);
}

void BM_Edges5000(benchmark::State& state) {
  PooledHost host;
  auto def = bigShape(state.range(0) != 0);
  size_t edges = 0;
  MATRIX m{4 * 65536 / 20, 0, 0, 4 * 65536 / 20, 0, 0, 0};
  for (auto _ : state) {
    TestShapeTarget t(host);
    drawShapeCharacter(t, def.data(), int32_t(def.size()), 83, m, ColorTransformRecord{}, nullptr, true, false);
    benchmark::DoNotOptimize(t.edges);
    // Reset in each round, so the counter reports the edges of one build and not a sum. The count
    // itself runs inside the timed loop.
    edges = 0;
    for (RasterEdge* e = t.edges; e; e = e->next) ++edges;
  }
  state.counters["edges"] = double(edges);
}

BENCHMARK(BM_Scene)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SceneCairo)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Edges5000)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

}  // namespace bench_shapes
