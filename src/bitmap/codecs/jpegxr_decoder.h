// JPEG XR image files held in memory (the tagged container with image 0's
// codestream and, when present, its planar alpha codestream) decoded into
// an Argb32 (premultiplied) BitmapImage through the JPEG XR codec, whose
// macroblock layer runs in its sandboxed decoder process.
//
// Every whole-pixel format the codec delivers is read: black and white,
// grey, RGB, RGBE, CMYK and n-channel pixels of 8 or 16 bits, packed 5-5-5,
// 5-6-5 and 10-10-10, 16- and 32-bit fixed point, half and single floats
// (a Y-only image in an RGB format is grey). The subsampled YUV formats,
// which the codec refuses, fail the decode (no pixels). The host is asked whether the size is allowed before
// anything is allocated, and the codec is limited to that many pixels.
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
// One pixel of the codec's samples (the format's order, alpha last; RGBE
// four bytes) as premultiplied 0xAARRGGBB: one-bit samples 0 or 255, 8-bit
// samples as they are, 16-bit ones shifted right by 8, packed ones widened
// by bit replication;
// fixed point, half and single floats and RGBE are linear light, encoded
// with the sRGB transfer function (alpha linearly); CMYK gives 255 - C - K
// a channel (at least 0); one channel is grey. The premultiplied formats'
// colours are only clamped to their alpha; a separate alpha plane over
// linear light multiplies in linear light; the rest multiply c x a / 255.
uint32_t jpegXrPixelToArgb(int pixelFormat, const int32_t* samples, bool separateAlpha);

bool decodeJpegXrImage(const uint8_t* data, size_t length, BitmapImage* image, ImageDecodeHost* host,
                       bool headerOnly, bool* headerRead = nullptr);

}  // namespace tq
