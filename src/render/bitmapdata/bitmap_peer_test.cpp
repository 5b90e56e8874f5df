// The bitmap core's copies, fills and area sampling beside pixman on the
// same premultiplied pixels: copies with an alpha bitmap (replace and
// merge) against pixman_image_composite32 with a mask, same-bitmap copies
// against a composite from a separate copy, fillRect against pixman_fill,
// and 2:1 and 3:1 area sampling against pixman's separable box
// convolution.
#include <gtest/gtest.h>
#include <pixman.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <vector>

#include "surface/image/premultiply.h"
#include "render/bitmapdata/bitmap_data_core.h"
#include "render/bitmapdata/bitmapdata_test_support.h"
#include "render/raster/area_sample.h"
#include "render/raster/pixel_copier.h"

namespace tq {
namespace {

uint32_t randomPremultiplied(std::mt19937& rng) {
  uint32_t v = rng();
  // A share of fully opaque and fully clear pixels besides the rest.
  switch (v & 7) {
    case 0: return 0;
    case 1: return v | 0xFF000000u;
    default: return multiplyColorChannels(v | 0xFF000000u, v >> 24);
  }
}

void fillRandom(BitmapDataCore* c, std::mt19937& rng) {
  for (int32_t y = 0; y < c->height(); ++y)
    for (int32_t x = 0; x < c->width(); ++x) c->row(y)[x] = randomPremultiplied(rng);
}

pixman_image_t* wrap(BitmapDataCore* c) {
  return pixman_image_create_bits(PIXMAN_a8r8g8b8, c->width(), c->height(), c->row(0), c->stride() * 4);
}

int maxChannelDifference(uint32_t a, uint32_t b) {
  int m = 0;
  for (int s = 0; s < 32; s += 8) m = std::max(m, std::abs(int((a >> s) & 255) - int((b >> s) & 255)));
  return m;
}

// Our copy and pixman's on twin destinations; the largest channel
// difference over the whole destination.
int compareCopy(bool merge, bool withMask, const SRECT& src, SPOINT dst, SPOINT maskAt) {
  TestBitmapHost host;
  std::mt19937 rng(77);
  auto source = makeCore(host, 64, 48, true, 0), mask = makeCore(host, 64, 48, true, 0);
  auto ours = makeCore(host, 64, 48, true, 0);
  fillRandom(source.get(), rng);
  fillRandom(mask.get(), rng);
  fillRandom(ours.get(), rng);
  CorePtr peer(BitmapDataCore::cloneFrom(&host, ours.get()));
  SRECT changed;
  EXPECT_TRUE(BitmapDataCore::copyPixels(ours.get(), source.get(), src, dst, withMask ? mask->pixels() : nullptr,
                                         maskAt, merge, &changed));
  pixman_image_t* s = wrap(source.get());
  pixman_image_t* m = withMask ? wrap(mask.get()) : nullptr;
  pixman_image_t* d = wrap(peer.get());
  // pixman clips against the destination only: pass the source's clipped
  // area (the copy clips against the source too).
  SRECT cs, cd;
  clipCopyRects(64, 48, 64, 48, src, dst, &cs, &cd);
  if (!cs.isEmpty())
    pixman_image_composite32(merge ? PIXMAN_OP_OVER : PIXMAN_OP_SRC, s, m, d, cs.xmin, cs.ymin,
                             maskAt.x + (cs.xmin - src.xmin), maskAt.y + (cs.ymin - src.ymin), cd.xmin, cd.ymin,
                             cs.xmax - cs.xmin, cs.ymax - cs.ymin);
  pixman_image_unref(s);
  if (m) pixman_image_unref(m);
  pixman_image_unref(d);
  int worst = 0;
  for (int32_t y = 0; y < 48; ++y)
    for (int32_t x = 0; x < 64; ++x)
      worst = std::max(worst, maxChannelDifference(ours->storedPixel(x, y), peer->storedPixel(x, y)));
  return worst;
}

TEST(BitmapPeer, CopyPixelsAgainstPixmanComposite) {
  struct Row { bool merge, mask; SRECT src; SPOINT dst, maskAt; int tolerance; };
  // Replacing without a mask is exact; a mask multiplies with (p x a) >> 8
  // where pixman rounds p x a / 255 (within 2); merging adds the over's
  // own rounding (within 1, and 3 through a mask).
  const Row rows[] = {
      {false, false, {0, 64, 0, 48}, {0, 0}, {0, 0}, 0},
      {false, false, {-5, 30, 10, 60}, {20, -4}, {0, 0}, 0},
      {false, true, {0, 64, 0, 48}, {0, 0}, {0, 0}, 2},
      {false, true, {3, 40, 2, 30}, {10, 12}, {5, 1}, 2},
      {true, false, {0, 64, 0, 48}, {0, 0}, {0, 0}, 1},
      {true, true, {3, 40, 2, 30}, {10, 12}, {5, 1}, 3},
  };
  for (const Row& r : rows)
    EXPECT_LE(compareCopy(r.merge, r.mask, r.src, r.dst, r.maskAt), r.tolerance)
        << "merge " << r.merge << " mask " << r.mask << " at " << r.dst.x << "," << r.dst.y;
}

TEST(BitmapPeer, OverlappingCopyEqualsPixmanFromASeparateCopy) {
  const SPOINT points[] = {{1, 0}, {0, 1}, {-3, 2}, {5, -2}, {-2, -2}, {7, 9}};
  for (int processors : {1, 4}) {
    for (SPOINT at : points) {
      TestBitmapHost host;
      host.processors = processors;
      std::mt19937 rng(5);
      auto ours = makeCore(host, 300, 300, true, 0);  // above the banded copy's 65536 pixels
      fillRandom(ours.get(), rng);
      CorePtr peer(BitmapDataCore::cloneFrom(&host, ours.get()));
      CorePtr from(BitmapDataCore::cloneFrom(&host, ours.get()));
      const SRECT src{10, 290, 10, 290};
      SRECT changed;
      ASSERT_TRUE(BitmapDataCore::copyPixels(ours.get(), ours.get(), src, {src.xmin + at.x, src.ymin + at.y}, nullptr,
                                             {0, 0}, false, &changed));
      pixman_image_t* s = wrap(from.get());
      pixman_image_t* d = wrap(peer.get());
      pixman_image_composite32(PIXMAN_OP_SRC, s, nullptr, d, src.xmin, src.ymin, 0, 0, src.xmin + at.x,
                               src.ymin + at.y, 280, 280);
      pixman_image_unref(s);
      pixman_image_unref(d);
      for (int32_t y = 0; y < 300; ++y)
        for (int32_t x = 0; x < 300; ++x)
          ASSERT_EQ(ours->storedPixel(x, y), peer->storedPixel(x, y))
              << "shift " << at.x << "," << at.y << " processors " << processors << " at " << x << "," << y;
    }
  }
}

TEST(BitmapPeer, FillRectAgainstPixmanFill) {
  TestBitmapHost host;
  std::mt19937 rng(3);
  const SRECT rects[] = {{0, 64, 0, 48}, {5, 9, 7, 40}, {-10, 10, -3, 3}, {60, 90, 40, 60}, {3, 3, 0, 10}};
  for (const SRECT& r : rects) {
    auto ours = makeCore(host, 64, 48, true, 0);
    fillRandom(ours.get(), rng);
    CorePtr peer(BitmapDataCore::cloneFrom(&host, ours.get()));
    const uint32_t color = multiplyColorChannels(0xFF3366CCu, 0x99);
    fillRect(ours->pixels(), r, color);
    const int32_t x0 = std::max(0, r.xmin), x1 = std::min(64, r.xmax), y0 = std::max(0, r.ymin),
                  y1 = std::min(48, r.ymax);
    if (x1 > x0 && y1 > y0)
      pixman_fill(peer->row(0), peer->stride(), 32, x0, y0, x1 - x0, y1 - y0, color);
    for (int32_t y = 0; y < 48; ++y)
      for (int32_t x = 0; x < 64; ++x) ASSERT_EQ(ours->storedPixel(x, y), peer->storedPixel(x, y)) << x << "," << y;
  }
}

// pixman samples a target pixel's box centred on its source centre; the
// area sampler covers the same source pixels, its edge weights 255/256.
int compareArea(int scale, bool opaque) {
  const int32_t w = 96, h = 72, ow = w / scale, oh = h / scale;
  std::mt19937 rng(11 + scale);
  std::vector<uint32_t> src(size_t(w) * h);
  for (uint32_t& p : src) p = opaque ? (rng() | 0xFF000000u) : randomPremultiplied(rng);
  std::vector<uint32_t> peer(size_t(ow) * oh);
  pixman_image_t* s = pixman_image_create_bits(PIXMAN_a8r8g8b8, w, h, src.data(), w * 4);
  pixman_image_t* d = pixman_image_create_bits(PIXMAN_a8r8g8b8, ow, oh, peer.data(), ow * 4);
  pixman_transform_t t;
  pixman_transform_init_scale(&t, pixman_int_to_fixed(scale), pixman_int_to_fixed(scale));
  pixman_image_set_transform(s, &t);
  int n = 0;
  pixman_fixed_t* params = pixman_filter_create_separable_convolution(
      &n, pixman_int_to_fixed(scale), pixman_int_to_fixed(scale), PIXMAN_KERNEL_IMPULSE, PIXMAN_KERNEL_IMPULSE,
      PIXMAN_KERNEL_BOX, PIXMAN_KERNEL_BOX, 0, 0);
  pixman_image_set_filter(s, PIXMAN_FILTER_SEPARABLE_CONVOLUTION, params, n);
  pixman_image_composite32(PIXMAN_OP_SRC, s, nullptr, d, 0, 0, 0, 0, 0, 0, ow, oh);
  free(params);
  pixman_image_unref(s);
  pixman_image_unref(d);
  const AreaSampleImage img{reinterpret_cast<const uint8_t*>(src.data()), w * 4, BitmapImage::kArgb32, w, h, nullptr};
  const AreaSampleSteps steps{scale << 16, 0, 0, scale << 16};
  int worst = 0;
  std::vector<ExpandedPixel> lanes(static_cast<size_t>(ow));
  for (int32_t y = 0; y < oh; ++y) {
    int64_t u = 0, v = int64_t(y) * scale << 16;
    areaSample(img, true, true, steps, u, v, ow, lanes.data());
    for (int32_t x = 0; x < ow; ++x)
      worst = std::max(worst, maxChannelDifference(lanes[size_t(x)].toArgb(), peer[size_t(y) * ow + x]));
  }
  return worst;
}

TEST(BitmapPeer, AreaSamplingAgainstPixmanBoxConvolution) {
  // The footprint's first row and column weigh 255/256 of the others: a
  // channel differs from an exact box by at most about 1 %.
  EXPECT_LE(compareArea(2, true), 3);
  EXPECT_LE(compareArea(3, true), 3);
  EXPECT_LE(compareArea(2, false), 3);
  EXPECT_LE(compareArea(3, false), 3);
}

}  // namespace
}  // namespace tq
