// The routines a prepared fill paints with: runs written straight into the
// target row, runs composited onto a lane buffer, and single pixels sampled
// into the fill's colour. Every run lies inside the target; writers stop at
// the end of the target's pixel memory.
#pragma once

#include <cstdint>

#include "render/raster/fill_source.h"

namespace tq {

void solidRun555(FillSource* fill, int32_t x0, int32_t x1, bool forceOpaque);
void solidRun32(FillSource* fill, int32_t x0, int32_t x1, bool forceOpaque);
void solidComposite(FillSource* fill, int32_t x0, int32_t x1, ExpandedPixel* lanes);

void clearPaintRun(FillSource* fill, int32_t x0, int32_t x1, bool forceOpaque);
void clearComposite(FillSource* fill, int32_t x0, int32_t x1, ExpandedPixel* lanes);
void clearSample(FillSource* fill, int32_t x);
void clearSamplePixel(FillSource* fill, int32_t x);

void bitmapPaintRun(FillSource* fill, int32_t x0, int32_t x1, bool forceOpaque);
void bitmapProduceRun(FillSource* fill, int32_t x0, int32_t x1, ExpandedPixel* out);
void bitmapComposite(FillSource* fill, int32_t x0, int32_t x1, ExpandedPixel* lanes);
void bitmapCopyAlphaTested(FillSource* fill, int32_t x0, int32_t x1, ExpandedPixel* lanes);
// A run writing what `inner` would leave on clear lanes, without the lanes
// being cleared first (a group's own lanes); null where none is known.
CompositeRunFn overClearRun(CompositeRunFn inner);
// A bitmapCopyAlphaTested fill over one colour `under`, onto a 32-bit
// target's words: what the lanes of that colour with the fill on them
// would store, word for word. False (nothing written) where the fill's
// run is not the whole-pixel copy.
bool bitmapCopyOverColour32(FillSource* fill, int32_t x0, int32_t x1, ExpandedPixel under);
// A whole-pixel bitmap in a group of mode `mode` (straightGroupMode: add
// or normal; `top`, its inner run one overClearRun knows) over a
// whole-pixel bitmap painted alone (`bottom`, its produce run), on a
// 32-bit target: where both runs read one image row each from end to end,
// the target's words are the two rows' words added bytewise (saturated)
// or put one over the other, what the lanes (the bottom's samples, the
// group's blended on, stored) would give. False, with nothing written,
// where it does not apply.
bool groupOverBitmapWords32(FillSource* bottom, FillSource* top, int mode, int32_t x0, int32_t x1);
// A bitmapComposite fill alone over a 32-bit target's own pixels, straight
// onto the target: a piece of opaque samples is stored as it stands (what
// source-over onto any pixel gives), the others are composited onto the
// pixels below; a position the fill leaves is not touched.
void bitmapOverTarget32(FillSource* fill, int32_t x0, int32_t x1);
void bitmapSamplePixel(FillSource* fill, int32_t x);
// bitmapSamplePixel for clipped 32-bit images (it takes the others).
void bitmapSampleClipped32(FillSource* fill, int32_t x);

void gradientPaintRun(FillSource* fill, int32_t x0, int32_t x1, bool forceOpaque);
void gradientProduceRun(FillSource* fill, int32_t x0, int32_t x1, ExpandedPixel* out);
void gradientComposite(FillSource* fill, int32_t x0, int32_t x1, ExpandedPixel* lanes);
void gradientSamplePixel(FillSource* fill, int32_t x);
void gradientSamplePixelFloat(FillSource* fill, int32_t x);

// Gradient run producers: 8-bit linear, radial and focal, and the float
// forms used at factors of 8 and above.
void gradientRun(const GradientFillData& g, int32_t x0, int32_t y, int32_t count, bool useFloat,
                 ExpandedPixel* out);

// The projected bitmap: count lane pixels of the current row from x0.
void projectedRun(FillSource* fill, int32_t x0, int32_t count, ExpandedPixel* out);
void projectedPaintRun(FillSource* fill, int32_t x0, int32_t x1, bool forceOpaque);
void projectedComposite(FillSource* fill, int32_t x0, int32_t x1, ExpandedPixel* lanes);
void projectedSamplePixel(FillSource* fill, int32_t x);

void shaderComposite(FillSource* fill, int32_t x0, int32_t x1, ExpandedPixel* lanes);
void shaderSamplePixel(FillSource* fill, int32_t x);
void shaderRun(FillSource* fill, int32_t x0, int32_t count, ExpandedPixel* out);

}  // namespace tq
