/*
 * Turns controller notifications and input callbacks into state that the per-frame poll delivers
 * to script. A connection builds a device and binds its input handlers at once, but the device
 * waits in a queue until the manager's poll marks it connected and lists it; a disconnection
 * strips the device and queues it for its removal event. Handlers write a control's pending value
 * and raise flags, and the poll copies pending to current value before script hears of it. A
 * separate sample buffer reads the pending values, filled by a player timer or, with a zero
 * interval, by the poll. Handlers, timer and links hold raw pointers to devices or controls, so
 * teardown has to cut them before the objects go.
 */
#include "ios/game_input/game_input_manager.h"

#include <algorithm>
#include <atomic>

#include "gc/collector/collector.h"
#include "player/core/player/entry_guard.h"
#include "player/core/player/timer_manager.h"
#include "standin/foundation/foundation.h"
#include "standin/gamecontroller/game_controller.h"

namespace tq::ios {

namespace gc = standin::gamecontroller;

namespace {

// Shared by all managers in the process, so two controllers with the same name still get different
// ids, such as "MFi Device_0" and "MFi Device_1".
std::atomic<uint32_t> gDeviceCounter{0};

struct ControlSpec {
  const char* id;
  GameInputControlCore::Kind kind;
};

// The position in this table is the control's index, and other code relies on it: the first 7 and
// the first 11 entries serve the smaller profiles, and the negation, range and binding code test
// literal indices. Reordering entries means changing all of those.
constexpr ControlSpec kControls[17] = {
    {"Pause Button", GameInputControlCore::kButton},
    {"DirectionPad Up", GameInputControlCore::kDirection},
    {"DirectionPad Down", GameInputControlCore::kDirection},
    {"DirectionPad Left", GameInputControlCore::kDirection},
    {"DirectionPad Right", GameInputControlCore::kDirection},
    {"Button A", GameInputControlCore::kButton},
    {"Button X", GameInputControlCore::kButton},
    {"Button B", GameInputControlCore::kButton},
    {"Button Y", GameInputControlCore::kButton},
    {"Left Shoulder", GameInputControlCore::kButton},
    {"Right Shoulder", GameInputControlCore::kButton},
    {"Left Thumbstick X Axis", GameInputControlCore::kAxis},
    {"Left Thumbstick Y Axis", GameInputControlCore::kAxis},
    {"Right Thumbstick X Axis", GameInputControlCore::kAxis},
    {"Right Thumbstick Y Axis", GameInputControlCore::kAxis},
    {"Left Trigger", GameInputControlCore::kButton},
    {"Right Trigger", GameInputControlCore::kButton},
};

// The profile's input of a button index (5 to 10, 15, 16).
const char* buttonName(int32_t index) {
  // The null result for other indices matters: unbindControls walks 5 to 16 and uses it to step
  // over the axes at 11 to 14.
  switch (index) {
    case 5: return "buttonA";
    case 6: return "buttonX";
    case 7: return "buttonB";
    case 8: return "buttonY";
    case 9: return "leftShoulder";
    case 10: return "rightShoulder";
    case 15: return "leftTrigger";
    case 16: return "rightTrigger";
    default: return nullptr;
  }
}

// A repeating player timer sampling its device while enabled.
class GameInputSampleTimer final : public PlayerTimer {
 public:
  GameInputSampleTimer(double intervalMs, GameInputDeviceCore* device)
      : PlayerTimer(intervalMs, true, nullptr, nullptr), device_(device) {}
  void fire() override {
    // The timer may keep firing while the device is disabled; those ticks add no row.
    if (device_ && device_->enabled()) device_->takeSample();
  }
  void forget() {
    // Nulled before clear(), so that a dropped() call reached from there finds no device to call
    // back.
    device_ = nullptr;
    clear();
  }
  // The player's table let it go on its own (its clear of all timers, a
  // clear by id): the device must not name it once it is freed.
  void dropped() override {
    if (device_) device_->samplingTimerDropped(this);
    device_ = nullptr;
  }

 private:
  GameInputDeviceCore* device_;
};

}  // namespace

std::string gameInputDeviceName(const std::string* vendorName) {
  std::string name = vendorName ? *vendorName : std::string("MFi Device");
  for (char& ch : name) {
    const unsigned char b = static_cast<unsigned char>(ch);
    if (b < 32) ch = ' ';
    else if (b > 126) ch = '?';
    else if (ch == '/') ch = '-';
  }
  return name;
}

// ---- Controls -------------------------------------------------------------------

GameInputControlCore::GameInputControlCore(GameInputDeviceCore* device, int32_t index, Collector* c)
    : device_(device),
      index_(index),
      id_(kControls[index].id),
      kind_(kControls[index].kind),
      script_(c),
      link_(std::make_shared<GameInputLink<GameInputControlCore>>()) {
  link_->core = this;
  // The member defaults give 0 to 1, which suits buttons, Down and Right. Axes widen to -1 to 1,
  // and Up and Left run from -1 to 0 to match the negation in report().
  if (kind_ == kAxis) minValue_ = -1;
  if (index == 1 || index == 3) {
    minValue_ = -1;
    maxValue_ = 0;
  }
}

GameInputControlCore::~GameInputControlCore() { link_->core = nullptr; }

void GameInputControlCore::report(double platformValue) {
  const double v = (index_ == 1 || index_ == 3 || index_ == 12 || index_ == 14) ? -platformValue : platformValue;
  // Compared with the last report, not with the value script last saw. A button going 0, 1, 0
  // between two polls therefore stays marked as changed and yields one "change" with value 0.
  if (v != pending_) {
    pending_ = v;
    changed_ = true;
  }
  // Set even when the value is the same, so a repeated report also lets takeCachedSamples hand out
  // its rows.
  device_->markNewData();
}

// The pause button reports each press, whatever the value before.
void GameInputControlCore::press() {
  // Nothing here puts the value back to 0, so after the first press a comparison as in report()
  // would see 1 against 1 and miss the next one. That is why changed_ is set outright.
  pending_ = 1;
  changed_ = true;
  device_->markNewData();
}

// ---- Devices --------------------------------------------------------------------

GameInputDeviceCore::GameInputDeviceCore(CorePlayer* player, gc::GCController* controller)
    : player_(player),
      controller_(controller),
      timer_(player->collector()),
      script_(player->collector()),
      link_(std::make_shared<GameInputLink<GameInputDeviceCore>>()) {
  link_->core = this;
  // Balanced by the release at the end of the destructor; the controller has to outlive
  // unbindControls.
  controller_->retain();
  name_ = gameInputDeviceName(controller->vendorName());
  id_ = name_ + "_" + std::to_string(gDeviceCounter.fetch_add(1));
  // The extended profile is tried first, and the result fixes the control count for the device's
  // lifetime.
  profile_ = controller->extendedGamepad() ? 2 : controller->gamepad() ? 1 : 0;
  const int32_t count = profile_ == 2 ? 17 : profile_ == 1 ? 11 : 7;
  for (int32_t i = 0; i < count; ++i)
    controls_.push_back(std::make_unique<GameInputControlCore>(this, i, player->collector()));
  // Comes after the controls exist, because the handlers capture raw pointers to them. Reports are
  // recorded from here on, before the device is announced or enabled.
  bindControls();
}

GameInputDeviceCore::~GameInputDeviceCore() {
  // Order matters: the timer must forget this device, and the handlers must be unbound, before the
  // controls they point to are destroyed.
  stopCachingSamples();
  setEnabled(false);
  unbindControls();
  controls_.clear();
  script_ = nullptr;
  sampleInterval_ = 0;
  // Script objects may still share the link; from here they read a null core.
  link_->core = nullptr;
  controller_->release();
}

// The value-changed handlers of the profile's inputs (looked up on the
// extended profile, else the gamepad one; axes exist only on the extended).
void GameInputDeviceCore::bindControls() {
  GameInputControlCore* pause = controls_[0].get();
  controller_->setControllerPausedHandler([pause](gc::GCController*) { pause->press(); });
  gc::GCGamepad* pad = controller_->extendedGamepad();
  if (!pad) pad = controller_->gamepad();
  if (!pad) return;
  gc::GCControllerDirectionPad* dpad = pad->dpad();
  // Same order as indices 1 to 4 in kControls, so control i binds to directions[i - 1].
  gc::GCControllerButtonInput* directions[4] = {dpad->up(), dpad->down(), dpad->left(), dpad->right()};
  for (int32_t i = 1; i < numControls(); ++i) {
    GameInputControlCore* control = controls_[size_t(i)].get();
    auto onButton = [control](gc::GCControllerButtonInput*, float value, bool) { control->report(value); };
    if (i <= 4) {
      directions[i - 1]->setValueChangedHandler(onButton);
    } else if (i >= 11 && i <= 14) {
      // Not null here: indices 11 and up exist only when the constructor found an extended
      // profile. Index 11 is the left stick's X axis, 14 the right stick's Y axis.
      gc::GCExtendedGamepad* extended = controller_->extendedGamepad();
      gc::GCControllerDirectionPad* stick = i <= 12 ? extended->leftThumbstick() : extended->rightThumbstick();
      gc::GCControllerAxisInput* axis = (i == 11 || i == 13) ? stick->xAxis() : stick->yAxis();
      axis->setValueChangedHandler([control](gc::GCControllerAxisInput*, float value) { control->report(value); });
    } else if (gc::GCControllerButtonInput* b = pad->buttonNamed(buttonName(i))) {
      b->setValueChangedHandler(onButton);
    }
  }
}

void GameInputDeviceCore::unbindControls() {
  controller_->setControllerPausedHandler(nullptr);
  gc::GCGamepad* pad = controller_->extendedGamepad();
  if (!pad) pad = controller_->gamepad();
  if (!pad) return;
  gc::GCControllerDirectionPad* dpad = pad->dpad();
  for (gc::GCControllerButtonInput* b : {dpad->up(), dpad->down(), dpad->left(), dpad->right()})
    b->setValueChangedHandler(nullptr);
  // Runs over the full index range whatever the profile; names the pad has no input for are
  // skipped.
  for (int32_t i = 5; i <= 16; ++i)
    if (const char* n = buttonName(i))
      if (gc::GCControllerButtonInput* b = pad->buttonNamed(n)) b->setValueChangedHandler(nullptr);
  if (gc::GCExtendedGamepad* extended = controller_->extendedGamepad())
    for (gc::GCControllerDirectionPad* stick : {extended->leftThumbstick(), extended->rightThumbstick()}) {
      stick->xAxis()->setValueChangedHandler(nullptr);
      stick->yAxis()->setValueChangedHandler(nullptr);
    }
}

GameInputControlCore* GameInputDeviceCore::getControlAt(int32_t index) const {
  return index >= 0 && index < numControls() ? controls_[size_t(index)].get() : nullptr;
}

void GameInputDeviceCore::setEnabled(bool on) {
  // A device still waiting to be announced, or already disconnected, ignores the call in both
  // directions.
  if (!connected_) return;
  // Reports made while disabled are still kept as pending, so the first poll after enabling
  // delivers the latest of them.
  for (auto& c : controls_) c->enabled_ = on;
  enabled_ = on;
}

void GameInputDeviceCore::setSampleInterval(int32_t ms) { sampleInterval_ = std::max(ms, 0); }

bool GameInputDeviceCore::startCachingSamples(uint32_t numSamples, const std::vector<std::string>& ids) {
  if (!enabled_) return false;
  // The earlier cache goes before the new request is checked, so a call that then fails leaves no
  // cache at all.
  stopCachingSamples();
  for (const std::string& id : ids) {
    auto at = std::find_if(controls_.begin(), controls_.end(), [&](const auto& c) { return c->id() == id; });
    if (at == controls_.end()) {
      cached_.clear();
      return false;
    }
    // One column per listed id, in list order; an id listed twice gets two columns.
    cached_.push_back(at->get());
  }
  // Multiplied in 64 bits, since a 32-bit product could wrap and pass the limit below. Two ids
  // with 100 samples make 200 cells; an empty list or zero samples makes 0 and is refused.
  const uint64_t cells = uint64_t(ids.size()) * numSamples;
  if (cells == 0 || cells >= (1u << 29)) {
    cached_.clear();
    return false;
  }
  stride_ = uint32_t(ids.size());
  numSamples_ = numSamples;
  buffer_.assign(size_t(cells), 0.0);
  // With an interval of 0 no timer is made and poll() takes one sample per frame instead.
  if (sampleInterval_ != 0 && !timer_.get()) {
    auto* timer = new (player_->collector()) GameInputSampleTimer(sampleInterval_, this);
    // Rooted before it is handed to the timer table, so the collector sees it as in use.
    timer_ = timer;
    if (TimerManager* timers = player_->timers()) timers->addTimer(timer);
  }
  return true;
}

void GameInputDeviceCore::samplingTimerDropped(PlayerTimer* timer) {
  // Compared by identity, so a timer the device has already replaced can't clear the current one.
  if (timer_.get() == timer) timer_ = nullptr;
}

void GameInputDeviceCore::stopCachingSamples() {
  if (PlayerTimer* t = timer_.get()) {
    // The cast holds because startCachingSamples stores only this timer type in timer_.
    static_cast<GameInputSampleTimer*>(t)->forget();
    timer_ = nullptr;
  }
  buffer_.clear();
  buffer_.shrink_to_fit();
  cached_.clear();
  // The sample interval is kept, so caching started again uses the same one.
  stride_ = numSamples_ = samplesTaken_ = 0;
}

void GameInputDeviceCore::takeSample() {
  if (buffer_.empty()) return;
  // When full, the rows move down by one and the oldest is lost. With stride 2 and 3 samples, the
  // fourth call copies cells 2 to 5 onto 0 to 3, then writes row min(3, 2) = 2, cells 4 and 5.
  if (samplesTaken_ >= numSamples_)
    std::copy(buffer_.begin() + stride_, buffer_.end(), buffer_.begin());
  const uint32_t row = std::min(samplesTaken_, numSamples_ - 1);
  // Reads the pending value, so a timer sample taken between frames holds the newest report even
  // before script has had its "change".
  for (uint32_t col = 0; col < stride_; ++col) buffer_[size_t(row) * stride_ + col] = cached_[col]->pending_;
  ++samplesTaken_;
}

uint32_t GameInputDeviceCore::takeCachedSamples(std::vector<double>* out) {
  out->clear();
  // Without a report since the last take the result is empty, though sampled rows stay in the
  // buffer for a later call.
  if (buffer_.empty() || !hasNewData_) return 0;
  // samplesTaken_ counts past the capacity: 5 samples into 3 rows give 3.
  const uint32_t n = std::min(samplesTaken_, numSamples_);
  samplesTaken_ = 0;
  out->assign(buffer_.begin(), buffer_.begin() + ptrdiff_t(size_t(n) * stride_));
  // The buffer keeps its size and columns, so caching goes on and the next sample lands in row 0.
  std::fill(buffer_.begin(), buffer_.end(), 0.0);
  hasNewData_ = false;
  return n;
}

void GameInputDeviceCore::poll(GameInputScript* script) {
  if (!enabled_) return;
  for (auto& c : controls_) {
    if (!c->enabled_ || !c->changed_) continue;
    // Cleared before the listener runs, so a report arriving during the call is marked again and
    // not lost.
    c->changed_ = false;
    c->value_ = c->pending_;
    // A control without a script object still gets its new value, just no event.
    if (ScriptObject* o = c->scriptObject()) script->controlChanged(o);
    // A listener may have disabled the device (or more).
    if (!enabled_) return;
  }
  // After the change events, and skipped if a listener disabled the device.
  if (!cached_.empty() && sampleInterval_ == 0) takeSample();
}

// ---- Manager --------------------------------------------------------------------

GameInputManager::GameInputManager(CorePlayer* player, GameInputScript* script) : player_(player), script_(script) {
  auto& center = standin::foundation::NSNotificationCenter::defaultCenter();
  connectToken_ = center.addObserver(gc::kGCControllerDidConnectNotification, nullptr,
                                     [this](const standin::foundation::NSNotification& n) {
                                       controllerConnected(static_cast<gc::GCController*>(n.object));
                                     });
  disconnectToken_ = center.addObserver(gc::kGCControllerDidDisconnectNotification, nullptr,
                                        [this](const standin::foundation::NSNotification& n) {
                                          controllerDisconnected(static_cast<gc::GCController*>(n.object));
                                        });
}

GameInputManager::~GameInputManager() {
  auto& center = standin::foundation::NSNotificationCenter::defaultCenter();
  // The observers capture this, so they are removed before the lists they fill.
  center.removeObserver(connectToken_);
  center.removeObserver(disconnectToken_);
  devices_.clear();
  added_.clear();
  removed_.clear();
}

bool GameInputManager::isSupported() const { return player_ && player_->apiVersion() > 55; }

GameInputDeviceCore* GameInputManager::getDeviceAt(int32_t index) const {
  return index >= 0 && index < numDevices() ? devices_[size_t(index)].get() : nullptr;
}

void GameInputManager::controllerConnected(gc::GCController* controller) {
  if (!controller) return;
  playerEntry(player_, kCallbackEntry,
              [&] { added_.push_back(std::make_unique<GameInputDeviceCore>(player_, controller)); });
}

void GameInputManager::controllerDisconnected(gc::GCController* controller) {
  playerEntry(player_, kCallbackEntry, [&] {
    // One never announced goes unannounced (it would otherwise be listed
    // for good, its controller gone).
    auto pending = std::find_if(added_.begin(), added_.end(), [&](const auto& d) { return d->controller() == controller; });
    if (pending != added_.end()) {
      added_.erase(pending);
      return;
    }
    auto at = std::find_if(devices_.begin(), devices_.end(), [&](const auto& d) { return d->controller() == controller; });
    if (at == devices_.end()) return;
    GameInputDeviceCore* d = at->get();
    // Has to precede clearing connected_, since setEnabled does nothing on an unconnected device
    // and would leave it enabled.
    d->setEnabled(false);
    d->connected_ = false;
    d->unbindControls();
    for (auto& c : d->controls_) c->setScriptObject(nullptr);
    // The device's script object stays until the removal is announced.
    removed_.push_back(std::move(*at));
    // Erases the slot emptied by the move; devices after it shift down one index.
    devices_.erase(at);
  });
}

void GameInputManager::poll() {
  while (!added_.empty()) {
    // Taken out of the queue before script is called, because a listener may change the queue.
    std::unique_ptr<GameInputDeviceCore> d = std::move(added_.front());
    added_.erase(added_.begin());
    // Set before the event, so a listener can enable the device from within "deviceAdded".
    d->connected_ = true;
    // The pointer stays valid through the move and any growth of devices_, as only the owning
    // pointer changes place.
    GameInputDeviceCore* device = d.get();
    devices_.push_back(std::move(d));
    // Without a listener the device is still listed, but has no script object from here and its
    // removal then passes without an event unless it was given one.
    if (script_->hasListener()) {
      device->setScriptObject(script_->makeDeviceObject(device));
      script_->deviceEvent("deviceAdded", device->scriptObject());
    }
  }
  while (!removed_.empty()) {
    // Held locally so the device outlives its removal event; it is destroyed at the end of this
    // pass.
    std::unique_ptr<GameInputDeviceCore> d = std::move(removed_.front());
    removed_.erase(removed_.begin());
    if (script_->hasListener() && d->scriptObject()) script_->deviceEvent("deviceRemoved", d->scriptObject());
  }
  // A listener may connect, disconnect or disable devices: by index.
  for (size_t i = 0; i < devices_.size(); ++i)
    if (devices_[i]->enabled()) devices_[i]->poll(script_);
}

}  // namespace tq::ios
