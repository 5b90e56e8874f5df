// Raster context sets: sizes and alignment, and real programs painting a
// shader fill and a blend group in mode 15 through the rasterizer.
#include "bitmap/shader/raster_context_set.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <vector>

#include "render/raster/raster_test_host.h"

namespace tq {
namespace {

// Assembles a program one instruction at a time. The header comes first and is completed by build,
// because it holds the instruction count. The op calls return the object so that they can be
// chained.
struct ProgramText {
  std::vector<ShaderInstruction> ins;
  // The register count goes into c; a stays 0 until build.
  explicit ProgramText(int32_t regs) { ins.push_back({kOpHeader, 0, 0, 0, 0, 4, regs, 0}); }
  ProgramText& op(uint8_t code, int32_t a, int32_t b = 0, int32_t c = 0, int32_t d = 0, uint8_t mask = 0,
                  uint8_t slot = 0) {
    ins.push_back({code, 0, mask, slot, a, b, c, d});
    return *this;
  }
  // The float travels as its bit pattern in d, which the interpreter copies unchanged into the
  // register's lanes.
  ProgramText& constant(int32_t r, float v) { return op(kOpConstant, r, 0, 0, int32_t(std::bit_cast<uint32_t>(v))); }
  ShaderProgram* build() {
    // The count includes the header itself.
    ins[0].a = int32_t(ins.size());
    return ShaderProgram::create(ins.data(), int32_t(ins.size()));
  }
};

// out = (red 1, green 0.4, blue x / 16, alpha 1) at each pixel centre.
ShaderProgram* fillProgram() {
  // Registers 0 to 3 hold the output colour in red, green, blue, alpha order, 4 the x coordinate
  // and 5 the factor 1/16.
  ProgramText p(6);
  p.constant(0, 1.0f).constant(1, 0.4f).constant(3, 1.0f).constant(5, 1.0f / 16);
  // Mask 15 writes four consecutive registers from 0 on. The closing advance is what moves the
  // program to the next batch; validation requires one outside branches.
  p.op(kOpCoordX, 4).op(kOpMultiply, 2, 4, 5).op(kOpOutput, 0, 0, 0, 0, 15).op(kOpAdvance, 0);
  return p.build();
}

// out = (foreground + background) / 2 per channel.
ShaderProgram* averageProgram() {
  // Registers 0 to 3 take the foreground from slot 1, 4 to 7 the background from slot 2, 8 to 11
  // the result, and 12 the constant 0.5.
  ProgramText p(13);
  p.constant(12, 0.5f);
  p.op(kOpSample, 0, 0, 0, 0, 15, 1).op(kOpSample, 4, 0, 0, 0, 15, 2);
  // For red, k = 0: register 8 becomes r0 + r4 and is then halved in place.
  for (int k = 0; k < 4; ++k) p.op(kOpAdd, 8 + k, k, 4 + k).op(kOpMultiply, 8 + k, 8 + k, 12);
  p.op(kOpOutput, 8, 0, 0, 0, 15).op(kOpAdvance, 0);
  return p.build();
}

TEST(RasterContextSet, OneOrSeventeenAlignedContexts) {
  ShaderProgram* p = fillProgram();
  ASSERT_NE(p, nullptr);
  for (bool all : {false, true}) {
    RasterContextSet* set = createRasterContextSet(p, all);
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(set->size(), all ? 17 : 1);
    for (int i = 0; i < 17; ++i) {
      RasterContext* c = set->context(i);
      // Asking past the end is allowed and gives null, so the loop runs to 17 for the single
      // context too.
      if (i >= set->size()) {
        EXPECT_EQ(c, nullptr);
        EXPECT_EQ(set->instance(i), nullptr);
        continue;
      }
      ASSERT_NE(c, nullptr);
      EXPECT_EQ(reinterpret_cast<uintptr_t>(c) % 16, 0u) << i;
      // Each index must have a context of its own, as the workers run at the same time.
      for (int j = 0; j < i; ++j) EXPECT_NE(set->context(j), c);
    }
    destroyRasterContextSet(set);
  }
  destroyRasterContextSet(nullptr);
  p->release();
}

TEST(RasterContextSet, ShaderFillPaintsTheProgram) {
  ShaderProgram* p = fillProgram();
  RasterContextSet* set = createRasterContextSet(p, true);
  // Releasing here is fine because each context's interpreter retains the program until the set is
  // destroyed.
  p->release();
  // The picture must be the same with one processor and with four.
  for (unsigned processors : {1u, 4u}) {
    TestRasterHost host(processors, 10);
    MemoryPixelBuffer buffer(&host, 16, 8, 2);
    Rasterizer r(&host);
    r.attach(&buffer, nullptr, 1);
    r.reset();
    FillSource f;
    MATRIX identity;
    f.setShader(nullptr, identity, set);
    f.prepare(&r);
    RasterEdge e[2];
    // The left edge runs down and the right edge up, closing a 16 by 8 rectangle that covers the
    // buffer.
    e[0].setLine(0, 0, 0, 8);
    e[1].setLine(16, 8, 16, 0);
    e[0].next = &e[1];
    for (RasterEdge& x : e) {
      x.fill0 = &f;
      x.rule = kRuleEvenOdd;
    }
    r.addShape(e, &f, nullptr, nullptr);
    r.flush();
    // Checks the first and the last row, 0 and 7.
    for (int y = 0; y < 8; y += 7)
      for (int x = 0; x < 16; ++x) {
        const uint32_t px = buffer.pixel32(x, y);
        EXPECT_EQ(px >> 24, 255u);
        EXPECT_EQ((px >> 16) & 255, 255u);
        // Expects 102. The tolerance of 0.51 admits rounding to a byte and a little float error,
        // but not a value a whole step away.
        EXPECT_NEAR(double((px >> 8) & 255), 0.4 * 255, 0.51);
        // Pixel 3 has its centre at 3.5, so blue is 3.5 / 16 * 255, about 55.8, stored as 56.
        EXPECT_NEAR(double(px & 255), (x + 0.5) / 16 * 255, 0.51) << x;
      }
  }
  destroyRasterContextSet(set);
}

TEST(RasterContextSet, ShaderBlendModeRunsTheProgram) {
  ShaderProgram* p = averageProgram();
  ASSERT_NE(p, nullptr);
  RasterContextSet* set = createRasterContextSet(p, true);
  p->release();
  // Edges are given in samples, so their coordinates grow with the factor while the buffer and the
  // expected colours stay the same.
  for (int factor : {1, 4}) {
    TestRasterHost host(1, 10);
    MemoryPixelBuffer buffer(&host, 10, 1, 2);
    Rasterizer r(&host);
    r.attach(&buffer, nullptr, factor);
    r.reset();
    FillSource back, top;
    back.setSolid(nullptr, 0, 0, 255, 255);
    back.prepare(&r);
    top.setSolid(nullptr, 255, 0x80, 0, 255);
    top.prepare(&r);
    RasterEdge be[2], te[2];
    auto rect = [&](RasterEdge* e, FillSource* f, int x0, int x1) {
      e[0].setLine(x0 * factor, 0, x0 * factor, factor);
      e[1].setLine(x1 * factor, factor, x1 * factor, 0);
      e[0].next = &e[1];
      for (int i = 0; i < 2; ++i) {
        e[i].fill0 = f;
        e[i].rule = kRuleEvenOdd;
      }
    };
    rect(be, &back, 0, 10);
    // The top covers pixels 2 to 7, which leaves both ends of the row showing the background
    // alone.
    rect(te, &top, 2, 8);
    r.addShape(be, &back, nullptr, nullptr);
    // One group deep, blended by the shader set. The background shape was added without a stack
    // and is painted directly.
    LayerStack s;
    s.depth = 1;
    s.blendModes[0] = LayerBlend::kShader;
    s.groupNumbers[0] = 45000;
    s.shaders[0] = set;
    r.addShape(te, &top, nullptr, &s);
    r.flush();
    // Outside the top rectangle the blue background must be untouched.
    EXPECT_EQ(buffer.pixel32(0, 0), 0xff0000ffu);
    const uint32_t mid = buffer.pixel32(5, 0);
    EXPECT_EQ(mid >> 24, 255u) << factor;
    // Red is (255 + 0) / 2 and blue (0 + 255) / 2, both 127.5, so 127 and 128 each pass. Green is
    // (128 + 0) / 2 = 64, and alpha averages 255 with 255.
    EXPECT_NEAR(double((mid >> 16) & 255), 127.5, 0.51) << factor;
    EXPECT_NEAR(double((mid >> 8) & 255), 64, 0.51) << factor;
    EXPECT_NEAR(double(mid & 255), 127.5, 0.51) << factor;
  }
  destroyRasterContextSet(set);
}

}  // namespace
}  // namespace tq
