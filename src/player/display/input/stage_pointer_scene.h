// StagePointerScene: the display list as the player's pointer dispatcher
// sees it (PointerScene). Targets come from the stage root's one hit walk
// (StageRoot::mouseTarget, cached until the display list changes); event
// chains are a node's dispatchers outward; events go through the player's
// events (PlayerEvents) along the display list in three phases.
//
// Mouse and touch events carry their pointer fields in the event record
// (the point in the target's space, the button, click count, a relative
// move's movement; a touch's id, primary flag, contact size, pressure, timestamp
// and samples), the related object and the modifier keys, and name their
// script class, so a script listener sees a MouseEvent or TouchEvent built
// from them. Gestures go out as their own classes: a press and tap as
// PressAndTapGestureEvent (its tap point the record's offset), a gesture with the transform flag as
// TransformGestureEvent, any other as GestureEvent; one event per phase
// bit, begin (2), update (1), end (4), then all (8) only when none of
// those came, and one with a null phase for a record without phase bits.
// The modifier keys are those of the last key record the stage's input
// saw (Control or Command make ctrlKey).
// A "stage" handed in by the dispatcher is the StageRoot.
#pragma once

#include <cstdint>

#include "player/core/player/pointer_dispatch.h"

namespace tq {

class Collector;
class CoreDisplayObject;
class EventDispatcher;
class PlayerEvents;
class StageRoot;
struct EventInput;

class StagePointerScene final : public PointerScene {
 public:
  StagePointerScene(Collector* collector, StageRoot& stage, PlayerEvents& events);
  ~StagePointerScene() override;

  // ---- PointerScene ----
  void* hitTest(void* stage, int32_t x, int32_t y) override;
  void* stageNode(void* stage) override;
  void* scriptObjectOf(void* node) override;
  bool onStage(void* scriptObject) override;
  void* const* eventChain(void* scriptObject, uint32_t* length) override;
  bool dispatchMouse(const char* type, void* target, bool bubbles, void* related,
                     int32_t clickCount, int32_t x, int32_t y, const int32_t* movement) override;
  bool dispatchTouch(const char* type, void* target, bool bubbles, void* related,
                     const TouchEventData& touch) override;
  bool dispatchGesture(const GestureEventRecord& gesture, void* target) override;
  bool tracksAsMenu(void* node) override;
  bool supportsCursor() override { return supportsCursor_; }
  void setSupportsCursor(bool on) { supportsCursor_ = on; }

  // Whether the primary button is held (the window host's press state),
  // for the events' buttonDown.
  void setButtonHeld(bool on) { buttonHeld_ = on; }
  // The modifier keys the pointer events carry.
  void setModifiers(bool shift, bool control, bool alternate, bool command) {
    shift_ = shift;
    control_ = control;
    alternate_ = alternate;
    command_ = command;
  }

  StageRoot& stage() const { return stage_; }
  PlayerEvents& events() const { return events_; }

 private:
  void fillModifiers(EventInput& in) const;
  // An event of the script class `number` whose record `fill` completes;
  // made only when somebody on the path listens.
  template <typename Fill>
  bool sendInput(const char* type, void* target, bool bubbles, uint32_t number, Fill&& fill);

  Collector* collector_;
  StageRoot& stage_;
  PlayerEvents& events_;
  bool supportsCursor_ = true;
  bool buttonHeld_ = false;
  bool shift_ = false, control_ = false, alternate_ = false, command_ = false;
};

}  // namespace tq
