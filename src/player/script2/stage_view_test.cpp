// The stage view: zooming by a factor and to a rectangle, the 20-times
// limit, edges, resets, actual size and the stage size it reports, the
// render hints by version and quality, the full-screen source rectangle,
// and twip extents at their limits (no wrapped products).
#include "player/script2/stage_view.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "movie_writer.h"
#include "player/core/player/entry_guard.h"
#include "player/core/player/player_test_support.h"
#include "player/core/player/script_events.h"
#include "player/core/runtime/telemetry_span.h"
#include "player/display/input/stage_screen.h"
#include "player/display/player_stage/player_stage.h"
#include "player/script2/stage_clip_tree.h"
#include "stage/render/stage_root.h"
#include "script2/objects/runtime.h"
#include "script2/objects/value.h"

namespace tq {
namespace {

using moviewriter::BodyForm;
using moviewriter::MovieWriter;

class StageViewTest : public testing::PlayerTest {
 protected:
  // A movie of width x height twips with `frames` frames, shown in a
  // window of windowW x windowH pixels (0: the movie's size).
  void start(int version, int32_t width, int32_t height, int frames = 1, int32_t windowW = 0,
             int32_t windowH = 0) {
    playerEntry(player_, kCallbackEntry, [&] {
      PlayerStage::Window w;
      w.width = windowW;
      w.height = windowH;
      auto s = std::make_unique<PlayerStage>(*player_, "", w);
      stage_ = s.get();
      player_->setScreen(std::move(s));
    });
    tree_ = std::make_unique<StageClipTree>(*player_, *stage_);
    player_->setClipTree(tree_.get());
    MovieWriter m(version);
    m.frameHeader(0, width, 0, height, 24 << 8, uint16_t(frames));
    for (int i = 0; i < frames; ++i) m.showFrame();
    m.end();
    bytes_ = m.file(BodyForm::kPlain);
    ASSERT_EQ(player_->loadRootMovie(bytes_.data(), bytes_.size()), 0);
    player_->DoPlay(true);
    // A painted frame makes the screen's display context, and with it the
    // view matrix.
    in([&] { ASSERT_TRUE(stage_->screen().ensureDisplayContext()); });
  }
  void TearDown() override {
    if (player_) player_->setClipTree(nullptr);
    testing::PlayerTest::TearDown();
  }
  template <class F>
  void in(F f) {
    playerEntry(player_, kCallbackEntry, [&] { f(); });
  }
  StageView& view() { return tree_->view(); }
  // Where a stage twip shows in the window (pixels).
  SPOINT pixelOf(int32_t x, int32_t y) {
    MATRIX m;
    stage_->stage().rasterMatrix(m);
    return m.transformPoint(SPOINT{x, y});
  }

  PlayerStage* stage_ = nullptr;
  std::unique_ptr<StageClipTree> tree_;
  std::vector<uint8_t> bytes_;
};

// The script-3 stage hears each change of the window-following size as
// "resize" to its root object, and then (a movie above version 11) its
// "render"; the same size again tells nothing.
TEST_F(StageViewTest, TheStageHearsResizeAndThenRender) {
  struct Recording final : ScriptEventDelivery {
    void broadcast(const PlayerEventRecord&) override {}
    void dispatchPath(void* target, const PlayerEventRecord& e) override {
      events.push_back(std::string(e.type) + (target == root ? " to the stage" : ""));
    }
    void dispatchRender(void* target) override { events.push_back(target == root ? "render" : "render elsewhere"); }
    void* root = nullptr;
    std::vector<std::string> events;
  } recording;
  start(14, 11000, 8000, 1, 640, 480);
  ScriptEventDelivery* previous = player_->eventDelivery();
  recording.root = stage_->stage().rootObject();
  player_->setEventDelivery(&recording);
  in([&] { view().viewActualSize(); });
  in([&] { view().resizePlayerView(2); });
  player_->setEventDelivery(previous);
  EXPECT_EQ(view().resizeNotifications(), 1);
  EXPECT_EQ(recording.events, (std::vector<std::string>{"resize to the stage", "render"}));
}

TEST_F(StageViewTest, ZoomingHalvesAroundTheCentreStopsAtTwentyTimesAndZoomsOutToTheWholeMovie) {
  start(8, 11000, 8000);
  EXPECT_EQ(pixelOf(11000, 8000), (SPOINT{550, 400}));
  // 0.5 around the centre: the middle quarter fills the window.
  in([&] { view().zoomBy(0x8000, nullptr); });
  EXPECT_EQ(view().zoomRect(), (SRECT{2750, 8250, 2000, 6000}));
  EXPECT_TRUE(tree_->viewZoomed());
  EXPECT_EQ(pixelOf(2750, 2000), (SPOINT{0, 0}));
  EXPECT_EQ(pixelOf(8250, 6000), (SPOINT{550, 400}));
  // Further in: a twip never covers more than a pixel.
  for (int i = 0; i < 10; ++i) in([&] { view().zoomBy(0x8000, nullptr); });
  const SRECT& z = view().zoomRect();
  EXPECT_EQ(z.xmax - z.xmin, 550);
  EXPECT_EQ(z.ymax - z.ymin, 400);
  EXPECT_EQ(pixelOf(z.xmin + 20, z.ymin), (SPOINT{20, 0}));
  // Around a window point: the point keeps its twip.
  in([&] { view().resetZoom(); });
  const SPOINT corner{110, 80};
  in([&] { view().zoomBy(0x8000, &corner); });
  EXPECT_EQ(view().zoomRect(), (SRECT{0, 5500, 0, 4000}));
  // Out by 2 from the quarter: the whole movie, so no zoom at all.
  in([&] { view().zoomBy(0x20000, nullptr); });
  EXPECT_TRUE(view().zoomRect().isEmpty());
  EXPECT_FALSE(tree_->viewZoomed());
  EXPECT_EQ(pixelOf(11000, 8000), (SPOINT{550, 400}));
}

TEST_F(StageViewTest, ZoomRectanglesArePushedInsideTheMovieAndResetWhenTheyCoverIt) {
  start(8, 11000, 8000);
  struct Case {
    int64_t w, h, cx, cy;
    SRECT expected;  // empty: reset
  };
  const Case cases[] = {
      {2000, 2000, 10900, 4000, {9000, 11000, 3000, 5000}},  // right edge: shifted left, not cut
      {2000, 2000, -500, -500, {0, 2000, 0, 2000}},          // top left: shifted in
      {2000, 1000, 5500, 7999, {4500, 6500, 7000, 8000}},    // bottom edge
      {100, 100, 5500, 4000, {5225, 5775, 3800, 4200}},      // below the window's pixels: 550 x 400
      {11000, 8000, 5500, 4000, {}},                         // the whole movie
      {20000, 100, 5500, 4000, {0, 11000, 3800, 4200}},      // wider than the movie, not taller
      {int64_t(1) << 40, int64_t(1) << 40, 0, 0, {}},        // beyond the twip range
      {2000, 2000, int64_t(1) << 40, -(int64_t(1) << 40), {9000, 11000, 0, 2000}},
  };
  for (const Case& c : cases) {
    in([&] { view().zoomToRect(c.w, c.h, c.cx, c.cy); });
    EXPECT_EQ(view().zoomRect(), c.expected) << c.w << "x" << c.h << " at " << c.cx << "," << c.cy;
  }
}

TEST_F(StageViewTest, LargeMoviesAndFactorsDoNotWrap) {
  // 2^26 twips wide shown in 550 x 400 pixels: the product with a factor
  // near 2^31 needs 64 bits.
  start(8, 1 << 26, 1 << 26, 1, 550, 400);
  in([&] { view().zoomBy(0x7fffffff, nullptr); });
  EXPECT_TRUE(view().zoomRect().isEmpty());
  in([&] { view().zoomBy(0x8000, nullptr); });
  const SRECT z = view().zoomRect();
  ASSERT_FALSE(z.isEmpty());
  EXPECT_GE(z.xmin, 0);
  EXPECT_LE(z.xmax, 1 << 26);
  // Half the shown height (the whole movie's, shown all in a wider
  // window), within the float view's rounding.
  EXPECT_NEAR(double(z.ymax - z.ymin), double(1 << 25), double(1 << 25) / 100);
  // A tiny or negative factor stops at the window's size in twips.
  in([&] { view().zoomBy(1, nullptr); });  // 1/65536 of 46137344 twips: 704
  EXPECT_EQ(view().zoomRect().xmax - view().zoomRect().xmin, 704);
  in([&] { view().zoomBy(1, nullptr); });
  EXPECT_EQ(view().zoomRect().xmax - view().zoomRect().xmin, 550);
  in([&] { view().zoomBy(-0x10000, nullptr); });
  EXPECT_EQ(view().zoomRect().xmax - view().zoomRect().xmin, 550);
}

TEST_F(StageViewTest, ActualSizeFollowsTheWindowAndTellsStageListenersOnlyOfChanges) {
  start(8, 11000, 8000, 1, 640, 480);
  // Scaled to the window: the script size is the movie's, and no event.
  in([&] { view().resizePlayerView(2); });
  EXPECT_EQ(view().stageWidth(), 550);
  EXPECT_EQ(view().stageHeight(), 400);
  EXPECT_EQ(view().resizeNotifications(), 0);
  in([&] { view().zoomBy(0x8000, nullptr); });
  in([&] { view().viewActualSize(); });
  EXPECT_EQ(view().viewMode(), 3);
  EXPECT_TRUE(view().zoomRect().isEmpty());
  EXPECT_EQ(view().stageWidth(), 640);
  EXPECT_EQ(view().stageHeight(), 480);
  EXPECT_EQ(view().resizeNotifications(), 1);
  // One twip of the movie per twip of the window.
  EXPECT_EQ(pixelOf(400, 200).x - pixelOf(200, 200).x, 10);
  EXPECT_EQ(pixelOf(200, 400).y - pixelOf(200, 200).y, 10);
  // The same size again: nothing to tell.
  in([&] { view().resizePlayerView(2); });
  EXPECT_EQ(view().resizeNotifications(), 1);
  // A zoom leaves actual size.
  in([&] { view().zoomBy(0x8000, nullptr); });
  EXPECT_EQ(view().viewMode(), 0);
  in([&] { view().resetZoom(); });
  EXPECT_TRUE(view().zoomRect().isEmpty());
  EXPECT_EQ(view().stageWidth(), 550);  // the movie's again
  // Older compatibility (a descriptor's namespace of code 8) follows the
  // window at any mode: a change from the movie's size, told once. Code 9
  // and no descriptor (0) are the newer rule.
  for (int32_t code : {9, 0}) {
    player_->setDescriptorVersion(code);
    in([&] { view().resizePlayerView(2); });
    EXPECT_EQ(view().stageWidth(), 550) << code;
  }
  EXPECT_EQ(view().resizeNotifications(), 1);
  player_->setDescriptorVersion(8);
  in([&] { view().resizePlayerView(2); });
  in([&] { view().resizePlayerView(2); });
  EXPECT_EQ(view().stageWidth(), 640);
  EXPECT_EQ(view().resizeNotifications(), 2);
  // The client area itself as the zoom rectangle.
  view().actualSizeAsZoom = true;
  in([&] { view().viewActualSize(); });
  EXPECT_EQ(view().zoomRect(), (SRECT{0, 12800, 0, 9600}));
}

// What a profiler hears of layouts: each one's client area as a ".rect".
class ResizeMetrics final : public PlayerTelemetryOutlet {
 public:
  bool active() override { return on; }
  uint64_t now() override { return 0; }
  void metric(const char*, int64_t) override {}
  void textMetric(const char*, const char*) override {}
  void span(const char*, uint64_t, bool) override {}
  void recordMetric(const char* name, const TelemetryRecordClass& type, const TelemetryRecordField* f) override {
    if (std::string(name) != ".player.view.resize") return;
    ASSERT_STREQ(type.name, ".rect");
    ASSERT_EQ(type.count, 4);
    rects.push_back(SRECT{int32_t(f[0].integer), int32_t(f[1].integer), int32_t(f[2].integer), int32_t(f[3].integer)});
  }
  void enableTag(const uint8_t*) override {}
  void frameService() override {}
  void shutdown() override {}
  bool on = true;
  std::vector<SRECT> rects;
};

TEST_F(StageViewTest, EachLayoutTellsAnActiveProfilerTheClientArea) {
  start(8, 11000, 8000, 1, 640, 480);
  auto owned = std::make_unique<ResizeMetrics>();
  ResizeMetrics* metrics = owned.get();
  player_->setTelemetry(std::move(owned));
  // A zoom lays the view out once; so does a reset and a plain resize,
  // whether the script-visible size changed or not.
  in([&] { view().zoomBy(0x8000, nullptr); });
  in([&] { view().resetZoom(); });
  in([&] { view().resizePlayerView(2); });
  ASSERT_EQ(metrics->rects.size(), 3u);
  for (const SRECT& r : metrics->rects) EXPECT_EQ(r, (SRECT{0, 640, 0, 480}));
  // A session that is not connected hears nothing.
  metrics->on = false;
  in([&] { view().resizePlayerView(2); });
  EXPECT_EQ(metrics->rects.size(), 3u);
}

TEST_F(StageViewTest, RenderHintsFollowVersionFramesAndQuality) {
  struct Case {
    int version, frames;
    const char* quality;
    bool a, b;
  };
  const Case cases[] = {
      {8, 1, "LOW", true, false},   {8, 1, "BEST", false, true}, {8, 2, "HIGH", false, false},
      {6, 2, "HIGH", true, false},  {6, 2, "BEST", false, false}, {6, 1, "LOW", false, false},
  };
  for (const Case& c : cases) {
    if (tree_) {
      // A fresh player for the next movie.
      TearDown();
      tree_.reset();
      SetUp();
    }
    start(c.version, 11000, 8000, c.frames);
    in([&] {
      ASSERT_TRUE(player_->setQualityByName(c.quality));
      view().resizePlayerView(2);
    });
    EXPECT_EQ(view().hintA(), c.a) << c.version << " " << c.frames << " " << c.quality;
    EXPECT_EQ(view().hintB(), c.b) << c.version << " " << c.frames << " " << c.quality;
    // The layout hands them to the renderer: A takes bitmap smoothing
    // away (the view is supersampled, so it is on otherwise), B allows
    // high-quality downscaling.
    const int flags = stage_->stage().rasterizer().qualityFlags();
    EXPECT_EQ((flags & 1) == 0, c.a) << c.version << " " << c.frames << " " << c.quality;
    EXPECT_EQ((flags & 4) != 0, c.b) << c.version << " " << c.frames << " " << c.quality;
  }
}

// A later layout of its own (a new window size) keeps the hints the last
// view computation gave.
TEST_F(StageViewTest, RenderHintsOutliveALayoutForANewWindowSize) {
  start(8, 11000, 8000);
  in([&] {
    ASSERT_TRUE(player_->setQualityByName("LOW"));
    view().resizePlayerView(2);
  });
  ASSERT_EQ(stage_->stage().rasterizer().qualityFlags() & 1, 0);
  in([&] { stage_->stage().computeViewMatrix(SRECT{0, 11000, 0, 8000}, SRECT{0, 275, 0, 200}, 2, 0); });
  EXPECT_EQ(pixelOf(11000, 8000), (SPOINT{275, 200}));
  EXPECT_EQ(stage_->stage().rasterizer().qualityFlags() & 1, 0);
  in([&] {
    ASSERT_TRUE(player_->setQualityByName("BEST"));
    view().resizePlayerView(2);
  });
  EXPECT_EQ(stage_->stage().rasterizer().qualityFlags(), 5);
}

TEST_F(StageViewTest, QualityStoredThroughClipPropertiesLaysTheViewOutAgain) {
  start(8, 11000, 8000);
  in([&] { view().resizePlayerView(2); });
  EXPECT_FALSE(view().hintA());
  auto* root = CorePlayer::script2TimelineOf(player_->rootTimeline());
  script2::Script2Runtime& rt = player_->script2();
  in([&] { player_->setClipProperty(root, 19, script2::Script2Value::fromCString(rt, "low", 8)); });
  EXPECT_TRUE(view().hintA());
  in([&] { player_->setClipProperty(root, 16, script2::Script2Value::fromInt(rt, 2)); });
  EXPECT_FALSE(view().hintA());
  EXPECT_TRUE(view().hintB());
}

// 2880 pixels each way at most; the rectangle is in twips, so a source of
// 300 pixels (6000 twips) is kept whole.
TEST_F(StageViewTest, FullScreenSourceRectanglesAreCutTo2880Pixels) {
  start(8, 11000, 8000);
  in([&] { view().setFullScreenSourceRect(SRECT{100, 100 + 4000 * 20, 200, 200 + 3000 * 20}); });
  EXPECT_EQ(view().fullScreenSourceRect(), (SRECT{100, 100 + 2880 * 20, 200, 200 + 2880 * 20}));
  in([&] { view().setFullScreenSourceRect(SRECT{0, 6000, 0, 4000}); });
  EXPECT_EQ(view().fullScreenSourceRect(), (SRECT{0, 6000, 0, 4000}));
  // Not in full screen: the view stays the movie's.
  EXPECT_EQ(pixelOf(11000, 8000), (SPOINT{550, 400}));
}

}  // namespace
}  // namespace tq
