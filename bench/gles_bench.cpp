// The GL screen output beside the stand-in's present:
// - ScreenDisplayContext present of a 1280x800 frame (the texture quad over
//   the window renderbuffer, then the EAGL present and its read-back);
// - the same with a whole-frame commit first (the rasterizer's rows
//   uploaded);
// - the stand-in's own present of the same size (clear, present, read-back:
//   the peer row, as bench/standin_bench.cpp measures it).
#include <GLES2/gl2.h>
#include <GLES2/gl2ext.h>
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "platform/port/port.h"
#include "render/gles/gl_render_pixel_buffer.h"
#include "render/gles/screen_display_context.h"
#include "standin/eagl/eagl.h"

namespace tq::gles::bench_gles {
namespace {

constexpr int kW = 1280, kH = 800;

struct Owner : PixelLockOwner {
  SpinLock lock;
  SpinLock& pixelLock() override { return lock; }
};

void fill(PixelBuffer* b, uint32_t seed) {
  b->lock(nullptr, 0);
  for (int32_t y = 0; y < kH; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(b->bits() + size_t(y) * b->rowBytes());
    for (int32_t x = 0; x < kW; ++x) row[x] = 0xff000000u | (uint32_t(x + y + seed) * 2654435761u >> 8);
  }
  b->unlock(0);
}

void BM_ScreenPresent(benchmark::State& state) {
  Owner owner;
  auto screen = ScreenDisplayContext::create(&owner, kW, kH);
  if (!screen) {
    state.SkipWithError("no GL screen");
    return;
  }
  fill(screen->pixelBuffer(), 1);
  for (auto _ : state) screen->present();
  state.SetBytesProcessed(state.iterations() * int64_t{kW} * kH * 4);
}
BENCHMARK(BM_ScreenPresent)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_ScreenCommitAndPresent(benchmark::State& state) {
  Owner owner;
  auto screen = ScreenDisplayContext::create(&owner, kW, kH);
  if (!screen) {
    state.SkipWithError("no GL screen");
    return;
  }
  PixelBuffer* b = screen->pixelBuffer();
  fill(b, 1);
  for (auto _ : state) {
    b->lock(nullptr, 0);
    b->unlock(0);  // the whole frame's rows uploaded
    screen->present();
  }
  state.SetBytesProcessed(state.iterations() * int64_t{kW} * kH * 4);
}
BENCHMARK(BM_ScreenCommitAndPresent)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// api: the stand-in's ES 2 context (the peer row), or an ES 1.1 one (the
// screen output's API: tells the read-back's share from the quad's).
void standinPresent(benchmark::State& state, standin::eagl::EAGLRenderingAPI api) {
  using namespace standin;
  Ref<eagl::EAGLContext> context = eagl::EAGLContext::initWithAPI(api);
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
  context->renderbufferStorage(GL_RENDERBUFFER, layer.get());
  glViewport(0, 0, kW, kH);
  int frame = 0;
  for (auto _ : state) {
    glClearColor((frame++ & 1) ? 1.f : 0.f, 0.5f, 0.25f, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    context->presentRenderbuffer(GL_RENDERBUFFER);
  }
  state.SetBytesProcessed(state.iterations() * int64_t{kW} * kH * 4);
  glDeleteFramebuffers(1, &fbo);
  glDeleteRenderbuffers(1, &rb);
  eagl::EAGLContext::setCurrentContext(nullptr);
}
void BM_StandinPresent(benchmark::State& state) {
  standinPresent(state, standin::eagl::kEAGLRenderingAPIOpenGLES2);
}
BENCHMARK(BM_StandinPresent)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_StandinPresentEs1(benchmark::State& state) {
  standinPresent(state, standin::eagl::kEAGLRenderingAPIOpenGLES1);
}
BENCHMARK(BM_StandinPresentEs1)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// GL pixel buffers beside raw GL of the same bytes: a whole 1280x800 frame
// locked, written and committed (one glTexSubImage2D) against writing the
// same bytes into memory and calling glTexSubImage2D; the render buffer's
// read-back (rows top first in B G R A: GL's reversed rows plus the red/blue
// exchange on llvmpipe) against glReadPixels alone. With LP_NUM_THREADS=0
// llvmpipe does all its work on the calling thread, so CPU time then counts
// the present's rasterization too.
// Each round ends with glFinish so the upload is counted.
class BenchTextureContext final : public TextureContext {
 public:
  BenchTextureContext() {
    context_ = standin::eagl::EAGLContext::initWithAPI(standin::eagl::kEAGLRenderingAPIOpenGLES3);
    if (context_) standin::eagl::EAGLContext::setCurrentContext(context_.get());
  }
  ~BenchTextureContext() override { standin::eagl::EAGLContext::setCurrentContext(nullptr); }
  bool ok() const { return context_ != nullptr; }
  const GlApi& gl() const override { return GlApi::real(); }
  bool makeCurrent() override { return ok(); }
  int32_t maxTextureSize() override { return 16384; }
  const FormatTable& formats() const override { return table_; }

 private:
  standin::Ref<standin::eagl::EAGLContext> context_;
  FormatTable table_;
};

void writeFrame(uint8_t* bits, int32_t rowBytes, uint32_t seed) {
  for (int32_t y = 0; y < kH; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(bits + size_t(y) * size_t(rowBytes));
    for (int32_t x = 0; x < kW; ++x) row[x] = 0xff000000u | (uint32_t(x + y + seed) * 2654435761u >> 8);
  }
}

void BM_GLPixelBufferLockWriteCommit(benchmark::State& state) {
  BenchTextureContext gl;
  Owner owner;
  GLPixelBuffer buffer(gl, &owner, kW, kH, 0);
  if (!gl.ok() || !buffer.createGLTexture()) {
    state.SkipWithError("no GL");
    return;
  }
  uint32_t seed = 0;
  for (auto _ : state) {
    buffer.lock(nullptr, 0);
    writeFrame(buffer.bits(), buffer.rowBytes(), ++seed);
    buffer.unlock(0);
    glFinish();
  }
  state.SetBytesProcessed(state.iterations() * int64_t{kW} * kH * 4);
}
BENCHMARK(BM_GLPixelBufferLockWriteCommit)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// The same into a render pixel buffer, whose texture may be stored B G R A
// for the read-back: uploads then pay the driver's conversion.
void BM_GLRenderPixelBufferLockWriteCommit(benchmark::State& state) {
  BenchTextureContext gl;
  Owner owner;
  GLRenderPixelBuffer buffer(gl, &owner, kW, kH, 0);
  if (!gl.ok() || !buffer.createGLTexture()) {
    state.SkipWithError("no GL");
    return;
  }
  uint32_t seed = 0;
  for (auto _ : state) {
    buffer.lock(nullptr, 0);
    writeFrame(buffer.bits(), buffer.rowBytes(), ++seed);
    buffer.unlock(0);
    glFinish();
  }
  state.SetLabel(buffer.storageFormat() == GL_BGRA_EXT ? "BGRA storage" : "RGBA storage");
  state.SetBytesProcessed(state.iterations() * int64_t{kW} * kH * 4);
}
BENCHMARK(BM_GLRenderPixelBufferLockWriteCommit)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_RawTexSubImage(benchmark::State& state) {
  BenchTextureContext gl;
  if (!gl.ok()) {
    state.SkipWithError("no GL");
    return;
  }
  GLuint tex = 0;
  glGenTextures(1, &tex);
  glBindTexture(GL_TEXTURE_2D, tex);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, kW, kH, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  std::vector<uint8_t> frame(size_t(kW) * kH * 4);
  uint32_t seed = 0;
  for (auto _ : state) {
    writeFrame(frame.data(), kW * 4, ++seed);
    glBindTexture(GL_TEXTURE_2D, tex);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kW, kH, GL_RGBA, GL_UNSIGNED_BYTE, frame.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    glFinish();
  }
  glDeleteTextures(1, &tex);
  state.SetBytesProcessed(state.iterations() * int64_t{kW} * kH * 4);
}
BENCHMARK(BM_RawTexSubImage)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_GLRenderPixelBufferReadBack(benchmark::State& state) {
  BenchTextureContext gl;
  Owner owner;
  GLRenderPixelBuffer buffer(gl, &owner, kW, kH, 0);
  if (!gl.ok() || !buffer.createGLTexture()) {
    state.SkipWithError("no GL");
    return;
  }
  buffer.fillRect(nullptr, 0xff336699u);
  std::vector<uint8_t> out(size_t(kW) * kH * 4);
  for (auto _ : state) {
    buffer.readPixels(out.data(), kW * 4, 0, 0, kW, kH);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * int64_t{kW} * kH * 4);
}
BENCHMARK(BM_GLRenderPixelBufferReadBack)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_RawReadPixels(benchmark::State& state) {
  BenchTextureContext gl;
  if (!gl.ok()) {
    state.SkipWithError("no GL");
    return;
  }
  // A plain R G B A texture of the same size as the framebuffer's colour,
  // read as it is stored (whatever storage our buffer chose).
  GLuint tex = 0, fbo = 0;
  glGenTextures(1, &tex);
  glBindTexture(GL_TEXTURE_2D, tex);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, kW, kH, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  glGenFramebuffers(1, &fbo);
  glBindFramebuffer(GL_FRAMEBUFFER, fbo);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex, 0);
  glClearColor(0.6f, 0.4f, 0.2f, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  std::vector<uint8_t> out(size_t(kW) * kH * 4);
  for (auto _ : state) {
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glReadPixels(0, 0, kW, kH, GL_RGBA, GL_UNSIGNED_BYTE, out.data());
    benchmark::DoNotOptimize(out.data());
  }
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glDeleteFramebuffers(1, &fbo);
  glDeleteTextures(1, &tex);
  state.SetBytesProcessed(state.iterations() * int64_t{kW} * kH * 4);
}
BENCHMARK(BM_RawReadPixels)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace
}  // namespace tq::gles::bench_gles
