// Game controllers as the player sees them: the manager (one per player,
// polled once per processed frame), one device per connected controller
// with its controls, its enabled state and its sample cache, and one
// control per button, direction and axis.
//
// Connections and disconnections arrive as the controller framework's
// notifications; values arrive through the inputs' handlers and are kept
// as reported (only Up, Left and the Y axes negated), then delivered to
// script at the next poll: a device announced, a device removed, each
// changed control's new value with its "change". A device connected and
// disconnected before a poll is never announced.
//
// Controls of an extended controller, in index order: "Pause Button",
// "DirectionPad Up", "DirectionPad Down", "DirectionPad Left",
// "DirectionPad Right", "Button A", "Button X", "Button B", "Button Y",
// "Left Shoulder", "Right Shoulder", "Left Thumbstick X Axis",
// "Left Thumbstick Y Axis", "Right Thumbstick X Axis",
// "Right Thumbstick Y Axis", "Left Trigger", "Right Trigger" (a gamepad
// profile has the first 11, any other controller the first 7, of which
// only the pause button reports).
//
// Script objects are the natives' (`GameInputScript`); devices and
// controls hold theirs through collector roots. A script object reaches
// its core only through a `GameInputLink`, which the core clears when it
// goes, so an object kept after its controller left holds no pointer to
// freed memory. Main thread only, inside the player's entry.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "gc/collector/gc_object.h"
#include "player/core/player/core_player.h"
#include "vm/core/model/script_object.h"

namespace tq {
class PlayerTimer;
}  // namespace tq

namespace tq::standin::gamecontroller {
class GCController;
}

namespace tq::ios {

class GameInputDeviceCore;
class GameInputControlCore;

// What the manager needs of script.
class GameInputScript {
 public:
  // Whether a GameInput object lives to hear of devices.
  virtual bool hasListener() = 0;
  // A new GameInputDevice script object attached to the device.
  virtual ScriptObject* makeDeviceObject(GameInputDeviceCore* device) = 0;
  // "deviceAdded" or "deviceRemoved" to every live GameInput object.
  virtual void deviceEvent(const char* type, ScriptObject* device) = 0;
  // "change" on a control's script object.
  virtual void controlChanged(ScriptObject* control) = 0;

 protected:
  ~GameInputScript() = default;
};

// A script object's way to its core: null once the core went.
template <class Core>
struct GameInputLink {
  Core* core = nullptr;
};

class GameInputControlCore {
 public:
  enum Kind { kButton, kAxis, kDirection };
  GameInputControlCore(GameInputDeviceCore* device, int32_t index, Collector* c);
  ~GameInputControlCore();
  GameInputControlCore(const GameInputControlCore&) = delete;
  GameInputControlCore& operator=(const GameInputControlCore&) = delete;

  double value() const { return value_; }
  double minValue() const { return minValue_; }
  double maxValue() const { return maxValue_; }
  GameInputDeviceCore* device() const { return device_; }
  const std::string& id() const { return id_; }
  int32_t index() const { return index_; }
  Kind kind() const { return kind_; }
  bool enabled() const { return enabled_; }

  ScriptObject* scriptObject() const { return script_.get(); }
  void setScriptObject(ScriptObject* o) { script_ = o; }
  const std::shared_ptr<GameInputLink<GameInputControlCore>>& link() const { return link_; }

  // The platform's report (negated for Up, Left and the Y axes here).
  void report(double platformValue);
  void press();

 private:
  friend class GameInputDeviceCore;
  GameInputDeviceCore* device_;
  int32_t index_;
  double value_ = 0;
  double pending_ = 0;
  double minValue_ = 0;
  double maxValue_ = 1;
  bool changed_ = false;
  bool enabled_ = false;
  std::string id_;
  Kind kind_ = kButton;
  GCRootRC<ScriptObject> script_;
  std::shared_ptr<GameInputLink<GameInputControlCore>> link_;
};

class GameInputDeviceCore {
 public:
  GameInputDeviceCore(CorePlayer* player, standin::gamecontroller::GCController* controller);
  ~GameInputDeviceCore();
  GameInputDeviceCore(const GameInputDeviceCore&) = delete;
  GameInputDeviceCore& operator=(const GameInputDeviceCore&) = delete;

  // Null when the index is not below the count.
  GameInputControlCore* getControlAt(int32_t index) const;
  int32_t numControls() const { return int32_t(controls_.size()); }
  // False unless enabled, or when an id names no control (nothing cached
  // then). The caller keeps numSamples x ids within its cache limit.
  bool startCachingSamples(uint32_t numSamples, const std::vector<std::string>& ids);
  int32_t sampleInterval() const { return sampleInterval_; }
  // A negative value stores 0.
  void setSampleInterval(int32_t ms);
  void stopCachingSamples();
  // The player's timer table dropped the sampling timer on its own: the
  // device lets go of it (caching again makes a new one).
  void samplingTimerDropped(PlayerTimer* timer);
  bool hasCache() const { return !buffer_.empty(); }
  bool hasNewData() const { return hasNewData_; }
  // The cached samples, oldest first (each row in the listed controls'
  // order), at most numSamples rows; the cache is cleared. Answers the rows.
  uint32_t takeCachedSamples(std::vector<double>* out);
  uint32_t stride() const { return stride_; }
  bool enabled() const { return enabled_; }
  // Only while connected.
  void setEnabled(bool on);
  bool connected() const { return connected_; }
  const std::string& id() const { return id_; }
  const std::string& name() const { return name_; }
  standin::gamecontroller::GCController* controller() const { return controller_; }

  ScriptObject* scriptObject() const { return script_.get(); }
  void setScriptObject(ScriptObject* o) { script_ = o; }
  const std::shared_ptr<GameInputLink<GameInputDeviceCore>>& link() const { return link_; }

  // The frame's delivery: changed values, then a sample when cached with
  // no interval of its own.
  void poll(GameInputScript* script);
  void takeSample();
  void markNewData() { hasNewData_ = true; }

 private:
  friend class GameInputManager;
  void bindControls();
  void unbindControls();

  CorePlayer* player_;
  std::vector<std::unique_ptr<GameInputControlCore>> controls_;
  std::string id_;
  std::string name_;
  bool enabled_ = false;
  bool connected_ = false;
  standin::gamecontroller::GCController* controller_;
  int32_t profile_ = 0;  // 2 extended gamepad, 1 gamepad, 0 neither
  std::vector<GameInputControlCore*> cached_;
  std::vector<double> buffer_;
  uint32_t stride_ = 0;
  uint32_t numSamples_ = 0;
  int32_t sampleInterval_ = 0;
  uint32_t samplesTaken_ = 0;
  GCRoot<PlayerTimer> timer_;
  bool hasNewData_ = false;
  GCRootRC<ScriptObject> script_;
  std::shared_ptr<GameInputLink<GameInputDeviceCore>> link_;
};

class GameInputManager final : public CorePlayer::FrameInput {
 public:
  GameInputManager(CorePlayer* player, GameInputScript* script);
  ~GameInputManager() override;

  void pollFrame() override { poll(); }
  int32_t numDevices() const { return int32_t(devices_.size()); }
  // The main player's API level above 55.
  bool isSupported() const;
  GameInputDeviceCore* getDeviceAt(int32_t index) const;
  void poll();

  // The framework's notifications (public for tests).
  void controllerConnected(standin::gamecontroller::GCController* controller);
  void controllerDisconnected(standin::gamecontroller::GCController* controller);

 private:
  CorePlayer* player_;
  GameInputScript* script_;
  std::vector<std::unique_ptr<GameInputDeviceCore>> devices_;
  std::vector<std::unique_ptr<GameInputDeviceCore>> added_;
  std::vector<std::unique_ptr<GameInputDeviceCore>> removed_;
  uint64_t connectToken_ = 0;
  uint64_t disconnectToken_ = 0;
};

// The name a controller's vendor name becomes ("MFi Device" without one):
// bytes below 32 as spaces, above 126 as '?', '/' as '-'.
std::string gameInputDeviceName(const std::string* vendorName);

}  // namespace tq::ios
