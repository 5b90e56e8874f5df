#pragma once
// The platform microphone service, one per process in the player's
// globals (getMicrophoneService): how many microphones the device has and
// their names, and the process-wide list of MicrophoneDevice records (one
// per device index, made on first need and kept while the globals live).
//
// The device has one microphone, "iOSMicrophone", when the host has one
// (standin/audiotoolbox: a --mic-input file), and none otherwise, so a
// headless run without it lists no microphone.
//
// The mode switch between plain and enhanced microphones pauses them all:
// the voice-processing input itself is not built, so both modes capture
// from the same queue input.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/globals/globals_platform.h"
#include "platform/sync/critical_section.h"
#include "sound/input/microphone_device.h"

namespace tq {

class SoundMixerHost;

class MicrophoneService final : public GlobalsService {
 public:
  static constexpr const char* kName = "iOSMicrophone";

  int32_t count() const;
  // The name of every index below count(); empty otherwise.
  std::string name(int32_t index) const;
  // The default microphone when the settings name none: the first.
  int32_t defaultDeviceIndex() const { return 0; }

  // The record of an index, or null.
  MicrophoneDevice* findByIndex(int32_t index);
  // The record of an index in 0 .. count() - 1, made with that gain and
  // echo suppression when there is none yet; null for another index.
  MicrophoneDevice* findOrCreate(int32_t index, double gain, bool echoSuppression);

  // The mode the microphones are asked in: enhanced (voice processing)
  // or not. A change pauses every microphone of the process (each
  // device's consumers hear an empty packet and are let go) and counts a
  // new generation; answers whether it changed.
  bool setVoiceProcessing(bool on);
  bool voiceProcessing() const { return voiceProcessing_.load(); }
  // Objects bound before the last change are unavailable.
  uint32_t pauseGeneration() const { return pauses_.load(); }

 private:
  std::atomic<bool> voiceProcessing_{false};
  std::atomic<uint32_t> pauses_{0};
  TMutex lock_;
  std::vector<std::unique_ptr<MicrophoneDevice>> devices_;
};

// The process's service, made in the globals' slot under their lock.
MicrophoneService* getMicrophoneService(SoundMixerHost& globals);

}  // namespace tq
