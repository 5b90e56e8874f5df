#include "render/drawing/drawing_edges.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "surface/image/bitmap_image.h"
#include "render/drawing/drawing_path_walk.h"
#include "render/shapes/scale9_mapping.h"
#include "render/shapes/shape_parser.h"

namespace tq {

namespace {

// The replay's state: the open fill and its sub-path start, the open
// stroke, the pen (twips and device units).
class DrawingReplay {
 public:
  DrawingReplay(ShapeHost& host, const ShapeBuild& b, const MATRIX& m, const ColorTransformRecord& ct,
                int stageFactor, int version, Scale9Mapping* scale9)
      : build_(b),
        colorTransform_(ct),
        widths_(host, nullptr, version, nullptr, 0, 0, m),
        fill_(host, b.outline, b.edges),
        mappedFill_(host, b.outline, b.edges),
        stroke_(host, b.strokeOutline, b.edges, b.minimumWidth),
        mappedStroke_(host, b.strokeOutline, b.edges, b.minimumWidth),
        scale9_(scale9) {
    widths_.stageFactor = stageFactor;
    widths_.rasterizer = b.rasterizer;
    widths_.fillList = b.fills;
    widths_.scale9 = scale9;  // stroke widths through the grid's scaling
    fill_.version = stroke_.version = mappedFill_.version = mappedStroke_.version = version;
    if (scale9) {
      // As a scale-9 shape: the plain builders only measure (styled fills'
      // bounds before mapping), the mapped ones emit the edges.
      fill_.boundsMode = stroke_.boundsMode = EdgeBuilder::kBoundsOnly | EdgeBuilder::kBoundsFirstStyled;
      mappedFill_.boundsMode = mappedStroke_.boundsMode = EdgeBuilder::kBoundsSecondStyled;
      if (!b.outline && !b.maskMode) centreLines_ = b.centreLines;
      if (!m.isPositiveScaleOnly()) {
        MATRIX inverse;
        MATRIX::invert(m, inverse, m.form());
        for (EdgeBuilder* e : {&fill_, &mappedFill_, static_cast<EdgeBuilder*>(&stroke_),
                               static_cast<EdgeBuilder*>(&mappedStroke_)}) {
          e->matrix = inverse;
          e->transformBounds = true;
        }
      }
    }
  }

  void run(const DrawingList& list) {
    list_ = &list;
    for (const DrawingCommand& c : list.commands()) {
      if (walk_ && c.op != DrawingOp::kPath) endPath();
      switch (c.op) {
        case DrawingOp::kGradientFill:
        case DrawingOp::kBitmapFill:
          if (c.flag) {
            lineFillStyle(c);
            break;
          }
          [[fallthrough]];
        case DrawingOp::kSolidFill: beginFill(c); break;
        case DrawingOp::kTriangles: triangles(list.triangles(c.style), c.style); break;
        case DrawingOp::kEndFill: endFill(); break;
        case DrawingOp::kPath: path(list.path(c.style)); break;
        case DrawingOp::kLineStyle: lineStyle(c); break;
        case DrawingOp::kMove:
          if (c.flag) break;
          closeFill();
          restartStroke();
          moveTo(c.p[0]);
          break;
        case DrawingOp::kLine: line(c.p[0]); break;
        case DrawingOp::kCurve: curve(c.p[0], c.p[1]); break;
        case DrawingOp::kCubic: cubic(c.p[0], c.p[1], c.p[2]); break;
      }
    }
    if (walk_) endPath();
    endFill();
    endStrokes();
    // Styled fills get the map from their bounds before the grid onto
    // their bounds after it.
    if (scale9_) refitScale9Fills(widths_, stopAt_);
  }

  FillSource* stopAt_ = nullptr;  // the fill list's head before the replay

 private:
  // Both builder pairs (the mapped ones only under a scale-9 grid).
  void setFill(FillSource* f) {
    fill_.fill0 = mappedFill_.fill0 = f;
    fill_.fill1 = mappedFill_.fill1 = nullptr;
  }
  void setMode(int mode) { fill_.edgeMode = mappedFill_.edgeMode = mode; }
  void endStrokes() {
    stroke_.endStroke();
    // A run that took no segment hands the stroke back to the mapped
    // builder, whose dot (a stroke of only points) then goes to the edges.
    if (taking_ && taking_->segments.empty()) {
      centreLines_->runs.pop_back();
      mappedStroke_.boundsMode = EdgeBuilder::kBoundsSecondStyled;
    }
    if (scale9_) mappedStroke_.endStroke();
    taking_ = nullptr;
    mappedStroke_.boundsMode = EdgeBuilder::kBoundsSecondStyled;
  }
  void beginStrokes(int32_t width, FillSource* fill) {
    for (StrokeBuilder* k : {&stroke_, &mappedStroke_}) {
      k->lineFlags = uint16_t(line_.lineFlags & (kLinePixelHinting | kLineJoinMask | kLineStartCapMask |
                                                 kLineEndCapMask));
      k->miterLimit = line_.miter ? line_.miter : 768;
      if (k == &stroke_ || scale9_) k->beginStroke(width, fill);
    }
    // Under a grid a wide stroke the stroke builder would outline unhinted
    // is kept as its mapped centre line instead (the mapped builder only
    // measures), as a shape's strokes are.
    if (centreLines_ && fill && mappedStroke_.thick && !(mappedStroke_.lineFlags & kLinePixelHinting)) {
      mappedStroke_.boundsMode = EdgeBuilder::kBoundsOnly | EdgeBuilder::kBoundsSecondStyled;
      StrokeCentreLine& run = centreLines_->runs.emplace_back();
      run.fill = fill;
      run.width = mappedStroke_.width;
      run.lineFlags = mappedStroke_.lineFlags;
      run.miterLimit = mappedStroke_.miterLimit;
      taking_ = &run;
    }
  }
  // A segment between twips points (control: null for a line), to the
  // fill and the stroke as asked.
  void emit(SPOINT a, const SPOINT* control, SPOINT b, bool toFill, bool toStroke) {
    const ShapeCurve k = control ? ShapeCurve{device(a).x, device(a).y, device(*control).x, device(*control).y,
                                              device(b).x, device(b).y, 0}
                                 : lineCurve(device(a), device(b));
    ShapeCurve m{};
    if (scale9_) {
      const SPOINT ma = scale9_->mapPoint(a), mb = scale9_->mapPoint(b);
      m = control ? ShapeCurve{ma.x, ma.y, scale9_->mapPoint(*control).x, scale9_->mapPoint(*control).y, mb.x, mb.y, 0}
                  : lineCurve(ma, mb);
    }
    if (toFill && fill_.fill0) {
      fill_.addCurve(k);
      if (scale9_) mappedFill_.addCurve(m);
    }
    if (toStroke && stroke_.open()) {
      // A segment of no length strokes nothing, but a stroke of only such
      // segments draws a dot.
      const bool dot = k.x0 == k.x1 && k.y0 == k.y1 && k.cx == k.x0 && k.cy == k.y0;
      if (dot) stroke_.markPoint({k.x0, k.y0});
      else stroke_.addSegment(k);
      if (scale9_) {
        if (dot) mappedStroke_.markPoint({m.x0, m.y0});
        else mappedStroke_.addSegment(m);
        const bool point = m.x0 == m.cx && m.x0 == m.x1 && m.y0 == m.cy && m.y0 == m.y1;
        if (taking_ && !dot && !point)
          taking_->segments.push_back({m.x0, m.y0, m.cx, m.cy, m.x1, m.y1, m.straight != 0});
      }
    }
  }

  SPOINT device(SPOINT p) const { return widths_.matrix.transformPoint(p); }

  void moveTo(SPOINT p) {
    pen_ = p;
    start_ = p;
  }

  // Paint order: every fill source made (an area's, a line style's) lies
  // above those made before it, so a line drawn while a fill is open lies
  // above that fill, and a later line above an earlier one where they
  // cross. Past the key's 16 bits the last ones share the top key.
  uint32_t nextOrderKey() { return std::min<uint32_t>(++order_, 0xffff); }

  FillSource* newFill(uint32_t rgb, uint16_t alpha) {
    auto* f = new ShapeFillSource();
    f->orderKey = nextOrderKey();
    f->nextFill = *build_.fills;
    *build_.fills = f;
    f->setKind(FillKind::Solid);
    const bool transform = colorTransform_.kind != ColorTransformRecord::kIdentity;
    f->setSolid(transform ? &colorTransform_ : nullptr, int(rgb >> 16) & 255, int(rgb >> 8) & 255, int(rgb) & 255,
                alpha / 100);
    if (build_.rasterizer) f->prepare(build_.rasterizer);
    return f;
  }

  // A gradient's matrix maps its square into twips; the shape parser's
  // preparation composes it with the device matrix and inverts it.
  FillSource* newGradientFill(const DrawingGradient& g) {
    auto* f = new ShapeFillSource();
    f->orderKey = nextOrderKey();
    f->nextFill = *build_.fills;
    *build_.fills = f;
    const bool transform = colorTransform_.kind != ColorTransformRecord::kIdentity;
    f->styleMatrix = g.matrix;
    f->setGradient(transform ? &colorTransform_ : nullptr, g.linear, g.spreadAndInterpolation, g.focalBits, g.matrix,
                   g.record);
    f->gradientType = f->gradientData()->type;
    if (build_.rasterizer && !scale9_) widths_.prepareFillMatrix(f, true, nullptr, false);
    return f;
  }

  FillSource* newBitmapFill(const DrawingBitmap& b) {
    auto* f = new ShapeFillSource();
    f->orderKey = nextOrderKey();
    f->nextFill = *build_.fills;
    *build_.fills = f;
    const bool transform = colorTransform_.kind != ColorTransformRecord::kIdentity;
    f->styleMatrix = b.matrix;
    f->setBitmap(transform ? &colorTransform_ : nullptr, b.image, b.matrix, !b.repeat, b.smooth);
    if (f->kind != FillKind::Bitmap) {
      f->setKind(FillKind::Solid);
      f->setSolid(nullptr, 0, 0, 0, 0);  // an image that cannot paint: nothing shows
      return f;
    }
    if (build_.rasterizer && !scale9_) widths_.prepareFillMatrix(f, true, nullptr, false);
    return f;
  }

  void beginFill(const DrawingCommand& c) {
    endFill();
    fillCommand_ = &c;
    ++layer_;
    const bool stroking = stroke_.open();
    if (build_.maskMode) {
      // Drawn as a mask: every fill is the one clip fill (what it covers
      // shows through); strokes mask nothing.
      if (!maskFill_) maskFill_ = newFillSourceInList(build_.fills, build_.rasterizer);
      setFill(maskFill_);
    } else if (c.op == DrawingOp::kBitmapFill) {
      // Without an image (or with one that cannot paint) the region stays empty.
      DrawingBitmap painted;
      const DrawingBitmap* b = list_->paintedBitmap(c.style, painted);
      setFill(b && b->image ? newBitmapFill(*b) : nullptr);
    } else {
      setFill(c.op == DrawingOp::kGradientFill ? newGradientFill(list_->gradient(c.style))
                                               : newFill(c.color, c.alpha));
    }
    // Lines go on above the new fill: their fill is made after it.
    if (stroking) restartStroke();
    setMode(kRuleEvenOdd);
    start_ = pen_;
  }

  // A fill is closed back to the start of its sub-path.
  void closeFill() {
    if (!fill_.fill0 || (pen_.x == start_.x && pen_.y == start_.y)) return;
    emit(pen_, nullptr, start_, true, false);
  }

  void endFill() {
    closeFill();
    setFill(nullptr);
    fillCommand_ = nullptr;
    start_ = pen_;
  }

  void lineStyle(const DrawingCommand& c) {
    endStrokes();
    line_ = c;
    lineStyleFill_ = nullptr;
    lineFill_ = nullptr;
    restartStroke();
  }

  // A gradient or bitmap paints the current line (from here on, until the
  // next line style); without a line it does nothing.
  void lineFillStyle(const DrawingCommand& c) {
    if (line_.op != DrawingOp::kLineStyle || line_.flag) return;
    endStrokes();
    lineStyleFill_ = &c;
    lineFill_ = nullptr;
    restartStroke();
  }

  // The line's paint: a gradient or bitmap source made for it, else its colour.
  FillSource* styledLineFill() {
    const DrawingCommand& c = *lineStyleFill_;
    FillSource* f = nullptr;
    if (c.op == DrawingOp::kGradientFill) {
      f = newGradientFill(list_->gradient(c.style));
    } else {
      DrawingBitmap painted;
      const DrawingBitmap* b = list_->paintedBitmap(c.style, painted);
      f = b && b->image ? newBitmapFill(*b) : newFill(0, 0);
    }
    return f;
  }

  void restartStroke() {
    endStrokes();
    if (line_.op != DrawingOp::kLineStyle || line_.flag || build_.maskMode) return;
    const int32_t width = line_.width == 0 ? 0
                          : (line_.lineFlags & kDrawLineScaleMask)
                              ? widths_.noScaleWidth(line_.width, line_.lineFlags)
                              : widths_.transformWidth(line_.width);
    if (!lineFill_ || lineFillColor_ != line_.color || lineFillAlpha_ != line_.alpha || lineFillLayer_ != layer_) {
      lineFill_ = lineStyleFill_ ? styledLineFill() : newFill(line_.color, line_.alpha);
      lineFillColor_ = line_.color;
      lineFillAlpha_ = line_.alpha;
      lineFillLayer_ = layer_;
    }
    beginStrokes(width, lineFill_);
  }

  // A fill like the open one, for one triangle: each triangle is its own
  // fill, so overlapping triangles paint over each other instead of
  // cancelling. A bitmap fill with texture values maps the triangle's
  // corners to their places in the image.
  FillSource* triangleFill(const SPOINT* v, const float* uv, int stride) {
    const DrawingCommand& c = *fillCommand_;
    if (c.op == DrawingOp::kSolidFill) return newFill(c.color, c.alpha);
    if (c.op == DrawingOp::kGradientFill) return newGradientFill(list_->gradient(c.style));
    DrawingBitmap painted;
    const DrawingBitmap* b = list_->paintedBitmap(c.style, painted);
    if (!b || !b->image) return nullptr;
    if (!uv) return newBitmapFill(*b);
    DrawingBitmap textured = *b;
    if (!textureMatrix(v, uv, stride, *b->image, textured.matrix)) return nullptr;
    FillSource* f = newBitmapFill(textured);
    BitmapFillData* d = f ? f->bitmapData() : nullptr;
    if (d && stride == 3) {
      d->hasCornerT = true;
      for (int i = 0; i < 3; ++i)
        for (int k = 0; k < 3; ++k) d->cornerUvt[i][k] = uv[i * stride + k];
    }
    // Under a grid the corners go through its mapping, which the set's own
    // arrays do not know: those triangles stay fills.
    if (d && !scale9_) d->triangleSet = set_ + 1;
    return f;
  }

  // The map from image pixels to twips taking each corner's texture place
  // (u, v as fractions of the image) to the corner; false for a triangle
  // whose texture places are on one line.
  static bool textureMatrix(const SPOINT* v, const float* uv, int stride, const BitmapImage& image,
                            MATRIX& out) {
    const double w = image.width(), h = image.height();
    double q[3][2];
    for (int i = 0; i < 3; ++i) {
      q[i][0] = double(uv[i * stride]) * w;
      q[i][1] = double(uv[i * stride + 1]) * h;
      if (!std::isfinite(q[i][0]) || !std::isfinite(q[i][1])) return false;
    }
    const double a1 = q[1][0] - q[0][0], b1 = q[1][1] - q[0][1];
    const double a2 = q[2][0] - q[0][0], b2 = q[2][1] - q[0][1];
    const double det = a1 * b2 - a2 * b1;
    if (!(std::abs(det) > 1e-12)) return false;
    const double x1 = double(v[1].x) - v[0].x, y1 = double(v[1].y) - v[0].y;
    const double x2 = double(v[2].x) - v[0].x, y2 = double(v[2].y) - v[0].y;
    // [x1 x2; y1 y2] = M [a1 a2; b1 b2]
    const double ma = (x1 * b2 - x2 * b1) / det, mc = (x2 * a1 - x1 * a2) / det;
    const double mb = (y1 * b2 - y2 * b1) / det, md = (y2 * a1 - y1 * a2) / det;
    const double tx = v[0].x - ma * q[0][0] - mc * q[0][1];
    const double ty = v[0].y - mb * q[0][0] - md * q[0][1];
    for (double k : {ma, mb, mc, md, tx, ty})
      if (!std::isfinite(k) || std::abs(k) > 1e9) return false;
    out = MATRIX{MATRIX::bits(float(ma)), MATRIX::bits(float(mb)), MATRIX::bits(float(mc)), MATRIX::bits(float(md)),
                 twipsClamp(tx), twipsClamp(ty), 1};
    return true;
  }

  static int32_t twipsClamp(double v) { return int32_t(std::clamp(std::nearbyint(v), -2147483647.0, 2147483647.0)); }

  void triangles(const DrawingTriangles& t, uint32_t set) {
    set_ = set;
    closeFill();
    endStrokes();
    const DrawingPathBuffer& p = *list_->paths();
    const uint32_t vertices = (t.vertexEnd - t.vertexStart) / 2;
    const uint32_t uvCount = t.textureEnd - t.textureStart;
    const int stride = uvCount == vertices * 2 ? 2 : uvCount == vertices * 3 ? 3 : 0;
    const float* uv = stride ? p.textureData().data() + t.textureStart : nullptr;
    FillSource* const saved = fill_.fill0;
    const int savedMode = fill_.edgeMode;
    setMode(kRuleEvenOdd);
    forEachTriangle(*list_, t, [&](const uint32_t* k, const SPOINT* v) {
      FillSource* fill = nullptr;
      if (fillCommand_ && !build_.maskMode) {
        ++layer_;
        if (uv) {
          const float* corners[3];
          float packed[9];
          for (int j = 0; j < 3; ++j) {
            corners[j] = uv + size_t(k[j]) * stride;
            for (int i = 0; i < stride; ++i) packed[j * stride + i] = corners[j][i];
          }
          fill = triangleFill(v, packed, stride);
        } else {
          fill = triangleFill(v, nullptr, 0);
        }
      } else if (fillCommand_) {
        fill = saved;  // a mask's one clip fill
      }
      setFill(fill);
      if (fill)
        for (int j = 0; j < 3; ++j) emit(v[j], nullptr, v[(j + 1) % 3], true, false);
      if (line_.op == DrawingOp::kLineStyle && !line_.flag && !build_.maskMode) {
        restartStroke();
        for (int j = 0; j < 3; ++j) emit(v[j], nullptr, v[(j + 1) % 3], false, true);
        endStrokes();
      }
    });
    setFill(saved);
    setMode(savedMode);
    start_ = pen_;
    restartStroke();  // lines after the set are stroked again
  }

  static ShapeCurve lineCurve(SPOINT a, SPOINT b) {
    ShapeCurve k;
    k.x0 = a.x;
    k.y0 = a.y;
    k.x1 = b.x;
    k.y1 = b.y;
    k.cx = int32_t((int64_t(a.x) + b.x) >> 1);
    k.cy = int32_t((int64_t(a.y) + b.y) >> 1);
    k.straight = 1;
    return k;
  }

  void line(SPOINT p) {
    emit(pen_, nullptr, p, true, true);
    pen_ = p;
  }

  void curve(SPOINT c, SPOINT a) {
    emit(pen_, &c, a, true, true);
    pen_ = a;
  }

  // A drawPath entry, walked as the export and the read-back walk it: its
  // fill rule for the fill edges of its sub-paths, each fillable one
  // closed back to its start (the fill only), each stroked unclosed.
  // Without a path just before it of the same rule it starts a new
  // sub-path at the pen.
  void path(const DrawingPathEntry& e) {
    if (!walk_ || !e.continues) {
      if (walk_) endPath();
      closeFill();
      start_ = pen_;
      walk_.emplace(pen_);
    }
    setMode(e.nonZero ? kRuleNonZero : kRuleEvenOdd);
    PathVisitor v{*this};
    walk_->walk(*list_->paths(), e, v);
  }

  struct PathVisitor {
    DrawingReplay& r;
    void beginSubpath(SPOINT start, bool) {
      r.restartStroke();
      r.pen_ = start;
    }
    void segment(const PathSegment& s, bool fillable) {
      switch (s.kind) {
        case PathSegment::kLine: r.emit(s.from, nullptr, s.p[0], fillable, true); break;
        case PathSegment::kCurve: r.emit(s.from, &s.p[0], s.p[1], fillable, true); break;
        case PathSegment::kCubic:
          r.pen_ = s.from;
          r.cubic(s.p[0], s.p[1], s.p[2], fillable);
          break;
      }
      r.pen_ = s.end();
    }
    void endSubpath(SPOINT start, SPOINT end, bool fillable) {
      if (fillable && end != start) r.emit(end, nullptr, start, true, false);
      r.endStrokes();
    }
  };

  void endPath() {
    PathVisitor v{*this};
    walk_->finish(v);
    pen_ = start_ = walk_->pen();
    walk_.reset();
    setMode(kRuleEvenOdd);
    restartStroke();  // lines after the path are stroked again
  }

  // Cubics become quadratics, measured in device space.
  void cubic(SPOINT c1, SPOINT c2, SPOINT a, bool toFill = true) {
    Cubic k{{{float(pen_.x), float(pen_.y)}, {float(c1.x), float(c1.y)}, {float(c2.x), float(c2.y)},
             {float(a.x), float(a.y)}}};
    QuadraticSink sink;
    sink.matrix = widths_.matrix;
    sink.matrix.toFloatForm();
    cubicToQuadratics(k, 0, 4.0f, sink);
    auto twips = [](FloatPoint f) {
      auto r = [](float v) { return int32_t(std::clamp(double(v), -2147483647.0, 2147483647.0)); };
      return SPOINT{r(f.x), r(f.y)};
    };
    for (size_t i = 0; i + 1 < sink.points.size(); i += 2) {
      const SPOINT c = twips(sink.points[i]), end = twips(sink.points[i + 1]);
      emit(pen_, &c, end, toFill, true);
      pen_ = end;
    }
    pen_ = a;
  }

  const ShapeBuild& build_;
  const DrawingList* list_ = nullptr;
  const DrawingCommand* fillCommand_ = nullptr;     // the open fill
  const DrawingCommand* lineStyleFill_ = nullptr;   // the line's gradient or bitmap
  ColorTransformRecord colorTransform_;
  ShapeParser widths_;  // the shapes layer's line width rules for this matrix
  EdgeBuilder fill_, mappedFill_;
  StrokeBuilder stroke_, mappedStroke_;
  Scale9Mapping* scale9_;
  StrokeCentreLines* centreLines_ = nullptr;  // under a grid, the GPU path's
  StrokeCentreLine* taking_ = nullptr;        // the run the mapped stroke's segments go to
  DrawingCommand line_{DrawingOp::kEndFill};
  FillSource* lineFill_ = nullptr;
  FillSource* maskFill_ = nullptr;
  uint32_t lineFillColor_ = 0;
  uint16_t lineFillAlpha_ = 0;
  int lineFillLayer_ = 0;
  int layer_ = 0;
  uint32_t order_ = 0;  // the last order key given
  uint32_t set_ = 0;  // the triangle set being replayed (its number in the list)
  SPOINT pen_{0, 0}, start_{0, 0};
  std::optional<DrawingPathWalk> walk_;  // the path being walked (continuing ones walk on)
};

}  // namespace

void buildDrawingEdges(ShapeHost& host, const DrawingList& list, const ShapeBuild& build, const MATRIX& matrix,
                       const ColorTransformRecord& colorTransform, int stageFactor, int version,
                       Scale9Mapping* scale9) {
  if (list.empty() || !build.edges || !build.fills) return;
  DrawingReplay replay(host, build, matrix, colorTransform, stageFactor, version, scale9);
  replay.stopAt_ = *build.fills;
  // The pen starts at the origin in device units too.
  replay.run(list);
}

}  // namespace tq
