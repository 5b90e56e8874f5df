#pragma once
// The decoder interface of every sound codec, its factory, the per-stream
// decoder cache and the small decoders (PCM, ADPCM, Speex).
//
// Counts are frames (one sample per channel) unless they say bytes. Calling
// order: open, then decode any number of times; open again to start over;
// decode with a null destination skips frames. A decoder has no lock: its
// one owner serialises the calls (mixer channels under the sound lock).

#include <cstdint>
#include <memory>

#include "sound/codecs/sound_format.h"

namespace tq {

// What a platform decoder may configure on its sink; the built-in decoders
// only pass the default.
class SoundDecoderSink {
 public:
  virtual ~SoundDecoderSink() = default;
  virtual void setSampleBits(int32_t bits) = 0;
};

class SoundDecoder {
 public:
  virtual ~SoundDecoder() = default;
  SoundDecoder(const SoundDecoder&) = delete;
  SoundDecoder& operator=(const SoundDecoder&) = delete;

  // Keeps the sound and its data pointer, then reset(sound, restart). Only
  // the MP3 decoder reads scanAll.
  virtual void open(SoundData* sound, bool restart, bool scanAll);
  virtual void refresh(SoundData* sound) {}
  // Decodes up to `frames` frames into dest (null: skips them); returns the
  // frames produced. timeStamp, when given, may receive a stamp.
  virtual int32_t decode(void* dest, int32_t frames, int32_t* timeStamp = nullptr) { return 0; }
  virtual int32_t status() { return 0; }
  // Concealment frames for a lost packet.
  virtual int32_t decodeLost(void* dest, int32_t frames) { return 0; }
  virtual int32_t availableFrames() { return 0x40000000; }
  virtual int32_t activity() { return 100; }
  virtual bool holdsInput(const uint8_t* start, int32_t length) { return false; }
  virtual bool finish() { return false; }
  virtual bool isBuiltIn() { return true; }
  virtual void configureSink(SoundDecoderSink* sink) {
    if (sink) sink->setSampleBits(8);
  }
  virtual bool handleControl(const void* message) { return true; }
  virtual void reset(SoundData* sound, bool restart) {}

  SoundData* sound() const { return sound_; }

 protected:
  SoundDecoder() = default;
  const uint8_t* data_ = nullptr;
  SoundData* sound_ = nullptr;
};

// A new decoder for the codec field (the word masked with 0xFFF0), or null:
// ids 9, 10 (decoded by the stream pipeline), 12-15 and anything with bits
// 0-3 set give none. Codec 16 goes to the factory the script-sound layer
// installs (none until then).
std::unique_ptr<SoundDecoder> createSoundDecoder(uint32_t codecField);
using ScriptSoundDecoderFactory = std::unique_ptr<SoundDecoder> (*)();
void setScriptSoundDecoderFactory(ScriptSoundDecoderFactory factory);

// Per-stream cache: one decoder per codec family (PCM, ADPCM, MP3,
// Nellymoser, Speex, G.711). The factory is the player's (its platform hook
// first); the default is createSoundDecoder.
class SoundDecoderCache {
 public:
  using Factory = std::unique_ptr<SoundDecoder> (*)(void* player, uint32_t codecField);
  void init(void* player, Factory factory = nullptr);
  SoundDecoder* lookup(uint32_t codecField, bool create);
  void destroy();

 private:
  void* player_ = nullptr;
  Factory factory_ = nullptr;
  std::unique_ptr<SoundDecoder> slots_[6];
};

// Ids 0 and 3: samples copied as stored.
class PcmSoundDecoder : public SoundDecoder {
 public:
  int32_t decode(void* dest, int32_t frames, int32_t* timeStamp = nullptr) override;
  void reset(SoundData* sound, bool restart) override;

 private:
  int32_t position_ = 0;
  int32_t total_ = 0;
  int32_t bytesPerFrame_ = 1;
};

// Id 1: 2- to 5-bit ADPCM in packets of 4096 frames.
class AdpcmSoundDecoder : public SoundDecoder {
 public:
  int32_t decode(void* dest, int32_t frames, int32_t* timeStamp = nullptr) override;
  void reset(SoundData* sound, bool restart) override;

 private:
  bool fill();
  uint32_t readBits(int32_t n);
  int32_t readSigned(int32_t n);
  int64_t bitsLeft() const { return bitCount_ + int64_t(end_ - read_) * 8; }
  // Decodes frames into dest; stops early when the input cannot hold the
  // next frame. Returns the frames written.
  int32_t decodeFrames(int16_t* dest, int32_t frames);

  bool stereo_ = false;
  int32_t bytesPerSample_ = 2;
  int32_t codeSize_ = 0;
  int32_t sample_[2] = {0, 0};
  int32_t index_[2] = {0, 0};
  uint32_t counter_ = 0;
  uint32_t bits_ = 0;
  int32_t bitCount_ = 0;
  const uint8_t* read_ = nullptr;
  const uint8_t* end_ = nullptr;
};

// Id 11: wideband Speex, one packet per decode call, 16 kHz mono out.
class SpeexSoundDecoder : public SoundDecoder {
 public:
  SpeexSoundDecoder();
  ~SpeexSoundDecoder() override;
  int32_t decode(void* dest, int32_t frames, int32_t* timeStamp = nullptr) override;
  int32_t decodeLost(void* dest, int32_t frames) override;
  int32_t activity() override;

 private:
  void* state_ = nullptr;
  struct Bits;
  std::unique_ptr<Bits> bits_;
  int16_t frame_[320] = {};
  int32_t framePosition_ = 320;
};

}  // namespace tq
