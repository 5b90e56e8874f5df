// The 3D device on the headless GL host (llvmpipe):
// - 1,000 draws a frame through GLDevice3D (one constant changed per draw,
//   so each sends one uniform) beside a raw GLES loop issuing the same
//   uniform and draw calls with the same translated program (goal: at most
//   1.3x);
// - a 1024 x 1024 bgra upload with every mip level through the device
//   beside raw glTexImage2D of the same levels (goal: at most 1.2x);
// - BC1 and BC3 encoding of a 1024 x 1024 image, one thread and the
//   background pool.
// Each frame ends with glFinish so the driver's queued work is counted.
#include <GLES2/gl2.h>
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

#include "gpu3d/device/block_encode.h"
#include "gpu3d/gl/gl_device3d.h"
#include "gpu3d/glsl/gl_context.h"
#include "gpu3d/glsl/gl_program.h"
#include "gpu3d/glsl/glsl_writer.h"
#include "gpu3d/kgal/kgal_builder.h"
#include "platform/threads/background_pool.h"

namespace bench_context3d {

namespace {

using namespace tq;
using namespace tq::gpu3d;
using namespace tq::kgal;

std::vector<uint8_t> vertexProgram() {
  ProgramBuilder v(kVertex);
  v.op(kM44, kOutput, 0, 15, va(0), vc(0)).op(kMov, kVarying, 0, 15, va(1));
  return v.bytes();
}
std::vector<uint8_t> fragmentProgram() {
  ProgramBuilder f(kFragment);
  f.op(kMov, kOutput, 0, 15, vc(0));
  return f.bytes();
}

glsl::HeadlessGlHost& host() {
  static std::unique_ptr<glsl::HeadlessGlHost> h = glsl::HeadlessGlHost::create(3);
  return *h;
}

constexpr float kQuad[4 * 6] = {-0.1f, 0.1f, 0.5f, 1, 0, 0, 0.1f, 0.1f, 0.5f, 1, 1, 0,
                                -0.1f, -0.1f, 0.5f, 1, 0, 1, 0.1f, -0.1f, 0.5f, 1, 1, 1};
constexpr uint32_t kIndices[6] = {0, 1, 2, 2, 1, 3};

void BM_DeviceDraws1000(benchmark::State& state) {
  GLDevice3D device(host(), -1, 30);
  if (!device.initialize()) return state.SkipWithError("no GL");
  device.configureBackBuffer(256, 256, 0, false);
  Ref<Program3DResource> p = device.createProgram(nullptr);
  const std::vector<uint8_t> v = vertexProgram(), f = fragmentProgram();
  p->upload(v.data(), v.size(), f.data(), f.size(), nullptr);
  Ref<VertexBuffer3DResource> vb = device.createVertexBuffer(4, 6, 0, 0, nullptr);
  vb->uploadFromFloats(kQuad, 0, 4);
  Ref<IndexBuffer3DResource> ib = device.createIndexBuffer(6, 0, nullptr);
  ib->uploadFromInts(kIndices, 0, 6);
  const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  device.setProgramConstants(0, identity, 0, 4, nullptr);
  device.setProgram(p.get());
  device.setVertexBufferAt(0, vb.get(), 0, kFloat4, nullptr);
  device.setVertexBufferAt(1, vb.get(), 4, kFloat2, nullptr);
  // The headless host makes its context current at the outermost lock and
  // releases it at the end of it, which a window's display context does not
  // do; an outer lock of the device's own kind keeps the context current
  // as the window's would, and each native still takes its own lock.
  glsl::GlContextLock outer(host(), GLDevice3D::kLockKind, &device);
  for (auto _ : state) {
    device.clear(0, 0, 0, 1, 1, 0, 7, nullptr);
    for (int i = 0; i < 1000; ++i) {
      const float colour[4] = {float(i) / 1000, 0.5f, 0.25f, 1};
      device.setProgramConstants(1, colour, 0, 1, nullptr);
      device.countDrawCall();
      device.drawTriangles(ib.get(), 0, 2, nullptr);
    }
    device.presentFrame(false, nullptr);
    glFinish();
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_DeviceDraws1000)->Unit(benchmark::kMicrosecond);

void BM_RawGlDraws1000(benchmark::State& state) {
  glsl::GlContextLock lock(host(), 99, nullptr);
  glsl::GlslWriter w;
  std::vector<uint8_t> v = vertexProgram(), f = fragmentProgram();
  KgalUsage vu{}, fu{};
  KgalProgramReader::summarize(v.data(), v.size(), vu);
  KgalProgramReader::summarize(f.data(), f.size(), fu);
  w.emitShader(0, v.data(), v.size(), vu, {}, false, 3);
  w.emitShader(1, f.data(), f.size(), fu, {}, false, 3);
  std::unique_ptr<glsl::GLProgram> program = w.buildProgram();
  if (!program) return state.SkipWithError("no program");
  const glsl::KgalUniformTable& t = *program->kgalTable();
  GLuint fbo, rb, buffers[2];
  glGenFramebuffers(1, &fbo);
  glGenRenderbuffers(1, &rb);
  glBindRenderbuffer(GL_RENDERBUFFER, rb);
  glRenderbufferStorage(GL_RENDERBUFFER, 0x8058, 256, 256);
  glBindFramebuffer(GL_FRAMEBUFFER, fbo);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, rb);
  glViewport(0, 0, 256, 256);
  glGenBuffers(2, buffers);
  glBindBuffer(GL_ARRAY_BUFFER, buffers[0]);
  glBufferData(GL_ARRAY_BUFFER, sizeof kQuad, kQuad, GL_STATIC_DRAW);
  const uint16_t idx[6] = {0, 1, 2, 2, 1, 3};
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffers[1]);
  glBufferData(GL_ELEMENT_ARRAY_BUFFER, sizeof idx, idx, GL_STATIC_DRAW);
  glEnableVertexAttribArray(0);
  glEnableVertexAttribArray(1);
  glVertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, 24, nullptr);
  glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 24, reinterpret_cast<const void*>(16));
  program->use();
  const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  for (int r = 0; r < 4; ++r) glUniform4fv(t.vertex[r], 1, identity + 4 * r);
  glUniform1f(t.yflip, 1.0f);
  for (auto _ : state) {
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    for (int i = 0; i < 1000; ++i) {
      const float colour[4] = {float(i) / 1000, 0.5f, 0.25f, 1};
      glUniform4fv(t.fragment[0], 1, colour);
      glDrawElements(GL_TRIANGLES, 6, GL_UNSIGNED_SHORT, nullptr);
    }
    glFinish();
  }
  state.SetItemsProcessed(state.iterations() * 1000);
  glDeleteBuffers(2, buffers);
  glDeleteFramebuffers(1, &fbo);
  glDeleteRenderbuffers(1, &rb);
  program.reset();
}
BENCHMARK(BM_RawGlDraws1000)->Unit(benchmark::kMicrosecond);

std::vector<uint32_t> photoLike(int w, int h) {
  std::vector<uint32_t> px(size_t(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint32_t r = uint32_t(128 + 100 * std::sin(x * 0.013 + y * 0.007));
      const uint32_t g = uint32_t(128 + 90 * std::cos(y * 0.011));
      const uint32_t b = uint32_t((x + y) * 255 / (w + h)), a = uint32_t(255 - (x * 255 / w));
      px[size_t(y) * w + x] = a << 24 | r << 16 | g << 8 | b;
    }
  return px;
}

void BM_DeviceUploadMips1024(benchmark::State& state) {
  GLDevice3D device(host(), -1, 30);
  if (!device.initialize()) return state.SkipWithError("no GL");
  const std::vector<uint32_t> px = photoLike(1024, 1024);
  Ref<TextureResource3D> t = device.createTexture(1024, 1024, kBgra, false, 0, nullptr);
  glsl::GlContextLock outer(host(), GLDevice3D::kLockKind, &device);  // as in the draws
  for (auto _ : state) {
    for (int l = 0; l < t->levelCount(); ++l) t->uploadLevel(0, l, px.data());
    glFinish();
  }
}
BENCHMARK(BM_DeviceUploadMips1024)->Unit(benchmark::kMillisecond);

void BM_RawUploadMips1024(benchmark::State& state) {
  glsl::GlContextLock lock(host(), 99, nullptr);
  // The same BGRA pixels, swapped to RGBA as a caller of raw GL must.
  const std::vector<uint32_t> px = photoLike(1024, 1024);
  std::vector<uint32_t> rgba(px.size());
  GLuint tex;
  glGenTextures(1, &tex);
  glBindTexture(GL_TEXTURE_2D, tex);
  for (auto _ : state) {
    for (int l = 0, s = 1024; s >= 1; ++l, s /= 2) {
      const size_t n = size_t(s) * s;
      for (size_t i = 0; i < n; ++i) {
        const uint32_t p = px[i];
        rgba[i] = (p & 0xFF00FF00u) | ((p >> 16) & 0xFF) | ((p & 0xFF) << 16);
      }
      glTexImage2D(GL_TEXTURE_2D, l, GL_RGBA, s, s, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    }
    glFinish();
  }
  glDeleteTextures(1, &tex);
}
BENCHMARK(BM_RawUploadMips1024)->Unit(benchmark::kMillisecond);

void BM_EncodeBlocks1024(benchmark::State& state) {
  const std::vector<uint32_t> px = photoLike(1024, 1024);
  static BackgroundThreadPool pool;
  BackgroundThreadPool* use = state.range(1) ? &pool : nullptr;
  for (auto _ : state) {
    std::unique_ptr<uint8_t[]> out;
    size_t length = 0;
    encodeCompressedBlocks(reinterpret_cast<const uint8_t*>(px.data()), 1024, 1024, 4096, int32_t(state.range(0)),
                           out, length, use);
    benchmark::DoNotOptimize(out.get());
  }
  state.SetBytesProcessed(state.iterations() * 1024 * 1024 * 4);
}
// Format 1 (BC1) and 5 (BC3); one thread (0) and the pool (1).
BENCHMARK(BM_EncodeBlocks1024)->Args({1, 0})->Args({1, 1})->Args({5, 0})->Args({5, 1})->Unit(benchmark::kMillisecond);

}  // namespace

}  // namespace bench_context3d
