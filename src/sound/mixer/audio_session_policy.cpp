// The audio session policy over the session stand-in.

#include "sound/mixer/audio_session_policy.h"

#include <mutex>

#include "standin/avfoundation/audio_session.h"

namespace tq {

namespace av = standin::avfoundation;

namespace {
std::mutex& stateLock() {
  static std::mutex m;
  return m;
}
AudioSessionState& state() {
  static AudioSessionState s;
  return s;
}

void routeChanged(void*, uint32_t reason) {
  {
    std::lock_guard<std::mutex> lock(stateLock());
    if (reason == av::kRouteChangeNewDeviceAvailable) state().headphonesConnected = true;
    else if (reason == av::kRouteChangeOldDeviceUnavailable) state().headphonesConnected = false;
    else return;
  }
  updateSpeakerOverride();
}
}  // namespace

AudioSessionState audioSessionState() {
  std::lock_guard<std::mutex> lock(stateLock());
  return state();
}

void setAudioSessionSpeakerphone(bool use) {
  std::lock_guard<std::mutex> lock(stateLock());
  state().speakerphoneForVoice = use;
}

void setAudioSessionMode(int32_t mode) {
  std::lock_guard<std::mutex> lock(stateLock());
  state().categoryChosen = true;
  state().playbackMode = mode;
}

void setAudioSessionMicrophoneInputs(int32_t count) {
  std::lock_guard<std::mutex> lock(stateLock());
  state().microphoneInputs = count;
}

void initializeAudioSession() {
  std::lock_guard<std::mutex> lock(stateLock());
  if (state().initialised) return;
  state().initialised = true;
}

void addAudioRouteChangeListener() {
  {
    std::lock_guard<std::mutex> lock(stateLock());
    if (state().routeListenerAdded) return;
    state().routeListenerAdded = true;
  }
  av::addAudioRouteChangeListener(routeChanged, nullptr);
}

void setAudioSessionCategory() {
  AudioSessionState s = audioSessionState();
  if (s.microphoneInputs == 0) {
    av::AVAudioSession& session = av::AVAudioSession::sharedInstance();
    switch (s.playbackMode) {
      case 0: session.setCategory(av::AVAudioSessionCategoryPlayback); break;
      case 1: session.setCategory(av::AVAudioSessionCategoryPlayAndRecord, av::AVAudioSessionCategoryOptionAllowBluetooth); break;
      case 2: session.setCategory(av::AVAudioSessionCategoryAmbient); break;
      default: break;
    }
  }
  updateSpeakerOverride();
}

void updateSpeakerOverride() {
  AudioSessionState s = audioSessionState();
  av::AVAudioSession& session = av::AVAudioSession::sharedInstance();
  bool speaker = s.playbackMode == 1 && s.speakerphoneForVoice && !s.headphonesConnected;
  session.overrideOutputAudioPort(speaker ? av::AVAudioSessionPortOverrideSpeaker : av::AVAudioSessionPortOverrideNone);
}

void resetAudioSessionState() {
  bool listener;
  {
    std::lock_guard<std::mutex> lock(stateLock());
    listener = state().routeListenerAdded;
    state() = AudioSessionState{};
    state().routeListenerAdded = listener;
  }
}

}  // namespace tq
