// The input events' natives over the record's input data
// (PointerEvents.native.h).
#include "PointerEvents.native.h"

#include <initializer_list>
#include <vector>

#include "display_natives.h"
#include "gc/collector/collector.h"
#include "player/script/native_checks.h"
#include "player/script/player_script_core.h"
#include "vm/builtins/bytearray/byte_array_object.h"
#include "vm/core/model/class_closure.h"
#include "vm/core/model/toplevel.h"
#include "vm/core/objects/script_core.h"
#include "vm/core/traits/traits.h"
#include "vm/core/values/atom.h"

namespace api::natives {

using namespace tq;

namespace {

// Resolves the buffer a script passed to its byte array. When asByteArray yields null, or the
// handle itself is null, the check reports the argument under the name "bytes". getSamples and
// setSamples dereference the result with no test of their own, so they count on that check not
// returning for null.
ByteArrayObject* sampleBuffer(ScriptObject* self, pc::ObjectHandle buffer) {
  auto* bytes = buffer.p ? ByteArrayObject::asByteArray(buffer.p->toAtom()) : nullptr;
  checkArgumentNotNull(self, bytes, "bytes");
  return bytes;
}

// Null when there is no event, no target, or a target without a display node; the stage coordinate
// getters hand that null on to stageCoordinateOf.
const CoreDisplayObject* targetNode(Event* e) {
  EventDispatcher* target = e ? e->target() : nullptr;
  return target ? target->node() : nullptr;
}

// Class numbers as scriptClass() reports them and as apiClass() and apiTraits() take them. An
// event class added here needs both a place in the opening test of constructInputEventObject and a
// case in its switch; without the case it would fall into default and be built with the keyboard
// arguments.
constexpr uint32_t kMouseEventClass = 318;
constexpr uint32_t kTouchEventClass = 350;
constexpr uint32_t kGestureEventClass = 351;
constexpr uint32_t kTransformGestureEventClass = 352;
constexpr uint32_t kPressAndTapGestureEventClass = 353;
constexpr uint32_t kInteractiveObjectClass = 416;
constexpr uint32_t kKeyboardEventClass = 359;
// The longest constructor argument list of these classes (TouchEvent's).
constexpr int32_t kMostInputEventArguments = 20;

}  // namespace

// Builds the script object for an event record the player made, or returns null for a class other
// than the six tested here. The constructor's arguments are laid out from the record, the class's
// constructor runs, and the new object is then bound to that same record, so later reads and
// writes from script reach the player's values.
ScriptObject* constructInputEventObject(Toplevel* toplevel, Event& event) {
  const uint32_t number = event.scriptClass();
  if (number != kMouseEventClass && number != kTouchEventClass && number != kGestureEventClass &&
      number != kTransformGestureEventClass && number != kPressAndTapGestureEventClass &&
      number != kKeyboardEventClass)
    return nullptr;
  auto* core = static_cast<PlayerScriptCore*>(toplevel->core());
  Collector* c = core->collector();
  const EventInput& in = event.input();
  // A null C string becomes the null String atom, while an empty one becomes an interned empty
  // string, so script can tell the two apart.
  auto text = [&](const char* t) {
    return t ? core->internStringUTF8(t)->toAtom() : kNullStringAtom;
  };
  auto flag = [](bool b) { return b ? kTrueAtom : kFalseAtom; };
  auto number64 = [&](double d) { return atomFromDouble(c, d); };
  // The related object as the constructors take it: an interactive
  // object's script object, else null.
  // One the dispatcher's maker and the related object's maker may not both
  // reach is not shown (the event says it is inaccessible).
  Atom related = kNullObjectAtom;
  bool relatedHidden = false;
  if (ScriptObject* r = scriptTargetOf(event.related())) {
    // If the traits are missing or the object is of another type, the argument stays null and
    // relatedHidden stays false: script then sees no related object, and nothing is reported as
    // inaccessible.
    Traits* interactive = core->apiTraits(toplevel, kInteractiveObjectClass);
    if (interactive && r->traits()->subtypeOf(interactive)) {
      relatedHidden = !relatedObjectShown(scriptTargetOf(event.target()), r);
      if (!relatedHidden) related = r->toAtom();
    }
  }
  // The arguments stay on the stack, where the collector sees the boxed
  // numbers and strings made for them while the later ones are made.
  Atom argv[kMostInputEventArguments + 1];
  int32_t argc = 0;
  // The array size is the only limit on these writes. The touch case fills it exactly: slot 0,
  // three common arguments and 17 of its own make 21 atoms for 21 slots.
  auto append = [&](std::initializer_list<Atom> atoms) {
    for (Atom a : atoms) argv[argc++] = a;
  };
  // Slot 0 is the receiver's place and is not counted as an argument; the other three open the
  // argument list of each class handled here.
  append({kNullObjectAtom, text(event.type()), flag(event.bubbles()), flag(event.cancelable())});
  switch (number) {
    // The constructors match atoms by position alone, so the order within each case has to follow
    // the parameter list of that class.
    case kMouseEventClass:
      append({number64(in.localX), number64(in.localY), related, flag(in.ctrlKey), flag(in.altKey),
              flag(in.shiftKey), flag(in.buttonDown), atomFromInt32(in.delta), flag(in.commandKey),
              flag(in.controlKey), atomFromInt32(in.clickCount)});
      break;
    case kTouchEventClass:
      append({atomFromInt32(in.touchPointID), flag(in.isPrimaryTouchPoint), number64(in.localX),
              number64(in.localY), number64(in.sizeX), number64(in.sizeY), number64(in.pressure),
              related, flag(in.ctrlKey), flag(in.altKey), flag(in.shiftKey), flag(in.commandKey),
              flag(in.controlKey), number64(in.timestamp), text(in.touchIntent), kNullObjectAtom,
              flag(in.isTouchPointCanceled)});
      break;
    case kGestureEventClass:
      append({text(in.phase), number64(in.localX), number64(in.localY), flag(in.ctrlKey),
              flag(in.altKey), flag(in.shiftKey), flag(in.commandKey), flag(in.controlKey)});
      break;
    case kTransformGestureEventClass:
      append({text(in.phase), number64(in.localX), number64(in.localY), number64(in.gestureScaleX),
              number64(in.gestureScaleY), number64(in.gestureRotation), number64(in.gestureOffsetX),
              number64(in.gestureOffsetY), flag(in.ctrlKey), flag(in.altKey), flag(in.shiftKey),
              flag(in.commandKey), flag(in.controlKey), number64(in.gestureVelocity)});
      break;
    case kPressAndTapGestureEventClass:
      append({text(in.phase), number64(in.localX), number64(in.localY), number64(in.tapLocalX),
              number64(in.tapLocalY), flag(in.ctrlKey), flag(in.altKey), flag(in.shiftKey),
              flag(in.commandKey), flag(in.controlKey)});
      break;
    default:
      // Here controlKey comes before commandKey, the reverse of the other cases, so the lists
      // can't be copied from one another.
      append({atomFromUint32(in.charCode), atomFromUint32(in.keyCode),
              atomFromUint32(in.keyLocation), flag(in.ctrlKey), flag(in.altKey), flag(in.shiftKey),
              flag(in.controlKey), flag(in.commandKey), flag(in.functionKey)});
      break;
  }
  ClassClosure* cls = core->apiClass(toplevel, number);
  Atom made;
  {
    // The constructor's setters then write the record's own values back.
    RecordForConstruction record(&event);
    // The count leaves out slot 0: a mouse event has 4 + 11 = 15 atoms in argv and passes 14.
    made = cls->construct(argc - 1, argv);
  }
  auto* object = static_cast<EventObject*>(atomPointer(made));
  // The record the player made (with its samples and target) replaces the
  // one the constructor made.
  object->bind(&event);
  // Set by name after construction because the argument lists have no slot for it. The constructor
  // was given null as the related object; this property tells script that one exists but is
  // withheld.
  if (relatedHidden && (number == kMouseEventClass || number == kTouchEventClass))
    toplevel->setPublicProperty(object->toAtom(), "isRelatedObjectInaccessible", kTrueAtom);
  return object;
}

// Gives the event's input data, first binding an empty record if the object has none. The
// accessors below all go through here, so even a plain read can create the record.
EventInput& InputEventObject::input() {
  if (!event()) bind(new (core()->collector()) Event(nullptr, false, false));
  return event()->input();
}

double InputEventObject::get_localX() {
  return input().localX;
}
void InputEventObject::set_localX(double v) {
  input().localX = v;
}
double InputEventObject::get_localY() {
  return input().localY;
}
void InputEventObject::set_localY(double v) {
  input().localY = v;
}
double InputEventObject::get_movementX() {
  return input().movementX;
}
void InputEventObject::set_movementX(double v) {
  input().movementX = v;
}
double InputEventObject::get_movementY() {
  return input().movementY;
}
void InputEventObject::set_movementY(double v) {
  input().movementY = v;
}
double InputEventObject::get_tapLocalX() {
  return input().tapLocalX;
}
void InputEventObject::set_tapLocalX(double v) {
  input().tapLocalX = v;
}
double InputEventObject::get_tapLocalY() {
  return input().tapLocalY;
}
void InputEventObject::set_tapLocalY(double v) {
  input().tapLocalY = v;
}

// Computed anew on each read from the target's node and the local point, so a changed localX shows
// up in the next read. Both coordinates are passed each time; the last argument picks the result,
// false for x and true for y.
double InputEventObject::getStageX() {
  return stageCoordinateOf(targetNode(event()), input().localX, input().localY, false);
}
double InputEventObject::getStageY() {
  return stageCoordinateOf(targetNode(event()), input().localX, input().localY, true);
}
double InputEventObject::getTapStageX() {
  return stageCoordinateOf(targetNode(event()), input().tapLocalX, input().tapLocalY, false);
}
double InputEventObject::getTapStageY() {
  return stageCoordinateOf(targetNode(event()), input().tapLocalX, input().tapLocalY, true);
}

bool InputEventObject::isToolButtonDown(int32_t index) {
  return input().isToolButtonDown(index);
}

// Writes the record's samples into the buffer as floats and returns the number of samples, not of
// floats or bytes.
uint32_t InputEventObject::getSamples(pc::ObjectHandle buffer, bool append) {
  ByteArrayObject* bytes = sampleBuffer(this, buffer);
  if (!append) bytes->clear();
  ByteArray& out = bytes->bytes();
  // Writing starts at the end whatever position script left, so with append the earlier bytes are
  // kept.
  out.setPosition(out.length());
  const std::vector<float>& samples = input().samples;
  for (float v : samples) out.writeValue<float>(v);
  // A sample is three floats: 12 floats are written as 48 bytes and reported as 4 samples.
  return uint32_t(samples.size() / 3);
}

uint32_t InputEventObject::privateGetSamples(pc::ObjectHandle buffer) {
  return getSamples(buffer, false);
}

// Replaces the record's samples with the whole buffer, read from its start whatever its position
// is. Script's position is put back afterwards.
void InputEventObject::setSamples(pc::ObjectHandle buffer) {
  ByteArrayObject* bytes = sampleBuffer(this, buffer);
  ByteArray& in = bytes->bytes();
  // Trailing bytes that don't fill a float are ignored: 14 bytes give 3 floats, which is one
  // sample.
  const uint32_t count = in.length() / 4;
  const uint32_t position = in.position();
  std::vector<float> samples;
  samples.reserve(count);
  in.setPosition(0);
  for (uint32_t i = 0; i < count; ++i) samples.push_back(in.readValue<float>());
  in.setPosition(position);
  input().samples = std::move(samples);
}

uint32_t InputEventObject::get_charCode() {
  return input().charCode;
}
void InputEventObject::set_charCode(uint32_t v) {
  input().charCode = v;
}
bool InputEventObject::get_ctrlKey() {
  return input().ctrlKey;
}
void InputEventObject::set_ctrlKey(bool v) {
  input().ctrlKey = v;
}
bool InputEventObject::get_altKey() {
  return input().altKey;
}
void InputEventObject::set_altKey(bool v) {
  input().altKey = v;
}
bool InputEventObject::get_shiftKey() {
  return input().shiftKey;
}
void InputEventObject::set_shiftKey(bool v) {
  input().shiftKey = v;
}
bool InputEventObject::get_commandKey() {
  return input().commandKey;
}
void InputEventObject::set_commandKey(bool v) {
  input().commandKey = v;
}
bool InputEventObject::get_functionKey() {
  return input().functionKey;
}
void InputEventObject::set_functionKey(bool v) {
  input().functionKey = v;
}

// Copies the text data of another event's record into this one. The source is tested through
// event() rather than input(), so a source without a record is left without one and nothing is
// copied.
void InputEventObject::copyNativeData(api::glint_events::TextEvent source) {
  auto* from = static_cast<InputEventObject*>(source.p);
  if (from && from->event()) input().copyTextDataFrom(from->event()->input());
}

}  // namespace api::natives
