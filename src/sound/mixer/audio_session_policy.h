#pragma once
// The process's audio session as the sound layer sees it: the platform
// layer (which sits above sound) installs its session here at start-up;
// the mixer output and the stream audio devices call it when output
// starts, when the playback mode or the speakerphone flag changes and to
// hear interruptions. Without an installed session (the sound layer's own
// tests) categories and routes are left alone and interruption listeners
// go straight to the audio stand-in's session.

#include <cstdint>

namespace tq {

using AudioInterruptionListener = void (*)(void* clientData, uint32_t state);

class AudioSessionPlatform {
 public:
  virtual ~AudioSessionPlatform() = default;
  // Once per process (later calls do nothing).
  virtual void initialize() = 0;
  // Once per process: the route-change listener.
  virtual void addRouteChangeListener() = 0;
  // The mixer output's playback mode (0 media, 1 voice, 2 ambient) and its
  // speakerphone flag: stored, the mode's category set, the route applied.
  virtual void setPlaybackMode(int32_t mode, bool speakerphone) = 0;
  // The speakerphone flag alone: stored and the route applied.
  virtual void setSpeakerphone(bool speakerphone) = 0;
  // Interruptions of the session: state 1 began, 0 ended.
  virtual void addInterruptionListener(AudioInterruptionListener listener, void* clientData) = 0;
  virtual void removeInterruptionListener(AudioInterruptionListener listener, void* clientData) = 0;
  // The microphone's input queues: the play-and-record category asked
  // before one starts; each running one counted, and when the last stops
  // the playback mode's category comes back (mode 1 keeps it). Nothing
  // without an installed session.
  virtual void setPlayAndRecordCategory() {}
  virtual void audioInputStarted() {}
  virtual void audioInputStopped() {}
};

// The installed session (null: none; the sound layer's fallback is used).
void setAudioSessionPlatform(AudioSessionPlatform* platform);
AudioSessionPlatform& audioSessionPlatform();

}  // namespace tq
