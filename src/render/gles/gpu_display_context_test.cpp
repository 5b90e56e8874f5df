#include "render/gles/gpu_display_context.h"

#include <gtest/gtest.h>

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
  ASSERT_TRUE(out->beginFrame(1));
  out->endFrame();
  ASSERT_TRUE(lent->acquire(5, &device, dirty));
  EXPECT_TRUE(dirty);
  lent->release();
  out.reset();
  EXPECT_TRUE(lent->revoked());
  EXPECT_FALSE(lent->acquire(5, &device, dirty));
  EXPECT_FALSE(lent->hasExtension("GL_OES_depth24"));
}

}  // namespace
}  // namespace tq::gles
