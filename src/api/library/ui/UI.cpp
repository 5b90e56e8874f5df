// The UI package's precompiled members: a cursor's data (the hot spot
// copied in and out, a frame rate never below 0) and the two context-menu
// item classes, which keep nothing and answer false.
#include "api/glint/ui/ContextMenuBuiltInItems.h"
#include "api/glint/ui/ContextMenuClipboardItems.h"
#include "api/glint/ui/MouseCursorData.h"
#include "api/glint/events/GameInputEvent.h"
#include "api/library/events/event_bodies.h"
#include "bodies/UI.bodies.h"
#include "player/script/native_checks.h"

namespace api::impl {

using api::glint_events::Event;
using api::glint_events::GameInputEvent;
using api::glint_ui::ContextMenuBuiltInItems;
using api::glint_ui::ContextMenuClipboardItems;
using api::glint_ui::MouseCursorData;

// --- MouseCursorData -----------------------------------------------------------------

// A new Point each time, with the stored coordinates (the Point class is
// the geometry classes').
pc::Value MouseCursorData_get_hotSpot(pc::FrameOf<MouseCursorData>& f, NN<MouseCursorData> self) {
  // Script gets a copy: data.hotSpot.x = 5 changes only that Point, and the stored hot spot moves
  // only when a point is assigned to hotSpot again.
  return pc::Value::ofObject(tq::createPoint(f.toplevel(), {m_hotSpotX(self), m_hotSpotY(self)}));
}

// The point's coordinates are copied; null is refused.
void MouseCursorData_set_hotSpot(pc::FrameOf<MouseCursorData>& f, NN<MouseCursorData> self,
                                 pc::Value value) {
  // Undefined is mapped to nullptr as well, so it raises the same error as null, under the
  // parameter name "hotSpot". The check comes first, so a refused value leaves the old hot spot in
  // place.
  tq::throwIfNull(f, value.isNullOrUndefined() ? nullptr : f.derefObject(value), "hotSpot");
  // Both coordinates are read and converted before either is stored. A lookup or conversion may
  // raise an error, and storing x at once could then leave a new x beside an old y. They are
  // looked up by name, so this code takes any object that has x and y, not just a Point, and it
  // sets no range on them.
  double x = f.toNumber(f.get(value, "x"_n));
  double y = f.toNumber(f.get(value, "y"_n));
  set_m_hotSpotX(self, x);
  set_m_hotSpotY(self, y);
}

void MouseCursorData_set_frameRate(pc::FrameOf<MouseCursorData>& f, NN<MouseCursorData> self,
                                   double value) {
  // Only negative rates are changed: -5 is stored as 0, while 0.5 and 24 are stored as given. NaN
  // is not less than 0, so it is stored as it came. There is no upper limit.
  set_m_frameRate(self, value < 0 ? 0.0 : value);
}

// --- the context-menu item classes: no state -----------------------------------------

bool ContextMenuBuiltInItems_get_save(pc::FrameOf<ContextMenuBuiltInItems>& f,
                                      NN<ContextMenuBuiltInItems> self) {
  // The answer doesn't depend on the setter: script that sets save to true and reads it back gets
  // false. The other flags of this class work the same way.
  return false;
}
// Accepts the write and drops it, so content that configures its menu runs on without an error.
void ContextMenuBuiltInItems_set_save(pc::FrameOf<ContextMenuBuiltInItems>& f,
                                      NN<ContextMenuBuiltInItems> self, bool value) {}
bool ContextMenuBuiltInItems_get_zoom(pc::FrameOf<ContextMenuBuiltInItems>& f,
                                      NN<ContextMenuBuiltInItems> self) {
  return false;
}
void ContextMenuBuiltInItems_set_zoom(pc::FrameOf<ContextMenuBuiltInItems>& f,
                                      NN<ContextMenuBuiltInItems> self, bool value) {}
bool ContextMenuBuiltInItems_get_quality(pc::FrameOf<ContextMenuBuiltInItems>& f,
                                         NN<ContextMenuBuiltInItems> self) {
  return false;
}
void ContextMenuBuiltInItems_set_quality(pc::FrameOf<ContextMenuBuiltInItems>& f,
                                         NN<ContextMenuBuiltInItems> self, bool value) {}
bool ContextMenuBuiltInItems_get_play(pc::FrameOf<ContextMenuBuiltInItems>& f,
                                      NN<ContextMenuBuiltInItems> self) {
  // Constant, so the new object that ContextMenu_get_builtInItems makes for each read can't be
  // told from the one before by its flags.
  return false;
}
void ContextMenuBuiltInItems_set_play(pc::FrameOf<ContextMenuBuiltInItems>& f,
                                      NN<ContextMenuBuiltInItems> self, bool value) {}
bool ContextMenuBuiltInItems_get_loop(pc::FrameOf<ContextMenuBuiltInItems>& f,
                                      NN<ContextMenuBuiltInItems> self) {
  return false;
}
void ContextMenuBuiltInItems_set_loop(pc::FrameOf<ContextMenuBuiltInItems>& f,
                                      NN<ContextMenuBuiltInItems> self, bool value) {}
bool ContextMenuBuiltInItems_get_rewind(pc::FrameOf<ContextMenuBuiltInItems>& f,
                                        NN<ContextMenuBuiltInItems> self) {
  return false;
}
void ContextMenuBuiltInItems_set_rewind(pc::FrameOf<ContextMenuBuiltInItems>& f,
                                        NN<ContextMenuBuiltInItems> self, bool value) {}
bool ContextMenuBuiltInItems_get_forwardAndBack(pc::FrameOf<ContextMenuBuiltInItems>& f,
                                                NN<ContextMenuBuiltInItems> self) {
  // One flag stands for both directions; there is no separate one for forward or for back.
  return false;
}
void ContextMenuBuiltInItems_set_forwardAndBack(pc::FrameOf<ContextMenuBuiltInItems>& f,
                                                NN<ContextMenuBuiltInItems> self, bool value) {}
bool ContextMenuBuiltInItems_get_print(pc::FrameOf<ContextMenuBuiltInItems>& f,
                                       NN<ContextMenuBuiltInItems> self) {
  return false;
}
void ContextMenuBuiltInItems_set_print(pc::FrameOf<ContextMenuBuiltInItems>& f,
                                       NN<ContextMenuBuiltInItems> self, bool value) {}
bool ContextMenuClipboardItems_get_cut(pc::FrameOf<ContextMenuClipboardItems>& f,
                                       NN<ContextMenuClipboardItems> self) {
  // The clipboard flags follow the same pattern as the built-in ones: a constant answer and a
  // setter that drops its value.
  return false;
}
void ContextMenuClipboardItems_set_cut(pc::FrameOf<ContextMenuClipboardItems>& f,
                                       NN<ContextMenuClipboardItems> self, bool value) {}
bool ContextMenuClipboardItems_get_copy(pc::FrameOf<ContextMenuClipboardItems>& f,
                                        NN<ContextMenuClipboardItems> self) {
  return false;
}
void ContextMenuClipboardItems_set_copy(pc::FrameOf<ContextMenuClipboardItems>& f,
                                        NN<ContextMenuClipboardItems> self, bool value) {}
bool ContextMenuClipboardItems_get_paste(pc::FrameOf<ContextMenuClipboardItems>& f,
                                         NN<ContextMenuClipboardItems> self) {
  return false;
}
void ContextMenuClipboardItems_set_paste(pc::FrameOf<ContextMenuClipboardItems>& f,
                                         NN<ContextMenuClipboardItems> self, bool value) {}
bool ContextMenuClipboardItems_get_clear(pc::FrameOf<ContextMenuClipboardItems>& f,
                                         NN<ContextMenuClipboardItems> self) {
  return false;
}
void ContextMenuClipboardItems_set_clear(pc::FrameOf<ContextMenuClipboardItems>& f,
                                         NN<ContextMenuClipboardItems> self, bool value) {}
bool ContextMenuClipboardItems_get_selectAll(pc::FrameOf<ContextMenuClipboardItems>& f,
                                             NN<ContextMenuClipboardItems> self) {
  // False for a set script made itself as well as for one from ContextMenu_get_clipboardItems.
  return false;
}
// ContextMenu_get_clipboardItems calls this with false on each new set, so any state added here
// has to allow for that call.
void ContextMenuClipboardItems_set_selectAll(pc::FrameOf<ContextMenuClipboardItems>& f,
                                             NN<ContextMenuClipboardItems> self, bool value) {}
ContextMenuClipboardItems ContextMenuClipboardItems_clone(pc::FrameOf<ContextMenuClipboardItems>& f,
                                                          NN<ContextMenuClipboardItems> self) {
  // A null handle, not a copy: the result must be tested before use. This differs from the clone
  // methods of the menus and items, which construct a new object.
  return ContextMenuClipboardItems{};
}

// --- plain field setters -------------------------------------------------------------

void MouseCursorData_set_data(pc::FrameOf<MouseCursorData>& f, NN<MouseCursorData> self,
                              pc::Value value) {
  // No check is made on the value, so null is accepted here, unlike in the hot spot setter.
  set_m_data(self, value);
}

// Rebuilds the event from its constructor arguments, so the copy names the same device. The target
// and phase are not passed on: they belong to a dispatch, and the clone has not had one. A field
// added to the event has to be passed here too, or clones lose it.
Event GameInputEvent_clone(pc::FrameOf<GameInputEvent>& f, NN<GameInputEvent> self) {
  return f.construct<GameInputEvent>(self.type(), self.bubbles(), self.cancelable(), self.device());
}

// The names after the class name are the properties to print, in this order; a new property shows
// up in the text only once it is listed here. The event itself is passed as a script value along
// with the name formatToString, the script-side method for this text.
String* GameInputEvent_toString(pc::FrameOf<GameInputEvent>& f, NN<GameInputEvent> self) {
  return natives::formatEvent(f, pc::Value::ofObject(self.p), "formatToString"_n, "GameInputEvent"_s, "type"_s,
                              "bubbles"_s, "cancelable"_s, "eventPhase"_s, "device"_s);
}

}  // namespace api::impl
