#include "player/display/input/button_tracking.h"

#include "gc/collector/collector.h"
#include "stage/list/display_node.h"

namespace tq {

namespace {

// Destination state of each transition type.
constexpr int32_t kDestination[9] = {2, 1, 3, 2, 4, 3, 1, 3, 1};

}  // namespace

void ButtonTracker::write(Ref& r, CoreDisplayObject* o) {
  if (!o) {
    r.reset();
    return;
  }
  GCWeakRef* w = gcGetWeakRef(o);
  if (!r) r = std::make_unique<GCRoot<GCWeakRef>>(collector_, w);
  else *r = w;
}

void ButtonTracker::reset() {
  state_ = 1;
  object_.reset();
  parent_.reset();
  character_ = nullptr;
  depth_ = ratio_ = 0;
}

void ButtonTracker::record(CoreDisplayObject* object, int32_t state) {
  if (!object || state == 1) {
    reset();
    return;
  }
  state_ = state;
  write(object_, object);
  write(parent_, object->parent());
  character_ = object->character();
  depth_ = int16_t(object->depth());
  ratio_ = int16_t(object->ratio());
}

bool ButtonTracker::matches(const CoreDisplayObject* candidate) const {
  if (!candidate || state_ == 1) return false;
  CoreDisplayObject* p = parent();
  // A parent that died matches nothing, whatever now lives at its address.
  return p && candidate->parent() == p && candidate->character() == character_ &&
         int16_t(candidate->depth()) == depth_ && int16_t(candidate->ratio()) == ratio_;
}

ButtonTracker& ButtonTracking::trackerFor(int inputKind) {
  return inputKind == 1 && host_.movieVersion() > 8 ? second_ : current_;
}

void ButtonTracking::clear() {
  current_.reset();
  second_.reset();
}

bool ButtonTracking::update(CoreDisplayObject* hit, bool pressed, int inputKind) {
  ButtonTracker& tracker = trackerFor(inputKind);
  ButtonTracker& other = &tracker == &current_ ? second_ : current_;
  bool changed = false;
  lastRounds_ = 0;
  // The object under the pointer is held on this stack frame: a listener
  // that removes it leaves a live object the next round can still compare.
  GCRoot<CoreDisplayObject> keep(collector_, hit);
  while (lastRounds_ < kMaxRounds) {
    // A script-2 button that is disabled counts as no object.
    CoreDisplayObject* p = hit && host_.buttonEnabled(hit) ? hit : nullptr;
    CoreDisplayObject* q = tracker.object();
    if (!q && tracker.state() != 1) tracker.reset();
    int32_t type = -1;
    CoreDisplayObject* target = q;
    switch (tracker.state()) {
      case 1:
        if (p && (!pressed || host_.tracksAsMenu(p))) {
          type = pressed ? 7 : 0;
          target = p;
        }
        break;
      case 2:
        if (p != q || pressed) type = p == q ? 2 : 1;
        break;
      case 3:
        if (p != q) type = host_.tracksAsMenu(q) ? 8 : 4;
        else if (!pressed) type = 3;
        break;
      default:  // 4
        if (p == q) type = 5;
        else if (!pressed) type = 6;
        break;
    }
    if (type < 0 || !target) break;
    apply(target, type, tracker, other);
    changed = true;
    ++lastRounds_;
  }
  return changed;
}

void ButtonTracking::apply(CoreDisplayObject* object, int32_t type, ButtonTracker& tracker,
                           ButtonTracker& other) {
  const bool enabled = host_.buttonEnabled(object);
  int32_t state = kDestination[type];
  if (enabled) {
    bool quiet = false;
    if (host_.movieVersion() > 8 && other.object() == object) {
      // The other tracker follows the same object: leaving and entering
      // are its business; its pressed state wins.
      if (type == 0 || type == 1 || type == 6) quiet = true;
      if (other.state() == 3) quiet = true;
    }
    if (type == 8) {
      type = 3;
      state = 2;
    }
    if (!quiet) {
      host_.setButtonState(object, state, false);
      host_.fireTransition(object, type);
    }
  } else {
    state = 1;
    host_.setButtonState(object, 1, false);
  }
  tracker.record(object, state);
}

}  // namespace tq
