// The whole-bitmap pixel operations of BitmapDataCore: flood fill, dissolve,
// colour bounds, turbulence noise, threshold, palette map, merge, channel
// copy, random noise, hit tests, compare, histogram and block copies.
#include <algorithm>
#include <cmath>
#include <vector>

#include "surface/image/premultiply.h"
#include "render/bitmapdata/bitmap_data_core.h"
#include "render/pixels/software_pixel_buffer.h"
#include "render/raster/pixel_copier.h"
#include "render/raster/rect_ops.h"

namespace tq {
namespace {

// The locked rows of a 32-bit buffer for the length of one operation.
class Rows {
 public:
  // Accepts a valid 32-bit buffer that can be locked; null, another depth or a failed lock leaves
  // ok() false. If the lock succeeds but no address comes back, the lock is undone at once, so
  // locked_ also means that base_ is set. Test ok() before using the other accessors: they use the
  // buffer and base_ unchecked.
  explicit Rows(PixelBuffer* b) : buffer_(b) {
    if (!b || !b->isValid() || PixelBuffer::bitsPerPixel(b->format()) != 32 || !b->lock(nullptr, 0)) return;
    locked_ = true;
    base_ = pixelAddress(b, SPOINT{0, 0}, &stride_);
    if (!base_) {
      b->unlock(0);
      locked_ = false;
    }
  }
  ~Rows() {
    if (locked_) buffer_->unlock(0);
  }
  Rows(const Rows&) = delete;
  Rows& operator=(const Rows&) = delete;
  bool ok() const { return locked_; }
  // The stride counts bytes; the product is taken in 64 bits so that a tall, wide buffer does not
  // overflow it.
  uint32_t* row(int32_t y) const { return reinterpret_cast<uint32_t*>(base_ + int64_t(y) * stride_); }
  int32_t width() const { return buffer_->width(); }
  int32_t height() const { return buffer_->height(); }
  bool alpha() const { return buffer_->format() == PixelBuffer::k32BitAlpha; }

 private:
  PixelBuffer* buffer_;
  uint8_t* base_ = nullptr;
  int32_t stride_ = 0;
  bool locked_ = false;
};

// Gives a pixel as straight colour. For an opaque buffer the stored top byte is ignored and read
// as 255.
uint32_t readStraight(uint32_t v, bool alpha) { return alpha ? unpremultiplyColor(v) : (v | 0xFF000000u); }

// False for a missing buffer or when clipping leaves nothing. On success the callers loop over the
// size of s and use it for both rectangles.
bool clipBoth(PixelBuffer* src, PixelBuffer* dst, const SRECT& rect, SPOINT p, SRECT* s, SRECT* d) {
  if (!src || !dst) return false;
  return clipCopyRects(src->width(), src->height(), dst->width(), dst->height(), rect, p, s, d) && !s->isEmpty();
}

// Park-Miller minimal standard generator by Schrage's decomposition.
int32_t parkMiller(int32_t seed) {
  // The split works because 2147483647 = 16807 * 127773 + 2836, which keeps both products inside
  // 32 bits. Seed 1 gives 16807; seed 127773 gives -2836, brought back to 2147480811. Seeds must
  // lie in 1 to 2147483646: 0 would become 2147483647, which then maps to itself for ever, so
  // callers bring their seeds into range first.
  int32_t r = 16807 * (seed % 127773) - 2836 * (seed / 127773);
  return r <= 0 ? r + 2147483647 : r;
}

// Tap masks of maximal-length Galois shift registers, by register width.
constexpr uint32_t kGaloisTaps[33] = {
    0,          0,          0x3,        0x6,        0xC,        0x14,       0x30,
    0x60,       0xB8,       0x110,      0x240,      0x500,      0x829,      0x100D,
    0x2015,     0x6000,     0xB400,     0x12000,    0x20400,    0x40023,    0x90000,
    0x140000,   0x300000,   0x420000,   0xE10000,   0x1200000,  0x2000023,  0x4000013,
    0x9000000,  0x14000000, 0x20000029, 0x48000000, 0x80200003};

// The number of bits needed to write v: 0 for 0, 3 for 5, 8 for 255, 9 for 256.
int bitsFor(uint32_t v) {
  int n = 0;
  while (v) ++n, v >>= 1;
  return n;
}

}  // namespace

// Temporary buffers of one operation lock under a lock of their own: no
// other thread ever sees them.
class TemporaryLockOwner final : public PixelLockOwner {
 public:
  SpinLock& pixelLock() override { return lock_; }

 private:
  SpinLock lock_;
};

// One instance for the process, made on first use, so all buffers created with it share a single
// spin lock.
PixelLockOwner* temporaryLockOwner() {
  static TemporaryLockOwner owner;
  return &owner;
}

uint32_t galoisTapsForTest(int bits) { return bits >= 0 && bits <= 32 ? kGaloisTaps[bits] : 0; }

// Fills the connected area of equal pixels around the seed point, inside bounds. True means that
// pixels were written and changed covers them. A seed outside the clipped bounds, a buffer that
// cannot be locked or a seed pixel that already has the fill value gives false with changed
// cleared.
bool BitmapDataCore::floodFill(PixelBuffer* buffer, const SRECT& bounds, int32_t x, int32_t y, uint32_t color,
                               SRECT* changed) {
  changed->clear();
  SRECT b;
  // SRECT lists xmin, xmax, ymin, ymax. A null buffer gives an empty rectangle here, so the next
  // test ends the call.
  rectIntersect(b, bounds, SRECT{0, buffer ? buffer->width() : 0, 0, buffer ? buffer->height() : 0});
  if (b.isEmpty() || x < b.xmin || x >= b.xmax || y < b.ymin || y >= b.ymax) return false;
  Rows rows(buffer);
  if (!rows.ok()) return false;
  // Colours are compared and written as stored words; nothing is premultiplied here.
  const uint32_t fill = rows.alpha() ? color : (color | 0xFF000000u);
  const uint32_t old = rows.row(y)[x];
  // The scan relies on a written pixel no longer matching old. With equal values it would find the
  // same pixels again and again and never finish.
  if (old == fill) return false;
  // Scan-line seed fill over a stack of segments {row, left, right,
  // direction}. The stack grows as needed (it holds fewer segments than the
  // area has pixels), so the fill always completes.
  struct Segment { int32_t y, xl, xr, dy; };
  std::vector<Segment> stack;
  // A segment names the row it came from and the direction to go; the row to scan is sy + dy.
  // Dropping targets outside the bounds here is what makes the unchecked row access in the loop
  // valid.
  auto push = [&](int32_t sy, int32_t xl, int32_t xr, int32_t dy) {
    if (sy + dy >= b.ymin && sy + dy < b.ymax) stack.push_back({sy, xl, xr, dy});
  };
  // Both directions from the seed row, so the column above the seed is
  // reached even when nothing beside it leaks upward.
  push(y, x, x, 1);
  // Pushed last and so popped first: its target is row y itself, which fills the seed's own run
  // before the row below. On the last row this is still accepted, since only the target row is
  // tested.
  push(y + 1, x, x, -1);
  bool any = false;
  while (!stack.empty()) {
    Segment s = stack.back();
    stack.pop_back();
    const int32_t sy = s.y + s.dy;
    uint32_t* r = rows.row(sy);
    int32_t px = s.xl;
    for (; px >= b.xmin && r[px] == old; --px) {
      r[px] = fill;
      rectIncludePoint(*changed, SPOINT{px, sy});
      any = true;
    }
    int32_t left;
    // The pixel at xl itself did not match, so there is no run to record yet; jump to the search
    // for the next one.
    if (px >= s.xl) goto skip;
    left = px + 1;
    // The run reaches left of its parent, so the parent's row may continue there. With a parent
    // span of 5 to 8 and a run starting at 3, columns 3 to 4 are sent back the other way.
    if (left < s.xl) push(sy, left, s.xl - 1, -s.dy);
    px = s.xl + 1;
    do {
      for (; px < b.xmax && r[px] == old; ++px) {
        r[px] = fill;
        rectIncludePoint(*changed, SPOINT{px, sy});
        any = true;
      }
      // The whole run goes on in the same direction.
      push(sy, left, px - 1, s.dy);
      // The same turn back for an overhang on the right: with xr 8 and a run ending at 11, columns
      // 9 to 11 are sent back.
      if (px > s.xr + 1) push(sy, s.xr + 1, px - 1, -s.dy);
    skip:
      // px stands on a pixel that ended a run or did not match; step past it and look for the next
      // match under the parent span. A parent can thus lead to several separate runs.
      for (++px; px <= s.xr && px < b.xmax && r[px] != old; ++px) {}
      left = px;
    } while (px <= s.xr && px < b.xmax);
  }
  // rectIncludePoint keeps points; the changed area covers whole pixels.
  if (any) ++changed->xmax, ++changed->ymax;
  return any;
}

// Writes pixels in a scattered order that repeats for a given seed and size. The order comes from
// a shift register whose state is returned, so passing the result back as the next seed continues
// where this call stopped. Between two buffers the source pixels are copied; within one buffer the
// chosen pixels get fillColor. When nothing can be done the seed comes back unchanged.
int32_t BitmapDataCore::pixelDissolve(PixelBuffer* source, const SRECT& sourceRect, PixelBuffer* dest,
                                      SPOINT destPoint, int32_t seed, int32_t count, uint32_t fillColor) {
  SRECT s, d;
  if (!dest || (dest->format() != 1 && dest->format() != 2) || !clipBoth(source, dest, sourceRect, destPoint, &s, &d))
    return seed;
  const int32_t w = s.xmax - s.xmin, h = s.ymax - s.ymin;
  // With both sides at least 2 the register is at least 2 bits wide, where the tap table has its
  // first non-zero entry.
  if (w == 1 || h == 1) return seed;
  const bool same = source == dest;
  std::unique_ptr<PixelBuffer> temp;
  // put copies whole words, so a source in another format is first converted to the destination's.
  // The temporary holds just the clipped part, hence s restarts at 0 while d stays as it is.
  if (!same && source->format() != dest->format()) {
    temp = std::make_unique<SoftwarePixelBuffer>(temporaryLockOwner(), w, h, dest->format(), kCopyFlags);
    PixelCopier copier(source);
    SRECT out;
    if (!temp->isValid() || !copier.copyPixels(temp.get(), s, SPOINT{0, 0}, nullptr, nullptr, true, &out))
      return seed;
    source = temp.get();
    s = SRECT{0, w, 0, h};
  }
  // With one buffer the second Rows gets null and out refers to the first, so the buffer is not
  // locked twice. The other two-buffer operations below do the same.
  Rows src(source), dst(same ? nullptr : dest);
  Rows& out = same ? src : dst;
  if (!src.ok() || !out.ok()) return seed;
  const uint32_t fill = dest->format() == 1 ? (fillColor | 0xFF000000u) : fillColor;
  auto put = [&](int32_t px, int32_t py) {
    out.row(d.ymin + py)[d.xmin + px] = same ? fill : src.row(s.ymin + py)[s.xmin + px];
  };
  // The register's low bits give x and the rest y. For 5 by 3 pixels that is 3 + 2 bits with taps
  // 0x14: state 20 is pixel (4, 2), 10 is (2, 1), 5 would be x = 5 and is skipped, as is 22, which
  // has x = 6.
  const int xb = bitsFor(uint32_t(w - 1)), yb = bitsFor(uint32_t(h - 1));
  const uint32_t taps = kGaloisTaps[std::min(32, xb + yb)];
  // A running register never reaches state 0, so the corner pixel needs its own write. It happens
  // on each call and does not count towards count.
  put(0, 0);
  uint32_t state = seed == 0 ? taps : uint32_t(seed);
  const uint32_t xmask = (1u << xb) - 1;
  // Only states that fall inside the area are counted. A count beyond the area's pixels sends the
  // register round again and rewrites some of them.
  for (int32_t done = 0; done < count;) {
    const uint32_t px = state & xmask, py = state >> xb;
    if (px < uint32_t(w) && py < uint32_t(h)) {
      put(int32_t(px), int32_t(py));
      ++done;
    }
    state = (state >> 1) ^ ((state & 1) ? taps : 0u);
  }
  return int32_t(state);
}

// Finds the smallest rectangle around the pixels that match color under mask, or around those that
// do not when find is false. The result is relative to the clipped rectangle, not to the bitmap.
// No hit gives a zero rectangle and still true; false means that the buffer could not be locked.
bool BitmapDataCore::colorBounds(PixelBuffer* buffer, const SRECT& rect, uint32_t mask, uint32_t color, SRECT* out,
                                 bool find) {
  *out = SRECT{0, 0, 0, 0};
  Rows rows(buffer);
  if (!rows.ok()) return false;
  SRECT r;
  rectIntersect(r, rect, SRECT{0, rows.width(), 0, rows.height()});
  if (r.isEmpty()) return true;
  const uint32_t m = rows.alpha() ? mask : (mask | 0xFF000000u);
  const uint32_t c = rows.alpha() ? color : (color | 0xFF000000u);
  // color is not masked, so a colour bit outside the mask makes every pixel a mismatch.
  auto hit = [&](uint32_t p) { return ((p & m) == c) == find; };
  auto rowHas = [&](int32_t y) {
    const uint32_t* p = rows.row(y);
    for (int32_t x = r.xmin; x < r.xmax; ++x)
      if (hit(p[x])) return true;
    return false;
  };
  int32_t top = r.ymin;
  while (top < r.ymax && !rowHas(top)) ++top;
  // Past this point some row holds a hit, so the three scans that follow need no end test of their
  // own; keep this check before them.
  if (top == r.ymax) return true;
  int32_t bottom = r.ymax - 1;
  while (!rowHas(bottom)) --bottom;
  // Looks only at rows top to bottom, as the rows outside are known to hold no hit.
  auto colHas = [&](int32_t x) {
    for (int32_t y = top; y <= bottom; ++y)
      if (hit(rows.row(y)[x])) return true;
    return false;
  };
  int32_t left = r.xmin;
  while (!colHas(left)) ++left;
  // The far edges are exclusive: in a rectangle starting at x = 10, hits in columns 12 to 15 give
  // 2 to 6.
  int32_t right = r.xmax - 1;
  while (!colHas(right)) --right;
  *out = SRECT{left - r.xmin, right + 1 - r.xmin, top - r.ymin, bottom + 1 - r.ymin};
  return true;
}

namespace {

// The turbulence function's tables and noise, after the published
// reference of the filter effect: lattice and gradients per channel.
struct Turbulence {
  static constexpr int kB = 0x100, kM = 0xff;
  // Twice the 256 entries plus two, so that the sum of a table value and a masked cell, at most
  // 510, indexes it without a second mask.
  int lattice[kB + kB + 2];
  double gradient[4][kB + kB + 2][2];

  explicit Turbulence(int32_t seed) {
    // Moves the seed into the generator's range: 0 becomes 1, -5 becomes 6, and the largest int is
    // lowered to 2147483646.
    if (seed <= 0) seed = -(seed % 2147483646) + 1;
    if (seed > 2147483646) seed = 2147483646;
    int i = 0;
    // The draws run channel by channel, x before y, and then feed the shuffle. This order decides
    // the picture a seed gives, so changing it changes all noise.
    for (int k = 0; k < 4; ++k) {
      for (i = 0; i < kB; ++i) {
        lattice[i] = i;
        for (int j = 0; j < 2; ++j) {
          seed = parkMiller(seed);
          // Gives -1 up to just under 1 in steps of 1/256; the pair is then scaled to length 1,
          // except a zero vector, which stays zero.
          gradient[k][i][j] = double((seed % (kB + kB)) - kB) / kB;
        }
        double s = std::sqrt(gradient[k][i][0] * gradient[k][i][0] + gradient[k][i][1] * gradient[k][i][1]);
        if (s != 0) {
          gradient[k][i][0] /= s;
          gradient[k][i][1] /= s;
        }
      }
    }
    // i is 256 when the loops end, so this shuffle swaps entries 255 down to 1, each with a
    // randomly drawn one.
    while (--i) {
      int k = lattice[i];
      seed = parkMiller(seed);
      int j = seed % kB;
      lattice[i] = lattice[j];
      lattice[j] = k;
    }
    // Repeats the tables behind themselves. The last two steps read entries 256 and 257, which the
    // first two steps have just written.
    for (i = 0; i < kB + 2; ++i) {
      lattice[kB + i] = lattice[i];
      for (int k = 0; k < 4; ++k)
        for (int j = 0; j < 2; ++j) gradient[k][kB + i][j] = gradient[k][i][j];
    }
  }

  // 64 bits: each octave doubles them (see twice below).
  struct Stitch { int64_t width, height, wrapX, wrapY; };

  // The lattice cell of a coordinate: its integer part, held inside the int
  // range (many octaves or huge offsets carry a coordinate past it; NaN
  // takes the lowest cell).
  static int cellOf(double v) {
    // Written as a negated comparison so that NaN, for which every comparison is false, also ends
    // here. The upper cap leaves room for the cell + 1 that noise computes.
    if (!(v > -2147483646.0)) return -2147483646;
    if (v >= 2147483646.0) return 2147483646;
    return int(v);
  }

  // Blends the gradients at the four corners of the cell around the point: each corner's gradient
  // is multiplied with the offset to that corner, then mixed along x and along y. Pass null for st
  // when the noise need not tile.
  double noise(int channel, double vx, double vy, const Stitch* st) const {
    // Eases the blend: 0, 0.5 and 1 map to themselves, and the slope is flat at both ends, so
    // neighbouring cells join without a visible crease.
    auto curve = [](double t) { return t * t * (3. - 2. * t); };
    auto lerp = [](double t, double a, double b) { return a + t * (b - a); };
    int bx0 = cellOf(vx), bx1 = bx0 + 1;
    double rx0 = vx - bx0, rx1 = rx0 - 1.0;
    int by0 = cellOf(vy), by1 = by0 + 1;
    double ry0 = vy - by0, ry1 = ry0 - 1.0;
    if (st) {
      // Cells at or past the wrap point drop back by one tile width and so reuse the gradients of
      // the opposite edge. With width 4 and wrap 4100, cell 4100 becomes 4096. This has to precede
      // the masking, which would lose the cell's position.
      if (bx0 >= st->wrapX) bx0 -= st->width;
      if (bx1 >= st->wrapX) bx1 -= st->width;
      if (by0 >= st->wrapY) by0 -= st->height;
      if (by1 >= st->wrapY) by1 -= st->height;
    }
    bx0 &= kM, bx1 &= kM, by0 &= kM, by1 &= kM;
    const int i = lattice[bx0], j = lattice[bx1];
    const int b00 = lattice[i + by0], b10 = lattice[j + by0], b01 = lattice[i + by1], b11 = lattice[j + by1];
    const double sx = curve(rx0), sy = curve(ry0);
    const double* q = gradient[channel][b00];
    double u = rx0 * q[0] + ry0 * q[1];
    q = gradient[channel][b10];
    double v = rx1 * q[0] + ry0 * q[1];
    const double a = lerp(sx, u, v);
    q = gradient[channel][b01];
    u = rx0 * q[0] + ry1 * q[1];
    q = gradient[channel][b11];
    v = rx1 * q[0] + ry1 * q[1];
    const double b = lerp(sx, u, v);
    return lerp(sy, a, b);
  }
};

}  // namespace

// Fills the rectangle with summed octaves of noise. Both offset arrays must hold at least as many
// entries as octaves. An empty rectangle is a success; false means that there are no usable
// pixels.
bool BitmapDataCore::perlinNoise(BitmapDataCore* core, const SRECT& rect, int32_t octaves, int32_t seed, bool stitch,
                                 bool fractal, uint32_t channels, bool grey, double baseX, double baseY,
                                 const double* xOffsets, const double* yOffsets) {
  if (!core || !core->pixels() || !core->pixels()->isValid()) return false;
  Rows rows(core->pixels());
  if (!rows.ok()) return false;
  SRECT r;
  rectIntersect(r, rect, SRECT{0, rows.width(), 0, rows.height()});
  if (r.isEmpty()) return true;
  // The tables take about 34 KB, so they go on the heap and not on the stack.
  auto table = std::make_unique<Turbulence>(seed);
  // The base is the size in pixels of a first-octave cell, and its inverse the frequency; the sign
  // is dropped. A base of 0 gives frequency 0, so the noise does not vary along that axis.
  double fx = baseX == 0 ? 0 : 1 / std::fabs(baseX);
  double fy = baseY == 0 ? 0 : 1 / std::fabs(baseY);
  Turbulence::Stitch st{0, 0, 0, 0};
  const double tileW = r.xmax - r.xmin, tileH = r.ymax - r.ymin;
  if (stitch) {
    // Moves the frequency to the nearer one that fits whole cells into the tile. For 100 pixels
    // and base 30 there are 3.33 cells; 3 cells are off by a factor of 1.11 and 4 by 1.2, so 3
    // wins. Below one cell lo is 0, the first ratio is infinite, and one cell is taken.
    auto adjust = [](double f, double size) {
      if (f == 0) return f;
      const double lo = std::floor(size * f) / size, hi = std::ceil(size * f) / size;
      return f / lo < hi / f ? lo : hi;
    };
    fx = adjust(fx, tileW);
    fy = adjust(fy, tileH);
    // A tiny base frequency's stitch size lies past every cell: held there.
    auto cells = [](double v) {
      const double r = std::rint(v);
      return !(r >= 0) ? int64_t(0) : r >= 0x1p40 ? int64_t(1) << 40 : int64_t(r);
    };
    st.width = cells(tileW * fx);
    st.height = cells(tileH * fy);
    // The same 4096 is added to each coordinate below, so the wrap point has to include it.
    st.wrapX = st.width + 4096;
    st.wrapY = st.height + 4096;
  }
  // Noise channels in order: red, green, blue (or one grey), then alpha.
  int colourChannels = grey ? 1 : 0;
  if (!grey)
    for (uint32_t bit : {1u, 2u, 4u})
      if (channels & bit) ++colourChannels;
  // An opaque buffer gets no alpha noise, whatever the channel bits say.
  const bool doAlpha = rows.alpha() && (channels & 8);
  const int total = colourChannels + (doAlpha ? 1 : 0);
  for (int32_t y = r.ymin; y < r.ymax; ++y) {
    uint32_t* out = rows.row(y);
    for (int32_t x = r.xmin; x < r.xmax; ++x) {
      double sum[4] = {0, 0, 0, 0};
      double ox = fx, oy = fy, ratio = 1;
      Turbulence::Stitch s = st;
      for (int32_t k = 0; k < octaves; ++k) {
        // The shift keeps moderately negative coordinates above zero, where cutting off the
        // fraction finds the right cell. As a multiple of 256 it vanishes again in the lattice
        // mask.
        const double vx = ox * (xOffsets[k] + x) + 4096, vy = oy * (yOffsets[k] + y) + 4096;
        for (int c = 0; c < total; ++c) {
          const double n = table->noise(c, vx, vy, stitch ? &s : nullptr);
          // Fractal noise keeps the sign while turbulence adds magnitudes. Each octave has twice
          // the frequency and half the weight of the one before.
          sum[c] += (fractal ? n : std::fabs(n)) * 255 / ratio;
        }
        ox *= 2, oy *= 2, ratio *= 2;
        if (stitch) {
          // Past the int range a wrap can never apply, so the sizes stop
          // growing there (they overflowed after 31 octaves).
          constexpr int64_t kBeyondCells = int64_t(1) << 40;
          if (s.wrapX < kBeyondCells) {
            s.width *= 2;
            // Keeps the wrap point at width + 4096 after the doubling: width 3 with wrap 4099
            // becomes 6 with 4102.
            s.wrapX = 2 * s.wrapX - 4096;
          }
          if (s.wrapY < kBeyondCells) {
            s.height *= 2;
            s.wrapY = 2 * s.wrapY - 4096;
          }
        }
      }
      int v[4];
      for (int c = 0; c < total; ++c) {
        const double t = fractal ? std::rint(sum[c] + 255) : std::rint(sum[c]);
        // NaN (from NaN offsets) is 0.
        const int64_t i = std::isnan(t) ? 0 : t > 1e9 ? int64_t(1e9) : t < -1e9 ? int64_t(-1e9) : int64_t(t);
        // Signed fractal sums were raised by 255 above, and halving brings -255 to 255 into 0 to
        // 255; a sum of 0 ends as 127.
        v[c] = int(fractal ? (i >> 1) : i);
      }
      int red = 0, green = 0, blue = 0, alpha = 255;
      if (grey) {
        red = green = blue = v[0];
      } else {
        int c = 0;
        // Values are packed in the order the channels were counted, so with red and blue alone,
        // red is v[0] and blue v[1]. The tests must match the counting loop above.
        if (channels & 1) red = v[c++];
        if (channels & 2) green = v[c++];
        if (channels & 4) blue = v[c++];
      }
      if (doAlpha) alpha = v[total - 1];
      alpha = std::clamp(alpha, 0, 255);
      // Stored pixels are premultiplied, so no colour may exceed its alpha. The noise is cut off
      // at alpha, not scaled by it.
      red = std::clamp(red, 0, alpha), green = std::clamp(green, 0, alpha), blue = std::clamp(blue, 0, alpha);
      out[x] = uint32_t(blue) | uint32_t(green) << 8 | uint32_t(red) << 16 | uint32_t(alpha) << 24;
    }
  }
  return true;
}

// Writes color where a source pixel passes the test and returns how many did. Pixels are compared
// as whole unsigned stored words after masking, so with a full mask alpha weighs most, then red,
// green and blue. Pixels that fail are copied or left alone, depending on copySource.
uint32_t BitmapDataCore::threshold(PixelBuffer* dest, PixelBuffer* source, const SRECT& sourceRect, SPOINT destPoint,
                                   uint32_t threshold, uint32_t color, uint32_t mask, int32_t op, bool copySource) {
  SRECT s, d;
  if (!clipBoth(source, dest, sourceRect, destPoint, &s, &d)) return 0;
  Rows src(source), dst(source == dest ? nullptr : dest);
  Rows& out = source == dest ? src : dst;
  if (!src.ok() || !out.ok()) return 0;
  // Masked once here, so both sides of the comparison keep the same bits.
  threshold &= mask;
  auto test = [&](uint32_t v) {
    switch (op) {
      case kLess: return v < threshold;
      case kGreater: return v > threshold;
      case kEqual: return v == threshold;
      case kNotEqual: return v != threshold;
      case kLessEqual: return v <= threshold;
      case kGreaterEqual: return v >= threshold;
      // An unknown operation matches nothing; with copySource set the call then becomes a plain
      // copy.
      default: return false;
    }
  };
  uint32_t matched = 0;
  const int32_t w = s.xmax - s.xmin;
  for (int32_t y = 0; y < s.ymax - s.ymin; ++y) {
    const uint32_t* a = src.row(s.ymin + y) + s.xmin;
    uint32_t* b = out.row(d.ymin + y) + d.xmin;
    for (int32_t x = 0; x < w; ++x) {
      const uint32_t v = a[x];
      if (test(v & mask)) {
        b[x] = color;
        ++matched;
      } else if (copySource) {
        b[x] = v;
      }
    }
  }
  return matched;
}

// Each table holds 256 full words, not bytes, so one channel can feed any other. A null table
// passes its channel through.
void BitmapDataCore::paletteMap(PixelBuffer* dest, PixelBuffer* source, const SRECT& sourceRect, SPOINT destPoint,
                                const uint32_t* red, const uint32_t* green, const uint32_t* blue,
                                const uint32_t* alpha) {
  SRECT s, d;
  if (!clipBoth(source, dest, sourceRect, destPoint, &s, &d)) return;
  Rows src(source), dst(source == dest ? nullptr : dest);
  Rows& out = source == dest ? src : dst;
  if (!src.ok() || !out.ok()) return;
  for (int32_t y = 0; y < s.ymax - s.ymin; ++y) {
    const uint32_t* a = src.row(s.ymin + y) + s.xmin;
    uint32_t* b = out.row(d.ymin + y) + d.xmin;
    for (int32_t x = 0; x < s.xmax - s.xmin; ++x) {
      const uint32_t v = src.alpha() ? unpremultiplyColor(a[x]) : a[x];
      // The four words are added, and a sum past one byte carries into the next. For 0x80402010
      // with a red table that maps 0x40 to 0x00000040, the result is 0x80002050: red has moved
      // into blue.
      const uint32_t sum = (red ? red[(v >> 16) & 255] : v & 0xff0000u) + (green ? green[(v >> 8) & 255] : v & 0xff00u) +
                           (blue ? blue[v & 255] : v & 0xffu) + (alpha ? alpha[v >> 24] : v & 0xff000000u);
      // The colour goes in with full alpha and the sum's own top byte as multiplier, which stores
      // it premultiplied.
      b[x] = out.alpha() ? multiplyColorChannels(sum | 0xFF000000u, sum >> 24) : (sum | 0xFF000000u);
    }
  }
}

// Mixes source into destination with one weight per channel in 256ths: 0 keeps the destination and
// 256 takes the source.
void BitmapDataCore::merge(PixelBuffer* dest, PixelBuffer* source, const SRECT& sourceRect, SPOINT destPoint,
                           uint32_t red, uint32_t green, uint32_t blue, uint32_t alpha) {
  SRECT s, d;
  if (!clipBoth(source, dest, sourceRect, destPoint, &s, &d)) return;
  Rows src(source), dst(source == dest ? nullptr : dest);
  Rows& out = source == dest ? src : dst;
  if (!src.ok() || !out.ok()) return;
  // Multipliers above 256 would make the destination's weight negative and
  // carry into the neighbouring channels: 256 takes the source whole.
  const uint32_t m[4] = {std::min(blue, 256u), std::min(green, 256u), std::min(red, 256u), std::min(alpha, 256u)};
  for (int32_t y = 0; y < s.ymax - s.ymin; ++y) {
    const uint32_t* a = src.row(s.ymin + y) + s.xmin;
    uint32_t* b = out.row(d.ymin + y) + d.xmin;
    for (int32_t x = 0; x < s.xmax - s.xmin; ++x) {
      // Mixed as straight colours; premultiplied values would let each pixel's alpha distort its
      // colour weight.
      const uint32_t sv = readStraight(a[x], src.alpha()), dv = readStraight(b[x], out.alpha());
      uint32_t r = 0;
      for (int c = 0; c < 3; ++c) {
        const uint32_t sc = (sv >> (8 * c)) & 255, dc = (dv >> (8 * c)) & 255;
        // Source 200, destination 100 and weight 64 give (12800 + 19200) >> 8 = 125.
        r |= ((sc * m[c] + dc * (256 - m[c])) >> 8) << (8 * c);
      }
      if (out.alpha()) {
        // Alpha is mixed by the same rule first, because the mixed colour is then premultiplied
        // with the new alpha.
        const uint32_t na = ((sv >> 24) * m[3] + (dv >> 24) * (256 - m[3])) >> 8;
        b[x] = multiplyColorChannels(r | 0xFF000000u, na);
      } else {
        b[x] = r | 0xFF000000u;
      }
    }
  }
}

void BitmapDataCore::copyChannel(PixelBuffer* dest, PixelBuffer* source, const SRECT& sourceRect, SPOINT destPoint,
                                 uint32_t sourceChannel, uint32_t destChannel) {
  SRECT s, d;
  if (!clipBoth(source, dest, sourceRect, destPoint, &s, &d)) return;
  Rows src(source), dst(source == dest ? nullptr : dest);
  Rows& out = source == dest ? src : dst;
  if (!src.ok() || !out.ok()) return;
  // Channel bits 1, 2, 4 and 8 stand for red, green, blue and alpha. Combined bits such as 3 have
  // no shift: as source they give a 0 byte, as destination they leave the pixel's channels alone.
  auto shiftOf = [](uint32_t channel) {
    switch (channel) {
      case 1: return 16;
      case 2: return 8;
      case 4: return 0;
      case 8: return 24;
      default: return -1;
    }
  };
  const int from = shiftOf(sourceChannel), to = shiftOf(destChannel);
  for (int32_t y = 0; y < s.ymax - s.ymin; ++y) {
    const uint32_t* a = src.row(s.ymin + y) + s.xmin;
    uint32_t* b = out.row(d.ymin + y) + d.xmin;
    for (int32_t x = 0; x < s.xmax - s.xmin; ++x) {
      const uint32_t sv = readStraight(a[x], src.alpha());
      const uint32_t byte = from < 0 ? 0 : (sv >> from) & 255;
      uint32_t dv = readStraight(b[x], out.alpha());
      // Putting 0x55 into green, shift 8, turns 0x80112233 into 0x80115533.
      if (to >= 0) dv = (dv & ~(0xFFu << to)) | (byte << to);
      // An opaque destination gets its alpha forced back to 255, so copying into its alpha has no
      // effect.
      b[x] = out.alpha() ? multiplyColorChannels(dv | 0xFF000000u, dv >> 24) : (dv | 0xFF000000u);
    }
  }
}

// The same seed, rectangle size and channels give the same pixels. Draws go red, green, blue,
// alpha for each pixel, row by row, and a channel that is switched off uses no draw, so changing
// the channels shifts all later values.
void BitmapDataCore::noise(PixelBuffer* buffer, const SRECT& rect, int32_t randomSeed, uint32_t low, uint32_t high,
                           uint32_t channels, bool grey) {
  Rows rows(buffer);
  if (!rows.ok()) return;
  SRECT r;
  rectIntersect(r, rect, SRECT{0, rows.width(), 0, rows.height()});
  if (r.isEmpty()) return;
  const uint32_t u = uint32_t(randomSeed);
  // Read as unsigned, so each negative seed lies above the limit and becomes 2147483646, while 0
  // becomes 1. All negative seeds therefore give the same noise.
  int32_t seed = u <= 1 ? 1 : u > 2147483646u ? 2147483646 : int32_t(u);
  // Both limits are included. This relies on low not being above high, and on high fitting a byte,
  // as the values are shifted into the pixel unmasked.
  const int32_t range = int32_t(high - low + 1);
  auto draw = [&] {
    seed = parkMiller(seed);
    // With limits 10 and 20 the range is 11; a seed of 16807 leaves 10 and yields 20.
    return uint32_t(seed % range) + low;
  };
  // Kept outside the loops: a colour that is never drawn stays 0 and alpha stays 255.
  uint32_t red = 0, green = 0, blue = 0, alpha = 255;
  const bool doAlpha = rows.alpha() && (channels & 8);
  for (int32_t y = r.ymin; y < r.ymax; ++y) {
    uint32_t* out = rows.row(y);
    for (int32_t x = r.xmin; x < r.xmax; ++x) {
      if (grey) {
        red = green = blue = draw();
      } else {
        if (channels & 1) red = draw();
        if (channels & 2) green = draw();
        if (channels & 4) blue = draw();
      }
      if (doAlpha) alpha = draw();
      const uint32_t v = 0xFF000000u | red << 16 | green << 8 | blue;
      out[x] = rows.alpha() ? multiplyColorChannels(v, alpha) : v;
    }
  }
}

namespace {
// Adds in 64 bits, so the test itself cannot overflow. The hit tests call it before they compute
// the far edge of a placed bitmap.
bool addFits(int32_t a, int32_t b) { return int64_t(a) + b <= INT32_MAX && int64_t(a) + b >= INT32_MIN; }
}  // namespace

bool BitmapDataCore::hitTestPoint(uint32_t alphaThreshold, SPOINT first, SPOINT point) const {
  const int32_t w = width(), h = height();
  if (!addFits(first.x, w) || !addFits(first.y, h)) return false;
  if (point.x < first.x || point.x > first.x + w || point.y < first.y || point.y > first.y + h) return false;
  if (!transparent()) return true;
  return getPixel32(point.x - first.x, point.y - first.y) > (alphaThreshold << 24);
}

// first is where the bitmap's top left corner lies, in the same coordinates as rect. An opaque
// bitmap is hit by any overlap; otherwise one pixel in the shared area with enough alpha is
// sufficient.
bool BitmapDataCore::hitTestRect(uint32_t alphaThreshold, SPOINT first, const SRECT& rect) const {
  const int32_t w = width(), h = height();
  if (!addFits(first.x, w) || !addFits(first.y, h)) return false;
  SRECT in;
  rectIntersect(in, rect, SRECT{first.x, first.x + w, first.y, first.y + h});
  if (in.isEmpty() || in.xmax <= in.xmin || in.ymax <= in.ymin) return false;
  if (!transparent()) return true;
  // With the threshold in the top byte, a pixel value at or above the limit means alpha at or
  // above the threshold; the colour bits below cannot change that.
  const uint32_t limit = alphaThreshold << 24;
  for (int32_t y = in.ymin; y < in.ymax; ++y)
    for (int32_t x = in.xmin; x < in.xmax; ++x)
      if (getPixel32(x - first.x, y - first.y) >= limit) return true;
  return false;
}

// The work depends on transparency. Two opaque bitmaps compare just their rectangles, one opaque
// bitmap serves as a rectangle for the other's test, and two transparent ones need a shared
// position where both reach their thresholds.
bool BitmapDataCore::hitTestBitmap(uint32_t firstThreshold, SPOINT first, const BitmapDataCore* other,
                                   uint32_t secondThreshold, SPOINT second) const {
  const int32_t w = width(), h = height(), ow = other->width(), oh = other->height();
  if (!addFits(first.x, w) || !addFits(first.y, h) || !addFits(second.x, ow) || !addFits(second.y, oh)) return false;
  const SRECT a{first.x, first.x + w, first.y, first.y + h};
  const SRECT b{second.x, second.x + ow, second.y, second.y + oh};
  const bool at = transparent(), bt = other->transparent();
  if (!at && !bt) return rectTouches(a, b);
  if (!at) return other->hitTestRect(secondThreshold, second, a);
  if (!bt) return hitTestRect(firstThreshold, first, b);
  SRECT in;
  rectIntersect(in, a, b);
  if (in.isEmpty()) return false;
  const uint32_t l1 = firstThreshold << 24, l2 = secondThreshold << 24;
  for (int32_t y = in.ymin; y < in.ymax; ++y)
    for (int32_t x = in.xmin; x < in.xmax; ++x)
      if (getPixel32(x - first.x, y - first.y) >= l1 && other->getPixel32(x - second.x, y - second.y) >= l2)
        return true;
  return false;
}

// Null stands for several outcomes: equal bitmaps, different sizes, missing pixels or a result
// that could not be made. Otherwise the new bitmap holds the differences, and equal pixels keep
// its initial fill.
BitmapDataCore* BitmapDataCore::compare(BitmapDataHost* host, BitmapDataCore* a, BitmapDataCore* b) {
  if (!a->pixels() || !b->pixels() || a->width() != b->width() || a->height() != b->height()) return nullptr;
  const bool aa = a->transparent(), ba = b->transparent();
  BitmapDataCore* result = nullptr;
  for (int32_t y = 0; y < a->height(); ++y) {
    for (int32_t x = 0; x < a->width(); ++x) {
      uint32_t pa = a->storedPixel(x, y), pb = b->storedPixel(x, y);
      if (!aa) pa |= 0xFF000000u;
      if (!ba) pb |= 0xFF000000u;
      if (pa == pb) continue;
      // Made at the first difference, so comparing equal bitmaps allocates nothing.
      if (!result) {
        result = createWithSize(host, a->width(), a->height(), true, 0, false);
        if (!result->isValid()) {
          result->release(nullptr);
          return nullptr;
        }
      }
      const uint32_t ua = unpremultiplyColor(pa), ub = unpremultiplyColor(pb);
      uint32_t v;
      // Colour differences take precedence and hide an alpha difference. Each channel is a minus b
      // modulo 256, so 0x10 - 0x20 gives 0xF0. If only alpha differs, 0x80 against 0x40 gives
      // 0x40FFFFFF.
      if ((ua & 0xFFFFFF) != (ub & 0xFFFFFF)) {
        v = 0xFF000000u | (((ua >> 16) - (ub >> 16)) & 255) << 16 | (((ua >> 8) - (ub >> 8)) & 255) << 8 |
            ((ua - ub) & 255);
      } else {
        v = (((ua >> 24) - (ub >> 24)) & 255) << 24 | 0xFFFFFF;
      }
      result->setPixel32(x, y, v);
    }
  }
  return result;
}

// Fills the tables in the order red, green, blue, alpha, counting straight colours. They are
// zeroed first, so missing pixels or an empty rectangle leave zeros and not old counts.
void BitmapDataCore::histogram(const SRECT& rect, double counts[4][256]) const {
  for (int c = 0; c < 4; ++c) std::fill_n(counts[c], 256, 0.0);
  if (!pixels()) return;
  SRECT r;
  rectIntersect(r, rect, SRECT{0, width(), 0, height()});
  if (r.isEmpty()) return;
  const bool alpha = transparent();
  for (int32_t y = r.ymin; y < r.ymax; ++y) {
    const uint32_t* p = row(y);
    for (int32_t x = r.xmin; x < r.xmax; ++x) {
      const uint32_t v = alpha ? unpremultiplyColor(p[x]) : p[x];
      counts[0][(v >> 16) & 255] += 1;
      counts[1][(v >> 8) & 255] += 1;
      counts[2][v & 255] += 1;
      counts[3][v >> 24] += 1;
    }
  }
}

// Decides whether a copy within one bitmap must go through a temporary. src is the clipped source
// and dst the clipped destination's corner. With one processor, a move from row 5 to row 4 may run
// in place, but one from row 4 to row 5 may not.
bool BitmapDataCore::sameCopyNeedsTemporary(const SRECT& src, SPOINT dst, int processors) {
  if (src.isEmpty()) return false;
  // 64-bit sums keep the overlap test and the pixel count from overflowing. The limit for banded
  // copies is strict: 256 by 256 pixels stay below it, 300 by 300 exceed it.
  const int64_t w = int64_t(src.xmax) - src.xmin, h = int64_t(src.ymax) - src.ymin;
  const bool overlaps = int64_t(dst.x) < src.xmax && int64_t(dst.x) + w > src.xmin && int64_t(dst.y) < src.ymax &&
                        int64_t(dst.y) + h > src.ymin;
  if (!overlaps) return false;
  // Rows are copied top down and left to right: a destination that follows
  // the source in that order overwrites pixels before they are read,
  // whether or not the point lies inside the source rectangle.
  if (dst.y > src.ymin || (dst.y == src.ymin && dst.x > src.xmin)) return true;
  // A banded copy runs rows in any order.
  return processors >= 2 && w * h > 65536;
}

// Copies a rectangle between bitmaps or within one. False means that the temporary could not be
// made; missing pixels or a fully clipped copy within one bitmap are a success with changed empty.
bool BitmapDataCore::copyPixels(BitmapDataCore* dest, BitmapDataCore* source, const SRECT& sourceRect,
                                SPOINT destPoint, PixelBuffer* alpha, SPOINT alphaPoint, bool mergeAlpha,
                                SRECT* changed) {
  changed->clear();
  PixelBuffer* src = source->pixels();
  PixelBuffer* dst = dest->pixels();
  if (!src || !dst) return true;
  BitmapDataHost* host = dest->host();
  std::unique_ptr<PixelBuffer> temp;
  SRECT from = sourceRect;
  SPOINT at = destPoint;
  if (source == dest) {
    SRECT s, d;
    if (!clipCopyRects(src->width(), src->height(), dst->width(), dst->height(), sourceRect, destPoint, &s, &d) ||
        s.isEmpty())
      return true;
    // The question is asked with the clipped rectangles, since clipping can remove an overlap that
    // the requested ones have.
    if (sameCopyNeedsTemporary(s, SPOINT{d.xmin, d.ymin}, host->processorCount())) {
      const int32_t w = s.xmax - s.xmin, h = s.ymax - s.ymin;
      temp = makeBuffer(host, w, h, src->format(), kCopyFlags);
      if (!temp->isValid()) return false;
      PixelCopier copier(src);
      SRECT out;
      copier.copyPixels(temp.get(), s, SPOINT{0, 0}, nullptr, nullptr, true, &out);
      // The alpha point moves with the clipped source.
      alphaPoint.x += s.xmin - sourceRect.xmin;
      // A source rectangle starting at -3 and clipped to 0 moves the alpha point by 3, so each
      // pixel keeps its own alpha sample.
      alphaPoint.y += s.ymin - sourceRect.ymin;
      // From here the temporary stands in for the source. It holds just the clipped part, so its
      // rectangle starts at 0 and the destination is the clipped corner, not the requested point.
      src = temp.get();
      from = SRECT{0, w, 0, h};
      at = SPOINT{d.xmin, d.ymin};
    }
  }
  PixelCopier copier(src);
  copier.copyPixels(dst, from, at, alpha, alpha ? &alphaPoint : nullptr, !mergeAlpha, changed, host->jobPool());
  return true;
}

}  // namespace tq
