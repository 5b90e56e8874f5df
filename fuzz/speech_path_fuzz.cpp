// Fuzzes the stream audio player's speech path on hostile messages: each
// record of the input is one message (G.711 A-law or mu-law, Speex, or a
// Nellymoser / PCM byte that resets the player), whose time stamp moves by
// the record's delta (up to 10^6 ms), followed by device pulls. Every
// fourth record goes through the transcoder instead. Never a crash or a
// leak; a pull gives at most one span of its codec and never more than
// its buffer holds; the concealment count stays within its bound.
//
// Record: a control byte (bits 0-1: the format, bit 2: transcode, bits
// 3-5: pulls after it, bit 6: a time jump of 10^6 ms, bit 7: a buffer too
// small for a pull), a length byte, then that many payload bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "fuzz_check.h"
#include "sound/codecs/sound_format.h"
#include "sound/stream/stream_audio_player.h"

namespace {

class Device final : public tq::AudioOutputDevice {
 public:
  bool open() override { return true; }
  void stop() override {}
  void close() override {}
  void pause() override { paused = true; }
  void resume() override { paused = false; }
  bool isPaused() const override { return paused; }
  void enqueue(tq::StreamAudioBuffer* b) override { queued.push_back(b); }
  bool paused = false;
  std::vector<tq::StreamAudioBuffer*> queued;
};

class Host final : public tq::StreamAudioHost {
 public:
  int32_t timerMs() override { return now; }
  std::unique_ptr<tq::AudioOutputDevice> createDevice(tq::StreamAudioDeviceOwner*) override {
    auto d = std::make_unique<Device>();
    device = d.get();
    return d;
  }
  int32_t now = 0;
  Device* device = nullptr;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tq;
  Host host;
  StreamAudioPlayer player(&host, nullptr, nullptr);
  const uint8_t formats[4] = {uint8_t(soundFormatWord(kCodecAlaw, 0, true, false)),
                              uint8_t(soundFormatWord(kCodecUlaw, 0, true, false)),
                              uint8_t(soundFormatWord(kCodecSpeex, 0, true, false)),
                              uint8_t(soundFormatWord(kCodecNellymoser8k, 0, true, false))};
  uint32_t stamp = 0;
  size_t at = 0;
  std::vector<uint8_t> m, converted;
  while (at + 2 <= size) {
    const uint8_t control = data[at];
    const size_t length = std::min<size_t>(data[at + 1], size - at - 2);
    m.assign(data + at + 2, data + at + 2 + length);
    at += 2 + length;
    m.insert(m.begin(), formats[control & 3]);
    stamp += (control & 0x40) ? 1000000 : 20;
    host.now += 20;
    if (control & 4) {
      player.transcode(m.data(), uint32_t(m.size()), &converted);
      if (!converted.empty()) fuzz::check(converted[0] == 6 || converted[0] == 10);
    } else {
      player.playMessage(m.data(), uint32_t(m.size()), stamp, 1, nullptr, nullptr);
    }
    // Buffers the player queued for ordinary sound are played.
    if (host.device)
      for (StreamAudioBuffer* b : host.device->queued) player.bufferDone(b);
    if (host.device) host.device->queued.clear();
    for (int pull = 0; pull < ((control >> 3) & 7); ++pull) {
      const int32_t bytes = (control & 0x80) ? 100 : 1280;
      StreamAudioBuffer* b = player.takeBuffer(bytes);
      if (!b) break;
      const int32_t n = player.fillFromJitterBuffer(b);
      fuzz::check(n <= 320);
      fuzz::check(b->size <= b->capacity);
      if (n > 0) {
        player.bufferDone(b);
      } else {
        player.returnUnused(b);
      }
    }
    fuzz::check(player.lostCount() <= 6);
  }
  return 0;
}
