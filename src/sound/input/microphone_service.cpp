// The platform microphone service (microphone_service.h).
#include "sound/input/microphone_service.h"

#include "sound/mixer/sound_mixer_host.h"
#include "standin/audiotoolbox/microphone_input.h"

namespace tq {

int32_t MicrophoneService::count() const { return standin::audiotoolbox::microphoneInputAvailable() ? 1 : 0; }

// An index at or past count() gives an empty string, so with no microphone even index 0 has no
// name.
std::string MicrophoneService::name(int32_t index) const {
  return index >= 0 && index < count() ? kName : std::string();
}

MicrophoneDevice* MicrophoneService::findByIndex(int32_t index) {
  MutexLocker lock(lock_);
  for (const auto& d : devices_)
    if (d->index() == index) return d.get();
  return nullptr;
}

// Gain and echo suppression count only when the record is made: after findOrCreate(0, 80, true), a
// call with (0, 10, false) answers the same device, still at gain 80. The search and the push
// share one hold of the lock, so two threads cannot both add a record for one index.
MicrophoneDevice* MicrophoneService::findOrCreate(int32_t index, double gain, bool echoSuppression) {
  if (index < 0 || index >= count()) return nullptr;
  MutexLocker lock(lock_);
  for (const auto& d : devices_)
    if (d->index() == index) return d.get();
  // The records live on the heap, so pointers handed out earlier stay valid when the vector grows.
  devices_.push_back(std::make_unique<MicrophoneDevice>(index, name(index), gain, echoSuppression));
  return devices_.back().get();
}

bool MicrophoneService::setVoiceProcessing(bool on) {
  // The exchange reads and sets in one step: of two threads asking for the same change at once,
  // one sees the old value and pauses, and the other answers false.
  if (voiceProcessing_.exchange(on) == on) return false;
  ++pauses_;
  // The devices outlive this call (kept while the globals live); the
  // pause runs outside the list's lock, since stopping a capture waits.
  std::vector<MicrophoneDevice*> devices;
  {
    MutexLocker lock(lock_);
    for (const auto& d : devices_) devices.push_back(d.get());
  }
  for (MicrophoneDevice* d : devices) d->pauseConsumers();
  return true;
}

MicrophoneService* getMicrophoneService(SoundMixerHost& globals) {
  MutexLocker lock(&globals.soundMixerLock());
  auto* service = static_cast<MicrophoneService*>(globals.microphoneService());
  if (!service) {
    auto made = std::make_unique<MicrophoneService>();
    service = made.get();
    globals.setMicrophoneService(std::move(made));
  }
  return service;
}

}  // namespace tq
