// The display natives that query the tree and the stage: masks, bounds in
// another object's space, the objects under a point, hit areas, and the
// enabled and track-as-menu flags (display_natives.h).
#include <algorithm>
#include <cstdint>

#include "api/glint/display/DisplayObject.h"
#include "api/glint/geom/Point.h"
#include "api/glint/geom/Rectangle.h"
#include "display_natives.h"
#include "platform/numeric/double_to_int.h"
#include "player/core/player/core_player.h"
#include "player/core/player/stage_platform.h"
#include "stage/list/character_def.h"
#include "stage/list/display_node.h"
#include "player/display/player_stage/player_stage.h"
#include "player/script/native_checks.h"
#include "player/script/player_script_core.h"
#include "player/script2/clip_operations.h"
#include "stage/render/button_records.h"
#include "stage/render/display_geometry.h"
#include "stage/render/stage_root.h"
#include "vm/builtins/array/array_object.h"
#include "vm/core/model/toplevel.h"

namespace api::natives {

using tq::CoreDisplayObject;

namespace {

tq::PlayerStage* queryStageOf(tq::Toplevel* toplevel) {
  tq::CorePlayer* player = static_cast<tq::PlayerScriptCore*>(toplevel->core())->player();
  return player ? dynamic_cast<tq::PlayerStage*>(player->screen()) : nullptr;
}

// The node an object's mask link names, when that node is the mask (the
// link is kept on both sides).
CoreDisplayObject* maskOfNode(CoreDisplayObject* n) {
  if (!n || (n->flags() & CoreDisplayObject::kIsMask)) return nullptr;
  CoreDisplayObject* m = n->maskPartner();
  return m && (m->flags() & CoreDisplayObject::kIsMask) && m->maskPartner() == n ? m : nullptr;
}

// The four corners of r (twips of `from`'s space, the stage's when from is
// null) carried through the stage into `to`'s space, and their extent.
tq::SRECT carryBounds(tq::ClipOperations& ops, const CoreDisplayObject* from, const CoreDisplayObject* to,
                      const tq::SRECT& r) {
  const tq::SPOINT corners[4] = {{r.xmin, r.ymin}, {r.xmax, r.ymin}, {r.xmin, r.ymax}, {r.xmax, r.ymax}};
  double left = 0, right = 0, top = 0, bottom = 0;
  for (int i = 0; i < 4; ++i) {
    const tq::SPOINT g = ops.localToGlobal(from, corners[i], false);
    const tq::FloatPoint l = ops.globalToLocalFloat(to, tq::FloatPoint{float(g.x), float(g.y)}, false);
    if (i == 0 || l.x < left) left = l.x;
    if (i == 0 || l.x > right) right = l.x;
    if (i == 0 || l.y < top) top = l.y;
    if (i == 0 || l.y > bottom) bottom = l.y;
  }
  auto twips = [](double v) { return tq::numeric::saturatingDoubleToInt32(v); };
  return tq::SRECT{twips(left), twips(right), twips(top), twips(bottom)};
}

api::glint_geom::Rectangle boundsRectangle(DisplayObjectObject* self, api::glint_display::DisplayObject target,
                                           bool withoutStrokes) {
  tq::Toplevel* toplevel = self->toplevel();
  CoreDisplayObject* n = self->node();
  if (!n) return {};
  CoreDisplayObject* space = target.p ? nodeOfScriptObject(target.p) : n;
  tq::SRECT r = tq::measureSubtree(n, tq::MATRIX{}, withoutStrokes);
  tq::PlayerStage* stage = queryStageOf(toplevel);
  if (!r.isEmpty() && space && space != n && stage) {
    tq::ClipOperations ops(*stage);
    // Seen from elsewhere, a 3D object covers what its projection shows on
    // the stage (nothing when it is out of view).
    auto* stageRoot = n->isThreeD() ? dynamic_cast<tq::StageRoot*>(n->stage()) : nullptr;
    tq::SRECT seen;
    if (stageRoot && stageRoot->projectedBounds(n, seen, withoutStrokes))
      r = seen.isEmpty() ? seen : carryBounds(ops, nullptr, space, seen);
    else
      r = carryBounds(ops, n, space, r);
  }
  if (r.isEmpty()) r = tq::SRECT{0, 0, 0, 0};
  const tq::EdgeRect edges{r.xmin / 20.0, r.ymin / 20.0, r.xmax / 20.0, r.ymax / 20.0};
  tq::ScriptObject* out = tq::createRectangleFromEdges(toplevel, edges);
  return tq::pc::handleOf<api::glint_geom::Rectangle>(out);
}

// The objects under a stage point (pixels, truncated), the point given in
// the stage's space; empty off the stage.
void collectUnderPoint(DisplayObjectObject* self, api::glint_geom::Point point,
                       tq::PointerList<CoreDisplayObject>* out) {
  tq::Toplevel* toplevel = self->toplevel();
  if (!point.p) tq::check_raise::nullArgument(toplevel, "point");
  NN<api::glint_geom::Point> p(point.p);
  tq::PlayerStage* stage = queryStageOf(toplevel);
  CoreDisplayObject* n = self->node();
  if (!stage || !n) return;
  CoreDisplayObject* top = n;
  while (top->parent()) top = top->parent();
  if (top != stage->stage().rootObject()) return;
  // Whole pixels first: (10.9, 5.5) is the pixel (10, 5).
  const int32_t x = tq::numeric::saturatingDoubleToInt32(p.x());
  const int32_t y = tq::numeric::saturatingDoubleToInt32(p.y());
  const tq::SPOINT twips{tq::numeric::saturatingDoubleToInt32(double(x) * 20),
                         tq::numeric::saturatingDoubleToInt32(double(y) * 20)};
  const tq::SPOINT window = tq::ClipOperations(*stage).localToGlobal(nullptr, twips, true);
  stage->stage().objectsUnderPoint(n, window.x, window.y, out);
}

}  // namespace

api::glint_display::DisplayObject DisplayObjectObject::get_mask() {
  return tq::pc::handleOf<api::glint_display::DisplayObject>(scriptObjectOfNode(toplevel(), maskOfNode(node())));
}

void DisplayObjectObject::set_mask(api::glint_display::DisplayObject value) {
  CoreDisplayObject* n = node();
  if (!n) return;
  CoreDisplayObject* m = value.p ? nodeOfScriptObject(value.p) : nullptr;
  CoreDisplayObject* old = maskOfNode(n);
  if (old == m) return;
  if (old) {
    old->setMask(nullptr);
    old->invalidate();
  }
  // An object cannot mask itself; the link stays cleared.
  if (m && m != n) {
    m->setMask(n);
    m->invalidate();
  }
  n->invalidate();
  if (tq::PlayerStage* stage = queryStageOf(toplevel())) stage->stage().markDisplayListChanged();
}

api::glint_geom::Rectangle DisplayObjectObject::getBounds(api::glint_display::DisplayObject target) {
  return boundsRectangle(this, target, false);
}

api::glint_geom::Rectangle DisplayObjectObject::getRect(api::glint_display::DisplayObject target) {
  return boundsRectangle(this, target, true);
}

// Every object found is one the caller may reach: the display list holds
// no content of another sandbox yet (creator contexts are not recorded).
builtin::Array DisplayObjectObject::getObjectsUnderPoint(api::glint_geom::Point point) {
  tq::Toplevel* t = toplevel();
  tq::PointerList<CoreDisplayObject> found(core()->collector(), 4);
  collectUnderPoint(this, point, &found);
  tq::ArrayObject* out = tq::newArrayOf(t);
  uint32_t count = 0;
  for (uint32_t i = 0; i < found.length(); ++i)
    if (tq::ScriptObject* o = scriptObjectOfNode(t, found.get(i)))
      out->setUintProperty(count++, tq::pc::Value::ofObject(o).word());
  return tq::pc::handleOf<builtin::Array>(out);
}

bool DisplayObjectObject::areInaccessibleObjectsUnderPoint(api::glint_geom::Point point) {
  if (!point.p) tq::check_raise::nullArgument(toplevel(), "point");
  return false;
}

void DisplayObjectObject::setHitArea(tq::ScriptObject* area) {
  if (area == hitArea_.get()) return;
  hitArea_ = area;
  // Bounds the walk kept for this epoch left the area out.
  if (tq::PlayerStage* stage = queryStageOf(toplevel())) stage->stage().markDisplayListChanged();
}

CoreDisplayObject* DisplayObjectObject::hitAreaNode() {
  tq::ScriptObject* a = hitArea_.get();
  CoreDisplayObject* n = a ? nodeOfScriptObject(a) : nullptr;
  return n == node() ? nullptr : n;
}

void DisplayObjectObject::set_enabled(bool value) {
  if (value == get_enabled()) return;
  value ? clearDisplayFlags(kDisabled) : setDisplayFlags(kDisabled);
  clearPointerTarget(toplevel());
}

bool DisplayObjectObject::get_trackAsMenu() {
  if (displayFlags_ & kTrackAsMenuSet) return displayFlags_ & kTrackAsMenu;
  // A button character's own flag until script gives one.
  CoreDisplayObject* n = node();
  const tq::DisplayCharacterDef* def = n ? n->character() : nullptr;
  if (!def || def->kind != tq::DisplayCharacterDef::kButton || def->data.empty()) return false;
  return tq::readButtonDefinition(def->data.data(), int32_t(def->data.size()), def->tagCode, def->version)
      .trackAsMenu;
}

void DisplayObjectObject::set_trackAsMenu(bool value) {
  setDisplayFlags(kTrackAsMenuSet);
  value ? setDisplayFlags(kTrackAsMenu) : clearDisplayFlags(kTrackAsMenu);
}

namespace {

tq::StagePlatformAdapter* stageAdapterOf(tq::Toplevel* toplevel) {
  tq::PlayerStage* stage = queryStageOf(toplevel);
  return stage ? dynamic_cast<tq::StagePlatformAdapter*>(stage->stageSupport()) : nullptr;
}

}  // namespace

api::glint_geom::Rectangle DisplayObjectObject::get_fullScreenSourceRect() {
  tq::StagePlatformAdapter* adapter = stageAdapterOf(toplevel());
  tq::SRECT r;
  if (!adapter || !adapter->fullScreenSourceRect(&r)) return {};
  const tq::EdgeRect edges{double(r.xmin), double(r.ymin), double(r.xmax), double(r.ymax)};
  return tq::pc::handleOf<api::glint_geom::Rectangle>(tq::createRectangleFromEdges(toplevel(), edges));
}

// The adapter converts with saturating, rounded edges (NaN and infinite
// edges never reach an integer unchecked).
void DisplayObjectObject::set_fullScreenSourceRect(api::glint_geom::Rectangle value) {
  tq::StagePlatformAdapter* adapter = stageAdapterOf(toplevel());
  if (!adapter) return;
  tq::CorePlayer* player = static_cast<tq::PlayerScriptCore*>(core())->player();
  const int version = player ? player->getRootMovieVersion() : 0;
  if (!value.p) {
    adapter->setFullScreenSourceRect(true, 0, 0, 0, 0, version);
    return;
  }
  NN<api::glint_geom::Rectangle> r(value.p);
  adapter->setFullScreenSourceRect(false, r.x(), r.y(), r.width(), r.height(), version);
}

}  // namespace api::natives
