#include "text/antialias/distance_field.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "gc/fixed/system_malloc.h"
#include "gc/heap/page_heap.h"
#include "platform/numeric/double_to_int.h"
#include "text/antialias/ideograph_fit.h"

namespace tq::text {

using numeric::saturatingDoubleToInt32;

float decodeZoneFloat(uint16_t word) {
  if (word == 0) return 0;
  const int e = (word >> 10) & 31;
  const float m = float(word & 1023) / 1024.0f;
  const float v = std::ldexp(m, e - 16);
  return (word & 0x8000) ? -v : v;
}

void computeNormalization(const TextGlyphOutline& o, float* scale, float* offsetX, float* offsetY,
                          float* normEm) {
  const float w = o.xMax - o.xMin;
  const float h = o.yMax - o.yMin;
  const float side = std::max(w, h);
  // A zero-sized (or unordered, or NaN) box keeps the unit scale's margin.
  const float s = side > 0 ? 1.0f / (1.4f * side) : 1.0f / 1.4f;
  const float span = side > 0 ? 1.4f * side : 0.0f;
  *scale = s;
  *normEm = o.emSize * s;
  *offsetX = s * ((span - w) / 2 - o.xMin);
  *offsetY = s * ((span - h) / 2 - o.yMin);
}

void copyZones(const TextGlyphOutline& o, NormalizedOutline* h) {
  h->zoneXPos = h->zoneYPos = h->zoneXSize = h->zoneYSize = 0;
  if (o.zoneMask & 1) {
    h->zoneXPos = decodeZoneFloat(o.zoneValues[0]);
    h->zoneXSize = decodeZoneFloat(o.zoneValues[2]);
  }
  if (o.zoneMask & 2) {
    h->zoneYPos = decodeZoneFloat(o.zoneValues[1]);
    h->zoneYSize = decodeZoneFloat(o.zoneValues[3]);
  }
  h->flags = uint32_t(o.zoneMask) | uint32_t(o.extraFlags[0]) << 8 | uint32_t(o.extraFlags[1]) << 16 |
             uint32_t(o.extraFlags[2]) << 24;
}

NormalizedOutline* normalizeOutline(const TextGlyphOutline* o) {
  if (!o) return nullptr;
  const uint32_t count = o->points ? o->pointCount : 0;
  const uint64_t total = 80 + uint64_t(count) * 20;
  if (total >= (uint64_t(1) << 32)) gcAbortTooLarge();
  void* memory = systemMallocRetry(size_t(total), 0);
  auto* h = new (memory) NormalizedOutline{};
  h->magic = kNormalizedOutlineMagic;
  h->totalSize = uint32_t(total);
  h->headerSize = 80;
  h->pointCount = count;
  h->code = o->code;
  computeNormalization(*o, &h->scale, &h->offsetX, &h->offsetY, &h->normEm);
  h->kind = 0;
  h->strokeWidth = 0;
  const float s = h->scale;
  h->boundsXMin = o->xMin * s + h->offsetX;
  h->boundsYMin = o->yMin * s + h->offsetY;
  h->boundsXMax = o->xMax * s + h->offsetX;
  h->boundsYMax = o->yMax * s + h->offsetY;
  copyZones(*o, h);
  auto* out = reinterpret_cast<PathRecord*>(static_cast<uint8_t*>(memory) + 80);
  for (uint32_t k = 0; k < count; ++k) {
    const PathRecord& r = o->points[k];
    out[k] = PathRecord{r.kind, r.x * s + h->offsetX, r.y * s + h->offsetY, r.cx * s + h->offsetX,
                        r.cy * s + h->offsetY};
  }
  return h;
}

void freeNormalizedOutline(NormalizedOutline* outline) { systemFree(outline); }

TextGlyphBitmap* createGlyphBitmap(bool is32Bit, uint32_t width, uint32_t height, uint32_t extraCount) {
  if (width > 0xFFFF || height > 0xFFFF || extraCount > 0xFFFF) gcAbortTooLarge();
  const uint64_t pixelBytes = uint64_t(width) * height * (is32Bit ? 4 : 1);
  const uint64_t total = 32 + uint64_t(extraCount) * 4 + pixelBytes;
  if (total >= (uint64_t(1) << 32)) gcAbortTooLarge();
  static_assert(sizeof(TextGlyphBitmap) == 32);
  auto* memory = static_cast<uint8_t*>(systemMallocRetry(size_t(total), 0));
  auto* b = new (memory) TextGlyphBitmap{};
  b->is32Bit = is32Bit ? 1 : 0;
  b->width = uint16_t(width);
  b->height = uint16_t(height);
  b->extraCount = uint16_t(extraCount);
  b->extra = extraCount ? reinterpret_cast<uint32_t*>(memory + 32) : nullptr;
  b->pixels = memory + 32 + size_t(extraCount) * 4;
  b->useCount.store(0, std::memory_order_relaxed);
  return b;
}

void releaseGlyphBitmap(TextGlyphBitmap* bitmap) {
  if (!bitmap) return;
  bitmap->~TextGlyphBitmap();
  systemFree(bitmap);
}

namespace {

// Curves deviating by more than this many steps' worth of pixels lie far
// outside any glyph image; the cap keeps hostile coordinates bounded.
constexpr uint32_t kMaxCurveSteps = 256;

constexpr double kMaxBandHalfWidth = 65536;

struct Pt {
  double x, y;
};

// Walks the transformed path as line segments (curves flattened), calling
// line(from, to) for each line-to record the flattening makes.
template <typename Line>
void forEachLine(const PathRecord* path, uint32_t count, Line&& line) {
  Pt prev{0, 0};
  for (uint32_t k = 0; k < count; ++k) {
    const PathRecord& r = path[k];
    const Pt p{r.x, r.y};
    if (r.kind == kPathMoveTo) {
      prev = p;
    } else if (r.kind == kPathLineTo) {
      line(prev, p);
      prev = p;
    } else if (r.kind == kPathCurveTo) {
      const Pt c{r.cx, r.cy};
      const double dev = std::hypot(c.x - (prev.x + p.x) / 2, c.y - (prev.y + p.y) / 2);
      const double steps = std::floor(std::sqrt(5.0 * dev)) + 1;
      const uint32_t n = steps < kMaxCurveSteps ? uint32_t(steps) : kMaxCurveSteps;
      Pt from = prev;
      if (n == 2) {
        const Pt mid{0.25 * prev.x + 0.5 * c.x + 0.25 * p.x, 0.25 * prev.y + 0.5 * c.y + 0.25 * p.y};
        line(from, mid);
        from = mid;
      } else if (n > 2) {
        const double step = 1.0 / n;
        double t = step;
        for (uint32_t s = 1; s < n; ++s, t += step) {
          const double u = 1 - t;
          const Pt q{u * u * prev.x + 2 * t * u * c.x + t * t * p.x, u * u * prev.y + 2 * t * u * c.y + t * t * p.y};
          line(from, q);
          from = q;
        }
      }
      line(from, p);
      prev = p;
    }
    // Records of other kinds draw nothing.
  }
}

// Sample indices k with lo <= k < hi (bounds in sample units), clipped to
// [0, limit).
inline bool halfOpenRange(double lo, double hi, int32_t limit, int32_t* first, int32_t* last) {
  // Clipped in doubles: a far bound must not wrap around to the grid.
  const double a = std::max(std::ceil(lo), 0.0);
  const double b = std::min(std::ceil(hi) - 1, double(limit - 1));
  if (!(a <= b)) return false;
  *first = int32_t(a);
  *last = int32_t(b);
  return true;
}

struct Grid {
  float* d;
  int32_t sx, sy;
  double ppx, ppy;  // samples per pixel along x and y
  float& at(int32_t i, int32_t j) { return d[size_t(j) * size_t(sx) + size_t(i)]; }
  // The grid holds negated distances while they are collected.
  void offer(int32_t i, int32_t j, double dist) {
    float& v = at(i, j);
    const float nd = float(-dist);
    if (nd > v) v = nd;
  }
};

void segmentBand(Grid& g, Pt p0, Pt p1, double a) {
  const double dx = p1.x - p0.x, dy = p1.y - p0.y;
  const double len = std::hypot(dx, dy);
  if (!(len > 0) || !std::isfinite(len)) return;
  const double ux = dx / len, uy = dy / len;  // along the segment
  const double nx = -uy, ny = ux;             // its unit normal
  const double top = std::min(p0.y, p1.y) - a * std::fabs(ny);
  const double bottom = std::max(p0.y, p1.y) + a * std::fabs(ny);
  int32_t j0, j1;
  if (!halfOpenRange(top * g.ppy, bottom * g.ppy, g.sy, &j0, &j1)) return;
  for (int32_t j = j0; j <= j1; ++j) {
    const double y = j / g.ppy;
    double xl = -INFINITY, xr = INFINITY;
    // Along the segment: 0 <= ux (x - x0) + uy (y - y0) <= len.
    // Across it: -a <= nx (x - x0) + ny (y - y0) <= a.
    auto clip = [&](double cx, double base, double lo, double hi) {
      if (cx == 0) {
        if (base < lo || base > hi) xl = INFINITY;
        return;
      }
      double e0 = p0.x + (lo - base) / cx, e1 = p0.x + (hi - base) / cx;
      if (e0 > e1) std::swap(e0, e1);
      xl = std::max(xl, e0);
      xr = std::min(xr, e1);
    };
    clip(ux, uy * (y - p0.y), 0, len);
    clip(nx, ny * (y - p0.y), -a, a);
    int32_t i0, i1;
    if (!halfOpenRange(xl * g.ppx, xr * g.ppx, g.sx, &i0, &i1)) continue;
    for (int32_t i = i0; i <= i1; ++i) {
      const double x = i / g.ppx;
      g.offer(i, j, std::fabs(nx * (x - p0.x) + ny * (y - p0.y)));
    }
  }
}

void vertexSquare(Grid& g, Pt p, double a) {
  int32_t i0, i1, j0, j1;
  if (!halfOpenRange((p.x - a) * g.ppx, (p.x + a) * g.ppx, g.sx, &i0, &i1)) return;
  if (!halfOpenRange((p.y - a) * g.ppy, (p.y + a) * g.ppy, g.sy, &j0, &j1)) return;
  for (int32_t j = j0; j <= j1; ++j) {
    const double ddy = j / g.ppy - p.y;
    for (int32_t i = i0; i <= i1; ++i) {
      const double ddx = i / g.ppx - p.x;
      g.offer(i, j, std::sqrt(ddx * ddx + ddy * ddy));
    }
  }
}

inline double lowerWhole(double y) {
  const double r = std::nearbyint(y);
  return std::fabs(y - r) <= 1e-8 ? r - 0.001 : y;
}

// Non-zero winding: each crossing of a sample row adds its direction to the
// counter of the first sample right of it; a running sum along the row
// marks the inside. Counters are 32 bits wide so deep nesting cannot wrap
// to outside, and a crossing left of the grid counts at its first sample
// (a glyph reaching past the image's left edge keeps its inside).
void signByWinding(Grid& g, const PathRecord* path, uint32_t count) {
  const size_t n = size_t(g.sx) * size_t(g.sy);
  auto* counter = static_cast<int32_t*>(systemMallocRetry(n * sizeof(int32_t), kSystemZero));
  forEachLine(path, count, [&](Pt a, Pt b) {
    const double x0 = a.x * g.ppx, x1 = b.x * g.ppx;
    const double y0 = lowerWhole(a.y * g.ppy), y1 = lowerWhole(b.y * g.ppy);
    if (y0 == y1) return;
    const double lo = std::min(y0, y1), hi = std::max(y0, y1);
    // Rows r with lo < r <= hi.
    // Clipped in doubles: a row far below the grid must not wrap into it.
    const double first = std::max(std::floor(lo) + 1, 0.0), last = std::min(std::floor(hi), double(g.sy - 1));
    if (!(first <= last)) return;
    const int32_t r0 = int32_t(first), r1 = int32_t(last);
    const int32_t dir = y1 > y0 ? 1 : -1;
    for (int32_t r = r0; r <= r1; ++r) {
      const double x = x0 + (r - y0) * (x1 - x0) / (y1 - y0);
      int32_t idx = x < 0 ? 0 : saturatingDoubleToInt32(std::floor(x) + 1);
      if (idx >= g.sx) continue;
      counter[size_t(r) * size_t(g.sx) + size_t(idx)] += dir;
    }
  });
  for (int32_t j = 0; j < g.sy; ++j) {
    int32_t sum = 0;
    for (int32_t i = 0; i < g.sx; ++i) {
      sum += counter[size_t(j) * size_t(g.sx) + size_t(i)];
      if (sum != 0) g.at(i, j) = -g.at(i, j);
    }
  }
  systemFree(counter);
}

// The transformed scratch path, or null when a point is not finite.
PathRecord* transformPath(const NormalizedOutline* o, const GlyphRenderParams& p) {
  const uint32_t count = o->pointCount;
  auto* path = static_cast<PathRecord*>(systemMallocRetry(size_t(count) * sizeof(PathRecord) + 1, 0));
  const PathRecord* in = o->records();
  auto mapX = [&](float x, float y) { return float(double(p.xx) * x + double(p.xy) * y + p.tx); };
  auto mapY = [&](float x, float y) { return float(double(p.yx) * x + double(p.yy) * y + p.ty); };
  for (uint32_t k = 0; k < count; ++k) {
    const PathRecord& r = in[k];
    PathRecord t{r.kind, mapX(r.x, r.y), mapY(r.x, r.y), 0, 0};
    if (r.kind == kPathCurveTo) {
      t.cx = mapX(r.cx, r.cy);
      t.cy = mapY(r.cx, r.cy);
    }
    if (!std::isfinite(t.x) || !std::isfinite(t.y) || !std::isfinite(t.cx) || !std::isfinite(t.cy)) {
      systemFree(path);
      return nullptr;
    }
    path[k] = t;
  }
  return path;
}

inline uint32_t coverageByte(float d, float o, float i, bool roundEven) {
  if (d < o) return 0;
  if (d >= i) return 255;
  const double r = i == o ? 0.0 : (double(d) - o) / (double(i) - o);
  const double v = roundEven ? std::nearbyint(255.0 * r) : 255.0 * r;
  return uint32_t(std::clamp(saturatingDoubleToInt32(v), 0, 255));
}

// Limits a sub-pixel triple's colour deviation from its luminance to m.
inline void limitFringe(uint32_t* c, int32_t m) {
  const int32_t y = int32_t(299 * c[0] / 1000 + 587 * c[1] / 1000 + 114 * c[2] / 1000);
  const int32_t dev[3] = {int32_t(c[0]) - y, int32_t(c[1]) - y, int32_t(c[2]) - y};
  const int32_t s = std::abs(dev[0]) + std::abs(dev[1]) + std::abs(dev[2]);
  if (s <= m) return;
  for (int k = 0; k < 3; ++k) c[k] = uint32_t(std::clamp(y + dev[k] * m / s, 0, 255));
}

bool validBlock(const NormalizedOutline* o) {
  return o && o->magic == kNormalizedOutlineMagic && o->headerSize >= 80 &&
         uint64_t(o->headerSize) + uint64_t(o->pointCount) * 20 <= o->totalSize;
}

}  // namespace

void distanceGridSize(int32_t mode, uint32_t width, uint32_t height, uint32_t* sx, uint32_t* sy) {
  *sx = width * ((mode == kGlyphLcdRgb || mode == kGlyphLcdBgr) ? 3 : 1);
  *sy = height * ((mode == kGlyphLcdVrgb || mode == kGlyphLcdVbgr) ? 3 : 1);
}

bool computeDistanceGrid(const NormalizedOutline* outline, const GlyphRenderParams& p, uint32_t width,
                         uint32_t height, float* out) {
  if (width == 0 || height == 0 || width > uint32_t(kMaxGlyphImageSide) || height > uint32_t(kMaxGlyphImageSide))
    return false;
  if (!validBlock(outline) || p.colorMode < kGlyphGrey || p.colorMode > kGlyphLcdVbgr) return false;
  uint32_t sx, sy;
  distanceGridSize(p.colorMode, width, height, &sx, &sy);
  Grid g{out, int32_t(sx), int32_t(sy), double(sx) / width, double(sy) / height};
  std::fill(out, out + size_t(sx) * sy, -1000.0f);
  PathRecord* path = transformPath(outline, p);
  if (!path) return false;
  const uint32_t count = outline->pointCount;
  // A path the fitter cannot fit is drawn as it is, never left out.
  if (p.gridFit == kGridFitIdeograph) fitIdeographOutline(path, count, p.pixelScale);
  // Bands wider than any image's reach are clamped, so an infinite cutoff
  // cannot turn the band arithmetic into NaN.
  const double a = std::min(std::max(std::fabs(double(p.outsideCutoff)), std::fabs(double(p.insideCutoff))),
                            kMaxBandHalfWidth);
  if (a > 0) {
    forEachLine(path, count, [&](Pt from, Pt to) {
      segmentBand(g, from, to, a);
      if (from.x != to.x || from.y != to.y) vertexSquare(g, to, a);
    });
  }
  signByWinding(g, path, count);
  systemFree(path);
  return true;
}

void renderGlyph(const NormalizedOutline* outline, const GlyphRenderParams& p, TextGlyphBitmap* bitmap) {
  if (!bitmap || bitmap->width == 0 || bitmap->height == 0) return;
  const uint32_t w = bitmap->width, h = bitmap->height;
  const size_t bpp = bitmap->is32Bit ? 4 : 1;
  std::memset(bitmap->pixels, 0, size_t(w) * h * bpp);
  // The caller's bitmap kind must match the mode, or its pixels would be
  // written past their end.
  if ((p.colorMode == kGlyphGrey) == (bitmap->is32Bit != 0)) return;
  uint32_t sx, sy;
  distanceGridSize(p.colorMode, w, h, &sx, &sy);
  if (p.colorMode < kGlyphGrey || p.colorMode > kGlyphLcdVbgr) return;
  if (w > uint32_t(kMaxGlyphImageSide) || h > uint32_t(kMaxGlyphImageSide)) return;
  auto* grid = static_cast<float*>(systemMallocRetry(size_t(sx) * sy * sizeof(float), 0));
  if (!computeDistanceGrid(outline, p, w, h, grid)) {
    systemFree(grid);
    return;
  }
  const float o = p.outsideCutoff, in = p.insideCutoff;
  if (p.colorMode == kGlyphGrey) {
    for (size_t k = 0; k < size_t(w) * h; ++k) bitmap->pixels[k] = uint8_t(coverageByte(grid[k], o, in, false));
    systemFree(grid);
    return;
  }
  const bool vertical = p.colorMode == kGlyphLcdVrgb || p.colorMode == kGlyphLcdVbgr;
  const bool swapped = p.colorMode == kGlyphLcdBgr || p.colorMode == kGlyphLcdVbgr;
  const double g = p.fringeFactor;
  const int32_t m = std::max(saturatingDoubleToInt32((1.0 - g) * 64.0), 0);
  auto* px = reinterpret_cast<uint32_t*>(bitmap->pixels);
  // A line of pixels runs along the sub-pixel axis: rows for the horizontal
  // modes, columns for the vertical ones.
  const uint32_t lines = vertical ? w : h, along = vertical ? h : w;
  for (uint32_t line = 0; line < lines; ++line) {
    auto sample = [&](uint32_t s) -> float {
      return vertical ? grid[size_t(s) * sx + line] : grid[size_t(line) * sx + s];
    };
    for (uint32_t k = 0; k < along; ++k) {
      uint32_t* dst = vertical ? &px[size_t(k) * w + line] : &px[size_t(line) * w + k];
      // Samples 3k - 1, 3k and 3k + 1 centre the triple on the pixel's
      // sample; the first pixel's left sample lies before the image (0).
      const float dc = sample(3 * k), dr = sample(3 * k + 1);
      const uint32_t left = k == 0 ? 0 : coverageByte(sample(3 * k - 1), o, in, true);
      uint32_t c[3] = {left, coverageByte(dc, o, in, true), coverageByte(dr, o, in, true)};
      if (c[0] == 0 && dc < o && dr < o) continue;
      if (c[0] == 255 && dc > in && dr > in) {
        *dst = 0xFFFFFFFFu;
        continue;
      }
      if (p.fringeLimitOn == 1) limitFringe(c, m);
      if (swapped) std::swap(c[0], c[2]);
      *dst = 0xFF000000u | c[0] << 16 | c[1] << 8 | c[2];
    }
  }
  systemFree(grid);
}

}  // namespace tq::text
