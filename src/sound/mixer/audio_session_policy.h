#pragma once
// The process's audio session state and the category and speaker-override
// policy that the mixer output (and later the microphone devices) apply to
// the shared session.

#include <cstdint>

namespace tq {

struct AudioSessionState {
  bool headphonesConnected = false;
  bool categoryChosen = false;
  int32_t playbackMode = 0;  // 0 media, 1 voice, 2 ambient
  bool speakerphoneForVoice = false;
  int32_t microphoneInputs = 0;
  bool initialised = false;
  bool routeListenerAdded = false;
};

// A copy of the state (the state has its own lock).
AudioSessionState audioSessionState();
void setAudioSessionSpeakerphone(bool use);
void setAudioSessionMode(int32_t mode);
void setAudioSessionMicrophoneInputs(int32_t count);

// Once per process.
void initializeAudioSession();
// Once per process: the route-change handler that keeps the headphones flag
// and updates the override.
void addAudioRouteChangeListener();
// The category of the playback mode; while a microphone input is open only
// the override is updated.
void setAudioSessionCategory();
// Voice mode with the speakerphone flag and no headphones routes to the
// speaker; otherwise the override is released.
void updateSpeakerOverride();
// Tests.
void resetAudioSessionState();

}  // namespace tq
