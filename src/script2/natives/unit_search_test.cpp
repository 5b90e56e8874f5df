#include "script2/natives/unit_search.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace tq::script2 {
namespace {

int64_t plainScan(const std::u16string& text, const std::u16string& needle, int64_t from) {
  int64_t n = int64_t(needle.size());
  for (int64_t i = std::max<int64_t>(from, 0); i + n <= int64_t(text.size()); ++i)
    if (text.compare(size_t(i), size_t(n), needle) == 0) return i;
  return -1;
}

// The vector search against the plain scan: random texts over a small
// alphabet (so near-matches abound) holding surrogate halves, NUL and the
// top unit, needles cut from the text or made up, every start position
// around the text's ends and the 8- and 32-unit block edges.
TEST(UnitSearch, AgreesWithThePlainScan) {
  const char16_t alphabet[] = {u'a', u'b', u'\xD83D', u'\xDE00', u'\xFFFF', 0, u'\x0100'};
  std::mt19937 rng(50);
  for (int round = 0; round < 3000; ++round) {
    std::u16string text(rng() % 140, u'a');
    for (char16_t& c : text) c = alphabet[rng() % (round % 2 ? 2 : 7)];
    if (round % 4 == 1 && !text.empty()) text[rng() % text.size()] = u'c';
    std::u16string needle;
    size_t count = 1 + rng() % 12;
    if (rng() % 3 && count <= text.size()) {
      needle = text.substr(rng() % (text.size() - count + 1), count);
    } else {
      needle.resize(count);
      for (char16_t& c : needle) c = alphabet[rng() % 7];
    }
    // The one-byte search on the same text where every unit is ASCII (a
    // needle unit above 127 then finds nothing).
    bool ascii = true;
    for (char16_t c : text) ascii = ascii && c < 128;
    std::string bytes(text.begin(), text.end());
    for (int64_t from = -2; from <= int64_t(text.size()) + 2; ++from) {
      const int64_t want = plainScan(text, needle, from);
      ASSERT_EQ(findUnits(text.data(), int64_t(text.size()), needle.data(), int64_t(count), from),
                want)
          << round << " from " << from;
      if (ascii) {
        ASSERT_EQ(findUnitsInBytes(bytes.data(), int64_t(bytes.size()), needle.data(),
                                   int64_t(count), from),
                  want)
            << round << " bytes from " << from;
      }
    }
  }
}

TEST(UnitSearch, Cases) {
  struct Case {
    std::u16string text, needle;
    int64_t from, at;
  } cases[] = {
      {u"abcdefghijklmnopqrstuvwxyz", u"z", 0, 25},
      {u"abcdefghijklmnopqrstuvwxyz", u"xyz", 0, 23},
      {u"abcdefghijklmnopqrstuvwxyz", u"xyza", 0, -1},
      {u"abcdefghijklmnopqrstuvwxyz", u"a", 1, -1},
      {u"aaaaaaaaaaaaaaaaaaaaaaab", u"aab", 0, 21},
      {u"ab", u"abc", 0, -1},
      {u"x\xD83D\xDE00y\xD83D\xDE01", u"\xD83D\xDE01", 0, 4},
      {u"x\xD83D\xDE00y\xD83D\xDE01", u"\xDE00", 0, 2},
      {u"needle", u"needle", 0, 0},
      {u"needle", u"needle", 1, -1},
  };
  for (const Case& k : cases)
    EXPECT_EQ(findUnits(k.text.data(), int64_t(k.text.size()), k.needle.data(),
                        int64_t(k.needle.size()), k.from),
              k.at);
  // One-byte text: a unit whose low byte is ASCII is not that byte, and a
  // needle longer than the search's own buffer still matches.
  std::string ascii(300, 'a');
  ascii[250] = 'b';
  EXPECT_EQ(findUnitsInBytes(ascii.data(), 300, u"\x0161", 1, 0), -1);
  EXPECT_EQ(findUnitsInBytes(ascii.data(), 300, u"a\x0162", 2, 0), -1);
  std::u16string longNeedle(100, u'a');
  longNeedle += u'b';
  EXPECT_EQ(findUnitsInBytes(ascii.data(), 300, longNeedle.data(), 101, 0), 150);
  EXPECT_EQ(findUnitsInBytes(ascii.data(), 300, longNeedle.data(), 101, 151), -1);
}

}  // namespace
}  // namespace tq::script2
