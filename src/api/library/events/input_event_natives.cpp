// The input events' natives over the record's input data
// (PointerEvents.native.h).
#include "PointerEvents.native.h"

#include <initializer_list>
#include <vector>

#include "api/library/display/display_natives.h"
#include "gc/collector/collector.h"
#include "player/script/native_checks.h"
#include "player/script/player_script_core.h"
#include "vm/builtins/bytearray/byte_array_object.h"
#include "vm/core/model/class_closure.h"
#include "vm/core/model/toplevel.h"
#include "vm/core/objects/script_core.h"
#include "vm/core/traits/traits.h"
#include "vm/core/values/atom.h"
#include "vm/exec/invoke/native_invoker.h"
#include "vm/exec/invoke/typed_entry.h"

namespace api::natives {

using namespace tq;

namespace {

// Gives the ByteArray behind a script handle. A null handle and an object that is not a ByteArray
// both end as null here, so one check reports either of them under the name "bytes". getSamples
// and setSamples use the result without a check of their own.
ByteArrayObject* sampleBuffer(ScriptObject* self, pc::ObjectHandle buffer) {
  auto* bytes = buffer.p ? ByteArrayObject::asByteArray(buffer.p->toAtom()) : nullptr;
  checkArgumentNotNull(self, bytes, "bytes");
  return bytes;
}

// Null when there is no event, no target or no node on the target. The stage coordinate getters
// hand that null on to stageCoordinateOf.
const CoreDisplayObject* targetNode(Event* e) {
  EventDispatcher* target = e ? e->target() : nullptr;
  return target ? target->node() : nullptr;
}

// These numbers are compared with Event::scriptClass and passed to apiClass and apiTraits, so they
// must stay equal to the class numbers those use.
constexpr uint32_t kMouseEventClass = 318;
constexpr uint32_t kTouchEventClass = 350;
constexpr uint32_t kGestureEventClass = 351;
constexpr uint32_t kTransformGestureEventClass = 352;
constexpr uint32_t kPressAndTapGestureEventClass = 353;
constexpr uint32_t kInteractiveObjectClass = 416;
constexpr uint32_t kKeyboardEventClass = 359;
// The longest constructor argument list of these classes (TouchEvent's).
constexpr int32_t kMostInputEventArguments = 20;

// The same construction through value words, for a constructor the typed
// call does not fit.
Atom constructFromValues(Toplevel* toplevel, ClassClosure* cls, int32_t argc, const exec::TypedArgument* args) {
  Collector* c = toplevel->core()->collector();
  // Slot 0 is the receiver, so argument i goes to slot i + 1 and a full list of 20 ends at
  // argv[20]. The count given to construct leaves the receiver out.
  Atom argv[kMostInputEventArguments + 1];
  argv[0] = kNullObjectAtom;
  for (int32_t i = 0; i < argc; ++i) {
    const uint64_t bits = args[i].bits;
    Atom& v = argv[i + 1];
    switch (args[i].kind) {
      case exec::TypedKind::kBoolean:
        v = typed::toBool(bits) ? kTrueAtom : kFalseAtom;
        break;
      case exec::TypedKind::kInt:
        v = atomFromInt32(typed::toInt32(bits));
        break;
      case exec::TypedKind::kUint:
        v = atomFromUint32(typed::toUint32(bits));
        break;
      case exec::TypedKind::kNumber:
        v = atomFromDouble(c, typed::toDouble(bits));
        break;
      case exec::TypedKind::kString:
        // Zero bits mean null. A string keeps the null of its own type here, apart from the null
        // object used below.
        v = bits ? typed::toPointer<String>(bits)->toAtom() : kNullStringAtom;
        break;
      default:
        // Of the kinds constructInputEventObject makes, only kClass comes here.
        v = bits ? typed::toPointer<ScriptObject>(bits)->toAtom() : kNullObjectAtom;
        break;
    }
  }
  return cls->construct(argc, argv);
}

}  // namespace

// Makes the script object for a record the player made, or returns null when the record's class is
// not one of the six handled here. The arguments are laid out by position, the constructor runs,
// and the player's record is then bound to the result.
ScriptObject* constructInputEventObject(Toplevel* toplevel, Event& event) {
  const uint32_t number = event.scriptClass();
  if (number != kMouseEventClass && number != kTouchEventClass && number != kGestureEventClass &&
      number != kTransformGestureEventClass && number != kPressAndTapGestureEventClass &&
      number != kKeyboardEventClass)
    return nullptr;
  auto* core = static_cast<PlayerScriptCore*>(toplevel->core());
  const EventInput& in = event.input();
  using exec::TypedArgument;
  using exec::TypedKind;
  // A null C string becomes zero bits, which both ways of constructing pass on as a null String.
  auto text = [&](const char* t) {
    return TypedArgument{TypedKind::kString, t ? typed::fromPointer(core->internStringUTF8(t)) : 0};
  };
  auto flag = [](bool b) { return TypedArgument{TypedKind::kBoolean, typed::fromBool(b)}; };
  auto number64 = [](double d) { return TypedArgument{TypedKind::kNumber, typed::fromDouble(d)}; };
  auto int32 = [](int32_t v) { return TypedArgument{TypedKind::kInt, typed::fromInt32(v)}; };
  auto uint32 = [](uint32_t v) { return TypedArgument{TypedKind::kUint, typed::fromUint32(v)}; };
  auto object = [](ScriptObject* o) { return TypedArgument{TypedKind::kClass, typed::fromPointer(o)}; };
  // The related object as the constructors take it: an interactive
  // object's script object, else null.
  // One the dispatcher's maker and the related object's maker may not both
  // reach is not shown (the event says it is inaccessible).
  ScriptObject* related = nullptr;
  // Stays false for a related object that is not interactive: that one is passed as null without
  // being reported as inaccessible.
  bool relatedHidden = false;
  if (ScriptObject* r = scriptTargetOf(event.related())) {
    Traits* interactive = core->apiTraits(toplevel, kInteractiveObjectClass);
    if (interactive && r->traits()->subtypeOf(interactive)) {
      relatedHidden = !relatedObjectShown(scriptTargetOf(event.target()), r);
      if (!relatedHidden) related = r;
    }
  }
  // The arguments go to the constructor as they are typed, not as value
  // words it would convert back one by one. They stay on the stack, where
  // the collector sees the strings made for them while the later ones are
  // made.
  TypedArgument args[kMostInputEventArguments];
  int32_t argc = 0;
  // There is no bounds check here. The longest list is the touch one, 3 shared arguments and 17 of
  // its own, which fills the array exactly; a longer one needs a larger kMostInputEventArguments,
  // which also sizes the array in constructFromValues.
  auto append = [&](std::initializer_list<TypedArgument> given) {
    for (const TypedArgument& a : given) args[argc++] = a;
  };
  const TypedArgument type{TypedKind::kString, typed::fromPointer(core->eventTypeString(event.type()))};
  // All six constructors begin with these three, so the lists below start at argument 3, counted
  // from zero.
  append({type, flag(event.bubbles()), flag(event.cancelable())});
  switch (number) {
    case kMouseEventClass:
      // The order is that of the constructor's parameters. Many neighbours share a kind, so two
      // swapped flags would still compile and run.
      append({number64(in.localX), number64(in.localY), object(related), flag(in.ctrlKey), flag(in.altKey),
              flag(in.shiftKey), flag(in.buttonDown), int32(in.delta), flag(in.commandKey),
              flag(in.controlKey), int32(in.clickCount)});
      break;
    case kTouchEventClass:
      // The null object holds the place before the last argument, so that isTouchPointCanceled
      // lands at index 19. The samples are not passed; they reach script through the record bound
      // below.
      append({int32(in.touchPointID), flag(in.isPrimaryTouchPoint), number64(in.localX),
              number64(in.localY), number64(in.sizeX), number64(in.sizeY), number64(in.pressure),
              object(related), flag(in.ctrlKey), flag(in.altKey), flag(in.shiftKey), flag(in.commandKey),
              flag(in.controlKey), number64(in.timestamp), text(in.touchIntent), object(nullptr),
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
      // Only the keyboard class is left for the default, as the test at the top turned other
      // numbers away. controlKey comes before commandKey here, the reverse of the other lists.
      append({uint32(in.charCode), uint32(in.keyCode), uint32(in.keyLocation), flag(in.ctrlKey),
              flag(in.altKey), flag(in.shiftKey), flag(in.controlKey), flag(in.commandKey),
              flag(in.functionKey)});
      break;
  }
  ClassClosure* cls = core->apiClass(toplevel, number);
  ScriptObject* made;
  {
    // The constructor's setters then write the record's own values back.
    RecordForConstruction record(&event);
    // A null result means the typed call does not fit this constructor, and the same arguments are
    // then sent as value words. Both attempts must stay inside the scope of the record guard.
    made = exec::constructTyped(cls, argc, args);
    if (!made) made = static_cast<ScriptObject*>(atomPointer(constructFromValues(toplevel, cls, argc, args)));
  }
  auto* eventObject = static_cast<EventObject*>(made);
  // The record the player made (with its samples and target) replaces the
  // one the constructor made.
  eventObject->bind(&event);
  // Only the mouse and touch lists carry the related object, so only they report that it was
  // withheld. This runs after bind, so a setter that writes to the record reaches the player's
  // one.
  if (relatedHidden && (number == kMouseEventClass || number == kTouchEventClass))
    toplevel->setPublicProperty(eventObject->toAtom(), "isRelatedObjectInaccessible", kTrueAtom);
  return eventObject;
}

// The accessors reach their data through this. An object without a record gets an empty one on
// first use, even when that use is a read, so the reference is always valid. It belongs to the
// event bound now and should not be kept across a bind.
EventInput& InputEventObject::input() {
  if (!event()) bind(new (core()->collector()) Event(nullptr, false, false));
  return event()->input();
}

double InputEventObject::get_localX() {
  return input().localX;
}
// The stage position is not stored: getStageX and getStageY work it out from the local point, so a
// write here shows in their next read.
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

// Both local coordinates are passed for either axis, and the last argument picks the result: false
// for x, true for y. C++ does not fix which argument is evaluated first, so event() may still be
// null here; targetNode accepts that.
double InputEventObject::getStageX() {
  return stageCoordinateOf(targetNode(event()), input().localX, input().localY, false);
}
double InputEventObject::getStageY() {
  return stageCoordinateOf(targetNode(event()), input().localX, input().localY, true);
}
// The tap point is converted through the same target node as the main point.
double InputEventObject::getTapStageX() {
  return stageCoordinateOf(targetNode(event()), input().tapLocalX, input().tapLocalY, false);
}
double InputEventObject::getTapStageY() {
  return stageCoordinateOf(targetNode(event()), input().tapLocalX, input().tapLocalY, true);
}

bool InputEventObject::isToolButtonDown(int32_t index) {
  return input().isToolButtonDown(index);
}

// Writes the record's samples as floats at the end of the buffer and returns how many groups of
// three they make.
uint32_t InputEventObject::getSamples(pc::ObjectHandle buffer, bool append) {
  ByteArrayObject* bytes = sampleBuffer(this, buffer);
  if (!append) bytes->clear();
  ByteArray& out = bytes->bytes();
  // Appending starts at the end wherever script left the position. The position is not put back
  // afterwards, unlike in setSamples.
  out.setPosition(out.length());
  const std::vector<float>& samples = input().samples;
  for (float v : samples) out.writeValue<float>(v);
  // Six floats take 24 bytes and count as 2 samples. A seventh would be written too, but the count
  // would still be 2.
  return uint32_t(samples.size() / 3);
}

uint32_t InputEventObject::privateGetSamples(pc::ObjectHandle buffer) {
  return getSamples(buffer, false);
}

// Replaces the record's samples with the whole buffer, read from its start whatever its position.
// An empty buffer leaves the record without samples.
void InputEventObject::setSamples(pc::ObjectHandle buffer) {
  ByteArrayObject* bytes = sampleBuffer(this, buffer);
  ByteArray& in = bytes->bytes();
  // Only whole floats are read: 14 bytes give 3 floats and the last 2 bytes are ignored. The count
  // need not be a multiple of three.
  const uint32_t count = in.length() / 4;
  const uint32_t position = in.position();
  std::vector<float> samples;
  samples.reserve(count);
  in.setPosition(0);
  for (uint32_t i = 0; i < count; ++i) samples.push_back(in.readValue<float>());
  // The caller's position is restored, so to script the buffer looks unread.
  in.setPosition(position);
  input().samples = std::move(samples);
}

uint32_t InputEventObject::get_charCode() {
  return input().charCode;
}
void InputEventObject::set_charCode(uint32_t v) {
  input().charCode = v;
}
// The modifier keys live in the one input record, which the mouse, touch, gesture and keyboard
// lists above all read.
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

void InputEventObject::copyNativeData(api::glint_events::TextEvent source) {
  auto* from = static_cast<InputEventObject*>(source.p);
  // Asks the source for event() before input(), since input() would bind an empty record to a
  // source that has none. With a null source or no record there, this object is left as it was.
  if (from && from->event()) input().copyTextDataFrom(from->event()->input());
}

}  // namespace api::natives
