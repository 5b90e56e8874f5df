#pragma once
// The process's audio session on this platform: its one-time set-up, the
// category that matches what sound is doing (media playback, voice with
// the microphone, ambient), the output route between the built-in speaker
// and the receiver or headphones, the route-change listener that tracks
// headphones, and the listeners that hear the system interrupt the
// session. It is the sound layer's AudioSessionPlatform: `install` puts
// it there at start-up.
//
// Calls come from the main thread, except the two callbacks the system
// makes on its own; a lock keeps the state whole between them.

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "sound/mixer/audio_session_policy.h"

namespace tq::ios {

class IosAudioSession final : public AudioSessionPlatform {
 public:
  static IosAudioSession& shared();
  // Makes it the sound layer's session.
  static void install();

  // AudioSessionPlatform.
  void initialize() override;
  void addRouteChangeListener() override;
  void setPlaybackMode(int32_t mode, bool speakerphone) override;
  void setSpeakerphone(bool speakerphone) override;
  void addInterruptionListener(AudioInterruptionListener listener, void* clientData) override;
  void removeInterruptionListener(AudioInterruptionListener listener, void* clientData) override;

  // Sets a category and its options: 1 when it was set with the options
  // wanted, 0 when only the route was applied (an input is open, or the
  // last option set was refused).
  int setAudioSessionCategory(const std::string& category);
  void applyOutputRoute();
  // The microphone's audio queue input: counted while it runs; when the
  // last one stops the mode's category comes back.
  void setPlayAndRecordCategory() override;
  void audioInputStarted() override;
  void audioInputStopped() override;

  // The system's callbacks.
  static void interruptionCallback(void* clientData, uint32_t state);
  static void routeChangeCallback(void* clientData, uint32_t reason);

  struct State {
    bool initialised = false;
    int32_t playbackMode = 0;
    bool speakerphone = false;
    bool headphones = false;
    int32_t openInputs = 0;
    bool routeListenerInstalled = false;
    size_t interruptionListeners = 0;
  };
  State state();
  // Tests: back to the first start (the system keeps its registrations, so
  // the route listener is not installed twice).
  void resetForTests();

 private:
  IosAudioSession() = default;
  static const char* categoryOfMode(int32_t mode);

  std::mutex lock_;
  State state_;
  std::vector<std::pair<AudioInterruptionListener, void*>> listeners_;
  bool systemRouteListener_ = false;
};

}  // namespace tq::ios
