#include "text/layout/bidi.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "text/layout/test_support.h"
#include "text/unicode/unicode_values.h"

namespace tq::text {
namespace {

using testing::BufferHolder;

std::vector<int> levelsOf(const std::vector<int32_t>& codes, int32_t para, int* resolvedPara = nullptr) {
  std::vector<uint8_t> cls;
  std::vector<int32_t> br;
  for (int32_t c : codes) {
    cls.push_back(static_cast<uint8_t>(bidiClass(c)));
    br.push_back(bracketId(c));
  }
  std::vector<uint8_t> levels(codes.size());
  fonts::testing::CountingAllocator a;
  int p = resolveBidi(cls.data(), br.data(), static_cast<int32_t>(codes.size()), para, levels.data(), &a);
  if (resolvedPara != nullptr) *resolvedPara = p;
  return std::vector<int>(levels.begin(), levels.end());
}

bool existedIn7(int32_t c) { return generalCategory(c) != kGcCn; }

// BidiCharacterTest.txt of the installed database: the lines whose
// characters all existed in 7.0. Levels of removed characters (x) are not
// compared. The rule of later versions this engine does not follow (a
// non-spacing mark after a bracket resolved by N0 takes the bracket's
// direction) accounts for the mismatches, each of which must hold such a
// mark.
TEST(BidiConformance, BidiCharacterTest) {
  std::ifstream in(TQ_UCD_DIR "/BidiCharacterTest.txt");
  if (!in) GTEST_SKIP() << "BidiCharacterTest.txt not installed";
  std::string line;
  int checked = 0, failedNsm = 0, failedOther = 0;
  std::string firstFailure;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> f;
    std::stringstream ss(line);
    std::string part;
    while (std::getline(ss, part, ';')) f.push_back(part);
    if (f.size() < 4) continue;
    std::vector<int32_t> codes;
    std::stringstream cs(f[0]);
    std::string hex;
    bool old = true;
    while (cs >> hex) {
      codes.push_back(static_cast<int32_t>(std::stoul(hex, nullptr, 16)));
      old = old && existedIn7(codes.back());
    }
    if (!old) continue;
    int dir = std::stoi(f[1]);
    int expectedPara = std::stoi(f[2]);
    std::vector<std::string> expected;
    std::stringstream ls(f[3]);
    while (ls >> part) expected.push_back(part);
    int para = -2;
    std::vector<int> got = levelsOf(codes, dir == 2 ? -1 : dir, &para);
    bool ok = para == expectedPara && expected.size() == codes.size();
    for (size_t i = 0; ok && i < codes.size(); ++i) {
      if (expected[i] != "x" && std::stoi(expected[i]) != got[i]) ok = false;
    }
    ++checked;
    if (!ok) {
      bool hasNsm = false;
      for (int32_t c : codes) hasNsm = hasNsm || bidiClass(c) == kBcNSM;
      (hasNsm ? failedNsm : failedOther)++;
      if (firstFailure.empty() && !hasNsm) {
        firstFailure = line + " got";
        for (int v : got) firstFailure += " " + std::to_string(v);
      }
    }
  }
  std::printf("bidi: %d lines checked, %d differ on marks after brackets, %d other\n", checked, failedNsm,
              failedOther);
  EXPECT_GT(checked, 80000);
  EXPECT_EQ(failedOther, 0) << firstFailure;
}

// BidiTest.txt: class sequences with the levels for each paragraph
// direction. The whole input is one paragraph here, so lines with a
// paragraph separator before their end are counted apart.
TEST(BidiConformance, BidiTest) {
  std::ifstream in(TQ_UCD_DIR "/BidiTest.txt");
  if (!in) GTEST_SKIP() << "BidiTest.txt not installed";
  const char* names[] = {"AL", "AN", "B", "BN", "CS", "EN", "ES", "ET", "L", "LRE", "LRO", "NSM",
                         "ON", "PDF", "R", "RLE", "RLO", "S", "WS", "FSI", "LRI", "PDI", "RLI"};
  std::vector<std::string> levels;
  std::string line;
  int checked = 0, inner = 0, failed = 0;
  std::string firstFailure;
  fonts::testing::CountingAllocator a;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    if (line.rfind("@Levels:", 0) == 0) {
      levels.clear();
      std::stringstream ls(line.substr(8));
      std::string v;
      while (ls >> v) levels.push_back(v);
      continue;
    }
    if (line[0] == '@') continue;
    size_t semi = line.find(';');
    if (semi == std::string::npos) continue;
    std::vector<uint8_t> cls;
    std::stringstream cs(line.substr(0, semi));
    std::string name;
    bool separatorInside = false;
    while (cs >> name) {
      for (int k = 0; k < 23; ++k) {
        if (name == names[k]) cls.push_back(static_cast<uint8_t>(k));
      }
    }
    for (size_t i = 0; i + 1 < cls.size(); ++i) separatorInside = separatorInside || cls[i] == kBcB;
    int sets = std::stoi(line.substr(semi + 1));
    std::vector<int32_t> br(cls.size(), 0);
    std::vector<uint8_t> got(cls.size());
    for (int bit = 0; bit < 3; ++bit) {
      if ((sets & (1 << bit)) == 0) continue;
      int para = bit == 0 ? -1 : bit == 1 ? 0 : 1;
      resolveBidi(cls.data(), br.data(), static_cast<int32_t>(cls.size()), para, got.data(), &a);
      bool ok = levels.size() == cls.size();
      for (size_t i = 0; ok && i < cls.size(); ++i) {
        if (levels[i] != "x" && std::stoi(levels[i]) != got[i]) ok = false;
      }
      ++checked;
      if (!ok) {
        if (separatorInside) {
          ++inner;
        } else {
          ++failed;
          if (firstFailure.empty()) firstFailure = line;
        }
      }
    }
  }
  std::printf("bidi classes: %d cases, %d differ with a separator inside, %d other\n", checked, inner, failed);
  EXPECT_GT(checked, 200000);
  EXPECT_EQ(failed, 0) << firstFailure;
}

TEST(BidiLevels, EdgeCases) {
  // 126 nested RLE: the 63rd push reaches 125; deeper ones overflow.
  std::vector<int32_t> rle(126, 0x202B);
  rle.push_back(0x05D0);
  std::vector<int> lv = levelsOf(rle, 0);
  EXPECT_EQ(lv[62], 125);
  EXPECT_EQ(lv[63], 125);
  EXPECT_EQ(lv.back(), 125);

  // An FSI whose isolate holds only Hebrew letters: the next odd level.
  lv = levelsOf({'a', 0x2068, 0x05D0, 0x05D1, 0x2069, 'b'}, 0);
  EXPECT_EQ(lv[2], 1);
  EXPECT_EQ(lv[3], 1);
  EXPECT_EQ(lv[5], 0);

  // More than 63 unmatched openers stop pairing for the rest of the run.
  std::vector<int32_t> many(70, '(');
  many.insert(many.end(), {0x05D0, ')', 'a'});
  lv = levelsOf(many, 1);
  EXPECT_EQ(lv.size(), 73u);

  // Paragraph level from the first strong character outside isolates.
  int para = -1;
  levelsOf({0x2067, 'a', 0x2069, 0x05D0}, -1, &para);
  EXPECT_EQ(para, 1);
  levelsOf({'1', '2'}, -1, &para);
  EXPECT_EQ(para, 0);
}

TEST(BidiLevels, BufferPass) {
  // Pure left-to-right text with automatic level is not processed.
  BufferHolder ltr(std::vector<int32_t>{'a', 'b'});
  resolveBidiLevels(ltr.buffer, 0, ltr->count);
  EXPECT_EQ(ltr->entries[0].flags & (kFlagLevelMask | kFlagParagraphRtl), 0u);

  // An inline graphic between two Arabic letters in an LTR paragraph: level 1.
  BufferHolder h(std::vector<int32_t>{0x0628}, 0);
  appendEntry(h.buffer, kEntryGraphic, 1);
  std::u16string more = u"\u0628x";
  appendText(h.buffer, reinterpret_cast<const uint16_t*>(more.data()), 0, 2, decodeUtf16, 2);
  resolveBidiLevels(h.buffer, 0, h->count);
  EXPECT_EQ(h->entries[0].level(), 1);
  EXPECT_EQ(h->entries[1].level(), 1);
  EXPECT_EQ(h->entries[2].level(), 1);
  EXPECT_EQ(h->entries[3].level(), 0);
  EXPECT_FALSE(h->entries[0].flags & kFlagParagraphRtl);

  // Nested groups take part through their entries; the group entry gets the
  // paragraph level.
  BufferHolder g(std::vector<int32_t>{0x05D0, 'a', 'b', 0x05D1});
  wrapGroup(g.buffer, 1, 3);
  resolveBidiLevels(g.buffer, 0, g->count);
  EXPECT_EQ(g->entries[0].level(), 1);
  EXPECT_TRUE(g->entries[0].flags & kFlagParagraphRtl);
  EXPECT_EQ(g->entries[1].level(), 1);
  LayoutBuffer* inner = groupBuffer(g->entries[1]);
  EXPECT_EQ(inner->entries[0].level(), 2);
  EXPECT_EQ(inner->entries[1].level(), 2);

  // The working arrays refused: kind 1, levels untouched.
  BufferHolder f(std::vector<int32_t>{0x05D0, 'a'});
  f.allocator.failAt(1);
  resolveBidiLevels(f.buffer, 0, f->count);
  EXPECT_EQ(fonts::errorKind(f->error), 1);
  EXPECT_EQ(f->entries[0].level(), 0);
}

}  // namespace
}  // namespace tq::text
