/*
 * Converts matrices and colour transforms between the doubles scripts use and the packed integer
 * or float records display nodes hold. Translations are kept in twips, twenty to a pixel, and
 * colour multipliers as integers where 256 means 1.0. The property setters at the end copy a
 * node's record, change one field through these conversions and hand the record back, so scripts
 * read back the stored, quantised value. A null node is ignored by setters and reads as 0.
 */
#include "stage/list/display_records.h"

#include <bit>
#include <cmath>

#include "platform/numeric/double_to_int.h"
#include "stage/list/display_node.h"

namespace tq {

// Fixed-form words are copied untouched. Float-form ones are scaled by 65536, so 1.5 becomes
// 98304, and saturate instead of overflowing.
FixedMatrixRecord toFixedRecord(const MATRIX& m) {
  if (!m.isFloat()) return {m.a, m.b, m.c, m.d, m.tx, m.ty};
  auto fx = [](double v) { return numeric::saturatingDoubleToInt32(v * 65536.0); };
  return {fx(m.getA()), fx(m.getB()), fx(m.getC()), fx(m.getD()), m.tx, m.ty};
}

FloatMatrixRecord toFloatRecord(const MATRIX& m) {
  // Work on a copy, because toFloatForm converts in place and the caller's matrix is const.
  MATRIX f = m;
  f.toFloatForm();
  return {f.fa(), f.fb(), f.fc(), f.fd(), float(m.tx), float(m.ty)};
}

// Inverts in place. Without b and c it needs no determinant: a=2, d=4, tx=10, ty=20 gives a=0.5,
// d=0.25, tx=-5, ty=-5. A singular matrix becomes the identity.
void invertFloatRecord(FloatMatrixRecord& m) {
  if (m.b != 0.0f || m.c != 0.0f) {
    float det = std::fma(m.a, m.d, -(m.b * m.c));
    if (det != 0.0f) {
      float r = 1.0f / det;
      // Built separately because every term reads the old values of m.
      FloatMatrixRecord o;
      o.a = m.d * r;
      o.b = -m.b * r;
      o.c = -m.c * r;
      o.d = m.a * r;
      o.tx = -m.d * r * m.tx + m.c * r * m.ty;
      o.ty = m.b * r * m.tx - m.a * r * m.ty;
      m = o;
      return;
    }
  } else if (m.a != 0.0f && m.d != 0.0f) {
    // Translation goes first, while a and d still hold the values to divide by.
    m.tx = -m.tx / m.a;
    m.ty = -m.ty / m.d;
    m.a = 1.0f / m.a;
    m.d = 1.0f / m.d;
    return;
  }
  m = {1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f};
}

int32_t pixelsToTwips(double pixels) { return numeric::saturatingDoubleToInt32(pixels * 20.0); }

namespace {

// A float NaN as the double NaN with the same sign and payload (the
// hardware conversion would quiet a signalling one), and back; anything
// else converts as usual.
double floatWordToDouble(int32_t word) {
  const uint32_t u = uint32_t(word);
  if ((u & 0x7F800000u) != 0x7F800000u || !(u & 0x007FFFFFu)) return double(MATRIX::f(word));
  // The shift by 29 lines up the 23 payload bits with the top of the double's 52.
  const uint64_t bits = (uint64_t(u >> 31) << 63) | (uint64_t(0x7FF) << 52) | (uint64_t(u & 0x007FFFFFu) << 29);
  return std::bit_cast<double>(bits);
}
int32_t doubleToFloatWord(double value) {
  const uint64_t bits = std::bit_cast<uint64_t>(value);
  const uint64_t payload = (bits >> 29) & 0x007FFFFFu;
  // A payload living only in the low 29 bits would leave zero here and spell infinity, so that
  // case takes the ordinary cast.
  if (std::isnan(value) && payload)
    return int32_t(uint32_t(bits >> 63) << 31 | 0x7F800000u | uint32_t(payload));
  return MATRIX::bits(float(value));
}

// Clamps while still 32 bits wide, since narrowing 40000 directly would wrap to a negative number.
int16_t saturate16(double v) {
  const int32_t i = numeric::saturatingDoubleToInt32(v);
  return int16_t(i > 32767 ? 32767 : i < -32768 ? -32768 : i);
}

}  // namespace

MATRIX matrixFromScript(const ScriptMatrixFields& s, MatrixForm form) {
  MATRIX m;
  m.mode = form == MatrixForm::kFloat ? 1 : 0;
  m.setFromDoubles(s.a, s.b, s.c, s.d, 0, 0);
  if (m.isFloat()) {
    // In float form, NaN components are stored again as raw words to keep their sign and payload.
    if (std::isnan(s.a)) m.a = doubleToFloatWord(s.a);
    if (std::isnan(s.b)) m.b = doubleToFloatWord(s.b);
    if (std::isnan(s.c)) m.c = doubleToFloatWord(s.c);
    if (std::isnan(s.d)) m.d = doubleToFloatWord(s.d);
  }
  m.tx = pixelsToTwips(s.tx);
  m.ty = pixelsToTwips(s.ty);
  return m;
}

ScriptMatrixFields scriptMatrixFromRecord(const MATRIX& m) {
  if (m.isFloat())
    return {floatWordToDouble(m.a), floatWordToDouble(m.b), floatWordToDouble(m.c), floatWordToDouble(m.d),
            twipsToPixels(m.tx), twipsToPixels(m.ty)};
  return {m.getA(), m.getB(), m.getC(), m.getD(), twipsToPixels(m.tx), twipsToPixels(m.ty)};
}

// Multipliers scale by 256, so 0.5 is stored as 128 and 200 clamps to 32767; offsets are only
// clamped.
ColorTransformRecord colorTransformFromScript(const ScriptColorTransformFields& s) {
  ColorTransformRecord r;
  r.redMultiplier = saturate16(s.redMultiplier * 256);
  r.greenMultiplier = saturate16(s.greenMultiplier * 256);
  r.blueMultiplier = saturate16(s.blueMultiplier * 256);
  r.alphaMultiplier = saturate16(s.alphaMultiplier * 256);
  r.redOffset = saturate16(s.redOffset);
  r.greenOffset = saturate16(s.greenOffset);
  r.blueOffset = saturate16(s.blueOffset);
  r.alphaOffset = saturate16(s.alphaOffset);
  r.classify();
  return r;
}

ScriptColorTransformFields scriptColorTransformFromRecord(const ColorTransformRecord& r) {
  return {r.redMultiplier / 256.0, r.greenMultiplier / 256.0, r.blueMultiplier / 256.0, r.alphaMultiplier / 256.0,
          double(r.redOffset),     double(r.greenOffset),     double(r.blueOffset),     double(r.alphaOffset)};
}

// 50 percent gives 128.
int16_t alphaPercentToMultiplier(double percent) {
  int32_t v = numeric::saturatingDoubleToInt32(percent * 2.56);
  return int16_t(v > 32767 ? 32767 : v < -32768 ? -32768 : v);
}

namespace {
void setTranslation(CoreDisplayObject* node, bool y, double pixels) {
  if (!node) return;
  MATRIX m = node->matrix();
  (y ? m.ty : m.tx) = pixelsToTwips(pixels);
  // Compared after conversion to twips, so a move that lands on the same twip invalidates nothing.
  if (!(m == node->matrix())) {
    node->setMatrix(m);
    node->invalidate(CoreDisplayObject::kChanged | CoreDisplayObject::kPositionChanged);
  }
  // Set even when the position did not change.
  node->setFlags(CoreDisplayObject::kScriptOwned);
}
}  // namespace

void setDisplayX(CoreDisplayObject* node, double pixels) { setTranslation(node, false, pixels); }
void setDisplayY(CoreDisplayObject* node, double pixels) { setTranslation(node, true, pixels); }
double displayX(const CoreDisplayObject* node) { return node ? twipsToPixels(node->matrix().tx) : 0; }
double displayY(const CoreDisplayObject* node) { return node ? twipsToPixels(node->matrix().ty) : 0; }

void setDisplayAlpha(CoreDisplayObject* node, double fraction) {
  if (!node) return;
  ColorTransformRecord ct = node->colorTransform();
  ct.alphaMultiplier = alphaPercentToMultiplier(fraction * 100.0);
  ct.classify();
  node->setColorTransform(ct);
}

double displayAlpha(const CoreDisplayObject* node) {
  if (!node) return 0;
  const ColorTransformRecord& ct = node->colorTransform();
  // Kind 0 counts as full alpha without consulting the stored multiplier; otherwise 128 reads as
  // 0.5.
  double m = ct.kind == 0 ? 256 : ct.alphaMultiplier;
  return m * 100.0 / 256.0 / 100.0;
}

void setDisplayVisible(CoreDisplayObject* node, bool visible) {
  // Setting the current state again returns here, before any invalidation.
  if (!node || bool(node->flags() & CoreDisplayObject::kVisible) == visible) return;
  if (visible) node->setFlags(CoreDisplayObject::kVisible);
  else node->clearFlags(CoreDisplayObject::kVisible);
  node->invalidate(CoreDisplayObject::kChanged | CoreDisplayObject::kPlacementChanged);
}

}  // namespace tq
