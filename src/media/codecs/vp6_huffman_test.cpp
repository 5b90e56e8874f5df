#include "media/codecs/vp6_huffman.h"

#include <gtest/gtest.h>

#include <vector>

#include "media/codecs/vp6_coefficients.h"

namespace tq {
namespace {

TEST(Vp6HuffmanTree, AnEqualWeightGoesBeforeItsEqualAndZeroCountsAsOne) {
  Vp6HuffmanTree t;
  const uint32_t w[4] = {0, 1, 2, 4};
  t.build(w, 4);
  struct {
    int symbol;
    uint32_t bits;
    int length;
  } want[] = {{0, 0b001, 3}, {1, 0b000, 3}, {2, 0b01, 2}, {3, 0b1, 1}};
  for (const auto& c : want) {
    uint32_t bits = 0;
    int length = 0;
    ASSERT_TRUE(t.code(c.symbol, bits, length));
    EXPECT_EQ(bits, c.bits) << c.symbol;
    EXPECT_EQ(length, c.length) << c.symbol;
  }
  const uint8_t data[] = {0b00101000};
  BitReader r(data, 1);
  EXPECT_EQ(t.read(r), 0);
  EXPECT_EQ(t.read(r), 2);
  EXPECT_EQ(t.read(r), 1);
  // Past the end: zero bits still end at a leaf.
  EXPECT_EQ(t.read(r), 1);
}

TEST(Vp6HuffmanTree, TokenWeightsFollowTheNodeProducts) {
  const uint8_t p[11] = {128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128};
  uint32_t w[12];
  vp6TokenWeights(p, w);
  EXPECT_EQ(w[kTokEob], 64u);
  EXPECT_EQ(w[kTokZero], 63u);
  EXPECT_EQ(w[kTokOne], 63u);
  EXPECT_EQ(w[kTokTwo], 15u);    // ((127*127>>8)*128>>8)*128>>8
  EXPECT_EQ(w[kTokCat6], 3u);
  uint32_t z[9];
  const uint8_t r[14] = {255, 255, 255, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  vp6ZeroRunWeights(r, z);
  EXPECT_EQ(z[0], 253u);  // runs of one are near certain
  EXPECT_EQ(z[8], 0u);
}

// Writes tokens with the reader's own trees.
struct Writer {
  BitWriter bits;
  void symbol(const Vp6HuffmanTree& t, int s) {
    uint32_t code = 0;
    int length = 0;
    ASSERT_TRUE(t.code(s, code, length));
    bits.put(code, length);
  }
};

Vp6CoefficientModel huffmanKeyModel() {
  Vp6CoefficientModel m;
  const std::vector<uint8_t> zeros(64, 0);
  Vp6BoolDecoder d(zeros.data(), zeros.data() + zeros.size());
  m.readUpdate(d, true);
  return m;
}

TEST(Vp6HuffmanCoefficients, BlocksWithValuesRunsAndEnds) {
  const Vp6CoefficientModel m = huffmanKeyModel();
  Vp6HuffmanCoefficients h;
  h.startFrame(m);
  Writer w;
  // Block A (luma): DC CAT6 -2114, AC: ONE, run 3, CAT2 +9, long run
  // 9 + 40 to position 55, FOUR, then EOB.
  w.symbol(h.dcTree(0), kTokCat6);
  w.bits.put(2114 - 67, 11);
  w.bits.put(1, 1);
  w.symbol(h.acTree(0, 2, 0), kTokOne);
  w.bits.put(0, 1);
  w.symbol(h.acTree(0, 1, 1), kTokZero);
  w.symbol(h.zeroRunTree(0), 2);  // run 3, position 2 -> 5
  w.symbol(h.acTree(0, 0, 2), kTokCat1 + 1);
  w.bits.put(2, 2);
  w.bits.put(0, 1);
  w.symbol(h.acTree(0, 2, 2), kTokZero);  // at position 6
  w.symbol(h.zeroRunTree(1), 8);
  w.bits.put(40, 6);  // 6 + 49 = 55
  w.symbol(h.acTree(0, 0, 3), kTokFour);
  w.bits.put(1, 1);
  w.symbol(h.acTree(0, 2, 3), kTokEob);
  // Block B (chroma): DC ZERO with a count of 3 (n = 2, +0), then EOB at
  // position 1 with a count of 2 (n = 2, +0).
  w.symbol(h.dcTree(1), kTokZero);
  w.bits.put(2, 2);
  w.bits.put(0, 2);
  w.symbol(h.acTree(1, 0, 0), kTokEob);
  w.bits.put(2, 2);
  w.bits.put(0, 2);
  // Blocks C and D (chroma) read nothing. Block E (chroma): DC ONE, then a
  // long run from position 1 that carries past the end of the block.
  w.symbol(h.dcTree(1), kTokOne);
  w.bits.put(0, 1);
  w.symbol(h.acTree(1, 1, 0), kTokZero);
  w.symbol(h.zeroRunTree(0), 8);
  w.bits.put(63, 6);  // 1 + 72: past the end
  w.bits.put(0b1011, 4);  // marker
  const std::vector<uint8_t> data = w.bits.bytes();
  BitReader r(data.data(), data.size());

  int16_t c[64];
  EXPECT_EQ(h.readBlock(r, 0, c), 56);
  const uint8_t* scan = m.scan();
  EXPECT_EQ(c[0], -2114);
  EXPECT_EQ(c[scan[1]], 1);
  EXPECT_EQ(c[scan[5]], 9);
  EXPECT_EQ(c[scan[55]], -4);
  int nonZero = 0;
  for (int16_t v : c) nonZero += v != 0;
  EXPECT_EQ(nonZero, 4);

  EXPECT_EQ(h.readBlock(r, 1, c), 1);
  EXPECT_EQ(h.dcZeroRun(1), 2);
  EXPECT_EQ(h.eobRun(1), 2);
  EXPECT_EQ(h.readBlock(r, 1, c), 1);  // C
  EXPECT_EQ(h.readBlock(r, 1, c), 1);  // D
  EXPECT_EQ(h.dcZeroRun(1), 0);
  EXPECT_EQ(h.eobRun(1), 0);
  EXPECT_EQ(h.readBlock(r, 1, c), 64);  // E
  EXPECT_EQ(c[0], 1);
  EXPECT_EQ(r.read(4), 0b1011u);
}

TEST(Vp6HuffmanCoefficients, DcEndOfBlockLeavesTheEobRun) {
  const Vp6CoefficientModel m = huffmanKeyModel();
  Vp6HuffmanCoefficients h;
  h.startFrame(m);
  Writer w;
  // Block 1: DC ONE, EOB at position 1 with a run of 1 (n = 1).
  w.symbol(h.dcTree(0), kTokOne);
  w.bits.put(0, 1);
  w.symbol(h.acTree(0, 1, 0), kTokEob);
  w.bits.put(1, 2);
  // Block 2: DC EOB: nothing else, and the run of 1 is still pending.
  w.symbol(h.dcTree(0), kTokEob);
  // Block 3: DC TWO; its AC is skipped by the pending run.
  w.symbol(h.dcTree(0), kTokTwo);
  w.bits.put(1, 1);
  w.bits.put(0b110, 3);
  const std::vector<uint8_t> data = w.bits.bytes();
  BitReader r(data.data(), data.size());
  int16_t c[64];
  EXPECT_EQ(h.readBlock(r, 0, c), 1);
  EXPECT_EQ(h.eobRun(0), 1);
  EXPECT_EQ(h.readBlock(r, 0, c), 0);
  EXPECT_EQ(h.eobRun(0), 1);
  EXPECT_EQ(h.readBlock(r, 0, c), 1);
  EXPECT_EQ(c[0], -2);
  EXPECT_EQ(h.eobRun(0), 0);
  EXPECT_EQ(r.read(3), 0b110u);
}

TEST(Vp6HuffmanCoefficients, TruncatedPartitionEndsEveryBlock) {
  const Vp6CoefficientModel m = huffmanKeyModel();
  Vp6HuffmanCoefficients h;
  h.startFrame(m);
  BitReader r(nullptr, 0);
  int16_t c[64];
  for (int i = 0; i < 100; ++i) EXPECT_LE(h.readBlock(r, i & 1, c), 64);
}

}  // namespace
}  // namespace tq
