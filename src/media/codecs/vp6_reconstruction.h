// VP6 reconstruction kernels: the integer inverse transform, the 8 x 8
// predictions from a reference plane (bilinear in eighth samples, four-tap
// bicubic with a choice of tap sets), the block variance that chooses
// between them, and the loop filter across 8 x 8 edges of a reference area.
//
// Every kernel is plain integer arithmetic, defined for every input: the
// transform's products wrap through unsigned 32-bit arithmetic and its
// first pass keeps 16 bits, as a 16-bit implementation does.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tq {

// Raster-order coefficients (row = vertical frequency), already
// dequantised. `put` writes 128 + residual (intra blocks), `add` adds the
// residual to the prediction already in `dst`; both clamp to 0..255.
void vp6InverseTransformPut(const int16_t coefficients[64], uint8_t* dst, ptrdiff_t stride);
void vp6InverseTransformAdd(const int16_t coefficients[64], uint8_t* dst, ptrdiff_t stride);
// The same for a block whose only coefficient is the DC: the transform of
// such a block is flat, so one value serves all 64 samples (exactly).
void vp6FillDc(int16_t dc, uint8_t* dst, ptrdiff_t stride);
void vp6AddDc(int16_t dc, uint8_t* dst, ptrdiff_t stride);
// The residual before clamping, for tests of the transform itself; the
// scalar form and the one the decoder runs (vector code where the processor
// has it) give the same values.
void vp6InverseTransformScalar(const int16_t coefficients[64], int32_t residual[64]);
void vp6InverseTransformFast(const int16_t coefficients[64], int32_t residual[64]);
void vp6InverseTransform(const int16_t coefficients[64], int16_t residual[64]);

// Predictions of one 8 x 8 block from `src` (the reference sample at the
// block's whole-sample position). `fx`, `fy` are the fractions in eighths.
// Bilinear reads src[0..8] in both directions, bicubic src[-1..9].
void vp6PredictCopy(const uint8_t* src, ptrdiff_t srcStride, uint8_t* dst, ptrdiff_t dstStride);
void vp6PredictBilinear(const uint8_t* src, ptrdiff_t srcStride, int fx, int fy, uint8_t* dst,
                        ptrdiff_t dstStride);
void vp6PredictBicubic(const uint8_t* src, ptrdiff_t srcStride, int fx, int fy, int selector, uint8_t* dst,
                       ptrdiff_t dstStride);
// The four taps of bicubic tap set `selector` (0-16) at `fraction` eighths
// (0, 2, 4 or 6; an odd fraction takes the even one below it).
const int16_t* vp6BicubicTaps(int selector, int fraction);

// Variance of the block at `src` over the 16 samples at even rows and
// columns: (16 * sum of squares - sum^2) >> 8.
int vp6BlockVariance(const uint8_t* src, ptrdiff_t stride);

// Loop filter strength for quantiser 0-63.
int vp6LoopFilterLimit(int quantiser);
// Filters the vertical edge between columns x - 1 and x and the horizontal
// edge between rows y - 1 and y of a 12 x 12 area, in place (an edge index
// outside 2..10 filters nothing); `limit` as vp6LoopFilterLimit gives.
void vp6LoopFilterArea(uint8_t* area, ptrdiff_t stride, int x, int y, int limit);

}  // namespace tq
