// Blend groups over a full 1920 x 1080 frame on one thread: one shape in a
// group of each blend mode over an opaque backdrop shape, painted by the
// rasterizer (the group blends span by span, no off-screen surface), beside
// pixman_image_composite32 with the matching operator over the same pixel
// count (a solid source onto a copy of the backdrop).
#include <benchmark/benchmark.h>
#include <pixman.h>

#include <deque>
#include <vector>

#include "render/raster/blend.h"
#include "render/raster/raster_test_host.h"
#include "render/raster/rasterizer.h"

namespace tq {
namespace {

constexpr int kW = 1920, kH = 1080;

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
    std::fill(dst.begin(), dst.end(), 0xffc08040u);  // the backdrop, as the rasterizer paints it
    pixman_image_composite32(pixmanOp(mode), s, nullptr, d, 0, 0, 0, 0, 0, 0, kW, kH);
    benchmark::DoNotOptimize(dst.data());
  }
  pixman_image_unref(s);
  pixman_image_unref(d);
  state.SetItemsProcessed(state.iterations() * int64_t(kW) * kH);
}

void modes(benchmark::internal::Benchmark* b) {
  for (int m : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}) b->Arg(m);
}
void peerModes(benchmark::internal::Benchmark* b) {
  for (int m : {1, 3, 4, 5, 6, 7, 8, 13, 14}) b->Arg(m);
}

BENCHMARK(BM_BlendGroupFrame)->Apply(modes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PixmanFrame)->Apply(peerModes)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tq
