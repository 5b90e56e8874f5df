// The two drivers: a shape's records, and a morph's start and end records
// interpolated at a ratio, into fill and stroke edges.
#include <algorithm>

#include "render/shapes/edge_builder.h"
#include "render/shapes/scale9_mapping.h"

namespace tq {

namespace {

// Holds two builders for fills and two for strokes. Without a grid the plain pair makes the edges.
// Under a grid the plain pair gets the curves before mapping and just measures them, while the
// mapped pair gets the mapped curves and makes the edges; the two sets of bounds are what
// refitScale9Fills compares. The drivers call setFills and beginStrokes on state changes, edge for
// each edge, and endStrokes before finishing.
struct Builders {
  EdgeBuilder fill, mappedFill;
  StrokeBuilder stroke, mappedStroke;
  bool fillActive = false;
  StrokeCentreLines* centreLines = nullptr;
  StrokeCentreLine* taking = nullptr;  // the run the mapped stroke's segments go to

  Builders(ShapeParser& p, const ShapeBuild& b)
      : fill(p.host, b.outline, b.edges),
        mappedFill(p.host, b.outline, b.edges),
        stroke(p.host, b.strokeOutline, b.edges, b.minimumWidth),
        mappedStroke(p.host, b.strokeOutline, b.edges, b.minimumWidth) {
    if (!p.scale9) return;
    if (!b.outline && !b.maskMode) centreLines = b.centreLines;
    fill.boundsMode = stroke.boundsMode = EdgeBuilder::kBoundsOnly | EdgeBuilder::kBoundsFirstStyled;
    mappedFill.boundsMode = mappedStroke.boundsMode = EdgeBuilder::kBoundsSecondStyled;
    // Bounds in shape space unless the matrix is a plain positive scale.
    if (!p.matrix.isPositiveScaleOnly()) {
      MATRIX inverse;
      // Curves arrive in device space, so the inverse brings their bounds back to shape space.
      MATRIX::invert(p.matrix, inverse, p.matrix.form());
      for (EdgeBuilder* e : {&fill, &mappedFill, static_cast<EdgeBuilder*>(&stroke),
                             static_cast<EdgeBuilder*>(&mappedStroke)}) {
        e->matrix = inverse;
        e->transformBounds = true;
      }
    }
  }

  void endStrokes() {
    stroke.endStroke();
    mappedStroke.endStroke();
    // taking is the last run, so pop_back removes that one; a run that received no segment is
    // dropped.
    if (taking && taking->segments.empty()) centreLines->runs.pop_back();
    taking = nullptr;
    // beginStrokes may have put the mapped builder in bounds-only mode for a centre-line run; the
    // next stroke starts from the normal mode again.
    mappedStroke.boundsMode = EdgeBuilder::kBoundsSecondStyled;
  }

  void beginStrokes(ShapeParser& p, bool suppressed) {
    // The running stroke is closed first, even when the new style draws nothing, so a style
    // without a fill leaves no stroke open.
    endStrokes();
    LineStyleEntry* line = p.lineAt(p.currentLine);
    if (!line || !line->fill || suppressed) return;
    for (StrokeBuilder* s : {&stroke, &mappedStroke}) {
      s->lineFlags = line->flags;
      s->miterLimit = line->miterLimit;
      s->beginStroke(line->width, line->fill);
    }
    // A wide stroke the stroke builder would outline unhinted: its mapped
    // centre line is kept instead (the mapped builder only measures).
    if (centreLines && mappedStroke.thick && !(line->flags & kLinePixelHinting)) {
      mappedStroke.boundsMode = EdgeBuilder::kBoundsOnly | EdgeBuilder::kBoundsSecondStyled;
      StrokeCentreLine& run = centreLines->runs.emplace_back();
      run.fill = line->fill;
      run.width = mappedStroke.width;
      run.lineFlags = line->flags;
      run.miterLimit = line->miterLimit;
      taking = &run;
    }
  }

  void setFills(ShapeParser& p, bool morph) {
    FillSource* f0 = p.fillAt(p.currentFill0);
    FillSource* f1 = p.fillAt(p.currentFill1);
    if (morph && f0 == f1) f1 = nullptr;
    // With f0 empty f1 moves over, so f0 is null just when there is no fill: indices 0 and 2 act
    // like 2 and 0.
    if (!f0 && f1) std::swap(f0, f1);
    int mode = f1 ? kRuleFillPair : p.nonZeroWinding ? kRuleNonZero : kRuleEvenOdd;
    for (EdgeBuilder* e : {&fill, &mappedFill}) {
      e->fill0 = f0;
      e->fill1 = f1;
      e->edgeMode = mode;
    }
    fillActive = f0 || f1;
  }

  void edge(ShapeParser& p, const ShapeCurve& c, const ShapeCurve& mapped) {
    if (fillActive) {
      fill.addCurve(c);
      if (p.scale9) mappedFill.addCurve(mapped);
    }
    if (stroke.open()) {
      stroke.addSegment(c);
      if (p.scale9) mappedStroke.addSegment(mapped);
      const ShapeCurve& m = mapped;
      // A curve whose three points coincide has no direction to stroke, so it stays out of the
      // run, and a run of such points ends up empty and is dropped by endStrokes.
      const bool point = m.x0 == m.cx && m.x0 == m.x1 && m.y0 == m.cy && m.y0 == m.y1;
      if (taking && !point)
        taking->segments.push_back({m.x0, m.y0, m.cx, m.cy, m.x1, m.y1, m.straight != 0});
    }
  }
};

void finishRecords(ShapeParser& p, FillSource* stopAt) {
  refitScale9Fills(p, stopAt);
  p.stream.returnUnusedBytes();
  if (p.stream.position() > p.length()) p.setError();
}

}  // namespace

// After the last record of a scale-9 shape: fills whose bounds were taken
// before and after mapping get the matrix from one onto the other.
void refitScale9Fills(ShapeParser& p, FillSource* stopAt) {
  if (!p.scale9) return;
  bool deviceSpace = p.matrix.isPositiveScaleOnly();
  // New sources sit ahead of the head saved before the build, so the walk stops there and fills of
  // earlier builds keep their matrices.
  for (FillSource* f = *p.fillList; f && f != stopAt; f = f->nextFill) {
    auto* s = static_cast<ShapeFillSource*>(f);
    bool styled = f->kind == FillKind::Bitmap || f->kind == FillKind::Gradient;
    // With an empty box there is no ratio to stretch by; for example a box 100 wide mapped to one
    // 200 wide doubles the fill in x.
    if (styled && !s->bounds[0].isEmpty() && !s->bounds[1].isEmpty()) {
      MATRIX extra;
      MATRIX::rectToRect(s->bounds[0], s->bounds[1], extra, p.matrix.form());
      p.prepareFillMatrix(s, true, &extra, deviceSpace);
    } else {
      p.prepareFillMatrix(s, true, nullptr, false);
    }
  }
}

bool buildShapeEdges(ShapeParser& p, const ShapeBuild& b, bool readStyles, bool noStrokes) {
  FillSource* headBefore = *b.fills;
  p.fillList = b.fills;
  p.rasterizer = b.rasterizer;
  if (readStyles) {
    if (!p.readStyles()) return false;
    if (noStrokes) {
      // Style indices start at 1. beginStrokes returns early on a line without a fill, so this
      // turns the strokes off.
      for (int i = 1; i <= p.lineCount; ++i) p.lineAt(i)->fill = nullptr;
    } else if (b.maskMode) {
      useSingleFill(p, true);
    }
  } else {
    p.resetStyles();
    p.readIndexWidths();
  }
  Builders k(p, b);
  ShapeCurve c, mapped;
  while (true) {
    int r = p.readShapeRecord(&c, &mapped);
    if (r == kRecordEnd || p.hasError()) {
      k.endStrokes();
      if (!p.hasError()) finishRecords(p, headBefore);
      return !p.hasError();
    }
    if (r == kRecordEdge) {
      k.edge(p, c, mapped);
      continue;
    }
    if (r & (kStateFill0 | kStateFill1)) k.setFills(p, false);
    // A move restarts the stroke even with the style unchanged, so separate sub-paths are not
    // joined.
    if (r & (kStateMove | kStateLine | kStateNewStyles)) k.beginStrokes(p, noStrokes);
    if (r & kStateNewStyles) {
      if (noStrokes)
        for (int i = 1; i <= p.lineCount; ++i) p.lineAt(i)->fill = nullptr;
      else if (b.maskMode)
        useSingleFill(p, true);
      // The style tables have just been replaced, so the fills are looked up again even if the
      // record set no fill index.
      k.setFills(p, false);
    }
  }
}

bool buildMorphShapeEdges(ShapeParser& p, const ShapeBuild& b, int32_t ratio) {
  FillSource* headBefore = *b.fills;
  p.fillList = b.fills;
  p.rasterizer = b.rasterizer;
  int32_t offsetAt = p.stream.position();
  uint32_t offset = p.stream.readU32();
  int32_t endStart = p.stream.position();
  if (p.hasError()) {
    endStart = offsetAt;
  } else {
    // In 64 bits: position + offset must stay inside the definition.
    int64_t target = int64_t(endStart) + int64_t(offset);
    // An offset of 0x7fffffff at position 100 would wrap in 32 bits; here the sum is 2147483747
    // and is refused as longer than the definition.
    if (int32_t(offset) < 0 || target > p.length()) {
      p.host.setAbortState(1);
      p.setError();
      return false;
    }
    endStart = int32_t(target);
  }
  ShapeParser end(p.host, p.characters, p.definingVersion, p.stream.buffer() ? p.stream.buffer()->data() : nullptr,
                  p.length(), endStart, p.matrix);
  end.scale9 = p.scale9;
  end.lenientIndices = true;
  end.morph = true;
  // Styles the end records bring are read only to stay in step; their
  // fill sources go when this call ends.
  struct EndFills {
    FillSource* head = nullptr;
    ~EndFills() { freeFillSourceChain(&head); }
  } endFills;
  end.fillList = &endFills.head;
  if (p.host.aborting()) return false;
  end.resetStyles();
  end.readIndexWidths();
  if (!p.readMorphStyles(endStart, ratio)) return false;
  if (b.maskMode) useSingleFill(p, true);
  p.stream.clearBits();
  p.readIndexWidths();
  Builders k(p, b);
  ShapeCurve c0, m0, c1, m1;
  while (true) {
    int r = p.readShapeRecord(&c0, &m0);
    if (r == kRecordEnd || p.hasError()) {
      k.endStrokes();
      if (!p.hasError()) finishRecords(p, headBefore);
      return !p.hasError();
    }
    if (r != kRecordEdge) {
      if (r & (kStateMove | kStateLine)) {
        k.endStrokes();
        LineStyleEntry* line = p.lineAt(p.currentLine);
        // Unlike in a plain shape, a line interpolated to width 0 draws no stroke.
        if (line && line->fill && line->width > 0) k.beginStrokes(p, false);
      }
      if (r & (kStateFill0 | kStateFill1)) k.setFills(p, true);
      continue;
    }
    // The matching end edge; a style change in between is skipped once. The
    // end edge starts from the end parser's current point, so a record that
    // is not an edge still interpolates towards a defined point.
    c1 = {end.currentDevice.x, end.currentDevice.y, end.currentDevice.x, end.currentDevice.y,
          end.currentDevice.x, end.currentDevice.y, 1};
    m1 = c1;
    int e = end.readShapeRecord(&c1, &m1);
    if (e != kRecordEdge && !end.hasError()) {
      // A move has shifted the end parser's point, so the fallback is refreshed. The second read's
      // result is not tested: if it is again no edge, this point stands.
      c1 = {end.currentDevice.x, end.currentDevice.y, end.currentDevice.x, end.currentDevice.y,
            end.currentDevice.x, end.currentDevice.y, 1};
      m1 = c1;
      end.readShapeRecord(&c1, &m1);
    }
    if (end.hasError()) {
      p.setError();
      k.endStrokes();
      return false;
    }
    // A line pairs with a curve as a curve: the result is straight just when both are.
    auto mix = [ratio](const ShapeCurve& a, const ShapeCurve& z) {
      return ShapeCurve{lerpInt(a.x0, z.x0, ratio), lerpInt(a.y0, z.y0, ratio), lerpInt(a.cx, z.cx, ratio),
                        lerpInt(a.cy, z.cy, ratio), lerpInt(a.x1, z.x1, ratio), lerpInt(a.y1, z.y1, ratio),
                        uint8_t(a.straight && z.straight)};
    };
    // Unmapped and mapped curves are interpolated apart, so the mapped ones are mixed after the
    // grid was applied, not mapped from the mix.
    k.edge(p, mix(c0, c1), mix(m0, m1));
  }
}

}  // namespace tq
