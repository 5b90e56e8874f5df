// Filter chains on the GPU renderer (llvmpipe) beside the software filters
// that compute the same pixels, over a 512 x 512 anti-aliased star:
// - BM_ChainSoftware/N: the software filter, as the cache update runs it
//   (CoreSurfaceFilter::apply into a buffer of the output's size, one
//   thread: the blur and the shadow family's box passes are running sums);
// - BM_ChainGl/N: the same filter through GLRenderer::applyFilters onto a
//   1024 x 1024 framebuffer, the source already a texture and the programs
//   linked, glFinish included (real time is the whole work; llvmpipe's
//   threads do it).
// N picks the filter: 0 blur 4 q1, 1 blur 16 q3, 2 blur 64 q2, 3 drop
// shadow 8 q2, 4 glow 16 q3, 5 bevel 6 q1, 6 gradient glow 24 q2.
// Compare real time, GL over software, in one run with
//   --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true
// so the two alternate under the same load.
#include <GLES2/gl2.h>
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "bitmap/filters/box_blur.h"
#include "bitmap/filters/filter_test_support.h"
#include "bitmap/filters/shadow_filters.h"
#include "bitmap/filters/surface_filter.h"
#include "render/gles/gl_renderer.h"
#include "render/gles/gpu_filters.h"
#include "standin/eagl/eagl.h"

namespace tq::gles::bench_filter_chain {
namespace {

constexpr int32_t kImage = 512, kTarget = 1024;

std::unique_ptr<CoreBitmapFilter> makeFilter(int64_t which) {
  auto shadow = [](std::unique_ptr<CoreDropShadowFilter> d, double blur, int32_t quality) {
    d->color = 0xcc102060u, d->secondColor = 0xff000000u;
    d->blurX = d->blurY = blur, d->quality = quality, d->distance = 6, d->angle = 0.8;
    return std::unique_ptr<CoreBitmapFilter>(std::move(d));
  };
  switch (which) {
    case 0: return std::make_unique<CoreBlurFilter>(4, 4, 1);
    case 1: return std::make_unique<CoreBlurFilter>(16, 16, 3);
    case 2: return std::make_unique<CoreBlurFilter>(64, 64, 2);
    case 3: return shadow(std::make_unique<CoreDropShadowFilter>(), 8, 2);
    case 4: return shadow(std::make_unique<CoreGlowFilter>(), 16, 3);
    case 5: return shadow(std::make_unique<CoreBevelFilter>(), 6, 1);
    default: {
      auto g = std::make_unique<CoreGradientFilter>(false);
      const uint32_t colors[2] = {0x00ffff00u, 0xffff0000u};
      const uint8_t ratios[2] = {0, 255};
      g->setStops(2, colors, ratios);
      return shadow(std::move(g), 24, 2);
    }
  }
}

MemoryPixelBuffer& star(FilterTestHost& host) {
  static std::unique_ptr<MemoryPixelBuffer> image = [&] {
    auto b = host.buffer(kImage, kImage);
    paintStar(*b, 0xe0ff8040u);
    return b;
  }();
  return *image;
}

void BM_ChainSoftware(benchmark::State& state) {
  FilterTestHost host(1);
  MemoryPixelBuffer& in = star(host);
  CoreSurfaceFilter filter(makeFilter(state.range(0)), &host);
  const SRECT all{0, kImage, 0, kImage};
  SRECT out = all;
  if (!filter.outputPixels(out, all, 1, 1)) return state.SkipWithError("no output");
  auto next = host.buffer(out.xmax - out.xmin, out.ymax - out.ymin);
  for (auto _ : state) {
    filter.apply(&in, all, next.get(), SPOINT{0, 0}, all, 1, 1);
    benchmark::DoNotOptimize(next->bytes().data());
  }
  state.SetItemsProcessed(state.iterations() * kImage * kImage);
}
BENCHMARK(BM_ChainSoftware)->DenseRange(0, 6)->Unit(benchmark::kMillisecond);

void BM_ChainGl(benchmark::State& state) {
  auto context = standin::eagl::EAGLContext::initWithAPI(standin::eagl::kEAGLRenderingAPIOpenGLES3);
  if (!context || !standin::eagl::EAGLContext::setCurrentContext(context.get())) return state.SkipWithError("no GL");
  FilterTestHost host(1);
  MemoryPixelBuffer& in = star(host);
  const GlApi& gl = GlApi::real();
  GLuint fbo = 0, rb[2] = {}, texture = 0;
  gl.genFramebuffers(1, &fbo);
  gl.bindFramebuffer(kGlFramebuffer, fbo);
  gl.genRenderbuffers(2, rb);
  gl.bindRenderbuffer(kGlRenderbuffer, rb[0]);
  gl.renderbufferStorageMultisample(kGlRenderbuffer, 0, kGlRgba8, kTarget, kTarget);
  gl.framebufferRenderbuffer(kGlFramebuffer, kGlColorAttachment0, kGlRenderbuffer, rb[0]);
  gl.bindRenderbuffer(kGlRenderbuffer, rb[1]);
  gl.renderbufferStorageMultisample(kGlRenderbuffer, 0, kGlDepth24Stencil8, kTarget, kTarget);
  gl.framebufferRenderbuffer(kGlFramebuffer, kGlDepthStencilAttachment, kGlRenderbuffer, rb[1]);
  // The star as R G B A rows, once: the chain's own cost is what is timed.
  std::vector<uint8_t> rgba(size_t(kImage) * kImage * 4);
  for (int32_t y = 0; y < kImage; ++y)
    for (int32_t x = 0; x < kImage; ++x) {
      const uint32_t p = in.pixel32(x, y);
      uint8_t* o = &rgba[(size_t(y) * kImage + size_t(x)) * 4];
      o[0] = uint8_t(p >> 16), o[1] = uint8_t(p >> 8), o[2] = uint8_t(p), o[3] = uint8_t(p >> 24);
    }
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, kImage, kImage, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
  glBindTexture(GL_TEXTURE_2D, 0);
  CoreSurfaceFilter filter(makeFilter(state.range(0)), &host);
  GpuFilterParams params;
  if (!filter.gpuParams(params)) return state.SkipWithError("no GPU settings");
  std::unique_ptr<GpuFilterProgram> program = createFilterProgram(params);
  {
    GLRenderer r(gl);
    const float at = float(kTarget - kImage) / 2;
    auto frame = [&] {
      r.beginFrame({fbo, kTarget, kTarget, 0}, 1);
      r.clear(0, 0, 0, 0);
      FloatRect dest{at, at, at + kImage, at + kImage};
      const bool ok = r.applyFilters({texture, kImage, kImage}, SRECT{0, kImage, 0, kImage}, dest, {program.get()},
                                     LayerComposite{}, 1, 1);
      r.endFrame();
      glFinish();
      return ok;
    };
    // The programs are linked and the layers made before the clock runs.
    if (!frame()) state.SkipWithError("the chain failed");
    for (auto _ : state) frame();
    r.releaseGL();
  }
  glDeleteTextures(1, &texture);
  gl.deleteFramebuffers(1, &fbo);
  gl.deleteRenderbuffers(2, rb);
  standin::eagl::EAGLContext::setCurrentContext(nullptr);
  state.SetItemsProcessed(state.iterations() * kImage * kImage);
}
BENCHMARK(BM_ChainGl)->DenseRange(0, 6)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace tq::gles::bench_filter_chain
