#include "geometry/space/matrix4.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "geometry/geometry.h"
#include "platform/numeric/double_to_int.h"

namespace tq {

namespace {

// The row products are fused multiply-adds (std::fmaf). Without the FMA
// instructions enabled each is a call into the C library; the clones let
// the loader pick the instruction where the processor has it. Both give
// the same bits: a fused multiply-add rounds once either way. Not under
// the thread sanitizer: the loader runs the clones' resolver before the
// sanitizer's runtime exists, and the instrumented resolver crashes.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
#define TQ_MATRIX4_CLONES __attribute__((target_clones("fma", "default")))
#else
#define TQ_MATRIX4_CLONES
#endif

// Row r of m as four lanes.
inline const float* rowOf(const Matrix4& m, int r) { return m.m + 4 * r; }

// out row = x0 b0 + x1 b1 + x2 b2 + x3 b3 (rows of b), fused in float.
inline void combineRows(float out[4], float x0, float x1, float x2, float x3, const Matrix4& b) {
  for (int c = 0; c < 4; ++c) {
    float acc = x0 * b.m[c];
    acc = std::fmaf(x1, b.m[4 + c], acc);
    acc = std::fmaf(x2, b.m[8 + c], acc);
    acc = std::fmaf(x3, b.m[12 + c], acc);
    out[c] = acc;
  }
}

inline float dot4(const float* a, const float* b) {
  float acc = a[0] * b[0];
  acc = std::fmaf(a[1], b[1], acc);
  acc = std::fmaf(a[2], b[2], acc);
  return std::fmaf(a[3], b[3], acc);
}

inline void cross3(const float* a, const float* b, float out[3]) {
  float x = a[1] * b[2] - a[2] * b[1];
  float y = a[2] * b[0] - a[0] * b[2];
  float z = a[0] * b[1] - a[1] * b[0];
  out[0] = x;
  out[1] = y;
  out[2] = z;
}

inline float length3(const float* v) {
  float sq = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
  return sq > 0.0f ? std::sqrt(sq) : 0.0f;
}

inline void buildFinish(Matrix4& m, const Matrix4& built, bool replace) {
  Matrix4::setOrAppend(m, built, replace);
}

int32_t roundToInt(float v) {
  return numeric::saturatingDoubleToInt32(std::nearbyint(static_cast<double>(v)));
}

}  // namespace

void normalizeVector3(Float4& v) {
  float len = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
  if (len == 0.0f) return;
  v.x /= len;
  v.y /= len;
  v.z /= len;
  v.w /= len;
}

void Matrix4::setDiagonal(Matrix4& out, float value) {
  for (int i = 0; i < 16; ++i) out.m[i] = (i % 5 == 0) ? value : 0.0f;
}

void Matrix4::fromMatrix2D(Matrix4& out, const MATRIX& mat, float zScale) {
  // Words 0 and 2 are both 16.16 forms and 1 the float form; any other word
  // is a matrix we cannot read, so the target keeps what it held rather
  // than receiving garbage read as fixed point.
  if (mat.mode != 0 && mat.mode != 1 && mat.mode != 2) return;
  setDiagonal(out, 1.0f);
  if (mat.isFloat()) {
    out.m[0] = mat.fa();
    out.m[1] = mat.fb();
    out.m[4] = mat.fc();
    out.m[5] = mat.fd();
  } else {
    out.m[0] = static_cast<float>(mat.a / 65536.0);
    out.m[1] = static_cast<float>(mat.b / 65536.0);
    out.m[4] = static_cast<float>(mat.c / 65536.0);
    out.m[5] = static_cast<float>(mat.d / 65536.0);
  }
  out.m[12] = static_cast<float>(mat.tx);
  out.m[13] = static_cast<float>(mat.ty);
  out.m[10] = zScale;
}

void Matrix4::fromDoubles(Matrix4& out, const double values[16]) {
  for (int i = 0; i < 16; ++i) out.m[i] = static_cast<float>(values[i]);
}

void Matrix4::setOrAppend(Matrix4& m, const Matrix4& values, bool replace) {
  if (replace)
    m = values;
  else
    multiply(m, m, values);
}

bool Matrix4::axisRotation(Matrix4& m, int axis, bool replace, double t) {
  if (axis < 0 || axis > 2) return false;
  float c = static_cast<float>(std::cos(t));
  float s = static_cast<float>(std::sin(t));
  Matrix4 r;
  switch (axis) {
    case 0:
      r.m[5] = c, r.m[6] = s, r.m[9] = -s, r.m[10] = c;
      break;
    case 1:
      r.m[0] = c, r.m[2] = -s, r.m[8] = s, r.m[10] = c;
      break;
    default:
      r.m[0] = c, r.m[1] = s, r.m[4] = -s, r.m[5] = c;
      break;
  }
  buildFinish(m, r, replace);
  return true;
}

bool Matrix4::prependAxisRotation(Matrix4& m, int axis, double t) {
  Matrix4 r;
  if (!axisRotation(r, axis, true, t)) return false;
  multiply(m, r, m);
  return true;
}

void Matrix4::axisAngleRotation(Matrix4& m, const Float4& axis, bool replace, double t) {
  double x = axis.x, y = axis.y, z = axis.z;
  double c = std::cos(t), s = std::sin(t), k = 1.0 - c;
  const double v[16] = {x * x + (1 - x * x) * c, x * y * k + s * z, x * z * k - s * y, 0,
                        x * y * k - s * z, y * y + (1 - y * y) * c, y * z * k + s * x, 0,
                        x * z * k + s * y, y * z * k - s * x, z * z + (1 - z * z) * c, 0,
                        0, 0, 0, 1};
  Matrix4 r;
  fromDoubles(r, v);
  buildFinish(m, r, replace);
}

void Matrix4::fromQuaternion(Matrix4& m, const Float4& q, bool replace) {
  double x = q.x, y = q.y, z = q.z, w = q.w;
  const double v[16] = {1 - 2 * (y * y + z * z), 2 * x * y + 2 * w * z, 2 * x * z - 2 * w * y, 0,
                        2 * x * y - 2 * w * z, 1 - 2 * (x * x + z * z), 2 * y * z + 2 * w * x, 0,
                        2 * x * z + 2 * w * y, 2 * y * z - 2 * w * x, 1 - 2 * (x * x + y * y), 0,
                        0, 0, 0, 1};
  Matrix4 r;
  fromDoubles(r, v);
  buildFinish(m, r, replace);
}

void Matrix4::scaling(Matrix4& m, bool replace, float sx, float sy, float sz) {
  Matrix4 r;
  r.m[0] = sx;
  r.m[5] = sy;
  r.m[10] = sz;
  buildFinish(m, r, replace);
}

void Matrix4::translation(Matrix4& m, bool replace, float tx, float ty, float tz) {
  Matrix4 r;
  r.m[12] = tx;
  r.m[13] = ty;
  r.m[14] = tz;
  buildFinish(m, r, replace);
}

float Matrix4::perspective(Matrix4& m, bool replace, int32_t halfWidth, int32_t halfHeight,
                           double fov) {
  float f = static_cast<float>(std::cos(fov / 2) / std::sin(fov / 2));
  float hw = static_cast<float>(halfWidth), hh = static_cast<float>(halfHeight);
  Matrix4 r;
  setDiagonal(r, 0.0f);
  r.m[0] = f;
  r.m[5] = f * hw / hh;
  r.m[10] = 1.0f;
  r.m[11] = 1.0f;
  buildFinish(m, r, replace);
  return f * hw;
}

bool Matrix4::scaleRows(Matrix4& m, bool check, float sx, float sy, float sz) {
  if (check && !canScale(m, sx, sy, sz)) return false;
  const float s[3] = {sx, sy, sz};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 4; ++c) m.m[4 * r + c] *= s[r];
  return true;
}

TQ_MATRIX4_CLONES void Matrix4::multiply(Matrix4& out, const Matrix4& a, const Matrix4& b) {
  Matrix4 t;
  for (int r = 0; r < 4; ++r) {
    const float* ar = rowOf(a, r);
    combineRows(t.m + 4 * r, ar[0], ar[1], ar[2], ar[3], b);
  }
  out = t;
}

void Matrix4::transpose(Matrix4& m) {
  for (int r = 0; r < 4; ++r)
    for (int c = r + 1; c < 4; ++c) std::swap(m.m[4 * r + c], m.m[4 * c + r]);
}

bool Matrix4::invert(Matrix4& m) {
  // Gauss-Jordan with partial pivoting on [m | I]; rows are exchanged by
  // pointer. Nothing is written until every pivot proved non-zero.
  float rows[4][8];
  float* p[4];
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) {
      rows[r][c] = m.m[4 * r + c];
      rows[r][4 + c] = (r == c) ? 1.0f : 0.0f;
    }
    p[r] = rows[r];
  }
  for (int col = 0; col < 4; ++col) {
    int best = col;
    for (int r = col + 1; r < 4; ++r)
      if (std::fabs(p[r][col]) > std::fabs(p[best][col])) best = r;
    if (p[best][col] == 0.0f) return false;
    std::swap(p[col], p[best]);
    for (int r = col + 1; r < 4; ++r) {
      float f = p[r][col] / p[col][col];
      if (f == 0.0f) continue;
      for (int c = col; c < 8; ++c) p[r][c] -= f * p[col][c];
    }
  }
  for (int r = 0; r < 4; ++r) {
    float pivot = p[r][r];
    for (int c = r; c < 8; ++c) p[r][c] /= pivot;
  }
  for (int col = 3; col > 0; --col) {
    for (int r = 0; r < col; ++r) {
      float f = p[r][col];
      if (f == 0.0f) continue;
      for (int c = col; c < 8; ++c) p[r][c] -= f * p[col][c];
    }
  }
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) m.m[4 * r + c] = p[r][4 + c];
  return true;
}

float Matrix4::determinant3x3(const Matrix4& m) {
  const float* a = m.m;
  return a[0] * (a[5] * a[10] - a[6] * a[9]) - a[1] * (a[4] * a[10] - a[6] * a[8]) +
         a[2] * (a[4] * a[9] - a[5] * a[8]);
}

float Matrix4::determinant(const Matrix4& m) {
  const float* a = m.m;
  if (a[3] == 0.0f && a[7] == 0.0f && a[11] == 0.0f) return a[15] * determinant3x3(m);
  // 2x2 minors of columns 0-1 paired with the complementary minors of
  // columns 2-3 (Laplace expansion by complementary minors).
  auto e = [a](int r, int c) { return a[4 * r + c]; };
  float s0 = e(0, 0) * e(1, 1) - e(1, 0) * e(0, 1);
  float s1 = e(0, 0) * e(2, 1) - e(2, 0) * e(0, 1);
  float s2 = e(0, 0) * e(3, 1) - e(3, 0) * e(0, 1);
  float s3 = e(1, 0) * e(2, 1) - e(2, 0) * e(1, 1);
  float s4 = e(1, 0) * e(3, 1) - e(3, 0) * e(1, 1);
  float s5 = e(2, 0) * e(3, 1) - e(3, 0) * e(2, 1);
  float c5 = e(2, 2) * e(3, 3) - e(3, 2) * e(2, 3);
  float c4 = e(1, 2) * e(3, 3) - e(3, 2) * e(1, 3);
  float c3 = e(1, 2) * e(2, 3) - e(2, 2) * e(1, 3);
  float c2 = e(0, 2) * e(3, 3) - e(3, 2) * e(0, 3);
  float c1 = e(0, 2) * e(2, 3) - e(2, 2) * e(0, 3);
  float c0 = e(0, 2) * e(1, 3) - e(1, 2) * e(0, 3);
  return s0 * c5 - s1 * c4 + s2 * c3 + s3 * c2 - s4 * c1 + s5 * c0;
}

float Matrix4::determinantByMinors(const Matrix4& m) {
  // Cofactors along column 3: element (r, 3) times the 3x3 minor without
  // row r and column 3, signs alternating from row 0 = minus (r + 3 odd).
  float sum = 0.0f;
  for (int r = 0; r < 4; ++r) {
    float k[9];
    int n = 0;
    for (int rr = 0; rr < 4; ++rr) {
      if (rr == r) continue;
      for (int c = 0; c < 3; ++c) k[n++] = m.m[4 * rr + c];
    }
    float minor = k[0] * (k[4] * k[8] - k[5] * k[7]) - k[1] * (k[3] * k[8] - k[5] * k[6]) +
                  k[2] * (k[3] * k[7] - k[4] * k[6]);
    float term = m.m[4 * r + 3] * minor;
    sum += ((r + 3) % 2 == 0) ? term : -term;
  }
  return sum;
}

Float4 Matrix4::toQuaternion(const Matrix4& m, bool normalize) {
  auto e = [&m](int r, int c) { return m.m[4 * r + c]; };
  float d[3] = {m.m[0], m.m[5], m.m[10]};
  float q[4];  // x, y, z, w
  if (d[0] + d[1] + d[2] > 0.0f) {
    float s = std::sqrt(d[0] + d[1] + d[2] + 1.0f);
    q[3] = s / 2;
    float f = 0.5f / s;
    q[0] = f * (m.m[6] - m.m[9]);
    q[1] = f * (m.m[8] - m.m[2]);
    q[2] = f * (m.m[1] - m.m[4]);
  } else {
    int i = d[0] < d[1] ? 1 : 0;
    if (d[2] > d[i]) i = 2;
    int j = (i + 1) % 3, k = (j + 1) % 3;
    float s = std::sqrt(d[i] - (d[j] + d[k]) + 1.0f);
    q[i] = s / 2;
    float f = s == 0.0f ? 0.0f : 0.5f / s;
    q[3] = f * (e(j, k) - e(k, j));
    q[j] = f * (e(i, j) + e(j, i));
    q[k] = f * (e(i, k) + e(k, i));
  }
  Float4 out{q[0], q[1], q[2], q[3]};
  if (normalize) {
    float sq = out.x * out.x + out.y * out.y + out.z * out.z + out.w * out.w;
    if (sq != 0.0f && sq != 1.0f) {
      float len = std::sqrt(sq);
      out.x /= len, out.y /= len, out.z /= len, out.w /= len;
    }
  }
  return out;
}

Float4 quaternionSlerp(const Float4& a, const Float4& bIn, double t) {
  Float4 b = bIn;
  float c = a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
  if (c < 0.0f) {
    b = {-b.x, -b.y, -b.z, -b.w};
    c = -c;
  }
  double ka = 1.0 - t, kb = t;
  if (1.0 - static_cast<double>(c) > 0.01) {
    double theta = std::acos(static_cast<double>(c));
    double st = std::sin(theta);
    ka = std::sin((1.0 - t) * theta) / st;
    kb = std::sin(t * theta) / st;
  }
  return {static_cast<float>(ka * a.x + kb * b.x), static_cast<float>(ka * a.y + kb * b.y),
          static_cast<float>(ka * a.z + kb * b.z), static_cast<float>(ka * a.w + kb * b.w)};
}

Float4 quaternionToAxisAngle(const Float4& q, double* angle) {
  double a = 2.0 * std::acos(static_cast<double>(q.w));
  double s = std::sin(a / 2.0);
  if (angle) *angle = a;
  if (s == 0.0) return {0, 0, 0, 1};
  return {static_cast<float>(q.x / s), static_cast<float>(q.y / s), static_cast<float>(q.z / s),
          1.0f};
}

void Matrix4::interpolate(Matrix4& m, const Matrix4& to, double t) {
  Float4 qa = toQuaternion(m, true), qb = toQuaternion(to, true);
  Float4 q = quaternionSlerp(qa, qb, t);
  float tx = m.m[12], ty = m.m[13], tz = m.m[14];
  fromQuaternion(m, q, true);
  m.m[12] = static_cast<float>((1.0 - t) * tx + t * to.m[12]);
  m.m[13] = static_cast<float>((1.0 - t) * ty + t * to.m[13]);
  m.m[14] = static_cast<float>((1.0 - t) * tz + t * to.m[14]);
  m.m[15] = 1.0f;
}

namespace {

#if defined(__SSE2__)
// The decomposition in four-lane registers. It is one chain (a row's
// length, its division, the next row's projection on it, and so on), so its
// speed is the chain's latency times how much of the processor's window each
// decomposition holds while it waits, which decides how far the next
// matrix's chain can overlap this one's: a row is one register, its four
// divisions one packed division, its length one square root computed in
// every lane, and the rare cases (a zero or NaN length, a mirrored frame)
// are branches rather than selects on the chain. Every step is the scalar
// one lane by lane and the sums keep the scalar order (IEEE division and
// square root round the same packed or scalar), so the results are the
// same bits; only a NaN's sign may differ (which operand's NaN an operation
// passes on follows the operand order the compiler picks).
using Lanes = __m128;

template <int i>
inline Lanes spread(Lanes v) {
  return _mm_shuffle_ps(v, v, _MM_SHUFFLE(i, i, i, i));
}

inline float lane0(Lanes v) { return _mm_cvtss_f32(v); }

inline Lanes signBits(int x, int y, int z) {
  return _mm_castsi128_ps(_mm_set_epi32(0, z ? INT32_MIN : 0, y ? INT32_MIN : 0, x ? INT32_MIN : 0));
}

// The length of the first three lanes, (x x + y y) + z z, in every lane; 0
// when the sum is 0 or NaN.
inline Lanes rowLength(Lanes r) {
  const Lanes sq = _mm_mul_ps(r, r);
  const Lanes sum = _mm_add_ps(_mm_add_ps(spread<0>(sq), spread<1>(sq)), spread<2>(sq));
  if (__builtin_expect(!(lane0(sum) > 0.0f), 0)) return _mm_setzero_ps();
  return _mm_sqrt_ps(sum);
}

// a . b over four lanes: a0 b0, then the other products fused in lane order.
inline float dot4(Lanes a, Lanes b) {
  float acc = lane0(_mm_mul_ss(a, b));
  acc = std::fmaf(lane0(spread<1>(a)), lane0(spread<1>(b)), acc);
  acc = std::fmaf(lane0(spread<2>(a)), lane0(spread<2>(b)), acc);
  return std::fmaf(lane0(spread<3>(a)), lane0(spread<3>(b)), acc);
}

inline Lanes minusScaled(Lanes a, float k, Lanes b) { return _mm_sub_ps(a, _mm_mul_ps(_mm_set1_ps(k), b)); }

// Lanes within 0.001 of 1 become exactly 1. For lengths (never -0 or
// NaN) s + (1 - s) is that select with one operation fewer: near 1, 1 - s
// is exact and the sum exactly 1; elsewhere s + 0 is s (checked over every
// non-negative float).
inline Lanes snappedScales(Lanes s) {
  const Lanes d = _mm_sub_ps(_mm_set1_ps(1.0f), s);
  const Lanes magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
  const Lanes near = _mm_cmplt_ps(_mm_and_ps(d, magnitude), _mm_set1_ps(0.001f));
  return _mm_add_ps(s, _mm_and_ps(near, d));
}

// fabs(t + 1) <= 0.00001 in float holds exactly for t in this interval
// (float addition rounds monotonically; checked over every float).
constexpr float kMirroredLow = -0x1.0000a6p+0f;
constexpr float kMirroredHigh = -0x1.fffeb2p-1f;
#else
// Each row: its length from the first three lanes, then all four lanes
// divided by it, kept in registers.
struct Row4 {
  float v[4];
};

inline Row4 loadRow(const float* p) { return {{p[0], p[1], p[2], p[3]}}; }

inline float rowLength(const Row4& r) {
  float sq = r.v[0] * r.v[0] + r.v[1] * r.v[1] + r.v[2] * r.v[2];
  return sq > 0.0f ? std::sqrt(sq) : 0.0f;
}

inline Row4 divided(const Row4& r, float s) { return {{r.v[0] / s, r.v[1] / s, r.v[2] / s, r.v[3] / s}}; }

inline float snappedScale(float s) { return std::fabs(s - 1.0f) < 0.001f ? 1.0f : s; }
#endif

}  // namespace

#if defined(__SSE2__)
TQ_MATRIX4_CLONES bool Matrix4::decompose(const Matrix4& m, Float4& translation, Matrix4& rotation, float scale[3]) {
  const float* a = m.m;
  const Lanes row0 = _mm_loadu_ps(a), row1 = _mm_loadu_ps(a + 4), row2 = _mm_loadu_ps(a + 8);
  // The determinant of the upper 3x3 as determinant3x3 writes it:
  // (a0 (a5 a10 - a6 a9) - a1 (a4 a10 - a6 a8)) + a2 (a4 a9 - a5 a8).
  const Lanes minors =
      _mm_sub_ps(_mm_mul_ps(_mm_shuffle_ps(row1, row1, _MM_SHUFFLE(0, 0, 0, 1)),
                            _mm_shuffle_ps(row2, row2, _MM_SHUFFLE(0, 1, 2, 2))),
                 _mm_mul_ps(_mm_shuffle_ps(row1, row1, _MM_SHUFFLE(0, 1, 2, 2)),
                            _mm_shuffle_ps(row2, row2, _MM_SHUFFLE(0, 0, 0, 1))));
  const Lanes terms = _mm_mul_ps(row0, minors);
  const Lanes det = _mm_add_ss(_mm_sub_ss(terms, spread<1>(terms)), _mm_movehl_ps(terms, terms));
  if (lane0(det) == 0.0f) return false;

  // Each row less its projections on the rows before, divided by its length.
  const Lanes l0 = rowLength(row0);
  const Lanes r0 = _mm_div_ps(row0, l0);
  const Lanes p2 = minusScaled(row2, dot4(row2, r0), r0);
  const Lanes q1 = minusScaled(row1, dot4(row1, r0), r0);
  const Lanes l1 = rowLength(q1);
  const Lanes r1 = _mm_div_ps(q1, l1);
  const Lanes q2 = minusScaled(p2, dot4(row2, r1), r1);
  const Lanes l2 = rowLength(q2);
  Lanes r2 = _mm_div_ps(q2, l2);
  Lanes scales = snappedScales(_mm_movelh_ps(_mm_unpacklo_ps(l0, l1), l2));

  // A mirrored frame (r0 . (r1 x r2) within 0.00001 of -1): the third row's
  // first three lanes and its scale change sign. r1 r2.yzx - r1.yzx r2 holds
  // the cross product's lanes as (z, x, y), each the scalar expression
  // (x = r1y r2z - r1z r2y, ...); the triple sums them in the scalar order.
  const Lanes crossZxy = _mm_sub_ps(_mm_mul_ps(r1, _mm_shuffle_ps(r2, r2, _MM_SHUFFLE(3, 0, 2, 1))),
                                    _mm_mul_ps(_mm_shuffle_ps(r1, r1, _MM_SHUFFLE(3, 0, 2, 1)), r2));
  const Lanes products = _mm_mul_ps(_mm_shuffle_ps(r0, r0, _MM_SHUFFLE(3, 1, 0, 2)), crossZxy);
  const float triple =
      lane0(_mm_add_ss(_mm_add_ss(spread<1>(products), _mm_movehl_ps(products, products)), products));
  if (triple >= kMirroredLow && triple <= kMirroredHigh) {
    r2 = _mm_xor_ps(r2, signBits(1, 1, 1));
    scales = _mm_xor_ps(scales, signBits(0, 0, 1));
  }

  translation = {a[12], a[13], a[14], 0.0f};
  float* out = rotation.m;
  _mm_storeu_ps(out, r0);
  _mm_storeu_ps(out + 4, r1);
  _mm_storeu_ps(out + 8, r2);
  _mm_storeu_ps(out + 12, _mm_set_ps(1.0f, 0.0f, 0.0f, 0.0f));
  _mm_storel_pi(reinterpret_cast<__m64*>(scale), scales);
  _mm_store_ss(scale + 2, _mm_movehl_ps(scales, scales));
  return true;
}
#else
TQ_MATRIX4_CLONES bool Matrix4::decompose(const Matrix4& m, Float4& translation, Matrix4& rotation, float scale[3]) {
  // The determinant inline (the same expression): it runs beside the
  // rows' chain rather than as a call before it.
  const float* a = m.m;
  const float det = a[0] * (a[5] * a[10] - a[6] * a[9]) - a[1] * (a[4] * a[10] - a[6] * a[8]) +
                    a[2] * (a[4] * a[9] - a[5] * a[8]);
  if (det == 0.0f) return false;
  const Row4 row0 = loadRow(a), row1 = loadRow(a + 4), row2 = loadRow(a + 8);

  const float lx = rowLength(row0);
  const Row4 r0 = divided(row0, lx);

  const float d10 = dot4(row1.v, r0.v);
  Row4 q1;
  for (int i = 0; i < 4; ++i) q1.v[i] = row1.v[i] - d10 * r0.v[i];
  const float ly = rowLength(q1);
  const Row4 r1 = divided(q1, ly);

  const float d20 = dot4(row2.v, r0.v), d21 = dot4(row2.v, r1.v);
  Row4 q2;
  for (int i = 0; i < 4; ++i) q2.v[i] = row2.v[i] - d20 * r0.v[i] - d21 * r1.v[i];
  float sz = rowLength(q2);
  Row4 r2 = divided(q2, sz);
  sz = snappedScale(sz);

  float c[3];
  cross3(r1.v, r2.v, c);
  const float triple = r0.v[0] * c[0] + r0.v[1] * c[1] + r0.v[2] * c[2];
  // A mirrored frame: the third row and its scale change sign (by the
  // sign bit, so the row stays in its register rather than taking a branch).
  const uint32_t flip = std::fabs(triple + 1.0f) <= 0.00001f ? 0x80000000u : 0u;
  for (int i = 0; i < 3; ++i) r2.v[i] = std::bit_cast<float>(std::bit_cast<uint32_t>(r2.v[i]) ^ flip);
  sz = std::bit_cast<float>(std::bit_cast<uint32_t>(sz) ^ flip);
  translation = {a[12], a[13], a[14], 0.0f};
  float* out = rotation.m;
  for (int i = 0; i < 4; ++i) out[i] = r0.v[i], out[4 + i] = r1.v[i], out[8 + i] = r2.v[i];
  out[12] = out[13] = out[14] = 0.0f;
  out[15] = 1.0f;
  scale[0] = snappedScale(lx), scale[1] = snappedScale(ly), scale[2] = sz;
  return true;
}
#endif

Float4 rotationToEuler(const Matrix4& r) {
  double y = -std::asin(static_cast<double>(r.m[2]));
  double x, z;
  if (!std::isnan(std::cos(y))) {
    x = std::atan2(r.m[6], r.m[10]);
    z = std::atan2(r.m[1], r.m[0]);
  } else {
    x = std::atan2(r.m[4], r.m[5]);
    z = 0.0;
  }
  return {static_cast<float>(x), static_cast<float>(y), static_cast<float>(z), 0.0f};
}

bool Matrix4::decomposeEuler(const Matrix4& m, Float4& translation, Float4& euler,
                             float scale[3]) {
  Matrix4 rotation;
  if (!decompose(m, translation, rotation, scale)) return false;
  euler = rotationToEuler(rotation);
  return true;
}

bool Matrix4::decomposeWithShear(const Matrix4& m, Float4& translation, Matrix4& shearA,
                                 Matrix4& shearB, Matrix4& rotation, float scale[3]) {
  Float4 t;
  Matrix4 rot;
  float s[3];
  if (!decompose(m, t, rot, s)) return false;
  const float* r0 = rowOf(rot, 0);
  const float* r1 = rowOf(rot, 1);
  const float* r2 = rowOf(rot, 2);
  Matrix4 b;
  float d = dot4(rowOf(m, 1), r0) / s[1];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) b.m[4 * i + j] += d * (r1[i] * r0[j]);
  Matrix4 a;
  float p = dot4(rowOf(m, 2), r0), q = dot4(rowOf(m, 2), r1);
  float u = std::sqrt(p * p + q * q) / s[2];
  if (u != 0.0f) {
    float n[3];
    for (int i = 0; i < 3; ++i) n[i] = (p * r0[i] + q * r1[i]) / (s[2] * u);
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) a.m[4 * i + j] += u * (r2[i] * n[j]);
  }
  translation = t;
  shearA = a;
  shearB = b;
  rotation = rot;
  scale[0] = s[0], scale[1] = s[1], scale[2] = s[2];
  return true;
}

bool Matrix4::lookAt(Matrix4& m, const Float4& target, const Float4& up) {
  Float4 p;
  Matrix4 shearA, shearB, rotation;
  float s[3];
  if (!decomposeWithShear(m, p, shearA, shearB, rotation, s)) return false;
  if (p.x == target.x && p.y == target.y && p.z == target.z) return false;
  float d[3] = {p.x - target.x, p.y - target.y, p.z - target.z};
  float len = length3(d);
  if (len != 0.0f)
    for (float& v : d) v /= len;
  const float upv[3] = {up.x, up.y, up.z};
  float right[3];
  cross3(upv, d, right);
  if (right[0] == 0.0f && right[1] == 0.0f && right[2] == 0.0f) return false;
  float rl = length3(right);
  for (float& v : right) v /= rl;
  if (right[0] * right[0] + right[1] * right[1] + right[2] * right[2] < 0.00001f) return false;
  float newUp[3];
  cross3(d, right, newUp);
  Matrix4 r;
  for (int i = 0; i < 3; ++i) {
    r.m[i] = right[i];
    r.m[4 + i] = newUp[i];
    r.m[8 + i] = d[i];
  }
  Matrix4 out;
  translation(out, true, p.x, p.y, p.z);
  multiply(out, shearA, out);
  multiply(out, shearB, out);
  multiply(out, r, out);
  scaleRows(out, false, s[0], s[1], s[2]);
  m = out;
  return true;
}

bool Matrix4::canScale(const Matrix4& m, float sx, float sy, float sz) {
  float ax = std::fabs(sx), ay = std::fabs(sy), az = std::fabs(sz);
  // Written so that NaN refuses.
  if (!(ax >= 0.00001f) || !(ay >= 0.00001f) || !(az >= 0.00001f)) return false;
  if (ax > 1.0f && ay > 1.0f && az > 1.0f) return true;
  Float4 t;
  Matrix4 r;
  float s[3];
  if (!decompose(m, t, r, s)) return false;
  for (float v : s)
    if (!(std::fabs(v) >= 0.00001f)) return false;
  return true;
}

TQ_MATRIX4_CLONES Float4 Matrix4::transformPoint(const Matrix4& m, const Float4& p) {
  float o[4];
  combineRows(o, p.x, p.y, p.z, 1.0f, m);
  return {o[0], o[1], o[2], o[3]};
}

Float4 Matrix4::projectPoint(const Matrix4& m, const Float4& p) {
  Float4 o = transformPoint(m, p);
  if (o.w != 0.0f) {
    o.x /= o.w;
    o.y /= o.w;
  }
  return o;
}

TQ_MATRIX4_CLONES void Matrix4::transformFloat4s(const Matrix4& m, Float4* out, const Float4* in, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    float o[4];
    combineRows(o, in[i].x, in[i].y, in[i].z, in[i].w, m);
    out[i] = {o[0], o[1], o[2], o[3]};
  }
}

void Matrix4::transformPoints(const Matrix4& m, const double* in, double* out, size_t n) {
  const float* e = m.m;
  for (size_t i = 0; i < n; ++i) {
    double x = in[3 * i], y = in[3 * i + 1], z = in[3 * i + 2];
    out[3 * i] = e[0] * x + e[4] * y + e[8] * z + e[12];
    out[3 * i + 1] = e[1] * x + e[5] * y + e[9] * z + e[13];
    out[3 * i + 2] = e[2] * x + e[6] * y + e[10] * z + e[14];
  }
}

void Matrix4::transformPointsInPlace(const Matrix4& m, double* points, size_t n) {
  transformPoints(m, points, points, n);
}

void Matrix4::transformStridedPoints(const Matrix4& m, const void* data, size_t stride, size_t n,
                                     Float4* out) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  for (size_t i = 0; i < n; ++i) {
    float v[3];
    std::memcpy(v, bytes + i * stride, sizeof v);
    out[i] = transformPoint(m, {v[0], v[1], v[2], 1.0f});
  }
}

void Matrix4::projectIntPoint(const Matrix4& m, const SPOINT& p, SPOINT& out,
                              const Matrix4* extra) {
  Matrix4 full = m;
  if (extra) multiply(full, m, *extra);
  Float4 o = transformPoint(full, {static_cast<float>(p.x), static_cast<float>(p.y), 0.0f, 1.0f});
  if (o.w != 0.0f) {
    o.x /= o.w;
    o.y /= o.w;
  }
  out.x = roundToInt(o.x);
  out.y = roundToInt(o.y);
}

void Matrix4::projectIntPoint3(const Matrix4& m, const Float4& p, int32_t out[3],
                               const Matrix4* extra) {
  Matrix4 full = m;
  if (extra) multiply(full, m, *extra);
  Float4 o = transformPoint(full, {p.x, p.y, p.z, 1.0f});
  if (o.w != 0.0f) {
    o.x /= o.w;
    o.y /= o.w;
    o.z /= o.w;
  }
  out[0] = roundToInt(o.x);
  out[1] = roundToInt(o.y);
  out[2] = roundToInt(o.z);
}

}  // namespace tq
