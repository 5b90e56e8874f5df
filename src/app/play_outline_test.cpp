// The outlines tq-play draws over the stage, through the real driver on
// every renderer (software, GL at 4 and 0 samples, direct): the yellow
// focus rectangle after a scripted Tab, and the redraw-region outline a
// movie asks for. The other renderers' frames against the default run's,
// as the scene table compares them: the outlines sit on whole pixels, so
// they agree exactly there.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "surface/image/golden_png_test_support.h"
#include "movie_writer.h"
#include "play_capture_support.h"
#include "play_gl_compare_support.h"
#include "play_test_support.h"
#include "player/display/player_stage/scene_movie.h"
#include "stage/render/test_shapes.h"

namespace renderdoc::gen {
extern tq::pc::AotAbcInfo kRecord;
}

namespace tq {
namespace {

namespace fs = std::filesystem;
using namespace tq::moviewriter;

uint32_t rgbAt(const GoldenImage& g, int x, int y) {
  const size_t i = (size_t(y) * size_t(g.w) + size_t(x)) * 4;
  return uint32_t(g.rgba[i]) << 16 | uint32_t(g.rgba[i + 1]) << 8 | g.rgba[i + 2];
}

class PlayOutlines : public ::testing::Test {
 protected:
  testing::CaptureBundle bundle{"outlines"};
  const char* renderers[4] = {"", "--renderer gl", "--renderer gl --gl-samples 0", "--renderer direct"};
};

// Tab puts the focus on the timeline button (its over state shows) and
// the yellow rectangle three pixels thick inside the button's bounds (30 to
// 70 pixels); before it, none. Every renderer draws the same pixels.
TEST_F(PlayOutlines, ATabbedButtonShowsTheFocusRectangleOnEveryRenderer) {
  const fs::path scenario = bundle.dir / "tab.txt";
  std::ofstream(scenario) << "frame 1 key down 43\nframe 1 key up 43\nat 500 quit\n";
  const std::vector<uint8_t> movie = testing::buttonMovie(10, false).file(BodyForm::kZlib);
  std::vector<testing::CapturedRun> runs;
  for (const char* r : renderers) {
    SCOPED_TRACE(r);
    runs.push_back(bundle.play(TQ_PLAY_PATH, movie, 100, std::string(r) + " --scenario " + scenario.string()));
    const testing::CapturedRun& run = runs.back();
    ASSERT_EQ(run.status, 0) << run.out;
    ASSERT_GE(run.frames.size(), 2u) << run.out;
    const GoldenImage& before = run.frames[0];
    const GoldenImage& after = run.frames[1];
    EXPECT_EQ(rgbAt(before, 31, 50), 0x808080u);
    for (int x = 28; x < 72; ++x) {
      const bool bar = (x >= 30 && x <= 32) || (x >= 67 && x <= 69);
      EXPECT_EQ(rgbAt(after, x, 50), bar ? 0xffff00u : x >= 30 && x < 70 ? 0x20a020u : 0xffffffu) << x;
      EXPECT_EQ(rgbAt(after, 50, x), bar ? 0xffff00u : x >= 30 && x < 70 ? 0x20a020u : 0xffffffu) << x;
    }
    EXPECT_EQ(rgbAt(after, 30, 30), 0xffff00u) << "square corners";
    EXPECT_EQ(rgbAt(after, 69, 69), 0xffff00u);
  }
  for (size_t i = 1; i < runs.size(); ++i) {
    SCOPED_TRACE(renderers[i]);
    ASSERT_EQ(runs[i].frames.size(), runs[0].frames.size());
    for (size_t k = 0; k < runs[0].frames.size(); ++k) {
      const testing::GlFrameDifference d = testing::compareGlFrame(runs[0].frames[k], runs[i].frames[k]);
      ASSERT_TRUE(d.sameSize);
      EXPECT_EQ(d.interiorWorst, 0) << "frame " << k << " at " << d.worstX << "," << d.worstY;
      EXPECT_EQ(d.edgeWorst, 0) << "frame " << k;
    }
  }
}

// 160 x 100 pixels: a timeline button (up grey, over green; 40 x 40
// pixels) at (30, 30) inside a sprite cached through a colour matrix that
// swaps red and blue, the sprite under a clip layer that ends at x 60; a
// second button at (100, 30) on the stage itself. Three Tabs: into the
// cached sprite, out to the second button, back in.
std::vector<uint8_t> cachedFocusMovie() {
  MovieWriter w(10);
  w.frameHeader(0, 3200, 0, 2000, 24 << 8, 1);
  w.backgroundColor(0xffffff);
  w.tag(83, testing::rectangleBody(1, 0, 0, 800, 800, 0x808080ff));
  w.tag(83, testing::rectangleBody(2, 0, 0, 800, 800, 0x20a020ff));
  w.tag(83, testing::rectangleBody(3, 0, 0, 800, 800, 0x2040d0ff));
  w.tag(83, testing::rectangleBody(4, 0, 0, 800, 800, 0x000000ff));
  w.tag(83, testing::rectangleBody(5, 0, 0, 1200, 2000, 0x000000ff));
  w.defineButton(10, {{0x1, 1, 1, {}, {}}, {0x2, 2, 1, {}, {}}, {0x4, 3, 1, {}, {}}, {0x8, 4, 2, {}, {}}});
  auto place = [](uint16_t depth, uint16_t id, int32_t tx, int32_t ty) {
    MovieWriter::Placement p;
    p.depth = depth;
    p.character = id;
    p.matrix = TagBody::Matrix{};
    p.matrix->tx = tx;
    p.matrix->ty = ty;
    return p;
  };
  MovieWriter sprite(10);
  sprite.placeObject2(place(1, 10, 600, 600)).showFrame();
  w.defineSprite(30, sprite);
  MovieWriter::Placement clip = place(1, 5, 0, 0);
  clip.clipDepth = 2;
  w.placeObject2(clip);
  MovieWriter::Placement cached = place(2, 30, 0, 0);
  cached.cacheAsBitmap = 1;
  const float swapRedBlue[20] = {0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0};
  cached.filters = std::vector<MovieWriter::Placement::Filter>{MovieWriter::colorMatrixFilter(swapRedBlue)};
  w.placeObject3(cached);
  w.placeObject2(place(3, 10, 2000, 600));
  w.showFrame().end();
  return w.file(BodyForm::kZlib);
}

// The focus rectangle of a button inside a cached, filtered and clipped
// sprite is drawn into the sprite's image: its colour matrix turns the
// yellow cyan and the clip layer cuts the right-hand bar away (over the
// finished stage it would be yellow on both sides). The focus leaving the
// sprite takes the outline out of its image (the first button shows grey
// where its bars were) and coming back puts it in again; the button on
// the stage gets its yellow outline there. Every renderer alike.
TEST_F(PlayOutlines, AFocusInsideACachedSpriteIsFilteredAndClippedWithItsImage) {
  const fs::path scenario = bundle.dir / "tabs.txt";
  std::ofstream(scenario) << "frame 1 key down 43\nframe 1 key up 43\nat 200 key down 43\nat 201 key up 43\n"
                             "at 400 key down 43\nat 401 key up 43\nat 600 quit\n";
  const std::vector<uint8_t> movie = cachedFocusMovie();
  constexpr uint32_t kGrey = 0x808080u, kGreen = 0x20a020u, kWhite = 0xffffffu, kYellow = 0xffff00u,
                     kCyan = 0x00ffffu;
  struct Expect {
    int x, y;
    uint32_t inside, outside;  // focus on the cached button, on the stage's
  };
  const Expect points[] = {
      {31, 50, kCyan, kGrey},     {50, 31, kCyan, kGrey},    {50, 68, kCyan, kGrey},  {45, 50, kGreen, kGrey},
      {68, 50, kWhite, kWhite},   {101, 50, kGrey, kYellow}, {138, 50, kGrey, kYellow},
      {120, 31, kGrey, kYellow},  {120, 50, kGrey, kGreen},
  };
  for (const char* r : renderers) {
    SCOPED_TRACE(r);
    const testing::CapturedRun run =
        bundle.play(TQ_PLAY_PATH, movie, 100, std::string(r) + " --scenario " + scenario.string());
    ASSERT_EQ(run.status, 0) << run.out;
    ASSERT_EQ(run.frames.size(), 4u) << run.out;
    EXPECT_EQ(run.out.find("Error #"), std::string::npos) << run.out;
    for (const Expect& e : points) EXPECT_EQ(rgbAt(run.frames[0], e.x, e.y), e.x < 60 || e.x >= 100 ? kGrey : kWhite);
    for (size_t k = 1; k < 4; ++k) {
      SCOPED_TRACE(k);
      for (const Expect& e : points)
        EXPECT_EQ(rgbAt(run.frames[k], e.x, e.y), k == 2 ? e.outside : e.inside) << e.x << "," << e.y;
    }
  }
}

// Script focuses a sprite (the rectangle comes, 3 pixels inside its 30 to
// 70 pixel bounds), turns the stage's focus rectangle off (it goes, the
// green sprite shows there) and on again (none comes back until the focus
// moves); each setting reads back as set. The same inside a cached sprite,
// on the rasterizer and the GPU: the rectangle goes into its image and out
// of it again with nothing else changed there.
struct FocusRectRun {
  bool cached;
  const char* renderer;
  friend void PrintTo(const FocusRectRun& r, std::ostream* os) {
    *os << (r.cached ? "cached" : "plain") << " '" << r.renderer << "'";
  }
};

class PlayFocusRectSetting : public PlayOutlines, public ::testing::WithParamInterface<FocusRectRun> {};

TEST_P(PlayFocusRectSetting, ScriptTurnsTheStagesFocusRectangleOff) {
  const auto [cached, renderer] = GetParam();
  MovieWriter m(14);
  m.frameHeader(0, 2000, 0, 2000, 60 << 8, 6).fileAttributes(8);
  m.backgroundColor(0xffffff);
  m.doScriptBlock(0, "", testing::recordStubOf(renderdoc::gen::kRecord));
  m.symbolClass({{0, "tq.renderdoc.FocusRectDoc"}});
  if (cached) {
    m.rectangleShape(1, 0, 20, 0, 20, 0xffffffff);
    MovieWriter::Placement p;
    p.depth = 1;
    p.character = 1;
    p.matrix = TagBody::Matrix{};
    p.name = "cached";
    m.placeObject2(p);
  }
  for (int i = 0; i < 6; ++i) m.showFrame();
  m.end();
  const testing::CapturedRun run = bundle.play(TQ_PLAY_PATH, m.file(BodyForm::kPlain), 6, renderer);
  ASSERT_EQ(run.status, 0) << run.out;
  // Frames are kept when something was painted: the last setting paints
  // nothing.
  ASSERT_EQ(run.frames.size(), 3u) << run.out;
  EXPECT_EQ(run.out.find("Error #"), std::string::npos) << run.out;
  std::vector<std::string> traces;
  std::istringstream lines(run.out);
  for (std::string l; std::getline(lines, l);)
    if (l.rfind("trace: ", 0) == 0) traces.push_back(l);
  EXPECT_EQ(traces, (std::vector<std::string>{"trace: stageFocusRect true", "trace: stageFocusRect false",
                                              "trace: stageFocusRect true"}))
      << run.out;
  constexpr uint32_t kGreen = 0x20a020u, kYellow = 0xffff00u;
  const bool shown[3] = {false, true, false};
  for (size_t k = 0; k < 3; ++k) {
    SCOPED_TRACE(k);
    const GoldenImage& g = run.frames[k];
    for (auto [x, y] : {std::pair{31, 50}, std::pair{68, 50}, std::pair{50, 31}, std::pair{50, 68}})
      EXPECT_EQ(rgbAt(g, x, y), shown[k] ? kYellow : kGreen) << x << "," << y;
    EXPECT_EQ(rgbAt(g, 50, 50), kGreen);
    EXPECT_EQ(rgbAt(g, 29, 50), 0xffffffu);
  }
}

// The focused sprite moved by script takes its rectangle along: 3 pixels
// inside its new 50 to 90 pixel bounds, none left where it was.
TEST_F(PlayOutlines, AFocusRectangleFollowsItsSpriteMovedByScript) {
  MovieWriter m(14);
  m.frameHeader(0, 2000, 0, 2000, 60 << 8, 6).fileAttributes(8);
  m.backgroundColor(0xffffff);
  m.doScriptBlock(0, "", testing::recordStubOf(renderdoc::gen::kRecord));
  m.symbolClass({{0, "tq.renderdoc.FocusRectDoc"}});
  m.rectangleShape(1, 0, 20, 0, 20, 0xffffffff);
  MovieWriter::Placement p;
  p.depth = 1;
  p.character = 1;
  p.name = "moved";
  m.placeObject2(p);
  for (int i = 0; i < 6; ++i) m.showFrame();
  m.end();
  const testing::CapturedRun run = bundle.play(TQ_PLAY_PATH, m.file(BodyForm::kPlain), 6, "");
  ASSERT_EQ(run.status, 0) << run.out;
  ASSERT_GE(run.frames.size(), 3u) << run.out;
  EXPECT_EQ(run.out.find("Error #"), std::string::npos) << run.out;
  constexpr uint32_t kGreen = 0x20a020u, kYellow = 0xffff00u, kWhite = 0xffffffu;
  const GoldenImage& focused = run.frames[1];
  for (auto [x, y] : {std::pair{31, 50}, std::pair{68, 50}, std::pair{50, 31}, std::pair{50, 68}})
    EXPECT_EQ(rgbAt(focused, x, y), kYellow) << x << "," << y;
  const GoldenImage& moved = run.frames[2];
  for (auto [x, y] : {std::pair{51, 50}, std::pair{88, 50}, std::pair{70, 31}, std::pair{70, 68}})
    EXPECT_EQ(rgbAt(moved, x, y), kYellow) << x << "," << y;
  EXPECT_EQ(rgbAt(moved, 70, 50), kGreen);
  EXPECT_EQ(rgbAt(moved, 31, 50), kWhite);
  EXPECT_EQ(rgbAt(moved, 49, 50), kWhite);
}

INSTANTIATE_TEST_SUITE_P(Stage, PlayFocusRectSetting,
                         ::testing::Values(FocusRectRun{false, ""}, FocusRectRun{true, ""},
                                           FocusRectRun{true, "--renderer gl"}),
                         [](const auto& info) {
                           return std::string(info.param.cached ? "Cached" : "Plain") +
                                  (info.param.renderer[0] ? "Gpu" : "Rasterizer");
                         });

// The movie asks for the outline in green in its constructor: the first
// frame outlines the whole stage (160 x 120 pixels); the sprite's move
// (40 x 30 pixels from x 10 to 60, y 20) outlines what it repaints, its old
// and new place grown by the anti-aliasing margin (x 8 to 52 and 58 to
// 102, y 18 to 52): their union's outline, cut where neither repaints;
// switched off, the whole stage repaints without one. The rasterizer
// keeps an outline it does not repaint over, the GPU draws whole frames:
// the two agree in each frame's repainted region and its outline.
TEST_F(PlayOutlines, TheRedrawRegionOutlineShowsWhatEachFrameRepaints) {
  MovieWriter m(14);
  m.frameHeader(0, 3200, 0, 2400, 60 << 8, 4).fileAttributes(8);
  m.backgroundColor(0xffffff);
  m.doScriptBlock(0, "", testing::recordStubOf(renderdoc::gen::kRecord));
  m.symbolClass({{0, "tq.renderdoc.RegionsDoc"}});
  m.showFrame().showFrame().showFrame().showFrame().showFrame().end();
  const std::vector<uint8_t> movie = m.file(BodyForm::kPlain);
  constexpr uint32_t kGreen = 0x00c000u, kBlue = 0x2040d0u, kWhite = 0xffffffu;
  std::vector<testing::CapturedRun> runs;
  for (const char* r : renderers) {
    SCOPED_TRACE(r);
    runs.push_back(bundle.play(TQ_PLAY_PATH, movie, 5, r));
    const testing::CapturedRun& run = runs.back();
    ASSERT_EQ(run.status, 0) << run.out;
    ASSERT_GE(run.frames.size(), 3u) << run.out;
    EXPECT_EQ(run.out.find("Error #"), std::string::npos) << run.out;
    const GoldenImage& first = run.frames[0];
    EXPECT_EQ(rgbAt(first, 0, 60), kGreen);
    EXPECT_EQ(rgbAt(first, 159, 60), kGreen);
    EXPECT_EQ(rgbAt(first, 80, 0), kGreen);
    EXPECT_EQ(rgbAt(first, 80, 119), kGreen);
    EXPECT_EQ(rgbAt(first, 1, 60), kWhite);
    EXPECT_EQ(rgbAt(first, 20, 30), kBlue);
    const GoldenImage& moved = run.frames[1];
    EXPECT_EQ(rgbAt(moved, 8, 30), kGreen);
    EXPECT_EQ(rgbAt(moved, 101, 30), kGreen);
    EXPECT_EQ(rgbAt(moved, 50, 18), kGreen);
    EXPECT_EQ(rgbAt(moved, 50, 51), kGreen);
    EXPECT_EQ(rgbAt(moved, 55, 18), kWhite) << "between the two rectangles";
    EXPECT_EQ(rgbAt(moved, 70, 30), kBlue);
    EXPECT_EQ(rgbAt(moved, 20, 30), kWhite);
    const GoldenImage& last = run.frames.back();
    for (auto [x, y] : {std::pair{0, 60}, std::pair{80, 0}, std::pair{8, 30}, std::pair{101, 30}})
      EXPECT_EQ(rgbAt(last, x, y), kWhite) << x << "," << y;
    EXPECT_EQ(rgbAt(last, 70, 30), kBlue);
  }
  // Inside each frame's repainted region (the first's and the last's: the
  // whole stage) every renderer agrees.
  for (size_t i = 1; i < runs.size(); ++i) {
    SCOPED_TRACE(renderers[i]);
    ASSERT_EQ(runs[i].frames.size(), runs[0].frames.size());
    for (size_t k : {size_t(0), runs[0].frames.size() - 1}) {
      const testing::GlFrameDifference d = testing::compareGlFrame(runs[0].frames[k], runs[i].frames[k]);
      ASSERT_TRUE(d.sameSize);
      EXPECT_LE(d.interiorWorst, 2) << "frame " << k << " at " << d.worstX << "," << d.worstY;
    }
    const GoldenImage &soft = runs[0].frames[1], &gl = runs[i].frames[1];
    int differing = 0, firstX = -1, firstY = -1;
    for (int y = 18; y < 52; ++y)
      for (int x = 8; x < 102; ++x)
        if (rgbAt(soft, x, y) != rgbAt(gl, x, y) && differing++ == 0) firstX = x, firstY = y;
    EXPECT_EQ(differing, 0) << "the moved frame's repainted region, first at " << firstX << "," << firstY;
  }
}

}  // namespace
}  // namespace tq
