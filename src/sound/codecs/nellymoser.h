#pragma once
// Nellymoser speech codec: 64-byte blocks <-> 256 samples. Transforms and
// gains are single precision; the bit allocation is integer arithmetic,
// reproduced bit for bit so that encoder and decoder derive the same widths.

#include <cstdint>

#include "sound/codecs/sound_decoder.h"

namespace tq {

enum NellymoserError : int32_t {
  kNellyOk = 0,
  kNellyCreateFailed = 6000,
  kNellyNotContext = 6100,
  kNellyNotEncoder = 6110,
  kNellyNotDecoder = 6115,
  kNellyNoSamples = 6125,
  kNellyNoData = 6130,
  kNellyBadReadBit = 6135,
  kNellyBadWriteBit = 6140,
  kNellyBadReadPosition = 6145,
  kNellyBadWritePosition = 6150,
  kNellyNullArgument = 6170,
};

// The clock the decoder's noise fill reads per bin (milliseconds).
using NellymoserClock = int32_t (*)();

struct NellymoserContext;

// One block's samples and the byte ring it is read from or written to; the
// positions and bits carry the ring state between calls.
struct NellymoserIo {
  int16_t* samples = nullptr;
  int32_t sampleCount = 0;
  uint8_t* data = nullptr;
  uint16_t ringSize = 0;
  uint16_t readPosition = 0;
  uint8_t readBit = 0;
  uint16_t writePosition = 0;
  uint8_t writeBit = 0;
};

class NellymoserCodec {
 public:
  static int32_t createEncoder(NellymoserContext** context);
  static int32_t createDecoder(NellymoserContext** context);
  static int32_t destroyEncoder(NellymoserContext** context);
  static int32_t destroyDecoder(NellymoserContext** context);
  static int32_t encode(NellymoserContext* encoder, NellymoserIo* io);
  static int32_t decode(NellymoserContext* decoder, NellymoserIo* io);
  // Tests make the noise fill deterministic with their own clock.
  static void setClock(NellymoserContext* context, NellymoserClock clock);

  // The noise hash of a millisecond reading; bins without bits are negative
  // when it is at most 16384.
  static int32_t noiseHash(int32_t t);
  // Widths (0..6) of the 124 coded bins for their energies; returns the sum
  // (at most 198).
  static int32_t allocateBits(const int32_t energies[124], int8_t widths[124]);
};

class NellymoserSoundDecoder : public SoundDecoder {
 public:
  NellymoserSoundDecoder();
  ~NellymoserSoundDecoder() override;
  int32_t decode(void* dest, int32_t frames, int32_t* timeStamp = nullptr) override;
  void reset(SoundData* sound, bool restart) override { offset_ = 0; }

 private:
  NellymoserContext* decoder_ = nullptr;
  int16_t buffer_[256] = {};
  int32_t position_ = 256;
  int32_t offset_ = 0;
};

}  // namespace tq
