#include "stroke_generator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace tq::strokegen {
namespace {

// A font text of `glyphs` records: the ones before the digits a single
// advance pair, the digits a two-stroke "L" and a one-stroke bar.
std::string fontText(int glyphs, int firstDigitStrokes = 2) {
  std::string text;
  for (int g = 0; g < glyphs; ++g) {
    if (g < '0' - ' ') {
      text += "12345  1JZ\n";
    } else if (firstDigitStrokes == 2) {
      text += "12345  7H\\PFP[ RPFYFYH\n";  // two strokes with a pen lift
    } else {
      text += "12345  3H\\PFP[\n";
    }
  }
  return text;
}

std::optional<std::array<Glyph, 10>> installedFont() {
  std::string error;
  return loadSingleLineFont(kDefaultFontPath, &error);
}

TEST(StrokeGenerator, ParsesTheDigitGlyphsAndTheirPenLifts) {
  std::string error;
  auto glyphs = parseSingleLineFont(fontText(26), &error);
  ASSERT_TRUE(glyphs) << error;
  const Glyph& zero = (*glyphs)[0];
  EXPECT_EQ(zero.left, -10);
  EXPECT_EQ(zero.right, 10);
  ASSERT_EQ(zero.strokes.size(), 2u);
  EXPECT_EQ(zero.strokes[0].size(), 2u);
  EXPECT_EQ(zero.strokes[1].size(), 3u);
  EXPECT_EQ(zero.strokes[0][0].x, 'P' - 'R');
  EXPECT_EQ(zero.strokes[0][0].y, 'F' - 'R');
  // A record that wraps onto the next line reads the same.
  std::string wrapped = fontText(26);
  wrapped.insert(wrapped.find("PFP[ R", wrapped.size() - 40) + 3, "\n");
  ASSERT_TRUE(parseSingleLineFont(wrapped, &error)) << error;
}

TEST(StrokeGenerator, RefusesDamagedFontText) {
  struct Case {
    const char* name;
    std::string text;
  };
  std::string truncated = fontText(26);
  truncated.resize(truncated.size() - 8);
  std::string badHeader = fontText(26);
  badHeader[3] = 'x';
  std::string control = fontText(26);
  control[control.size() - 3] = '\x01';
  const Case cases[] = {
      {"empty", ""},
      {"fewer glyphs than the digits need", fontText(25)},
      {"a record cut short", truncated},
      {"a bad header", badHeader},
      {"a control character", control},
      {"a digit without strokes", fontText(25) + "12345  1JZ\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    EXPECT_FALSE(parseSingleLineFont(c.text, &error));
    EXPECT_FALSE(error.empty());
  }
  std::string error;
  EXPECT_FALSE(loadSingleLineFont("/nonexistent/font.jhf", &error));
  EXPECT_NE(error.find("cannot read"), std::string::npos);
}

TEST(StrokeGenerator, OneSeedGivesIdenticalAreas) {
  auto glyphs = parseSingleLineFont(fontText(26), nullptr);
  ASSERT_TRUE(glyphs);
  for (int digit = 0; digit <= 9; ++digit) {
    EXPECT_EQ(toJson(generateArea(*glyphs, digit, 42)), toJson(generateArea(*glyphs, digit, 42)));
    EXPECT_NE(toJson(generateArea(*glyphs, digit, 42)), toJson(generateArea(*glyphs, digit, 43)));
  }
}

TEST(StrokeGenerator, VariationStaysInItsRanges) {
  double minSlant = 0, maxSlant = 0;
  for (uint64_t seed = 0; seed < 2000; ++seed) {
    const Variation v = variationFor(static_cast<int>(seed % 10), seed);
    minSlant = std::min(minSlant, v.slantDegrees);
    maxSlant = std::max(maxSlant, v.slantDegrees);
    EXPECT_GE(v.height, 60);
    EXPECT_LE(v.height, 140);
    EXPECT_GE(v.aspect, 0.75);
    EXPECT_LE(v.aspect, 1.25);
    EXPECT_GE(v.spacing, 3);
    EXPECT_LE(v.spacing, 8);
  }
  EXPECT_GE(minSlant, -15);
  EXPECT_LE(maxSlant, 15);
  EXPECT_LT(minSlant, -14);  // the range is used
  EXPECT_GT(maxSlant, 14);
}

TEST(StrokeGenerator, EachInstalledDigitGivesOneToThreeStrokesInsideItsBox) {
  const auto glyphs = installedFont();
  if (!glyphs) GTEST_SKIP() << "hershey-fonts-data is not installed";
  for (int digit = 0; digit <= 9; ++digit) {
    SCOPED_TRACE(digit);
    const size_t glyphStrokes = (*glyphs)[digit].strokes.size();
    EXPECT_GE(glyphStrokes, 1u);
    EXPECT_LE(glyphStrokes, 3u);
    for (uint64_t seed = 1; seed <= 50; ++seed) {
      const Area a = generateArea(*glyphs, digit, seed);
      ASSERT_EQ(a.strokes.size(), glyphStrokes);  // the glyph's own pen lifts
      EXPECT_EQ(a.sprite, 999);
      double minX = 1e9, maxX = -1e9, minY = 1e9, maxY = -1e9;
      for (const auto& stroke : a.strokes) {
        ASSERT_GE(stroke.size(), 4u);  // at least two points
        ASSERT_EQ(stroke.size() % 2, 0u);
        for (size_t i = 0; i < stroke.size(); i += 2) {
          minX = std::min(minX, stroke[i]), maxX = std::max(maxX, stroke[i]);
          minY = std::min(minY, stroke[i + 1]), maxY = std::max(maxY, stroke[i + 1]);
        }
      }
      // The box is the points' extent padded by 12.
      EXPECT_EQ(a.left, minX - kPadding);
      EXPECT_EQ(a.right, maxX + kPadding);
      EXPECT_EQ(a.top, minY - kPadding);
      EXPECT_EQ(a.bottom, maxY + kPadding);
      const Variation v = variationFor(digit, seed);
      // The glyph's height, less what the point spacing cuts off a curve's
      // extreme, give or take half a pixel of jitter each way.
      EXPECT_LE(maxY - minY, v.height + 1);
      EXPECT_GE(maxY - minY, v.height - v.spacing - 1);
    }
  }
  // The 4 and the 7 are drawn with a pen lift, the 0 in one stroke.
  EXPECT_EQ((*glyphs)[4].strokes.size(), 2u);
  EXPECT_EQ((*glyphs)[0].strokes.size(), 1u);
}

TEST(StrokeGenerator, OutlineSkeletonsGiveOneToThreeStrokesPerDigit) {
  std::string error;
  const auto glyphs = loadOutlineSkeletons(kDefaultOutlineFontPath, &error);
  if (!glyphs) GTEST_SKIP() << error;
  for (int digit = 0; digit <= 9; ++digit) {
    SCOPED_TRACE(digit);
    const Glyph& g = (*glyphs)[digit];
    EXPECT_GE(g.strokes.size(), 1u);
    EXPECT_LE(g.strokes.size(), 3u);
    for (const Polyline& line : g.strokes) EXPECT_GE(line.size(), 2u);
    const Area a = generateArea(*glyphs, digit, 9);
    EXPECT_EQ(a.strokes.size(), g.strokes.size());
    EXPECT_EQ(toJson(a), toJson(generateArea(*glyphs, digit, 9)));
  }
  // A file that is not a font is refused.
  EXPECT_FALSE(loadOutlineSkeletons("/proc/self/cmdline", &error));
  std::string source;
  EXPECT_TRUE(loadDigitGlyphs("/nonexistent.jhf", kDefaultOutlineFontPath, &source, &error));
  EXPECT_EQ(source, kDefaultOutlineFontPath);
}

// A shaded font draws a thick stroke as parallel lines with pen lifts
// between them; its centre line is one stroke down their middle, while
// strokes well apart stay apart.
TEST(StrokeGenerator, CentreLinesMergeShadedStrokesAndKeepSeparateOnes) {
  Glyph shaded;
  shaded.strokes = {{{10, 0}, {10, 20}}, {{11, 0}, {11, 20}}};
  const Glyph merged = centreLineOf(shaded);
  ASSERT_EQ(merged.strokes.size(), 1u);
  double minX = 1e9, maxX = -1e9, minY = 1e9, maxY = -1e9;
  for (const Point& p : merged.strokes[0]) {
    minX = std::min(minX, p.x), maxX = std::max(maxX, p.x);
    minY = std::min(minY, p.y), maxY = std::max(maxY, p.y);
  }
  EXPECT_LE(maxX - minX, 1);             // one straight line
  EXPECT_NEAR((minX + maxX) / 2, 36, 2);  // in the middle of the 72-pixel drawing
  EXPECT_GE(maxY - minY, 40);            // along most of the bar's length

  Glyph apart;
  apart.strokes = {{{0, 0}, {0, 20}}, {{8, 0}, {8, 20}}};
  EXPECT_EQ(centreLineOf(apart).strokes.size(), 2u);
  EXPECT_TRUE(centreLineOf(Glyph{}).strokes.empty());

  // The installed script font shades its digits with three to six lines;
  // their centre lines have one to three, the 0 a single closed stroke.
  std::string error;
  const auto script = loadSingleLineFont("/usr/share/hershey-fonts/scripts.jhf", &error);
  if (!script) GTEST_SKIP() << error;
  for (int digit = 0; digit <= 9; ++digit) {
    SCOPED_TRACE(digit);
    EXPECT_GE((*script)[digit].strokes.size(), 3u);
    const Glyph g = centreLineOf((*script)[digit]);
    EXPECT_GE(g.strokes.size(), 1u);
    EXPECT_LE(g.strokes.size(), 3u);
    EXPECT_EQ(generateArea({g, g, g, g, g, g, g, g, g, g}, digit, 3).strokes.size(), g.strokes.size());
  }
  EXPECT_EQ(centreLineOf((*script)[0]).strokes.size(), 1u);
}

TEST(StrokeGenerator, PointsFollowTheSpacing) {
  auto glyphs = parseSingleLineFont(fontText(26, 1), nullptr);
  ASSERT_TRUE(glyphs);
  const Area a = generateArea(*glyphs, 1, 5);
  const Variation v = variationFor(1, 5);
  ASSERT_EQ(a.strokes.size(), 1u);
  const auto& s = a.strokes[0];
  // A straight bar: neighbouring points lie `spacing` apart, give or take
  // the jitter; the last may be closer.
  for (size_t i = 2; i + 2 < s.size(); i += 2) {
    const double d = std::hypot(s[i] - s[i - 2], s[i + 1] - s[i - 1]);
    EXPECT_NEAR(d, v.spacing, 1.5);
  }
}

// The scenario's touch lines give back every stroke point by point, one
// touch per stroke and one line a frame, in stage points.
TEST(StrokeGenerator, ScenarioLinesReplayTheLaidOutStrokes) {
  auto glyphs = parseSingleLineFont(fontText(26, 1), nullptr);
  ASSERT_TRUE(glyphs);
  std::string error;
  const auto areas = layoutText(*glyphs, "-1.5", 3, &error);
  ASSERT_TRUE(areas) << error;
  ASSERT_EQ(areas->size(), 4u);
  for (size_t i = 1; i < areas->size(); ++i) EXPECT_GT((*areas)[i].left, (*areas)[i - 1].right - 2 * kPadding);
  int64_t next = 0;
  const std::string lines = scenarioLines(*areas, 100, 50, 2, 5, &next);
  std::vector<std::vector<double>> replayed;
  int64_t frame = 5;
  size_t at = 0;
  while (at < lines.size()) {
    const size_t end = lines.find('\n', at);
    char phase[8] = {};
    long long f = 0;
    int id = -1;
    double x = 0, y = 0;
    ASSERT_EQ(std::sscanf(lines.substr(at, end - at).c_str(), "frame %lld touch %7s %d %lf %lf", &f, phase, &id, &x, &y), 5);
    EXPECT_EQ(f, frame++);
    EXPECT_EQ(id, 0);
    const std::string p = phase;
    if (p == "down") replayed.emplace_back();
    if (p != "up") replayed.back().insert(replayed.back().end(), {(x - 100) / 2, (y - 50) / 2});
    at = end + 1;
  }
  EXPECT_EQ(next, frame);
  std::vector<std::vector<double>> written;
  for (const Area& a : *areas)
    for (const auto& s : a.strokes) written.push_back(s);
  ASSERT_EQ(replayed.size(), written.size());
  for (size_t k = 0; k < written.size(); ++k) {
    ASSERT_EQ(replayed[k].size(), written[k].size()) << k;
    for (size_t j = 0; j < written[k].size(); ++j) EXPECT_NEAR(replayed[k][j], written[k][j], 1e-9);
  }
  EXPECT_FALSE(layoutText(*glyphs, "1+2", 3, &error));
  EXPECT_NE(error.find('+'), std::string::npos);
}

// The handwriting variants: the plain one is the font as ever; the form
// variants change only their own digit, the hand variants every digit.
TEST(StrokeGenerator, VariantsChangeWhatTheyNameAndNothingElse) {
  auto glyphs = parseSingleLineFont(fontText(26, 1), nullptr);
  ASSERT_TRUE(glyphs);
  struct Case {
    const char* name;
    int digit;  // the only digit changed, or -1 for all
  } cases[] = {{"none", 10}, {"open4", 4}, {"crossed7", 7}, {"footed1", 1},
               {"slanted", -1}, {"shaky", -1}, {"fast", -1}};
  for (const Case& c : cases) {
    Variant v;
    ASSERT_TRUE(variantNamed(c.name, &v)) << c.name;
    for (int d = 0; d < 10; ++d) {
      const bool changed = toJson(generateArea(*glyphs, d, 4, v)) != toJson(generateArea(*glyphs, d, 4));
      EXPECT_EQ(changed, c.digit == -1 || c.digit == d) << c.name << " digit " << d;
    }
  }
  Variant v;
  EXPECT_FALSE(variantNamed("bold", &v));
  // An open 4 is two strokes; a crossed 7 and a footed 1 gain one.
  EXPECT_EQ(generateArea(*glyphs, 4, 4, Variant::OpenFour).strokes.size(), 2u);
  EXPECT_EQ(generateArea(*glyphs, 7, 4, Variant::CrossedSeven).strokes.size(),
            generateArea(*glyphs, 7, 4).strokes.size() + 1);
}

}  // namespace
}  // namespace tq::strokegen
