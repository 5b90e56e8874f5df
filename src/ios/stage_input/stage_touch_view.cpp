/*
 * Passes a view's touch and key callbacks on to StageTouchInput and the key sink. Touch handlers
 * run due timers, convert the set with samples() and hand over one batch. Key handlers build their
 * record in key(), which also keeps the held modifiers, so presses and releases must both come
 * through here.
 */
#include "ios/stage_input/stage_touch_view.h"

#include <string>

#include "ios/stage_input/hid_keys.h"

namespace tq::ios {

using standin::uikit::UITouch;
using standin::uikit::UITouchPhase;
using standin::uikit::UITouchSet;

standin::Ref<StageTouchView> StageTouchView::make(standin::coregraphics::CGRect frame, StageInputSink* touches,
                                                  StageKeySink* keys) {
  standin::Ref<StageTouchView> v(new StageTouchView(touches, keys));
  v->setFrame(frame);
  // The constructor knows no frame, so the height is handed over here.
  v->input_.setViewHeight(frame.size.height);
  return v;
}

StageTouchView::StageTouchView(StageInputSink* touches, StageKeySink* keys) : input_(touches), keys_(keys) {
  // UIKit gives a view only the first finger unless this is on, and two-finger gestures would
  // never start.
  setMultipleTouchEnabled(true);
}

std::vector<TouchSample> StageTouchView::samples(const UITouchSet& touches) {
  std::vector<TouchSample> out;
  out.reserve(touches.size());
  for (UITouch* t : touches) {
    TouchSample s;
    // The touch object's address serves as its identity, as UIKit keeps one object from beginning
    // to end.
    s.touch = reinterpret_cast<intptr_t>(t);
    const standin::coregraphics::CGPoint p = t->locationInView(this);
    s.x = p.x;
    s.y = p.y;
    s.timestamp = t->timestamp();
    s.tapCount = t->tapCount();
    switch (t->phase()) {
      case UITouchPhase::Began: s.phase = TouchSample::Phase::kBegan; break;
      case UITouchPhase::Moved: s.phase = TouchSample::Phase::kMoved; break;
      case UITouchPhase::Stationary: s.phase = TouchSample::Phase::kStationary; break;
      case UITouchPhase::Ended: s.phase = TouchSample::Phase::kEnded; break;
      case UITouchPhase::Cancelled: s.phase = TouchSample::Phase::kCancelled; break;
    }
    out.push_back(s);
  }
  return out;
}

void StageTouchView::touchesBegan(const UITouchSet& touches, standin::uikit::UIEvent*) {
  input_.fireTimers();
  input_.touchesBegan(samples(touches));
}

void StageTouchView::touchesMoved(const UITouchSet& touches, standin::uikit::UIEvent*) {
  input_.fireTimers();
  input_.touchesMoved(samples(touches));
}

void StageTouchView::touchesEnded(const UITouchSet& touches, standin::uikit::UIEvent*) {
  // A hover already due must drop its press before the lift is seen.
  input_.fireTimers();
  input_.touchesEnded(samples(touches));
}

void StageTouchView::touchesCancelled(const UITouchSet& touches, standin::uikit::UIEvent*) {
  input_.fireTimers();
  input_.touchesCancelled(samples(touches));
}

GlintKey StageTouchView::key(int usage, bool down) {
  const uint32_t modifier = hidModifierFlag(usage);
  // Updated first, so Shift's own press already counts as shifted and its release no longer does.
  if (modifier) modifiers_ = down ? (modifiers_ | modifier) : (modifiers_ & ~modifier);
  // A copy, because usCharacters may write to it and the held state must not change.
  uint32_t flags = modifiers_;
  const std::string chars = usCharacters(usage, (modifiers_ & kModifierShift) != 0, &flags);
  GlintKey k = keyForHid(usage, chars, flags);
  k.isDown = down;
  return k;
}

void StageTouchView::pressBegan(int keyCode) {
  // Built even without a sink, to keep the modifiers current.
  const GlintKey k = key(keyCode, true);
  if (!keys_) return;
  // The press goes on to the character step only when not prevented.
  if (!keys_->keyDown(k)) keys_->keyPress(k);
}

void StageTouchView::pressEnded(int keyCode) {
  const GlintKey k = key(keyCode, false);
  if (keys_) keys_->keyUp(k);
}

}  // namespace tq::ios
