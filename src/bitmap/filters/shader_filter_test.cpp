// The shader filter with a program handed in directly.
#include <gtest/gtest.h>

#include "bitmap/filters/filter_test_support.h"
#include "bitmap/filters/shader_filter.h"

namespace tq {
namespace {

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
  ShaderProgram* p = shaderShiftProgram(0, 0);
  ASSERT_NE(p, nullptr);
  CoreShaderFilter f;
  f.setShader(&f, p);
  p->release();
  auto dst = host.buffer(6, 5);
  // Width 6: one four-lane run and one two-lane run per row.
  ASSERT_TRUE(f.apply(host, src.get(), {0, 6, 0, 5}, dst.get(), {0, 6, 0, 5}, {0, 5, 0, 5}, {}));
  EXPECT_EQ(dst->bytes(), src->bytes());
  // Shifted one pixel right: the last column reads the cleared border.
  ShaderProgram* q = shaderShiftProgram(1, 0);
  f.setShader(&f, q);
  q->release();
  ASSERT_TRUE(f.apply(host, src.get(), {0, 6, 0, 5}, dst.get(), {0, 6, 0, 5}, {0, 5, 0, 5}, {}));
  EXPECT_EQ(dst->pixel32(0, 2), src->pixel32(1, 2));
  EXPECT_EQ(dst->pixel32(5, 2), 0u);
  // Written elsewhere in a larger destination, the same pixels land there:
  // the program sees source positions, not destination ones.
  auto moved = host.buffer(12, 9);
  ASSERT_TRUE(f.apply(host, src.get(), {0, 6, 0, 5}, moved.get(), {4, 10, 3, 8}, {0, 5, 0, 5}, {}));
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 6; ++x) EXPECT_EQ(moved->pixel32(4 + x, 3 + y), dst->pixel32(x, y)) << x << ", " << y;
  EXPECT_EQ(moved->pixel32(3, 3), 0u);
  // A copy runs the same program (a display object's filters are copies).
  auto c = f.clone();
  EXPECT_TRUE(c->equals(f));
  EXPECT_EQ(static_cast<CoreShaderFilter&>(*c).program(), q);
  auto again = host.buffer(6, 5);
  ASSERT_TRUE(c->apply(host, src.get(), {0, 6, 0, 5}, again.get(), {0, 6, 0, 5}, {0, 5, 0, 5}, {}));
  EXPECT_EQ(again->bytes(), dst->bytes());
}

}  // namespace
}  // namespace tq
