#include "media/video/audio_stage.h"

#include <algorithm>

#include "sound/codecs/sound_decoder.h"
#include "sound/codecs/sound_format.h"

namespace tq {

bool AudioStage::decode(const uint8_t* body, uint32_t length, std::vector<uint8_t>* out, PcmFormat* format) {
  if (length < 2) return false;
  // The flags byte is the low byte of the sound format word.
  const uint32_t word = body[0];
  const uint32_t codec = soundCodecId(word);
  if (codec != kCodecPcm && codec != kCodecAdpcm && codec != kCodecPcmLittleEndian && codec != kCodecAlaw &&
      codec != kCodecUlaw)
    return false;
  std::unique_ptr<SoundDecoder> decoder = createSoundDecoder(soundCodecField(word));
  if (!decoder) return false;
  SoundData sound;
  sound.format = word;
  sound.data = body + 1;
  sound.dataLength = int32_t(length - 1);
  sound.dataComplete = true;
  decoder->open(&sound, true, false);
  // The decoders write 16-bit samples for 16-bit formats and the G.711
  // laws, bytes otherwise.
  const bool sixteen = soundIs16Bit(word) || codec == kCodecAlaw || codec == kCodecUlaw || codec == kCodecAdpcm;
  const int32_t frameBytes = soundChannels(word) * (sixteen ? 2 : 1);
  // The frames the message holds; the decoders do not stop by themselves.
  const int64_t channels = soundChannels(word);
  const int64_t bytes = int64_t(length) - 1;
  int64_t frames = 0;
  if (codec == kCodecAdpcm) {
    // 2 bits of code size, then blocks of 4096 frames: per channel a 16-bit
    // sample and a 6-bit index, then 4095 codes.
    const int64_t codeBits = ((body[1] >> 6) & 3) + 2;
    const int64_t bits = bytes * 8 - 2;
    const int64_t head = channels * 22, block = head + 4095 * channels * codeBits;
    const int64_t rest = bits % block;
    frames = bits / block * 4096 + (rest >= head ? 1 + (rest - head) / (channels * codeBits) : 0);
  } else {
    frames = bytes / (codec == kCodecAlaw || codec == kCodecUlaw ? channels : soundBytesPerFrame(word));
  }
  const size_t before = out->size();
  if (frames <= 0 || frames > (1 << 24)) return false;
  out->resize(before + size_t(frames) * size_t(frameBytes));
  const int32_t made = decoder->decode(out->data() + before, int32_t(frames));
  out->resize(before + size_t(std::max(made, 0)) * size_t(frameBytes));
  format->sampleRate = uint32_t(soundRateHz(word));
  format->channels = uint8_t(soundChannels(word));
  format->bytesPerSample = uint8_t(sixteen ? 2 : 1);
  return out->size() > before;
}

}  // namespace tq
