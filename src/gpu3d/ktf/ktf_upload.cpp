#include "gpu3d/ktf/ktf_upload.h"

#include <cstring>
#include <memory>
#include <new>

#include "gpu3d/ktf/ktf_decoder.h"
#include "player/core/runtime/telemetry_span.h"

namespace tq::ktf {

namespace {

// Whether a decoded pixel type suits the texture's base format. Blocks
// whose colours are stored as YCoCg go only into YCoCg textures and other
// blocks never do; decoded pixels are already converted to colours.
bool accepts(uint32_t code, bool ycocg, uint32_t base) {
  switch (code) {
    case 18: case 21: return base == gpu3d::kBgra;
    case 16: return base == gpu3d::kBgraPacked4444;
    case 19: return base == gpu3d::kBgrPacked565;
    case 32: return !ycocg && base == gpu3d::kCompressed;
    case 36: return base == (ycocg ? gpu3d::kCompressedYCoCgAlpha : gpu3d::kCompressedAlpha);
    default: return false;
  }
}

// 16-bit pixels widened to 32-bit BGRA words (the upload's source form).
void widen(uint32_t code, const uint8_t* in, size_t count, uint32_t* out) {
  for (size_t i = 0; i < count; ++i) {
    uint16_t v;
    std::memcpy(&v, in + 2 * i, 2);
    if (code == 19) {
      const uint32_t r = (v >> 11) & 31, g = (v >> 5) & 63, b = v & 31;
      out[i] = 0xFF000000u | ((r << 3 | r >> 2) << 16) | ((g << 2 | g >> 4) << 8) | (b << 3 | b >> 2);
    } else {  // 4444: alpha high, then red, green, blue
      out[i] = uint32_t((v >> 12) & 15) * 17 << 24 | uint32_t((v >> 8) & 15) * 17 << 16 |
               uint32_t((v >> 4) & 15) * 17 << 8 | uint32_t(v & 15) * 17;
    }
  }
}

// The player's telemetry as the decoder's span sink: a span is written
// only when the session recorded when it opened.
class TelemetrySpans final : public KtfSpanSink {
 public:
  explicit TelemetrySpans(PlayerTelemetryOutlet* t) : telemetry_(t) {}
  void beginSpan(const char* name) override {
    name_ = name;
    start_ = 0;
    if (!telemetry_ || !telemetry_->active()) return;
    start_ = telemetry_->now();
    open_ = true;
    ++telemetry_->spanDepth;
  }
  void endSpan() override {
    if (!open_) return;
    open_ = false;
    telemetry_->span(name_, start_, false);
    if (telemetry_->spanDepth > 0) --telemetry_->spanDepth;
  }

 private:
  PlayerTelemetryOutlet* telemetry_;
  const char* name_ = "";
  uint64_t start_ = 0;
  bool open_ = false;
};

}  // namespace

int32_t uploadCompressedTexture(gpu3d::TextureResource3D& texture, const uint8_t* bytes, size_t size,
                                int containerVersion, int movieVersion, bool strictMipLevelCheck,
                                PlayerTelemetryOutlet* telemetry) {
  // The largest image the texture could hold (every side of a cube).
  const uint64_t sides = texture.type() == gpu3d::kTypeCubeTexture ? 6 : 1;
  const uint64_t limit =
      gpu3d::Device3D::textureMemorySize(texture.width(), texture.height(), gpu3d::kRgbaFloat, false) * sides +
      kKtfHeaderSize;
  KTFDecoder decoder(bytes, size, false, containerVersion, movieVersion, limit);
  TelemetrySpans spans(telemetry);
  decoder.setSpanSink(&spans);
  const uint32_t encoding = texture.compressedEncoding();
  const int target = encoding == 0x01 || encoding == 0x10 ? kBlocksDxt : kDecodeFirstAvailable;
  if (!decoder.decode(target) || !decoder.output() || decoder.outputSize() < kKtfHeaderSize)
    return kKtfDecodeFailed;
  const uint8_t* h = decoder.output();
  const uint32_t height = outputHeaderWord(h, 1), width = outputHeaderWord(h, 2), flags = outputHeaderWord(h, 4);
  const int32_t last = int32_t(outputHeaderWord(h, 3));
  const bool cube = texture.type() == gpu3d::kTypeCubeTexture;
  if (cube && width != height) return kKtfNotSquare;
  if (width != texture.width() || height != texture.height()) return kKtfSizeMismatch;
  const gpu3d::TextureFormatInfo* info = gpu3d::textureFormatInfo(texture.format());
  const uint32_t code = flags & 0xFF;
  if (!info || bool(flags & 0x1000) != cube || !accepts(code, (flags & 0x20000) != 0, info->base)) return kKtfFormatMismatch;
  const int32_t levels = texture.levelCount();
  for (int32_t i = 0; i <= last; ++i)
    if (i > levels || (i == levels && strictMipLevelCheck)) return kKtfTooManyLevels;
  // The container's faces in order are the device's sides 1, 0, 3, 2, 5, 4.
  static const int32_t kSideOfFace[6] = {1, 0, 3, 2, 5, 4};
  for (int32_t face = 0; face < (cube ? 6 : 1); ++face) {
    const int32_t side = cube ? kSideOfFace[face] : 0;
    for (int32_t i = 0; i <= last; ++i) {
      if (decoder.levelAbsent(i)) continue;
      const uint8_t* data = decoder.levelData(i, face);
      if (!data) continue;
      // A failed device upload of a level is not reported.
      if (code == 32 || code == 36) {
        texture.uploadBlocks(side, i, data, decoder.levelSize(i));
      } else if (code == 18 || code == 21) {
        texture.uploadLevel(side, i, reinterpret_cast<const uint32_t*>(data));
      } else {
        const size_t count =
            size_t(std::max<uint32_t>(1, width >> i)) * std::max<uint32_t>(1, height >> i);
        std::unique_ptr<uint32_t[]> px(new (std::nothrow) uint32_t[count]);
        if (!px) continue;
        widen(code, data, count, px.get());
        texture.uploadLevel(side, i, px.get());
      }
    }
  }
  texture.touch();
  return kKtfUploaded;
}

}  // namespace tq::ktf
