#include "text/fonts/glyphs/charstring.h"

#include <cstring>
#include <new>

#include "text/fonts/glyphs/glyph_sites.h"

namespace tq::fonts {
namespace {

Fixed add(Fixed a, Fixed b) { return Fixed(uint32_t(a) + uint32_t(b)); }

bool samePoint(FixedPoint a, FixedPoint b) { return a.x == b.x && a.y == b.y; }

bool hinted(const GlyphPathBuilder* b) { return b->currentMap != nullptr; }

void buildCurrentMap(GlyphPathBuilder* b) {
  buildHintMap(b->currentMap, *b->hStems, *b->vStems, b->mask, false);
}

void emitMove(GlyphPathBuilder* b) {
  if (hinted(b) && !b->currentMap->valid) {
    buildCurrentMap(b);
    std::memcpy(static_cast<void*>(b->contourMap), b->currentMap, sizeof(HintMap));
  }
  FixedPoint p = builderToDevice(b, b->current.x, b->current.y);
  OutlineSegment s{b->lastEmitted, p, {0, 0}, {0, 0}, kSegMove};
  b->sink->moveTo(b->sink, &s);
  b->lastEmitted = p;
  b->firstDevice = p;
  b->movePending = 0;
  b->pathOpen = 1;
}

}  // namespace

FixedPoint builderToDevice(const GlyphPathBuilder* b, Fixed x, Fixed y) {
  const DeviceTransform& t = b->transform;
  Fixed xp = add(mulFix16(t.scaleX, x), mulFix16(t.skewX, y));
  Fixed yp = b->currentMap != nullptr ? mapHintedY(b->currentMap, y) : mulFix16(t.scaleY, y);
  return {add(add(mulFix16(t.rotation[0], xp), mulFix16(t.rotation[2], yp)), t.origin.x),
          add(add(mulFix16(t.rotation[1], xp), mulFix16(t.rotation[3], yp)), t.origin.y)};
}

void builderInit(GlyphPathBuilder* b, OutlineSink* sink, const DeviceTransform& transform) {
  *b = GlyphPathBuilder();
  b->sink = sink;
  b->transform = transform;
}

void builderMoveTo(GlyphPathBuilder* b, Fixed x, Fixed y) {
  builderClosePath(b);
  b->current = b->contourStart = {x, y};
  b->movePending = 1;
  if (hinted(b)) {
    if (!b->currentMap->valid || b->mask->pending) buildCurrentMap(b);
    std::memcpy(static_cast<void*>(b->contourMap), b->currentMap, sizeof(HintMap));
  }
}

void builderLineTo(GlyphPathBuilder* b, Fixed x, Fixed y) {
  if (x == b->current.x && y == b->current.y) return;
  if (b->movePending) emitMove(b);
  FixedPoint p = builderToDevice(b, x, y);
  if (!samePoint(p, b->lastEmitted)) {
    OutlineSegment s{b->lastEmitted, p, {0, 0}, {0, 0}, kSegLine};
    b->sink->lineTo(b->sink, &s);
    b->lastEmitted = p;
  }
  b->current = {x, y};
  // A new mask takes effect after the segment that was drawn with the old.
  if (hinted(b) && b->mask->pending) buildCurrentMap(b);
}

void builderCurveTo(GlyphPathBuilder* b, Fixed x1, Fixed y1, Fixed x2, Fixed y2, Fixed x3, Fixed y3) {
  if (b->movePending) emitMove(b);
  OutlineSegment s{b->lastEmitted, builderToDevice(b, x1, y1), builderToDevice(b, x2, y2), builderToDevice(b, x3, y3),
                   kSegCubic};
  b->sink->cubicTo(b->sink, &s);
  b->lastEmitted = s.p3;
  b->current = {x3, y3};
  if (hinted(b) && b->mask->pending) buildCurrentMap(b);
}

void builderClosePath(GlyphPathBuilder* b) {
  if (!b->pathOpen) return;
  // The closing line lands on the contour's first device point exactly.
  if (!samePoint(b->lastEmitted, b->firstDevice)) {
    OutlineSegment s{b->lastEmitted, b->firstDevice, {0, 0}, {0, 0}, kSegLine};
    b->sink->lineTo(b->sink, &s);
    b->lastEmitted = b->firstDevice;
  }
  b->current = b->contourStart;
  b->pathOpen = 0;
  b->movePending = 1;
}

namespace {

EngineErrorCode runError(GlyphSite site, int32_t kind) { return glyphError(site, kModInterpreter, kind); }

struct Run {
  CffFont* font;
  EngineErrorCode* error;
  CffOperandStack* stack;
  CharstringReader readers[11];
  int32_t depth = 0;
  int64_t budget;
  TypedArray<StemHint> hStems, vStems;
  TypedArray<HintAdjustment> adjustments;
  HintMask mask;
  HintMask counterMask;
  HintMap maps[3];
  int32_t masksSeen = 0;
  int32_t widthSeen = 0;
  FixedPoint current = {0, 0};
  GlyphPathBuilder builder;
  Fixed width = 0;
  bool ended = false;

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
    if (present) width = add(font->nominalWidthX, stack->peekFixed(0));
  }
  void collectStems(TypedArray<StemHint>& list) {
    int32_t n = stack->depth;
    takeWidth((n & 1) != 0);
    if (masksSeen) return;
    Fixed s = 0;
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
    out->byteCount = int32_t((stems + 7) / 8);
    std::memset(out->bits, 0, sizeof out->bits);
    for (int32_t i = 0; i < out->byteCount; ++i) out->bits[i] = uint8_t(readers[depth].nextByte());
    out->initialized = 1;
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
        masksSeen = 1;
      } else {
        readMask(&counterMask);
      }
      break;
    }
    case 21: {  // rmoveto
      takeWidth(n > 2);
      current = {add(current.x, arg(n - 2 < 0 ? 0 : n - 2)), add(current.y, arg(n - 1 < 0 ? 0 : n - 1))};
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
      if (!widthSeen && (n == 1 || n == 5)) --remaining;
      takeWidth(n == 1 || n == 5);
      builderClosePath(&builder);
      if (remaining >= 2) setFirstError(error, runError(GlyphSite::RunAccent, kErrGaveUp));
      ended = true;
      break;
    }
    default:
      break;
  }
  stack->clear();
}

}  // namespace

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
  if (transform.zones != nullptr) {
    GlyphPathBuilder& b = run->builder;
    for (HintMap& m : run->maps) {
      m.zones = transform.zones;
      m.initial = &run->maps[2];
      m.error = error;
      m.enabled = transform.hinting;
      m.scale = transform.scaleY;
    }
    run->adjustments.init(allocator, error);
    for (HintMap& m : run->maps) m.adjustments = &run->adjustments;
    b.currentMap = &run->maps[0];
    b.contourMap = &run->maps[1];
    b.initialMap = &run->maps[2];
    b.hStems = &run->hStems;
    b.vStems = &run->vStems;
    b.mask = &run->mask;
  }
  run->readers[0] = *glyph;
  if (run->stack == nullptr) setFirstError(error, runError(GlyphSite::RunAlloc, kErrAlloc));

  CffOperandStack* stack = run->stack;
  while (!failed(error) && !run->ended) {
    CharstringReader& r = run->readers[run->depth];
    uint32_t b;
    if (r.atEnd()) {
      b = run->depth > 0 ? 11 : 14;
    } else {
      if (--run->budget <= 0) {
        setFirstError(error, runError(GlyphSite::RunBudget, kErrGaveUp));
        break;
      }
      b = r.nextByte();
    }
    if (b >= 32) {
      if (b <= 246) {
        stack->push(int32_t(b) - 139, kOperandInteger);
      } else if (b <= 250) {
        stack->push(int32_t(b - 247) * 256 + int32_t(r.nextByte()) + 108, kOperandInteger);
      } else if (b <= 254) {
        stack->push(-int32_t(b - 251) * 256 - int32_t(r.nextByte()) - 108, kOperandInteger);
      } else {
        uint32_t v = r.nextByte() << 24;
        v |= r.nextByte() << 16;
        v |= r.nextByte() << 8;
        v |= r.nextByte();
        stack->push(int32_t(v), kOperandFixed);
      }
      continue;
    }
    if (b == 28) {
      uint32_t hi = r.nextByte();
      uint32_t lo = r.nextByte();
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
      ++run->depth;
      continue;
    }
    if (b == 11) {
      if (run->depth == 0) {
        setFirstError(error, runError(GlyphSite::RunReturnAtGlyph, kErrGaveUp));
        break;
      }
      run->readers[run->depth].close();
      --run->depth;
      continue;
    }
    uint32_t op = b;
    if (b == 12) op = 0x0C00 | r.nextByte();
    if (failed(error)) break;
    run->operate(op);
  }
  builderClosePath(&run->builder);
  *widthOut = run->width;
  for (int32_t d = run->depth; d >= 1; --d) run->readers[d].close();
  if (run->stack != nullptr) allocator->release(run->stack);
  run->~Run();
  allocator->release(run);
}

}  // namespace tq::fonts
