/*
 * Serves the clip drawing natives: paths, fills, line styles, clearing, making an empty child
 * clip, and the scale-9 grid. One dispatcher takes the call, first trying a short path for plain
 * numeric path calls. Otherwise it copies the arguments, converts them while watching that the
 * calling timeline survives, and only then resolves the receiver's clip. The helpers turn pixels,
 * percentages and option names into the twips, packed colours and flag bits that the clip's
 * DrawingList takes. The conversions can run script, so they have to stay ahead of the lookup of
 * the clip and its drawing.
 */
#include "player/script2/drawing_natives.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <typeinfo>

#include "platform/numeric/double_to_int.h"
#include "player/core/player/core_player.h"
#include "player/movie/timeline/timeline_thread.h"
#include "player/script2/bitmap_natives.h"
#include "player/script2/caller_watch.h"
#include "player/script2/clip_operations.h"
#include "player/script2/geometry_objects.h"
#include "player/script2/native_arguments.h"
#include "player/script2/stage_clip_tree.h"
#include "render/bitmapdata/bitmap_data_core.h"
#include "render/drawing/drawing_list.h"
#include "script2/core/coerce.h"
#include "script2/core/lookup.h"
#include "script2/natives/natives.h"
#include "script2/objects/convert.h"
#include "script2/objects/object.h"
#include "script2/objects/runtime.h"
#include "stage/list/display_node.h"

namespace tq {

using script2::NativeCallRecord;
using script2::Script2Object;
using script2::Script2Runtime;
using script2::Script2Value;

// Named apart: the unity build joins this file with the folder's others.
namespace drawing_natives {
namespace {

// Gradients and line styles read the furthest, up to index 7.
constexpr int kMaxArgs = 8;

// Pixels to twips, truncated; NaN is 0 and the range saturates.
int32_t twips(double px) { return numeric::saturatingDoubleToInt32(std::isnan(px) ? 0 : px * 20); }

// A new clip's name must have one of these kinds once the arguments are converted; otherwise no
// clip is made.
bool isText(const Script2Value& v) { return v.kind() == script2::kKindString || v.kind() == script2::kKindName; }

using Arguments = NativeArguments<kMaxArgs>;

// The clip a receiver names: a clip reference, or a clip object, whose
// timeline lives.
script2::Script2Timeline* receiverTimeline(const Script2Value& self) {
  // The object can be missing, because the reference no longer resolves or the receiver is no
  // object, and it can lack a timeline. Callers take null to mean there is nothing to act on.
  Script2Object* o = nullptr;
  if (self.kind() == script2::kKindClip) o = static_cast<script2::ClipHandle*>(self.untaggedPointer())->resolve();
  else o = self.object();
  return o ? o->getTimeline() : nullptr;
}

double number(Script2Runtime& rt, const Script2Value& v) { return script2::script2ToNumber(rt, v); }

// Percent alpha: whole numbers below version 8.
double alphaPercent(Script2Runtime& rt, const Script2Value& v, int version) {
  // From version 8 a fraction is kept, and a NaN passes through; both callers turn NaN into 0
  // before clamping to 0 to 100.
  const double a = number(rt, v);
  return version < 8 ? double(numeric::modularDoubleToInt32(a)) : a;
}

// Only ever lowers the found flag, so a caller sets it to true once, reads several members and
// tests it at the end. An undefined member counts as missing.
double memberNumber(Script2Runtime& rt, Script2Object* o, const char* name, bool* found) {
  Script2Value v;
  if (!script2::getMemberByName(rt, o, name, &v, 0, nullptr) || v.isUndefined()) {
    *found = false;
    return 0;
  }
  return number(rt, v);
}

// The gradient matrix from a Matrix object, a "box" description or the
// 3-by-3 members, into `out` (twips); false draws nothing.
bool gradientMatrix(Script2Runtime& rt, const Script2Value& given, MatrixForm form, MATRIX* out) {
  MATRIX m;
  m.setIdentity(form);
  if (script2::toMatrixInto(rt, given, &m)) {
    *out = m;
    return true;
  }
  Script2Object* o = given.object();
  if (!o) return false;
  Script2Value type;
  bool found = true;
  // A matrixType that is present but not "box" refuses the gradient; only an absent or undefined
  // one falls through to the 3-by-3 members.
  if (script2::getMemberByName(rt, o, "matrixType", &type, 0, nullptr) && !type.isUndefined()) {
    if (script2::toText(rt, type) != "box") return false;
    const double x = memberNumber(rt, o, "x", &found), y = memberNumber(rt, o, "y", &found);
    const double w = memberNumber(rt, o, "w", &found), h = memberNumber(rt, o, "h", &found);
    const double rot = memberNumber(rt, o, "r", &found);
    if (!found) return false;
    // A span of 32768 gradient units is mapped onto the box, in twips: w = 200 gives sx = 4000 /
    // 32768, about 0.122. The rotation is in radians, and the translation goes to the middle of
    // the box, so x = 10 with w = 200 gives (10 + 100) * 20 = 2200.
    const double sx = w * 20 / 32768, sy = h * 20 / 32768;
    const double c = std::cos(rot), s = std::sin(rot);
    m.setFromDoubles(sx * c, sx * s, -sy * s, sy * c, (x + w / 2) * 20, (y + h / 2) * 20);
  } else {
    // Only six of the nine members matter: a, b, d and e scale and rotate, g and h translate. If
    // one of the six is missing, nothing is drawn.
    const double a = memberNumber(rt, o, "a", &found), b = memberNumber(rt, o, "b", &found);
    const double d = memberNumber(rt, o, "d", &found), e = memberNumber(rt, o, "e", &found);
    const double g = memberNumber(rt, o, "g", &found), hh = memberNumber(rt, o, "h", &found);
    if (!found) return false;
    constexpr double k = 20.0 / 32768;
    m.setFromDoubles(a * k, b * k, d * k, e * k, g * 20, hh * 20);
  }
  *out = m;
  return true;
}

// beginGradientFill (2) and lineGradientStyle (9).
void gradient(Script2Runtime& rt, DrawingList& d, const Arguments& a, int version, bool forLines) {
  // Below version 8 exactly five arguments are accepted; from version 8 the spread, interpolation
  // and focal point may follow as the sixth to eighth.
  if (version < 8 ? a.count != 5 : (a.count < 5 || a.count > 8)) return;
  if (a[0].isUndefined()) {
    // No gradient: the "none" paint.
    if (forLines) d.lineStyle(1, 0, true, 0, 0, 100);
    else d.beginFill(0xFFFFFF, true, 100);
    return;
  }
  const std::string type = script2::toText(rt, a[0]);
  if (type != "linear" && type != "radial") return;
  Script2Object* colors = a[1].object();
  Script2Object* alphas = a[2].object();
  Script2Object* ratios = a[3].object();
  if (!colors || !alphas || !ratios || !a[4].object()) return;
  const int32_t length = colors->getLength();
  // The three arrays run in parallel, so unequal lengths refuse the whole gradient.
  if (alphas->getLength() != length || ratios->getLength() != length) return;
  // Stops past the limit are dropped: twenty stops become 16 in version 8, or 8 below it.
  const int32_t n = std::min(length, version < 8 ? 8 : 16);
  if (n < 0) return;
  DrawingGradient g;
  g.linear = type == "linear";
  // Empty arrays still fill entry 0 of the record, while the stop count stays 0.
  const int32_t read = std::max(n, 1);
  g.record.count = uint8_t(std::min<int32_t>(n, 16));
  for (int32_t i = 0; i < read && i < 16; ++i) {
    Script2Value c, al, ra;
    colors->getElement(i, &c);
    alphas->getElement(i, &al);
    ratios->getElement(i, &ra);
    int32_t color, ratio;
    double alpha;
    if (version < 8) {
      // Below version 8 the elements are not converted: anything that is not already a number
      // counts as 0, so a text "50" as alpha gives a fully transparent stop.
      auto whole = [&](const Script2Value& v) {
        return v.kind() == script2::kKindInt || v.kind() == script2::kKindDouble
                   ? numeric::modularDoubleToInt32(number(rt, v))
                   : 0;
      };
      color = whole(c);
      alpha = whole(al);
      ratio = whole(ra);
    } else {
      color = script2::script2ToInt32(rt, c);
      ratio = script2::script2ToInt32(rt, ra);
      alpha = number(rt, al);
    }
    const double percent = std::isnan(alpha) ? 0 : std::clamp(alpha, 0.0, 100.0);
    g.record.ratios[i] = uint8_t(std::clamp(ratio, 0, 255));
    // Alpha goes into the top byte, cut to a whole number: 50 percent of 0xFF0000 is 127.5, kept
    // as 127, giving 0x7FFF0000.
    g.record.colors[i] = uint32_t(percent * 255 / 100) << 24 | (uint32_t(color) & 0xFFFFFF);
  }
  const MatrixForm form = version >= 8 ? MatrixForm::kFloat : MatrixForm::kFixed;
  if (!gradientMatrix(rt, a[4], form, &g.matrix)) return;
  const std::string spread = a.count > 5 ? script2::toText(rt, a[5]) : "";
  const std::string interpolation = a.count > 6 ? script2::toText(rt, a[6]) : "";
  const int spreadCode = spread == "reflect" ? 1 : spread == "repeat" ? 2 : 0;
  // The spread sits above the lowest bits and the interpolation in bit 0: "reflect" with
  // "linearRGB" gives 1 << 2 | 1 = 5. Unknown names fall back to 0.
  g.spreadAndInterpolation = uint8_t(spreadCode << 2 | (interpolation == "linearRGB" ? 1 : 0));
  if (!g.linear && a.count > 7) {
    // The focal point becomes a nine-bit two's complement number, for radial gradients only: 0.5
    // gives 127, and -0.5 gives -127, stored as 385.
    const double f = number(rt, a[7]) * 255;
    g.focalBits = int(std::isnan(f) ? 0 : std::clamp(std::trunc(f), -255.0, 255.0)) & 0x1FF;
  }
  d.beginGradientFill(g, forLines);
}

void lineStyle(Script2Runtime& rt, DrawingList& d, const Arguments& a, int version) {
  if (a.count == 0 || a[0].isUndefined()) {
    // With no thickness the line gets the same "none" paint as a gradient line style whose type is
    // undefined.
    d.lineStyle(1, 0, true, 0, 0, 100);
    return;
  }
  const double thickness = number(rt, a[0]);
  // The thickness is truncated before it is clamped: 0.9 gives 0, -0.5 also gives 0, and -7 gives
  // -1. NaN gives 0.
  const int32_t width = std::isnan(thickness)
                            ? 0
                            : int32_t(std::clamp(std::trunc(thickness), -1.0, double(DrawingList::kMaxLineWidthPixels)));
  const uint32_t color = a.count > 1 ? uint32_t(script2::script2ToInt32(rt, a[1])) : 0;
  const double alpha = a.count > 2 ? alphaPercent(rt, a[2], version) : 100;
  uint16_t flags = 0;
  int32_t miter = 0;
  if (version >= 8 && a.count >= 4) {
    if (script2::toBoolean(rt, a[3])) flags |= kDrawLinePixelHinting;
    const std::string scale = script2::toText(rt, a[4]), caps = script2::toText(rt, a[5]), joints = script2::toText(rt, a[6]);
    // Names that match nothing leave their bits clear; this holds for scale, caps and joints
    // alike.
    if (scale == "vertical") flags |= 2;
    else if (scale == "horizontal") flags |= 4;
    else if (scale == "none") flags |= 6;
    if (caps == "none") flags |= kDrawLineCapsNone;
    else if (caps == "square") flags |= kDrawLineCapsSquare;
    if (joints == "bevel") flags |= kDrawLineBevel;
    else if (joints == "miter") flags |= kDrawLineMiter;
    // The miter limit is kept in 256ths: 2.5 gives 640. Miter joints without a limit get 768,
    // which is 3.
    if (a.count > 7) miter = numeric::saturatingDoubleToInt32(number(rt, a[7]) * 256);
    else if (joints == "miter") miter = 768;
  }
  d.lineStyle(width, color & 0xFFFFFF, false, flags, miter, std::isnan(alpha) ? 0 : std::clamp(alpha, 0.0, 100.0));
}

bool isNumber(const Script2Value& v) { return v.kind() == script2::kKindInt || v.kind() == script2::kKindDouble; }

// beginBitmapFill: the bitmap a BitmapData object or bitmap clip gives,
// mapped pixel for pixel unless a matrix converts (its pixels made twips).
void bitmapFill(NativeCallRecord& r, CoreDisplayObject* node, DrawingList& d, const Arguments& a) {
  Script2Runtime& rt = *r.rt;
  BitmapDataCore* core = getBitmapDataCoreFromValue(r, a[0], false);
  // Returning before the list is touched keeps its revision, so the dispatcher reports no change.
  if (!core || !core->isValid()) return;
  double k[6] = {1, 0, 0, 1, 0, 0};
  MATRIX given;
  if (a.count > 1 && script2::toMatrix(rt, a[1], &given)) {
    given.toFloatForm();
    // Translation is brought to pixels here because twips() multiplies it by 20 again below: 100
    // twips becomes 5, then 100.
    k[0] = given.getA(), k[1] = given.getB(), k[2] = given.getC(), k[3] = given.getD();
    k[4] = given.tx / 20.0, k[5] = given.ty / 20.0;
  }
  // One bitmap pixel covers 20 twips, so the scale terms grow by 20 as well; without a given
  // matrix the diagonal is 20 and the translation 0.
  const MATRIX matrix{MATRIX::bits(float(k[0] * 20)), MATRIX::bits(float(k[1] * 20)), MATRIX::bits(float(k[2] * 20)),
                      MATRIX::bits(float(k[3] * 20)), twips(k[4]),                    twips(k[5]),
                      1};
  const bool repeat = a.count > 2 ? script2::toBoolean(rt, a[2]) : true;
  const bool smooth = a.count > 3 && script2::toBoolean(rt, a[3]);
  d.beginBitmapFill(core, node->bitmapListener(), matrix, repeat, smooth);
}

// The player's stage clip tree (the tree is a final class: its type is
// compared, not searched).
StageClipTree* stageTreeOf(CorePlayer* player) {
  // The null test has to come first, since typeid on a dereferenced null pointer throws.
  Script2ClipTree* t = player ? player->clipTree() : nullptr;
  return t && typeid(*t) == typeid(StageClipTree) ? static_cast<StageClipTree*>(t) : nullptr;
}

// moveTo, lineTo and curveTo given numbers only, the common case: nothing
// to convert, so no script runs before the drawing is touched. False when
// the arguments need the general path.
bool pathWithNumbers(NativeCallRecord* r, StageClipTree& tree) {
  // Method 5 is curveTo, with a control point and an end point; 3 and 4 are moveTo and lineTo,
  // with one point.
  const int needed = r->method == 5 ? 4 : 2;
  if (r->argc < needed) return false;
  for (int i = 0; i < needed; ++i)
    if (!isNumber(r->args[i])) return false;
  script2::Script2Timeline* t = receiverTimeline(r->self);
  CoreDisplayObject* node = t ? StageClipTree::node(tree.nodeOfTimeline(t)) : nullptr;
  // True means the call is finished: without a clip the general path would draw nothing either.
  if (!node) return true;
  Script2Runtime& rt = *r->rt;
  DrawingList& d = node->ensureDrawing();
  const int32_t x = twips(number(rt, r->args[0])), y = twips(number(rt, r->args[1]));
  if (r->method == 3) d.moveTo(x, y);
  else if (r->method == 4) d.lineTo(x, y);
  else d.curveTo(x, y, twips(number(rt, r->args[2])), twips(number(rt, r->args[3])));
  // Reported without comparing revisions, unlike at the end of the dispatcher.
  node->drawingChanged();
  return true;
}

void drawingDispatch(NativeCallRecord* r) {
  Script2Runtime& rt = *r->rt;
  const uintptr_t m = r->method;
  // Numbers above 13, and 10, have no action and leave the result as it was.
  if (m > 13 || m == 10) return;
  auto* player = dynamic_cast<CorePlayer*>(&rt.host());
  StageClipTree* tree = stageTreeOf(player);
  if (!tree) return;
  if (m >= 3 && m <= 5 && pathWithNumbers(r, *tree)) return;
  const int version = player->getRootMovieVersion();
  Arguments a(r);
  {
    // A valueOf or toString run by these conversions may remove the calling clip. The watch covers
    // the whole block, and the call is given up before any drawing changes if the caller has gone.
    CallerWatch caller(r);
    auto toNumber = [&](int i) {
      if (i < a.count) script2::script2ConvertObjectToNumber(rt, a.v[i]);
    };
    auto toText = [&](int i) {
      if (i < a.count) script2::script2ConvertObjectToString(rt, a.v[i]);
    };
    // Objects are converted in place in the argument copy, so later reads see the converted
    // values. The order can be noticed by scripts whose conversions have side effects.
    switch (m) {
      case 0: toText(0); toNumber(1); break;
      case 1: toNumber(0); toNumber(1); break;
      case 2:
      case 9:
        toText(0); toText(5); toText(6);
        if (version >= 8) toNumber(7);
        break;
      case 3:
      case 4: toNumber(0); toNumber(1); break;
      case 5: for (int i = 0; i < 4; ++i) toNumber(i); break;
      case 6:
        for (int i = 0; i < 3; ++i) toNumber(i);
        if (version >= 8) { toText(4); toText(5); toText(6); toNumber(7); }
        break;
      case 11:
        if (a.count > 0) script2::resolveClipTargetInPlace(r, a.v[0]);
        // Copied inside the watched block because converting the members can run script.
        if (a.count > 1) script2::snapshotMatrixArgument(rt, a.v[1]);
        break;
      case 13:
        if (a.count > 0) script2::snapshotRectangleArgument(rt, a.v[0]);
        break;
      default: break;
    }
    if (!caller.alive()) return;
  }
  // Looked up only now because the conversions may have removed the receiver; a pointer taken
  // earlier could be stale.
  script2::Script2Timeline* t = receiverTimeline(r->self);
  CoreDisplayObject* node = t ? StageClipTree::node(tree->nodeOfTimeline(t)) : nullptr;
  if (!node) return;
  if (m == 0) {
    if (a.count < 2 || !isText(a[0])) return;
    const std::string name = script2::toText(rt, a[0]);
    const double depth = number(rt, a[1]);
    if (std::isnan(depth)) return;
    ClipOperations ops(tree->stage());
    // The caller's version, 0 without a calling timeline, decides whether the new clip is
    // returned; the clip is made either way. The depth is cut to a whole number, so 5.9 becomes 5.
    const int callerVersion = r->timeline ? tree->nodeMovieVersion(tree->nodeOfTimeline(r->timeline)) : 0;
    CoreDisplayObject* made = ops.attachMovieClip(reinterpret_cast<TimelineThread*>(t), nullptr, &name,
                                                  int64_t(depth), nullptr, callerVersion, version);
    if (made && made->timeline() && ClipOperations::attachmentAnswersClip(callerVersion))
      if (Script2Object* o = tree->scriptObjectOf(CorePlayer::script2TimelineOf(static_cast<TimelineThread*>(made->timeline()))))
        r->result = Script2Value::fromObject(rt, o);
    return;
  }
  if (m == 12) {
    const SRECT& g = node->extras().scale9Grid;
    // The grid is kept in twips and handed out in pixels: xmin 100 and xmax 500 give x 5 and width
    // 20. An empty grid leaves the result alone.
    if (!g.isEmpty())
      makeRectangleObject(*player, *r, g.xmin / 20, g.ymin / 20, (g.xmax - g.xmin) / 20, (g.ymax - g.ymin) / 20);
    return;
  }
  if (m == 13) {
    // The setter gets a copy of the record pointing at the converted arguments, so its result has
    // to be carried back by hand.
    NativeCallRecord grid = *r;
    grid.args = a.v;
    grid.argc = a.count;
    setScale9GridFromValue(node, grid);
    r->result = grid.result;
    return;
  }
  // The calls handled above return first, so they do not create a drawing on a clip that has none.
  DrawingList& d = node->ensureDrawing();
  const uint32_t before = d.revision();
  switch (m) {
    case 1:
      if (a.count == 0 || a[0].isUndefined()) {
        d.beginFill(0xFFFFFF, true, 100);
      } else {
        const uint32_t color = uint32_t(script2::script2ToInt32(rt, a[0]));
        const double alpha = a.count > 1 ? alphaPercent(rt, a[1], version) : 100;
        d.beginFill(color & 0xFFFFFF, false, std::isnan(alpha) ? 0 : std::clamp(alpha, 0.0, 100.0));
      }
      break;
    case 2: gradient(rt, d, a, version, false); break;
    case 9: gradient(rt, d, a, version, true); break;
    case 3:
    case 4: {
      if (a.count < 2) return;
      const int32_t x = twips(number(rt, a[0])), y = twips(number(rt, a[1]));
      if (m == 3) d.moveTo(x, y);
      else d.lineTo(x, y);
      break;
    }
    case 5:
      if (a.count < 4) return;
      d.curveTo(twips(number(rt, a[0])), twips(number(rt, a[1])), twips(number(rt, a[2])), twips(number(rt, a[3])));
      break;
    case 6: lineStyle(rt, d, a, version); break;
    case 7: d.endFill(); break;
    case 11: bitmapFill(*r, node, d, a); break;
    case 8:
      // The render data built from the list go first (fills naming its
      // bitmaps).
      node->freeOwnRenderCache();
      d.clear();
      break;
    default: return;
  }
  // A refused call, such as a gradient with unequal arrays, leaves the revision as it was, and the
  // clip is not marked as changed.
  if (d.revision() != before) node->drawingChanged();
}

}  // namespace
}  // namespace drawing_natives

void installScript2DrawingNatives() {
  script2::setFamilyDispatcher(kScript2DrawingClass, &drawing_natives::drawingDispatch);
}

}  // namespace tq
