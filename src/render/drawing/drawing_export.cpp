#include "render/drawing/drawing_export.h"

#include <algorithm>
#include <deque>

namespace tq {

namespace {

int capOf(uint16_t bits) { return bits == 1 ? 1 : bits == 2 ? 2 : 0; }

}  // namespace

void exportPaths(const DrawingList& list, DrawingPathBuilder& out) {
  // Records live until the end of the call (deque: stable addresses).
  std::deque<DrawingFillRecord> fills;
  std::deque<DrawingStrokeRecord> strokes;
  const DrawingStrokeRecord* stroke = nullptr;
  size_t sinceBegin = 0;
  SPOINT pen{0, 0};
  out.beginPath();
  for (const DrawingCommand& c : list.commands()) {
    ++sinceBegin;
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
        out.setFill(&fills.back());
        break;
      }
      case DrawingOp::kEndFill: out.setFill(nullptr); break;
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
      case DrawingOp::kCubic: {
        Cubic k{{{float(pen.x), float(pen.y)},
                 {float(c.p[0].x), float(c.p[0].y)},
                 {float(c.p[1].x), float(c.p[1].y)},
                 {float(c.p[2].x), float(c.p[2].y)}}};
        QuadraticSink sink;
        sink.matrix = MATRIX{MATRIX::bits(0.2f), 0, 0, MATRIX::bits(0.2f), 0, 0, 1};
        cubicToQuadratics(k, 0, 4.0f, sink);
        SPOINT end = pen;
        for (size_t i = 0; i + 1 < sink.points.size(); i += 2) {
          end = {floatTwips(sink.points[i + 1].x), floatTwips(sink.points[i + 1].y)};
          out.curveTo({floatTwips(sink.points[i].x), floatTwips(sink.points[i].y)}, end);
        }
        if (end != c.p[2]) out.lineTo(c.p[2]);
        pen = c.p[2];
        break;
      }
      case DrawingOp::kTriangles: {
        forEachTriangle(list, list.triangles(c.style), [&](const uint32_t*, const SPOINT* q) {
          out.moveTo(q[0]);
          out.lineTo(q[1]);
          out.lineTo(q[2]);
          out.lineTo(q[0]);
        });
        break;
      }
      case DrawingOp::kWinding: break;  // the builder fills non-zero and even-odd alike
    }
  }
}

}  // namespace tq
