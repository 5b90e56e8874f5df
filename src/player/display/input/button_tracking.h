// Button tracking: each stage tracks two objects under the pointer (the
// current-button tracker, and the second one the tracking step uses in
// movies of version 9 and later), each a small state machine: 1 idle,
// 2 over and up, 3 over and down, 4 out and down. A report of the object
// under the pointer and whether it is pressed makes the transitions:
//
//   type 0 idle -> over-up (2)       type 5 out-down -> over-down (3)
//   type 1 over-up -> idle (1)       type 6 out-down -> idle (1)
//   type 2 over-up -> over-down (3)  type 7 idle -> over-down (3, menu)
//   type 3 over-down -> over-up (2)  type 8 over-down -> idle (1, menu)
//   type 4 over-down -> out-down (4)
//
// A transition shows the button state (timeline buttons: the state's
// records) and fires it (ButtonTrackingHost). A disabled object counts as
// none; a disabled tracked button shows its up state and fires nothing.
//
// Sound behaviour where a literal reading loops or misleads:
// - one report makes at most four rounds of transitions (the longest chain
//   the table allows), so listeners that move or re-enable objects cannot
//   ping-pong the trackers forever;
// - the tracker remembers its object's parent as a weak reference and
//   matches a candidate by that object, never by a reused address.
//
// Seams: the transition's actions, clip events and sounds are the host's
// (the stage's input plays a timeline button's sounds; queued actions and
// script-2 clip events are not run yet).
#pragma once

#include <cstdint>
#include <memory>

#include "gc/collector/gc_object.h"

namespace tq {

class Collector;
class CoreDisplayObject;
struct DisplayCharacterDef;

class ButtonTrackingHost {
 public:
  // The script-2 "enabled" property (true without a script object).
  virtual bool buttonEnabled(CoreDisplayObject* object) { return true; }
  // trackAsMenu: a press that enters it tracks it.
  virtual bool tracksAsMenu(CoreDisplayObject* object) { return false; }
  // Shows a timeline button's state (1-4); nothing for other objects.
  virtual void setButtonState(CoreDisplayObject* button, int32_t state, bool force) {}
  // The transition's actions, clip events and sounds.
  virtual void fireTransition(CoreDisplayObject* object, int32_t type) {}
  // The governing movie version.
  virtual int movieVersion() { return 10; }

 protected:
  ~ButtonTrackingHost() = default;
};

class ButtonTracker {
 public:
  explicit ButtonTracker(Collector* c) : collector_(c) {}
  int32_t state() const { return state_; }
  CoreDisplayObject* object() const { return read(object_); }
  CoreDisplayObject* parent() const { return read(parent_); }
  const DisplayCharacterDef* character() const { return character_; }
  int16_t depth() const { return depth_; }
  int16_t ratio() const { return ratio_; }
  // Idle: no object, parent or character.
  void reset();
  // Records the object (its parent, character, depth and ratio) in `state`.
  void record(CoreDisplayObject* object, int32_t state);
  void setState(int32_t s) { state_ = s; }
  // Whether a candidate stands where the tracked object stood (the same
  // live parent object, character, depth and ratio): a seek that replaced
  // the object finds it again.
  bool matches(const CoreDisplayObject* candidate) const;

 private:
  using Ref = std::unique_ptr<GCRoot<GCWeakRef>>;
  static CoreDisplayObject* read(const Ref& r) {
    return r && r->get() ? static_cast<CoreDisplayObject*>(r->get()->get()) : nullptr;
  }
  void write(Ref& r, CoreDisplayObject* o);
  Collector* collector_;
  Ref object_, parent_;
  int32_t state_ = 1;
  const DisplayCharacterDef* character_ = nullptr;
  int16_t depth_ = 0, ratio_ = 0;
};

class ButtonTracking {
 public:
  static constexpr int kMaxRounds = 4;
  ButtonTracking(Collector* c, ButtonTrackingHost& host)
      : collector_(c), current_(c), second_(c), host_(host) {}

  // The object under the pointer (null: none), whether it is pressed and
  // the input kind (1: the tracking step). True when a transition was made.
  bool update(CoreDisplayObject* hit, bool pressed, int inputKind);
  // The tracker a kind uses (the second for kind 1 from version 9).
  ButtonTracker& trackerFor(int inputKind);
  ButtonTracker& current() { return current_; }
  ButtonTracker& second() { return second_; }
  // The tracked object of the tracker the kind uses, when alive.
  CoreDisplayObject* tracked(int inputKind) { return trackerFor(inputKind).object(); }
  // Rounds made by the last update (a test's view of the bound).
  int lastRounds() const { return lastRounds_; }
  // Every tracker goes idle without transitions (the player's stop).
  void clear();

 private:
  void apply(CoreDisplayObject* object, int32_t type, ButtonTracker& tracker, ButtonTracker& other);

  Collector* collector_;
  ButtonTracker current_, second_;
  ButtonTrackingHost& host_;
  int lastRounds_ = 0;
};

}  // namespace tq
