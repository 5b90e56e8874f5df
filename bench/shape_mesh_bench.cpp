// GPU shape meshes: what preparing one shape character's mesh costs beside
// what the rasterizer's path pays for the same shape. The shape is the
// shapes benchmark's random walk of 1,000 or 5,000 records (lines and curves of up to
// 200 twips a step, two fills, arg 1: a 2-pixel round-joined stroke over
// every record): it crosses itself thousands of times, so it is close to
// the sweep's worst case rather than a typical character.
// BM_MeshBuild: read, build the edges and sweep the fills (once a
// character). BM_MeshFlatten: the vertex array, the fills' triangles and
// the stroke indices at one pixel scale (again after a zoom past 2x).
// BM_Edges: the rasterizer's edge building of the same definition (paid on
// every invalidation), the peer row.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <vector>

#include "render/gles/gpu_shape_reader.h"
#include "render/shapes/draw_shape.h"
#include "render/shapes/shape_test_host.h"
#include "shape_encoder.h"

namespace bench_shape_mesh {

namespace {

using namespace tq;
using namespace tq::moviewriter;

class PooledHost : public TestShapeHost {
 public:
  RasterEdge* allocateEdge() override {
    if (free_.empty()) {
      store_.emplace_back(new RasterEdge[4096]);
      for (int i = 0; i < 4096; ++i) free_.push_back(&store_.back()[i]);
    }
    RasterEdge* e = free_.back();
    free_.pop_back();
    *e = RasterEdge();
    return e;
  }
  void freeEdge(RasterEdge* e) override { free_.push_back(e); }

 private:
  std::vector<std::unique_ptr<RasterEdge[]>> store_;
  std::vector<RasterEdge*> free_;
};

struct Walk {
  ShapeStyles styles;
  ShapeRecords records{2, 1};
};

void walk(Walk& w, bool stroked, int records) {
  std::mt19937 rng(5000);
  w.styles.fills = {ShapeFill::solid(0x336699ff), ShapeFill::solid(0x993366ff)};
  w.styles.lines = {ShapeLine{40, 0x000000ff, 0, 0x300, {}}};
  w.records.change(std::make_pair(2000, 2000), 1, 2, stroked ? 1 : 0);
  for (int i = 0; i < records; ++i) {
    int32_t a = int32_t(rng() % 400) - 200, b = int32_t(rng() % 400) - 200;
    if (i % 2)
      w.records.line(a, b);
    else
      w.records.curve(a, b, int32_t(rng() % 400) - 200, int32_t(rng() % 400) - 200);
  }
  w.records.end();
}

// The record from the style arrays on, as the GPU reader takes it.
std::vector<uint8_t> meshRecord(bool stroked, int records) {
  Walk w;
  walk(w, stroked, records);
  TagBody body;
  writeShapeStyles(body, w.styles, ShapeForm::forTag(83));
  body.bytes(w.records.finish());
  return body.data();
}

std::vector<uint8_t> definition(bool stroked, int records) {
  Walk w;
  walk(w, stroked, records);
  return shapeDefinition(1, 83, {0, 0, 0, 0}, w.styles, w.records, 4);
}

void BM_MeshBuild(benchmark::State& state) {
  const auto bytes = meshRecord(state.range(0) != 0, int(state.range(1)));
  const gles::GpuShapeData data{bytes.data(), int32_t(bytes.size()), true, false, false};
  gles::ShapeMeshBuilder builder;
  gles::GpuShapeReader reader;
  size_t trapezoids = 0;
  for (auto _ : state) {
    auto list = reader.readShape(builder, data, true);
    benchmark::DoNotOptimize(list.get());
    trapezoids = 0;
    for (const auto& m : list->meshes())
      for (const auto& r : m->regions()) trapezoids += r->trapezoids().size();
  }
  state.counters["trapezoids"] = double(trapezoids);
}

void BM_MeshFlatten(benchmark::State& state) {
  const auto bytes = meshRecord(state.range(0) != 0, int(state.range(1)));
  const gles::GpuShapeData data{bytes.data(), int32_t(bytes.size()), true, false, false};
  gles::ShapeMeshBuilder builder;
  gles::GpuShapeReader reader;
  auto list = reader.readShape(builder, data, true);
  gles::ShapeMesh& m = *list->meshes()[0];
  // Half a pixel at 20 twips a pixel, squared.
  const float tolerance = 100.0f;
  size_t triangles = 0;
  bool ok = true;
  for (auto _ : state) {
    ok = m.flatten(tolerance);
    triangles = 0;
    for (const auto& r : m.regions()) {
      m.triangulate(*r);
      triangles += r->triangleIndices().size() / 3;
    }
    for (const auto& s : m.strokeSets())
      if (s) m.buildStrokeIndices(*s, *m.lineStyle(s->lineIndex()), true, false, tolerance);
    benchmark::DoNotOptimize(m.positions().data());
  }
  state.counters["triangles"] = double(triangles);
  state.counters["vertices"] = double(m.positions().size() / 2);
  // 0: the mesh needs more than 16-bit vertex indices and is refused.
  state.counters["ok"] = ok ? 1 : 0;
}

void BM_Edges(benchmark::State& state) {
  PooledHost host;
  const auto def = definition(state.range(0) != 0, int(state.range(1)));
  MATRIX mx{4 * 65536 / 20, 0, 0, 4 * 65536 / 20, 0, 0, 0};
  for (auto _ : state) {
    TestShapeTarget t(host);
    drawShapeCharacter(t, def.data(), int32_t(def.size()), 83, mx, ColorTransformRecord{}, nullptr, true, false);
    benchmark::DoNotOptimize(t.edges);
  }
}

// Args: stroked, records.
#define SHAPE_MESH_BENCH_ARGS ->Args({0, 1000})->Args({1, 1000})->Args({0, 5000})->Args({1, 5000})->Unit(benchmark::kMillisecond)
BENCHMARK(BM_MeshBuild) SHAPE_MESH_BENCH_ARGS;
BENCHMARK(BM_MeshFlatten) SHAPE_MESH_BENCH_ARGS;
BENCHMARK(BM_Edges) SHAPE_MESH_BENCH_ARGS;
#undef SHAPE_MESH_BENCH_ARGS

}  // namespace

}  // namespace bench_shape_mesh
