/*
 * Writes a 32-bit pixel rectangle to a sink as a JPEG XR file. The container is filled in first,
 * then the codec pulls the pixels through a callback, one 16 x 16 block at a time, and appends to
 * the container. The finished file goes to the sink in one write.
 */
#include "bitmap/codecs/jpegxr_encoder.h"

#include <cstring>
#include <vector>

#include "bitmap/jpegxr/codec.h"
#include "bitmap/jpegxr/container.h"

namespace tq {

namespace jpegxr_encoder_detail {

constexpr int kPremultipliedBgra = 17;  // 32bppPBGRA
constexpr int kBgr24 = 1;               // 24bppBGR

struct EncodeState {
  const EncodeSource* source;
  // Also the callback's step through the codec's buffer, so it has to match the codec's own count.
  int samples;  // per pixel: the codec's channels, plus alpha
};

// One 16 x 16 macroblock in row order; pixels past the rectangle are 0.
void fetchMacroblock(JpegXrCodec* codec, int32_t column, int32_t row, int32_t* buffer) {
  const auto* st = static_cast<const EncodeState*>(codec->userData());
  const EncodeSource& s = *st->source;
  for (int32_t j = 0; j < 16; ++j) {
    const int64_t y = int64_t(row) * 16 + j;
    for (int32_t i = 0; i < 16; ++i) {
      const int64_t x = int64_t(column) * 16 + i;
      int32_t* out = buffer + (j * 16 + i) * st->samples;
      // Blocks at the right and bottom edges reach past the source, where nothing may be read.
      if (x >= s.width || y >= s.height) {
        std::memset(out, 0, sizeof(int32_t) * size_t(st->samples));
        continue;
      }
      const uint8_t* p = s.firstPixel + y * s.rowStride + x * 4;
      // The source stores blue first; the codec's samples start with red.
      out[0] = p[2];
      out[1] = p[1];
      out[2] = p[0];
      if (st->samples > 3) out[3] = p[3];
    }
  }
}

}  // namespace jpegxr_encoder_detail

using namespace jpegxr_encoder_detail;

// Steps by 2 up to 15, then by 1 with a jump at each range: 15 gives 30, 16 gives 34, 48 gives 66,
// 49 gives 69. Zero is handled by the caller as lossless.
int jpegXrQuantizerFor(uint32_t q) {
  if (q <= 15) return int(2 * q);
  if (q <= 48) return int(q + 18);
  return int(q + 20);
}

bool encodeJpegXr(const EncodeSource& source, ByteSink* sink, const JpegXrEncodeSettings& settings,
                  int64_t pixelLimit) {
  if (!sink || !source.firstPixel || source.width <= 0 || source.height <= 0) return false;
  const bool alpha = source.transparent;
  JpegXrContainer container;
  container.beginFile();
  container.addImage();
  container.setPixelFormat(alpha ? kPremultipliedBgra : kBgr24);
  container.setImageSize(uint32_t(source.width), uint32_t(source.height));
  container.setSeparateAlpha(false);
  if (container.error()) return false;
  uint8_t margins[5] = {};
  JpegXrCodec* codec = JpegXrCodec::createEncoder(uint32_t(source.width), uint32_t(source.height), margins);
  if (!codec) return false;
  codec->setPixelLimit(pixelLimit);
  codec->setInternalColorFormat(settings.colorFormat, 4)->setExternalColorFormat(7)->setOutputBitDepth(1);
  // Flexbits are trimmed only for opaque sources.
  codec->setBandsPresent(0)->setTrimFlexbits(alpha ? 0 : int(settings.trimFlexBits))->setOverlapMode(0);
  codec->setHardTiling(1)->setFrequencyMode(0)->setProfile(111)->setLevel(255)->setLongWordFlag(1);
  codec->setAlphaPlane(alpha ? 1 : 0)->setTileColumns(1)->setTileRows(1);
  if (settings.quantization == 0)
    codec->setLossless();
  else
    codec->setUniformQuantizer(jpegXrQuantizerFor(settings.quantization));
  container.writeIfd();
  EncodeState state{&source, int(codec->channelCount()) + (alpha ? 1 : 0)};
  codec->setInputCallback(fetchMacroblock)->setUserData(&state);
  const int32_t result = codec->encode(&container);
  // Destroyed before the result is tested, so a failed encode releases it too.
  JpegXrCodec::destroy(codec);
  if (result != 0) return false;
  container.finishFile();
  if (container.error()) return false;
  // The sink is first touched here, so an earlier failure leaves it without output.
  return sink->begin() && sink->write(container.stream().data(), container.stream().size()) && sink->finish();
}

}  // namespace tq
