// SorensonEncoder: compresses 24/32-bit camera images as Sorenson H.263
// pictures (version 1 escapes, no stuffing, no extra information), with
// quality or bit-budget rate control, disposable inter pictures, forced
// intra refresh and a similarity score for the publisher.
//
// The encoder reconstructs every picture with the decoder's own inverse
// quantisation and transform, so a picture decodes to exactly the encoder's
// reconstruction. The refresh pattern comes from a generator the encoder owns
// that reproduces the C library's srand(0)/rand sequence: the process-wide
// generator is never touched, so encoders on several threads neither disturb
// each other nor anyone else's sequence.
//
// Motion search: with motionSearch off every inter macroblock uses the zero
// vector; with it on, a full-pixel search within +-7 pixels and a half-pixel
// refinement, one vector per macroblock (no four-vector mode).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "media/codecs/yuv_converter.h"

namespace tq {

struct SorensonEncoderCore;

struct SorensonEncoderParams {
  int32_t size = sizeof(SorensonEncoderParams);
  int32_t disposableRun = 0;
  int64_t budgetMode = 0;
  int32_t quality = 0;
  int64_t noMotionSearch = 0;
  int64_t deblockingFlag = 0;
  int64_t separateKeyQuantiser = 1;
};
static_assert(sizeof(SorensonEncoderParams) == 48, "the record's layout is fixed");

enum : int32_t {
  kSorensonEncOk = 0,
  kSorensonEncNoRoom = 2,
  kSorensonEncBadSource = 6,
  kSorensonEncNoCode = 13,
  kSorensonEncBadParams = 16,
  kSorensonEncBadMode = 44,
  kSorensonEncBadDquant = 47,
  kSorensonEncBadVector = 48,
  kSorensonEncNoCore = 49,
};

// The C library's srand(seed)/rand() sequence, owned by one encoder.
class LibcRandom {
 public:
  explicit LibcRandom(uint32_t seed = 0) { seedWith(seed); }
  void seedWith(uint32_t seed);
  int32_t next();

 private:
  uint32_t state_[31];
  int front_ = 3, rear_ = 0;
};

struct SorensonEncoder {
  SorensonEncoderCore* core = nullptr;
  YuvConverter* converter = nullptr;
  int32_t width = 0, height = 0;
  std::vector<uint8_t> y, u, v;
};

SorensonEncoder* sorensonEncoderCreate(int32_t width, int32_t height);
// length: in, the output capacity; out, the bytes written (0 for a dropped
// picture). similarity and pictureType are left alone when not produced.
int32_t sorensonEncoderEncode(SorensonEncoder* e, const RgbImageDesc& source, bool key,
                              int32_t bytesPerPicture, int32_t quality, uint8_t* output,
                              size_t* length, int32_t* similarity, double framesPerSecond,
                              int32_t* pictureType);
int32_t sorensonEncoderSetParams(SorensonEncoder* e, const SorensonEncoderParams& params);
int32_t sorensonEncoderGetParams(SorensonEncoder* e, SorensonEncoderParams* params);
int32_t sorensonEncoderDestroy(SorensonEncoder* e);

// The encoder's last reconstruction (for tests and the publisher's preview).
const uint8_t* sorensonEncoderReconstruction(const SorensonEncoder* e, int plane, int32_t* stride);

}  // namespace tq
