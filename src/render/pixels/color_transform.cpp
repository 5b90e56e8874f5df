/*
 * Changes colours by a multiplier and an offset per channel, either by formula on a packed colour
 * or a run of lane pixels, or through tables built beforehand. classify derives kind from the
 * fields; concat, build and the formula functions go by kind, so it must be current before they
 * run. concat folds two transforms into one and reclassifies the result. build picks a mode and
 * fills the tables, and apply then follows that mode without seeing the record again.
 */
#include "render/pixels/color_transform.h"

#include <algorithm>
#include <bit>

#include "surface/image/premultiply.h"
#include "gc/fixed/system_malloc.h"

namespace tq {

namespace {

constexpr int32_t clampChannel(int32_t s) {
  return s < 0 ? 0 : (s > 255 ? 255 : s);
}

constexpr int16_t clampInt16(int32_t v) {
  return int16_t(std::clamp<int32_t>(v, INT16_MIN, INT16_MAX));
}

// offset + (c * multiplier >> 8), clamped to 0..255. The sum is kept in 32
// bits: near-maximal multipliers with large offsets must saturate, not wrap.
constexpr int32_t transformChannel(int32_t c, int32_t multiplier, int32_t offset) {
  // The shift rounds down for negative products too: 1 * -25 >> 8 is -1, not 0. fill rounds the
  // same way, which keeps tables and formula equal.
  return clampChannel(offset + ((c * multiplier) >> 8));
}

// Folds outer(inner(c)) into one multiplier and offset. The offset goes first because it needs the
// outer multiplier before that is overwritten: outer 128 and 10 over inner 512 and 20 gives 10 +
// (128 * 20 >> 8) = 20, then 128 * 512 >> 8 = 256.
void concatChannel(int16_t& multiplier, int16_t& offset, int16_t innerMultiplier,
                   int16_t innerOffset) {
  offset = clampInt16(offset + ((int32_t(multiplier) * innerOffset) >> 8));
  multiplier = clampInt16((int32_t(multiplier) * innerMultiplier) >> 8);
}

}  // namespace

void ColorTransformRecord::classify() {
  int32_t k = kIdentity;
  if (alphaMultiplier != 256 || redMultiplier != 256 || greenMultiplier != 256 ||
      blueMultiplier != 256) {
    k |= kMultipliers;
  }
  if (alphaOffset != 0 || redOffset != 0 || greenOffset != 0 || blueOffset != 0) k |= kOffsets;
  kind = k;
}

void ColorTransformRecord::concat(const ColorTransformRecord& inner) {
  if (inner.kind == kIdentity) return;
  // An identity's other fields may hold anything, so they are replaced whole, kind included,
  // rather than multiplied.
  if (kind == kIdentity) {
    *this = inner;
    return;
  }
  concatChannel(alphaMultiplier, alphaOffset, inner.alphaMultiplier, inner.alphaOffset);
  concatChannel(redMultiplier, redOffset, inner.redMultiplier, inner.redOffset);
  concatChannel(greenMultiplier, greenOffset, inner.greenMultiplier, inner.greenOffset);
  concatChannel(blueMultiplier, blueOffset, inner.blueMultiplier, inner.blueOffset);
  // Multipliers can cancel out (128 with 512 gives 256), so kind may lose a bit here as well as
  // gain one.
  classify();
}

bool ColorTransformRecord::isAlphaScaleOnly() const {
  // Read unsigned, -1 becomes 65535 and fails, which leaves 0..256, the range apply's four-lane
  // multiply relies on.
  return uint16_t(alphaMultiplier) <= 256 && redMultiplier == 256 && greenMultiplier == 256 &&
         blueMultiplier == 256 && alphaOffset == 0 && redOffset == 0 && greenOffset == 0 &&
         blueOffset == 0;
}

uint32_t applyColorTransform(const ColorTransformRecord& r, uint32_t argb) {
  if (r.kind == ColorTransformRecord::kIdentity) return argb;
  uint32_t a = transformChannel(argb >> 24, r.alphaMultiplier, r.alphaOffset);
  uint32_t red = transformChannel((argb >> 16) & 0xFF, r.redMultiplier, r.redOffset);
  uint32_t g = transformChannel((argb >> 8) & 0xFF, r.greenMultiplier, r.greenOffset);
  uint32_t b = transformChannel(argb & 0xFF, r.blueMultiplier, r.blueOffset);
  return (a << 24) | (red << 16) | (g << 8) | b;
}

void applyColorTransformToLanes(const ColorTransformRecord& r, ExpandedPixel* pixels,
                                size_t count) {
  // Covers kBoth too, since the formula adds the offset. Kind 0 matches neither branch and leaves
  // the pixels alone.
  if (r.kind & ColorTransformRecord::kMultipliers) {
    for (size_t i = 0; i < count; ++i) {
      ExpandedPixel& p = pixels[i];
      p.blue = uint16_t(transformChannel(p.blue, r.blueMultiplier, r.blueOffset));
      p.green = uint16_t(transformChannel(p.green, r.greenMultiplier, r.greenOffset));
      p.red = uint16_t(transformChannel(p.red, r.redMultiplier, r.redOffset));
      p.alpha = uint16_t(transformChannel(p.alpha, r.alphaMultiplier, r.alphaOffset));
    }
  } else if (r.kind & ColorTransformRecord::kOffsets) {
    for (size_t i = 0; i < count; ++i) {
      ExpandedPixel& p = pixels[i];
      p.blue = uint16_t(clampChannel(p.blue + r.blueOffset));
      p.green = uint16_t(clampChannel(p.green + r.greenOffset));
      p.red = uint16_t(clampChannel(p.red + r.redOffset));
      p.alpha = uint16_t(clampChannel(p.alpha + r.alphaOffset));
    }
  }
}

void ColorLookupTable::Free::operator()(ColorLookupTable* table) const {
  // The table comes from systemMallocRetry, so it goes back through systemFree, not delete.
  systemFree(table);
}

void ColorLookupTable::fill(uint8_t* table, int16_t multiplier, int16_t offset) {
  for (int32_t i = 0; i < 256; ++i) {
    // The offset is raised to 8.8 so that one shift serves both terms: i 200, multiplier 128,
    // offset 10 gives 25600 + 2560 = 28160, entry 110. The extremes stay near 16.7 million, well
    // inside 32 bits.
    int32_t v = i * multiplier + 256 * offset;
    table[i] = uint8_t(v < 0 ? 0 : (v > 65535 ? 255 : v >> 8));
  }
}

ColorLookupTable::Ptr ColorLookupTable::build(int movieVersion, const ColorTransformRecord& r,
                                              bool sourceHasAlpha) {
  if (r.kind == ColorTransformRecord::kIdentity) return nullptr;
  bool alphaScale = movieVersion >= 7 && r.isAlphaScaleOnly();
  if (alphaScale && r.alphaMultiplier == 256) return nullptr;

  Ptr t(static_cast<ColorLookupTable*>(systemMallocRetry(sizeof(ColorLookupTable), kSystemZero)));
  // Alpha that can drop needs the colours unpremultiplied first.
  bool alphaCanDrop = r.alphaMultiplier < 256 || r.alphaOffset < 0;
  // An opaque source whose alpha stays 255 has straight colours equal to its premultiplied ones,
  // so it can be looked up directly.
  t->mode = (alphaCanDrop || sourceHasAlpha) ? kUnpremultiply : kDirect;
  if (alphaScale) {
    // Overrides the mode chosen above: one factor on all four premultiplied lanes keeps them
    // premultiplied. The colour and alpha tables are not filled in this mode.
    t->mode = kAlphaScale;
    t->values[kAlphaMul] = r.alphaMultiplier;
    return t;
  }
  t->values[kBlueMul] = r.blueMultiplier;
  t->values[kGreenMul] = r.greenMultiplier;
  t->values[kRedMul] = r.redMultiplier;
  t->values[kAlphaMul] = r.alphaMultiplier;
  t->values[kBlueOff] = r.blueOffset;
  t->values[kGreenOff] = r.greenOffset;
  t->values[kRedOff] = r.redOffset;
  t->values[kAlphaOff] = r.alphaOffset;
  fill(t->red, r.redMultiplier, r.redOffset);
  fill(t->green, r.greenMultiplier, r.greenOffset);
  fill(t->blue, r.blueMultiplier, r.blueOffset);
  fill(t->alpha, r.alphaMultiplier, r.alphaOffset);
  // Must follow fill, which would put a positive alpha offset here and make transparent pixels
  // show.
  t->alpha[0] = 0;
  return t;
}

void ColorLookupTable::apply(const ColorLookupTable& t, ExpandedPixel* pixels, size_t count) {
  if (t.mode == kAlphaScale) {
    // The multiplier is at most 256 and every lane at most 255, so each lane's
    // product stays inside its 16 bits: one multiply scales all four lanes.
    uint64_t m = uint16_t(t.values[kAlphaMul]);
    for (size_t i = 0; i < count; ++i) {
      uint64_t w = std::bit_cast<uint64_t>(pixels[i]);
      // After the shift, each lane's top byte holds low bits of the lane above; the mask drops
      // them.
      pixels[i] = std::bit_cast<ExpandedPixel>(((w * m) >> 8) & 0x00FF00FF00FF00FFull);
    }
    return;
  }
  if (t.mode == kDirect) {
    for (size_t i = 0; i < count; ++i) {
      ExpandedPixel& p = pixels[i];
      p.red = t.red[p.red & 0xFF];
      p.green = t.green[p.green & 0xFF];
      p.blue = t.blue[p.blue & 0xFF];
      p.alpha = t.alpha[p.alpha & 0xFF];
    }
    return;
  }
  for (size_t i = 0; i < count; ++i) {
    ExpandedPixel& p = pixels[i];
    uint32_t a = p.alpha & 0xFF;
    uint32_t mapped = t.alpha[a];
    // Also catches a source alpha of 0, because alpha[0] is 0, so the reciprocal of 0 is never
    // looked up.
    if (mapped == 0) {
      p = ExpandedPixel{};
      continue;
    }
    uint32_t recip = kReciprocalTable[a];
    auto lane = [&](uint16_t c, const uint8_t* table) {
      // Divides by the source alpha to get the straight colour; at 255 it already is one. The mask
      // keeps the index inside the 256 entries.
      uint32_t u = a == 255 ? (c & 0xFF) : ((c * recip) >> 8) & 0xFF;
      return uint16_t(premultiplySpan(table[u], mapped));
    };
    p.red = lane(p.red, t.red);
    p.green = lane(p.green, t.green);
    p.blue = lane(p.blue, t.blue);
    p.alpha = uint16_t(mapped);
  }
}

}  // namespace tq
