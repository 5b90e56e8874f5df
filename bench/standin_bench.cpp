// The platform stand-ins beside their peers:
// - present and read-back of a 1280x800 frame (EAGL over surfaceless EGL,
//   llvmpipe) beside a memcpy of the same 4 MB;
// - an empty main run-loop turn beside a std::function call;
// - a 1280x800 bitmap-context fill (cairo) beside memset;
// - real-time display-link jitter over 600 ticks (p50/p99 counters, in
//   microseconds of lateness against each refresh).
#include <GLES2/gl2.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

#include "standin/coregraphics/bitmap_context.h"
#include "standin/corefoundation/run_loop.h"
#include "standin/eagl/eagl.h"
#include "standin/host/host_clock.h"
#include "standin/quartzcore/display_link.h"

namespace tq::standin::bench_standin {
namespace {

constexpr int kW = 1280, kH = 800;

void BM_PresentReadback(benchmark::State& state) {
  Ref<eagl::EAGLContext> context = eagl::EAGLContext::initWithAPI(eagl::kEAGLRenderingAPIOpenGLES2);
  // Without a current context the GL calls below have nothing to act on, so the run is reported as
  // skipped.
  if (!context || !eagl::EAGLContext::setCurrentContext(context.get())) {
    state.SkipWithError("no GL context");
    return;
  }
  auto layer = quartzcore::CAEAGLLayer::layer();
  layer->setBounds(coregraphics::CGRectMake(0, 0, kW, kH));
  GLuint fbo = 0, rb = 0;
  glGenFramebuffers(1, &fbo);
  glGenRenderbuffers(1, &rb);
  glBindFramebuffer(GL_FRAMEBUFFER, fbo);
  glBindRenderbuffer(GL_RENDERBUFFER, rb);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, rb);
  // The storage takes its size from the layer, so the bounds must be set, and the renderbuffer
  // bound, before this call.
  context->renderbufferStorage(GL_RENDERBUFFER, layer.get());
  glViewport(0, 0, kW, kH);
  int frame = 0;
  for (auto _ : state) {
    // Red flips between 0 and 1, so no frame equals the one before it.
    glClearColor((frame++ & 1) ? 1.f : 0.f, 0.5f, 0.25f, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    context->presentRenderbuffer(GL_RENDERBUFFER);
  }
  // One frame is 1280 * 800 * 4 = 4,096,000 bytes.
  state.SetBytesProcessed(state.iterations() * int64_t{kW} * kH * 4);
  eagl::EAGLContext::setCurrentContext(nullptr);
}
BENCHMARK(BM_PresentReadback)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_MemcpyFrame(benchmark::State& state) {
  std::vector<uint8_t> a(size_t{kW} * kH * 4, 1), b(a.size());
  for (auto _ : state) {
    std::memcpy(b.data(), a.data(), a.size());
    benchmark::DoNotOptimize(b.data());
    // Makes the compiler assume the copied bytes are read, so the copy can't be dropped.
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * int64_t(a.size()));
}
BENCHMARK(BM_MemcpyFrame)->Unit(benchmark::kMillisecond);

void BM_EmptyRunLoopTurn(benchmark::State& state) {
  // Sets the mode here rather than inheriting it from whichever benchmark ran before.
  host::hostClock().reset(host::ClockMode::Virtual);
  CFRunLoop* loop = CFRunLoop::main();
  for (auto _ : state) {
    benchmark::DoNotOptimize(loop->runUntil(0));
  }
}
BENCHMARK(BM_EmptyRunLoopTurn);

void BM_StdFunctionCall(benchmark::State& state) {
  int counter = 0;
  std::function<void()> fn = [&counter] { ++counter; };
  for (auto _ : state) {
    fn();
    // Makes the counter observable after each call, so the increments can't be folded into one.
    benchmark::DoNotOptimize(counter);
  }
}
BENCHMARK(BM_StdFunctionCall);

void BM_CGFillFrame(benchmark::State& state) {
  std::vector<uint8_t> pixels(size_t{kW} * kH * 4);
  // The context draws straight into `pixels`, 8 bits a component and 5,120 bytes a row, so the
  // vector must outlive it.
  coregraphics::CGContextRef c =
      coregraphics::CGBitmapContextCreate(pixels.data(), kW, kH, 8, kW * 4, nullptr, 0x2006);
  int frame = 0;
  for (auto _ : state) {
    coregraphics::CGContextSetRGBFillColor(c, (frame++ & 1) ? 1 : 0, 0.5, 0.25, 1);
    coregraphics::CGContextFillRect(c, coregraphics::CGRectMake(0, 0, kW, kH));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * int64_t(pixels.size()));
  coregraphics::CGContextRelease(c);
}
BENCHMARK(BM_CGFillFrame)->Unit(benchmark::kMillisecond);

void BM_MemsetFrame(benchmark::State& state) {
  std::vector<uint8_t> pixels(size_t{kW} * kH * 4);
  int frame = 0;
  for (auto _ : state) {
    std::memset(pixels.data(), (frame++ & 1) ? 0xFF : 0x40, pixels.size());
    benchmark::DoNotOptimize(pixels.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * int64_t(pixels.size()));
}
BENCHMARK(BM_MemsetFrame)->Unit(benchmark::kMillisecond);

// 600 ticks on the real clock (ten seconds): how late each tick runs after
// its refresh.
void BM_DisplayLinkJitter(benchmark::State& state) {
  for (auto _ : state) {
    host::hostClock().reset(host::ClockMode::Real);
    std::vector<int64_t> late;
    // Reserved up front so that no tick pays for a reallocation.
    late.reserve(600);
    auto link = quartzcore::CADisplayLink::displayLinkWithTarget([&](quartzcore::CADisplayLink* l) {
      // The timestamp is in seconds; adding 0.5 before the cast rounds to the nearest microsecond,
      // so 0.0166667 s gives 16667, not 16666.
      late.push_back(host::hostClock().nowMicros() - static_cast<int64_t>(l->timestamp() * 1e6 + 0.5));
      if (late.size() == 600) CFRunLoop::main()->stop();
    });
    link->addToRunLoop(CFRunLoop::main());
    // With no deadline, the stop at the 600th tick is what ends this call.
    CFRunLoop::main()->runUntil(host::kNoDeadline);
    // The callback holds `late` by reference, so the link is shut down before the vector is sorted
    // and destroyed.
    link->invalidate();
    std::sort(late.begin(), late.end());
    state.counters["ticks"] = static_cast<double>(late.size());
    state.counters["p50_us"] = static_cast<double>(late[late.size() / 2]);
    // With 600 sorted values this is index 594, leaving five later ticks above it; p50 is index
    // 300.
    state.counters["p99_us"] = static_cast<double>(late[late.size() * 99 / 100]);
    state.counters["max_us"] = static_cast<double>(late.back());
  }
  host::hostClock().reset(host::ClockMode::Virtual);
}
// One iteration already holds 600 ticks, and a further one would overwrite the counters.
BENCHMARK(BM_DisplayLinkJitter)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace tq::standin::bench_standin
