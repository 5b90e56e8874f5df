// Bitmap objects copied into the target instead of rasterized: a script
// Bitmap that lands 1:1 on whole target pixels (no mask, blend group or
// colour transform) is a pixel copy. The rasterizer's pending work is
// painted first, or dropped when an opaque bitmap covers the whole paint.
//
// A GPU renderer takes its part through BitmapBlitHardware: its own draw of
// the bitmap, and the copy of a bitmap's GPU copy into a target's hardware
// side. A stage drawn in software has none and copies in memory.
#pragma once

#include <cstdint>

#include "geometry/geometry.h"

namespace tq {

struct RasterEdge;

class BitmapDataCore;
class BitmapImage;
class CoreDisplayObject;
class PixelBuffer;
class Rasterizer;

// What blitBitmap did: the caller draws the object the normal way
// (kRasterize), or the object is done (copied, or nothing to draw).
enum class BlitResult { kRasterize, kDone };

// The hardware renderer's side of a bitmap blit.
class BitmapBlitHardware {
 public:
  // kNone: this path is not the renderer's (the software steps go on);
  // kDone: handled; kDeclined: not handled (the object is rasterized).
  enum class Answer { kNone, kDone, kDeclined };
  // The bitmap data drawn on the GPU path with the object's matrix to the
  // target (20 twips a bitmap pixel).
  virtual Answer drawBitmap(BitmapDataCore& data, const MATRIX& m) = 0;
  // The bitmap data's GPU copy copied unscaled into dest (target pixels) of
  // the target's hardware side, with the object's pixel snapping; kNone
  // when the data has no GPU copy. Pending rasterizer work is painted first.
  virtual Answer copyBitmap(PixelBuffer& target, BitmapDataCore& data, const SRECT& dest, uint8_t snapping) = 0;

 protected:
  ~BitmapBlitHardware() = default;
};

// m: the object's matrix to the target (raster units: factor per pixel,
// 20 twips per bitmap pixel). clipped: the object is drawn under a mask.
// hardware: the stage's renderer side (null in software). A copy first
// paints what the rasterizer holds (the pass ends); a bitmap with none of
// it inside the rasterizer's clip is done with nothing painted. straddling
// (when given) is set to the part of the clip a copy covered when that is
// not all of it, and left otherwise: the stage cuts its region there
// (StageRoot::paintCutAtCopies).
BlitResult blitBitmap(CoreDisplayObject* node, Rasterizer& r, const MATRIX& m, bool clipped,
                      BitmapBlitHardware* hardware = nullptr, SRECT* straddling = nullptr);

// Whether a matrix draws a bitmap 1:1 at the factor: a positive scale
// within 1/6553.6 of factor / 20 on both axes.
bool drawsOneToOne(const MATRIX& m, int factor);
// A bitmap's pixel snapping (0 never, 1 always, 2 when drawn 1:1): the
// translation to whole pixels of a factor above 1, (t + f / 2) rounded
// down to a multiple of f.
void snapBitmapTranslation(MATRIX& m, int factor, uint8_t snapping);
// A bitmap rectangle's sides on whole pixels (factor f): only when the
// edge list is exactly two filled vertical edges of one vertical extent
// (an unrotated rectangle; its top and bottom build no edges). Wider than
// 4f, the left side is rounded up and the right down to multiples of f;
// taller than 4f, the top is rounded up and the bottom down.
// outwards: the sides and the top and bottom go out to multiples of f
// instead, whatever the size.
void snapBitmapRectangle(RasterEdge* edges, int factor, bool outwards = false);
// Whether a rasterized bitmap's rectangle goes out to whole pixels rather
// than in: at a factor above 1 and unturned (b and c 0), when the image
// has a clear one-pixel frame (what the rectangle gains reads clear), or
// when a smoothed image with alpha lands smaller than one raster unit a
// pixel on both axes (its soft border is kept whole). m: the object's
// matrix to the target; scaleX, scaleY: image pixels to its twips.
bool bitmapRectangleGoesOut(BitmapImage& image, const MATRIX& m, double scaleX, double scaleY, int factor,
                            bool smooth);

}  // namespace tq
