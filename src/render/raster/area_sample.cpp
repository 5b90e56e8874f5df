/*
 * Averages the source pixels under each target pixel's footprint with integer weights. The larger
 * of the per-pixel and per-row steps on each axis fixes the footprint's size for the whole run;
 * each target pixel then sums weighted colours and divides by the weight that counted. ARGB
 * footprints inside the image are read straight from memory, others pixel by pixel through a
 * clamping or wrapping lookup.
 */
#include "render/raster/area_sample.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "render/raster/fill_source.h"

namespace tq {
namespace {

// Widened first, because the absolute value of INT32_MIN does not fit 32 bits.
int64_t absStep(int32_t s) { return std::llabs(int64_t(s)); }

// The remainder keeps the sign of c, so with n = 4 a c of -1 stays -1 and is lifted to 3.
int64_t wrapInto(int64_t c, int64_t n) {
  c %= n;
  return c < 0 ? c + n : c;
}

ExpandedPixel readPixel(const AreaSampleImage& img, int64_t x, int64_t y) {
  const uint8_t* row = img.bits + y * img.rowBytes;
  switch (img.format) {
    case BitmapImage::kIndexed8: {
      const uint8_t index = row[x];
      if (!img.table || index >= img.table->count) return {};
      return ExpandedPixel::fromArgb(img.table->entries[index]);
    }
    case BitmapImage::kRgb555: {
      uint16_t v;
      std::memcpy(&v, row + 2 * x, 2);
      return {kExpand5[v & 31], kExpand5[(v >> 5) & 31], kExpand5[(v >> 10) & 31], 255};
    }
    case BitmapImage::kArgb32: {
      uint32_t v;
      std::memcpy(&v, row + 4 * x, 4);
      return ExpandedPixel::fromArgb(v);
    }
    default:
      return {};
  }
}

}  // namespace

bool AreaSampleSteps::applies() const {
  return std::max(absStep(du), absStep(rowDu)) > 65536 || std::max(absStep(dv), absStep(rowDv)) > 65536;
}

bool areaSample(const AreaSampleImage& img, bool clipped, bool showsAlpha, const AreaSampleSteps& steps,
                int64_t& u, int64_t& v, int32_t count, ExpandedPixel* lanes) {
  // A quarter-turned fill has du = 0 and its column step in rowDu, so du alone would give it a
  // footprint of no width.
  const int64_t fu = std::max(absStep(steps.du), absStep(steps.rowDu));
  const int64_t fv = std::max(absStep(steps.dv), absStep(steps.rowDv));
  if (fu <= 65536 && fv <= 65536) return false;
  const int64_t w = img.width, h = img.height;
  if (w < 1 || h < 1 || !img.bits) {
    std::fill_n(lanes, count, ExpandedPixel{});
    return true;
  }
  auto column = [&](int64_t c) { return clipped ? std::clamp<int64_t>(c, 0, w - 1) : wrapInto(c, w); };
  auto row = [&](int64_t r) { return clipped ? std::clamp<int64_t>(r, 0, h - 1) : wrapInto(r, h); };
  auto corner = [&] {
    return readPixel(img, std::clamp<int64_t>(u >> 16, 0, w - 1), std::clamp<int64_t>(v >> 16, 0, h - 1));
  };
  for (int32_t i = 0; i < count; ++i, u += steps.du, v += steps.dv) {
    const int64_t c0 = u >> 16, c1 = (u + fu) >> 16, r0 = v >> 16, r1 = (v + fv) >> 16;
    if (r1 < r0 || c1 < c0) {
      lanes[i] = corner();
      continue;
    }
    // Weights are in 1/256 of a pixel: u at 0.5 gives the first column 127, and a whole column
    // between the edges counts 256.
    const uint32_t firstCol = 255 - uint32_t((u >> 8) & 255), lastCol = uint32_t(((u + fu) >> 8) & 255);
    const uint32_t firstRow = 255 - uint32_t((v >> 8) & 255), lastRow = uint32_t(((v + fv) >> 8) & 255);
    uint64_t sb = 0, sg = 0, sr = 0, sa = 0, total = 0;
    // A last column or row of weight 0 adds nothing to any sum.
    const int64_t c1w = (c1 > c0 && lastCol == 0) ? c1 - 1 : c1;
    const int64_t r1w = (r1 > r0 && lastRow == 0) ? r1 - 1 : r1;
    // Dropping a zero-weight edge lets a footprint that ends exactly on the image's border in
    // here: with width 4, u = 2.0 and a step of 2.0, c1 is 4 but c1w is 3.
    if (img.format == BitmapImage::kArgb32 && c0 >= 0 && c1w < w && r0 >= 0 && r1w < h) {
      // Inside the image: straight reads along each row.
      for (int64_t r = r0; r <= r1w; ++r) {
        const uint32_t rw = r == r0 ? firstRow : r == r1 ? lastRow : 256;
        const uint8_t* p = img.bits + r * img.rowBytes + c0 * 4;
        for (int64_t c = c0; c <= c1w; ++c, p += 4) {
          const uint32_t cw = c == c0 ? firstCol : c == c1 ? lastCol : 256;
          const uint32_t weight = rw == 256 ? cw : (cw * rw) >> 8;
          uint32_t px;
          std::memcpy(&px, p, 4);
          // A skipped pixel leaves total alone too, so clear neighbours do not thin out the
          // average.
          if ((px >> 24) == 0 && !showsAlpha) continue;
          sb += uint64_t(weight) * (px & 255);
          sg += uint64_t(weight) * ((px >> 8) & 255);
          sr += uint64_t(weight) * ((px >> 16) & 255);
          sa += uint64_t(weight) * (px >> 24);
          total += weight;
        }
      }
    } else {
    for (int64_t r = r0; r <= r1; ++r) {
      const uint32_t rw = r == r0 ? firstRow : r == r1 ? lastRow : 256;
      const int64_t y = row(r);
      for (int64_t c = c0; c <= c1; ++c) {
        const uint32_t cw = c == c0 ? firstCol : c == c1 ? lastCol : 256;
        const uint32_t weight = rw == 256 ? cw : (cw * rw) >> 8;
        const ExpandedPixel p = readPixel(img, column(c), y);
        if (p.alpha == 0 && !showsAlpha) continue;
        sb += uint64_t(weight) * p.blue;
        sg += uint64_t(weight) * p.green;
        sr += uint64_t(weight) * p.red;
        sa += uint64_t(weight) * p.alpha;
        total += weight;
      }
    }
    }
    // A total of 0 ends up here as well, since sa is then 0, so the division below cannot meet it.
    if (sa == 0) {
      lanes[i] = showsAlpha && total > 0 ? ExpandedPixel{} : corner();
      continue;
    }
    // The reciprocal rounded up: rounded down, a uniform opaque area came
    // out at alpha 254 (translucent) whenever 2^24 / W was not whole.
    auto lane = [&](uint64_t sum) {
      // Below 65536 the sum stays under 2^24, so the rounded-up reciprocal adds less than 1 to the
      // quotient. Four opaque pixels with total 1020 have sa = 260100: times 16449 this gives 255,
      // where 16448 would give 254.
      return uint16_t(total < 65536 ? (sum * (((uint64_t(1) << 24) + total - 1) / total)) >> 24 : sum / total);
    };
    lanes[i] = {lane(sb), lane(sg), lane(sr), lane(sa)};
  }
  return true;
}

}  // namespace tq
