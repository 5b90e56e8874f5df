// The display geometry over arbitrary numbers: cubics split into quadratics
// from any starting depth (NaN, infinite and huge control points included),
// cubic and quadratic bounds, crossings and splits, and the matrix
// operations with both forms. Every recursion must end at its floor, and the
// quadratics a cubic gives are bounded by the splits the floor allows.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fuzz_check.h"
#include "geometry/geometry.h"

namespace {

using namespace tq;
using tq::fuzz::check;

// Reads fixed-size words from the input; zeros past its end.
struct Words {
  const uint8_t* data;
  size_t size;
  size_t at = 0;
  bool more() const { return at < size; }
  uint32_t u32() {
    uint32_t v = 0;
    size_t n = size - at < 4 ? size - at : 4;
    std::memcpy(&v, data + at, n);
    at += n;
    return v;
  }
  uint8_t u8() { return at < size ? data[at++] : 0; }
  int32_t i32() { return int32_t(u32()); }
  float f32() {
    uint32_t bits = u32();
    float v;
    std::memcpy(&v, &bits, 4);
    return v;
  }
  SPOINT point() { return {i32(), i32()}; }
  FloatPoint fpoint() { return {f32(), f32()}; }
  MATRIX matrix() {
    MATRIX m{i32(), i32(), i32(), i32(), i32(), i32(), 0};
    m.mode = u8() & 1;
    return m;
  }
};

void cubics(Words& w) {
  Cubic cubic{{w.fpoint(), w.fpoint(), w.fpoint(), w.fpoint()}};
  int depth = int(w.u8() % 12) - 1;
  float tolerance = w.f32();
  QuadraticSink sink;
  if (w.u8() & 1) {
    sink.matrix = w.matrix();
    sink.matrix.mode = 1;
  }
  cubicToQuadratics(cubic, depth, tolerance, sink);
  // Splits stop at depth 5: at most 2^(5 - depth) quadratics of two points.
  int splits = depth >= 5 ? 0 : 5 - depth;
  check(!sink.points.empty() && sink.points.size() <= (size_t(2) << splits));
  FloatRect box;
  cubicBounds(cubic, box);
  Cubic left, right;
  cubicSplitHalf(cubic, left, right);
  (void)cubicPointAt(cubic, w.f32());
}

void curves(Words& w) {
  CURVE curve;
  curve.set(w.point(), w.point(), w.point());
  if (w.u8() & 1) curve.setLine(curve.anchor1, curve.anchor2);
  (void)curve.quickBounds();
  (void)curve.exactBounds();
  (void)curve.flatness();
  (void)curve.isSharp();
  CURVE first, second;
  curve.split(first, second);
  curve.splitAt(w.i32(), first, second);
  int crossings = curve.crossings(w.point(), int(w.u8() % 16));
  check(crossings >= 0 && crossings <= 4096);
  (void)CURVE::fitToChord(curve, w.point(), w.point());
  curve.reverse();
}

void matrices(Words& w) {
  MATRIX m = w.matrix(), n = w.matrix(), out;
  MATRIX::concat(m, n, out);
  (void)MATRIX::invert(m, out, (w.u8() & 1) ? MatrixForm::kFloat : MatrixForm::kFixed);
  SRECT r{w.i32(), w.i32(), w.i32(), w.i32()};
  (void)m.transformRect(r);
  (void)m.transformPoint(w.point());
  (void)m.transformLineWidth(w.i32());
  int32_t scales[2];
  int32_t rotation;
  bool skew;
  m.decompose(scales, &rotation, &skew, int(w.u8()));
  m.toFloatForm();
  m.toFixedForm();
}

void fixedPoint(Words& w) {
  SPOINT p = w.point(), q = w.point();
  (void)fixedMultiply(w.i32(), w.i32());
  // Callers divide 32-bit values and sums of a few of them: numerators stay
  // below 2^46, where the quotient's 2^17 scaling cannot overflow.
  int64_t numerator = int64_t(w.i32()) * (int64_t(1) << (w.u8() % 15));
  (void)fixedDiv(numerator, int64_t(w.i32()));
  (void)roundFloatToInt(w.f32());
  (void)approximateDistance(p, q);
  (void)fixedPointDistance(p, q);
  (void)fixedPointAngle(p, q);
  (void)polarOffset(w.i32(), w.i32(), p);
  setVectorLength(p, w.i32());
  (void)blurPassSpread(int(w.u8()) - 16);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Words w{data, size};
  // Each operation byte picks a family; the numbers follow it.
  for (int ops = 0; w.more() && ops < 64; ++ops) {
    switch (w.u8() % 4) {
      case 0: cubics(w); break;
      case 1: curves(w); break;
      case 2: matrices(w); break;
      default: fixedPoint(w); break;
    }
  }
  return 0;
}
