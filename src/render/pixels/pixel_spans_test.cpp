#include "render/pixels/pixel_spans.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "surface/image/premultiply.h"

namespace tq {
namespace {

// Every (colour, alpha) pair in every channel position, at odd offsets so
// that the vector body and the scalar tail both see them.
std::vector<uint32_t> allPairs(uint32_t (*mix)(uint32_t c, uint32_t a)) {
  std::vector<uint32_t> words;
  for (uint32_t a = 0; a < 256; ++a)
    for (uint32_t c = 0; c < 256; ++c) words.push_back(mix(c, a));
  return words;
}

uint32_t channelsOf(uint32_t c, uint32_t a) { return a << 24 | c << 16 | (255 - c) << 8 | ((c * 7) & 255); }

TEST(PixelSpans, RowFormsMatchThePerPixelFormsOnEveryPair) {
  const auto words = allPairs(channelsOf);
  struct Form {
    const char* name;
    void (*row)(uint32_t*, size_t);
    uint32_t (*pixel)(uint32_t);
  };
  const Form forms[] = {
      {"premultiply", premultiplyRow,
       [](uint32_t w) {
         uint32_t a = w >> 24;
         return (w & 0xff000000u) | premultiplySpan((w >> 16) & 255, a) << 16 |
                premultiplySpan((w >> 8) & 255, a) << 8 | premultiplySpan(w & 255, a);
       }},
      {"premultiply rounded", premultiplyRoundedRow,
       [](uint32_t w) { return multiplyColorChannels(0xff000000u | w, w >> 24); }},
      {"unpremultiply", unpremultiplyRow, [](uint32_t w) { return unpremultiplyColor(w); }},
  };
  for (const Form& f : forms) {
    for (size_t offset : {size_t(0), size_t(1), size_t(3)}) {
      std::vector<uint32_t> row(words.begin() + std::ptrdiff_t(offset), words.end());
      f.row(row.data(), row.size());
      size_t wrong = 0;
      for (size_t i = 0; i < row.size(); ++i)
        if (row[i] != f.pixel(words[i + offset]) && wrong++ < 3)
          ADD_FAILURE() << f.name << " " << std::hex << words[i + offset] << " -> " << row[i];
      EXPECT_EQ(wrong, 0u) << f.name;
    }
  }
}

// The sampling tests run the row forms in their 128-bit and (where the
// processor has them) 256-bit forms.
class PixelSpansWidth : public testing::TestWithParam<bool> {
 protected:
  void SetUp() override { setPixelSpansWide(GetParam()); }
  void TearDown() override { setPixelSpansWide(true); }
};

INSTANTIATE_TEST_SUITE_P(Forms, PixelSpansWidth, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& i) { return i.param ? "Wide" : "Narrow"; });

TEST_P(PixelSpansWidth, BilinearRowTakesEveryWeightPairAsThePixelForm) {
  // A 2x2 image walked along each of the 256 vertical fractions with every
  // horizontal one: all 65536 weight pairs through the row's vector weights,
  // along a row (the fraction table) and along a slant (the weights of each
  // position, the row stepping one vertical fraction per position into the
  // third image row).
  const uint32_t bits[6] = {0xff102030u, 0x80ff0001u, 0x00000000u, 0xfffefdfcu, 0x7f7f7f7fu, 0x01020304u};
  SampleImage img{bits, 2, 3, 2};
  std::vector<ExpandedPixel> row(256);
  for (int32_t fy = 0; fy < 256; ++fy) {
    bilinearRow(img, 0, fy << 8, 0x100, 0, 256, row.data());
    for (int32_t fx = 0; fx < 256; ++fx)
      ASSERT_EQ(std::bit_cast<uint64_t>(row[size_t(fx)]), std::bit_cast<uint64_t>(bilinearPixel(img, fx << 8, fy << 8)))
          << fx << " " << fy;
    // Position k has fractions (k, (fy + k) mod 256).
    bilinearRow(img, 0, fy << 8, 0x100, 0x100, 256, row.data());
    for (int32_t k = 0; k < 256; ++k)
      ASSERT_EQ(std::bit_cast<uint64_t>(row[size_t(k)]),
                std::bit_cast<uint64_t>(bilinearPixel(img, k << 8, (fy + k) << 8)))
          << k << " " << fy;
  }
}

TEST_P(PixelSpansWidth, RowWeightTablesKeptAcrossRowsStayTheirFractions) {
  // Rows of a scaled draw come back to a few vertical fractions in turn,
  // each row in long and short pieces (a short piece takes a kept table
  // only). Fractions cycling through more than are kept, revisited in
  // another order, must each still give the per-pixel sums.
  std::mt19937 rng(5);
  const int32_t w = 300, h = 4;
  std::vector<uint32_t> bits(size_t(w) * h);
  for (uint32_t& b : bits) b = rng();
  SampleImage img{bits.data(), w, h, w};
  const int32_t fractions[] = {0, 85, 170, 0, 85, 170, 3, 200, 77, 9, 130, 0, 200, 3, 85, 77, 255, 170, 9};
  std::vector<ExpandedPixel> row(256);
  for (int32_t fy : fractions) {
    for (int32_t count : {200, 16, 9, 130, 8}) {
      const int32_t u = 0x3456 + count * 0x100, v = (1 << 16) | fy << 8, du = 0x1555;
      bilinearRowInside(img, u, v, du, 0, count, row.data());
      for (int32_t i = 0; i < count; ++i)
        ASSERT_EQ(std::bit_cast<uint64_t>(row[size_t(i)]), std::bit_cast<uint64_t>(bilinearPixel(img, u + du * i, v)))
            << fy << " " << count << " " << i;
    }
  }
}

TEST_P(PixelSpansWidth, SamplesPutOverWordsAreThePixelFormOverThem) {
  // The left half of the image opaque, the right half any words, so that
  // groups of eight are all opaque, straddle, or hold none: each word done
  // must be the per-pixel sample over the word that was there (each lane
  // s + (256 - sA) x d / 256, kept to 8 bits), the rest untouched. The
  // weight tables are kept across calls, as for the sampled rows.
  std::mt19937 rng(9);
  const int32_t w = 300, h = 4;
  std::vector<uint32_t> bits(size_t(w) * h);
  for (size_t i = 0; i < bits.size(); ++i) bits[i] = rng() | (int32_t(i % w) < 150 ? 0xff000000u : 0);
  SampleImage img{bits.data(), w, h, w};
  auto over = [](uint32_t s, uint32_t d) {
    uint32_t out = 0;
    for (int shift = 0; shift < 32; shift += 8)
      out |= (((s >> shift & 255) + ((256 - (s >> 24)) * (d >> shift & 255) >> 8)) & 255) << shift;
    return out;
  };
  int32_t taken = 0;
  for (int32_t fy : {0, 85, 170, 0, 3, 255}) {
    for (int32_t count : {200, 16, 9, 130, 7}) {
      const int32_t u = 0x3456 + count * 0x100, v = (1 << 16) | fy << 8, du = 0x1555;
      std::vector<uint32_t> dst(size_t(count) + 1), before;
      for (uint32_t& d : dst) d = rng();
      before = dst;
      const int32_t done = bilinearRowInsideOverWide(img, u, v, du, 0, count, dst.data());
      ASSERT_EQ(done % 8, 0);
      ASSERT_LE(done, count);
      if (!GetParam()) {
        ASSERT_EQ(done, 0);
      }
      taken += done;
      for (int32_t i = 0; i < count + 1; ++i) {
        const uint32_t want = i < done ? over(bilinearPixel(img, u + du * i, v).toArgb(), before[size_t(i)])
                                       : before[size_t(i)];
        ASSERT_EQ(dst[size_t(i)], want) << fy << " " << count << " " << i;
      }
    }
  }
  if (GetParam() && __builtin_cpu_supports("avx2")) {
    EXPECT_GT(taken, 0);
  }
  // The copies that force opacity.
  for (int32_t n : {0, 3, 31, 32, 33, 100}) {
    std::vector<uint32_t> out(size_t(n) + 1, 7);
    const int32_t done = orWordsWide(out.data(), bits.data() + 150, n, 0xff000000u);
    ASSERT_EQ(done % 32, 0);
    for (int32_t i = 0; i < n + 1; ++i)
      ASSERT_EQ(out[size_t(i)], i < done ? bits[size_t(150 + i)] | 0xff000000u : 7u) << n << " " << i;
    // In place: all n words, the one after left alone.
    std::vector<uint32_t> same(bits.begin() + 150, bits.begin() + 151 + n);
    orWordsInPlace(same.data(), n, 0xff000000u);
    for (int32_t i = 0; i < n + 1; ++i)
      ASSERT_EQ(same[size_t(i)], i < n ? bits[size_t(150 + i)] | 0xff000000u : bits[size_t(150 + n)]) << n << " " << i;
  }
}

TEST_P(PixelSpansWidth, WordsPutOverWordsAreTheBranchFreeRowForm) {
  // Groups of eight wholly transparent, wholly opaque, straddling and of any
  // words (channels above alpha wrap at 256 as the 32-bit row form leaves
  // them); every word done must be that form's, the rest untouched.
  auto over = [](uint32_t s, uint32_t t) {
    if ((s >> 24) == 0) return t;
    const uint32_t k = 256 - (s >> 24);
    const uint32_t rb = (s & 0x00ff00ff) + ((((t & 0x00ff00ff) * k) >> 8) & 0x00ff00ff);
    const uint32_t ag =
        ((s >> 8) & 0x00ff00ff) + (((((t >> 8) & 0x00ff00ff) * k) >> 8) & 0x00ff00ff);
    return (rb & 0x00ff00ff) | ((ag & 0x00ff00ff) << 8);
  };
  std::mt19937 rng(41);
  std::vector<uint32_t> src(200), under(201);
  for (size_t i = 0; i < src.size(); ++i) {
    const uint32_t w = rng();
    const size_t g = i / 8 % 4;
    src[i] = g == 0   ? w & 0x00ffffffu
             : g == 1 ? w | 0xff000000u
             : g == 2 ? (i % 3 ? w | 0xff000000u : 0)
                      : w;
  }
  for (uint32_t& u : under) u = rng();
  int32_t taken = 0;
  for (int32_t n : {0, 7, 8, 9, 64, 131, 200}) {
    std::vector<uint32_t> dst = under;
    const int32_t done = blendWordsOverWide(src.data(), dst.data(), n);
    ASSERT_EQ(done % 8, 0);
    ASSERT_LE(done, n);
    taken += done;
    for (int32_t i = 0; i < n + 1; ++i)
      ASSERT_EQ(dst[size_t(i)],
                i < done ? over(src[size_t(i)], under[size_t(i)]) : under[size_t(i)])
          << n << " " << i;
  }
  if (GetParam() && __builtin_cpu_supports("avx2")) {
    EXPECT_GT(taken, 0);
  } else {
    EXPECT_EQ(taken, 0);
  }
}

TEST_P(PixelSpansWidth, SamplingRowsMatchThePerPixelForms) {
  std::mt19937 rng(99);
  const int32_t w = 37, h = 23, stride = 40;
  std::vector<uint32_t> bits(size_t(stride) * h);
  for (uint32_t& b : bits) b = rng();
  SampleImage img{bits.data(), w, h, stride};
  std::vector<ExpandedPixel> row(300);
  int sampled = 0;
  for (int trial = 0; trial < 400; ++trial) {
    // Random weights: positions anywhere in the image, steps that keep the
    // whole row inside it (the bilinear wrap covers the last column and row).
    int32_t count = 1 + int32_t(rng() % 299);
    int32_t ru = int32_t((int64_t(w - 1) << 16) / std::max(count - 1, 1));
    int32_t rv = int32_t((int64_t(h - 1) << 16) / std::max(count - 1, 1));
    int32_t du = int32_t(rng() % uint32_t(2 * ru + 1)) - ru;
    int32_t dv = trial % 3 == 0 ? 0 : int32_t(rng() % uint32_t(2 * rv + 1)) - rv;
    int64_t umin = std::max<int64_t>(0, -int64_t(du) * (count - 1));
    int64_t umax = (int64_t(w) << 16) - 1 - std::max<int64_t>(0, int64_t(du) * (count - 1));
    int64_t vmin = std::max<int64_t>(0, -int64_t(dv) * (count - 1));
    int64_t vmax = (int64_t(h) << 16) - 1 - std::max<int64_t>(0, int64_t(dv) * (count - 1));
    if (umax < umin || vmax < vmin) continue;
    int32_t u = int32_t(umin + int64_t(rng() % uint64_t(umax - umin + 1)));
    int32_t v = int32_t(vmin + int64_t(rng() % uint64_t(vmax - vmin + 1)));
    bilinearRow(img, u, v, du, dv, count, row.data());
    sampled += count;
    for (int32_t i = 0; i < count; ++i) {
      ExpandedPixel e = bilinearPixel(img, u + du * i, v + dv * i);
      ASSERT_EQ(std::bit_cast<uint64_t>(row[size_t(i)]), std::bit_cast<uint64_t>(e)) << trial << " " << i;
    }
    // Nearest clamps, so any position goes.
    int32_t nu = int32_t(rng() % (uint32_t(w + 8) << 16)) - (4 << 16);
    nearestRow(img, nu, v, du, dv, count, row.data());
    for (int32_t i = 0; i < count; ++i) {
      ExpandedPixel e = nearestPixel(img, nu + du * i, v + dv * i);
      ASSERT_EQ(std::bit_cast<uint64_t>(row[size_t(i)]), std::bit_cast<uint64_t>(e)) << trial << " " << i;
    }
  }
  EXPECT_GT(sampled, 20000);
  // A row whose last position lies just below 2^31 (column 31744 of a
  // 32768-wide image): the step past it must not overflow (the fills
  // sample such rows).
  {
    const int32_t wide = 32768;
    std::vector<uint32_t> strip(size_t(wide) * 2);
    for (size_t i = 0; i < strip.size(); ++i) strip[i] = 0xff000000u | uint32_t(i & 0xffff);
    SampleImage far{strip.data(), wide, 2, wide};
    for (int32_t dv : {0, 1}) {
      for (int32_t count : {31, 32}) {
        bilinearRowInside(far, 0x8000, 0, 1 << 26, dv, count, row.data());
        for (int32_t i = 0; i < count; ++i)
          ASSERT_EQ(std::bit_cast<uint64_t>(row[size_t(i)]),
                    std::bit_cast<uint64_t>(bilinearPixel(far, 0x8000 + (i << 26), dv * i)))
              << dv << " " << count << " " << i;
      }
    }
  }
  // The per-pixel bilinear form itself: whole fractions give the tap, half
  // fractions the rounded-down mean of two.
  uint32_t four[4] = {0xff000000u, 0xff0000ffu, 0xff00ff00u, 0xffff0000u};
  SampleImage tiny{four, 2, 2, 2};
  EXPECT_EQ(bilinearPixel(tiny, 0, 0).toArgb(), 0xff000000u);
  EXPECT_EQ(bilinearPixel(tiny, 0x8000, 0).toArgb(), 0xff00007fu);
}

}  // namespace
}  // namespace tq
