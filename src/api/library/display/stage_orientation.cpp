// The stage's orientation events from the platform: a StageOrientationEvent
// dispatched on the script Stage of the root movie, "orientationChanging"
// (cancelable) before a rotation and "orientationChange" after it.
#include <string>

#include "api/library/desktop/Desktop.native.h"
#include "api/library/events/Events.native.h"
#include "api/library/api_library.h"
#include "api/library/display/display_natives.h"
#include "player/core/player/core_player.h"
#include "player/display/player_stage/player_stage.h"
#include "player/script/player_script_core.h"
#include "vm/core/model/toplevel.h"

namespace tq::api_library {

namespace {

constexpr uint32_t kStageOrientationEventClass = 336;

// The callback below captures nothing and gets a single context pointer, so the arguments travel
// in and the answer travels back through this struct. It lives on the stack of
// dispatchStageOrientation, which reads it once runOnRootToplevel has returned.
struct OrientationDispatch {
  CorePlayer* player;
  const char* type;
  bool cancelable;
  const char* before;
  const char* after;
  // Stays false on each early return of the callback, so a missing stage or script object counts
  // as not prevented.
  bool prevented = false;
};

}  // namespace

bool dispatchStageOrientation(CorePlayer* player, bool changing, const char* before, const char* after) {
  // The one flag picks both the name and the cancelable value, so the two can't disagree.
  OrientationDispatch d{player, changing ? "orientationChanging" : "orientationChange", changing, before, after};
  api::natives::runOnRootToplevel(
      player,
      [](void* context, PlayerScriptCore* core, Toplevel* top) {
        auto* o = static_cast<OrientationDispatch*>(context);
        auto* stage = dynamic_cast<PlayerStage*>(o->player->screen());
        if (!stage) return;
        ScriptObject* object = api::natives::scriptObjectOfNode(top, stage->stage().rootObject());
        if (!object) return;
        auto* dispatcher = static_cast<api::natives::EventDispatcherObject*>(object);
        // Slot 0 stays null and is not in the count of 5 passed below; the event's arguments start
        // at slot 1 with the type, then bubbles, cancelable and the two orientations.
        Atom argv[6] = {kNullObjectAtom, core->internStringUTF8(o->type)->toAtom(), kFalseAtom,
                        o->cancelable ? kTrueAtom : kFalseAtom, core->internStringUTF8(o->before)->toAtom(),
                        core->internStringUTF8(o->after)->toAtom()};
        auto* event = static_cast<api::natives::EventObject*>(
            dispatcher->dispatchFromPlayer(kStageOrientationEventClass, 5, argv));
        o->prevented = event && event->isDefaultPrevented();
      },
      &d);
  return d.prevented;
}

}  // namespace tq::api_library
