/*
 * Checks views, controllers and a delegate by comparing what they report with exact expected
 * values. Tests either build a window and feed it finger events through playScenarioEvents, or
 * write a scenario to a temporary file and run the whole application through UIApplicationMain.
 * The recorders append to one log, reached through the gLog pointer that the fixture sets before
 * each test and clears after it. The host clock, the application and the alert log are shared by
 * the process, so the fixture resets them before each test.
 */
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "standin/foundation/foundation.h"
#include "standin/host/alert_log.h"
#include "standin/uikit/application.h"
#include "standin/uikit/misc.h"

namespace tq::standin::uikit {
namespace {

using coregraphics::CGRectMake;
using host::ScenarioEvent;
using host::ScenarioVerb;

// Points at the running test's log member. The recorders are views, controllers and a delegate
// created inside UIApplicationMain, none of which is part of the fixture, so they write through
// this pointer. It is null between tests, and no recorder may fire then.
std::vector<std::string>* gLog = nullptr;

// Logs a touch call instead of passing it on: the overrides do not call the base class, so the
// responder chain ends here. A line reads name:phase:count@x,y.
class RecordingView : public UIView {
 public:
  static Ref<RecordingView> make(std::string name, CGRect frame) {
    Ref<RecordingView> v(new RecordingView());
    v->name = std::move(name);
    v->setFrame(frame);
    return v;
  }
  // The count covers the whole set, but the position is the first touch's, in this view's own
  // coordinates. The set must not be empty, which sendEvent ensures by skipping phases without
  // touches. The casts drop the fraction, so 4.9 would be logged as 4.
  void record(const char* phase, const UITouchSet& touches) {
    std::string line = name + ":" + phase + ":" + std::to_string(touches.size());
    CGPoint p = touches.front()->locationInView(this);
    line += "@" + std::to_string(static_cast<int>(p.x)) + "," + std::to_string(static_cast<int>(p.y));
    gLog->push_back(line);
  }
  void touchesBegan(const UITouchSet& t, UIEvent*) override { record("began", t); }
  void touchesMoved(const UITouchSet& t, UIEvent*) override { record("moved", t); }
  void touchesEnded(const UITouchSet& t, UIEvent*) override { record("ended", t); }
  void touchesCancelled(const UITouchSet& t, UIEvent*) override { record("cancelled", t); }
  std::string name;
};

class UIKitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The animation test compares a time with 0.5 and the lifecycle test one with an exact
    // microsecond count; both count from zero, so time left over from an earlier test would break
    // them.
    host::hostClock().reset(host::ClockMode::Virtual);
    UIApplication::sharedApplication()->reset();
    host::alertLog().clear();
    host::alertLog().setEcho(false);
    gLog = &log;
  }
  void TearDown() override {
    // The reset comes before gLog is cleared, so a handler called during it still has a log to
    // write to.
    UIApplication::sharedApplication()->reset();
    gLog = nullptr;
  }
  static ScenarioEvent touch(ScenarioVerb verb, int id, double x, double y) {
    ScenarioEvent e;
    e.verb = verb;
    e.id = id;
    e.x = x;
    e.y = y;
    return e;
  }
  // Starts empty in each test, because GoogleTest builds a new fixture object for each one.
  std::vector<std::string> log;
};

TEST_F(UIKitTest, TouchReachesTheDeepestViewThroughFramesBoundsTransformsHiddenAndDisabled) {
  Ref<UIWindow> window = UIWindow::make(CGRectMake(0, 0, 400, 300));
  window->makeKeyAndVisible();
  auto outer = RecordingView::make("outer", CGRectMake(100, 100, 100, 100));
  outer->setBounds(CGRectMake(10, 10, 100, 100));  // scrolled by (10, 10)
  auto inner = RecordingView::make("inner", CGRectMake(20, 20, 30, 30));  // window (110..140)
  auto scaled = RecordingView::make("scaled", CGRectMake(250, 50, 20, 20));
  scaled->setTransform(coregraphics::CGAffineTransformMakeScale(2, 2));  // window (240..280, 40..80)
  // The hidden and the disabled view cover the whole window and are added last, so hit testing
  // meets them first. If either were not skipped, it would take the touches meant for the views
  // behind it.
  auto hidden = RecordingView::make("hidden", CGRectMake(0, 0, 400, 300));
  hidden->setHidden(true);
  auto disabled = RecordingView::make("disabled", CGRectMake(0, 0, 400, 300));
  disabled->setUserInteractionEnabled(false);
  window->addSubview(outer);
  outer->addSubview(inner);
  window->addSubview(scaled);
  window->addSubview(hidden);
  window->addSubview(disabled);

  UIApplication* app = UIApplication::sharedApplication();
  // Outer's frame starts at (100, 100) and its bounds at (10, 10), so the window point (115, 115)
  // is (25, 25) in outer. Inner starts at (20, 20) there, which leaves (5, 5). The point (105,
  // 105) is (15, 15) in outer, short of inner, so outer takes it.
  struct Case {
    double x, y;
    const char* expected;
  } cases[] = {
      {115, 115, "inner:began:1@5,5"},   // through outer's frame and bounds origin
      {105, 105, "outer:began:1@15,15"},
      {242, 42, "scaled:began:1@1,1"},   // inside only because of the scale
      {5, 5, nullptr},                   // the window itself: not recorded
  };
  for (const Case& c : cases) {
    log.clear();
    app->playScenarioEvents({touch(ScenarioVerb::TouchDown, 1, c.x, c.y)});
    // Ends the touch of finger 1, so the next case begins with a new one. Together with the began
    // line this gives the two lines expected below.
    app->playScenarioEvents({touch(ScenarioVerb::TouchCancel, 1, c.x, c.y)});
    if (c.expected) {
      // Fatal on purpose: log[0] is read next and needs an entry.
      ASSERT_EQ(log.size(), 2u) << c.x;
      EXPECT_EQ(log[0], c.expected);
    } else {
      EXPECT_TRUE(log.empty());
    }
  }

  // Later phases go to the view that took the touch, wherever it moves.
  log.clear();
  // From window to inner both coordinates drop by 110: outer takes off 90 and inner 20. So (300,
  // 200) is logged as (190, 90). Both later points lie outside inner, and a fresh hit test would
  // not pick it.
  app->playScenarioEvents({touch(ScenarioVerb::TouchDown, 3, 115, 115)});
  app->playScenarioEvents({touch(ScenarioVerb::TouchMove, 3, 300, 200)});
  app->playScenarioEvents({touch(ScenarioVerb::TouchUp, 3, 310, 210)});
  EXPECT_EQ(log, (std::vector<std::string>{"inner:began:1@5,5", "inner:moved:1@190,90", "inner:ended:1@200,100"}));
}

TEST_F(UIKitTest, TwoFingersArriveAsOneSetOrOneWithoutMultiTouch) {
  Ref<UIWindow> window = UIWindow::make(CGRectMake(0, 0, 400, 300));
  window->makeKeyAndVisible();
  auto view = RecordingView::make("v", CGRectMake(0, 0, 400, 300));
  window->addSubview(view);
  UIApplication* app = UIApplication::sharedApplication();
  // Both fingers go down in one call and so share an event. With multi-touch off, the second
  // finger is given no view when it lands, and its release is therefore not delivered either. The
  // position is (10, 10) in both rounds, since record reads the first touch.
  for (bool multi : {true, false}) {
    log.clear();
    view->setMultipleTouchEnabled(multi);
    app->playScenarioEvents({touch(ScenarioVerb::TouchDown, 1, 10, 10), touch(ScenarioVerb::TouchDown, 2, 50, 50)});
    app->playScenarioEvents({touch(ScenarioVerb::TouchUp, 1, 10, 10), touch(ScenarioVerb::TouchUp, 2, 50, 50)});
    EXPECT_EQ(log, (std::vector<std::string>{multi ? "v:began:2@10,10" : "v:began:1@10,10",
                                             multi ? "v:ended:2@10,10" : "v:ended:1@10,10"}))
        << multi;
  }
}

TEST_F(UIKitTest, UnhandledTouchesGoUpTheResponderChain) {
  struct Controller : UIViewController {
    void touchesBegan(const UITouchSet& t, UIEvent*) override { gLog->push_back("controller"); }
  };
  Ref<UIWindow> window = UIWindow::make(CGRectMake(0, 0, 400, 300));
  window->makeKeyAndVisible();
  Ref<Controller> controller(new Controller());
  window->setRootViewController(controller);
  controller->view()->addSubview(UIView::make(CGRectMake(0, 0, 50, 50)));
  // Hit testing picks the plain subview, which has no handler of its own. The default passes the
  // touch to the controller's view and then to the controller, whose override stops the climb
  // before the window.
  UIApplication::sharedApplication()->playScenarioEvents({touch(ScenarioVerb::TouchDown, 1, 10, 10)});
  EXPECT_EQ(log, (std::vector<std::string>{"controller"}));
  EXPECT_EQ(controller->view()->subviews()[0]->nextResponder(), controller->view());
  // The controller's view answers its controller, not the window it sits in; the window follows
  // one step later, as the controller's own next responder.
  EXPECT_EQ(controller->view()->nextResponder(), controller.get());
  EXPECT_EQ(controller->nextResponder(), window.get());
  EXPECT_EQ(window->nextResponder(), UIApplication::sharedApplication());
}

TEST_F(UIKitTest, ViewLoadsLazilyOnce) {
  struct Controller : UIViewController {
    void loadView() override {
      gLog->push_back("loadView");
      setView(UIView::make(CGRectMake(0, 0, 10, 10)));
    }
    void viewDidLoad() override { gLog->push_back("viewDidLoad"); }
  };
  Ref<Controller> c(new Controller());
  // Asking isViewLoaded must not load anything, so the log is still empty after it. The first
  // view() call then runs loadView and viewDidLoad, and the second returns the same view without
  // another line.
  EXPECT_FALSE(c->isViewLoaded());
  EXPECT_TRUE(log.empty());
  UIView* v = c->view();
  EXPECT_EQ(c->view(), v);
  EXPECT_EQ(log, (std::vector<std::string>{"loadView", "viewDidLoad"}));
  EXPECT_EQ(c->storyboard(), nullptr);
  EXPECT_FALSE(UIStoryboard::storyboardWithName("Main"));
}

TEST_F(UIKitTest, AnimationDidStopAfterItsDuration) {
  auto view = UIView::make(CGRectMake(0, 0, 10, 10));
  double stoppedAt = -1;
  // The duration and the callback belong to the block opened here, so they have to be set before
  // commitAnimations closes it.
  UIView::beginAnimations("fade");
  UIView::setAnimationDuration(0.5);
  UIView::setAnimationDidStop([&](const std::string& name, bool finished) {
    EXPECT_EQ(name, "fade");
    EXPECT_TRUE(finished);
    stoppedAt = foundation::hostNow();
  });
  view->setAlpha(0);
  UIView::commitAnimations();
  EXPECT_EQ(view->alpha(), 0);  // final values apply at once
  bool completed = false;
  UIView::animateWithDuration(0.25, [&] { view->setCenter({7, 7}); }, [&](bool f) { completed = f; });
  EXPECT_EQ(view->center(), (CGPoint{7, 7}));
  // Running to 1 covers both delays, 0.25 and 0.5. The callbacks hold references to locals of this
  // test, so they have to run before it returns.
  foundation::NSRunLoop::mainRunLoop()->runUntilDate(1);
  EXPECT_DOUBLE_EQ(stoppedAt, 0.5);
  EXPECT_TRUE(completed);
}

TEST_F(UIKitTest, RotationFollowsTheSupportedOrientations) {
  struct Controller : UIViewController {
    // A plain field, so the test can widen the answer between two rotations.
    UIInterfaceOrientationMask mask = maskFor(3) | maskFor(4);
    UIInterfaceOrientationMask supportedInterfaceOrientations() override { return mask; }
    void viewWillTransitionToSize(CGSize s) override {
      gLog->push_back("size " + std::to_string(int(s.width)) + "x" + std::to_string(int(s.height)));
    }
    void didRotateFromInterfaceOrientation(int from) override { gLog->push_back("from " + std::to_string(from)); }
  };
  Ref<UIWindow> window = UIWindow::make(UIScreen::mainScreen()->bounds());
  window->makeKeyAndVisible();
  Ref<Controller> c(new Controller());
  window->setRootViewController(c);
  UIApplication* app = UIApplication::sharedApplication();
  // The device turns even when the interface does not: orientation() becomes 1 while the
  // controller hears nothing. The next rotation therefore reports 3, the last interface
  // orientation, and not 1.
  app->rotateTo(1);  // portrait is not supported
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(UIDevice::currentDevice()->orientation(), 1);
  app->rotateTo(4);
  // The size is announced before the rotation is reported, and also when it stays the same, as it
  // does between 3 and 4.
  EXPECT_EQ(log, (std::vector<std::string>{"size 1280x800", "from 3"}));
  c->mask = UIInterfaceOrientationMaskAll;
  // With 1 now allowed, the screen and the root view swap their sides, from 1280 by 800 to 800 by
  // 1280.
  app->rotateTo(1);
  EXPECT_EQ(log.back(), "from 4");
  EXPECT_EQ(UIScreen::mainScreen()->bounds(), CGRectMake(0, 0, 800, 1280));
  EXPECT_EQ(c->view()->bounds(), CGRectMake(0, 0, 800, 1280));
  EXPECT_EQ(app->statusBarOrientation(), 1);
}

// A delegate that records the messages it gets.
class Delegate : public UIApplicationDelegate, public UIAlertViewDelegate {
 public:
  bool didFinishLaunchingWithOptions(UIApplication*) override {
    gLog->push_back("launch");
    // Work queued during launch runs before the delegate hears that the application is active; the
    // lifecycle test expects this order.
    CFRunLoop::main()->perform([] { gLog->push_back("perform queued at launch"); });
    return true;
  }
  void applicationDidBecomeActive(UIApplication*) override {
    gLog->push_back("active");
    // The lifecycle scenario activates the application twice. Without this line the second
    // activation would show another alert, and the check for exactly one alert line would fail.
    if (alert) return;
    // The cancel title is button 0 and the other titles follow, so "press-alert 1" answers Yes.
    alert = UIAlertView::make("Quit?", "Sure", this, "No", {"Yes"});
    alert->show();
  }
  void applicationWillResignActive(UIApplication*) override { gLog->push_back("resign"); }
  void applicationDidEnterBackground(UIApplication*) override { gLog->push_back("background"); }
  void applicationWillEnterForeground(UIApplication*) override { gLog->push_back("foreground"); }
  void applicationWillTerminate(UIApplication*) override { gLog->push_back("terminate"); }
  void applicationDidReceiveMemoryWarning(UIApplication*) override { gLog->push_back("memory"); }
  void clickedButtonAtIndex(UIAlertView*, int b) override { gLog->push_back("alert " + std::to_string(b)); }
  Ref<UIAlertView> alert;
};

int runWithScenario(const std::string& text, const std::string& captureDir = "") {
  // The process id keeps test processes that run side by side from writing to the same file.
  std::string path = ::testing::TempDir() + "/uikit_scenario." + std::to_string(getpid()) + ".txt";
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before UIApplicationMain reads it.
  std::ofstream(path) << text;
  // Holds bare pointers into path and captureDir, so neither string may change until
  // UIApplicationMain has returned.
  std::vector<const char*> argv = {"app", "--scenario", path.c_str()};
  if (!captureDir.empty()) {
    argv.push_back("--capture-dir");
    argv.push_back(captureDir.c_str());
  }
  int code = UIApplicationMain(static_cast<int>(argv.size()), argv.data(), "",
                               [] { return Ref<UIApplicationDelegate>(new Delegate()); });
  std::remove(path.c_str());
  return code;
}

TEST_F(UIKitTest, LaunchOrderLifecycleVerbsAndAlerts) {
  // Entries with the same time run in the order written, such as resign before background at 20.
  // The last memory-warning lies one frame after terminate and must leave no line, because the run
  // is over by then.
  int code = runWithScenario(
      "at 10 press-alert 1\n"
      "at 20 resign\n"
      "at 20 background\n"
      "at 30 foreground\n"
      "at 30 activate\n"
      "frame 3 memory-warning\n"
      "frame 4 terminate\n"
      "frame 5 memory-warning\n");
  EXPECT_EQ(code, 0);
  EXPECT_EQ(log, (std::vector<std::string>{"launch", "perform queued at launch", "active", "alert 1", "resign",
                                           "background", "foreground", "active", "memory", "terminate"}));
  ASSERT_EQ(host::alertLog().lines().size(), 1u);
  EXPECT_EQ(host::alertLog().lines()[0], "alert: Quit? | Sure | [No] [Yes]");
  EXPECT_EQ(host::alertLog().pending(), 0u);
  // The run ends at frame 4 with 60 frames to the second. In integer arithmetic 4 * 1,000,000 / 60
  // is 66,666, and the added 1 rounds the true 66,666.67 up to 66,667.
  EXPECT_EQ(host::hostClock().nowMicros(), 4 * 1'000'000 / 60 + 1);
}

TEST_F(UIKitTest, MalformedScenarioNeverStartsAndFailedCaptureFailsTheRun) {
  // The first line is well formed, the second has an unknown verb. An empty log shows that the
  // whole text is checked before the delegate is launched, not line by line while it plays.
  EXPECT_EQ(runWithScenario("at 0 quit\nat 1 fly\n"), 2);
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(runWithScenario("at 0 capture x.png\n", "/nonexistent/dir"), 1);
}

TEST_F(UIKitTest, ImageContextStartsTopLeftAndImagesByName) {
  UIGraphicsBeginImageContextWithOptions({4, 2}, true, 1);
  coregraphics::CGContextRef c = UIGraphicsGetCurrentContext();
  ASSERT_NE(c, nullptr);
  coregraphics::CGContextSetRGBFillColor(c, 0, 0, 1, 1);
  coregraphics::CGContextFillRect(c, CGRectMake(0, 0, 4, 1));  // the top row
  // Blue is the first byte of a pixel here. With the bottom-left origin of a plain Core Graphics
  // bitmap, the fill would land in row 1 instead. The step to that row uses the context's own row
  // length, since a row may be longer than its pixels.
  auto* px = static_cast<const uint8_t*>(coregraphics::CGBitmapContextGetData(c));
  EXPECT_EQ(px[0], 255);                                     // memory row 0 is blue
  EXPECT_EQ(px[coregraphics::CGBitmapContextGetBytesPerRow(c)], 0);
  // Taken while the context is still current. The assertion on it waits until the context has
  // ended, so a failure there does not leave the context open.
  Ref<UIImage> image = UIGraphicsGetImageFromCurrentImageContext();
  UIGraphicsEndImageContext();
  ASSERT_TRUE(image);
  EXPECT_EQ(image->size(), (CGSize{4, 2}));
  UIImage::setImageDirectory(::testing::TempDir());
  EXPECT_FALSE(UIImage::imageNamed("no-such-image"));
  EXPECT_FALSE(UIImage::imageNamed("../etc/passwd"));
  // The pasteboard keeps one item: what was set last, by type.
  UIPasteboard* board = UIPasteboard::generalPasteboard();
  // An empty string() can mean no text or an empty text; hasStrings tells the two apart, as
  // setString("") shows further down.
  EXPECT_EQ(board->string(), "");
  EXPECT_FALSE(board->hasStrings());
  const int changes = board->changeCount();
  board->setItem({{"rich", "<r/>"}, {UIPasteboard::kPlainTextType, "plain"}});
  std::string value;
  EXPECT_TRUE(board->valueForType("rich", &value));
  EXPECT_EQ(value, "<r/>");
  EXPECT_EQ(board->string(), "plain");
  board->setString("");  // an empty text is still text
  EXPECT_TRUE(board->hasStrings());
  EXPECT_FALSE(board->valueForType("rich", &value)) << "a new item replaces the old one whole";
  board->setItem({});
  EXPECT_FALSE(board->hasStrings());
  // The three changes are the two setItem calls and setString; the reads in between do not count.
  EXPECT_EQ(board->changeCount(), changes + 3);
}

// Unique pasteboards are private to their maker: text on one reaches
// neither the general pasteboard nor another unique one, and a removed
// name finds nothing again (its holder keeps its reference).
TEST_F(UIKitTest, UniquePasteboardsKeepTheirTextApart) {
  // The general pasteboard is shared, so text left on it would make the check that nothing leaked
  // from a fail for the wrong reason.
  UIPasteboard::generalPasteboard()->setItem({});
  // Later counts are compared with this one, so named pasteboards made elsewhere in the process do
  // not matter.
  const size_t before = UIPasteboard::namedPasteboardCount();
  Ref<UIPasteboard> a = UIPasteboard::pasteboardWithUniqueName();
  Ref<UIPasteboard> b = UIPasteboard::pasteboardWithUniqueName();
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->name(), b->name());
  EXPECT_NE(a->name(), UIPasteboard::kGeneralName);
  a->setString("mine");
  EXPECT_EQ(a->string(), "mine");
  EXPECT_FALSE(b->hasStrings());
  EXPECT_FALSE(UIPasteboard::generalPasteboard()->hasStrings());
  EXPECT_EQ(UIPasteboard::pasteboardWithName(a->name(), false).get(), a.get());
  EXPECT_EQ(UIPasteboard::pasteboardWithName(UIPasteboard::kGeneralName, false).get(),
            UIPasteboard::generalPasteboard());
  // With false as the second argument an unknown name gives nothing instead of a new pasteboard.
  EXPECT_FALSE(UIPasteboard::pasteboardWithName("nobody-made-this", false));
  EXPECT_EQ(UIPasteboard::namedPasteboardCount(), before + 2);
  const std::string aName = a->name();
  UIPasteboard::removePasteboardWithName(aName);
  UIPasteboard::removePasteboardWithName(aName);  // twice is harmless
  EXPECT_FALSE(UIPasteboard::pasteboardWithName(aName, false));
  EXPECT_EQ(a->string(), "mine") << "the holder's reference outlives the name";
  UIPasteboard::removePasteboardWithName(b->name());
  UIPasteboard::removePasteboardWithName(UIPasteboard::kGeneralName);  // the general one stays
  EXPECT_EQ(UIPasteboard::pasteboardWithName(UIPasteboard::kGeneralName, false).get(),
            UIPasteboard::generalPasteboard());
  // Two made and two removed: the repeated removal and the attempt on the general name do not
  // lower the count.
  EXPECT_EQ(UIPasteboard::namedPasteboardCount(), before);
  // Dropping one type keeps the others.
  UIPasteboard* general = UIPasteboard::generalPasteboard();
  general->setItem({{"rich", "<r/>"}, {UIPasteboard::kPlainTextType, "plain"}});
  general->removeValueForType(UIPasteboard::kPlainTextType);
  std::string value;
  EXPECT_FALSE(general->hasStrings());
  EXPECT_TRUE(general->valueForType("rich", &value));
  general->setItem({});
}

}  // namespace
}  // namespace tq::standin::uikit
