// Graphics' script half and the graphics data classes: circles and
// ellipses as rounded rectangles, drawing from data objects (dispatched by
// type: paths, then fills, then strokes; anything else skipped; the
// vector's length read again after every element), the data classes'
// validators (each accepted value read from its enumeration class at the
// time of the call, by string equality; no match, null included, is
// ArgumentError 2008 naming the property, the old value kept) and the
// path-building methods.
#include "bodies/Graphics.bodies.h"
#include "api/glint/display/CapsStyle.h"
#include "api/glint/display/GradientType.h"
#include "api/glint/display/BitmapData.h"
#include "api/glint/display/Graphics.h"
#include "api/glint/display/GraphicsBitmapFill.h"
#include "api/glint/display/GraphicsEndFill.h"
#include "api/glint/display/GraphicsGradientFill.h"
#include "api/glint/display/GraphicsPath.h"
#include "api/glint/display/GraphicsPathCommand.h"
#include "api/glint/display/GraphicsPathWinding.h"
#include "api/glint/display/GraphicsShaderFill.h"
#include "api/glint/display/GraphicsSolidFill.h"
#include "api/glint/display/GraphicsStroke.h"
#include "api/glint/display/GraphicsTrianglePath.h"
#include "api/glint/display/InterpolationMethod.h"
#include "api/glint/display/JointStyle.h"
#include "api/glint/display/LineScaleMode.h"
#include "api/glint/display/SpreadMethod.h"
#include "api/glint/display/TriangleCulling.h"
#include "api/glint/geom/Matrix.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "bitmap_data_natives.h"
#include "display_natives.h"
#include "gc/collector/collector.h"
#include "stage/list/character_def.h"
#include "stage/list/display_node.h"
#include "player/script/native_checks.h"
#include "player/script/player_script_core.h"
#include "render/bitmapdata/bitmap_data_core.h"
#include "render/pixels/color_transform.h"
#include "render/drawing/drawing_list.h"
#include "render/drawing/drawing_path_walk.h"
#include "render/drawing/drawing_rebuild.h"
#include "render/shapes/draw_shape.h"
#include "render/shapes/edge_builder.h"
#include "render/shapes/shape_parser.h"
#include "vm/builtins/vector/vector_class.h"
#include "vm/builtins/vector/vector_object.h"
#include "vm/core/model/toplevel.h"
#include "vm/core/objects/diagnostics_hooks.h"

namespace api::impl {

using namespace api::glint_display;

namespace {

// The builtin's Vector.<int> and Vector.<Number> classes.
constexpr uint32_t kIntVectorClass = 13;
constexpr uint32_t kNumberVectorClass = 15;
constexpr uint32_t kIGraphicsDataClassNumber = 19;

// Raises 2008 naming `property` unless value equals one of `accepted`.
template <size_t N>
void checkAccepted(pc::Frame& f, String* value, String* const (&accepted)[N], const char* property) {
  for (String* a : accepted)
    if (value && f.stringEquals(value, a)) return;
  tq::throwNotAcceptedValue(f.toplevel(), property);
}

void checkType(pc::Frame& f, String* v) {
  auto t = f.classOf<GradientType>();
  String* const accepted[] = {t.LINEAR(), t.RADIAL()};
  checkAccepted(f, v, accepted, "type");
}
void checkSpread(pc::Frame& f, String* v) {
  auto s = f.classOf<SpreadMethod>();
  String* const accepted[] = {f.str("none"_s), s.PAD(), s.REFLECT(), s.REPEAT()};
  checkAccepted(f, v, accepted, "spreadMethod");
}
void checkInterpolation(pc::Frame& f, String* v) {
  auto i = f.classOf<InterpolationMethod>();
  String* const accepted[] = {i.RGB(), i.LINEAR_RGB()};
  checkAccepted(f, v, accepted, "interpolationMethod");
}
void checkScaleMode(pc::Frame& f, String* v) {
  auto m = f.classOf<LineScaleMode>();
  String* const accepted[] = {m.NORMAL(), m.VERTICAL(), m.HORIZONTAL(), m.NONE()};
  checkAccepted(f, v, accepted, "scaleMode");
}
void checkCaps(pc::Frame& f, String* v) {
  auto c = f.classOf<CapsStyle>();
  String* const accepted[] = {c.ROUND(), c.NONE(), c.SQUARE()};
  checkAccepted(f, v, accepted, "caps");
}
void checkJoints(pc::Frame& f, String* v) {
  auto j = f.classOf<JointStyle>();
  String* const accepted[] = {j.ROUND(), j.BEVEL(), j.MITER()};
  checkAccepted(f, v, accepted, "joints");
}
void checkWinding(pc::Frame& f, String* v) {
  auto w = f.classOf<GraphicsPathWinding>();
  String* const accepted[] = {w.EVEN_ODD(), w.NON_ZERO()};
  checkAccepted(f, v, accepted, "winding");
}
void checkCulling(pc::Frame& f, String* v) {
  auto c = f.classOf<TriangleCulling>();
  String* const accepted[] = {c.NONE(), c.POSITIVE(), c.NEGATIVE()};
  checkAccepted(f, v, accepted, "culling");
}

pc::ObjectHandle newVector(pc::Frame& f, uint32_t builtinClass) {
  tq::ScriptObject* cls = reinterpret_cast<tq::ScriptObject*>(f.toplevel()->builtinClass(builtinClass));
  return pc::ObjectHandle{f.derefObject(f.construct(pc::Value::ofObject(cls)))};
}

// Appends one command and its numbers, making either vector first when it
// is null.
void append(pc::Frame& f, NN<GraphicsPath> self, int32_t command, std::initializer_list<double> numbers) {
  if (!self.commands().p) self.set_commands(newVector(f, kIntVectorClass));
  if (!self.data().p) self.set_data(newVector(f, kNumberVectorClass));
  f.call(self.commands(), "push"_n, command);
  pc::Value data = self.data();
  for (double d : numbers) f.call(data, "push"_n, d);
}

// A triangle set as drawTriangles took it: vertices in pixels (through
// `toOwner`), the indices and texture values as given (null where none
// were), the culling by name.
NN<GraphicsTrianglePath> triangleData(pc::Frame& f, const tq::DrawingList& d, const tq::DrawingTriangles& t,
                                      const tq::MATRIX& toOwner) {
  const tq::DrawingPathBuffer& b = *d.paths();
  pc::ObjectHandle vertices = newVector(f, kNumberVectorClass), indices{}, uvt{};
  for (uint32_t i = t.vertexStart; i + 1 < t.vertexEnd; i += 2) {
    const tq::SPOINT q = toOwner.transformPoint(
        tq::SPOINT{tq::floatTwips(b.data().data()[i]), tq::floatTwips(b.data().data()[i + 1])});
    f.call(vertices, "push"_n, q.x / 20.0, q.y / 20.0);
  }
  if (t.indexed) {
    indices = newVector(f, kIntVectorClass);
    for (uint32_t i = t.indexStart; i < t.indexEnd; ++i) f.call(indices, "push"_n, int32_t(b.commands().data()[i]));
  }
  if (t.textureEnd > t.textureStart) {
    uvt = newVector(f, kNumberVectorClass);
    for (uint32_t i = t.textureStart; i < t.textureEnd; ++i) f.call(uvt, "push"_n, double(b.textureData().data()[i]));
  }
  auto c = f.classOf<TriangleCulling>();
  String* culling = t.culling > 0 ? c.POSITIVE() : t.culling < 0 ? c.NEGATIVE() : c.NONE();
  return f.construct<GraphicsTrianglePath>(vertices, indices, uvt, culling);
}

// A gradient fill as beginGradientFill took it: its stops (colour, alpha
// byte / 255, ratio), its box as a Matrix in pixels through `toOwner`, its
// spread, interpolation and focal point.
NN<GraphicsGradientFill> gradientData(pc::Frame& f, const tq::DrawingGradient& g, const tq::MATRIX& toOwner) {
  NN<builtin::Array> colors = f.construct<builtin::Array>();
  NN<builtin::Array> alphas = f.construct<builtin::Array>();
  NN<builtin::Array> ratios = f.construct<builtin::Array>();
  for (int i = 0; i < g.record.count; ++i) {
    f.call(colors, "push"_n, g.record.colors[i] & 0xffffffu);
    f.call(alphas, "push"_n, double(g.record.colors[i] >> 24) / 255.0);
    f.call(ratios, "push"_n, int32_t(g.record.ratios[i]));
  }
  tq::MATRIX box = g.matrix, up = toOwner, m;
  tq::MATRIX::concat(box, up, m);
  NN<api::glint_geom::Matrix> matrix =
      f.construct<api::glint_geom::Matrix>(m.getA(), m.getB(), m.getC(), m.getD(), m.tx / 20.0, m.ty / 20.0);
  const int spread = (g.spreadAndInterpolation >> 2) & 3;
  // The focal ratio's 9 bits, two's complement.
  const int focal = g.focalBits & 0x100 ? (g.focalBits & 0x1ff) - 0x200 : g.focalBits & 0xff;
  String* spreadName = spread == 1 ? f.str("reflect"_s) : spread == 2 ? f.str("repeat"_s) : f.str("pad"_s);
  return f.construct<GraphicsGradientFill>(g.linear ? f.str("linear"_s) : f.str("radial"_s), colors, alphas, ratios,
                                           pc::Value::ofObject(matrix.p), pc::Value::of(spreadName),
                                           g.spreadAndInterpolation & 1 ? f.str("linearRGB"_s) : f.str("rgb"_s),
                                           g.linear ? 0.0 : focal / 255.0);
}

// A script bitmap fill as beginBitmapFill took it: a new BitmapData
// sharing the fill's pixels, its matrix from image pixels to the owner's
// pixels (the fill's twips matrix through `toOwner`, all over 20), repeat
// and smoothing.
NN<GraphicsBitmapFill> bitmapData(pc::Frame& f, tq::ScriptObject* shared, const tq::DrawingBitmap& b,
                                  const tq::MATRIX& toOwner) {
  tq::MATRIX image = b.matrix, up = toOwner, m;
  tq::MATRIX::concat(image, up, m);
  NN<api::glint_geom::Matrix> matrix = f.construct<api::glint_geom::Matrix>(
      m.getA() / 20.0, m.getB() / 20.0, m.getC() / 20.0, m.getD() / 20.0, m.tx / 20.0, m.ty / 20.0);
  auto data = tq::pc::handleOf<api::glint_display::BitmapData>(shared);
  return f.construct<GraphicsBitmapFill>(data, matrix, b.repeat, b.smooth);
}
NN<GraphicsBitmapFill> bitmapData(pc::Frame& f, tq::BitmapDataCore* core, const tq::DrawingBitmap& b,
                                  const tq::MATRIX& toOwner) {
  return bitmapData(f, api::BitmapDataClass::createFromNative(f.toplevel(), core), b, toOwner);
}

// A line's stroke: thickness in pixels, the line flags (the shape records'
// layout, which the drawing list shares) by name, its paint.
template <class Paint>
NN<GraphicsStroke> strokeData(pc::Frame& f, double thickness, uint16_t lineFlags, uint16_t miter, Paint paint) {
  const int scale = (lineFlags >> 1) & 3;
  String* scaleName = scale == 1   ? f.str("vertical"_s)
                      : scale == 2 ? f.str("horizontal"_s)
                      : scale == 3 ? f.str("none"_s)
                                   : f.str("normal"_s);
  const uint16_t capBits = lineFlags & 0x3c0, jointBits = lineFlags & 0x30;
  String* caps = capBits == 0x140 ? f.str("none"_s) : capBits == 0x280 ? f.str("square"_s) : f.str("round"_s);
  String* joints = jointBits == 0x10 ? f.str("bevel"_s) : jointBits == 0x20 ? f.str("miter"_s) : f.str("round"_s);
  return f.construct<GraphicsStroke>(thickness, (lineFlags & 1) != 0, scaleName, caps, joints,
                                     miter ? miter / 256.0 : 3.0, paint);
}

// A timeline shape's outline and styles, freed however the reading ends.
struct CollectedOutline {
  tq::ShapeHost& host;
  tq::RasterEdge* edges = nullptr;
  tq::FillSource* fills = nullptr;
  ~CollectedOutline() {
    tq::freeEdgeList(host, &edges);
    tq::freeFillSourceChain(&fills);
  }
};

// A shape or morph character's drawing under `here` (the node to the
// owner, twips) and `tint` (its colour transform to the owner, taken into
// solid and gradient colours) as data objects, rebuilt from its outline:
// per fill or line its paint (a line's as a stroke) and a path of its
// chains, the stroke or fill before it closed first; a bitmap fill with a
// BitmapData sharing the library image.
template <class Push>
void shapeData(pc::Frame& f, tq::CoreDisplayObject* n, const tq::MATRIX& here, const tq::ColorTransformRecord& tint,
               Push& push) {
  const tq::DisplayCharacterDef* d = n->character();
  if (!d || (d->kind != tq::DisplayCharacterDef::kShape && d->kind != tq::DisplayCharacterDef::kMorphShape) ||
      d->data.empty())
    return;
  tq::ShapeTarget& t = n->shapeTarget();
  CollectedOutline outline{t.host()};
  tq::collectShapeOutline(t, d->data.data(), int32_t(d->data.size()), d->tagCode, here, tint, &outline.edges,
                          &outline.fills);
  tq::RebuiltPaths rebuilt;
  tq::rebuildPaths(outline.edges, rebuilt);
  enum { kNothing, kFill, kStroke } open = kNothing;
  auto close = [&] {
    if (open == kStroke) push(pc::Value::ofObject(f.construct<GraphicsStroke>().p));
    else if (open == kFill) push(pc::Value::ofObject(f.construct<GraphicsEndFill>().p));
    open = kNothing;
  };
  for (const tq::RebuiltRun& run : rebuilt.runs) {
    const auto* s = static_cast<const tq::ShapeFillSource*>(run.fill);
    pc::Value paint;
    if (s->kind == tq::FillKind::Solid) {
      paint = pc::Value::ofObject(
          f.construct<GraphicsSolidFill>(s->styleColor & 0xffffffu, double(s->styleColor >> 24) / 255.0).p);
    } else if (s->kind == tq::FillKind::Gradient) {
      const tq::GradientFillData* g = s->gradientData();
      tq::DrawingGradient style;
      style.linear = s->gradientType == 16;
      style.record = g->record;
      style.matrix = s->styleMatrix;
      style.spreadAndInterpolation = g->spreadAndInterpolation;
      style.focalBits = g->focal & 0x1ff;
      paint = pc::Value::ofObject(gradientData(f, style, here).p);
    } else if (s->kind == tq::FillKind::Bitmap) {
      // A BitmapData sharing the library image; none for an image without
      // pixels (left out with its path).
      const tq::BitmapFillData* b = s->bitmapData();
      tq::ScriptObject* shared = api::BitmapDataClass::createForImage(f.toplevel(), b->image);
      if (!shared) continue;
      const tq::DrawingBitmap style{b->image, s->styleMatrix, !(b->fillStyle & 1), !(b->fillStyle & 2)};
      paint = pc::Value::ofObject(bitmapData(f, shared, style, here).p);
    } else {
      continue;
    }
    close();
    if (run.line) {
      push(pc::Value::ofObject(
          strokeData(f, s->lineWidth / 20.0, s->lineFlags, s->lineMiter, f.as<IGraphicsFill>(paint)).p));
      open = kStroke;
    } else {
      push(paint);
      open = kFill;
    }
    NN<GraphicsPath> path = f.construct<GraphicsPath>();
    if (run.nonZero) path.set_winding(f.str("nonZero"_s));
    uint32_t p = run.pointStart;
    const std::vector<tq::SPOINT>& pts = rebuilt.points;
    for (uint32_t i = run.commandStart; i < run.commandEnd; ++i) {
      const tq::SPOINT a = pts[p];
      if (rebuilt.commands[i] == tq::RebuiltPaths::kCurve) {
        const tq::SPOINT b = pts[p + 1];
        path.curveTo(a.x / 20.0, a.y / 20.0, b.x / 20.0, b.y / 20.0);
        p += 2;
        continue;
      }
      if (rebuilt.commands[i] == tq::RebuiltPaths::kMove) path.moveTo(a.x / 20.0, a.y / 20.0);
      else path.lineTo(a.x / 20.0, a.y / 20.0);
      ++p;
    }
    push(pc::Value::ofObject(path.p));
  }
  close();
}

}  // namespace

// --- Graphics ------------------------------------------------------------------------

void Graphics_drawCircle(pc::FrameOf<Graphics>& f, NN<Graphics> self, double x, double y, double radius) {
  self.drawRoundRect(x - radius, y - radius, radius + radius, radius + radius, radius + radius, radius + radius);
}

void Graphics_drawEllipse(pc::FrameOf<Graphics>& f, NN<Graphics> self, double x, double y, double width,
                          double height) {
  self.drawRoundRect(x, y, width, height, width, height);
}

void Graphics_drawGraphicsData(pc::FrameOf<Graphics>& f, NN<Graphics> self, pc::ObjectHandle graphicsData) {
  if (!graphicsData.p) return;
  // The argument arrives as a Vector (a final class: its length is the
  // native one), so the length read after every element needs no lookup by
  // name; anything else reads the property.
  auto* vector = dynamic_cast<tq::VectorInstanceBase*>(graphicsData.p);
  auto length = [&] { return vector ? vector->length() : f.toUint32(f.get(graphicsData, "length"_n)); };
  for (uint32_t i = 0; i < length(); ++i) {
    f.poll();
    pc::Value e = f.getIndex(graphicsData, i);
    if (f.is<IGraphicsPath>(e)) Graphics_drawPathObject(f, self, f.as<IGraphicsPath>(e));
    else if (f.is<IGraphicsFill>(e)) Graphics_beginFillObject(f, self, f.as<IGraphicsFill>(e));
    else if (f.is<IGraphicsStroke>(e)) Graphics_beginStrokeObject(f, self, f.as<IGraphicsStroke>(e));
  }
}

namespace {

// The display nodes a walk keeps per level, traced while it runs.
class HolderStack final : public tq::ExactCollectorRoot {
 public:
  explicit HolderStack(tq::Collector* c) : ExactCollectorRoot(c) {}
  bool gcTrace(tq::Collector* c, size_t /*cursor*/) override {
    for (tq::CoreDisplayObject* n : nodes)
      if (n) c->markPointer(n);
    return false;
  }
  std::vector<tq::CoreDisplayObject*> nodes;
};

}  // namespace

// The owner's drawing (and, with recurse, its descendants', each under its
// matrix and colour transform to the owner, the latter taken into solid,
// gradient and line colours) as data objects: a timeline shape's rebuilt
// from its outline (per fill or line a paint and a path of chains), then
// the script drawing's fills, strokes and end fills as the commands gave them,
// the segments between them as paths in pixels (a lone segment the calls
// fill given its closing line, as a path fills only two or more; a fill
// sub-path cut by line styles followed by its whole fill, lines off),
// a drawn path as its sub-paths (each from a move, walked as the renderer
// walks it, with its rule), triangle sets as triangle paths, gradient
// fills with their stops and box, script bitmap fills with a BitmapData
// sharing their pixels. A bitmap fill of no script bitmap or of a
// disposed one (and the segments it fills) is left out, and so is an
// invisible node or a child whose content the parent's may not reach
// (each with its subtree).
// The subtree is walked through the node links with a stack of matrices.
pc::ObjectHandle Graphics_readGraphicsData(pc::FrameOf<Graphics>& f, NN<Graphics> self, bool recurse) {
  tq::TelemetrySpan span(f.core(), ".as.readGraphicsData");
  auto* vectors = static_cast<tq::VectorClass*>(f.toplevel()->builtinClass(tq::VectorClass::kClassNumber));
  tq::ClassClosure* dataClass =
      static_cast<tq::PlayerScriptCore*>(f.core())->apiClass(f.toplevel(), kIGraphicsDataClassNumber);
  pc::ObjectHandle result{vectors->newVector(dataClass, 0)};
  tq::CoreDisplayObject* owner = api::natives::nodeOfScriptObject(self._owner().object());
  if (!owner) return result;
  auto push = [&](pc::Value v) { f.call(result, "push"_n, v); };
  // Per level the matrix and colour transform to the owner, and (in a
  // root of the collector, beside them) the node's timeline holder, which
  // the access check carries down.
  struct Level {
    tq::MATRIX matrix;
    tq::ColorTransformRecord tint;
  };
  std::vector<Level> levels;
  HolderStack holders(f.core()->collector());
  tq::MATRIX identity;
  identity.setIdentity(tq::MatrixForm::kFloat);
  for (tq::CoreDisplayObject* n = owner; n;) {
    f.poll();
    tq::MATRIX here = identity;
    tq::ColorTransformRecord tint;
    tq::CoreDisplayObject* holder = nullptr;
    if (n == owner) {
      if (recurse) holder = api::natives::timelineHolder(f.toplevel(), n);
    } else {
      holder = api::natives::timelineHolderBelow(f.toplevel(), n, holders.nodes.back());
      tq::MATRIX own = n->matrix(), up = levels.back().matrix;
      tq::MATRIX::concat(own, up, here);
      tint = levels.back().tint;
      if (n->colorTransform().kind != tq::ColorTransformRecord::kIdentity) tint.concat(n->colorTransform());
    }
    // A colour (alpha 0..1) as the node's colour transform to the owner
    // shows it.
    auto tinted = [&](uint32_t rgb, double alpha) -> std::pair<uint32_t, double> {
      if (tint.kind == tq::ColorTransformRecord::kIdentity) return {rgb, alpha};
      const uint32_t a = uint32_t(std::lround(std::clamp(alpha, 0.0, 1.0) * 255.0));
      const uint32_t argb = tq::applyColorTransform(tint, a << 24 | (rgb & 0xffffffu));
      return {argb & 0xffffffu, double(argb >> 24) / 255.0};
    };
    auto solidData = [&](uint32_t rgb, double alpha) {
      auto [color, shown] = tinted(rgb, alpha);
      return f.construct<GraphicsSolidFill>(color, shown);
    };
    auto tintedGradient = [&](tq::DrawingGradient g) {
      if (tint.kind != tq::ColorTransformRecord::kIdentity)
        for (int i = 0; i < g.record.count; ++i) g.record.colors[i] = tq::applyColorTransform(tint, g.record.colors[i]);
      return g;
    };
    // An invisible node, and a child of content the parent's may not
    // reach, is left out whole.
    const bool readable =
        n->visible() && (n == owner || api::natives::drawingReadableFrom(f.toplevel(), n->parent(),
                                                                         holders.nodes.back(), n, holder));
    // A timeline shape's own drawing lies below any script drawing.
    if (readable) shapeData(f, n, here, tint, push);
    if (const tq::DrawingList* d = readable ? n->drawing() : nullptr) {
      GraphicsPath path{};
      bool skipping = false;
      auto pixel = [&](tq::SPOINT p) {
        tq::SPOINT q = here.transformPoint(p);
        return std::pair<double, double>{q.x / 20.0, q.y / 20.0};
      };
      auto flush = [&] {
        if (path.p) push(pc::Value::ofObject(path.p));
        path = GraphicsPath{};
      };
      auto current = [&]() -> NN<GraphicsPath> {
        if (!path.p) path = f.construct<GraphicsPath>();
        return NN<GraphicsPath>(path.p);
      };
      // The pen in twips (a path's first sub-path may start there).
      tq::SPOINT pen{0, 0};
      String* nonZero = f.str("nonZero"_s);
      struct PathReader {
        decltype(current)& path;
        decltype(pixel)& toPixels;
        String* winding;  // set on the data object once it exists (null: even-odd)
        tq::SPOINT last;  // where the data object's pen is
        void beginSubpath(tq::SPOINT start, bool) {
          last = start;
          NN<GraphicsPath> p = path();
          if (winding) p.set_winding(winding);
          winding = nullptr;
          auto [x, y] = toPixels(start);
          p.moveTo(x, y);
        }
        void segment(const tq::PathSegment& s, bool) {
          auto [ax, ay] = toPixels(s.p[0]);
          auto [bx, by] = toPixels(s.p[1]);
          auto [x, y] = toPixels(s.p[2]);
          last = s.end();
          if (s.kind == tq::PathSegment::kLine) path().lineTo(ax, ay);
          else if (s.kind == tq::PathSegment::kCurve) path().curveTo(ax, ay, bx, by);
          else path().cubicCurveTo(ax, ay, bx, by, x, y);
        }
        void endSubpath(tq::SPOINT, tq::SPOINT, bool) {}
      } reader{current, pixel, nullptr, {}};
      std::optional<tq::DrawingPathWalk> walk;
      auto endPath = [&] {
        tq::DrawingPathWalk::Ignore ignore;
        if (skipping) walk->finish(ignore);
        else walk->finish(reader);
        pen = walk->pen();
        // A path ending with a move leaves the pen there for what follows.
        if (!skipping && pen != reader.last) {
          auto [x, y] = pixel(pen);
          current().moveTo(x, y);
        }
        walk.reset();
        flush();
      };
      // A fill's sub-path of one segment: the calls close it back to its
      // start and fill it, a path never fills a lone segment. It is held
      // back until a second segment or the sub-path's end, and then given
      // its closing line (with a line on, the fill is drawn first with
      // lines off, then the segment alone under the line).
      struct Segment {
        tq::DrawingOp op;
        tq::SPOINT p[3];
        tq::SPOINT end() const {
          return op == tq::DrawingOp::kLine ? p[0] : op == tq::DrawingOp::kCurve ? p[1] : p[2];
        }
      };
      std::optional<Segment> lone;
      int segments = 0;
      tq::SPOINT subStart{0, 0};
      bool filling = false, lineOn = false;
      pc::Value lastStroke = pc::Value::null();
      tq::ScriptObject* drawnPath = nullptr;  // the data object a segment last went to
      // The sub-path's segments and its pieces between line styles (each
      // piece a data object of its own, which a path fills on its own).
      struct Piece {
        size_t first;
        tq::SPOINT start;
      };
      std::vector<Segment> subSegments;
      std::vector<Piece> pieces{{0, {0, 0}}};
      auto appendSegment = [&](const Segment& s) {
        auto [ax, ay] = pixel(s.p[0]);
        auto [bx, by] = pixel(s.p[1]);
        if (s.op == tq::DrawingOp::kLine) {
          current().lineTo(ax, ay);
        } else if (s.op == tq::DrawingOp::kCurve) {
          current().curveTo(ax, ay, bx, by);
        } else {
          auto [x, y] = pixel(s.p[2]);
          current().cubicCurveTo(ax, ay, bx, by, x, y);
        }
        drawnPath = path.p;
      };
      auto segment = [&](const Segment& s) {
        if (skipping) return;
        subSegments.push_back(s);
        if (segments++ == 0) {
          lone = s;
          return;
        }
        if (lone) appendSegment(*lone);
        lone.reset();
        appendSegment(s);
      };
      // closing: whether this end closes the calls' fill (a line style
      // does not).
      auto endSubpath = [&](bool closing) {
        if (lone) {
          const Segment s = *lone;
          lone.reset();
          auto [sx, sy] = pixel(subStart);
          if (!closing || !filling || s.end() == subStart) {
            appendSegment(s);
          } else if (!lineOn) {
            appendSegment(s);
            current().lineTo(sx, sy);
          } else {
            // A data object of moves alone is dropped (the fill's path
            // starts with its own).
            if (path.p && drawnPath == path.p) flush();
            path = GraphicsPath{};
            push(pc::Value::ofObject(f.construct<GraphicsStroke>().p));
            current().moveTo(sx, sy);
            appendSegment(s);
            current().lineTo(sx, sy);
            flush();
            push(lastStroke);
            current().moveTo(sx, sy);
            appendSegment(s);
          }
        }
        // A fill sub-path the line styles cut into pieces: the calls fill
        // it whole, a path fills each piece of two or more segments on its
        // own. What is drawn plus (even-odd, lines off) the whole sub-path
        // and those pieces again gives the whole.
        if (closing && filling && pieces.size() > 1 && subSegments.size() > pieces.back().first) {
          if (path.p && drawnPath == path.p) flush();
          path = GraphicsPath{};
          if (lineOn) push(pc::Value::ofObject(f.construct<GraphicsStroke>().p));
          auto [sx, sy] = pixel(subStart);
          current().moveTo(sx, sy);
          for (const Segment& s : subSegments) appendSegment(s);
          current().lineTo(sx, sy);
          for (size_t i = 0; i < pieces.size(); ++i) {
            const size_t end = i + 1 < pieces.size() ? pieces[i + 1].first : subSegments.size();
            if (end - pieces[i].first < 2) continue;
            auto [px, py] = pixel(i ? pieces[i].start : subStart);
            current().moveTo(px, py);
            for (size_t k = pieces[i].first; k < end; ++k) appendSegment(subSegments[k]);
          }
          flush();
          if (lineOn) push(lastStroke);
        }
        if (closing) {
          segments = 0;
          subStart = pen;
          subSegments.clear();
          pieces.assign(1, Piece{0, pen});
        }
      };
      for (const tq::DrawingCommand& c : d->commands()) {
        if (walk && c.op != tq::DrawingOp::kPath) {
          endPath();
          subStart = pen;
        }
        switch (c.op) {
          case tq::DrawingOp::kSolidFill:
            endSubpath(true);
            flush();
            skipping = false;
            filling = true;
            push(pc::Value::ofObject(solidData(c.color, c.alpha / 25500.0).p));
            break;
          case tq::DrawingOp::kTriangles:
            endSubpath(true);
            if (!skipping) {
              flush();
              push(pc::Value::ofObject(triangleData(f, *d, d->triangles(c.style), here).p));
            }
            break;
          case tq::DrawingOp::kGradientFill:
            if (c.flag) break;  // a line's paint
            endSubpath(true);
            flush();
            skipping = false;
            filling = true;
            push(pc::Value::ofObject(gradientData(f, tintedGradient(d->gradient(c.style)), here).p));
            break;
          case tq::DrawingOp::kBitmapFill: {
            if (c.flag) break;  // a line's paint
            endSubpath(true);
            flush();
            // Only a script bitmap has pixels a BitmapData can share; one
            // disposed since paints nothing (and a redraw would refuse it).
            tq::BitmapDataCore* core = d->bitmapCore(c.style);
            if (core && !core->isValid()) core = nullptr;
            skipping = !core;
            filling = true;
            if (core) push(pc::Value::ofObject(bitmapData(f, core, *d->bitmap(c.style), here).p));
            break;
          }
          case tq::DrawingOp::kEndFill:
            endSubpath(true);
            flush();
            if (!skipping) push(pc::Value::ofObject(f.construct<GraphicsEndFill>().p));
            skipping = false;
            filling = false;
            break;
          case tq::DrawingOp::kLineStyle: {
            // The calls' fill goes on across a line style; what was held
            // back goes out as it is, and the sub-path counts as longer.
            endSubpath(false);
            if (segments) segments = 2;
            if (subSegments.size() > pieces.back().first) pieces.push_back({subSegments.size(), pen});
            flush();
            lineOn = !c.flag;
            if (c.flag) {
              push(pc::Value::ofObject(f.construct<GraphicsStroke>().p));
              break;
            }
            NN<GraphicsSolidFill> color = solidData(c.color, c.alpha / 25500.0);
            lastStroke = pc::Value::ofObject(strokeData(f, c.width / 20.0, c.lineFlags, c.miter, color).p);
            push(lastStroke);
            break;
          }
          case tq::DrawingOp::kMove:
            if (c.flag) break;
            endSubpath(true);
            pen = subStart = c.p[0];
            if (skipping) break;
            {
              auto [x, y] = pixel(c.p[0]);
              current().moveTo(x, y);
            }
            break;
          case tq::DrawingOp::kLine:
            pen = c.p[0];
            segment(Segment{c.op, {c.p[0], c.p[0], c.p[0]}});
            break;
          case tq::DrawingOp::kCurve:
            pen = c.p[1];
            segment(Segment{c.op, {c.p[0], c.p[1], c.p[1]}});
            break;
          case tq::DrawingOp::kCubic:
            pen = c.p[2];
            segment(Segment{c.op, {c.p[0], c.p[1], c.p[2]}});
            break;
          case tq::DrawingOp::kPath: {
            // A path continuing the one before joins its data object.
            const tq::DrawingPathEntry& e = d->path(c.style);
            if (!walk || !e.continues) {
              if (walk) endPath();
              else endSubpath(true);
              flush();
              walk.emplace(pen);
              reader.winding = e.nonZero ? nonZero : nullptr;
              reader.last = pen;
            }
            if (skipping) {
              tq::DrawingPathWalk::Ignore ignore;
              walk->walk(*d->paths(), e, ignore);
              break;
            }
            walk->walk(*d->paths(), e, reader);
            break;
          }
        }
      }
      if (walk) endPath();
      endSubpath(true);
      flush();
    }
    if (!recurse) break;
    if (readable && n->firstChild()) {
      levels.push_back({here, tint});
      holders.nodes.push_back(holder);
      n = n->firstChild();
      continue;
    }
    while (n && n != owner && !n->nextSibling()) {
      n = n->parent();
      levels.pop_back();
      holders.nodes.pop_back();
    }
    n = (n && n != owner) ? n->nextSibling() : nullptr;
  }
  return result;
}

void Graphics_drawPathObject(pc::FrameOf<Graphics>& f, NN<Graphics> self, IGraphicsPath path) {
  pc::Value v = pc::Value::ofObject(path.p);
  if (GraphicsPath p = f.as<GraphicsPath>(v); p.p) {
    NN<GraphicsPath> gp(p.p);
    self.drawPath(gp.commands(), gp.data(), gp.winding());
  } else if (GraphicsTrianglePath t = f.as<GraphicsTrianglePath>(v); t.p) {
    NN<GraphicsTrianglePath> tp(t.p);
    self.drawTriangles(tp.vertices(), tp.indices(), tp.uvtData(), tp.culling());
  }
}

void Graphics_beginFillObject(pc::FrameOf<Graphics>& f, NN<Graphics> self, IGraphicsFill fill) {
  pc::Value v = pc::Value::ofObject(fill.p);
  if (!fill.p || f.is<GraphicsEndFill>(v)) {
    self.endFill();
  } else if (GraphicsSolidFill s = f.as<GraphicsSolidFill>(v); s.p) {
    NN<GraphicsSolidFill> solid(s.p);
    self.beginFill(solid.color(), solid.alpha());
  } else if (GraphicsGradientFill g = f.as<GraphicsGradientFill>(v); g.p) {
    NN<GraphicsGradientFill> gf(g.p);
    self.beginGradientFill(gf.type(), gf.colors(), gf.alphas(), gf.ratios(), gf.matrix(), gf.spreadMethod(),
                           gf.interpolationMethod(), gf.focalPointRatio());
  } else if (GraphicsBitmapFill b = f.as<GraphicsBitmapFill>(v); b.p) {
    NN<GraphicsBitmapFill> bf(b.p);
    self.beginBitmapFill(bf.bitmapData(), bf.matrix(), bf.repeat(), bf.smooth());
  } else if (GraphicsShaderFill h = f.as<GraphicsShaderFill>(v); h.p) {
    NN<GraphicsShaderFill> hf(h.p);
    self.beginShaderFill(hf.shader(), hf.matrix());
  }
}

void Graphics_beginStrokeObject(pc::FrameOf<Graphics>& f, NN<Graphics> self, IGraphicsStroke istroke) {
  GraphicsStroke s = f.as<GraphicsStroke>(pc::Value::ofObject(istroke.p));
  if (s.p) {
    NN<GraphicsStroke> stroke(s.p);
    IGraphicsFill fill = stroke.fill();
    if (fill.p) {
      pc::Value v = pc::Value::ofObject(fill.p);
      auto lineOf = [&](uint32_t color, double alpha) {
        self.lineStyle(stroke.thickness(), color, alpha, stroke.pixelHinting(), stroke.scaleMode(), stroke.caps(),
                       stroke.joints(), stroke.miterLimit());
      };
      if (GraphicsSolidFill sf = f.as<GraphicsSolidFill>(v); sf.p) {
        NN<GraphicsSolidFill> solid(sf.p);
        lineOf(solid.color(), solid.alpha());
      } else if (GraphicsGradientFill g = f.as<GraphicsGradientFill>(v); g.p) {
        NN<GraphicsGradientFill> gf(g.p);
        lineOf(0, 1.0);
        self.lineGradientStyle(gf.type(), gf.colors(), gf.alphas(), gf.ratios(), gf.matrix(), gf.spreadMethod(),
                               gf.interpolationMethod(), gf.focalPointRatio());
      } else if (GraphicsBitmapFill b = f.as<GraphicsBitmapFill>(v); b.p) {
        NN<GraphicsBitmapFill> bf(b.p);
        lineOf(0, 1.0);
        self.lineBitmapStyle(bf.bitmapData(), bf.matrix(), bf.repeat(), bf.smooth());
      } else if (GraphicsShaderFill h = f.as<GraphicsShaderFill>(v); h.p) {
        NN<GraphicsShaderFill> hf(h.p);
        lineOf(0, 1.0);
        self.lineShaderStyle(hf.shader(), hf.matrix());
      }
      // Any other fill (an end fill): the line style stays.
      return;
    }
  }
  // No stroke or no fill: lines off.
  self.lineStyle(std::numeric_limits<double>::quiet_NaN(), 0, 1.0, false, f.str("normal"_s), nullptr, nullptr, 3);
}

// --- data classes ------------------------------------------------------------------------

void GraphicsGradientFill_ctor(pc::FrameOf<GraphicsGradientFill>& f, NN<GraphicsGradientFill> self, String* type,
                               builtin::Array colors, builtin::Array alphas, builtin::Array ratios, pc::Value matrix,
                               pc::Value spreadMethod, String* interpolationMethod, double focalPointRatio) {
  f.superConstruct<builtin::Object>(self);
  set__type(self, type);
  self.set_colors(colors);
  self.set_alphas(alphas);
  self.set_ratios(ratios);
  self.set_matrix(f.coerce<api::glint_geom::Matrix>(matrix));
  set__spreadMethod(self, f.coerceString(spreadMethod));
  set__interpolationMethod(self, interpolationMethod);
  self.set_focalPointRatio(focalPointRatio);
  checkType(f, type);
  checkSpread(f, _spreadMethod(self));
  checkInterpolation(f, interpolationMethod);
}
void GraphicsGradientFill_set_type(pc::FrameOf<GraphicsGradientFill>& f, NN<GraphicsGradientFill> self,
                                   String* value) {
  checkType(f, value);
  set__type(self, value);
}
void GraphicsGradientFill_set_spreadMethod(pc::FrameOf<GraphicsGradientFill>& f, NN<GraphicsGradientFill> self,
                                           String* value) {
  checkSpread(f, value);
  set__spreadMethod(self, value);
}
void GraphicsGradientFill_set_interpolationMethod(pc::FrameOf<GraphicsGradientFill>& f, NN<GraphicsGradientFill> self,
                                                  String* value) {
  checkInterpolation(f, value);
  set__interpolationMethod(self, value);
}

void GraphicsStroke_ctor(pc::FrameOf<GraphicsStroke>& f, NN<GraphicsStroke> self, double thickness,
                         bool pixelHinting, String* scaleMode, String* caps, String* joints, double miterLimit,
                         IGraphicsFill fill) {
  f.superConstruct<builtin::Object>(self);
  self.set_thickness(thickness);
  self.set_pixelHinting(pixelHinting);
  set__caps(self, caps);
  set__joints(self, joints);
  self.set_miterLimit(miterLimit);
  set__scaleMode(self, scaleMode);
  self.set_fill(fill);
  checkScaleMode(f, scaleMode);
  checkCaps(f, caps);
  checkJoints(f, joints);
}
void GraphicsStroke_set_caps(pc::FrameOf<GraphicsStroke>& f, NN<GraphicsStroke> self, String* value) {
  checkCaps(f, value);
  set__caps(self, value);
}
void GraphicsStroke_set_joints(pc::FrameOf<GraphicsStroke>& f, NN<GraphicsStroke> self, String* value) {
  checkJoints(f, value);
  set__joints(self, value);
}
void GraphicsStroke_set_scaleMode(pc::FrameOf<GraphicsStroke>& f, NN<GraphicsStroke> self, String* value) {
  checkScaleMode(f, value);
  set__scaleMode(self, value);
}

void GraphicsPath_ctor(pc::FrameOf<GraphicsPath>& f, NN<GraphicsPath> self, pc::ObjectHandle commands,
                       pc::ObjectHandle data, String* winding) {
  f.superConstruct<builtin::Object>(self);
  self.set_commands(commands);
  self.set_data(data);
  checkWinding(f, winding);
  set__winding(self, winding);
}
// All four fields are stored before the culling is checked.
void GraphicsTrianglePath_ctor(pc::FrameOf<GraphicsTrianglePath>& f, NN<GraphicsTrianglePath> self,
                               pc::ObjectHandle vertices, pc::ObjectHandle indices, pc::ObjectHandle uvtData,
                               String* culling) {
  f.superConstruct<builtin::Object>(self);
  self.set_vertices(vertices);
  self.set_indices(indices);
  self.set_uvtData(uvtData);
  set__culling(self, culling);
  checkCulling(f, culling);
}
void GraphicsTrianglePath_set_culling(pc::FrameOf<GraphicsTrianglePath>& f, NN<GraphicsTrianglePath> self,
                                      String* value) {
  checkCulling(f, value);
  set__culling(self, value);
}
void GraphicsPath_set_winding(pc::FrameOf<GraphicsPath>& f, NN<GraphicsPath> self, String* value) {
  checkWinding(f, value);
  set__winding(self, value);
}
void GraphicsPath_moveTo(pc::FrameOf<GraphicsPath>& f, NN<GraphicsPath> self, double x, double y) {
  append(f, self, f.classOf<GraphicsPathCommand>().MOVE_TO(), {x, y});
}
void GraphicsPath_lineTo(pc::FrameOf<GraphicsPath>& f, NN<GraphicsPath> self, double x, double y) {
  append(f, self, f.classOf<GraphicsPathCommand>().LINE_TO(), {x, y});
}
void GraphicsPath_curveTo(pc::FrameOf<GraphicsPath>& f, NN<GraphicsPath> self, double controlX, double controlY,
                          double anchorX, double anchorY) {
  append(f, self, f.classOf<GraphicsPathCommand>().CURVE_TO(), {controlX, controlY, anchorX, anchorY});
}
void GraphicsPath_cubicCurveTo(pc::FrameOf<GraphicsPath>& f, NN<GraphicsPath> self, double controlX1,
                               double controlY1, double controlX2, double controlY2, double anchorX, double anchorY) {
  append(f, self, f.classOf<GraphicsPathCommand>().CUBIC_CURVE_TO(),
         {controlX1, controlY1, controlX2, controlY2, anchorX, anchorY});
}
void GraphicsPath_wideLineTo(pc::FrameOf<GraphicsPath>& f, NN<GraphicsPath> self, double x, double y) {
  append(f, self, f.classOf<GraphicsPathCommand>().WIDE_LINE_TO(), {0.0, 0.0, x, y});
}
void GraphicsPath_wideMoveTo(pc::FrameOf<GraphicsPath>& f, NN<GraphicsPath> self, double x, double y) {
  append(f, self, f.classOf<GraphicsPathCommand>().WIDE_MOVE_TO(), {0.0, 0.0, x, y});
}

}  // namespace api::impl
