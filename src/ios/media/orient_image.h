// Drawing a picture upright: a camera or library picture carries the
// orientation it was taken in (0 up, 1 down, 2 left, 3 right, 4 up
// mirrored, 5 down mirrored, 6 left mirrored, 7 right mirrored) and is
// redrawn into a new bitmap whose rows run the way the viewer sees them.
// Left and right (mirrored or not) swap the canvas to height x width.
//
// Pixels are 32-bit words, copied unchanged (nearest pixel when the canvas
// and the picture differ in scale).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace tq::ios {

struct OrientedImage {
  int32_t width = 0, height = 0;  // pixels
  double scale = 1;               // pixels per point
  std::vector<uint32_t> pixels;   // rows top first
};

// The pickers' form: the picture's own pixel size at scale 1, redrawn even
// when it is already up. Nothing for an orientation outside 0..7 or a
// picture without pixels.
std::optional<OrientedImage> orientImage(const OrientedImage& image, int orientation);

// The general form: the picture's size in points at the screen's scale;
// orientation 0 answers the picture itself, one outside 0..7 nothing (as
// does a canvas too large to address).
std::optional<OrientedImage> imageRotatedToOrientation(const OrientedImage& image, int orientation,
                                                       double screenScale);

}  // namespace tq::ios
