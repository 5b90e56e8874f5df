#pragma once
// The decoder of script-generated sound (codec 16): a ring of 44.1 kHz
// 16-bit stereo frames that "sampleData" listeners fill on the player's
// thread and the mixer drains on its decode thread, under the decoder's
// own lock. The ring is allocated once (one second) and never resized;
// only the part in use (the ring length) grows with the largest block a
// listener has supplied.
#include <atomic>
#include <cstdint>
#include <memory>

#include "platform/sync/critical_section.h"
#include "sound/codecs/sound_decoder.h"

namespace tq::sound {

class ScriptSoundDecoder final : public SoundDecoder {
 public:
  static constexpr int32_t kRingFrames = 44100;
  // The ring length before the first push: a value no pushed length takes.
  static constexpr int32_t kUnsized = 88200;

  ScriptSoundDecoder();

  int32_t decode(void* dest, int32_t frames, int32_t* timeStamp = nullptr) override;
  int32_t availableFrames() override;
  void reset(SoundData* sound, bool restart) override;

  // Stores `bytes / 8` frames of two floats each (left, right) read from
  // `data` in the given byte order; `mixerFrames` (the mixer's frames per
  // block times its block count) is the least ring length.
  void pushSamples(const uint8_t* data, uint32_t bytes, bool bigEndian, int32_t mixerFrames);
  // The frames the listeners have produced up to the one they write next:
  // delivered + buffered - pending.
  double position();

  // Read without the lock by the pump (one writer).
  bool ended() const { return ended_.load(); }
  void setEnded() { ended_.store(true); }
  int32_t ringLength() const { return ringLength_.load(); }
  int32_t largestPush() const { return largestPush_; }

  // The ring length a largest push of `frames` asks for (before the
  // mixer's floor and the ring's size).
  static int32_t ringLengthFor(int32_t largestPush, int32_t mixerFrames);

 private:
  int32_t bufferedLocked() const;

  TMutex lock_;
  std::unique_ptr<int16_t[]> ring_;
  int64_t pending_ = 0;
  int64_t delivered_ = 0;
  std::atomic<bool> ended_{false};
  int32_t write_ = 0;
  int32_t read_ = 0;
  std::atomic<int32_t> ringLength_{kUnsized};
  int32_t largestPush_ = 0;
};

// Installs the factory that gives codec 16 this decoder (process-wide;
// idempotent).
void installScriptSoundDecoder();

}  // namespace tq::sound
