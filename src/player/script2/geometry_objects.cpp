/*
 * Turns native geometry into script values and script values back into native geometry, with twips
 * on the native side. The makers differ only in the class path and in what they push;
 * constructClass does the lookup, the call and the stack clean-up for them. The clip helpers first
 * resolve a path value through clipNamed and then work on the display object it finds. Most
 * failures are plain early returns, so each function settles what the record holds before its
 * first one.
 */
#include "player/script2/geometry_objects.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "platform/numeric/double_to_int.h"
#include "player/core/player/core_player.h"
#include "stage/list/display_node.h"
#include "player/display/player_stage/player_stage.h"
#include "player/movie/timeline/loaded_movie.h"
#include "player/movie/timeline/timeline_thread.h"
#include "player/script2/clip_operations.h"
#include "player/script2/stage_clip_tree.h"
#include "render/pixels/color_transform.h"
#include "render/shapes/scale9_mapping.h"
#include "stage/render/display_geometry.h"
#include "script2/core/coerce.h"
#include "script2/core/lookup.h"
#include "script2/core/paths.h"
#include "script2/objects/convert.h"
#include "script2/objects/native_call.h"
#include "script2/objects/object.h"
#include "script2/objects/runtime.h"

namespace tq {

using script2::NativeCallRecord;
using script2::Script2Object;
using script2::Script2Runtime;
using script2::Script2Value;

namespace {

// Reads the class at `path` from the calling timeline, pushes the
// arguments (`push` pushes them last first) and constructs it; the new
// object, or undefined, becomes the record's result.
template <class Push>
void constructClass(CorePlayer& player, NativeCallRecord& record, const char* path, uint32_t argc, Push push) {
  Script2Runtime& rt = player.script2();
  // Cleared before the first early return, so a failed lookup can't leave an older result in the
  // record.
  record.result = Script2Value();
  Script2Value cls;
  if (!script2::getVariable(rt, record.timeline, Script2Value::fromName(rt.intern(path)), &cls, nullptr, 0)) return;
  Script2Object* fn = cls.object();
  // A variable may exist and still hold no object, such as glint.geom replaced by a number;
  // nothing has been pushed yet, so returning here leaves the stack as it was.
  if (!fn) return;
  // The new object as `new` makes it: the class's prototype and the class
  // as its constructor (a script-defined body makes its own).
  Script2Object* made = Script2Object::create(rt);
  // Keeps the new object in a value to the end of the function, because the lookups and the
  // constructor call below can run script code.
  Script2Value holdMade = Script2Value::fromObject(rt, made);
  Script2Value proto;
  script2::getMemberByName(rt, fn, "prototype", &proto, 0, nullptr);
  made->setProto(proto);
  made->setMemberByName("constructor", cls, 0);
  // The constructor member is set first and then marked, so a for-in loop over the new object
  // doesn't list it.
  made->addAttributes(made->findMemberByCString("constructor"), script2::kAttrDontEnum);

  script2::ValueStack& stack = rt.argumentStack();
  // The height before the arguments is the reference for the clean-up: whatever lies above it
  // after the call is the result or a leftover.
  const uint32_t base = stack.length();
  push();
  if (player.callScript2Function(made, record.timeline, Script2Value(), argc, true, fn, 0, 0))
    player.invalidateLookupCaches(true);
  // The call left no value above the starting height, so there is nothing to take and the result
  // stays undefined. Popping here would remove a value that belongs to an outer call.
  if (stack.length() <= base) return;
  record.result = stack.pop();
  // Anything else above the starting height is dropped, so the caller finds the stack as high as
  // before, however many values the call left.
  if (stack.length() > base) stack.drop(stack.length() - base);
}

// The clip a value names (its target path text, resolved from the calling
// timeline) and its display object; null when either is missing.
CoreDisplayObject* clipNamed(StageClipTree& tree, NativeCallRecord& record, const Script2Value& v) {
  Script2Runtime& rt = tree.player().script2();
  // The text is owned here and must live until the timeline lookup is over, hence the free after
  // it. A null text skips the lookup and ends as a null clip.
  char* text = script2::toCString(rt, v);
  script2::Script2Timeline* t = text ? script2::findTargetTimelineChecked(rt, record.timeline, text) : nullptr;
  std::free(text);
  return t ? StageClipTree::node(tree.nodeOfTimeline(t)) : nullptr;
}

// Tests the kind without converting, so the string "1" is refused although it could be read as a
// number.
bool isNumberValue(const Script2Value& v) {
  return v.kind() == script2::kKindInt || v.kind() == script2::kKindDouble;
}

}  // namespace

void pushNumber(CorePlayer& player, double x) {
  Script2Runtime& rt = player.script2();
  rt.argumentStack().push(Script2Value::fromNumber(rt, x));
}

// The four values go through unscaled, so the caller gives pixels. The count of 4 must match the
// pushes; x is pushed last and becomes the constructor's first argument.
void makeRectangleObject(CorePlayer& player, NativeCallRecord& record, int32_t x, int32_t y, int32_t width,
                         int32_t height) {
  constructClass(player, record, "glint.geom.Rectangle", 4, [&] {
    pushNumber(player, height);
    pushNumber(player, width);
    pushNumber(player, y);
    pushNumber(player, x);
  });
}

void makeTransformObject(CorePlayer& player, NativeCallRecord& record, const Script2Value& clip) {
  constructClass(player, record, "glint.geom.Transform", 1, [&] { player.script2().argumentStack().push(clip); });
}

// The constructor receives a, b, c, d, tx, ty. Only the translation is divided: a tx of 30 twips
// arrives as 1.5, while the other four are handed over as their getters give them.
void makeMatrixObject(CorePlayer& player, NativeCallRecord& record, const MATRIX& m) {
  constructClass(player, record, "glint.geom.Matrix", 6, [&] {
    pushNumber(player, m.ty / 20.0);
    pushNumber(player, m.tx / 20.0);
    pushNumber(player, m.getD());
    pushNumber(player, m.getC());
    pushNumber(player, m.getB());
    pushNumber(player, m.getA());
  });
}

void makeColorTransformObject(CorePlayer& player, NativeCallRecord& record, const ColorTransformRecord& c) {
  // One 256th, the step of an 8.8 multiplier: 256 is read as 1 and 128 as 0.5. The offsets are not
  // scaled.
  constexpr double kUnit = 0x1p-8;
  constructClass(player, record, "glint.geom.ColorTransform", 8, [&] {
    pushNumber(player, c.alphaOffset);
    pushNumber(player, c.blueOffset);
    pushNumber(player, c.greenOffset);
    pushNumber(player, c.redOffset);
    pushNumber(player, c.alphaMultiplier * kUnit);
    pushNumber(player, c.blueMultiplier * kUnit);
    pushNumber(player, c.greenMultiplier * kUnit);
    pushNumber(player, c.redMultiplier * kUnit);
  });
}

// Like the rectangle, a point is passed on without the division by 20.
void makePointObject(CorePlayer& player, NativeCallRecord& record, int32_t x, int32_t y) {
  constructClass(player, record, "glint.geom.Point", 2, [&] {
    pushNumber(player, y);
    pushNumber(player, x);
  });
}

void clipBoundsObject(StageClipTree& tree, NativeCallRecord& record, int mode) {
  Script2Runtime& rt = tree.player().script2();
  record.result = Script2Value();
  CoreDisplayObject* clip = clipNamed(tree, record, record.self);
  if (!clip) return;
  // In the clip's own space: its matrix left out of the measure.
  SRECT bounds = measureSubtree(clip, MATRIX(), mode == 1);
  // Without an argument the target is the clip itself, which skips the mapping below. Arguments
  // after the first are ignored.
  CoreDisplayObject* target = record.argc > 0 ? clipNamed(tree, record, record.arg(0)) : clip;
  if (!target) return;
  // An empty rectangle holds marker coordinates, not a position, so sending its corners through
  // the matrices would turn it into a false area.
  if (target != clip && !bounds.isEmpty()) {
    ClipOperations ops(tree.stage());
    SRECT mapped;
    // All four corners are needed because under rotation any of them can become the outermost one.
    // The result is the upright box around them, which can be larger than the turned shape.
    for (int i = 0; i < 4; ++i) {
      const SPOINT stagePoint = ops.localToGlobal(clip, bounds.cornerPoint(i), false);
      const FloatPoint p = ops.globalToLocalFloat(target, FloatPoint{float(stagePoint.x), float(stagePoint.y)}, false);
      const SPOINT local{numeric::saturatingDoubleToInt32(std::nearbyint(p.x)),
                         numeric::saturatingDoubleToInt32(std::nearbyint(p.y))};
      // The first corner starts the box. Starting from an empty rectangle would fail, since its
      // large marker value would win each std::max.
      if (i == 0) {
        mapped = SRECT{local.x, local.x, local.y, local.y};
      } else {
        mapped.xmin = std::min(mapped.xmin, local.x);
        mapped.xmax = std::max(mapped.xmax, local.x);
        mapped.ymin = std::min(mapped.ymin, local.y);
        mapped.ymax = std::max(mapped.ymax, local.y);
      }
    }
    bounds = mapped;
  }
  // A plain object with no movie class behind it, so this works even when the glint classes are
  // absent.
  Script2Object* o = Script2Object::create(rt);
  Script2Value result = Script2Value::fromObject(rt, o);
  o->setMemberByName("xMin", Script2Value::fromNumber(rt, bounds.xmin / 20.0));
  o->setMemberByName("xMax", Script2Value::fromNumber(rt, bounds.xmax / 20.0));
  o->setMemberByName("yMin", Script2Value::fromNumber(rt, bounds.ymin / 20.0));
  o->setMemberByName("yMax", Script2Value::fromNumber(rt, bounds.ymax / 20.0));
  record.result = std::move(result);
}

void convertPointSpace(StageClipTree& tree, NativeCallRecord& record, int direction) {
  // The early returns in this function leave both the point and record.result untouched.
  if (record.argc != 1) return;
  Script2Runtime& rt = tree.player().script2();
  CoreDisplayObject* clip = clipNamed(tree, record, record.self);
  if (!clip) return;
  Script2Object* point = script2::toObject(rt, record.arg(0));
  if (!point) return;
  Script2Value hold = Script2Value::fromObject(rt, point);
  script2::Script2Member* xm = point->findMemberByCString("x");
  script2::Script2Member* ym = point->findMemberByCString("y");
  if (!xm || !ym) return;
  const Script2Value x = Script2Value::fromWord(xm->value.word()), y = Script2Value::fromWord(ym->value.word());
  // Both members must already be numbers. That also means the conversions below call no valueOf
  // that could change the object while xm and ym point into it.
  if (!isNumberValue(x) || !isNumberValue(y)) return;
  const SPOINT twips{numeric::saturatingDoubleToInt32(script2::script2ToNumber(rt, x) * 20),
                     numeric::saturatingDoubleToInt32(script2::script2ToNumber(rt, y) * 20)};
  ClipOperations ops(tree.stage());
  double outX = 0, outY = 0;
  // Any direction other than 0 takes the way back. For a clip at (10, 5) pixels, the point (1,
  // 2.5) is (20, 50) twips, becomes (220, 150) on the stage and is stored as (11, 7.5).
  if (direction == 0) {
    const SPOINT p = ops.localToGlobal(clip, twips, false);
    outX = p.x;
    outY = p.y;
  } else {
    const FloatPoint p = ops.globalToLocalFloat(clip, FloatPoint{float(twips.x), float(twips.y)}, false);
    // Rounded to whole twips, so a converted coordinate is a multiple of 1/20 pixel, as in the
    // other direction.
    outX = numeric::saturatingDoubleToInt32(std::nearbyint(p.x));
    outY = numeric::saturatingDoubleToInt32(std::nearbyint(p.y));
  }
  // Straight into the member slots: no setter or watch runs.
  const Script2Value nx = Script2Value::fromNumber(rt, outX / 20.0);
  const Script2Value ny = Script2Value::fromNumber(rt, outY / 20.0);
  xm->value.setIfChanged(nx.word());
  ym->value.setIfChanged(ny.word());
}

void setScale9GridFromValue(CoreDisplayObject* object, NativeCallRecord& record) {
  record.result = Script2Value::fromBoolean(false);
  // A null object reports false and changes nothing.
  if (!object) return;
  Script2Runtime& rt = *record.rt;
  SRECT grid;  // empty
  if (record.argc == 1 && record.arg(0).isObject()) {
    SRECT r;
    if (script2::toRectangle(rt, record.arg(0), &r) && r.xmin != SRECT::kEmpty) {
      // Widened to double before the multiplication, so a large pixel value can't overflow int32.
      // An edge at 2 pixels becomes 40 twips.
      auto twips = [](int32_t v) { return numeric::saturatingDoubleToInt32(double(v) * 20); };
      grid = SRECT{twips(r.xmin), twips(r.xmax), twips(r.ymin), twips(r.ymax)};
      if (grid.xmax < grid.xmin || grid.ymax < grid.ymin) grid = SRECT{};
    }
  }
  // Also reached with the empty grid, which is how a missing, non-object or inverted rectangle
  // clears an earlier one.
  object->setScale9Grid(grid);
  Scale9Mapping mapping;
  // The mapping is built only to learn whether it can be; it is not kept. A grid that fails here
  // has still been stored above.
  const bool usable = !grid.isEmpty() && mapping.build(object->matrix(), measureSubtree(object, MATRIX()), grid,
                                                       object->matrix().form());
  record.result = Script2Value::fromBoolean(usable);
  object->invalidate();
  // From version 9 the grid is the script's: the timeline leaves it.
  int version = 0;
  size_t steps = 0;
  // Climbs from the object to the nearest timeline whose movie has a nonzero version. The step
  // limit ends the walk even if the parent chain is extremely long.
  for (CoreDisplayObject* n = object; n && !version && steps++ < 100000; n = n->parent())
    if (auto* t = static_cast<TimelineThread*>(n->timeline()))
      if (t->movie()) version = t->movie()->movieVersion();
  if (version >= 9) object->setFlags(CoreDisplayObject::kScriptOwned);
}

}  // namespace tq
