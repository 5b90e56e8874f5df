// Whole image files held in memory (PNG, GIF, JPEG) decoded by our
// decoders, recognised by their signatures in that order. JPEG XR files
// decode only where a caller names the kind: the script decode and web
// pages take the three kinds above alone.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tq {

class BitmapImage;
class ImageDecodeHost;

enum class ImageFileKind : uint8_t { kNone, kPng, kGif, kJpeg, kJpegXr };

// PNG: 8 bytes of signature; GIF: "GIF87a" or "GIF89a"; JPEG: 0xFF 0xD8.
ImageFileKind imageFileKind(const uint8_t* data, size_t length);

// headerOnly: the size and format only (no pixels). PNG and JPEG give
// 32-bit premultiplied images, GIF an 8-bit indexed one. False when the
// data is not a file of that kind or does not decode; *fatal is set when
// the JPEG library ran out of memory (the caller's to act on).
bool decodeImageFile(ImageFileKind kind, const uint8_t* data, size_t length, BitmapImage* image,
                     ImageDecodeHost* host, bool headerOnly, bool* fatal);

}  // namespace tq
