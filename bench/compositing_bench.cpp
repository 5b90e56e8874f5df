// Blend groups over a full 1920 x 1080 frame on one thread: one shape in a
// group of each blend mode over an opaque backdrop shape, painted by the
// rasterizer (the group blends span by span, no off-screen surface), beside
// pixman_image_composite32 with the matching operator over the same pixel
// count (a solid source onto a copy of the backdrop). That scene folds to
// one colour per span; BM_BlendGroupOverBitmapFrame does not: an opaque
// picture as the backdrop and a translucent picture inside the group, both
// whole-pixel bitmap fills over the frame, beside pixman copying the
// backdrop picture (SRC) and compositing the group's picture onto it with
// the mode's operator. Then the copy a 1:1
// bitmap blit makes (a translucent premultiplied 1920 x 1080 bitmap over
// the target) beside pixman's OVER of the same images, and a shader job
// of a few instructions over 1024 x 1024 floats on one and on four
// workers.
#include <benchmark/benchmark.h>
#include <pixman.h>

#include <deque>
#include <vector>

#include "bitmap/shader/shader_jobs.h"
#include "render/raster/blend.h"
#include "render/raster/pixel_copier.h"
#include "render/raster/raster_test_host.h"
#include "render/raster/rasterizer.h"
#include "surface/image/bitmap_image.h"

namespace tq::bench_compositing {
namespace {

constexpr int kW = 1920, kH = 1080;

// The timed work of a frame, never inlined: bench/compositing_vs_pixman.sh
// counts the instructions of one call of it.
template <class F>
__attribute__((noinline)) void timedWork(F&& f) {
  f();
}

void frameRect(std::array<RasterEdge, 2>& e, FillSource* f) {
  e[0].setLine(0, 0, 0, kH);
  e[1].setLine(kW, kH, kW, 0);
  e[0].next = &e[1];
  e[1].next = nullptr;
  for (RasterEdge& x : e) {
    x.fill0 = f;
    x.rule = kRuleEvenOdd;
  }
}

void BM_BlendGroupFrame(benchmark::State& state) {
  const uint8_t mode = uint8_t(state.range(0));
  TestRasterHost host(1, 10);
  MemoryPixelBuffer buffer(&host, kW, kH, 2);
  Rasterizer r(&host);
  FillSource back, top;
  std::array<RasterEdge, 2> be, te;
  LayerStack stack;
  for (auto _ : state) {
    timedWork([&] {
      r.attach(&buffer, nullptr, 1);
      r.reset();
      back.release();
      back.setSolid(nullptr, 0x40, 0x80, 0xc0, 255);
      back.prepare(&r);
      top.release();
      top.setSolid(nullptr, 0xc0, 0x80, 0x30, 0xc0);
      top.prepare(&r);
      frameRect(be, &back);
      frameRect(te, &top);
      r.addShape(be.data(), &back, nullptr, nullptr);
      stack.depth = 1;
      stack.blendModes[0] = mode;
      stack.groupNumbers[0] = 60000;
      r.addShape(te.data(), &top, nullptr, &stack);
      r.flush();
    });
    benchmark::DoNotOptimize(buffer.bytes().data());
  }
  state.SetItemsProcessed(state.iterations() * int64_t(kW) * kH);
}

pixman_op_t pixmanOp(int mode) {
  switch (mode) {
    case 3: return PIXMAN_OP_MULTIPLY;
    case 4: return PIXMAN_OP_SCREEN;
    case 5: return PIXMAN_OP_LIGHTEN;
    case 6: return PIXMAN_OP_DARKEN;
    case 7: return PIXMAN_OP_DIFFERENCE;
    case 8: return PIXMAN_OP_ADD;
    case 13: return PIXMAN_OP_OVERLAY;
    case 14: return PIXMAN_OP_HARD_LIGHT;
    default: return PIXMAN_OP_OVER;
  }
}

void BM_PixmanFrame(benchmark::State& state) {
  const int mode = int(state.range(0));
  std::vector<uint32_t> dst(size_t(kW) * kH);
  pixman_image_t* d = pixman_image_create_bits(PIXMAN_a8r8g8b8, kW, kH, dst.data(), kW * 4);
  pixman_color_t c{uint16_t(0x9090), uint16_t(0x6060), uint16_t(0x2424), uint16_t(0xc0c0)};
  pixman_image_t* s = pixman_image_create_solid_fill(&c);
  for (auto _ : state) {
    timedWork([&] {
      std::fill(dst.begin(), dst.end(), 0xffc08040u);  // the backdrop, as the rasterizer paints it
      pixman_image_composite32(pixmanOp(mode), s, nullptr, d, 0, 0, 0, 0, 0, 0, kW, kH);
    });
    benchmark::DoNotOptimize(dst.data());
  }
  pixman_image_unref(s);
  pixman_image_unref(d);
  state.SetItemsProcessed(state.iterations() * int64_t(kW) * kH);
}

// The pictures of the bitmap scene: an opaque one and a translucent
// premultiplied one (alpha varying across the frame).
uint32_t backdropPixel(int x, int y) {
  return 0xff000000u | uint32_t((x / 8 + y) & 255) << 16 | uint32_t((y / 5) & 255) << 8 | uint32_t((x + y) / 16 & 255);
}
uint32_t groupPixel(int x, int y) {
  const uint32_t a = 0x40 + uint32_t((x * 3 + y) % 0xc0), p = backdropPixel(kW - 1 - x, kH - 1 - y);
  return a << 24 | ((p >> 16 & 255) * a / 255) << 16 | ((p >> 8 & 255) * a / 255) << 8 | (p & 255) * a / 255;
}

struct Pictures {
  BitmapImage backdrop, group;
  Pictures() {
    for (BitmapImage* i : {&backdrop, &group}) i->create(BitmapImage::kArgb32, kW, kH, nullptr, false, true);
    group.setHasAlpha(true);
    for (int y = 0; y < kH; ++y) {
      auto* b = reinterpret_cast<uint32_t*>(backdrop.getCheckedPixelData() + int64_t(y) * backdrop.rowBytes());
      auto* g = reinterpret_cast<uint32_t*>(group.getCheckedPixelData() + int64_t(y) * group.rowBytes());
      for (int x = 0; x < kW; ++x) b[x] = backdropPixel(x, y), g[x] = groupPixel(x, y);
    }
  }
};
Pictures& pictures() {
  static Pictures* p = new Pictures;
  return *p;
}

void BM_BlendGroupOverBitmapFrame(benchmark::State& state) {
  const uint8_t mode = uint8_t(state.range(0));
  Pictures& p = pictures();
  TestRasterHost host(1, 10);
  MemoryPixelBuffer buffer(&host, kW, kH, 2);
  Rasterizer r(&host);
  FillSource back(true), top(true);
  std::array<RasterEdge, 2> be, te;
  LayerStack stack;
  const MATRIX unit;
  for (auto _ : state) {
    timedWork([&] {
      r.attach(&buffer, nullptr, 1);
      r.reset();
      back.release();
      back.setBitmap(nullptr, &p.backdrop, unit, true, false);
      back.prepare(&r);
      top.release();
      top.setBitmap(nullptr, &p.group, unit, true, false);
      top.prepare(&r);
      frameRect(be, &back);
      frameRect(te, &top);
      r.addShape(be.data(), &back, nullptr, nullptr);
      stack.depth = 1;
      stack.blendModes[0] = mode;
      stack.groupNumbers[0] = 60000;
      r.addShape(te.data(), &top, nullptr, &stack);
      r.flush();
    });
    benchmark::DoNotOptimize(buffer.bytes().data());
  }
  back.release();
  top.release();
  state.SetItemsProcessed(state.iterations() * int64_t(kW) * kH);
}

void BM_PixmanOverBitmapFrame(benchmark::State& state) {
  const int mode = int(state.range(0));
  Pictures& p = pictures();
  std::vector<uint32_t> dst(size_t(kW) * kH);
  pixman_image_t* d = pixman_image_create_bits(PIXMAN_a8r8g8b8, kW, kH, dst.data(), kW * 4);
  pixman_image_t* b = pixman_image_create_bits(PIXMAN_a8r8g8b8, kW, kH,
                                               reinterpret_cast<uint32_t*>(p.backdrop.getCheckedPixelData()),
                                               int(p.backdrop.rowBytes()));
  pixman_image_t* g = pixman_image_create_bits(PIXMAN_a8r8g8b8, kW, kH,
                                               reinterpret_cast<uint32_t*>(p.group.getCheckedPixelData()),
                                               int(p.group.rowBytes()));
  for (auto _ : state) {
    timedWork([&] {
      pixman_image_composite32(PIXMAN_OP_SRC, b, nullptr, d, 0, 0, 0, 0, 0, 0, kW, kH);
      pixman_image_composite32(pixmanOp(mode), g, nullptr, d, 0, 0, 0, 0, 0, 0, kW, kH);
    });
    benchmark::DoNotOptimize(dst.data());
  }
  pixman_image_unref(g);
  pixman_image_unref(b);
  pixman_image_unref(d);
  state.SetItemsProcessed(state.iterations() * int64_t(kW) * kH);
}

void modes(benchmark::internal::Benchmark* b) {
  for (int m : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}) b->Arg(m);
}
void peerModes(benchmark::internal::Benchmark* b) {
  for (int m : {1, 3, 4, 5, 6, 7, 8, 13, 14}) b->Arg(m);
}

// A translucent premultiplied pattern (alpha 0xc0) in both layouts.
uint32_t blitPixel(int x, int y) {
  const uint32_t v = uint32_t(x * 7 + y * 3) & 0x7f;
  return 0xc0000000u | v << 16 | (0xbf - v) << 8 | 0x40u;
}

void BM_BitmapBlitFrame(benchmark::State& state) {
  TestRasterHost host(1, 10);
  MemoryPixelBuffer source(&host, kW, kH, 2), target(&host, kW, kH, 2);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) reinterpret_cast<uint32_t*>(source.bytes().data())[size_t(y) * kW + x] = blitPixel(x, y);
  PixelCopier copier(&source);
  for (auto _ : state) {
    std::fill(reinterpret_cast<uint32_t*>(target.bytes().data()),
              reinterpret_cast<uint32_t*>(target.bytes().data()) + size_t(kW) * kH, 0xffc08040u);
    SRECT written;
    copier.copyPixels(&target, SRECT{0, kW, 0, kH}, SPOINT{0, 0}, nullptr, nullptr, false, &written, nullptr, 1);
    benchmark::DoNotOptimize(target.bytes().data());
  }
  state.SetItemsProcessed(state.iterations() * int64_t(kW) * kH);
}

void BM_PixmanBlitFrame(benchmark::State& state) {
  std::vector<uint32_t> src(size_t(kW) * kH), dst(size_t(kW) * kH);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) src[size_t(y) * kW + x] = blitPixel(x, y);
  pixman_image_t* s = pixman_image_create_bits(PIXMAN_a8r8g8b8, kW, kH, src.data(), kW * 4);
  pixman_image_t* d = pixman_image_create_bits(PIXMAN_a8r8g8b8, kW, kH, dst.data(), kW * 4);
  for (auto _ : state) {
    std::fill(dst.begin(), dst.end(), 0xffc08040u);
    pixman_image_composite32(PIXMAN_OP_OVER, s, nullptr, d, 0, 0, 0, 0, 0, 0, kW, kH);
    benchmark::DoNotOptimize(dst.data());
  }
  pixman_image_unref(s);
  pixman_image_unref(d);
  state.SetItemsProcessed(state.iterations() * int64_t(kW) * kH);
}

// out = (x * y, x, y, 1): coordinates, a product and the output.
ShaderProgram* jobProgram() {
  std::vector<ShaderInstruction> ins;
  ins.push_back({kOpHeader, 0, 0, 0, 0, 4, 4, 0});
  auto op = [&](uint8_t code, int32_t a, int32_t b = 0, int32_t c = 0, int32_t d = 0, uint8_t mask = 0) {
    ins.push_back({code, 0, mask, 0, a, b, c, d});
  };
  op(kOpCoordX, 1);
  op(kOpCoordY, 2);
  op(kOpMultiply, 0, 1, 2);
  op(kOpConstant, 3, 0, 0, int32_t(0x3f800000));
  op(kOpOutput, 0, 0, 0, 0, 15);
  op(kOpAdvance, 0);
  ins[0].a = int32_t(ins.size());
  return ShaderProgram::create(ins.data(), int32_t(ins.size()));
}

void BM_ShaderJob1024(benchmark::State& state) {
  ShaderJobManager manager(int(state.range(0)));
  ShaderProgram* program = jobProgram();
  for (auto _ : state) {
    auto job = std::make_shared<ShaderJobWork>();
    job->setProgram(program);
    if (!job->prepareResult(ShaderJobWork::kNumbersTarget, 1024, 1024)) state.SkipWithError("no memory");
    manager.enqueue(job);
    manager.waitForAll(nullptr);
    benchmark::DoNotOptimize(job->progress.load());
  }
  program->release();
  state.SetItemsProcessed(state.iterations() * 1024 * 1024);
}

BENCHMARK(BM_BlendGroupFrame)->Apply(modes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PixmanFrame)->Apply(peerModes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BlendGroupOverBitmapFrame)->Apply(peerModes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PixmanOverBitmapFrame)->Apply(peerModes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BitmapBlitFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PixmanBlitFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ShaderJob1024)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace tq::bench_compositing
