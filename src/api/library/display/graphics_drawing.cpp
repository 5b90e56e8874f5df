// The Graphics natives' sink: each command's checks and conversions
// (pixels to twips, fractions to percentages, style names to flag bits),
// then the owner node's drawing list. A Graphics object without an owner
// node still checks its arguments; what it draws goes nowhere.
#include <algorithm>
#include <cmath>
#include <vector>

#include "api/glint/display/Graphics.h"
#include "api/glint/geom/Matrix.h"
#include "bitmap_data_natives.h"
#include "display_natives.h"
#include "stage/list/display_list.h"
#include "stage/list/display_node.h"
#include "player/script/graphics_command_sink.h"
#include "player/script/native_checks.h"
#include "render/drawing/drawing_calls.h"
#include "render/drawing/drawing_list.h"
#include "vm/builtins/vector/vector_object.h"
#include "vm/core/model/toplevel.h"
#include "vm/core/objects/atom_conversions.h"
#include "vm/core/strings/string.h"

namespace api::natives {

namespace {

using tq::DrawingList;
using tq::GraphicsArgument;
using tq::GraphicsCommand;
using tq::twipsOf;

constexpr int32_t kInvalidParameter = 2004;  // ArgumentError: "One of the parameters is invalid."

// A null Graphics gives a null node, which kCopyFrom relies on: its source argument may be null.
tq::CoreDisplayObject* ownerNodeOf(tq::ScriptObject* graphics) {
  if (!graphics) return nullptr;
  tq::pc::NN<api::glint_display::Graphics> g(graphics);
  return nodeOfScriptObject(g._owner().object());
}

// Null covers a number argument, a null atom and a value of another type alike, so callers can't
// tell an omitted name from a mistyped one.
tq::String* stringArg(const GraphicsArgument& a) {
  return a.kind == GraphicsArgument::kValue && tq::atomIsString(a.value)
             ? static_cast<tq::String*>(tq::atomPointer(a.value))
             : nullptr;
}

// Gives null for numbers, for values that are no objects and for the null atom, so one pointer
// test is enough for callers.
tq::ScriptObject* objectArg(const GraphicsArgument& a) {
  return a.kind == GraphicsArgument::kValue && tq::atomIsObject(a.value) && !tq::atomIsNull(a.value)
             ? static_cast<tq::ScriptObject*>(tq::atomPointer(a.value))
             : nullptr;
}

// False for a null string, so an omitted name fails each comparison and ends at the caller's
// default.
bool is(tq::String* s, const char* name) { return s && s->equalsLatin1(name); }

// Callers don't return after this: they count on the throw to leave the command before anything is
// appended.
void invalid(tq::Toplevel* toplevel) { toplevel->throwArgumentError(kInvalidParameter); }

// The elements of a Vector as numbers; false when the value is no Vector.
bool vectorNumbers(tq::ScriptObject* o, std::vector<double>& out) {
  // On failure out keeps its old contents. drawTriangles passes fresh vectors, so a missing Vector
  // has size 0 there just like an empty one, and only the returned flag tells them apart.
  auto* v = dynamic_cast<tq::VectorInstanceBase*>(o);
  if (!v) return false;
  const uint32_t n = v->length();
  out.resize(n);
  for (uint32_t i = 0; i < n; ++i) out[i] = tq::atomToNumber(v->elementAtom(i));
  return true;
}

// Unknown scale, caps or joints names raise no error here, unlike winding and culling below; they
// just set no bits.
void lineStyle(DrawingList& d, const GraphicsArgument* a) {
  tq::String* scale = stringArg(a[4]);
  tq::String* caps = stringArg(a[5]);
  tq::String* joints = stringArg(a[6]);
  uint16_t flags = a[3].number != 0 ? tq::kDrawLinePixelHinting : 0;
  // Vertical and horizontal are one bit each, 2 and 4, and "none" is both, 6. Any other name, or
  // null, leaves 0.
  if (is(scale, "vertical")) flags |= 2;
  else if (is(scale, "horizontal")) flags |= 4;
  else if (is(scale, "none")) flags |= 6;
  if (is(caps, "none")) flags |= tq::kDrawLineCapsNone;
  else if (is(caps, "square")) flags |= tq::kDrawLineCapsSquare;
  if (is(joints, "bevel")) flags |= tq::kDrawLineBevel;
  else if (is(joints, "miter")) flags |= tq::kDrawLineMiter;
  // The color began as a uint32_t and travelled as a double, which holds every 32-bit integer
  // exactly, so the cast back loses nothing.
  tq::appendLineStyle(d, a[0].number, uint32_t(a[1].number), a[2].number, flags, a[7].number);
}

// A missing or empty Vector returns quietly before the other checks, so a bad winding name raises
// an error only when there is a path to draw.
void drawPath(tq::Toplevel* toplevel, tq::CoreDisplayObject* node, DrawingList& d, const GraphicsArgument* a) {
  std::vector<double> commands, data;
  if (!vectorNumbers(objectArg(a[0]), commands) || !vectorNumbers(objectArg(a[1]), data)) return;
  if (commands.empty() || data.empty()) return;
  // The data are x, y pairs: 6 numbers pass, 7 raise the error. This comes before the winding
  // check, so it wins when both are wrong.
  if (data.size() % 2) invalid(toplevel);
  tq::String* winding = stringArg(a[2]);
  // A null winding passes and then counts as "evenOdd", because the call below only asks whether
  // the name is "nonZero".
  if (winding && !is(winding, "evenOdd") && !is(winding, "nonZero")) tq::throwNotAcceptedValue(toplevel, "winding");
  std::vector<int32_t> codes(commands.size());
  // vectorNumbers reads every Vector as doubles, so the command codes have to be turned back into
  // integers.
  for (size_t i = 0; i < commands.size(); ++i) codes[i] = tq::doubleToInt32(commands[i]);
  bool outOfMemory = false;
  // The version comes from the node's own list; a Graphics without a node uses 13 instead. Running
  // out of memory comes back as a flag, and the script error is thrown only once appendPath has
  // returned.
  tq::appendPath(d, codes.data(), codes.size(), data.data(), data.size(), is(winding, "nonZero"),
                 node ? node->list().version() : 13, &outOfMemory);
  if (outOfMemory) toplevel->throwMemoryError(1000);  // "The system is out of memory."
}

// Only the vertices are required: without them nothing is drawn and the remaining arguments go
// unchecked. Indices and uvt may each be absent.
void drawTriangles(tq::Toplevel* toplevel, DrawingList& d, const GraphicsArgument* a) {
  std::vector<double> vertices, indices, uvt;
  if (!vectorNumbers(objectArg(a[0]), vertices) || vertices.empty()) return;
  const bool hasIndices = vectorNumbers(objectArg(a[1]), indices);
  const bool hasUvt = vectorNumbers(objectArg(a[2]), uvt);
  // The length rules first, then the culling name.
  if (!tq::trianglesValid(vertices.size(), indices.size(), hasIndices, uvt.size(), hasUvt)) invalid(toplevel);
  tq::String* culling = stringArg(a[3]);
  if (culling && !is(culling, "none") && !is(culling, "positive") && !is(culling, "negative"))
    tq::throwNotAcceptedValue(toplevel, "culling");
  // "positive" gives 1 and "negative" -1; "none" and null both give 0.
  const int cull = is(culling, "positive") ? 1 : is(culling, "negative") ? -1 : 0;
  bool outOfMemory = false;
  tq::appendTriangles(d, vertices.data(), vertices.size(), indices.data(), indices.size(), hasIndices, uvt.data(),
                      uvt.size(), hasUvt, cull, &outOfMemory);
  if (outOfMemory) toplevel->throwMemoryError(1000);  // "The system is out of memory."
}

// Serves fills and lines alike, with forLines telling them apart at the end. Checks run in a fixed
// order: null type, null colors, unknown type name, then array lengths. The first three throw,
// while a length mismatch returns quietly. Null alphas or ratios skip the length test.
void gradientStyle(tq::Toplevel* toplevel, DrawingList& d, const GraphicsArgument* a, bool forLines) {
  tq::String* type = stringArg(a[0]);
  tq::ScriptObject* colors = objectArg(a[1]);
  tq::throwIfNull(toplevel, type, "type");
  tq::throwIfNull(toplevel, colors, "colors");
  if (!is(type, "linear") && !is(type, "radial")) tq::throwNotAcceptedValue(toplevel, "type");
  const uint32_t n = colors->getLengthProperty();
  tq::ScriptObject* alphas = objectArg(a[2]);
  tq::ScriptObject* ratios = objectArg(a[3]);
  for (tq::ScriptObject* o : {alphas, ratios})
    if (o && o->getLengthProperty() != n) return;  // arrays of different lengths: nothing
  // Limits how many elements are read from script: 3 colors give m = 3, 20 give 16.
  const uint32_t m = std::min<uint32_t>(n, 16);
  std::vector<int32_t> colorValues(m), ratioValues(m);
  std::vector<double> alphaValues(m);
  for (uint32_t i = 0; i < m; ++i) {
    colorValues[i] = tq::doubleToInt32(tq::atomToNumber(colors->getUintProperty(i)));
    if (alphas) alphaValues[i] = tq::atomToNumber(alphas->getUintProperty(i));
    if (ratios) ratioValues[i] = tq::doubleToInt32(tq::atomToNumber(ratios->getUintProperty(i)));
  }
  // Left unset when no matrix is given; g.matrix is then null, so these values aren't reached.
  double matrix[6];
  tq::ScriptObject* given = objectArg(a[4]);
  if (given) {
    tq::pc::NN<api::glint_geom::Matrix> k(given);
    const double values[6] = {k.a(), k.b(), k.c(), k.d(), k.tx(), k.ty()};
    std::copy(values, values + 6, matrix);
  }
  tq::String* spread = stringArg(a[5]);
  // g only borrows pointers into this function's vectors and matrix, so they must outlive the
  // appendGradientFill call.
  tq::GradientArguments g;
  g.linear = is(type, "linear");
  g.colors = colorValues.data();
  // A null pointer tells the list that no alphas were given; alphaValues would otherwise read as a
  // row of zeros, which is a different request.
  g.alphas = alphas ? alphaValues.data() : nullptr;
  g.ratios = ratios ? ratioValues.data() : nullptr;
  g.count = n;
  g.matrix = given ? matrix : nullptr;
  // An unknown spread name falls back to 0 without an error, unlike an unknown gradient type.
  g.spread = is(spread, "reflect") ? 1 : is(spread, "repeat") ? 2 : 0;
  g.linearRGB = is(stringArg(a[6]), "linearRGB");
  g.focalPointRatio = a[7].number;
  tq::appendGradientFill(d, g, forLines);
}

// Shared by bitmap fills and bitmap lines. A null bitmap throws, while a null matrix means the
// identity in k.
void bitmapStyle(tq::Toplevel* toplevel, tq::CoreDisplayObject* node, DrawingList& d, const GraphicsArgument* a,
                 bool forLines) {
  tq::ScriptObject* bitmap = objectArg(a[0]);
  tq::throwIfNull(toplevel, bitmap, "bitmap");
  api::BitmapDataObject* data = api::BitmapDataObject::of(toplevel, bitmap->toAtom());
  tq::BitmapDataCore* core = data ? data->requireValid(false) : nullptr;
  // Pixels to twips: the given matrix with every element times 20.
  double k[6] = {1, 0, 0, 1, 0, 0};
  if (tq::ScriptObject* given = objectArg(a[1])) {
    tq::pc::NN<api::glint_geom::Matrix> m(given);
    const double values[6] = {m.a(), m.b(), m.c(), m.d(), m.tx(), m.ty()};
    std::copy(values, values + 6, k);
  }
  // NaN and out-of-range values have no defined conversion to int32_t, so NaN becomes 0 and the
  // rest is clamped first. An offset of 1.26 pixels gives 25.2 and is cut to 25; infinity gives
  // 2147483647.
  auto twentyTimes = [](double v) {
    v *= 20;
    return std::isnan(v) ? 0 : int32_t(std::clamp(v, -2147483647.0, 2147483647.0));
  };
  // The scale and skew elements stay fractional as floats, while the offsets become whole twips.
  // The identity gives 20, 0, 0, 20 and offsets 0, 0.
  const tq::MATRIX matrix{tq::MATRIX::bits(float(k[0] * 20)), tq::MATRIX::bits(float(k[1] * 20)),
                          tq::MATRIX::bits(float(k[2] * 20)), tq::MATRIX::bits(float(k[3] * 20)),
                          twentyTimes(k[4]),                   twentyTimes(k[5]),
                          1};
  d.beginBitmapFill(core, node ? node->bitmapListener() : nullptr, matrix, a[2].number != 0, a[3].number != 0,
                    forLines);
}

// Turns one command into changes on one drawing list, then notifies the node if the list's
// revision moved. It keeps no fields, so whatever lasts between commands lives in the node's list.
class NodeDrawingSink final : public tq::GraphicsCommandSink {
 public:
  // Does nothing: without a toplevel and a Graphics object there is no list to find and nowhere to
  // throw.
  void command(GraphicsCommand, const GraphicsArgument*, int32_t) override {}
  void command(tq::Toplevel* toplevel, tq::ScriptObject* graphics, GraphicsCommand c, const GraphicsArgument* a,
               int32_t) override {
    tq::CoreDisplayObject* node = ownerNodeOf(graphics);
    // Stands in for the node's list during this one command, so a fill begun here isn't open for
    // the next command.
    DrawingList scratch;
    DrawingList& d = node ? node->ensureDrawing() : scratch;
    // Taken before the switch so that the end can tell a command that changed the list from one
    // that was ignored.
    const uint32_t before = d.revision();
    // Clearing lets the list's bitmaps go, and a bitmap whose script object
    // was collected goes with them: the render data built from the list
    // (fills naming its pixels) go first.
    if (node && (c == GraphicsCommand::kClear || c == GraphicsCommand::kCopyFrom)) node->freeOwnRenderCache();
    switch (c) {
      case GraphicsCommand::kClear: d.clear(); break;
      case GraphicsCommand::kBeginFill: tq::appendFill(d, uint32_t(a[0].number), a[1].number); break;
      case GraphicsCommand::kBeginGradientFill: gradientStyle(toplevel, d, a, false); break;
      case GraphicsCommand::kLineGradientStyle: gradientStyle(toplevel, d, a, true); break;
      case GraphicsCommand::kBeginBitmapFill: bitmapStyle(toplevel, node, d, a, false); break;
      case GraphicsCommand::kLineBitmapStyle: bitmapStyle(toplevel, node, d, a, true); break;
      case GraphicsCommand::kBeginShaderFill:
      case GraphicsCommand::kLineShaderStyle: break;  // shader fills draw nothing
      case GraphicsCommand::kLineStyle: lineStyle(d, a); break;
      case GraphicsCommand::kDrawRect:
        // The shape helpers answer false for arguments they refuse, and that becomes the
        // ArgumentError. They take the numbers as given, unlike the moves and curves below, which
        // convert here.
        if (!tq::appendRect(d, a[0].number, a[1].number, a[2].number, a[3].number)) invalid(toplevel);
        break;
      case GraphicsCommand::kDrawRoundRect:
        if (!tq::appendRoundRect(d, a[0].number, a[1].number, a[2].number, a[3].number, a[4].number, a[5].number))
          invalid(toplevel);
        break;
      case GraphicsCommand::kDrawRoundRectComplex:
        if (!tq::appendRoundRectComplex(d, a[0].number, a[1].number, a[2].number, a[3].number, a[4].number,
                                        a[5].number, a[6].number, a[7].number))
          invalid(toplevel);
        break;
      // A twip is a twentieth of a pixel, so moveTo(10, 5) reaches the list as 200, 100.
      case GraphicsCommand::kMoveTo: d.moveTo(twipsOf(a[0].number), twipsOf(a[1].number)); break;
      case GraphicsCommand::kLineTo: d.lineTo(twipsOf(a[0].number), twipsOf(a[1].number)); break;
      case GraphicsCommand::kCurveTo:
        d.curveTo(twipsOf(a[0].number), twipsOf(a[1].number), twipsOf(a[2].number), twipsOf(a[3].number));
        break;
      case GraphicsCommand::kCubicCurveTo:
        d.cubicCurveTo(twipsOf(a[0].number), twipsOf(a[1].number), twipsOf(a[2].number), twipsOf(a[3].number),
                       twipsOf(a[4].number), twipsOf(a[5].number));
        break;
      case GraphicsCommand::kEndFill: d.endFill(); break;
      case GraphicsCommand::kCopyFrom: {
        tq::CoreDisplayObject* source = ownerNodeOf(objectArg(a[0]));
        // Two Graphics without nodes also compare equal here, as both are null.
        if (source == node) return;  // onto itself: nothing changes
        // Uses drawing() rather than ensureDrawing(), so the source gets no list just for being
        // copied. A source with no node or no list empties this one.
        if (source && source->drawing()) d.copyFrom(*source->drawing(), node ? node->bitmapListener() : nullptr);
        else d.clear();
        break;
      }
      case GraphicsCommand::kDrawPath: drawPath(toplevel, node, d, a); break;
      case GraphicsCommand::kDrawTriangles: drawTriangles(toplevel, d, a); break;
    }
    // A scratch list has no node to notify, and an unchanged revision leaves the node alone. The
    // first change gives the list its memory host; later ones only bring the count up to date.
    if (node && d.revision() != before) {
      // The list's storage counts towards the collector's external memory.
      if (!d.memoryHost()) d.setMemoryHost(api::BitmapDataObject::hostFor(toplevel));
      else d.accountMemory();
      node->drawingChanged();
    }
  }
};

tq::GraphicsCommandSink* drawingSinkOf(tq::Toplevel*, tq::ScriptObject*) {
  // Stateless: one sink serves every player.
  static NodeDrawingSink sink;
  // The arguments are ignored: the toplevel and the Graphics object arrive again with every
  // command.
  return &sink;
}

}  // namespace

// Needed before script draws: it registers the provider through which drawing commands find this
// sink.
void installGraphicsDrawing() { tq::setGraphicsSinkProvider(&drawingSinkOf); }

}  // namespace api::natives
