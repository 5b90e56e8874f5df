// NativeWindow's native half: the platform window it owns and the events
// that window sends back ("closing", "close", "move", "resize"), made and
// dispatched as the player dispatches its own.
#include <string>

#include "Desktop.native.h"
#include "gc/collector/collector.h"
#include "player/core/player/core_player.h"
#include "player/movie/timeline/loaded_movie.h"
#include "player/script/player_script_core.h"
#include "vm/core/errors/exception.h"
#include "vm/core/errors/try_frame.h"
#include "vm/core/model/toplevel.h"
#include "vm/core/objects/script_core.h"

namespace api::natives {

using namespace tq;

namespace {

// Class indices handed to dispatchFromPlayer and apiClass, which choose the script class to
// construct.
constexpr uint32_t kEventClass = 315;
constexpr uint32_t kRectangleClass = 92;
constexpr uint32_t kBoundsEventClass = 338;

}  // namespace

// The platform window may outlive this object (start-up holds it too):
// it stops telling a script object that has gone.
NativeWindowObject::~NativeWindowObject() {
  // Another object may have adopted the same window since, so the event sink is cleared only while
  // it still points here.
  if (window_ && window_->events() == this) window_->setEvents(nullptr);
}

void NativeWindowObject::makeWindow(const NativeWindowOptions& options, const ScreenRect& screen) {
  adoptWindow(std::make_shared<RecordingNativeWindowCore>(options, screen));
}

// The window must not be null, because it is dereferenced as soon as it is stored. Adopting also
// redirects the window's events to this object.
void NativeWindowObject::adoptWindow(std::shared_ptr<NativeWindowCore> window) {
  window_ = std::move(window);
  window_->setEvents(this);
}

ScriptObject* NativeWindowObject::dispatchPlain(const char* type, bool cancelable) {
  // Slot 0 is the receiver and is not counted, so four atoms go with a count of 3: type, bubbles
  // (false) and cancelable.
  Atom argv[4] = {kNullObjectAtom, core()->internStringUTF8(type)->toAtom(), kFalseAtom, atomFromBool(cancelable)};
  return dispatchFromPlayer(kEventClass, 3, argv);
}

bool NativeWindowObject::dispatchClosing() {
  auto* event = static_cast<EventObject*>(dispatchPlain("closing", true));
  // True tells the window that a listener cancelled the close. A null event gives false, as if
  // nobody had objected.
  return event && event->isDefaultPrevented();
}

void NativeWindowObject::dispatchClose() { dispatchPlain("close", false); }

void NativeWindowObject::dispatchActivation(bool active) { dispatchPlain(active ? "activate" : "deactivate", false); }

void NativeWindowObject::dispatchBoundsChange(bool moved, bool resized, const ScreenRect& before,
                                              const ScreenRect& after) {
  auto* core = static_cast<PlayerScriptCore*>(this->core());
  Toplevel* top = toplevel();
  // Builds a new script rectangle on each call from position and size, not from the four edges.
  auto rect = [&](const ScreenRect& r) {
    Collector* c = core->collector();
    Atom argv[5] = {kNullObjectAtom, atomFromDouble(c, r.left), atomFromDouble(c, r.top), atomFromDouble(c, r.width()),
                    atomFromDouble(c, r.height())};
    return core->apiClass(top, kRectangleClass)->construct(4, argv);
  };
  auto send = [&](const char* type) {
    // Without a listener for this type, neither the rectangles nor the event are built.
    if (!dispatcher()->hasEventListener(internEventType(type))) return;
    Atom argv[6] = {kNullObjectAtom, core->internStringUTF8(type)->toAtom(), kFalseAtom, kFalseAtom, rect(before),
                    rect(after)};
    dispatchFromPlayer(kBoundsEventClass, 5, argv);
  };
  // A change that both moves and resizes sends two events, move first, each with its own
  // rectangles for the same before and after bounds.
  if (moved) send("move");
  if (resized) send("resize");
}

bool runOnRootToplevel(CorePlayer* player, void (*fn)(void* context, PlayerScriptCore*, Toplevel*), void* context) {
  auto* core = player ? dynamic_cast<PlayerScriptCore*>(player->scriptCore()) : nullptr;
  LoadedMovie* root = player ? player->rootTimeline() : nullptr;
  // A null player leaves core and root null, so top is null too and the function returns false
  // before fn can run.
  Toplevel* top = core && root ? core->movieToplevel(root) : nullptr;
  if (!top) return false;
  PlayerScriptCore::TimeoutGuard guard(core);
  TryFrame frame;
  frame.beginTry(core);
  try {
    fn(context, core, top);
    frame.endTry();
    return true;
  } catch (const ScriptException& x) {
    // Only script exceptions stop here; any other C++ exception passes through to the caller.
    core->reportCaughtError(frame, x);
  }
  return false;
}

}  // namespace api::natives
