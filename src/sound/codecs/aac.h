#pragma once
// AAC through libavcodec, for streams: configured from the stream's
// AudioSpecificConfig (its sequence header), then fed one raw frame a
// packet. Output is always 16-bit stereo at 44100 Hz, what the mixer is
// told for every AAC stream: libswresample converts other rates and
// downmixes layouts of more than two channels; mono goes to both channels
// unchanged.
//
// Calling order: configure, then for each packet open (data and length in
// the SoundData) and decode until it answers 0. open with restart, or
// flush, drops what the codec and the converter hold (a seek).

#include <cstdint>
#include <vector>

#include "sound/codecs/sound_decoder.h"

struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwrContext;

namespace tq {

class AacSoundDecoder final : public SoundDecoder {
 public:
  static constexpr int32_t kRate = 44100;
  static constexpr int32_t kChannels = 2;

  AacSoundDecoder();
  ~AacSoundDecoder() override;

  // The AudioSpecificConfig bytes; false (and unconfigured) when the codec
  // refuses them. A new configuration replaces the last; the one in use,
  // restated (streams repeat it), keeps the codec's state.
  bool configure(const uint8_t* config, int32_t length);
  bool configured() const { return context_ != nullptr; }

  // Frames of the current packet, decoded when first asked for; 0 once it
  // is spent (or undecodable). A null dest skips frames.
  int32_t decode(void* dest, int32_t frames, int32_t* timeStamp = nullptr) override;
  // Whether the current packet still has frames to give.
  bool holdsInput(const uint8_t* start, int32_t length) override;
  void reset(SoundData* sound, bool restart) override;
  // Drops the codec's and the converter's state and any PCM not handed
  // out; the configuration stays.
  void flush();

 private:
  void closeCodec();
  // Frees the converter and drops the PCM and the packet waiting.
  void dropConverter();
  // Runs the pending packet through the codec into `pcm_`.
  void decodePending();
  // Appends one decoded frame, converted.
  void convert(const AVFrame* frame);

  AVCodecContext* context_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVPacket* packet_ = nullptr;
  SwrContext* swr_ = nullptr;
  // The converter's input, to notice a change of rate, layout or format.
  int32_t swrRate_ = 0;
  int32_t swrFormat_ = -1;
  uint64_t swrLayout_ = 0;
  int32_t swrChannels_ = 0;
  bool pending_ = false;
  std::vector<int16_t> pcm_;  // interleaved stereo
  size_t pcmRead_ = 0;        // frames handed out
  std::vector<int16_t> scratch_;
  std::vector<uint8_t> config_;
};

}  // namespace tq
