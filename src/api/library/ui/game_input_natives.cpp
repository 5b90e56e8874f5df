// GameInput, GameInputDevice and GameInputControl: argument checks, the
// sample cache limit, and the script objects of the platform's devices and
// controls, with the events the manager's poll delivers.
#include <cstring>
#include <string>
#include <vector>

#include "GameInput.native.h"
#include "api/library/ui/UI.native.h"
#include "gc/collector/collector.h"
#include "gc/lists/managed_lists.h"
#include "player/core/player/core_player.h"
#include "player/script/native_checks.h"
#include "player/script/player_script_core.h"
#include "vm/builtins/bytearray/byte_array_object.h"
#include "vm/builtins/vector/vector_object.h"
#include "vm/core/errors/exception.h"
#include "vm/core/model/toplevel.h"

namespace api::natives {

using namespace tq;

namespace {

// Class ids in the player's script API: the first two go to apiClass() to construct the wrappers,
// the last two to dispatchFromPlayer() to name the event's class.
constexpr uint32_t kGameInputDeviceClass = 378;
constexpr uint32_t kGameInputControlClass = 443;
constexpr uint32_t kGameInputEventClass = 396;
constexpr uint32_t kChangeEventClass = 315;
// The sample cache's bytes (GameInputDevice.MAX_BUFFER_SIZE), 8 a value.
constexpr int64_t kMaxCacheBytes = 32000;

// The script side of one player's manager: the GameInput objects that
// listen (weakly held), the device objects made for announced devices.
class GameInputBridge final : public ios::GameInputScript {
 public:
  // The weak list is built on the player's collector, so listening does not keep a GameInput
  // object alive.
  explicit GameInputBridge(CorePlayer* player) : player_(player), listeners_(player->collector()) {}

  void addListener(ScriptObject* o) {
    // Collected entries stay in the list as null until the next add sweeps them out, which is why
    // the loops below test what get() returns.
    listeners_.removeCollected();
    listeners_.add(o);
  }
  // Asks for a live listener rather than a non-zero length, since the list may hold nothing but
  // collected entries.
  bool hasListener() override { return firstListener() != nullptr; }
  ScriptObject* makeDeviceObject(ios::GameInputDeviceCore* device) override {
    // A live GameInput is needed because its toplevel and core supply the class to construct;
    // without one the manager gets null and no device object exists.
    ScriptObject* first = firstListener();
    if (!first) return nullptr;
    // The static cast holds because _init() registers an object only after gameInputOf() has found
    // a PlayerScriptCore behind it.
    auto* core = static_cast<PlayerScriptCore*>(first->core());
    // Slot 0 of an argument array is the receiver and is not counted, so construct() is told 0
    // here.
    Atom none[1] = {kNullObjectAtom};
    Atom made = core->apiClass(first->toplevel(), kGameInputDeviceClass)->construct(0, none);
    auto* object = static_cast<GameInputDeviceObject*>(atomPointer(made));
    object->attach(device);
    return object;
  }
  void deviceEvent(const char* type, ScriptObject* device) override {
    // The listeners now hear it, held while they do (one may make others).
    RootedList<CountedPointerList<ScriptObject>> now(player_->collector());
    for (uint32_t i = 0; i < listeners_.length(); ++i)
      if (ScriptObject* o = listeners_.get(i)) now.add(o);
    // Walks the rooted copy, not listeners_: a handler that constructs a GameInput runs
    // addListener(), which may shift that list. The new object does not hear the event being
    // delivered.
    for (uint32_t i = 0; i < now.length(); ++i) {
      auto* target = static_cast<GameInputObject*>(now.get(i));
      ScriptCore* c = target->core();
      // Receiver, then the four counted arguments: type, two false flags and the device, or null
      // when there is none.
      Atom argv[5] = {kNullObjectAtom, c->internStringUTF8(type)->toAtom(), kFalseAtom, kFalseAtom,
                      device ? device->toAtom() : kNullObjectAtom};
      target->dispatchFromPlayer(kGameInputEventClass, 4, argv);
    }
  }
  void controlChanged(ScriptObject* control) override {
    auto* target = static_cast<GameInputControlObject*>(control);
    // Tested first so that a changed control nobody listens to costs no event object.
    if (!target->dispatcher()->hasEventListener(internEventType("change"))) return;
    Atom argv[4] = {kNullObjectAtom, target->core()->internStringUTF8("change")->toAtom(), kFalseAtom, kFalseAtom};
    target->dispatchFromPlayer(kChangeEventClass, 3, argv);
  }

 private:
  ScriptObject* firstListener() {
    for (uint32_t i = 0; i < listeners_.length(); ++i)
      if (ScriptObject* o = listeners_.get(i)) return o;
    return nullptr;
  }

  CorePlayer* player_;
  RootedList<WeakPointerList<ScriptObject>> listeners_;
};

// The manager with its bridge, as the player's frame input.
class PlayerGameInput final : public CorePlayer::FrameInput {
 public:
  explicit PlayerGameInput(CorePlayer* player) : bridge_(player), manager_(player, &bridge_) {}
  void pollFrame() override { manager_.poll(); }
  GameInputBridge& bridge() { return bridge_; }
  ios::GameInputManager& manager() { return manager_; }

 private:
  // The manager is given the bridge's address, so the bridge is declared first: it is built before
  // the manager and destroyed after it.
  GameInputBridge bridge_;
  ios::GameInputManager manager_;
};

// Null in a worker, without a player, or when the player's frame input is absent or of another
// kind. Callers take null as "no game input" and answer false, 0 or null instead of throwing.
PlayerGameInput* gameInputOf(ScriptObject* o) {
  auto* core = dynamic_cast<PlayerScriptCore*>(o->core());
  if (!core || !core->isPrimordial() || !core->player()) return nullptr;
  return dynamic_cast<PlayerGameInput*>(core->player()->frameInput());
}

[[noreturn]] void incorrectSequence(ScriptObject* o) { o->toplevel()->throwIOError(2037); }

String* text(ScriptObject* o, const std::string& s) { return o->core()->newStringUTF8(s.data(), int32_t(s.size())); }

// RangeError 1125 ("The index %1 is out of range %2.") with the value and
// the bound it missed.
[[noreturn]] void rangeError(ScriptObject* o, int64_t value, int64_t bound) {
  o->toplevel()->throwRangeError(1125, {text(o, std::to_string(value)), text(o, std::to_string(bound))});
}

}  // namespace

// ---- GameInput ----------------------------------------------------------------

void GameInputObject::_init() {
  // Registration is weak, so script has to keep its GameInput object referenced to go on hearing
  // device events.
  if (PlayerGameInput* input = gameInputOf(this)) input->bridge().addListener(this);
}

bool GameInputClass::get_isSupported() {
  PlayerGameInput* input = gameInputOf(this);
  return input && input->manager().isSupported();
}

int32_t GameInputClass::get_numDevices() {
  PlayerGameInput* input = gameInputOf(this);
  return input ? input->manager().numDevices() : 0;
}

api::glint_ui::GameInputDevice GameInputClass::getDeviceAt(int32_t index) {
  PlayerGameInput* input = gameInputOf(this);
  // Without game input any index answers null; RangeError 1506 is raised only when a manager
  // exists and has no device at that index.
  if (!input) return pc::handleOf<api::glint_ui::GameInputDevice>(nullptr);
  ios::GameInputDeviceCore* device = input->manager().getDeviceAt(index);
  if (!device) toplevel()->throwRangeError(1506);
  return pc::handleOf<api::glint_ui::GameInputDevice>(device->scriptObject());
}

// ---- GameInputDevice ------------------------------------------------------------

ios::GameInputDeviceCore* GameInputDeviceObject::enabledCore() {
  // The gate for calls that need a running device. It throws IOError 2037 for a missing or
  // disabled one, and since incorrectSequence() does not return, callers may use the result
  // without a null test.
  ios::GameInputDeviceCore* d = core();
  if (!d || !d->enabled()) incorrectSequence(this);
  return d;
}

api::glint_ui::GameInputControl GameInputDeviceObject::getControlAt(int32_t index) {
  ios::GameInputDeviceCore* d = core();
  if (!d) return pc::handleOf<api::glint_ui::GameInputControl>(nullptr);
  // With 6 controls, 0 to 5 pass and 6 throws.
  if (index < 0 || index >= d->numControls()) toplevel()->throwRangeError(1506);
  ios::GameInputControlCore* c = d->getControlAt(index);
  if (!c) return pc::handleOf<api::glint_ui::GameInputControl>(nullptr);
  // The script object is made on the first request and stored on the control, so later calls
  // return the same object and its listeners stay reachable from controlChanged().
  if (!c->scriptObject()) {
    // Qualified because this class has its own core(), which returns the device and hides the
    // script core.
    auto* sc = static_cast<PlayerScriptCore*>(this->ScriptObject::core());
    Atom none[1] = {kNullObjectAtom};
    Atom made = sc->apiClass(toplevel(), kGameInputControlClass)->construct(0, none);
    auto* object = static_cast<GameInputControlObject*>(atomPointer(made));
    object->attach(c);
    c->setScriptObject(object);
  }
  return pc::handleOf<api::glint_ui::GameInputControl>(c->scriptObject());
}

int32_t GameInputDeviceObject::get_numControls() {
  ios::GameInputDeviceCore* d = core();
  return d ? d->numControls() : 0;
}

void GameInputDeviceObject::startCachingSamples(int32_t numSamples, pc::Value controls) {
  ios::GameInputDeviceCore* d = enabledCore();
  // Null, a primitive or an object that is not a Vector leaves list null and is refused below.
  auto* list = controls.isObject() ? dynamic_cast<VectorInstanceBase*>(static_cast<ScriptObject*>(controls.object()))
                                   : nullptr;
  // An empty list has to be refused before the next line, which divides by its length.
  if (!list || list->length() == 0) toplevel()->throwArgumentError(1508, {ScriptObject::core()->internStringUTF8("controls")});
  // The bound reported is the most samples that fit: for 3 controls 32000 / 8 / 3 gives 1333.
  // Asking for 1333 takes 31992 bytes and passes the next check, 1334 would take 32016 and fails.
  if (numSamples < 1) rangeError(this, numSamples, int64_t(kMaxCacheBytes / 8 / int64_t(list->length())));
  // In 64 bits: a count near 2^31 must not wrap below the limit.
  if (int64_t(numSamples) * int64_t(list->length()) * 8 > kMaxCacheBytes) toplevel()->throwMemoryError(2006);
  std::vector<std::string> ids;
  ids.reserve(list->length());
  for (uint32_t i = 0; i < list->length(); ++i) {
    const Atom a = list->elementAtom(i);
    // An element that is not a string becomes an empty id instead of being skipped, so ids keeps
    // one entry per element, in order.
    ids.push_back(atomIsString(a) ? utf8Text(static_cast<String*>(atomPointer(a))) : std::string());
  }
  // The device has the last word on the ids; its refusal is reported with the same error as a bad
  // list.
  if (!d->startCachingSamples(uint32_t(numSamples), ids))
    toplevel()->throwArgumentError(1508, {ScriptObject::core()->internStringUTF8("controls")});
}

int32_t GameInputDeviceObject::get_sampleInterval() {
  ios::GameInputDeviceCore* d = core();
  return d ? d->sampleInterval() : 0;
}

void GameInputDeviceObject::set_sampleInterval(int32_t value) {
  ios::GameInputDeviceCore* d = enabledCore();
  // Zero is accepted; -1 throws RangeError 1125 with -1 and 0 as its texts.
  if (value < 0) rangeError(this, value, 0);
  d->setSampleInterval(value);
}

void GameInputDeviceObject::stopCachingSamples() { enabledCore()->stopCachingSamples(); }

int32_t GameInputDeviceObject::getCachedSamples(pc::ObjectHandle data, bool append) {
  auto* bytes = static_cast<ByteArrayObject*>(static_cast<ScriptObject*>(data.p));
  // A null array is reported before the device's state is looked at.
  if (!bytes) toplevel()->throwArgumentError(1508, {ScriptObject::core()->internStringUTF8("data")});
  ios::GameInputDeviceCore* d = enabledCore();
  // With no cache the array is left untouched, even when append is false. With a cache that yields
  // nothing, a call without append has already emptied it.
  if (!d->hasCache()) return 0;
  ByteArray& b = bytes->bytes();
  const uint32_t start = append ? b.length() : 0;
  if (!append) b.setLength(0);
  std::vector<double> values;
  const uint32_t n = d->takeCachedSamples(&values);
  if (n == 0) return 0;
  b.setPosition(start);
  for (double v : values) b.writeValue<double>(v);
  // Back to the first new value, so script can read at once. Appending three values to 16 bytes
  // fills bytes 16 to 39 and leaves the position at 16.
  b.setPosition(start);
  return int32_t(n);
}

bool GameInputDeviceObject::get_enabled() {
  ios::GameInputDeviceCore* d = core();
  return d && d->enabled();
}

void GameInputDeviceObject::set_enabled(bool value) {
  // Without a device the assignment is ignored, while the other setter, set_sampleInterval(),
  // throws.
  if (ios::GameInputDeviceCore* d = core()) d->setEnabled(value);
}

String* GameInputDeviceObject::get_id() {
  ios::GameInputDeviceCore* d = core();
  return d ? text(this, d->id()) : nullptr;
}

String* GameInputDeviceObject::get_name() {
  ios::GameInputDeviceCore* d = core();
  return d ? text(this, d->name()) : nullptr;
}

// ---- GameInputControl -------------------------------------------------------------

double GameInputControlObject::get_value() {
  ios::GameInputControlCore* c = control();
  // One whose controller went is a control of a device no longer enabled.
  if (!c) {
    // attached_ tells two null cases apart: a control that was attached and lost its core throws,
    // one never attached answers 0.
    if (attached_) incorrectSequence(this);
    return 0;
  }
  if (!c->device()->enabled()) incorrectSequence(this);
  return c->value();
}

double GameInputControlObject::get_minValue() {
  // Unlike get_value() the limits do not need an enabled device, and they read 0 once the control
  // is gone.
  ios::GameInputControlCore* c = control();
  return c ? c->minValue() : 0;
}

double GameInputControlObject::get_maxValue() {
  ios::GameInputControlCore* c = control();
  return c ? c->maxValue() : 0;
}

api::glint_ui::GameInputDevice GameInputControlObject::get_device() {
  ios::GameInputControlCore* c = control();
  return pc::handleOf<api::glint_ui::GameInputDevice>(c ? c->device()->scriptObject() : nullptr);
}

String* GameInputControlObject::get_id() {
  ios::GameInputControlCore* c = control();
  return c ? text(this, c->id()) : nullptr;
}

}  // namespace api::natives

namespace tq::api_library {

void installGameInput(CorePlayer* player) {
  // The player takes ownership of the input. Until this has run gameInputOf() finds nothing, so
  // isSupported is false and a GameInput constructed earlier is not registered by its _init().
  if (!player) return;
  player->setFrameInput(std::make_unique<api::natives::PlayerGameInput>(player));
}

}  // namespace tq::api_library
