#pragma once
// `extract`'s decoding: a sound's samples as 32-bit float stereo frames at
// 44.1 kHz (each frame of a lower rate repeated), through a decoder the
// extractor keeps, so calls with a negative start continue where the last
// one stopped and any other start reopens the decoder.
//
// The security check and the byte array are the native's: the floats go
// to a writer it gives, a run of them at a time (the native writes each
// run into the array in its endianness with one write).

#include <cstdint>
#include <functional>
#include <memory>

#include "sound/codecs/sound_decoder.h"
#include "sound/codecs/sound_format.h"

namespace tq::sound {

class SoundExtractor {
 public:
  // Left, right, left, ... : `count` floats, a whole number of frames.
  using FloatWriter = std::function<void(const float* samples, int32_t count)>;
  // The decoder maker (the player's; createSoundDecoder by default).
  using DecoderFactory = std::function<std::unique_ptr<SoundDecoder>(uint32_t codecField)>;

  explicit SoundExtractor(DecoderFactory factory = nullptr);

  // Frames written at 44.1 kHz; 0 without data, for a length of 0 or less,
  // an unknown codec, or no decoder for it.
  int64_t extract(SoundData& sound, double length, double startPosition, const FloatWriter& write);
  // In frames at the sound's own rate.
  int64_t position() const { return position_; }

 private:
  static constexpr int32_t kBlockFrames = 2048;
  DecoderFactory factory_;
  std::unique_ptr<SoundDecoder> decoder_;
  int64_t position_ = 0;
  static constexpr int32_t kRunFloats = 1024;
  uint8_t buffer_[kBlockFrames * 4] = {};
  float run_[kRunFloats] = {};
};

}  // namespace tq::sound
