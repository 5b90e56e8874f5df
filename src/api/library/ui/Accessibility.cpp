// The script halves of the accessibility and automation classes: the
// defaults an AccessibilityImplementation subclass overrides, the plain
// value classes, the action generator's one-action form and the
// stage-capture event.
#include "bodies/Accessibility.bodies.h"

#include "api/glint/accessibility/AccessibilityImplementation.h"
#include "api/glint/accessibility/AccessibilityProperties.h"
#include "api/glint/automation/ActionGenerator.h"
#include "api/glint/automation/AutomationAction.h"
#include "api/glint/automation/KeyboardAutomationAction.h"
#include "api/glint/automation/MouseAutomationAction.h"
#include "api/glint/automation/StageCaptureEvent.h"
#include "api/library/events/event_bodies.h"
#include "vm/core/model/toplevel.h"

namespace api::impl {

using api::glint_accessibility::AccessibilityImplementation;
using api::glint_accessibility::AccessibilityProperties;
using api::glint_automation::ActionGenerator;
using api::glint_automation::AutomationAction;
using api::glint_automation::KeyboardAutomationAction;
using api::glint_automation::MouseAutomationAction;
using api::glint_automation::StageCaptureEvent;
using Impl = AccessibilityImplementation;

namespace {
// Content must override these two: the defaults have no answer to give.
constexpr int32_t kAccRoleNotOverridden = 2143;
// Raised by get_accState, as the role's number is by get_accRole, so a caller can tell which
// override is absent.
constexpr int32_t kAccStateNotOverridden = 2144;
}  // namespace

// A subclass that wants another stub or errorNumber value must set it after this constructor has
// run, or it is overwritten here.
void AccessibilityImplementation_ctor(pc::FrameOf<Impl>& f, NN<Impl> self) {
  f.superConstruct<builtin::Object>(self);
  self.set_stub(false);
  self.set_errorNumber(0u);
}

uint32_t AccessibilityImplementation_get_accRole(pc::FrameOf<Impl>& f, NN<Impl>, uint32_t) {
  // There is no return after this call: the function relies on throwError leaving by exception.
  f.toplevel()->throwError(tq::builtin_classes::kError, kAccRoleNotOverridden);
}
// Null, not an error: unlike role and state, the name may be left without an override.
String* AccessibilityImplementation_get_accName(pc::FrameOf<Impl>&, NN<Impl>, uint32_t) { return nullptr; }
String* AccessibilityImplementation_get_accValue(pc::FrameOf<Impl>&, NN<Impl>, uint32_t) { return nullptr; }
uint32_t AccessibilityImplementation_get_accState(pc::FrameOf<Impl>& f, NN<Impl>, uint32_t) {
  f.toplevel()->throwError(tq::builtin_classes::kError, kAccStateNotOverridden);
}
String* AccessibilityImplementation_get_accDefaultAction(pc::FrameOf<Impl>&, NN<Impl>, uint32_t) { return nullptr; }
// The answer is false whatever rectangle is passed, so a subclass that has labels must override
// this.
bool AccessibilityImplementation_isLabeledBy(pc::FrameOf<Impl>&, NN<Impl>, api::glint_geom::Rectangle) { return false; }
// The handle is value-initialised and no array object is created for it, unlike the result of
// f.newArray. A subclass with children must build and return its own array.
builtin::Array AccessibilityImplementation_getChildIDArray(pc::FrameOf<Impl>&, NN<Impl>) { return builtin::Array{}; }
pc::Value AccessibilityImplementation_accLocation(pc::FrameOf<Impl>&, NN<Impl>, uint32_t) { return pc::Value::null(); }
builtin::Array AccessibilityImplementation_get_accSelection(pc::FrameOf<Impl>&, NN<Impl>) { return builtin::Array{}; }
// Answers 0 instead of raising, so asking for the focus works on an implementation that overrides
// nothing.
uint32_t AccessibilityImplementation_get_accFocus(pc::FrameOf<Impl>&, NN<Impl>) { return 0; }

// Looked up by name at run time: a subclass that declares the property
// answers it; a plain implementation has none (ReferenceError 1069, as any
// missing property of a sealed object).
pc::Value AccessibilityImplementation_get_selectionAnchorIndex(pc::FrameOf<Impl>& f, NN<Impl> self) {
  return f.get(self, "selectionAnchorIndex"_n);
}
pc::Value AccessibilityImplementation_get_selectionActiveIndex(pc::FrameOf<Impl>& f, NN<Impl> self) {
  // Each index is looked up separately, so a subclass that declares just one of the two still gets
  // the error for the other.
  return f.get(self, "selectionActiveIndex"_n);
}

void AccessibilityProperties_ctor(pc::FrameOf<AccessibilityProperties>& f, NN<AccessibilityProperties> self) {
  f.superConstruct<builtin::Object>(self);
  // The three text properties share this one String object, so none of them starts as null.
  String* empty = f.str(""_s);
  self.set_name(empty);
  self.set_description(empty);
  self.set_shortcut(empty);
  self.set_silent(false);
  self.set_forceSimple(false);
  self.set_noAutoLabeling(false);
}

void AutomationAction_ctor(pc::FrameOf<AutomationAction>& f, NN<AutomationAction> self) {
  // The field is written before the base constructor runs, so it already holds a string at that
  // point.
  set__type(self, f.str(""_s));
  f.superConstruct<builtin::Object>(self);
}
void AutomationAction_set_type(pc::FrameOf<AutomationAction>&, NN<AutomationAction> self, String* value) {
  // Writes the field directly and does not check the value. The mouse and keyboard constructors
  // reach this through set_type.
  set__type(self, value);
}

// The type goes through the base class's setter, as a subclass's own
// override of it would see.
void MouseAutomationAction_ctor(pc::FrameOf<MouseAutomationAction>& f, NN<MouseAutomationAction> self, String* type,
                                double stageX, double stageY, int32_t delta) {
  f.superConstruct<AutomationAction>(self);
  // Has to follow superConstruct: the AutomationAction constructor writes its own initial type,
  // which would replace one set earlier.
  self.set_type(type);
  // Unlike the type, these three are stored straight into their fields, so a subclass's override
  // of their setters is not called during construction.
  set__stageX(self, stageX);
  set__stageY(self, stageY);
  set__delta(self, delta);
}
void MouseAutomationAction_set_stageX(pc::FrameOf<MouseAutomationAction>&, NN<MouseAutomationAction> self, double v) {
  // Stored as given, with no range check, so negative or NaN positions are kept.
  set__stageX(self, v);
}
void MouseAutomationAction_set_stageY(pc::FrameOf<MouseAutomationAction>&, NN<MouseAutomationAction> self, double v) {
  set__stageY(self, v);
}
void MouseAutomationAction_set_delta(pc::FrameOf<MouseAutomationAction>&, NN<MouseAutomationAction> self, int32_t v) {
  // The delta is signed, and its sign is kept.
  set__delta(self, v);
}

void KeyboardAutomationAction_ctor(pc::FrameOf<KeyboardAutomationAction>& f, NN<KeyboardAutomationAction> self,
                                   String* type, uint32_t keyCode) {
  f.superConstruct<AutomationAction>(self);
  // After superConstruct for the same reason as in the mouse action: the base constructor would
  // otherwise overwrite the type.
  self.set_type(type);
  set__keyCode(self, keyCode);
}
void KeyboardAutomationAction_set_keyCode(pc::FrameOf<KeyboardAutomationAction>&, NN<KeyboardAutomationAction> self,
                                          uint32_t v) {
  // Any 32-bit value is accepted; the code is not checked against a set of known keys.
  set__keyCode(self, v);
}

void ActionGenerator_generateAction(pc::FrameOf<ActionGenerator>& f, NN<ActionGenerator> self,
                                    AutomationAction action) {
  // One action becomes a one-element array, so both forms end in generateActions. The action is
  // not checked for null here, and newArray's result is coerced because generateActions takes a
  // typed Array.
  self.generateActions(f.coerce<builtin::Array>(f.newArray(action)));
}

// The copy's pts is not passed on: it is 0.
api::glint_events::Event StageCaptureEvent_clone(pc::FrameOf<StageCaptureEvent>& f, NN<StageCaptureEvent> self) {
  // Type, bubbles and cancelable are read through accessors, while url and checksum come straight
  // from their fields. A subclass that adds state must override clone, since this constructs a
  // plain StageCaptureEvent.
  return f.construct<StageCaptureEvent>(self.type(), self.bubbles(), self.cancelable(), _url(self), _checksum(self));
}

String* StageCaptureEvent_toString(pc::FrameOf<StageCaptureEvent>& f, NN<StageCaptureEvent> self) {
  // The first string after the method name is the fixed class label, so a subclass shows this
  // label unless it overrides toString. The rest name the properties to print; pts is not among
  // them.
  return natives::formatEvent(f, self, "formatToString"_n, "StageCaptureEvent"_s, "type"_s, "bubbles"_s,
                              "cancelable"_s, "eventPhase"_s, "url"_s, "checksum"_s);
}

}  // namespace api::impl
