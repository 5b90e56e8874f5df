#include "ios/text_input/stage_pan.h"

#include <gtest/gtest.h>

#include "ios/text_input/main_loop_test_support.h"

namespace tq::ios {
namespace {

using namespace standin;
using coregraphics::CGRect;

using testing_support::runMainLoopFor;

class StagePan : public ::testing::Test {
 protected:
  void SetUp() override {
    host::hostClock().reset(host::ClockMode::Virtual);
    view_ = uikit::UIView::make({{0, 0}, {320, 480}});
    pan().setView(view_.get());
    pan().setStageWebViewScrolled(false);
  }
  void TearDown() override {
    runMainLoopFor(1);  // no animation's end left for the next test
    pan().setView(nullptr);
    pan().setStageWebViewScrolled(false);
  }
  static StageViewPan& pan() { return StageViewPan::shared(); }
  Ref<uikit::UIView> view_;
};

// A 480-point view, a 200-point keyboard: 280 points stay visible.
TEST_F(StagePan, TheRectangleIsCentredInWhatTheKeyboardLeavesWithinTheView) {
  const CGRect visible{{0, 0}, {320, 280}};
  struct Case {
    CGRect rect;
    double shift;
  } cases[] = {
      {{{10, 100}, {100, 30}}, 0},    // inside: no move
      {{{10, 300}, {100, 40}}, 180},  // 300 - (280 - 40) / 2
      {{{10, 450}, {100, 30}}, 200},  // held at the keyboard's height
      {{{10, 0}, {100, 280}}, 0},     // exactly the visible area
      {{{10, -40}, {100, 30}}, 0},    // above the view: never moved down
  };
  for (const Case& c : cases) {
    pan().scrollRectIntoView(c.rect, visible);
    EXPECT_EQ(pan().shift(), c.shift) << c.rect.origin.y;
    EXPECT_EQ(pan().stagePoint({5, 10}).y, 10 + c.shift);
    runMainLoopFor(0.3);
  }
  // A rectangle inside the visible area takes the stage back down.
  pan().scrollRectIntoView({{10, 300}, {100, 40}}, visible);
  runMainLoopFor(0.3);
  pan().scrollBack();
  EXPECT_EQ(pan().shift(), 0);
  EXPECT_TRUE(coregraphics::CGAffineTransformIsIdentity(view_->transform()));
}

TEST_F(StagePan, ARequestDuringTheMoveIsCarriedOutWhenItStops) {
  const CGRect visible{{0, 0}, {320, 280}};
  pan().scrollRectIntoView({{10, 300}, {100, 40}}, visible);
  EXPECT_TRUE(pan().isTransforming());
  EXPECT_EQ(pan().shift(), 180);
  pan().scrollRectIntoView({{10, 310}, {100, 40}}, visible);  // 190
  EXPECT_EQ(pan().shift(), 180) << "the first move is still running";
  EXPECT_EQ(pan().pendingTransform().ty, -190);
  runMainLoopFor(0.3);
  EXPECT_EQ(pan().shift(), 190);
  runMainLoopFor(0.3);
  EXPECT_FALSE(pan().isTransforming());
}

TEST_F(StagePan, AStageWebViewScrollingItselfKeepsTheStageStill) {
  pan().setStageWebViewScrolled(true);
  pan().scrollRectIntoView({{10, 300}, {100, 40}}, {{0, 0}, {320, 280}});
  EXPECT_EQ(pan().shift(), 0);
  EXPECT_FALSE(pan().isTransforming());
}

}  // namespace
}  // namespace tq::ios
