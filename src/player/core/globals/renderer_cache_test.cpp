// The GPU renderers of two players keep their programs in the one table the
// globals hold: the same table for both outputs, each renderer's programs
// its own, the pixels those of a renderer outside any player, a clear that
// hands the programs back and the next frames that draw the same, and the
// last release that frees the table.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "player/core/globals/core_globals.h"
#include "render/gles/gl_renderer.h"
#include "render/gles/gpu_display_context.h"

namespace tq {
namespace {

namespace fs = std::filesystem;

struct OutputLockOwner final : PixelLockOwner {
  SpinLock& pixelLock() override { return lock; }
  SpinLock lock;
};

// A grey clear, a red square through a multiply layer, a green one drawn
// plainly (three program families). False when a frame could not be drawn.
bool drawScene(gles::GpuDisplayContext& out) {
  auto* gpu = static_cast<gles::GLRenderer*>(out.renderer());
  const SRECT whole{0, 32, 0, 32};
  if (!out.beginFrame(1) || !gpu->beginFrameRects(&whole, 1, 0, 1)) return false;
  gpu->clear(0.5f, 0.5f, 0.5f, 1);
  if (!gpu->pushLayer(32, 32)) return false;
  gles::CoverPaint red;
  red.color[0] = 1, red.color[1] = red.color[2] = 0;
  const float square[8] = {4, 4, 20, 4, 20, 20, 4, 20};
  gpu->drawPolygon(square, 4, red);
  gles::LayerComposite multiply;
  multiply.blendMode = 3;
  gpu->popLayer(true, multiply);
  gles::CoverPaint green;
  green.color[1] = 1, green.color[0] = green.color[2] = 0, green.color[3] = 0.5f;
  const float other[8] = {16, 16, 30, 16, 30, 30, 16, 30};
  gpu->drawPolygon(other, 4, green);
  out.presentRect(whole);
  out.endFrame();
  return true;
}

class RendererCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("tq-renderer-cache-" + std::to_string(::getpid()));
    fs::create_directories(root_ / "data");
    ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
  }
  void TearDown() override { fs::remove_all(root_); }
  fs::path root_;
};

TEST_F(RendererCacheTest, TwoPlayersRenderersShareTheGlobalsProgramTable) {
  OutputLockOwner owner;
  // The picture of a renderer outside any player (its layer's own table).
  ASSERT_EQ(rendererCacheHost(), nullptr);
  std::vector<uint8_t> alone;
  {
    std::unique_ptr<gles::GpuDisplayContext> out = gles::GpuDisplayContext::create(&owner, 32, 32, "", 0);
    if (!out) GTEST_SKIP() << "no GL context";
    ASSERT_TRUE(drawScene(*out));
    alone = out->lastFrame();
  }
  ASSERT_EQ(alone.size(), 32u * 32u * 4u);

  CoreGlobals globals;
  globals.acquire();  // the first player
  globals.acquire();  // the second
  EXPECT_EQ(rendererCacheHost(), &globals);
  EXPECT_EQ(globals.rendererCache(), nullptr) << "made on the first renderer's need";
  std::unique_ptr<gles::GpuDisplayContext> a = gles::GpuDisplayContext::create(&owner, 32, 32, "", 0);
  std::unique_ptr<gles::GpuDisplayContext> b = gles::GpuDisplayContext::create(&owner, 32, 32, "", 0);
  ASSERT_TRUE(a && b);
  auto* gpuA = static_cast<gles::GLRenderer*>(a->renderer());
  auto* gpuB = static_cast<gles::GLRenderer*>(b->renderer());

  ASSERT_TRUE(drawScene(*a));
  RendererCacheTable* table = globals.rendererCache();
  ASSERT_NE(table, nullptr);
  const int32_t perRenderer = gpuA->programCount();
  EXPECT_GE(perRenderer, 2);
  EXPECT_EQ(table->count(), perRenderer);
  ASSERT_TRUE(drawScene(*b));
  EXPECT_EQ(globals.rendererCache(), table) << "one table for both";
  EXPECT_EQ(gpuB->programCount(), perRenderer) << "programs are never shared between renderers";
  EXPECT_EQ(table->count(), 2 * perRenderer);
  EXPECT_EQ(a->lastFrame(), alone);
  EXPECT_EQ(b->lastFrame(), alone);
  // Frames that find their programs make none.
  ASSERT_TRUE(drawScene(*a));
  EXPECT_EQ(table->count(), 2 * perRenderer);

  // Cleared from the globals: the table is empty with 16 buckets, the
  // renderers take their programs back at their next frames and draw the
  // same pixels with new ones.
  globals.clearRendererCache();
  EXPECT_EQ(globals.rendererCache(), table);
  EXPECT_EQ(table->count(), 0);
  EXPECT_EQ(table->bucketCount(), 16);
  ASSERT_TRUE(drawScene(*a));
  ASSERT_TRUE(drawScene(*b));
  EXPECT_EQ(a->lastFrame(), alone);
  EXPECT_EQ(b->lastFrame(), alone);
  EXPECT_EQ(table->count(), 2 * perRenderer);

  // A renderer that goes takes only its own programs out.
  a.reset();
  EXPECT_EQ(table->count(), perRenderer);
  globals.release();
  EXPECT_EQ(globals.rendererCache(), table);
  ASSERT_TRUE(drawScene(*b));
  EXPECT_EQ(b->lastFrame(), alone);
  b.reset();
  EXPECT_EQ(table->count(), 0);

  // The last release frees the table and stops being the renderers' host;
  // the next acquisition starts without one.
  globals.release();
  EXPECT_EQ(globals.service(GlobalsSlot::kRendererCache), nullptr);
  EXPECT_EQ(rendererCacheHost(), nullptr);
  globals.acquire();
  EXPECT_EQ(globals.rendererCache(), nullptr);
  globals.release();
}

}  // namespace
}  // namespace tq
