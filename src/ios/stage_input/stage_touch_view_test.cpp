/*
 * Plays scripted touches through the application and calls the view's key methods directly, then
 * compares one log filled by a sink serving both interfaces. It covers the path that the input's
 * own tests skip: hit-testing, conversion to view points and key record building.
 */
#include "ios/stage_input/stage_touch_view.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "standin/host/host_clock.h"
#include "standin/uikit/application.h"

namespace tq::ios {
namespace {

using standin::coregraphics::CGRectMake;
using standin::host::ScenarioEvent;
using standin::host::ScenarioVerb;
using standin::uikit::UIApplication;
using standin::uikit::UIWindow;

class ViewLog final : public StageInputSink, public StageKeySink {
 public:
  std::vector<std::string> log;
  bool prevent = false;
  // Microseconds to seconds, the unit the input's timing works in.
  double now() override { return double(standin::host::hostClock().nowMicros()) / 1e6; }
  void hostMouseMove(int32_t x, int32_t y, bool f) override { add("move", x, y, f ? " force" : ""); }
  void hostMouseDown(int32_t x, int32_t y, int32_t) override { add("down", x, y); }
  void hostMouseUp(int32_t x, int32_t y, int32_t) override { add("up", x, y); }
  void hostDoubleClick(int32_t x, int32_t y, int32_t) override { add("double", x, y); }
  void hostTouch(const TouchEventData&) override {}
  void hostGesture(const GestureEventRecord& g) override { log.push_back(g.type); }
  bool keyDown(const GlintKey& k) override {
    // Only key down notes Shift, so the press and release lines look the same with or without it.
    log.push_back("keyDown " + std::to_string(k.code) + (k.shift ? " shift" : ""));
    return prevent;
  }
  void keyPress(const GlintKey& k) override { log.push_back("keyPress " + std::to_string(k.code)); }
  void keyUp(const GlintKey& k) override { log.push_back("keyUp " + std::to_string(k.code)); }

 private:
  void add(const char* what, int32_t x, int32_t y, const char* extra = "") {
    log.push_back(std::string(what) + " " + std::to_string(x) + "," + std::to_string(y) + extra);
  }
};

ScenarioEvent touch(ScenarioVerb verb, int id, double x, double y, int taps = 1) {
  ScenarioEvent e;
  e.verb = verb;
  e.id = id;
  e.x = x;
  e.y = y;
  e.taps = taps;
  return e;
}

// The stand-in application's touches reach the stage view in its own
// points: the first finger is the mouse, a double tap a double click.
TEST(StageTouchViewTest, StandInTouchesAndKeysReachTheSinks) {
  // A virtual clock keeps tap timing independent of how fast the test runs.
  standin::host::hostClock().reset(standin::host::ClockMode::Virtual);
  UIApplication* app = UIApplication::sharedApplication();
  app->reset();
  {
    // Declared first so that it outlives the view, which keeps plain pointers to it.
    ViewLog sink;
    standin::Ref<UIWindow> window = UIWindow::make(CGRectMake(0, 0, 320, 240));
    window->makeKeyAndVisible();
    standin::Ref<StageTouchView> view = StageTouchView::make(CGRectMake(20, 10, 200, 200), &sink, &sink);
    window->addSubview(view);
    // Window points: the view sits at (20, 10), so (30, 20) arrives as (10, 10).
    app->playScenarioEvents({touch(ScenarioVerb::TouchDown, 1, 30, 20), touch(ScenarioVerb::TouchDown, 2, 60, 60)});
    app->playScenarioEvents({touch(ScenarioVerb::TouchMove, 1, 35, 20)});
    app->playScenarioEvents({touch(ScenarioVerb::TouchUp, 1, 35, 20, 2), touch(ScenarioVerb::TouchUp, 2, 60, 60)});
    // The second finger leaves no mouse line, but makes the pair a two-finger tap. The first
    // finger's 5-point move does not spoil it.
    EXPECT_EQ(sink.log, (std::vector<std::string>{"move 10,10 force", "down 10,10", "move 15,10", "up 15,10",
                                                  "double 15,10", "gestureTwoFingerTap"}));
    EXPECT_EQ(view->input().liveTouches(), 0u);
    // Keys: Shift held makes "A"; a prevented key down has no press.
    sink.log.clear();
    view->pressBegan(225);
    view->pressBegan(4);
    view->pressEnded(4);
    view->pressEnded(225);
    sink.prevent = true;
    view->pressBegan(40);
    // Releasing 4 before 225 mirrors real typing. For 40 the sink answers prevented, so the log
    // ends at its key down.
    EXPECT_EQ(sink.log, (std::vector<std::string>{"keyDown 101 shift", "keyPress 101", "keyDown 65 shift",
                                                  "keyPress 65", "keyUp 65", "keyUp 101", "keyDown 13"}));
    view->removeFromSuperview();
  }
  // Runs after the block, when the local view and window references are gone.
  app->reset();
}

}  // namespace
}  // namespace tq::ios
