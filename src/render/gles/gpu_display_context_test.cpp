#include "render/gles/gpu_display_context.h"

#include <gtest/gtest.h>

#include <cstring>

#include "render/gles/gl_api.h"

namespace tq::gles {
namespace {

struct LendingLockOwner final : PixelLockOwner {
  SpinLock& pixelLock() override { return lock; }
  SpinLock lock;
};

// The 3D device's view of the stage output's context: one lent handle,
// state reported dirty after another user (the output's own frame), and
// nothing reachable once the output is gone.
TEST(GpuFrameOutputLending, TheLentContextReportsOtherUsersAndDiesWithTheOutput) {
  LendingLockOwner owner;
  std::unique_ptr<GpuDisplayContext> out = GpuDisplayContext::create(&owner, 16, 16, "", 0);
  if (!out) GTEST_SKIP() << "no GL context";
  std::shared_ptr<LentGlContext> lent = out->lentContext();
  EXPECT_EQ(lent, out->lentContext());
  const int device = 0;
  bool dirty = false;
  ASSERT_TRUE(lent->acquire(5, &device, dirty));
  EXPECT_TRUE(dirty);
  lent->release();
  ASSERT_TRUE(lent->acquire(5, &device, dirty));
  EXPECT_FALSE(dirty);
  lent->release();
  // The renderer's frame takes the lock as the 2D renderer's.
  ASSERT_TRUE(out->beginFrame(1));
  const SRECT whole{0, 16, 0, 16};
  ASSERT_TRUE(static_cast<GLRenderer*>(out->renderer())->beginFrameRects(&whole, 1, 0, 1));
  out->endFrame();
  ASSERT_TRUE(lent->acquire(5, &device, dirty));
  EXPECT_TRUE(dirty);
  lent->release();
  out.reset();
  EXPECT_TRUE(lent->revoked());
  EXPECT_FALSE(lent->acquire(5, &device, dirty));
  EXPECT_FALSE(lent->hasExtension("GL_OES_depth24"));
}

// Going to the background, the output lets its renderer's programs and
// layers go (never inside a frame); the next frame makes them again and
// draws the same pixels: a grey clear, a red square through a multiply
// layer.
TEST(GpuFrameOutputRelease, TheRendererLetsItsObjectsGoAndTheNextFrameMakesThemAgain) {
  LendingLockOwner owner;
  std::unique_ptr<GpuDisplayContext> out = GpuDisplayContext::create(&owner, 32, 32, "", 4);
  if (!out) GTEST_SKIP() << "no GL context";
  auto* gpu = static_cast<GLRenderer*>(out->renderer());
  auto draw = [&](bool releaseInside) {
    const SRECT whole{0, 32, 0, 32};
    if (!out->beginFrame(1) || !gpu->beginFrameRects(&whole, 1, 0, 1)) return false;
    gpu->clear(0.5f, 0.5f, 0.5f, 1);
    if (!gpu->pushLayer(32, 32)) return false;
    CoverPaint red;
    red.color[1] = red.color[2] = 0;
    red.color[0] = 1;
    const float quad[8] = {4, 4, 20, 4, 20, 20, 4, 20};
    gpu->drawPolygon(quad, 4, red);
    LayerComposite multiply;
    multiply.blendMode = 3;
    gpu->popLayer(true, multiply);
    if (releaseInside) out->releaseRendererResources();
    out->presentRect(SRECT{0, 32, 0, 32});
    out->endFrame();
    return true;
  };
  ASSERT_TRUE(draw(false));
  const std::vector<uint8_t> before = out->lastFrame();
  ASSERT_EQ(before.size(), 32u * 32u * 4u);
  EXPECT_EQ(before[(10 * 32 + 10) * 4], 128) << "red x grey";
  EXPECT_EQ(before[(10 * 32 + 10) * 4 + 1], 0);
  ASSERT_GT(gpu->programCount(), 0);
  ASSERT_GT(gpu->pooledLayers(), 0);
  out->releaseRendererResources();
  EXPECT_EQ(gpu->programCount(), 0);
  EXPECT_EQ(gpu->pooledLayers(), 0);
  const int32_t made = gpu->layersMade();
  ASSERT_TRUE(draw(true));
  EXPECT_EQ(out->lastFrame(), before);
  EXPECT_GT(gpu->layersMade(), made) << "the layer was made again";
  EXPECT_GT(gpu->programCount(), 0) << "kept: the release inside the frame was refused";
}

// The 3D device draws instanced geometry on the lent context and leaves an
// attribute stepping once per instance. The output's next frame takes the
// context back and draws its own geometry, which steps once per vertex: a
// red square on grey.
TEST(GpuFrameOutputLending, TheFrameAfterAnInstancedDrawStepsItsAttributesPerVertex) {
  LendingLockOwner owner;
  std::unique_ptr<GpuDisplayContext> out = GpuDisplayContext::create(&owner, 32, 32, "", 0);
  if (!out) GTEST_SKIP() << "no GL context";
  const GlApi& gl = GlApi::real();
  std::shared_ptr<LentGlContext> lent = out->lentContext();
  const int device = 0;
  bool dirty = false;
  ASSERT_TRUE(lent->acquire(5, &device, dirty));
  const char* version = reinterpret_cast<const char*>(gl.getString(kGlVersion));
  const bool es3 = version && std::strstr(version, "OpenGL ES 3");
  if (es3 && gl.vertexAttribDivisor)
    for (GLuint i = 0; i < 4; ++i) gl.vertexAttribDivisor(i, 1);
  lent->release();
  if (!es3 || !gl.vertexAttribDivisor) GTEST_SKIP() << "no instanced arrays here";
  auto* gpu = static_cast<GLRenderer*>(out->renderer());
  const SRECT whole{0, 32, 0, 32};
  ASSERT_TRUE(out->beginFrame(1));
  ASSERT_TRUE(gpu->beginFrameRects(&whole, 1, 0, 1));
  gpu->clear(0.5f, 0.5f, 0.5f, 1);
  CoverPaint red;
  red.color[1] = red.color[2] = 0;
  red.color[0] = 1;
  const float quad[8] = {4, 4, 20, 4, 20, 20, 4, 20};
  gpu->drawPolygon(quad, 4, red);
  out->presentRect(SRECT{0, 32, 0, 32});
  out->endFrame();
  const std::vector<uint8_t> frame = out->lastFrame();
  ASSERT_EQ(frame.size(), 32u * 32u * 4u);
  EXPECT_EQ(frame[(10 * 32 + 10) * 4], 255) << "the square is drawn";
  EXPECT_EQ(frame[(10 * 32 + 10) * 4 + 1], 0);
  EXPECT_EQ(frame[(28 * 32 + 28) * 4], 128) << "grey outside it";
}

}  // namespace
}  // namespace tq::gles
