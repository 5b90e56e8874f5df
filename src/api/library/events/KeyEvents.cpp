// Keyboard, focus and soft-keyboard events: constructors in parameter
// order, clones through the constructor, text forms and the plain field
// accessors; Keyboard's table of key-character names.
#include "api/glint/display/InteractiveObject.h"
#include "api/glint/events/FocusEvent.h"
#include "api/glint/events/KeyboardEvent.h"
#include "api/glint/events/SoftKeyboardEvent.h"
#include "api/glint/ui/Keyboard.h"
#include "bodies/KeyEvents.bodies.h"
#include "Events.native.h"
#include "event_bodies.h"
#include "player/script/player_script_core.h"

namespace api::impl {

using api::glint_display::InteractiveObject;
using api::glint_events::Event;
using api::glint_events::FocusEvent;
using api::glint_events::KeyboardEvent;
using api::glint_events::SoftKeyboardEvent;
using api::glint_ui::Keyboard;

namespace {

// Shared body of the text methods for keyboard, focus and soft-keyboard events. It passes on
// property names, not values: natives::formatEvent gets the method name "formatToString", the
// class name and the names in the order the caller lists them. The names are plain string
// literals, so the compiler does not notice when a property is renamed and its literal here is
// not.
template <class... Names>
String* keyEventText(pc::Frame& f, pc::ObjectHandle self, pc::StrLit className, Names... names) {
  return natives::formatEvent(f, pc::Value::ofObject(self.p), "formatToString"_n, className, names...);
}

}  // namespace

// --- KeyboardEvent -------------------------------------------------------------------

// Every value goes through its setter, in parameter order.
void KeyboardEvent_ctor(pc::FrameOf<KeyboardEvent>& f, NN<KeyboardEvent> self, String* type,
                        bool bubbles, bool cancelable, uint32_t charCode, uint32_t keyCode,
                        uint32_t keyLocation, bool ctrlKey, bool altKey, bool shiftKey,
                        bool controlKey, bool commandKey, bool functionKey) {
  // type, bubbles and cancelable belong to the base class, so they are handed up before anything
  // of this class is set.
  f.superConstruct<KeyboardEvent::Base>(self, type, bubbles, cancelable);
  // event() can return null, hence the test; a record that is there is marked as a keyboard one
  // before any key value is set.
  if (tq::Event* record = static_cast<natives::EventObject*>(self.p)->event()) record->setKeyboard(true);
  // From here on the values go through property setters rather than set_m_ calls. For keyCode,
  // keyLocation and controlKey that means the setter functions near the end of this namespace
  // block.
  self.set_charCode(charCode);
  self.set_keyCode(keyCode);
  self.set_keyLocation(keyLocation);
  self.set_ctrlKey(ctrlKey);
  self.set_altKey(altKey);
  self.set_shiftKey(shiftKey);
  self.set_controlKey(controlKey);
  self.set_commandKey(commandKey);
  self.set_functionKey(functionKey);
}

// The arguments must follow the constructor's parameter order exactly. Three uint32_t values and
// then six bools stand side by side, so two swapped getters would still compile and give a wrong
// copy. The event phase is not passed on.
Event KeyboardEvent_clone(pc::FrameOf<KeyboardEvent>& f, NN<KeyboardEvent> self) {
  return f.construct<KeyboardEvent>(self.type(), self.bubbles(), self.cancelable(), self.charCode(),
                                    self.keyCode(), self.keyLocation(), self.ctrlKey(),
                                    self.altKey(), self.shiftKey(), self.controlKey(),
                                    self.commandKey(), self.functionKey());
}

// The names follow the constructor's order, with eventPhase put in after cancelable.
String* KeyboardEvent_toString(pc::FrameOf<KeyboardEvent>& f, NN<KeyboardEvent> self) {
  return keyEventText(f, self, "KeyboardEvent"_s, "type"_s, "bubbles"_s, "cancelable"_s,
                      "eventPhase"_s, "charCode"_s, "keyCode"_s, "keyLocation"_s, "ctrlKey"_s,
                      "altKey"_s, "shiftKey"_s, "controlKey"_s, "commandKey"_s, "functionKey"_s);
}

// --- FocusEvent ----------------------------------------------------------------------

void FocusEvent_ctor(pc::FrameOf<FocusEvent>& f, NN<FocusEvent> self, String* type, bool bubbles,
                     bool cancelable, InteractiveObject relatedObject, bool shiftKey,
                     uint32_t keyCode, String* direction) {
  // The four values after this call are written straight to their fields, unlike KeyboardEvent's,
  // which go through setters. isRelatedObjectInaccessible is not a parameter and is left untouched
  // here.
  f.superConstruct<FocusEvent::Base>(self, type, bubbles, cancelable);
  set_m_relatedObject(self, relatedObject);
  set_m_shiftKey(self, shiftKey);
  set_m_keyCode(self, keyCode);
  set_m_direction(self, direction);
}

// Carries over just what the constructor takes, so a value given to isRelatedObjectInaccessible on
// the source event does not reach the copy.
Event FocusEvent_clone(pc::FrameOf<FocusEvent>& f, NN<FocusEvent> self) {
  return f.construct<FocusEvent>(self.type(), self.bubbles(), self.cancelable(),
                                 self.relatedObject(), self.shiftKey(), self.keyCode(),
                                 self.direction());
}

// relatedObject, shiftKey, keyCode and direction appear in constructor order after the event's
// common properties; isRelatedObjectInaccessible is not part of the text.
String* FocusEvent_toString(pc::FrameOf<FocusEvent>& f, NN<FocusEvent> self) {
  return keyEventText(f, self, "FocusEvent"_s, "type"_s, "bubbles"_s, "cancelable"_s,
                      "eventPhase"_s, "relatedObject"_s, "shiftKey"_s, "keyCode"_s, "direction"_s);
}

// --- SoftKeyboardEvent ---------------------------------------------------------------

void SoftKeyboardEvent_ctor(pc::FrameOf<SoftKeyboardEvent>& f, NN<SoftKeyboardEvent> self,
                            String* type, bool bubbles, bool cancelable,
                            InteractiveObject relatedObject, String* triggerType) {
  f.superConstruct<SoftKeyboardEvent::Base>(self, type, bubbles, cancelable);
  // Goes through the property setter, which stores m_relatedObject, while triggerType is written
  // to its field directly.
  self.set_relatedObject(relatedObject);
  set_m_triggerType(self, triggerType);
}

// The constructor's five parameters are all this copy carries; the related object is passed on as
// the same handle.
Event SoftKeyboardEvent_clone(pc::FrameOf<SoftKeyboardEvent>& f, NN<SoftKeyboardEvent> self) {
  return f.construct<SoftKeyboardEvent>(self.type(), self.bubbles(), self.cancelable(),
                                        self.relatedObject(), self.triggerType());
}

// Unlike the keyboard and focus texts, this one has no eventPhase.
String* SoftKeyboardEvent_toString(pc::FrameOf<SoftKeyboardEvent>& f, NN<SoftKeyboardEvent> self) {
  return keyEventText(f, self, "SoftKeyboardEvent"_s, "type"_s, "bubbles"_s, "cancelable"_s,
                      "relatedObject"_s, "triggerType"_s);
}

// --- Keyboard ------------------------------------------------------------------------

// Element c - 0xF700 names the key character c: the key names in their
// declared order, PlayPause (which has no key character) last.
void Keyboard_cinit_call(pc::Frame& f, NN<Keyboard::Class> self) {
  // Filled completely before it is stored in the class, so CharCodeStrings does not refer to a
  // half-built list.
  NN<builtin::Array> names = f.construct<builtin::Array>();
  // The position in this table is the whole mapping, so an entry added, dropped or moved shifts
  // the name of every key after it. UPARROW at index 0 stands for 0xF700, F1 at index 4 for
  // 0xF704, F35 at index 38 for 0xF726, INSERT at index 39 for 0xF727 and MODESWITCH at index 71
  // for 0xF747. The KEYNAME constants must already have their values here, because the table takes
  // the string pointers as they are now.
  String* const table[] = {
      self.KEYNAME_UPARROW(),    self.KEYNAME_DOWNARROW(),    self.KEYNAME_LEFTARROW(),
      self.KEYNAME_RIGHTARROW(), self.KEYNAME_F1(),           self.KEYNAME_F2(),
      self.KEYNAME_F3(),         self.KEYNAME_F4(),           self.KEYNAME_F5(),
      self.KEYNAME_F6(),         self.KEYNAME_F7(),           self.KEYNAME_F8(),
      self.KEYNAME_F9(),         self.KEYNAME_F10(),          self.KEYNAME_F11(),
      self.KEYNAME_F12(),        self.KEYNAME_F13(),          self.KEYNAME_F14(),
      self.KEYNAME_F15(),        self.KEYNAME_F16(),          self.KEYNAME_F17(),
      self.KEYNAME_F18(),        self.KEYNAME_F19(),          self.KEYNAME_F20(),
      self.KEYNAME_F21(),        self.KEYNAME_F22(),          self.KEYNAME_F23(),
      self.KEYNAME_F24(),        self.KEYNAME_F25(),          self.KEYNAME_F26(),
      self.KEYNAME_F27(),        self.KEYNAME_F28(),          self.KEYNAME_F29(),
      self.KEYNAME_F30(),        self.KEYNAME_F31(),          self.KEYNAME_F32(),
      self.KEYNAME_F33(),        self.KEYNAME_F34(),          self.KEYNAME_F35(),
      self.KEYNAME_INSERT(),     self.KEYNAME_DELETE(),       self.KEYNAME_HOME(),
      self.KEYNAME_BEGIN(),      self.KEYNAME_END(),          self.KEYNAME_PAGEUP(),
      self.KEYNAME_PAGEDOWN(),   self.KEYNAME_PRINTSCREEN(),  self.KEYNAME_SCROLLLOCK(),
      self.KEYNAME_PAUSE(),      self.KEYNAME_SYSREQ(),       self.KEYNAME_BREAK(),
      self.KEYNAME_RESET(),      self.KEYNAME_STOP(),         self.KEYNAME_MENU(),
      self.KEYNAME_USER(),       self.KEYNAME_SYSTEM(),       self.KEYNAME_PRINT(),
      self.KEYNAME_CLEARLINE(),  self.KEYNAME_CLEARDISPLAY(), self.KEYNAME_INSERTLINE(),
      self.KEYNAME_DELETELINE(), self.KEYNAME_INSERTCHAR(),   self.KEYNAME_DELETECHAR(),
      self.KEYNAME_PREV(),       self.KEYNAME_NEXT(),         self.KEYNAME_SELECT(),
      self.KEYNAME_EXECUTE(),    self.KEYNAME_UNDO(),         self.KEYNAME_REDO(),
      self.KEYNAME_FIND(),       self.KEYNAME_HELP(),         self.KEYNAME_MODESWITCH(),
      self.KEYNAME_PLAYPAUSE()};
  // Appends one name per call through the array's script-visible push method, so array index and
  // table index stay equal and the length ends at 73.
  for (String* name : table) f.call(pc::Value::ofObject(names.p), "push"_n, name);
  // The class constant is set once, from the finished array.
  init_CharCodeStrings(self, names);
}

// --- plain field setters -------------------------------------------------------------

void KeyboardEvent_set_keyCode(pc::FrameOf<KeyboardEvent>& f, NN<KeyboardEvent> self,
                               uint32_t value) {
  // The constructor stores its keyCode by this route too, so a change here also affects newly
  // built and cloned events.
  set_m_keyCode(self, value);
}
void KeyboardEvent_set_keyLocation(pc::FrameOf<KeyboardEvent>& f, NN<KeyboardEvent> self,
                                   uint32_t value) {
  // Stored as given; no check limits it to the known key locations.
  set_m_keyLocation(self, value);
}
void KeyboardEvent_set_controlKey(pc::FrameOf<KeyboardEvent>& f, NN<KeyboardEvent> self,
                                  bool value) {
  // controlKey and ctrlKey are separate properties, and setting one here does not change the
  // other.
  set_m_controlKey(self, value);
}
void FocusEvent_set_relatedObject(pc::FrameOf<FocusEvent>& f, NN<FocusEvent> self,
                                  api::glint_display::InteractiveObject value) {
  set_m_relatedObject(self, value);
}
void FocusEvent_set_shiftKey(pc::FrameOf<FocusEvent>& f, NN<FocusEvent> self, bool value) {
  set_m_shiftKey(self, value);
}
void FocusEvent_set_keyCode(pc::FrameOf<FocusEvent>& f, NN<FocusEvent> self, uint32_t value) {
  set_m_keyCode(self, value);
}
// Neither the constructor nor the clone calls this, so whoever creates or copies a focus event has
// to set the flag separately.
void FocusEvent_set_isRelatedObjectInaccessible(pc::FrameOf<FocusEvent>& f, NN<FocusEvent> self,
                                                bool value) {
  set_m_isRelatedObjectInaccessible(self, value);
}
void FocusEvent_set_direction(pc::FrameOf<FocusEvent>& f, NN<FocusEvent> self, String* value) {
  set_m_direction(self, value);
}
// Also called by SoftKeyboardEvent_ctor, so it runs while the event is still being constructed.
void SoftKeyboardEvent_set_relatedObject(pc::FrameOf<SoftKeyboardEvent>& f,
                                         NN<SoftKeyboardEvent> self,
                                         api::glint_display::InteractiveObject value) {
  set_m_relatedObject(self, value);
}

// The event itself is not used, hence the unnamed parameter: the request is recorded on the player
// core, not on the event. Calling this on a clone has the same effect as calling it on the event
// being dispatched.
void KeyboardEvent_updateAfterEvent(pc::FrameOf<KeyboardEvent>& f, NN<KeyboardEvent>) {
  // The cast is unchecked and relies on the frame's core being a PlayerScriptCore.
  static_cast<tq::PlayerScriptCore*>(f.core())->setUpdateAfterEvent(true);
}

}  // namespace api::impl
