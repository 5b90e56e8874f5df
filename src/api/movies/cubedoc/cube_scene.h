// The cube movie's scene, shared by the movie (which draws it through
// Context3D) and its test (which evaluates it on the CPU by casting a ray
// through every pixel): the cube [-1, 1]^3 turned about x by a fixed angle
// and about y by a step each frame, 4 units in front of the eye; a
// perspective of focal length 2.2 onto a 256 x 256 back buffer; a
// checkerboard of 64 x 64 texels (8 texels a square) sampled nearest; a
// light from the upper left front; colour = texel x diffuse + ambient.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

namespace cubedoc {

inline constexpr int kSize = 256;
inline constexpr int kTexture = 64;
inline constexpr int kSquare = 8;
inline constexpr double kFocal = 2.2;
inline constexpr double kDistance = 4.0;
inline constexpr double kNear = 1.0, kFar = 10.0;
inline constexpr double kTilt = 0.45;
inline constexpr double kAmbient = 0.2;
inline constexpr uint32_t kClearColour = 0xff203040;  // 0xAARRGGBB

inline double turnOf(int frame) {
  return 0.5 + 0.35 * frame;
}

// The light's direction (towards the light), unit length, eye space.
inline std::array<double, 3> light() {
  const double x = -0.4, y = 0.5, z = -0.77, n = std::sqrt(x * x + y * y + z * z);
  return {x / n, y / n, z / n};
}

// Rows of the model rotation R = Rx(tilt) * Ry(turn).
inline std::array<double, 9> rotation(int frame) {
  const double a = turnOf(frame), b = kTilt;
  const double ca = std::cos(a), sa = std::sin(a), cb = std::cos(b), sb = std::sin(b);
  // Ry: [ca 0 sa; 0 1 0; -sa 0 ca], Rx: [1 0 0; 0 cb -sb; 0 sb cb].
  return {ca, 0, sa, sb * sa, cb, -sb * ca, -cb * sa, sb, cb * ca};
}

// Rows of the clip matrix: clip = P * (R p + (0, 0, d)), x and y scaled by
// the focal length, w the depth, z mapping kNear..kFar to 0..1.
inline std::array<double, 16> clipMatrix(int frame) {
  const std::array<double, 9> r = rotation(frame);
  const double zs = kFar / (kFar - kNear), zo = -kNear * kFar / (kFar - kNear);
  std::array<double, 16> m{};
  for (int c = 0; c < 3; ++c) {
    m[0 + c] = kFocal * r[0 + c];
    m[4 + c] = kFocal * r[3 + c];
    m[8 + c] = zs * r[6 + c];
    m[12 + c] = r[6 + c];
  }
  m[3] = 0, m[7] = 0, m[11] = zs * kDistance + zo, m[15] = kDistance;
  return m;
}

// Texel colour (0xAARRGGBB) of the checkerboard.
inline uint32_t texel(int x, int y) {
  return ((x / kSquare + y / kSquare) & 1) ? 0xff2860d0u : 0xfff0c030u;
}

// Face f (0..5): axis f / 2, sign + for even. Texture coordinates of a
// point on it (both 0..1).
inline void faceUV(int face, const double p[3], double& u, double& v) {
  const int axis = face / 2;
  const int i = (axis + 1) % 3, j = (axis + 2) % 3;
  const double s = (face & 1) ? -1.0 : 1.0;
  u = (s * p[i] + 1) / 2;
  v = (1 - p[j]) / 2;
}

// 24 vertices of 8 floats (x y z, u v, nx ny nz) and 36 indices.
inline void cubeMesh(std::vector<double>& vertices, std::vector<uint32_t>& indices) {
  for (int face = 0; face < 6; ++face) {
    const int axis = face / 2, i = (axis + 1) % 3, j = (axis + 2) % 3;
    const double s = (face & 1) ? -1.0 : 1.0;
    const uint32_t base = uint32_t(vertices.size() / 8);
    const double corners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
    for (const auto& c : corners) {
      double p[3];
      p[axis] = s, p[i] = c[0], p[j] = c[1];
      double u, v;
      faceUV(face, p, u, v);
      double n[3] = {0, 0, 0};
      n[axis] = s;
      vertices.insert(vertices.end(), {p[0], p[1], p[2], u, v, n[0], n[1], n[2]});
    }
    for (uint32_t k : {0u, 1u, 2u, 0u, 2u, 3u}) indices.push_back(base + k);
  }
}

// The colour the scene gives pixel (px, py) of the frame, rows top first
// (0xAARRGGBB), and whether the ray hit the cube.
inline uint32_t shade(int frame, int px, int py, bool* hit = nullptr) {
  const double nx = (px + 0.5) / kSize * 2 - 1, ny = 1 - (py + 0.5) / kSize * 2;
  const double d[3] = {nx / kFocal, ny / kFocal, 1};
  const std::array<double, 9> r = rotation(frame);
  // Model space: p = R^T (q - (0, 0, dist)).
  double o[3], dir[3];
  for (int k = 0; k < 3; ++k) {
    o[k] = r[6 + k] * -kDistance;
    dir[k] = r[0 + k] * d[0] + r[3 + k] * d[1] + r[6 + k] * d[2];
  }
  double enter = -1e300, leave = 1e300;
  int face = -1;
  for (int k = 0; k < 3; ++k) {
    if (std::fabs(dir[k]) < 1e-12) {
      if (std::fabs(o[k]) > 1) return hit ? (*hit = false, kClearColour) : kClearColour;
      continue;
    }
    double t0 = (-1 - o[k]) / dir[k], t1 = (1 - o[k]) / dir[k];
    int f0 = 2 * k + 1, f1 = 2 * k;
    if (t0 > t1) std::swap(t0, t1), std::swap(f0, f1);
    if (t0 > enter) enter = t0, face = f0;
    leave = std::min(leave, t1);
  }
  if (hit) *hit = enter <= leave && face >= 0;
  if (enter > leave || face < 0) return kClearColour;
  double p[3];
  for (int k = 0; k < 3; ++k) p[k] = o[k] + enter * dir[k];
  double u, v;
  faceUV(face, p, u, v);
  const int tx = std::clamp(int(std::floor(u * kTexture)), 0, kTexture - 1);
  const int ty = std::clamp(int(std::floor(v * kTexture)), 0, kTexture - 1);
  const uint32_t t = texel(tx, ty);
  double n[3] = {0, 0, 0};
  n[face / 2] = (face & 1) ? -1 : 1;
  const std::array<double, 3> l = light();
  double diffuse = 0;
  for (int k = 0; k < 3; ++k)
    diffuse += (r[3 * k] * n[0] + r[3 * k + 1] * n[1] + r[3 * k + 2] * n[2]) * l[k];
  diffuse = std::max(diffuse, 0.0);
  auto channel = [&](int shift) {
    const double c = ((t >> shift) & 255) / 255.0 * diffuse + kAmbient;
    return uint32_t(std::lround(std::clamp(c, 0.0, 1.0) * 255)) << shift;
  };
  return 0xff000000u | channel(16) | channel(8) | channel(0);
}

}  // namespace cubedoc
