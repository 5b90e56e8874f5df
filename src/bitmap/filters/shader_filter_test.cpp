// The shader filter with a program handed in directly.
#include <gtest/gtest.h>

#include "bitmap/filters/filter_test_support.h"
#include "bitmap/filters/shader_filter.h"
#include "bitmap/shader/shader_program.h"

namespace tq {
namespace {

// out = the source pixel under the output pixel, sampled nearest from the
// bordered copy at slot 0's coordinates shifted by (dx, dy).
ShaderProgram* shiftProgram(float dx, float dy) {
  std::vector<ShaderInstruction> ins = {
      {kOpHeader, 0, 0, 0, 0, 4, 8, 0},
      {kOpConstant, 0, 0, 0, 6, 0, 0, int32_t(std::bit_cast<uint32_t>(dx))},
      {kOpConstant, 0, 0, 0, 7, 0, 0, int32_t(std::bit_cast<uint32_t>(dy))},
      {kOpCoordX, 0, 0, 0, 0, 0, 0, 0},
      {kOpCoordY, 0, 0, 0, 1, 0, 0, 0},
      {kOpAdd, 0, 0, 0, 0, 6, 0, 0},
      {kOpAdd, 0, 0, 0, 1, 7, 1, 0},
      {kOpSample, 0, 15, 1, 2, 0, 1, 0},
      {kOpOutput, 0, 15, 0, 2, 0, 0, 0},
      {kOpAdvance, 0, 0, 0, 0, 0, 0, 0},
  };
  ins[0].a = int32_t(ins.size());
  return ShaderProgram::create(ins.data(), int32_t(ins.size()));
}

TEST(ShaderFilter, OutputRectangleComesFromTheBounds) {
  CoreShaderFilter f;
  f.setExtension(5, 0, 0, 5);
  SRECT out;
  ASSERT_TRUE(f.computeOutputRect({0, 10, 0, 10}, {3, 4, 3, 4}, out, 1, {}));
  EXPECT_EQ(out, (SRECT{-5, 10, 0, 15}));
  f.setExtension(-3, 1, 1, 1);
  EXPECT_EQ(f.left(), 0);
}

TEST(ShaderFilter, WithoutProgramNothingIsWritten) {
  FilterTestHost host;
  auto src = host.buffer(6, 6), dst = host.buffer(6, 6);
  paintStar(*src, 0xFFFF0000u);
  for (auto& b : dst->bytes()) b = 0x5A;
  auto before = dst->bytes();
  CoreShaderFilter f;
  EXPECT_TRUE(f.apply(host, src.get(), {0, 6, 0, 6}, dst.get(), {0, 6, 0, 6}, {0, 6, 0, 6}, {}));
  EXPECT_EQ(dst->bytes(), before);
}

TEST(ShaderFilter, CopiesAndReadsTheTransparentBorder) {
  FilterTestHost host;
  auto src = host.buffer(6, 5);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 6; ++x) src->setPixel32(x, y, 0xFF000000u | uint32_t(x * 16 + y));
  ShaderProgram* p = shiftProgram(0, 0);
  ASSERT_NE(p, nullptr);
  CoreShaderFilter f;
  f.setShader(&f, p);
  p->release();
  auto dst = host.buffer(6, 5);
  // Width 6: one four-lane run and one two-lane run per row.
  ASSERT_TRUE(f.apply(host, src.get(), {0, 6, 0, 5}, dst.get(), {0, 6, 0, 5}, {0, 5, 0, 5}, {}));
  EXPECT_EQ(dst->bytes(), src->bytes());
  // Shifted one pixel right: the last column reads the cleared border.
  ShaderProgram* q = shiftProgram(1, 0);
  f.setShader(&f, q);
  q->release();
  ASSERT_TRUE(f.apply(host, src.get(), {0, 6, 0, 5}, dst.get(), {0, 6, 0, 5}, {0, 5, 0, 5}, {}));
  EXPECT_EQ(dst->pixel32(0, 2), src->pixel32(1, 2));
  EXPECT_EQ(dst->pixel32(5, 2), 0u);
  auto c = f.clone();
  EXPECT_TRUE(c->equals(f));
  EXPECT_EQ(static_cast<CoreShaderFilter&>(*c).program(), nullptr);
}

}  // namespace
}  // namespace tq
