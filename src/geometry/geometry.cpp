/*
 * Does 2D geometry on 32-bit integer coordinates: rectangles, affine matrices, lengths, angles,
 * quadratic curves and float cubics. A matrix keeps its 2x2 part as four words holding either
 * 16.16 values or float bits, as its mode says, while the translation is an integer in both forms.
 * Some products and comparisons convert their operands in place, and the float-only routines need
 * float form beforehand. Fixed results go through fixedMultiply and fixedDiv, and coordinate sums
 * mostly wrap. Curves are measured and subdivided with the same helpers, and cubics are halved
 * until quadratics can be pushed to a sink.
 */
#include "geometry/geometry.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "platform/numeric/double_to_int.h"
#include "platform/text/numeric_helpers.h"

namespace tq {

namespace {

// 1.0 in 16.16.
constexpr int32_t kOne = 0x10000;

// Twip arithmetic wraps modulo 2^32, as the 32-bit words it models.
int32_t wrapAdd(int32_t x, int32_t y) { return int32_t(uint32_t(x) + uint32_t(y)); }
int32_t wrapSub(int32_t x, int32_t y) { return int32_t(uint32_t(x) - uint32_t(y)); }
int32_t wrapNeg(int32_t x) { return int32_t(0u - uint32_t(x)); }
// Drops the high half without a range check, where saturate clamps instead.
int32_t low32(int64_t v) { return int32_t(uint64_t(v)); }
int32_t saturate(int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }
// Unsigned, so that INT32_MIN gives 2^31 instead of overflowing.
uint32_t magnitude(int32_t v) { return v < 0 ? 0u - uint32_t(v) : uint32_t(v); }
// (p + q) >> 1 without the overflow of a 32-bit sum.
int32_t midpoint(int32_t p, int32_t q) { return int32_t((int64_t(p) + q) >> 1); }
// A 16.16 value times a 64-bit integer, rounded; used where a difference of
// two twips can exceed 32 bits.
int64_t roundProduct64(int64_t a, int64_t b) { return (a * b + 0x8000) >> 16; }

// Tests the word and not the value: the float -0.0 has its sign bit set, so it counts as nonzero
// and takes the general path.
bool isZeroBits(int32_t word) { return word == 0; }

float toFloat(double v) { return float(v); }
// The scale is a power of two, so only the conversion of v rounds, once it needs more than 24
// bits. 0x18000 gives 1.5.
float fixedToFloat(int32_t v) { return float(v) * (1.0f / 65536.0f); }

// T[k] = round(2^20 * sqrt(1 + (k/64)^2)), k = 0..64, and T[65] = T[64].
constexpr int32_t kLengthTable[66] = {
    1048576, 1048704, 1049088, 1049727, 1050622, 1051771, 1053174, 1054829,
    1056736, 1058893, 1061299, 1063951, 1066849, 1069989, 1073371, 1076991,
    1080847, 1084938, 1089259, 1093808, 1098584, 1103581, 1108799, 1114232,
    1119880, 1125737, 1131801, 1138069, 1144537, 1151202, 1158060, 1165109,
    1172344, 1179762, 1187360, 1195134, 1203081, 1211198, 1219480, 1227926,
    1236531, 1245292, 1254206, 1263269, 1272479, 1281832, 1291325, 1300956,
    1310720, 1320615, 1330639, 1340788, 1351059, 1361450, 1371958, 1382581,
    1393314, 1404158, 1415107, 1426161, 1437317, 1448572, 1459924, 1471371,
    1482910, 1482910,
};

// Reads the element as float whatever the form (fixed scaled by 2^-16 in
// single precision), without changing the matrix.
float elementAsFloat(const MATRIX& m, int32_t word) {
  // The word must belong to m, whose mode decides how it is decoded.
  return m.isFloat() ? MATRIX::f(word) : fixedToFloat(word);
}

}  // namespace

// Adding half before the shift rounds to nearest, with ties going up: 3 times 0.5 gives 2, and -3
// times 0.5 gives -1. A result too large for 32 bits wraps.
int32_t fixedMultiply(int32_t a, int32_t b) { return low32((int64_t(a) * b + 0x8000) >> 16); }

int32_t fixedDiv(int64_t n, int64_t d) {
  if (d == 0) return 0;  // no caller divides by zero; never trap on it
  // Works with 17 fraction bits, and the extra one decides the rounding. For 2 / 3, q = 87381, so
  // h = 43690 and the odd bit lifts the result to 43691. The product must fit 64 bits, which
  // limits n to about 2^46.
  int64_t q = (n * (int64_t(1) << 17)) / d;
  int64_t h = std::clamp<int64_t>(q >> 1, INT32_MIN, INT32_MAX);
  int64_t r = h >= 0 ? h + (q & 1) : h - (q & 1);
  return saturate(r);
}

// In the default rounding mode ties go to the even neighbour: 2.5 gives 2 and 3.5 gives 4.
int32_t roundFloatToInt(float v) { return numeric::saturatingDoubleToInt32(std::rint(v)); }

// ---------------------------------------------------------------------------
// SRECT

void SRECT::setHuge() {
  xmin = -kHuge;
  xmax = kHuge - 1;
  ymin = -kHuge;
  ymax = kHuge - 1;
}

// 0 to 3 run round the corners, 4 to 7 are the edge midpoints, and every other index gives the
// centre. transformRect relies on the first four being the corners.
SPOINT SRECT::cornerPoint(int index) const {
  switch (index) {
    case 0: return {xmin, ymax};
    case 1: return {xmax, ymax};
    case 2: return {xmax, ymin};
    case 3: return {xmin, ymin};
    case 4: return {midpoint(xmin, xmax), ymax};
    case 5: return {xmax, midpoint(ymin, ymax)};
    case 6: return {midpoint(xmin, xmax), ymin};
    case 7: return {xmin, midpoint(ymin, ymax)};
    default: return {midpoint(xmin, xmax), midpoint(ymin, ymax)};
  }
}

// Moves each edge of r by the shift of the matching edge from s to t, scaled by the size of r over
// the size of s. With s 0..100, t 10..120 and r 0..50, the shifts are 10 * 50 / 100 = 5 and 20 *
// 50 / 100 = 10, giving 5..60.
void SRECT::mapProportionally(SRECT& r, const SRECT& s, const SRECT& t) {
  auto move = [](int32_t& lo, int32_t& hi, int32_t slo, int32_t shi, int32_t tlo, int32_t thi) {
    int64_t divisor = int64_t(shi) - slo;
    // A source of zero width divides by 1 instead.
    if (divisor == 0 || divisor == 1) divisor = 1;
    // Two differences of 32-bit values can multiply past 64 bits. The extent is taken before lo
    // changes, because both edges use it.
    __int128 extent = int64_t(hi) - lo;
    __int128 dlo = (__int128(int64_t(tlo) - slo) * extent) / divisor;
    __int128 dhi = (__int128(int64_t(thi) - shi) * extent) / divisor;
    lo = wrapAdd(lo, int32_t(uint32_t(uint64_t(dlo))));
    hi = wrapAdd(hi, int32_t(uint32_t(uint64_t(dhi))));
  };
  move(r.xmin, r.xmax, s.xmin, s.xmax, t.xmin, t.xmax);
  move(r.ymin, r.ymax, s.ymin, s.ymax, t.ymin, t.ymax);
}

// ---------------------------------------------------------------------------
// MATRIX: setters and conversions

void MATRIX::setIdentity(MatrixForm f) {
  if (f == MatrixForm::kFloat) {
    a = d = bits(1.0f);
    mode = 1;
  } else {
    a = d = kOne;
    mode = 0;
  }
  // An all-zero word means 0 both as 16.16 and as float bits, so one line serves both forms.
  b = c = tx = ty = 0;
}

void MATRIX::setTranslation(int32_t x, int32_t y, MatrixForm f) {
  setIdentity(f);
  tx = x;
  ty = y;
}

void MATRIX::setScaleFixed(int32_t sx, int32_t sy) {
  *this = MATRIX{sx, 0, 0, sy, 0, 0, 0};
}

void MATRIX::setScaleFloat(float sx, float sy) {
  *this = MATRIX{bits(sx), 0, 0, bits(sy), 0, 0, 1};
}

void MATRIX::setRotationFixed(int32_t angle) {
  int32_t cosine = fixedCosineDegrees(angle, 16, 16);
  // Points map as x' = a*x + c*y and y' = b*x + d*y, so the sine in b and its negative in c turn
  // +x toward +y for a positive angle.
  int32_t sine = fixedSineDegrees(angle, 16, 16);
  *this = MATRIX{cosine, sine, wrapNeg(sine), cosine, 0, 0, 0};
}

void MATRIX::setRotationDegrees(double degrees) {
  // The factor is 3.141592654 / 180 as the format has always used it, not
  // pi / 180 to full precision.
  double radians = degrees * 0.017453292522222223;
  float cosine = float(std::cos(radians));
  float sine = float(std::sin(radians));
  *this = MATRIX{bits(cosine), bits(sine), bits(-sine), bits(cosine), 0, 0, 1};
}

// Writes in the form mode already names and does not change it. The fixed branch hands on the
// scaled value without the rint that setA and its siblings apply.
void MATRIX::setFromDoubles(double na, double nb, double nc, double nd, double ntx, double nty) {
  if (isFloat()) {
    a = bits(toFloat(na));
    b = bits(toFloat(nb));
    c = bits(toFloat(nc));
    d = bits(toFloat(nd));
  } else {
    a = numeric::saturatingDoubleToInt32(na * 65536.0);
    b = numeric::saturatingDoubleToInt32(nb * 65536.0);
    c = numeric::saturatingDoubleToInt32(nc * 65536.0);
    d = numeric::saturatingDoubleToInt32(nd * 65536.0);
  }
  tx = numeric::saturatingDoubleToInt32(ntx);
  ty = numeric::saturatingDoubleToInt32(nty);
}

namespace {
double elementAsDouble(const MATRIX& m, int32_t word) {
  return m.isFloat() ? double(MATRIX::f(word)) : double(word) * (1.0 / 65536.0);
}
int32_t elementFromDouble(const MATRIX& m, double value) {
  if (m.isFloat()) return MATRIX::bits(float(value));
  // The value is narrowed to float before scaling, so a fixed element set this way carries at most
  // 24 significant bits.
  return roundFloatToInt(float(value) * 65536.0f);
}
}  // namespace

double MATRIX::getA() const { return elementAsDouble(*this, a); }
double MATRIX::getB() const { return elementAsDouble(*this, b); }
double MATRIX::getC() const { return elementAsDouble(*this, c); }
double MATRIX::getD() const { return elementAsDouble(*this, d); }
void MATRIX::setA(double v) { a = elementFromDouble(*this, v); }
void MATRIX::setB(double v) { b = elementFromDouble(*this, v); }
void MATRIX::setC(double v) { c = elementFromDouble(*this, v); }
void MATRIX::setD(double v) { d = elementFromDouble(*this, v); }

// tx and ty need no conversion, being integers in both forms. Fixed words above 2^24 may lose low
// bits, so converting there and back is not always exact.
void MATRIX::toFloatForm() {
  if (isFloat()) return;
  a = bits(fixedToFloat(a));
  b = bits(fixedToFloat(b));
  c = bits(fixedToFloat(c));
  d = bits(fixedToFloat(d));
  mode = 1;
}

// A float element beyond the 16.16 range, about 32768 in magnitude, goes through the saturating
// conversion.
void MATRIX::toFixedForm() {
  if (!isFloat()) return;
  a = roundFloatToInt(fa() * 65536.0f);
  b = roundFloatToInt(fb() * 65536.0f);
  c = roundFloatToInt(fc() * 65536.0f);
  d = roundFloatToInt(fd() * 65536.0f);
  mode = 0;
}

// ---------------------------------------------------------------------------
// MATRIX: mapping points and rectangles

SPOINT MATRIX::deltaTransformPoint(SPOINT v) const {
  // Applies the 2x2 part only; transformPoint adds the translation.
  if (isFloat()) {
    float x = float(v.x), y = float(v.y);
    if (isZeroBits(b) && isZeroBits(c)) {
      return {roundFloatToInt(fa() * x), roundFloatToInt(fd() * y)};
    }
    // fma leaves its first product unrounded, so replacing it with a plain sum could change the
    // last bit and so the rounded coordinate.
    return {roundFloatToInt(std::fma(fa(), x, fc() * y)),
            roundFloatToInt(std::fma(fb(), x, fd() * y))};
  }
  int32_t x = 0, y = 0;
  // Skipping zero elements changes no result, since a fixed product with 0 is 0.
  if (a != 0) x = fixedMultiply(a, v.x);
  if (c != 0) x = wrapAdd(x, fixedMultiply(c, v.y));
  if (d != 0) y = fixedMultiply(d, v.y);
  if (b != 0) y = wrapAdd(y, fixedMultiply(b, v.x));
  return {x, y};
}

SPOINT MATRIX::transformPoint(SPOINT p) const {
  SPOINT q = deltaTransformPoint(p);
  return {wrapAdd(tx, q.x), wrapAdd(ty, q.y)};
}

// A zero x or y stands for the matrix's own translation on that axis, so zero itself cannot be
// asked for as an origin.
SPOINT MATRIX::transformPointWithOrigin(int32_t x, int32_t y, SPOINT p) const {
  SPOINT q = deltaTransformPoint(p);
  return {wrapAdd(x != 0 ? x : tx, q.x), wrapAdd(y != 0 ? y : ty, q.y)};
}

// Reads the elements as floats without looking at mode, so the matrix must already be in float
// form.
FloatPoint MATRIX::transformFloatPoint(FloatPoint p) const {
  return {fa() * p.x + fc() * p.y + float(tx), fb() * p.x + fd() * p.y + float(ty)};
}

// Top means ymin here. Three corners are enough, because an affine map makes the fourth follow
// from them.
void MATRIX::transformCorners(const SRECT& r, SPOINT* topLeft, SPOINT* topRight,
                              SPOINT* bottomLeft) const {
  *topLeft = transformPoint({r.xmin, r.ymin});
  *topRight = transformPoint({r.xmax, r.ymin});
  *bottomLeft = transformPoint({r.xmin, r.ymax});
}

SRECT MATRIX::transformRect(const SRECT& r) const {
  SRECT out;
  // An empty rectangle is not transformed, which also keeps the translation from being applied to
  // it.
  if (r.isEmpty()) return out;
  // With cross terms the result is the box around all four mapped corners, since any of them may
  // become an extreme.
  if (!isZeroBits(b) || !isZeroBits(c)) {
    SPOINT p = transformPoint(r.cornerPoint(0));
    out = {p.x, p.x, p.y, p.y};
    for (int i = 1; i < 4; ++i) {
      p = transformPoint(r.cornerPoint(i));
      out.xmin = std::min(out.xmin, p.x);
      out.xmax = std::max(out.xmax, p.x);
      out.ymin = std::min(out.ymin, p.y);
      out.ymax = std::max(out.ymax, p.y);
    }
    return out;
  }
  int32_t x0, x1, y0, y1;
  if (isFloat()) {
    // The scaled edge is rounded on its own and the integer translation is added afterwards, so a
    // large translation costs the edge no float precision.
    x0 = roundFloatToInt(fa() * float(r.xmin));
    x1 = roundFloatToInt(fa() * float(r.xmax));
    y0 = roundFloatToInt(fd() * float(r.ymin));
    y1 = roundFloatToInt(fd() * float(r.ymax));
  } else {
    x0 = fixedMultiply(a, r.xmin);
    x1 = fixedMultiply(a, r.xmax);
    y0 = fixedMultiply(d, r.ymin);
    y1 = fixedMultiply(d, r.ymax);
  }
  // A negative scale swaps the edges rather than inverting the rectangle.
  out.xmin = wrapAdd(std::min(x0, x1), tx);
  out.xmax = wrapAdd(std::max(x0, x1), tx);
  out.ymin = wrapAdd(std::min(y0, y1), ty);
  out.ymax = wrapAdd(std::max(y0, y1), ty);
  return out;
}

int32_t MATRIX::transformLineWidth(int32_t width) const {
  // The diagonal (width, width) is sqrt(2) times too long, which the last line undoes. Under the
  // identity a width of 20 gives a length of 28, and 28 / sqrt(2) rounds to 20.
  int32_t length = fixedPointLength(deltaTransformPoint({width, width}));
  // A hairline never vanishes under a small scale.
  if (width > 0 && length < 3) return 1;
  return low32((int64_t(length) * 46341 + 0x8000) >> 16);  // 46341 / 65536 = 1/sqrt(2)
}

// ---------------------------------------------------------------------------
// MATRIX: products and inverses

namespace {

// Float-form product; both operands must be float.
void concatFloats(float a1, float b1, float c1, float d1, int32_t tx1, int32_t ty1, float a2,
                  float b2, float c2, float d2, int32_t tx2, int32_t ty2, MATRIX& out,
                  bool roundHalfUp) {
  // The two roundings differ on some ties: 2.5 becomes 3 when rounding half up and 2 otherwise.
  auto toInt = [roundHalfUp](float v) {
    return roundHalfUp ? numeric::saturatingDoubleToInt32(std::floor(v + 0.5f))
                       : roundFloatToInt(v);
  };
  float x1 = float(tx1), y1 = float(ty1);
  MATRIX r;
  r.mode = 1;
  // The bits are compared, so a cross term of -0.0 takes the general branch.
  bool noCross = MATRIX::bits(b1) == 0 && MATRIX::bits(c1) == 0 && MATRIX::bits(b2) == 0 &&
                 MATRIX::bits(c2) == 0;
  if (noCross) {
    r.a = MATRIX::bits(a1 * a2);
    r.b = 0;
    r.c = 0;
    r.d = MATRIX::bits(d1 * d2);
    r.tx = wrapAdd(tx2, toInt(x1 * a2));
    r.ty = wrapAdd(ty2, toInt(y1 * d2));
  } else {
    r.a = MATRIX::bits(a1 * a2 + b1 * c2);
    r.b = MATRIX::bits(a1 * b2 + b1 * d2);
    r.c = MATRIX::bits(c1 * a2 + d1 * c2);
    r.d = MATRIX::bits(c1 * b2 + d1 * d2);
    // The first matrix acts first, so its translation passes through the second's 2x2 part before
    // the second's own translation is added.
    r.tx = wrapAdd(tx2, toInt(x1 * a2 + y1 * c2));
    r.ty = wrapAdd(ty2, toInt(y1 * d2 + x1 * b2));
  }
  out = r;
}

}  // namespace

// The result applies first and then second: a shift by 10 followed by a scale of 2 has tx = 20. If
// either operand is float, both are converted in place, so the caller's matrices may change form.
void MATRIX::concat(MATRIX& first, MATRIX& second, MATRIX& out) {
  if (first.isFloat() || second.isFloat()) {
    first.toFloatForm();
    second.toFloatForm();
    concatFloats(first.fa(), first.fb(), first.fc(), first.fd(), first.tx, first.ty, second.fa(),
                 second.fb(), second.fc(), second.fd(), second.tx, second.ty, out, false);
    return;
  }
  // A fixed identity on either side leaves the other as it is (the fixed
  // products by 1.0 and 0 are exact), which most parent chains meet.
  auto isIdentity = [](const MATRIX& m) {
    return m.a == 0x10000 && m.d == 0x10000 && (m.b | m.c | m.tx | m.ty) == 0;
  };
  if (isIdentity(first) || isIdentity(second)) {
    // A copy, because out may be the same object as either operand.
    const MATRIX r = isIdentity(first) ? second : first;
    out = r;
    out.mode = 0;
    return;
  }
  const MATRIX& p = first;
  const MATRIX& q = second;
  // p and q refer to the caller's matrices, so the result is completed in r before out, which may
  // be one of them, is written.
  MATRIX r;
  r.a = wrapAdd(fixedMultiply(p.a, q.a), fixedMultiply(p.b, q.c));
  r.b = wrapAdd(fixedMultiply(p.a, q.b), fixedMultiply(p.b, q.d));
  r.c = wrapAdd(fixedMultiply(p.c, q.a), fixedMultiply(p.d, q.c));
  r.d = wrapAdd(fixedMultiply(p.c, q.b), fixedMultiply(p.d, q.d));
  r.tx = wrapAdd(q.tx, wrapAdd(fixedMultiply(p.tx, q.a), fixedMultiply(p.ty, q.c)));
  r.ty = wrapAdd(q.ty, wrapAdd(fixedMultiply(p.ty, q.d), fixedMultiply(p.tx, q.b)));
  r.mode = 0;
  out = r;
}

// Accepts any mix of forms and leaves the operands unchanged, unlike concat. The result is in
// float form.
void MATRIX::concatToFloat(const MATRIX& first, const MATRIX& second, MATRIX& out,
                           bool roundHalfUp) {
  concatFloats(elementAsFloat(first, first.a), elementAsFloat(first, first.b),
               elementAsFloat(first, first.c), elementAsFloat(first, first.d), first.tx, first.ty,
               elementAsFloat(second, second.a), elementAsFloat(second, second.b),
               elementAsFloat(second, second.c), elementAsFloat(second, second.d), second.tx,
               second.ty, out, roundHalfUp);
}

// Reads the elements as floats without checking mode, so both operands must be in float form.
void MATRIX::concatFloat(const MATRIX& first, const MATRIX& second, MATRIX& out) {
  concatFloats(first.fa(), first.fb(), first.fc(), first.fd(), first.tx, first.ty, second.fa(),
               second.fb(), second.fc(), second.fd(), second.tx, second.ty, out, false);
}

// Returns 0 for a singular matrix and then leaves out untouched; invert supplies the identity in
// that case. out is written last, so it may be m itself.
int MATRIX::invertFloat(const MATRIX& m, MATRIX& out) {
  float ma = m.fa(), mb = m.fb(), mc = m.fc(), md = m.fd();
  MATRIX r;
  r.mode = 1;
  // Compared as values, so -0.0 also counts as no cross term here.
  if (mb == 0.0f && mc == 0.0f) {
    // A nonzero exponent field rules out zero and denormals, whose reciprocal could overflow to
    // infinity.
    auto normalOrBig = [](float v) { return ((std::bit_cast<uint32_t>(v) >> 23) & 0xff) != 0; };
    if (!normalOrBig(ma) || !normalOrBig(md)) return 0;
    float ia = 1.0f / ma, id = 1.0f / md;
    r.a = bits(ia);
    r.b = r.c = 0;
    r.d = bits(id);
    // Undoing the map means taking the translation back through the inverse 2x2 part and negating
    // it.
    r.tx = wrapNeg(roundFloatToInt(ia * float(m.tx)));
    r.ty = wrapNeg(roundFloatToInt(id * float(m.ty)));
  } else {
    float det = std::fma(ma, md, -(mb * mc));
    if (det == 0.0f) return 0;
    float ia = md / det, ib = -mb / det, ic = -mc / det, id = ma / det;
    r.a = bits(ia);
    r.b = bits(ib);
    r.c = bits(ic);
    r.d = bits(id);
    float x = float(m.tx), y = float(m.ty);
    r.tx = wrapNeg(roundFloatToInt(ia * x + ic * y));
    r.ty = wrapNeg(roundFloatToInt(ib * x + id * y));
  }
  out = r;
  return 1;
}

namespace {

// Like invertFloat, returns 0 without writing out when there is no inverse.
int invertFixed(const MATRIX& m, MATRIX& out) {
  MATRIX r;
  r.mode = 0;
  if (m.b == 0 && m.c == 0) {
    if (m.a == 0 || m.d == 0) return 0;
    // The reciprocal of a: for 2.0, or 0x20000, the result is 0x8000, or 0.5.
    r.a = fixedDiv(kOne, m.a);  // 2^33 / a
    r.d = fixedDiv(kOne, m.d);
    r.b = r.c = 0;
    r.tx = wrapNeg(fixedMultiply(m.tx, r.a));
    r.ty = wrapNeg(fixedMultiply(m.ty, r.d));
    out = r;
    return 1;
  }
  // Normalise so that the largest element has its top bit at bit 29, which
  // keeps the determinant's precision without overflowing 64 bits.
  uint32_t s = magnitude(m.a) | magnitude(m.b) | magnitude(m.c) | magnitude(m.d);
  // s combines the magnitudes with OR, so its top bit is that of the largest element.
  if (s == 0) return 0;
  int n = 0;
  // An element of magnitude 2^31 (-32768.0) sets only bit 31: such a matrix
  // takes no shift rather than shifting forever.
  if ((s & 0xE0000000u) == 0) {
    // Steps of six bits cross long runs of zeros quickly. They stop once s reaches 2^18, below
    // 2^24, and single steps finish the job.
    if (s < (1u << 24)) {
      while (s < 0x40000u) {
        s <<= 6;
        n += 6;
      }
    }
    while ((s & (1u << 29)) == 0) {
      s <<= 1;
      ++n;
    }
  }
  // Twice n because the determinant is a product of two elements. If the largest element is 1.0,
  // its top bit is 16, so n = 13, k = 6 and shift = 10. For a = b = d = 1.0 and c = 0, det is 2^32
  // >> 6 = 2^26, and d scaled by 2^10 is also 2^26, so the inverse's a is 1.0.
  int k = 32 - 2 * n;
  int64_t det;
  int shift;
  if (k > 0) {
    int64_t half = int64_t(1) << (k - 1);
    det = ((int64_t(m.a) * m.d + half) >> k) - ((int64_t(m.b) * m.c + half) >> k);
    // The numerators get the complementary scale, so that fixedDiv returns 16.16 whatever n was.
    shift = 2 * n - 16;
  } else {
    // Here n is at least 16, so every element is below 2^14. The products fit 32 bits and need no
    // shift.
    det = wrapSub(int32_t(uint32_t(m.a) * uint32_t(m.d)), int32_t(uint32_t(m.b) * uint32_t(m.c)));
    shift = 16;
  }
  if (det == 0) return 0;
  auto scaled = [shift](int32_t v) -> int64_t {
    // The multiplication stands in for a left shift because v may be negative. shift itself is
    // negative when n is below 8.
    return shift >= 0 ? int64_t(v) * (int64_t(1) << shift) : int64_t(v) >> -shift;
  };
  auto divide = [det](int64_t v) -> int32_t { return v == 0 ? 0 : fixedDiv(v, det); };
  // The inverse swaps a and d, negates b and c, and divides by the determinant.
  r.a = divide(scaled(m.d));
  r.b = wrapNeg(divide(scaled(m.b)));
  r.c = wrapNeg(divide(scaled(m.c)));
  r.d = divide(scaled(m.a));
  // Uses the 2x2 part of r, which must therefore be complete.
  SPOINT t = r.deltaTransformPoint({m.tx, m.ty});
  r.tx = wrapNeg(t.x);
  r.ty = wrapNeg(t.y);
  out = r;
  return 1;
}

}  // namespace

// On failure out becomes the identity in form f and 0 is returned. On success out takes the form
// of m, whatever f says.
int MATRIX::invert(const MATRIX& m, MATRIX& out, MatrixForm f) {
  int ok = m.isFloat() ? invertFloat(m, out) : invertFixed(m, out);
  if (!ok) out.setIdentity(f);
  return ok;
}

void MATRIX::mapParallelogram(const Parallelogram& from, const Parallelogram& to, MATRIX& out) {
  // Builds the float matrix that sends (0,0) to the origin, (1,0) to corner1 and (0,1) to corner2.
  // Inverting the one for from and then applying the one for to joins the two through that unit
  // square.
  auto build = [](const Parallelogram& p) {
    MATRIX m;
    m.mode = 1;
    // Subtracted in 64 bits, because two coordinates can lie further apart than 32 bits can
    // express.
    m.a = bits(float(int64_t(p.corner1.x) - p.origin.x));
    m.b = bits(float(int64_t(p.corner1.y) - p.origin.y));
    m.c = bits(float(int64_t(p.corner2.x) - p.origin.x));
    m.d = bits(float(int64_t(p.corner2.y) - p.origin.y));
    m.tx = p.origin.x;
    m.ty = p.origin.y;
    return m;
  };
  MATRIX a = build(from), b = build(to), inverse;
  // A degenerate source has no inverse; with the identity in its place, the result is simply the
  // matrix built for to.
  if (!invertFloat(a, inverse)) inverse.setIdentity(MatrixForm::kFloat);
  concatFloat(inverse, b, out);
}

// Scales each axis by the size ratio, then pins xmin to xmin and ymax to ymax. From 0..100 on both
// axes to x 10..210 and y 20..70, a = 2.0, d = 0.5, tx = 10 and ty = 70 - 50 = 20. A source extent
// below 2 is divided by as 1.
void MATRIX::rectToRect(const SRECT& from, const SRECT& to, MATRIX& out, MatrixForm f) {
  int64_t fromW = int64_t(from.xmax) - from.xmin, fromH = int64_t(from.ymax) - from.ymin;
  int64_t toW = int64_t(to.xmax) - to.xmin, toH = int64_t(to.ymax) - to.ymin;
  MATRIX r;
  if (f == MatrixForm::kFloat) {
    float sx = float(toW) / float(fromW < 2 ? 1 : fromW);
    float sy = float(toH) / float(fromH < 2 ? 1 : fromH);
    r.a = bits(sx);
    r.d = bits(sy);
    r.b = r.c = 0;
    // The vertical anchor is the bottom edge.
    r.tx = roundFloatToInt(float(to.xmin) - float(from.xmin) * sx);
    r.ty = roundFloatToInt(float(to.ymax) - float(from.ymax) * sy);
    r.mode = 1;
  } else {
    r.a = toW != 0 ? fixedDiv(toW, std::max<int64_t>(fromW, 1)) : 0;
    r.d = toH != 0 ? fixedDiv(toH, std::max<int64_t>(fromH, 1)) : 0;
    r.b = r.c = 0;
    // Uses the rounded r.a rather than the exact ratio, so that mapping from.xmin lands exactly on
    // to.xmin.
    r.tx = wrapSub(to.xmin, fixedMultiply(from.xmin, r.a));
    r.ty = wrapSub(to.ymax, fixedMultiply(from.ymax, r.d));
    r.mode = 0;
  }
  out = r;
}

// ---------------------------------------------------------------------------
// MATRIX: predicates

bool MATRIX::isIdentity() const {
  if (tx != 0 || ty != 0) return false;
  if (isFloat()) return fa() == 1.0f && fd() == 1.0f && fb() == 0.0f && fc() == 0.0f;
  return a == kOne && d == kOne && b == 0 && c == 0;
}

// Ignores the translation. The tolerance is the same in both forms: 16 / 65536 = 1 / 4096.
bool MATRIX::isNearIdentity() const {
  if (isFloat()) {
    constexpr float e = 1.0f / 4096.0f;
    return std::fabs(fa() - 1.0f) <= e && std::fabs(fb()) <= e && std::fabs(fc()) <= e &&
           std::fabs(fd() - 1.0f) <= e;
  }
  auto near = [](int32_t v, int32_t target) { return std::llabs(int64_t(v) - target) <= 16; };
  return near(a, kOne) && near(b, 0) && near(c, 0) && near(d, kOne);
}

// Cross terms within 1/4096 are taken as zero, but a and d have no tolerance and must be above
// zero.
bool MATRIX::isPositiveScaleOnly() const {
  if (isFloat()) {
    constexpr float e = 1.0f / 4096.0f;
    return std::fabs(fb()) <= e && std::fabs(fc()) <= e && fa() > 0.0f && fd() > 0.0f;
  }
  return magnitude(b) <= 16 && magnitude(c) <= 16 && a > 0 && d > 0;
}

// Needs a cross term and a diagonal term together, so an exact quarter turn, with a and d both
// zero, returns false.
bool MATRIX::hasRotationOrSkew() const {
  if (isFloat()) return (fb() != 0.0f || fc() != 0.0f) && (fa() != 0.0f || fd() != 0.0f);
  return (b != 0 || c != 0) && (a != 0 || d != 0);
}

// Compares raw words, so both matrices must be in fixed form. The same number limits the elements
// in 1/65536 units and the translation in whole units.
bool MATRIX::equalsFixed(const MATRIX& m1, const MATRIX& m2, int32_t tolerance) {
  auto close = [tolerance](int32_t x, int32_t y) { return std::llabs(int64_t(x) - y) <= tolerance; };
  return close(m1.a, m2.a) && close(m1.b, m2.b) && close(m1.c, m2.c) && close(m1.d, m2.d) &&
         close(m1.tx, m2.tx) && close(m1.ty, m2.ty);
}

// The getters decode each matrix by its own mode, so the forms may differ. A NaN element fails the
// comparison.
bool MATRIX::equalsFloat(const MATRIX& m1, const MATRIX& m2, double tolerance) {
  auto close = [tolerance](double x, double y) { return std::fabs(x - y) <= tolerance; };
  return close(m1.getA(), m2.getA()) && close(m1.getB(), m2.getB()) &&
         close(m1.getC(), m2.getC()) && close(m1.getD(), m2.getD()) &&
         close(m1.tx, m2.tx) && close(m1.ty, m2.ty);
}

// Converts m2 in place to the form of m1.
bool MATRIX::equalsWithin(const MATRIX& m1, MATRIX& m2, int32_t tolerance) {
  if (m1.isFloat()) {
    m2.toFloatForm();
    // The scaled tolerance covers the translation too: 16 becomes about 0.00024, so in float form
    // tx and ty must match exactly.
    return equalsFloat(m1, m2, double(tolerance) * (1.0 / 65536.0));
  }
  m2.toFixedForm();
  return equalsFixed(m1, m2, tolerance);
}

// Both matrices are converted in place to form f, and their translations are not compared.
bool MATRIX::equals2x2Within(MATRIX& m1, MATRIX& m2, int32_t tolerance, MatrixForm f) {
  if (f == MatrixForm::kFloat) {
    m1.toFloatForm();
    m2.toFloatForm();
    float tol = float(tolerance);
    auto close = [tol](float x, float y) { return std::fabs(x - y) <= tol; };
    return close(m1.fa(), m2.fa()) && close(m1.fb(), m2.fb()) && close(m1.fc(), m2.fc()) &&
           close(m1.fd(), m2.fd());
  }
  m1.toFixedForm();
  m2.toFixedForm();
  auto close = [tolerance](int32_t x, int32_t y) { return std::llabs(int64_t(x) - y) <= tolerance; };
  return close(m1.a, m2.a) && close(m1.b, m2.b) && close(m1.c, m2.c) && close(m1.d, m2.d);
}

void MATRIX::decompose(int32_t scales[2], int32_t* rotation, bool* hasSkew,
                       int movieVersion) const {
  auto fixed = [](double v) { return numeric::saturatingDoubleToInt32(std::rint(v * 65536.0)); };
  int32_t fa16 = fixed(getA()), fb16 = fixed(getB()), fc16 = fixed(getC()), fd16 = fixed(getD());
  // (a, b) is the image of the x axis and (c, d) that of the y axis, so their lengths are the
  // scales. The rotation is taken from the x axis alone.
  int32_t sx = fixedPointLength({fa16, fb16});
  int32_t sy = fixedPointLength({fc16, fd16});
  int32_t angle = fixedAtan2Degrees(fb16, fa16, 16, 16);
  if (scales) {
    scales[0] = sx;
    scales[1] = sy;
  }
  if (rotation) *rotation = angle;
  // The rest only serves the skew test. It rebuilds the matrix from scale and rotation and looks
  // for a difference. A mirrored matrix also reports skew, because lengths carry no sign: a = -1,
  // d = 1 is rebuilt with d = -1.
  if (!hasSkew) return;
  MATRIX scale{sx, 0, 0, sy, 0, 0, 0}, rotate, rebuilt;
  rotate.setRotationFixed(angle);
  concat(scale, rotate, rebuilt);
  MATRIX copy = *this;
  copy.toFixedForm();
  // The translation says nothing about skew: compare the rebuilt 2x2 part
  // against this matrix's with its own translation.
  rebuilt.tx = copy.tx;
  rebuilt.ty = copy.ty;
  // Allows 1/256 of the smaller scale, which is 256 units at scale 1.0. Below a scale of 1/16 the
  // floor of 16 units takes over.
  int32_t tolerance = std::max<int32_t>(16, std::min(sx, sy) >> 8);
  bool equal = movieVersion < 9 ? equalsFixed(rebuilt, copy, tolerance)
                                : equalsWithin(rebuilt, copy, tolerance);
  *hasSkew = !equal;
}

// ---------------------------------------------------------------------------
// Points and vectors

int32_t approximateLength(SPOINT v) {
  int64_t x = magnitude(v.x), y = magnitude(v.y);
  // The longer side plus half the shorter one, exact along the axes and otherwise too long: (300,
  // 400) gives 700 - 150 = 550 instead of 500.
  return saturate(x + y - std::min(x, y) / 2);
}

int32_t approximateDistance(SPOINT p, SPOINT q) {
  int64_t x = std::llabs(int64_t(q.x) - p.x), y = std::llabs(int64_t(q.y) - p.y);
  return saturate(x + y - std::min(x, y) / 2);
}

namespace {
// Computes big * sqrt(1 + (small / big)^2), interpolating the root in kLengthTable. For 300 and
// 400 the ratio is 0.75, e = 49152 and i = 48, whose entry is 1.25, so the result is 500.
int32_t lengthOfMagnitudes(uint64_t x, uint64_t y) {
  uint64_t big = std::max(x, y), small = std::min(x, y);
  // Also guards the division that follows.
  if (big == 0) return 0;
  uint64_t r = (small << 17) / big;
  uint64_t e = std::min<uint64_t>(r >> 1, INT32_MAX) + (r & 1);  // small / big in 16.16
  // The top bits choose one of 64 steps and the low ten the position within it. Equal sides give i
  // = 64, which is why the table repeats its last entry at 65.
  uint32_t i = uint32_t(e >> 10), f = uint32_t(e & 0x3ff);
  // Ten of the 14 bits undo the interpolation weights, and four bring the table's 2^20 scale down
  // to 16.16.
  int32_t v = int32_t((int64_t(1024 - f) * kLengthTable[i] + int64_t(f) * kLengthTable[i + 1]) >> 14);
  return saturate((int64_t(big) * v + 0x8000) >> 16);
}
}  // namespace

int32_t fixedPointLength(SPOINT v) { return lengthOfMagnitudes(magnitude(v.x), magnitude(v.y)); }

// The differences are taken in 64 bits, since they may not fit the SPOINT that fixedPointLength
// takes.
int32_t fixedPointDistance(SPOINT p, SPOINT q) {
  return lengthOfMagnitudes(uint64_t(std::llabs(int64_t(p.x) - q.x)),
                            uint64_t(std::llabs(int64_t(p.y) - q.y)));
}

// The direction runs from q toward p, as 16.16 degrees.
int32_t fixedPointAngle(SPOINT p, SPOINT q) {
  return fixedAtan2Degrees(wrapSub(p.y, q.y), wrapSub(p.x, q.x), 16, 16);
}

SPOINT polarOffset(int32_t length, int32_t angle, SPOINT origin) {
  int32_t cosine = fixedCosineDegrees(angle, 16, 16);
  int32_t sine = fixedSineDegrees(angle, 16, 16);
  return {wrapAdd(origin.x, fixedMultiply(cosine, length)),
          wrapAdd(origin.y, fixedMultiply(sine, length))};
}

// Keeps the direction and changes the length: (3, 4) set to 10 uses a ratio of 2 and becomes (6,
// 8). A zero vector has no direction and stays as it is.
void setVectorLength(SPOINT& v, int32_t length) {
  float x = float(v.x), y = float(v.y);
  float len = std::sqrt(std::fma(x, x, y * y));
  if (std::isinf(len) || std::isnan(len)) {
    int32_t fixedLength = fixedPointLength(v);
    if (fixedLength > 0) {
      int32_t g = length == 0 ? 0 : fixedDiv(length, fixedLength);
      v.x = fixedMultiply(v.x, g);
      v.y = fixedMultiply(g, v.y);
    }
    return;
  }
  if (len > 0.0f) {
    float ratio = float(length) / len;
    v.x = roundFloatToInt(ratio * x);
    v.y = roundFloatToInt(ratio * y);
  }
}

// ---------------------------------------------------------------------------
// CURVE

namespace {
SPOINT roundPoint(FloatPoint p) { return {roundFloatToInt(p.x), roundFloatToInt(p.y)}; }
SPOINT midPoint(SPOINT p, SPOINT q) { return {midpoint(p.x, q.x), midpoint(p.y, q.y)}; }
void widen(SRECT& r, SPOINT p) {
  r.xmin = std::min(r.xmin, p.x);
  r.xmax = std::max(r.xmax, p.x);
  r.ymin = std::min(r.ymin, p.y);
  r.ymax = std::max(r.ymax, p.y);
}
SRECT anchorBox(const CURVE& c) {
  SRECT r{c.anchor1.x, c.anchor1.x, c.anchor1.y, c.anchor1.y};
  widen(r, c.anchor2);
  return r;
}
// The extreme coordinate of one axis of a quadratic, when it lies strictly
// inside the curve.
bool axisExtreme(int32_t a1, int32_t ctrl, int32_t a2, int32_t* out) {
  // On one axis the curve is a1 - 2*u*t + s*t^2, which turns at t = u / s. For 0, 100, 0 this
  // gives s = -200, u = -100, t = 0.5 and an extreme of 50.
  int64_t s = int64_t(a1) + a2 - 2 * int64_t(ctrl);
  int64_t u = int64_t(a1) - ctrl;
  // Equal signs put t at 0 or later, and the size test on the next line keeps it at 1 or earlier.
  // s = 0 fails here, so the division by s is not reached with zero.
  bool sameSign = (s > 0 && u >= 0) || (s < 0 && u <= 0);
  if (!sameSign || std::llabs(s) < std::llabs(u)) return false;
  int32_t t = u == 0 ? 0 : fixedDiv(u, s);
  int32_t tt = fixedMultiply(t, t);
  int64_t v = int64_t(a1) + roundProduct64(s, tt) - 2 * roundProduct64(u, t);
  *out = low32(v);
  return true;
}
}  // namespace

void CURVE::set(SPOINT a1, SPOINT ctrl, SPOINT a2) {
  anchor1 = a1;
  control = ctrl;
  anchor2 = a2;
  isLine = 0;
}

void CURVE::setFromFloat(FloatPoint a1, FloatPoint ctrl, FloatPoint a2) {
  set(roundPoint(a1), roundPoint(ctrl), roundPoint(a2));
}

void CURVE::setLine(SPOINT p, SPOINT q) {
  anchor1 = p;
  anchor2 = q;
  // The midpoint as control makes the line a valid quadratic, so split and splitAt need no
  // separate case for it.
  control = midPoint(p, q);
  isLine = 1;
}

void CURVE::setLineFromFloat(FloatPoint p, FloatPoint q) {
  anchor1 = roundPoint(p);
  anchor2 = roundPoint(q);
  // Averaged before rounding, so it may differ by a unit from the midpoint of the two rounded
  // anchors.
  control = {roundFloatToInt((p.x + q.x) * 0.5f), roundFloatToInt((p.y + q.y) * 0.5f)};
  isLine = 1;
}

// A quadratic stays within the triangle of its three points, so this box contains the curve but
// may be larger than it.
SRECT CURVE::quickBounds() const {
  SRECT r = anchorBox(*this);
  if (!isLine) widen(r, control);
  return r;
}

SRECT CURVE::exactBounds() const {
  SRECT r = anchorBox(*this);
  if (isLine) return r;
  int32_t v;
  // v is written only when axisExtreme returns true. Otherwise the anchors already bound this
  // axis.
  if (axisExtreme(anchor1.x, control.x, anchor2.x, &v)) {
    r.xmin = std::min(r.xmin, v);
    r.xmax = std::max(r.xmax, v);
  }
  if (axisExtreme(anchor1.y, control.y, anchor2.y, &v)) {
    r.ymin = std::min(r.ymin, v);
    r.ymax = std::max(r.ymax, v);
  }
  return r;
}

// Measures from the control point to the middle of the chord. The curve's own midpoint lies only
// half that far from the chord's.
int32_t CURVE::flatness() const {
  if (isLine) return 0;
  return approximateDistance(control, midPoint(anchor1, anchor2));
}

bool CURVE::isSharp() const {
  if (isLine) return false;
  int32_t h = approximateDistance(control, midPoint(anchor1, anchor2));
  // True when the control stands further from the chord's middle than half the chord's length:
  // anchors 10 apart with the control 20 above the middle give h = 20, and 10 < 40.
  return h > 6 && int64_t(approximateDistance(anchor1, anchor2)) < 2 * int64_t(h);
}

// Repeated midpoints split the curve at t = 0.5. Both halves share the point m, so rounding opens
// no gap between them. They are built as locals first, which lets an output be this curve.
void CURVE::split(CURVE& first, CURVE& second) const {
  SPOINT c1 = midPoint(anchor1, control), c2 = midPoint(control, anchor2);
  SPOINT m = midPoint(c1, c2);
  CURVE left{anchor1, c1, m, isLine}, right{m, c2, anchor2, isLine};
  first = left;
  second = right;
}

void CURVE::splitAt(int32_t t, CURVE& first, CURVE& second) const {
  // t is 16.16, from 0 to 0x10000. The difference between the points is taken in 64 bits because
  // it can exceed 32.
  auto lerp = [t](SPOINT p, SPOINT q) {
    return SPOINT{low32(p.x + roundProduct64(t, int64_t(q.x) - p.x)),
                  low32(p.y + roundProduct64(t, int64_t(q.y) - p.y))};
  };
  SPOINT c1 = lerp(anchor1, control), c2 = lerp(control, anchor2);
  SPOINT m = lerp(c1, c2);
  CURVE left{anchor1, c1, m, isLine}, right{m, c2, anchor2, isLine};
  first = left;
  second = right;
}

// The control point stays, since a quadratic is symmetric in its anchors.
void CURVE::reverse() { std::swap(anchor1, anchor2); }

CURVE CURVE::reversedCopy() const {
  CURVE r = *this;
  r.reverse();
  return r;
}

// Counts crossings of a ray from p toward +x. The range in y includes its lower end and excludes
// its upper one, so a point where two curves join is not counted twice.
int CURVE::crossings(SPOINT p, int depth) const {
  SRECT box = quickBounds();
  if (box.xmax < p.x || p.y < box.ymin || p.y >= box.ymax) return 0;
  // Splits only while p is within the box's x range and the box diagonal exceeds 4 units; the
  // depth limit bounds the recursion.
  if (depth <= 11 && p.x >= box.xmin &&
      fixedPointDistance({box.xmin, box.ymin}, {box.xmax, box.ymax}) > 4) {
    CURVE first, second;
    split(first, second);
    return first.crossings(p, depth + 1) + second.crossings(p, depth + 1);
  }
  if (anchor1.y == anchor2.y) return 0;
  // The anchors alone decide here. A bulge that meets the ray twice counts as 0, which keeps the
  // parity of the total.
  int32_t lo = std::min(anchor1.y, anchor2.y), hi = std::max(anchor1.y, anchor2.y);
  return lo <= p.y && p.y < hi ? 1 : 0;
}

// Moves the curve onto the chord p to q by scaling the control's offset from an anchor, without
// turning it. If the chord shrinks from 100 to 50, an offset of (50, 40) becomes (25, 20).
CURVE CURVE::fitToChord(const CURVE& c, SPOINT p, SPOINT q) {
  int32_t k;
  int32_t target = fixedPointDistance(p, q);
  int32_t source = fixedPointDistance(c.anchor1, c.anchor2);
  if (target == 0 && p == q) {
    k = 0;
  } else if (source == 0) {
    // Without a source chord there is no ratio, so the offset keeps its size.
    k = kOne;
  } else {
    k = fixedDiv(target, source);
  }
  SPOINT v1{wrapSub(c.control.x, c.anchor1.x), wrapSub(c.control.y, c.anchor1.y)};
  SPOINT v2{wrapSub(c.control.x, c.anchor2.x), wrapSub(c.control.y, c.anchor2.y)};
  // Works from the anchor nearer the control, where the offset being scaled is smaller; a tie goes
  // to the first.
  bool useFirst = approximateLength(v1) <= approximateLength(v2);
  SPOINT base = useFirst ? p : q;
  SPOINT v = useFirst ? v1 : v2;
  CURVE r;
  r.set(p, {wrapAdd(base.x, fixedMultiply(v.x, k)), wrapAdd(base.y, fixedMultiply(v.y, k))}, q);
  return r;
}

// ---------------------------------------------------------------------------
// Float cubics

FloatPoint cubicPointAt(const Cubic& P, float t) {
  float mt = 1.0f - t;
  float w0 = mt * mt * mt, w1 = 3.0f * mt * mt * t, w2 = 3.0f * mt * t * t, w3 = t * t * t;
  return {w0 * P.p[0].x + w1 * P.p[1].x + w2 * P.p[2].x + w3 * P.p[3].x,
          w0 * P.p[0].y + w1 * P.p[1].y + w2 * P.p[2].y + w3 * P.p[3].y};
}

namespace {
// The value at t = 0.5, where the four weights are 1, 3, 3 and 1 over 8.
FloatPoint cubicMiddle(const Cubic& P) {
  return {(P.p[0].x + 3.0f * P.p[1].x + 3.0f * P.p[2].x + P.p[3].x) / 8.0f,
          (P.p[0].y + 3.0f * P.p[1].y + 3.0f * P.p[2].y + P.p[3].y) / 8.0f};
}
}  // namespace

void cubicSplitHalf(const Cubic& P, Cubic& left, Cubic& right) {
  const FloatPoint* p = P.p;
  // Both halves use this same point, so they join exactly.
  FloatPoint m = cubicMiddle(P);
  Cubic l{{p[0],
           {(p[0].x + p[1].x) / 2.0f, (p[0].y + p[1].y) / 2.0f},
           {(p[0].x + 2.0f * p[1].x + p[2].x) / 4.0f, (p[0].y + 2.0f * p[1].y + p[2].y) / 4.0f},
           m}};
  Cubic r{{m,
           {(p[1].x + 2.0f * p[2].x + p[3].x) / 4.0f, (p[1].y + 2.0f * p[2].y + p[3].y) / 4.0f},
           {(p[2].x + p[3].x) / 2.0f, (p[2].y + p[3].y) / 2.0f},
           p[3]}};
  // Assigned only after both halves are computed, so left or right may be P itself.
  left = l;
  right = r;
}

void floatRectExtend(FloatRect& rect, FloatPoint p) {
  // An empty rectangle is replaced by the point, so its old coordinates have no influence.
  if (rect.isEmpty()) {
    rect = {p.x, p.y, p.x, p.y};
    return;
  }
  if (p.x < rect.xmin) {
    rect.xmin = p.x;
  } else if (p.x > rect.xmax) {
    rect.xmax = p.x;
  }
  if (p.y < rect.ymin) {
    rect.ymin = p.y;
  } else if (p.y > rect.ymax) {
    rect.ymax = p.y;
  }
}

// Starts from the two end points and adds the places where an axis turns, which are the roots of
// its derivative A*t^2 + B*t + C strictly between 0 and 1.
void cubicBounds(const Cubic& P, FloatRect& out) {
  out = {P.p[0].x, P.p[0].y, P.p[0].x, P.p[0].y};
  floatRectExtend(out, P.p[3]);
  auto addRoot = [&](float t) {
    if (t > 0.0f && t < 1.0f) floatRectExtend(out, cubicPointAt(P, t));
  };
  for (int axis = 0; axis < 2; ++axis) {
    auto at = [&](int i) { return axis == 0 ? P.p[i].x : P.p[i].y; };
    float A = -3.0f * at(0) + 9.0f * at(1) - 9.0f * at(2) + 3.0f * at(3);
    float B = 6.0f * at(0) - 12.0f * at(1) + 6.0f * at(2);
    float C = -3.0f * at(0) + 3.0f * at(1);
    // The derivative is then linear. Values 0, 4, 4, 0 give A = 0, B = -24 and C = 12, so the turn
    // is at t = 0.5. With B also zero there is no single turning point.
    if (A == 0.0f) {
      if (B != 0.0f) addRoot(-C / B);
      continue;
    }
    float disc = B * B - 4.0f * A * C;
    // No real root means this axis runs in one direction throughout.
    if (disc < 0.0f) continue;
    float root = std::sqrt(disc);
    addRoot((root - B) / (2.0f * A));
    addRoot((-B - root) / (2.0f * A));
  }
}

// A sink depth of -1 means no level is chosen yet. The first piece that passes the error test
// fixes it, and the later pieces are split to that same depth without a test of their own. Each
// piece pushes its control and end point only, so the curve's starting point is left to the
// caller.
void cubicToQuadratics(const Cubic& P, int depth, float tolerance, QuadraticSink& sink) {
  FloatPoint m = cubicMiddle(P);
  // The quadratic meets the cubic at t = 0.5.
  FloatPoint q{2.0f * m.x - (P.p[0].x + P.p[3].x) / 2.0f, 2.0f * m.y - (P.p[0].y + P.p[3].y) / 2.0f};
  // Depth 5 is the floor: a cubic entered deeper (or one whose error never
  // falls, such as one with a NaN control point) is emitted as it stands.
  bool emit = sink.depth == depth || depth >= 5;
  if (!emit && sink.depth == -1) {
    // The quadratic's equivalent first cubic control against the cubic's.
    FloatPoint v{P.p[0].x / 3.0f + 2.0f * q.x / 3.0f, P.p[0].y / 3.0f + 2.0f * q.y / 3.0f};
    // The error is measured after the sink's matrix, so tolerance is in the transformed units.
    // transformFloatPoint needs that matrix in float form.
    FloatPoint mv = sink.matrix.transformFloatPoint(v);
    FloatPoint m1 = sink.matrix.transformFloatPoint(P.p[1]);
    float dx = mv.x - m1.x, dy = mv.y - m1.y;
    float bound = 2.0f * tolerance;
    // Compares squares to avoid a square root. A NaN makes this false, so the piece is split
    // further.
    emit = dx * dx + dy * dy < bound * bound;
  }
  if (emit) {
    sink.points.push_back(q);
    sink.points.push_back(P.p[3]);
    sink.depth = depth;
    return;
  }
  Cubic left, right;
  cubicSplitHalf(P, left, right);
  // Left goes first, so the points come out in order along the curve.
  cubicToQuadratics(left, depth + 1, tolerance, sink);
  cubicToQuadratics(right, depth + 1, tolerance, sink);
}

float blurPassSpread(int passes) {
  static constexpr float kSpread[11] = {0.0f, 1.0f, 2.1f, 2.7f, 3.1f, 3.5f,
                                        3.8f, 4.0f, 4.2f, 4.4f, 4.6f};
  // Negative counts give 0. Above the table the halving is an integer division, so 11 and 10 / 2
  // both correspond to 5, while 10 itself reads 4.6 from the table.
  if (passes < 0) return 0.0f;
  if (passes <= 10) return kSpread[passes];
  return float(passes / 2);
}

}  // namespace tq
