/*
 * Turns a JPEG XR file held in memory into premultiplied 32-bit pixels. The container is parsed
 * and bounds-checked first, giving pointers into the caller's buffer. The codec then decodes image
 * 0 and hands its macroblocks to a callback, which converts each pixel and stores it in the locked
 * image. The callback's only state is a small struct on the decoding function's stack, passed as
 * the codec's user data, so it has to be set before decoding starts and stay alive until it ends.
 */
#include "bitmap/codecs/jpegxr_decoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

#include "bitmap/codecs/image_decode_host.h"
#include "surface/image/bitmap_image.h"
#include "surface/image/premultiply.h"
#include "bitmap/jpegxr/codec.h"
#include "bitmap/jpegxr/container.h"
#include "bitmap/jpegxr/pixel_formats.h"

namespace tq {

namespace {

// Pixel format traits as the conversion needs them (the codec's table
// gives colour format, bit depth code and samples a pixel, alpha last).
constexpr uint8_t kGrey = 0, kCmyk = 4, kCmykDirect = 5, kNChannel = 6, kRgb = 7, kRgbe = 8;
constexpr uint8_t kBilevel = 0, kBits8 = 1, kBits16 = 2, kFixed16 = 3, kHalf = 4, kFixed32 = 6, kFloat32 = 7,
                  kPacked555 = 8, kPacked10 = 9, kPacked565 = 10;

// The three pixel formats whose colours are stored premultiplied.
bool premultipliedFormat(int format) { return format == 17 || format == 18 || format == 19; }

// Formats the codec delivers whole pixels of: the subsampled YUV outputs are
// refused by the codec.
bool readableFormat(int format) {
  if (format < 0 || format >= kJpegXrPixelFormatCount) return false;
  const JpegXrPixelFormat& f = kJpegXrPixelFormats[format];
  // Depth code 5 has no case in the conversion's switch, so its samples would all stay 0; it has
  // to be stopped here.
  if (f.bitDepth == 5) return false;
  // An n-channel pixel needs three samples because the conversion takes the first three as red,
  // green and blue.
  return f.colorFormat == kGrey || f.colorFormat == kCmyk || f.colorFormat == kCmykDirect ||
         (f.colorFormat == kNChannel && f.samples >= 3) || f.colorFormat == kRgb || f.colorFormat == kRgbe;
}

// Both pointers point into the caller's file data and own nothing, so that buffer must outlive the
// decode.
struct Located {
  int format = kJpegXrNoPixelFormat;
  uint32_t width = 0, height = 0;
  const uint8_t* codestream = nullptr;
  size_t codestreamBytes = 0;
  const uint8_t* alpha = nullptr;  // the planar alpha codestream, or null
  size_t alphaBytes = 0;
};

// Fills the struct step by step, so its contents count only when this returns true.
bool locate(const uint8_t* data, size_t length, Located& at) {
  JpegXrContainer container;
  if (container.parse(data, length) != 0 || container.imageCount() < 1) return false;
  at.format = container.pixelFormat(0);
  at.width = container.imageWidth(0);
  at.height = container.imageHeight(0);
  const uint64_t offset = container.imageOffset(0), bytes = container.imageByteCount(0);
  const uint64_t alphaOffset = container.alphaOffset(0);
  uint64_t alphaBytes = container.alphaByteCount(0);
  if (container.error() != 0) return false;
  // Sizes are cast to int32_t later, so anything above 0x7FFFFFFF is refused here.
  if (!readableFormat(at.format) || at.width == 0 || at.height == 0 || at.width > 0x7FFFFFFF ||
      at.height > 0x7FFFFFFF)
    return false;
  // Testing offset first keeps length - offset from wrapping, and no sum of two file values is
  // formed. With length 100 and offset 90, a count of 20 exceeds the 10 left and is refused.
  if (offset > length || bytes == 0 || bytes > length - offset) return false;
  at.codestream = data + offset;
  at.codestreamBytes = size_t(bytes);
  if (alphaOffset != 0) {
    // The reference encoder writes the whole file's size as the alpha byte
    // count: the alpha codestream is whatever of it lies inside the file.
    if (alphaOffset >= length) return false;
    // With an offset of 900 in a file of 1000 bytes, a stated count of 1000 becomes 100.
    alphaBytes = std::min<uint64_t>(alphaBytes, length - alphaOffset);
    at.alpha = data + alphaOffset;
    at.alphaBytes = size_t(alphaBytes);
  }
  return true;
}

struct Output {
  const Located* at;
  uint8_t* pixels;
  int32_t rowBytes;
  // Set by the first pixel with alpha below 255 and never cleared, so it describes the whole image
  // after the decode.
  bool translucent = false;
};

inline uint32_t clampByte(double v) {
  if (!(v > 0)) return 0;  // NaN too
  // Large values and infinity are caught before lround, which only sees numbers below 255. Halves
  // round up: 127.5 gives 128.
  return v >= 255 ? 255u : uint32_t(std::lround(v));
}

float halfToFloat(uint32_t h) {
  // Exponent 0 has no implied leading bit and scales by 2^-24; other finite values add 1024 for
  // it. 0x3C00 has exponent 15 and mantissa 0, so it is 1024 x 2^-10 = 1.
  const uint32_t sign = (h >> 15) & 1, exponent = (h >> 10) & 31, mantissa = h & 1023;
  float v;
  if (exponent == 0) v = std::ldexp(float(mantissa), -24);
  else if (exponent == 31) v = mantissa ? std::numeric_limits<float>::quiet_NaN() : std::numeric_limits<float>::infinity();
  else v = std::ldexp(float(mantissa | 1024), int(exponent) - 25);
  return sign ? -v : v;
}

// Linear light to the sRGB-encoded byte, and back.
uint32_t encodeSrgb(double linear) {
  // Negative input takes the straight part of the curve and NaN the power part; clampByte turns
  // both into 0.
  const double e = linear <= 0.0031308 ? 12.92 * linear : 1.055 * std::pow(linear, 1 / 2.4) - 0.055;
  return clampByte(e * 255);
}
double decodeSrgb(uint32_t byte) {
  const double e = byte / 255.0;
  return e <= 0.04045 ? e / 12.92 : std::pow((e + 0.055) / 1.055, 2.4);
}

}  // namespace

// Works in two steps: the samples are unpacked into one of two arrays, numbers or bytes, and then
// colour and alpha are built from whichever was filled. The caller must pass a format that passed
// readableFormat and at least as many samples as it has.
uint32_t jpegXrPixelToArgb(int format, const int32_t* c, bool separateAlpha) {
  const JpegXrPixelFormat& f = kJpegXrPixelFormats[format];
  const bool floating = f.colorFormat == kRgbe || f.bitDepth == kFixed16 || f.bitDepth == kHalf ||
                        f.bitDepth == kFixed32 || f.bitDepth == kFloat32;
  const int colourSamples = f.colorFormat == kGrey ? 1 : 3;
  // Every sample of the pixel: n-channel formats carry up to nine, alpha
  // last.
  constexpr int kMaxSamples = 16;
  double linear[kMaxSamples] = {};   // floating formats: the samples as numbers
  uint32_t bytes[kMaxSamples] = {};  // the others: 8-bit samples
  const int n = std::min<int>(f.samples, kMaxSamples);
  if (f.colorFormat == kRgbe) {
    const int32_t e = c[3] & 0xFF;
    // The three mantissas share one exponent. Mantissa 128 with exponent 129 is 128 x 2^-7 = 1.0.
    for (int i = 0; i < 3; ++i) linear[i] = e ? std::ldexp(double(c[i] & 0xFF), e - 136) : 0.0;
  } else {
    for (int i = 0; i < n; ++i) {
      const auto u = uint32_t(c[i]);
      switch (f.bitDepth) {
        case kBilevel: bytes[i] = u & 1 ? 255 : 0; break;
        case kBits8: bytes[i] = u & 0xFF; break;
        case kBits16: bytes[i] = (u & 0xFFFF) >> 8; break;
        // Copying the top bits into the gap makes full scale reach 255: 31 gives 248 | 7 = 255,
        // and 16 gives 128 | 4 = 132.
        case kPacked555: bytes[i] = (u & 31) << 3 | (u & 31) >> 2; break;
        case kPacked565:
          // Only the middle channel has six bits.
          bytes[i] = i == 1 ? ((u & 63) << 2 | (u & 63) >> 4) : ((u & 31) << 3 | (u & 31) >> 2);
          break;
        case kPacked10: bytes[i] = ((u & 1023) << 6 | (u & 1023) >> 4) >> 8; break;
        // 13 fraction bits, so 8192 is 1.0. The int16_t cast restores the sign; negative values
        // end up black.
        case kFixed16: linear[i] = int16_t(u & 0xFFFF) / 8192.0; break;
        case kHalf: linear[i] = halfToFloat(u & 0xFFFF); break;
        case kFixed32: linear[i] = int32_t(u) / 16777216.0; break;
        case kFloat32: {
          float v;
          std::memcpy(&v, &u, 4);
          linear[i] = v;
          break;
        }
        default: break;
      }
    }
  }
  uint32_t rgb[3];
  const bool cmyk = f.colorFormat == kCmyk || f.colorFormat == kCmykDirect;
  for (int i = 0; i < 3; ++i) {
    const int from = colourSamples == 1 ? 0 : i;
    if (cmyk) {
      // Subtractive: 255 - C - K (1 - C - K for numbers), at least 0.
      rgb[i] = floating ? encodeSrgb(std::max(0.0, 1 - linear[i] - linear[3]))
                        : uint32_t(std::max(0, 255 - int(bytes[i]) - int(bytes[3])));
    } else {
      rgb[i] = floating ? encodeSrgb(linear[from]) : bytes[from];
    }
  }
  if (!f.alpha) return 0xFF000000u | rgb[0] << 16 | rgb[1] << 8 | rgb[2];
  const int last = f.samples - 1;
  // Alpha is the format's last sample, not always the fourth: with nine samples it is index 8. It
  // skips the sRGB curve, so 0.5 becomes 128.
  const uint32_t a = f.colorFormat == kRgbe ? 255 : floating ? clampByte(linear[last] * 255) : bytes[last];
  if (premultipliedFormat(format))
    return a << 24 | std::min(rgb[0], a) << 16 | std::min(rgb[1], a) << 8 | std::min(rgb[2], a);
  if (separateAlpha && floating) {
    // A separate alpha plane over linear light: multiplied in linear light.
    uint32_t out = a << 24;
    // The colour is already an sRGB byte here, so values above white were cut to 1 before the
    // scaling. Linear 0.5 is byte 188; at alpha 128 it is scaled to about 0.25 and encoded again
    // as 138.
    for (int i = 0; i < 3; ++i) out |= encodeSrgb(decodeSrgb(rgb[i]) * (a / 255.0)) << (16 - 8 * i);
    return out;
  }
  return multiplyColorChannels(0xFF000000u | rgb[0] << 16 | rgb[1] << 8 | rgb[2], a);
}

namespace {

// Codec callback for one 16 x 16 block, whose pixels lie in row order with a fixed number of
// values each.
void macroblockOut(JpegXrCodec* codec, int32_t column, int32_t row, int32_t* buffer) {
  auto* out = static_cast<Output*>(codec->userData());
  if (!out) return;
  const Located& at = *out->at;
  // Values a pixel the codec hands over: RGBE comes as four bytes.
  const int delivered = kJpegXrPixelFormats[at.format].colorFormat == kRgbe ? 4 : kJpegXrPixelFormats[at.format].samples;
  const bool separate = at.alpha != nullptr;
  for (int j = 0; j < 16; ++j) {
    const int64_t y = int64_t(row) * 16 + j;
    if (y < 0 || y >= int64_t(at.height)) continue;
    auto* line = reinterpret_cast<uint32_t*>(out->pixels + y * out->rowBytes);
    for (int i = 0; i < 16; ++i) {
      const int64_t x = int64_t(column) * 16 + i;
      // Edge blocks reach past the picture. At width 100, column 6 covers x 96 to 111 and only 96
      // to 99 are stored.
      if (x < 0 || x >= int64_t(at.width)) continue;
      const uint32_t p = jpegXrPixelToArgb(at.format, buffer + (j * 16 + i) * delivered, separate);
      if (p >> 24 != 255) out->translucent = true;
      line[x] = p;
    }
  }
}

struct CodecDeleter {
  void operator()(JpegXrCodec* c) const { JpegXrCodec::destroy(c); }
};

}  // namespace

bool decodeJpegXrImage(const uint8_t* data, size_t length, BitmapImage* image, ImageDecodeHost* host,
                       bool headerOnly, bool* headerRead) {
  if (headerRead) *headerRead = false;
  Located at;
  if (!data || !image || !locate(data, length, at)) return false;
  const auto width = int32_t(at.width), height = int32_t(at.height);
  if (host && !host->isBitmapSizeValid(width, height)) return false;
  if (headerRead) *headerRead = true;
  // RGBE is left out because its pixels always convert to alpha 255.
  const bool alpha = kJpegXrPixelFormats[at.format].alpha && kJpegXrPixelFormats[at.format].colorFormat != kRgbe;
  if (headerOnly) {
    // Storage of zero rows: the size and row bytes only.
    image->create(BitmapImage::kArgb32, width, height, nullptr, false, false, width, 0);
    image->setFormat(BitmapImage::kArgb32);
    image->setHasAlpha(alpha);
    image->setAlphaKnownAfterDecode(alpha);
    return true;
  }
  // An image that is a view or already has pixels is left as it is and counts as decoded.
  if (image->isView() || image->bits()) return true;

  std::unique_ptr<JpegXrCodec, CodecDeleter> codec(JpegXrCodec::createDecoder());
  if (!codec) return false;
  // Every macroblock of the padded image is written into the image, so its
  // size bounds the codec's.
  codec->setPixelLimit(int64_t(at.width + 32) * int64_t(at.height + 32));
  codec->setExpectedImage(at.format, at.width, at.height, at.alpha != nullptr, false);
  if (at.alpha) codec->setAlphaCodestream(at.alpha, at.alphaBytes);
  // Settings errors end the call before any pixels are allocated.
  if (codec->error() != 0) return false;

  if (!image->create(BitmapImage::kArgb32, width, height, nullptr, false, false) || !image->bits()) return false;
  image->lockBits(true);
  Output out{&at, image->activeBits(), image->rowBytes()};
  bool ok = out.pixels != nullptr;
  if (ok) {
    codec->setUserData(&out);
    codec->setOutputCallback(macroblockOut);
    ok = codec->decode(at.codestream, at.codestreamBytes, false) == 0 && codec->error() == 0;
  }
  image->unlockBits();
  // A failed decode may have written some blocks already, so the pixels are dropped; *headerRead
  // stays true.
  if (!ok) {
    image->freeBits(false);
    return false;
  }
  image->setHasAlpha(alpha && out.translucent);
  image->setAlphaKnownAfterDecode(false);
  return true;
}

}  // namespace tq
