#include "render/drawing/drawing_edges.h"

#include <algorithm>

#include "render/shapes/shape_parser.h"

namespace tq {

namespace {

// The replay's state: the open fill and its sub-path start, the open
// stroke, the pen (twips and device units).
class DrawingReplay {
 public:
  DrawingReplay(ShapeHost& host, const ShapeBuild& b, const MATRIX& m, const ColorTransformRecord& ct,
                int stageFactor, int version)
      : build_(b),
        colorTransform_(ct),
        widths_(host, nullptr, version, nullptr, 0, 0, m),
        fill_(host, b.outline, b.edges),
        stroke_(host, b.strokeOutline, b.edges, b.minimumWidth) {
    widths_.stageFactor = stageFactor;
    widths_.rasterizer = b.rasterizer;
    fill_.version = stroke_.version = version;
  }

  void run(const DrawingList& list) {
    list_ = &list;
    for (const DrawingCommand& c : list.commands()) {
      switch (c.op) {
        case DrawingOp::kSolidFill:
        case DrawingOp::kGradientFill:
        case DrawingOp::kBitmapFill: beginFill(c); break;
        case DrawingOp::kEndFill: endFill(); break;
        case DrawingOp::kWinding:
          // The sub-paths so far keep their rule: the open one is closed first.
          closeFill();
          start_ = pen_;
          fill_.edgeMode = c.flag ? kRuleNonZero : kRuleEvenOdd;
          break;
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
    endFill();
    stroke_.endStroke();
  }

 private:
  SPOINT device(SPOINT p) const { return widths_.matrix.transformPoint(p); }

  void moveTo(SPOINT p) {
    pen_ = p;
    penDevice_ = device(p);
    start_ = p;
  }

  // Paint order: each fill lies above what was drawn before it, and the
  // lines drawn while it is open lie above the fill.
  FillSource* newFill(uint32_t rgb, uint16_t alpha, bool forLines) {
    auto* f = new ShapeFillSource();
    f->orderKey = uint32_t(std::min(layer_, 0x7fff) * 2 + (forLines ? 1 : 0));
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
    f->orderKey = uint32_t(std::min(layer_, 0x7fff) * 2);
    f->nextFill = *build_.fills;
    *build_.fills = f;
    const bool transform = colorTransform_.kind != ColorTransformRecord::kIdentity;
    f->styleMatrix = g.matrix;
    f->setGradient(transform ? &colorTransform_ : nullptr, g.linear, g.spreadAndInterpolation, g.focalBits, g.matrix,
                   g.record);
    f->gradientType = f->gradientData()->type;
    if (build_.rasterizer) widths_.prepareFillMatrix(f, true, nullptr, false);
    return f;
  }

  FillSource* newBitmapFill(const DrawingBitmap& b) {
    auto* f = new ShapeFillSource();
    f->orderKey = uint32_t(std::min(layer_, 0x7fff) * 2);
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
    if (build_.rasterizer) widths_.prepareFillMatrix(f, true, nullptr, false);
    return f;
  }

  void beginFill(const DrawingCommand& c) {
    endFill();
    ++layer_;
    // Lines go on above the new fill.
    if (stroke_.open()) restartStroke();
    if (build_.maskMode) {
      // Drawn as a mask: every fill is the one clip fill (what it covers
      // shows through); strokes mask nothing.
      if (!maskFill_) maskFill_ = newFillSourceInList(build_.fills, build_.rasterizer);
      fill_.fill0 = maskFill_;
    } else if (c.op == DrawingOp::kBitmapFill) {
      // Without an image (or with one that cannot paint) the region stays empty.
      const DrawingBitmap* b = list_->bitmap(c.style);
      fill_.fill0 = b && b->image ? newBitmapFill(*b) : nullptr;
    } else {
      fill_.fill0 = c.op == DrawingOp::kGradientFill ? newGradientFill(list_->gradient(c.style))
                                                    : newFill(c.color, c.alpha, false);
    }
    fill_.fill1 = nullptr;
    fill_.edgeMode = kRuleEvenOdd;
    start_ = pen_;
  }

  // A fill is closed back to the start of its sub-path.
  void closeFill() {
    if (!fill_.fill0 || (pen_.x == start_.x && pen_.y == start_.y)) return;
    ShapeCurve k = lineCurve(penDevice_, device(start_));
    fill_.addCurve(k);
  }

  void endFill() {
    closeFill();
    fill_.fill0 = nullptr;
    start_ = pen_;
  }

  void lineStyle(const DrawingCommand& c) {
    stroke_.endStroke();
    line_ = c;
    restartStroke();
  }

  void restartStroke() {
    stroke_.endStroke();
    if (line_.op != DrawingOp::kLineStyle || line_.flag || build_.maskMode) return;
    const int32_t width = line_.width == 0 ? 0
                          : (line_.lineFlags & kDrawLineScaleMask)
                              ? widths_.noScaleWidth(line_.width, line_.lineFlags)
                              : widths_.transformWidth(line_.width);
    if (!lineFill_ || lineFillColor_ != line_.color || lineFillAlpha_ != line_.alpha || lineFillLayer_ != layer_) {
      lineFill_ = newFill(line_.color, line_.alpha, true);
      lineFillColor_ = line_.color;
      lineFillAlpha_ = line_.alpha;
      lineFillLayer_ = layer_;
    }
    stroke_.lineFlags = uint16_t(line_.lineFlags & (kLinePixelHinting | kLineJoinMask | kLineStartCapMask |
                                                    kLineEndCapMask));
    stroke_.miterLimit = line_.miter ? line_.miter : 768;
    stroke_.beginStroke(width, lineFill_);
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

  void segment(const ShapeCurve& k, SPOINT end) {
    if (fill_.fill0) fill_.addCurve(k);
    if (stroke_.open()) {
      // A segment of no length strokes nothing, but a stroke of only such
      // segments draws a dot.
      if (k.x0 == k.x1 && k.y0 == k.y1 && k.cx == k.x0 && k.cy == k.y0) stroke_.markPoint({k.x0, k.y0});
      else stroke_.addSegment(k);
    }
    pen_ = end;
    penDevice_ = {k.x1, k.y1};
  }

  void line(SPOINT p) { segment(lineCurve(penDevice_, device(p)), p); }

  void curve(SPOINT c, SPOINT a) {
    SPOINT dc = device(c), da = device(a);
    ShapeCurve k{penDevice_.x, penDevice_.y, dc.x, dc.y, da.x, da.y, 0};
    segment(k, a);
  }

  // Cubics become quadratics, measured in device space.
  void cubic(SPOINT c1, SPOINT c2, SPOINT a) {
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
    for (size_t i = 0; i + 1 < sink.points.size(); i += 2) curve(twips(sink.points[i]), twips(sink.points[i + 1]));
    pen_ = a;
    penDevice_ = device(a);
  }

  const ShapeBuild& build_;
  const DrawingList* list_ = nullptr;
  ColorTransformRecord colorTransform_;
  ShapeParser widths_;  // the shapes layer's line width rules for this matrix
  EdgeBuilder fill_;
  StrokeBuilder stroke_;
  DrawingCommand line_{DrawingOp::kEndFill};
  FillSource* lineFill_ = nullptr;
  FillSource* maskFill_ = nullptr;
  uint32_t lineFillColor_ = 0;
  uint16_t lineFillAlpha_ = 0;
  int lineFillLayer_ = 0;
  int layer_ = 0;
  SPOINT pen_{0, 0}, penDevice_{0, 0}, start_{0, 0};
};

}  // namespace

void buildDrawingEdges(ShapeHost& host, const DrawingList& list, const ShapeBuild& build, const MATRIX& matrix,
                       const ColorTransformRecord& colorTransform, int stageFactor, int version) {
  if (list.empty() || !build.edges || !build.fills) return;
  DrawingReplay replay(host, build, matrix, colorTransform, stageFactor, version);
  // The pen starts at the origin in device units too.
  replay.run(list);
}

}  // namespace tq
