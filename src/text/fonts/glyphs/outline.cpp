/*
 * Packs outline segments into 32-bit words, a type followed by its points, and converts curves to
 * the kind the caller asked for. recorderBegin sets the sink's handlers for the chosen mode;
 * segments sent through them end in record, which writes to the caller's buffer until an element
 * might not fit, and to the overflow array from then on. recorderCommit joins the two parts, so
 * recorderInit, recorderBegin, the segments and recorderCommit must run in that order.
 * cubicToQuads and flattenCubic need only a sink and also work without a recorder.
 */
#include "text/fonts/glyphs/outline.h"

#include <cstdlib>
#include <cstring>

#include "text/fonts/glyphs/glyph_sites.h"

namespace tq::fonts {
namespace {

// A cubic takes seven words, one type and three points of two coordinates: 7 * 4 = 28 bytes.
constexpr uint64_t kLargestElementBytes = 28;

OutlineRecorder* asRecorder(OutlineSink* sink) { return reinterpret_cast<OutlineRecorder*>(sink); }

void putWord(OutlineRecorder* r, int32_t word) {
  if (r->overflow == 0) {
    *r->cursor++ = word;
    return;
  }
  arrayAppend(&r->overflowWords, &word);
}

// Tests for room once per element, so no element is split between buffer and overflow. The flag
// stays set until the next recorderBegin: a later, shorter segment that would still fit must not
// get ahead of words already in the overflow.
void record(OutlineRecorder* r, const OutlineSegment* s) {
  int32_t points = s->type == kSegCubic ? 3 : s->type == kSegQuad ? 2 : 1;
  // The comparison is strict and ignores the actual type: with exactly 28 bytes left, even a
  // three-word line goes to the overflow.
  if (r->overflow == 0 &&
      !(r->cursor < r->end && uint64_t(r->end - r->cursor) * 4 > kLargestElementBytes)) {
    r->overflow = 1;
  }
  putWord(r, s->type);
  const FixedPoint* p[3] = {&s->p1, &s->p2, &s->p3};
  for (int32_t i = 0; i < points; ++i) {
    putWord(r, p[i]->x);
    putWord(r, p[i]->y);
    // Moves stay out, so a glyph with only moves keeps an empty box. Control points count, so the
    // box can be larger than the drawn shape.
    if (s->type != kSegMove) r->sink.controlBox.add(*p[i]);
  }
  GlyphOutline* o = r->outline;
  switch (s->type) {
    case kSegMove: ++o->moveCount; break;
    case kSegLine: ++o->lineCount; break;
    case kSegQuad: ++o->quadCount; break;
    default: ++o->cubicCount; break;
  }
}

void recordSegment(OutlineSink* sink, const OutlineSegment* s) { record(asRecorder(sink), s); }

void quadAsCubic(OutlineSink* sink, const OutlineSegment* s) {
  OutlineSegment c = quadToCubic(*s);
  record(asRecorder(sink), &c);
}

void cubicAsQuads(OutlineSink* sink, const OutlineSegment* s) { cubicToQuads(sink, *s); }

// Lines sent before the flattener gives up stay recorded; the error is what tells the caller that
// the curve is incomplete.
void flattenOrReport(OutlineSink* sink, const OutlineSegment& c) {
  if (flattenCubic(sink, c, 0) == 0) {
    setFirstError(asRecorder(sink)->error, glyphError(GlyphSite::RecorderFlatten, kModScaler, kErrGaveUp));
  }
}

void quadAsLines(OutlineSink* sink, const OutlineSegment* s) { flattenOrReport(sink, quadToCubic(*s)); }
void cubicAsLines(OutlineSink* sink, const OutlineSegment* s) { flattenOrReport(sink, *s); }

// Goes through unsigned values because signed overflow is undefined in C++; extreme coordinates
// wrap modulo 2^32 instead.
Fixed wrapAdd(Fixed a, Fixed b) { return Fixed(uint32_t(a) + uint32_t(b)); }
Fixed wrapSub(Fixed a, Fixed b) { return Fixed(uint32_t(a) - uint32_t(b)); }
Fixed wrapMul(int32_t k, Fixed a) { return Fixed(uint32_t(k) * uint32_t(a)); }

}  // namespace

void recorderInit(OutlineRecorder* r, EngineAllocator* allocator, EngineErrorCode* error) {
  r->allocator = allocator;
  r->error = error;
  arrayInit(&r->overflowWords, allocator, error, 4);
  // Overflow words come in whole elements; grow by more than one at a time.
  r->overflowWords.growStep = 256;
}

void recorderBegin(OutlineRecorder* r, GlyphOutline* o, int32_t mode) {
  r->outline = o;
  uint64_t capacity = o->bufferCapacity;
  // The limit of 2^40 words keeps later size sums far from 64-bit wrapping. A larger capacity sets
  // an error and then counts as no room.
  if (capacity > UINT64_MAX - 3 || capacity / 4 > (uint64_t{1} << 40)) {
    setFirstError(r->error, glyphError(GlyphSite::RecorderCapacity, kModScaler, kErrOverflow));
    capacity = 0;
  }
  // Capacity below a whole word leaves no room: everything overflows.
  uint64_t words = o->buffer == nullptr ? 0 : capacity / 4;
  // These are raw pointers into the caller's buffer, so it must not move before recorderCommit,
  // which measures the direct part from cursor.
  r->cursor = o->buffer;
  r->end = o->buffer == nullptr ? nullptr : o->buffer + words;
  r->overflow = 0;
  arrayClear(&r->overflowWords);
  r->sink.controlBox = ControlBox();
  r->sink.signedArea = 0;
  o->moveCount = o->lineCount = o->quadCount = o->cubicCount = 0;
  r->sink.moveTo = recordSegment;
  r->sink.lineTo = recordSegment;
  // cubicAsQuads sends its pieces back through sink->quadTo, and the line converters through
  // sink->lineTo, so those slots must hold recordSegment in their modes.
  switch (mode) {
    case kCurvesLines:
      r->sink.quadTo = quadAsLines;
      r->sink.cubicTo = cubicAsLines;
      break;
    case kCurvesCubic:
      r->sink.quadTo = quadAsCubic;
      r->sink.cubicTo = recordSegment;
      break;
    case kCurvesQuadratic:
      r->sink.quadTo = recordSegment;
      r->sink.cubicTo = cubicAsQuads;
      break;
    default:
      r->sink.quadTo = recordSegment;
      r->sink.cubicTo = recordSegment;
      break;
  }
}

// The direct words already sit at the front of the buffer, so only the overflow is copied, behind
// them. If reallocation fails, buffer, capacity and intCount keep their old values. cursor and end
// are not refreshed, so the next glyph needs a new recorderBegin.
void recorderCommit(OutlineRecorder* r, EngineAllocator* resultAllocator, GlyphOutline* o) {
  uint64_t direct = o->buffer == nullptr ? 0 : uint64_t(r->cursor - o->buffer);
  uint64_t extra = arrayCount(&r->overflowWords);
  if (extra > 0) {
    uint64_t bytes = (direct + extra) * 4;
    void* grown = resultAllocator->reallocate(o->buffer, size_t(bytes));
    if (grown == nullptr) {
      setFirstError(r->error, glyphError(GlyphSite::RecorderCommit, kModScaler, kErrBitmapSize));
      return;
    }
    o->buffer = static_cast<int32_t*>(grown);
    o->bufferCapacity = bytes;
    std::memcpy(o->buffer + direct, arrayData(&r->overflowWords), size_t(extra * 4));
  }
  o->intCount = uint32_t(direct + extra);
}

void recorderFree(OutlineRecorder* r) { arrayFree(&r->overflowWords); }

// Raises the degree but keeps the curve, apart from rounding. From 0 with control 3 and end 6, p1
// = 3 + (0 - 3) / 3 = 2 and p2 = 3 + (6 - 3) / 3 = 4.
OutlineSegment quadToCubic(const OutlineSegment& q) {
  OutlineSegment c;
  c.type = kSegCubic;
  c.from = q.from;
  const Fixed three = 3 << 16;
  c.p1 = {wrapAdd(q.p1.x, divFix16(wrapSub(q.from.x, q.p1.x), three)),
          wrapAdd(q.p1.y, divFix16(wrapSub(q.from.y, q.p1.y), three))};
  c.p2 = {wrapAdd(q.p1.x, divFix16(wrapSub(q.p2.x, q.p1.x), three)),
          wrapAdd(q.p1.y, divFix16(wrapSub(q.p2.y, q.p1.y), three))};
  c.p3 = q.p2;
  return c;
}

// Treats the cubic as A*t^3 + B*t^2 + C*t + p0 and sends one quadratic for each of n equal steps
// of t. A measures how far the cubic is from a quadratic, so it alone picks n.
void cubicToQuads(OutlineSink* sink, const OutlineSegment& c) {
  const FixedPoint p0 = c.from, p1 = c.p1, p2 = c.p2, p3 = c.p3;
  // Third difference A = p3 − 3p2 + 3p1 − p0 (32-bit, wrapping as the machine does).
  FixedPoint A = {wrapAdd(wrapSub(wrapAdd(p3.x, wrapMul(3, p1.x)), wrapMul(3, p2.x)), -p0.x),
                  wrapAdd(wrapSub(wrapAdd(p3.y, wrapMul(3, p1.y)), wrapMul(3, p2.y)), -p0.y)};
  uint64_t ax = uint64_t(std::llabs(int64_t(A.x))), ay = uint64_t(std::llabs(int64_t(A.y)));
  uint64_t m = ax > ay ? ax : ay;
  // Rounds up to whole pixels: 80 gives n = 2, anything just above becomes 81 and gives n = 3. The
  // result is at most 32768, so the last table entry always matches.
  uint64_t f = (m + 65535) / 65536;
  static const uint32_t kTable[15] = {1,     80,    270,   640,   1250,  2160,  3430, 5120,
                                      7290,  10000, 13310, 17280, 21970, 27440, 65535};
  int32_t n = 15;
  for (int32_t i = 0; i < 15; ++i) {
    if (kTable[i] >= f) {
      n = i + 1;
      break;
    }
  }
  FixedPoint B = {wrapAdd(wrapSub(wrapMul(3, p0.x), wrapMul(6, p1.x)), wrapMul(3, p2.x)),
                  wrapAdd(wrapSub(wrapMul(3, p0.y), wrapMul(6, p1.y)), wrapMul(3, p2.y))};
  FixedPoint C = {wrapSub(wrapMul(3, p1.x), wrapMul(3, p0.x)), wrapSub(wrapMul(3, p1.y), wrapMul(3, p0.y))};
  Fixed dt = divFix16(kFixedOne, n << 16);
  auto P = [&](Fixed t, Fixed a, Fixed b, Fixed cc, Fixed p) {
    return wrapAdd(mulFix16(wrapAdd(mulFix16(wrapAdd(mulFix16(a, t), b), t), cc), t), p);
  };
  // The derivative times dt, which is the tangent scaled to one piece.
  auto D = [&](Fixed t, Fixed a, Fixed b, Fixed cc) {
    return mulFix16(wrapAdd(mulFix16(wrapAdd(mulFix16(wrapMul(3, a), t), wrapMul(2, b)), t), cc), dt);
  };
  // h = half of P, d = quarter of D, both truncated toward zero.
  FixedPoint h0 = {p0.x / 2, p0.y / 2};
  FixedPoint d0 = {mulFix16(C.x, dt) / 4, mulFix16(C.y, dt) / 4};
  FixedPoint start = p0;
  for (int32_t k = 1; k <= n; ++k) {
    // dt is rounded for n such as 3, so k * dt can miss 1; the last step uses 1 itself.
    Fixed t = k == n ? kFixedOne : wrapMul(k, dt);
    FixedPoint h = {P(t, A.x, B.x, C.x, p0.x) / 2, P(t, A.y, B.y, C.y, p0.y) / 2};
    FixedPoint d = {D(t, A.x, B.x, C.x) / 4, D(t, A.y, B.y, C.y) / 4};
    OutlineSegment q;
    q.type = kSegQuad;
    q.from = start;
    // Averages the control points that the two end tangents suggest, P0 + D0 / 2 and P1 - D1 / 2.
    // For points 0, 1, 2, 3 with n = 1: 0 + 0.75 + 1.5 - 0.75 = 1.5.
    q.p1 = {wrapSub(wrapAdd(wrapAdd(h0.x, d0.x), h.x), d.x), wrapSub(wrapAdd(wrapAdd(h0.y, d0.y), h.y), d.y)};
    // Halving dropped the lowest bit of odd values, so the last piece takes p3 itself. Inner
    // joints may be a unit off, but the next piece starts from the same value.
    q.p2 = k == n ? p3 : FixedPoint{wrapMul(2, h.x), wrapMul(2, h.y)};
    q.p3 = {0, 0};
    sink->quadTo(sink, &q);
    start = q.p2;
    h0 = h;
    d0 = d;
  }
}

namespace {

struct SmallCubic {
  int32_t x[4], y[4];
  int32_t level;
};

// Accepts an axis whose inner points lie near one and two thirds of the way. Both tests are scaled
// by three to avoid a division, so 150 allows 50 units, about a fifth of a pixel. 0, 256, 512, 768
// gives 768 - 3 * 256 = 0 and 2 * 768 - 3 * 512 = 0. Dropping the signs is valid only after the
// order check.
bool monotonicAndFlat(const int32_t v[4]) {
  bool up = v[0] <= v[1] && v[1] <= v[2] && v[2] <= v[3];
  bool down = v[0] >= v[1] && v[1] >= v[2] && v[2] >= v[3];
  if (!up && !down) return false;
  int32_t d30 = std::abs(v[3] - v[0]);
  int32_t d10 = std::abs(v[1] - v[0]);
  int32_t d20 = std::abs(v[2] - v[0]);
  return std::abs(d30 - 3 * d10) <= 150 && std::abs(2 * d30 - 3 * d20) <= 150;
}

// De Casteljau split at the middle; both halves share mid, so no gap opens between them.
void halve(const int32_t v[4], int32_t a[4], int32_t b[4]) {
  int32_t m01 = (v[0] + v[1]) >> 1, m12 = (v[1] + v[2]) >> 1, m23 = (v[2] + v[3]) >> 1;
  int32_t m012 = (m01 + m12) >> 1, m123 = (m12 + m23) >> 1;
  int32_t mid = (m012 + m123) >> 1;
  a[0] = v[0]; a[1] = m01; a[2] = m012; a[3] = mid;
  b[0] = mid; b[1] = m123; b[2] = m23; b[3] = v[3];
}

}  // namespace

// Recursion brings the cubic under 127 pixels on both axes, then a fixed stack cuts it into lines.
// Lines already sent stay sent when a deeper call returns 0.
int32_t flattenCubic(OutlineSink* sink, const OutlineSegment& c, int32_t depth) {
  if (depth > 10) return 0;
  const FixedPoint pts[4] = {c.from, c.p1, c.p2, c.p3};
  Fixed xMin = pts[0].x, xMax = pts[0].x, yMin = pts[0].y, yMax = pts[0].y;
  for (const FixedPoint& p : pts) {
    if (p.x < xMin) xMin = p.x;
    if (p.x > xMax) xMax = p.x;
    if (p.y < yMin) yMin = p.y;
    if (p.y > yMax) yMax = p.y;
  }
  // The spans and midpoints use 64 bits because points at opposite ends of the 32-bit range would
  // overflow Fixed.
  if (int64_t{xMax} - xMin >= 0x7F0000 || int64_t{yMax} - yMin >= 0x7F0000) {
    auto mid = [](Fixed a, Fixed b) { return Fixed((int64_t{a} + b) >> 1); };
    FixedPoint m01 = {mid(pts[0].x, pts[1].x), mid(pts[0].y, pts[1].y)};
    FixedPoint m12 = {mid(pts[1].x, pts[2].x), mid(pts[1].y, pts[2].y)};
    FixedPoint m23 = {mid(pts[2].x, pts[3].x), mid(pts[2].y, pts[3].y)};
    FixedPoint m012 = {mid(m01.x, m12.x), mid(m01.y, m12.y)};
    FixedPoint m123 = {mid(m12.x, m23.x), mid(m12.y, m23.y)};
    FixedPoint centre = {mid(m012.x, m123.x), mid(m012.y, m123.y)};
    OutlineSegment first{pts[0], m01, m012, centre, kSegCubic};
    OutlineSegment second{centre, m123, m23, pts[3], kSegCubic};
    if (flattenCubic(sink, first, depth + 1) == 0) return 0;
    return flattenCubic(sink, second, depth + 1);
  }
  // Below 127 pixels: 1/256-pixel units relative to the box's minimum.
  SmallCubic stack[6 * 2];
  // Each split replaces one entry with two and level 5 is not split, so at most six entries wait
  // at once.
  int32_t top = 0;
  SmallCubic& s0 = stack[top++];
  for (int i = 0; i < 4; ++i) {
    s0.x[i] = (pts[i].x - xMin) >> 8;
    s0.y[i] = (pts[i].y - yMin) >> 8;
  }
  s0.level = 0;
  FixedPoint from = c.from;
  while (top > 0) {
    SmallCubic piece = stack[--top];
    // The level limit bounds a run to 2^5 = 32 lines, even if pieces never test flat.
    if (piece.level >= 5 || (monotonicAndFlat(piece.x) && monotonicAndFlat(piece.y))) {
      // An empty stack after the pop marks the last piece, because later parts of the curve wait
      // lower down.
      OutlineSegment line;
      line.type = kSegLine;
      line.from = from;
      // The final end point stays exact.
      line.p1 = top == 0 ? c.p3 : FixedPoint{xMin + piece.x[3] * 256, yMin + piece.y[3] * 256};
      line.p2 = line.p3 = {0, 0};
      sink->lineTo(sink, &line);
      from = line.p1;
      continue;
    }
    SmallCubic a, b;
    halve(piece.x, a.x, b.x);
    halve(piece.y, a.y, b.y);
    a.level = b.level = piece.level + 1;
    stack[top++] = b;  // second half below, first half on top: curve order
    stack[top++] = a;
  }
  return 1;
}

}  // namespace tq::fonts
