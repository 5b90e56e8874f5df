/*
 * Pulls decoded frames from a sound and hands them to a writer as runs of interleaved stereo
 * floats. The decoder and position_ outlive a call, so a negative start, or one equal to
 * position_, carries on without reopening. Any other start reopens the decoder and skips forward
 * by decoding without a destination. Positions count decoded frames, while the length and the
 * result count frames after repetition.
 */
#include "sound/natives/sound_extractor.h"

#include <algorithm>
#include <cstring>

namespace tq::sound {

SoundExtractor::SoundExtractor(DecoderFactory factory) : factory_(std::move(factory)) {
  if (!factory_) factory_ = [](uint32_t codec) { return createSoundDecoder(codec); };
}

int64_t SoundExtractor::extract(SoundData& sound, double length, double startPosition, const FloatWriter& write) {
  // Written as a negated comparison so that a NaN length is refused too.
  if (sound.dataLength == 0 || !(length > 0) || !isKnownSoundCodec(sound.format)) return 0;
  // A start of 2^31 or more (or not a number) skips nothing.
  const bool continueOn = startPosition < 0;
  const int64_t start = continueOn ? position_ : (startPosition < 2147483648.0 ? int64_t(startPosition) : 0);
  const int32_t count = length >= 2147483647.0 ? 0x7FFFFFFF : int32_t(length);
  bool fresh = false;
  if (!decoder_) {
    decoder_ = factory_(soundCodecField(sound.format));
    if (!decoder_) return 0;
    fresh = true;
  }
  if (fresh || start != position_) {
    decoder_->open(&sound, true, false);
    int64_t skipped = 0;
    for (int64_t left = start; left > 0;) {
      const int32_t step = int32_t(std::min<int64_t>(left, 0x40000000));
      const int32_t got = decoder_->decode(nullptr, step);
      if (got <= 0) break;
      skipped += got;
      left -= got;
    }
    // Holds the frames really skipped, which is less than start when the sound ends first.
    position_ = skipped;
  }

  const int32_t shift = soundRateShift(sound.format);
  const int32_t repeat = 1 << shift;
  // Rounds down to whole decoded frames: with a shift of 2, a length of 1003 decodes 250 and
  // returns 1000.
  const int32_t wanted = count >> shift;
  const bool wide = soundIs16Bit(sound.format);
  const bool stereo = soundIsStereo(sound.format);
  constexpr float kScale = 1.0f / 32768;
  int32_t decoded = 0;
  int32_t held = 0;  // floats in run_
  while (decoded < wanted) {
    const int32_t got = decoder_->decode(buffer_, std::min(wanted - decoded, kBlockFrames));
    if (got <= 0) break;
    position_ += got;
    for (int32_t f = 0; f < got; ++f) {
      int32_t left, right;
      if (wide) {
        int16_t s[2];
        std::memcpy(s, buffer_ + f * (stereo ? 4 : 2), stereo ? 4 : 2);
        left = s[0];
        right = stereo ? s[1] : s[0];
      } else {
        const uint8_t* b = buffer_ + f * (stereo ? 2 : 1);
        // Unsigned bytes are centred on 128: 0 becomes -32768, 128 becomes 0 and 255 becomes
        // 32512.
        left = b[0] * 256 - 32768;
        right = stereo ? b[1] * 256 - 32768 : left;
      }
      // A frame (repeated at most eight times) always fits in an empty run.
      if (held + 2 * repeat > kRunFloats) {
        write(run_, held);
        held = 0;
      }
      for (int32_t k = 0; k < repeat; ++k) {
        run_[held++] = float(left) * kScale;
        run_[held++] = float(right) * kScale;
      }
    }
    decoded += got;
  }
  // Hands over the last, partly filled run; the writer's count is in floats, two per frame.
  if (held > 0) write(run_, held);
  return int64_t(decoded) << shift;
}

}  // namespace tq::sound
