#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "gpu3d/ktf/block_decode.h"

namespace tq::ktf {
namespace {

// Differential mode: first base red 31, second 31 + 3 (wraps to 2); green
// and blue 0; codewords 0; every pixel index 0 (modifier +2).
constexpr uint8_t kWrapBlock[8] = {0xFB, 0x00, 0x00, 0x02, 0, 0, 0, 0};

TEST(Etc1Decoder, DifferentialDeltasWrapModuloThirtyTwo) {
  uint32_t px[16];
  ASSERT_EQ(Etc1BlockDecoder(kWrapBlock, px, 4, 4, false), 0);
  EXPECT_EQ(px[0], 0xFFFF0202u);  // 255 + 2 clamps
  EXPECT_EQ(px[1], 0xFFFF0202u);
  EXPECT_EQ(px[2], 0xFF120202u);  // (2 << 3 | 2 >> 2) + 2
  EXPECT_EQ(px[15], 0xFF120202u);
}

TEST(Etc1Decoder, SixBySixUsesFourBlocksAndWritesNothingOutside) {
  std::vector<uint8_t> blocks;
  for (int i = 0; i < 4; ++i) blocks.insert(blocks.end(), kWrapBlock, kWrapBlock + 8);
  blocks[8 + 0] = 0x80;  // block 1 individual mode: red 8 x 17 and 0
  blocks[8 + 3] = 0x00;
  const uint32_t guard = 0x12345678u;
  std::vector<uint32_t> px(6 * 6 + 8, guard);
  ASSERT_EQ(Etc1BlockDecoder(blocks.data(), px.data(), 6, 6, false), 0);
  for (size_t i = 36; i < px.size(); ++i) EXPECT_EQ(px[i], guard);
  EXPECT_EQ(px[0], 0xFFFF0202u);
  EXPECT_EQ(px[4], 0xFF8A0202u);      // block 1, column 0: 0x88 + 2
  EXPECT_EQ(px[5 * 6 + 5], 0xFFFF0202u);  // block 3, its column 1: the first half
}

TEST(Etc1Decoder, AlphaModeReplacesOnlyTheAlphaBytes) {
  uint32_t px[16];
  for (uint32_t& p : px) p = 0x00ABCDEFu;
  ASSERT_EQ(Etc1BlockDecoder(kWrapBlock, px, 4, 4, true), 0);
  for (uint32_t p : px) EXPECT_EQ(p, 0x02ABCDEFu);  // green 2 as alpha
}

TEST(Etc1Decoder, EacTablesAreBuiltOnceFromTheStoredRows) {
  etc1InitTables();
  const int (*first)[8] = eacModifierTable();
  etc1InitTables();
  EXPECT_EQ(eacModifierTable(), first);
  const int row0[8] = {-3, -6, -9, -15, 2, 5, 8, 14};
  EXPECT_EQ(std::memcmp(first[0], row0, sizeof row0), 0);
  const int (*pre)[8] = eacPremultipliedTable();
  for (int m : {0, 1, 7, 15})
    for (int t : {0, 9, 15})
      for (int i = 0; i < 8; ++i) EXPECT_EQ(pre[m * 16 + t][i], m * first[t][i]);
  // The EAC decoder reads the same rows: base 128, multiplier 1, table 0,
  // every index 7 (the last modifier, +14).
  const uint8_t eac[8] = {128, 0x10, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  uint8_t alpha[16];
  decodeEacAlphaBlock(eac, alpha);
  EXPECT_EQ(alpha[0], 142);
}

}  // namespace
}  // namespace tq::ktf
