/*
 * Turns the serialized filter list of a movie file into filter objects. The list reader takes a
 * count, then per entry an id byte that picks a branch of the record reader, which fills one new
 * filter and hands it back to be appended. The shadow, glow, bevel and gradient branches share a
 * block of defaults and a common tail reader. The stream is the shared state: records carry no
 * length, so each branch must consume exactly its fields in file order, or later entries would be
 * misread.
 */
#include "bitmap/filters/filter_records.h"

#include <algorithm>
#include <bit>

#include "bitmap/filters/box_blur.h"
#include "bitmap/filters/color_filters.h"
#include "bitmap/filters/shadow_filters.h"
#include "movie/file/tag_stream.h"

namespace tq {

namespace {

// RGBA in the file, ARGB in the filter; bytes cut short read as 0.
uint32_t readRecordColor(TagStream& s) { return s.readColor(true); }

// 16.16 unsigned: 0x00028000 gives 2.5, and 0x01000000 gives 256.0, held to 255.
double readUnsignedFixedBlur(TagStream& s) { return std::min(double(s.readU32()) / 65536.0, 255.0); }
// The cast brings back the sign: 0xFFFF0000 is -65536, so -1.0.
double readSignedFixed(TagStream& s) { return double(int32_t(s.readU32())) / 65536.0; }
// Stays in 256ths, the scale of the default strength 256: 0x0180 gives 384, which is 1.5.
int32_t readFixed8(TagStream& s) { return int16_t(s.readU16()); }
float readRecordFloat(TagStream& s) { return std::bit_cast<float>(s.readU32()); }

// The flags byte as a bit field from its top bit down; exactly one byte.
struct RecordFlags {
  bool bit7, bit6, bit5, bit4;
  // The two overlap: 0x9F gives low4 15 with bit4 set, but low5 31.
  uint32_t low4, low5;
};
RecordFlags readRecordFlags(TagStream& s) {
  s.clearBits();
  uint32_t b = s.readBits(8);
  s.returnUnusedBytes();
  return {(b & 0x80) != 0, (b & 0x40) != 0, (b & 0x20) != 0, (b & 0x10) != 0, b & 0x0F, b & 0x1F};
}

// Fields absent from a record keep their defaults, so setRecordDefaults must run before this.
void readShadowTail(TagStream& s, CoreDropShadowFilter& f, bool withAngle, bool bevelFlags) {
  f.blurX = readUnsignedFixedBlur(s);
  f.blurY = readUnsignedFixedBlur(s);
  if (withAngle) {
    f.angle = readSignedFixed(s);
    f.distance = readSignedFixed(s);
  }
  f.strength = readFixed8(s);
  RecordFlags fl = readRecordFlags(s);
  f.inner = fl.bit7;
  f.knockout = fl.bit6;
  f.drawSource = fl.bit5;
  if (bevelFlags) {
    f.fullBevel = fl.bit4;
    f.quality = int32_t(fl.low4);
  } else {
    f.quality = int32_t(fl.low5);
  }
}

// Defaults every shadow-family record starts from.
void setRecordDefaults(CoreDropShadowFilter& f) {
  f.color = f.secondColor = 0xFF000000u;
  f.blurX = f.blurY = 4.0;
  f.quality = 1;
  f.strength = 256;
  f.angle = f.distance = 0.0;
  f.drawSource = true;
  f.inner = f.knockout = f.fullBevel = false;
}

}  // namespace

std::unique_ptr<CoreBitmapFilter> readFilterRecord(TagStream& s, int id) {
  switch (id) {
    case 0: {
      auto f = std::make_unique<CoreDropShadowFilter>();
      setRecordDefaults(*f);
      f->color = readRecordColor(s);
      readShadowTail(s, *f, true, false);
      return f;
    }
    case 1: {
      auto f = std::make_unique<CoreBlurFilter>();
      f->blurX = readUnsignedFixedBlur(s);
      f->blurY = readUnsignedFixedBlur(s);
      s.clearBits();
      f->quality = int32_t(s.readBits(5));
      // These three low bits complete the byte: 0x08 holds quality 1.
      s.readBits(3);
      s.returnUnusedBytes();
      return f;
    }
    case 2: {
      auto f = std::make_unique<CoreGlowFilter>();
      setRecordDefaults(*f);
      f->color = readRecordColor(s);
      readShadowTail(s, *f, false, false);
      return f;
    }
    case 3: {
      auto f = std::make_unique<CoreBevelFilter>();
      setRecordDefaults(*f);
      f->twoSided = true;
      f->color = readRecordColor(s);
      f->secondColor = readRecordColor(s);
      readShadowTail(s, *f, true, true);
      return f;
    }
    case 4:
    case 7: {
      auto f = std::make_unique<CoreGradientFilter>(id == 7);
      setRecordDefaults(*f);
      int32_t n = s.readU8();
      uint32_t colors[16] = {};
      uint8_t ratios[16] = {};
      // Every stop is read; the first 16 are kept.
      for (int32_t i = 0; i < n; ++i) {
        // Read before the index test, so 20 stops still consume 80 colour bytes and the ratios
        // start in the right place.
        uint32_t c = readRecordColor(s);
        if (i < 16) colors[i] = c;
      }
      for (int32_t i = 0; i < n; ++i) {
        uint8_t r = s.readU8();
        if (i < 16) ratios[i] = r;
      }
      f->setStops(std::min(n, 16), colors, ratios);
      readShadowTail(s, *f, true, true);
      return f;
    }
    case 5: {
      auto f = std::make_unique<CoreConvolutionFilter>();
      int32_t X = s.readU8(), Y = s.readU8();
      f->divisor = readRecordFloat(s);
      f->bias = readRecordFloat(s);
      // Sizes the matrix first, because the loop below reads one float per element.
      f->resize(X, Y);
      for (float& v : f->matrix()) v = readRecordFloat(s);
      f->defaultColor = readRecordColor(s);
      s.clearBits();
      s.readBits(6);
      f->clamp = s.readBits(1) != 0;
      f->preserveAlpha = s.readBits(1) != 0;
      s.returnUnusedBytes();
      return f;
    }
    case 6: {
      auto f = std::make_unique<CoreColorMatrixFilter>();
      float m[20];
      for (float& v : m) v = readRecordFloat(s);
      f->setMatrix(m);
      return f;
    }
    default:
      return nullptr;
  }
}

bool readFilterList(TagStream& s, FilterList& list) {
  int32_t count = s.readU8();
  if (s.hasError()) return false;
  for (int32_t i = 0; i < count; ++i) {
    if (s.hasError() || s.position() >= s.tagEnd()) return false;
    int id = s.readU8();
    // A null result still uses up one count.
    if (auto f = readFilterRecord(s, id)) list.append(std::move(f));
  }
  // Catches an error raised inside the last record.
  return !s.hasError();
}

}  // namespace tq
