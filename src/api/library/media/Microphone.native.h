// The native half of Microphone: an object bound to one microphone device
// of the process's microphone service (sound/input), or to none when
// script constructed it itself (every native is then inert).
//
// Capture runs while the object has a "sampleData" listener or its
// loop-back is on (the device's consumer count). A player interval timer,
// running while the object has "sampleData", "activity" or "status"
// listeners, turns what the capture thread left into events on the
// player's thread: the copied samples as floats in one "sampleData" event
// (position = frames captured before them), an "activity" event when the
// device's silence changed, and one "status" "Microphone.Unavailable"
// when the capture wanted to run and the input could not be opened.
//
// Loop-back keeps the capture running; playing the packets on the running
// timeline is not built yet (the packets are dropped).
#pragma once

#include <cstdint>
#include <memory>

#include "api/library/events/Events.native.h"
#include "api_handles.h"
#include "sound/mixer/sound_transform_record.h"
#include "vm/exec/pc/builtin_handles.h"
#include "vm/core/model/class_closure.h"

namespace tq {
class MicrophoneDevice;
class PlayerTimer;
}  // namespace tq

namespace api::natives {

class MicrophoneLoopBack;

class MicrophoneObject final : public EventDispatcherObject {
 public:
  MicrophoneObject(tq::DispatchTable* table, tq::ScriptObject* delegate);
  ~MicrophoneObject() override;
  bool gcTrace(tq::Collector* c, size_t cursor) override;

  // Binds the object to the device (null: inert).
  // `generation`: the microphone service's pause generation at the bind
  // (a later pause of every microphone makes the object unavailable).
  void bind(tq::MicrophoneDevice* device, uint32_t generation);
  tq::MicrophoneDevice* device() const { return device_; }
  // The device while the player's globals keep it (null once they let it
  // go, after a pause of every microphone, or for an inert object).
  tq::MicrophoneDevice* liveDevice() {
    checkPaused();
    return deviceLifetime_.expired() ? nullptr : device_;
  }

  void addEventListener(tq::String* type, tq::pc::ObjectHandle listener, bool useCapture, int32_t priority,
                        bool useWeakReference);
  void removeEventListener(tq::String* type, tq::pc::ObjectHandle listener, bool useCapture);

  double get_gain();
  void set_gain(double value);
  int32_t get_rate();
  void set_rate(int32_t value);
  tq::String* get_codec();
  void set_codec(tq::String* value);
  int32_t get_framesPerPacket();
  void set_framesPerPacket(int32_t value);
  int32_t get_encodeQuality();
  void set_encodeQuality(int32_t value);
  int32_t get_noiseSuppressionLevel();
  void set_noiseSuppressionLevel(int32_t value);
  bool get_enableVAD();
  void set_enableVAD(bool value);
  double get_activityLevel();
  bool get_muted();
  int32_t get_index();
  tq::String* get_name();
  double get_silenceLevel();
  int32_t get_silenceTimeout();
  bool get_useEchoSuppression();
  api::glint_media::SoundTransform get_soundTransform();
  void set_soundTransform(api::glint_media::SoundTransform value);
  tq::pc::Value get_enhancedOptions();
  void set_enhancedOptions(tq::pc::Value) {}
  void setSilenceLevel(double silenceLevel, int32_t timeout);
  void setUseEchoSuppression(bool useEchoSuppression);
  void setLoopBack(bool state);
  void requestPermission();

  // The timer's tick: the events due.
  void poll();
  void timerDropped(tq::PlayerTimer* timer);

 private:
  class Consumer;
  // PermissionError 3800 naming "Microphone" unless the microphone is
  // granted.
  void requirePermission();
  void updateTimer();
  void updateCapture();
  void dispatchSampleData();
  // After every microphone was paused the object lets its device go and
  // turns inert; content above version 11 hears "Microphone.Unavailable".
  void checkPaused();

  tq::MicrophoneDevice* device_ = nullptr;
  std::weak_ptr<const void> deviceLifetime_;  // expired once the device is gone
  std::unique_ptr<Consumer> listener_;  // the permission answer's
  tq::GCMember<tq::PlayerTimer> timer_;
  tq::GCMemberRC<tq::ScriptObject> samples_;
  int32_t sampleListeners_ = 0;
  int32_t activityListeners_ = 0;
  int32_t statusListeners_ = 0;
  tq::SoundTransformRecord transform_;  // 100, 100, 0, 0, 100 (unchanged)
  std::unique_ptr<MicrophoneLoopBack> loop_;  // while loop-back is on
  bool silent_ = true;
  bool wasCapturing_ = false;
  bool unavailableSent_ = false;
  uint32_t generation_ = 0;
  bool unavailablePending_ = false;
};

// The class object: the statics over the process's microphone service.
// isSupported answers true (a device without a microphone lists none).
class MicrophoneClass final : public tq::ClassClosure {
 public:
  MicrophoneClass(tq::DispatchTable* table, tq::ScriptObject* delegate) : ClassClosure(table, delegate) {}
  bool get_isSupported();
  builtin::Array get_names();
  tq::String* get_permissionStatus();
  api::glint_media::Microphone getMicrophone(int32_t index);
  api::glint_media::Microphone getEnhancedMicrophone(int32_t index);
  // Made once (for the microphone) and kept.
  api::glint_permissions::PermissionManager get_permissionManager();
  bool gcTrace(tq::Collector* c, size_t cursor) override;

 private:
  api::glint_media::Microphone lookup(int32_t index, bool enhanced);
  tq::GCMemberRC<tq::ScriptObject> permissionManager_;
};

}  // namespace api::natives
