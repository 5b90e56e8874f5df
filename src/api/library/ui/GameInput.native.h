// The native halves of GameInput, GameInputDevice and GameInputControl over
// the player's game input manager (ios/game_input). The manager is made
// for the main player when it starts (`installGameInput`) and polled every
// processed frame; these natives check arguments, keep the sample cache
// within its 32000 bytes and map the platform's devices and controls to
// their script objects.
//
// A device or control object reaches its core through the core's link,
// which the core clears when it goes: an object kept after its controller
// left answers as one without a device, and the natives that need an
// enabled device raise IOError 2037 (a control's value too).
#pragma once

#include <cstdint>
#include <memory>

#include "api/library/events/Events.native.h"
#include "api_handles.h"
#include "ios/game_input/game_input_manager.h"
#include "vm/core/model/class_closure.h"

namespace tq {
class CorePlayer;
}

namespace api::natives {

class GameInputObject final : public EventDispatcherObject {
 public:
  GameInputObject(tq::DispatchTable* table, tq::ScriptObject* delegate) : EventDispatcherObject(table, delegate) {}
  void _init();
};

class GameInputClass final : public tq::ClassClosure {
 public:
  GameInputClass(tq::DispatchTable* table, tq::ScriptObject* delegate) : ClassClosure(table, delegate) {}
  bool get_isSupported();
  int32_t get_numDevices();
  api::glint_ui::GameInputDevice getDeviceAt(int32_t index);
};

class GameInputDeviceObject final : public tq::ScriptObject {
 public:
  GameInputDeviceObject(tq::DispatchTable* table, tq::ScriptObject* delegate) : ScriptObject(table, delegate) {}
  api::glint_ui::GameInputControl getControlAt(int32_t index);
  int32_t get_numControls();
  void startCachingSamples(int32_t numSamples, tq::pc::Value controls);
  int32_t get_sampleInterval();
  void set_sampleInterval(int32_t value);
  void stopCachingSamples();
  int32_t getCachedSamples(tq::pc::ObjectHandle data, bool append);
  bool get_enabled();
  void set_enabled(bool value);
  tq::String* get_id();
  tq::String* get_name();

  void attach(tq::ios::GameInputDeviceCore* core) { link_ = core->link(); }
  tq::ios::GameInputDeviceCore* core() const { return link_ ? link_->core : nullptr; }

 private:
  // IOError 2037 unless the device is there and enabled.
  tq::ios::GameInputDeviceCore* enabledCore();
  std::shared_ptr<tq::ios::GameInputLink<tq::ios::GameInputDeviceCore>> link_;
};

class GameInputDeviceClass final : public tq::ClassClosure {
 public:
  GameInputDeviceClass(tq::DispatchTable* table, tq::ScriptObject* delegate) : ClassClosure(table, delegate) {}
};

class GameInputControlObject final : public EventDispatcherObject {
 public:
  GameInputControlObject(tq::DispatchTable* table, tq::ScriptObject* delegate)
      : EventDispatcherObject(table, delegate) {}
  double get_value();
  double get_minValue();
  double get_maxValue();
  api::glint_ui::GameInputDevice get_device();
  tq::String* get_id();

  void attach(tq::ios::GameInputControlCore* core) {
    link_ = core->link();
    attached_ = true;
  }
  tq::ios::GameInputControlCore* control() const { return link_ ? link_->core : nullptr; }

 private:
  std::shared_ptr<tq::ios::GameInputLink<tq::ios::GameInputControlCore>> link_;
  bool attached_ = false;
};

class GameInputControlClass final : public tq::ClassClosure {
 public:
  GameInputControlClass(tq::DispatchTable* table, tq::ScriptObject* delegate) : ClassClosure(table, delegate) {}
};

}  // namespace api::natives

namespace tq::api_library {

// Makes the main player's game input manager (polled every processed frame,
// dropped at its close). Workers have none.
void installGameInput(CorePlayer* player);

}  // namespace tq::api_library
