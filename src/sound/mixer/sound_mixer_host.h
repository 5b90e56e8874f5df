// The small interface through which the process-wide mixer output reaches
// the player's globals: the lock it is made under and the slot that owns it.
// Sound sits below the player and includes none of its headers; the player's
// globals (player/core/globals/core_globals.h) implement this, and a test
// host stands in for them here.
#pragma once

#include <memory>

namespace tq {

class GlobalsService;
class PlatformCriticalSection;

class SoundMixerHost {
 public:
  // The process globals' lock (recursive): getSoundMixer holds it while it
  // looks for the mixer and makes it.
  virtual PlatformCriticalSection& soundMixerLock() = 0;
  // The owned slot of the mixer output; null until one is made.
  virtual GlobalsService* soundMixerService() = 0;
  virtual void setSoundMixerService(std::unique_ptr<GlobalsService> mixer) = 0;
  // The owned slot of the stream audio players' registry (made under the
  // same lock on first use); null until then.
  virtual GlobalsService* streamAudioService() = 0;
  virtual void setStreamAudioService(std::unique_ptr<GlobalsService> registry) = 0;
  // The owned slot of the platform microphone service (sound/input), made
  // under the same lock on first use; null until then.
  virtual GlobalsService* microphoneService() = 0;
  virtual void setMicrophoneService(std::unique_ptr<GlobalsService> service) = 0;

 protected:
  ~SoundMixerHost() = default;
};

}  // namespace tq
