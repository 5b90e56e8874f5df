#pragma once
// The sound format word and the record that describes one sound's samples.
//
// Word layout: bit 0 stereo, bit 1 16-bit, bits 2-3 rate index (5512, 11025,
// 22050, 44100 Hz), bits 4-15 codec id, bits 16-31 zero. The low byte is the
// movie format's sound format byte.

#include <cstdint>

namespace tq {

enum SoundCodec : uint32_t {
  kCodecPcm = 0,
  kCodecAdpcm = 1,
  kCodecMp3 = 2,
  kCodecPcmLittleEndian = 3,
  kCodecNellymoser16k = 4,
  kCodecNellymoser8k = 5,
  kCodecNellymoser = 6,
  kCodecAlaw = 7,
  kCodecUlaw = 8,
  kCodecAac = 10,
  kCodecSpeex = 11,
  kCodecScript = 16,
};

inline constexpr uint32_t soundFormatWord(uint32_t codec, uint32_t rateIndex, bool sixteenBit, bool stereo) {
  return (codec << 4) | ((rateIndex & 3) << 2) | (sixteenBit ? 2u : 0u) | (stereo ? 1u : 0u);
}
inline constexpr uint32_t soundCodecField(uint32_t format) { return format & 0xFFF0; }
inline constexpr uint32_t soundCodecId(uint32_t format) { return (format >> 4) & 0xFFF; }
inline constexpr bool soundIsStereo(uint32_t format) { return (format & 1) != 0; }
inline constexpr bool soundIs16Bit(uint32_t format) { return (format & 2) != 0; }
inline constexpr uint32_t soundRateIndex(uint32_t format) { return (format >> 2) & 3; }
inline constexpr int32_t soundRateShift(uint32_t format) { return 3 - int32_t(soundRateIndex(format)); }
inline constexpr int32_t soundRateHz(uint32_t format) {
  constexpr int32_t rates[4] = {5512, 11025, 22050, 44100};
  return rates[soundRateIndex(format)];
}
inline constexpr int32_t soundChannels(uint32_t format) { return soundIsStereo(format) ? 2 : 1; }
inline constexpr int32_t soundBytesPerFrame(uint32_t format) {
  return (soundIsStereo(format) ? 2 : 1) << (soundIs16Bit(format) ? 1 : 0);
}
// The silence value of one sample byte: 0 for 16-bit, 0x80 for 8-bit.
inline constexpr uint8_t soundSilenceByte(uint32_t format) { return uint8_t(~(format << 6) & 0x80); }
// Ids 0 to 8, 10 and 11.
inline constexpr bool isKnownSoundCodec(uint32_t format) {
  uint32_t id = soundCodecId(format);
  return id < 12 && ((0xDFFu >> id) & 1) != 0;
}

// One sound's samples. Owners (a movie's sound definition, a stream, a loaded
// or generated sound) may embed it first in a larger record.
struct SoundData {
  uint32_t format = 0;
  void* owner = nullptr;        // who owns the bytes; decoders never look
  uint32_t sampleCount = 0;     // frames declared; lowered by measureSoundData
  const uint8_t* data = nullptr;
  int32_t dataLength = 0;
  int32_t seekSamples = 0;      // MP3: frames dropped at the start
  bool dataComplete = false;    // a progressively loaded sound has all bytes
  bool dataStarved = false;     // playback ran out before dataComplete
  int32_t streamBlockSamples = 0;  // stream sounds: frames per timeline frame
  bool scanOnOpen = false;      // scan-all flag when a stream channel opens
  double measuredFrames = 0;
  bool dataMayMove = false;     // the owner may move `data` between decodes
};

// Frames the data holds (sets measuredFrames; lowers sampleCount to them).
void measureSoundData(SoundData& sound);

}  // namespace tq
