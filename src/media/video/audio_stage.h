// The audio stage of a stream: its audio messages (the sound flags byte,
// then the codec's data) decoded into PCM with the sound decoders of the
// mixer. One message is held at a time: pushed, then pulled out as PCM in
// pieces of the caller's size. MP3 keeps its decoder across messages (a
// frame may borrow bits of the ones before it, and the decoder sees a frame
// only once the next one's header follows it, so a message's last frame
// comes out with the next message, or at the end of the input).
//
// The speech formats (Nellymoser, the G.711 laws, Speex) keep one decoder
// for the stream too and decode each message whole as a packet; their 8 and
// 16 kHz sound is resampled by linear interpolation to 11025 and 22050 Hz
// (1.378125 times the frames), a packet's pieces all keeping its stamp.
//
// AAC waits for its sequence header (packet type 0, the AudioSpecificConfig):
// raw frames before it are taken and dropped. Every AAC stream is handed on
// as 16-bit stereo at 44100 Hz whatever it codes; a restart flushes the
// codec but keeps the configuration (a seek does not repeat it).
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "media/video/media_stage.h"
#include "sound/codecs/sound_decoder.h"

namespace tq {

class AacSoundDecoder;
class Mp3Decoder;

class AudioStage final : public MediaStage {
 public:
  AudioStage();

  // Whether messages of this sound flags byte are decoded here.
  static bool decodes(uint8_t flags);
  // Appends the PCM of one whole message of a format that keeps no state
  // across messages (PCM, ADPCM, the G.711 laws) and gives its format;
  // false for a message that is empty, of another format, or whose data
  // decodes to nothing.
  static bool decode(const uint8_t* body, uint32_t length, std::vector<uint8_t>* out, PcmFormat* format);
  // The frames and format of such a message without decoding it, and of
  // a Nellymoser or G.711 packet as the stage hands it out (0 for the
  // others).
  static int64_t messageFrames(const uint8_t* body, uint32_t length, PcmFormat* format);

  // The format's `audioFormat` is the sound flags byte of the stream's
  // messages; false when it is not one decoded here.
  bool open(const MediaFormat& format) override;
  // Audio messages only; refused while one is held.
  bool pushSample(MediaSample* sample) override;
  // Up to `capacity` bytes of PCM, with the stream time of the first and
  // their format; false when nothing is ready (the held message is spent,
  // or none is held).
  bool readPcm(uint8_t* dst, uint32_t capacity, uint32_t* length, uint32_t* timestamp, PcmFormat* format);
  // The next message does not continue the last one: the decoder starts
  // afresh (the held message and the PCM waiting are dropped).
  void restart(uint32_t timeMs) override;
  // No more messages come: what the decoder still holds comes out.
  void inputEnded() override;
  bool holding() const { return held_ != nullptr || mp3Draining_; }

 private:
  ~AudioStage() override;
  void dropHeld();
  bool readMp3(uint8_t* dst, uint32_t capacity, uint32_t* length, uint32_t* timestamp, PcmFormat* format);
  // A speech packet decoded (and resampled) into `pcm_`; false when it
  // gives nothing.
  bool decodePacket(const uint8_t* body, uint32_t length);
  bool pushAac(MediaSample* sample);
  bool readAac(uint8_t* dst, uint32_t capacity, uint32_t* length, uint32_t* timestamp, PcmFormat* format);

  uint8_t flags_ = 0;
  bool opened_ = false;
  MediaSample* held_ = nullptr;
  // Stateless formats: the held message's PCM and how much was handed out.
  std::vector<uint8_t> pcm_;
  uint32_t readPosition_ = 0;
  PcmFormat format_;
  bool sameStamp_ = false;
  // The speech formats' decoder, kept for the stream, and its input.
  std::unique_ptr<SoundDecoder> speech_;
  SoundData packet_;
  std::vector<int16_t> decoded_;
  // AAC: the decoder, whether it took a configuration, the held packet's
  // frames handed out.
  std::unique_ptr<AacSoundDecoder> aac_;
  bool aacHeaderSeen_ = false;
  SoundData aacPacket_;
  uint32_t aacRead_ = 0;
  // MP3: the decoder, the start times of the frames fed and not yet
  // decoded, the decoded frame waiting to be handed out.
  std::unique_ptr<Mp3Decoder> mp3_;
  std::deque<uint32_t> frameTimes_;
  std::vector<int16_t> frame_;
  uint32_t frameBytes_ = 0;
  uint32_t frameRead_ = 0;
  uint32_t frameTime_ = 0;
  uint32_t nextTime_ = 0;
  PcmFormat frameFormat_;
  // The input ended: the decoder's last frame is decoded without a message.
  bool mp3Draining_ = false;
  bool ended_ = false;
  bool finished_ = false;
};

}  // namespace tq
