// Pointer, touch and gesture events, the screen and drag mouse events and
// the input-method event: constructors in parameter order, clones through
// the constructor, text forms, stage coordinates from the local point, and
// the plain field accessors.
#include <cmath>
#include <limits>

#include "PointerEvents.native.h"
#include "api/glint/desktop/Clipboard.h"
#include "api/glint/desktop/NativeDragOptions.h"
#include "api/glint/display/InteractiveObject.h"
#include "api/glint/events/GestureEvent.h"
#include "api/glint/events/IMEEvent.h"
#include "api/glint/events/MouseEvent.h"
#include "api/glint/events/NativeDragEvent.h"
#include "api/glint/events/PressAndTapGestureEvent.h"
#include "api/glint/events/ScreenMouseEvent.h"
#include "api/glint/events/TouchEvent.h"
#include "api/glint/events/TransformGestureEvent.h"
#include "bodies/PointerEvents.bodies.h"
#include "event_bodies.h"
#include "player/script/player_script_core.h"

namespace api::impl {

using api::glint_desktop::Clipboard;
using api::glint_desktop::NativeDragOptions;
using api::glint_display::InteractiveObject;
using api::glint_events::Event;
using api::glint_events::GestureEvent;
using api::glint_events::IMEEvent;
using api::glint_events::MouseEvent;
using api::glint_events::NativeDragEvent;
using api::glint_events::PressAndTapGestureEvent;
using api::glint_events::ScreenMouseEvent;
using api::glint_events::TouchEvent;
using api::glint_events::TransformGestureEvent;

namespace {

// The shared native half of the input events.
natives::InputEventObject* inputNative(NN<Event> e) {
  // The cast is unchecked, so the caller must pass an event whose native object really is an
  // InputEventObject. The mouse, touch and gesture code here relies on it for stage coordinates,
  // tap points and touch samples.
  return static_cast<natives::InputEventObject*>(e.p);
}

// Stands for "no coordinate" in the stage getters. NaN compares unequal to everything, itself
// included, so it has to be tested with std::isnan.
constexpr double kPointerNaN = std::numeric_limits<double>::quiet_NaN();

// An event's text as Event.formatToString makes it: the class name, then
// the names of the properties (read back through ordinary property access).
template <class... Names>
String* pointerEventText(pc::Frame& f, pc::ObjectHandle self, pc::StrLit className,
                         Names... names) {
  // The Value is made from the handle's raw object pointer, and the property names are forwarded
  // in the order given. They are unchecked literals and have to follow any renaming of the
  // properties.
  return natives::formatEvent(f, pc::Value::ofObject(self.p), "formatToString"_n, className, names...);
}

}  // namespace

// --- MouseEvent ----------------------------------------------------------------------

void MouseEvent_ctor(pc::FrameOf<MouseEvent>& f, NN<MouseEvent> self, String* type, bool bubbles,
                     bool cancelable, double localX, double localY, InteractiveObject relatedObject,
                     bool ctrlKey, bool altKey, bool shiftKey, bool buttonDown, int32_t delta,
                     bool commandKey, bool controlKey, int32_t clickCount) {
  // Hands the three common values to the base first; the mouse-specific state follows.
  f.superConstruct<MouseEvent::Base>(self, type, bubbles, cancelable);
  // The local point goes through its property setters, as it does in the touch and gesture
  // constructors, while the other values are written directly to their fields.
  self.set_localX(localX);
  self.set_localY(localY);
  set_m_relatedObject(self, relatedObject);
  set_m_ctrlKey(self, ctrlKey);
  set_m_altKey(self, altKey);
  set_m_shiftKey(self, shiftKey);
  set_m_buttonDown(self, buttonDown);
  set_m_delta(self, delta);
  // commandKey comes before controlKey in this constructor; NativeDragEvent's has controlKey
  // first, so argument lists cannot be copied between the two.
  set_m_commandKey(self, commandKey);
  set_m_controlKey(self, controlKey);
  set_m_clickCount(self, clickCount);
}

// Movement and whether the related object is reachable are not carried over.
Event MouseEvent_clone(pc::FrameOf<MouseEvent>& f, NN<MouseEvent> self) {
  // bool, int32_t and double convert into one another without an error, so a getter in the wrong
  // position could still compile. Keep this list in step with MouseEvent_ctor, notably delta,
  // which stands between buttonDown and commandKey.
  return f.construct<MouseEvent>(self.type(), self.bubbles(), self.cancelable(), self.localX(),
                                 self.localY(), self.relatedObject(), self.ctrlKey(), self.altKey(),
                                 self.shiftKey(), self.buttonDown(), self.delta(),
                                 self.commandKey(), self.controlKey(), self.clickCount());
}

// stageX and stageY are named as well, so making the text also evaluates the stage getters below.
String* MouseEvent_toString(pc::FrameOf<MouseEvent>& f, NN<MouseEvent> self) {
  return pointerEventText(f, self, "MouseEvent"_s, "type"_s, "bubbles"_s, "cancelable"_s,
                          "eventPhase"_s, "localX"_s, "localY"_s, "stageX"_s, "stageY"_s,
                          "relatedObject"_s, "ctrlKey"_s, "altKey"_s, "shiftKey"_s, "buttonDown"_s,
                          "delta"_s, "commandKey"_s, "controlKey"_s, "clickCount"_s);
}

// Either local coordinate unset makes both stage coordinates NaN.
double MouseEvent_get_stageX(pc::FrameOf<MouseEvent>& f, NN<MouseEvent> self) {
  // Both coordinates are tested although one is returned, because under a rotated or skewed object
  // the stage x depends on local x and local y together. With localX 10 and localY NaN the result
  // is NaN, not a partly converted number.
  if (std::isnan(self.localX()) || std::isnan(self.localY())) return kPointerNaN;
  return inputNative(self)->getStageX();
}

// Same guard as for stageX, so the two stage coordinates are either both converted or both NaN.
double MouseEvent_get_stageY(pc::FrameOf<MouseEvent>& f, NN<MouseEvent> self) {
  if (std::isnan(self.localX()) || std::isnan(self.localY())) return kPointerNaN;
  return inputNative(self)->getStageY();
}

// --- TouchEvent ----------------------------------------------------------------------

void TouchEvent_ctor(pc::FrameOf<TouchEvent>& f, NN<TouchEvent> self, String* type, bool bubbles,
                     bool cancelable, int32_t touchPointID, bool isPrimaryTouchPoint, double localX,
                     double localY, double sizeX, double sizeY, double pressure,
                     InteractiveObject relatedObject, bool ctrlKey, bool altKey, bool shiftKey,
                     bool commandKey, bool controlKey, double timestamp, String* touchIntent,
                     pc::ObjectHandle samples, bool isTouchPointCanceled) {
  // The base constructor runs before the samples are handed to the native object at the end.
  f.superConstruct<TouchEvent::Base>(self, type, bubbles, cancelable);
  set_m_touchPointID(self, touchPointID);
  set_m_isPrimaryTouchPoint(self, isPrimaryTouchPoint);
  // Set through the properties, in contrast to the size and pressure, which go straight to their
  // fields.
  self.set_localX(localX);
  self.set_localY(localY);
  // sizeY is stored before sizeX, although the parameters come the other way round; each value
  // still goes to the field of its own name.
  set_m_sizeY(self, sizeY);
  set_m_sizeX(self, sizeX);
  set_m_pressure(self, pressure);
  set_m_relatedObject(self, relatedObject);
  set_m_ctrlKey(self, ctrlKey);
  set_m_altKey(self, altKey);
  set_m_shiftKey(self, shiftKey);
  set_m_commandKey(self, commandKey);
  set_m_controlKey(self, controlKey);
  set_m_timestamp(self, timestamp);
  set_m_touchIntent(self, touchIntent);
  set_m_isTouchPointCanceled(self, isTouchPointCanceled);
  // The samples are kept by the native object and not in a script field. A null handle means that
  // none were given, and setSamples is then not called at all.
  if (samples.p) inputNative(self)->setSamples(samples);
}

// The samples are copied by value: the clone always gets an array, empty
// when there were none.
Event TouchEvent_clone(pc::FrameOf<TouchEvent>& f, NN<TouchEvent> self) {
  // The class is looked up by its script name because samples is an untyped object handle;
  // derefObject then turns the constructed value into the object pointer that the handle needs.
  pc::ObjectHandle samples{f.derefObject(f.construct(f.getDefinition("glint.utils::ByteArray"_n)))};
  // Fills the new array from the source event's native object. This must come before the construct
  // call, whose constructor passes the array on to the copy.
  inputNative(self)->privateGetSamples(samples);
  // samples is non-null at this point, so the constructor's null test passes and setSamples runs
  // for every clone, even when the source event had no samples.
  return f.construct<TouchEvent>(
      self.type(), self.bubbles(), self.cancelable(), self.touchPointID(),
      self.isPrimaryTouchPoint(), self.localX(), self.localY(), self.sizeX(), self.sizeY(),
      self.pressure(), self.relatedObject(), self.ctrlKey(), self.altKey(), self.shiftKey(),
      self.commandKey(), self.controlKey(), self.timestamp(), self.touchIntent(), samples,
      self.isTouchPointCanceled());
}

// Lists the touch properties in constructor order with the stage point added after the local one;
// samples is not mentioned.
String* TouchEvent_toString(pc::FrameOf<TouchEvent>& f, NN<TouchEvent> self) {
  return pointerEventText(f, self, "TouchEvent"_s, "type"_s, "bubbles"_s, "cancelable"_s,
                          "eventPhase"_s, "touchPointID"_s, "isPrimaryTouchPoint"_s, "localX"_s,
                          "localY"_s, "stageX"_s, "stageY"_s, "sizeX"_s, "sizeY"_s, "pressure"_s,
                          "relatedObject"_s, "ctrlKey"_s, "altKey"_s, "shiftKey"_s, "commandKey"_s,
                          "controlKey"_s, "timestamp"_s, "touchIntent"_s, "isTouchPointCanceled"_s);
}

// Same rule as for mouse events: a touch without a complete local point has no stage point, and
// the native object is not asked.
double TouchEvent_get_stageX(pc::FrameOf<TouchEvent>& f, NN<TouchEvent> self) {
  if (std::isnan(self.localX()) || std::isnan(self.localY())) return kPointerNaN;
  return inputNative(self)->getStageX();
}

double TouchEvent_get_stageY(pc::FrameOf<TouchEvent>& f, NN<TouchEvent> self) {
  // localX is tested here too, so a touch with localX NaN and localY 5 reports NaN for stageY as
  // well.
  if (std::isnan(self.localX()) || std::isnan(self.localY())) return kPointerNaN;
  return inputNative(self)->getStageY();
}

// --- GestureEvent --------------------------------------------------------------------

void GestureEvent_ctor(pc::FrameOf<GestureEvent>& f, NN<GestureEvent> self, String* type,
                       bool bubbles, bool cancelable, String* phase, double localX, double localY,
                       bool ctrlKey, bool altKey, bool shiftKey, bool commandKey, bool controlKey) {
  // Also runs for the transform and press-and-tap events if they build on this class, so a change
  // in the order of its parameters has to be checked against their superConstruct calls.
  f.superConstruct<GestureEvent::Base>(self, type, bubbles, cancelable);
  // The phase is stored as the string it came as, without a check against known phase names.
  set_m_phase(self, phase);
  self.set_localX(localX);
  self.set_localY(localY);
  set_m_ctrlKey(self, ctrlKey);
  set_m_altKey(self, altKey);
  set_m_shiftKey(self, shiftKey);
  set_m_commandKey(self, commandKey);
  set_m_controlKey(self, controlKey);
}

// phase stands before the local point in the constructor's order, followed by five bools whose
// order the compiler cannot check.
Event GestureEvent_clone(pc::FrameOf<GestureEvent>& f, NN<GestureEvent> self) {
  return f.construct<GestureEvent>(self.type(), self.bubbles(), self.cancelable(), self.phase(),
                                   self.localX(), self.localY(), self.ctrlKey(), self.altKey(),
                                   self.shiftKey(), self.commandKey(), self.controlKey());
}

// phase is shown but eventPhase is not; the two are different properties.
String* GestureEvent_toString(pc::FrameOf<GestureEvent>& f, NN<GestureEvent> self) {
  return pointerEventText(f, self, "GestureEvent"_s, "type"_s, "bubbles"_s, "cancelable"_s,
                          "phase"_s, "localX"_s, "localY"_s, "stageX"_s, "stageY"_s, "ctrlKey"_s,
                          "altKey"_s, "shiftKey"_s, "commandKey"_s, "controlKey"_s);
}

// Tests both local coordinates before the native conversion, as the mouse and touch getters do.
double GestureEvent_get_stageX(pc::FrameOf<GestureEvent>& f, NN<GestureEvent> self) {
  if (std::isnan(self.localX()) || std::isnan(self.localY())) return kPointerNaN;
  return inputNative(self)->getStageX();
}

double GestureEvent_get_stageY(pc::FrameOf<GestureEvent>& f, NN<GestureEvent> self) {
  // The counterpart of the test in stageX; changing just one of them would let the pair disagree
  // on whether a stage point exists.
  if (std::isnan(self.localX()) || std::isnan(self.localY())) return kPointerNaN;
  return inputNative(self)->getStageY();
}

// --- TransformGestureEvent -----------------------------------------------------------

void TransformGestureEvent_ctor(pc::FrameOf<TransformGestureEvent>& f,
                                NN<TransformGestureEvent> self, String* type, bool bubbles,
                                bool cancelable, String* phase, double localX, double localY,
                                double scaleX, double scaleY, double rotation, double offsetX,
                                double offsetY, bool ctrlKey, bool altKey, bool shiftKey,
                                bool commandKey, bool controlKey, double velocity) {
  // The base takes the phase, local point and modifier keys. In this constructor's own signature
  // the scale, rotation and offset stand between localY and ctrlKey, so they have to be skipped
  // here.
  f.superConstruct<TransformGestureEvent::Base>(self, type, bubbles, cancelable, phase, localX,
                                                localY, ctrlKey, altKey, shiftKey, commandKey,
                                                controlKey);
  // The transform values are stored as given; nothing normalises the rotation or limits the scale.
  set_m_scaleX(self, scaleX);
  set_m_scaleY(self, scaleY);
  set_m_rotation(self, rotation);
  set_m_offsetX(self, offsetX);
  set_m_offsetY(self, offsetY);
  set_m_velocity(self, velocity);
}

Event TransformGestureEvent_clone(pc::FrameOf<TransformGestureEvent>& f,
                                  NN<TransformGestureEvent> self) {
  // Scale, rotation and offset are read straight from the fields, the other values through
  // getters. velocity goes last, after the modifier keys, and not next to the other transform
  // values.
  return f.construct<TransformGestureEvent>(
      self.type(), self.bubbles(), self.cancelable(), self.phase(), self.localX(), self.localY(),
      m_scaleX(self), m_scaleY(self), m_rotation(self), m_offsetX(self), m_offsetY(self),
      self.ctrlKey(), self.altKey(), self.shiftKey(), self.commandKey(), self.controlKey(),
      self.velocity());
}

// Names the stage point next to the local one, then the transform values, with velocity at the end
// as in the constructor.
String* TransformGestureEvent_toString(pc::FrameOf<TransformGestureEvent>& f,
                                       NN<TransformGestureEvent> self) {
  return pointerEventText(f, self, "TransformGestureEvent"_s, "type"_s, "bubbles"_s, "cancelable"_s,
                          "phase"_s, "localX"_s, "localY"_s, "stageX"_s, "stageY"_s, "scaleX"_s,
                          "scaleY"_s, "rotation"_s, "offsetX"_s, "offsetY"_s, "ctrlKey"_s,
                          "altKey"_s, "shiftKey"_s, "commandKey"_s, "controlKey"_s, "velocity"_s);
}

// --- PressAndTapGestureEvent ---------------------------------------------------------

void PressAndTapGestureEvent_ctor(pc::FrameOf<PressAndTapGestureEvent>& f,
                                  NN<PressAndTapGestureEvent> self, String* type, bool bubbles,
                                  bool cancelable, String* phase, double localX, double localY,
                                  double tapLocalX, double tapLocalY, bool ctrlKey, bool altKey,
                                  bool shiftKey, bool commandKey, bool controlKey) {
  // Passes the main point to the base. The tap point is a second, separate point that the base
  // call does not receive.
  f.superConstruct<PressAndTapGestureEvent::Base>(self, type, bubbles, cancelable, phase, localX,
                                                  localY, ctrlKey, altKey, shiftKey, commandKey,
                                                  controlKey);
  // The tap point goes through its property setters, like the local point in the other
  // constructors here.
  self.set_tapLocalX(tapLocalX);
  self.set_tapLocalY(tapLocalY);
}

// Four doubles follow the phase: the main point first, then the tap point. Swapping the pairs
// would compile and exchange the two touches.
Event PressAndTapGestureEvent_clone(pc::FrameOf<PressAndTapGestureEvent>& f,
                                    NN<PressAndTapGestureEvent> self) {
  return f.construct<PressAndTapGestureEvent>(
      self.type(), self.bubbles(), self.cancelable(), self.phase(), self.localX(), self.localY(),
      self.tapLocalX(), self.tapLocalY(), self.ctrlKey(), self.altKey(), self.shiftKey(),
      self.commandKey(), self.controlKey());
}

// Shows both local points but none of the stage coordinates, so no stage conversion is triggered
// by these names.
String* PressAndTapGestureEvent_toString(pc::FrameOf<PressAndTapGestureEvent>& f,
                                         NN<PressAndTapGestureEvent> self) {
  return pointerEventText(f, self, "PressAndTapGestureEvent"_s, "type"_s, "bubbles"_s,
                          "cancelable"_s, "phase"_s, "localX"_s, "localY"_s, "tapLocalX"_s,
                          "tapLocalY"_s, "ctrlKey"_s, "altKey"_s, "shiftKey"_s, "commandKey"_s,
                          "controlKey"_s);
}

double PressAndTapGestureEvent_get_tapStageX(pc::FrameOf<PressAndTapGestureEvent>& f,
                                             NN<PressAndTapGestureEvent> self) {
  // The test looks at the tap point, not at the main local point. An event with a valid localX and
  // localY but an unset tap point gives NaN here while its stageX may still be a number.
  if (std::isnan(self.tapLocalX()) || std::isnan(self.tapLocalY())) return kPointerNaN;
  return inputNative(self)->getTapStageX();
}

// Mirrors tapStageX: either tap coordinate being NaN gives NaN without asking the native object.
double PressAndTapGestureEvent_get_tapStageY(pc::FrameOf<PressAndTapGestureEvent>& f,
                                             NN<PressAndTapGestureEvent> self) {
  if (std::isnan(self.tapLocalX()) || std::isnan(self.tapLocalY())) return kPointerNaN;
  return inputNative(self)->getTapStageY();
}

// --- ScreenMouseEvent ----------------------------------------------------------------

// The mouse event types of the same names.
void ScreenMouseEvent_cinit_call(pc::Frame& f, NN<ScreenMouseEvent::Class> self) {
  // The names are read from the MouseEvent class object, whose constants must already have their
  // values at this point.
  NN<MouseEvent::Class> mouse = f.classOf<MouseEvent>();
  // Taking the strings over rather than repeating them keeps the two classes in agreement: a
  // listener registered with MouseEvent.CLICK also matches a ScreenMouseEvent.CLICK event.
  init_CLICK(self, mouse.CLICK());
  init_MOUSE_DOWN(self, mouse.MOUSE_DOWN());
  init_MOUSE_UP(self, mouse.MOUSE_UP());
  init_RIGHT_CLICK(self, mouse.RIGHT_CLICK());
  init_RIGHT_MOUSE_DOWN(self, mouse.RIGHT_MOUSE_DOWN());
  init_RIGHT_MOUSE_UP(self, mouse.RIGHT_MOUSE_UP());
}

// Screen coordinates in its own fields; the local point it gives the
// mouse event is 0, 0.
void ScreenMouseEvent_ctor(pc::FrameOf<ScreenMouseEvent>& f, NN<ScreenMouseEvent> self,
                           String* type, bool bubbles, bool cancelable, double screenX,
                           double screenY, bool ctrlKey, bool altKey, bool shiftKey,
                           bool buttonDown, bool commandKey, bool controlKey) {
  // Fills the mouse event's parameters that have no meaning here: a null related object, delta 0
  // and click count 0. Since the local point is 0, 0 and not NaN, the NaN test in the mouse
  // event's stage getters does not apply.
  f.superConstruct<ScreenMouseEvent::Base>(
      self, type, bubbles, cancelable, 0.0, 0.0, InteractiveObject{}, ctrlKey, altKey, shiftKey,
      buttonDown, int32_t(0), commandKey, controlKey, int32_t(0));
  // The screen position is kept in separate fields and is not converted to or from the local
  // point.
  set_m_screenX(self, screenX);
  set_m_screenY(self, screenY);
}

// The local point is not passed, because the constructor sets it to 0, 0 by itself; a local point
// changed later on the source is therefore not copied.
Event ScreenMouseEvent_clone(pc::FrameOf<ScreenMouseEvent>& f, NN<ScreenMouseEvent> self) {
  return f.construct<ScreenMouseEvent>(self.type(), self.bubbles(), self.cancelable(),
                                       self.screenX(), self.screenY(), self.ctrlKey(),
                                       self.altKey(), self.shiftKey(), self.buttonDown(),
                                       self.commandKey(), self.controlKey());
}

// Shows the screen point alone; the local and stage points of the underlying mouse event are left
// out.
String* ScreenMouseEvent_toString(pc::FrameOf<ScreenMouseEvent>& f, NN<ScreenMouseEvent> self) {
  return pointerEventText(f, self, "ScreenMouseEvent"_s, "type"_s, "bubbles"_s, "cancelable"_s,
                          "screenX"_s, "screenY"_s, "ctrlKey"_s, "altKey"_s, "shiftKey"_s,
                          "buttonDown"_s, "commandKey"_s, "controlKey"_s);
}

// --- NativeDragEvent -----------------------------------------------------------------

// The button is down while dragging, up once dropped or complete; ctrlKey
// stays false (only controlKey, altKey, shiftKey and commandKey come in).
void NativeDragEvent_ctor(pc::FrameOf<NativeDragEvent>& f, NN<NativeDragEvent> self, String* type,
                          bool bubbles, bool cancelable, double localX, double localY,
                          InteractiveObject relatedObject, Clipboard clipboard,
                          NativeDragOptions allowedActions, String* dropAction, bool controlKey,
                          bool altKey, bool shiftKey, bool commandKey) {
  // The four bools after relatedObject stand for ctrlKey, altKey, shiftKey and buttonDown, the two
  // after delta for commandKey and controlKey. All start false, and the ones this event does have
  // are set below.
  f.superConstruct<NativeDragEvent::Base>(self, type, bubbles, cancelable, localX, localY,
                                          relatedObject, false, false, false, false, int32_t(0),
                                          false, false, int32_t(0));
  // Needed for the type names that are compared next.
  NN<NativeDragEvent::Class> cls = f.classOf<NativeDragEvent>();
  // The button state is derived from the type. NATIVE_DRAG_DROP or NATIVE_DRAG_COMPLETE makes
  // released true and buttonDown false; any other type, custom ones included, gives buttonDown
  // true.
  bool released = f.stringEquals(type, cls.NATIVE_DRAG_DROP()) ||
                  f.stringEquals(type, cls.NATIVE_DRAG_COMPLETE());
  // Has to come after superConstruct, which was given false for the button and would otherwise
  // overwrite this value.
  self.set_buttonDown(!released);
  self.set_clipboard(clipboard);
  self.set_allowedActions(allowedActions);
  self.set_dropAction(dropAction);
  // The modifier keys replace the false values given to the base. Their order differs from
  // MouseEvent_ctor's, but each goes through a setter of its own name, so the order has no effect
  // here.
  self.set_controlKey(controlKey);
  self.set_altKey(altKey);
  self.set_shiftKey(shiftKey);
  self.set_commandKey(commandKey);
}

// buttonDown is not passed: the copy works it out from the type again, so a value set by hand on
// the source is lost. The same goes for ctrlKey, which is false again in the copy.
Event NativeDragEvent_clone(pc::FrameOf<NativeDragEvent>& f, NN<NativeDragEvent> self) {
  return f.construct<NativeDragEvent>(self.type(), self.bubbles(), self.cancelable(), self.localX(),
                                      self.localY(), self.relatedObject(), self.clipboard(),
                                      self.allowedActions(), self.dropAction(), self.controlKey(),
                                      self.altKey(), self.shiftKey(), self.commandKey());
}

// Leaves out buttonDown and ctrlKey, the two values the caller cannot give to the constructor.
String* NativeDragEvent_toString(pc::FrameOf<NativeDragEvent>& f, NN<NativeDragEvent> self) {
  return pointerEventText(f, self, "NativeDragEvent"_s, "type"_s, "bubbles"_s, "cancelable"_s,
                          "localX"_s, "localY"_s, "stageX"_s, "stageY"_s, "relatedObject"_s,
                          "clipboard"_s, "allowedActions"_s, "dropAction"_s, "controlKey"_s,
                          "altKey"_s, "shiftKey"_s, "commandKey"_s);
}

// --- IMEEvent ------------------------------------------------------------------------

void IMEEvent_ctor(pc::FrameOf<IMEEvent>& f, NN<IMEEvent> self, String* type, bool bubbles,
                   bool cancelable, String* text, pc::Value imeClient) {
  // The base class takes the text along with the common values, which leaves imeClient as the one
  // value stored here.
  f.superConstruct<IMEEvent::Base>(self, type, bubbles, cancelable, text);
  set_m_imeClient(self, imeClient);
}

// The client value is passed on as it is, so both events refer to the same one.
Event IMEEvent_clone(pc::FrameOf<IMEEvent>& f, NN<IMEEvent> self) {
  return f.construct<IMEEvent>(self.type(), self.bubbles(), self.cancelable(), self.text(),
                               self.imeClient());
}

// The inherited text property is named next to imeClient.
String* IMEEvent_toString(pc::FrameOf<IMEEvent>& f, NN<IMEEvent> self) {
  return pointerEventText(f, self, "IMEEvent"_s, "type"_s, "bubbles"_s, "cancelable"_s,
                          "eventPhase"_s, "text"_s, "imeClient"_s);
}

// --- plain field setters -------------------------------------------------------------

void MouseEvent_set_relatedObject(pc::FrameOf<MouseEvent>& f, NN<MouseEvent> self,
                                  api::glint_display::InteractiveObject value) {
  // Changes the handle alone; the isRelatedObjectInaccessible flag is not brought up to date with
  // it.
  set_m_relatedObject(self, value);
}
// Affects ctrlKey alone; commandKey and controlKey have their own fields and setters.
void MouseEvent_set_ctrlKey(pc::FrameOf<MouseEvent>& f, NN<MouseEvent> self, bool value) {
  set_m_ctrlKey(self, value);
}
void MouseEvent_set_altKey(pc::FrameOf<MouseEvent>& f, NN<MouseEvent> self, bool value) {
  set_m_altKey(self, value);
}
void MouseEvent_set_shiftKey(pc::FrameOf<MouseEvent>& f, NN<MouseEvent> self, bool value) {
  set_m_shiftKey(self, value);
}
// NativeDragEvent derives its button state in its constructor; a later call through this setter
// replaces that value until the event is cloned.
void MouseEvent_set_buttonDown(pc::FrameOf<MouseEvent>& f, NN<MouseEvent> self, bool value) {
  set_m_buttonDown(self, value);
}
void MouseEvent_set_delta(pc::FrameOf<MouseEvent>& f, NN<MouseEvent> self, int32_t value) {
  set_m_delta(self, value);
}
// Not called by the constructor or the clone, so the flag has to be set separately on every new
// mouse event that needs it.
void MouseEvent_set_isRelatedObjectInaccessible(pc::FrameOf<MouseEvent>& f, NN<MouseEvent> self,
                                                bool value) {
  set_m_isRelatedObjectInaccessible(self, value);
}
void MouseEvent_set_commandKey(pc::FrameOf<MouseEvent>& f, NN<MouseEvent> self, bool value) {
  set_m_commandKey(self, value);
}
void MouseEvent_set_controlKey(pc::FrameOf<MouseEvent>& f, NN<MouseEvent> self, bool value) {
  set_m_controlKey(self, value);
}
// Stored without a check that another event already uses the same ID.
void TouchEvent_set_touchPointID(pc::FrameOf<TouchEvent>& f, NN<TouchEvent> self, int32_t value) {
  set_m_touchPointID(self, value);
}
// Marks this event alone; the flag is not cleared on events of other touch points.
void TouchEvent_set_isPrimaryTouchPoint(pc::FrameOf<TouchEvent>& f, NN<TouchEvent> self,
                                        bool value) {
  set_m_isPrimaryTouchPoint(self, value);
}
// Width and height are independent: setting sizeX leaves sizeY as it was.
void TouchEvent_set_sizeX(pc::FrameOf<TouchEvent>& f, NN<TouchEvent> self, double value) {
  set_m_sizeX(self, value);
}
void TouchEvent_set_sizeY(pc::FrameOf<TouchEvent>& f, NN<TouchEvent> self, double value) {
  set_m_sizeY(self, value);
}
// Stored exactly as given, with no clamping to a range.
void TouchEvent_set_pressure(pc::FrameOf<TouchEvent>& f, NN<TouchEvent> self, double value) {
  set_m_pressure(self, value);
}
void TouchEvent_set_relatedObject(pc::FrameOf<TouchEvent>& f, NN<TouchEvent> self,
                                  api::glint_display::InteractiveObject value) {
  set_m_relatedObject(self, value);
}
void TouchEvent_set_ctrlKey(pc::FrameOf<TouchEvent>& f, NN<TouchEvent> self, bool value) {
  set_m_ctrlKey(self, value);
}
void TouchEvent_set_altKey(pc::FrameOf<TouchEvent>& f, NN<TouchEvent> self, bool value) {
  set_m_altKey(self, value);
}
void TouchEvent_set_shiftKey(pc::FrameOf<TouchEvent>& f, NN<TouchEvent> self, bool value) {
  set_m_shiftKey(self, value);
}
// As with mouse events, the copy made by TouchEvent_clone does not receive this flag.
void TouchEvent_set_isRelatedObjectInaccessible(pc::FrameOf<TouchEvent>& f, NN<TouchEvent> self,
                                                bool value) {
  set_m_isRelatedObjectInaccessible(self, value);
}
void TouchEvent_set_commandKey(pc::FrameOf<TouchEvent>& f, NN<TouchEvent> self, bool value) {
  set_m_commandKey(self, value);
}
void TouchEvent_set_controlKey(pc::FrameOf<TouchEvent>& f, NN<TouchEvent> self, bool value) {
  set_m_controlKey(self, value);
}
// Kept as a double and not compared with earlier timestamps, so nothing here enforces an order
// between events.
void TouchEvent_set_timestamp(pc::FrameOf<TouchEvent>& f, NN<TouchEvent> self, double value) {
  set_m_timestamp(self, value);
}
void TouchEvent_set_touchIntent(pc::FrameOf<TouchEvent>& f, NN<TouchEvent> self, String* value) {
  set_m_touchIntent(self, value);
}
// Changes the flag alone; pressure, size and samples stay as they are.
void TouchEvent_set_isTouchPointCanceled(pc::FrameOf<TouchEvent>& f, NN<TouchEvent> self,
                                         bool value) {
  set_m_isTouchPointCanceled(self, value);
}
// Replaces the phase string without checking it, the same as in the constructor.
void GestureEvent_set_phase(pc::FrameOf<GestureEvent>& f, NN<GestureEvent> self, String* value) {
  set_m_phase(self, value);
}
void GestureEvent_set_ctrlKey(pc::FrameOf<GestureEvent>& f, NN<GestureEvent> self, bool value) {
  set_m_ctrlKey(self, value);
}
void GestureEvent_set_altKey(pc::FrameOf<GestureEvent>& f, NN<GestureEvent> self, bool value) {
  set_m_altKey(self, value);
}
void GestureEvent_set_shiftKey(pc::FrameOf<GestureEvent>& f, NN<GestureEvent> self, bool value) {
  set_m_shiftKey(self, value);
}
void GestureEvent_set_commandKey(pc::FrameOf<GestureEvent>& f, NN<GestureEvent> self, bool value) {
  set_m_commandKey(self, value);
}
void GestureEvent_set_controlKey(pc::FrameOf<GestureEvent>& f, NN<GestureEvent> self, bool value) {
  set_m_controlKey(self, value);
}
// Writes the field that TransformGestureEvent_clone reads directly, so the change carries over to
// later copies.
void TransformGestureEvent_set_scaleX(pc::FrameOf<TransformGestureEvent>& f,
                                      NN<TransformGestureEvent> self, double value) {
  set_m_scaleX(self, value);
}
void TransformGestureEvent_set_scaleY(pc::FrameOf<TransformGestureEvent>& f,
                                      NN<TransformGestureEvent> self, double value) {
  set_m_scaleY(self, value);
}
// Replaces the rotation and does not add to it, so a caller that wants a running total has to do
// the sum itself.
void TransformGestureEvent_set_rotation(pc::FrameOf<TransformGestureEvent>& f,
                                        NN<TransformGestureEvent> self, double value) {
  set_m_rotation(self, value);
}
void TransformGestureEvent_set_offsetX(pc::FrameOf<TransformGestureEvent>& f,
                                       NN<TransformGestureEvent> self, double value) {
  set_m_offsetX(self, value);
}
void TransformGestureEvent_set_offsetY(pc::FrameOf<TransformGestureEvent>& f,
                                       NN<TransformGestureEvent> self, double value) {
  set_m_offsetY(self, value);
}
// Not recomputed when the offset changes; it stays as set until the next call.
void TransformGestureEvent_set_velocity(pc::FrameOf<TransformGestureEvent>& f,
                                        NN<TransformGestureEvent> self, double value) {
  set_m_velocity(self, value);
}
// Takes any script value; the text held by the base class is not affected.
void IMEEvent_set_imeClient(pc::FrameOf<IMEEvent>& f, NN<IMEEvent> self, pc::Value value) {
  set_m_imeClient(self, value);
}

// The player redraws once the event's dispatch ends (the request is the
// player's; the dispatch that ran it clears it).
void MouseEvent_updateAfterEvent(pc::FrameOf<MouseEvent>& f, NN<MouseEvent>) {
  // The cast is unchecked and needs the frame's core to be a PlayerScriptCore. The flag is raised
  // here and not lowered, so several calls during one dispatch amount to a single request.
  static_cast<tq::PlayerScriptCore*>(f.core())->setUpdateAfterEvent(true);
}
// Raises the same flag on the player as the mouse version, so the class of the event makes no
// difference to the result.
void TouchEvent_updateAfterEvent(pc::FrameOf<TouchEvent>& f, NN<TouchEvent>) {
  static_cast<tq::PlayerScriptCore*>(f.core())->setUpdateAfterEvent(true);
}
// As above, the request does not depend on this particular gesture event, which is why the
// parameter has no name.
void GestureEvent_updateAfterEvent(pc::FrameOf<GestureEvent>& f, NN<GestureEvent>) {
  static_cast<tq::PlayerScriptCore*>(f.core())->setUpdateAfterEvent(true);
}

// Builds its text by hand instead of through natives::formatEvent, so the entries are separated by
// commas and the layout is fixed here.
String* NativeDragOptions_toString(pc::FrameOf<NativeDragOptions>& f, NN<NativeDragOptions> self) {
  // Returns pointers to string literals, which live for the whole program, so they can be appended
  // without any concern for lifetime.
  auto flag = [](bool v) { return v ? "true" : "false"; };
  // The first piece is wrapped in std::string because + cannot join two char pointers; from there
  // on each + appends. With copy and move allowed and link not, the result is [NativeDragOptions
  // allowCopy=true,allowMove=true,allowLink=false].
  std::string text = std::string("[NativeDragOptions allowCopy=") + flag(self.allowCopy()) +
                     ",allowMove=" + flag(self.allowMove()) + ",allowLink=" + flag(self.allowLink()) + "]";
  // text is a local and ends with this function, so the core has to make its own script string
  // from the characters during the call.
  return f.core()->newStringUTF8(text.c_str());
}

}  // namespace api::impl
