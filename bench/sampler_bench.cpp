// The VM sampler's sampling point with nothing due (one relaxed load and a
// branch) beside the same loop without it, and a due point taking one stack
// sample of 8 frames.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "vm/exec/debug/sampler.h"

namespace bench_sampler {

namespace {

using namespace tq;

class EightFrames final : public SamplerStackSource {
 public:
  int32_t captureStack(SampleFrame* out, int32_t capacity) override {
    int32_t n = capacity < 8 ? capacity : 8;
    for (int32_t i = 0; i < n; ++i) out[i] = SampleFrame{uint64_t(0x1000 + i), i, 0, 0};
    return n;
  }
};

uint64_t stepClock = 0;
uint64_t nextMillisecond() { return stepClock += 1000; }

void BM_LoopWithoutSamplingPoint(benchmark::State& state) {
  uint64_t sum = 0;
  for (auto _ : state) {
    for (int i = 0; i < 1000; ++i) {
      sum += uint64_t(i);
      benchmark::DoNotOptimize(sum);
    }
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}

void BM_SamplingPointNothingDue(benchmark::State& state) {
  EightFrames stack;
  ScriptSampler s(&stack);
  uint64_t sum = 0;
  for (auto _ : state) {
    for (int i = 0; i < 1000; ++i) {
      sum += uint64_t(i);
      s.sampleCheck();
      benchmark::DoNotOptimize(sum);
    }
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}

void BM_DueSamplingPointEightFrames(benchmark::State& state) {
  EightFrames stack;
  ScriptSampler s(&stack, mmapSampleBufferAllocator(), nextMillisecond);
  s.startSampling();
  for (auto _ : state) {
    s.markSampleDue();
    s.sampleCheck();
    if (!s.sampling()) {  // full: start over with an empty buffer
      state.PauseTiming();
      s.clearSamples();
      s.startSampling();
      state.ResumeTiming();
    }
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_LoopWithoutSamplingPoint);
BENCHMARK(BM_SamplingPointNothingDue);
BENCHMARK(BM_DueSamplingPointEightFrames);

}  // namespace

}  // namespace bench_sampler
