// JPEG XR image files held in memory (the tagged container with image 0's
// codestream and, when present, its planar alpha codestream) decoded into
// an Argb32 (premultiplied) BitmapImage through the JPEG XR codec, whose
// macroblock layer runs in its sandboxed decoder process.
//
// Pixel formats read: the 8-bit RGB family (24-bit RGB and BGR, 32-bit BGR,
// BGRA and premultiplied BGRA), 8-bit grey and 16-bit RGB 555 and 565.
// Wider samples, fixed and floating point, CMYK and n-channel formats fail
// the decode (no pixels). The host is asked whether the size is allowed
// before anything is allocated, and the codec is limited to that many
// pixels.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tq {

class BitmapImage;
class ImageDecodeHost;

// headerOnly: format 5, width, height and hasAlpha (from the pixel format;
// provisional: the image is marked to have its alpha known after the
// decode) and no pixels. A full decode clears hasAlpha when every pixel
// came out opaque. False when the data is not a JPEG XR file this decoder
// reads, its size is refused, or the codestream does not decode; when
// given, *headerRead tells the first two (false) from the last (true).
bool decodeJpegXrImage(const uint8_t* data, size_t length, BitmapImage* image, ImageDecodeHost* host,
                       bool headerOnly, bool* headerRead = nullptr);

}  // namespace tq
