// The Sorenson H.263 decoder core: H.263 baseline coding with its own picture
// layer (no GOB layer), a second escape format for coefficients (version 1),
// INTER4V macroblocks and disposable inter pictures, plus the Annex J
// deblocking post-filter.
//
// A core decodes one picture per call into its own frame buffers and hands
// out plane pointers that stay valid until the next call. Reference planes
// carry a 32-pixel luma and 16-pixel chroma border kept extended from the
// picture's edges, so every motion-compensated fetch (a vector of +15.5
// pixels at the last macroblock, plus the interpolation's extra sample) stays
// inside the buffer and sees what an unbounded edge extension would give.
//
// Statuses: 0 decoded, 4 data ended inside the picture, 12 not a valid
// picture (start code, version, size, a variable-length code, the shared
// inverse-quantisation table missing), 30 size differs from the core's, 44 an
// invalid macroblock type or QUANT, 49 no core. After any failure the
// reference is unchanged and the planes handed out are the reference's, never
// a partly written buffer.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tq {

struct SorensonDecoderCore;

struct SorensonPicture {
  uint8_t* y = nullptr;
  uint8_t* u = nullptr;
  uint8_t* v = nullptr;
};

enum SorensonStatus : int32_t {
  kSorensonOk = 0,
  kSorensonDataEnded = 4,
  kSorensonInvalid = 12,
  kSorensonSizeChanged = 30,
  kSorensonBadMacroblock = 44,
  kSorensonNoCore = 49,
};

// 0 and the core, or 1 for a size of 0 or less (or beyond 32766) or no memory.
int32_t sorensonDecoderCoreCreate(int32_t width, int32_t height, SorensonDecoderCore** out);
void sorensonDecoderCoreDestroy(SorensonDecoderCore* core);
int32_t sorensonDecoderCoreSetDeblocking(SorensonDecoderCore* core, int32_t mode);
int32_t sorensonDecodePicture(SorensonDecoderCore* core, const uint8_t* data, size_t length,
                              SorensonPicture* picture, int32_t* lumaStride,
                              int32_t* chromaStride);
int32_t sorensonParsePictureHeader(SorensonDecoderCore* core, const uint8_t* data, size_t length,
                                   int32_t* pictureType, int32_t* width, int32_t* height);

// The process-wide inverse-quantisation table: built on the first reference,
// freed with the last. Counts are full-width and locked.
void sorensonDequantTablesAcquire();
void sorensonDequantTablesRelease();
// Drops one reference to the variable-length decoding tables (each core holds
// one); the references left.
int32_t sorensonReleaseDecodeTables();

}  // namespace tq
