#include "gpu3d/device/stage_plane.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace tq::gpu3d {
namespace {

struct FakeWindow final : StagePlaneWindow {
  int32_t ox = 0, oy = 0;
  SRECT visible{0, 400, 0, 300}, full{0, 400, 0, 300};
  bool scaled = false, software = true;
  int32_t stageW = 0, stageH = 0;
  void windowOrigin(int32_t& x, int32_t& y) override { x = ox, y = oy; }
  SRECT visibleRect() override { return visible; }
  SRECT fullRect() override { return full; }
  bool appliesContentScale() override { return scaled; }
  bool stageSize(int32_t& w, int32_t& h) override {
    w = stageW, h = stageH;
    return w > 0 && h > 0;
  }
  bool softwareRenderer() override { return software; }
};

struct FakePlane final : VideoPlane {
  FakePlane() : VideoPlane(nullptr) {}
  ~FakePlane() override { destroyAllFrames(); }
  FakeWindow window;
  bool hasWindow = true;
  uint32_t flags = 0;
  float content[4] = {0, 0, 100, 100};
  int changes = 0, created = 0, reused = 0, destroyed = 0;
  StagePlaneWindow* windowHost() override { return hasWindow ? &window : nullptr; }
  void contentRect(float& x0, float& y0, float& x1, float& y1) override {
    x0 = content[0], y0 = content[1], x1 = content[2], y1 = content[3];
  }
  uint32_t baseRects(SRECT& w) override {
    w = viewport();
    return flags;
  }
  void changed() override { ++changes; }
  void* createFrame(int32_t, int32_t) override {
    ++created;
    return new int(created);
  }
  void reuseFrame(void*, int32_t, int32_t) override { ++reused; }
  void destroyFrame(void* f) override {
    ++destroyed;
    delete static_cast<int*>(f);
  }
  using VideoPlane::setLastUsed;
};

// Destination and visible source for zoom, pan, clipping, flipping and the
// window's origin; out-of-range zoom and pan take the nearest bound.
TEST(StagePlane, PlacementFollowsZoomPanClipAndFlip) {
  struct Case {
    const char* name;
    SRECT viewport;
    float zoom[2], pan[2];
    uint32_t flags;
    bool placed;
    SRECT destination, source;
  } cases[] = {
      {"plain", {10, 110, 20, 120}, {1, 1}, {0, 0}, 0, true, {10, 110, 20, 120}, {0, 100, 0, 100}},
      {"zoom 2 centred", {0, 100, 0, 100}, {2, 2}, {0, 0}, 0, true, {0, 100, 0, 100}, {25, 75, 25, 75}},
      {"zoom 2 panned right", {0, 100, 0, 100}, {2, 2}, {1, -1}, 0, true, {0, 100, 0, 100}, {50, 100, 0, 50}},
      {"zoom 0.5 acts as 1", {0, 100, 0, 100}, {0.5f, 0.5f}, {1, 1}, 0, true, {0, 100, 0, 100}, {0, 100, 0, 100}},
      {"zoom 16 acts as 8", {0, 100, 0, 100}, {16, 16}, {0, 0}, 0, true, {0, 100, 0, 100}, {43, 56, 43, 56}},
      {"pan 3 acts as 1", {0, 100, 0, 100}, {2, 2}, {3, 3}, 0, true, {0, 100, 0, 100}, {50, 100, 50, 100}},
      {"off the window", {500, 600, 0, 100}, {1, 1}, {0, 0}, 0, false, {500, 600, 0, 100}, {0, 100, 0, 100}},
      {"clipped left", {-50, 50, 0, 100}, {1, 1}, {0, 0}, StagePlane::kClipToWindow, true, {0, 50, 0, 100},
       {50, 100, 0, 100}},
      {"clipped bottom", {0, 100, 250, 350}, {1, 1}, {0, 0}, StagePlane::kClipToWindow, true, {0, 100, 250, 300},
       {0, 100, 0, 50}},
      {"unclipped hangs over", {-50, 50, 0, 100}, {1, 1}, {0, 0}, 0, true, {-50, 50, 0, 100}, {0, 100, 0, 100}},
      {"flipped", {0, 100, 10, 60}, {1, 1}, {0, 0}, StagePlane::kFlipVertically, true, {0, 100, 240, 290},
       {0, 100, 0, 100}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakePlane p;
    p.setWindowSlot(0);
    p.flags = c.flags;
    p.setViewport(c.viewport);
    p.setZoom(c.zoom[0], c.zoom[1]);
    p.setPan(c.pan[0], c.pan[1]);
    SRECT d, s;
    EXPECT_EQ(p.computePlacement(d, s), c.placed);
    EXPECT_EQ(d, c.destination);
    EXPECT_EQ(s, c.source);
  }
}

TEST(StagePlane, NoSlotNoWindowOrEmptySourceIsNotPlaced) {
  // A plane without a frame ring has no frames.
  struct Plain final : StagePlane {
    Plain() : StagePlane(nullptr) {}
    StagePlaneWindow* windowHost() override { return nullptr; }
    void contentRect(float& x0, float& y0, float& x1, float& y1) override { x0 = y0 = 0, x1 = y1 = 1; }
    uint32_t baseRects(SRECT& w) override {
      w = viewport();
      return 0;
    }
    void changed() override {}
  } plain;
  EXPECT_EQ(plain.acquireFrame(4, 4), nullptr);
  EXPECT_EQ(plain.frameAt(-1), nullptr);
  EXPECT_EQ(plain.frameCount(), 0);
  FakePlane p;
  p.setViewport({0, 10, 0, 10});
  SRECT d, s;
  EXPECT_FALSE(p.computePlacement(d, s));  // slot -1
  p.setWindowSlot(0);
  EXPECT_TRUE(p.computePlacement(d, s));
  p.hasWindow = false;
  EXPECT_FALSE(p.computePlacement(d, s));
  p.hasWindow = true;
  p.content[2] = 0;  // no content width
  EXPECT_FALSE(p.computePlacement(d, s));
}

// The origin moves the destination; under a content scale the visible
// rectangle's corner joins the origin, and a software-drawn stage is
// letterboxed into it.
TEST(StagePlane, WindowOriginContentScaleAndLetterbox) {
  FakePlane p;
  p.setWindowSlot(0);
  p.setViewport({0, 100, 0, 100});
  p.window.ox = 5, p.window.oy = 7;
  SRECT d, s;
  // Without a content scale the full window counts, from origin 0.
  ASSERT_TRUE(p.computePlacement(d, s));
  EXPECT_EQ(d, (SRECT{0, 100, 0, 100}));
  // With one, the visible rectangle's corner moves the origin.
  p.window.scaled = true;
  p.window.visible = {10, 410, 20, 220};
  p.window.software = false;
  ASSERT_TRUE(p.computePlacement(d, s));
  EXPECT_EQ(d, (SRECT{15, 115, 27, 127}));
  // Software drawing: a 200 x 200 stage fits the 400 x 200 box as 200 x
  // 200 centred at x 100; the destination scales from stage units.
  p.window.software = true;
  p.window.stageW = 200, p.window.stageH = 200;
  ASSERT_TRUE(p.computePlacement(d, s));
  EXPECT_EQ(d, (SRECT{115, 215, 27, 127}));
  p.setViewport({0, 200, 100, 200});
  ASSERT_TRUE(p.computePlacement(d, s));
  EXPECT_EQ(d, (SRECT{115, 315, 127, 227}));
  // With the stage-size flag the destination is the whole box.
  p.flags = StagePlane::kStageSizeOnly;
  ASSERT_TRUE(p.computePlacement(d, s));
  EXPECT_EQ(d, (SRECT{115, 315, 27, 227}));
  // Keeping the window's origin: neither moved nor letterboxed away.
  p.flags = StagePlane::kKeepWindowOrigin;
  p.window.stageW = 0;
  p.setViewport({0, 100, 0, 100});
  ASSERT_TRUE(p.computePlacement(d, s));
  EXPECT_EQ(d, (SRECT{5, 105, 7, 107}));
}

TEST(StagePlane, LetterboxKeepsTheStageAspect) {
  EXPECT_EQ(StagePlane::letterbox({0, 400, 0, 300}, 200, 100), (SRECT{0, 400, 50, 250}));
  EXPECT_EQ(StagePlane::letterbox({0, 400, 0, 300}, 100, 100), (SRECT{50, 350, 0, 300}));
  // 400 x 300 into 301 x 300: a height of 225.75 rounds to 226, centred.
  EXPECT_EQ(StagePlane::letterbox({0, 301, 0, 300}, 400, 300), (SRECT{0, 301, 37, 263}));
}

TEST(StagePlane, UpdateTellsOnlyChanges) {
  FakePlane p;
  p.setWindowSlot(0);
  p.setViewport({0, 10, 0, 10});
  p.update(false);
  EXPECT_EQ(p.changes, 1);
  EXPECT_TRUE(p.placed());
  p.update(false);
  EXPECT_EQ(p.changes, 1);
  p.update(true);
  EXPECT_EQ(p.changes, 2);
  p.setViewport({1, 11, 0, 10});
  p.update(false);
  EXPECT_EQ(p.changes, 3);
  EXPECT_EQ(p.destination(), (SRECT{1, 11, 0, 10}));
  p.setWindowSlot(-1);
  p.update(false);
  EXPECT_EQ(p.changes, 4);
  EXPECT_FALSE(p.placed());
}

TEST(StagePlane, ColorCodesAndSupportedSpaces) {
  FakePlane p;
  bool full = false;
  EXPECT_EQ(p.colorCode(&full), -1);
  const struct {
    int32_t id, code;
  } cases[] = {{0, 0}, {3, 3}, {4, -1}, {5, -1}, {6, -1}, {15, -1}, {16, 0}, {17, 1}, {19, 3}, {20, -1}, {-2, -1}};
  for (const auto& c : cases) {
    p.setColorInfo(nullptr, c.id, 16.0f);
    EXPECT_EQ(p.colorCode(&full), c.code) << c.id;
    EXPECT_FALSE(full);
  }
  float m[9];
  videoColorCoefficients(17, true, m);
  p.setColorInfo(m, 17, 0.0f);
  EXPECT_EQ(p.colorCode(&full), 1);
  EXPECT_TRUE(full);
  EXPECT_FLOAT_EQ(p.colorCoefficients()[2], m[2]);
  const int32_t expected[8] = {0, 16, 1, 17, 2, 18, 3, 19};
  for (int32_t i = 0; i < 8; ++i) {
    int32_t space = -1;
    EXPECT_TRUE(StagePlane::supportedColorSpace(i, space));
    EXPECT_EQ(space, expected[i]);
  }
  int32_t space = 0;
  EXPECT_FALSE(StagePlane::supportedColorSpace(8, space));
  EXPECT_FALSE(StagePlane::supportedColorSpace(-1, space));
}

// The matrices give white for white and the standard red of each space.
TEST(StagePlane, VideoColorCoefficientsAreTheStandardMatrices) {
  float m[9];
  videoColorCoefficients(0, false, m);
  // Video-range white (235, 128, 128) is 255 in every channel.
  EXPECT_NEAR(m[0] * (235 - 16), 255.0, 1e-3);
  EXPECT_NEAR(m[2], 1.596, 1e-3);
  EXPECT_NEAR(m[4], -0.392, 1e-3);
  EXPECT_NEAR(m[5], -0.813, 1e-3);
  EXPECT_NEAR(m[7], 2.017, 1e-3);
  videoColorCoefficients(17, true, m);  // BT.709 full range
  EXPECT_FLOAT_EQ(m[0], 1.0f);
  EXPECT_NEAR(m[2], 1.5748, 1e-4);
  EXPECT_NEAR(m[7], 1.8556, 1e-4);
  videoColorCoefficients(6, false, m);  // RGB: unchanged
  EXPECT_FLOAT_EQ(m[0], 1.0f);
  EXPECT_FLOAT_EQ(m[4], 1.0f);
  EXPECT_FLOAT_EQ(m[8], 1.0f);
  EXPECT_FLOAT_EQ(m[1], 0.0f);
}

TEST(VideoPlane, RingGrowsToTwentyFourAndReusesFrames) {
  FakePlane p;
  EXPECT_EQ(p.frameCount(), 2);
  EXPECT_EQ(p.lastUsed(), -1);
  EXPECT_EQ(p.frameAt(-1), nullptr);
  std::vector<void*> got;
  for (int i = 0; i < VideoPlane::kMaxFrames; ++i) {
    void* f = p.acquireFrame(16, 16);
    ASSERT_NE(f, nullptr) << i;
    got.push_back(f);
  }
  EXPECT_EQ(p.frameCount(), 24);
  EXPECT_EQ(p.created, 24);
  // Every slot in use: none.
  EXPECT_EQ(p.acquireFrame(16, 16), nullptr);
  EXPECT_EQ(p.frameCount(), 24);
  EXPECT_EQ(p.frameAt(24), nullptr);
  EXPECT_EQ(p.frameAt(-2), nullptr);
  EXPECT_EQ(p.frameAt(3), got[3]);
  // A freed slot is found from the one after the last used, and its frame
  // refreshed rather than made.
  p.setLastUsed(10);
  EXPECT_EQ(p.frameAt(-1), got[11]);
  p.releaseFrame(got[5]);
  p.releaseFrame(got[12]);
  EXPECT_EQ(p.acquireFrame(16, 16), got[12]);
  EXPECT_EQ(p.reused, 1);
  p.setLastUsed(23);
  EXPECT_EQ(p.frameAt(-1), got[0]);  // after the end: 0
  // Purge destroys the frames of free slots only.
  p.purge();
  EXPECT_EQ(p.destroyed, 1);
  EXPECT_EQ(p.frameAt(5), nullptr);
  // Resize makes or refreshes every slot's frame and forgets the last used.
  p.resize(32, 8);
  EXPECT_EQ(p.created, 25);
  EXPECT_EQ(p.reused, 1 + 23);
  EXPECT_EQ(p.lastUsed(), -1);
  EXPECT_EQ(p.frameWidth(), 32);
  EXPECT_EQ(p.frameHeight(), 8);
}

}  // namespace
}  // namespace tq::gpu3d
