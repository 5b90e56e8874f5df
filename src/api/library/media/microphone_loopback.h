// A microphone heard back: a consumer of the device whose packets wait for
// the player's thread (at most 64, older ones first to go) and play there
// through a stream audio player of their own, into the same output as net
// streams. Made by loop-back on (the script-3 setLoopBack, one per object)
// and by a clip's attachAudio (the script-2 microphones, one per clip).
// While it stands the device captures for it. Each player lists its
// loop-backs: when the player's script objects go, each stops while the
// globals (the devices, the stream players' registry) still stand.
//
// Only Nellymoser is heard: the stream player's speech path (Speex, G.711)
// drops its messages for now.
#pragma once

#include <deque>
#include <memory>

#include "platform/sync/critical_section.h"
#include "sound/input/microphone_device.h"
#include "sound/mixer/sound_transform_record.h"
#include "sound/stream/stream_audio_player.h"

namespace tq {
class CorePlayer;
}  // namespace tq

namespace api::natives {

class MicrophoneLoopBacks;

class MicrophoneLoopBack final : public tq::MicrophoneConsumer, private tq::StreamAudioHost {
 public:
  static constexpr size_t kMaxWaiting = 64;

  // Starts: the device takes the loop-back as a consumer.
  MicrophoneLoopBack(tq::CorePlayer* player, tq::MicrophoneDevice* device);
  // Stops: the device lets it go and the stream's end is played (unless
  // the player ended first, which stopped it already).
  ~MicrophoneLoopBack() override;
  MicrophoneLoopBack(const MicrophoneLoopBack&) = delete;
  MicrophoneLoopBack& operator=(const MicrophoneLoopBack&) = delete;

  // The player's thread: the packets waiting play, each with `transform`
  // after its sound when given (the script-3 microphone's, which governs
  // its loop-back; without one the player's transforms do).
  void play(const tq::SoundTransformRecord* transform);

  // The capture thread.
  void deliver(const tq::MicrophonePacket& packet) override;

  // The player's end (its list calls it).
  void playerEnding();

 private:
  void stop(bool endMessage);
  void unlist();

  // StreamAudioHost.
  int32_t timerMs() override;
  // The configuration's "Convert8kAnd16kAudio": speech is transcoded to PCM.
  bool convert8kAnd16kAudio() const override;
  tq::SoundTransformRecord globalSoundTransform() const override;
  tq::SoundTransformRecord timelineTransform(const void*, bool* hasDisplay) override;

  tq::CorePlayer* player_;
  tq::MicrophoneDevice* device_;
  std::weak_ptr<const void> deviceLifetime_;  // the globals'
  std::unique_ptr<tq::StreamAudioPlayer> stream_;
  MicrophoneLoopBacks* list_ = nullptr;  // while listed
  std::weak_ptr<const void> listLifetime_;
  tq::TMutex waitingLock_;
  bool playing_ = false;
  std::deque<tq::MicrophonePacket> waiting_;
};

}  // namespace api::natives
