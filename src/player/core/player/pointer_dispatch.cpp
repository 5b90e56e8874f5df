/*
 * Resolves a window point to a display node, falls back to the stage node when nothing is hit, and
 * sends the resulting events to the scene. Between calls it remembers the pressed, last clicked
 * and rolled-over nodes through weak references, so a collected node simply reads as no target.
 * Mouse and touch entry points clear a shared flag first, the two dispatch helpers raise it, and
 * the entry point returns it. Roll events for both mouse and touch come from comparing the event
 * chains of the old and new nodes. Script may run inside a dispatch and change this state, which
 * is why several steps store, move or look up records around one.
 */
#include "player/core/player/pointer_dispatch.h"

#include "gc/collector/collector.h"

namespace tq {

PointerDispatcher::PointerDispatcher(Collector* collector, PointerScene* scene)
    : collector_(collector), scene_(scene) {}

PointerDispatcher::~PointerDispatcher() = default;

// Gives up the GCRoot pointers without deleting them, so their destructors do not run when this
// object is destroyed. Afterwards each Ref is null and reads as no target.
void PointerDispatcher::abandon() {
  for (Ref* r : {&rollOver_, &press_, &lastClick_, &rightPress_, &rightLastClick_, &middlePress_,
                 &middleLastClick_, &gesture_})
    (void)r->release();
  // The record itself is still owned by the map or by proximity_ and is freed in the usual way;
  // just the two roots inside it are let go.
  auto leave = [](std::unique_ptr<TouchRecord>& t) {
    if (!t) return;
    (void)t->over.release();
    (void)t->begin.release();
  };
  for (auto& [id, record] : touches_) leave(record);
  leave(proximity_);
}

void PointerDispatcher::clear() {
  for (Ref* r : {&rollOver_, &press_, &lastClick_, &rightPress_, &rightLastClick_, &middlePress_,
                 &middleLastClick_, &gesture_})
    r->reset();
  // Zero means no click is waiting for its second half, so the time has to go together with
  // lastClick_.
  lastClickTime_ = 0;
  touches_.clear();
  proximity_.reset();
}

// Points a Ref at an object, or empties it for null. The root holds the weak reference, not the
// object, so the reference stays readable after the object has been collected. The root is created
// on the first write and re-aimed on later ones.
void PointerDispatcher::write(Ref& r, void* object) {
  if (!object) {
    r.reset();
    return;
  }
  GCWeakRef* w = gcGetWeakRef(object);
  if (!r) r = std::make_unique<GCRoot<GCWeakRef>>(collector_, w);
  else *r = w;
}

// A null target, such as a node without a script object, makes no event and leaves dispatched_ as
// it was. Otherwise the result is OR-ed in, so one event made in a series is enough for mouseEvent
// to answer true.
bool PointerDispatcher::dispatch(const char* type, void* target, bool bubbles, void* related,
                                 int32_t count, int32_t x, int32_t y, const int32_t* movement) {
  if (!target) return false;
  bool made = scene_->dispatchMouse(type, target, bubbles, related, count, x, y, movement);
  dispatched_ |= made;
  return made;
}

void PointerDispatcher::expireClick(int32_t now) {
  // The subtraction is done unsigned so that a clock wrapping past the int32 range still gives the
  // true distance: from 2147483600 to -2147483600 is 96 ms. A difference of 500 is kept and 501
  // expires.
  if (lastClickTime_ != 0 && read(lastClick_) && int32_t(uint32_t(now) - uint32_t(lastClickTime_)) > 500) {
    lastClickTime_ = 0;
    lastClick_.reset();
  }
}

// The click count of a release the platform counted (k): 0 without a
// release object or a count; a single click needs the pressed object; a
// multiple click also needs the last clicked one.
int32_t PointerDispatcher::releaseCount(void* p, void* d, void* lastClick, int32_t k) const {
  // With k = 3, a release on the pressed and last clicked object gives 3, on the pressed but not
  // last clicked object 1, and on another object 0.
  if (!p || k == 0) return 0;
  if (k == 1) return p == d ? 1 : 0;
  if (p == d && p == lastClick) return k;
  return p == d ? 1 : 0;
}

bool PointerDispatcher::mouseEvent(void* stage, PointerKind kind, int32_t x, int32_t y,
                                   int32_t clickCount, int32_t now, int version,
                                   bool* pressResult) {
  // Cleared once per action; the dispatches below, including those made by updateRollOver,
  // accumulate into it.
  dispatched_ = false;
  if (pressResult) *pressResult = false;
  // A leave has no point worth testing, so it counts as hitting nothing and ends any roll-over.
  void* hit = kind == PointerKind::kLeave ? nullptr : scene_->hitTest(stage, x, y);
  // A static text field under the pointer ends the action here: no event is sent and the
  // remembered targets stay as they were.
  if (hit && scene_->isStaticTextField(hit)) return false;
  // Over empty space the stage receives the event, while hit stays null so that the roll-over code
  // can tell the two cases apart.
  void* target = hit ? hit : scene_->stageNode(stage);
  void* targetObject = target ? scene_->scriptObjectOf(target) : nullptr;
  const bool moving = kind == PointerKind::kMove || kind == PointerKind::kRelativeMove;
  if (moving || kind == PointerKind::kRetest || kind == PointerKind::kLeave) expireClick(now);

  switch (kind) {
    case PointerKind::kPress: {
      // Stored before the dispatch, so script running in the mouseDown handler already finds the
      // new press target.
      write(press_, target);
      bool r = dispatch("mouseDown", targetObject, true, nullptr, clickCount, x, y);
      if (pressResult) *pressResult = r;
      break;
    }
    case PointerKind::kRelease: {
      void* p = target;
      void* d = read(press_);
      // A menu-tracking object accepts a click even if the press began elsewhere. The stage
      // fallback does not qualify, because hit must be set.
      const bool menu = hit && p == hit && scene_->tracksAsMenu(hit);
      int32_t count;
      // A count of -1 means the platform did not count clicks. The branches below then pair two
      // releases on the same object by time, and a release that completes no pair reports 0 rather
      // than 1.
      if (clickCount == -1) {
        // The player detects the double click itself.
        if (!p || (p != d && !menu)) {
          // The release did not land on a clickable target, so any half-finished double click is
          // dropped.
          lastClickTime_ = 0;
          lastClick_.reset();
          count = 0;
        } else if (p != read(lastClick_)) {
          // First click on this object: remember it and the time, so that a second release within
          // 499 ms can complete the pair.
          lastClickTime_ = now;
          write(lastClick_, p);
          count = 0;
        } else if (int32_t(uint32_t(now) - uint32_t(lastClickTime_)) <= 499 &&
                   scene_->doubleClickEnabled(scene_->scriptObjectOf(p))) {
          // The pair is used up. Line by line the click below stores the object again but leaves
          // the time at zero, so a third click does not continue this pair.
          lastClickTime_ = 0;
          lastClick_.reset();
          count = 2;
        } else {
          // Same object, but too late or not enabled for double clicks: this release becomes the
          // first half of a possible new pair.
          lastClickTime_ = now;
          count = 0;
        }
      } else {
        count = releaseCount(p, d, read(lastClick_), clickCount);
      }
      dispatch("mouseUp", targetObject, true, nullptr, count, x, y);
      // A pressed node that was collected in the meantime reads as null and gets no
      // releaseOutside.
      void* pressedObject = d ? scene_->scriptObjectOf(d) : nullptr;
      if (version >= 16 && pressedObject && pressedObject != targetObject)
        dispatch("releaseOutside", pressedObject, true, nullptr, count, x, y);
      if (p && (p == d || menu)) {
        // Enabling is checked again because a platform count of 2 arrives here without having
        // passed the test above. A count of 3 is sent as a plain click carrying that count.
        const bool twice = count == 2 && scene_->doubleClickEnabled(scene_->scriptObjectOf(p));
        dispatch(twice ? "doubleClick" : "click", targetObject, true, nullptr, count, x, y);
        write(lastClick_, p);
      }
      // Forgotten after the events, so handlers of mouseUp and click can still read the press
      // target.
      press_.reset();
      break;
    }
    case PointerKind::kDoubleClick:
      // The platform reported the double click itself, so the count is fixed at 2 and the player's
      // own pairing state is dropped to keep the next release from being paired with it.
      dispatch("doubleClick", targetObject, true, nullptr, 2, x, y);
      lastClick_.reset();
      lastClickTime_ = 0;
      break;
    case PointerKind::kMove:
    case PointerKind::kRelativeMove: {
      // The pair is handed on for a relative move; an absolute move passes null instead.
      const int32_t movement[2] = {x, y};
      dispatch("mouseMove", targetObject, true, nullptr, 0, x, y,
               kind == PointerKind::kRelativeMove ? movement : nullptr);
      lastClickTime_ = 0;  // a move between two clicks is no double click
      updateRollOver(target, hit != nullptr, x, y, version);
      break;
    }
    // Neither kind sends a mouseMove; they just bring the roll-over state up to date, for example
    // after an object moved under a still pointer.
    case PointerKind::kRetest:
    case PointerKind::kLeave:
      updateRollOver(target, hit != nullptr, x, y, version);
      break;
    case PointerKind::kRightPress:
    case PointerKind::kMiddlePress: {
      const bool right = kind == PointerKind::kRightPress;
      Ref& lastRef = right ? rightLastClick_ : middleLastClick_;
      int32_t count = clickCount;
      // A multiple press is valid on the object last clicked with this button. A count of 2 on b
      // after a click on a is sent as 1, and the emptied reference makes the matching release come
      // out as 1 too.
      if (count >= 2 && target != read(lastRef)) {
        lastRef.reset();
        count = 1;
      }
      bool r = dispatch(right ? "rightMouseDown" : "middleMouseDown", targetObject, true, nullptr,
                        count, x, y);
      if (pressResult) *pressResult = r;
      // A right press on a target without a script object leaves the earlier right press target in
      // place, whereas a middle press replaces it in every case.
      if (!right || targetObject) write(right ? rightPress_ : middlePress_, target);
      break;
    }
    case PointerKind::kRightRelease:
    case PointerKind::kMiddleRelease: {
      const bool right = kind == PointerKind::kRightRelease;
      Ref& pressRef = right ? rightPress_ : middlePress_;
      Ref& lastRef = right ? rightLastClick_ : middleLastClick_;
      void* p = target;
      void* d = read(pressRef);
      // There is no time-based pairing for these buttons: an uncounted release is treated as a
      // single click.
      const int32_t count = releaseCount(p, d, read(lastRef), clickCount == -1 ? 1 : clickCount);
      dispatch(right ? "rightMouseUp" : "middleMouseUp", targetObject, true, nullptr, count, x, y);
      if (p && p == d) {
        dispatch(right ? "rightClick" : "middleClick", targetObject, true, nullptr, count, x, y);
        write(lastRef, p);
      }
      // The right press target stays stored until a later right press writes it or clear() empties
      // it.
      if (!right) pressRef.reset();
      break;
    }
  }
  return dispatched_;
}

// Chains run from the node outward and end at the stage, so shared ancestors sit at the tail and
// are cut by shortening the lengths. For siblings a and b, [a, parent, stage] and [b, parent,
// stage] both shrink to length 1. An old object that is off the stage has no chain and so gets no
// rollOut, though oldObject is still set for mouseOut.
PointerDispatcher::RollChains PointerDispatcher::rollChains(void* target, void* old) const {
  RollChains rc;
  rc.targetObject = target ? scene_->scriptObjectOf(target) : nullptr;
  rc.newChain = rc.targetObject ? scene_->eventChain(rc.targetObject, &rc.newLen) : nullptr;
  if (!rc.newChain) rc.newLen = 0;
  rc.oldObject = old ? scene_->scriptObjectOf(old) : nullptr;
  rc.oldChain = rc.oldObject && scene_->onStage(rc.oldObject) ? scene_->eventChain(rc.oldObject, &rc.oldLen)
                                                              : nullptr;
  if (!rc.oldChain) rc.oldLen = 0;
  // The stage and the ancestors both objects share get no roll events.
  const bool newEmpty = rc.newLen == 0, oldEmpty = rc.oldLen == 0;
  while (rc.newLen && rc.oldLen && rc.newChain[rc.newLen - 1] == rc.oldChain[rc.oldLen - 1]) {
    --rc.newLen;
    --rc.oldLen;
  }
  // With one side empty the loop had nothing to compare, so the stage is dropped from the other
  // side here: length 3 becomes 2. Emptiness is taken before the loop because trimming can itself
  // reach zero: going from parent to its child a leaves lengths 0 and 1, and a must keep its
  // rollOver.
  if (newEmpty != oldEmpty) {
    if (newEmpty) --rc.oldLen;
    else --rc.newLen;
  }
  return rc;
}

// Compares the node under the pointer with the remembered one and sends the leave events before
// the enter events. An old target that was collected reads as null, so the next hit is treated as
// a first entry with no related object.
void PointerDispatcher::updateRollOver(void* target, bool hit, int32_t x, int32_t y, int version) {
  void* old = read(rollOver_);
  RollChains rc = rollChains(target, old);
  void* targetObject = rc.targetObject;
  void* oldObject = rc.oldObject;
  void* const* newChain = rc.newChain;
  void* const* oldChain = rc.oldChain;
  uint32_t newLen = rc.newLen, oldLen = rc.oldLen;
  // Below version 10 two of the series run from the outermost ancestor inward: rollOver when
  // moving between objects and rollOut when leaving to empty space. The other two start at the
  // node itself in all versions.
  const bool outermostFirst = version < 10;
  auto series = [&](const char* type, void* const* chain, uint32_t len, void* related,
                    bool fromOutside) {
    for (uint32_t i = 0; i < len; ++i)
      dispatch(type, chain[fromOutside ? len - 1 - i : i], false, related, 0, x, y);
  };

  if (hit) {
    if (!old) {
      write(rollOver_, target);
      series("rollOver", newChain, newLen, nullptr, false);
      dispatch("mouseOver", targetObject, true, nullptr, 0, x, y);
    } else if (old != target) {
      // Written before the events, so a handler that asks for the roll-over target gets the new
      // one.
      write(rollOver_, target);
      if (oldObject) {
        dispatch("mouseOut", oldObject, true, targetObject, 0, x, y);
        series("rollOut", oldChain, oldLen, targetObject, false);
      }
      series("rollOver", newChain, newLen, oldObject, outermostFirst);
      dispatch("mouseOver", targetObject, true, oldObject, 0, x, y);
    }
    // The pointer is still over the same object: nothing.
  } else if (old) {
    rollOver_.reset();
    if (oldObject) {
      dispatch("mouseOut", oldObject, true, nullptr, 0, x, y);
      series("rollOut", oldChain, oldLen, nullptr, outermostFirst);
    }
  }
}

// --- touches ---------------------------------------------------------------

namespace {

const char* const kTouchBegin = "touchBegin";
const char* const kTouchMove = "touchMove";
const char* const kTouchEnd = "touchEnd";
const char* const kTouchTap = "touchTap";

}  // namespace

// Null stands both for an unknown id and for a target that is unset or collected; touchInProgress
// tells them apart.
void* PointerDispatcher::touchOverTarget(int32_t id) const {
  auto it = touches_.find(id);
  return it == touches_.end() ? nullptr : read(it->second->over);
}

void* PointerDispatcher::touchBeginTarget(int32_t id) const {
  auto it = touches_.find(id);
  return it == touches_.end() ? nullptr : read(it->second->begin);
}

// Touch counterpart of dispatch, feeding the same dispatched_ flag.
bool PointerDispatcher::touchDispatch(const char* type, void* target, bool bubbles, void* related,
                                      const TouchEventData& touch) {
  if (!target) return false;
  bool made = scene_->dispatchTouch(type, target, bubbles, related, touch);
  dispatched_ |= made;
  return made;
}

std::unique_ptr<PointerDispatcher::TouchRecord> PointerDispatcher::newTouchRecord(
    const TouchEventData& touch) {
  auto r = std::make_unique<TouchRecord>();
  r->touch = touch;
  return r;
}

// Runs the phases whose bits are set against one hit test made at the start. A phase that finds no
// record for its touch or pen returns true at once, which skips later phases and leaves result at
// the value of the last completed one, or false.
bool PointerDispatcher::touchEvent(void* stage, const TouchEventData& touch, bool* result) {
  static const TouchNames kTouch{"touchRollOver", "touchOver", "touchOut", "touchRollOut"};
  static const TouchNames kProximity{"proximityRollOver", "proximityOver", "proximityOut",
                                     "proximityRollOut"};
  dispatched_ = false;
  if (result) *result = false;
  // The cast cuts the fraction off, so x = 5.9 tests column 5.
  void* hit = scene_->hitTest(stage, int32_t(touch.x), int32_t(touch.y));
  if (hit && scene_->isStaticTextField(hit)) return false;
  void* target = hit ? hit : scene_->stageNode(stage);
  void* targetObject = target ? scene_->scriptObjectOf(target) : nullptr;
  if (!targetObject) return false;

  bool last = false;
  const int32_t id = touch.id;
  // Phases in a fixed order, whatever their bit values.
  for (uint8_t bit : {TouchEventData::kBegin, TouchEventData::kProximityBegin,
                      TouchEventData::kProximityMove, TouchEventData::kProximityEnd,
                      TouchEventData::kMove, TouchEventData::kEnd}) {
    if (!(touch.stage & bit)) continue;
    switch (bit) {
      case TouchEventData::kBegin: {
        // A begin under an id still in progress replaces its record.
        auto record = newTouchRecord(touch);
        write(record->begin, target);
        touches_[id] = std::move(record);
        last = touchDispatch(kTouchBegin, targetObject, true, nullptr, touch);
        break;
      }
      case TouchEventData::kMove: {
        auto it = touches_.find(id);
        if (it == touches_.end()) return true;
        it->second->touch = touch;
        // The event is sent when move is the sole phase bit. A record with begin and move together
        // (0x03) sends touchBegin and then just the roll events.
        if (touch.stage == TouchEventData::kMove)
          last = touchDispatch(kTouchMove, targetObject, true, nullptr, touch);
        // Script may have ended the touch meanwhile: look it up again.
        it = touches_.find(id);
        if (it != touches_.end()) touchRollOver(*it->second, hit, target, touch, kTouch, true);
        break;
      }
      case TouchEventData::kEnd: {
        auto it = touches_.find(id);
        if (it == touches_.end()) return true;
        // Taken out first, so script running from the events below cannot
        // free it under this call.
        std::unique_ptr<TouchRecord> record = std::move(it->second);
        touches_.erase(it);
        last = touchDispatch(kTouchEnd, targetObject, true, nullptr, touch);
        // A tap needs the touch to end on the node it began on, or on a menu-tracking object. A
        // begin target that was collected reads as null and cannot match.
        if ((target && target == read(record->begin)) || (hit && scene_->tracksAsMenu(hit)))
          last = touchDispatch(kTouchTap, targetObject, true, nullptr, touch);
        touchRollOut(*record, hit, touch, kTouch);
        break;
      }
      case TouchEventData::kProximityBegin:
        proximity_ = newTouchRecord(touch);
        last = touchDispatch("proximityBegin", targetObject, true, nullptr, touch);
        break;
      case TouchEventData::kProximityMove:
        if (!proximity_) return true;
        last = touchDispatch("proximityMove", targetObject, true, nullptr, touch);
        // Script run by the event above may have dropped the pen's record, so it is checked again
        // before use.
        if (!proximity_) return true;
        proximity_->touch = touch;
        touchRollOver(*proximity_, hit, target, touch, kProximity, false);
        break;
      case TouchEventData::kProximityEnd: {
        if (!proximity_) return true;
        // Moved into a local so the record outlives the events below; handlers already see no pen
        // in proximity.
        std::unique_ptr<TouchRecord> record = std::move(proximity_);
        last = touchDispatch("proximityEnd", targetObject, true, nullptr, touch);
        touchRollOut(*record, hit, touch, kProximity);
        break;
      }
    }
    if (result) *result = last;
  }
  return dispatched_;
}

// Touch version of updateRollOver, used for fingers and for the pen. It stores the hit node and
// not the stage fallback, and its roll series run from the node outward regardless of version.
void PointerDispatcher::touchRollOver(TouchRecord& record, void* hit, void* target,
                                      const TouchEventData& touch, const TouchNames& names,
                                      bool touchForm) {
  void* old = read(record.over);
  RollChains rc = rollChains(target, old);
  void* targetObject = rc.targetObject;
  void* oldObject = rc.oldObject;
  void* const* newChain = rc.newChain;
  void* const* oldChain = rc.oldChain;
  uint32_t newLen = rc.newLen, oldLen = rc.oldLen;
  // The primary touch leaving what the pen was over ends the pen's over
  // state too.
  auto leave = [&](void* related) {
    // touchForm is false for the pen's own calls, so the pen cannot end its own over state through
    // this path.
    bool pen = touchForm && touch.primaryPoint && proximity_ && old == read(proximity_->over);
    if (pen) {
      touchDispatch("proximityOut", oldObject, true, related, touch);
      // The proximityOut handler may have removed the pen's record, hence the second test.
      if (proximity_) proximity_->over.reset();
    }
    touchDispatch(names.out, oldObject, true, related, touch);
    for (uint32_t i = 0; i < oldLen; ++i) {
      if (pen) touchDispatch("proximityRollOut", oldChain[i], false, related, touch);
      touchDispatch(names.rollOut, oldChain[i], false, related, touch);
    }
  };

  if (hit) {
    if (!old) {
      write(record.over, hit);
      for (uint32_t i = 0; i < newLen; ++i)
        touchDispatch(names.rollOver, newChain[i], false, nullptr, touch);
      touchDispatch(names.over, targetObject, true, nullptr, touch);
    } else if (old != hit) {
      if (oldObject) leave(scene_->scriptObjectOf(hit));
      for (uint32_t i = 0; i < newLen; ++i)
        touchDispatch(names.rollOver, newChain[i], false, oldObject, touch);
      touchDispatch(names.over, targetObject, true, oldObject, touch);
      // In this branch the over target is replaced after the events, so handlers still read the
      // old one.
      write(record.over, hit);
    }
  } else if (old) {
    if (oldObject) leave(nullptr);
    record.over.reset();
  }
}

// Ends the over state of a finished touch. The chain is not trimmed here, so the stage and
// ancestors shared with the current hit get the roll-out too. The out event carries no related
// object, while the roll-outs name the object now under the point. Off the stage just the out
// event is sent.
void PointerDispatcher::touchRollOut(TouchRecord& record, void* hit, const TouchEventData& touch,
                                     const TouchNames& names) {
  void* old = read(record.over);
  void* object = old ? scene_->scriptObjectOf(old) : nullptr;
  if (!object) return;
  uint32_t len = 0;
  void* const* chain = scene_->onStage(object) ? scene_->eventChain(object, &len) : nullptr;
  if (!chain) len = 0;
  void* related = hit ? scene_->scriptObjectOf(hit) : nullptr;
  touchDispatch(names.out, object, true, nullptr, touch);
  for (uint32_t i = 0; i < len; ++i) touchDispatch(names.rollOut, chain[i], false, related, touch);
}

// --- gestures -----------------------------------------------------------------

bool PointerDispatcher::gestureEvent(void* stage, const GestureEventRecord& gesture) {
  // A continuing gesture whose target was collected reads null here and falls into the hit test,
  // picking a new target at the current point.
  void* target = gesture.continuing ? read(gesture_) : nullptr;
  if (!target) {
    gesture_.reset();
    void* hit = scene_->hitTest(stage, gesture.x, gesture.y);
    target = hit ? hit : scene_->stageNode(stage);
    write(gesture_, target);
  }
  void* object = target ? scene_->scriptObjectOf(target) : nullptr;
  return object && scene_->dispatchGesture(gesture, object);
}

}  // namespace tq
