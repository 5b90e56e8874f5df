#include "text/antialias/ideograph_fit.h"

#include <gtest/gtest.h>

#include <vector>

#include "text/antialias/test_support.h"

namespace tq::text {
namespace {

// pixelScale 30: stems up to 3 px pair, thin stems widen to a whole pixel;
// pixelScale 14: they widen to half a pixel only.
TEST(IdeographFit, NeighbourStemsKeepARowBetweenThem) {
  PathBuilder b;
  b.rect(0, 3.3f, 10, 3.7f).rect(0, 4.5f, 10, 4.9f);
  std::vector<PathRecord> path = b.records;
  ASSERT_TRUE(fitIdeographOutline(path.data(), uint32_t(path.size()), 30));
  // The first stem drops to row 2 (3.3 lies in its pixel's first half), its
  // width 0.4 becomes 1; the second stays on row 4.
  EXPECT_NEAR(path[0].y, 2.5, 1e-5);
  EXPECT_NEAR(path[2].y, 3.5, 1e-5);
  EXPECT_NEAR(path[4].y, 2.5, 1e-5);  // the repeated closing point follows the first
  EXPECT_NEAR(path[5].y, 4.5, 1e-5);
  EXPECT_NEAR(path[7].y, 5.5, 1e-5);
  EXPECT_EQ(path[1].x, 10);  // no vertical stem: x stays
}

TEST(IdeographFit, ThinStemsWidenWithTheScale) {
  struct Case {
    float scale, width;
  } cases[] = {{30, 1}, {40, 1}, {14, 0.5f}, {10, 0.5f}, {22, 0.75f}};
  for (const Case& c : cases) {
    PathBuilder b;
    b.rect(0, 5.2f, 10, 5.6f);
    std::vector<PathRecord> path = b.records;
    ASSERT_TRUE(fitIdeographOutline(path.data(), uint32_t(path.size()), c.scale));
    EXPECT_NEAR(path[0].y, 5.5, 1e-5) << c.scale;
    EXPECT_NEAR(path[2].y - path[0].y, c.width, 1e-5) << c.scale;
  }
}

TEST(IdeographFit, NestedContoursShareTheOuterEdges) {
  PathBuilder b;
  b.rect(0, 0, 10, 10).rect(2, 2, 8, 8, true);
  std::vector<PathRecord> path = b.records;
  ASSERT_TRUE(fitIdeographOutline(path.data(), uint32_t(path.size()), 30));
  // The outer top edge and the counter's top edge form a 2 px stem at row 0.
  EXPECT_NEAR(path[0].y, 0.5, 1e-5);
  EXPECT_NEAR(path[5].y, 2.5, 1e-5);
}

// A contour that does not repeat its first point keeps its last point,
// which takes part in its edge and is fitted with it.
TEST(IdeographFit, UnclosedContourKeepsItsLastPoint) {
  PathBuilder b;
  b.move(0, 3.3f).line(10, 3.3f).line(10, 3.7f).line(0, 3.7f);
  std::vector<PathRecord> path = b.records;
  ASSERT_TRUE(fitIdeographOutline(path.data(), uint32_t(path.size()), 30));
  EXPECT_NEAR(path[0].y, 3.5, 1e-5);
  EXPECT_NEAR(path[2].y, 4.5, 1e-5);
  EXPECT_EQ(path[3].y, path[2].y);
  EXPECT_EQ(path[3].x, 0);
}

TEST(IdeographFit, PathsItCannotFit) {
  struct Case {
    const char* name;
    std::vector<PathRecord> path;
  };
  std::vector<Case> cases = {
      {"starts with a line", {{kPathLineTo, 1, 1, 0, 0}, {kPathLineTo, 5, 1, 0, 0}}},
      {"a move-to alone first", {{kPathMoveTo, 1, 1, 0, 0}, {kPathMoveTo, 2, 2, 0, 0}, {kPathLineTo, 5, 2, 0, 0}}},
      {"empty", {}},
  };
  for (Case& c : cases) {
    std::vector<PathRecord> before = c.path;
    EXPECT_FALSE(fitIdeographOutline(c.path.data(), uint32_t(c.path.size()), 30)) << c.name;
  }
}

// A glyph the fitter refuses is drawn unfitted, not left clear.
TEST(IdeographFit, UnfittableGlyphIsDrawnUnfitted) {
  PathBuilder b;
  b.line(1, 1);  // a path that starts with a line-to
  b.rect(1, 1, 7, 7);
  OutlinePtr o = rawOutline(b);
  GlyphRenderParams p = pixelParams(-0.5f, 0.5f);
  BitmapPtr plain(createGlyphBitmap(false, 8, 8, 0));
  renderGlyph(o.get(), p, plain.get());
  p.gridFit = kGridFitIdeograph;
  p.pixelScale = 20;
  BitmapPtr fitted(createGlyphBitmap(false, 8, 8, 0));
  renderGlyph(o.get(), p, fitted.get());
  EXPECT_EQ(fitted->pixels[4 * 8 + 4], 255);
  for (int k = 0; k < 64; ++k) EXPECT_EQ(fitted->pixels[k], plain->pixels[k]) << k;
}

// Long hostile paths are left unfitted in bounded time.
TEST(IdeographFit, LongPathsAreNotFitted) {
  PathBuilder b;
  for (int k = 0; k < 1000; ++k) b.rect(0, float(k % 17), 10, float(k % 17) + 0.4f);
  std::vector<PathRecord> path = b.records;
  EXPECT_FALSE(fitIdeographOutline(path.data(), uint32_t(path.size()), 30));
  std::vector<PathRecord> shorter(path.begin(), path.begin() + 2000);
  EXPECT_TRUE(fitIdeographOutline(shorter.data(), uint32_t(shorter.size()), 30));
}

}  // namespace
}  // namespace tq::text
