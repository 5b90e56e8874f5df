// Single-precision 4x4 matrices and four-float vectors of the display list's
// 3D features (3D display objects, their script matrices, the projection of
// cached 3D surfaces). No state of its own: every operation works on
// caller-owned values and allocates nothing.
//
// Element i lies in row i / 4 and column i % 4 of a matrix applied to row
// vectors: (x, y, z, 1) maps to x' = m0 x + m4 y + m8 z + m12, y' = m1 x +
// m5 y + m9 z + m13, z' = m2 x + m6 y + m10 z + m14, w' = m3 x + m7 y + m11 z
// + m15. The translation is in elements 12 to 14; script raw data lists the
// elements in this order. multiply(out, a, b) stores a x b: a point goes
// through a first, then b. Appending b to m is m := m x b (b acts after m);
// prepending is m := b x m. Angles are radians.
//
// Precision: elements are floats; matrix products and point transforms use
// fused multiply-adds in float (std::fmaf, so the bits do not depend on the
// machine); rotation builders and the double-array transforms compute in
// double and round the stored results.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tq {

struct MATRIX;
struct SPOINT;

// A point (w = 1), direction, quaternion (w the scalar part) or axis-angle
// pair (angle in w).
struct Float4 {
  float x = 0.0f;
  float y = 0.0f;
  float z = 0.0f;
  float w = 0.0f;
  bool operator==(const Float4&) const = default;
};

// Divides all four lanes by the length of x, y, z; a zero length leaves v
// unchanged.
void normalizeVector3(Float4& v);

struct Matrix4 {
  float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

  bool operator==(const Matrix4&) const = default;
  float& operator[](int i) { return m[i]; }
  float operator[](int i) const { return m[i]; }

  // --- primitives ---
  static void copy(Matrix4& out, const Matrix4& from) { out = from; }
  // value on the diagonal, zeros elsewhere (the identity for 1).
  static void setDiagonal(Matrix4& out, float value);
  // A 2D matrix (16.16 or float form): a, b, c, d, tx, ty into elements 0, 1,
  // 4, 5, 12, 13, zScale into element 10, 1 into element 15. Modes 0 and 2
  // read as 16.16, mode 1 as float; any other mode leaves out unchanged.
  static void fromMatrix2D(Matrix4& out, const MATRIX& mat, float zScale);
  static void fromDoubles(Matrix4& out, const double values[16]);
  // Replaces m by values, or appends them (m := m x values).
  static void setOrAppend(Matrix4& m, const Matrix4& values, bool replace);

  // --- construction: replace sets all 16 elements, else the built matrix is
  // appended ---
  // About X (0), Y (1) or Z (2); false (nothing done) for another axis.
  static bool axisRotation(Matrix4& m, int axis, bool replace, double t);
  static bool prependAxisRotation(Matrix4& m, int axis, double t);
  // About (x, y, z) taken as given (not normalised).
  static void axisAngleRotation(Matrix4& m, const Float4& axis, bool replace, double t);
  static void fromQuaternion(Matrix4& m, const Float4& q, bool replace);
  static void scaling(Matrix4& m, bool replace, float sx, float sy, float sz);
  static void translation(Matrix4& m, bool replace, float tx, float ty, float tz);
  // Rows (f,0,0,0) (0,f*hw/hh,0,0) (0,0,1,1) (0,0,0,0), f = cot(fov / 2);
  // returns the focal length f * halfWidth.
  static float perspective(Matrix4& m, bool replace, int32_t halfWidth, int32_t halfHeight,
                           double fov);
  // Prepends a scale (rows 0-2 multiplied by sx, sy, sz). With check, asks
  // canScale first and returns false, m unchanged, when it refuses.
  static bool scaleRows(Matrix4& m, bool check, float sx, float sy, float sz);

  // --- arithmetic ---
  // out = a x b; out may be a or b.
  static void multiply(Matrix4& out, const Matrix4& a, const Matrix4& b);
  static void transpose(Matrix4& m);
  // True and m inverted; false and m unchanged when a pivot is exactly 0.
  static bool invert(Matrix4& m);
  static float determinant(const Matrix4& m);
  // The same value by cofactors along the last column (older content's
  // determinant getter); differs only in rounding.
  static float determinantByMinors(const Matrix4& m);
  static float determinant3x3(const Matrix4& m);

  // --- rotations and decompositions ---
  static Float4 toQuaternion(const Matrix4& m, bool normalize);
  // m moved the fraction t (callers clamp to 0..1) towards to: the slerped
  // rotation and the lerped translation; scale, shear and the projective
  // column are dropped.
  static void interpolate(Matrix4& m, const Matrix4& to, double t);
  // Translation (m12, m13, m14, 0), rotation rows and scale; false, outputs
  // untouched, when the upper 3x3 is singular. Scales within 0.001 of 1 are
  // reported as exactly 1; a mirrored frame negates sz.
  static bool decompose(const Matrix4& m, Float4& translation, Matrix4& rotation, float scale[3]);
  // decompose, then rotationToEuler (euler.w = 0).
  static bool decomposeEuler(const Matrix4& m, Float4& translation, Float4& euler, float scale[3]);
  static bool decomposeWithShear(const Matrix4& m, Float4& translation, Matrix4& shearA,
                                 Matrix4& shearB, Matrix4& rotation, float scale[3]);
  // Re-orients m to look from its translation at target; false (m unchanged)
  // when it cannot (singular m, target at the translation, up parallel to
  // the viewing direction).
  static bool lookAt(Matrix4& m, const Float4& target, const Float4& up);
  // Whether prepending the scale keeps m decomposable.
  static bool canScale(const Matrix4& m, float sx, float sy, float sz);

  // --- points ---
  static Float4 transformPoint(const Matrix4& m, const Float4& p);  // (p.x, p.y, p.z, 1)
  // transformPoint, then x and y divided by w when w is not 0.
  static Float4 projectPoint(const Matrix4& m, const Float4& p);
  // Each value with its own w; in and out may be the same array.
  static void transformFloat4s(const Matrix4& m, Float4* out, const Float4* in, size_t n);
  // n (x, y, z) double triples as points, no division, in double.
  static void transformPoints(const Matrix4& m, const double* in, double* out, size_t n);
  static void transformPointsInPlace(const Matrix4& m, double* points, size_t n);
  // n points of three floats read every stride bytes, each to a Float4.
  static void transformStridedPoints(const Matrix4& m, const void* data, size_t stride, size_t n,
                                     Float4* out);
  // (x, y, 0, 1) through m x extra (identity when null), x and y divided by
  // w when w is not 0, rounded to nearest (ties to even), saturated.
  static void projectIntPoint(const Matrix4& m, const SPOINT& p, SPOINT& out,
                              const Matrix4* extra);
  // (x, y, z, 1) as above; out gets x, y, z.
  static void projectIntPoint3(const Matrix4& m, const Float4& p, int32_t out[3],
                               const Matrix4* extra);
};

// Euler angles (x, y, z; w = 0) of a rotation: X first, then Y, then Z.
Float4 rotationToEuler(const Matrix4& rotation);
// Slerp by t; b is flipped when a . b < 0; not renormalised.
Float4 quaternionSlerp(const Float4& a, const Float4& b, double t);
// Axis (w = 1) and the angle.
Float4 quaternionToAxisAngle(const Float4& q, double* angle);

}  // namespace tq
