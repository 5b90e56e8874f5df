/*
 * Checks when display links tick, how refresh numbers map to times, and how layers and
 * transactions keep their state. The link tests share the process-wide host clock and the current
 * run loop: a link is added to the loop, the loop is run to a deadline, and the ticks are counted
 * or their stamps compared. The fixture puts the clock back to virtual time around each of them,
 * while the refresh and layer tests run without it.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "standin/quartzcore/display_link.h"
#include "standin/quartzcore/layer.h"

namespace tq::standin::quartzcore {
namespace {

class DisplayLinkTest : public ::testing::Test {
 protected:
  // Needed on both sides of a test: one test below switches the shared clock to real time, and the
  // exact stamps of the others hold only in virtual time counted from zero.
  void SetUp() override { host::hostClock().reset(host::ClockMode::Virtual); }
  void TearDown() override { host::hostClock().reset(host::ClockMode::Virtual); }
};

TEST_F(DisplayLinkTest, SixtyTicksPerVirtualSecondAtExactTimestamps) {
  std::vector<int64_t> stamps;
  auto link = CADisplayLink::displayLinkWithTarget([&](CADisplayLink* l) {
    stamps.push_back(host::hostClock().nowMicros());
    EXPECT_EQ(std::llround(l->timestamp() * 1e6), host::hostClock().nowMicros());
  });
  link->addToRunLoop(CFRunLoop::current());
  CFRunLoop::current()->runUntil(1'000'000);
  ASSERT_EQ(stamps.size(), 60u);
  // Integer division truncates, so refresh 1 falls at 16666, refresh 2 at 33333 and refresh 60 at
  // exactly 1'000'000. The deadline itself still ticks, hence 60 and not 59.
  for (int k = 1; k <= 60; ++k) EXPECT_EQ(stamps[k - 1], k * 1'000'000 / 60) << k;
  EXPECT_EQ(stamps[0], 16666);
  EXPECT_EQ(stamps.back(), 1'000'000);
  link->invalidate();
}

TEST_F(DisplayLinkTest, ThirtyTicksAtPreferredRateThirtyOrIntervalTwo) {
  for (int variant = 0; variant < 2; ++variant) {
    // The second variant has to count from zero again; otherwise its deadline of 1'000'000 has
    // already been reached by the first.
    host::hostClock().reset(host::ClockMode::Virtual);
    int ticks = 0;
    auto link = CADisplayLink::displayLinkWithTarget([&](CADisplayLink* l) {
      ++ticks;
      EXPECT_NEAR(l->targetTimestamp() - l->timestamp(), 2.0 / 60, 1e-6);
    });
    // Both settings mean every second refresh, 60 / 30 = 2, so the target lies 2/60 s after the
    // timestamp.
    if (variant == 0) link->setPreferredFramesPerSecond(30);
    else link->setFrameInterval(2);
    link->addToRunLoop(CFRunLoop::current());
    CFRunLoop::current()->runUntil(1'000'000);
    EXPECT_EQ(ticks, 30) << variant;
    link->invalidate();
  }
}

TEST_F(DisplayLinkTest, InvalidateInsideATickReleasesTheTarget) {
  auto target = CALayer::layer();
  int ticks = 0;
  // The closure copies the layer reference, so the retain count shows whether the link still holds
  // its callback.
  auto link = CADisplayLink::displayLinkWithTarget([target, &ticks](CADisplayLink* l) {
    if (++ticks == 5) l->invalidate();
  });
  link->addToRunLoop(CFRunLoop::current());
  EXPECT_EQ(target->retainCount(), 2);
  CFRunLoop::current()->runUntil(1'000'000);
  EXPECT_EQ(ticks, 5);
  EXPECT_EQ(target->retainCount(), 1);
  EXPECT_FALSE(link->valid());
}

TEST_F(DisplayLinkTest, ALateRealTimeWakeGivesOneTick) {
  host::hostClock().reset(host::ClockMode::Real);
  int ticks = 0;
  auto link = CADisplayLink::displayLinkWithTarget([&](CADisplayLink*) { ++ticks; });
  link->addToRunLoop(CFRunLoop::current());
  std::this_thread::sleep_for(std::chrono::milliseconds(120));  // about seven refreshes missed
  EXPECT_EQ(CFRunLoop::current()->runUntil(host::kNoDeadline, true), kCFRunLoopRunHandledSource);
  EXPECT_EQ(ticks, 1);
  // One refresh is about 16667 microseconds; a target older than 17000 would belong to a missed
  // refresh.
  EXPECT_GT(link->targetTimestamp() * 1e6, static_cast<double>(host::hostClock().nowMicros()) - 17000);
  EXPECT_GE(link->timestamp(), 0.1);
  link->invalidate();
}

TEST(RefreshIndex, InvertsRefreshTime) {
  for (int64_t k = 0; k < 200; ++k) {
    EXPECT_EQ(refreshIndexAt(refreshTime(k)), k);
    // The microsecond before a refresh still belongs to the previous one.
    if (refreshTime(k + 1) > refreshTime(k) + 1) {
      EXPECT_EQ(refreshIndexAt(refreshTime(k + 1) - 1), k);
    }
  }
}

TEST(Layer, FrameFollowsBoundsPositionAnchorAndTransform) {
  auto layer = CALayer::layer();
  layer->setFrame(coregraphics::CGRectMake(10, 20, 100, 50));
  // The anchor is the middle: 10 + 100 / 2 = 60 and 20 + 50 / 2 = 45.
  EXPECT_EQ(layer->position(), (CGPoint{60, 45}));
  EXPECT_EQ(layer->bounds().size, (coregraphics::CGSize{100, 50}));
  layer->setTransform(CATransform3DMakeScale(2, 2, 1));
  // Scaling keeps the position at (60, 45): 60 - 200 / 2 = -40 and 45 - 100 / 2 = -5.
  EXPECT_EQ(layer->frame(), coregraphics::CGRectMake(-40, -5, 200, 100));
  auto rot = CATransform3DMakeRotation(M_PI / 2, 0, 0, 1);
  EXPECT_TRUE(CATransform3DIsAffine(rot));
  auto affine = CATransform3DGetAffineTransform(rot);
  EXPECT_NEAR(affine.b, 1, 1e-12);
  EXPECT_EQ(CATransform3DConcat(CATransform3DMakeTranslation(1, 2, 3), CATransform3DIdentity),
            CATransform3DMakeTranslation(1, 2, 3));
}

TEST(Layer, SublayersAndTransactions) {
  auto parent = CALayer::layer(), child = CALayer::layer();
  parent->addSublayer(child);
  EXPECT_EQ(child->superlayer(), parent.get());
  child->removeFromSuperlayer();
  EXPECT_TRUE(parent->sublayers().empty());
  CATransaction::begin();
  CATransaction::setDisableActions(true);
  CATransaction::begin();
  CATransaction::commit();
  // The inner commit must not end the outer transaction's setting.
  EXPECT_TRUE(CATransaction::disableActions());
  CATransaction::commit();
  EXPECT_FALSE(CATransaction::disableActions());
  EXPECT_EQ(CAEAGLLayer::layer()->drawableProperties().colorFormat, kEAGLColorFormatRGBA8);
}

}  // namespace
}  // namespace tq::standin::quartzcore
