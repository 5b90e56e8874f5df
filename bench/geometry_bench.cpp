// Point and rectangle transforms through 16.16 and float matrices.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "geometry/geometry.h"

namespace bench_geometry {

namespace {

// Both forms get the same 30 degree turn and the same offsets, so a fixed row and a float row
// differ only in the matrix form they use.
tq::MATRIX rotated(tq::MatrixForm form) {
  tq::MATRIX m;
  if (form == tq::MatrixForm::kFloat) {
    m.setRotationDegrees(30);
  } else {
    // The angle is in 16.16 here: 30 << 16 is 1966080.
    m.setRotationFixed(30 << 16);
  }
  m.tx = 1234;
  m.ty = -567;
  return m;
}

std::vector<tq::SPOINT> points() {
  std::mt19937 random(1);
  std::vector<tq::SPOINT> v(4096);
  // The fixed seed gives every run the same points, from -100000 to 99999. The cast to int32_t
  // comes before the subtraction, which would wrap if done unsigned: a remainder of 5 becomes
  // -99995.
  for (auto& p : v) p = {int32_t(random() % 200000) - 100000, int32_t(random() % 200000) - 100000};
  return v;
}

void transformPoints(benchmark::State& state, tq::MatrixForm form) {
  tq::MATRIX m = rotated(form);
  std::vector<tq::SPOINT> v = points();
  for (auto _ : state) {
    int64_t sum = 0;
    for (const tq::SPOINT& p : v) {
      tq::SPOINT q = m.transformPoint(p);
      sum += q.x ^ q.y;
    }
    // Using the sum keeps the compiler from dropping the transforms as dead work.
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(v.size()));
}

void transformRects(benchmark::State& state, tq::MatrixForm form) {
  tq::MATRIX m = rotated(form);
  std::vector<tq::SPOINT> v = points();
  for (auto _ : state) {
    int64_t sum = 0;
    for (size_t i = 0; i + 1 < v.size(); i += 2) {
      // Two neighbouring points serve as opposite corners, sorted so that min <= max: (5, -3) and
      // (-2, 7) give x -2..5, y -3..7.
      tq::SRECT r{std::min(v[i].x, v[i + 1].x), std::max(v[i].x, v[i + 1].x),
                  std::min(v[i].y, v[i + 1].y), std::max(v[i].y, v[i + 1].y)};
      tq::SRECT out = m.transformRect(r);
      sum += out.xmin ^ out.ymax;
    }
    benchmark::DoNotOptimize(sum);
  }
  // One item is a rectangle, so 4096 points count as 2048.
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(v.size() / 2));
}

void BM_TransformPointFixed(benchmark::State& s) { transformPoints(s, tq::MatrixForm::kFixed); }
void BM_TransformPointFloat(benchmark::State& s) { transformPoints(s, tq::MatrixForm::kFloat); }
void BM_TransformRectFixed(benchmark::State& s) { transformRects(s, tq::MatrixForm::kFixed); }
void BM_TransformRectFloat(benchmark::State& s) { transformRects(s, tq::MatrixForm::kFloat); }

}  // namespace

BENCHMARK(BM_TransformPointFixed);
BENCHMARK(BM_TransformPointFloat);
BENCHMARK(BM_TransformRectFixed);
BENCHMARK(BM_TransformRectFloat);

}  // namespace bench_geometry
