// Fixed-point 2D geometry of the display list: the twip rectangle SRECT, the
// affine MATRIX in 16.16 fixed point or single-precision float, points and
// lengths, the quadratic CURVE of shapes and strokes, and the float cubics
// that become quadratics.
//
// Every result is bit-exact: two objects must land on the same twip whichever
// path computed them, so the rounding of each operation is part of its
// contract.
//  - A 16.16 product is the signed 64-bit product plus 0x8000 shifted right
//    by 16, low 32 bits kept; sums of products round each product first.
//  - Sums and negations of twips wrap modulo 2^32; lengths saturate.
//  - A float becomes an integer through rint (nearest, ties to even) of the
//    single-precision value, saturating to 32 bits (NaN gives 0).
//  - A "fused" sum a*x + c*y is std::fma(a, x, c*y); nothing else is fused
//    (the tree builds with -ffp-contract=off).
//
// The form of a new matrix (fixed or float) is chosen by the caller: the
// player asks its movie version rules and passes MatrixForm; nothing here
// knows a player.
#pragma once

#include <bit>
#include <cstdint>
#include <vector>

namespace tq {

enum class MatrixForm : int32_t { kFixed = 0, kFloat = 1 };

struct SPOINT {
  int32_t x = 0;
  int32_t y = 0;
  bool operator==(const SPOINT&) const = default;
};

// Integer rectangle (twips unless a caller says otherwise). Empty when xmin
// is kEmpty (0x7ffffff, not 0x7fffffff); the emptiness test reads xmin alone.
// Curve and ray tests treat the vertical extent as half-open [ymin, ymax).
struct SRECT {
  static constexpr int32_t kEmpty = 0x7ffffff;
  static constexpr int32_t kHuge = 4194304;  // 2^22, the unbounded clip

  int32_t xmin = kEmpty;
  int32_t xmax = kEmpty;
  int32_t ymin = kEmpty;
  int32_t ymax = kEmpty;

  bool operator==(const SRECT&) const = default;

  bool isEmpty() const { return xmin == kEmpty; }
  void clear() { xmin = xmax = ymin = ymax = kEmpty; }
  void setHuge();

  // 0 (xmin, ymax), 1 (xmax, ymax), 2 (xmax, ymin), 3 (xmin, ymin),
  // 4 (mid-x, ymax), 5 (xmax, mid-y), 6 (mid-x, ymin), 7 (xmin, mid-y), any
  // other index the centre. Midpoints are (p + q) >> 1 taken in 64 bits.
  SPOINT cornerPoint(int index) const;

  // Moves each edge of r by the difference of the matching edges of t and s,
  // scaled by r's extent over s's (an extent of 0 or 1 in s counts as 1);
  // truncating division. Both edges scale by r's extent before the move.
  static void mapProportionally(SRECT& r, const SRECT& s, const SRECT& t);
};

// Float point and rectangle of the cubic operations; a rectangle with any
// field equal to kFloatRectEmpty (2^27) is empty.
struct FloatPoint {
  float x = 0.0f;
  float y = 0.0f;
};
inline constexpr float kFloatRectEmpty = 134217728.0f;
struct FloatRect {
  float xmin = kFloatRectEmpty;
  float ymin = kFloatRectEmpty;
  float xmax = kFloatRectEmpty;
  float ymax = kFloatRectEmpty;
  bool isEmpty() const {
    return xmin == kFloatRectEmpty || ymin == kFloatRectEmpty || xmax == kFloatRectEmpty ||
           ymax == kFloatRectEmpty;
  }
};

// The parallelogram of mapParallelogram: an origin and the two corners next
// to it.
struct Parallelogram {
  SPOINT origin;
  SPOINT corner1;
  SPOINT corner2;
};

// 2D affine matrix: x' = a*x + c*y + tx, y' = b*x + d*y + ty. a..d hold
// 16.16 fixed point (mode 0) or the bits of a float (mode 1); tx and ty are
// integer twips in both forms. Seven 32-bit words in this order.
struct MATRIX {
  int32_t a = 0x10000;
  int32_t b = 0;
  int32_t c = 0;
  int32_t d = 0x10000;
  int32_t tx = 0;
  int32_t ty = 0;
  int32_t mode = 0;

  bool operator==(const MATRIX&) const = default;

  bool isFloat() const { return mode == 1; }
  MatrixForm form() const { return isFloat() ? MatrixForm::kFloat : MatrixForm::kFixed; }

  // Float view of an element word (mode 1) and back.
  static float f(int32_t word) { return std::bit_cast<float>(word); }
  static int32_t bits(float value) { return std::bit_cast<int32_t>(value); }
  float fa() const { return f(a); }
  float fb() const { return f(b); }
  float fc() const { return f(c); }
  float fd() const { return f(d); }

  void setIdentity(MatrixForm form);
  void setTranslation(int32_t x, int32_t y, MatrixForm form);
  void setScaleFixed(int32_t sx, int32_t sy);
  void setScaleFloat(float sx, float sy);
  void setRotationFixed(int32_t angle);    // 16.16 degrees
  void setRotationDegrees(double degrees);  // float form
  // Keeps the current mode; the fixed form truncates toward zero and
  // saturates.
  void setFromDoubles(double a, double b, double c, double d, double tx, double ty);

  double getA() const;
  double getB() const;
  double getC() const;
  double getD() const;
  void setA(double value);
  void setB(double value);
  void setC(double value);
  void setD(double value);

  void toFloatForm();
  void toFixedForm();

  SPOINT transformPoint(SPOINT p) const;
  SPOINT deltaTransformPoint(SPOINT v) const;
  // Uses (x, y) as the translation where they are non-zero, else m's own.
  SPOINT transformPointWithOrigin(int32_t x, int32_t y, SPOINT p) const;
  FloatPoint transformFloatPoint(FloatPoint p) const;  // float-form matrix
  void transformCorners(const SRECT& r, SPOINT* topLeft, SPOINT* topRight,
                        SPOINT* bottomLeft) const;
  SRECT transformRect(const SRECT& r) const;
  int32_t transformLineWidth(int32_t width) const;

  // out maps a point through first and then second. A fixed operand that
  // meets a float one is converted in place. out may alias either operand.
  static void concat(MATRIX& first, MATRIX& second, MATRIX& out);
  static void concatToFloat(const MATRIX& first, const MATRIX& second, MATRIX& out,
                            bool roundHalfUp);
  // Returns 1 and the inverse, or 0 and the identity in the given form.
  static int invert(const MATRIX& m, MATRIX& out, MatrixForm form);
  static int invertFloat(const MATRIX& m, MATRIX& out);
  static void concatFloat(const MATRIX& first, const MATRIX& second, MATRIX& out);
  static void mapParallelogram(const Parallelogram& from, const Parallelogram& to, MATRIX& out);
  static void rectToRect(const SRECT& from, const SRECT& to, MATRIX& out, MatrixForm form);

  bool isIdentity() const;
  bool isNearIdentity() const;
  bool isPositiveScaleOnly() const;
  bool hasRotationOrSkew() const;
  static bool equalsFixed(const MATRIX& m1, const MATRIX& m2, int32_t tolerance);
  static bool equalsFloat(const MATRIX& m1, const MATRIX& m2, double tolerance);
  static bool equalsWithin(const MATRIX& m1, MATRIX& m2, int32_t tolerance);
  static bool equals2x2Within(MATRIX& m1, MATRIX& m2, int32_t tolerance, MatrixForm form);

  // Scale x and y (16.16), rotation (16.16 degrees) and, when hasSkew is
  // given, whether a skew remains beyond a rebuild from those three.
  void decompose(int32_t scales[2], int32_t* rotation, bool* hasSkew, int movieVersion) const;
};

// 16.16 helpers shared with the callers of the geometry.
int32_t fixedMultiply(int32_t a, int32_t b);  // rounded 16.16 product, low 32 bits
int32_t fixedDiv(int64_t n, int64_t d);        // (n / d) in 16.16, saturating
int32_t roundFloatToInt(float v);              // rint, saturating

int32_t approximateLength(SPOINT v);
int32_t approximateDistance(SPOINT p, SPOINT q);
int32_t fixedPointLength(SPOINT v);
int32_t fixedPointDistance(SPOINT p, SPOINT q);
int32_t fixedPointAngle(SPOINT p, SPOINT q);  // direction from q to p, 16.16 degrees
SPOINT polarOffset(int32_t length, int32_t angle, SPOINT origin);
void setVectorLength(SPOINT& v, int32_t length);

// Quadratic Bezier in twips. A straight segment keeps its control point at
// the midpoint of its anchors and isLine 1.
struct CURVE {
  SPOINT anchor1;
  SPOINT control;
  SPOINT anchor2;
  uint8_t isLine = 0;

  bool operator==(const CURVE&) const = default;

  void set(SPOINT a1, SPOINT ctrl, SPOINT a2);
  void setFromFloat(FloatPoint a1, FloatPoint ctrl, FloatPoint a2);
  void setLine(SPOINT p, SPOINT q);
  void setLineFromFloat(FloatPoint p, FloatPoint q);

  SRECT quickBounds() const;
  SRECT exactBounds() const;
  int32_t flatness() const;
  bool isSharp() const;
  void split(CURVE& first, CURVE& second) const;
  void splitAt(int32_t t, CURVE& first, CURVE& second) const;  // t in 16.16
  void reverse();
  CURVE reversedCopy() const;
  // Crossings of the ray from the point towards +x.
  int crossings(SPOINT p, int depth = 0) const;
  static CURVE fitToChord(const CURVE& c, SPOINT p, SPOINT q);
};

// Float cubics.
struct Cubic {
  FloatPoint p[4];
};

// Receives the quadratics of cubicToQuadratics: each adds its control and end
// point. matrix (float form) measures the error in output space; depth is the
// depth of the last emission, -1 before the first.
struct QuadraticSink {
  std::vector<FloatPoint> points;
  MATRIX matrix{MATRIX::bits(1.0f), 0, 0, MATRIX::bits(1.0f), 0, 0, 1};
  int depth = -1;
};

FloatPoint cubicPointAt(const Cubic& cubic, float t);
void cubicSplitHalf(const Cubic& cubic, Cubic& left, Cubic& right);
void floatRectExtend(FloatRect& rect, FloatPoint p);
void cubicBounds(const Cubic& cubic, FloatRect& out);
void cubicToQuadratics(const Cubic& cubic, int depth, float tolerance, QuadraticSink& sink);

// The spread of a box blur of the given number of passes.
float blurPassSpread(int passes);

}  // namespace tq
