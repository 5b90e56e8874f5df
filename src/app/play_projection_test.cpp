// tq-play with the projdoc movie: a card of four coloured squares turned in
// 3D a little further each frame, drawn through its cached image projected
// on the stage. Each frame is checked against where the script says the
// card's corners land (local3DToGlobal): just inside each corner the
// corner's square shows, just outside the white stage; the image is painted
// once and only composited afterwards (--cache-log); objects between 3D ones
// become 3D; and the frames against
// reviewed goldens under testdata/ (TQ_UPDATE_GOLDENS=1 rewrites them;
// review them). And the stage as its window shows it: the display's content
// scale and a full-screen window letterboxed into its drawable.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "surface/image/golden_png_test_support.h"
#include "movie_writer.h"
#include "play_capture_support.h"
#include "play_gl_compare_support.h"
#include "play_test_support.h"

namespace projdoc::gen {
extern tq::pc::AotAbcInfo kRecord;
}

namespace tq {
namespace {

using namespace tq::moviewriter;

// 500 x 500 pixels (the default perspective's frame) unless told, the card
// made by the document class.
std::vector<uint8_t> projectionMovie(int32_t widthTwips = 10000, int32_t heightTwips = 10000,
                                     const char* documentClass = "tq.projdoc.Doc") {
  MovieWriter m(14);
  m.frameHeader(0, widthTwips, 0, heightTwips, 60 << 8, 1).fileAttributes(8);
  m.backgroundColor(0xffffff);
  m.doScriptBlock(0, "", testing::recordStubOf(projdoc::gen::kRecord));
  m.symbolClass({{0, documentClass}});
  m.showFrame().end();
  return m.file(BodyForm::kPlain);
}

// The corners traced after each "3D" or "frame" line, in order.
std::vector<std::vector<std::pair<double, double>>> cornersOf(const std::string& out) {
  std::vector<std::vector<std::pair<double, double>>> frames;
  std::istringstream in(out);
  for (std::string l; std::getline(in, l);) {
    if (l.rfind("trace: 3D", 0) == 0 || l.rfind("trace: frame", 0) == 0) frames.emplace_back();
    double x = 0, y = 0;
    if (!frames.empty() && std::sscanf(l.c_str(), "trace: corner %lf %lf", &x, &y) == 2) frames.back().push_back({x, y});
  }
  return frames;
}

uint32_t rgbAt(const GoldenImage& g, int x, int y) {
  if (x < 0 || y < 0 || x >= g.w || y >= g.h) return 0xdeadbeef;  // off the frame
  const uint8_t* p = &g.rgba[(size_t(y) * size_t(g.w) + size_t(x)) * 4];
  return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
}

// The colour just inside each corner the script reports is that corner's
// square, just outside the white stage.
void expectCornerColours(const GoldenImage& frame, const std::vector<std::pair<double, double>>& c) {
  const uint32_t colours[4] = {0xFF0000u, 0x00C000u, 0xFFD000u, 0x0000FFu};  // corner order: tl, tr, br, bl
  ASSERT_EQ(c.size(), 4u);
  double cx = 0, cy = 0;
  for (const auto& p : c) cx += p.first / 4, cy += p.second / 4;
  for (int k = 0; k < 4; ++k) {
    const double dx = cx - c[size_t(k)].first, dy = cy - c[size_t(k)].second, len = std::hypot(dx, dy);
    const int ix = int(std::lround(c[size_t(k)].first + dx / len * 6)), iy = int(std::lround(c[size_t(k)].second + dy / len * 6));
    const int ox = int(std::lround(c[size_t(k)].first - dx / len * 4)), oy = int(std::lround(c[size_t(k)].second - dy / len * 4));
    EXPECT_EQ(rgbAt(frame, ix, iy), colours[k]) << "inside corner " << k << " at " << ix << "," << iy;
    EXPECT_EQ(rgbAt(frame, ox, oy), 0xFFFFFFu) << "outside corner " << k << " at " << ox << "," << oy;
  }
}

// The card's image is painted once (--cache-log); every turn after only
// composites it again.
void expectPaintedOnceThenComposited(const std::string& out, int frames) {
  std::vector<std::string> steps;
  std::istringstream in(out);
  for (std::string l; std::getline(in, l);)
    if (l.rfind("cache step ", 0) == 0) steps.push_back(l);
  ASSERT_EQ(steps.size(), size_t(frames)) << out;
  EXPECT_EQ(steps[0], "cache step 1: 1 painted, 1 composited");
  for (size_t i = 1; i < steps.size(); ++i)
    EXPECT_EQ(steps[i], "cache step " + std::to_string(i + 1) + ": 0 painted, 1 composited");
}

TEST(PlayProjection, ACardTurnedIn3DLandsWhereItsCornersAre) {
  testing::CaptureBundle bundle("proj");
  const int kFrames = 4;
  testing::CapturedRun r = bundle.play(TQ_PLAY_PATH, projectionMovie(), kFrames, "--cache-log");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("trace: 3D 30 0 150 150\n"), std::string::npos) << r.out;
  // The stage point of (150, 50) maps back onto the card's plane there.
  EXPECT_NE(r.out.find("trace: globalToLocal3D 150.0 50.0 0.0\n"), std::string::npos) << r.out;
  const auto corners = cornersOf(r.out);
  ASSERT_GE(corners.size(), size_t(kFrames)) << r.out;
  // The pixel bounds cover the corners as seen, rounded outwards.
  double bx = 0, by = 0, bw = 0, bh = 0;
  const size_t at = r.out.find("trace: pixelBounds ");
  ASSERT_NE(at, std::string::npos) << r.out;
  ASSERT_EQ(std::sscanf(r.out.c_str() + at, "trace: pixelBounds %lf %lf %lf %lf", &bx, &by, &bw, &bh), 4);
  ASSERT_EQ(corners[0].size(), 4u);
  double x0 = 1e9, x1 = -1e9, y0 = 1e9, y1 = -1e9;
  for (const auto& p : corners[0])
    x0 = std::min(x0, p.first), x1 = std::max(x1, p.first), y0 = std::min(y0, p.second), y1 = std::max(y1, p.second);
  EXPECT_NEAR(bx, x0, 1.0);
  EXPECT_NEAR(by, y0, 1.0);
  EXPECT_NEAR(bx + bw, x1, 1.0);
  EXPECT_NEAR(by + bh, y1, 1.0);
  // getBounds from the movie is the projected outline itself; in its own
  // space the card stays flat.
  const size_t gb = r.out.find("trace: getBounds ");
  ASSERT_NE(gb, std::string::npos) << r.out;
  ASSERT_EQ(std::sscanf(r.out.c_str() + gb, "trace: getBounds %lf %lf %lf %lf", &bx, &by, &bw, &bh), 4);
  EXPECT_NEAR(bx, x0, 0.1);
  EXPECT_NEAR(by, y0, 0.1);
  EXPECT_NEAR(bx + bw, x1, 0.1);
  EXPECT_NEAR(by + bh, y1, 0.1);
  EXPECT_LT(bw, 199.0);  // turned, it is narrower than flat
  EXPECT_NE(r.out.find("trace: ownRect 0 0 200 200\n"), std::string::npos) << r.out;
  // The objects between 3D ones become 3D: the sprite between a 3D shelf
  // and a grandchild given a depth (keeping its place), the holder of a
  // turned sprite moved under the shelf, but not the holder's 2D leaf.
  for (const char* line : {"trace: chain before 0\n", "trace: chain after 1 10 1\n", "trace: moved before 0\n",
                           "trace: moved after 1 0\n"})
    EXPECT_NE(r.out.find(line), std::string::npos) << line << r.out;
  ASSERT_EQ(r.frames.size(), size_t(kFrames)) << r.out;
  for (int i = 0; i < kFrames; ++i) {
    SCOPED_TRACE("frame " + std::to_string(i));
    // Frame i shows the card as turned when frame i was drawn: the
    // constructor's corners for the first, then each enterFrame's.
    expectCornerColours(r.frames[size_t(i)], corners[size_t(i)]);
    checkGoldenImage(TQ_PLAY_GOLDEN_DIR, "projection_" + std::to_string(i), r.frames[size_t(i)]);
  }
  expectPaintedOnceThenComposited(r.out, kFrames);
}

// Under the GL renderer the card is drawn in perspective from its image as
// the rasterizer draws it (before, it was drawn flat): each frame agrees
// with the default run's away from the card's edges, the corners show their
// squares just inside and the stage just outside, and the image is still
// painted once and composited every frame after. The last frame (the card
// seen through its own perspective) is kept as a reviewed golden.
TEST(PlayProjection, TheGlRendererDrawsTheCardInPerspectiveAsTheRasterizer) {
  testing::CaptureBundle bundle("proj-gl");
  const int kFrames = 4;
  testing::CapturedRun soft = bundle.play(TQ_PLAY_PATH, projectionMovie(), kFrames, "");
  testing::CapturedRun gl = bundle.play(TQ_PLAY_PATH, projectionMovie(), kFrames, "--cache-log --renderer gl");
  ASSERT_EQ(soft.status, 0) << soft.out;
  ASSERT_EQ(gl.status, 0) << gl.out;
  ASSERT_EQ(gl.frames.size(), size_t(kFrames)) << gl.out;
  ASSERT_EQ(soft.frames.size(), size_t(kFrames)) << soft.out;
  const auto corners = cornersOf(gl.out);
  ASSERT_GE(corners.size(), size_t(kFrames)) << gl.out;
  for (int i = 0; i < kFrames; ++i) {
    SCOPED_TRACE("frame " + std::to_string(i));
    const testing::GlFrameDifference d = testing::compareGlFrame(soft.frames[size_t(i)], gl.frames[size_t(i)]);
    std::printf("frame %d: interior worst %d at (%d,%d), %d edge pixels worst %d\n", i, d.interiorWorst, d.worstX,
                d.worstY, d.edgePixels, d.edgeWorst);
    ASSERT_TRUE(d.sameSize);
    EXPECT_LE(d.interiorWorst, 4) << "at " << d.worstX << "," << d.worstY;
    expectCornerColours(gl.frames[size_t(i)], corners[size_t(i)]);
  }
  expectPaintedOnceThenComposited(gl.out, kFrames);
  checkGoldenImage(TQ_PLAY_GOLDEN_DIR, "gl_projection_3", gl.frames.back());
}

// On a 640 x 360 stage the stage's perspective is centred on the stage and
// its focal length fits the stage's width: the card's right edge (turned 30
// degrees, 100 pixels deep) lands where that eye sees it, and is drawn there.
TEST(PlayProjection, TheStagePerspectiveFollowsTheMoviesStage) {
  testing::CaptureBundle bundle("proj-wide");
  testing::CapturedRun r = bundle.play(TQ_PLAY_PATH, projectionMovie(12800, 7200), 1, "");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("trace: stageCentre 320 180\n"), std::string::npos) << r.out;
  // The script's mapping and the drawing agree on that eye.
  EXPECT_NE(r.out.find("trace: globalToLocal3D 150.0 50.0 0.0\n"), std::string::npos) << r.out;
  const auto corners = cornersOf(r.out);
  ASSERT_GE(corners.size(), 1u) << r.out;
  const auto& c = corners[0];
  ASSERT_EQ(c.size(), 4u) << r.out;  // tl, tr, br, bl
  const double f = 320.0 / std::tan(27.5 * 3.141592653589793 / 180.0);
  const double px = 150.0 + 200.0 * std::cos(30.0 * 3.141592653589793 / 180.0);
  bool matched = false;
  for (double z : {100.0, -100.0}) {
    auto at = [&](double x, double y) { return std::make_pair(320 + (x - 320) * f / (f + z), 180 + (y - 180) * f / (f + z)); };
    const auto tr = at(px, 150), br = at(px, 350);
    matched = matched || (std::abs(tr.first - c[1].first) < 0.05 && std::abs(tr.second - c[1].second) < 0.05 &&
                          std::abs(br.first - c[2].first) < 0.05 && std::abs(br.second - c[2].second) < 0.05);
  }
  EXPECT_TRUE(matched) << r.out;
  ASSERT_EQ(r.frames.size(), 1u) << r.out;
  // Just inside the right edge the card's colours, just outside the stage.
  const double midX = (c[1].first + c[2].first) / 2, midY = (c[1].second + c[2].second) / 2;
  EXPECT_NE(rgbAt(r.frames[0], int(std::lround(midX - 4)), int(std::lround(midY - 30))), 0xFFFFFFu);
  EXPECT_EQ(rgbAt(r.frames[0], int(std::lround(midX + 4)), int(std::lround(midY - 30))), 0xFFFFFFu);
}

// A card turned in 3D inside a box turned in 3D is drawn in 3D with the
// box: its corners land where the script's local3DToGlobal puts them
// (through both turns and the perspective once), every frame as the box
// turns further; the two images are painted once and only composited
// after; the frames against reviewed goldens.
TEST(PlayProjection, ACardInsideATurnedBoxIsDrawnIn3DWithIt) {
  testing::CaptureBundle bundle("proj-nested");
  const int kFrames = 4;
  testing::CapturedRun r =
      bundle.play(TQ_PLAY_PATH, projectionMovie(10000, 10000, "tq.projdoc.Nested"), kFrames, "--cache-log");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("trace: 3D 20 -30\n"), std::string::npos) << r.out;
  const auto corners = cornersOf(r.out);
  ASSERT_GE(corners.size(), size_t(kFrames)) << r.out;
  std::vector<std::string> steps;
  std::istringstream in(r.out);
  for (std::string l; std::getline(in, l);)
    if (l.rfind("cache step ", 0) == 0) steps.push_back(l);
  ASSERT_EQ(steps.size(), size_t(kFrames)) << r.out;
  EXPECT_EQ(steps[0], "cache step 1: 2 painted, 2 composited");
  for (size_t i = 1; i < steps.size(); ++i)
    EXPECT_EQ(steps[i], "cache step " + std::to_string(i + 1) + ": 0 painted, 2 composited");
  ASSERT_EQ(r.frames.size(), size_t(kFrames)) << r.out;
  for (int i = 0; i < kFrames; ++i) {
    SCOPED_TRACE("frame " + std::to_string(i));
    expectCornerColours(r.frames[size_t(i)], corners[size_t(i)]);
    checkGoldenImage(TQ_PLAY_GOLDEN_DIR, "projection_nested_" + std::to_string(i), r.frames[size_t(i)]);
  }
  // The GL renderer draws it there too, agreeing away from edges.
  testing::CapturedRun gl = bundle.play(TQ_PLAY_PATH, projectionMovie(10000, 10000, "tq.projdoc.Nested"), kFrames,
                                        "--renderer gl");
  ASSERT_EQ(gl.status, 0) << gl.out;
  ASSERT_EQ(gl.frames.size(), size_t(kFrames)) << gl.out;
  for (int i = 0; i < kFrames; ++i) {
    SCOPED_TRACE("gl frame " + std::to_string(i));
    const testing::GlFrameDifference d = testing::compareGlFrame(r.frames[size_t(i)], gl.frames[size_t(i)]);
    ASSERT_TRUE(d.sameSize);
    EXPECT_LE(d.interiorWorst, 4) << "at " << d.worstX << "," << d.worstY;
    expectCornerColours(gl.frames[size_t(i)], corners[size_t(i)]);
  }
}

// The stage as the window shows it (tq.projdoc.Sizes on a 200 x 100 point
// stage, filled red with a blue 20 x 20 square at its top left): the last
// frame shows the stage `scale` pixels a point at (x, y) of the frame,
// white beyond it where the frame goes on.
void expectStageAt(const GoldenImage& g, int x, int y, int scale, uint32_t behind = 0xFFFFFFu) {
  const int x1 = x + 200 * scale, y1 = y + 100 * scale, b = 20 * scale;
  // Through the red's window: the 3D layer (or the background without one).
  EXPECT_EQ(rgbAt(g, x + 50 * scale, y + 15 * scale), behind) << "behind the display list";
  EXPECT_EQ(rgbAt(g, x + 1, y + 1), 0x0000FFu) << "square";
  EXPECT_EQ(rgbAt(g, x + b - 2, y + b - 2), 0x0000FFu) << "square's far corner";
  EXPECT_EQ(rgbAt(g, x + b + 1, y + 1), 0xFF0000u) << "right of the square";
  EXPECT_EQ(rgbAt(g, x + 1, y + b + 1), 0xFF0000u) << "below the square";
  EXPECT_EQ(rgbAt(g, x1 - 2, y1 - 2), 0xFF0000u) << "stage's far corner";
  if (x > 0) {
    EXPECT_EQ(rgbAt(g, x - 1, y + b + 1), 0xFFFFFFu) << "left of the stage";
  }
  if (y > 0) {
    EXPECT_EQ(rgbAt(g, x + b + 1, y - 1), 0xFFFFFFu) << "above the stage";
  }
  if (x1 < g.w) {
    EXPECT_EQ(rgbAt(g, x1, y1 - 2), 0xFFFFFFu) << "right of the stage";
  }
  if (y1 < g.h) {
    EXPECT_EQ(rgbAt(g, x1 - 2, y1), 0xFFFFFFu) << "below the stage";
  }
}

// The last "sizes" line (the stage's sizes and scale seen by script).
std::string lastSizes(const std::string& out) {
  const size_t at = out.rfind("trace: sizes ");
  if (at == std::string::npos) return "";
  return out.substr(at, out.find('\n', at) - at);
}

// The display's content scale reaches the view, the frames and the stage's
// sizes: without --size the window is the movie's size in pixels at the
// scale (show all fills it), no-scale content is drawn that many pixels a
// point (centred in the window), and the stage's sizes are in points.
TEST(PlayStageWindow, TheContentScaleSizesTheViewAndTheStageInPoints) {
  testing::CaptureBundle bundle("stage-scale");
  struct Row {
    const char* options;
    int w, h;  // the frame
    int x, y, scale;  // where the stage shows, pixels a point
    const char* sizes;
  };
  const Row rows[] = {
      {"", 200, 100, 0, 0, 1, "trace: sizes 200 100 200 100 1"},
      {"--content-scale 2", 400, 200, 0, 0, 2, "trace: sizes 200 100 200 100 2"},
      {"--size 600x300 --scale-mode no-scale", 600, 300, 200, 100, 1, "trace: sizes 600 300 600 300 1"},
      {"--size 600x300 --scale-mode no-scale --content-scale 2", 600, 300, 100, 50, 2,
       "trace: sizes 300 150 300 150 2"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.options);
    testing::CapturedRun r = bundle.play(TQ_PLAY_PATH, projectionMovie(4000, 2000, "tq.projdoc.Sizes"), 2, row.options);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(lastSizes(r.out), row.sizes) << r.out;
    // The software renderer makes no 3D context.
    EXPECT_NE(r.out.find("trace: no context 3702\n"), std::string::npos) << r.out;
    ASSERT_FALSE(r.frames.empty()) << r.out;
    const GoldenImage& g = r.frames.back();
    ASSERT_EQ(g.w, row.w);
    ASSERT_EQ(g.h, row.h);
    expectStageAt(g, row.x, row.y, row.scale);
  }
}

// A full-screen window under the GL renderer at content scale 1 is
// letterboxed into its drawable: scaled by the smaller of the two ratios
// and centred along the other side (offsets both ways); a drawable without
// area leaves the view as the window has it, and so does a content scale
// other than 1 or a context without a GPU renderer (direct). The frames are the drawable's size; the stage's sizes are
// the window's (in pixels in full screen), the full-screen sizes the
// drawable's over the content scale. The 3D layer's back buffer asked for
// at the best resolution is made at the content scale, and the layer
// covers the same stage points however the stage is mapped: its green
// shows through the red's window, never in the bars.
TEST(PlayStageWindow, AFullScreenWindowIsLetterboxedIntoItsDrawable) {
  testing::CaptureBundle bundle("stage-letterbox");
  struct Row {
    const char* options;
    int w, h;
    int x, y, scale;
    const char* sizes;
    const char* backBuffer;
  };
  const Row rows[] = {
      {"--full-screen 400x400", 400, 400, 0, 100, 2, "trace: sizes 200 100 400 400 1", "trace: back buffer 64 32"},
      {"--full-screen 600x200", 600, 200, 100, 0, 2, "trace: sizes 200 100 600 200 1", "trace: back buffer 64 32"},
      {"--full-screen 0x0", 200, 100, 0, 0, 1, "trace: sizes 200 100 200 100 1", "trace: back buffer 64 32"},
      {"--full-screen 400x400 --content-scale 2", 400, 400, 0, 0, 2, "trace: sizes 400 200 200 200 2",
       "trace: back buffer 128 64"},
      // The direct context has no GPU renderer: the view is not fitted.
      {"--full-screen 400x400 --renderer direct", 400, 400, 0, 0, 1, "trace: sizes 200 100 400 400 1",
       "trace: back buffer 64 32"},
      // Nor is it at another content scale; the layer is placed for the
      // stage drawn in software at that scale.
      {"--renderer direct --content-scale 2", 400, 200, 0, 0, 2, "trace: sizes 200 100 200 100 2",
       "trace: back buffer 128 64"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.options);
    testing::CapturedRun r = bundle.play(TQ_PLAY_PATH, projectionMovie(4000, 2000, "tq.projdoc.Sizes"), 2,
                                         std::string("--renderer gl ") + row.options);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(lastSizes(r.out), row.sizes) << r.out;
    EXPECT_NE(r.out.find(std::string(row.backBuffer) + "\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Error #"), std::string::npos) << r.out;
    ASSERT_FALSE(r.frames.empty()) << r.out;
    const GoldenImage& g = r.frames.back();
    ASSERT_EQ(g.w, row.w);
    ASSERT_EQ(g.h, row.h);
    expectStageAt(g, row.x, row.y, row.scale, 0x00FF00u);
    if (row.x > 0 || row.y > 0) {
      EXPECT_EQ(rgbAt(g, 10, 10), 0xFFFFFFu) << "the bar where the layer's window pixels would be";
    }
  }
}

}  // namespace
}  // namespace tq
