/*
 * Checks the exact bytes of the block encoders at the values where their length or sign handling
 * changes. The encode helper runs a writer on an empty vector and returns the result, which the
 * tests compare with literal bytes; refused values are written to a separate vector.
 */
#include "vm/blockwriter/encoding.h"

#include <cmath>
#include <limits>
#include <stdexcept>

#include <gtest/gtest.h>

namespace tq::blockwriter {
namespace {

template <typename F>
Bytes encode(F&& f) {
  Bytes out;
  f(out);
  return out;
}

TEST(BlockEncoding, VariableLengthUnsignedAtGroupBoundaries) {
  struct Case {
    uint32_t value;
    Bytes bytes;
  };
  // The rows sit on both sides of a length change: 2^7, 2^14, 2^21 and 2^28 are the first values
  // to need one more byte. The last row fills 32 bits and leaves four of them, 0x0F, for the fifth
  // byte.
  const Case cases[] = {
      {0, {0x00}},
      {127, {0x7F}},
      {128, {0x80, 0x01}},
      {16383, {0xFF, 0x7F}},
      {16384, {0x80, 0x80, 0x01}},
      {(1u << 21) - 1, {0xFF, 0xFF, 0x7F}},
      {1u << 21, {0x80, 0x80, 0x80, 0x01}},
      {(1u << 28) - 1, {0xFF, 0xFF, 0xFF, 0x7F}},
      {1u << 28, {0x80, 0x80, 0x80, 0x80, 0x01}},
      {(1u << 30) - 1, {0xFF, 0xFF, 0xFF, 0xFF, 0x03}},
      {0xFFFFFFFFu, {0xFF, 0xFF, 0xFF, 0xFF, 0x0F}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(encode([&](Bytes& b) { writeU32(b, c.value); }), c.bytes);
    if (c.value < (1u << 30)) {
      EXPECT_EQ(encode([&](Bytes& b) { writeU30(b, c.value); }), c.bytes);
    } else {
      // A fresh vector shows that the refusal comes before the first byte is pushed.
      Bytes b;
      EXPECT_THROW(writeU30(b, c.value), std::out_of_range);
      EXPECT_TRUE(b.empty());
    }
  }
  Bytes b;
  // The table jumps from 2^30 - 1 to the largest 32-bit value, so the limit itself is tried here.
  EXPECT_THROW(writeU30(b, 1u << 30), std::out_of_range);
}

TEST(BlockEncoding, SignedValuesAreNotSignExtended) {
  struct Case {
    int32_t value;
    Bytes bytes;
  };
  // -64 is 0xFFFFFFC0: its low seven bits are 0x40, which with the continuation bit give 0xC0, and
  // the remaining one bits fill four more bytes.
  const Case cases[] = {
      {0, {0x00}},
      {127, {0x7F}},  // one byte, although bit 6 is set
      {128, {0x80, 0x01}},
      {std::numeric_limits<int32_t>::max(), {0xFF, 0xFF, 0xFF, 0xFF, 0x07}},
      {-1, {0xFF, 0xFF, 0xFF, 0xFF, 0x0F}},
      {-64, {0xC0, 0xFF, 0xFF, 0xFF, 0x0F}},
      {std::numeric_limits<int32_t>::min(), {0x80, 0x80, 0x80, 0x80, 0x08}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(encode([&](Bytes& b) { writeS32(b, c.value); }), c.bytes);
  }
}

TEST(BlockEncoding, FixedWidthForms) {
  EXPECT_EQ(encode([](Bytes& b) { writeU16(b, 0x1234); }), (Bytes{0x34, 0x12}));
  EXPECT_EQ(encode([](Bytes& b) { writeS24(b, 0x123456); }), (Bytes{0x56, 0x34, 0x12}));
  EXPECT_EQ(encode([](Bytes& b) { writeS24(b, -1); }), (Bytes{0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(encode([](Bytes& b) { writeS24(b, -(1 << 23)); }), (Bytes{0x00, 0x00, 0x80}));
  EXPECT_EQ(encode([](Bytes& b) { writeS24(b, (1 << 23) - 1); }), (Bytes{0xFF, 0xFF, 0x7F}));
  Bytes b;
  // 2^23 and -2^23 - 1 are the nearest values outside the range; their neighbours inside it are
  // checked above.
  EXPECT_THROW(writeS24(b, 1 << 23), std::out_of_range);
  EXPECT_THROW(writeS24(b, -(1 << 23) - 1), std::out_of_range);

  EXPECT_EQ(encode([](Bytes& b) { writeD64(b, 1.0); }), (Bytes{0, 0, 0, 0, 0, 0, 0xF0, 0x3F}));
  EXPECT_EQ(encode([](Bytes& b) { writeD64(b, -0.0); }), (Bytes{0, 0, 0, 0, 0, 0, 0, 0x80}));
  EXPECT_EQ(encode([](Bytes& b) { writeF32(b, 1.0f); }), (Bytes{0, 0, 0x80, 0x3F}));
  // A NaN keeps its payload bit for bit.
  EXPECT_EQ(encode([](Bytes& b) { writeD64(b, std::bit_cast<double>(0x7FF8000000000123ull)); }),
            (Bytes{0x23, 0x01, 0, 0, 0, 0, 0xF8, 0x7F}));
}

TEST(BlockEncoding, StringsAreLengthPrefixedBytes) {
  EXPECT_EQ(encode([](Bytes& b) { writeString(b, ""); }), (Bytes{0x00}));
  // The length counts UTF-8 bytes, not characters.
  EXPECT_EQ(encode([](Bytes& b) { writeString(b, "\xC3\xA9t\xC3\xA9"); }),
            (Bytes{0x05, 0xC3, 0xA9, 't', 0xC3, 0xA9}));
  // Malformed UTF-8 is written as given.
  EXPECT_EQ(encode([](Bytes& b) { writeString(b, "\xFF"); }), (Bytes{0x01, 0xFF}));
  const std::string longText(200, 'a');
  const Bytes enc = encode([&](Bytes& b) { writeString(b, longText); });
  ASSERT_EQ(enc.size(), 202u);
  // 200 is 0x48 plus 128, so the prefix takes two bytes, 0xC8 and 0x01, and the total is 202.
  EXPECT_EQ(enc[0], 0xC8);
  EXPECT_EQ(enc[1], 0x01);
}

}  // namespace
}  // namespace tq::blockwriter
