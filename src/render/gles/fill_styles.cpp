/*
 * Turns fixed-point paint records into the float matrices, packed colours and gradient records
 * that the styles expose. The three morph helpers at the top feed the setMorphRatio overrides,
 * which interpolate a stored start and end and pass the result to the ordinary setters. That way a
 * morphed style goes through the same form, translucency and ramp key updates as a static one. A
 * gradient's type has to be set before its matrix, because the matrix scale depends on it.
 */
#include "render/gles/fill_styles.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace tq::gles {

int32_t morphRatio16(float ratio) {
  // The negated test sends NaN here, since any comparison with NaN is false.
  if (!(ratio > 0)) return 0;  // also NaN
  if (ratio >= 1) return 0x10000;
  return static_cast<int32_t>(ratio * 65536.0f);
}

int64_t morphValue(int64_t start, int64_t end, int32_t r16) {
  // The added 0x8000 rounds to nearest, halves upward: 255 to 0 at r16 0x8000 gives -127.5, taken
  // as -127, so 128. At 0 and 0x10000 the result is exactly start and end.
  return start + ((int64_t(r16) * (end - start) + 0x8000) >> 16);
}

uint32_t morphColor(uint32_t start, uint32_t end, int32_t r16) {
  uint32_t out = 0;
  // Alpha is interpolated as just another channel, with no premultiplying. Splitting the word
  // keeps one channel's carry or borrow out of its neighbour.
  for (int shift = 0; shift <= 24; shift += 8) {
    const int64_t v = morphValue((start >> shift) & 255, (end >> shift) & 255, r16);
    out |= uint32_t(std::clamp<int64_t>(v, 0, 255)) << shift;
  }
  return out;
}

void BitmapFillStyle::setMatrix(const FixedMatrix& m) {
  // Only a to d carry 16 fraction bits; tx and ty are whole twips and are converted undivided.
  matrix_ = {float(m.a) / 65536.0f, float(m.b) / 65536.0f, float(m.c) / 65536.0f,
             float(m.d) / 65536.0f, float(m.tx), float(m.ty)};
  form_ = k2D;
  cached_ = false;
}

void BitmapFillStyle::setMatrix(const FloatMatrix& m) {
  matrix_ = m;
  form_ = k2D;
  cached_ = false;
}

void BitmapFillStyle::setMatrix4x4(const float (&m)[16]) {
  std::copy(m, m + 16, matrix4x4_);
  form_ = k4x4;
  cached_ = false;
}

void BitmapFillStyle::cacheTextureMatrix(const float (&m)[16]) {
  // Overwrites the slot setMatrix4x4 fills, and form_ stays as it was, so a 2D fill still reports
  // k2D while cached_ says the slot is usable.
  std::copy(m, m + 16, matrix4x4_);
  cached_ = true;
}

void MorphBitmapFillStyle::setMorphRatio(float ratio) {
  const int32_t r = morphRatio16(ratio);
  auto at = [r](int32_t s, int32_t e) { return morphValue(s, e, r); };
  // The interpolated fixed matrix as the 2D matrix (64-bit values stay
  // within the two ends, so the narrowing is exact).
  FixedMatrix m{int32_t(at(start_.a, end_.a)), int32_t(at(start_.b, end_.b)),
                int32_t(at(start_.c, end_.c)), int32_t(at(start_.d, end_.d)),
                int32_t(at(start_.tx, end_.tx)), int32_t(at(start_.ty, end_.ty))};
  // Going through the setter also drops the cached texture matrix, which belonged to the previous
  // ratio. This happens on every call, even for a repeated ratio.
  setMatrix(m);
}

uint32_t gradientRampKey(const GradientRecord& g) {
  uint32_t k = (uint32_t(g.type) << 4) ^ (uint32_t(g.interpolation) << 6) ^ uint32_t(g.count);
  // The raw count goes into the key, but the loop is bounded by the array, so a record with an
  // out-of-range count is not read past its end.
  const int32_t n = std::clamp(g.count, 0, kMaxGradientStops);
  // Rotating by the index makes stop order count; a plain XOR would give swapped stops the same
  // key and cancel equal colours.
  for (int32_t i = 0; i < n; ++i) k ^= std::rotr(g.colors[i], i);
  return k ^ (k >> 16) ^ ((k >> 8) & 0xff) ^ (k >> 24);
}

void GradientFillStyle::setType(int32_t type) {
  record_.type = type;
  record_.rampKey = gradientRampKey(record_);
}

void GradientFillStyle::setStops(int32_t count, const uint32_t* colors, const uint8_t* ratios) {
  // A missing array counts as no stops, which leaves the style opaque with a count of 0.
  const int32_t n = (colors && ratios) ? std::clamp(count, 0, kMaxGradientStops) : 0;
  record_.count = n;
  translucent_ = false;
  for (int32_t i = 0; i < n; ++i) {
    record_.colors[i] = colors[i];
    record_.ratios[i] = ratios[i];
    if ((colors[i] >> 24) < 255) translucent_ = true;
  }
  for (int32_t i = n; i < kMaxGradientStops; ++i) {
    record_.colors[i] = 0;
    record_.ratios[i] = 0;
  }
  record_.rampKey = gradientRampKey(record_);
}

void GradientFillStyle::setSpread(int32_t spread) {
  record_.spread = spread;
  record_.rampKey = gradientRampKey(record_);
}

void GradientFillStyle::setInterpolation(int32_t interpolation) {
  record_.interpolation = interpolation;
  record_.rampKey = gradientRampKey(record_);
}

void GradientFillStyle::setFocal(float focal) {
  // NaN is tested first because std::clamp would hand it back unchanged. The ramp key needs no
  // refresh, as focal is not part of it.
  record_.focal = std::isnan(focal) ? 0.0f : std::clamp(focal, -kMaxFocal, kMaxFocal);
}

void GradientFillStyle::setMatrix(const FixedMatrix& m) {
  recordMatrix_ = m;
  const bool linear = record_.type == 0;
  const int shift = linear ? 7 : 6;
  // Multiplies by 128 or 64, then divides by 256. The product is formed in 64 bits because a large
  // entry would overflow 32: 0x10000 becomes 32768 for linear and 16384 otherwise.
  auto entry = [shift](int32_t v) { return float(double(int64_t(v) * (int64_t(1) << shift)) * 0.00390625); };
  matrix_.a = entry(m.a);
  matrix_.b = entry(m.b);
  matrix_.c = entry(m.c);
  matrix_.d = entry(m.d);
  if (linear) {
    // With the entries halved, this puts ramp point (0.5, 0.5) on the record's own translation, up
    // to the rounding of the shift.
    matrix_.tx = float(int64_t(m.tx) - ((int64_t(m.a) + m.c) >> 2));
    matrix_.ty = float(int64_t(m.ty) - ((int64_t(m.b) + m.d) >> 2));
  } else {
    matrix_.tx = float(m.tx);
    matrix_.ty = float(m.ty);
  }
}

void MorphGradientFillStyle::setMorphStops(int32_t count, const uint32_t* startColors,
                                           const uint8_t* startRatios, const uint32_t* endColors,
                                           const uint8_t* endRatios) {
  const bool ok = startColors && startRatios && endColors && endRatios;
  morphCount_ = ok ? std::clamp(count, 0, kMaxGradientStops) : 0;
  for (int32_t i = 0; i < morphCount_; ++i) {
    startColors_[i] = startColors[i];
    startRatios_[i] = startRatios[i];
    endColors_[i] = endColors[i];
    endRatios_[i] = endRatios[i];
  }
  // A value outside 0..1, so the next ratio in that range is applied even if it equals the
  // previous one. Until then the record keeps its old stops.
  lastRatio_ = -1.0f;
}

void MorphGradientFillStyle::setMorphRatio(float ratio) {
  // Compares the ratio as passed, before clamping. NaN never equals itself, so it is applied each
  // time, as 0.
  if (ratio == lastRatio_) return;
  const int32_t r = morphRatio16(ratio);
  uint32_t colors[kMaxGradientStops];
  uint8_t ratios[kMaxGradientStops];
  for (int32_t i = 0; i < morphCount_; ++i) {
    colors[i] = morphColor(startColors_[i], endColors_[i], r);
    ratios[i] = uint8_t(std::clamp<int64_t>(morphValue(startRatios_[i], endRatios_[i], r), 0, 255));
  }
  // Reads only the first morphCount_ entries, the ones the loop filled, and refreshes translucency
  // and the ramp key.
  setStops(morphCount_, colors, ratios);
  lastRatio_ = ratio;
  ++applications_;
  auto at = [r](int32_t s, int32_t e) { return int32_t(morphValue(s, e, r)); };
  setMatrix({at(startMatrix_.a, endMatrix_.a), at(startMatrix_.b, endMatrix_.b),
             at(startMatrix_.c, endMatrix_.c), at(startMatrix_.d, endMatrix_.d),
             at(startMatrix_.tx, endMatrix_.tx), at(startMatrix_.ty, endMatrix_.ty)});
}

void MorphStrokeStyle::setMorphRatio(float ratio) {
  // The width is rounded to a whole twip before it becomes a float. The paint gets the unrounded
  // ratio and converts it itself.
  width_ = float(morphValue(startWidth_, endWidth_, morphRatio16(ratio)));
  if (paint_) paint_->setMorphRatio(ratio);
}

}  // namespace tq::gles
