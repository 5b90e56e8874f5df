// The projected bitmap fill against pixman's projective-transform
// composite of the same image: the same 3 x 3 mapping (pixman's 16.16
// rows, read back as doubles for ours), bilinear with edge pixels
// repeated, composited over an opaque backdrop.
#include <gtest/gtest.h>
#include <pixman.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "render/raster/fill_source.h"
#include "render/raster/projected_test_support.h"
#include "render/raster/raster_test_host.h"
#include "render/raster/rasterizer.h"

namespace tq {
namespace {

constexpr int kImageW = 64, kImageH = 48, kTargetW = 160, kTargetH = 128;
constexpr uint32_t kBackdrop = 0xff204060u;

// A premultiplied picture with gradients, a grid and translucent parts.
void fillPicture(BitmapImage& img) {
  img.create(BitmapImage::kArgb32, kImageW, kImageH, nullptr, false, true);
  auto* px = reinterpret_cast<uint32_t*>(img.bits());
  for (int y = 0; y < kImageH; ++y)
    for (int x = 0; x < kImageW; ++x) {
      const uint32_t a = (x / 8 + y / 8) % 3 == 0 ? 160 : 255;
      uint32_t r = uint32_t(x * 4), g = uint32_t(y * 5), b = (x % 8 == 0 || y % 8 == 0) ? 255 : 40;
      r = r * a / 255, g = g * a / 255, b = b * a / 255;
      px[y * kImageW + x] = a << 24 | r << 16 | g << 8 | b;
    }
}

// The image's corners where the inverse of t puts them (target pixels).
void outline(const double t[3][3], double corners[4][2]) {
  double forward[3][3];
  testing::adjugate3(t, forward);
  testing::projectedCorners(forward, kImageW, kImageH, corners);
}

struct Case {
  const char* name;
  double rows[3][3];  // target pixel centre to image position (homogeneous)
};

TEST(ProjectedFill, MatchesPixmansProjectiveComposite) {
  BitmapImage img;
  fillPicture(img);
  const Case cases[] = {
      // Leaning back about a vertical axis, as a card turned in y.
      {"turned", {{0.55, 0.0, -14.0}, {0.02, 0.5, -12.0}, {0.004, 0.0, 0.78}}},
      // Tilted in x and y at once.
      {"tilted", {{0.5, -0.08, -8.0}, {0.06, 0.62, -20.0}, {0.0025, 0.003, 0.72}}},
      // Seen nearly flat (a weak perspective, enlarged).
      {"flat", {{0.45, 0.0, -4.0}, {0.0, 0.45, -3.0}, {0.0004, -0.0003, 1.0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // pixman's rows in 16.16; ours are the same numbers.
    pixman_transform_t pt;
    double rows[3][3];
    for (int r = 0; r < 3; ++r)
      for (int k = 0; k < 3; ++k) {
        pt.matrix[r][k] = pixman_double_to_fixed(c.rows[r][k]);
        rows[r][k] = pixman_fixed_to_double(pt.matrix[r][k]);
      }
    // Theirs: the image through the transform over the backdrop.
    std::vector<uint32_t> peer(size_t(kTargetW) * kTargetH, kBackdrop);
    pixman_image_t* src = pixman_image_create_bits(PIXMAN_a8r8g8b8, kImageW, kImageH,
                                                   reinterpret_cast<uint32_t*>(img.bits()), kImageW * 4);
    pixman_image_set_transform(src, &pt);
    pixman_image_set_filter(src, PIXMAN_FILTER_BILINEAR, nullptr, 0);
    pixman_image_set_repeat(src, PIXMAN_REPEAT_PAD);
    pixman_image_t* dst = pixman_image_create_bits(PIXMAN_a8r8g8b8, kTargetW, kTargetH, peer.data(), kTargetW * 4);
    pixman_image_composite32(PIXMAN_OP_OVER, src, nullptr, dst, 0, 0, 0, 0, 0, 0, kTargetW, kTargetH);
    pixman_image_unref(src);
    pixman_image_unref(dst);

    // Ours: the image's outline filled through the fill.
    TestRasterHost host(1, 10);
    MemoryPixelBuffer buffer(&host, kTargetW, kTargetH, 2);
    ASSERT_TRUE(buffer.lock(nullptr, 0));
    for (int y = 0; y < kTargetH; ++y)
      for (int x = 0; x < kTargetW; ++x)
        reinterpret_cast<uint32_t*>(buffer.bits() + size_t(y) * buffer.rowBytes())[x] = kBackdrop;
    buffer.unlock(0);
    Rasterizer r(&host);
    r.attach(&buffer, nullptr, 1);
    r.setQualityFlags(1);
    r.setTargetHoldsContent(true);
    r.reset();
    FillSource f;
    f.setProjectedBitmap(nullptr, &img, rows, true);
    f.prepare(&r);
    double corners[4][2];
    outline(rows, corners);
    RasterEdge e[4];
    testing::outlineEdges(corners, 1, &f, e);
    r.addShape(e, &f, nullptr, nullptr);
    r.flush();
    f.release();

    // Compared where a pixel's centre maps well inside the image (its
    // edges are where the two cover partial pixels differently).
    int compared = 0, worst = 0;
    for (int y = 0; y < kTargetH; ++y)
      for (int x = 0; x < kTargetW; ++x) {
        const double X = x + 0.5, Y = y + 0.5;
        const double W = rows[2][0] * X + rows[2][1] * Y + rows[2][2];
        const double u = (rows[0][0] * X + rows[0][1] * Y + rows[0][2]) / W;
        const double v = (rows[1][0] * X + rows[1][1] * Y + rows[1][2]) / W;
        if (!(W > 0 && u > 1.5 && v > 1.5 && u < kImageW - 1.5 && v < kImageH - 1.5)) continue;
        const uint32_t a = buffer.pixel32(x, y), b = peer[size_t(y) * kTargetW + size_t(x)];
        for (int s = 0; s < 32; s += 8) {
          const int d = std::abs(int((a >> s) & 255) - int((b >> s) & 255));
          worst = std::max(worst, d);
          EXPECT_LE(d, 3) << "pixel " << x << "," << y << " ours " << std::hex << a << " pixman " << b;
        }
        ++compared;
      }
    EXPECT_GT(compared, 800);
    RecordProperty(std::string("worst_") + c.name, worst);
  }
}

// Outside the outline nothing changes, and behind the eye (w <= 0) the fill
// is transparent rather than mirrored.
TEST(ProjectedFill, PaintsNothingBehindTheEye) {
  BitmapImage img;
  fillPicture(img);
  TestRasterHost host(1, 10);
  MemoryPixelBuffer buffer(&host, 32, 4, 2);
  Rasterizer r(&host);
  r.attach(&buffer, nullptr, 1);
  r.setQualityFlags(1);
  r.setTargetHoldsContent(true);
  r.reset();
  // w = 16 - x: positive left of x = 16, negative right of it.
  const double rows[3][3] = {{1, 0, 0}, {0, 1, 0}, {-1, 0, 16}};
  FillSource f;
  f.setProjectedBitmap(nullptr, &img, rows, false);
  f.prepare(&r);
  RasterEdge e[2];
  e[0].setLine(0, 0, 0, 4);
  e[1].setLine(32, 4, 32, 0);
  e[0].next = &e[1];
  e[0].fill0 = e[1].fill0 = &f;
  r.addShape(e, &f, nullptr, nullptr);
  r.flush();
  f.release();
  for (int x = 0; x < 32; ++x) {
    if (x < 16) EXPECT_NE(buffer.pixel32(x, 1), 0u) << x;
    else EXPECT_EQ(buffer.pixel32(x, 1), 0u) << x;
  }
}

}  // namespace
}  // namespace tq
