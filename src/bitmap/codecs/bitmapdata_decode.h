// BitmapData.decode's pixels: a whole image file decoded into a bitmap
// data core of the file's size (transparent), premultiplied as the core
// stores them. The caller reads the size first (decodeImageFile with
// headerOnly), makes the core, then calls this.
#pragma once

#include <cstddef>
#include <cstdint>

#include "bitmap/codecs/image_file_decode.h"

namespace tq {

class BitmapDataCore;

// False when the file does not decode or decodes to another size than the
// core's; *fatal as decodeImageFile sets it. An indexed image is written
// in whole rows (the table's colours premultiplied by their alpha), the
// result equal to storing each entry with setPixel32. The change is not
// reported (the caller's).
bool decodeImageFileIntoCore(ImageFileKind kind, const uint8_t* data, size_t length, ImageDecodeHost* host,
                             BitmapDataCore* core, bool* fatal);

}  // namespace tq
