/*
 * Checks the block encoder by exact bytes where the result can be worked out by hand, and through
 * the block decoder where only closeness matters. Most cases go through encode, which passes
 * tightly packed rows, and load64, which turns eight output bytes back into one number so that
 * endpoints and codes can be picked out by shifts. The later cases cover image edges, refused
 * arguments, bottom-up rows and the match between threaded and single-threaded output.
 */
#include "gpu3d/device/block_encode.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "gpu3d/ktf/block_decode.h"
#include "platform/threads/background_pool.h"

namespace tq::gpu3d {
namespace {

using ktf::BlockFormat;
using ktf::decodeDxt1Block;
using ktf::decodeDxt5Block;
using ktf::decodeLevel;

// Starts at the highest byte, so p[0] ends in the low bits: the first endpoint is in bits 0 to 15
// whatever the host's byte order.
uint64_t load64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

// Uses EXPECT_TRUE because the fatal ASSERT macros cannot be used in a function that returns a
// value.
std::vector<uint8_t> encode(const std::vector<uint32_t>& px, int w, int h, int format,
                            BackgroundThreadPool* pool = nullptr) {
  std::unique_ptr<uint8_t[]> out;
  size_t length = 0;
  EXPECT_TRUE(encodeCompressedBlocks(reinterpret_cast<const uint8_t*>(px.data()), w, h, ptrdiff_t(w) * 4, format,
                                     out, length, pool));
  return std::vector<uint8_t>(out.get(), out.get() + length);
}

TEST(BlockEncode, OnePixelGivesOneFlatBlock) {
  const std::vector<uint32_t> px = {0xFF4080C0u};  // b 0xC0, g 0x80, r 0x40
  const std::vector<uint8_t> b = encode(px, 1, 1, 1);
  ASSERT_EQ(b.size(), 8u);
  // The single pixel is repeated to fill the block, so both endpoints pack to this value, 0x4418,
  // and the flat-block path leaves the other 48 bits zero.
  const uint16_t c = uint16_t((0xC0 >> 3) | ((0x80 >> 2) << 5) | ((0x40 >> 3) << 11));
  EXPECT_EQ(load64(b.data()), uint64_t(c));  // colour 1 and every code 0
}

TEST(BlockEncode, SmallRangesUseTheChannelExtremes) {
  std::vector<uint32_t> px(16, 0xFF808080u);
  px[3] = 0xFF828081u, px[9] = 0xFF807F80u;  // at most 2 apart in every channel
  const std::vector<uint8_t> b = encode(px, 4, 4, 1);
  const int32_t hi[3] = {0x81, 0x80, 0x82}, lo[3] = {0x80, 0x7F, 0x80};
  auto c565 = [](const int32_t c[3]) { return uint16_t((c[0] >> 3) | ((c[1] >> 2) << 5) | ((c[2] >> 3) << 11)); };
  const uint64_t v = load64(b.data());
  // These pack to 0x8410 and 0x83F0: only green differs, 32 against 31 after its two low bits are
  // dropped. The larger must come first in the block.
  const uint16_t a = c565(hi), z = c565(lo);
  if (a == z) {
    EXPECT_EQ(v, uint64_t(a));
  } else {
    EXPECT_EQ(uint16_t(v), std::max(a, z));
    EXPECT_EQ(uint16_t(v >> 16), std::min(a, z));
  }
}

TEST(BlockEncode, TwoDistantColoursComeBackExactlyApartFromTruncation) {
  // Colours that survive 5-6-5 and its expansion.
  const uint32_t red = 0xFFFF0000u, blue = 0xFF0000FFu;
  std::vector<uint32_t> px(16);
  // Every third pixel from 0 on is blue, six in all, and ten are red. Each group's average is then
  // its own colour, so the endpoints are exact.
  for (int i = 0; i < 16; ++i) px[i] = (i * 7) % 3 ? red : blue;
  for (int format : {1, 5}) {
    const std::vector<uint8_t> b = encode(px, 4, 4, format);
    uint32_t back[16];
    if (format == 1) decodeDxt1Block(b.data(), back);
    else decodeDxt5Block(b.data(), back);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(back[i] | 0xFF000000u, px[i]) << format << " pixel " << i;
    // In BC3 the colour half starts at byte 8, after the alpha half.
    EXPECT_GT(uint16_t(load64(b.data() + (format == 5 ? 8 : 0))),
              uint16_t(load64(b.data() + (format == 5 ? 8 : 0)) >> 16));  // four-colour mode
  }
}

TEST(BlockEncode, AlphaBlocksSpreadTheRangeOverEightCodes) {
  std::vector<uint32_t> px(16);
  for (int i = 0; i < 16; ++i) px[i] = uint32_t(i * 17) << 24 | 0x00FFFFFFu;
  const std::vector<uint8_t> b = encode(px, 4, 4, 5);
  const uint64_t a = load64(b.data());
  EXPECT_EQ(a & 0xFF, 255u);
  EXPECT_EQ((a >> 8) & 0xFF, 0u);
  EXPECT_EQ((a >> 16) & 7, 1u);                    // pixel 0 at the minimum: code 1
  EXPECT_EQ((a >> (16 + 3 * 15)) & 7, 0u);         // pixel 15 at the maximum: code 0
  uint32_t back[16];
  decodeDxt5Block(b.data(), back);
  // Eight alphas over 0 to 255 lie about 36.4 apart, so the nearest one is at most about 18.2
  // away; 19 leaves room for rounding.
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(int(back[i] >> 24), i * 17, 19) << i;
  // A flat alpha: both endpoints that value, every code 0.
  std::vector<uint32_t> flat(16, 0x80FFFFFFu);
  EXPECT_EQ(load64(encode(flat, 4, 4, 5).data()), 0x8080u);
}

TEST(BlockEncode, OddSizesRepeatTheLastColumnAndRow) {
  std::vector<uint32_t> px(5 * 3);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) px[y * 5 + x] = 0xFF000000u | uint32_t(x * 40) << 16 | uint32_t(y * 80) << 8 | (x * y * 9) | uint32_t(x * 30) << 24;
  const std::vector<uint8_t> b = encode(px, 5, 3, 5);
  // 5 x 3 pixels take 2 x 1 blocks of 16 bytes.
  ASSERT_EQ(b.size(), 32u);
  for (int bx = 0; bx < 2; ++bx) {
    uint32_t block[16];
    // Builds the expected block by clamping the coordinates here, independently of the gathering
    // in runBand: row 3 repeats row 2, and columns 5 to 7 repeat column 4.
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x) block[y * 4 + x] = px[std::min(y, 2) * 5 + std::min(bx * 4 + x, 4)];
    uint8_t expected[16];
    encodeBc3Block(block, expected);
    EXPECT_EQ(std::memcmp(b.data() + 16 * bx, expected, 16), 0) << bx;
  }
}

TEST(BlockEncode, BadArgumentsFailWithoutOutput) {
  const std::vector<uint32_t> px(16, 0xFFFFFFFFu);
  const uint8_t* p = reinterpret_cast<const uint8_t*>(px.data());
  std::unique_ptr<uint8_t[]> out;
  // An arbitrary value that must survive the refused calls, as must the empty out pointer.
  size_t length = 7;
  // In turn: an unsupported format code, a zero width, a stride of 12 where four pixels need 16
  // bytes, and missing pixels.
  EXPECT_FALSE(encodeCompressedBlocks(p, 4, 4, 16, 3, out, length));
  EXPECT_FALSE(encodeCompressedBlocks(p, 0, 4, 16, 1, out, length));
  EXPECT_FALSE(encodeCompressedBlocks(p, 4, 4, 12, 1, out, length));
  EXPECT_FALSE(encodeCompressedBlocks(nullptr, 4, 4, 16, 1, out, length));
  EXPECT_FALSE(out);
  EXPECT_EQ(length, 7u);
  // Bottom-up rows: a negative stride from the last row.
  std::vector<uint32_t> rows(16);
  for (int i = 0; i < 16; ++i) rows[i] = i < 8 ? 0xFFFFFFFFu : 0xFF000000u;
  // Points at the fourth stored row; a stride of -16 then walks back to the first, so the black
  // half becomes the top of the image.
  const uint8_t* last = reinterpret_cast<const uint8_t*>(rows.data() + 12);
  ASSERT_TRUE(encodeCompressedBlocks(last, 4, 4, -16, 1, out, length));
  uint32_t back[16];
  decodeDxt1Block(out.get(), back);
  EXPECT_EQ(back[0] | 0xFF000000u, 0xFF000000u);  // the first image row is the black one
  EXPECT_EQ(back[15] | 0xFF000000u, 0xFFFFFFFFu);
}

TEST(BlockEncode, ThreadedBandsMatchOneThreadAndStayClose) {
  // 24 x 18 blocks, enough rows to be split among several bands when threads are idle.
  const int w = 96, h = 72;
  std::vector<uint32_t> px(size_t(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint32_t r = uint32_t(128 + 100 * std::sin(x * 0.13)), g = uint32_t(y * 255 / h);
      const uint32_t b = uint32_t((x + y) * 255 / (w + h)), a = uint32_t(255 - x * 2);
      px[size_t(y) * w + x] = a << 24 | r << 16 | g << 8 | b;
    }
  BackgroundThreadPool pool(4);
  for (int format : {1, 5}) {
    const std::vector<uint8_t> one = encode(px, w, h, format);
    const std::vector<uint8_t> many = encode(px, w, h, format, &pool);
    // Must hold byte for byte however many threads were idle, as a block depends on its own pixels
    // alone.
    EXPECT_EQ(one, many) << format;
    // Decoded error against the source stays small for smooth content.
    std::vector<uint32_t> back(px.size());
    decodeLevel(format == 1 ? BlockFormat::kDxt1 : BlockFormat::kDxt5, one.data(), w, h, back.data());
    double sum = 0;
    for (size_t i = 0; i < px.size(); ++i)
      for (int c = 0; c < 3; ++c) {
        const double d = double((px[i] >> (8 * c)) & 0xFF) - double((back[i] >> (8 * c)) & 0xFF);
        sum += d * d;
      }
    EXPECT_LT(std::sqrt(sum / (px.size() * 3)), 4.0) << format;
  }
}

}  // namespace
}  // namespace tq::gpu3d
