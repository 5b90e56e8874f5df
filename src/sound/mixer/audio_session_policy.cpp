// The installed audio session, or the fallback that only passes
// interruption listeners to the audio stand-in's session.

#include "sound/mixer/audio_session_policy.h"

#include <atomic>

#include "standin/audiotoolbox/audio_queue.h"

namespace tq {

namespace at = standin::audiotoolbox;

namespace {

class FallbackSession final : public AudioSessionPlatform {
 public:
  void initialize() override {}
  void addRouteChangeListener() override {}
  void setPlaybackMode(int32_t, bool) override {}
  void setSpeakerphone(bool) override {}
  void addInterruptionListener(AudioInterruptionListener listener, void* clientData) override {
    at::addAudioInterruptionListener(listener, clientData);
  }
  void removeInterruptionListener(AudioInterruptionListener listener, void* clientData) override {
    at::removeAudioInterruptionListener(listener, clientData);
  }
};

FallbackSession gFallback;
std::atomic<AudioSessionPlatform*> gInstalled{nullptr};

}  // namespace

// The pointer is stored, not owned. The session must outlive its use by callers that got a
// reference from audioSessionPlatform(), even after another one or null is installed.
void setAudioSessionPlatform(AudioSessionPlatform* platform) { gInstalled.store(platform); }

AudioSessionPlatform& audioSessionPlatform() {
  // One load serves both the test and the dereference, so a session cleared by another thread in
  // between cannot turn the result into a null reference.
  AudioSessionPlatform* p = gInstalled.load();
  return p ? *p : gFallback;
}

}  // namespace tq
