#pragma once
// G.711 A-law and mu-law (classic reference conversions), the decoder of
// codecs 7 and 8, and packet-loss concealment by pitch-period repetition.

#include <cstdint>
#include <vector>

#include "sound/codecs/sound_decoder.h"

namespace tq {

uint8_t alawEncode(int16_t sample);
int16_t alawDecode(uint8_t code);
uint8_t ulawEncode(int16_t sample);
int16_t ulawDecode(uint8_t code);

// Keeps the last 990 output samples so that a lost frame can be bridged by
// repeating the latest pitch period, cross-faded and attenuated; output is
// delayed by 30 samples.
class G711Concealer {
 public:
  static constexpr int kHistory = 990;
  static constexpr int kOverlapMax = 30;

  void init(int32_t frameSize);
  // Another frame size: the history and its delay line stay (only a
  // concealment in progress starts over), so no output is lost.
  void setFrameSize(int32_t frameSize);
  int32_t frameSize() const { return frameSize_; }
  // Adds a decoded frame (frameSize samples) and replaces it in place by the
  // delayed output.
  void addGoodFrame(int16_t* samples);
  // Writes frameSize concealment samples.
  void concealFrame(int16_t* out);

 private:
  int32_t findPitch();
  void syntheticSpeech(int16_t* out, int32_t count);
  void overlapAdd(const float* l, const float* r, float* out, int32_t n);
  void overlapAdd(const int16_t* l, const int16_t* r, int16_t* out, int32_t n);
  void scaleSpeech(int16_t* out);
  void save(int16_t* samples);

  int16_t erased_ = 0;
  int16_t overlap_ = 0;
  int16_t offset_ = 0;
  int16_t pitch_ = 0;
  int16_t pitchLength_ = 0;
  float* pitchEnd_ = nullptr;
  float* pitchStart_ = nullptr;
  float pitchBuffer_[kHistory] = {};
  float savedOverlap_[kOverlapMax] = {};
  int16_t history_[kHistory] = {};
  int32_t frameSize_ = 0;
  double attenuationStep_ = 0;
};

class G711SoundDecoder : public SoundDecoder {
 public:
  int32_t decode(void* dest, int32_t frames, int32_t* timeStamp = nullptr) override;
  int32_t decodeLost(void* dest, int32_t frames) override;
  void reset(SoundData* sound, bool restart) override;

 private:
  // Bytes held from the current packet (and the next one when both fit
  // this); a longer packet is held whole.
  static constexpr int32_t kBuffer = 1280;
  void takePacket();

  std::vector<uint8_t> packet_ = std::vector<uint8_t>(kBuffer);
  int32_t read_ = -1;
  int32_t end_ = -1;
  bool taken_ = false;
  G711Concealer concealer_;
};

}  // namespace tq
