#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "ios/app/stage_view.h"

#include "ios/app/app_controller.h"
#include "ios/app/ct_utilities.h"
#include "standin/corefoundation/run_loop.h"
#include "standin/foundation/bundle.h"
#include "standin/host/device_profile.h"
#include "standin/host/host_clock.h"
#include "standin/uikit/application.h"

namespace tq::ios {
namespace {

using namespace standin;

struct RecordingOwner final : StageViewOwner, StageInputSink, StageKeySink {
  void driveFrame() override { ++frames; }
  void stageDidLoad() override { ++loads; }
  bool orientationWillChange(int32_t from, int32_t to) override {
    events.push_back("changing " + std::to_string(from) + " " + std::to_string(to));
    return allow;
  }
  void orientationDidChange(int32_t from, int32_t to) override {
    events.push_back("change " + std::to_string(from) + " " + std::to_string(to));
  }
  bool layOutPlayerView(CTStageView* view, int32_t w, int32_t h, int32_t kind) override {
    if (!player) return false;
    view->setContentSize({double(w), double(h)});
    layouts.push_back("layout " + std::to_string(w) + "x" + std::to_string(h) + " " + std::to_string(kind));
    return true;
  }
  bool stageBackground(uint32_t* argb) override {
    if (!player) return false;
    *argb = background;
    return true;
  }
  void invalidateStage() override { ++invalidations; }
  bool fullScreenSourceSize(coregraphics::CGSize* size) override {
    if (!player || !source.width) return false;
    *size = source;
    return true;
  }
  bool hasWindowHost() override { return player && windowHost; }
  double now() override { return 0; }
  void hostMouseMove(int32_t, int32_t, bool) override {}
  void hostMouseDown(int32_t, int32_t, int32_t) override {}
  void hostMouseUp(int32_t, int32_t, int32_t) override {}
  void hostDoubleClick(int32_t, int32_t, int32_t) override {}
  void hostTouch(const TouchEventData&) override {}
  void hostGesture(const GestureEventRecord&) override {}
  bool keyDown(const GlintKey&) override { return false; }
  void keyPress(const GlintKey&) override {}
  void keyUp(const GlintKey&) override {}
  int frames = 0, loads = 0, invalidations = 0;
  bool allow = true, player = true, windowHost = true;
  coregraphics::CGSize source{0, 0};  // none while empty
  uint32_t background = 0xFF336699;
  std::vector<std::string> events, layouts;
};

// Runs the main loop on the virtual clock until `micros`.
void runFor(int64_t micros) {
  const int64_t end = host::hostClock().nowMicros() + micros;
  CFRunLoop::main()->perform([end] {
    auto t = foundation::NSTimer::scheduledTimerWithTimeInterval(double(end - host::hostClock().nowMicros()) / 1e6, false,
                                                                 [](foundation::NSTimer*) { CFRunLoop::main()->stop(); });
  });
  CFRunLoop::main()->runUntil(host::kNoDeadline);
}

class StageDriver : public ::testing::Test {
 protected:
  void SetUp() override {
    host::hostClock().reset(host::ClockMode::Virtual);
    uikit::UIApplication::sharedApplication()->reset();
  }
  // An auto-orienting controller for any aspect ratio, the root of the
  // key window (which keeps it).
  static Ref<CTStandaloneViewController> rootController(RecordingOwner& owner) {
    Ref<CTStandaloneViewController> controller(new CTStandaloneViewController(&owner, &owner, &owner, true, 3));
    Ref<uikit::UIWindow> window = uikit::UIWindow::make(uikit::UIScreen::mainScreen()->bounds());
    window->setRootViewController(controller);
    window->makeKeyAndVisible();
    return controller;
  }
};

TEST_F(StageDriver, DisplayLinkTicksAtSixtyAndLoadsOnce) {
  RecordingOwner owner;
  Ref<CTStageView> view = CTStageView::make({{0, 0}, {1280, 800}}, &owner, &owner, &owner);
  ASSERT_TRUE(view->hasDisplayLink());
  runFor(1000000);
  // One second: 60 refreshes (the one at 0 included, the one at 1 s not yet).
  EXPECT_GE(owner.frames, 59);
  EXPECT_LE(owner.frames, 61);
  EXPECT_EQ(owner.loads, 1);
  // Starting again while running changes nothing; the slow mode goes
  // through a restart and ticks every 0.25 s on a timer.
  view->startAnimation(true);
  EXPECT_TRUE(view->hasDisplayLink());
  EXPECT_FALSE(view->hasTimer());
  view->restartAnimation(true);
  EXPECT_FALSE(view->hasDisplayLink());
  ASSERT_TRUE(view->hasTimer());
  EXPECT_DOUBLE_EQ(view->timerInterval(), 0.25);
  const int before = owner.frames;
  runFor(1000000);
  EXPECT_EQ(owner.frames - before, 4);
  // Once detached, ticks no longer reach the owner.
  view->detach();
  const int detached = owner.frames;
  runFor(500000);
  EXPECT_EQ(owner.frames, detached);
  EXPECT_GT(view->ticks(), uint64_t(detached));
  view->stopAnimation();
}

TEST_F(StageDriver, ContentSizeScalesTheLayer) {
  RecordingOwner owner;
  Ref<CTStageView> view = CTStageView::make({{0, 0}, {1024, 768}}, &owner, &owner, &owner);
  view->setContentSize({1280, 800});
  const coregraphics::CGPoint s = view->scaleFactor();
  EXPECT_DOUBLE_EQ(s.x, 0.8);
  EXPECT_DOUBLE_EQ(s.y, 0.96);
  view->stopAnimation();
}

TEST_F(StageDriver, RotationsTellTheStageBeforeAndAfter) {
  RecordingOwner owner;
  uikit::UIApplication* app = uikit::UIApplication::sharedApplication();
  Ref<CTStandaloneViewController> controller = rootController(owner);
  app->rotateTo(4);
  EXPECT_EQ(owner.events, (std::vector<std::string>{"changing 3 4", "change 3 4"}));
  EXPECT_EQ(controller->orientation(), 4);
  // A refused change is not announced as made.
  owner.events.clear();
  owner.allow = false;
  app->rotateTo(1);
  EXPECT_EQ(owner.events, (std::vector<std::string>{"changing 4 1"}));
  owner.allow = true;
  // 10^4 rotations: each one told, nothing kept per rotation.
  owner.events.clear();
  for (int i = 0; i < 10000; ++i) app->rotateTo(i % 2 ? 3 : 4);
  EXPECT_EQ(owner.events.size(), 20000u);
  EXPECT_EQ(controller->rotations(), 10002u);
  // Without auto-orientation nothing turns.
  controller->setAutoOrients(false);
  owner.events.clear();
  app->rotateTo(2);
  EXPECT_TRUE(owner.events.empty());
  controller->stageView()->stopAnimation();
  app->reset();
}

// The root view gives the player its bounds as the stage's size: kind 2
// for a change before the stage reported its load, kind 1 as it shows, 2
// after a turn (which also draws the whole stage again); the view and its
// window take the stage's background then. Without a player nothing is
// laid out or coloured.
TEST_F(StageDriver, TheRootViewLaysTheStageOutFromItsBounds) {
  RecordingOwner owner;
  uikit::UIApplication* app = uikit::UIApplication::sharedApplication();
  Ref<CTStandaloneViewController> controller = rootController(owner);
  CTStandaloneView* root = controller->rootView();
  ASSERT_TRUE(root);
  EXPECT_EQ(root->stageView(), controller->stageView());
  EXPECT_EQ(root->backgroundColor(), uikit::UIColor::colorWithRed(0.2, 0.2, 0.2, 1));
  root->setBounds({{0, 0}, {1024, 700}});
  EXPECT_EQ(owner.layouts, std::vector<std::string>{"layout 1024x700 2"});
  EXPECT_DOUBLE_EQ(root->stageView()->frame().size.width, 1024);
  root->setBounds({{0, 0}, {1280, 800}});
  owner.layouts.clear();
  controller->stageDidShow();
  EXPECT_EQ(owner.layouts, std::vector<std::string>{"layout 1280x800 1"});
  const uikit::UIColor stageColour = uikit::UIColor::colorWithRed(0x33 / 255.0, 0x66 / 255.0, 0x99 / 255.0, 1);
  EXPECT_EQ(root->backgroundColor(), stageColour);
  ASSERT_TRUE(root->superview());
  EXPECT_EQ(root->superview()->backgroundColor(), stageColour);
  // A turn to portrait: the stage is 800 x 1280 before script hears of it.
  owner.layouts.clear();
  owner.events.clear();
  app->rotateTo(1);
  EXPECT_EQ(owner.layouts, std::vector<std::string>{"layout 800x1280 2"});
  EXPECT_EQ(root->stageView()->contentSize().width, 800);
  EXPECT_EQ(root->stageView()->contentSize().height, 1280);
  EXPECT_EQ(owner.invalidations, 1);
  EXPECT_EQ(owner.events, (std::vector<std::string>{"changing 3 1", "change 3 1"}));
  // No player: the size stays, the colour too.
  owner.player = false;
  owner.background = 0xFF000000;
  owner.layouts.clear();
  root->setBounds({{0, 0}, {640, 480}});
  root->syncBackgroundColor();
  EXPECT_TRUE(owner.layouts.empty());
  EXPECT_EQ(root->stageView()->contentSize().width, 800);
  EXPECT_EQ(root->backgroundColor(), stageColour);
  controller->stageView()->stopAnimation();
  app->reset();
}

// Views of other classes beside the stage (a lower-case "uiview" is the
// plain class's name ignoring case).
struct Overlay final : uikit::UIView {};
struct uiview final : uikit::UIView {};

void expectRect(coregraphics::CGRect r, coregraphics::CGRect want, const std::string& what) {
  EXPECT_DOUBLE_EQ(r.origin.x, want.origin.x) << what;
  EXPECT_DOUBLE_EQ(r.origin.y, want.origin.y) << what;
  EXPECT_DOUBLE_EQ(r.size.width, want.size.width) << what;
  EXPECT_DOUBLE_EQ(r.size.height, want.size.height) << what;
}

// The platform's full-screen movie view is a plain view beside the stage:
// the stage alone is never one, subclasses are passed over. Through new
// bounds it keeps its resizing mask and is lined up with the bottom of the
// screen, its sides those of the key window (1280 x 800) in the bounds'
// orientation.
TEST_F(StageDriver, AMovieViewBesideTheStageIsLinedUpWithTheScreen) {
  RecordingOwner owner;
  Ref<CTStandaloneViewController> controller = rootController(owner);
  CTStandaloneView* root = controller->rootView();
  EXPECT_EQ(uikit::UIView::make()->className(), "UIView");
  EXPECT_EQ(root->stageView()->className(), "CTStageView");
  ASSERT_EQ(root->subviews().size(), 1u);
  EXPECT_EQ(root->findNativeMoviePlayerTopLevelView(), nullptr);
  Ref<uikit::UIView> overlay(new Overlay), lower(new uiview), plain = uikit::UIView::make();
  root->addSubview(overlay);
  EXPECT_EQ(root->findNativeMoviePlayerTopLevelView(), nullptr);
  root->addSubview(lower);
  root->addSubview(plain);
  EXPECT_EQ(root->findNativeMoviePlayerTopLevelView(), lower.get());
  lower->removeFromSuperview();
  ASSERT_EQ(root->findNativeMoviePlayerTopLevelView(), plain.get());
  plain->setAutoresizingMask(18);
  const struct {
    coregraphics::CGRect bounds, movie;
  } cases[] = {
      {{{0, 0}, {1280, 800}}, {{0, -480}, {800, 1280}}},
      {{{0, 0}, {800, 1280}}, {{0, 480}, {1280, 800}}},
  };
  for (const auto& c : cases) {
    const std::string what = std::to_string(int(c.bounds.size.width)) + "x" + std::to_string(int(c.bounds.size.height));
    owner.layouts.clear();
    root->setBounds(c.bounds);
    expectRect(plain->frame(), c.movie, what);
    EXPECT_EQ(plain->autoresizingMask(), 18u) << what;
    EXPECT_EQ(root->stageView()->contentMode(), 9) << what;
    EXPECT_EQ(owner.layouts.size(), 1u) << what;
  }
  controller->stageView()->stopAnimation();
  uikit::UIApplication::sharedApplication()->reset();
}

// The stage view shows top left unless the stage is in full screen with a
// source rectangle and either the device is a tablet or a turn runs: then
// it scales to fill and the root view takes the key window's bounds,
// letterboxed to the source's shape while the stage has a window host.
TEST_F(StageDriver, FullScreenWithASourcePlacesTheStageOnATabletOrInATurn) {
  uikit::UIApplication* app = uikit::UIApplication::sharedApplication();
  const struct {
    const char* what;
    bool phone, fullScreen, source, windowHost;
    int mode;
    coregraphics::CGRect root;  // the root view's frame after the bounds
  } cases[] = {
      // Bounds alone keep the root view's centre (640, 400).
      // 400 x 300 in 1280 x 800: the height stays, the width is
      // rint(1066.67), centred across.
      {"tablet", false, true, true, true, 0, {{106.5, 0}, {1067, 800}}},
      {"tablet without a window host", false, true, true, false, 0, {{0, 0}, {1280, 800}}},
      {"tablet without a source", false, true, false, true, 9, {{140, 50}, {1000, 700}}},
      {"tablet not in full screen", false, false, true, true, 9, {{140, 50}, {1000, 700}}},
      {"phone", true, true, true, true, 9, {{140, 50}, {1000, 700}}},
  };
  for (const auto& c : cases) {
    host::DeviceProfile profile;
    if (c.phone) profile.idiom = host::Idiom::Phone;
    host::setDeviceProfile(profile);
    RecordingOwner owner;
    owner.windowHost = c.windowHost;
    if (c.source) owner.source = {400, 300};
    Ref<CTStandaloneViewController> controller = rootController(owner);
    CTStandaloneView* root = controller->rootView();
    controller->stageDidShow();
    app->setStatusBarHidden(c.fullScreen);
    owner.layouts.clear();
    root->setBounds({{0, 0}, {1000, 700}});
    EXPECT_EQ(root->stageView()->contentMode(), c.mode) << c.what;
    expectRect(root->frame(), c.root, c.what);
    const std::string size = std::to_string(int(c.root.size.width)) + "x" + std::to_string(int(c.root.size.height));
    const std::vector<std::string> placed{"layout " + size + " 1", "layout " + size + " 2"};
    EXPECT_EQ(owner.layouts, c.mode == 0 ? placed : std::vector<std::string>{"layout " + size + " 2"}) << c.what;
    controller->stageView()->stopAnimation();
    app->reset();
  }
  // A phone during a turn of script's.
  host::DeviceProfile phone;
  phone.idiom = host::Idiom::Phone;
  host::setDeviceProfile(phone);
  RecordingOwner owner;
  owner.source = {400, 300};
  Ref<CTStandaloneViewController> controller = rootController(owner);
  controller->stageDidShow();
  app->setStatusBarHidden(true);
  controller->setOrientation(1);
  ASSERT_TRUE(controller->isReorienting());
  owner.layouts.clear();
  controller->rootView()->setBounds({{0, 0}, {800, 1280}});
  EXPECT_EQ(controller->stageView()->contentMode(), 0);
  ASSERT_FALSE(owner.layouts.empty());
  EXPECT_EQ(owner.layouts.front().substr(owner.layouts.front().size() - 2), " 1");
  runFor(700000);
  controller->stageView()->stopAnimation();
  app->reset();
  host::resetDeviceProfile();
}

// Without a key window there is no screen to place the root view on: its
// bounds stay as given.
TEST_F(StageDriver, FullScreenPlacementWithoutAKeyWindowLeavesTheRootView) {
  RecordingOwner owner;
  owner.source = {400, 300};
  Ref<CTStandaloneViewController> controller(new CTStandaloneViewController(&owner, &owner, &owner, true, 3));
  controller->view();
  controller->stageDidShow();
  uikit::UIApplication::sharedApplication()->setStatusBarHidden(true);
  CTStandaloneView* root = controller->rootView();
  root->setBounds({{0, 0}, {1000, 700}});
  EXPECT_EQ(root->stageView()->contentMode(), 0);
  expectRect(root->bounds(), {{0, 0}, {1000, 700}}, "bounds");
  controller->stageView()->stopAnimation();
  uikit::UIApplication::sharedApplication()->reset();
}

// The best stage size keeps the content's shape inside the key window,
// the window's sides taken across once the interface has turned; the
// centred stage view moves across only when turned and narrower than the
// key window is high.
TEST_F(StageDriver, SizingHelpersFitAndCentreTheStage) {
  RecordingOwner owner;
  Ref<CTStandaloneViewController> controller = rootController(owner);
  CTStandaloneView* root = controller->rootView();
  CTStageView* stage = root->stageView();
  ASSERT_EQ(CTUtilities::orientation(), 1);
  EXPECT_EQ(root->bestStageSizeForStageViewFrame({}).width, 0);
  stage->setContentSize({400, 300});
  auto best = root->bestStageSizeForStageViewFrame({{7, 7}, {1, 1}});
  EXPECT_DOUBLE_EQ(best.width, 400 * 800 / 300.0);
  EXPECT_DOUBLE_EQ(best.height, 800);
  stage->setFrame({{5, 5}, {600, 400}});
  root->centerStageView();
  expectRect(stage->frame(), {{0, 0}, {600, 400}}, "upright");
  CTUtilities::interfaceWillRotateToOrientation(3);
  runFor(1000);
  ASSERT_EQ(CTUtilities::orientation(), 3);
  best = root->bestStageSizeForStageViewFrame({});
  EXPECT_DOUBLE_EQ(best.width, 800);
  EXPECT_DOUBLE_EQ(best.height, 600);
  stage->setFrame({{5, 5}, {600, 400}});
  root->centerStageView();
  expectRect(stage->frame(), {{100, 0}, {600, 400}}, "turned, narrower");
  stage->setFrame({{5, 5}, {900, 400}});
  root->centerStageView();
  expectRect(stage->frame(), {{0, 0}, {900, 400}}, "turned, wider");
  CTUtilities::interfaceWillRotateToOrientation(1);
  runFor(1000);
  stage->stopAnimation();
  uikit::UIApplication::sharedApplication()->reset();
}

// Script's own turn: ignored before the stage shows, for 0 and for the
// current orientation (only recorded as pending); otherwise the root view
// turns for the status bar's duration and the change is told when it has
// stopped; a second ask and a device turn during it change nothing.
TEST_F(StageDriver, ScriptTurnsRunAndAreToldWhenTheyStop) {
  RecordingOwner owner;
  uikit::UIApplication* app = uikit::UIApplication::sharedApplication();
  Ref<CTStandaloneViewController> controller = rootController(owner);
  const coregraphics::CGRect bounds = controller->view()->bounds();
  controller->setOrientation(4);
  EXPECT_FALSE(controller->isReorienting());
  EXPECT_EQ(controller->pendingOrientation(), 4);
  // The turn asked for before the stage showed runs once it does.
  controller->stageDidShow();
  EXPECT_TRUE(controller->isReorienting());
  runFor(700000);
  EXPECT_EQ(owner.events, (std::vector<std::string>{"change 3 4"}));
  owner.events.clear();
  for (int32_t o : {0, 4}) {
    controller->setOrientation(o);
    EXPECT_FALSE(controller->isReorienting()) << o;
  }
  controller->setOrientation(1);
  EXPECT_TRUE(controller->isReorienting());
  controller->setOrientation(2);
  app->rotateTo(3);
  EXPECT_EQ(controller->pendingOrientation(), 2);
  EXPECT_TRUE(owner.events.empty());
  runFor(400000);
  EXPECT_EQ(owner.events, (std::vector<std::string>{"change 4 1"}));
  EXPECT_EQ(controller->orientation(), 1);
  EXPECT_FALSE(controller->isReorienting());
  EXPECT_EQ(app->statusBarOrientation(), 1);
  const coregraphics::CGRect turned = controller->view()->bounds();
  EXPECT_EQ(turned.size.width, bounds.size.height);
  EXPECT_EQ(turned.size.height, bounds.size.width);
  EXPECT_EQ(controller->stageView()->frame().size.width, bounds.size.height);
  controller->stageView()->stopAnimation();
  app->reset();
}

// The turn's geometry: the angle between the orientations, a quarter turn
// taking the status bar's duration and a half turn twice that, the bounds
// swapped by a quarter turn, and the status bar's heights in the offsets.
TEST(ViewRotationContext, AnglesTimesAndBounds) {
  Ref<uikit::UIView> view(new uikit::UIView());
  view->setFrame({{0, 0}, {800, 600}});
  struct Case {
    int32_t before, after, delta;
    double time, width, height;
  } cases[] = {{1, 3, 90, 0.3, 620, 790}, {3, 1, -90, 0.3, 620, 790}, {1, 2, 180, 0.6, 800, 600},
               {3, 4, 180, 0.6, 800, 600}, {4, 1, -270, 0.3, 620, 790}, {2, 2, 0, 0, 800, 600}};
  for (const Case& c : cases) {
    // A 20-point bar before the turn, 10 points after (their heights once
    // turned with the interface).
    const coregraphics::CGRect before = interfaceOrientationAngle(c.before) % 180 ? coregraphics::CGRect{{0, 0}, {20, 0}}
                                                                                 : coregraphics::CGRect{{0, 0}, {0, 20}};
    const coregraphics::CGRect after = interfaceOrientationAngle(c.after) % 180 ? coregraphics::CGRect{{0, 0}, {10, 0}}
                                                                               : coregraphics::CGRect{{0, 0}, {0, 10}};
    CTViewRotationContext ctx(view.get(), c.before, c.after, before, after, 0.3);
    EXPECT_EQ(ctx.rotationDelta, c.delta) << c.before << c.after;
    EXPECT_DOUBLE_EQ(ctx.rotationTime, c.time) << c.before << c.after;
    EXPECT_NEAR(ctx.newBounds.size.width, c.width, 1e-9) << c.before << c.after;
    EXPECT_NEAR(ctx.newBounds.size.height, c.height, 1e-9) << c.before << c.after;
  }
  CTViewRotationContext quarter(view.get(), 1, 3, {{0, 0}, {0, 20}}, {{0, 0}, {10, 0}}, 0.3);
  EXPECT_NEAR(quarter.newTransform.b, 1, 1e-9);  // rotated by 90 degrees
  EXPECT_EQ(interfaceOrientationAngle(0), 0);
  EXPECT_EQ(interfaceOrientationAngle(5), 0);
}

TEST_F(StageDriver, AspectRatioLimitsTheOrientations) {
  RecordingOwner owner;
  EXPECT_EQ(CTStandaloneViewController(&owner, &owner, &owner, true, 1).supportedInterfaceOrientations(), 6u);
  EXPECT_EQ(CTStandaloneViewController(&owner, &owner, &owner, true, 2).supportedInterfaceOrientations(), 24u);
  EXPECT_EQ(CTStandaloneViewController(&owner, &owner, &owner, true, 3).supportedInterfaceOrientations(), 30u);
  EXPECT_EQ(CTPlayerConfiguration::renderingEngine("cpu"), 1);
  EXPECT_EQ(CTPlayerConfiguration::renderingEngine("auto"), 1);
  EXPECT_EQ(CTPlayerConfiguration::pixelFormat(), 2);
}

// The user defaults' switches read off when absent, and as set.
TEST(PlayerConfiguration, UserDefaultSwitches) {
  auto& defaults = standin::foundation::NSUserDefaults::standardUserDefaults();
  defaults.reset();
  EXPECT_FALSE(CTPlayerConfiguration::isAccelerometerMuted());
  EXPECT_FALSE(CTPlayerConfiguration::isDeviceRotationMuted());
  EXPECT_FALSE(CTPlayerConfiguration::isCoreSurfaceEnabled());
  defaults.setBool("GPIsDeviceRotationMuted", true);
  defaults.setString("GPIsCoreSurfaceEnabled", "YES");
  EXPECT_FALSE(CTPlayerConfiguration::isAccelerometerMuted());
  EXPECT_TRUE(CTPlayerConfiguration::isDeviceRotationMuted());
  EXPECT_TRUE(CTPlayerConfiguration::isCoreSurfaceEnabled());
  defaults.reset();
}

// The application's side of the orientations: Info.plist's ratio, the
// status bar's pair joined in a window, the root view controller's ratio
// last; a device orientation's own mask.
TEST(ApplicationOrientations, MasksByRatioStatusBarAndController) {
  struct Case {
    const char* ratio;
    bool window;
    int32_t statusBar, controller;
    unsigned mask;
  } cases[] = {
      {"landscape", false, 1, 0, 24}, {"portrait", false, 3, 0, 6}, {"", false, 3, 0, 30},
      {"portrait", true, 3, 0, 30},   {"portrait", true, 4, 0, 30}, {"landscape", true, 3, 0, 24},
      {"landscape", true, 1, 0, 30},  {"portrait", true, 2, 0, 6},  {"portrait", true, 0, 0, 30},
      {"portrait", true, 3, 1, 6},    {"any", true, 1, 2, 24},      {"portrait", true, 1, 3, 30},
      {"portrait", false, 3, 2, 6},
  };
  for (const Case& c : cases)
    EXPECT_EQ(applicationOrientationMask(c.ratio, c.window, c.statusBar, c.controller), c.mask)
        << c.ratio << " " << c.window << " " << c.statusBar << " " << c.controller;
  const unsigned device[] = {30, 2, 4, 8, 16, 30, 30};
  for (int32_t o = 0; o <= 6; ++o) EXPECT_EQ(interfaceOrientationMaskForDeviceOrientation(o), device[o]) << o;
  EXPECT_EQ(interfaceOrientationMaskForDeviceOrientation(-1), 30u);
}

// A scenario's local notification reaches the delegate, which posts it
// under the delegate message's name with the notification's text; the
// delegate is the notification's object.
TEST(ApplicationDelegate, LocalNotificationsArePostedFromTheDelegate) {
  uikit::UIApplication* app = uikit::UIApplication::sharedApplication();
  app->reset();
  Ref<CTAppController> delegate(new CTAppController(nullptr, AppLaunch{}));
  app->setDelegate(Ref<uikit::UIApplicationDelegate>(delegate.get()));
  std::vector<foundation::NSNotification> heard;
  auto& center = foundation::NSNotificationCenter::defaultCenter();
  const auto token = center.addObserver(kDidReceiveLocalNotification, nullptr,
                                        [&](const foundation::NSNotification& n) { heard.push_back(n); });
  host::ScenarioResult parsed = host::parseScenario("at 0 local-notification Time to play\n");
  ASSERT_TRUE(parsed.ok) << parsed.error;
  app->playScenarioEvent(parsed.scenario.events[0]);
  app->receiveLocalNotification({""});
  center.removeObserver(token);
  ASSERT_EQ(heard.size(), 2u);
  EXPECT_EQ(heard[0].object, static_cast<standin::Object*>(delegate.get()));
  EXPECT_EQ(heard[0].userInfo, (std::map<std::string, std::string>{{"notification", "Time to play"}}));
  EXPECT_EQ(heard[1].userInfo.at("notification"), "");
  app->reset();
}

// Before the application has a player and its descriptor, custom keyboards
// may serve it, as may any extension when no delegate answers.
TEST(ApplicationDelegate, KeyboardsAreAllowedBeforeTheDescriptorArrives) {
  uikit::UIApplication* app = uikit::UIApplication::sharedApplication();
  app->reset();
  EXPECT_TRUE(app->askExtensionPoint("keyboard"));
  Ref<CTAppController> delegate(new CTAppController(nullptr, AppLaunch{}));
  app->setDelegate(Ref<uikit::UIApplicationDelegate>(delegate.get()));
  EXPECT_TRUE(delegate->shouldAllowExtensionPointIdentifier(app, uikit::UIApplicationKeyboardExtensionPointIdentifier));
  EXPECT_TRUE(app->askExtensionPoint("keyboard"));
  EXPECT_TRUE(app->askExtensionPoint("tq.share"));
  app->reset();
}

}  // namespace
}  // namespace tq::ios
