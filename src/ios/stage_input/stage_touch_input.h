// The stage view's touch input: every live touch gets a record, the first
// touch of a sequence acts as the mouse (press, moves, release and double
// click go to the window host), every touch is offered as a touch record
// when script chose the touch-point input mode, and the touches of two
// fingers (or one fast finger) are recognised as zoom, rotate, pan, swipe
// and two-finger tap when it chose the gesture mode. The recogniser works
// on the raw touches itself; it uses no platform gesture recogniser.
//
// The view's run loop reaches it through plain calls: `touchesBegan` ...
// `touchesCancelled` with the touches of one phase at one instant, and
// `fireTimers` whenever time moved (the hover and the two-finger timers are
// deadlines on the sink's clock, not platform timers). Where the touches go
// is the sink's: it is the player's side (the entry guard, the window
// host's mouse, touch and gesture entries, the input mode and the
// touch-to-mouse setting).
//
// Points: a touch's location is in view points; the player is handed stage
// pixels (`PointMapping`: the screen scale, the full-screen source
// rectangle's scaling and the view's scale factor).
//
// Not done here: the view's own transform changing during a touch (the
// stand-in views keep their transform; a rotation during a touch would move
// the point) and the hover delegate of an embedding view beyond its two
// questions.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "player/core/player/pointer_dispatch.h"

namespace tq::ios {

// One touch as the platform reports it in a phase.
struct TouchSample {
  enum class Phase { kBegan, kMoved, kStationary, kEnded, kCancelled };
  intptr_t touch = 0;     // identifies the platform touch while it lives
  double x = 0, y = 0;    // location in the view, points
  double timestamp = 0;   // seconds
  int tapCount = 1;
  Phase phase = Phase::kBegan;
};

// What the stage view delivers into. Each delivery is one guarded entry of
// the player; the default answers are those of a player in gesture mode
// that maps touches to the mouse.
class StageInputSink {
 public:
  virtual ~StageInputSink() = default;
  // The run loop's clock (seconds) for the timers, and the wall clock in
  // milliseconds for the touch records.
  virtual double now() = 0;
  virtual uint64_t wallClockMs() { return uint64_t(now() * 1000.0); }
  // The player's multitouch input mode: 0 none, 1 touch point, 2 gesture.
  virtual int inputMode() { return 2; }
  virtual bool mapTouchToMouse() { return true; }
  // The window host's entries (stage pixels, already truncated).
  virtual void hostMouseMove(int32_t x, int32_t y, bool force) = 0;
  virtual void hostMouseDown(int32_t x, int32_t y, int32_t clicks) = 0;
  virtual void hostMouseUp(int32_t x, int32_t y, int32_t clicks) = 0;
  virtual void hostDoubleClick(int32_t x, int32_t y, int32_t clicks) = 0;
  virtual void hostTouch(const TouchEventData& touch) = 0;
  virtual void hostGesture(const GestureEventRecord& gesture) = 0;
  // The embedding view's hover questions (the standalone view: no hover).
  virtual bool touchMayHover(intptr_t touch) { return false; }
  virtual void touchDidHover(intptr_t touch) {}
};

// View points to stage pixels.
struct PointMapping {
  double screenScale = 1.0;
  double scaleFactorX = 1.0, scaleFactorY = 1.0;
  // Full screen scaled in software with a source rectangle: points are
  // scaled by the smaller of window / source on each axis.
  bool fullScreen = false;
  bool gpuFullScreenScaling = false;
  bool landscape = false;            // status bar orientation 3 or 4
  double windowWidth = 0, windowHeight = 0;  // the key window's bounds, points
  int32_t sourceXMin = 0x7ffffff, sourceXMax = 0, sourceYMin = 0, sourceYMax = 0;
};

// One two-finger snapshot: how far the pair turned, scaled and moved since
// it began. Values are computed on first request and kept.
class TwoFingerTransform {
 public:
  struct Finger {
    double x0 = 0, y0 = 0;  // where it began (view points)
    double x = 0, y = 0;    // where it is now
  };
  TwoFingerTransform() : identity_(true) {}
  TwoFingerTransform(const Finger& a, const Finger& b, double viewHeight)
      : a_(a), b_(b), viewHeight_(viewHeight) {}

  float rotation();   // degrees
  float scale();
  float zoomDistance();
  float translationX();
  float translationY();
  float absoluteTranslation();

  // The angle of the line through two points, degrees (y up in the view).
  static float angle(double x1, double y1, double x2, double y2, double viewHeight);

 private:
  void computeScale();
  void computeTranslation();

  Finger a_, b_;
  double viewHeight_ = 0;
  bool identity_ = false;
  bool hasRotation_ = false, hasScale_ = false, hasTranslation_ = false;
  float rotation_ = 0, scale_ = 1, zoomDistance_ = 0;
  float tx_ = 0, ty_ = 0, absoluteTranslation_ = 0;
};

// Which two-finger gestures are under way and their change since the last
// snapshot.
class GestureState {
 public:
  enum : int { kZoom = 1, kRotate = 2, kPan = 4 };
  GestureState() { begin(); }
  void begin();
  void end() { ended_ = true; }
  void addTransform(std::unique_ptr<TwoFingerTransform> t);
  // Each writes the value and the phase (2 begin, 1 update, 4 end) and
  // answers whether an event is due.
  bool hasZoom(float* value, int* phase);
  bool hasRotation(float* value, int* phase);
  bool hasPan(float* dx, float* dy, int* phase);
  int current() const { return current_; }
  bool ended() const { return ended_; }

 private:
  int phaseOf(int bit) const;
  int current_ = 0, previous_ = 0;
  std::unique_ptr<TwoFingerTransform> currentTransform_, previousTransform_;
  bool ended_ = false;
};

class StageTouchInput {
 public:
  StageTouchInput(StageInputSink* sink, PointMapping mapping = {}, double viewHeight = 0);
  ~StageTouchInput();
  StageTouchInput(const StageTouchInput&) = delete;
  StageTouchInput& operator=(const StageTouchInput&) = delete;

  void touchesBegan(std::vector<TouchSample> touches);
  void touchesMoved(const std::vector<TouchSample>& touches);
  void touchesEnded(const std::vector<TouchSample>& touches);
  // A cancelled touch ends exactly like a lifted one.
  void touchesCancelled(const std::vector<TouchSample>& touches) { touchesEnded(touches); }
  // Fires the timers that are due on the sink's clock.
  void fireTimers();
  // The earliest pending timer deadline, or a negative value for none.
  double nextDeadline() const;

  void setMapping(const PointMapping& m) { mapping_ = m; }
  const PointMapping& mapping() const { return mapping_; }
  void setViewHeight(double h) { viewHeight_ = h; }

  // Stage pixels of a view point (before truncation).
  void stagePoint(double x, double y, double* sx, double* sy) const;

  // Bookkeeping a test may look at.
  size_t liveTouches() const { return records_.size(); }
  int activeTouchCount() const { return activeTouchCount_; }
  bool mousePending() const { return mouse_ != nullptr; }
  int currentTransformGesture() const { return currentTransformGesture_; }
  const GestureState& gestureState() const { return gestures_; }

  // The live touches in this many per view at most: later touches past it
  // are ignored (the platform reports far fewer; this bounds memory against
  // a flood of ids).
  static constexpr size_t kMaxTouches = 64;

 private:
  struct Record;
  Record* recordFor(intptr_t touch) const;
  void updateSample(Record* r, const TouchSample& s);
  TouchEventData touchData(Record* r, TouchSample::Phase phase);
  void deliverTouch(Record* r, TouchSample::Phase phase);
  void deliverGesture(GestureEventRecord& g);
  void deliverMouse(int kind, Record* r);
  void mouseDown(Record* r) { deliverMouse(0, r); }
  void endRecord(Record* r, TouchSample::Phase phase);
  void removeRecord(Record* r);
  void updateTransformGesture();
  void endTransformGesture();
  void checkForSwipe();
  void twoFingerTimerFired();
  void endTwoFingerTap();
  void hoverTimerFired();

  StageInputSink* sink_;
  PointMapping mapping_;
  double viewHeight_;
  std::vector<std::unique_ptr<Record>> records_;  // in the order they began
  Record* mouse_ = nullptr;  // the mouse touch while its press is pending or under way
  double hoverDeadline_ = -1;
  double twoFingerDeadline_ = -1;
  int activeTouchCount_ = 0;
  int endedDepth_ = -1;
  bool didRecurseEnded_ = false;
  bool couldBeTapBegin_ = false, couldBeTapEnd_ = false, couldBeSwipe_ = false;
  double tapX_ = 0, tapY_ = 0;
  int currentTransformGesture_ = 0;
  GestureState gestures_;
};

}  // namespace tq::ios
