/*
 * Round-trip tests for the mode and vector models: a writer codes decisions with a model's
 * probabilities, and a decoder over the same bytes must return the same values. Both sides have to
 * use equal probabilities in an equal order, so one wrong decision upsets everything after it in
 * that stream. The raw mode statistics are private; the update tests therefore fill a second model
 * through setStatistics and compare the derived probabilities. The last test joins both models
 * with a macroblock map whose neighbours are set by hand.
 */
#include "media/codecs/vp6_modes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "media/codecs/vp6_frame_writer.h"
#include "media/codecs/vp6_test_writer.h"

namespace tq {
namespace {

using vp6test::BoolWriter;
using vp6test::writeModeTree;
using Bytes = std::vector<uint8_t>;

TEST(Vp6ModeModel, DefaultStatisticsDeriveTheModeProbabilities) {
  Vp6ModeModel m;
  m.loadKeyFrameDefaults();
  // Context 0 after mode 0: 255 - 255*69/112; w = 100*A with w0 = 0.
  EXPECT_EQ(m.sameModeProbability(0, 0), 98);
  // Mode 0 is left out of its own tree, as the same-mode decision covers it. Modes 2, 3 and 4 hold
  // 7 + 42 + 22 = 71 of the remaining 84, which gives 7100 over 8400 + 1.
  EXPECT_EQ(m.treeProbability(0, 0, 0), 216);  // 255*7100/8401 + 1
  EXPECT_EQ(m.treeProbability(0, 0, 1), 26);   // 255*700/7101 + 1
  EXPECT_EQ(m.treeProbability(0, 0, 3), 1);    // w0 is 0
  EXPECT_EQ(m.treeProbability(0, 0, 4), 168);  // 255*4200/6401 + 1
  // All-zero statistics: every node 1, and the same-mode probability 255.
  const uint8_t zero[10] = {};
  // The 1 added to each denominator keeps the empty case defined: the tree nodes give 255 * 0 / 1
  // + 1 = 1, and the same-mode value 255 - 0.
  m.setStatistics(2, zero, zero);
  EXPECT_EQ(m.sameModeProbability(2, 5), 255);
  for (int n = 0; n < 9; ++n) EXPECT_EQ(m.treeProbability(2, 5, n), 1);
}


// Codes all 300 combinations of context, previous mode and mode into one stream. The read loops
// must nest as the write loops do, and ASSERT stops at the first mismatch because later reads
// would be out of step.
TEST(Vp6ModeModel, EveryModeReadsBackInEveryContext) {
  Vp6ModeModel m;
  m.loadKeyFrameDefaults();
  BoolWriter w;
  std::vector<int> want;
  for (int c = 0; c < 3; ++c)
    for (int prev = 0; prev < 10; ++prev)
      for (int mode = 0; mode < 10; ++mode) writeModeTree(w, m, c, prev, mode);
  const Bytes data = w.finish();
  Vp6BoolDecoder d(data.data(), data.data() + data.size());
  for (int c = 0; c < 3; ++c)
    for (int prev = 0; prev < 10; ++prev)
      for (int mode = 0; mode < 10; ++mode) ASSERT_EQ(m.readMode(d, c, prev), mode) << c << " " << prev;
}

// A selected stored vector replaces the context's statistics before its
// deltas apply.
TEST(Vp6ModeModel, UpdateSelectsStoredVectors) {
  struct Row {
    int context, vector;
    // B stands before A here, the pair order of a stored vector; setStatistics takes A first.
    uint8_t b[10], a[10];  // the values the selection must give
  } rows[] = {
      {0, 0, {9, 32, 7, 9, 1, 14, 3, 14, 3, 0}, {15, 25, 19, 21, 12, 12, 18, 23, 10, 4}},
      {0, 1, {48, 1, 11, 29, 7, 1, 0, 1, 1, 0}, {39, 2, 27, 44, 27, 4, 3, 6, 2, 0}},
      {1, 0, {41, 1, 1, 0, 0, 0, 1, 0, 98, 4}, {22, 0, 31, 0, 0, 1, 7, 1, 25, 10}},
  };
  for (const Row& r : rows) {
    Vp6ModeModel m;
    m.loadKeyFrameDefaults();
    BoolWriter w;
    for (int c = 0; c < 3; ++c) {
      // Each context has two flags, the first for a stored vector (followed by its 4-bit index)
      // and the second for deltas. A context with both flags 0 keeps its defaults, which the
      // comparison below also covers.
      w.decide(c == r.context, 174);
      if (c == r.context) w.literal(unsigned(r.vector), 4);
      w.decide(c == r.context, 254);
      if (c != r.context) continue;
      // Deltas after the selection: +4 on mode 1's B, -4 on mode 0's A.
      for (int k = 0; k < 10; ++k) {
        // For each mode the delta of B comes before that of A; swapping the two calls would change
        // the wrong statistic.
        vp6test::writeModeDelta(w, k == 1 ? 4 : 0);
        vp6test::writeModeDelta(w, k == 0 ? -4 : 0);
      }
    }
    const Bytes data = w.finish();
    Vp6BoolDecoder d(data.data(), data.data() + data.size());
    m.readUpdate(d);
    uint8_t a[10], b[10];
    std::memcpy(a, r.a, 10);
    std::memcpy(b, r.b, 10);
    // The deltas add to the selected vector, not to the defaults: in the first row B of mode 1
    // goes from 32 to 36 and A of mode 0 from 15 to 11.
    b[1] = uint8_t(b[1] + 4);
    a[0] = uint8_t(a[0] > 4 ? a[0] - 4 : 0);
    Vp6ModeModel expect;
    expect.loadKeyFrameDefaults();
    expect.setStatistics(r.context, a, b);
    for (int c = 0; c < 3; ++c)
      for (int prev = 0; prev < 10; ++prev) {
        ASSERT_EQ(m.sameModeProbability(c, prev), expect.sameModeProbability(c, prev)) << r.context << " " << r.vector;
        for (int n = 0; n < 9; ++n)
          ASSERT_EQ(m.treeProbability(c, prev, n), expect.treeProbability(c, prev, n)) << r.context << " " << r.vector;
      }
  }
}

TEST(Vp6ModeModel, UpdateDeltasClampAndDerive) {
  Vp6ModeModel m;
  m.loadKeyFrameDefaults();
  BoolWriter w;
  // Context 0: mode 0 gets B += 4*100 (clamps at 255) and A -= 24 (42 to
  // 18); every other delta 0. Contexts 1 and 2: nothing.
  w.decide(0, 174);
  w.decide(1, 254);
  // A delta is coded as a presence flag, a sign bit and then the magnitude. Here the decision at
  // 199 picks the 7-bit literal, which counts in fours: 69 + 400 is cut to 255.
  w.decide(1, 205);
  w.literalBit(0);
  w.decide(1, 171);
  w.decide(1, 199);
  w.literal(100, 7);
  w.decide(1, 205);
  w.literalBit(1);
  w.decide(1, 171);
  // The other side of the 199 decision is a small tree; the path 0, 0, 0 stands for a magnitude of
  // 24.
  w.decide(0, 199);
  w.decide(0, 140);
  w.decide(0, 125);
  w.decide(0, 104);
  for (int k = 1; k < 10; ++k) {
    // Two absent deltas for each remaining mode, one for B and one for A. They must be written,
    // since context 1 starts right behind them.
    w.decide(0, 205);
    w.decide(0, 205);
  }
  const Bytes data = w.finish();
  Vp6BoolDecoder d(data.data(), data.data() + data.size());
  m.readUpdate(d);
  Vp6ModeModel expect;
  expect.loadKeyFrameDefaults();
  const uint8_t a[10] = {18, 2, 7, 42, 22, 3, 2, 5, 1, 0};
  const uint8_t b[10] = {255, 1, 1, 44, 6, 1, 0, 1, 0, 0};
  expect.setStatistics(0, a, b);
  for (int c = 0; c < 3; ++c)
    for (int prev = 0; prev < 10; ++prev) {
      EXPECT_EQ(m.sameModeProbability(c, prev), expect.sameModeProbability(c, prev));
      for (int n = 0; n < 9; ++n) EXPECT_EQ(m.treeProbability(c, prev, n), expect.treeProbability(c, prev, n));
    }
  // The clamped B enters the formula: 65025 / 274 is 237, so the probability falls to 18.
  EXPECT_EQ(m.sameModeProbability(0, 0), 255 - 255 * 255 / (255 + 18 + 1));
}

// Repeating the previous mode costs a single decision, with no tree walk. Starting from mode 0, a
// run of ones must therefore keep returning 0 whatever the context is.
TEST(Vp6ModeModel, SameModeRunFromTheStartDecodesAllModeZero) {
  Vp6ModeModel m;
  m.loadKeyFrameDefaults();
  BoolWriter w;
  for (int i = 0; i < 50; ++i) w.decide(1, m.sameModeProbability(i % 3, 0));
  const Bytes data = w.finish();
  Vp6BoolDecoder d(data.data(), data.data() + data.size());
  int prev = 0;
  for (int i = 0; i < 50; ++i) EXPECT_EQ(prev = m.readMode(d, i % 3, prev), 0);
}


// Covers 511 values for each component, so that both the short tree and the long form are used,
// with either sign and with zero.
TEST(Vp6VectorModel, DifferencesOfEveryMagnitudeReadBack) {
  Vp6VectorModel v;
  v.loadKeyFrameDefaults();
  BoolWriter w;
  // Magnitudes 8 to 15 have no bit above 3: bit 3 is implied.
  for (int c = 0; c < 2; ++c)
    for (int value = -255; value <= 255; ++value) vp6test::writeVectorDifference(w, v, c, value);
  const Bytes data = w.finish();
  Vp6BoolDecoder d(data.data(), data.data() + data.size());
  for (int c = 0; c < 2; ++c)
    for (int value = -255; value <= 255; ++value) ASSERT_EQ(v.readDifference(d, c), value);
}

TEST(Vp6VectorModel, UpdateReplacesOnlyTheFlaggedProbabilities) {
  Vp6VectorModel v;
  v.loadKeyFrameDefaults();
  BoolWriter w;
  // A replaced probability is sent as seven bits and doubled, and a sent 0 becomes 1 instead of 0.
  // Long form and sign of component 0 come first, then those of component 1, ahead of the tree and
  // long-bit nodes.
  w.decide(1, 237);  // horizontal long-form: 2 * 0 -> 1
  w.literal(0, 7);
  w.decide(0, 246);
  w.decide(0, 231);
  w.decide(1, 243);  // vertical sign: 2 * 50
  w.literal(50, 7);
  const Bytes data = w.finish();  // the rest reads as no update
  Vp6BoolDecoder d(data.data(), data.data() + data.size());
  v.readUpdate(d);
  EXPECT_EQ(v.longForm(0), 1);
  // Probabilities whose flag was 0 have to keep their key frame defaults, as this and the
  // remaining untouched values show.
  EXPECT_EQ(v.sign(0), 128);
  EXPECT_EQ(v.longForm(1), 164);
  EXPECT_EQ(v.sign(1), 100);
  EXPECT_EQ(v.shortTree(1, 6), 228);
  EXPECT_EQ(v.longBit(0, 7), 246);
}

TEST(Vp6MacroblockMotion, ModesTakeTheirVectorsAndTheMapKeepsThem) {
  Vp6ModeModel modes;
  modes.loadKeyFrameDefaults();
  Vp6VectorModel vectors;
  vectors.loadKeyFrameDefaults();
  Vp6MacroblockMap map;
  map.reset(2, 4);
  // The map has a border around the picture, so picture macroblock (1, 1) lies at (4, 4) and its
  // neighbours can be set directly.
  const int r = 4, c = 4;  // picture macroblock (1, 1)
  map.set(r, c - 1, 2, {8, -4});  // left: previous, index 1
  map.set(r - 1, c, 6, {20, 0});  // above: golden, index 0
  map.set(r - 1, c - 1, 0, {});
  map.set(r - 1, c + 1, 4, {-16, 12});  // previous, near
  // Previous candidates: nearest (8,-4) at index 1, near (-16,12): context 0.
  BoolWriter w;
  const int ctx = 0;
  writeModeTree(w, modes, ctx, 0, 2);  // predictor (8,-4) + (3,-200)
  vp6test::writeVectorDifference(w, vectors, 0, 3);
  vp6test::writeVectorDifference(w, vectors, 1, -200);
  writeModeTree(w, modes, ctx, 2, 7);  // zero, pred+diff, nearest, near
  // All four 2-bit block choices are written before the first difference. Only block 1 asks for
  // one, and (8,-4) + (-1,0) gives its (7,-4).
  for (unsigned m : {0u, 1u, 2u, 3u}) w.literal(m, 2);
  vp6test::writeVectorDifference(w, vectors, 0, -1);
  vp6test::writeVectorDifference(w, vectors, 1, 0);
  writeModeTree(w, modes, ctx, 7, 6);  // golden predictor (20,0) + (0,5)
  vp6test::writeVectorDifference(w, vectors, 0, 0);
  vp6test::writeVectorDifference(w, vectors, 1, 5);
  writeModeTree(w, modes, ctx, 6, 4);  // previous near
  writeModeTree(w, modes, ctx, 4, 2);  // (8,-4) + (0,-255): above the limit
  vp6test::writeVectorDifference(w, vectors, 0, 0);
  vp6test::writeVectorDifference(w, vectors, 1, -255);
  const Bytes data = w.finish();
  Vp6BoolDecoder d(data.data(), data.data() + data.size());
  int prev = 0;
  auto read = [&] {
    // The neighbours stay as set: the macroblock rewrites only its own entry.
    return readVp6MacroblockMotion(d, modes, vectors, map, r, c, prev);
  };
  // The reads below share one decoder and `prev`, so they must follow the order in which the modes
  // were written.
  Vp6MacroblockMotion m = read();
  EXPECT_EQ(m.mode, 2);
  EXPECT_EQ(m.luma[3], (Vp6Vector{11, -204}));
  EXPECT_EQ(map.vector(r, c), (Vp6Vector{11, -204}));
  EXPECT_TRUE(m.accepted);

  m = read();
  EXPECT_EQ(m.mode, 7);
  EXPECT_EQ(m.luma[0], Vp6Vector{});
  EXPECT_EQ(m.luma[1], (Vp6Vector{7, -4}));
  EXPECT_EQ(m.luma[2], (Vp6Vector{8, -4}));
  EXPECT_EQ(m.luma[3], (Vp6Vector{-16, 12}));
  // With four vectors the map keeps the one of the last block, which is what later neighbours will
  // see.
  EXPECT_EQ(map.vector(r, c), (Vp6Vector{-16, 12}));
  // x: (0 + 7 + 8 - 16) / 4 = -0.25 -> 0; y: (0 - 4 - 4 + 12) / 4 = 1.
  EXPECT_EQ(m.chroma, (Vp6Vector{0, 1}));

  m = read();
  EXPECT_EQ(m.mode, 6);
  EXPECT_EQ(m.luma[0], (Vp6Vector{20, 5}));

  m = read();
  EXPECT_EQ(m.mode, 4);
  EXPECT_EQ(m.chroma, (Vp6Vector{-16, 12}));

  // Map row 4 reaches up to 248 quarter samples: -259 ends the frame.
  m = read();
  // The predictor's -4 plus -255 gives -259. The vector is still reported in full; only `accepted`
  // tells the caller about the limit.
  EXPECT_EQ(m.mode, 2);
  EXPECT_EQ(m.luma[0], (Vp6Vector{8, -259}));
  EXPECT_FALSE(m.accepted);
}

}  // namespace
}  // namespace tq
