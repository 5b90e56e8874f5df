#include "render/display/display_context.h"

namespace tq {

bool DisplayContext::needsNewSurface(int32_t width, int32_t height) {
  if (needsNewSurface_) return true;
  PixelBuffer* b = pixelBuffer();
  return !b || b->width() != width || b->height() != height;
}

}  // namespace tq
