// Whole image files held in memory (PNG, GIF, JPEG) decoded by our
// decoders, recognised by their signatures in that order. JPEG XR files
// decode only where a caller names the kind: the script decode and web
// pages take the three kinds above alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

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

// Whether a PNG, JPEG or GIF file holds its whole picture: a PNG's chunks
// through its image data, each inside the file, up to the start of the
// chunk after the last IDAT (its checksum and the end chunk's need not be
// there: libpng reads such a file whole); a JPEG's segments and
// entropy-coded scans up to its end-of-image marker; a GIF's blocks to the
// end of its first image's data (the one shown). The decoders make what they
// can of a cut file (a JPEG's rows over grey), as a movie's bitmaps want;
// a caller that must not show a cut file as whole asks this first. On
// false `why` (when given) names what is missing or wrong, with its byte
// offset. Other kinds answer true: their decoders refuse what they cannot
// read.
bool imageFileComplete(ImageFileKind kind, const uint8_t* data, size_t length, std::string* why);

}  // namespace tq
