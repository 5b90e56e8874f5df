/*
 * Turns a glyph's charstring into device-space outline segments for an OutlineSink. runCharstring
 * decodes bytes into operands and operators, Run::operate moves the current point and calls the
 * builder functions, and the builder maps points to the device, through a hint map when hinting is
 * on. The builder holds back one segment until the next is known, because darkening may move the
 * corner between them. So builderInit comes first, and builderClosePath must end the work or the
 * last segment is never sent. Failures go to a shared error word that stops the decoding loop.
 */
#include "text/fonts/glyphs/charstring.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>

#include "text/fonts/glyphs/glyph_sites.h"

namespace tq::fonts {
namespace {

// Sums as unsigned, because font data can make the sum overflow and signed overflow is undefined;
// the result wraps instead.
Fixed add(Fixed a, Fixed b) { return Fixed(uint32_t(a) + uint32_t(b)); }

bool samePoint(FixedPoint a, FixedPoint b) { return a.x == b.x && a.y == b.y; }

// Tests the map, not the mask: an unhinted run with blue zones has a mask but no map.
bool hinted(const GlyphPathBuilder* b) { return b->currentMap != nullptr; }

FixedPoint offsetBy(FixedPoint p, FixedPoint o) { return {add(p.x, o.x), add(p.y, o.y)}; }

Fixed magnitude(Fixed v) { return v < 0 ? Fixed(0u - uint32_t(v)) : v; }

void buildCurrentMap(GlyphPathBuilder* b) {
  buildHintMap(b->currentMap, *b->hStems, *b->vStems, b->mask, false);
}

// Unhinted: what building a map would check and change, without the map.
void followMask(GlyphPathBuilder* b) {
  b->maskChecked = 1;
  // readMask has the same limit; this check also covers glyphs that declare stems but never read a
  // mask.
  if (b->hStems->size() + b->vStems->size() > 96) {
    setFirstError(b->error, glyphError(GlyphSite::RunMaskTooLong, kModInterpreter, kErrGaveUp));
    return;
  }
  // Clearing pending matters even without a map: left set, it would make builderLineTo keep
  // zero-length lines.
  b->mask->initialized = 1;
  b->mask->pending = 0;
}

// The contour map is a copy of the current one: its header and the edges
// in use (a map holds room for 192).
void copyMap(HintMap* to, const HintMap* from) {
  // Edges past edgeCount keep whatever the target held before, so a copied map may be read only up
  // to its edgeCount.
  std::memcpy(static_cast<void*>(to), from, offsetof(HintMap, edges) + sizeof(HintEdge) * uint64_t(from->edgeCount));
}

void refreshMap(GlyphPathBuilder* b) {
  if (hinted(b)) buildCurrentMap(b);
  else if (b->mask != nullptr) followMask(b);
}

// A null map means plain scaling by scaleY. A map replaces only that vertical scaling; x is never
// looked up in it.
FixedPoint toDevice(const GlyphPathBuilder* b, HintMap* map, FixedPoint p) {
  const DeviceTransform& t = b->transform;
  if (b->upright) {
    // No skew, no rotation: the products by 1.0 and 0 it would take are
    // exact, so leaving them out changes nothing.
    Fixed yp = map != nullptr ? mapHintedY(map, p.y) : mulFix16(t.scaleY, p.y);
    return {add(mulFix16(t.scaleX, p.x), t.origin.x), add(yp, t.origin.y)};
  }
  // The skew takes the unhinted y, so moving a stem does not change how far a slanted glyph leans.
  Fixed xp = add(mulFix16(t.scaleX, p.x), mulFix16(t.skewX, p.y));
  Fixed yp = map != nullptr ? mapHintedY(map, p.y) : mulFix16(t.scaleY, p.y);
  return {add(add(mulFix16(t.rotation[0], xp), mulFix16(t.rotation[2], yp)), t.origin.x),
          add(add(mulFix16(t.rotation[1], xp), mulFix16(t.rotation[3], yp)), t.origin.y)};
}

// Adds the leg's cross product to the sink's signed area (positive for
// counterclockwise contours); wraps rather than overflowing on absurd input.
void addMomentum(GlyphPathBuilder* b, FixedPoint p0, FixedPoint p1) {
  // Each product fits in 64 bits, but their difference might not, hence the unsigned subtraction.
  // The leg (100, 0) to (100, 100) adds 10,000 with 32 fraction bits; the legs of a closed contour
  // sum to twice the area of their polygon.
  uint64_t cross = uint64_t(int64_t{p0.x} * p1.y) - uint64_t(int64_t{p1.x} * p0.y);
  b->sink->signedArea = int64_t(uint64_t(b->sink->signedArea) + cross);
}

// The darkening offset of the segment p0 -> p1, by its direction. On a
// counterclockwise contour upward (right-hand) edges move right, downward
// (left-hand) edges left, leftward (top) edges up by twice the vertical
// amount and rightward (bottom) edges stay: stems thicken, the baseline
// holds and the advance does not change.
FixedPoint darkeningOffset(GlyphPathBuilder* b, FixedPoint p0, FixedPoint p1) {
  const DeviceTransform& t = b->transform;
  // Returns before the area is updated, so signedArea is only gathered while darkening is on.
  if (!t.darkening) return {0, 0};
  addMomentum(b, p0, p1);
  int64_t dx = int64_t{p1.x} - p0.x, dy = int64_t{p1.y} - p0.y;
  // Flips only the choice of offset. The leg was already added above, so the area keeps the
  // contour's real direction.
  if (t.reverse) dx = -dx, dy = -dy;
  const int64_t adx = dx < 0 ? -dx : dx, ady = dy < 0 ? -dy : dy;
  const Fixed x = t.darkenX, y = t.darkenY;
  // An edge counts as horizontal or vertical when one extent is more than twice the other: (100,
  // 40) is horizontal since 100 > 80, (100, 60) is diagonal. A zero-length leg fails all four
  // tests and gets the diagonal offset.
  if (dx >= 0 && dx > 2 * ady) return {0, 0};
  if (dx < 0 && adx > 2 * ady) return {0, 2 * y};
  if (dy >= 0 && dy > 2 * adx) return {x, y};
  if (dy < 0 && ady > 2 * adx) return {Fixed(0u - uint32_t(x)), y};
  // Diagonals: 0.7, -0.7, 0.3 and 1.7 in 16.16 (-0.7 is -45874, not -45875).
  const Fixed fx = dy >= 0 ? 45875 : -45874;
  // With a vertical amount of 5, leftward diagonals rise by about 8.5 and rightward ones by about
  // 1.5, between the 10 of a flat top and the 0 of a flat bottom.
  const Fixed fy = dx >= 0 ? 19661 : 111411;
  return {mulFix16(fx, x), mulFix16(fy, y)};
}

void startMapAtMove(GlyphPathBuilder* b) {
  if (!hinted(b)) {
    if (b->mask != nullptr && (!b->maskChecked || b->mask->pending)) followMask(b);
    return;
  }
  // A valid map is reused across contours until a new hint mask is read.
  if (!b->currentMap->valid || b->mask->pending) buildCurrentMap(b);
  // Keeps the map that places the contour's start, so that joinAndEmit can close on the same
  // device point even when a mask changes the current map midway.
  copyMap(b->contourMap, b->currentMap);
}

// Sends the move only when the first segment arrives, because that segment's direction decides how
// darkening shifts the start. A move with nothing drawn after it therefore sends nothing.
void emitMove(GlyphPathBuilder* b, FixedPoint p) {
  if (hinted(b) && !b->currentMap->valid) {
    buildCurrentMap(b);
    copyMap(b->contourMap, b->currentMap);
  } else if (!hinted(b) && b->mask != nullptr && !b->maskChecked) {
    followMask(b);
  }
  FixedPoint d = toDevice(b, b->currentMap, p);
  OutlineSegment s{b->lastEmitted, d, {0, 0}, {0, 0}, kSegMove};
  b->sink->moveTo(b->sink, &s);
  b->lastEmitted = d;
  // Kept in font units, since the closing join is computed before points are mapped to the device.
  b->firstStart = p;
  b->movePending = 0;
  b->pathOpen = 1;
}

// Where the line a -> bEnd meets the line p -> q, when it is a usable join.
// Differences are scaled by 1/32 before the products so that they stay in
// range for outlines up to the scaler's size limits.
bool joinPoint(const GlyphPathBuilder* b, FixedPoint a, FixedPoint bEnd, FixedPoint p, FixedPoint q, FixedPoint* out) {
  // Adding 16 rounds to nearest: 47 gives 1 and 48 gives 2. Numerator and denominator below shrink
  // by the same factor, so their quotient keeps its value apart from rounding.
  auto scaled = [](int64_t v) { return Fixed((v + 16) >> 5); };
  const FixedPoint d1 = {scaled(int64_t{bEnd.x} - a.x), scaled(int64_t{bEnd.y} - a.y)};
  const FixedPoint d2 = {scaled(int64_t{q.x} - p.x), scaled(int64_t{q.y} - p.y)};
  const FixedPoint w = {scaled(int64_t{p.x} - a.x), scaled(int64_t{p.y} - a.y)};
  const Fixed den = Fixed(uint32_t(mulFix16(d1.x, d2.y)) - uint32_t(mulFix16(d1.y, d2.x)));
  // Parallel legs, or a leg of no length, have no single crossing; the caller then connects the
  // ends with a line.
  if (den == 0) return false;
  const Fixed num = Fixed(uint32_t(mulFix16(w.x, d2.y)) - uint32_t(mulFix16(w.y, d2.x)));
  // t is the position along a -> bEnd and may pass 1. For a bottom edge (0, 0)-(100, 0) and a
  // right edge moved to (110, 5)-(110, 105), t is 11000 / 10000 = 1.1 and the join is (110, 0).
  const Fixed t = divFix16(num, den);
  FixedPoint j = {add(a.x, mulFix16(t, Fixed(uint32_t(bEnd.x) - uint32_t(a.x)))),
                  add(a.y, mulFix16(t, Fixed(uint32_t(bEnd.y) - uint32_t(a.y))))};
  constexpr int64_t kSnap = 6554;  // 0.1 unit: joins of axis-aligned edges stay on them
  // 1.1 has no exact 16.16 form, so x in that example misses 110 by a tiny amount until it is
  // snapped to the vertical edge.
  if (a.x == bEnd.x && std::llabs(int64_t{j.x} - a.x) < kSnap) j.x = a.x;
  if (a.y == bEnd.y && std::llabs(int64_t{j.y} - a.y) < kSnap) j.y = a.y;
  if (p.x == q.x && std::llabs(int64_t{j.x} - q.x) < kSnap) j.x = q.x;
  if (p.y == q.y && std::llabs(int64_t{j.y} - q.y) < kSnap) j.y = q.y;
  const int64_t midX = (int64_t{bEnd.x} + p.x) / 2, midY = (int64_t{bEnd.y} + p.y) / 2;
  // The distance is taken per axis from the midpoint of the two moved ends. With darkening 10 and
  // 5 the limit is 20 units, which stops sharp corners from growing long spikes.
  if (std::llabs(j.x - midX) > b->joinLimit || std::llabs(j.y - midY) > b->joinLimit) return false;
  *out = j;
  return true;
}

// Sends the pending segment, its end moved to the join with the next
// segment (p -> q) when there is one, else followed by a line to p. p
// becomes the join point when one was taken.
void joinAndEmit(GlyphPathBuilder* b, HintMap* map, FixedPoint* p, FixedPoint q, bool closing) {
  FixedPoint* pts = b->pendingPoints;
  FixedPoint& end = b->pending == kSegLine ? pts[1] : pts[3];
  // A cubic arrives along the line from its second control point, so that leg stands in for the
  // curve when the join is sought.
  const FixedPoint legStart = b->pending == kSegLine ? pts[0] : pts[2];
  FixedPoint join;
  // Without darkening the end and the next start coincide, so no join is computed and the
  // connecting line below is dropped as empty.
  bool joined = !samePoint(end, *p) && joinPoint(b, legStart, end, *p, q, &join);
  if (joined) end = join;
  HintMap* endMap = closing ? b->contourMap : map;
  if (b->pending == kSegLine) {
    FixedPoint d = toDevice(b, endMap, pts[1]);
    if (!samePoint(d, b->lastEmitted)) {
      OutlineSegment s{b->lastEmitted, d, {0, 0}, {0, 0}, kSegLine};
      b->sink->lineTo(b->sink, &s);
      b->lastEmitted = d;
    }
  } else {
    // The end of a cubic uses the current map even when closing. If the contour map puts the start
    // elsewhere, the closing line below bridges the gap.
    OutlineSegment s{b->lastEmitted, toDevice(b, map, pts[1]), toDevice(b, map, pts[2]), toDevice(b, map, pts[3]),
                     kSegCubic};
    b->sink->cubicTo(b->sink, &s);
    b->lastEmitted = s.p3;
  }
  // Closing goes back to the first point even after a join: a darkened square whose last join is
  // (-10, 0) still gets a line to (0, 0), where its move went.
  if (closing || !joined) {
    FixedPoint d = toDevice(b, endMap, *p);
    if (!samePoint(d, b->lastEmitted)) {
      OutlineSegment s{b->lastEmitted, d, {0, 0}, {0, 0}, kSegLine};
      b->sink->lineTo(b->sink, &s);
      b->lastEmitted = d;
    }
  }
  // Written last, because the closing line above still needs the original start point.
  if (joined) *p = join;
}

}  // namespace

// Maps the point as given, without darkening, through the hint map in force if there is one.
FixedPoint builderToDevice(const GlyphPathBuilder* b, Fixed x, Fixed y) { return toDevice(b, b->currentMap, {x, y}); }

// Resets the whole builder, so the map, stem, mask and error pointers must be set after this call,
// as runCharstring does.
void builderInit(GlyphPathBuilder* b, OutlineSink* sink, const DeviceTransform& transform) {
  *b = GlyphPathBuilder();
  b->sink = sink;
  b->transform = transform;
  b->upright = transform.skewX == 0 && transform.rotation[0] == kFixedOne && transform.rotation[1] == 0 &&
               transform.rotation[2] == 0 && transform.rotation[3] == kFixedOne;
  if (transform.darkening) {
    Fixed x = magnitude(transform.darkenX), y = magnitude(transform.darkenY);
    b->joinLimit = Fixed(2 * uint32_t(x > y ? x : y));
  }
}

void builderMoveTo(GlyphPathBuilder* b, Fixed x, Fixed y) {
  // The old contour must be finished before its start and current point are overwritten, since
  // closing draws back to that start.
  builderClosePath(b);
  b->current = b->contourStart = {x, y};
  b->movePending = 1;
  startMapAtMove(b);
}

void builderLineTo(GlyphPathBuilder* b, Fixed x, Fixed y) {
  // While closing, a pending mask is left alone; startMapAtMove picks it up for the next contour.
  const bool newMask = b->mask != nullptr && b->mask->pending && !b->closing;
  // A line of no length is normally dropped, but with a new mask it goes through so that the map
  // is switched at this point.
  if (x == b->current.x && y == b->current.y && !newMask) return;
  const FixedPoint to = {x, y};
  const FixedPoint o = darkeningOffset(b, b->current, to);
  FixedPoint p = offsetBy(b->current, o);
  const FixedPoint e = offsetBy(to, o);
  if (b->movePending) {
    emitMove(b, p);
    b->firstNext = e;
  } else if (b->pending != 0) {
    joinAndEmit(b, b->currentMap, &p, e, false);
  }
  b->pending = kSegLine;
  // Stored after joinAndEmit, which may have moved p to the join, so both segments share the
  // corner.
  b->pendingPoints[0] = p;
  b->pendingPoints[1] = e;
  // The previous segment went out with the old map; this one ends on the new.
  if (newMask) refreshMap(b);
  b->current = to;
}

// Darkens a curve by its end tangents: the start and first control point take the first leg's
// offset, the second control point and end take the last leg's. Both end directions are thus
// preserved.
void builderCurveTo(GlyphPathBuilder* b, Fixed x1, Fixed y1, Fixed x2, Fixed y2, Fixed x3, Fixed y3) {
  const FixedPoint p1 = {x1, y1}, p2 = {x2, y2}, p3 = {x3, y3};
  const FixedPoint o1 = darkeningOffset(b, b->current, p1);
  const FixedPoint o2 = darkeningOffset(b, p2, p3);
  // The two outer legs were added to the area by darkeningOffset; the middle one has no offset of
  // its own and is added here.
  if (b->transform.darkening) addMomentum(b, p1, p2);
  FixedPoint p = offsetBy(b->current, o1);
  const FixedPoint c1 = offsetBy(p1, o1);
  if (b->movePending) {
    emitMove(b, p);
    b->firstNext = c1;
  } else if (b->pending != 0) {
    joinAndEmit(b, b->currentMap, &p, c1, false);
  }
  b->pending = kSegCubic;
  b->pendingPoints[0] = p;
  b->pendingPoints[1] = c1;
  b->pendingPoints[2] = offsetBy(p2, o2);
  b->pendingPoints[3] = offsetBy(p3, o2);
  if (b->mask != nullptr && b->mask->pending) refreshMap(b);
  b->current = p3;
}

void builderClosePath(GlyphPathBuilder* b) {
  // pathOpen is set by emitMove, so closing twice, or after a bare move, does nothing.
  if (!b->pathOpen) return;
  b->closing = 1;
  builderLineTo(b, b->contourStart.x, b->contourStart.y);
  if (b->pending != 0) {
    // A copy, because joinAndEmit writes the join back through the pointer.
    FixedPoint start = b->firstStart;
    joinAndEmit(b, b->currentMap, &start, b->firstNext, true);
  }
  b->movePending = 1;
  b->pathOpen = 0;
  b->closing = 0;
  b->pending = 0;
}

namespace {

EngineErrorCode runError(GlyphSite site, int32_t kind) { return glyphError(site, kModInterpreter, kind); }

// State of one glyph run. runCharstring allocates it, fills in the pointers and frees it; operate
// and flex read operands from the stack and draw through the builder.
struct Run {
  CffFont* font;
  EngineErrorCode* error;
  CffOperandStack* stack;
  // Index 0 is the glyph and 1 to 10 are nested subroutines; a call at depth 10 is refused, so
  // depth + 1 stays in range.
  CharstringReader readers[11];
  int32_t depth = 0;
  int64_t budget;
  TypedArray<StemHint> hStems, vStems;
  TypedArray<HintAdjustment> adjustments;
  HintMask mask;
  HintMask counterMask;
  // Allocated only for hinted glyphs: the builder's current, contour and
  // initial maps, then the scratch map counter masks are built into.
  HintMap* maps = nullptr;
  int32_t masksSeen = 0;
  int32_t widthSeen = 0;
  FixedPoint current = {0, 0};
  GlyphPathBuilder builder;
  Fixed width = 0;
  bool ended = false;

  // Indexes from the bottom of the stack. A missing operand records an error and reads as 0, so
  // the operator finishes and the main loop then stops.
  Fixed arg(int32_t i) {
    if (i >= stack->depth) {
      setFirstError(error, runError(GlyphSite::RunOperands, kErrIndex));
      return 0;
    }
    return stack->peekFixed(i);
  }
  // The width, when the first stack-clearing operator carries one.
  void takeWidth(bool present) {
    if (widthSeen) return;
    widthSeen = 1;
    // The operand is a difference from nominalWidthX: nominal 500 and operand 20 give 520. Without
    // one, width keeps the default set by runCharstring.
    if (present) width = add(font->nominalWidthX, stack->peekFixed(0));
  }
  void collectStems(TypedArray<StemHint>& list) {
    int32_t n = stack->depth;
    takeWidth((n & 1) != 0);
    // After the first hint mask the lists stay fixed, because their sizes decide how many bytes
    // each later mask occupies.
    if (masksSeen) return;
    Fixed s = 0;
    // An odd count means operand 0 is the width and is skipped. Each edge is relative to the one
    // before: 10 20 5 10 gives stems 10..30 and 35..45.
    for (int32_t i = n & 1; i + 1 < n; i += 2) {
      Fixed a = stack->peekFixed(i), b = stack->peekFixed(i + 1);
      StemHint h{add(s, a), add(add(s, a), b), 0, 0, 0};
      s = h.edge2;
      list.append(h);
    }
  }
  void readMask(HintMask* out) {
    uint64_t stems = hStems.size() + vStems.size();
    if (stems > 96) {
      setFirstError(error, runError(GlyphSite::RunMaskTooLong, kErrGaveUp));
      return;
    }
    out->bitCount = int32_t(stems);
    // One bit per stem, rounded up to whole bytes: 9 stems take 2. A wrong count would make the
    // loop decode mask bytes as operators, so stems must be collected first.
    out->byteCount = int32_t((stems + 7) / 8);
    std::memset(out->bits, 0, sizeof out->bits);
    for (int32_t i = 0; i < out->byteCount; ++i) out->bits[i] = uint8_t(readers[depth].nextByte());
    out->initialized = 1;
    // The builder acts on this at the next move or segment, not here.
    out->pending = 1;
  }
  void lineBy(Fixed dx, Fixed dy) {
    current = {add(current.x, dx), add(current.y, dy)};
    builderLineTo(&builder, current.x, current.y);
  }
  void curveBy(Fixed dxa, Fixed dya, Fixed dxb, Fixed dyb, Fixed dxc, Fixed dyc) {
    FixedPoint a = {add(current.x, dxa), add(current.y, dya)};
    FixedPoint b = {add(a.x, dxb), add(a.y, dyb)};
    FixedPoint c = {add(b.x, dxc), add(b.y, dyc)};
    builderCurveTo(&builder, a.x, a.y, b.x, b.y, c.x, c.y);
    current = c;
  }
  void moveTo() {
    builderMoveTo(&builder, current.x, current.y);
  }
  void operate(uint32_t op);
  void flex(uint32_t op);
};

// Expands the four flex forms into two cubics over seven points, the first being the current
// point. Missing operands count as 0 and set the error.
void Run::flex(uint32_t op) {
  FixedPoint p0 = current;
  Fixed d[13] = {};
  for (int32_t i = 0; i < stack->depth && i < 13; ++i) d[i] = stack->peekFixed(i);
  FixedPoint p[7];
  p[0] = p0;
  auto step = [&](int k, Fixed dx, Fixed dy) { p[k] = {add(p[k - 1].x, dx), add(p[k - 1].y, dy)}; };
  int32_t need = op == 34 ? 7 : op == 35 ? 13 : op == 36 ? 9 : 11;
  if (stack->depth < need) setFirstError(error, runError(GlyphSite::RunOperands, kErrIndex));
  switch (op) {
    case 34:  // hflex
      step(1, d[0], 0);
      step(2, d[1], d[2]);
      step(3, d[3], 0);
      step(4, d[4], 0);
      step(5, d[5], 0);
      // The curve returns to the starting y: 10 10 30 10 10 10 10 from the origin rises to 30 and
      // ends at (60, 0).
      p[5].y = p0.y;
      step(6, d[6], 0);
      p[6].y = p0.y;
      break;
    case 35:  // flex
      for (int k = 1; k <= 6; ++k) step(k, d[2 * k - 2], d[2 * k - 1]);
      break;
    case 36:  // hflex1
      step(1, d[0], d[1]);
      step(2, d[2], d[3]);
      step(3, d[4], 0);
      step(4, d[5], 0);
      step(5, d[6], d[7]);
      step(6, d[8], 0);
      p[6].y = p0.y;
      break;
    default: {  // flex1
      for (int k = 1; k <= 5; ++k) step(k, d[2 * k - 2], d[2 * k - 1]);
      int64_t dx = int64_t{p[5].x} - p0.x, dy = int64_t{p[5].y} - p0.y;
      // The last operand runs along the longer axis and the other coordinate returns to the start.
      // Five steps of (10, 1) give 50 against 5, so a final 10 ends at (60, 0); a tie takes the
      // vertical branch.
      if ((dx < 0 ? -dx : dx) > (dy < 0 ? -dy : dy)) {
        p[6] = {add(p[5].x, d[10]), p0.y};
      } else {
        p[6] = {p0.x, add(p[5].y, d[10])};
      }
      break;
    }
  }
  builderCurveTo(&builder, p[1].x, p[1].y, p[2].x, p[2].y, p[3].x, p[3].y);
  builderCurveTo(&builder, p[4].x, p[4].y, p[5].x, p[5].y, p[6].x, p[6].y);
  current = p[6];
}

void Run::operate(uint32_t op) {
  const int32_t n = stack->depth;
  switch (op) {
    case 1: case 18:
      collectStems(hStems);
      break;
    case 3: case 23:
      collectStems(vStems);
      break;
    case 19: case 20: {
      // Operands before a mask are implicit vertical stems.
      if (n < 2 || !masksSeen) collectStems(vStems);
      else takeWidth((n & 1) != 0);
      if (op == 19) {
        readMask(&mask);
        // Only a hint mask closes the stem lists; after a counter mask alone, later operands can
        // still add stems.
        masksSeen = 1;
      } else {
        // The counter map itself is dropped; building it places the stems
        // the counter mask selects, and later maps keep them there.
        readMask(&counterMask);
        if (maps != nullptr && !failed(error)) buildHintMap(&maps[3], hStems, vStems, &counterMask, false);
      }
      break;
    }
    case 21: {  // rmoveto
      takeWidth(n > 2);
      current = {add(current.x, arg(n - 2 < 0 ? 0 : n - 2)), add(current.y, arg(n - 1 < 0 ? 0 : n - 1))};
      // With a single operand both clamped indices are 0 and arg() finds nothing missing, so the
      // short stack has to be caught here.
      if (n < 2) setFirstError(error, runError(GlyphSite::RunOperands, kErrIndex));
      moveTo();
      break;
    }
    case 22: case 4: {  // hmoveto, vmoveto
      takeWidth(n > 1);
      Fixed d = arg(n - 1 < 0 ? 0 : n - 1);
      if (op == 22) current.x = add(current.x, d);
      else current.y = add(current.y, d);
      moveTo();
      break;
    }
    case 5:  // rlineto
      for (int32_t i = 0; i + 1 < n; i += 2) lineBy(arg(i), arg(i + 1));
      break;
    case 6: case 7: {  // hlineto, vlineto
      bool horizontal = op == 6;
      // Directions alternate with each operand: for hlineto, 100 -120 -100 goes right 100, down
      // 120, left 100.
      for (int32_t i = 0; i < n; ++i, horizontal = !horizontal) {
        if (horizontal) lineBy(arg(i), 0);
        else lineBy(0, arg(i));
      }
      break;
    }
    case 8: {  // rrcurveto
      for (int32_t i = 0; i + 5 < n; i += 6) curveBy(arg(i), arg(i + 1), arg(i + 2), arg(i + 3), arg(i + 4), arg(i + 5));
      break;
    }
    case 24: {  // rcurveline
      int32_t i = 0;
      for (; i + 5 < n - 2; i += 6) curveBy(arg(i), arg(i + 1), arg(i + 2), arg(i + 3), arg(i + 4), arg(i + 5));
      lineBy(arg(i), arg(i + 1));
      break;
    }
    case 25: {  // rlinecurve
      int32_t i = 0;
      // Draws lines until six operands are left for the curve: with 10, two lines and then the
      // curve from operand 4.
      for (; n - i > 6; i += 2) lineBy(arg(i), arg(i + 1));
      for (; i + 5 < n; i += 6) curveBy(arg(i), arg(i + 1), arg(i + 2), arg(i + 3), arg(i + 4), arg(i + 5));
      break;
    }
    case 26: {  // vvcurveto
      int32_t i = 0;
      Fixed dx1 = 0;
      if ((n & 1) != 0) dx1 = arg(i++);
      for (; i + 3 < n; i += 4) {
        curveBy(dx1, arg(i), arg(i + 1), arg(i + 2), 0, arg(i + 3));
        // The extra leading operand bends only the first curve; later ones start straight up or
        // down.
        dx1 = 0;
      }
      break;
    }
    case 27: {  // hhcurveto
      int32_t i = 0;
      Fixed dy1 = 0;
      if ((n & 1) != 0) dy1 = arg(i++);
      for (; i + 3 < n; i += 4) {
        curveBy(arg(i), dy1, arg(i + 1), arg(i + 2), arg(i + 3), 0);
        dy1 = 0;
      }
      break;
    }
    case 30: case 31: {  // vhcurveto, hvcurveto
      bool vertical = op == 30;
      int32_t i = 0;
      for (; i + 3 < n; i += 4, vertical = !vertical) {
        // Exactly five left means the final curve has an extra operand for its otherwise straight
        // end: with 9, the second curve starts at 4 and also reads 8.
        bool last = n - i == 5;
        Fixed extra = last ? arg(i + 4) : 0;
        if (vertical) curveBy(0, arg(i), arg(i + 1), arg(i + 2), arg(i + 3), extra);
        else curveBy(arg(i), 0, arg(i + 1), arg(i + 2), extra, arg(i + 3));
      }
      break;
    }
    case 0x0C22: case 0x0C23: case 0x0C24: case 0x0C25:
      flex(op & 0xFF);
      break;
    case 14: {  // endchar
      // Two or more operands beyond the width ask for the accented-character
      // form, which is not supported.
      int32_t remaining = n;
      // One operand is a width alone, leaving 0; five are a width plus the four of the accented
      // form, leaving 4, which fails below.
      if (!widthSeen && (n == 1 || n == 5)) --remaining;
      takeWidth(n == 1 || n == 5);
      builderClosePath(&builder);
      if (remaining >= 2) setFirstError(error, runError(GlyphSite::RunAccent, kErrGaveUp));
      ended = true;
      break;
    }
    // Unlisted operators have no effect beyond clearing the stack.
    default:
      break;
  }
  // Subroutine calls and returns never get here, so operands can be passed across them.
  stack->clear();
}

}  // namespace

// Runs one glyph and always sets the width, though it is the default if an error was already
// present. The sink may have received part of an outline when an error is reported, so callers
// must check the error word before using it.
void runCharstring(CffFont* font, EngineAllocator* allocator, EngineErrorCode* error, const DeviceTransform& transform,
                   CharstringReader* glyph, OutlineSink* sink, Fixed* widthOut, int64_t tokenBudget) {
  *widthOut = font->defaultWidthX;
  if (failed(error)) return;
  void* mem = allocator->allocate(sizeof(Run));
  if (mem == nullptr) {
    setFirstError(error, runError(GlyphSite::RunAlloc, kErrAlloc));
    return;
  }
  Run* run = new (mem) Run();
  run->font = font;
  run->error = error;
  run->budget = tokenBudget;
  run->width = font->defaultWidthX;
  run->stack = createOperandStack(allocator, error);
  run->hStems.init(allocator, error);
  run->vStems.init(allocator, error);
  builderInit(&run->builder, sink, transform);
  // Zones without hinting: no maps are built, but the builder still enforces the stem limit and
  // follows the masks.
  if (transform.zones != nullptr && !transform.hinting) {
    GlyphPathBuilder& b = run->builder;
    b.hStems = &run->hStems;
    b.vStems = &run->vStems;
    b.mask = &run->mask;
    b.error = error;
  } else if (transform.zones != nullptr) {
    void* maps = allocator->allocate(4 * sizeof(HintMap));
    if (maps == nullptr) {
      setFirstError(error, runError(GlyphSite::RunAlloc, kErrAlloc));
    } else {
      run->maps = static_cast<HintMap*>(maps);
      for (int32_t i = 0; i < 4; ++i) new (&run->maps[i]) HintMap();
    }
  }
  if (run->maps != nullptr) {
    GlyphPathBuilder& b = run->builder;
    for (int32_t i = 0; i < 4; ++i) {
      HintMap& m = run->maps[i];
      m.zones = transform.zones;
      m.initial = &run->maps[2];
      m.error = error;
      m.enabled = transform.hinting;
      // Only vertical positions are hinted, so the maps need just the vertical scale.
      m.scale = transform.scaleY;
    }
    run->adjustments.init(allocator, error);
    for (int32_t i = 0; i < 4; ++i) run->maps[i].adjustments = &run->adjustments;
    b.currentMap = &run->maps[0];
    b.contourMap = &run->maps[1];
    b.initialMap = &run->maps[2];
    b.hStems = &run->hStems;
    b.vStems = &run->vStems;
    b.mask = &run->mask;
  }
  // A copy; closing the glyph's own reader remains the caller's job.
  run->readers[0] = *glyph;
  // The error keeps the loop from starting, so a null stack is never used.
  if (run->stack == nullptr) setFirstError(error, runError(GlyphSite::RunAlloc, kErrAlloc));

  CffOperandStack* stack = run->stack;
  while (!failed(error) && !run->ended) {
    CharstringReader& r = run->readers[run->depth];
    uint32_t b;
    if (r.atEnd()) {
      // Running out of bytes acts as a return in a subroutine and as endchar in the glyph, and
      // costs no budget.
      b = run->depth > 0 ? 11 : 14;
    } else {
      // Counts a number or operator once, however many bytes it has. The decrement comes first, so
      // a budget of 1000 allows 999 tokens.
      if (--run->budget <= 0) {
        setFirstError(error, runError(GlyphSite::RunBudget, kErrGaveUp));
        break;
      }
      b = r.nextByte();
    }
    if (b >= 32) {
      if (b <= 246) {
        // One byte covers -107 to 107: 32 gives -107, 139 gives 0.
        stack->push(int32_t(b) - 139, kOperandInteger);
      } else if (b <= 250) {
        // Two bytes continue from there: 247 0 is 108 and 250 255 is 3 * 256 + 255 + 108 = 1131.
        // The next branch mirrors this down to -1131.
        stack->push(int32_t(b - 247) * 256 + int32_t(r.nextByte()) + 108, kOperandInteger);
      } else if (b <= 254) {
        stack->push(-int32_t(b - 251) * 256 - int32_t(r.nextByte()) - 108, kOperandInteger);
      } else {
        uint32_t v = r.nextByte() << 24;
        v |= r.nextByte() << 16;
        v |= r.nextByte() << 8;
        v |= r.nextByte();
        // The four bytes are already 16.16: 00 01 00 00 is 1.0.
        stack->push(int32_t(v), kOperandFixed);
      }
      continue;
    }
    if (b == 28) {
      uint32_t hi = r.nextByte();
      uint32_t lo = r.nextByte();
      // The cast restores the sign: FF FF becomes -1, not 65535.
      stack->push(int16_t((hi << 8) | lo), kOperandInteger);
      continue;
    }
    if (b == 10 || b == 29) {
      int32_t number = stack->popInteger();
      if (failed(error)) break;
      if (run->depth >= 10) {
        setFirstError(error, runError(GlyphSite::RunNesting, kErrIndex));
        break;
      }
      CharstringReader& next = run->readers[run->depth + 1];
      int32_t failure = b == 10 ? cffOpenLocalSubr(font, number, &next) : cffOpenGlobalSubr(font, number, &next);
      if (failure != 0) {
        setFirstError(error, runError(GlyphSite::RunSubrOpen, kErrGaveUp));
        break;
      }
      // Raised only after the reader has opened, so the cleanup at the end never closes one that
      // failed to open.
      ++run->depth;
      continue;
    }
    if (b == 11) {
      // An explicit return in the glyph itself is an error, whereas merely running out of bytes
      // there ends it normally.
      if (run->depth == 0) {
        setFirstError(error, runError(GlyphSite::RunReturnAtGlyph, kErrGaveUp));
        break;
      }
      run->readers[run->depth].close();
      --run->depth;
      continue;
    }
    uint32_t op = b;
    // Two-byte operators are folded into one number: 12 followed by 34 becomes 0x0C22, whose low
    // byte flex() uses to pick the form.
    if (b == 12) op = 0x0C00 | r.nextByte();
    if (failed(error)) break;
    run->operate(op);
  }
  // After endchar this does nothing; after an error it still sends the held segment and closes the
  // contour.
  builderClosePath(&run->builder);
  *widthOut = run->width;
  // Subroutine readers are still open here when endchar or an error came inside one. The loop
  // stops at 1 because reader 0 belongs to the caller.
  for (int32_t d = run->depth; d >= 1; --d) run->readers[d].close();
  if (run->stack != nullptr) allocator->release(run->stack);
  if (run->maps != nullptr) allocator->release(run->maps);
  // The object was built by placement new, so its destructor must be called by hand before the
  // memory is returned.
  run->~Run();
  allocator->release(run);
}

}  // namespace tq::fonts
