#include "bitmap/jpegxr/quantizer_syntax.h"

#include <gtest/gtest.h>

#include <vector>

#include "bitmap/jpegxr/bit_io.h"
#include "bitmap/jpegxr/memory_stream.h"

namespace tq::jxr {
namespace {

// Bits written by a test, then read back.
struct Bits {
  JpegXrMemoryStream stream;
  JpegXrBitWriter out{&stream};
  std::vector<uint8_t> bytes;
  JpegXrBitReader reader() {
    out.align();
    bytes.assign(stream.data(), stream.data() + stream.size());
    return JpegXrBitReader(bytes.data(), bytes.size());
  }
};

TEST(JpegXrQuantizerSyntax, ComponentModes) {
  struct Case {
    uint32_t channels;
    int mode;
    uint8_t written[4];
    uint8_t read[4];
  } cases[] = {
      {1, 0, {9, 9, 9, 9}, {9, 1, 1, 1}},     // one channel: no mode bits
      {3, 0, {7, 0, 0, 0}, {7, 7, 7, 1}},
      {3, 1, {7, 20, 0, 0}, {7, 20, 20, 1}},
      {4, 2, {1, 2, 3, 4}, {1, 2, 3, 4}},
      {3, 3, {0, 0, 0, 0}, {1, 1, 1, 1}},     // mode 3 keeps the QPs
  };
  for (const Case& c : cases) {
    Bits b;
    writeQuantizer(b.out, c.channels, c.written, c.mode);
    b.out.bits(0x5, 3);  // what follows stays in step
    JpegXrBitReader in = b.reader();
    uint8_t qps[16] = {1, 1, 1, 1};
    EXPECT_EQ(readQuantizer(in, c.channels, qps), c.channels > 1 ? c.mode : 0);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(qps[i], c.read[i]) << c.mode << " " << i;
    EXPECT_EQ(in.bits(3), 5u);
  }
  Bits b;
  b.out.bits(2, 2);
  JpegXrBitReader in = b.reader();
  uint8_t qps[16] = {};
  EXPECT_EQ(readQuantizer(in, 16, qps), -5);
}

TEST(JpegXrQuantizerSyntax, TileQuantizers) {
  PlaneQuantizerLayout plane;
  plane.channels = 3;
  plane.dcUniform = plane.lpUniform = plane.hpUniform = false;
  {
    // DC, LP from the DC QPs, HP from the LP sets.
    Bits b;
    uint8_t dc[3] = {10, 20, 20};
    writeQuantizer(b.out, 3, dc, 1);
    b.out.bits(1, 1);
    b.out.bits(1, 1);
    JpegXrBitReader in = b.reader();
    TileQuantizers q;
    ASSERT_EQ(readTileQuantizers(in, plane, q), 0);
    EXPECT_TRUE(q.lpUsesDc);
    EXPECT_TRUE(q.hpUsesLp);
    EXPECT_EQ(q.lpSets, 1u);
    EXPECT_EQ(q.hpSets, 1u);
    EXPECT_EQ(q.lp[0][2], 20);
    EXPECT_EQ(q.hp[0][0], 10);
  }
  {
    // Three LP sets, two HP sets of their own.
    Bits b;
    uint8_t dc[3] = {1, 1, 1};
    writeQuantizer(b.out, 3, dc, 0);
    b.out.bits(0, 1);
    b.out.bits(2, 4);
    for (uint8_t s = 0; s < 3; ++s) {
      uint8_t qp[3] = {uint8_t(30 + s), 0, 0};
      writeQuantizer(b.out, 3, qp, 0);
    }
    b.out.bits(0, 1);
    b.out.bits(1, 4);
    for (uint8_t s = 0; s < 2; ++s) {
      uint8_t qp[3] = {uint8_t(40 + s), uint8_t(50 + s), uint8_t(60 + s)};
      writeQuantizer(b.out, 3, qp, 2);
    }
    JpegXrBitReader in = b.reader();
    TileQuantizers q;
    ASSERT_EQ(readTileQuantizers(in, plane, q), 0);
    EXPECT_EQ(q.lpSets, 3u);
    EXPECT_EQ(q.lp[2][1], 32);
    EXPECT_EQ(q.hpSets, 2u);
    EXPECT_EQ(q.hp[1][2], 61);
    EXPECT_FALSE(q.hpUsesLp);
  }
  {
    // Uniform bands and the bands not present read nothing.
    PlaneQuantizerLayout dcOnly;
    dcOnly.channels = 1;
    dcOnly.bands = 3;
    dcOnly.dcUniform = false;
    dcOnly.lpUniform = dcOnly.hpUniform = false;
    Bits b;
    b.out.bits(77, 8);
    b.out.bits(0xA, 4);
    JpegXrBitReader in = b.reader();
    TileQuantizers q;
    ASSERT_EQ(readTileQuantizers(in, dcOnly, q), 0);
    EXPECT_EQ(q.dc[0], 77);
    EXPECT_EQ(in.bits(4), 0xAu);
  }
}

TEST(JpegXrQuantizerSyntax, MacroblockQpIndex) {
  struct Case {
    uint32_t sets, index;
    int bits;  // written after the flag
  } cases[] = {{2, 1, 1}, {3, 2, 1}, {4, 3, 2}, {5, 4, 2}, {6, 5, 3}, {9, 8, 3}, {10, 9, 4}, {16, 15, 4}, {16, 0, 0}};
  for (const Case& c : cases) {
    Bits b;
    writeQpIndex(b.out, c.sets, c.index);
    b.out.bits(0x3, 2);
    JpegXrBitReader in = b.reader();
    EXPECT_EQ(readQpIndex(in, c.sets), int32_t(c.index)) << c.sets;
    EXPECT_EQ(in.bits(2), 3u);
  }
  Bits none;
  none.out.bits(0xFF, 8);
  JpegXrBitReader in = none.reader();
  EXPECT_EQ(readQpIndex(in, 1), 0);  // one set: no bits
  EXPECT_EQ(in.bits(8), 0xFFu);
  Bits beyond;
  beyond.out.bits(1, 1);
  beyond.out.bits(1, 1);  // set 2 of 2
  JpegXrBitReader bad = beyond.reader();
  EXPECT_EQ(readQpIndex(bad, 2), -5);
  JpegXrBitReader any = beyond.reader();
  EXPECT_EQ(readQpIndex(any, 17), -5);
}

TEST(JpegXrQuantizerSyntax, TileStart) {
  const uint8_t good[] = {0x00, 0x00, 0x01, 0x00, 0xB0};
  const uint8_t bad[] = {0x00, 0x00, 0x02, 0x00, 0xB0};
  {
    JpegXrBitReader in(good, sizeof good);
    EXPECT_EQ(readTileStart(in, true, true), 0xB);
  }
  {
    JpegXrBitReader in(bad, sizeof bad);
    EXPECT_EQ(readTileStart(in, true, false), -1);
  }
  {
    JpegXrBitReader in(bad, sizeof bad);  // spatial and DC tiles skip it unchecked
    EXPECT_EQ(readTileStart(in, false, false), 0);
    EXPECT_EQ(in.bits(4), 0xBu);
  }
}

}  // namespace
}  // namespace tq::jxr

namespace tq::jxr {
namespace {

TEST(JpegXrQuantizerSyntax, BandTilesReadTheirOwnBand) {
  PlaneQuantizerLayout plane;
  plane.dcUniform = plane.lpUniform = plane.hpUniform = false;
  Bits b;
  b.out.bits(0, 1);  // LP: own sets
  b.out.bits(0, 4);  // one set
  b.out.bits(33, 8);
  b.out.bits(0x6, 3);
  JpegXrBitReader in = b.reader();
  TileQuantizers q;
  q.dc[0] = 5;
  ASSERT_EQ(readTileQuantizers(in, plane, q, 1), 0);
  EXPECT_EQ(q.dc[0], 5);
  EXPECT_EQ(q.lp[0][0], 33);
  EXPECT_EQ(in.bits(3), 0x6u);  // nothing of the HP band read
}

}  // namespace
}  // namespace tq::jxr
