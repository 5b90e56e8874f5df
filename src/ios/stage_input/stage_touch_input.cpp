/*
 * Turns raw touches into mouse, touch and gesture deliveries to the sink. Each live touch has a
 * record holding its start and its latest position; the record made while no other was live drives
 * the mouse, and pairs of records feed the snapshots from which zoom, rotation and pan are told. A
 * sink call may re-enter this object and free records, so the code looks a record up again after a
 * delivery before using it. Tap and hover timing rests on deadlines that are negative when off and
 * take effect only when the timers are fired from outside.
 */
#include "ios/stage_input/stage_touch_input.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "platform/numeric/double_to_int.h"

namespace tq::ios {

namespace {

// Every touch record of the process gets the next number.
std::atomic<int32_t> gNextTouchId{0};

constexpr double kHoverDelay = 0.75;
constexpr double kTwoFingerDelay = 0.5;
constexpr float kStartTransformPoints = 20.0f;

// Casting an out-of-range double straight to an integer is undefined in C++, hence the saturating
// conversion.
int32_t truncPoint(double v) { return numeric::saturatingDoubleToInt32(v); }

}  // namespace

// Positions are kept in view points and converted only on delivery, so gesture thresholds do not
// depend on the screen scale.
struct StageTouchInput::Record {
  intptr_t touch = 0;
  int32_t id = 0;
  double x0 = 0, y0 = 0, t0 = 0;  // where and when it began
  double x = 0, y = 0, t = 0;     // now
  int tapCount = 1;
  bool isMouse = false;
  bool transformInput = false;
  // Straight-line distance from the start, not the path travelled: a finger that returns to its
  // start measures 0.
  float motionDistance() const { return float(std::hypot(x - x0, y - y0)); }
};

// ---- TwoFingerTransform -----------------------------------------------------

float TwoFingerTransform::angle(double x1, double y1, double x2, double y2, double viewHeight) {
  const double fy1 = viewHeight - y1, fy2 = viewHeight - y2;
  const double mx = (x1 + x2) / 2, my = (fy1 + fy2) / 2;
  // The horizontal part comes first, so the angle runs clockwise from straight up: a first finger
  // at (30, 10) with the second at (10, 10) gives atan2(10, 0), or 90 degrees.
  return float(std::atan2(x1 - mx, fy1 - my) * 57.29577951471995);
}

float TwoFingerTransform::rotation() {
  if (identity_) return 0;
  if (!hasRotation_) {
    rotation_ = angle(a_.x, a_.y, b_.x, b_.y, viewHeight_) - angle(a_.x0, a_.y0, b_.x0, b_.y0, viewHeight_);
    hasRotation_ = true;
  }
  return rotation_;
}

// Scale is a ratio and zoom distance a difference: fingers 100 points apart that spread to 150
// give 1.5 and 50. An identity snapshot keeps the defaults 1 and 0.
void TwoFingerTransform::computeScale() {
  if (hasScale_) return;
  hasScale_ = true;
  if (identity_) return;
  const float d0 = float(std::hypot(b_.x0 - a_.x0, b_.y0 - a_.y0));
  const float d1 = float(std::hypot(b_.x - a_.x, b_.y - a_.y));
  // Two fingers that began on one point have no scale to measure from.
  scale_ = d0 > 0 ? d1 / d0 : 1.0f;
  zoomDistance_ = d1 - d0;
}

void TwoFingerTransform::computeTranslation() {
  if (hasTranslation_) return;
  hasTranslation_ = true;
  if (identity_) return;
  const float dx0 = float(a_.x - a_.x0), dx1 = float(b_.x - b_.x0);
  const float dy0 = float(a_.y - a_.y0), dy1 = float(b_.y - b_.y0);
  // Takes the larger move in the first finger's direction on each axis: 10 and 25 give 25, while
  // -10 and 5 give -10. A second finger going the other way is ignored.
  tx_ = dx0 < 0 ? std::min(dx0, dx1) : std::max(dx0, dx1);
  ty_ = dy0 < 0 ? std::min(dy0, dy1) : std::max(dy0, dy1);
  absoluteTranslation_ = std::sqrt(tx_ * tx_ + ty_ * ty_);
}

float TwoFingerTransform::scale() { computeScale(); return scale_; }
float TwoFingerTransform::zoomDistance() { computeScale(); return zoomDistance_; }
float TwoFingerTransform::translationX() { computeTranslation(); return tx_; }
float TwoFingerTransform::translationY() { computeTranslation(); return ty_; }
float TwoFingerTransform::absoluteTranslation() { computeTranslation(); return absoluteTranslation_; }

// ---- GestureState -----------------------------------------------------------

void GestureState::begin() {
  // Both snapshots start as identity, so the first real one is compared with no change at all and
  // its event carries the whole movement since the fingers went down.
  currentTransform_ = std::make_unique<TwoFingerTransform>();
  previousTransform_ = std::make_unique<TwoFingerTransform>();
  current_ = previous_ = 0;
  ended_ = false;
}

void GestureState::addTransform(std::unique_ptr<TwoFingerTransform> t) {
  if (!t) return;
  previousTransform_ = std::move(currentTransform_);
  currentTransform_ = std::move(t);
  // Keeping the old bits lets phaseOf tell a gesture that has just started from one already under
  // way.
  previous_ = current_;
  // A gesture that began as a plain pan stays one.
  if (current_ == kPan) return;
  // Bits are only ever added until the next begin, so zoom and rotate can run together. Rotation
  // is tested first: a snapshot that turns past 6 degrees is no longer empty and cannot become a
  // pan.
  if (!(current_ & kRotate) && std::fabs(currentTransform_->rotation()) > 6.0f) current_ |= kRotate;
  if (!(current_ & kZoom)) {
    if (std::fabs(currentTransform_->zoomDistance()) > 16.0f)
      current_ |= kZoom;
    else if (current_ == 0 && currentTransform_->absoluteTranslation() > 20.0f)
      current_ |= kPan;
  }
}

// A bit missing from the previous set means begin: kZoom new in this snapshot gives 2, and 1 from
// the next one on. Once ended, the answer is 4 for any bit.
int GestureState::phaseOf(int bit) const {
  if (ended_) return 4;
  return (previous_ & bit) ? 1 : 2;
}

bool GestureState::hasZoom(float* value, int* phase) {
  if (!(current_ & kZoom)) return false;
  *phase = phaseOf(kZoom);
  if (ended_) {
    *value = 1.0f;
    return true;
  }
  *value = currentTransform_->scale() - previousTransform_->scale() + 1.0f;
  // The change is a difference of scales, not a ratio: going from 1.5 to 1.6 reports 1.1. The
  // begin event goes out even when nothing changed.
  return *value != 1.0f || *phase == 2;
}

bool GestureState::hasRotation(float* value, int* phase) {
  if (!(current_ & kRotate)) return false;
  *phase = phaseOf(kRotate);
  if (ended_) {
    *value = 0.0f;
    return true;
  }
  *value = currentTransform_->rotation() - previousTransform_->rotation();
  return *value != 0.0f || *phase == 2;
}

bool GestureState::hasPan(float* dx, float* dy, int* phase) {
  if (!(current_ & kPan)) return false;
  *phase = phaseOf(kPan);
  *dx = currentTransform_->translationX() - previousTransform_->translationX();
  *dy = currentTransform_->translationY() - previousTransform_->translationY();
  // Unlike zoom and rotate, which end on a neutral value, the end of a pan still carries its last
  // movement.
  return ended_ || *phase == 2 || *dx != 0.0f || *dy != 0.0f;
}

// ---- StageTouchInput --------------------------------------------------------

StageTouchInput::StageTouchInput(StageInputSink* sink, PointMapping mapping, double viewHeight)
    : sink_(sink), mapping_(mapping), viewHeight_(viewHeight) {}

// Defined here because destroying the records needs the complete Record type, which the header
// only declares.
StageTouchInput::~StageTouchInput() = default;

// Null means the touch is unknown or already gone. Callers hold on to the touch id rather than the
// pointer across sink calls.
StageTouchInput::Record* StageTouchInput::recordFor(intptr_t touch) const {
  for (const auto& r : records_)
    if (r->touch == touch) return r.get();
  return nullptr;
}

void StageTouchInput::stagePoint(double x, double y, double* sx, double* sy) const {
  const PointMapping& m = mapping_;
  x *= m.screenScale;
  y *= m.screenScale;
  // A sourceXMin left at its default means there is no source rectangle, and the point skips this
  // scaling.
  if (m.fullScreen && !m.gpuFullScreenScaling && m.sourceXMin != 0x7ffffff) {
    double w = m.windowWidth * m.screenScale, h = m.windowHeight * m.screenScale;
    if (m.landscape) std::swap(w, h);
    const double sw = w / double(m.sourceXMax - m.sourceXMin);
    const double sh = h / double(m.sourceYMax - m.sourceYMin);
    // The smaller ratio serves both axes. An 800 by 600 pixel window over a 400 by 400 source
    // gives 2 and 1.5, so 1.5 is used and pixel 180 becomes 120.
    const double s = std::min(sw, sh);
    x = std::rint(float(x / s));
    y = std::rint(float(y / s));
  }
  *sx = x / m.scaleFactorX;
  *sy = y / m.scaleFactorY;
}

// The start fields stay untouched, since swipe, zoom and tap all measure from them.
void StageTouchInput::updateSample(Record* r, const TouchSample& s) {
  r->x = s.x;
  r->y = s.y;
  r->t = s.timestamp;
  r->tapCount = s.tapCount;
}

TouchEventData StageTouchInput::touchData(Record* r, TouchSample::Phase phase) {
  TouchEventData d;
  double x, y;
  stagePoint(r->x, r->y, &x, &y);
  d.id = r->id;
  d.x = float(x);
  d.y = float(y);
  d.contactX = d.contactY = 1.0;
  d.pressure = 1.0;
  d.primaryPoint = r->isMouse;
  d.timestamp = double(sink_->wallClockMs());
  switch (phase) {
    // A new touch carries the begin and move bits together in one record.
    case TouchSample::Phase::kBegan: d.stage = TouchEventData::kBegin | TouchEventData::kMove; break;
    case TouchSample::Phase::kMoved: d.stage = TouchEventData::kMove; break;
    case TouchSample::Phase::kEnded:
    case TouchSample::Phase::kCancelled: d.stage = TouchEventData::kEnd; break;
    case TouchSample::Phase::kStationary: d.stage = 0; break;
  }
  return d;
}

void StageTouchInput::deliverTouch(Record* r, TouchSample::Phase phase) {
  // The mode is asked at each delivery, so a change takes effect in the middle of a touch.
  // Gestures need mode 2, so the two kinds exclude each other.
  if (sink_->inputMode() != 1) return;
  const TouchEventData d = touchData(r, phase);
  sink_->hostTouch(d);
}

void StageTouchInput::deliverGesture(GestureEventRecord& g) {
  if (sink_->inputMode() != 2) return;
  // Phases 1 and 4 count as continuing; a begin (2) and a one-shot gesture (8) do not.
  g.continuing = !(g.phase == 2 || g.phase == 8);
  sink_->hostGesture(g);
}

// kind 0 press, 1 release, 2 move, 3 double click.
void StageTouchInput::deliverMouse(int kind, Record* r) {
  double x, y;
  stagePoint(r->x, r->y, &x, &y);
  const int32_t ix = truncPoint(x), iy = truncPoint(y);
  // The double click goes out before the mapping setting is asked, so it is sent even when touches
  // are not mapped to the mouse.
  if (kind == 3) {
    sink_->hostDoubleClick(ix, iy, 2);
    return;
  }
  if (!sink_->mapTouchToMouse()) return;
  switch (kind) {
    case 0:
      sink_->hostMouseMove(ix, iy, true);
      sink_->hostMouseDown(ix, iy, 1);
      break;
    case 1: sink_->hostMouseUp(ix, iy, 1); break;
    default: sink_->hostMouseMove(ix, iy, false); break;
  }
}

void StageTouchInput::removeRecord(Record* r) {
  // Cleared before the erase, or mouse_ would point at freed memory.
  if (mouse_ == r) mouse_ = nullptr;
  for (auto it = records_.begin(); it != records_.end(); ++it) {
    if (it->get() == r) {
      records_.erase(it);
      return;
    }
  }
}

void StageTouchInput::endRecord(Record* r, TouchSample::Phase phase) {
  const intptr_t touch = r->touch;
  deliverTouch(r, phase);
  // The delivery may have ended the touch itself (a nested end).
  if (Record* still = recordFor(touch)) removeRecord(still);
}

void StageTouchInput::touchesBegan(std::vector<TouchSample> touches) {
  const size_t before = records_.size();
  // The earliest touch of a batch has to come first, as it becomes the mouse if no other is live.
  // Equal timestamps keep the order given.
  std::stable_sort(touches.begin(), touches.end(),
                   [](const TouchSample& a, const TouchSample& b) { return a.timestamp < b.timestamp; });
  for (const TouchSample& s : touches) {
    if (records_.size() >= kMaxTouches || recordFor(s.touch)) continue;
    auto owned = std::make_unique<Record>();
    Record* r = owned.get();
    r->touch = s.touch;
    r->id = gNextTouchId.fetch_add(1);
    r->x0 = r->x = s.x;
    r->y0 = r->y = s.y;
    r->t0 = r->t = s.timestamp;
    r->tapCount = s.tapCount;
    // Must be read before the push. While any record lives, a new touch is not the mouse, even if
    // the first finger has already lifted.
    r->isMouse = records_.empty();
    records_.push_back(std::move(owned));
    if (r->isMouse) {
      mouse_ = r;
      if (sink_->touchMayHover(s.touch))
        hoverDeadline_ = sink_->now() + kHoverDelay;
      else
        mouseDown(r);
    }
    if ((r = recordFor(s.touch))) deliverTouch(r, TouchSample::Phase::kBegan);
  }
  if (records_.size() == 1) {
    couldBeTapBegin_ = true;
    couldBeSwipe_ = true;
    twoFingerDeadline_ = sink_->now() + kTwoFingerDelay;
  } else {
    // A second finger makes a possible tap only inside the first finger's
    // window (or with the first, in one event): a slow pair is no tap.
    if (records_.size() == 2 && (couldBeTapBegin_ || before == 0)) couldBeTapEnd_ = true;
    // The first finger's window is closed here; a possible tap now waits for a lift, which opens a
    // new window for the other finger.
    twoFingerDeadline_ = -1;
    couldBeTapBegin_ = false;
    couldBeSwipe_ = false;
  }
  // Counts every touch reported, skipped ones too, because touchesEnded subtracts its whole batch
  // in the same way.
  activeTouchCount_ += int(touches.size());
}

void StageTouchInput::touchesMoved(const std::vector<TouchSample>& touches) {
  bool movedTransform = false;
  for (const TouchSample& s : touches) {
    Record* r = recordFor(s.touch);
    if (!r) continue;
    updateSample(r, s);
    if (r->isMouse) {
      deliverMouse(2, r);
      if (couldBeSwipe_) checkForSwipe();
      if (!(r = recordFor(s.touch))) continue;
    }
    deliverTouch(r, TouchSample::Phase::kMoved);
    if ((r = recordFor(s.touch)) && r->transformInput) movedTransform = true;
  }
  if (records_.size() != 2) return;
  if (movedTransform) {
    updateTransformGesture();
  } else if (currentTransformGesture_ == 0 &&
             (records_[0]->motionDistance() > kStartTransformPoints ||
              records_[1]->motionDistance() > kStartTransformPoints)) {
    // Starts once either finger is more than 20 points from its start. The marks are set after the
    // first update, and from then on a move of a marked finger drives the gesture.
    gestures_.begin();
    updateTransformGesture();
    for (auto& r : records_) r->transformInput = true;
  }
}

void StageTouchInput::touchesEnded(const std::vector<TouchSample>& touches) {
  if (activeTouchCount_ < 1) return;
  // The depth rests at -1, so the outer call raises it to 0 and only a call made from inside a
  // delivery gets above that.
  if (++endedDepth_ > 0) didRecurseEnded_ = true;
  activeTouchCount_ -= int(touches.size());
  if (hoverDeadline_ >= 0) {
    // The deferred press goes out now, just before its release.
    hoverDeadline_ = -1;
    if (mouse_) mouseDown(mouse_);
  }
  if (couldBeTapBegin_) {
    twoFingerDeadline_ = -1;
    couldBeTapBegin_ = false;
  } else if (records_.size() == 2 && couldBeTapEnd_) {
    // The midpoint of the two starts is saved now, because the records are gone by the time the
    // tap is sent.
    tapX_ = (records_[0]->x0 + records_[1]->x0) / 2;
    tapY_ = (records_[0]->y0 + records_[1]->y0) / 2;
    couldBeTapEnd_ = true;
    twoFingerDeadline_ = sink_->now() + kTwoFingerDelay;
  }
  const TouchSample::Phase endPhase = TouchSample::Phase::kEnded;
  for (const TouchSample& s : touches) {
    Record* r = recordFor(s.touch);
    if (!r) continue;
    updateSample(r, s);
    if (r->isMouse) {
      deliverMouse(1, r);
      // Follows the release, and only for a tap count of exactly 2.
      if ((r = recordFor(s.touch)) && s.tapCount == 2) deliverMouse(3, r);
      if (mouse_ && mouse_->touch == s.touch) mouse_ = nullptr;
    }
    // If one of two touches lifts and its delivery ends the other, the nested call has already
    // cleared the records, and the outer loop has nothing left to do.
    if (didRecurseEnded_ && activeTouchCount_ < 1) break;
    if (!(r = recordFor(s.touch))) continue;
    // Has to happen before endRecord: the closing snapshot needs both records. It also unmarks
    // both, so the second finger's lift does not end the gesture again.
    if (r->transformInput) {
      endTransformGesture();
    } else if (currentTransformGesture_ == 8) {
      currentTransformGesture_ = 0;
    }
    if ((r = recordFor(s.touch))) endRecord(r, s.phase == TouchSample::Phase::kCancelled ? s.phase : endPhase);
  }
  if (couldBeTapEnd_ && records_.empty()) endTwoFingerTap();
  // With no touch left down, leftover records are dropped so that the next touch can become the
  // mouse.
  if (activeTouchCount_ < 1) {
    activeTouchCount_ = 0;
    mouse_ = nullptr;
    records_.clear();
  }
  if (endedDepth_-- <= 0) didRecurseEnded_ = false;
}

void StageTouchInput::updateTransformGesture() {
  if (records_.size() < 2) return;
  const Record& a = *records_[0];
  const Record& b = *records_[1];
  TwoFingerTransform::Finger fa{a.x0, a.y0, a.x, a.y}, fb{b.x0, b.y0, b.x, b.y};
  gestures_.addTransform(std::make_unique<TwoFingerTransform>(fa, fb, viewHeight_));
  GestureEventRecord g;
  g.transformFlag = 1;
  g.phase = 1;
  double sx, sy;
  // Uses the start midpoint, so the reported place stays put while the fingers move. It is cut to
  // whole points before mapping: starts at 10 and 15 give 12, which is 24 at a screen scale of 2.
  stagePoint(double(truncPoint((a.x0 + b.x0) / 2)), double(truncPoint((a.y0 + b.y0) / 2)), &sx, &sy);
  g.x = truncPoint(sx);
  g.y = truncPoint(sy);
  float v = 0, dx = 0, dy = 0;
  int phase = 0;
  if (gestures_.hasZoom(&v, &phase)) {
    g.type = "gestureZoom";
    g.scaleX = g.scaleY = v;
    g.phase = phase;
    deliverGesture(g);
  }
  if (gestures_.hasRotation(&v, &phase)) {
    g.type = "gestureRotate";
    g.rotation = v;
    g.phase = phase;
    deliverGesture(g);
  }
  if (gestures_.hasPan(&dx, &dy, &phase)) {
    g.type = "gesturePan";
    g.offsetX = dx;
    g.offsetY = dy;
    g.phase = phase;
    deliverGesture(g);
  }
}

void StageTouchInput::endTransformGesture() {
  // Set before the update, so that its events go out with phase 4.
  gestures_.end();
  updateTransformGesture();
  for (auto& r : records_) r->transformInput = false;
  currentTransformGesture_ = 0;
  couldBeTapBegin_ = couldBeTapEnd_ = false;
}

void StageTouchInput::checkForSwipe() {
  if (records_.empty()) return;
  const Record& r = *records_[0];
  const double dx = r.x - r.x0, dy = r.y - r.y0;
  GestureEventRecord g;
  double distance;
  // A swipe needs 64 points along one axis and at most 32 across it. Moving 70 by 10 points in 0.2
  // seconds gives offset 1, 0 and velocity 350.
  if (std::fabs(dx) >= 64 && std::fabs(dy) <= 32) {
    g.offsetX = dx > 0 ? 1.0f : -1.0f;
    g.offsetY = 0;
    distance = dx;
  } else if (std::fabs(dy) >= 64 && std::fabs(dx) <= 32) {
    g.offsetX = 0;
    g.offsetY = dy > 0 ? 1.0f : -1.0f;
    distance = dy;
  } else {
    return;
  }
  g.velocity = std::fabs(distance / (r.t - r.t0));
  couldBeTapBegin_ = false;
  twoFingerDeadline_ = -1;
  // Nonzero during the delivery, which keeps a nested move from starting a transform, since that
  // requires 0.
  currentTransformGesture_ = 8;
  g.type = "gestureSwipe";
  g.transformFlag = 1;
  g.scaleX = g.scaleY = 1;
  double sx, sy;
  stagePoint(double(truncPoint(r.x0)), double(truncPoint(r.y0)), &sx, &sy);
  g.x = truncPoint(sx);
  g.y = truncPoint(sy);
  g.phase = 8;
  deliverGesture(g);
  couldBeSwipe_ = false;
  currentTransformGesture_ = 0;
}

void StageTouchInput::endTwoFingerTap() {
  twoFingerDeadline_ = -1;
  couldBeTapEnd_ = false;
  GestureEventRecord g;
  g.type = "gestureTwoFingerTap";
  g.transformFlag = 0;
  g.phase = 8;
  double sx, sy;
  stagePoint(double(truncPoint(tapX_)), double(truncPoint(tapY_)), &sx, &sy);
  g.x = truncPoint(sx);
  g.y = truncPoint(sy);
  deliverGesture(g);
}

// Covers both windows: a second finger that comes too late, or a second lift that comes too late,
// makes no tap.
void StageTouchInput::twoFingerTimerFired() {
  twoFingerDeadline_ = -1;
  couldBeTapBegin_ = couldBeTapEnd_ = false;
}

void StageTouchInput::hoverTimerFired() {
  // With the deadline off, touchesEnded will not send the deferred press.
  hoverDeadline_ = -1;
  if (mouse_) sink_->touchDidHover(mouse_->touch);
  // The press of a hovering touch is never delivered; its moves and
  // release still are.
  mouse_ = nullptr;
}

void StageTouchInput::fireTimers() {
  const double now = sink_->now();
  if (hoverDeadline_ >= 0 && now >= hoverDeadline_) hoverTimerFired();
  if (twoFingerDeadline_ >= 0 && now >= twoFingerDeadline_) twoFingerTimerFired();
}

double StageTouchInput::nextDeadline() const {
  // An off timer is negative and would win a plain minimum, so each is ruled out first: -1 and 5.0
  // give 5.0.
  if (hoverDeadline_ < 0) return twoFingerDeadline_;
  if (twoFingerDeadline_ < 0) return hoverDeadline_;
  return std::min(hoverDeadline_, twoFingerDeadline_);
}

}  // namespace tq::ios
