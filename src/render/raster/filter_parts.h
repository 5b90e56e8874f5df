// A part of a filter chain's output, filtered from only the source pixels
// it depends on: a cached image most of which lies off the window (a
// shadow cast thousands of pixels away) is filtered over what shows, not
// over all of its output.
//
// Each filter of the chain must promise local growth (localGrowth) and
// accept a source buffer that holds only part of its input image
// (appliesToParts); the chain's images are then filtered step by step over
// the parts the wanted output reads through the later filters, each part
// from a buffer that holds only it, with the whole image's source bounds.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "surface/image/pixel_buffer.h"
#include "render/raster/render_surface.h"

namespace tq {

// What part `want` (pixels of the chain's last output, whose (0, 0) is
// that output's first pixel) reads of the chain's first input, an image of
// w x h pixels: `reads` (its pixels, inside 0..w, 0..h). False when some
// filter cannot promise it (no local growth, or it needs whole buffers),
// or the chain's output rectangles cannot be formed.
bool filterChainReads(const std::vector<const SurfaceFilter*>& chain, int32_t w, int32_t h, double scaleX,
                      double scaleY, const SRECT& want, SRECT& reads);

// Filters the chain over `want` alone: source holds the first input's
// pixels from (sourceAtX, sourceAtY) on (at least the part filterChainReads
// answers). The result is a buffer of want's size holding the chain's
// output there, the bytes the whole chain gives; a filter whose apply
// fails leaves its input in place, as over the whole image. Null when a
// buffer cannot be made or the chain cannot be filtered in parts.
std::unique_ptr<PixelBuffer> filterChainPart(const std::vector<const SurfaceFilter*>& chain, int32_t w, int32_t h,
                                             double scaleX, double scaleY, PixelBuffer* source, int32_t sourceAtX,
                                             int32_t sourceAtY, const SRECT& want, PixelLockOwner* owner);

}  // namespace tq
