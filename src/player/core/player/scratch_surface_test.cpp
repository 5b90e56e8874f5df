#include "player/core/player/scratch_surface.h"

#include <gtest/gtest.h>

#include "player/core/player/core_player.h"
#include "player/core/player/player_test_support.h"
#include "render/raster/raster_test_host.h"
#include "surface/window/player_window_host.h"

namespace tq {
namespace {

// A window that makes plain memory surfaces and counts them.
class SurfaceWindow final : public DefaultPlayerWindow {
 public:
  using DefaultPlayerWindow::DefaultPlayerWindow;
  PixelBuffer* createSurface(int32_t w, int32_t h, int32_t kind, uint32_t, PixelLockOwner* owner) override {
    if (refuse) return nullptr;
    ++made;
    return new MemoryPixelBuffer(owner, w, h, kind);
  }
  int made = 0;
  bool refuse = false;
};

class ScratchSurfaceTest : public testing::PlayerTest {};

// One surface is kept while it fits (same output and format, at least the
// size); a larger or other-format request replaces it; a nested request
// while it is out answers null. It counts in tracked memory, and a purge
// frees it only while nobody holds it.
TEST_F(ScratchSurfaceTest, KeptWhileItFitsReplacedOtherwiseAndNeverLentTwice) {
  PlayerWindowHost* host = player_->windowHost();
  ASSERT_NE(host, nullptr);
  auto* window = new SurfaceWindow(host);
  host->setPlatformWindow(window);
  ResourceTracker& tracker = player_->resourceTracker();
  const int32_t category = ScratchSurface::kCategory;

  PixelBuffer* first = player_->acquireScratchSurface(host, SRECT{0, 100, 0, 50}, 2);
  ASSERT_NE(first, nullptr);
  EXPECT_NE(first->bits(), nullptr);  // handed out locked
  EXPECT_EQ(tracker.categoryCount(category), 1);
  EXPECT_EQ(tracker.categoryBytes(category), 100 * 50 * 4);
  EXPECT_EQ(player_->acquireScratchSurface(host, SRECT{0, 10, 0, 10}, 2), nullptr);  // nested
  player_->releaseScratchSurface();

  struct Step {
    SRECT rect;
    int32_t format;
    bool same;  // the kept surface comes back
    int made;
    int64_t bytes;
  };
  const Step steps[] = {
      {SRECT{10, 50, 20, 60}, 2, true, 1, 100 * 50 * 4},     // smaller: kept
      {SRECT{0, 100, 0, 50}, 2, true, 1, 100 * 50 * 4},      // the same size
      {SRECT{0, 200, 0, 50}, 2, false, 2, 200 * 50 * 4},     // wider: replaced
      {SRECT{0, 200, 0, 51}, 2, false, 3, 200 * 51 * 4},     // taller: replaced
      {SRECT{0, 200, 0, 51}, 0, false, 4, 200 * 51 * 2},     // another format
  };
  PixelBuffer* last = first;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.made);
    PixelBuffer* got = player_->acquireScratchSurface(host, s.rect, s.format);
    ASSERT_NE(got, nullptr);
    if (s.same) {
      EXPECT_EQ(got, last);
    }
    EXPECT_EQ(window->made, s.made);
    EXPECT_EQ(tracker.categoryCount(category), 1);
    EXPECT_EQ(tracker.categoryBytes(category), s.bytes);
    last = got;
    player_->releaseScratchSurface();
  }

  // Empty and inverted rectangles get nothing and leave the kept one.
  EXPECT_EQ(player_->acquireScratchSurface(host, SRECT{0, 0, 0, 10}, 0), nullptr);
  EXPECT_EQ(player_->acquireScratchSurface(host, SRECT{10, 0, 0, 10}, 0), nullptr);
  EXPECT_EQ(tracker.categoryCount(category), 1);

  // A purge while it is out keeps it; after the release it goes.
  ASSERT_NE(player_->acquireScratchSurface(host, SRECT{0, 10, 0, 10}, 0), nullptr);
  tracker.purgeAll();
  EXPECT_EQ(tracker.categoryCount(category), 1);
  player_->releaseScratchSurface();
  tracker.purgeAll();
  EXPECT_EQ(tracker.categoryCount(category), 0);
  EXPECT_EQ(tracker.categoryBytes(category), 0);

  // An output that makes no surface: null, and nothing is kept.
  window->refuse = true;
  EXPECT_EQ(player_->acquireScratchSurface(host, SRECT{0, 10, 0, 10}, 0), nullptr);
  EXPECT_EQ(player_->acquireScratchSurface(nullptr, SRECT{0, 10, 0, 10}, 0), nullptr);
  EXPECT_EQ(tracker.categoryCount(category), 0);
  window->refuse = false;
  ASSERT_NE(player_->acquireScratchSurface(host, SRECT{0, 10, 0, 10}, 0), nullptr);
  // Left out and kept: the player's teardown frees it.
}

}  // namespace
}  // namespace tq
