// Whole-row forms of the per-pixel colour helpers: premultiply (the span
// routines' rule and the rounded rule of stored pixels), unpremultiply, and
// bilinear and nearest sampling of a 32-bit image along a row. Each gives
// exactly the bytes of its per-pixel form (the tests compare them on every
// value); SSE2 carries the work where 16-bit integer lanes hold the same
// arithmetic without overflow, and the bilinear rows and the lane store's
// long runs take 256-bit registers where the processor has them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "surface/image/expanded_pixel.h"

namespace tq {

// Words 0xAARRGGBB in place.
// Each colour channel c becomes premultiplySpan(c, a) = (a + 1) * c >> 8.
void premultiplyRow(uint32_t* words, size_t count);
// Each word becomes multiplyColorChannels(0xFF000000 | word, alpha): the
// rounded product, alpha kept.
void premultiplyRoundedRow(uint32_t* words, size_t count);
// Each word becomes unpremultiplyColor(word).
void unpremultiplyRow(uint32_t* words, size_t count);

// A 32-bit image for the row samplers: rows of `stride` words.
struct SampleImage {
  const uint32_t* bits;
  int32_t width, height, stride;
};

// The bilinear sample of one position (16.16 pixels, the pixel centres on
// the integers' halves already removed by the caller): the four taps around
// (u >> 16, v >> 16) weighted by the top 8 bits of the fractions, summing
// to 256, with the repeat wrap for taps past the right or bottom edge.
// The position must lie inside the image.
ExpandedPixel bilinearPixel(const SampleImage& img, int32_t u, int32_t v);
// count samples from (u, v) stepping (du, dv): bilinearPixel at each.
void bilinearRow(const SampleImage& img, int32_t u, int32_t v, int32_t du, int32_t dv, int32_t count,
                 ExpandedPixel* out);
// bilinearRow where every position's right and lower taps lie inside the
// image (no wrap): the fills' interior runs.
void bilinearRowInside(const SampleImage& img, int32_t u, int32_t v, int32_t du, int32_t dv, int32_t count,
                       ExpandedPixel* out);
// The nearest pixel of each position (clamped to the image).
ExpandedPixel nearestPixel(const SampleImage& img, int32_t u, int32_t v);
void nearestRow(const SampleImage& img, int32_t u, int32_t v, int32_t du, int32_t dv, int32_t count,
                ExpandedPixel* out);

// The nearest pixels' words, or-ed with orMask, where every position lies
// inside the image (no clamping): the fills' opaque nearest runs onto
// 32-bit targets, the words nearestRow's lanes would pack back to.
void nearestWordsInside(const SampleImage& img, int32_t u, int32_t v, int32_t du, int32_t dv, int32_t count,
                        uint32_t* out, uint32_t orMask);

// The leading whole groups of eight of lanes -> words (each lane's low 8
// bits, or-ed with orMask) in 256-bit registers; the count done, 0 where
// the processor lacks them. The lane store's long runs.
int32_t lanesToWordsWide(uint32_t* out, const ExpandedPixel* in, int32_t n, uint32_t orMask);
// The same of words -> lanes and of source-over on lanes (dst = src over
// dst): the lane loops' long runs.
int32_t wordsToLanesWide(ExpandedPixel* out, const uint32_t* in, int32_t n);
int32_t sourceOverWide(const ExpandedPixel* src, ExpandedPixel* dst, int32_t n);
// The same of the add blend on lanes (dst = min(src + dst, 255) per lane)
// and on words (dst = each byte of a plus its byte of b, saturated, groups
// of sixteen; dst may be a).
int32_t addLanesWide(const ExpandedPixel* src, ExpandedPixel* dst, int32_t n);
int32_t addWordsWide(uint32_t* dst, const uint32_t* a, const uint32_t* b, int32_t n);
// dst = over put over under, each channel as the lanes' source-over leaves
// it ((o + ((u x (256 - oA)) >> 8)) & 255), groups of eight; with
// clearLeaves a word of over with alpha 0 counts as zero.
int32_t overWordsWide(uint32_t* dst, const uint32_t* under, const uint32_t* over, int32_t n, bool clearLeaves);
// The leading whole groups of eight of bilinearRowInside's samples put over
// the words at dst (source-over, each word as wordsToLanes, sourceOverLanes
// and the lane store would leave it), in 256-bit registers along one row
// pair; the count done, 0 where the processor lacks them or the run takes
// another form. A bitmap drawn onto a 32-bit target's own pixels. dst must
// not overlap the image.
int32_t bilinearRowInsideOverWide(const SampleImage& img, int32_t u, int32_t v, int32_t du, int32_t dv, int32_t n,
                                  uint32_t* dst);

// The leading whole groups of 32 words of src, or-ed with orMask, into dst
// in 256-bit registers (rows of different buffers); the count done, 0 where
// the processor lacks them. The copies that force opacity.
int32_t orWordsWide(uint32_t* dst, const uint32_t* src, int32_t n, uint32_t orMask);
// Every one of the n words at p or-ed with orMask in place, in the widest
// registers the processor has: the passes that make an opaque bitmap's
// pixels opaque again.
void orWordsInPlace(uint32_t* p, int32_t n, uint32_t orMask);

// The leading whole groups of eight words of src put over dst (each word as
// the copier's branch-free source-over of 32-bit rows leaves it: channels
// wrap at 256, a transparent word leaves dst) in 256-bit registers; the
// count done, 0 where the processor lacks them. src and dst must not
// overlap. The composites of cached images.
int32_t blendWordsOverWide(const uint32_t* src, uint32_t* dst, int32_t n);

// Whether the row forms may take their 256-bit forms where the processor
// has them (the default); tests turn it off to check the 128-bit forms.
void setPixelSpansWide(bool wide);

}  // namespace tq
