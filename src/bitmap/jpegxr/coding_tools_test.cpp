/*
 * Checks the shared coding tools against hand-worked values, mostly at the points where a formula,
 * threshold or clamp takes over. Many tests carry one object through a sequence of updates, so the
 * expected values depend on the calls before them and the steps cannot be reordered. The last test
 * drives a whole AdaptiveContext away from its start and checks that a tile reset restores it.
 */
#include "bitmap/jpegxr/coding_tools.h"

#include <gtest/gtest.h>

namespace tq::jxr {
namespace {

// The cases sit on both sides of each change of formula: 31 and 32, 47 and 48 unscaled, 15 and 16
// scaled. 63 and 64 straddle a change of exponent, 31 << 0 against 16 << 1.
TEST(JpegXrCodingTools, StepSizes) {
  struct Case {
    int qp;
    bool scaled, expanded;
    int32_t step;
  } cases[] = {
      {0, false, false, 1}, {0, true, true, 1},    {1, false, false, 1},  {31, false, false, 8},
      {32, false, false, 8}, {47, false, false, 16}, {48, false, false, 16}, {63, false, false, 31},
      {64, false, false, 32}, {20, true, true, 40},  {20, true, false, 20}, {15, true, false, 15},
      {15, true, true, 30},  {16, true, true, 32},  {255, false, false, 31 << 12},
  };
  for (const Case& c : cases) EXPECT_EQ(stepSize(c.qp, c.scaled, c.expanded), c.step) << c.qp;
}

TEST(JpegXrCodingTools, Quantisers) {
  // (7 + 2) / 4 = 2; the negative case below mirrors it because the sign is put back after the
  // division.
  EXPECT_EQ(quantizeDc(7, 4), 2);
  EXPECT_EQ(quantizeDc(-7, 4), -2);
  EXPECT_EQ(quantizeDc(5, 4), 1);
  EXPECT_EQ(quantizeAc(-7, 4), -2);
  EXPECT_EQ(quantizeAc(5, 4), 1);  // (5 + 1) / 4
  EXPECT_EQ(quantizeAc(-123, 1), -123);
  // The rounding term takes the sum to 2147483648, one past the 32-bit range, so this needs the
  // 64-bit arithmetic.
  EXPECT_EQ(quantizeDc(2147483647, 2), 1073741824);
}

TEST(JpegXrCodingTools, TwoTableCodes) {
  AdaptiveCode code(1);
  EXPECT_EQ(code.table(), 0);
  code.addDeltas(-100, 0);
  code.adapt();  // no previous table: clamped
  EXPECT_EQ(code.table(), 0);
  EXPECT_EQ(code.discriminant(), -64);
  // From the clamped -64 this lands on 9, the smallest value that steps up.
  code.addDeltas(64 + 9, 0);
  code.adapt();
  EXPECT_EQ(code.table(), 1);
  EXPECT_EQ(code.discriminant(), 0);
  code.addDeltas(8, 0);
  code.adapt();  // within the dead zone
  EXPECT_EQ(code.table(), 1);
  EXPECT_EQ(code.discriminant(), 8);
  // 8 + 100 is past the threshold, but table 1 is the highest, so the value is clamped to 64 and
  // not cleared.
  code.addDeltas(100, 0);
  code.adapt();
  EXPECT_EQ(code.discriminant(), 64);
  code.reset();
  EXPECT_EQ(code.table(), 0);
  EXPECT_EQ(code.discriminant(), 0);
}

TEST(JpegXrCodingTools, TwoDiscriminantCodes) {
  AdaptiveCode code(4);
  EXPECT_EQ(code.table(), 1);
  EXPECT_EQ(code.deltaTable(), 0);
  EXPECT_EQ(code.deltaTable1(), 1);
  // Each row adds its deltas to the same code, so the table climbs from 1 to 4 and then falls to
  // 0. In the fourth row the second discriminant stays at 50 because there is no higher table; the
  // step down after it clears both, so the 50 cannot push the table up again.
  struct Step {
    int d0, d1, table, delta0, delta1;
  } steps[] = {
      {0, 9, 2, 1, 2}, {0, 9, 3, 2, 3}, {0, 9, 4, 3, 3}, {0, 50, 4, 3, 3},
      {-9, 0, 3, 2, 3}, {-9, 0, 2, 1, 2}, {-9, 0, 1, 0, 1}, {-9, 0, 0, 0, 0}, {-9, 0, 0, 0, 0},
  };
  for (const Step& s : steps) {
    code.addDeltas(s.d0, s.d1);
    code.adapt();
    EXPECT_EQ(code.table(), s.table);
    EXPECT_EQ(code.deltaTable(), s.delta0);
    EXPECT_EQ(code.deltaTable1(), s.delta1);
  }
  // Without a step both discriminants are kept within -64..64.
  code.addDeltas(-1000, -1000);
  code.adapt();
  EXPECT_EQ(code.discriminant(), -64);
  EXPECT_EQ(code.discriminant1(), -64);
  // Both conditions: stepping down wins.
  AdaptiveCode both(3);
  // This code starts at table 1, where a step either way is possible.
  both.addDeltas(-9, 9);
  both.adapt();
  EXPECT_EQ(both.table(), 0);
  EXPECT_EQ(both.discriminant1(), 0);
}

TEST(JpegXrCodingTools, ModelBitsStayWithinRange) {
  AdaptiveModel dc(kBandDc), lp(kBandLp), hp(kBandHp);
  EXPECT_EQ(dc.bits(false), 8);
  EXPECT_EQ(lp.bits(true), 4);
  EXPECT_EQ(hp.bits(false), 0);
  // An empty DC: weighted 0, d = -18, the state falls by 14 and the bits
  // drop at once.
  dc.update(0, 0, 3, kYuv444);
  EXPECT_EQ(dc.bits(false), 7);
  EXPECT_EQ(dc.state(false), 0);
  // Every empty update falls by 14 and drops a bit, so seven more reach 0 bits; from then on the
  // state is held at -8.
  for (int i = 0; i < 100; ++i) dc.update(0, 0, 3, kYuv444);
  EXPECT_EQ(dc.bits(false), 0);
  EXPECT_EQ(dc.state(false), -8);
  // Luma weighs 256 and chroma (512 * 8) >> 4 = 256, so each update gains 15 and adds a bit to
  // both until the limit of 15.
  for (int i = 0; i < 200; ++i) hp.update(256, 512, 3, kYuv444);
  EXPECT_EQ(hp.bits(false), 15);
  EXPECT_EQ(hp.state(false), 8);
  EXPECT_EQ(hp.bits(true), 15);
  // The middle of the range leaves the model alone.
  AdaptiveModel still(kBandLp);
  still.update(6, 0, 1, kYOnly);  // 72
  EXPECT_EQ(still.bits(false), 4);
  EXPECT_EQ(still.state(false), 0);
}

TEST(JpegXrCodingTools, ChromaWeightsFollowTheFormat) {
  // 4:2:0 LP chroma: 3 values of weight 37 = 111, above 102: state gains
  // min((111 - 70) >> 2, 19) - 4 = 6.
  AdaptiveModel lp420(kBandLp);
  lp420.update(0, 3, 3, kYuv420);
  EXPECT_EQ(lp420.state(true), 6);
  // 4:4:4 HP chroma: 240 values at weight 8, >> 4 = 120: gains 8.
  AdaptiveModel hp444(kBandHp);
  // ((120 - 70) >> 2) - 4 = 8 is the largest state that does not yet add a bit.
  hp444.update(0, 240, 3, kYuv444);
  EXPECT_EQ(hp444.state(true), 8);
  // Y only has no chroma model to move.
  AdaptiveModel y(kBandHp);
  // With a single channel update() returns before the chroma part, so the count of 1000 is
  // ignored.
  y.update(0, 1000, 1, kYOnly);
  EXPECT_EQ(y.state(true), 0);
}

TEST(JpegXrCodingTools, CodedBlockPatternModels) {
  CbpModel m;
  EXPECT_EQ(m.state(), 0);
  EXPECT_EQ(m.counter(0), -4);
  EXPECT_EQ(m.counter(1), 4);
  m.update(16);  // -4 + 13, 4 - 3
  EXPECT_EQ(m.counter(0), 9);
  EXPECT_EQ(m.counter(1), 1);
  EXPECT_EQ(m.state(), 0);
  // The first counter falls by 3 each time, 9 to -3, while the second is clamped at 15; negative
  // and the smaller of the two gives state 1.
  for (int i = 0; i < 4; ++i) m.update(0);
  EXPECT_EQ(m.counter(0), -3);
  EXPECT_EQ(m.counter(1), 15);
  EXPECT_EQ(m.state(), 1);
  // The second counter loses 3 a time down to its floor of -16. With the first one not negative,
  // that leaves state 2.
  for (int i = 0; i < 50; ++i) m.update(16);
  EXPECT_EQ(m.counter(0), 15);
  EXPECT_EQ(m.counter(1), -16);
  EXPECT_EQ(m.state(), 2);

  LowpassPatternModel lp;
  // 7 is the full pattern for three channels, so the first counter drops by 3 and the second gains
  // 1.
  lp.update(7, 3);
  EXPECT_EQ(lp.counter(0), -2);
  EXPECT_EQ(lp.counter(1), 2);
  for (int i = 0; i < 20; ++i) lp.update(0, 3);
  EXPECT_EQ(lp.counter(0), 7);
  EXPECT_EQ(lp.counter(1), -8);
  // For two channels the full pattern is 3, so the first counter goes from 7 to 4.
  lp.update(3, 2);
  EXPECT_EQ(lp.counter(0), 4);
}

TEST(JpegXrCodingTools, AdaptiveScanMovesHitsForward) {
  uint8_t initial[15];
  for (int i = 0; i < 15; ++i) initial[i] = uint8_t(i + 1);
  AdaptiveScan scan;
  scan.resetOrder(initial);
  EXPECT_EQ(scan.total(0), 32);
  EXPECT_EQ(scan.total(14), 4);
  scan.hit(3);  // 27 is not above 28
  EXPECT_EQ(scan.position(3), 4);
  scan.hit(3);  // 28 is not above 28
  scan.hit(3);  // 29 passes it
  EXPECT_EQ(scan.position(2), 4);
  EXPECT_EQ(scan.position(3), 3);
  EXPECT_EQ(scan.total(2), 29);
  // Totals belong to scan indices, so index 2 is back at 32 - 4 = 28 whichever position now sits
  // there.
  scan.resetTotals();  // the order stays
  EXPECT_EQ(scan.position(2), 4);
  EXPECT_EQ(scan.total(2), 28);
  scan.resetOrder(initial);
  EXPECT_EQ(scan.position(2), 3);
}

TEST(JpegXrCodingTools, DcPrediction) {
  DcNeighbours n = {{10, 0, 0}, {50, 0, 0}, {10, 0, 0}};
  EXPECT_EQ(dcPredictionDirection(true, true, n, kYuv444), kPredictNone);
  EXPECT_EQ(dcPredictionDirection(true, false, n, kYuv444), kPredictLeft);
  EXPECT_EQ(dcPredictionDirection(false, true, n, kYuv444), kPredictTop);
  // h = |TL - L| = 0, v = |TL - T| = 40: 4h < v, predict from the top.
  EXPECT_EQ(dcPredictionDirection(false, false, n, kYuv444), kPredictTop);
  // Here h is 40 and v is 0, the mirror of the case above.
  DcNeighbours m = {{50, 0, 0}, {10, 0, 0}, {10, 0, 0}};
  EXPECT_EQ(dcPredictionDirection(false, false, m, kYOnly), kPredictLeft);
  // Chroma gradients count for the YUV formats, luma weighted by 8 for
  // 4:2:0 and not at all more for Y only.
  DcNeighbours c = {{11, 100, 0}, {10, 0, 0}, {10, 0, 0}};
  EXPECT_EQ(dcPredictionDirection(false, false, c, kYuv420), kPredictLeft);  // h 8 + 100, v 0
  // h is 2 and v is 1: neither is more than four times the other.
  DcNeighbours d = {{12, 0, 0}, {11, 0, 0}, {10, 0, 0}};
  EXPECT_EQ(dcPredictionDirection(false, false, d, kYOnly), kPredictBoth);
  DcNeighbours e = {{3, 5, 5}, {4, 6, 7}, {0, 0, 0}};
  // (3 + 4) >> 1 = 3: luma does not get the extra rounding even in 4:2:0.
  EXPECT_EQ(predictDc(kPredictBoth, e, 0, kYuv420), 3);
  EXPECT_EQ(predictDc(kPredictBoth, e, 2, kYuv420), 6);  // (5 + 7 + 1) >> 1
  EXPECT_EQ(predictDc(kPredictBoth, e, 2, kYuv444), 6);  // (5 + 7) >> 1
  EXPECT_EQ(predictDc(kPredictBoth, e, 1, kYuv422), 6);  // (5 + 6 + 1) >> 1
  // The sum is -7, and the shift rounds it down to -4 where a division would give -3.
  DcNeighbours neg = {{-3, 0, 0}, {-4, 0, 0}, {0, 0, 0}};
  EXPECT_EQ(predictDc(kPredictBoth, neg, 0, kYOnly), -4);  // arithmetic shift
  EXPECT_EQ(predictDc(kPredictNone, e, 0, kYOnly), 0);
}

TEST(JpegXrCodingTools, HighpassPredictionMode) {
  int32_t y[16] = {}, u[16] = {}, v[16] = {};
  const int32_t* lp[3] = {y, u, v};
  y[4] = 10;  // column energy only: predict from the left
  EXPECT_EQ(highpassPredictionMode(lp, kYOnly), 0);
  y[4] = 0;
  y[1] = -10;
  EXPECT_EQ(highpassPredictionMode(lp, kYOnly), 1);
  y[8] = 3;  // 4 * 3 is not below 10
  EXPECT_EQ(highpassPredictionMode(lp, kYOnly), 2);
  // The column sum becomes 3 + 50 = 53, above 4 * 10.
  u[12] = 50;  // chroma counts for YUV
  EXPECT_EQ(highpassPredictionMode(lp, kYuv444), 0);
  // The same arrays with chroma left out fall back to the luma sums of 10 and 3.
  EXPECT_EQ(highpassPredictionMode(lp, kNChannels), 2);
}

}  // namespace
}  // namespace tq::jxr

namespace tq::jxr {
namespace {

TEST(JpegXrCodingTools, ContextResetsAndAdaptationPoints) {
  AdaptiveContext c;
  EXPECT_EQ(c.dcCodes[0].table(), 0);
  EXPECT_EQ(c.lpCodes[0].table(), 1);
  EXPECT_EQ(c.lpCodes[0].highest(), 4);
  EXPECT_EQ(c.hpCodes[5].highest(), 3);
  EXPECT_EQ(c.hpCodes[9].highest(), 1);
  EXPECT_EQ(c.lpCodes[7].table(), 0);
  // Drive every record away from its start, then reset for a new tile.
  c.lpCodes[0].addDeltas(0, 20);
  c.adaptLp();
  c.hpCodes[8].addDeltas(20, 0);
  c.adaptHp();
  c.models[kBandDc].update(0, 0, 3, kYuv444);
  c.cbp[1].update(16);
  c.lowpassPattern.update(0, 3);
  uint8_t orders[3][15];
  // Scan 0 starts in ascending order and the other two in descending order, so a reset that mixed
  // up the scans would show.
  for (int s = 0; s < 3; ++s)
    for (int i = 0; i < 15; ++i) orders[s][i] = uint8_t(s == 0 ? i + 1 : 15 - i);
  c.resetForTile(orders);
  // Index 1 starts at 30 and needs three hits to reach 33 and pass the 32 ahead of it; two would
  // only tie.
  c.scans[1].hit(1);
  c.scans[1].hit(1);
  c.scans[1].hit(1);
  EXPECT_EQ(c.scans[1].position(0), 14);  // moved ahead
  c.beginMacroblock(5);                  // not a multiple of 16: totals stay
  EXPECT_EQ(c.scans[1].total(0), 33);
  c.beginMacroblock(32);
  EXPECT_EQ(c.scans[1].total(0), 32);
  EXPECT_EQ(c.scans[1].position(0), 14);  // orders survive until the next tile
  c.resetForTile(orders);
  EXPECT_EQ(c.lpCodes[0].table(), 1);
  EXPECT_EQ(c.hpCodes[8].table(), 0);
  EXPECT_EQ(c.models[kBandDc].bits(false), 8);
  EXPECT_EQ(c.cbp[1].counter(0), -4);
  EXPECT_EQ(c.lowpassPattern.counter(1), 1);
  EXPECT_EQ(c.scans[1].position(0), 15);
  EXPECT_EQ(c.scans[0].position(0), 1);

  // Column 39 counts as the last of its row, not as a multiple of 16; in a tile one macroblock
  // wide, column 0 is both.
  struct Point {
    uint32_t column, width;
    bool adapt;
  } points[] = {{0, 40, true}, {1, 40, false}, {16, 40, true}, {32, 40, true}, {39, 40, true}, {38, 40, false}, {0, 1, true}};
  for (const Point& p : points) EXPECT_EQ(AdaptiveContext::isAdaptationPoint(p.column, p.width), p.adapt) << p.column;
}

}  // namespace
}  // namespace tq::jxr
