/*
 * Keeps a display object's script-facing scales and rotation in step with its matrix, in both
 * directions. Decomposing reads the matrix into the node's cached scales, rotation and axis
 * angles; setting a property changes that cache and rebuilds the four coefficients from it. A
 * setter therefore needs a cache that still describes the matrix, or the rebuild overwrites the
 * matrix with old values. The flag matrixFromCache records that the last rebuild ran under float
 * rules, which lets a repeated rotation skip its rebuild.
 */
#include "stage/list/transform_properties.h"

#include <cmath>

#include "platform/numeric/double_to_int.h"
#include "platform/text/numeric_helpers.h"
#include "stage/list/display_node.h"

namespace tq {

namespace {

int32_t fixedOf(double v) { return numeric::saturatingDoubleToInt32(std::nearbyint(v)); }
// Replaces only NaN; infinities go on to the saturating conversion.
double orZero(double v) { return std::isnan(v) ? 0.0 : v; }

struct FixedColumns {
  int32_t a, b, c, d;
};

// The rotation as the rebuild reads it: 16.16 degrees.
int32_t fixedRotation(double degrees) { return numeric::saturatingDoubleToInt32(orZero(degrees) * 65536.0); }

// The 16.16 matrix coefficients the cache describes. Without skew both axes
// turn by the same angle: one sine and cosine serve both.
FixedColumns cachedColumns(const CoreDisplayObject& node) {
  const int32_t r = fixedRotation(node.rotation);
  const int32_t sx = numeric::saturatingDoubleToInt32(orZero(node.xScale) / 100.0 * 65536.0);
  const int32_t sy = numeric::saturatingDoubleToInt32(orZero(node.yScale) / 100.0 * 65536.0);
  // The skew is what the y axis turns beyond the x axis. Unsigned arithmetic lets the angles wrap
  // instead of overflowing a signed int.
  const int32_t k = int32_t(uint32_t(node.yAxisAngle) - uint32_t(node.xAxisAngle));
  const FixedSineCosine x = fixedSineCosineDegrees(r, 16, 16);
  const FixedSineCosine y = k == 0 ? x : fixedSineCosineDegrees(int32_t(uint32_t(r) + uint32_t(k)), 16, 16);
  // With xScale 200, yScale 100, rotation 90 and no skew this gives a = 0, b = 2, c = -1, d = 0 in
  // 16.16.
  return FixedColumns{fixedMultiply(sx, x.cosine), fixedMultiply(sx, x.sine),
                      int32_t(0u - uint32_t(fixedMultiply(sy, y.sine))), fixedMultiply(sy, y.cosine)};
}

// The matrix from the cache, translation kept.
void rebuildMatrix(CoreDisplayObject& node, bool floatRules) {
  MATRIX m = node.matrix();
  const auto [a, b, c, d] = cachedColumns(node);
  if (floatRules) {
    m.a = MATRIX::bits(float(a / 65536.0));
    m.b = MATRIX::bits(float(b / 65536.0));
    m.c = MATRIX::bits(float(c / 65536.0));
    m.d = MATRIX::bits(float(d / 65536.0));
    m.mode = 1;
  } else {
    m.a = a, m.b = b, m.c = c, m.d = d;
    m.mode = 0;
  }
  node.setMatrix(m);
  // Set after setMatrix so that this value stands; a fixed-rules rebuild leaves it false, and the
  // next rotation always rebuilds.
  node.matrixFromCache = floatRules;
}

}  // namespace

bool transformCacheDescribes(const CoreDisplayObject& node) {
  // Converts a copy, so the node's own matrix keeps its form. Translation is not compared.
  MATRIX m = node.matrix();
  m.toFloatForm();
  const FixedColumns k = cachedColumns(node);
  // A rebuild rounds each coefficient to 16.16 and through the fixed sine
  // table: a few units of 2^-16 apart is the same matrix.
  constexpr double kSlack = 8.0 / 65536.0;
  return std::fabs(m.fa() - k.a / 65536.0) <= kSlack && std::fabs(m.fb() - k.b / 65536.0) <= kSlack &&
         std::fabs(m.fc() - k.c / 65536.0) <= kSlack && std::fabs(m.fd() - k.d / 65536.0) <= kSlack;
}

double decomposeTransform(CoreDisplayObject& node, bool floatRules) {
  MATRIX m = node.matrix();
  if (floatRules) {
    m.toFloatForm();
    const double a = m.fa(), b = m.fb(), c = m.fc(), d = m.fd();
    node.xScale = std::sqrt(a * a + b * b) * 100.0;
    node.yScale = std::sqrt(c * c + d * d) * 100.0;
    node.xAxisAngle = fixedAtan2Degrees(fixedOf(b * 65536.0), fixedOf(a * 65536.0), 16, 16);
    // A plain rotation has (-sin, cos) as its y column, so negating c yields the same angle as the
    // x axis and a difference of zero. Lengths are never negative: a mirrored y axis shows up here
    // as a half turn.
    node.yAxisAngle = fixedAtan2Degrees(fixedOf(-c * 65536.0), fixedOf(d * 65536.0), 16, 16);
  } else {
    m.toFixedForm();
    node.xScale = fixedPointLength({m.a, m.b}) * 100.0 / 65536.0;
    node.yScale = fixedPointLength({m.c, m.d}) * 100.0 / 65536.0;
    node.xAxisAngle = fixedAtan2Degrees(m.b, m.a, 16, 16);
    node.yAxisAngle = fixedAtan2Degrees(int32_t(0u - uint32_t(m.c)), m.d, 16, 16);
  }
  node.setMatrix(m);
  // The cache now comes from the matrix, not the reverse, so even an equal rotation must rebuild
  // next time.
  node.matrixFromCache = false;
  node.rotation = node.xAxisAngle / 65536.0;
  return node.rotation;
}

void setTransformProperty(CoreDisplayObject& node, int property, double value, bool floatRules,
                          BoundsInParent measure, void* context) {
  switch (property) {
    case kPropXScale:
      node.xScale = value;
      break;
    case kPropYScale:
      node.yScale = value;
      break;
    case kPropRotation: {
      // An angle the matrix already has (the same 16.16 degrees over the
      // same scales and skew) rebuilds to the same matrix: only the stored
      // degrees change. A picture following a resting body sets it every
      // frame.
      const bool same = floatRules && node.matrixFromCache && fixedRotation(value) == fixedRotation(node.rotation);
      node.rotation = value;
      if (same) return;
      break;
    }
    case kPropWidth:
    case kPropHeight: {
      if (!measure) return;
      auto extent = [](const SRECT& r, bool width) {
        if (r.isEmpty()) return 0.0;
        return (width ? double(r.xmax) - r.xmin : double(r.ymax) - r.ymin) / 20.0;
      };
      // Measured before the scales are touched, because the dimension not being set has to keep
      // this extent.
      const SRECT before = measure(node, context);
      const double oldWidth = extent(before, true), oldHeight = extent(before, false);
      node.xScale = node.yScale = 100.0;
      rebuildMatrix(node, floatRules);
      const SRECT unscaled = measure(node, context);
      const double w0 = extent(unscaled, true), h0 = extent(unscaled, false);
      const bool width = property == kPropWidth;
      const double wantW = width ? value : oldWidth, wantH = width ? oldHeight : value;
      // For a 50 x 20 pixel shape at scale 100, width 100 gives xScale 100 / 50 * 100 = 200 and
      // yScale 20 / 20 * 100 = 100. A zero extent gives scale 0 instead of a division by zero.
      node.xScale = w0 != 0 ? wantW / w0 * 100.0 : 0.0;
      node.yScale = h0 != 0 ? wantH / h0 * 100.0 : 0.0;
      rebuildMatrix(node, floatRules);
      const SRECT after = measure(node, context);
      if (extent(after, width) != value) node.invalidate(CoreDisplayObject::kChanged);
      return;
    }
    default:
      return;
  }
  rebuildMatrix(node, floatRules);
}

void setNodeMatrix(CoreDisplayObject& node, const MATRIX& in, int movieVersion) {
  node.setMatrix(in);
  // Cleared before the version check, since older movies keep a cache that need not match this
  // matrix.
  node.matrixFromCache = false;
  if (movieVersion != 0 && movieVersion < 9) return;
  MATRIX m = in;
  m.toFloatForm();
  node.rotation = 0;
  node.xAxisAngle = node.yAxisAngle = 0;
  node.xScale = node.yScale = 100.0;
  double a = m.fa(), b = m.fb(), c = m.fc(), d = m.fd();
  // Unrotated matrices keep the sign on their own axis: (-1, 0, 0, 1) becomes xScale -100 with
  // rotation 0, where the general path would give yScale -100 and rotation 180.
  if (b == 0 && c == 0) {
    if (d == 1) {
      node.xScale = a * 100.0;
      return;
    }
    if (a == 1) {
      node.yScale = d * 100.0;
      return;
    }
  }
  node.xScale = std::sqrt(a * a + b * b) * 100.0;
  node.yScale = std::sqrt(c * c + d * d) * 100.0;
  // A negative determinant means mirrored. The sign moves into yScale and the column is flipped
  // back, so the y angle below holds no extra half turn: (0, 1, 1, 0) gives yScale -100 and both
  // angles 90.
  if (a * d - b * c < 0) {
    node.yScale = -node.yScale;
    c = -c;
    d = -d;
  }
  node.rotation = std::atan2(b, a) * 180.0 / 3.141592653589793;
  node.xAxisAngle = fixedAtan2Degrees(fixedOf(b * 65536.0), fixedOf(a * 65536.0), 16, 16);
  node.yAxisAngle = fixedAtan2Degrees(fixedOf(-c * 65536.0), fixedOf(d * 65536.0), 16, 16);
}

}  // namespace tq
