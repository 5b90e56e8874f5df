// The stage's views. CTStageView carries the stage's GL layer and its
// frame driver: a CADisplayLink at 60 per second (a 1/60 s timer where
// none exists, 0.25 s in the slow mode) whose ticks run the player's frame
// step; touches and hardware keys reach the stage through the touch view
// it holds (ios/stage_input). CTStageViewController makes it and answers
// the player's configuration; CTStandaloneViewController is the root view
// controller: it owns the orientation state and tells the stage before
// and after each rotation; CTStandaloneView is its view, which gives the
// player the stage's size from its bounds.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "ios/stage_input/stage_touch_view.h"
#include "standin/foundation/foundation.h"
#include "standin/quartzcore/display_link.h"
#include "standin/uikit/view.h"
#include "standin/uikit/view_controller.h"

namespace tq::ios {

class CTStageView;

// What a tick, a rotation and the root view's layout ask of the
// application (the delegate).
class StageViewOwner {
 public:
  virtual ~StageViewOwner() = default;
  // One frame step of the player (the display link's tick).
  virtual void driveFrame() = 0;
  // The stage view has shown its first frame.
  virtual void stageDidLoad() {}
  // The interface turns from one orientation to another: before (the
  // stage's "orientationChanging", which script may prevent: answer false
  // to keep the orientation) and after ("orientationChange").
  virtual bool orientationWillChange(int32_t from, int32_t to) { return true; }
  virtual void orientationDidChange(int32_t from, int32_t to) {}
  // The root view's layout. Inside the player's entry: the stage view's
  // content size becomes width x height points and the player lays its
  // view out again (kind 1 while the stage is about to show, 2 after);
  // false, with nothing done, while there is no player.
  virtual bool layOutPlayerView(CTStageView* view, int32_t width, int32_t height, int32_t kind) { return false; }
  // The stage's background, 0xAARRGGBB; false while there is no stage.
  virtual bool stageBackground(uint32_t* argb) { return false; }
  // The whole stage is drawn again on the next frame.
  virtual void invalidateStage() {}
  // The size of the player's full-screen source rectangle in pixels;
  // false while there is no player or the rectangle is empty.
  virtual bool fullScreenSourceSize(standin::coregraphics::CGSize* size) { return false; }
  // The player's stage has a window host.
  virtual bool hasWindowHost() { return false; }
};

class CTStageView final : public standin::uikit::UIView {
 public:
  static standin::Ref<CTStageView> make(standin::coregraphics::CGRect frame, StageViewOwner* owner,
                                        StageInputSink* touches, StageKeySink* keys);
  ~CTStageView() override;
  standin::Ref<standin::quartzcore::CALayer> makeLayer() const override;

  // The frame driver (the display link, or a timer in the slow mode).
  void startAnimation(bool slow);
  void stopAnimation();
  void restartAnimation(bool slow);
  bool hasDisplayLink() const { return bool(link_); }
  bool hasTimer() const { return bool(timer_); }
  double timerInterval() const;
  // The stage size in points; the scale factor maps it onto the view's
  // bounds.
  void setContentSize(standin::coregraphics::CGSize size);
  standin::coregraphics::CGSize contentSize() const { return contentSize_; }
  standin::coregraphics::CGPoint scaleFactor();
  StageTouchView* touchView() const { return touch_.get(); }
  uint64_t ticks() const { return ticks_; }
  // Full screen is the status bar hidden.
  bool isFullScreen() const;
  void setFullScreen(bool on);
  // The view's size in device pixels (its bounds at the screen's scale).
  void pixelSize(int32_t* width, int32_t* height);
  // Places the root view (this view's superview) for full screen: the key
  // window's bounds through this view's transform, letterboxed to the
  // shape of the player's full-screen source rectangle while the stage is
  // in full screen with one; the root view then lays the stage out for
  // showing (kind 1).
  void updateFullScreenRect();
  // Stops every later tick from reaching the owner (the player is going).
  void detach() { owner_ = nullptr; }

 private:
  CTStageView(StageViewOwner* owner);
  void tick();

  StageViewOwner* owner_;
  standin::Ref<StageTouchView> touch_;
  standin::Ref<standin::quartzcore::CADisplayLink> link_;
  standin::Ref<standin::foundation::NSTimer> timer_;
  standin::coregraphics::CGSize contentSize_{0, 0};
  bool didLoad_ = false;
  uint64_t ticks_ = 0;
};

// The player's configuration: display quality 1; pixel format 2; the
// rendering engine of a render mode (1 for "cpu" and "auto", the software
// frame presented through GL; 3 for "gpu", 4 for "direct"); three switches
// of the user defaults (absent: off) and the active descriptor's texture
// upload tracking.
struct CTPlayerConfiguration {
  static int32_t displayQuality() { return 1; }
  static int32_t pixelFormat() { return 2; }
  static bool isAccelerometerMuted();    // "GPIsAccelerometerMuted"
  static bool isDeviceRotationMuted();   // "GPIsDeviceRotationMuted"
  static bool isCoreSurfaceEnabled();    // "GPIsCoreSurfaceEnabled"
  static bool textureUploadTracking();
  static int32_t renderingEngine(const std::string& renderMode);
};

struct CTViewRotationContext;
class CTStandaloneViewController;

// The root view: the stage view is its only own subview and fills it (the
// stage view follows its size, as a flexible width and height would). Each
// layout gives the player the root view's size as the stage view's
// content size and keeps the view and its superview in the stage's
// background colour.
class CTStandaloneView final : public standin::uikit::UIView {
 public:
  static standin::Ref<CTStandaloneView> make(standin::coregraphics::CGRect frame,
                                             CTStandaloneViewController* controller, StageViewOwner* owner,
                                             StageInputSink* touches, StageKeySink* keys);
  CTStageView* stageView() const { return stage_; }
  CTStandaloneViewController* controller() const { return controller_; }
  bool canBecomeFirstResponder() const override { return true; }
  // On system 8 and later a layout pass lays the stage out (updateLayout);
  // earlier systems leave it to the rotation calls.
  void layoutSubviews() override;
  // A turn begins: the background follows the stage's.
  void willReorient() { syncBackgroundColor(); }
  // The stage view's content size from these bounds (whole points), then
  // the player's view again: kind 1 when the stage is about to show, else
  // 2. Nothing without a player.
  void updateLayout(bool stageAboutToShow);
  // updateLayout(true) exactly while the controller's stage has reported
  // its load but is not shown yet, else (false); during a turn the whole
  // stage is then drawn again.
  void updateLayout();
  // New bounds, then the layout follows (updateLayout). The stage view is
  // shown top left, or scaled to fill and placed for full screen while
  // the stage is in full screen with a source rectangle during a turn or
  // on a tablet; a full-screen movie view of the platform is held still
  // meanwhile and then lined up with the screen.
  void setBounds(standin::coregraphics::CGRect bounds);
  // The platform's full-screen movie view: among two or more subviews, the
  // first whose class is the plain view class (its name compared ignoring
  // case); null otherwise. The stage view alone is never one.
  standin::uikit::UIView* findNativeMoviePlayerTopLevelView();
  // The largest size of the stage view's content shape that fits the key
  // window (its sides taken across in a turned orientation); the frame is
  // not used.
  standin::coregraphics::CGSize bestStageSizeForStageViewFrame(standin::coregraphics::CGRect frame);
  // The stage view moves to the top left, or, turned and narrower than the
  // key window is high, to the middle of that height across; its size
  // stays.
  void centerStageView();
  // The view and its superview take the stage's background colour (nothing
  // without a stage).
  void syncBackgroundColor();
  // The controller is going: later layouts ask it nothing.
  void forgetController() { controller_ = nullptr; }
  // The stage view takes this view's size (as a flexible width and height
  // would), the player told nothing.
  void fitStageView();

 private:
  CTStandaloneView(CTStandaloneViewController* controller, StageViewOwner* owner)
      : controller_(controller), owner_(owner) {}

  CTStandaloneViewController* controller_;  // not owned: it owns this view
  StageViewOwner* owner_;
  CTStageView* stage_ = nullptr;  // a subview (held by the view tree)
};

class CTStandaloneViewController final : public standin::uikit::UIViewController {
 public:
  CTStandaloneViewController(StageViewOwner* owner, StageInputSink* touches, StageKeySink* keys, bool autoOrients,
                             int32_t aspectRatio);
  ~CTStandaloneViewController() override;
  void loadView() override;
  CTStageView* stageView() const { return stage_; }
  CTStandaloneView* rootView() const { return root_.get(); }

  // No turn with the device while script's own turn runs.
  bool shouldAutorotate() override { return autoOrients_ && !reorienting_; }
  standin::uikit::UIInterfaceOrientationMask supportedInterfaceOrientations() override;
  void willRotateToInterfaceOrientation(int orientation, double duration) override;
  void didRotateFromInterfaceOrientation(int fromOrientation) override;
  void pressBegan(int keyCode) override;
  void pressEnded(int keyCode) override;

  int32_t orientation() const { return orientation_; }
  bool autoOrients() const { return autoOrients_; }
  void setAutoOrients(bool on) { autoOrients_ = on; }
  // 1 portrait, 2 landscape, 3 any.
  int32_t aspectRatio() const { return aspectRatio_; }
  void setAspectRatio(int32_t ratio) { aspectRatio_ = ratio; }
  // The orientation most recently asked for (0 none).
  int32_t pendingOrientation() const { return pendingOrientation_; }
  // Script's turn of the interface: once the stage has shown and while no
  // other turn runs, an orientation other than the current one turns the
  // root view (an animation of the status bar's rotation duration, twice
  // that for a half turn) and, when it has stopped, announces
  // "orientationChange". Otherwise, and in every case, the orientation is
  // only recorded as pending.
  void setOrientation(int32_t o);
  // The stage has shown its first frame: a turn asked for before then
  // runs now, and from here every device turn the system reports is
  // recorded as the last device orientation.
  void stageDidShow();
  bool isStageLoaded() const { return stageLoaded_; }
  // The stage view has reported its first frame (before it is shown).
  bool isStageLoadCodeReady() const { return stageLoadCodeReady_; }
  bool isReorienting() const { return reorienting_; }
  // Full screen is the status bar hidden.
  bool isFullScreen() const;
  // The last device orientation recorded (0 before the first).
  static int32_t deviceOrientation();
  uint64_t rotations() const { return rotations_; }

 private:
  StageViewOwner* owner_;
  StageInputSink* touches_;
  StageKeySink* keys_;
  CTStageView* stage_ = nullptr;
  standin::Ref<CTStandaloneView> root_;  // made once, kept across loads
  bool autoOrients_;
  int32_t aspectRatio_;
  int32_t orientation_;
  int32_t pendingOrientation_ = 0;
  int32_t pendingFrom_ = 0;
  bool refused_ = false;
  bool stageLoaded_ = false;
  bool stageLoadCodeReady_ = false;
  bool reorienting_ = false;
  uint64_t rotations_ = 0;
  bool listeningForRotation_ = false;
  uint64_t rotationObserver_ = 0;
  void startListeningForRotation();
  void stopListeningForRotation();
  void rotationDidStop(const CTViewRotationContext& context);
  void didReorientFrom(int32_t from);
};

// The geometry of one programmatic turn of a view: the angle between the
// two orientations, its duration, the view's transform and bounds after
// it. Status bar frames are given with zero size (the bar does not take
// room from the stage).
struct CTViewRotationContext {
  CTViewRotationContext(standin::uikit::UIView* view, int32_t before, int32_t after,
                        standin::coregraphics::CGRect beforeStatusBar, standin::coregraphics::CGRect afterStatusBar,
                        double quarterTurnSeconds);
  int32_t beforeOrientation, afterOrientation;
  int32_t rotationDelta;  // degrees
  double rotationTime;    // seconds
  standin::coregraphics::CGAffineTransform oldTransform, newTransform;
  standin::coregraphics::CGRect newBounds;
};

// 1 gives 0, 2 gives 180, 3 gives 90, 4 gives 270 degrees; other values 0.
int32_t interfaceOrientationAngle(int32_t orientation);

}  // namespace tq::ios
