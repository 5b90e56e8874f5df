#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bitmap/codecs/image_decode_host.h"
#include "bitmap/decode/bitmap_decode.h"
#include "surface/image/bitmap_image.h"
#include "gpu3d/ktf/block_decode.h"
#include "gpu3d/ktf/ktf_bitmap.h"
#include "gpu3d/ktf/ktf_decoder.h"

namespace tq::ktf {
namespace {

// Blocks and expected pixels worked out by hand from the format
// descriptions (pixels 0xAARRGGBB).
TEST(BlockDecode, Dxt1FourAndThreeColourRules) {
  const uint8_t four[8] = {0x00, 0xF8, 0x1F, 0x00, 0xE4, 0, 0, 0};  // red, blue; indices 0 1 2 3
  uint32_t px[16];
  decodeDxt1Block(four, px);
  EXPECT_EQ(px[0], 0xFFFF0000u);
  EXPECT_EQ(px[1], 0xFF0000FFu);
  EXPECT_EQ(px[2], 0xFFAA0055u);
  EXPECT_EQ(px[3], 0xFF5500AAu);
  EXPECT_EQ(px[4], 0xFFFF0000u);
  const uint8_t three[8] = {0xE0, 0x07, 0xE0, 0x07, 0xE4, 0, 0, 0};  // equal colours: three-colour rule
  decodeDxt1Block(three, px);
  EXPECT_EQ(px[2], 0xFF00FF00u);
  EXPECT_EQ(px[3], 0xFF000000u);  // index 3: opaque black
}

TEST(BlockDecode, Dxt5AlphaRamps) {
  uint8_t b[16] = {255, 0, 0x3A, 0, 0, 0, 0, 0};  // pixel 0 index 2, pixel 1 index 7
  const uint8_t colour[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0};
  std::memcpy(b + 8, colour, 8);
  uint32_t px[16];
  decodeDxt5Block(b, px);
  EXPECT_EQ(px[0] >> 24, 219u);
  EXPECT_EQ(px[1] >> 24, 36u);
  EXPECT_EQ(px[2] >> 24, 255u);
  EXPECT_EQ(px[0] & 0xFFFFFF, 0xFFFFFFu);
  b[0] = 0, b[1] = 255;  // six-value ramp with 0 and 255
  b[2] = 0x32;           // pixel 0 index 2, pixel 1 index 6
  b[3] = 0x01;           // pixel 2 index 4 (bits 6-8: 0b100 -> bit 8)
  decodeDxt5Block(b, px);
  EXPECT_EQ(px[0] >> 24, 51u);
  EXPECT_EQ(px[1] >> 24, 0u);
  EXPECT_EQ(px[2] >> 24, 153u);  // (2*0 + 3*255 + 2) / 5
}

TEST(BlockDecode, Etc1IndividualAndDifferential) {
  uint32_t px[16];
  const uint8_t individual[8] = {0xF0, 0x80, 0x0F, 0x04, 0x00, 0x02, 0x00, 0x02};
  decodeEtc1Block(individual, px);
  EXPECT_EQ(px[0], 0xFFFF8A02u);      // (0,0): base 1 + 2
  EXPECT_EQ(px[3], 0xFF0505FFu);      // (3,0): base 2 + 5
  EXPECT_EQ(px[4], 0xFFF78000u);      // (0,1): base 1 - 8
  const uint8_t differential[8] = {0x87, 0x00, 0xF8, 0x03, 0, 0, 0, 0};
  decodeEtc1Block(differential, px);
  EXPECT_EQ(px[0], 0xFF8602FFu);
  EXPECT_EQ(px[12], 0xFF7D02FFu);  // (0,3): second subblock (flipped)
  // ETC2 reads individual and differential blocks the same way.
  uint32_t px2[16];
  decodeEtc2Block(differential, px2);
  EXPECT_EQ(std::memcmp(px, px2, sizeof px), 0);
}

TEST(BlockDecode, Etc2TPlanarAndEac) {
  uint32_t px[16];
  const uint8_t t[8] = {0x07, 0xF0, 0x00, 0xF2, 0x11, 0x00, 0x10, 0x10};
  decodeEtc2Block(t, px);
  EXPECT_EQ(px[0], 0xFF33FF00u);
  EXPECT_EQ(px[1], 0xFF0303FFu);
  EXPECT_EQ(px[2], 0xFF0000FFu);
  EXPECT_EQ(px[3], 0xFF0000FCu);
  const uint8_t planar[8] = {0x00, 0x00, 0xF9, 0x02, 0, 0, 0, 0};
  decodeEtc2Block(planar, px);
  EXPECT_EQ(px[0], 0xFF000069u);   // origin blue: 6 bits 26 expand to 105
  EXPECT_EQ(px[3], 0xFF00001Au);   // (3,0): (3 * -105 + 4 * 105 + 2) >> 2
  EXPECT_EQ(px[12], 0xFF00001Au);  // (0,3)
  EXPECT_EQ(px[15], 0xFF000000u);  // clamped
  uint8_t eac[16] = {100, 0x2D, 0x1F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  uint8_t alpha[16];
  decodeEacAlphaBlock(eac, alpha);
  EXPECT_EQ(alpha[0], 98);
  for (int i = 1; i < 16; ++i) EXPECT_EQ(alpha[i], 118) << i;
  std::memcpy(eac + 8, planar, 8);
  decodeEtc2RgbaBlock(eac, px);
  EXPECT_EQ(px[0], 0x62000069u);
}

// The format's EAC modifier table.
constexpr int kEacTableForTest[16][8] = {
    {-3, -6, -9, -15, 2, 5, 8, 14}, {-3, -7, -10, -13, 2, 6, 9, 12}, {-2, -5, -8, -13, 1, 4, 7, 12},
    {-2, -4, -6, -13, 1, 3, 5, 12}, {-3, -6, -8, -12, 2, 5, 7, 11},  {-3, -7, -9, -11, 2, 6, 8, 10},
    {-4, -7, -8, -11, 3, 6, 7, 10}, {-3, -5, -8, -11, 2, 4, 7, 10},  {-2, -6, -8, -10, 1, 5, 7, 9},
    {-2, -5, -8, -10, 1, 4, 7, 9},  {-2, -4, -8, -10, 1, 3, 7, 9},   {-2, -5, -7, -10, 1, 4, 6, 9},
    {-3, -4, -7, -10, 2, 3, 6, 9},  {-1, -2, -3, -10, 0, 1, 2, 9},   {-4, -6, -8, -9, 3, 5, 7, 8},
    {-3, -5, -7, -9, 2, 4, 6, 8},
};

// The RGBA8 decoder fuses the EAC and colour halves; on any block it must
// give what the two separate decoders give, with the EAC indices read the
// plain way (48 bits, most significant first, pixels down the columns).
TEST(BlockDecode, Etc2RgbaEqualsItsTwoHalves) {
  std::mt19937 rng(11);
  for (int n = 0; n < 2000; ++n) {
    uint8_t block[16];
    for (auto& b : block) b = uint8_t(rng());
    uint32_t rgba[16], rgb[16];
    uint8_t alpha[16];
    decodeEtc2RgbaBlock(block, rgba);
    decodeEtc2Block(block + 8, rgb);
    decodeEacAlphaBlock(block, alpha);
    uint64_t indexBits = 0;
    for (int i = 2; i < 8; ++i) indexBits = (indexBits << 8) | block[i];
    for (int i = 0; i < 16; ++i) {
      const int x = i / 4, y = i % 4;
      const int index = int((indexBits >> (45 - 3 * i)) & 7);
      const int expected = std::clamp(block[0] + kEacTableForTest[block[1] & 15][index] * (block[1] >> 4), 0, 255);
      ASSERT_EQ(alpha[y * 4 + x], expected) << n << " " << i;
      ASSERT_EQ(rgba[y * 4 + x], (rgb[y * 4 + x] & 0x00FFFFFFu) | (uint32_t(expected) << 24)) << n << " " << i;
    }
  }
}

// PVRTC blocks of an opaque pair of colours (5:5:5; A's blue keeps its top
// four bits), a modulation word and the punch-through bit.
std::array<uint8_t, 8> pvrtcBlock(int r, int g, int b, int rB, int gB, int bB, uint32_t modulation,
                                  bool punchThrough = false) {
  const uint32_t a = 0x8000u | uint32_t(r) << 10 | uint32_t(g) << 5 | (uint32_t(b) & 0x1E);
  const uint32_t bw = 0x8000u | uint32_t(rB) << 10 | uint32_t(gB) << 5 | uint32_t(bB);
  const uint32_t word = a | bw << 16 | (punchThrough ? 1u : 0u);
  return {uint8_t(modulation), uint8_t(modulation >> 8), uint8_t(modulation >> 16), uint8_t(modulation >> 24),
          uint8_t(word), uint8_t(word >> 8), uint8_t(word >> 16), uint8_t(word >> 24)};
}

inline int expand5ForTest(int v) { return (v << 3) | (v >> 2); }

TEST(BlockDecode, PvrtcTwiddledOrderBilinearColoursAndWrap) {
  // 8 x 4 blocks (32 x 16 pixels): block (x, y) gets red x * 4 and green
  // y * 8, stored in twiddled order; modulation 0 shows colour A alone.
  const uint32_t bw = 8, bh = 4;
  std::vector<uint8_t> blocks(bw * bh * 8);
  auto twiddled = [](uint32_t x, uint32_t y) {  // y above x in each pair of the 4 x 4 part
    uint32_t i = 0;
    for (int bit = 0; bit < 2; ++bit) i |= ((x >> bit) & 1) << (2 * bit) | ((y >> bit) & 1) << (2 * bit + 1);
    return i | (x >> 2) << 4;
  };
  for (uint32_t y = 0; y < bh; ++y)
    for (uint32_t x = 0; x < bw; ++x) {
      const auto b = pvrtcBlock(int(x) * 4, int(y) * 8, 0, 0, 0, 0, 0);
      std::copy(b.begin(), b.end(), blocks.begin() + twiddled(x, y) * 8);
    }
  std::vector<uint32_t> px(32 * 16);
  decodePvrtcLevel(blocks.data(), bw * bh, 32, 16, px.data());
  auto red = [&](int x, int y) { return int((px[size_t(y) * 32 + size_t(x)] >> 16) & 0xFF); };
  auto green = [&](int x, int y) { return int((px[size_t(y) * 32 + size_t(x)] >> 8) & 0xFF); };
  for (uint32_t y = 0; y < bh; ++y)
    for (uint32_t x = 0; x < bw; ++x) {  // block centres show their own colour
      EXPECT_EQ(red(int(x) * 4 + 2, int(y) * 4 + 2), expand5ForTest(int(x) * 4)) << x << "," << y;
      EXPECT_EQ(green(int(x) * 4 + 2, int(y) * 4 + 2), expand5ForTest(int(y) * 8)) << x << "," << y;
    }
  // Halfway between blocks 0 and 1, and (wrapping) between blocks 7 and 0.
  EXPECT_EQ(red(4, 2), (expand5ForTest(0) + expand5ForTest(4) + 1) / 2);
  EXPECT_EQ(red(0, 2), (expand5ForTest(28) + expand5ForTest(0) + 1) / 2);
  EXPECT_EQ(green(2, 0), (expand5ForTest(24) + expand5ForTest(0) + 1) / 2);
  EXPECT_EQ(px[0] >> 24, 0xFFu);
}

TEST(BlockDecode, PvrtcModulationPunchThroughAlphaPairAndShortBuffers) {
  // One colour pair everywhere: A black, B white; modulation values 0-3 on
  // the first row of each block.
  const auto plain = pvrtcBlock(0, 0, 0, 31, 31, 31, 0b11100100);
  const auto punch = pvrtcBlock(0, 0, 0, 31, 31, 31, 0b11100100, true);
  for (const bool pt : {false, true}) {
    const auto& block = pt ? punch : plain;
    std::vector<uint8_t> blocks;
    for (int i = 0; i < 4; ++i) blocks.insert(blocks.end(), block.begin(), block.end());
    uint32_t px[16];
    decodePvrtcLevel(blocks.data(), 4, 4, 4, px);
    EXPECT_EQ(px[0], 0xFF000000u);
    EXPECT_EQ(px[1] & 0xFF, pt ? 127u : 95u);  // 4/8 or 3/8 of 255
    EXPECT_EQ(px[2] & 0xFF, pt ? 127u : 159u);
    EXPECT_EQ(px[2] >> 24, pt ? 0u : 255u);  // punch-through value 2: transparent
    EXPECT_EQ(px[3], 0xFFFFFFFFu);
    // The same blocks as the alpha texture: its green becomes the alpha.
    uint32_t rgb[16];
    std::fill(rgb, rgb + 16, 0x00123456u);
    applyPvrtcAlpha(blocks.data(), 4, 4, 4, rgb);
    EXPECT_EQ(rgb[1], 0x00123456u | (pt ? 127u : 95u) << 24);
  }
  // A buffer one block short: the level stops where a neighbour is missing
  // and leaves the rest as it was.
  std::vector<uint8_t> blocks;
  for (int i = 0; i < 16; ++i) blocks.insert(blocks.end(), plain.begin(), plain.end());
  std::vector<uint32_t> px(16 * 16, 0x12345678u);
  decodePvrtcLevel(blocks.data(), 15, 16, 16, px.data());
  EXPECT_EQ(px[0], 0x12345678u);  // block 0's wrapped neighbours include the missing block 15
  decodePvrtcLevel(blocks.data(), 16, 16, 16, px.data());
  EXPECT_EQ(px[0], 0xFF000000u);
}

TEST(BlockDecode, LevelsClipAndYCoCg) {
  // A 2 x 1 level is one block, clipped.
  const uint8_t four[8] = {0x00, 0xF8, 0x1F, 0x00, 0xE4, 0, 0, 0};
  uint32_t px[2] = {};
  decodeLevel(BlockFormat::kDxt1, four, 2, 1, px);
  EXPECT_EQ(px[0], 0xFFFF0000u);
  EXPECT_EQ(px[1], 0xFF0000FFu);
  // Y 200, Co +20, Cg -10, alpha byte 7.
  uint32_t word;
  const uint8_t bytes[4] = {7, 118, 148, 200};
  std::memcpy(&word, bytes, 4);
  convertYCoCg(&word, 1);
  EXPECT_EQ(word, 0x07E6BEBEu);  // R 230, G 190, B 190
}

// A container: header fields, then the parts in order.
struct Container {
  bool marker = false;
  int version = 0;
  int format = 3;
  bool cube = false;
  int log2w = 2, log2h = 2, levels = 1;
  std::vector<std::vector<uint8_t>> parts;
  int lengthFix = 0;  // added to the declared length

  std::vector<uint8_t> bytes() const {
    const int width = version != 0 ? 4 : 3;
    std::vector<uint8_t> body = {uint8_t(format | (cube ? 0x80 : 0)), uint8_t(log2w), uint8_t(log2h),
                                 uint8_t(levels)};
    for (const auto& p : parts) {
      for (int i = width - 1; i >= 0; --i) body.push_back(uint8_t(p.size() >> (8 * i)));
      body.insert(body.end(), p.begin(), p.end());
    }
    std::vector<uint8_t> out = {'K', 'T', 'F'};
    if (marker) out.insert(out.end(), {0, 0, 0, 0xFF, uint8_t(version)});
    const size_t length = body.size() + size_t(lengthFix);
    for (int i = width - 1; i >= 0; --i) out.push_back(uint8_t(length >> (8 * i)));
    out.insert(out.end(), body.begin(), body.end());
    return out;
  }
};

constexpr uint64_t kLimit = 64u << 20;

std::vector<uint8_t> dxt1Raw(size_t blocks) {
  std::vector<uint8_t> b;
  for (size_t i = 0; i < blocks; ++i) b.insert(b.end(), {0x00, 0xF8, 0x1F, 0x00, 0xE4, 0, 0, 0});
  return b;
}

// Format 3 record of one level: DXT1, PVRTC, ETC1 (and ETC2 from version 3).
void rawLevel(Container& c, size_t blocks, size_t pvrtcBlocks, bool dxt = true, bool etc = false) {
  c.parts.push_back(dxt ? dxt1Raw(blocks) : std::vector<uint8_t>{});
  c.parts.push_back(std::vector<uint8_t>(pvrtcBlocks * 8, 0x11));
  c.parts.push_back(etc ? std::vector<uint8_t>(blocks * 8, 0x22) : std::vector<uint8_t>{});
  if (c.version >= 3) c.parts.push_back(std::vector<uint8_t>(blocks * 8, 0x33));
}

TEST(KtfDecoder, RawBlocksHeaderAndSoftwareDecode) {
  Container c;
  c.log2w = 3, c.log2h = 3, c.levels = 2;  // 8x8 then 4x4
  rawLevel(c, 4, 4);
  rawLevel(c, 1, 4);
  const std::vector<uint8_t> bytes = c.bytes();
  KTFDecoder d(bytes.data(), bytes.size(), false, 0, 10, kLimit);
  ASSERT_TRUE(d.decode(kBlocksDxt));
  uint32_t header[13];
  std::memcpy(header, d.output(), sizeof header);
  EXPECT_EQ(header[0], 52u);
  EXPECT_EQ(header[1], 8u);
  EXPECT_EQ(header[2], 8u);
  EXPECT_EQ(header[3], 1u);
  EXPECT_EQ(header[4], 0x20u | 0x100u);
  EXPECT_EQ(header[5], 5u * 8u);
  EXPECT_EQ(header[6], 4u);
  EXPECT_EQ(std::memcmp(&header[11], "PVR!", 4), 0);
  EXPECT_EQ(std::memcmp(d.levelData(1, 0), dxt1Raw(1).data(), 8), 0);
  EXPECT_EQ(d.levelData(2, 0), nullptr);

  // The same texture decoded to pixels agrees with the block decoder.
  ASSERT_TRUE(d.decode(kDecodeFirstAvailable));
  uint32_t px[16];
  decodeDxt1Block(dxt1Raw(1).data(), px);
  const uint32_t* level1 = reinterpret_cast<const uint32_t*>(d.levelData(1, 0));
  EXPECT_EQ(std::memcmp(level1, px, sizeof px), 0);
  EXPECT_EQ(d.outputSize(), 52u + (64 + 16) * 4u);

  // Target 1 copies the raw PVRTC blocks (an 8x8 grid minimum: 2x2 blocks).
  ASSERT_TRUE(d.decode(kBlocksPvrtc));
  EXPECT_EQ(d.levelData(1, 0)[0], 0x11);
  // Every block: translucent colours (alpha 2 of 7 -> 34), punch-through,
  // modulation values 1, 0, 1, 0 along the first row.
  ASSERT_TRUE(d.decode(kDecodePvrtc));
  level1 = reinterpret_cast<const uint32_t*>(d.levelData(1, 0));
  EXPECT_EQ(level1[0], 0x22111108u);  // halfway between A (blue 0) and B (blue 17)
  EXPECT_EQ(level1[1], 0x22111100u);  // A
}

TEST(KtfDecoder, AbsentLevelsCubesAndAlphaPairs) {
  Container c;
  c.log2w = 2, c.log2h = 2;
  rawLevel(c, 1, 4, /*dxt=*/false, /*etc=*/true);
  std::vector<uint8_t> bytes = c.bytes();
  KTFDecoder d(bytes.data(), bytes.size(), false, 0, 10, kLimit);
  ASSERT_TRUE(d.decode(kBlocksDxt));
  EXPECT_TRUE(d.levelAbsent(0));
  EXPECT_EQ(d.levelData(0, 0)[0], 0);
  ASSERT_TRUE(d.decode(kDecodeFirstAvailable));  // the first present is PVRTC
  EXPECT_EQ(reinterpret_cast<const uint32_t*>(d.levelData(0, 0))[1], 0x22111100u);
  ASSERT_TRUE(d.decode(kDecodeEtc1));
  EXPECT_FALSE(d.levelAbsent(0));

  Container cube;
  cube.cube = true;
  for (int f = 0; f < 6; ++f) rawLevel(cube, 1, 4);
  bytes = cube.bytes();
  KTFDecoder cd(bytes.data(), bytes.size(), false, 0, 10, kLimit);
  ASSERT_TRUE(cd.decode(kBlocksDxt));
  uint32_t flags;
  std::memcpy(&flags, cd.output() + 16, 4);
  EXPECT_EQ(flags, 0x20u | 0x1000u);
  EXPECT_NE(cd.levelData(0, 5), nullptr);
  EXPECT_EQ(cd.outputSize(), 52u + 6 * 8u);

  // Format 5: the ETC1 pair's second half gives alpha from its green.
  Container pair;
  pair.format = 5;
  pair.parts.push_back({});
  pair.parts.push_back(std::vector<uint8_t>(32, 0));
  std::vector<uint8_t> etc = {0xF0, 0x80, 0x0F, 0x04, 0, 0, 0, 0,   // colour
                              0x00, 0x70, 0x00, 0x00, 0, 0, 0, 0};  // alpha: green 7*17 + 2
  pair.parts.push_back(etc);
  bytes = pair.bytes();
  KTFDecoder noAlpha(bytes.data(), bytes.size(), false, 0, 10, kLimit);
  EXPECT_FALSE(noAlpha.decode(kDecodeEtc1));  // alpha formats need admitting
  KTFDecoder pd(bytes.data(), bytes.size(), true, 0, 10, kLimit);
  ASSERT_TRUE(pd.decode(kDecodeEtc1));
  uint32_t p0;
  std::memcpy(&p0, pd.levelData(0, 0), 4);
  EXPECT_EQ(p0, 0x79FF8A02u);
  ASSERT_TRUE(pd.decode(kBlocksEtc1));
  EXPECT_EQ(std::memcmp(pd.levelData(0, 0), etc.data(), 16), 0);
}

TEST(KtfDecoder, ContainerRules) {
  auto make = [](auto edit) {
    Container c;
    rawLevel(c, 1, 4);
    edit(c);
    return c;
  };
  struct Case {
    const char* what;
    Container c;
    int movieVersion;
    int target;
    bool ok;
  } cases[] = {
      {"plain version 0", make([](Container&) {}), 10, kBlocksDxt, true},
      {"marker version 2", make([](Container& c) { c.marker = true, c.version = 2; }), 30, kBlocksDxt, true},
      {"marker needs movie 30", make([](Container& c) { c.marker = true, c.version = 2; }), 29, kBlocksDxt, false},
      {"version 3 in movie 45", make([](Container& c) { c.marker = true, c.version = 3; c.parts.clear(); rawLevel(c, 1, 4); }),
       45, kBlocksDxt, false},
      {"version 3 in movie 46", make([](Container& c) { c.marker = true, c.version = 3; c.parts.clear(); rawLevel(c, 1, 4); }),
       46, kBlocksEtc2, true},
      {"ETC2 target on version 2", make([](Container& c) { c.marker = true, c.version = 2; }), 46, kBlocksEtc2, false},
      {"format 12 on version 2", make([](Container& c) { c.marker = true, c.version = 2, c.format = 12; }), 46,
       kBlocksDxt, false},
      {"format 14 on version 3", make([](Container& c) { c.marker = true, c.version = 3, c.format = 14; }), 46,
       kBlocksDxt, false},
      {"log2 width 13", make([](Container& c) { c.log2w = 13; }), 10, kBlocksDxt, false},
      {"levels 4 on 2 and 1", make([](Container& c) {
         c.log2w = 2, c.log2h = 1, c.levels = 4;
         c.parts.clear();
         for (int l = 0; l < 4; ++l) rawLevel(c, 1, 4);
       }), 10, kBlocksDxt, true},
      {"levels 5 on 2 and 1", make([](Container& c) { c.log2w = 2, c.log2h = 1, c.levels = 5; }), 10, kBlocksDxt,
       false},
      {"length past the input", make([](Container& c) { c.lengthFix = 1; }), 10, kBlocksDxt, false},
      {"raw part of the wrong size", make([](Container& c) { c.parts[0].push_back(0); }), 10, kBlocksDxt, false},
      {"truncated record", make([](Container& c) { c.parts.pop_back(); }), 10, kBlocksDxt, false},
      {"2048 wide with one level", make([](Container& c) { c.log2w = 11, c.log2h = 0; }), 10, kBlocksDxt, false},
  };
  for (Case& c : cases) {
    std::vector<uint8_t> bytes = c.c.bytes();
    KTFDecoder d(bytes.data(), bytes.size(), false, 0, c.movieVersion, kLimit);
    EXPECT_EQ(d.decode(c.target), c.ok) << c.what;
  }
  const uint8_t tiny[6] = {'K', 'T', 'F', 0, 0, 0};
  KTFDecoder t(tiny, sizeof tiny, false, 0, 10, kLimit);
  EXPECT_FALSE(t.decode(kBlocksDxt));
}

TEST(KtfDecoder, OutputIsBoundedBeforeItIsAllocated) {
  // A 20-byte container declaring a 4096 x 4096 cube with 13 levels decoded
  // to pixels would need about 537 MB: refused by the limit, and by its
  // missing level records under any limit.
  Container c;
  c.cube = true;
  c.log2w = 12, c.log2h = 12, c.levels = 13;
  const std::vector<uint8_t> bytes = c.bytes();
  KTFDecoder d(bytes.data(), bytes.size(), false, 0, 10, kLimit);
  EXPECT_FALSE(d.decode(kDecodeFirstAvailable));
  EXPECT_EQ(d.output(), nullptr);
  KTFDecoder unlimited(bytes.data(), bytes.size(), false, 0, 10, UINT64_MAX);
  EXPECT_FALSE(unlimited.decode(kDecodeFirstAvailable));
  EXPECT_EQ(unlimited.output(), nullptr);
}

TEST(KtfDecoder, RawSixteenBitFormats) {
  Container c;
  c.format = 9;
  c.log2w = 1, c.log2h = 1;
  c.parts.push_back({1, 2, 3, 4, 5, 6, 7, 8});
  std::vector<uint8_t> bytes = c.bytes();
  KTFDecoder d(bytes.data(), bytes.size(), false, 0, 10, kLimit);
  ASSERT_TRUE(d.decode(kBlocksDxt));
  uint32_t type;
  std::memcpy(&type, d.output() + 16, 4);
  EXPECT_EQ(type, 0x10013u);
  EXPECT_EQ(d.levelData(0, 0)[7], 8);
  c.parts[0].pop_back();
  bytes = c.bytes();
  KTFDecoder bad(bytes.data(), bytes.size(), false, 0, 10, kLimit);
  EXPECT_FALSE(bad.decode(kBlocksDxt));
}

// A container as a bitmap: the sheet's size, each column's decode in its
// place (an absent encoding's column empty), the small levels beside each
// other under level 0, the cube's cross; damaged or oversized containers
// fail.
TEST(KtfBitmap, SheetsOfLevelsColumnsAndCrosses) {
  FixedImageDecodeHost host(4096, 4096, 10);
  auto at = [](const BitmapImage& img, int x, int y) {
    uint32_t v;
    std::memcpy(&v, img.bits() + size_t(y) * size_t(img.rowBytes()) + size_t(x) * 4, 4);
    return v;
  };
  // Format 3, 8 x 8 and 4 x 4 levels: DXT1 and PVRTC present, ETC1 absent.
  Container c;
  c.log2w = 3, c.log2h = 3, c.levels = 2;
  rawLevel(c, 4, 4);
  rawLevel(c, 1, 4);
  const std::vector<uint8_t> bytes = c.bytes();
  BitmapImage described;
  ASSERT_TRUE(decodeKtfBitmap(bytes.data(), bytes.size(), &described, &host, true));
  EXPECT_EQ(described.width(), 24);  // three columns of 8
  EXPECT_EQ(described.height(), 12);  // 8 + 8 / 2
  EXPECT_EQ(described.bits(), nullptr);
  BitmapImage sheet;
  ASSERT_TRUE(decodeKtfBitmap(bytes.data(), bytes.size(), &sheet, &host, false));
  ASSERT_NE(sheet.bits(), nullptr);
  EXPECT_FALSE(sheet.hasAlpha());
  uint32_t dxt[16];
  decodeDxt1Block(dxt1Raw(1).data(), dxt);
  KTFDecoder pvrtc(bytes.data(), bytes.size(), true, 0, 10, kLimit);
  ASSERT_TRUE(pvrtc.decode(kDecodePvrtc));
  const auto* pv0 = reinterpret_cast<const uint32_t*>(pvrtc.levelData(0, 0));
  const auto* pv1 = reinterpret_cast<const uint32_t*>(pvrtc.levelData(1, 0));
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) {
      const uint32_t d = dxt[y * 4 + x] | 0xFF000000u;
      EXPECT_EQ(at(sheet, x + 4, y + 4), d) << x << "," << y;   // level 0, a later block
      EXPECT_EQ(at(sheet, x, y + 8), d) << x << "," << y;       // level 1 below it
      EXPECT_EQ(at(sheet, x + 8, y), pv0[y * 8 + x] | 0xFF000000u);
      EXPECT_EQ(at(sheet, x + 8, y + 8), pv1[y * 4 + x] | 0xFF000000u);
      EXPECT_EQ(at(sheet, x + 4, y + 8), 0u);                   // beside level 1: empty
      EXPECT_EQ(at(sheet, x + 16, y), 0u);                      // no ETC1 encoding
    }
  // Three levels: 2 x 2 to the right of 4 x 4.
  Container three;
  three.log2w = 3, three.log2h = 3, three.levels = 3;
  rawLevel(three, 4, 4);
  rawLevel(three, 1, 4);
  rawLevel(three, 1, 4);
  const std::vector<uint8_t> threeBytes = three.bytes();
  BitmapImage levels;
  ASSERT_TRUE(decodeKtfBitmap(threeBytes.data(), threeBytes.size(), &levels, &host, false));
  EXPECT_EQ(at(levels, 4, 8), dxt[0] | 0xFF000000u);
  EXPECT_EQ(at(levels, 6, 8), 0u);
  // A cube of 4 x 4 faces: a cross 16 wide and 12 high (18 with the row
  // of smaller levels), face 3 in the top row's second cell.
  Container cube;
  cube.cube = true;
  for (int f = 0; f < 6; ++f) rawLevel(cube, 1, 4);
  const std::vector<uint8_t> cubeBytes = cube.bytes();
  BitmapImage cross;
  ASSERT_TRUE(decodeKtfBitmap(cubeBytes.data(), cubeBytes.size(), &cross, &host, false));
  EXPECT_EQ(cross.width(), 48);
  EXPECT_EQ(cross.height(), 18);
  EXPECT_EQ(at(cross, 4, 0), dxt[0] | 0xFF000000u);   // face 3
  EXPECT_EQ(at(cross, 0, 4), dxt[0] | 0xFF000000u);   // face 0
  EXPECT_EQ(at(cross, 12, 4), dxt[0] | 0xFF000000u);  // face 4
  EXPECT_EQ(at(cross, 0, 0), 0u);                     // outside the cross
  EXPECT_EQ(at(cross, 12, 8), 0u);
  // Damaged and oversized containers.
  for (size_t cut : {size_t(1), size_t(9), bytes.size() / 2}) {
    BitmapImage img;
    EXPECT_FALSE(decodeKtfBitmap(bytes.data(), bytes.size() - cut, &img, &host, false)) << cut;
  }
  FixedImageDecodeHost small(16, 16, 10);
  BitmapImage refused;
  EXPECT_FALSE(decodeKtfBitmap(bytes.data(), bytes.size(), &refused, &small, false));
  EXPECT_EQ(refused.bits(), nullptr);
}

}  // namespace
}  // namespace tq::ktf

namespace tq::ktf {
namespace {

// Records the spans opened and closed ("+name", "-").
struct SpanLog final : KtfSpanSink, BitmapDecodeHost {
  std::vector<std::string> events;
  void beginSpan(const char* name) override { events.push_back(std::string("+") + name); }
  void endSpan() override { events.push_back("-"); }
  bool isBitmapSizeValid(int32_t w, int32_t h) override { return w > 0 && h > 0 && w <= 4096 && h <= 4096; }
  int32_t getRootMovieVersion() override { return 10; }
  ResourceTracker* resourceTracker() override { return nullptr; }
  void abortForDecode() override {}
};

// Every decode is one "KTF Decoder" span, closed on failure too; a bitmap
// sheet decodes once for its size and once per column.
TEST(KtfDecoder, EachDecodeIsASpan) {
  Container c;
  c.log2w = 3, c.log2h = 3, c.levels = 1;
  rawLevel(c, 4, 4);
  const std::vector<uint8_t> bytes = c.bytes();
  SpanLog log;
  KTFDecoder d(bytes.data(), bytes.size(), true, 0, 10, kLimit);
  d.setSpanSink(static_cast<KtfSpanSink*>(&log));
  EXPECT_TRUE(d.decode(kBlocksDxt));
  EXPECT_FALSE(d.decode(9));
  KTFDecoder cut(bytes.data(), 5, true, 0, 10, kLimit);
  cut.setSpanSink(static_cast<KtfSpanSink*>(&log));
  EXPECT_FALSE(cut.decode(kBlocksDxt));
  const std::vector<std::string> three = {"+KTF Decoder", "-", "+KTF Decoder", "-", "+KTF Decoder", "-"};
  EXPECT_EQ(log.events, three);
  log.events.clear();
  BitmapImage sheet;
  ASSERT_TRUE(decodeKtfBitmap(bytes.data(), bytes.size(), &sheet, &log, false, &log));
  std::vector<std::string> four;
  for (int i = 0; i < 4; ++i) four.insert(four.end(), {"+KTF Decoder", "-"});
  EXPECT_EQ(log.events, four);
}

}  // namespace
}  // namespace tq::ktf
