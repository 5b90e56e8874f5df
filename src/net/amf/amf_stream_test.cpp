#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/amf/amf_stream.h"

namespace tq::amf {
namespace {

TEST(AmfStream, GrowthRule) {
  struct Case {
    uint32_t first, then, capacity;  // write `first` bytes, then `then` more
  } cases[] = {
      {1, 0, 256},
      {257, 0, 512},
      {65536, 1, 131072},
      {131072, 1, 196608},
  };
  for (const Case& k : cases) {
    AmfStream s;
    std::vector<uint8_t> chunk(k.first, 0xAB);
    for (uint32_t i = 0; i < k.first; ++i) s.writeU8(0xAB);
    for (uint32_t i = 0; i < k.then; ++i) s.writeU8(0xCD);
    EXPECT_EQ(s.size(), int32_t(k.capacity)) << k.first << "+" << k.then;
    EXPECT_EQ(s.buffer()[0], 0xAB);
    EXPECT_EQ(s.buffer()[k.first - 1], 0xAB);  // kept across the copies
  }
  AmfStream big;
  big.ensureCapacity(5000);
  EXPECT_EQ(big.size(), 6024);  // 256 is below the need: need + 1,024
}

TEST(AmfStream, BigEndianRoundTrip) {
  AmfStream w;
  w.writeU8(0x12);
  w.writeU16(0x3456);
  w.writeU32(0x789ABCDE);
  w.writeDouble(1.0);
  w.writeString("abc", kAmfU16Length);
  w.writeString("de", kAmfU32Length);
  w.writeString("ignored", 7);  // other kinds write nothing
  std::vector<uint8_t> want = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0x3F, 0xF0, 0, 0, 0, 0,
                               0,    0,    0,    3,    'a',  'b',  'c',  0,    0,    0, 2, 'd', 'e'};
  ASSERT_EQ(w.position(), int32_t(want.size()));
  EXPECT_EQ(std::vector<uint8_t>(w.buffer(), w.buffer() + w.position()), want);
  AmfStream r(want.data(), uint32_t(want.size()));
  EXPECT_EQ(r.readU8(), 0x12u);
  EXPECT_EQ(r.readU16(), 0x3456u);
  EXPECT_EQ(r.readU32(), 0x789ABCDEu);
  EXPECT_EQ(r.readDouble(), 1.0);
  EXPECT_STREQ(r.readString(kAmfU16Length).c_str(), "abc");
  EXPECT_STREQ(r.readString(kAmfU32Length).c_str(), "de");
  EXPECT_FALSE(r.error());
  EXPECT_EQ(r.readU8(), 0u);
  EXPECT_TRUE(r.error());
}

// A kind-2 length cannot hold 65,536 or more: the stream refuses instead of
// writing the length modulo 65,536 followed by every byte.
TEST(AmfStream, ShortStringOfSixtyFourKibibytesIsRefused) {
  std::string text(70000, 'x');
  AmfStream s;
  s.writeU8(7);
  s.writeString(text.c_str(), kAmfU16Length);
  EXPECT_TRUE(s.error());
  EXPECT_EQ(s.position(), 1);
  AmfStream ok;
  ok.writeString(std::string(65535, 'y').c_str(), kAmfU16Length);
  EXPECT_FALSE(ok.error());
  EXPECT_EQ(ok.position(), 65537);
  AmfStream longForm;
  longForm.writeString(text.c_str(), kAmfU32Length);
  EXPECT_FALSE(longForm.error());
  EXPECT_EQ(longForm.position(), 70004);
}

TEST(AmfStream, ShortReadsAreSticky) {
  const uint8_t three[] = {1, 2, 3};
  AmfStream r(three, 3);
  EXPECT_EQ(r.readU32(), 0u);
  EXPECT_TRUE(r.error());
  EXPECT_EQ(r.position(), 4);
  EXPECT_EQ(r.readU8(), 0u);  // the cursor lies past the end now
  EXPECT_EQ(r.position(), 5);

  // A length of -1 as a signed number: empty text, error, cursor unmoved.
  const uint8_t minusOne[] = {0xFF, 0xFF, 0xFF, 0xFF, 'a'};
  AmfStream s(minusOne, 5);
  AmfText t = s.readString(kAmfU32Length);
  EXPECT_STREQ(t.c_str(), "");
  EXPECT_TRUE(s.error());
  EXPECT_EQ(s.position(), 4);

  // A length beyond the data is refused before anything is allocated.
  const uint8_t claim[] = {0x7F, 0xFF, 0xFF, 0xFF, 'a', 'b'};
  AmfStream c(claim, 6);
  EXPECT_EQ(c.readString(kAmfU32Length).length(), 0u);
  EXPECT_TRUE(c.error());
  const uint8_t shortClaim[] = {0x00, 0x05, 'a', 'b'};
  AmfStream d(shortClaim, 4);
  EXPECT_STREQ(d.readString(kAmfU16Length).c_str(), "");
  EXPECT_TRUE(d.error());
  EXPECT_EQ(d.position(), 7);
}

// Texts short enough to be held in place and longer ones keep their bytes
// (an embedded NUL included) through moves and assignments across kinds,
// also once the text moved from is reused.
TEST(AmfStream, TextsKeepTheirBytesThroughMoves) {
  auto text = [](uint32_t n, char fill) {
    std::string t(n, fill);
    if (n > 2) t[1] = '\0';
    return t;
  };
  auto read = [](const std::string& t) {
    AmfStream w;
    w.writeString(t.data(), uint32_t(t.size()), kAmfU32Length);
    AmfStream r(w.buffer(), uint32_t(w.position()));
    return r.readString(kAmfU32Length);
  };
  auto bytes = [](const AmfText& t) { return std::string(t.c_str(), t.length()); };
  for (uint32_t n : {0u, 1u, 46u, 47u, 48u, 49u, 300u}) {
    for (uint32_t other : {3u, 200u}) {
      const std::string a = text(n, 'a'), b = text(other, 'b');
      AmfText first = read(a);
      EXPECT_EQ(bytes(first), a) << n;
      AmfText moved(std::move(first));
      first = read(b);  // the text moved from, reused
      EXPECT_EQ(bytes(moved), a) << n << " moved";
      EXPECT_EQ(bytes(first), b) << n << " reused";
      AmfText assigned = read(b);
      assigned = std::move(moved);
      moved = read(b);
      EXPECT_EQ(bytes(assigned), a) << n << " assigned over " << other;
      EXPECT_EQ(assigned.c_str()[n], '\0') << n;
    }
  }
}

TEST(AmfStream, RecordHeaders) {
  struct Case {
    std::vector<uint8_t> bytes;
    int32_t code;
    uint32_t length;
  } cases[] = {
      {{0x00, 0xBF, 0, 0, 0, 0x0A}, 2, 10},
      {{0x00, 0x8A}, 2, 10},
      {{0x00}, -1, 0},
  };
  for (const Case& k : cases) {
    AmfStream r(k.bytes.data(), uint32_t(k.bytes.size()));
    uint32_t length = 99;
    EXPECT_EQ(r.readTagHeader(&length), k.code);
    EXPECT_EQ(length, k.length);
  }
  // A stream already in error answers -1 even with two bytes there.
  const uint8_t after[] = {0x01, 0x00, 0x8A};
  AmfStream e(after, 3);
  e.readU16();
  e.setError();
  uint32_t length;
  EXPECT_EQ(e.readTagHeader(&length), -1);

  AmfStream w;
  w.openTag(2, true);
  for (int i = 0; i < 10; ++i) w.writeU8(uint32_t(i));
  w.closeTag();
  std::vector<uint8_t> want = {0x00, 0xBF, 0, 0, 0, 0x0A, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  EXPECT_EQ(std::vector<uint8_t>(w.buffer(), w.buffer() + w.position()), want);
  EXPECT_EQ(w.openTagCode(), 0);
  AmfStream shortForm;
  shortForm.openTag(2, false);
  for (int i = 0; i < 10; ++i) shortForm.writeU8(0);
  shortForm.closeTag();
  EXPECT_EQ(shortForm.buffer()[0], 0x00);
  EXPECT_EQ(shortForm.buffer()[1], 0x8A);
}

}  // namespace
}  // namespace tq::amf
