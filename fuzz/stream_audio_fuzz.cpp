// A net stream's audio messages of any bytes through the stream audio
// player and a device that gives every buffer back at once: any format
// byte, length, time stamp and stream id (the loop-back's trailing
// transform included). The player must stay inside each message and keep
// its queue accounting whole.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "sound/stream/stream_audio_player.h"

namespace {

class PlayingDevice final : public tq::AudioOutputDevice {
 public:
  explicit PlayingDevice(tq::StreamAudioDeviceOwner* owner) : owner_(owner) {}
  bool open() override { return true; }
  void stop() override {}
  void close() override {}
  void pause() override { paused_ = true; }
  void resume() override { paused_ = false; }
  bool isPaused() const override { return paused_; }
  void enqueue(tq::StreamAudioBuffer* b) override {
    if (b->size < 0 || b->size > b->capacity) std::abort();
    owner_->bufferDone(b);
  }

 private:
  tq::StreamAudioDeviceOwner* owner_;
  bool paused_ = false;
};

class Host final : public tq::StreamAudioHost {
 public:
  int32_t timerMs() override { return now += 7; }
  tq::SoundTransformRecord timelineTransform(const void*, bool* hasDisplay) override {
    *hasDisplay = true;
    return {};
  }
  std::unique_ptr<tq::AudioOutputDevice> createDevice(tq::StreamAudioDeviceOwner* owner) override {
    return std::make_unique<PlayingDevice>(owner);
  }
  int32_t now = 1;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Host host;
  tq::StreamAudioPlayer player(&host, nullptr, nullptr);
  int timeline = 0;
  // Messages: a 2-byte length, a flags byte (bit 0: the loop-back's stream
  // id), then that many payload bytes.
  size_t at = 0;
  uint32_t stamp = 0;
  while (at + 3 <= size) {
    const uint32_t length = uint32_t(data[at] | data[at + 1] << 8) % 4096;
    const bool trailer = data[at + 2] & 1;
    at += 3;
    const size_t take = std::min<size_t>(length, size - at);
    std::vector<uint8_t> payload(data + at, data + at + take);  // exactly the message's bytes
    at += take;
    player.playMessage(payload.empty() ? nullptr : payload.data(), uint32_t(payload.size()), stamp,
                       trailer ? tq::StreamAudioPlayer::kTransformTrailerStream : 1, &timeline, nullptr);
    stamp += 20;
    if (player.queuedMs() < 0) std::abort();
    player.position();
  }
  return 0;
}
