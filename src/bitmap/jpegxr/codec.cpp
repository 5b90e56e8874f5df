#include "bitmap/jpegxr/codec.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "bitmap/jpegxr/bit_io.h"
#include "bitmap/jpegxr/container.h"
#include "bitmap/jpegxr/pixel_formats.h"
#include "bitmap/jpegxr/quantizer_syntax.h"
#include "bitmap/jpegxr/isolated_decode.h"
#include "bitmap/jpegxr/library_bridge.h"
#include "bitmap/jpegxr/memory_stream.h"
#include "gc/fixed/system_malloc.h"

namespace tq {
namespace {

constexpr uint8_t kSignature[8] = {'W', 'M', 'P', 'H', 'O', 'T', 'O', 0};

uint64_t readVlw(JpegXrBitReader& in) {
  uint32_t b = in.bits(8);
  if (b <= 0xFA) return b << 8 | in.bits(8);
  if (b == 0xFB) return in.bits(32);
  if (b == 0xFC) {
    uint64_t hi = in.bits(32);
    return hi << 32 | in.bits(32);
  }
  return 0;
}

void writeVlw(JpegXrBitWriter& out, uint64_t v) {
  if (v == 0) {
    out.bits(0xFE, 8);
  } else if (v <= 0xFAFF) {
    out.bits(uint32_t(v), 16);
  } else if (v <= 0xFFFFFFFFu) {
    out.bits(0xFB, 8);
    out.bits(uint32_t(v), 32);
  } else {
    out.bits(0xFC, 8);
    out.bits(uint32_t(v >> 32), 32);
    out.bits(uint32_t(v), 32);
  }
}

uint32_t channelsOf(int internalFormat, uint32_t given) {
  switch (internalFormat) {
    case 0: return 1;
    case 1: case 2: case 3: return 3;
    case 4: return 4;
    default: return given;
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Creation

void* JpegXrCodec::allocate(size_t bytes) {
  void* p = systemMallocRetry(bytes, kSystemZero | kSystemMayFail);
  if (!p) fail(-6);
  return p;
}

JpegXrCodec* JpegXrCodec::createDecoder() {
  void* memory = systemMallocRetry(sizeof(JpegXrCodec), kSystemZero | kSystemMayFail);
  return memory ? new (memory) JpegXrCodec() : nullptr;
}

JpegXrCodec* JpegXrCodec::createEncoder(uint32_t width, uint32_t height, uint8_t margins[5]) {
  if (width == 0 || height == 0) return nullptr;
  if (margins[0] != 1) {
    margins[1] = margins[2] = 0;
    margins[3] = uint8_t((16 - height % 16) % 16);
    margins[4] = uint8_t((16 - width % 16) % 16);
  }
  uint64_t pw = uint64_t(margins[2]) + width + margins[4];
  uint64_t ph = uint64_t(margins[1]) + height + margins[3];
  if (pw % 16 || ph % 16 || pw > 0xFFFFFFFFu || ph > 0xFFFFFFFFu) return nullptr;
  JpegXrCodec* c = createDecoder();
  if (!c) return nullptr;
  c->widthMinus1_ = width - 1;
  c->heightMinus1_ = height - 1;
  c->paddedWidth_ = uint32_t(pw);
  c->paddedHeight_ = uint32_t(ph);
  c->marginTop_ = margins[1];
  c->marginLeft_ = margins[2];
  c->marginBottom_ = margins[3];
  c->marginRight_ = margins[4];
  return c;
}

JpegXrCodec::~JpegXrCodec() {
  if (ownsColumnSizes_) systemFree(columnSizes_);
  if (ownsRowSizes_) systemFree(rowSizes_);
  systemFree(index_);
}

void JpegXrCodec::destroy(JpegXrCodec* codec) {
  if (!codec) return;
  if (codec->alpha_) destroy(codec->alpha_);
  codec->~JpegXrCodec();
  systemFree(codec);
}

// ---------------------------------------------------------------------------
// Settings

JpegXrCodec* JpegXrCodec::setter(bool ok) {
  if (!ok) fail(-5);
  return this;
}

JpegXrCodec* JpegXrCodec::setInternalColorFormat(int format, int channels) {
  if (error_) return this;
  internalFormat_ = format;
  channels_ = channelsOf(format, uint32_t(channels));
  return this;
}

JpegXrCodec* JpegXrCodec::setExternalColorFormat(int format) {
  if (error_) return this;
  externalFormat_ = format;
  if (format >= 1 && format <= 8) outputByte_ = uint8_t((outputByte_ & 0x0F) | format << 4);
  else if (format != 0) std::fprintf(stderr, "Unsupported external color format (%d)! \n", format);
  return this;
}

JpegXrCodec* JpegXrCodec::setOutputBitDepth(int code) {
  if (!error_) outputByte_ = uint8_t((outputByte_ & 0xF0) | (code & 0x0F));
  return this;
}

JpegXrCodec* JpegXrCodec::setBandsPresent(int bands) {
  if (error_) return this;
  if (bands < 0 || bands > 3) return setter(false);
  bands_ = bands;
  return this;
}

JpegXrCodec* JpegXrCodec::setFrequencyMode(int flag) {
  if (error_) return this;
  if (flag != 0 && flag != 1) return setter(false);
  tilingByte_ = uint8_t(flag ? tilingByte_ | 0x44 : tilingByte_ & ~0x40);
  return this;
}

JpegXrCodec* JpegXrCodec::setAlphaPlane(int flag) {
  if (error_) return this;
  if (flag != 0 && flag != 1) return setter(false);
  formatByte_ = uint8_t(flag ? formatByte_ | 1 : formatByte_ & ~1);
  return this;
}

JpegXrCodec* JpegXrCodec::setProfile(int value) {
  if (error_) return this;
  if (value < 0 || value > 255) return setter(false);
  profile_ = uint32_t(value);
  return this;
}

JpegXrCodec* JpegXrCodec::setLevel(int value) {
  if (error_) return this;
  if (value < 0 || value > 255) return setter(false);
  level_ = uint32_t(value);
  return this;
}

JpegXrCodec* JpegXrCodec::setLongWordFlag(int flag) {
  if (error_) return this;
  if (flag != 0 && flag != 1) return setter(false);
  formatByte_ = uint8_t(flag ? formatByte_ | 0x40 : formatByte_ & ~0x40);
  return this;
}

JpegXrCodec* JpegXrCodec::setHardTiling(int flag) {
  if (!error_) hardTiling_ = flag != 0;
  return this;
}

JpegXrCodec* JpegXrCodec::setOverlapMode(int mode) {
  if (error_) return this;
  if (mode < 0 || mode > 3) return setter(false);
  tilingByte_ = uint8_t((tilingByte_ & ~3) | mode);
  return this;
}

JpegXrCodec* JpegXrCodec::setTrimFlexbits(int count) {
  if (error_) return this;
  if (count < 0 || count > 15) return setter(false);
  trimFlexbits_ = count;
  return this;
}

JpegXrCodec* JpegXrCodec::setTileColumns(int count) {
  if (error_) return this;
  if (count < 1 || count > 4096) return setter(false);
  tileColumns_ = uint32_t(count);
  if (count > 1) tilingByte_ |= 0x84;
  return this;
}

JpegXrCodec* JpegXrCodec::setTileRows(int count) {
  if (error_) return this;
  if (count < 1 || count > 4096) return setter(false);
  tileRows_ = uint32_t(count);
  if (count > 1) tilingByte_ |= 0x84;
  return this;
}

void JpegXrCodec::fillTileSizes(uint32_t* array, uint32_t n, uint32_t totalMacroblocks) {
  uint32_t each = totalMacroblocks / n, start = 0;
  for (uint32_t i = 0; i < n; ++i) {
    array[i] = i + 1 == n ? totalMacroblocks - start : each;
    array[n + i] = start;
    start += array[i];
  }
}

JpegXrCodec* JpegXrCodec::setTileColumnWidths(uint32_t* array) {
  if (error_) return this;
  if (!array) return setter(false);
  if (array[0] == 0) fillTileSizes(array, tileColumns_, paddedWidth_ / 16);
  columnSizes_ = array;
  ownsColumnSizes_ = false;
  return this;
}

JpegXrCodec* JpegXrCodec::setTileRowHeights(uint32_t* array) {
  if (error_) return this;
  if (!array) return setter(false);
  if (array[0] == 0) fillTileSizes(array, tileRows_, paddedHeight_ / 16);
  rowSizes_ = array;
  ownsRowSizes_ = false;
  return this;
}

JpegXrCodec* JpegXrCodec::setUniformQuantizer(int qp) {
  if (error_) return this;
  std::memset(dcQp_, qp, sizeof dcQp_);
  std::memset(lpQp_, qp, sizeof lpQp_);
  std::memset(hpQp_, qp, sizeof hpQp_);
  lpSets_ = hpSets_ = 1;
  dcUniform_ = lpUniform_ = hpUniform_ = true;
  componentMode_[0] = componentMode_[1] = componentMode_[2] = 0;
  scaled_ = qp != 0 || bands_ != 0;
  return this;
}

JpegXrCodec* JpegXrCodec::setChannelQuantizers(const uint8_t* qps) {
  if (error_) return this;
  bool any = bands_ != 0;
  for (uint32_t c = 0; c < channels_ && c < 16; ++c) {
    dcQp_[c] = lpQp_[0][c] = hpQp_[0][c] = qps[c];
    any |= qps[c] != 0;
  }
  lpSets_ = hpSets_ = 1;
  dcUniform_ = lpUniform_ = hpUniform_ = true;
  uint8_t mode = channels_ == 1 ? 0 : 2;
  componentMode_[0] = componentMode_[1] = componentMode_[2] = mode;
  scaled_ = any;
  return this;
}

JpegXrCodec* JpegXrCodec::setLossless() {
  if (error_) return this;
  uint8_t zeros[16] = {};
  setChannelQuantizers(zeros);
  if (channels_ == 1 || channels_ == 3) {
    uint8_t mode = channels_ == 1 ? 0 : 1;
    componentMode_[0] = componentMode_[1] = componentMode_[2] = mode;
  }
  return this;
}

JpegXrCodec* JpegXrCodec::setInputCallback(MacroblockCallback fn) {
  if (!error_) input_ = fn;
  return this;
}

JpegXrCodec* JpegXrCodec::setOutputCallback(MacroblockCallback fn) {
  if (!error_) output_ = fn;
  return this;
}

JpegXrCodec* JpegXrCodec::setUserData(void* data) {
  if (!error_) userData_ = data;
  return this;
}

JpegXrCodec* JpegXrCodec::setExpectedImage(int pixelFormat, uint32_t width, uint32_t height,
                                           bool separateAlpha, bool ignoreColorFormat) {
  if (error_) return this;
  if (pixelFormat < 0 || pixelFormat >= kJpegXrPixelFormatCount) return setter(false);
  const JpegXrPixelFormat& f = kJpegXrPixelFormats[pixelFormat];
  expectedSet_ = true;
  expectedColorFormat_ = f.colorFormat;
  expectedBitDepth_ = f.bitDepth;
  expectedAlpha_ = f.alpha;
  expectedFormat_ = pixelFormat;
  expectedWidth_ = width;
  expectedHeight_ = height;
  separateAlpha_ = separateAlpha;
  ignoreColorFormat_ = ignoreColorFormat;
  return this;
}

JpegXrCodec* JpegXrCodec::setAlphaCodestream(const uint8_t* data, size_t length) {
  if (error_) return this;
  alphaData_ = data;
  alphaLength_ = data ? length : 0;
  return this;
}

JpegXrCodec* JpegXrCodec::setTileRowFilter(int row) {
  if (!error_) tileRowFilter_ = row;
  return this;
}

JpegXrCodec* JpegXrCodec::setPixelLimit(int64_t pixels) {
  if (!error_) pixelLimit_ = pixels;
  return this;
}

JpegXrCodec* JpegXrCodec::setUnsafeInProcessDecoding(bool inProcess) {
  inProcess_ = inProcess;
  return this;
}

// ---------------------------------------------------------------------------
// Queries

uint32_t JpegXrCodec::width() const { return error_ ? 0 : widthMinus1_ + 1; }
uint32_t JpegXrCodec::height() const { return error_ ? 0 : heightMinus1_ + 1; }
uint32_t JpegXrCodec::paddedWidth() const { return error_ ? 0 : paddedWidth_; }
uint32_t JpegXrCodec::paddedHeight() const { return error_ ? 0 : paddedHeight_; }
bool JpegXrCodec::isTiled() const { return !error_ && (tilingByte_ & 0x80); }
uint32_t JpegXrCodec::tileColumns() const { return error_ ? 0 : tileColumns_; }
uint32_t JpegXrCodec::tileRows() const { return error_ ? 0 : tileRows_; }
uint32_t JpegXrCodec::channelCount() const { return error_ ? 0 : channels_; }
bool JpegXrCodec::hasAlphaPlane() const { return !error_ && (formatByte_ & 1); }
uint32_t JpegXrCodec::outputBitDepth() const { return error_ ? 0 : outputByte_ & 0x0F; }

uint32_t JpegXrCodec::tileColumnWidth(uint32_t i) const {
  if (error_ || !columnSizes_ || i > tileColumns_) return 0;
  if (i == tileColumns_) return paddedWidth_ / 16 - columnSizes_[tileColumns_ + tileColumns_ - 1];
  return columnSizes_[i];
}

uint32_t JpegXrCodec::tileRowHeight(uint32_t i) const {
  if (error_ || !rowSizes_ || i > tileRows_) return 0;
  if (i == tileRows_) return paddedHeight_ / 16 - rowSizes_[tileRows_ + tileRows_ - 1];
  return rowSizes_[i];
}

// ---------------------------------------------------------------------------
// Reading

int32_t JpegXrCodec::readImageHeader(JpegXrBitReader& in) {
  for (uint8_t expected : kSignature)
    if (in.bits(8) != expected) return fail(-2);
  in.bits(4);  // version
  hardTiling_ = in.bit();
  in.bits(3);  // sub-version
  tilingByte_ = uint8_t(in.bits(8));
  formatByte_ = uint8_t(in.bits(8));
  outputByte_ = uint8_t(in.bits(8));
  bool shortHeader = formatByte_ & 0x80;
  widthMinus1_ = in.bits(shortHeader ? 16 : 32);
  heightMinus1_ = in.bits(shortHeader ? 16 : 32);
  if (tilingByte_ & 0x80) {
    tileColumns_ = in.bits(12) + 1;
    tileRows_ = in.bits(12) + 1;
  } else {
    tileColumns_ = tileRows_ = 1;
  }
  if (in.overrun()) return fail(-4);

  if (expectedSet_) {
    int colorFormat = outputByte_ >> 4, depth = outputByte_ & 0x0F;
    if (depth == 15) depth = 0;
    int expectedDepth = expectedBitDepth_ == 15 ? 0 : expectedBitDepth_;
    bool alpha = formatByte_ & 1;
    if ((!ignoreColorFormat_ && colorFormat != expectedColorFormat_) || depth != expectedDepth)
      return fail(-5);
    if (separateAlpha_ ? alpha : alpha != expectedAlpha_) return fail(-5);
    if (widthMinus1_ + uint64_t(1) != expectedWidth_ || heightMinus1_ + uint64_t(1) != expectedHeight_)
      return fail(-5);
  }
  if (columnSizes_ || rowSizes_) return fail(-5);

  columnSizes_ = static_cast<uint32_t*>(allocate(sizeof(uint32_t) * 2 * tileColumns_));
  rowSizes_ = static_cast<uint32_t*>(allocate(sizeof(uint32_t) * 2 * tileRows_));
  ownsColumnSizes_ = ownsRowSizes_ = true;
  if (error_) return error_;
  int sizeBits = shortHeader ? 8 : 16;
  for (uint32_t i = 0; i + 1 < tileColumns_; ++i) columnSizes_[i] = in.bits(sizeBits);
  for (uint32_t i = 0; i + 1 < tileRows_; ++i) rowSizes_[i] = in.bits(sizeBits);
  if (formatByte_ & 0x20) {
    marginTop_ = uint16_t(in.bits(6));
    marginLeft_ = uint16_t(in.bits(6));
    marginBottom_ = uint16_t(in.bits(6));
    marginRight_ = uint16_t(in.bits(6));
  } else {
    uint64_t w = widthMinus1_ + uint64_t(1), h = heightMinus1_ + uint64_t(1);
    marginTop_ = marginLeft_ = 0;
    marginBottom_ = uint16_t((16 - h % 16) % 16);
    marginRight_ = uint16_t((16 - w % 16) % 16);
  }
  if (in.overrun()) return fail(-4);
  return layoutTiles();
}

int32_t JpegXrCodec::layoutTiles() {
  uint64_t pw = uint64_t(marginLeft_) + widthMinus1_ + 1 + marginRight_;
  uint64_t ph = uint64_t(marginTop_) + heightMinus1_ + 1 + marginBottom_;
  if (pw % 16 || ph % 16 || pw > 0xFFFFFFFFu || ph > 0xFFFFFFFFu) return fail(-5);
  // The caller's limit, margins included, before anything the size drives
  // is allocated.
  if (pw * ph > uint64_t(pixelLimit_ < 0 ? 0 : pixelLimit_)) return fail(-5);
  paddedWidth_ = uint32_t(pw);
  paddedHeight_ = uint32_t(ph);
  struct Axis {
    uint32_t* sizes;
    uint32_t n;
    uint64_t total;
  } axes[2] = {{columnSizes_, tileColumns_, pw / 16}, {rowSizes_, tileRows_, ph / 16}};
  for (Axis& a : axes) {
    int64_t start = 0;
    for (uint32_t i = 0; i < a.n; ++i) {
      int64_t size = i + 1 == a.n ? int64_t(a.total) - start : int64_t(a.sizes[i]);
      if (size < 0 || start + size > int64_t(a.total) + 1) return fail(-5);
      a.sizes[i] = uint32_t(size);
      a.sizes[a.n + i] = uint32_t(start);
      start += size;
    }
  }
  return 0;
}

int32_t JpegXrCodec::readQuantizer(JpegXrBitReader& in, uint8_t* qps) {
  if (jxr::readQuantizer(in, channels_, qps) < 0) return fail(-5);
  return 0;
}

int32_t JpegXrCodec::readPlaneHeader(JpegXrBitReader& in, bool alphaPlane) {
  internalFormat_ = int(in.bits(3));
  if (internalFormat_ == 5 || internalFormat_ == 7) return fail(-5);
  if (alphaPlane && internalFormat_ != 0) return fail(-5);
  scaled_ = in.bit();
  bands_ = int(in.bits(4));
  channels_ = channelsOf(internalFormat_, 0);
  switch (internalFormat_) {
    case 1:
      in.bit();
      chromaCentringX_ = uint8_t(in.bits(3));
      in.bit();
      chromaCentringY_ = uint8_t(in.bits(3));
      break;
    case 2:
      in.bit();
      chromaCentringX_ = uint8_t(in.bits(3));
      in.bits(4);
      break;
    case 3:
      in.bits(8);
      break;
    case 6: {
      uint32_t field = in.bits(4);
      if (field == 15) {
        channels_ = in.bits(12) + 16;
      } else {
        in.bits(4);
        channels_ = field + 1;
      }
      if (channels_ > 8) return fail(-5);
      break;
    }
    default:
      break;
  }
  int depth = outputByte_ & 0x0F;
  if (depth == 5 || (depth >= 11 && depth <= 14)) return fail(-5);
  if (depth == 2 || depth == 3 || depth == 6) shiftBits_ = uint8_t(in.bits(8));
  if (depth == 7) {
    mantissa_ = uint8_t(in.bits(8));
    exponentBias_ = uint8_t(in.bits(8));
  }
  dcUniform_ = in.bit();
  if (dcUniform_ && readQuantizer(in, dcQp_) < 0) return error_;
  lpUniform_ = hpUniform_ = false;
  if (bands_ != 3) {
    in.bit();
    lpUniform_ = in.bit();
    if (lpUniform_) {
      lpSets_ = 1;
      if (readQuantizer(in, lpQp_[0]) < 0) return error_;
    }
    if (bands_ != 2) {
      in.bit();
      hpUniform_ = in.bit();
      if (hpUniform_) {
        hpSets_ = 1;
        if (readQuantizer(in, hpQp_[0]) < 0) return error_;
      }
    }
  }
  in.align();
  if (in.overrun()) return fail(-4);
  return 0;
}

int32_t JpegXrCodec::readIndexTable(JpegXrBitReader& in) {
  if (index_) return fail(-5);
  if (in.bits(16) != 0x0001) return fail(-1);
  uint64_t perTile = (tilingByte_ & 0x40) ? uint64_t(4 - (bands_ > 3 ? 0 : bands_)) : 1;
  uint64_t count = uint64_t(tileColumns_) * tileRows_ * perTile;
  if (count < 1 || count > 0x0FFFFFFF) return fail(-6);
  // Every entry takes at least one byte: a count the data cannot hold would
  // read past the end; refuse it before allocating for it.
  if (count > length_ - std::min<uint64_t>(length_, in.bytePosition())) return fail(-4);
  index_ = static_cast<uint64_t*>(allocate(size_t(count) * sizeof(uint64_t)));
  if (!index_) return error_;
  indexCount_ = uint32_t(count);
  for (uint64_t i = 0; i < count; ++i) {
    index_[i] = readVlw(in);
    if (in.overrun()) return fail(-4);
  }
  return 0;
}

int32_t JpegXrCodec::readProfileLevel(JpegXrBitReader& in) {
  uint64_t length = readVlw(in);
  profile_ = 111;
  level_ = 255;
  uint64_t used = 0;
  if (length > 0) {
    for (;;) {
      if (used + 4 > length) break;
      profile_ = in.bits(8);
      level_ = in.bits(8);
      in.bits(15);
      uint32_t last = in.bit();
      used += 4;
      if (in.overrun()) return fail(-4);
      if (last) break;
    }
  }
  // The rest of the block is skipped.
  for (uint64_t i = used; i < length; ++i) {
    in.bits(8);
    if (in.overrun()) return fail(-4);
  }
  return 0;
}

int32_t JpegXrCodec::checkProfile() const {
  uint32_t p = profile_;
  int depth = outputByte_ & 0x0F;
  bool alpha = formatByte_ & 1;
  if (p <= 44) {
    if ((tilingByte_ & 3) == 2 || (formatByte_ & 0x40) || (channels_ != 1 && channels_ != 3) || alpha ||
        depth == 2 || depth == 3 || depth == 4 || depth == 6 || depth == 7)
      return -5;
  } else if (p <= 55) {
    if ((channels_ != 1 && channels_ != 3) || alpha || depth == 4 || depth == 6 || depth == 7) return -5;
  } else if (p >= 112) {
    return -5;
  }
  return 0;
}

int32_t JpegXrCodec::checkLevel() const {
  struct Row {
    uint32_t level, tiles, side;
    uint64_t tileMax;  // largest tile side in macroblocks, inclusive
    uint64_t bufferBelow;
  };
  static const Row kRows[] = {
      {4, 16, 1024, 1023, uint64_t(1) << 22},       {8, 32, 2048, 2047, uint64_t(1) << 24},
      {16, 64, 4096, 4095, uint64_t(1) << 26},      {32, 128, 8192, 4095, uint64_t(1) << 28},
      {64, 256, 16384, 4095, uint64_t(1) << 30},    {128, 1024, 65536, 4095, uint64_t(1) << 32},
  };
  if (level_ < 4) return -5;
  if (level_ >= 255) return paddedWidth_ && paddedHeight_ ? 0 : -5;
  const Row* row = &kRows[0];
  for (const Row& r : kRows)
    if (r.level <= level_) row = &r;
  uint64_t samples = channels_ + ((formatByte_ & 1) ? 1 : 0);
  uint64_t pw = paddedWidth_, ph = paddedHeight_;
  uint64_t buffer = pw * ph * samples;
  switch (outputByte_ & 0x0F) {
    case 0: case 15: buffer = ((ph + 7) & ~uint64_t(7)) * ((pw + 7) / 8); break;
    case 1: break;
    case 2: case 3: case 4: buffer *= 2; break;
    case 6: case 7: buffer *= 4; break;
    case 8: case 10: buffer = pw * ph * 2; break;
    case 9: buffer = externalFormat_ == 7 ? pw * ph * 4 : buffer * 2; break;
    default: return -5;
  }
  if (tileColumns_ > row->tiles || tileRows_ > row->tiles) return -5;
  if (pw > row->side || ph > row->side) return -5;
  uint32_t widest = 0, tallest = 0;
  for (uint32_t i = 0; i < tileColumns_; ++i) widest = columnSizes_[i] > widest ? columnSizes_[i] : widest;
  for (uint32_t i = 0; i < tileRows_; ++i) tallest = rowSizes_[i] > tallest ? rowSizes_[i] : tallest;
  if (widest > row->tileMax || tallest > row->tileMax) return -5;
  if (buffer >= row->bufferBelow) return -5;
  return 0;
}

int JpegXrCodec::decodePixelFormat() const {
  bool planarAlpha = alphaData_ != nullptr;
  bool alpha = (formatByte_ & 1) || planarAlpha;
  if (expectedSet_ && !ignoreColorFormat_ && expectedAlpha_ == alpha) return expectedFormat_;
  int colour = outputByte_ >> 4, depth = outputByte_ & 15;
  if (expectedSet_ && !ignoreColorFormat_) colour = expectedColorFormat_, depth = expectedBitDepth_;
  uint32_t samples = (colour == 7 || colour == 8) ? 3 : colour == 0 ? 1 : colour == 4 || colour == 5 ? 4 : channels_;
  if (alpha) ++samples;
  for (int i = 0; i < kJpegXrPixelFormatCount; ++i) {
    const JpegXrPixelFormat& f = kJpegXrPixelFormats[i];
    if (f.colorFormat == colour && f.bitDepth == depth && f.alpha == alpha && f.samples == samples) return i;
  }
  return -1;
}

// The output colour formats the library converts each internal format to;
// others stop it with an assertion, so they are refused here. A Y-only
// image gives grey, or RGB with the luma in every channel, but not the
// packed 5-5-5, 5-6-5 and 10-bit RGB outputs (the library's own decoder
// tool stops there too, asserting that the output is RGB).
bool JpegXrCodec::outputFitsPlanes(int colour, int depth) const {
  switch (internalFormat_) {
    case 0: return colour == 0 || ((colour == 7 || colour == 8) && depth != 8 && depth != 9 && depth != 10);
    case 1: case 2: case 3: return colour == 7 || colour == 8 || colour == internalFormat_;
    case 4: return colour == 4 || colour == 5;
    case 6: return colour == 6;
    default: return false;
  }
}

void JpegXrCodec::deliverMacroblock(void* context, uint32_t column, uint32_t row, int32_t* buffer) {
  auto* codec = static_cast<JpegXrCodec*>(context);
  if (codec->output_) codec->output_(codec, int32_t(column), int32_t(row), buffer);
}

int32_t JpegXrCodec::decode(const uint8_t* data, size_t length, bool headerOnly) {
  if (readHeaders(data, length, headerOnly) < 0 || headerOnly) return error_;
  // The working storage's own limits.
  if (channels_ < 1 || channels_ > 15 || paddedWidth_ > 268435439u) return fail(-5);
  // A planar alpha codestream is checked as a plane of its own first.
  if (alphaData_) {
    JpegXrCodec* check = createDecoder();
    if (!check) return fail(-6);
    check->setPixelLimit(pixelLimit_);
    int32_t r = check->readHeaders(alphaData_, alphaLength_, false);
    bool same = r == 0 && check->paddedWidth_ == paddedWidth_ && check->paddedHeight_ == paddedHeight_;
    destroy(check);
    if (r < 0) return fail(r);
    if (!same) return fail(-5);
  }
  int format = decodePixelFormat();
  if (format < 0 || !outputFitsPlanes(kJpegXrPixelFormats[format].colorFormat, kJpegXrPixelFormats[format].bitDepth))
    return fail(-5);
  // One-bit output: the library's path for it fails its own assertions or
  // writes through a null pointer on damaged streams (found by fuzzing), so
  // it is decoded in the decoder process only, never in this one.
  if (kJpegXrPixelFormats[format].bitDepth == 0 && inProcess_) return fail(-5);
  jxr::LibraryDecodeRequest q;
  q.image = data;
  q.imageLength = length;
  q.alpha = alphaData_;
  q.alphaLength = alphaLength_;
  q.pixelFormat = format;
  q.width = widthMinus1_ + 1;
  q.height = heightMinus1_ + 1;
  q.marginTop = marginTop_;
  q.marginLeft = marginLeft_;
  q.paddedWidth = paddedWidth_;
  q.paddedHeight = paddedHeight_;
  q.firstRow = 0;
  q.endRow = paddedHeight_ / 16;
  if (tileRowFilter_ >= 0) {
    if (uint32_t(tileRowFilter_) >= tileRows_) return fail(-1);
    q.firstRow = rowSizes_[tileRows_ + uint32_t(tileRowFilter_)];
    q.endRow = q.firstRow + rowSizes_[tileRowFilter_];
  }
  q.planar = kJpegXrPixelFormats[format].colorFormat == 5;
  q.deliver = &JpegXrCodec::deliverMacroblock;
  q.context = this;
  int32_t r = inProcess_ ? jxr::decodeWithLibrary(q) : jxr::decodeIsolated(q);
  return r < 0 ? fail(r) : 0;
}

int32_t JpegXrCodec::readHeaders(const uint8_t* data, size_t length, bool headerOnly) {
  if (error_) return error_;
  length_ = length;
  JpegXrBitReader in(data, length);
  if (readImageHeader(in) < 0) return error_;
  if (headerOnly) return 0;
  if (readPlaneHeader(in, false) < 0) return error_;
  int overlap = tilingByte_ & 3;
  if (overlap >= 2 && (internalFormat_ == 1 || internalFormat_ == 2)) {
    if (paddedWidth_ < 32) return fail(-5);
    if (hardTiling_)
      for (uint32_t i = 0; i < tileColumns_; ++i)
        if (columnSizes_[i] < 2) return fail(-5);
  }
  // The coefficient store of a tile row (frequency mode: of the image).
  bool indexed = tilingByte_ & 0x04;
  if (indexed) {
    uint64_t rows = 0;
    if (tilingByte_ & 0x40) {
      rows = paddedHeight_ / 16;
    } else {
      for (uint32_t i = 0; i < tileRows_; ++i) rows = rowSizes_[i] > rows ? rowSizes_[i] : rows;
    }
    if (rows * (paddedWidth_ / 16) > (uint64_t(1) << 23)) return fail(-1);
  }
  if (formatByte_ & 1) {
    void* memory = allocate(sizeof(JpegXrCodec));
    if (!memory) return error_;
    alpha_ = new (memory) JpegXrCodec(*this);
    alpha_->alpha_ = nullptr;
    alpha_->index_ = nullptr;
    alpha_->primary_ = false;
    alpha_->columnSizes_ = alpha_->rowSizes_ = nullptr;  // shares the primary's layout
    alpha_->ownsColumnSizes_ = alpha_->ownsRowSizes_ = false;
    if (alpha_->readPlaneHeader(in, true) < 0) return fail(alpha_->error_);
  }
  if (indexed && readIndexTable(in) < 0) return error_;
  if (readProfileLevel(in) < 0) return error_;
  if (int32_t r = checkProfile(); r < 0) return fail(r);
  if (int32_t r = checkLevel(); r < 0) return fail(r);
  in.setBase();
  tileDataBase_ = in.base();
  return 0;
}

// ---------------------------------------------------------------------------
// Writing

void JpegXrCodec::writeQuantizer(JpegXrBitWriter& out, const uint8_t* qps, int mode) {
  jxr::writeQuantizer(out, channels_, qps, mode);
}

void JpegXrCodec::writePlaneHeader(JpegXrBitWriter& out, bool alphaPlane) {
  out.bits(uint32_t(internalFormat_), 3);
  out.bits(scaled_, 1);
  out.bits(uint32_t(bands_), 4);
  if (internalFormat_ == 1 || internalFormat_ == 2 || internalFormat_ == 3) out.bits(0, 8);
  if (internalFormat_ == 6) {
    out.bits(channels_ - 1, 4);
    out.bits(0, 4);
  }
  int depth = outputByte_ & 0x0F;
  if (depth == 2 || depth == 3 || depth == 6) out.bits(shiftBits_, 8);
  if (depth == 7) {
    out.bits(mantissa_, 8);
    out.bits(exponentBias_, 8);
  }
  out.bits(dcUniform_, 1);
  if (dcUniform_) writeQuantizer(out, dcQp_, componentMode_[0]);
  if (bands_ != 3) {
    out.bits(0, 1);
    out.bits(lpUniform_, 1);
    if (lpUniform_)
      for (uint32_t s = 0; s < lpSets_; ++s) writeQuantizer(out, lpQp_[s], componentMode_[1]);
    if (bands_ != 2) {
      out.bits(0, 1);
      out.bits(hpUniform_, 1);
      if (hpUniform_)
        for (uint32_t s = 0; s < hpSets_; ++s) writeQuantizer(out, hpQp_[s], componentMode_[2]);
    }
  }
  out.align();
}

int32_t JpegXrCodec::writeHeadersForTesting(JpegXrBitWriter& out, const uint64_t* indexEntries,
                                            uint32_t count) {
  if (error_) return error_;
  if (lpUniform_ && lpSets_ == 0) return fail(-5);
  if (!columnSizes_) {
    columnSizes_ = static_cast<uint32_t*>(allocate(sizeof(uint32_t) * 2 * tileColumns_));
    if (!columnSizes_) return error_;
    ownsColumnSizes_ = true;
    fillTileSizes(columnSizes_, tileColumns_, paddedWidth_ / 16);
  }
  if (!rowSizes_) {
    rowSizes_ = static_cast<uint32_t*>(allocate(sizeof(uint32_t) * 2 * tileRows_));
    if (!rowSizes_) return error_;
    ownsRowSizes_ = true;
    fillTileSizes(rowSizes_, tileRows_, paddedHeight_ / 16);
  }
  bool tiled = tileColumns_ > 1 || tileRows_ > 1;
  tilingByte_ = uint8_t(tiled ? tilingByte_ | 0x80 : tilingByte_ & ~0x80);
  bool fits = widthMinus1_ <= 0xFFFF && heightMinus1_ <= 0xFFFF;
  for (uint32_t i = 0; fits && tiled && i < tileColumns_; ++i) fits = columnSizes_[i] <= 255;
  for (uint32_t i = 0; fits && tiled && i < tileRows_; ++i) fits = rowSizes_[i] <= 255;
  formatByte_ = uint8_t(fits ? formatByte_ | 0x80 : formatByte_ & ~0x80);
  bool windowing = marginTop_ || marginLeft_;
  formatByte_ = uint8_t(windowing ? formatByte_ | 0x20 : formatByte_ & ~0x20);
  bool trim = bands_ == 0 && trimFlexbits_ != 0;
  formatByte_ = uint8_t(trim ? formatByte_ | 0x10 : formatByte_ & ~0x10);

  for (uint8_t b : kSignature) out.bits(b, 8);
  out.bits(1, 4);
  out.bits(hardTiling_, 1);
  out.bits(1, 3);
  out.bits(tilingByte_, 8);
  out.bits(formatByte_, 8);
  out.bits(outputByte_, 8);
  int sizeBits = fits ? 16 : 32;
  out.bits(widthMinus1_, sizeBits);
  out.bits(heightMinus1_, sizeBits);
  if (tiled) {
    out.bits(tileColumns_ - 1, 12);
    out.bits(tileRows_ - 1, 12);
    for (uint32_t i = 0; i + 1 < tileColumns_; ++i) out.bits(columnSizes_[i], fits ? 8 : 16);
    for (uint32_t i = 0; i + 1 < tileRows_; ++i) out.bits(rowSizes_[i], fits ? 8 : 16);
  }
  if (windowing) {
    out.bits(marginTop_, 6);
    out.bits(marginLeft_, 6);
    out.bits(marginBottom_, 6);
    out.bits(marginRight_, 6);
  }
  writePlaneHeader(out, false);
  if (formatByte_ & 1) {
    JpegXrCodec alpha(*this);
    alpha.columnSizes_ = alpha.rowSizes_ = nullptr;
    alpha.ownsColumnSizes_ = alpha.ownsRowSizes_ = false;
    alpha.index_ = nullptr;
    alpha.alpha_ = nullptr;
    alpha.internalFormat_ = 0;
    alpha.channels_ = 1;
    alpha.writePlaneHeader(out, true);
  }
  if (tilingByte_ & 0x04) {
    out.bits(0x0001, 16);
    for (uint32_t i = 0; i < count; ++i) writeVlw(out, indexEntries[i]);
  }
  out.bits(0x0004, 16);
  out.bits(profile_, 8);
  out.bits(level_, 8);
  out.bits(0, 15);
  out.bits(1, 1);
  out.align();
  if (out.failed()) return fail(-6);
  return 0;
}

int32_t JpegXrCodec::copyTileSizes(uint32_t*& sizes, bool& owns, uint32_t n, uint32_t total, uint32_t least) {
  uint32_t* copy = static_cast<uint32_t*>(allocate(sizeof(uint32_t) * 2 * size_t(n)));
  if (!copy) return error_;
  if (!sizes || sizes[0] == 0) {
    fillTileSizes(copy, n, total);
  } else {
    for (uint32_t i = 0; i + 1 < n; ++i) copy[i] = sizes[i];
  }
  if (owns) systemFree(sizes);
  sizes = copy;
  owns = true;
  // Every tile but the last at least `least` macroblocks, leaving at least
  // that much for the last, which takes the rest.
  uint64_t start = 0;
  for (uint32_t i = 0; i + 1 < n; ++i) {
    if (copy[i] < least) return fail(-5);
    copy[n + i] = uint32_t(start);
    start += copy[i];
  }
  if (start + least > total) return fail(-5);
  copy[n - 1] = uint32_t(total - start);
  copy[n + n - 1] = uint32_t(start);
  return 0;
}

int32_t JpegXrCodec::prepareEncode() {
  if (error_) return error_;
  if (index_) return fail(-5);  // prepared once
  uint64_t width = widthMinus1_ + uint64_t(1), height = heightMinus1_ + uint64_t(1);
  marginBottom_ = uint16_t((16 - (height + marginTop_) % 16) % 16);
  marginRight_ = uint16_t((16 - (width + marginLeft_) % 16) % 16);
  uint64_t pw = marginLeft_ + width + marginRight_, ph = marginTop_ + height + marginBottom_;
  if (pw > 0xFFFFFFF0u || ph > 0xFFFFFFF0u) return fail(-5);
  paddedWidth_ = uint32_t(pw);
  paddedHeight_ = uint32_t(ph);

  // Subsampled external data covers whole chroma samples.
  if (externalFormat_ == 1 && (height % 2 || marginTop_ % 2)) return fail(-5);
  if ((externalFormat_ == 1 || externalFormat_ == 2) && (width % 2 || marginLeft_ % 2)) return fail(-5);
  bool subsampled = internalFormat_ == 1 || internalFormat_ == 2;
  int overlap = tilingByte_ & 3;
  if (subsampled && overlap == 2 && width + marginLeft_ <= 32) return fail(-5);
  if (subsampled && externalFormat_ != internalFormat_) scaled_ = true;

  bool tiled = tileColumns_ > 1 || tileRows_ > 1;
  tilingByte_ = uint8_t(tiled ? tilingByte_ | 0x84 : tilingByte_ & ~0x80);
  if (!tiled) tileColumns_ = tileRows_ = 1;
  uint32_t leastWidth = overlap == 2 && subsampled && hardTiling_ ? 2 : 1;
  if (copyTileSizes(columnSizes_, ownsColumnSizes_, tileColumns_, paddedWidth_ / 16, leastWidth) < 0 ||
      copyTileSizes(rowSizes_, ownsRowSizes_, tileRows_, paddedHeight_ / 16, 1) < 0)
    return error_;

  if (tilingByte_ & 0x04) {
    uint64_t perTile = (tilingByte_ & 0x40) ? uint64_t(4 - bands_) : 1;
    uint64_t count = uint64_t(tileColumns_) * tileRows_ * perTile;
    index_ = static_cast<uint64_t*>(allocate(size_t(count) * sizeof(uint64_t)));
    if (!index_) return error_;
    indexCount_ = uint32_t(count);
  }
  return 0;
}

int JpegXrCodec::encodePixelFormat(const JpegXrContainer* container) const {
  int given = container->pixelFormatIndex();
  if (given >= 0 && given < kJpegXrPixelFormatCount) return given;
  bool alpha = formatByte_ & 1;
  int colour = externalFormat_ ? externalFormat_ : outputByte_ >> 4, depth = outputByte_ & 15;
  for (int i = 0; i < kJpegXrPixelFormatCount; ++i) {
    const JpegXrPixelFormat& f = kJpegXrPixelFormats[i];
    if (f.colorFormat == colour && f.bitDepth == depth && f.alpha == alpha) return i;
  }
  return -1;
}

void JpegXrCodec::fetchMacroblock(void* context, uint32_t column, uint32_t row, int32_t* buffer) {
  auto* codec = static_cast<JpegXrCodec*>(context);
  if (codec->input_) codec->input_(codec, int32_t(column), int32_t(row), buffer);
}

int32_t JpegXrCodec::encode(JpegXrContainer* container) {
  if (error_) return error_;
  if (!container || container->error()) return fail(-5);
  if (prepareEncode() < 0) return error_;
  if (!input_) return fail(-5);
  // The library pads at the bottom and right only.
  if (marginTop_ || marginLeft_) return fail(-5);
  // Alpha is an interleaved plane of this codestream (the alpha plane flag)
  // or a codestream of its own after it (the container's separate alpha);
  // the input callback gives it last in every pixel either way.
  const bool interleaved = formatByte_ & 1, planar = container->separateAlpha();
  if (interleaved && planar) return fail(-5);
  uint32_t channels = channels_ + ((interleaved || planar) ? 1 : 0);
  if (channels_ < 1 || channels > 15) return fail(-5);
  int format = encodePixelFormat(container);
  if (format < 0 || kJpegXrPixelFormats[format].alpha != (interleaved || planar)) return fail(-5);
  jxr::LibraryEncodeRequest q;
  q.pixelFormat = format;
  q.width = widthMinus1_ + 1;
  q.height = heightMinus1_ + 1;
  q.paddedWidth = paddedWidth_;
  q.paddedHeight = paddedHeight_;
  q.internalFormat = internalFormat_;
  q.overlap = tilingByte_ & 3;
  q.frequencyOrder = tilingByte_ & 0x40;
  q.interleavedAlpha = formatByte_ & 1;
  q.bands = bands_;
  q.trimFlexbits = trimFlexbits_;
  q.hardTiling = hardTiling_;
  q.tileColumns = tileColumns_;
  q.tileRows = tileRows_;
  q.columnWidths = columnSizes_;
  q.rowHeights = rowSizes_;
  for (int c = 0; c < 3; ++c) {
    int ch = channels_ == 1 ? 0 : c;
    q.qp[c][0] = dcQp_[ch];
    q.qp[c][1] = lpQp_[0][ch];
    q.qp[c][2] = hpQp_[0][ch];
  }
  q.alphaQp = dcQp_[channels_ < 16 ? channels_ : 15];
  q.fetch = &JpegXrCodec::fetchMacroblock;
  q.context = this;
  uint64_t bytes = 0;
  JpegXrMemoryStream alpha;
  int32_t r = jxr::encodeWithLibrary(q, container->stream(), &bytes, planar ? &alpha : nullptr);
  if (r < 0) return fail(r);
  if (planar) {
    container->beginAlphaCodestream();
    if (container->stream().write(alpha.data(), size_t(alpha.size())) != size_t(alpha.size()) || alpha.failed())
      return fail(-6);
    if (container->error()) return fail(container->error());
  }
  return 0;
}

}  // namespace tq
