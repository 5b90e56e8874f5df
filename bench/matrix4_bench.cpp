// The 4x4 float matrix library: 10^6 multiplies and 10^6 decompositions per
// iteration (the rows of bench/matrix4_peer.js, the same loops written
// plainly in Node over Float32Array).
#include <benchmark/benchmark.h>

#include "geometry/space/matrix4.h"

namespace bench_matrix4 {

namespace {

constexpr int kRounds = 1000000;

// A rotation by a small angle about a skew axis with a translation: the
// product stays bounded over 10^6 steps.
tq::Matrix4 step() {
  tq::Matrix4 m;
  tq::Matrix4::axisAngleRotation(m, {0.48f, 0.6f, 0.64f, 0}, true, 0.001);
  tq::Matrix4::translation(m, false, 0.5f, -0.25f, 0.125f);
  return m;
}

void BM_Matrix4Multiply(benchmark::State& state) {
  const tq::Matrix4 s = step();
  for (auto _ : state) {
    tq::Matrix4 m;
    for (int i = 0; i < kRounds; ++i) tq::Matrix4::multiply(m, m, s);
    benchmark::DoNotOptimize(m);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kRounds);
}
BENCHMARK(BM_Matrix4Multiply)->Unit(benchmark::kMillisecond);

void BM_Matrix4Decompose(benchmark::State& state) {
  tq::Matrix4 m = step();
  tq::Matrix4::scaleRows(m, false, 2, 3, 4);
  for (auto _ : state) {
    float sum = 0;
    for (int i = 0; i < kRounds; ++i) {
      tq::Float4 t;
      tq::Matrix4 r;
      float s[3];
      m.m[12] = float(i & 1023);  // a different matrix each round
      tq::Matrix4::decompose(m, t, r, s);
      sum += r.m[0] + s[0] + t.x;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kRounds);
}
BENCHMARK(BM_Matrix4Decompose)->Unit(benchmark::kMillisecond);

}  // namespace

}  // namespace bench_matrix4
