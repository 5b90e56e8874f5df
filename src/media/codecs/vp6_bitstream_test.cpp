#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "media/codecs/vp6_bool_decoder.h"
#include "media/codecs/vp6_coefficients.h"
#include "media/codecs/vp6_frame_header.h"
#include "media/codecs/vp6_frame_writer.h"
#include "media/codecs/vp6_test_writer.h"

namespace tq {
namespace {

using Bytes = std::vector<uint8_t>;
using vp6test::BoolWriter;
using vp6test::writeTokenValue;
using vp6test::writeZeroRun;

TEST(Vp6BoolDecoder, DecodesWhatTheWriterCodedForAnyProbabilityMix) {
  std::mt19937 rng(7);
  struct Op {
    bool literal;
    int bit;
    unsigned p;
  };
  std::vector<Op> ops;
  for (int i = 0; i < 20000; ++i) {
    const bool literal = rng() % 4 == 0;
    const unsigned p = 1 + rng() % 255;
    // Skewed bits so the range runs low and carries happen.
    const int bit = literal ? int(rng() & 1) : int(rng() % 256 >= p);
    ops.push_back({literal, bit, p});
  }
  BoolWriter w;
  for (const Op& op : ops) op.literal ? w.literalBit(op.bit) : w.decide(op.bit, op.p);
  const Bytes data = w.finish();
  Vp6BoolDecoder d(data.data(), data.data() + data.size());
  for (size_t i = 0; i < ops.size(); ++i) {
    const int got = ops[i].literal ? d.literalBit() : d.decide(ops[i].p);
    ASSERT_EQ(got, ops[i].bit) << "at " << i;
  }
}

TEST(Vp6BoolDecoder, LiteralZeroAtRange255LeavesRange256AndPastTheEndReadsZero) {
  const uint8_t zeros[4] = {};
  Vp6BoolDecoder d(zeros, zeros + 4);
  ASSERT_EQ(d.range(), 255u);
  EXPECT_EQ(d.literalBit(), 0);
  EXPECT_EQ(d.range(), 256u);
  // A decision at range 256 stays defined; then the data runs out.
  for (int i = 0; i < 200; ++i) EXPECT_EQ(d.decide(1 + unsigned(i) % 255), 0);
  EXPECT_TRUE(d.exhausted());
}

// Frame builder for headers: raw bytes, then the boolean-coded fields.
struct KeyFrame {
  int quantiser = 10;
  bool separated = false;
  int version = 8;
  int profile = 0;
  int rows = 3, columns = 4;
  int filterMode = 0;  // profile != 0 only
  int threshold = 0, maxLength = 0, selector = 0;
  bool huffman = false;
};

Bytes makeKeyFrame(const KeyFrame& k, int offset = -1) {
  Bytes raw = {uint8_t(k.quantiser << 1 | (k.separated ? 1 : 0)), uint8_t(k.version << 3 | k.profile << 1)};
  const bool two = k.separated || k.profile == 0;
  BoolWriter w;
  w.literal(unsigned(k.rows), 8);
  w.literal(unsigned(k.columns), 8);
  w.literal(unsigned(k.rows), 8);
  w.literal(unsigned(k.columns), 8);
  w.literal(0, 2);
  if (k.profile != 0) {
    w.decide(k.filterMode == 2, 128);
    if (k.filterMode == 2) {
      w.literal(unsigned(k.threshold), 5);
      w.literal(unsigned(k.maxLength), 3);
    } else {
      w.decide(k.filterMode == 1, 128);
    }
    if (k.version >= 8) w.literal(unsigned(k.selector), 4);
  }
  w.decide(k.huffman, 128);
  Bytes body = w.finish();
  Bytes out = raw;
  if (two) {
    const size_t at = offset >= 0 ? size_t(offset) : raw.size() + 2 + body.size();
    out.push_back(uint8_t(at >> 8));
    out.push_back(uint8_t(at));
  }
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

TEST(Vp6FrameHeader, KeyFrameFieldsAndSettings) {
  Vp6StreamSettings s;
  Vp6FrameHeader h;
  Vp6BoolDecoder d;
  const Bytes f = makeKeyFrame({.quantiser = 33, .profile = 0, .rows = 9, .columns = 11, .huffman = true});
  ASSERT_EQ(readVp6FrameHeader(f.data(), f.size(), s, h, d), Vp6HeaderStatus::ok);
  EXPECT_TRUE(h.keyFrame);
  EXPECT_EQ(h.quantiser, 33);
  EXPECT_TRUE(h.twoPartitions);
  EXPECT_EQ(h.firstPartitionStart, 4u);
  EXPECT_EQ(h.partitionOffset, f.size());
  EXPECT_TRUE(h.huffman);
  EXPECT_TRUE(h.resized);
  EXPECT_EQ(s.macroblockRows, 9);
  EXPECT_EQ(s.macroblockColumns, 11);
  EXPECT_EQ(s.filter.mode, 0);

  // Same size again: no resize. Profile 3 with one partition, filter mode 2,
  // version 6 shifts the threshold and fixes the selector at 16.
  const Bytes g = makeKeyFrame(
      {.version = 6, .profile = 3, .rows = 9, .columns = 11, .filterMode = 2, .threshold = 3, .maxLength = 5});
  ASSERT_EQ(readVp6FrameHeader(g.data(), g.size(), s, h, d), Vp6HeaderStatus::ok);
  EXPECT_FALSE(h.resized);
  EXPECT_FALSE(h.twoPartitions);
  EXPECT_EQ(h.firstPartitionStart, 2u);
  EXPECT_FALSE(h.huffman);
  EXPECT_EQ(s.filter.mode, 2);
  EXPECT_EQ(s.filter.varianceThreshold, 3 << 5);
  EXPECT_EQ(s.filter.maxVectorLength, 5);
  EXPECT_EQ(s.filter.selector, 16);
}

TEST(Vp6FrameHeader, InterFrameFilterFieldsAndGoldenRefresh) {
  Vp6StreamSettings s;
  Vp6FrameHeader h;
  Vp6BoolDecoder d;
  const Bytes key = makeKeyFrame({.profile = 1, .filterMode = 1, .selector = 4});
  ASSERT_EQ(readVp6FrameHeader(key.data(), key.size(), s, h, d), Vp6HeaderStatus::ok);
  EXPECT_EQ(s.filter.mode, 1);
  EXPECT_EQ(s.filter.selector, 4);

  // Inter, one partition: golden 1, loop filter 1 (+ ignored bit), filter
  // fields follow: mode 2, threshold 7 (not shifted), length 2, selector 9.
  BoolWriter w;
  w.decide(1, 128);
  w.decide(1, 128);
  w.decide(0, 128);
  w.decide(1, 128);
  w.decide(1, 128);
  w.literal(7, 5);
  w.literal(2, 3);
  w.literal(9, 4);
  w.decide(1, 128);  // Huffman flag: no second partition, so no meaning
  Bytes inter = w.finish();
  inter.insert(inter.begin(), uint8_t(0x80 | 20 << 1));
  ASSERT_EQ(readVp6FrameHeader(inter.data(), inter.size(), s, h, d), Vp6HeaderStatus::ok);
  EXPECT_FALSE(h.keyFrame);
  EXPECT_EQ(h.quantiser, 20);
  EXPECT_EQ(h.firstPartitionStart, 1u);
  EXPECT_TRUE(h.goldenRefresh);
  EXPECT_TRUE(h.loopFilter);
  EXPECT_FALSE(h.huffman);
  EXPECT_EQ(s.filter.mode, 2);
  EXPECT_EQ(s.filter.varianceThreshold, 7);
  EXPECT_EQ(s.filter.maxVectorLength, 2);
  EXPECT_EQ(s.filter.selector, 9);
}

TEST(Vp6FrameHeader, HostileHeadersAreRefusedAndLeaveTheSettings) {
  Vp6StreamSettings s;
  Vp6FrameHeader h;
  Vp6BoolDecoder d;
  const Bytes good = makeKeyFrame({.rows = 5, .columns = 6});
  ASSERT_EQ(readVp6FrameHeader(good.data(), good.size(), s, h, d), Vp6HeaderStatus::ok);
  const Vp6StreamSettings before = s;

  const Bytes inter = {0x80, 0, 0, 0};
  struct Case {
    const char* name;
    Bytes frame;
    Vp6HeaderStatus status;
  } cases[] = {
      {"empty", {}, Vp6HeaderStatus::truncated},
      {"key of one byte", {0x00}, Vp6HeaderStatus::truncated},
      {"key without its offset", {0x00, 8 << 3}, Vp6HeaderStatus::truncated},
      {"inter without its offset", {0x81, 0}, Vp6HeaderStatus::truncated},
      {"version 9", makeKeyFrame({.version = 9}), Vp6HeaderStatus::badVersion},
      {"version 31", makeKeyFrame({.version = 31}), Vp6HeaderStatus::badVersion},
      {"interlaced", {0x00, 8 << 3 | 1, 0, 4, 0, 0}, Vp6HeaderStatus::interlaced},
      {"zero rows", makeKeyFrame({.rows = 0}), Vp6HeaderStatus::emptyPicture},
      {"zero columns", makeKeyFrame({.columns = 0}), Vp6HeaderStatus::emptyPicture},
      {"header only: fields read as zero", {0x00, 8 << 3, 0, 4}, Vp6HeaderStatus::emptyPicture},
      {"offset past the end", makeKeyFrame({}, 0xffff), Vp6HeaderStatus::badPartitionOffset},
      {"offset inside the raw header", makeKeyFrame({}, 3), Vp6HeaderStatus::badPartitionOffset},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(readVp6FrameHeader(c.frame.data(), c.frame.size(), s, h, d), c.status) << c.name;
    EXPECT_EQ(s.macroblockRows, before.macroblockRows) << c.name;
    EXPECT_EQ(s.macroblockColumns, before.macroblockColumns) << c.name;
    EXPECT_EQ(s.version, before.version) << c.name;
  }
  Vp6StreamSettings fresh;
  EXPECT_EQ(readVp6FrameHeader(inter.data(), inter.size(), fresh, h, d), Vp6HeaderStatus::noKeyFrame);
  EXPECT_FALSE(fresh.haveKeyFrame);
}

// ---- coefficient data ----

// Update probabilities of the DC nodes, for writers of model updates.
const uint8_t kDcUpdatePlane0[11] = {146, 255, 181, 207, 232, 243, 238, 251, 244, 250, 249};
const uint8_t kDcUpdatePlane1[11] = {179, 255, 214, 240, 250, 255, 244, 255, 255, 255, 255};

// An update whose every decision is 0 is a run of zero bytes, whatever the
// probabilities.
TEST(Vp6Coefficients, DefaultBandsGiveTheZigzagScan) {
  Vp6CoefficientModel m;
  const Bytes zeros(64, 0);
  Vp6BoolDecoder d(zeros.data(), zeros.data() + zeros.size());
  m.loadKeyFrameDefaults();
  m.readUpdate(d, true);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(m.scan()[i], i) << i;
}

TEST(Vp6Coefficients, KeyFrameNodesWithoutUpdateTakeTheLastNewValueOfTheirNode) {
  BoolWriter w;
  for (int node = 0; node < 11; ++node) {
    w.decide(node == 3, kDcUpdatePlane0[node]);
    if (node == 3) w.literal(20, 7);  // 40
  }
  for (int node = 0; node < 11; ++node) w.decide(0, kDcUpdatePlane1[node]);
  const Bytes data = w.finish();  // the rest reads as zeros: no updates
  Vp6CoefficientModel m;
  Vp6BoolDecoder d(data.data(), data.data() + data.size());
  m.readUpdate(d, true);
  EXPECT_EQ(m.dcNode(0, 3), 40);
  EXPECT_EQ(m.dcNode(1, 3), 40);
  EXPECT_EQ(m.dcNode(1, 2), 128);
  for (int c = 0; c < 3; ++c)
    for (int p = 0; p < 2; ++p)
      for (int b = 0; b < 6; ++b) {
        EXPECT_EQ(m.acNode(p, c, b, 3), 40);
        EXPECT_EQ(m.acNode(p, c, b, 4), 128);
      }
  // DC contexts derive from the nodes: node 3, context 0 of plane 1:
  // 117 + ((139 * 40 + 128) >> 8) = 139; node 1 is always 1.
  EXPECT_EQ(m.dcContextNode(1, 0, 3), 139);
  EXPECT_EQ(m.dcContextNode(0, 2, 1), 1);
  EXPECT_EQ(m.zeroRunNode(1, 13), 254);

  // An inter frame without updates keeps every value.
  const Bytes zeros(64, 0);
  Vp6BoolDecoder z(zeros.data(), zeros.data() + zeros.size());
  m.readUpdate(z, false);
  EXPECT_EQ(m.dcNode(0, 3), 40);
  EXPECT_EQ(m.acNode(1, 2, 5, 3), 40);
}



// Items: a value (non-zero), or a run r written as {0, r}; ends with EOB
// unless `eob` is false.
struct Token {
  int value;
  int run;
};


void writeBlock(BoolWriter& w, const Vp6CoefficientModel& m, int plane, int dcContext, int dc,
                const std::vector<Token>& ac, bool eob) {
  uint8_t q[11];
  for (int i = 0; i < 5; ++i) q[i] = m.dcContextNode(plane, dcContext, i);
  for (int i = 5; i < 11; ++i) q[i] = m.dcNode(plane, i);
  w.decide(dc != 0, q[0]);
  int context = 0;
  if (dc) {
    writeTokenValue(w, q, dc);
    context = (dc == 1 || dc == -1) ? 1 : 2;
  }
  int position = 1;
  bool afterRun = false;
  for (const Token& t : ac) {
    for (int i = 0; i < 11; ++i) q[i] = m.acNode(plane, context, kVp6AcBand[position], i);
    if (t.value == 0) {
      w.decide(0, q[0]);
      w.decide(1, q[1]);
      writeZeroRun(w, m, position, t.run);
      position += t.run;
      context = 0;
      afterRun = true;
      continue;
    }
    if (!afterRun) w.decide(1, q[0]);
    writeTokenValue(w, q, t.value);
    context = (t.value == 1 || t.value == -1) ? 1 : 2;
    ++position;
    afterRun = false;
  }
  if (eob && position < 64) {
    for (int i = 0; i < 11; ++i) q[i] = m.acNode(plane, context, kVp6AcBand[position], i);
    w.decide(0, q[0]);
    w.decide(0, q[1]);
  }
}

// A model with every probability set from a key-frame update of random
// values, so the token trees see uneven probabilities.
Vp6CoefficientModel keyModel() {
  Vp6CoefficientModel m;
  const Bytes zeros(64, 0);
  Vp6BoolDecoder d(zeros.data(), zeros.data() + zeros.size());
  m.readUpdate(d, true);
  return m;
}

TEST(Vp6Coefficients, TokensOfEveryKindDecodeToTheirZigzagPlaces) {
  const Vp6CoefficientModel m = keyModel();
  struct Case {
    const char* name;
    int plane, context, dc;
    std::vector<Token> ac;
    bool eob;
    int covered;
  } cases[] = {
      {"DC only", 0, 0, 1, {}, true, 1},
      {"zero DC, nothing", 1, 2, 0, {}, true, 1},
      {"every category", 0, 1, -2114,
       {{3, 0}, {-4, 0}, {5, 0}, {8, 0}, {-11, 0}, {30, 0}, {-35, 0}, {66, 0}, {67, 0}, {-2114, 0}, {1, 0}, {2, 0}},
       true, 13},
      {"runs of each form", 0, 2, 7, {{0, 1}, {1, 0}, {0, 4}, {-1, 0}, {0, 6}, {9, 0}, {0, 8}, {2, 0}, {0, 20}, {3, 0}}, true, 45},
      {"run to exactly 64 ends without EOB", 1, 0, 0, {{0, 62}, {5, 0}}, false, 64},
      {"value at 63 ends without EOB", 0, 0, 3, {{0, 61}, {1, 0}, {-1, 0}}, false, 64},
  };
  for (const Case& c : cases) {
    BoolWriter w;
    writeBlock(w, m, c.plane, c.context, c.dc, c.ac, c.eob);
    w.decide(1, 128);  // a marker after the block
    const Bytes data = w.finish();
    Vp6BoolDecoder d(data.data(), data.data() + data.size());
    int16_t got[64];
    EXPECT_EQ(m.readBlock(d, c.plane, c.context, got), c.covered) << c.name;
    int16_t want[64] = {};
    want[0] = int16_t(c.dc);
    int position = 1;
    for (const Token& t : c.ac) {
      if (t.value == 0) {
        position += t.run;
      } else {
        want[m.scan()[position]] = int16_t(t.value);
        ++position;
      }
    }
    for (int i = 0; i < 64; ++i) EXPECT_EQ(got[i], want[i]) << c.name << " zigzag index " << i;
    EXPECT_EQ(d.decide(128), 1) << c.name << ": block read the wrong amount";
  }
}

TEST(Vp6Coefficients, ZeroRunPastTheLastPositionEndsTheBlock) {
  // A run of 72 from position 2 carries the position to 74: nothing past
  // the block is written and the next bits belong to the next block.
  const Vp6CoefficientModel m = keyModel();
  BoolWriter w;
  writeBlock(w, m, 0, 0, 4, {{1, 0}, {0, 72}}, false);
  w.decide(1, 128);
  const Bytes data = w.finish();
  Vp6BoolDecoder d(data.data(), data.data() + data.size());
  struct {
    int16_t block[64];
    int16_t guard[8];
  } out;
  std::memset(out.guard, 0x55, sizeof out.guard);
  EXPECT_EQ(m.readBlock(d, 0, 0, out.block), 64);
  EXPECT_EQ(out.block[0], 4);
  EXPECT_EQ(out.block[1], 1);
  for (int16_t g : out.guard) EXPECT_EQ(uint16_t(g), 0x5555);
  EXPECT_EQ(d.decide(128), 1);
}

TEST(Vp6Coefficients, ScanUpdateOrdersIndicesByBandThenIndex) {
  // Scan update flag 1; give index 63 band 0 and index 1 band 15; the rest
  // keep their default bands.
  const uint8_t kScanUpdateOf1 = 132, kScanUpdateOf63 = 255;
  BoolWriter w;
  for (int node = 0; node < 11; ++node) w.decide(0, kDcUpdatePlane0[node]);
  for (int node = 0; node < 11; ++node) w.decide(0, kDcUpdatePlane1[node]);
  w.decide(1, 128);
  const uint8_t probs[64] = {0,   132, 132, 159, 153, 151, 161, 170, 164, 162, 136, 110, 103, 114, 129, 118,
                             124, 125, 132, 136, 114, 110, 142, 135, 134, 123, 143, 126, 153, 183, 166, 161,
                             171, 180, 179, 164, 203, 218, 225, 217, 215, 206, 203, 217, 229, 241, 248, 243,
                             253, 255, 253, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255};
  ASSERT_EQ(probs[1], kScanUpdateOf1);
  ASSERT_EQ(probs[63], kScanUpdateOf63);
  for (int k = 1; k < 64; ++k) {
    const bool set = k == 1 || k == 63;
    w.decide(set, probs[k]);
    if (set) w.literal(k == 1 ? 15 : 0, 4);
  }
  const Bytes data = w.finish();
  Vp6CoefficientModel m;
  Vp6BoolDecoder d(data.data(), data.data() + data.size());
  m.readUpdate(d, true);
  const uint8_t* scan = m.scan();
  EXPECT_EQ(scan[0], 0);
  EXPECT_EQ(scan[1], 63);  // band 0 now
  EXPECT_EQ(scan[2], 2);
  // Band 15 holds 1 and 58 to 62, in increasing index.
  EXPECT_EQ(scan[57], 57);
  EXPECT_EQ(scan[58], 1);
  EXPECT_EQ(scan[63], 62);
}

TEST(Vp6DcPredictor, PredictsFromNeighboursWithTheSameReference) {
  Vp6DcPredictor p;
  p.startFrame();
  // Nothing decoded yet: the last DC (0 luma, 128 chroma intra).
  EXPECT_EQ(p.predict(0, 0, 0, 10), 10);
  EXPECT_EQ(p.predict(0, 4, 0, 2), 130);
  EXPECT_EQ(p.predict(0, 5, 1, 2), 2);
  // Block 1 has block 0 on its left (intra): 10 + 5.
  EXPECT_EQ(p.predict(0, 1, 0, 5), 15);
  // Block 2: above is block 0 (10), left none yet in this row -> above.
  EXPECT_EQ(p.predict(0, 2, 0, 0), 10);
  // Block 3: above block 1 (15) and left block 2 (10): (25 + 0) >> 1 = 12.
  EXPECT_EQ(p.predict(0, 3, 0, 0), 12);
  // Other reference: last DC of golden for luma is 0.
  EXPECT_EQ(p.predict(1, 0, 2, -7), -7);
  // Next row: left records reset; above of column 1 block 0 is golden -7.
  p.startRow();
  EXPECT_EQ(p.predict(1, 0, 2, 1), -6);
  EXPECT_EQ(p.predict(1, 1, 2, 0), -6);  // above none: left
  EXPECT_EQ(p.predict(1, 2, 2, 3), -3);  // above -6, no left
  // Above -6, left -3: the sum -9 has bit 15 set, so (-9 + 1) >> 1.
  EXPECT_EQ(p.predict(1, 3, 2, 0), -4);
}

TEST(Vp6DcPredictor, AccumulatedDcWrapsTo16Bits) {
  Vp6DcPredictor p;
  p.startFrame();
  EXPECT_EQ(p.predict(0, 0, 1, 32767), 32767);
  EXPECT_EQ(p.predict(0, 1, 1, 2), -32767);
  p.startFrame();
  EXPECT_EQ(p.predict(0, 0, 1, -32768), -32768);
  EXPECT_EQ(p.predict(0, 1, 1, -1), 32767);
  // Average of two extremes stays in range.
  EXPECT_EQ(p.predict(0, 2, 1, 0), -32768);
  EXPECT_EQ(p.predict(0, 3, 1, 0), ((32767 + -32768) + 1) >> 1);
}

TEST(Vp6DcPredictor, NonZeroFlagsGiveTheTokenContext) {
  Vp6DcPredictor p;
  p.startFrame();
  EXPECT_EQ(p.context(0, 0), 0);
  p.setNonZero(0, 0, true);
  EXPECT_EQ(p.context(0, 1), 1);  // left
  EXPECT_EQ(p.context(0, 2), 1);  // above
  p.setNonZero(0, 1, true);
  EXPECT_EQ(p.context(0, 3), 1);
  p.setNonZero(0, 2, true);
  EXPECT_EQ(p.context(0, 3), 2);
  EXPECT_EQ(p.context(0, 4), 0);  // chroma has its own records
  p.startRow();
  EXPECT_EQ(p.context(0, 0), 1);  // above stays, left resets
}

}  // namespace
}  // namespace tq
