#include "bitmap/codecs/jpegxr_decoder.h"

#include <algorithm>
#include <cstring>

#include "bitmap/codecs/image_decode_host.h"
#include "bitmap/image/bitmap_image.h"
#include "bitmap/image/premultiply.h"
#include "bitmap/jpegxr/codec.h"
#include "bitmap/jpegxr/container.h"
#include "bitmap/jpegxr/pixel_formats.h"

namespace tq {

namespace {

// The pixel formats read, by their index in the system's table.
enum class Samples : uint8_t { kNone, kRgb, kRgba, kPremultipliedRgba, kGrey, kRgb555, kRgb565 };

Samples samplesOf(int format) {
  switch (format) {
    case 0:  // 24-bit RGB
    case 1:  // 24-bit BGR
    case 2:  // 32-bit BGR (the fourth byte unused)
      return Samples::kRgb;
    case 11:  // 32-bit BGRA
      return Samples::kRgba;
    case 17:  // 32-bit premultiplied BGRA
      return Samples::kPremultipliedRgba;
    case 48:  // 8-bit grey
      return Samples::kGrey;
    case 55:
      return Samples::kRgb555;
    case 56:
      return Samples::kRgb565;
    default:
      return Samples::kNone;
  }
}

struct Located {
  int format = kJpegXrNoPixelFormat;
  Samples samples = Samples::kNone;
  uint32_t width = 0, height = 0;
  const uint8_t* codestream = nullptr;
  size_t codestreamBytes = 0;
  const uint8_t* alpha = nullptr;  // the planar alpha codestream, or null
  size_t alphaBytes = 0;
};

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
  at.samples = samplesOf(at.format);
  if (at.samples == Samples::kNone || at.width == 0 || at.height == 0 || at.width > 0x7FFFFFFF ||
      at.height > 0x7FFFFFFF)
    return false;
  if (offset > length || bytes == 0 || bytes > length - offset) return false;
  at.codestream = data + offset;
  at.codestreamBytes = size_t(bytes);
  if (alphaOffset != 0) {
    // The reference encoder writes the whole file's size as the alpha byte
    // count: the alpha codestream is whatever of it lies inside the file.
    if (alphaOffset >= length) return false;
    alphaBytes = std::min<uint64_t>(alphaBytes, length - alphaOffset);
    at.alpha = data + alphaOffset;
    at.alphaBytes = size_t(alphaBytes);
  }
  return true;
}

bool formatHasAlpha(const Located& at) {
  return at.samples == Samples::kRgba || at.samples == Samples::kPremultipliedRgba;
}

struct Output {
  const Located* at;
  uint8_t* pixels;
  int32_t rowBytes;
  int delivered;  // samples a pixel the codec hands over
  bool translucent = false;
};

inline uint32_t clamp8(int32_t v) { return uint32_t(std::clamp(v, 0, 255)); }

uint32_t pixelOf(const Output& out, const int32_t* c, bool* translucent) {
  switch (out.at->samples) {
    case Samples::kRgb:
      return 0xFF000000u | clamp8(c[0]) << 16 | clamp8(c[1]) << 8 | clamp8(c[2]);
    case Samples::kGrey: {
      const uint32_t g = clamp8(c[0]);
      return 0xFF000000u | g << 16 | g << 8 | g;
    }
    case Samples::kRgb555: {
      auto five = [](int32_t v) { const uint32_t u = uint32_t(std::clamp(v, 0, 31)); return u << 3 | u >> 2; };
      return 0xFF000000u | five(c[0]) << 16 | five(c[1]) << 8 | five(c[2]);
    }
    case Samples::kRgb565: {
      auto five = [](int32_t v) { const uint32_t u = uint32_t(std::clamp(v, 0, 31)); return u << 3 | u >> 2; };
      const uint32_t g = uint32_t(std::clamp(c[1], 0, 63));
      return 0xFF000000u | five(c[0]) << 16 | (g << 2 | g >> 4) << 8 | five(c[2]);
    }
    case Samples::kRgba: {
      const uint32_t a = clamp8(c[3]);
      if (a != 255) *translucent = true;
      return multiplyColorChannels(0xFF000000u | clamp8(c[0]) << 16 | clamp8(c[1]) << 8 | clamp8(c[2]), a);
    }
    case Samples::kPremultipliedRgba: {
      // Already premultiplied: a colour above its alpha is kept at it.
      const uint32_t a = clamp8(c[3]);
      if (a != 255) *translucent = true;
      return a << 24 | std::min(clamp8(c[0]), a) << 16 | std::min(clamp8(c[1]), a) << 8 | std::min(clamp8(c[2]), a);
    }
    case Samples::kNone:
      break;
  }
  return 0;
}

void macroblockOut(JpegXrCodec* codec, int32_t column, int32_t row, int32_t* buffer) {
  auto* out = static_cast<Output*>(codec->userData());
  if (!out) return;
  const Located& at = *out->at;
  for (int j = 0; j < 16; ++j) {
    const int64_t y = int64_t(row) * 16 + j;
    if (y < 0 || y >= int64_t(at.height)) continue;
    auto* line = reinterpret_cast<uint32_t*>(out->pixels + y * out->rowBytes);
    for (int i = 0; i < 16; ++i) {
      const int64_t x = int64_t(column) * 16 + i;
      if (x < 0 || x >= int64_t(at.width)) continue;
      line[x] = pixelOf(*out, buffer + (j * 16 + i) * out->delivered, &out->translucent);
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
  const bool alpha = formatHasAlpha(at);
  if (headerOnly) {
    // Storage of zero rows: the size and row bytes only.
    image->create(BitmapImage::kArgb32, width, height, nullptr, false, false, width, 0);
    image->setFormat(BitmapImage::kArgb32);
    image->setHasAlpha(alpha);
    image->setAlphaKnownAfterDecode(alpha);
    return true;
  }
  if (image->isView() || image->bits()) return true;

  std::unique_ptr<JpegXrCodec, CodecDeleter> codec(JpegXrCodec::createDecoder());
  if (!codec) return false;
  // Every macroblock of the padded image is written into the image, so its
  // size bounds the codec's.
  codec->setPixelLimit(int64_t(at.width + 32) * int64_t(at.height + 32));
  codec->setExpectedImage(at.format, at.width, at.height, at.alpha != nullptr, false);
  if (at.alpha) codec->setAlphaCodestream(at.alpha, at.alphaBytes);
  if (codec->error() != 0) return false;

  if (!image->create(BitmapImage::kArgb32, width, height, nullptr, false, false) || !image->bits()) return false;
  image->lockBits(true);
  Output out{&at, image->activeBits(), image->rowBytes(), kJpegXrPixelFormats[at.format].samples};
  bool ok = out.pixels != nullptr;
  if (ok) {
    codec->setUserData(&out);
    codec->setOutputCallback(macroblockOut);
    ok = codec->decode(at.codestream, at.codestreamBytes, false) == 0 && codec->error() == 0;
  }
  image->unlockBits();
  if (!ok) {
    image->freeBits(false);
    return false;
  }
  image->setHasAlpha(alpha && out.translucent);
  image->setAlphaKnownAfterDecode(false);
  return true;
}

}  // namespace tq
