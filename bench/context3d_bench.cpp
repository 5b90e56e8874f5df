// The 3D device on the headless GL host (llvmpipe):
// - 1,000 draws a frame through GLDevice3D (one constant changed per draw,
//   so each sends one uniform) beside a raw GLES loop issuing the same
//   uniform and draw calls with the same translated program (goal: at most
//   1.3x);
// - a 1024 x 1024 bgra upload with every mip level through the device,
//   from bitmap pixels and from bytes (the path of uploadFromByteArray),
//   beside raw glTexImage2D of the same levels (goal: at most 1.2x);
// - BC1 and BC3 encoding of a 1024 x 1024 image, one thread and the
//   background pool, beside libsquish's range fit (goal: at least 2x
//   faster), on a smooth synthetic image (argument 0) and on a photograph
//   Debian ships, mirrored into tiles (argument 1; skipped when absent);
//   each reports its colour RMSE ("rmse", decoded by our decoder).
// Each frame ends with glFinish so the driver's queued work is counted.
#include <GLES2/gl2.h>
#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "gpu3d/device/block_encode.h"
#include "gpu3d/ktf/block_decode.h"
#include "gpu3d/gl/gl_device3d.h"
#include "shader3d/glsl/gl_context.h"
#include "shader3d/glsl/gl_program.h"
#include "shader3d/glsl/glsl_writer.h"
#include "shader3d/kgal/kgal_builder.h"
#include "platform/threads/background_pool.h"

#if TQ_HAVE_SQUISH
#include <squish.h>
#endif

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

// The bytes of a script byte array, as uploadFromByteArray hands them over.
void BM_DeviceByteUploadMips1024(benchmark::State& state) {
  GLDevice3D device(host(), -1, 30);
  if (!device.initialize()) return state.SkipWithError("no GL");
  const std::vector<uint32_t> px = photoLike(1024, 1024);
  std::vector<uint8_t> bytes(px.size() * 4);
  std::memcpy(bytes.data(), px.data(), bytes.size());
  Ref<TextureResource3D> t = device.createTexture(1024, 1024, kBgra, false, 0, nullptr);
  glsl::GlContextLock outer(host(), GLDevice3D::kLockKind, &device);  // as in the draws
  for (auto _ : state) {
    for (int l = 0; l < t->levelCount(); ++l) t->uploadRawLevel(0, l, bytes.data());
    glFinish();
  }
}
BENCHMARK(BM_DeviceByteUploadMips1024)->Unit(benchmark::kMillisecond);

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

// The photograph mirrored into 1024 x 1024 (so tile edges add no hard
// steps); empty when it is not installed.
std::vector<uint32_t> photoTiles() {
  std::ifstream in("/usr/share/doc/imagemagick-6-common/html/images/bluebells_darker.jpg", std::ios::binary);
  const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (file.empty()) return {};
  tjhandle tj = tjInitDecompress();
  int w = 0, h = 0, sub = 0, space = 0;
  std::vector<uint32_t> photo;
  if (tj && tjDecompressHeader3(tj, file.data(), file.size(), &w, &h, &sub, &space) == 0) {
    photo.resize(size_t(w) * h);
    if (tjDecompress2(tj, file.data(), file.size(), reinterpret_cast<uint8_t*>(photo.data()), w, 0, h, TJPF_BGRA,
                      0) != 0)
      photo.clear();
  }
  if (tj) tjDestroy(tj);
  if (photo.empty()) return {};
  std::vector<uint32_t> px(1024 * 1024);
  for (int y = 0; y < 1024; ++y)
    for (int x = 0; x < 1024; ++x) {
      const int tx = x / w % 2 ? w - 1 - x % w : x % w, ty = y / h % 2 ? h - 1 - y % h : y % h;
      px[size_t(y) * 1024 + x] = photo[size_t(ty) * w + tx];
    }
  return px;
}

std::vector<uint32_t> encodeImage(int64_t photo) { return photo ? photoTiles() : photoLike(1024, 1024); }

// Colour RMSE of 1024 x 1024 blocks against the image, through our decoder.
double blockRmse(const std::vector<uint32_t>& px, const uint8_t* blocks, bool alpha) {
  std::vector<uint32_t> back(px.size());
  ktf::decodeLevel(alpha ? ktf::BlockFormat::kDxt5 : ktf::BlockFormat::kDxt1, blocks, 1024, 1024, back.data());
  double sum = 0;
  for (size_t i = 0; i < px.size(); ++i)
    for (int c = 0; c < 3; ++c) {
      const double d = double((px[i] >> (8 * c)) & 0xFF) - double((back[i] >> (8 * c)) & 0xFF);
      sum += d * d;
    }
  return std::sqrt(sum / (3.0 * px.size()));
}

void BM_EncodeBlocks1024(benchmark::State& state) {
  const std::vector<uint32_t> px = encodeImage(state.range(2));
  if (px.empty()) return state.SkipWithError("the photograph is not installed");
  static BackgroundThreadPool pool;
  BackgroundThreadPool* use = state.range(1) ? &pool : nullptr;
  std::unique_ptr<uint8_t[]> out;
  for (auto _ : state) {
    size_t length = 0;
    encodeCompressedBlocks(reinterpret_cast<const uint8_t*>(px.data()), 1024, 1024, 4096, int32_t(state.range(0)),
                           out, length, use);
    benchmark::DoNotOptimize(out.get());
  }
  state.SetBytesProcessed(state.iterations() * 1024 * 1024 * 4);
  if (out) state.counters["rmse"] = blockRmse(px, out.get(), state.range(0) == 5);
}
// Format 1 (BC1) and 5 (BC3); one thread (0) and the pool (1); synthetic
// (0) or photograph (1).
BENCHMARK(BM_EncodeBlocks1024)
    ->ArgsProduct({{1, 5}, {0, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

#if TQ_HAVE_SQUISH
// libsquish's range fit (its fastest endpoint search) on the same image,
// as RGBA bytes. Debian's libsquish spreads an image over OpenMP threads:
// run with OMP_NUM_THREADS=1 for the one-thread row.
void BM_SquishRangeFit1024(benchmark::State& state) {
  const std::vector<uint32_t> px = encodeImage(state.range(1));
  if (px.empty()) return state.SkipWithError("the photograph is not installed");
  std::vector<uint8_t> rgba(px.size() * 4);
  const bool alpha = state.range(0) == 5;
  // Opaque for BC1: libsquish makes pixels below half alpha transparent
  // black there, which our BC1 (colour only) never does.
  for (size_t i = 0; i < px.size(); ++i) {
    rgba[4 * i] = uint8_t(px[i] >> 16), rgba[4 * i + 1] = uint8_t(px[i] >> 8);
    rgba[4 * i + 2] = uint8_t(px[i]), rgba[4 * i + 3] = alpha ? uint8_t(px[i] >> 24) : 0xFF;
  }
  const int flags = (alpha ? squish::kDxt5 : squish::kDxt1) | squish::kColourRangeFit;
  std::vector<uint8_t> out(size_t(squish::GetStorageRequirements(1024, 1024, flags)));
  for (auto _ : state) {
    squish::CompressImage(rgba.data(), 1024, 1024, out.data(), flags);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * 1024 * 1024 * 4);
  state.counters["rmse"] = blockRmse(px, out.data(), alpha);
}
// Format 1 (BC1) or 5 (BC3); synthetic (0) or photograph (1).
BENCHMARK(BM_SquishRangeFit1024)->ArgsProduct({{1, 5}, {0, 1}})->Unit(benchmark::kMillisecond);
#endif

}  // namespace

}  // namespace bench_context3d
