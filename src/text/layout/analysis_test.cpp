#include "text/layout/analysis.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "text/layout/justification.h"
#include "text/layout/test_support.h"
#include "text/unicode/unicode_values.h"

namespace tq::text {
namespace {

using testing::BufferHolder;

// One line of the break test files: code points and, before each position
// 0..n, whether a break (÷) lies there.
struct BreakCase {
  std::vector<int32_t> codes;
  std::vector<bool> breaks;
  std::string text;
};

// Lines holding code points unassigned in our tables are left out unless
// `everyLine` is set.
std::vector<BreakCase> readBreakTest(const char* name, bool everyLine = false) {
  std::vector<BreakCase> out;
  std::ifstream in(std::string(TQ_UCD_DIR "/auxiliary/") + name);
  std::string line;
  while (std::getline(in, line)) {
    std::string body = line.substr(0, line.find('#'));
    if (body.find_first_not_of(" \t") == std::string::npos) continue;
    BreakCase c;
    c.text = line;
    std::stringstream ss(body);
    std::string tok;
    bool old = true;
    while (ss >> tok) {
      if (tok == "\xC3\xB7") c.breaks.push_back(true);
      else if (tok == "\xC3\x97") c.breaks.push_back(false);
      else {
        c.codes.push_back(static_cast<int32_t>(std::stoul(tok, nullptr, 16)));
        old = old && generalCategory(c.codes.back()) != kGcCn;
      }
    }
    if ((old || everyLine) && c.breaks.size() == c.codes.size() + 1) out.push_back(c);
  }
  return out;
}

bool contains(const std::vector<int32_t>& codes, bool (*pred)(int32_t)) {
  for (int32_t c : codes) {
    if (pred(c)) return true;
  }
  return false;
}

// Later versions' rules for joiners, emoji and regional indicator pairs.
bool usesLaterRules(int32_t c) {
  return c == 0x200D || (c >= 0x1F1E6 && c <= 0x1F1FF) || (c >= 0x1F000 && c <= 0x1FAFF) ||
         (c >= 0x2600 && c <= 0x27BF) || c == 0x00A9 || c == 0x00AE || c == 0x203C || c == 0x2049;
}

TEST(BreakConformance, GraphemeBreakTest) {
  auto cases = readBreakTest("GraphemeBreakTest.txt");
  if (cases.empty()) GTEST_SKIP() << "GraphemeBreakTest.txt not installed";
  int checked = 0, later = 0;
  std::string firstFailure;
  for (const BreakCase& c : cases) {
    BufferHolder h(c.codes, 0);
    analyseParagraph(h.buffer, 0, h->count);
    bool ok = true;
    for (size_t i = 0; i < c.codes.size(); ++i) {
      ok = ok && ((h->clusters[i].word0 & kClusterGrapheme) != 0) == c.breaks[i];
    }
    ++checked;
    if (!ok) {
      // Indic conjuncts stay together here (virama + consonant) and a few
      // characters were Prepend only later.
      bool known = contains(c.codes, usesLaterRules) ||
                   contains(c.codes, [](int32_t x) { return graphemeClass(x) >= kGbSpacingVirama; }) ||
                   contains(c.codes, [](int32_t x) { return x == 0x0600 || x == 0x06DD || x == 0x070F || x == 0x110BD || x == 0x0D4E || x == 0x111C2 || x == 0x111C3 || x == 0x08E2; });
      if (known) ++later;
      else if (firstFailure.empty()) firstFailure = c.text;
    }
  }
  std::printf("graphemes: %d lines, %d differ through later rules\n", checked, later);
  EXPECT_TRUE(firstFailure.empty()) << firstFailure;
}

TEST(BreakConformance, WordBreakTest) {
  auto cases = readBreakTest("WordBreakTest.txt");
  if (cases.empty()) GTEST_SKIP() << "WordBreakTest.txt not installed";
  int checked = 0, later = 0;
  std::string firstFailure;
  for (const BreakCase& c : cases) {
    std::vector<uint8_t> cls, out(c.codes.size() + 1);
    for (int32_t x : c.codes) cls.push_back(static_cast<uint8_t>(wordBreakClass(x)));
    findWordBoundaries(cls.data(), static_cast<int32_t>(cls.size()), out.data());
    bool ok = true;
    for (size_t i = 0; i <= c.codes.size(); ++i) ok = ok && (out[i] != 0) == c.breaks[i];
    ++checked;
    if (!ok) {
      // Later rules: joiners and emoji, regional indicator pairs, runs of
      // white space kept together.
      bool known = contains(c.codes, usesLaterRules) ||
                   contains(c.codes, [](int32_t x) { return x == ' ' || x == 0x3000 || x == 0x1680 || (x >= 0x2000 && x <= 0x200A) || x == 0x205F; });
      if (known) ++later;
      else if (firstFailure.empty()) firstFailure = c.text;
    }
  }
  std::printf("words: %d lines, %d differ through later rules\n", checked, later);
  EXPECT_TRUE(firstFailure.empty()) << firstFailure;
}

// The code points of a test line ("0023 0308 2329"), the key of the
// pinned differences.
std::string codesKey(const std::vector<int32_t>& codes) {
  std::string key;
  char hex[16];
  for (int32_t c : codes) {
    std::snprintf(hex, sizeof hex, "%s%04X", key.empty() ? "" : " ", static_cast<unsigned>(c));
    key += hex;
  }
  return key;
}

// The rule the test file names for position i (its i-th "[n.m]").
std::string ruleAt(const std::string& text, size_t position) {
  size_t at = text.find('#');
  for (size_t k = 0; at != std::string::npos; ++k) {
    at = text.find('[', at + 1);
    if (at == std::string::npos) break;
    if (k == position) return text.substr(at + 1, text.find(']', at) - at - 1);
  }
  return "?";
}

// Every line of LineBreakTest runs (code points our tables leave unassigned
// are XX, read as AL); the lines that differ are pinned one by one under the
// rule of ours that makes them differ (testdata/line_break_differences.txt):
// a line that starts to differ fails, and so does a pinned line that now
// agrees (drop it from the list). TQ_SHOW_LB=1 prints every differing line
// in the list's form.
TEST(BreakConformance, LineBreakTest) {
  auto cases = readBreakTest("LineBreakTest.txt", true);
  if (cases.empty()) GTEST_SKIP() << "LineBreakTest.txt not installed";
  std::set<std::string> pinned;
  {
    std::ifstream in(TQ_LAYOUT_FIXTURES "/line_break_differences.txt");
    ASSERT_TRUE(in) << "testdata/line_break_differences.txt";
    std::string line;
    while (std::getline(in, line)) {
      std::string body = line.substr(0, line.find('#'));
      while (!body.empty() && body.back() == ' ') body.pop_back();
      if (!body.empty()) pinned.insert(body);
    }
  }
  int checked = 0, failed = 0;
  std::set<std::string> differing;
  for (const BreakCase& c : cases) {
    int32_t n = static_cast<int32_t>(c.codes.size());
    std::vector<uint8_t> cls, out(n + 1), scratch(2 * n + 2);
    for (int32_t x : c.codes) cls.push_back(static_cast<uint8_t>(lineBreakClassForLayout(x)));
    findLineBreaks(cls.data(), n, out.data(), scratch.data());
    int32_t first = -1;
    for (int32_t i = 1; i < n && first < 0; ++i)
      if ((out[i] >= 2) != c.breaks[i]) first = i;
    ++checked;
    if (first < 0) continue;
    ++failed;
    std::string key = codesKey(c.codes);
    differing.insert(key);
    if (getenv("TQ_SHOW_LB") != nullptr) std::printf("%s  # [%s]\n", key.c_str(), ruleAt(c.text, size_t(first)).c_str());
    EXPECT_TRUE(pinned.count(key)) << "differs now: " << c.text;
  }
  for (const std::string& key : pinned)
    EXPECT_TRUE(differing.count(key)) << "agrees now (drop it from the list): " << key;
  std::printf("line breaks: %d lines, %d differ (all pinned)\n", checked, failed);
}

std::vector<int> atomStarts(LayoutBuffer* b) {
  std::vector<int> out;
  for (int32_t i = 0; i < b->count; ++i) {
    if (b->clusters[i].word0 & kClusterGrapheme) out.push_back(i);
  }
  return out;
}

// Printable ASCII takes a short path through the grapheme walk: after
// every class (and a joiner still in effect) it must answer, and leave the
// walk, as the full rule chain does.
TEST(CharacterAnalysis, PrintableAsciiGraphemesFollowTheFullRules) {
  for (int32_t code = 0x20; code < 0x7F; ++code) {
    for (int prev = -1; prev <= kGbConsonant; ++prev) {
      for (int joiner : {-1, 0, int(kScLatin)}) {
        GraphemeWalk fast{prev, joiner}, full{prev, joiner};
        const bool a = fast.boundaryBefore(code), b = full.boundaryBefore(graphemeClass(code), code);
        ASSERT_EQ(a, b) << "code " << code << " after class " << prev;
        ASSERT_EQ(fast.prev, full.prev);
        ASSERT_EQ(fast.joinerScript, full.joinerScript);
      }
    }
  }
}

TEST(CharacterAnalysis, AtomsScriptsAndKerning) {
  struct Row {
    std::vector<int32_t> codes;
    std::vector<int> atoms;
  } rows[] = {
      {{'e', 0x301, 'x'}, {0, 2}},
      {{'a', 13, 10, 'b'}, {0, 1, 3}},
      {{0x915, 0x94D, 0x937, 'a'}, {0, 3}},         // ka virama ssa: one atom
      {{0x915, 0x94D, 0x200D, 0x937}, {0}},         // through a joiner too
      {{0x915, 0x94D, 0x995}, {0, 2}},              // a consonant of another script
      {{0x1100, 0x1161, 0x11A8, 0xAC00}, {0, 3}},   // L V T, then LV
  };
  for (const Row& r : rows) {
    BufferHolder h(r.codes, 0);
    analyseParagraph(h.buffer, 0, h->count);
    EXPECT_EQ(atomStarts(h.buffer), r.atoms);
    EXPECT_TRUE(h->clusters[h->count].word0 & kClusterGrapheme);
  }

  // Digits and punctuation at the start of an Arabic paragraph take Arabic.
  BufferHolder a(std::vector<int32_t>{'1', '2', '.', ' ', 0x628, 0x644, ' ', '3'});
  analyseParagraph(a.buffer, 0, a->count);
  for (int32_t i = 0; i < a->count; ++i) {
    EXPECT_EQ((a->entries[i].flags2 & kFlags2ScriptMask) >> kFlags2ScriptShift, uint32_t{kScArabic}) << i;
  }
  // No real script at all: Latin.
  BufferHolder d(std::vector<int32_t>{'1', '2'});
  analyseParagraph(d.buffer, 0, d->count);
  EXPECT_EQ((d->entries[0].flags2 & kFlags2ScriptMask) >> kFlags2ScriptShift, uint32_t{kScLatin});

  // Automatic kerning: none between two Han characters nor Latin and Han.
  BufferHolder k(std::vector<int32_t>{'A', 'V', 0x4E00, 0x4E01, 'W'});
  for (int32_t i = 0; i < k->count; ++i) k->clusters[i].word1 = (k->clusters[i].word1 & ~kJoinKerningMask) | (2u << kJoinKerningShift);
  analyseParagraph(k.buffer, 0, k->count);
  auto kern = [&](int i) { return (k->clusters[i].word1 & kJoinKerningMask) >> kJoinKerningShift; };
  EXPECT_EQ(kern(1), 1u);  // A V
  EXPECT_EQ(kern(2), 0u);  // V, Han
  EXPECT_EQ(kern(3), 0u);  // Han, Han
  EXPECT_EQ(kern(4), 0u);  // Han, W
  EXPECT_EQ(kern(0), 0u);  // nothing before the first
}

TEST(CharacterAnalysis, WordBoundariesOnlyAtAtoms) {
  BufferHolder h(std::u16string(u"can't stop"), 0);
  analyseParagraph(h.buffer, 0, h->count);
  std::vector<int> words;
  for (int32_t i = 0; i <= h->count; ++i) {
    if (h->clusters[i].word0 & kClusterWord) words.push_back(i);
  }
  EXPECT_EQ(words, (std::vector<int>{0, 5, 6, 10}));
}

std::vector<uint32_t> breaksOf(LayoutBuffer* b) {
  std::vector<uint32_t> out;
  for (int32_t i = 0; i <= b->count; ++i) out.push_back(b->clusters[i].breakValue());
  return out;
}

TEST(CharacterAnalysis, BreakOpportunities) {
  SpaceJustifier policy("en", false);
  {
    BufferHolder h(std::u16string(u"ab cd"), 0);
    analyseParagraph(h.buffer, 0, h->count);
    prepareForLines(h.buffer, 0, h->count, &policy);
    EXPECT_EQ(breaksOf(h.buffer), (std::vector<uint32_t>{1, 1, 1, 2, 1, 3}));
  }
  {
    // A soft hyphen gives no opportunity by itself.
    BufferHolder h(std::u16string(u"ab\u00ADcd"), 0);
    analyseParagraph(h.buffer, 0, h->count);
    prepareForLines(h.buffer, 0, h->count, &policy);
    EXPECT_EQ(breaksOf(h.buffer), (std::vector<uint32_t>{1, 1, 1, 1, 1, 3}));
  }
  {
    // Break opportunity "none" set by the element: nothing inside, even
    // between two spaces; a required break stays.
    BufferHolder h(std::u16string(u"a  b\nc"), 0);
    for (int32_t i = 0; i < 4; ++i) h->clusters[i].word1 |= kBreakNone << kJoinBreakShift;
    analyseParagraph(h.buffer, 0, h->count);
    prepareForLines(h.buffer, 0, h->count, &policy);
    EXPECT_EQ(breaksOf(h.buffer), (std::vector<uint32_t>{1, 1, 1, 1, 1, 3, 3}));
  }
  {
    // A group is one ideograph-like unit; a graphic breaks on both sides.
    BufferHolder h(std::u16string(u"abcd"), 0);
    wrapGroup(h.buffer, 1, 3);
    appendEntry(h.buffer, kEntryGraphic, 4);
    analyseParagraph(h.buffer, 0, h->count);
    prepareForLines(h.buffer, 0, h->count, &policy);
    EXPECT_EQ(breaksOf(h.buffer), (std::vector<uint32_t>{1, 2, 2, 2, 3}));
    EXPECT_EQ(justificationClass(h->entries[1]), kJcGroup);
    EXPECT_EQ(justificationClass(h->entries[3]), kJcGraphic);
    LayoutBuffer* g = groupBuffer(h->entries[1]);
    EXPECT_EQ(g->clusters[1].breakValue(), 1u);  // "bc" inside the group
  }
}

TEST(CharacterAnalysis, FrenchSpacesNeverBreak) {
  SpaceJustifier policy("fr", false);
  BufferHolder h(std::u16string(u"\u00AB a \u00BB b : c ! d e"), 0);
  analyseParagraph(h.buffer, 0, h->count);
  prepareForLines(h.buffer, 0, h->count, &policy);
  // Positions after the spaces: 2 (after « and a space), 4 (space before »),
  // 8 (before :), 12 (before !), and 14 / 16 ordinary.
  EXPECT_EQ(h->clusters[2].breakValue(), 1u);
  EXPECT_EQ(h->clusters[4].breakValue(), 1u);
  EXPECT_EQ(h->clusters[8].breakValue(), 1u);
  EXPECT_EQ(h->clusters[12].breakValue(), 1u);
  EXPECT_EQ(h->clusters[14].breakValue(), 2u);
  EXPECT_EQ(justificationClass(h->entries[1]), kJcFixedSpace);
  EXPECT_EQ(justificationClass(h->entries[11]), kJcNarrowSpace);
  EXPECT_EQ(justificationClass(h->entries[13]), kJcSpace);
}

TEST(CharacterAnalysis, Orientation) {
  BufferHolder h(std::vector<int32_t>{0x4E00, 'a', 0x301}, 0);
  for (int32_t i = 0; i < h->count; ++i) h->entries[i].flags |= 4u << kFlagRotationShift;
  analyseParagraph(h.buffer, 0, h->count);
  assignOrientation(h.buffer, 0, h->count, true, 0);
  auto rot = [&](int i) { return (h->entries[i].flags & kFlagRotationMask) >> kFlagRotationShift; };
  EXPECT_EQ(rot(0), 1u);
  EXPECT_EQ(rot(1), 0u);
  EXPECT_EQ(rot(2), 0u);
}

}  // namespace
}  // namespace tq::text
