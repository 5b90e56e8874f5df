/*
 * Executes TrueType bytecode that moves outline points onto the pixel grid. runFontProgram records
 * function definitions, runControlValueProgram then adjusts control values and the default
 * graphics state, and runGlyphProgram starts from that state for one outline. They enter
 * runProgram, which sets up a Context for execute; execute feeds opcodes to step, which re-enters
 * execute through callBody for function bodies. The stack, storage, control values and instruction
 * budget live in the shared HintingGlobals, while vectors, reference points and the error code
 * live in the Context. The first error ends the run. Distances are mostly 26.6 fixed point and
 * unit vectors 2.14.
 */
#include "text/fonts/glyphs/truetype_interpreter.h"

#include <cstring>
#include <initializer_list>

#include "text/fonts/base/fixed_math.h"
#include "text/fonts/glyphs/truetype_math.h"

namespace tq::fonts {

// Prepares the multiplication by 64 * n / d, which takes font units to 26.6. With n = 12 and d =
// 2048, one common factor of two is removed (6 / 1024), n becomes 384, and d is 2 to the 10th, so
// form 1 with shift 10 results; a value of 1000 then scales to (384000 + 512) >> 10 = 375.
void buildScaleFunction(ScaleFunction* f, int32_t n, int32_t d) {
  *f = ScaleFunction();
  // An unusable ratio becomes a factor of 0 in form 0, so later calls yield zero instead of
  // dividing by zero.
  if (d <= 0 || n < 0) {
    f->form = 0;
    f->factor = 0;
    return;
  }
  // Common factors of two are dropped to keep n small enough for the exact forms below; one such
  // factor is left in place.
  int32_t s = trailingZeros(uint32_t(n) | uint32_t(d));
  s = s > 1 ? s - 1 : 0;
  n >>= s;
  d >>= s;
  // The factor 64 goes into n while that cannot overflow 32 bits. For larger n it is taken out of
  // d instead, which loses low bits of d and may bring it to 0, hence the floor of 1.
  if (n < 0x2000000) {
    n <<= 6;
  } else {
    d >>= 6;
    if (d == 0) d = 1;
  }
  f->factor = divFix16(n, d);
  // Only a numerator below 2^15 gets an exact form, since its product with any 32-bit value stays
  // far inside 64 bits. Larger ones keep form 0 and the rounded 16.16 factor.
  if (n >= 32768) {
    f->form = 0;
    return;
  }
  f->numerator = n;
  f->denominator = d;
  int32_t k = log2Exact(uint32_t(d));
  if (k >= 0) {
    f->form = 1;
    f->shift = k;
  } else {
    f->form = 2;
  }
}

// The forms differ in how they round a half: form 1 adds half and shifts, so -1.5 becomes -1,
// while form 2 works on the magnitude and gives -2. The same ratio must therefore stay in the same
// form wherever results are compared.
int32_t applyScale(const ScaleFunction& f, int32_t v) {
  switch (f.form) {
    case 1:
      return int32_t((int64_t{v} * f.numerator + (f.denominator >> 1)) >> f.shift);
    case 2: {
      int64_t p = int64_t{v} * f.numerator;
      int64_t h = f.denominator >> 1;
      int64_t q = p >= 0 ? (p + h) / f.denominator : -((h - p) / f.denominator);
      return int32_t(q);
    }
    default:
      return mulFix16(v, f.factor);
  }
}

namespace {

template <typename Scale>
void scaleEach(const int32_t* in, int32_t* out, int32_t* copy, int32_t n, Scale scale) {
  // The copy is optional. Element i is read before anything is written at index i, so out may be
  // the same array as in.
  if (copy == nullptr) {
    for (int32_t i = 0; i < n; i++) out[i] = scale(in[i]);
  } else {
    for (int32_t i = 0; i < n; i++) out[i] = copy[i] = scale(in[i]);
  }
}

}  // namespace

void applyScaleArray(const ScaleFunction& f, const int32_t* in, int32_t* out, int32_t* copy, int32_t n) {
  // One form for the whole array (the per-value switch of applyScale).
  switch (f.form) {
    case 1: {
      const int64_t numerator = f.numerator, half = f.denominator >> 1;
      const int32_t shift = f.shift;
      // This must stay the same arithmetic as case 1 of applyScale, or points scaled as an array
      // would disagree with values scaled singly.
      scaleEach(in, out, copy, n, [=](int32_t v) { return int32_t((int64_t{v} * numerator + half) >> shift); });
      return;
    }
    case 2:
      scaleEach(in, out, copy, n, [&f](int32_t v) { return applyScale(f, v); });
      return;
    default: {
      const int32_t factor = f.factor;
      scaleEach(in, out, copy, n, [=](int32_t v) { return mulFix16(v, factor); });
      return;
    }
  }
}

int32_t scaleControlValue(const HintingGlobals& g, int32_t v) {
  return applyScale(g.cvtUsesY ? g.scaleY : g.scaleX, v);
}

namespace {

// State of one run. zones holds copies of the caller's records, but their array pointers still
// lead to the caller's coordinates, so point moves are visible outside. zp points into zones and
// zpNumber repeats the choice as a number; both must change together, because the tests for the
// twilight zone (number 0) read only zpNumber. The p, f and d vector pairs are the projection,
// freedom and dual projection vectors in 2.14.
struct Context {
  HintingGlobals* g;
  GraphicsState* gs;
  GlyphZone zones[2];
  GlyphZone* zp[3];
  int32_t zpNumber[3];
  int32_t pvx, pvy, fvx, fvy, dvx, dvy;
  // Dot product of projection and freedom vectors, refreshed by computeDot after either one
  // changes; freedomDelta divides by it.
  int32_t pdotf;
  int32_t top;
  int32_t rp0, rp1, rp2;
  int32_t loop;
  int32_t error;
  const uint8_t* code;
  // Bounds of the code being executed, which is a function body during a call. Jumps, skips and
  // inline data are checked against them, and so are the pattern tests.
  uint32_t start, end;
  int32_t jumpsLeft, callDepthLeft;
  // Cached result of computeProjectionScale. Code that changes the projection vector has to set it
  // back to 0.
  int32_t projectionScale;  // 16.16, 0 until computed
  int32_t flags;
  int32_t kind;  // 0 control value, 1 font, 2 glyph program
};

// Keeps the first error, so a later failure caused by it cannot hide it. The returned end position
// lets an opcode handler leave with one return statement and also stops the loop in execute.
inline uint32_t fail(Context* c, int32_t code) {
  if (c->error == 0) c->error = code;
  return c->end;
}

// ---- stack ----
inline bool need(Context* c, int32_t pops, int32_t pushes) {
  // The overflow test counts the pops first, so an opcode that takes two values and leaves one
  // works on a full stack.
  if (c->top < pops) {
    fail(c, kTtStackUnderflow);
    return false;
  }
  if (c->top - pops + pushes > c->g->stackSize) {
    fail(c, kTtStackOverflow);
    return false;
  }
  return true;
}
// pop and push do no checks of their own: a successful need with the right counts has to come
// first.
inline int32_t pop(Context* c) { return c->g->stack[--c->top]; }
inline void push(Context* c, int32_t v) { c->g->stack[c->top++] = v; }

// The bound is the capacity of the arrays and not the end of the last contour, so the extra points
// stored after the outline can be addressed too.
inline bool pointOk(Context* c, const GlyphZone* z, int32_t p) {
  if (p < 0 || p >= z->pointCapacity) {
    fail(c, kTtPointRange);
    return false;
  }
  return true;
}

// ---- vectors ----
int32_t project(const Context* c, int32_t dx, int32_t dy) {
  return ttAdd(mul2_14(dx, c->pvx), mul2_14(dy, c->pvy));
}
int32_t dualProject(const Context* c, int32_t dx, int32_t dy) {
  return ttAdd(mul2_14(dx, c->dvx), mul2_14(dy, c->dvy));
}

void computeDot(Context* c) {
  // The cast keeps the sum in 2.14, where 0x4000 is 1.0. A dot product under 1/16 (1024 / 16384)
  // means nearly perpendicular vectors; dividing by it would throw points far away, so it is
  // replaced by 1.0 with its sign, and exactly 0 becomes +1.0.
  int32_t dot = int16_t(mulVector2_14(c->pvx, c->fvx) + mulVector2_14(c->pvy, c->fvy));
  if (dot > -1024 && dot < 1024) dot = dot < 0 ? -0x4000 : 0x4000;
  c->pdotf = dot;
}

// The displacement along the freedom vector of a move by d along the
// projection vector.
void freedomDelta(const Context* c, int32_t d, int32_t* dx, int32_t* dy) {
  // With a dot product of 1.0 the move is simply d along the freedom vector. Otherwise d is
  // enlarged so that its projection is still d: for projection along x and freedom at 45 degrees
  // (11585, 11585), the dot is 11585 and d = 64 gives dx = dy = 64.
  if (c->pdotf == 0x4000) {
    *dx = mul2_14(d, c->fvx);
    *dy = mul2_14(d, c->fvy);
    return;
  }
  *dx = c->fvx == 0 ? 0 : c->fvx == c->pdotf ? d : mulDivRoundAway(d, c->fvx, c->pdotf);
  *dy = c->fvy == 0 ? 0 : c->fvy == c->pdotf ? d : mulDivRoundAway(d, c->fvy, c->pdotf);
}

// Moves a point by d measured along the projection vector. The touched bits (1 for x, 2 for y) are
// set even when d is 0, which is how an instruction can pin a point in place for doIup. The
// initial position is left alone.
void movePoint(Context* c, GlyphZone* z, int32_t p, int32_t d) {
  int32_t dx, dy;
  freedomDelta(c, d, &dx, &dy);
  if (c->fvx != 0) {
    z->x[p] = ttAdd(z->x[p], dx);
    z->touched[p] |= 1;
  }
  if (c->fvy != 0) {
    z->y[p] = ttAdd(z->y[p], dy);
    z->touched[p] |= 2;
  }
}

// Integer square root rounded down, found one binary digit at a time. For v = 10, bit 4 leaves a
// remainder of 6 and r = 4, then bit 1 fits 5 and gives r = 3. Zero falls through both loops and
// returns 0.
uint64_t isqrt64(uint64_t v) {
  uint64_t r = 0, bit = uint64_t{1} << 62;
  while (bit > v) bit >>= 2;
  while (bit != 0) {
    if (v >= r + bit) {
      v -= r + bit;
      r = (r >> 1) + bit;
    } else {
      r >>= 1;
    }
    bit >>= 2;
  }
  return r;
}

// (dx, dy) to a unit vector in 2.14, integer only: the components are
// brought to about 2^30 so that the quotient keeps its precision.
void normalise(int32_t dx, int32_t dy, int32_t* ox, int32_t* oy) {
  // Two coinciding points have no direction, so the x axis is used.
  if (dx == 0 && dy == 0) {
    *ox = 0x4000;
    *oy = 0;
    return;
  }
  int64_t x = dx, y = dy;
  uint64_t len;
  // Small vectors are scaled up by 2^k until their squared length needs 30 bits or more, and len
  // is the length at the same scale. For (3, 4), k ends at 28, len is 5 * 2^28, and the result is
  // 0.6 and 0.8, or 9830 and 13107 in 2.14.
  if (x >= -0x7FFF && x <= 0x7FFE && y >= -0x7FFF && y <= 0x7FFE) {
    uint64_t e = uint64_t(x * x + y * y);
    int32_t k = 15;
    while (e < (uint64_t{1} << 29)) {
      e *= 4;
      k++;
    }
    x *= int64_t{1} << k;
    y *= int64_t{1} << k;
    len = isqrt64(e << 30);
  } else {
    if (x >= -0x1FFFFFFF && x <= 0x1FFFFFFF && y >= -0x1FFFFFFF && y <= 0x1FFFFFFF) {
      // Doubling both components together keeps the direction and adds low bits before the squares
      // below are cut by 30 bits.
      while (x * 2 >= -0x1FFFFFFF && x * 2 <= 0x1FFFFFFF && y * 2 >= -0x1FFFFFFF && y * 2 <= 0x1FFFFFFF) {
        x *= 2;
        y *= 2;
      }
    }
    // |v|² / 2^30, then its root times 2^15: |v| itself.
    uint64_t e = uint64_t((x * x) >> 30) + uint64_t((y * y) >> 30);
    len = isqrt64(e << 30);
  }
  // Guards the division in the quotient.
  if (len == 0) len = 1;
  auto fractQuotient = [len](int64_t a) {
    // a·2^30 ÷ len rounded, a within ±2^31.
    __int128 n = (__int128)a * (int64_t{1} << 30);
    __int128 h = len / 2;
    __int128 q = n >= 0 ? (n + h) / len : -((-n + h) / len);
    return int64_t(q);
  };
  *ox = int16_t((fractQuotient(x) + 0x8000) >> 16);
  *oy = int16_t((fractQuotient(y) + 0x8000) >> 16);
}

// Scale of distances along the projection vector, 16.16: the axis ratio for an axis direction,
// otherwise the root of pvx² * ratioX² + pvy² * ratioY². With ratios 0.5 and 1.0 at 45 degrees
// that is the root of 0.625, about 0.79. Control values are stored without this scale, so readers
// multiply by it and writers divide.
int32_t computeProjectionScale(Context* c) {
  if (c->projectionScale != 0) return c->projectionScale;
  const HintingGlobals* g = c->g;
  int32_t s;
  if (c->pvy == 0) {
    s = g->ratioX;
  } else if (c->pvx == 0) {
    s = g->ratioY;
  } else {
    // The factor 4 lifts the 2.14 square of the component to 16.16.
    int64_t sx = mulFix16(4 * mulVector2_14(c->pvx, c->pvx), mulFix16(g->ratioX, g->ratioX));
    int64_t sy = mulFix16(4 * mulVector2_14(c->pvy, c->pvy), mulFix16(g->ratioY, g->ratioY));
    int64_t t = sx + sy;
    // The scale is capped at 1.0, which also keeps t << 14 within 32 bits.
    if (t > 0x10000) {
      s = 0x10000;
    } else {
      s = (sqrtFract(int32_t(t << 14)) + 0x2000) >> 14;
    }
  }
  // 0 marks an empty cache and would be a zero divisor in moveCvt, so the smallest result is 1.
  if (s == 0) s = 1;
  c->projectionScale = s;
  return s;
}

int32_t readCvt(Context* c, int32_t i) {
  // An index outside the table reads as 0 without an error. Opcodes that must reject such an index
  // test it before calling.
  if (i < 0 || i >= c->g->cvtCount) return 0;
  int32_t v = c->g->controlValues[i];
  if (c->kind == 1 || c->g->uniformScale) return v;
  return mulFix16(v, computeProjectionScale(c));
}

int32_t singleWidth(Context* c) {
  if (c->kind == 1 || c->g->uniformScale) return c->gs->singleWidthValue;
  return mulFix16(c->gs->singleWidthValue, computeProjectionScale(c));
}

// Adds delta as seen along the current projection: it is divided by the scale that readCvt
// multiplies with, so reading the entry back shows a change of about delta. The index is not
// checked here; doDelta does so first.
void moveCvt(Context* c, int32_t i, int32_t delta) {
  int32_t* v = &c->g->controlValues[i];
  if (c->kind == 1 || c->g->uniformScale) {
    *v = ttAdd(*v, delta);
  } else {
    *v = ttAdd(*v, divFix16(delta, computeProjectionScale(c)));
  }
}

// ---- rounding ----
int32_t roundWith(const Context* c, int32_t state, int32_t v, int32_t comp) {
  const GraphicsState* gs = c->gs;
  int64_t m = v >= 0 ? int64_t{v} + comp : -int64_t{v} + comp;
  int64_t r;
  switch (state) {
    case kRoundToGrid:
      r = (m + 32) & ~int64_t{63};
      break;
    case kRoundToHalfGrid:
      r = (m & ~int64_t{63}) + 32;
      break;
    case kRoundToDoubleGrid:
      r = (m + 16) & ~int64_t{31};
      break;
    case kRoundDownToGrid:
      r = m & ~int64_t{63};
      break;
    case kRoundUpToGrid:
      r = (m + 63) & ~int64_t{63};
      break;
    case kRoundOff:
      r = m;
      break;
    case kRoundSuper:
      // For a power-of-two period the mask floors to a whole number of periods. Phase is taken off
      // before and put back after, so the allowed values are phase plus multiples of the period.
      r = gs->phase + ((m + gs->threshold - gs->phase) & -int64_t{gs->period});
      break;
    default: {  // super round 45°
      // The 45 degree periods are not whole 26.6 values, so the distance is divided by the 2.14
      // period, the fraction of the quotient is dropped with -64, and the whole periods are
      // multiplied back.
      int32_t t = int16_t(int32_t(m + gs->threshold - gs->phase));
      int32_t w = ratio2_14(t, gs->period45 == 0 ? 1 : gs->period45);
      r = gs->phase + mul2_14(w & -64, gs->period45);
      break;
    }
  }
  int64_t out = v >= 0 ? r : -r;
  // Rounding must not flip the sign of a distance. With period 64, phase 0 and threshold -24, v =
  // 10 gives (10 - 24) & -64 = -64; the sign differs, so the phase, here 0, is returned. Half-grid
  // rounding falls back to 32, the other modes to 0.
  if (v != 0 && ((out < 0) != (v < 0) || out == 0)) {
    if ((out < 0) != (v < 0) && out != 0) {
      if (state == kRoundToHalfGrid) out = v < 0 ? -32 : 32;
      else if (state == kRoundSuper || state == kRoundSuper45) out = v < 0 ? -gs->phase : gs->phase;
      else out = 0;
    }
  } else if (v == 0 && out < 0) {
    out = state == kRoundToHalfGrid ? 32 : (state == kRoundSuper || state == kRoundSuper45) ? gs->phase : 0;
  }
  // The magnitude of the lowest 32-bit value, or a large comp, can leave the 32-bit range, so the
  // 64-bit result is clamped.
  if (out > INT32_MAX) out = INT32_MAX;
  if (out < INT32_MIN) out = INT32_MIN;
  return int32_t(out);
}

// In the oversampled modes a glyph program's decisions along an oversampled
// direction (x, or any diagonal) work on a grid of 1/16 pixel.
bool fineDirection(const Context* c) {
  const HintingGlobals* g = c->g;
  // Font and control value programs always use the whole-pixel grid, even in this render mode.
  if (c->kind != 2 || g->renderMode != 7) return false;
  if (c->pvx != 0 && c->pvy != 0) return true;
  if (c->pvy == 0) return g->oversamplingX != 1;
  return g->oversamplingY != 1;
}

// The modes of roundWith on a grid of 4 units, which is 64 / 16: to the grid, 5 becomes (5 + 2) &
// ~3 = 4 and 6 becomes 8. Changes to one function usually need the same change in the other.
int32_t roundFine(const Context* c, int32_t state, int32_t v, int32_t comp) {
  const GraphicsState* gs = c->gs;
  int64_t m = v >= 0 ? int64_t{v} + comp : -int64_t{v} + comp;
  int64_t r;
  switch (state) {
    case kRoundToGrid: r = (m + 2) & ~int64_t{3}; break;
    case kRoundToHalfGrid: r = (m & ~int64_t{3}) + 2; break;
    case kRoundToDoubleGrid: r = (m + 1) & ~int64_t{1}; break;
    case kRoundDownToGrid: r = m & ~int64_t{3}; break;
    case kRoundUpToGrid: r = (m + 3) & ~int64_t{3}; break;
    case kRoundOff: r = m; break;
    case kRoundSuper: {
      // Period, phase and threshold are stored in whole-pixel units, so the distance is enlarged
      // 16 times, rounded with them and reduced again.
      int64_t w = 16 * m;
      r = (gs->phase + ((w + gs->threshold - gs->phase) & -int64_t{gs->period})) / 16;
      break;
    }
    default: {
      int64_t w = 16 * m;
      int32_t t = int16_t(int32_t(w + gs->threshold - gs->phase));
      int32_t q = ratio2_14(t, gs->period45 == 0 ? 1 : gs->period45);
      r = (gs->phase + mul2_14(q & -64, gs->period45)) / 16;
      break;
    }
  }
  int64_t out = v >= 0 ? r : -r;
  if (v != 0 && out != 0 && (out < 0) != (v < 0)) {
    if (state == kRoundToHalfGrid) out = v < 0 ? -2 : 2;
    else if (state == kRoundSuper || state == kRoundSuper45) out = (v < 0 ? -gs->phase : gs->phase) / 16;
    else out = 0;
  }
  if (out > INT32_MAX) out = INT32_MAX;
  if (out < INT32_MIN) out = INT32_MIN;
  return int32_t(out);
}

int32_t roundValue(const Context* c, int32_t v, int32_t comp) {
  if (fineDirection(c)) return roundFine(c, c->gs->roundState, v, comp);
  return roundWith(c, c->gs->roundState, v, comp);
}

// The cut-in test and the minimum distance, 16 times finer in a fine
// direction.
bool beyondCutIn(const Context* c, int64_t diff) {
  // The difference comes in as 64 bits, so neither the negation nor the factor 16 can overflow.
  // With a cut-in of 68, a difference of 60 is within it on the normal grid, but in a fine
  // direction 5 is already beyond it, since 5 * 16 = 80.
  if (diff < 0) diff = -diff;
  if (fineDirection(c)) diff *= 16;
  return diff > c->gs->controlValueCutIn;
}
int32_t minimumDistance(const Context* c) {
  return fineDirection(c) ? c->gs->minimumDistance / 16 : c->gs->minimumDistance;
}

// The bytes being executed (the glyph program or the running function
// body) equal pattern.
bool streamIs(const Context* c, std::initializer_list<uint8_t> pattern) {
  // The length has to match exactly, so a body that merely contains the pattern is not recognised.
  // During a call start and end are those of the function body, so a function can match whatever
  // program called it.
  if (c->end - c->start != pattern.size()) return false;
  return std::memcmp(c->code + c->start, pattern.begin(), pattern.size()) == 0;
}
bool streamStartsWith(const Context* c, std::initializer_list<uint8_t> pattern, uint32_t minimum) {
  if (c->end - c->start < minimum || c->end - c->start < pattern.size()) return false;
  return std::memcmp(c->code + c->start, pattern.begin(), pattern.size()) == 0;
}

// A projection with a component along an axis of oversampling 1 makes
// whole-pixel hints (flag 0x800).
void noteFullPixel(Context* c) {
  const HintingGlobals* g = c->g;
  if (c->kind != 2 || g->renderMode != 7) return;
  if ((c->pvx != 0 && g->oversamplingX == 1) || (c->pvy != 0 && g->oversamplingY == 1)) c->flags |= 0x800;
}
bool isHorizontalPhantom(const Context* c, const GlyphZone* z, int32_t p) {
  // Comparing pointers works because zp always points into c->zones. The two points in question
  // are stored directly after the last contour point; without contours there are none to find.
  if (z != &c->zones[1] || z->contourCount <= 0) return false;
  int32_t n = z->contourEnd[z->contourCount - 1] + 1;
  return p == n || p == n + 1;
}

// Unpacks the operand: bits 7-6 choose the period, bits 5-4 the phase in quarters of it, bits 3-0
// the threshold in eighths. For 0x48 the period is 64, the phase 0 and the threshold (64 * 4 + 4)
// >> 3 = 32, which behaves like rounding to the grid.
void setSuperRound(Context* c, int32_t n, bool is45) {
  GraphicsState* gs = c->gs;
  int32_t period;
  if (is45) {
    // Two forms of the same periods: k45 in 2.14 for the rounding itself, k26 in 26.6 for deriving
    // phase and threshold.
    static const int32_t k45[4] = {5795, 11591, 23182, 999};
    static const int32_t k26[4] = {23, 45, 91, 4};
    gs->period45 = k45[(n >> 6) & 3];
    period = k26[(n >> 6) & 3];
  } else {
    static const int32_t kp[4] = {32, 64, 128, 999};
    period = kp[(n >> 6) & 3];
  }
  gs->period = period;
  switch ((n >> 4) & 3) {
    case 0: gs->phase = 0; break;
    case 1: gs->phase = (period + 2) >> 2; break;
    case 2: gs->phase = (period + 1) >> 1; break;
    default: gs->phase = (3 * period + 2) >> 2; break;
  }
  int32_t t = n & 15;
  // A threshold field of 0 means just under a full period, so every distance not already on a step
  // goes up to the next one.
  gs->threshold = t == 0 ? period - 1 : (period * (t - 4) + 4) >> 3;
  gs->roundState = is45 ? kRoundSuper45 : kRoundSuper;
}

// ---- skipping inline data ----
// Returns the length of the instruction at pos (opcode included), or 0 when
// its inline data runs past the end.
uint32_t instructionLength(const uint8_t* code, uint32_t pos, uint32_t end) {
  uint8_t op = code[pos];
  uint64_t len = 1;
  // The counted pushes carry a count byte and then bytes or two-byte words: 0x41 with a count of 3
  // is 2 + 6 = 8 bytes long. The other pushes encode the count in the opcode, so 0xB1 is 3 bytes
  // long and 0xB9 is 5.
  if (op == 0x40 || op == 0x41) {
    if (pos + 1 >= end) return 0;
    len = 2 + uint64_t{code[pos + 1]} * (op == 0x41 ? 2 : 1);
  } else if (op >= 0xB0 && op <= 0xB7) {
    len = 1 + (op - 0xB0 + 1);
  } else if (op >= 0xB8 && op <= 0xBF) {
    len = 1 + 2 * (op - 0xB8 + 1);
  }
  if (pos + len > end) return 0;
  return uint32_t(len);
}

uint32_t execute(Context* c, const uint8_t* code, uint32_t start, uint32_t end);

// Calls a definition body of program p at [offset, offset + length).
void callBody(Context* c, int32_t program, int32_t offset, uint32_t length, int64_t count) {
  const HintingGlobals* g = c->g;
  // Definitions can only come from the control value program (0) or the font program (1), since
  // step refuses them in a glyph program. Any other number marks an entry without a definition.
  if (program != 0 && program != 1) {
    fail(c, kTtFunctionUndefined);
    return;
  }
  // A budget of N allows N - 1 nested calls. The counter is put back on each way out, so it limits
  // depth and not the number of calls.
  if (--c->callDepthLeft <= 0) {
    c->callDepthLeft++;
    fail(c, kTtCallDepth);
    return;
  }
  // execute overwrites code, start and end with those of the body, so the caller's values are
  // saved here and restored below, after errors as well.
  const uint8_t* saveCode = c->code;
  uint32_t saveStart = c->start, saveEnd = c->end;
  const uint8_t* body = g->programs[program];
  uint32_t bodyEnd = uint32_t(offset) + length;
  if (body == nullptr || bodyEnd > g->programLengths[program]) {
    fail(c, kTtFunctionUndefined);
  } else {
    for (int64_t i = 0; i < count && c->error == 0; i++) {
      // Each iteration costs one instruction, so that a loop over an empty
      // body cannot run for billions of rounds.
      if (i > 0 && --c->g->instructionsLeft <= 0) {
        fail(c, kTtInstructionBudget);
        break;
      }
      execute(c, body, uint32_t(offset), bodyEnd);
    }
  }
  c->code = saveCode;
  c->start = saveStart;
  c->end = saveEnd;
  c->callDepthLeft++;
}

// Skips forward from pos to after the matching ELSE/EIF (or EIF only when
// elseOk is false). Returns the position after it, or fails.
uint32_t skipConditional(Context* c, uint32_t pos, bool elseOk) {
  // Lengths of the instructions with fixed lengths (0 for NPUSHB/NPUSHW),
  // so that most of a skipped block costs a lookup per instruction.
  static constexpr auto kLength = [] {
    struct Table {
      uint8_t v[256] = {};
    } t;
    for (uint32_t op = 0; op < 256; op++) {
      t.v[op] = op == 0x40 || op == 0x41 ? 0
                : op >= 0xB0 && op <= 0xB7 ? uint8_t(1 + (op - 0xB0 + 1))
                : op >= 0xB8 && op <= 0xBF ? uint8_t(1 + 2 * (op - 0xB8 + 1))
                                          : 1;
    }
    return t;
  }();
  int32_t depth = 0;
  const uint8_t* code = c->code;
  const uint32_t end = c->end;
  while (pos < end) {
    uint8_t op = code[pos];
    uint32_t len = kLength.v[op];
    // The table gives 0 for the counted pushes and cannot see the end of the code, so both cases
    // go through the full check.
    if (len == 0 || pos + len > end) len = instructionLength(code, pos, end);
    if (len == 0) return fail(c, kTtInlineDataPastEnd);
    // Inner IFs raise the depth, so only an ELSE or EIF at the level of the starting IF ends the
    // skip. An ELSE that is reached by running the true branch passes elseOk as false and goes on
    // to EIF.
    if (op == 0x58) {
      depth++;
    } else if (op == 0x59) {
      if (depth == 0) return pos + 1;
      depth--;
    } else if (op == 0x1B && depth == 0 && elseOk) {
      return pos + 1;
    }
    pos += len;
  }
  return fail(c, kTtIfUnterminated);
}

// Scans a definition body from pos to its ENDF; returns its length.
bool scanDefinition(Context* c, uint32_t pos, uint32_t* length, uint32_t* next) {
  uint32_t p = pos;
  // The scan goes instruction by instruction, because a 0x2D inside pushed data is not an ENDF.
  // The length leaves the ENDF out, so a call simply runs until the body's end and never executes
  // it.
  while (p < c->end) {
    if (c->code[p] == 0x2D) {
      *length = p - pos;
      *next = p + 1;
      return true;
    }
    uint32_t len = instructionLength(c->code, p, c->end);
    if (len == 0) {
      fail(c, kTtInlineDataPastEnd);
      return false;
    }
    p += len;
  }
  *length = c->end - pos;
  fail(c, kTtDefinitionUnterminated);
  return false;
}

bool zoneOk(Context* c, int32_t z) {
  if (z != 0 && z != 1) {
    fail(c, kTtZoneRange);
    return false;
  }
  return true;
}

// The initial distance of p1 (zone a) from p2 (zone b) along the dual
// projection by the three-way rule.
int32_t initialDistance(Context* c, GlyphZone* za, int32_t p1, GlyphZone* zb, int32_t p2, bool twilight) {
  const HintingGlobals* g = c->g;
  // The twilight zone is measured in its scaled initial positions, as is everything when
  // measureScaled is set.
  if (twilight || g->measureScaled) {
    return dualProject(c, ttSub(za->initialX[p1], zb->initialX[p2]), ttSub(za->initialY[p1], zb->initialY[p2]));
  }
  int32_t ux = ttSub(za->unscaledX[p1], zb->unscaledX[p2]);
  int32_t uy = ttSub(za->unscaledY[p1], zb->unscaledY[p2]);
  // With one scale for both axes the projection is done in font units and scaled once, so only the
  // final distance is rounded to 26.6. With different scales each axis must be scaled before
  // projecting, or the direction would be wrong.
  if (g->uniformScale) return scaleControlValue(*g, dualProject(c, ux, uy));
  const ScaleFunction& sx = g->elementScaled ? g->elementScaleX : g->scaleX;
  const ScaleFunction& sy = g->elementScaled ? g->elementScaleY : g->scaleY;
  return dualProject(c, applyScale(sx, ux), applyScale(sy, uy));
}

// Sets a vector to the direction from p2 to p1, turned by 90 degrees counterclockwise when the low
// opcode bit is set: (x, y) becomes (-y, x). The dual variant derives a second vector from the
// initial positions. On a stack or range error the outputs stay as they were and the error is set.
void setVectorFromPoints(Context* c, uint8_t op, int32_t* vx, int32_t* vy, bool dual) {
  if (!need(c, 2, 0)) return;
  int32_t p2 = pop(c), p1 = pop(c);
  GlyphZone* z2 = c->zp[2];
  GlyphZone* z1 = c->zp[1];
  if (!pointOk(c, z2, p2) || !pointOk(c, z1, p1)) return;
  int32_t dx = ttSub(z1->x[p1], z2->x[p2]);
  int32_t dy = ttSub(z1->y[p1], z2->y[p2]);
  int32_t ox, oy;
  normalise(dx, dy, &ox, &oy);
  if (op & 1) {
    int32_t t = ox;
    ox = -oy;
    oy = t;
  }
  *vx = ox;
  *vy = oy;
  if (dual) {
    dx = ttSub(z1->initialX[p1], z2->initialX[p2]);
    dy = ttSub(z1->initialY[p1], z2->initialY[p2]);
    normalise(dx, dy, &ox, &oy);
    if (op & 1) {
      int32_t t = ox;
      ox = -oy;
      oy = t;
    }
    c->dvx = ox;
    c->dvy = oy;
  }
}

// Snaps a distance to the single width when it is closer than the cut-in, keeping its sign: with
// width 100 and cut-in 20, -90 becomes -100. A cut-in of 0 switches this off.
void applySingleWidth(Context* c, int32_t* d) {
  if (c->gs->singleWidthCutIn == 0) return;
  int32_t sw = singleWidth(c);
  int32_t target = *d >= 0 ? sw : ttNeg(sw);
  int64_t diff = int64_t{*d} - target;
  if (diff < 0) diff = -diff;
  if (diff < c->gs->singleWidthCutIn) *d = target;
}

// Pops loop-count points of zone 2 and moves each by (dx, dy) along the
// freedom vector's axes, marking them touched; false when the stack runs
// dry or a point is out of range (the error is already set).
bool shiftLoopPoints(Context* c, int32_t dx, int32_t dy) {
  GlyphZone* z = c->zp[2];
  // The loop count serves one instruction only, so it is back at 1 even if a pop fails. Zero or a
  // negative count moves nothing.
  int32_t count = c->loop;
  c->loop = 1;
  for (int32_t i = 0; i < count; i++) {
    if (!need(c, 1, 0)) return false;
    int32_t p = pop(c);
    if (!pointOk(c, z, p)) return false;
    if (c->fvx != 0) {
      z->x[p] = ttAdd(z->x[p], dx);
      z->touched[p] |= 1;
    }
    if (c->fvy != 0) {
      z->y[p] = ttAdd(z->y[p], dy);
      z->touched[p] |= 2;
    }
  }
  return true;
}

// Adds comp to the magnitude of d but stops at zero: -10 with comp 4 gives -14, and 3 with comp -5
// gives 0, not -2.
int32_t compensate(int32_t d, int32_t comp) {
  if (d >= 0) {
    int64_t r = int64_t{d} + comp;
    return r < 0 ? 0 : r > INT32_MAX ? INT32_MAX : int32_t(r);
  }
  int64_t r = int64_t{d} - comp;
  return r > 0 ? 0 : r < INT32_MIN ? INT32_MIN : int32_t(r);
}

// The two halves of the IUP interpolation between touched points.
void interpolateRange(Context* c, GlyphZone* z, bool xAxis, int32_t from, int32_t to, int32_t ref1, int32_t ref2,
                      int32_t ctrStart, int32_t ctrEnd) {
  int32_t* cur = xAxis ? z->x : z->y;
  int32_t* init = xAxis ? z->initialX : z->initialY;
  // Proportions come from the unscaled outline where possible, because the initial positions have
  // already been rounded to 26.6.
  int32_t* refs = c->g->measureScaled ? init : (xAxis ? z->unscaledX : z->unscaledY);
  // Points strictly between from and to (cyclically within the contour).
  int32_t lo = ref1, hi = ref2;
  if (refs[ref1] > refs[ref2] || (refs[ref1] == refs[ref2])) {
    // Of two equal references the second in contour order is the lower.
    lo = ref2;
    hi = ref1;
  }
  int64_t loInit = init[lo], hiInit = init[hi];
  int64_t loCur = cur[lo], hiCur = cur[hi];
  int64_t loDelta = loCur - loInit, hiDelta = hiCur - hiInit;
  int64_t span = int64_t{refs[hi]} - refs[lo];
  int64_t curDist = hiCur - loCur;
  if (loInit > hiInit) {
    // The initial order disagrees with the reference order: shift by ends.
  }
  int32_t p = from;
  int32_t count = ctrEnd - ctrStart + 1;
  // The count limits the walk to one lap of the contour, and p wraps from the last point to the
  // first.
  for (int32_t i = 0; i < count; i++) {
    p = p == ctrEnd ? ctrStart : p + 1;
    if (p == to) break;
    int64_t j = init[p];
    int64_t v;
    // Equal reference coordinates leave nothing to divide by, so the points take the shift of the
    // second reference.
    if (span == 0) {
      v = j + (cur[ref2] - int64_t{init[ref2]});
    } else if (j <= loInit) {
      v = j + loDelta;
    } else if (j >= hiInit) {
      v = j + hiDelta;
    } else {
      int64_t rel = int64_t{refs[p]} - refs[lo];
      // Long spans use a 16.16 ratio, short ones a direct division. With references 0 and 100 now
      // at 0 and 128, a point at 25 goes to (3200 + 50) / 100 = 32.
      if (span > 0x7FFF || curDist > 0x7FFF || curDist < -0x7FFF) {
        v = loCur + mulFix16(int32_t(rel), divFix16(int32_t(curDist), int32_t(span)));
      } else {
        v = loCur + (rel * curDist + span / 2) / span;
      }
    }
    cur[p] = int32_t(v);
  }
}

// Works contour by contour along a whole axis and pays no attention to the freedom vector. The
// touched bits decide what stays, and they are not changed, so points after the last contour and
// contours without a touched point keep their coordinates.
void doIup(Context* c, bool xAxis) {
  GlyphZone* z = c->zp[2];
  if (c->kind == 0 && z != &c->zones[0]) {
    fail(c, kTtZoneNotAllowed);
    return;
  }
  uint8_t mask = xAxis ? 1 : 2;
  int32_t* cur = xAxis ? z->x : z->y;
  int32_t* init = xAxis ? z->initialX : z->initialY;
  for (int32_t k = 0; k < z->contourCount; k++) {
    int32_t s = z->contourStart[k], e = z->contourEnd[k];
    if (e < s || e >= z->pointCapacity) continue;
    int32_t first = -1;
    for (int32_t p = s; p <= e; p++) {
      if (z->touched[p] & mask) {
        first = p;
        break;
      }
    }
    if (first < 0) continue;
    int32_t prev = first;
    bool any = false;
    for (int32_t p = first + 1; p <= e; p++) {
      if (z->touched[p] & mask) {
        // Neighbouring touched points have nothing between them.
        if (p > prev + 1) interpolateRange(c, z, xAxis, prev, p, prev, p, s, e);
        prev = p;
        any = true;
      }
    }
    // The proportional method needs two references, so a single touched point is handled apart.
    if (!any && prev == first) {
      // One touched point: shift every point like it.
      int64_t d = int64_t{cur[first]} - init[first];
      for (int32_t p = s; p <= e; p++) {
        if (p != first) cur[p] = int32_t(init[p] + d);
      }
      continue;
    }
    // The wrap-around pair (last touched to the first).
    interpolateRange(c, z, xAxis, prev, first, prev, first, s, e);
  }
}

// ---- the opcodes ----
uint32_t step(Context* c, uint32_t pos, uint8_t op);

// Runs code from start until its end, a failure, or an empty budget. It replaces code, start and
// end in the Context without restoring them; callBody does that for its caller.
uint32_t execute(Context* c, const uint8_t* code, uint32_t start, uint32_t end) {
  c->code = code;
  c->start = start;
  c->end = end;
  uint32_t pos = start;
  while (pos < c->end && c->error == 0) {
    uint8_t op = code[pos++];
    // The budget sits in the globals and is not refilled anywhere in these functions, so the
    // caller must set it before a run. Function bodies draw on the same budget.
    if (--c->g->instructionsLeft <= 0) {
      c->g->instructionsLeft = 0;
      fail(c, kTtInstructionBudget);
      break;
    }
    // The font program may only push values and define functions or instructions. Anything else
    // ends it, so calls and point moves cannot occur there.
    if (c->kind == 1 && op != 0x2C && op != 0x89 && op != 0x40 && op != 0x41 && (op < 0xB0 || op > 0xBF)) {
      fail(c, kTtFontProgramOpcode);
      break;
    }
    pos = step(c, pos, op);
  }
  return pos;
}

// Calls function f count times. An undefined function is an error even with a count of 0 or less,
// for which nothing is run.
uint32_t doCall(Context* c, uint32_t pos, int32_t f, int64_t count) {
  if (f < 0 || f >= c->g->functionDefCount) return fail(c, kTtFunctionRange);
  const FunctionDef& d = c->g->functionDefs[f];
  if (d.program != 0 && d.program != 1) return fail(c, kTtFunctionUndefined);
  const uint8_t* code = c->code;
  uint32_t start = c->start, end = c->end;
  if (count >= 1) callBody(c, d.program, d.offset, d.length, count);
  c->code = code;
  c->start = start;
  c->end = end;
  return c->error ? c->end : pos;
}

uint32_t doJump(Context* c, uint32_t pos, int32_t offset) {
  if (--c->jumpsLeft <= 0) return fail(c, kTtJumpBudget);
  // pos is already past the opcode, so 1 comes off to count the offset from the jump instruction:
  // a jump at 10 with offset 5 lands on 15. The 64-bit sum cannot wrap.
  int64_t target = int64_t{pos} - 1 + offset;
  if (target < int64_t{c->start}) return fail(c, kTtJumpBeforeStart);
  // A target at or beyond the end finishes the current program or function body normally, while
  // one before its start is an error.
  if (target >= int64_t{c->end}) return c->end;
  return uint32_t(target);
}

uint32_t doDelta(Context* c, uint32_t pos, uint8_t op) {
  if (!need(c, 1, 0)) return c->end;
  int32_t n = pop(c);
  // Each entry takes two stack slots, and the 64-bit product keeps a huge n from passing the test
  // by wrapping.
  if (n < 0 || int64_t{n} * 2 > c->top) return fail(c, kTtStackUnderflow);
  int32_t base = c->top - 2 * n;
  bool isPoint = op == 0x5D || op == 0x71 || op == 0x72;
  int32_t which = op == 0x5D || op == 0x73 ? 0 : (op == 0x71 || op == 0x74) ? 16 : 32;
  int32_t s = c->g->pixelsPerEm;
  if (!c->g->uniformScale) s = mulFix16(s, computeProjectionScale(c));
  // Each of the three opcodes per kind covers 16 sizes, starting 0, 16 or 32 above the delta base.
  // Outside that range the entries are only removed from the stack.
  int32_t rel = s - (c->gs->deltaBase + which);
  if (rel >= 0 && rel <= 15) {
    // Pair i (0 = deepest): argument below its point or index.
    auto arg = [&](int32_t i) { return c->g->stack[base + 2 * i]; };
    auto target = [&](int32_t i) { return c->g->stack[base + 2 * i + 1]; };
    // An argument holds the relative size in its upper bits and the step in its low four. With
    // delta base 9, shift 3 and size 14, the key is 5 << 4 = 0x50; argument 0x5A matches with
    // nibble 10, step 3, and moves by 192 >> 3 = 24, or 3/8 pixel.
    int32_t key = rel << 4;
    int32_t at = 0;
    int32_t stepLen = (n / 2) & ~1;
    // Jumps ahead in shrinking strides, relying on arguments sorted by size. It moves only onto
    // entries below the key, so the first matching entry is never passed over.
    while (stepLen >= 2) {
      if (at + stepLen < n && (arg(at + stepLen) & ~15) < key) at += stepLen;
      if (stepLen < 4) break;
      stepLen /= 2;
    }
    for (int32_t i = at; i < n && c->error == 0; i++) {
      int32_t a = arg(i);
      int32_t k = a & ~15;
      if (k > key) break;
      if (k != key) continue;
      int32_t nib = a & 15;
      // The nibble has no code for zero: 0 to 7 stand for -8 to -1, and 8 to 15 for 1 to 8.
      int32_t stepV = nib < 8 ? nib - 8 : nib - 7;
      int32_t amount = int32_t(uint32_t(stepV) << 6) >> c->gs->deltaShift;
      int32_t t = target(i);
      if (isPoint) {
        if (!pointOk(c, c->zp[0], t)) break;
        // In this render mode point deltas are ignored in a fine direction, and elsewhere when
        // they are smaller than a pixel. Control value deltas still apply.
        if (c->g->renderMode == 7 && c->kind == 2 && fineDirection(c)) continue;
        if (c->g->renderMode == 7 && c->kind != 1 && amount > -64 && amount < 64) continue;
        movePoint(c, c->zp[0], t, amount);
      } else {
        if (t < 0 || t >= c->g->cvtCount) {
          fail(c, kTtCvtRange);
          break;
        }
        moveCvt(c, t, amount);
      }
    }
  }
  // All pairs leave the stack together, whether or not they were used.
  c->top = base;
  return c->error ? c->end : pos;
}

// Executes one opcode. pos is the position just after it, and the result is where to go on. A
// handler checks the stack before popping and the point numbers before touching coordinates; after
// a failure it returns c->end. Operands come off in reverse order of pushing, so the first pop is
// the last one pushed.
uint32_t step(Context* c, uint32_t pos, uint8_t op) {
  HintingGlobals* g = c->g;
  GraphicsState* gs = c->gs;
  switch (op) {
    case 0x00: case 0x01: case 0x02: case 0x03: case 0x04: case 0x05: {
      int32_t vx = (op & 1) ? 0x4000 : 0, vy = (op & 1) ? 0 : 0x4000;  // [1] is x
      // Opcodes 0 and 1 set both vectors, 2 and 3 the projection only, 4 and 5 the freedom only.
      // The dual vector follows the projection vector so that initial distances are measured the
      // same way.
      if (op <= 0x03) {
        c->pvx = c->dvx = vx;
        c->pvy = c->dvy = vy;
        c->projectionScale = 0;
      }
      if (op <= 0x01 || op >= 0x04) {
        c->fvx = vx;
        c->fvy = vy;
      }
      computeDot(c);
      return pos;
    }
    case 0x06: case 0x07:
      setVectorFromPoints(c, op, &c->pvx, &c->pvy, false);
      // Unlike 0x86 and 0x87, which take the dual vector from the initial outline, this form
      // copies the projection vector.
      c->dvx = c->pvx;
      c->dvy = c->pvy;
      c->projectionScale = 0;
      computeDot(c);
      return c->error ? c->end : pos;
    case 0x08: case 0x09:
      setVectorFromPoints(c, op, &c->fvx, &c->fvy, false);
      computeDot(c);
      return c->error ? c->end : pos;
    case 0x86: case 0x87:
      setVectorFromPoints(c, op, &c->pvx, &c->pvy, true);
      c->projectionScale = 0;
      computeDot(c);
      return c->error ? c->end : pos;
    case 0x0A: case 0x0B: {
      if (!need(c, 2, 0)) return c->end;
      // The components are used as given, as signed 16-bit values, without being brought to unit
      // length.
      int32_t y = int16_t(pop(c)), x = int16_t(pop(c));
      if (op == 0x0A) {
        c->pvx = c->dvx = x;
        c->pvy = c->dvy = y;
        c->projectionScale = 0;
      } else {
        c->fvx = x;
        c->fvy = y;
      }
      computeDot(c);
      return pos;
    }
    case 0x0C: case 0x0D:
      if (!need(c, 0, 2)) return c->end;
      push(c, op == 0x0C ? c->pvx : c->fvx);
      push(c, op == 0x0C ? c->pvy : c->fvy);
      return pos;
    case 0x0E:
      c->fvx = c->pvx;
      c->fvy = c->pvy;
      computeDot(c);
      return pos;
    case 0x0F: {  // ISECT
      if (!need(c, 5, 0)) return c->end;
      int32_t b1 = pop(c), b0 = pop(c), a1 = pop(c), a0 = pop(c), p = pop(c);
      GlyphZone *z0 = c->zp[0], *z1 = c->zp[1], *z2 = c->zp[2];
      if (!pointOk(c, z0, b0) || !pointOk(c, z0, b1) || !pointOk(c, z1, a0) || !pointOk(c, z1, a1) ||
          !pointOk(c, z2, p))
        return c->end;
      int32_t ax = ttSub(z1->x[a1], z1->x[a0]), ay = ttSub(z1->y[a1], z1->y[a0]);
      int32_t bx = ttSub(z0->x[b1], z0->x[b0]), by = ttSub(z0->y[b1], z0->y[b0]);
      int32_t a0x = z1->x[a0], a0y = z1->y[a0], b0x = z0->x[b0], b0y = z0->y[b0];
      // The intersection is placed outright on both axes, without regard to the freedom vector, so
      // both touched bits are set.
      z2->touched[p] |= 3;
      int64_t B, A;
      // B / A is how far along line a the crossing lies, as a fraction of (ax, ay). For a from (0,
      // 0) to (64, 64) and a horizontal b at y = 32, B = -32 and A = -64, so the point lands on
      // (32, 32). The axis-parallel cases avoid a division.
      if (by == 0) {
        if (ax == 0) {
          z2->x[p] = a0x;
          z2->y[p] = b0y;
          return pos;
        }
        B = int64_t{a0y} - b0y;
        A = -int64_t{ay};
      } else if (bx == 0) {
        if (ay == 0) {
          z2->x[p] = b0x;
          z2->y[p] = a0y;
          return pos;
        }
        B = int64_t{a0x} - b0x;
        A = -int64_t{ax};
      } else if ((bx < 0 ? -int64_t{bx} : bx) < (by < 0 ? -int64_t{by} : by)) {
        B = int64_t{mulDivRoundAway(ttSub(a0y, b0y), bx, by)} + (int64_t{b0x} - a0x);
        A = int64_t{ax} - mulDivRoundAway(ay, bx, by);
      } else {
        B = (int64_t{a0y} - b0y) - mulDivRoundAway(ttSub(a0x, b0x), by, bx);
        A = -int64_t{ay} + mulDivRoundAway(ax, by, bx);
      }
      int32_t A32 = int32_t(A), B32 = int32_t(B);
      if (A32 != 0) {
        z2->x[p] = ttAdd(a0x, mulDivRoundAway(ax, B32, A32));
        z2->y[p] = ttAdd(a0y, mulDivRoundAway(ay, B32, A32));
      } else {
        // Parallel lines have no crossing, so the point goes to the average of the two midpoints.
        z2->x[p] = int32_t((int64_t{b0x} + (bx >> 1) + a0x + (ax >> 1)) >> 1);
        z2->y[p] = int32_t((int64_t{b0y} + (by >> 1) + a0y + (ay >> 1)) >> 1);
      }
      return pos;
    }
    case 0x10: case 0x11: case 0x12: {
      if (!need(c, 1, 0)) return c->end;
      // The number is stored unchecked; the instructions that use a reference point test it
      // against the zone current at that time.
      int32_t v = pop(c);
      (op == 0x10 ? c->rp0 : op == 0x11 ? c->rp1 : c->rp2) = v;
      return pos;
    }
    case 0x13: case 0x14: case 0x15: case 0x16: {
      if (!need(c, 1, 0)) return c->end;
      int32_t z = pop(c);
      if (!zoneOk(c, z)) return c->end;
      if (op == 0x16) {
        for (int i = 0; i < 3; i++) {
          c->zp[i] = &c->zones[z];
          c->zpNumber[i] = z;
        }
      } else {
        c->zp[op - 0x13] = &c->zones[z];
        c->zpNumber[op - 0x13] = z;
      }
      return pos;
    }
    case 0x17:
      if (!need(c, 1, 0)) return c->end;
      c->loop = pop(c);
      return pos;
    case 0x18: gs->roundState = kRoundToGrid; return pos;
    case 0x19: gs->roundState = kRoundToHalfGrid; return pos;
    case 0x3D: gs->roundState = kRoundToDoubleGrid; return pos;
    case 0x7A: gs->roundState = kRoundOff; return pos;
    case 0x7C: gs->roundState = kRoundUpToGrid; return pos;
    case 0x7D: gs->roundState = kRoundDownToGrid; return pos;
    case 0x1A: case 0x1D: case 0x1E: case 0x5E: case 0x5F: case 0x4D: case 0x4E: {
      if (op == 0x4D || op == 0x4E) {
        gs->autoFlip = op == 0x4D;
        return pos;
      }
      if (!need(c, 1, 0)) return c->end;
      int32_t v = pop(c);
      // The delta shift is held to 6 at most, where one step of 64 becomes a single 26.6 unit; a
      // larger shift would wipe out small positive steps.
      if (op == 0x1A) gs->minimumDistance = v;
      else if (op == 0x1D) gs->controlValueCutIn = v;
      else if (op == 0x1E) gs->singleWidthCutIn = v;
      else if (op == 0x5E) gs->deltaBase = int32_t(uint16_t(v));
      else gs->deltaShift = int32_t(uint16_t(v)) > 6 ? 6 : int32_t(uint16_t(v));
      return pos;
    }
    case 0x1F: {  // SSW
      if (!need(c, 1, 0)) return c->end;
      int32_t v = int16_t(pop(c));
      // The font-unit value is kept beside the scaled one so that runProgram can scale it anew at
      // the start of a later run.
      gs->singleWidthFUnits = v;
      gs->singleWidthValue = scaleControlValue(*g, v);
      return pos;
    }
    case 0x1B:  // ELSE reached: skip to after EIF
      return skipConditional(c, pos, false);
    case 0x58: {  // IF
      if (!need(c, 1, 0)) return c->end;
      int32_t condition = pop(c);
      // For a few recognised code sequences in this render mode the condition is treated as false,
      // so the true branch is skipped.
      if (g->renderMode == 7 && c->kind == 2 && condition != 0) {
        static const uint8_t kAfter[17] = {0xBD, 0x00, 0x0C, 0xFF, 0xFB, 0x00, 0x08, 0xFF, 0xD6,
                                           0x00, 0x02, 0xFF, 0xD6, 0x38, 0x38, 0x38, 0x59};
        if (streamStartsWith(c, {0x01, 0x20, 0xB0, 0x03, 0x25, 0x23, 0x4A, 0xB0, 0x40, 0x60, 0xB0, 0x20, 0x63, 0x20,
                                 0xB0, 0x00, 0x52, 0x58},
                             19) ||
            (c->end - pos >= 18 && std::memcmp(c->code + pos, kAfter, 17) == 0))
          condition = 0;
      }
      if (condition != 0) return pos;
      return skipConditional(c, pos, true);
    }
    case 0x59:
      return pos;
    case 0x1C: case 0x78: case 0x79: {
      int32_t offset;
      if (op == 0x1C) {
        if (!need(c, 1, 0)) return c->end;
        offset = pop(c);
      } else {
        if (!need(c, 2, 0)) return c->end;
        int32_t e = pop(c);
        offset = pop(c);
        // 0x78 jumps on a true value, 0x79 on a false one; otherwise execution just goes on.
        if ((e != 0) != (op == 0x78)) return pos;
      }
      return doJump(c, pos, offset);
    }
    case 0x20:
      if (!need(c, 1, 2)) return c->end;
      push(c, g->stack[c->top - 1]);
      return pos;
    case 0x21:
      if (!need(c, 1, 0)) return c->end;
      c->top--;
      return pos;
    case 0x22:
      c->top = 0;
      return pos;
    case 0x23: {
      if (!need(c, 2, 2)) return c->end;
      int32_t t = g->stack[c->top - 1];
      g->stack[c->top - 1] = g->stack[c->top - 2];
      g->stack[c->top - 2] = t;
      return pos;
    }
    case 0x24:
      if (!need(c, 0, 1)) return c->end;
      push(c, c->top);
      return pos;
    case 0x25: case 0x26: {
      if (!need(c, 1, 0)) return c->end;
      int32_t k = pop(c);
      // k counts from 1 at the top, after k itself has been popped.
      if (k <= 0 || k > c->top) return fail(c, kTtStackIndex);
      int32_t v = g->stack[c->top - k];
      if (op == 0x25) {
        if (!need(c, 0, 1)) return c->end;
        push(c, v);
      } else {
        // Closes the gap left by the chosen entry: for a, b, c with c on top and k = 3, the stack
        // becomes b, c, a.
        std::memmove(&g->stack[c->top - k], &g->stack[c->top - k + 1], size_t(k - 1) * sizeof(int32_t));
        g->stack[c->top - 1] = v;
      }
      return pos;
    }
    case 0x8A: {
      if (!need(c, 3, 3)) return c->end;
      // The third entry comes to the top and the other two move down one place.
      int32_t a = g->stack[c->top - 1], b = g->stack[c->top - 2], d = g->stack[c->top - 3];
      g->stack[c->top - 1] = d;
      g->stack[c->top - 2] = a;
      g->stack[c->top - 3] = b;
      return pos;
    }
    case 0x27: {  // ALIGNPTS
      if (!need(c, 2, 0)) return c->end;
      int32_t p2 = pop(c), p1 = pop(c);
      if (!pointOk(c, c->zp[1], p2) || !pointOk(c, c->zp[0], p1)) return c->end;
      int32_t d = project(c, ttSub(c->zp[1]->x[p2], c->zp[0]->x[p1]), ttSub(c->zp[1]->y[p2], c->zp[0]->y[p1]));
      // The points meet halfway. The second share is what remains of d, so an odd distance is
      // fully closed: for d = 5 the moves are 2 and -3.
      movePoint(c, c->zp[0], p1, d >> 1);
      movePoint(c, c->zp[1], p2, ttSub(d >> 1, d));
      return pos;
    }
    case 0x28: {  // the advance query
      if (c->kind != 2) return fail(c, kTtAdvanceQueryOutsideGlyph);
      if (!need(c, 0, 1)) return c->end;
      GlyphZone* z = &c->zones[1];
      int32_t n = z->contourCount > 0 ? z->contourEnd[z->contourCount - 1] + 1 : 0;
      // The two points after the last contour must exist before their distance is taken.
      if (n + 1 >= z->pointCapacity) return fail(c, kTtPointRange);
      push(c, ttSub(z->initialX[n + 1], z->initialX[n]));
      return pos;
    }
    case 0x29: {  // UTP
      if (!need(c, 1, 0)) return c->end;
      int32_t p = pop(c);
      if (!pointOk(c, c->zp[0], p)) return c->end;
      if (c->fvx != 0) c->zp[0]->touched[p] &= uint8_t(~1);
      if (c->fvy != 0) c->zp[0]->touched[p] &= uint8_t(~2);
      return pos;
    }
    case 0x2A: {  // LOOPCALL
      if (!need(c, 2, 0)) return c->end;
      int32_t f = pop(c);
      int32_t count = pop(c);
      return doCall(c, pos, f, count);
    }
    case 0x2B: {
      if (!need(c, 1, 0)) return c->end;
      return doCall(c, pos, pop(c), 1);
    }
    case 0x2C: {  // FDEF
      if (c->kind == 2) return fail(c, kTtFdefInGlyph);
      if (!need(c, 1, 0)) return c->end;
      int32_t f = pop(c);
      if (f < 0 || f >= g->functionDefCount) return fail(c, kTtFunctionRange);
      // Defining only records where the body stands; execution continues after the ENDF. A second
      // definition of the same number replaces the first.
      uint32_t length = 0, next = 0;
      FunctionDef& d = g->functionDefs[f];
      bool ok = scanDefinition(c, pos, &length, &next);
      // The code pointer decides and not the kind of run, because the control value program may be
      // executing a function whose body lies in the font program.
      d.program = c->code == g->programs[1] ? 1 : 0;
      d.offset = int32_t(pos);
      d.length = length;
      return ok ? next : c->end;
    }
    case 0x89: {  // IDEF
      if (c->kind == 2) return fail(c, kTtIdefInGlyph);
      if (!need(c, 1, 0)) return c->end;
      int32_t opcode = pop(c);
      if (opcode < 0 || opcode >= 256) return fail(c, kTtIdefOpcode);
      // An opcode defined again reuses its entry, so the table holds one entry per opcode.
      InstructionDef* d = nullptr;
      for (int32_t i = 0; i < g->instructionDefCount; i++) {
        if (g->instructionDefs[i].opcode == opcode) {
          d = &g->instructionDefs[i];
          break;
        }
      }
      if (d == nullptr) {
        if (g->instructionDefCount >= g->instructionDefCapacity) return fail(c, kTtIdefTableFull);
        d = &g->instructionDefs[g->instructionDefCount++];
      }
      uint32_t length = 0, next = 0;
      bool ok = scanDefinition(c, pos, &length, &next);
      d->opcode = opcode;
      d->program = c->code == g->programs[1] ? 1 : 0;
      d->offset = int32_t(pos);
      d->length = length;
      return ok ? next : c->end;
    }
    case 0x2E: case 0x2F: {  // MDAP
      if (!need(c, 1, 0)) return c->end;
      int32_t p = pop(c);
      GlyphZone* z = c->zp[0];
      if (!pointOk(c, z, p)) return c->end;
      int32_t d = 0;
      noteFullPixel(c);
      // Without rounding d stays 0, and movePoint still marks the point as touched.
      if (op & 1) {
        int32_t cur = project(c, z->x[p], z->y[p]);
        d = ttSub(roundValue(c, cur, 0), cur);
      }
      movePoint(c, z, p, d);
      c->rp0 = c->rp1 = p;
      return pos;
    }
    case 0x30: case 0x31:
      doIup(c, op == 0x31);
      return c->error ? c->end : pos;
    case 0x32: case 0x33: case 0x34: case 0x35: case 0x36: case 0x37: {  // SHP, SHC, SHZ
      // The odd opcodes take reference point 1 in zone 0, the even ones point 2 in zone 1. The
      // shift is how far that point has moved from its initial position.
      int32_t refPoint = (op & 1) ? c->rp1 : c->rp2;
      GlyphZone* refZone = (op & 1) ? c->zp[0] : c->zp[1];
      if (!pointOk(c, refZone, refPoint)) return c->end;
      int32_t disp = project(c, ttSub(refZone->x[refPoint], refZone->initialX[refPoint]),
                             ttSub(refZone->y[refPoint], refZone->initialY[refPoint]));
      int32_t dx, dy;
      freedomDelta(c, disp, &dx, &dy);
      if (op <= 0x33) {  // SHP
        if (!shiftLoopPoints(c, dx, dy)) return c->end;
        return pos;
      }
      if (!need(c, 1, 0)) return c->end;
      int32_t arg = pop(c);
      GlyphZone* z;
      int32_t first, last;
      // Shifting a whole zone leaves the points untouched, so a later doIup may still move them.
      bool touch = op <= 0x35;
      if (op <= 0x35) {  // SHC
        z = c->zp[2];
        if (c->kind == 0 && z != &c->zones[0]) return fail(c, kTtZoneNotAllowed);
        if (arg < 0 || arg >= z->contourCount) return fail(c, kTtContourRange);
        first = z->contourStart[arg];
        last = z->contourEnd[arg];
      } else {  // SHZ
        if (!zoneOk(c, arg)) return c->end;
        if (c->kind == 0 && arg != 0) return fail(c, kTtZoneNotAllowed);
        z = &c->zones[arg];
        if (z->contourCount <= 0) return pos;
        first = z->contourStart[0];
        last = z->contourEnd[z->contourCount - 1];
      }
      if (last >= z->pointCapacity) last = z->pointCapacity - 1;
      for (int32_t p = first; p <= last; p++) {
        // The reference point has already made this move and must not make it twice.
        if (z == refZone && p == refPoint) continue;
        if (c->fvx != 0) {
          z->x[p] = ttAdd(z->x[p], dx);
          if (touch) z->touched[p] |= 1;
        }
        if (c->fvy != 0) {
          z->y[p] = ttAdd(z->y[p], dy);
          if (touch) z->touched[p] |= 2;
        }
      }
      return pos;
    }
    case 0x38: {  // SHPIX
      if (!need(c, 1, 0)) return c->end;
      int32_t amount = pop(c);
      // The amount goes straight along the freedom vector; the projection vector plays no part
      // here.
      int32_t dx = mul2_14(amount, c->fvx), dy = mul2_14(amount, c->fvy);
      if (g->renderMode == 7 && c->kind == 2) {
        // Known programs whose pixel shifts only suit whole-pixel x.
        if (streamIs(c, {0x4B, 0x54, 0x58, 0x38, 0x1B, 0x21, 0x21, 0x59}) ||
            streamIs(c, {0x23, 0x4B, 0x54, 0x58, 0x20, 0x20, 0x60, 0xB0, 0x01, 0x60, 0x25, 0x8A, 0x38, 0x1B, 0x23,
                         0x21, 0x59, 0xB8, 0xFF, 0xFF, 0x60}) ||
            streamIs(c, {0x20, 0x2F, 0xB0, 0x07, 0x2B, 0x5C, 0x58, 0x20, 0x20, 0x47, 0x23, 0x46, 0x61, 0x6A,
                         0x20, 0x58, 0x20, 0x64, 0x62, 0x38, 0x1B, 0x21, 0x21, 0x59, 0x1B, 0x21, 0x59})) {
          dx = dy = 0;
        } else if (streamIs(c, {0x4B, 0x53, 0x23, 0x4B, 0x51, 0x5A, 0x58, 0x38, 0x1B, 0x21, 0x21, 0x59})) {
          dx = 0;
          if (dy >= 65 || dy <= -65) dy = 0;
        }
      }
      if (!shiftLoopPoints(c, dx, dy)) return c->end;
      return pos;
    }
    case 0x39: {  // IP
      GlyphZone *z0 = c->zp[0], *z1 = c->zp[1], *z2 = c->zp[2];
      int32_t count = c->loop;
      c->loop = 1;
      if (!pointOk(c, z0, c->rp1) || !pointOk(c, z1, c->rp2)) return c->end;
      bool twilight = c->zpNumber[0] == 0 || c->zpNumber[1] == 0 || c->zpNumber[2] == 0;
      // Only ratios of these distances matter, so unrounded font units serve best. Twilight points
      // are measured by their initial positions instead.
      bool useInitial = twilight || g->measureScaled;
      auto refX = [&](GlyphZone* z, int32_t p) { return useInitial ? z->initialX[p] : z->unscaledX[p]; };
      auto refY = [&](GlyphZone* z, int32_t p) { return useInitial ? z->initialY[p] : z->unscaledY[p]; };
      int32_t oldRange = dualProject(c, ttSub(refX(z1, c->rp2), refX(z0, c->rp1)),
                                     ttSub(refY(z1, c->rp2), refY(z0, c->rp1)));
      int32_t curRange =
          project(c, ttSub(z1->x[c->rp2], z0->x[c->rp1]), ttSub(z1->y[c->rp2], z0->y[c->rp1]));
      for (int32_t i = 0; i < count; i++) {
        if (!need(c, 1, 0)) return c->end;
        int32_t p = pop(c);
        if (!pointOk(c, z2, p)) return c->end;
        int32_t curDist = project(c, ttSub(z2->x[p], z0->x[c->rp1]), ttSub(z2->y[p], z0->y[c->rp1]));
        int32_t newDist;
        // When both references had the same initial coordinate there is no proportion, so the
        // point keeps its initial distance from the first one. Otherwise an initial distance of
        // 250 in a range of 1000 that is now 640 becomes 160.
        if (oldRange == 0) {
          newDist = initialDistance(c, z2, p, z0, c->rp1, twilight);
        } else {
          int32_t orgDist =
              dualProject(c, ttSub(refX(z2, p), refX(z0, c->rp1)), ttSub(refY(z2, p), refY(z0, c->rp1)));
          newDist = mulDivRoundAway(orgDist, curRange, oldRange);
        }
        movePoint(c, z2, p, ttSub(newDist, curDist));
      }
      return pos;
    }
    case 0x3A: case 0x3B: {  // MSIRP
      if (!need(c, 2, 0)) return c->end;
      int32_t d = pop(c), p = pop(c);
      GlyphZone *z0 = c->zp[0], *z1 = c->zp[1];
      if (!pointOk(c, z1, p) || !pointOk(c, z0, c->rp0)) return c->end;
      // A twilight point is created here: its initial and current positions are set from the
      // reference point before it is measured and moved.
      if (c->zpNumber[1] == 0) {
        z1->initialX[p] = z1->x[p] = ttAdd(z0->initialX[c->rp0], mul2_14(d, c->pvx));
        z1->initialY[p] = z1->y[p] = ttAdd(z0->initialY[c->rp0], mul2_14(d, c->pvy));
      }
      int32_t cur = project(c, ttSub(z1->x[p], z0->x[c->rp0]), ttSub(z1->y[p], z0->y[c->rp0]));
      movePoint(c, z1, p, ttSub(d, cur));
      c->rp1 = c->rp0;
      c->rp2 = p;
      if (op & 1) c->rp0 = p;
      return pos;
    }
    case 0x3C: {  // ALIGNRP
      GlyphZone *z0 = c->zp[0], *z1 = c->zp[1];
      int32_t count = c->loop;
      c->loop = 1;
      // With a loop count of 0 or less the reference point is not used, so a bad number causes no
      // error.
      if (count > 0 && !pointOk(c, z0, c->rp0)) return c->end;
      if (count > 0 && isHorizontalPhantom(c, z0, c->rp0)) noteFullPixel(c);
      for (int32_t i = 0; i < count; i++) {
        if (!need(c, 1, 0)) return c->end;
        int32_t p = pop(c);
        if (!pointOk(c, z1, p)) return c->end;
        int32_t d = project(c, ttSub(z1->x[p], z0->x[c->rp0]), ttSub(z1->y[p], z0->y[c->rp0]));
        movePoint(c, z1, p, ttNeg(d));
      }
      return pos;
    }
    case 0x3E: case 0x3F: {  // MIAP
      if (!need(c, 2, 0)) return c->end;
      int32_t index = pop(c), p = pop(c);
      GlyphZone* z = c->zp[0];
      if (index < 0 || index >= g->cvtCount) return fail(c, kTtCvtRange);
      if (!pointOk(c, z, p)) return c->end;
      int32_t v = readCvt(c, index);
      if (c->zpNumber[0] == 0) {
        z->initialX[p] = z->x[p] = mul2_14(v, c->pvx);
        z->initialY[p] = z->y[p] = mul2_14(v, c->pvy);
      }
      int32_t d = project(c, z->x[p], z->y[p]);
      noteFullPixel(c);
      if (op & 1) {
        // A control value too far from the actual position is dropped in favour of it. With value
        // 700, position 600 and cut-in 68 the point stays near 600 and rounds to 576. This test is
        // skipped in the form without rounding.
        if (beyondCutIn(c, int64_t{v} - d)) v = d;
        v = roundValue(c, v, 0);
      }
      movePoint(c, z, p, ttSub(v, d));
      c->rp0 = c->rp1 = p;
      return pos;
    }
    case 0x40: case 0x41: case 0xB0: case 0xB1: case 0xB2: case 0xB3: case 0xB4: case 0xB5: case 0xB6: case 0xB7:
    case 0xB8: case 0xB9: case 0xBA: case 0xBB: case 0xBC: case 0xBD: case 0xBE: case 0xBF: {
      // The length check comes first, so the loop below may read the inline bytes without further
      // tests.
      uint32_t len = instructionLength(c->code, pos - 1, c->end);
      if (len == 0) return fail(c, kTtInlineDataPastEnd);
      bool words = op == 0x41 || op >= 0xB8;
      int32_t count;
      uint32_t at = pos;
      if (op <= 0x41) {
        count = c->code[pos];
        at = pos + 1;
      } else {
        count = (op & 7) + 1;
      }
      if (!need(c, 0, count)) return c->end;
      for (int32_t i = 0; i < count; i++) {
        if (words) {
          // Words are stored high byte first and are signed, hence the cast before widening.
          push(c, int16_t((c->code[at] << 8) | c->code[at + 1]));
          at += 2;
        } else {
          push(c, c->code[at++]);
        }
      }
      return at;
    }
    case 0x42: {  // WS
      if (!need(c, 2, 0)) return c->end;
      int32_t v = pop(c), i = pop(c);
      if (i < 0 || i >= g->storageCount) return fail(c, kTtStorageRange);
      g->storage[i] = v;
      return pos;
    }
    case 0x43: {  // RS
      if (!need(c, 1, 1)) return c->end;
      int32_t i = pop(c);
      if (i < 0 || i >= g->storageCount) return fail(c, kTtStorageRange);
      int32_t v = g->storage[i];
      // Recognised functions reading these two storage places get 0 in this render mode; the
      // stored value does not change.
      if (g->renderMode == 7 && c->kind == 2 &&
          ((i == 22 && streamStartsWith(c, {0xB0, 0x16, 0x43, 0x58}, 5)) ||
           (i == 24 && (streamStartsWith(c, {0x01, 0x18, 0xB0, 0x18, 0x43, 0x58}, 7) ||
                        streamStartsWith(c, {0x01, 0xB0, 0x18, 0x43, 0x58}, 7)))))
        v = 0;
      push(c, v);
      return pos;
    }
    case 0x44: case 0x70: {  // WCVTP, WCVTF
      if (!need(c, 2, 0)) return c->end;
      int32_t v = pop(c), i = pop(c);
      if (i < 0 || i >= g->cvtCount) return fail(c, kTtCvtRange);
      if (op == 0x70) {
        static const uint8_t kRest[21] = {0xB0, 0x00, 0x45, 0xB0, 0x0A, 0x8B, 0x1B, 0xB0, 0x00, 0x59, 0xB1,
                                          0x21, 0x01, 0x88, 0x52, 0x58, 0xB0, 0x08, 0x63, 0x59, 0x42};
        if (g->renderMode == 7 && c->kind == 0 && i == 0 && c->end - pos == 21 &&
            std::memcmp(c->code + pos, kRest, 21) == 0) {
          // A known control value program that only suits monochrome.
          c->flags |= 0x400;
          return fail(c, kTtCvtRange);
        }
        // Font units are scaled and stored directly. The other opcode takes a pixel value and
        // divides out the projection scale, so that readCvt returns about the same number.
        g->controlValues[i] = scaleControlValue(*g, v);
      } else if (v == 0 || c->kind == 1 || g->uniformScale) {
        g->controlValues[i] = v;
      } else if (c->pvx != 0 && c->pvy != 0 && c->fvx != 0 && c->fvy != 0 && c->projectionScale == 0) {
        g->controlValues[i] = v;
      } else {
        g->controlValues[i] = divFix16(v, computeProjectionScale(c));
      }
      return pos;
    }
    case 0x45: {  // RCVT
      if (!need(c, 1, 1)) return c->end;
      int32_t i = pop(c);
      // Indexes up to 255 beyond a short table are accepted, and readCvt gives 0 for them.
      if (i < 0 || (i >= g->cvtCount && i >= 256)) return fail(c, kTtCvtRange);
      push(c, readCvt(c, i));
      return pos;
    }
    case 0x46: case 0x47: {  // GC
      if (!need(c, 1, 1)) return c->end;
      int32_t p = pop(c);
      GlyphZone* z = c->zp[2];
      if (!pointOk(c, z, p)) return c->end;
      push(c, op == 0x46 ? project(c, z->x[p], z->y[p]) : dualProject(c, z->initialX[p], z->initialY[p]));
      return pos;
    }
    case 0x48: {  // SCFS
      if (!need(c, 2, 0)) return c->end;
      int32_t v = pop(c), p = pop(c);
      GlyphZone* z = c->zp[2];
      if (!pointOk(c, z, p)) return c->end;
      movePoint(c, z, p, ttSub(v, project(c, z->x[p], z->y[p])));
      // In the twilight zone the new position also becomes the initial one, so later measurements
      // of the initial outline start from it.
      if (c->zpNumber[2] == 0) {
        z->initialX[p] = z->x[p];
        z->initialY[p] = z->y[p];
      }
      return pos;
    }
    case 0x49: case 0x4A: {  // MD
      if (!need(c, 2, 1)) return c->end;
      int32_t p2 = pop(c), p1 = pop(c);
      GlyphZone *z0 = c->zp[0], *z1 = c->zp[1];
      if (!pointOk(c, z1, p2) || !pointOk(c, z0, p1)) return c->end;
      if (op == 0x49) {  // MD[0]: the grid-fitted outline
        push(c, project(c, ttSub(z0->x[p1], z1->x[p2]), ttSub(z0->y[p1], z1->y[p2])));
      } else {
        push(c, initialDistance(c, z0, p1, z1, p2, c->zpNumber[0] == 0 || c->zpNumber[1] == 0));
      }
      return pos;
    }
    case 0x4B: {
      if (!need(c, 0, 1)) return c->end;
      int32_t v = g->pixelsPerEm;
      if (!g->uniformScale) v = mulFix16(v, computeProjectionScale(c));
      push(c, v);
      return pos;
    }
    case 0x4C:
      if (!need(c, 0, 1)) return c->end;
      push(c, g->pointSize);
      return pos;
    case 0x50: case 0x51: case 0x52: case 0x53: case 0x54: case 0x55: case 0x5A: case 0x5B: {
      if (!need(c, 2, 1)) return c->end;
      int32_t b = pop(c), a = pop(c), r = 0;
      switch (op) {
        case 0x50: r = a < b; break;
        case 0x51: r = a <= b; break;
        case 0x52: r = a > b; break;
        case 0x53: r = a >= b; break;
        case 0x54: r = a == b; break;
        case 0x55: r = a != b; break;
        case 0x5A: r = a != 0 && b != 0; break;
        default: r = a != 0 || b != 0; break;
      }
      push(c, r);
      return pos;
    }
    case 0x56: case 0x57: {  // ODD, EVEN: always to the grid
      if (!need(c, 1, 1)) return c->end;
      int32_t v = pop(c);
      int32_t r = fineDirection(c) ? roundFine(c, kRoundToGrid, v, 0) : roundWith(c, kRoundToGrid, v, 0);
      // Bit 6 is the lowest bit of the whole-pixel part: 70 rounds to 64, whose bit is 1, so it
      // counts as odd.
      int32_t bit = (r >> 6) & 1;
      push(c, op == 0x56 ? bit : bit ^ 1);
      return pos;
    }
    case 0x5C:
      if (!need(c, 1, 1)) return c->end;
      push(c, pop(c) == 0);
      return pos;
    case 0x5D: case 0x71: case 0x72: case 0x73: case 0x74: case 0x75:
      return doDelta(c, pos, op);
    case 0x60: case 0x61: case 0x62: case 0x63: case 0x8B: case 0x8C: {
      if (!need(c, 2, 1)) return c->end;
      int32_t b = pop(c), a = pop(c), r;
      switch (op) {
        case 0x60: r = ttAdd(a, b); break;
        case 0x61: r = ttSub(a, b); break;
        case 0x62:
          if (b == 0) return fail(c, kTtDivideByZero);
          r = div26_6(a, b);
          break;
        case 0x63: r = mul26_6(a, b); break;
        case 0x8B: r = a > b ? a : b; break;
        default: r = a < b ? a : b; break;
      }
      push(c, r);
      return pos;
    }
    case 0x64: case 0x65: case 0x66: case 0x67: {
      if (!need(c, 1, 1)) return c->end;
      int32_t v = pop(c), r;
      // Floor and ceiling clear the six fraction bits, which goes downwards for negative values
      // too: -10 has floor -64 and ceiling 0.
      if (op == 0x64) r = v < 0 ? ttNeg(v) : v;
      else if (op == 0x65) r = ttNeg(v);
      else if (op == 0x66) r = v & -64;
      else r = ttAdd(v, 63) & -64;
      push(c, r);
      return pos;
    }
    case 0x68: case 0x69: case 0x6A: case 0x6B: {
      if (!need(c, 1, 1)) return c->end;
      push(c, roundValue(c, pop(c), g->engineCompensation[op & 3]));
      return pos;
    }
    case 0x76: case 0x77: {
      if (!need(c, 1, 0)) return c->end;
      setSuperRound(c, pop(c), op == 0x77);
      return pos;
    }
    case 0x80: {  // FLIPPT
      GlyphZone* z = c->zp[0];
      int32_t count = c->loop;
      c->loop = 1;
      for (int32_t i = 0; i < count; i++) {
        if (!need(c, 1, 0)) return c->end;
        int32_t p = pop(c);
        if (!pointOk(c, z, p)) return c->end;
        z->onCurve[p] ^= 1;
      }
      return pos;
    }
    case 0x81: {  // FLIPRGON
      if (!need(c, 2, 0)) return c->end;
      int32_t hi = pop(c), lo = pop(c);
      GlyphZone* z = c->zp[0];
      // Checking both ends covers the points between them. If lo is above hi, nothing is changed.
      if (!pointOk(c, z, lo) || !pointOk(c, z, hi)) return c->end;
      for (int32_t p = lo; p <= hi; p++) z->onCurve[p] |= 1;
      return pos;
    }
    case 0x85: {  // SCANCTRL
      if (!need(c, 1, 0)) return c->end;
      int32_t v = pop(c);
      gs->scanControl = uint16_t(v);
      return pos;
    }
    case 0x8D: {
      if (!need(c, 1, 0)) return c->end;
      gs->scanType = uint16_t(pop(c));
      return pos;
    }
    case 0x8E: {  // INSTCTRL
      if (!need(c, 2, 0)) return c->end;
      int32_t s = pop(c), v = pop(c);
      // A glyph program cannot change these bits, since the setting applies across glyphs: bit 1
      // keeps glyph programs from running, bit 2 keeps the control value program's state from
      // becoming the default.
      if (c->kind != 2) {
        int32_t keep = gs->instructControl;
        if (s == 1) keep &= ~1;
        else if (s == 2) keep &= ~2;
        gs->instructControl = v | keep;
      }
      if (gs->instructControl & 1) c->flags |= 0x400;
      return pos;
    }
    case 0x88: {  // GETINFO
      if (!need(c, 1, 1)) return c->end;
      int32_t s = pop(c), r = 0;
      // Each selector bit asks one question, and the answers are combined in separate bits of the
      // result.
      if (s & 1) r |= 37;
      if ((s & 2) && g->rotated) r |= 0x100;
      if ((s & 4) && g->stretched) r |= 0x200;
      if ((s & 32) && g->grayscale) r |= 0x1000;
      push(c, r);
      return pos;
    }
    case 0x83: case 0x84:
    default:
      // The low bits of these opcodes are options: 16 makes the point the new reference point 0, 8
      // keeps a minimum distance, 4 rounds, and the last two choose the compensation. From 0xE0 on
      // the wanted distance comes from a control value, below that from the initial outline.
      if (op >= 0xC0) {
        bool mirp = op >= 0xE0;
        int32_t type = op & 3;
        int32_t comp = g->engineCompensation[type];
        int32_t index = 0;
        if (mirp) {
          if (!need(c, 2, 0)) return c->end;
          index = pop(c);
        } else if (!need(c, 1, 0)) {
          return c->end;
        }
        int32_t p = pop(c);
        GlyphZone *z0 = c->zp[0], *z1 = c->zp[1];
        if (mirp && (index < 0 || index >= g->cvtCount)) return fail(c, kTtCvtRange);
        if (!pointOk(c, z1, p) || !pointOk(c, z0, c->rp0)) return c->end;
        bool twilight = c->zpNumber[0] == 0 || c->zpNumber[1] == 0;
        int32_t d;
        if (mirp) {
          int32_t cvt = readCvt(c, index);
          applySingleWidth(c, &cvt);
          if (c->zpNumber[1] == 0) {
            z1->initialX[p] = z1->x[p] = ttAdd(z0->initialX[c->rp0], mul2_14(cvt, c->pvx));
            z1->initialY[p] = z1->y[p] = ttAdd(z0->initialY[c->rp0], mul2_14(cvt, c->pvy));
          }
          int32_t d0 = dualProject(c, ttSub(z1->initialX[p], z0->initialX[c->rp0]),
                                   ttSub(z1->initialY[p], z0->initialY[c->rp0]));
          // The control value takes the sign of the initial distance. This has to happen before
          // the cut-in test, or a value of the right size but opposite sign would seem far off.
          if (gs->autoFlip && ((d0 < 0) != (cvt < 0)) && cvt != 0) cvt = ttNeg(cvt);
          if (op & 4) {
            if (beyondCutIn(c, int64_t{cvt} - d0)) cvt = d0;
            d = roundValue(c, cvt, comp);
          } else {
            // In a fine direction the cut-in applies without rounding too,
            // except in one known program.
            if (fineDirection(c) && beyondCutIn(c, int64_t{cvt} - d0) &&
                !(op == 0xE0 && streamIs(c, {0x20, 0x20, 0xB0, 0x01, 0x60, 0x46, 0xB0, 0x40, 0x23, 0x42, 0x2F, 0xB0,
                                              0x01, 0x60, 0x20, 0xB0, 0x64, 0xE0, 0x00, 0xB0, 0x03, 0xE0, 0x01})))
              cvt = d0;
            d = compensate(cvt, comp);
          }
          if (op & 8) {
            int32_t md = minimumDistance(c);
            // The side is decided by the initial distance, not by the result: with d0 = -30 and a
            // minimum of 64, a d of -20 becomes -64. A distance rounded to zero thus stays on its
            // side.
            if (d0 >= 0) {
              if (d < md) d = md;
            } else if (d > -md) {
              d = ttNeg(md);
            }
          }
        } else {
          int32_t d0 = initialDistance(c, z1, p, z0, c->rp0, twilight);
          applySingleWidth(c, &d0);
          d = (op & 4) ? roundValue(c, d0, comp) : compensate(d0, comp);
          if (op & 8) {
            int32_t md = minimumDistance(c);
            if (d0 >= 0) {
              if (d < md) d = md;
            } else if (d > -md) {
              d = ttNeg(md);
            }
          }
        }
        if (isHorizontalPhantom(c, z0, c->rp0)) noteFullPixel(c);
        int32_t cur = project(c, ttSub(z1->x[p], z0->x[c->rp0]), ttSub(z1->y[p], z0->y[c->rp0]));
        // A known program's MIRP at small sizes leaves its point (every mode).
        bool keep = op == 0xE4 && g->pixelsPerEm <= 10 && c->end - c->start == 231 && pos - 1 == c->start + 177;
        // When the move is left out, the reference points below are still updated as usual.
        if (!keep) movePoint(c, z1, p, ttSub(d, cur));
        // Reference point 1 must take the old reference point 0 before that one may be replaced.
        c->rp1 = c->rp0;
        c->rp2 = p;
        if (op & 16) c->rp0 = p;
        return pos;
      }
      if (op == 0x83 || op == 0x84 || (op >= 0x8F && op <= 0xAF)) {
        // Defined instructions are looked up only for opcodes in these ranges, so they cannot
        // replace an instruction that step implements itself.
        for (int32_t i = 0; i < g->instructionDefCount; i++) {
          const InstructionDef& d = g->instructionDefs[i];
          if (d.opcode == op) {
            const uint8_t* code = c->code;
            uint32_t start = c->start, end = c->end;
            callBody(c, d.program, d.offset, d.length, 1);
            c->code = code;
            c->start = start;
            c->end = end;
            return c->error ? c->end : pos;
          }
        }
      }
      return fail(c, kTtInvalidOpcode);
  }
}

}  // namespace

// Runs one program with a fresh Context and returns its error code, 0 for success. Very small
// sizes (except for the font program) and empty code count as success without running. Bits are
// only added to *flags, so the caller clears them beforehand; flags may be null. The graphics
// state must already be in g->workingState.
int32_t runProgram(GlyphZone* twilight, GlyphZone* glyphZone, const uint8_t* code, uint32_t length,
                   HintingGlobals* g, int32_t kind, int32_t* flags) {
  g->stackDepth = 0;
  if (kind != 1 && g->pixelsPerEm < 2) return 0;
  if (code == nullptr || length == 0) return 0;
  Context c;
  std::memset(static_cast<void*>(&c), 0, sizeof c);
  c.g = g;
  c.gs = &g->workingState;
  c.zones[0] = *twilight;
  c.zones[1] = *glyphZone;
  for (int i = 0; i < 3; i++) {
    c.zp[i] = &c.zones[1];
    c.zpNumber[i] = 1;
  }
  // Both vectors start along x; their y components are 0 from the memset, and the dot product is
  // 1.0 to match.
  c.pvx = c.fvx = c.dvx = 0x4000;
  c.pdotf = 0x4000;
  c.loop = 1;
  c.jumpsLeft = g->jumpBudget;
  c.callDepthLeft = g->callDepthBudget;
  c.kind = kind;
  // The state may have been inherited from an earlier run, so the single width is scaled again
  // from its font units with the scale now in force.
  if (kind != 1 && g->workingState.singleWidthFUnits != 0) {
    g->workingState.singleWidthValue = scaleControlValue(*g, g->workingState.singleWidthFUnits);
  }
  execute(&c, code, 0, length);
  g->stackDepth = c.top;
  if (c.error != 0 && flags != nullptr) *flags |= kind == 2 ? 0x2000 : 0x1000;
  if (flags != nullptr) *flags |= c.flags;
  // The run may have changed the twilight zone's record (never its arrays'
  // places), so copy nothing back but what the arrays hold.
  return c.error;
}

// Has to run before the other programs, because it clears the function and instruction tables they
// call into and then fills them. It resets the working state but does not set defaultState.
int32_t runFontProgram(GlyphZone* twilight, GlyphZone* glyphZone, HintingGlobals* g, int32_t* flags) {
  g->instructionDefCount = 0;
  g->inPreProgram = 1;
  g->programKind = 1;
  for (int32_t i = 0; i < 4; i++) g->engineCompensation[i] = 0;
  for (int32_t i = 0; i < g->functionDefCount; i++) g->functionDefs[i] = FunctionDef();
  g->workingState = GraphicsState();
  return runProgram(twilight, glyphZone, g->programs[1], g->programLengths[1], g, 1, flags);
}

int32_t runControlValueProgram(GlyphZone* twilight, GlyphZone* glyphZone, HintingGlobals* g, int32_t* flags) {
  g->workingState = g->defaultState;
  g->inPreProgram = 1;
  g->programKind = 0;
  // Storage is cleared here and not before each glyph, so glyph programs can read what this
  // program stored.
  if (g->storage != nullptr) std::memset(g->storage, 0, size_t(g->storageCount) * sizeof(int32_t));
  int32_t e = runProgram(twilight, glyphZone, g->programs[0], g->programLengths[0], g, 0, flags);
  // The resulting state becomes the start for glyph programs, even if the run ended with an error,
  // unless the program set bit 2 to keep the previous default.
  if ((g->workingState.instructControl & 2) == 0) g->defaultState = g->workingState;
  return e;
}

int32_t runGlyphProgram(GlyphZone* twilight, GlyphZone* glyphZone, const uint8_t* code, uint32_t length,
                        HintingGlobals* g, int32_t* flags) {
  // Each glyph starts from the default state, so settings made by one glyph program do not reach
  // the next. Storage and control values are not restored here and do carry over.
  g->workingState = g->defaultState;
  g->inPreProgram = 0;
  g->programKind = 2;
  // The control value program has switched glyph programs off, which is a success with the outline
  // left as it is.
  if (g->workingState.instructControl & 1) return 0;
  if (g->renderMode == 7 && g->storageCount >= 9) g->storage[8] = 0;
  return runProgram(twilight, glyphZone, code, length, g, 2, flags);
}

}  // namespace tq::fonts
