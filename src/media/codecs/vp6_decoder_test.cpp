#include "media/codecs/vp6_decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "media/codecs/vp6_decoder_core.h"
#include "media/codecs/vp6_fixture_streams.h"
#include "media/codecs/vp6_frame_writer.h"
#include "media/codecs/vp6_reconstruction.h"

namespace tq {
namespace {

using Bytes = std::vector<uint8_t>;
using vp6test::MacroblockPlan;
using vp6test::StreamOptions;
using vp6test::StreamWriter;

// ---- The inverse transform ----

// The transform's DC-only result, worked out from its definition: both
// passes scale by cos(pi/4) in 16-bit fixed point, the second rounds and
// drops four bits.
int transformDcOnly(int dc) { return (46341 * ((46341 * dc) >> 16) + (8 << 16)) >> 20; }

TEST(Vp6Transform, DcOnlyBlocksAreFlatAndExact) {
  for (int dc : {0, 1, 15, 16, 17, 31, 32, 33, -1, -16, -17, -33, 188, 1000, -1000, 32767, -32768}) {
    int16_t c[64] = {};
    c[0] = int16_t(dc);
    int16_t r[64];
    vp6InverseTransform(c, r);
    for (int i = 0; i < 64; ++i) ASSERT_EQ(r[i], transformDcOnly(dc)) << dc << " at " << i;
    // The decoder's shortcut for such blocks gives the same samples.
    uint8_t full[64], fast[64];
    vp6InverseTransformPut(c, full, 8);
    vp6FillDc(int16_t(dc), fast, 8);
    ASSERT_EQ(std::memcmp(full, fast, 64), 0) << dc;
    std::memset(full, 77, 64);
    std::memset(fast, 77, 64);
    vp6InverseTransformAdd(c, full, 8);
    vp6AddDc(int16_t(dc), fast, 8);
    ASSERT_EQ(std::memcmp(full, fast, 64), 0) << dc;
  }
}

// Close to the exact inverse DCT (the integer form keeps within a level of
// it for coefficients of the size dequantisation gives), and separable in
// the order the outside decoder uses: rows first, kept to 16 bits.
TEST(Vp6Transform, IntegerTransformFollowsTheExactOneWithinALevel) {
  std::mt19937 rng(7);
  int worst = 0;
  for (int trial = 0; trial < 500; ++trial) {
    int16_t c[64] = {};
    for (int k = 0; k < 64; ++k)
      if (rng() % 4 == 0) c[k] = int16_t(int(rng() % 801) - 400);
    int16_t r[64];
    vp6InverseTransform(c, r);
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) {
        double s = 0;
        for (int v = 0; v < 8; ++v)
          for (int u = 0; u < 8; ++u) {
            const double cu = u ? 1 : std::sqrt(0.5), cv = v ? 1 : std::sqrt(0.5);
            s += cu * cv * c[v * 8 + u] * std::cos((2 * x + 1) * u * M_PI / 16) * std::cos((2 * y + 1) * v * M_PI / 16);
          }
        // The coefficients carry a factor of 4 over the orthonormal scale.
        worst = std::max(worst, int(std::abs(std::lround(s / 16.0) - r[y * 8 + x])));
      }
  }
  EXPECT_LE(worst, 1);
}

// The vector form runs the same integer arithmetic: identical results for
// ordinary blocks, blocks with only the top-left 4 x 4 coefficients (a
// shorter path), and hostile ones whose products wrap.
TEST(Vp6Transform, VectorAndScalarFormsAgreeExactly) {
  std::mt19937 rng(11);
  for (int trial = 0; trial < 3000; ++trial) {
    int16_t c[64] = {};
    const int kind = trial % 5;
    for (int k = 0; k < 64; ++k) {
      if (kind == 0 && rng() % 5) continue;
      if (kind == 4 && (k >= 32 || (k & 7) >= 4)) continue;  // the top-left 4 x 4 only
      c[k] = kind == 3 ? int16_t(rng() & 1 ? 32767 : -32768) : int16_t(rng());
      if (kind == 1 || kind == 4) c[k] = int16_t(c[k] % 2048);
    }
    int32_t a[64], b[64];
    vp6InverseTransformScalar(c, a);
    vp6InverseTransformFast(c, b);
    ASSERT_EQ(std::memcmp(a, b, sizeof a), 0) << trial;
    // The decoder's put and add (vector code included) clamp the same values.
    uint8_t put[64], add[64];
    vp6InverseTransformPut(c, put, 8);
    std::memset(add, 100, sizeof add);
    vp6InverseTransformAdd(c, add, 8);
    for (int i = 0; i < 64; ++i) {
      ASSERT_EQ(put[i], std::clamp(a[i] + 128, 0, 255)) << trial;
      ASSERT_EQ(add[i], std::clamp(a[i] + 100, 0, 255)) << trial;
    }
  }
}

TEST(Vp6Transform, PutAndAddClampAndHostileValuesStayDefined) {
  int16_t c[64] = {};
  uint8_t block[8 * 8];
  vp6InverseTransformPut(c, block, 8);
  for (uint8_t b : block) ASSERT_EQ(b, 128);
  c[0] = 32767;
  vp6InverseTransformPut(c, block, 8);
  for (uint8_t b : block) ASSERT_EQ(b, 255);
  std::memset(block, 10, sizeof block);
  c[0] = -32768;
  vp6InverseTransformAdd(c, block, 8);
  for (uint8_t b : block) ASSERT_EQ(b, 0);
  // Every coefficient at its extreme: the products wrap as 32-bit ones do
  // and the first pass keeps 16 bits; the result is fixed and defined.
  for (int16_t& v : c) v = 32767;
  int16_t r[64], again[64];
  vp6InverseTransform(c, r);
  vp6InverseTransform(c, again);
  EXPECT_EQ(std::memcmp(r, again, sizeof r), 0);
}

// ---- Predictions and the loop filter ----

TEST(Vp6Prediction, BilinearAtEveryFractionOfARamp) {
  // A horizontal ramp of 8 per sample and a vertical one of 16 per row:
  // any bilinear fraction lands exactly between.
  uint8_t src[10 * 16];
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 16; ++x) src[y * 16 + x] = uint8_t(8 * x + 16 * y);
  struct Case {
    int fx, fy;
  } cases[] = {{0, 0}, {1, 0}, {4, 0}, {7, 0}, {0, 3}, {0, 6}, {2, 5}, {7, 7}};
  for (const Case& k : cases) {
    uint8_t out[64];
    vp6PredictBilinear(src, 16, k.fx, k.fy, out, 8);
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) ASSERT_EQ(out[y * 8 + x], 8 * x + k.fx + 16 * y + 2 * k.fy) << k.fx << "," << k.fy;
  }
  // Rounding of each pass: a step of one between neighbours at a half.
  uint8_t step[10 * 16] = {};
  for (int y = 0; y < 10; ++y) step[y * 16 + 1] = 1;
  uint8_t out[64];
  vp6PredictBilinear(step, 16, 4, 0, out, 8);
  EXPECT_EQ(out[0], 1);  // (4 * 0 + 4 * 1 + 4) >> 3
  EXPECT_EQ(out[1], 1);
  EXPECT_EQ(out[2], 0);
}

TEST(Vp6Prediction, BicubicTapSets) {
  for (int s = 0; s <= 16; ++s)
    for (int f = 0; f < 8; f += 2) {
      const int16_t* t = vp6BicubicTaps(s, f);
      ASSERT_EQ(t[0] + t[1] + t[2] + t[3], 128) << s << " " << f;
      if (f == 4) {
        EXPECT_EQ(t[0], t[3]);
        EXPECT_EQ(t[1], t[2]);
      }
    }
  // Sharper with the selector; the old streams' set 16 is set 0.
  EXPECT_LT(vp6BicubicTaps(15, 4)[0], vp6BicubicTaps(0, 4)[0]);
  EXPECT_EQ(std::memcmp(vp6BicubicTaps(16, 2), vp6BicubicTaps(0, 2), 8), 0);
  const int16_t whole[4] = {0, 128, 0, 0};
  EXPECT_EQ(std::memcmp(vp6BicubicTaps(7, 0), whole, 8), 0);

  // A flat area stays flat; an edge overshoots and is clamped.
  uint8_t flat[12 * 12];
  std::memset(flat, 77, sizeof flat);
  uint8_t out[64];
  vp6PredictBicubic(flat + 2 * 12 + 2, 12, 4, 6, 9, out, 8);
  for (uint8_t o : out) ASSERT_EQ(o, 77);
  uint8_t edge[12 * 12];
  for (int y = 0; y < 12; ++y)
    for (int x = 0; x < 12; ++x) edge[y * 12 + x] = x < 6 ? 0 : 255;
  vp6PredictBicubic(edge + 2 * 12 + 2, 12, 4, 0, 15, out, 8);
  EXPECT_EQ(out[2], 0);    // below zero before the clamp
  EXPECT_EQ(out[4], 255);  // above 255 before the clamp
}

TEST(Vp6Prediction, BlockVarianceOverEvenSamples) {
  uint8_t b[8 * 8];
  std::memset(b, 50, sizeof b);
  EXPECT_EQ(vp6BlockVariance(b, 8), 0);
  // Odd rows and columns are not sampled.
  for (int i = 0; i < 64; ++i)
    if ((i & 1) || ((i >> 3) & 1)) b[i] = 255;
  EXPECT_EQ(vp6BlockVariance(b, 8), 0);
  // Half the samples at 0, half at 16: (16 * 8 * 256 - 128^2) >> 8 = 64.
  for (int i = 0; i < 64; ++i) b[i] = (i & 2) ? 16 : 0;
  EXPECT_EQ(vp6BlockVariance(b, 8), 64);
}

TEST(Vp6LoopFilter, CorrectionIsBoundedByTheLimit) {
  // One step across the vertical edge at column 6: p1 p0 | q0 q1 = a a | b b
  // gives a correction of (p1 - q1 + 3 (q0 - p0) + 4) >> 3 = (2 (b - a) + 4)
  // >> 3, kept below the limit and falling back to zero at twice the limit.
  struct Case {
    int a, b, limit, p0, q0;
  } cases[] = {
      {100, 108, 8, 102, 106},  // 2 < 8: the full correction
      {100, 128, 8, 107, 121},  // 7: still below
      {100, 132, 8, 108, 124},  // 8: 2 * 8 - 8
      {100, 140, 8, 106, 134},  // 10: 2 * 8 - 10
      {100, 164, 8, 100, 164},  // 16: nothing
      {100, 92, 8, 98, 94},     // negative
      {100, 104, 0, 100, 104},  // limit 0 filters nothing
      {0, 255, 14, 0, 255},     // 64: nothing
  };
  for (const Case& k : cases) {
    uint8_t area[12 * 12];
    for (int y = 0; y < 12; ++y)
      for (int x = 0; x < 12; ++x) area[y * 12 + x] = uint8_t(x < 6 ? k.a : k.b);
    vp6LoopFilterArea(area, 12, 6, 0, k.limit);
    EXPECT_EQ(area[5], k.p0) << k.a << " " << k.b << " " << k.limit;
    EXPECT_EQ(area[6], k.q0);
    EXPECT_EQ(area[11 * 12 + 5], k.p0);
    EXPECT_EQ(area[4], k.a);  // only the two samples at the edge change
    // The same across the horizontal edge at row 6, every column.
    for (int y = 0; y < 12; ++y)
      for (int x = 0; x < 12; ++x) area[y * 12 + x] = uint8_t(y < 6 ? k.a : k.b);
    vp6LoopFilterArea(area, 12, 0, 6, k.limit);
    for (int x = 0; x < 12; ++x) {
      ASSERT_EQ(area[5 * 12 + x], k.p0) << x;
      ASSERT_EQ(area[6 * 12 + x], k.q0) << x;
      ASSERT_EQ(area[4 * 12 + x], k.a) << x;
    }
  }
  // Both edges of one area: the vertical first, then the horizontal over
  // its result (a corner step).
  uint8_t area[12 * 12], expect[12 * 12];
  for (int y = 0; y < 12; ++y)
    for (int x = 0; x < 12; ++x) area[y * 12 + x] = expect[y * 12 + x] = uint8_t((x < 5) * 40 + (y < 7) * 20 + x * 3);
  vp6LoopFilterArea(area, 12, 5, 0, 9);
  vp6LoopFilterArea(area, 12, 0, 7, 9);
  vp6LoopFilterArea(expect, 12, 5, 7, 9);
  EXPECT_EQ(std::memcmp(area, expect, sizeof area), 0);
  // The horizontal edge (filtered in vector lanes) is the vertical one
  // (sample by sample) of the transposed area, for every edge, limit and
  // random samples.
  uint32_t seed = 5;
  for (int n = 0; n < 400; ++n) {
    uint8_t rows[12 * 12], columns[12 * 12];
    const int spread = n % 2 ? 256 : 24;
    for (int i = 0; i < 144; ++i) {
      seed = seed * 1664525 + 1013904223;
      rows[i] = uint8_t(n % 4 == 3 ? (i % 12 < 6 ? 0 : 255) : 128 + int(seed >> 24) % spread - spread / 2);
    }
    for (int y = 0; y < 12; ++y)
      for (int x = 0; x < 12; ++x) columns[x * 12 + y] = rows[y * 12 + x];
    const int edge = 2 + n % 9, limit = vp6LoopFilterLimit(n % 64);
    vp6LoopFilterArea(rows, 12, 0, edge, limit);
    vp6LoopFilterArea(columns, 12, edge, 0, limit);
    for (int y = 0; y < 12; ++y)
      for (int x = 0; x < 12; ++x) ASSERT_EQ(rows[y * 12 + x], columns[x * 12 + y]) << n << " " << x << " " << y;
  }
  EXPECT_EQ(vp6LoopFilterLimit(0), 14);
  EXPECT_EQ(vp6LoopFilterLimit(63), 2);
}

// ---- The decoder core ----

std::vector<MacroblockPlan> flatMacroblocks(const StreamOptions& o, int dc = 0) {
  std::vector<MacroblockPlan> m(size_t(o.rows * o.columns));
  for (MacroblockPlan& s : m)
    for (int16_t& d : s.dc) d = int16_t(dc);
  return m;
}

std::vector<MacroblockPlan> allOfMode(const StreamOptions& o, int mode, Vp6Vector v = {}) {
  std::vector<MacroblockPlan> m(size_t(o.rows * o.columns));
  for (MacroblockPlan& s : m) {
    s.mode = mode;
    s.vector = v;
  }
  return m;
}

int planeSample(const Vp6FrameDescriptor& f, int plane, int x, int y) {
  const uint8_t* p = plane == 0 ? f.y : plane == 1 ? f.u : f.v;
  return p[ptrdiff_t(y) * (plane ? f.chromaStride : f.lumaStride) + x];
}

TEST(Vp6Core, KeyFrameBuffersAndBorders) {
  StreamOptions o;
  o.rows = 2;
  o.columns = 3;
  StreamWriter w(o);
  // DC 8 per block at quantiser 10 (factor 42 * 4): 8 * 168 = 1344.
  Vp6DecoderCore core;
  const Bytes key = w.keyFrame(10, flatMacroblocks(o, 8));
  ASSERT_EQ(core.decodeFrame(key.data(), key.size()), 0);
  Vp6FrameDescriptor f;
  ASSERT_TRUE(core.takeFrame(f));
  EXPECT_EQ(f.width, 48);
  EXPECT_EQ(f.height, 32);
  EXPECT_EQ(f.lumaStride, 48 + 96);
  EXPECT_EQ(f.chromaStride, (24 + 48 + 15) & ~15);
  EXPECT_EQ(f.chromaWidth, 24);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(f.y - 48 * f.lumaStride - 48) % 32, 0u);
  const int level = 128 + transformDcOnly(8 * 42 * 4);
  for (int p = 0; p < 3; ++p) {
    const int w2 = p ? 24 : 48, h2 = p ? 16 : 32, b = p ? 24 : 48;
    for (int y = -b; y < h2 + b; y += 7)
      for (int x = -b; x < w2 + b; x += 5) ASSERT_EQ(planeSample(f, p, x, y), level) << p << " " << x << "," << y;
  }
  EXPECT_EQ(core.blockColumns(), 6);
  EXPECT_EQ(core.blockRows(), 4);
}

// A key frame with a distinct DC per macroblock, so predictions show where
// they came from.
std::vector<MacroblockPlan> stripeMacroblocks(const StreamOptions& o, int q) {
  std::vector<MacroblockPlan> m(size_t(o.rows * o.columns));
  const int factor = kVp6DcQuant[q] * 4;
  for (int y = 0; y < o.rows; ++y)
    for (int x = 0; x < o.columns; ++x)
      for (int b = 0; b < 6; ++b) m[size_t(y * o.columns + x)].dc[b] = int16_t((x * 40 + y * 10 - 60) * 32 / factor);
  return m;
}

Bytes lumaPlaneOf(const Vp6FrameDescriptor& f) {
  Bytes out;
  for (int y = 0; y < f.height; ++y) out.insert(out.end(), f.y + y * f.lumaStride, f.y + y * f.lumaStride + f.width);
  return out;
}

TEST(Vp6Core, ReferenceFramesGoldenAndPrevious) {
  StreamOptions o;
  o.rows = 2;
  o.columns = 2;
  StreamWriter w(o);
  Vp6DecoderCore core;
  Vp6FrameDescriptor f;
  auto decode = [&](const Bytes& b) {
    EXPECT_EQ(core.decodeFrame(b.data(), b.size()), 0);
    EXPECT_TRUE(core.takeFrame(f));
    return lumaPlaneOf(f);
  };
  const Bytes golden = decode(w.keyFrame(20, stripeMacroblocks(o, 20)));
  // Intra macroblocks of a flat picture; not a golden refresh.
  auto intra = allOfMode(o, 1);
  for (MacroblockPlan& m : intra)
    for (int16_t& d : m.dc) d = 0;
  const Bytes grey = decode(w.interFrame(20, intra));
  for (uint8_t v : grey) ASSERT_EQ(v, 128);
  // Mode 0 copies the previous frame, mode 5 the golden one.
  EXPECT_EQ(decode(w.interFrame(20, allOfMode(o, 0))), grey);
  EXPECT_EQ(decode(w.interFrame(20, allOfMode(o, 5))), golden);
  // Now refresh golden with the grey picture.
  decode(w.interFrame(20, intra, true));
  EXPECT_EQ(decode(w.interFrame(20, allOfMode(o, 5))), grey);
}

TEST(Vp6Core, VectorsReachTheBorderAndFurtherReadsTheEdge) {
  // Two macroblocks of different levels. The first's vector is the longest
  // difference (255 quarter samples); the second adds to it up to the limit,
  // 94 samples past the left or right edge and far beyond the 48-sample
  // border. The prediction is what an unbounded edge extension gives: the
  // edge column's level everywhere.
  StreamOptions o;
  o.rows = 1;
  o.columns = 2;
  for (int side : {-1, 1}) {
    StreamWriter w(o);
    Vp6DecoderCore core;
    const Bytes key = w.keyFrame(20, stripeMacroblocks(o, 20));
    ASSERT_EQ(core.decodeFrame(key.data(), key.size()), 0);
    Vp6FrameDescriptor f;
    ASSERT_TRUE(core.takeFrame(f));
    const Bytes before = lumaPlaneOf(f);
    const int edge = before[side < 0 ? 0 : 31];
    ASSERT_NE(before[0], before[31]);
    auto m = allOfMode(o, 2);
    m[0].vector = {int16_t(side * 255), 0};
    m[1].vector = {int16_t(side < 0 ? -440 : 375), 0};
    const Bytes inter = w.interFrame(20, m);
    ASSERT_EQ(core.decodeFrame(inter.data(), inter.size()), 0);
    ASSERT_TRUE(core.takeFrame(f));
    for (uint8_t v : lumaPlaneOf(f)) ASSERT_EQ(v, edge) << side;
    // One more quarter sample is past the limit: the frame ends there and
    // the second macroblock keeps the last picture.
    StreamWriter w2(o);
    const Bytes key2 = w2.keyFrame(20, stripeMacroblocks(o, 20));
    ASSERT_EQ(core.decodeFrame(key2.data(), key2.size()), 0);
    m[1].vector.x = int16_t(side < 0 ? -441 : 376);
    const Bytes past = w2.interFrame(20, m);
    ASSERT_EQ(core.decodeFrame(past.data(), past.size()), 0);
    ASSERT_TRUE(core.takeFrame(f));
    const Bytes got = lumaPlaneOf(f);
    EXPECT_EQ(got[0], edge);
    EXPECT_EQ(got[16], before[16]) << side;
  }
}

TEST(Vp6Core, VectorPastTheLimitsEndsTheFrameAndTheRestShowsTheLastPicture) {
  StreamOptions o;
  o.rows = 1;
  o.columns = 3;
  StreamWriter w(o);
  Vp6DecoderCore core;
  Vp6FrameDescriptor f;
  const Bytes key = w.keyFrame(20, stripeMacroblocks(o, 20));
  ASSERT_EQ(core.decodeFrame(key.data(), key.size()), 0);
  ASSERT_TRUE(core.takeFrame(f));
  const Bytes first = lumaPlaneOf(f);
  // Macroblock 0 intra grey, macroblock 1 a vector 50 samples up (out of
  // the limits of the top row), macroblock 2 intra grey again (never read).
  auto m = allOfMode(o, 1);
  m[1].mode = 2;
  m[1].vector = {0, -200};
  const Bytes inter = w.interFrame(20, m);
  ASSERT_EQ(core.decodeFrame(inter.data(), inter.size()), 0);
  ASSERT_TRUE(core.takeFrame(f));
  const Bytes got = lumaPlaneOf(f);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 48; ++x) ASSERT_EQ(got[size_t(y * 48 + x)], x < 16 ? 128 : first[size_t(y * 48 + x)]) << x;
}

TEST(Vp6Core, LumaOnlyCoreReconstructsOnlyY) {
  StreamOptions o;
  StreamWriter w(o);
  Vp6DecoderCore core;
  core.setLumaOnly();
  const Bytes key = w.keyFrame(20, stripeMacroblocks(o, 20));
  ASSERT_EQ(core.decodeFrame(key.data(), key.size()), 0);
  const Bytes inter = w.interFrame(20, allOfMode(o, 2, {5, -3}));
  ASSERT_EQ(core.decodeFrame(inter.data(), inter.size()), 0);
  Vp6FrameDescriptor f;
  ASSERT_TRUE(core.takeFrame(f));
  EXPECT_NE(f.y, nullptr);
  EXPECT_EQ(f.u, nullptr);
  EXPECT_EQ(f.v, nullptr);
}

TEST(Vp6Core, RefusedFramesAndResizing) {
  Vp6DecoderCore core;
  Vp6FrameDescriptor f;
  const uint8_t inter[] = {0x80 | 20 << 1, 0, 0, 0, 0, 0};
  EXPECT_LT(core.decodeFrame(inter, sizeof inter), 0);  // no key frame yet
  EXPECT_FALSE(core.takeFrame(f));
  StreamOptions o;
  StreamWriter w(o);
  const Bytes key = w.keyFrame(20, flatMacroblocks(o));
  ASSERT_EQ(core.decodeFrame(key.data(), key.size()), 0);
  ASSERT_TRUE(core.takeFrame(f));
  // A peek of a bigger key frame resizes at once; nothing to hand out
  // until it is decoded.
  StreamOptions big;
  big.rows = 3;
  big.columns = 5;
  StreamWriter wb(big);
  const Bytes bigKey = wb.keyFrame(20, flatMacroblocks(big));
  ASSERT_TRUE(core.parseHeader(bigKey.data(), bigKey.size()));
  EXPECT_EQ(core.blockColumns(), 10);
  EXPECT_FALSE(core.takeFrame(f));
  ASSERT_EQ(core.decodeFrame(bigKey.data(), bigKey.size()), 0);
  ASSERT_TRUE(core.takeFrame(f));
  EXPECT_EQ(f.width, 80);
  EXPECT_EQ(f.height, 48);
}

// ---- The adapter ----

struct Vp6AdapterHolder {
  Vp6Decoder* d = vp6DecoderCreate(nullptr);
  ~Vp6AdapterHolder() { vp6DecoderDestroy(d); }
};

TEST(Vp6Adapter, PostProcessingLevels) {
  Vp6AdapterHolder a;
  ASSERT_NE(a.d, nullptr);
  EXPECT_EQ(vp6DecoderSetPostProcessing(a.d, -1, true), 0);
  EXPECT_EQ(vp6DecoderPostProcessingCalls(a.d), 1);
  EXPECT_EQ(vp6DecoderPostProcessingBudget(a.d), 140);
  EXPECT_EQ(a.d->postProcessingLevel, 0);
  // -1 is stored as 0, so 0 now changes nothing.
  EXPECT_EQ(vp6DecoderSetPostProcessing(a.d, 0, false), 0);
  EXPECT_EQ(vp6DecoderPostProcessingCalls(a.d), 1);
  struct Case {
    int level;
    bool threaded;
    int mode, budget;
  } cases[] = {{3, false, 2, 0}, {3, false, 2, 0}, {1, true, 0, 0}, {5, true, 4, 0}, {6, false, 0, 70}, {7, true, 0, 140}, {0, false, 0, 70}};
  int calls = 1, last = 0;
  for (const Case& k : cases) {
    vp6DecoderSetPostProcessing(a.d, k.level, k.threaded);
    if (k.level != last) ++calls;
    last = k.level;
    EXPECT_EQ(vp6DecoderPostProcessingCalls(a.d), calls) << k.level;
    EXPECT_EQ(vp6DecoderPostProcessingMode(a.d), k.mode) << k.level;
    EXPECT_EQ(vp6DecoderPostProcessingBudget(a.d), k.budget) << k.level;
  }
}

void recordRows(void* sink, int32_t first, int32_t count, const YuvPlanes& planes, int32_t lumaStride, int32_t) {
  auto* seen = static_cast<std::vector<int>*>(sink);
  seen->insert(seen->end(), {first, count, planes.y != nullptr, lumaStride});
}

TEST(Vp6Adapter, DecodeOutputPeekAndFailures) {
  Vp6AdapterHolder a;
  StreamOptions o;
  o.rows = 2;
  o.columns = 3;
  StreamWriter w(o);
  const Bytes key = w.keyFrame(20, stripeMacroblocks(o, 20));
  int32_t width = 0, height = 0;
  EXPECT_EQ(vp6DecoderOutputFrame(a.d, nullptr, 48, 32, nullptr, nullptr), kVp6NoFrame);  // nothing decoded
  EXPECT_EQ(vp6DecoderPeekFrameSize(a.d, key.data(), 1, nullptr, &width, &height), kVp6HeaderNotValid);
  ASSERT_EQ(vp6DecoderPeekFrameSize(a.d, key.data(), key.size(), nullptr, &width, &height), 0);
  EXPECT_EQ(width, 48);
  EXPECT_EQ(height, 32);
  ASSERT_EQ(vp6DecoderDecode(a.d, key.data(), key.size()), 0);
  std::vector<int> seen;
  // One more than the coded size: refused (the rows callback still ran).
  EXPECT_EQ(vp6DecoderOutputFrame(a.d, nullptr, 49, 32, &seen, recordRows), kVp6NoFrame);
  EXPECT_EQ(seen, (std::vector<int>{0, 32, 1, 48 + 96}));
  EXPECT_EQ(a.d->planes.y, nullptr);
  // A smaller display size: the picture is that size.
  ASSERT_EQ(vp6DecoderOutputFrame(a.d, nullptr, 40, 30, nullptr, nullptr), 0);
  EXPECT_EQ(a.d->width, 40);
  EXPECT_EQ(a.d->height, 30);
  YuvPlanes planes;
  int32_t ls = 0, cs = 0, as = -1;
  EXPECT_EQ(vp6DecoderGetPlanes(a.d, &planes, &ls, &cs, &as), 0);
  EXPECT_NE(planes.y, nullptr);
  EXPECT_EQ(ls, 144);
  EXPECT_EQ(as, 0);
  // Conversion into a 32-bit target through the shared frame access.
  std::vector<uint32_t> pixels(40 * 30);
  RgbImageDesc target;
  target.width = 40;
  target.rows = 30;
  target.stride = 160;
  target.pixels = reinterpret_cast<uint8_t*>(pixels.data());
  ASSERT_EQ(vp6DecoderOutputFrame(a.d, &target, 40, 30, nullptr, nullptr), 0);
  EXPECT_EQ(pixels[0] >> 24, 0xffu);
  target.format = RgbImageDesc::kBgr24;
  EXPECT_EQ(vp6DecoderOutputFrame(a.d, &target, 40, 30, nullptr, nullptr), kVp6ConversionFailed);
  EXPECT_NE(a.d->planes.y, nullptr);  // the planes stay set
  // A failed decode: every output gives 7 until a decode succeeds.
  const uint8_t junk[] = {0x80 | 20 << 1, 0, 1};
  EXPECT_EQ(vp6DecoderDecode(a.d, junk, sizeof junk), kVp6NoFrame);
  EXPECT_EQ(vp6DecoderOutputFrame(a.d, nullptr, 48, 32, nullptr, nullptr), kVp6NoFrame);
  EXPECT_EQ(vp6DecoderOutputFrame(a.d, nullptr, 48, 32, nullptr, nullptr), kVp6NoFrame);
  const Bytes inter = w.interFrame(20, allOfMode(o, 0));
  ASSERT_EQ(vp6DecoderDecode(a.d, inter.data(), inter.size()), 0);
  EXPECT_EQ(vp6DecoderOutputFrame(a.d, nullptr, 48, 32, nullptr, nullptr), 0);
  EXPECT_EQ(vp6DecoderDestroy(nullptr), 0);
}

TEST(Vp6Adapter, AlphaLinking) {
  Vp6AdapterHolder colour, alpha, other;
  StreamOptions o;
  o.rows = 2;
  o.columns = 3;
  StreamWriter wc(o), wa(o);
  StreamOptions small;
  StreamWriter ws(small);
  const Bytes c = wc.keyFrame(20, stripeMacroblocks(o, 20)), a = wa.keyFrame(30, flatMacroblocks(o, 5)), s = ws.keyFrame(30, flatMacroblocks(small));
  ASSERT_EQ(vp6DecoderDecode(alpha.d, a.data(), a.size()), 0);
  ASSERT_EQ(vp6DecoderOutputFrame(alpha.d, nullptr, 48, 32, nullptr, nullptr), 0);
  EXPECT_EQ(vp6DecoderAttachAlpha(colour.d, alpha.d), 0);
  EXPECT_EQ(colour.d->planes.alpha, alpha.d->planes.y);
  EXPECT_EQ(colour.d->alphaStride, 144);
  EXPECT_EQ(colour.d->expectedWidth, 48);
  ASSERT_EQ(vp6DecoderDecode(colour.d, c.data(), c.size()), 0);
  // The expected size binds the output.
  EXPECT_EQ(vp6DecoderOutputFrame(colour.d, nullptr, 40, 32, nullptr, nullptr), kVp6SizeMismatch);
  ASSERT_EQ(vp6DecoderOutputFrame(colour.d, nullptr, 48, 32, nullptr, nullptr), 0);
  EXPECT_NE(colour.d->planes.alpha, nullptr);
  // An alpha picture of another size: 12 and unlinked.
  ASSERT_EQ(vp6DecoderDecode(other.d, s.data(), s.size()), 0);
  ASSERT_EQ(vp6DecoderOutputFrame(other.d, nullptr, 32, 32, nullptr, nullptr), 0);
  EXPECT_EQ(vp6DecoderAttachAlpha(colour.d, other.d), kVp6SizeMismatch);
  EXPECT_EQ(colour.d->planes.alpha, nullptr);
  EXPECT_EQ(colour.d->alphaStride, 0);
  // Attaching null clears the alpha plane and stride.
  EXPECT_EQ(vp6DecoderAttachAlpha(colour.d, alpha.d), 0);
  EXPECT_EQ(vp6DecoderAttachAlpha(colour.d, nullptr), 0);
  EXPECT_EQ(colour.d->planes.alpha, nullptr);
  EXPECT_EQ(colour.d->alphaStride, 0);
}

// The same content in both token codings decodes to the same pictures:
// the Huffman trees, run counters and raw bits carry what the boolean
// tokens carry.
TEST(Vp6Core, HuffmanAndBooleanTokensGiveTheSamePictures) {
  StreamOptions o;
  o.rows = 3;
  o.columns = 4;
  o.updates = true;
  StreamOptions h = o;
  h.huffman = true;
  const std::vector<int> modes = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  const auto boolean = vp6fixture::makeFrames(o, 16, 8, modes, 24), huffman = vp6fixture::makeFrames(h, 16, 8, modes, 24);
  Vp6DecoderCore a, b;
  for (size_t i = 0; i < boolean.size(); ++i) {
    ASSERT_NE(boolean[i], huffman[i]);
    ASSERT_EQ(a.decodeFrame(boolean[i].data(), boolean[i].size()), 0);
    ASSERT_EQ(b.decodeFrame(huffman[i].data(), huffman[i].size()), 0);
    Vp6FrameDescriptor fa, fb;
    ASSERT_TRUE(a.takeFrame(fa));
    ASSERT_TRUE(b.takeFrame(fb));
    ASSERT_EQ(lumaPlaneOf(fa), lumaPlaneOf(fb)) << i;
    for (int y = 0; y < fa.chromaHeight; ++y)
      ASSERT_EQ(std::memcmp(fa.u + y * fa.chromaStride, fb.u + y * fb.chromaStride, size_t(fa.chromaWidth)), 0);
  }
}

// ---- Against the outside decoder ----

Bytes readVp6Fixture(const std::string& name) {
  std::ifstream in(std::string(TQ_CODECS_TESTDATA) + "/" + name, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Streams of the test-only writer (key and inter frames, every mode,
// four-vector mode, golden refreshes, model updates, one and two
// partitions, Huffman-coded tokens with their run counters, bicubic tap sets, the chosen filter with its vector-length
// limit at 0 and its variance beside flat areas, the loop filter, alpha)
// and the outside decoder's pictures of them: ours must be identical.
TEST(Vp6Decoder, IdenticalToAnOutsideDecoder) {
  struct Fixture {
    const char* name;
    int width, height;
    bool alpha;
  } fixtures[] = {{"vp6_two_partitions_64x48", 64, 48, false}, {"vp6_one_partition_64x48", 64, 48, false},
                  {"vp6_huffman_64x48", 64, 48, false},
                  {"vp6_alpha_48x32", 48, 32, true},           {"vp6_bicubic0_64x48", 64, 48, false},
                  {"vp6_bicubic16_64x48", 64, 48, false},      {"vp6_filter_chosen_64x48", 64, 48, false},
                  {"vp6_filter_limits_64x48", 64, 48, false},  {"vp6_variance_96x64", 96, 64, false},
                  {"vp6_loop_filter_64x48", 64, 48, false}};
  for (const Fixture& fx : fixtures) {
    const Bytes file = readVp6Fixture(std::string(fx.name) + ".bin"), want = readVp6Fixture(std::string(fx.name) + ".yuv");
    const int W = fx.width, H = fx.height;
    const size_t pictureSize = size_t(W * H * 3 / 2 + (fx.alpha ? W * H : 0));
    ASSERT_FALSE(file.empty()) << fx.name;
    Vp6AdapterHolder colour, alpha;
    size_t frame = 0;
    for (size_t p = 0; p + 4 <= file.size(); ++frame) {
      const size_t n = size_t(file[p]) << 24 | size_t(file[p + 1]) << 16 | size_t(file[p + 2]) << 8 | file[p + 3];
      const uint8_t* data = file.data() + p + 4;
      p += 4 + n;
      size_t colourSize = n;
      if (fx.alpha) {
        colourSize = size_t(data[0]) << 16 | size_t(data[1]) << 8 | data[2];
        ASSERT_EQ(vp6DecoderDecode(alpha.d, data + 3 + colourSize, n - 3 - colourSize), 0);
        ASSERT_EQ(vp6DecoderOutputFrame(alpha.d, nullptr, W, H, nullptr, nullptr), 0);
        data += 3;
      }
      ASSERT_EQ(vp6DecoderAttachAlpha(colour.d, fx.alpha ? alpha.d : nullptr), 0);
      ASSERT_EQ(vp6DecoderDecode(colour.d, data, colourSize), 0) << fx.name << " " << frame;
      ASSERT_EQ(vp6DecoderOutputFrame(colour.d, nullptr, W, H, nullptr, nullptr), 0);
      ASSERT_LE((frame + 1) * pictureSize, want.size()) << fx.name;
      const uint8_t* ref = want.data() + frame * pictureSize;
      const YuvPlanes& pl = colour.d->planes;
      const uint8_t* planes[4] = {pl.y, pl.u, pl.v, pl.alpha};
      const int strides[4] = {colour.d->lumaStride, colour.d->chromaStride, colour.d->chromaStride, colour.d->alphaStride};
      for (int k = 0; k < (fx.alpha ? 4 : 3); ++k) {
        const int pw = k == 1 || k == 2 ? W / 2 : W, ph = k == 1 || k == 2 ? H / 2 : H;
        for (int y = 0; y < ph; ++y, ref += pw)
          ASSERT_EQ(std::memcmp(planes[k] + ptrdiff_t(y) * strides[k], ref, size_t(pw)), 0)
              << fx.name << " frame " << frame << " plane " << k << " row " << y;
      }
    }
    EXPECT_EQ(frame * pictureSize, want.size()) << fx.name;
  }
}

// Mode updates selecting every stored vector with known values (some with
// deltas on top), against the outside decoder's picture hashes: every frame
// decodes, identically.
// Every picture's hash equals the one of libavcodec's picture.
void expectHashesOfOutsideDecoder(const std::string& name) {
  const Bytes file = readVp6Fixture(name + ".bin"), want = readVp6Fixture(name + ".hash");
  ASSERT_FALSE(file.empty());
  Vp6AdapterHolder d;
  size_t frame = 0;
  for (size_t p = 0; p + 4 <= file.size(); ++frame) {
    const size_t n = size_t(file[p]) << 24 | size_t(file[p + 1]) << 16 | size_t(file[p + 2]) << 8 | file[p + 3];
    ASSERT_EQ(vp6DecoderDecode(d.d, file.data() + p + 4, n), 0) << frame;
    p += 4 + n;
    ASSERT_EQ(vp6DecoderOutputFrame(d.d, nullptr, 128, 96, nullptr, nullptr), 0);
    const uint8_t* planes[3] = {d.d->planes.y, d.d->planes.u, d.d->planes.v};
    const int strides[3] = {d.d->lumaStride, d.d->chromaStride, d.d->chromaStride};
    const uint64_t h = vp6fixture::vp6PictureHash(planes, strides, 128, 96);
    ASSERT_LE(8 * (frame + 1), want.size());
    uint64_t expect = 0;
    for (int i = 0; i < 8; ++i) expect = expect << 8 | want[8 * frame + size_t(i)];
    ASSERT_EQ(h, expect) << "frame " << frame;
  }
  EXPECT_EQ(8 * frame, want.size());
}

TEST(Vp6Decoder, StoredModeVectorsDecodeAsTheOutsideDecoder) {
  expectHashesOfOutsideDecoder("vp6_stored_vectors_128x96");
}

// Context 1's vectors 1-15, each in four frames, half of them with deltas.
TEST(Vp6Decoder, ContextOneStoredVectorsDecodeAsTheOutsideDecoder) {
  expectHashesOfOutsideDecoder("vp6_stored_vectors_context1_128x96");
}

}  // namespace
}  // namespace tq
