#include "render/drawing/drawing_export.h"

#include <algorithm>
#include <deque>
#include <optional>

#include "render/drawing/drawing_path_walk.h"

namespace tq {

namespace {

int capOf(uint16_t bits) { return bits == 1 ? 1 : bits == 2 ? 2 : 0; }

// Cubics reach the builder as quadratics (measured at a fifth of a twip
// per unit, as the renderer's tolerance asks), ending on the anchor.
void exportCubic(DrawingPathBuilder& out, SPOINT from, const SPOINT* p) {
  Cubic k{{{float(from.x), float(from.y)},
           {float(p[0].x), float(p[0].y)},
           {float(p[1].x), float(p[1].y)},
           {float(p[2].x), float(p[2].y)}}};
  QuadraticSink sink;
  sink.matrix = MATRIX{MATRIX::bits(0.2f), 0, 0, MATRIX::bits(0.2f), 0, 0, 1};
  cubicToQuadratics(k, 0, 4.0f, sink);
  SPOINT end = from;
  for (size_t i = 0; i + 1 < sink.points.size(); i += 2) {
    end = {floatTwips(sink.points[i + 1].x), floatTwips(sink.points[i + 1].y)};
    out.curveTo({floatTwips(sink.points[i].x), floatTwips(sink.points[i].y)}, end);
  }
  if (end != p[2]) out.lineTo(p[2]);
}

// A drawPath entry's sub-paths: each starts with a move; the fill is on
// for those that fill and off for the others; a fillable one that ends
// away from its start is closed with a line sent while the stroke is off
// (filled, not stroked).
struct PathExport {
  DrawingPathBuilder& out;
  const DrawingFillRecord* fill;  // the open fill (null: none)
  const DrawingStrokeRecord* stroke;
  bool fillOn;
  SPOINT at;  // the builder's current point
  void beginSubpath(SPOINT start, bool fillable) {
    const bool on = fillable && fill;
    if (on != fillOn) out.setFill(on ? fill : nullptr);
    fillOn = on;
    out.moveTo(start);
    at = start;
  }
  void segment(const PathSegment& s, bool) {
    at = s.end();
    switch (s.kind) {
      case PathSegment::kLine: out.lineTo(s.p[0]); break;
      case PathSegment::kCurve: out.curveTo(s.p[0], s.p[1]); break;
      case PathSegment::kCubic: exportCubic(out, s.from, s.p); break;
    }
  }
  void endSubpath(SPOINT start, SPOINT end, bool) {
    if (!fillOn || end == start) return;
    if (stroke) out.setStroke(nullptr);
    out.lineTo(start);
    at = start;
    if (stroke) out.setStroke(stroke);
  }
};

}  // namespace

bool triangleTextureMatrix(const SPOINT corners[3], const float* values, int stride, TriangleTextureMatrix* out) {
  // The corners' values as the interpolation carries them.
  double u[3], v[3], w[3];
  for (int j = 0; j < 3; ++j) {
    const double t = stride == 3 ? double(values[3 * j + 2]) : 1.0;
    u[j] = double(values[stride * j]) * t;
    v[j] = double(values[stride * j + 1]) * t;
    w[j] = t;
  }
  const double x0 = corners[0].x, y0 = corners[0].y;
  const double x1 = corners[1].x - x0, y1 = corners[1].y - y0;
  const double x2 = corners[2].x - x0, y2 = corners[2].y - y0;
  const double det = x1 * y2 - x2 * y1;
  auto row = [&](const double* f, double* r) {
    if (det == 0) {
      r[0] = r[1] = 0;
      r[2] = f[0];
      return;
    }
    // f = f0 + a (x - x0) + b (y - y0) through the other two corners.
    const double d1 = f[1] - f[0], d2 = f[2] - f[0];
    r[0] = (d1 * y2 - d2 * y1) / det;
    r[1] = (d2 * x1 - d1 * x2) / det;
    r[2] = f[0] - r[0] * x0 - r[1] * y0;
  };
  row(u, out->u);
  row(v, out->v);
  row(w, out->t);
  return det != 0;
}

void exportPaths(const DrawingList& list, DrawingPathBuilder& out) {
  // Records live until the end of the call (deque: stable addresses).
  std::deque<DrawingFillRecord> fills;
  std::deque<DrawingStrokeRecord> strokes;
  const DrawingStrokeRecord* stroke = nullptr;
  const DrawingFillRecord* fill = nullptr;
  size_t sinceBegin = 0;
  SPOINT pen{0, 0};
  // The path being exported (continuing entries walk on with it); when it
  // ends the builder's fill is the open fill again.
  std::optional<DrawingPathWalk> walk;
  std::optional<PathExport> path;
  bool nonZero = false;  // the builder's fill rule
  auto endPath = [&] {
    walk->finish(*path);
    pen = walk->pen();
    if (nonZero) out.setFillRule(nonZero = false);
    if (path->fillOn != (fill != nullptr)) out.setFill(fill);
    // What follows starts from the pen (past a closing line or a last move).
    if (path->at != pen) out.moveTo(pen);
    walk.reset();
    path.reset();
  };
  out.beginPath();
  for (const DrawingCommand& c : list.commands()) {
    ++sinceBegin;
    if (walk && c.op != DrawingOp::kPath) endPath();
    switch (c.op) {
      case DrawingOp::kSolidFill:
      case DrawingOp::kGradientFill:
      case DrawingOp::kBitmapFill: {
        DrawingFillRecord f;
        f.kind = c.op;
        f.style = c.style;
        f.argb = uint32_t(std::min(c.alpha / 100, 255)) << 24 | c.color;
        fills.push_back(f);
        if (c.op != DrawingOp::kSolidFill && c.flag) {
          // A line's paint: the current stroke again, painted by it.
          if (!stroke) break;
          DrawingStrokeRecord s = *stroke;
          s.paint = &fills.back();
          strokes.push_back(s);
          stroke = &strokes.back();
          out.setStroke(stroke);
          break;
        }
        if (sinceBegin >= 512) {
          out.beginPath();
          sinceBegin = 0;
        }
        fill = &fills.back();
        out.setFill(fill);
        break;
      }
      case DrawingOp::kEndFill:
        fill = nullptr;
        out.setFill(nullptr);
        break;
      case DrawingOp::kLineStyle: {
        if (c.flag) {
          stroke = nullptr;
          out.setStroke(nullptr);
          break;
        }
        DrawingStrokeRecord s;
        s.width = c.width;
        s.argb = uint32_t(std::min(c.alpha / 100, 255)) << 24 | c.color;
        s.joint = (c.lineFlags & 0x30) == 0x10 ? 1 : (c.lineFlags & 0x30) == 0x20 ? 2 : 0;
        s.startCap = capOf((c.lineFlags >> 6) & 3);
        s.endCap = capOf((c.lineFlags >> 8) & 3);
        s.scaleMode = (c.lineFlags >> 1) & 3;
        s.miter = c.miter;
        strokes.push_back(s);
        stroke = &strokes.back();
        out.setStroke(stroke);
        break;
      }
      case DrawingOp::kMove:
        if (c.flag) break;
        if (sinceBegin > 512) {
          out.beginPath();
          sinceBegin = 0;
        }
        out.moveTo(c.p[0]);
        pen = c.p[0];
        break;
      case DrawingOp::kLine:
        out.lineTo(c.p[0]);
        pen = c.p[0];
        break;
      case DrawingOp::kCurve:
        out.curveTo(c.p[0], c.p[1]);
        pen = c.p[1];
        break;
      case DrawingOp::kCubic:
        exportCubic(out, pen, c.p);
        pen = c.p[2];
        break;
      case DrawingOp::kTriangles: {
        const DrawingTriangles& t = list.triangles(c.style);
        const uint32_t vertices = (t.vertexEnd - t.vertexStart) / 2;
        const uint32_t values = t.textureEnd - t.textureStart;
        const int stride = values == vertices * 2 ? 2 : values == vertices * 3 ? 3 : 0;
        const float* uvt = stride ? list.paths()->textureData().data() + t.textureStart : nullptr;
        bool textured = false;
        forEachTriangle(list, t, [&](const uint32_t* k, const SPOINT* q) {
          if (uvt) {
            float packed[9];
            for (int j = 0; j < 3; ++j)
              for (int i = 0; i < stride; ++i) packed[j * stride + i] = uvt[size_t(k[j]) * stride + i];
            TriangleTextureMatrix m;
            triangleTextureMatrix(q, packed, stride, &m);
            out.setTriangleTexture(&m);
            textured = true;
          }
          out.moveTo(q[0]);
          out.lineTo(q[1]);
          out.lineTo(q[2]);
          out.lineTo(q[0]);
        });
        if (textured) out.setTriangleTexture(nullptr);
        break;
      }
      case DrawingOp::kPath: {
        const DrawingPathEntry& e = list.path(c.style);
        if (!walk || !e.continues) {
          if (walk) endPath();
          if (e.nonZero) out.setFillRule(nonZero = true);
          walk.emplace(pen);
          path.emplace(PathExport{out, fill, stroke, fill != nullptr, pen});
        }
        walk->walk(*list.paths(), e, *path);
        break;
      }
    }
  }
  if (walk) endPath();
}

}  // namespace tq
