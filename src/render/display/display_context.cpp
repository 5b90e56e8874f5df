#include "render/display/display_context.h"

#include <png.h>

namespace tq {

bool DisplayContext::needsNewSurface(int32_t width, int32_t height) {
  if (needsNewSurface_) return true;
  PixelBuffer* b = pixelBuffer();
  return !b || b->width() != width || b->height() != height;
}

bool writeRgbaPng(const std::string& path, int32_t width, int32_t height, const uint8_t* rgba) {
  // The simplified interface reports errors by its result, not by a jump.
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = png_uint_32(width);
  image.height = png_uint_32(height);
  image.format = PNG_FORMAT_RGBA;
  // Frame captures are read back by tests and tools, often one per frame:
  // libpng's fast mode for such files (larger, several times faster).
  image.flags = PNG_IMAGE_FLAG_FAST;
  int ok = png_image_write_to_file(&image, path.c_str(), 0, rgba, 0, nullptr);
  png_image_free(&image);
  return ok != 0;
}

}  // namespace tq
