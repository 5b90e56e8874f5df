/*
 * Turns script depths, points and hit tests into terms the stage understands, and refuses bad
 * input before the display list is touched. Depths pass through one conversion that attachment and
 * depth swapping share. Mapping rests on one walk that gathers matrices from an object up to the
 * stage's root: points run forwards through it or back through its inverse, and bounds are
 * measured under it. Both hit tests build on those mappings. The class keeps no state beyond its
 * stage reference, so each call reads the tree as it stands.
 */
#include "player/script2/clip_operations.h"

#include <cstdint>

#include "platform/numeric/double_to_int.h"
#include "stage/list/character_def.h"
#include "player/core/player/core_player.h"
#include "player/display/input/stage_input.h"
#include "stage/list/display_node.h"
#include "player/display/player_stage/player_stage.h"
#include "player/movie/timeline/loaded_movie.h"
#include "player/movie/timeline/timeline_thread.h"
#include "stage/render/display_geometry.h"

namespace tq {

// Script depth -16384 gives internal 0, and 2130690044 gives 2130706428, the last one accepted.
// With allowNegative, -16385 gives -1. On refusal the output is left unwritten.
bool scriptToInternalDepth(int64_t scriptDepth, bool allowNegative, int32_t* internal) {
  if (scriptDepth < -kScriptDepthOffset && !allowNegative) return false;
  // Out of the int range first: the 64-bit sum itself must not overflow.
  if (scriptDepth > INT32_MAX || scriptDepth < INT32_MIN) return false;
  const int64_t sum = scriptDepth + kScriptDepthOffset;
  if (sum > kMaxInternalDepth || sum < INT32_MIN) return false;
  *internal = int32_t(sum);
  return true;
}

CoreDisplayObject* ClipOperations::attachMovieClip(TimelineThread* timeline, const std::string* linkage,
                                                   const std::string* name, int64_t scriptDepth,
                                                   GCTraceableObject* initObject, int callerVersion,
                                                   int governingVersion) {
  if (!name || !timeline || timeline->destroyed() || !timeline->movie()) return nullptr;
  int32_t depth = 0;
  // Below the timeline's depths only older code may attach a symbol; an
  // empty clip may go there from any code.
  const bool olderCode = callerVersion != 0 && callerVersion <= 5;
  // A caller of version 6 is refused a symbol at -16385 but may put an empty clip there, at
  // internal depth -1. Version 0, no running code, does not count as older.
  if (!scriptToInternalDepth(scriptDepth, olderCode || !linkage, &depth)) return nullptr;
  const CharacterDef* character = nullptr;
  if (linkage) {
    const CharacterDef* d = timeline->movie()->findExport(*linkage);
    // An imported symbol stands for the character it names.
    for (int hops = 0; d && d->kind == CharacterDef::kAlias && governingVersion >= 6 && hops < 0x10000; ++hops)
      d = reinterpret_cast<const CharacterDef*>(d->data);
    if (!d) return nullptr;
    character = d;
  }
  // A null character asks for the empty clip. Every check above returns before this call, so those
  // refusals leave the display list unchanged.
  return static_cast<CoreDisplayObject*>(stage_.ops().attachClip(*timeline, character, *name, depth, initObject));
}

// A descriptor code of 51 gives 51, while 0 or 90 gives 82.
int32_t compatibilityVersion(const CorePlayer& player) {
  const int32_t code = player.descriptorVersion();  // 0: no descriptor was read
  return code > 0 && code < kNewestCompatibilityVersion ? code : kNewestCompatibilityVersion;
}

MATRIX ClipOperations::matrixToStage(const CoreDisplayObject* object, bool* onStage) {
  MATRIX m;
  const CoreDisplayObject* root = stage_.stage().rootObject();
  size_t steps = 0;
  const CoreDisplayObject* n = object;
  // The root's own matrix is left out. The step cap ends the walk on a parent chain that never
  // reaches a root, and such an object then counts as off the stage.
  for (; n && n != root && steps++ < 1000000; n = n->parent()) {
    MATRIX own = n->matrix();
    MATRIX::concat(m, own, m);
  }
  // A null object counts as on the stage, so the older rules never apply to it.
  if (onStage) *onStage = !object || (n && n == root);
  return m;
}

bool ClipOperations::olderRulesOffStage(bool onStage) {
  return !onStage && compatibilityVersion(stage_.input().player()) < 9;
}

SPOINT ClipOperations::localToGlobal(const CoreDisplayObject* object, SPOINT p, bool toWindow) {
  bool onStage = true;
  MATRIX m = matrixToStage(object, &onStage);
  if (olderRulesOffStage(onStage)) return p;
  if (toWindow) {
    MATRIX raster;
    stage_.stage().rasterMatrix(raster);
    MATRIX::concat(m, raster, m);
  }
  return m.transformPoint(p);
}

FloatPoint ClipOperations::globalToLocalFloat(const CoreDisplayObject* object, FloatPoint p, bool fromWindow) {
  bool onStage = true;
  MATRIX m = matrixToStage(object, &onStage);
  if (olderRulesOffStage(onStage)) return p;
  if (fromWindow) {
    MATRIX raster;
    stage_.stage().rasterMatrix(raster);
    MATRIX::concat(m, raster, m);
  }
  m.toFloatForm();
  MATRIX inverse;
  // A clip scaled to zero width has no inverse; the caller then gets its point back in the units
  // it passed in.
  if (!MATRIX::invertFloat(m, inverse)) return p;
  return inverse.transformFloatPoint(p);
}

SRECT ClipOperations::stageBoundsOf(const CoreDisplayObject* object) {
  if (!object) return SRECT{};
  // Unlike the point mappings, bounds ignore the older off-stage rules and go through the
  // ancestors at any compatibility version.
  return measureSubtree(object, matrixToStage(object));
}

bool ClipOperations::swapDepths(CoreDisplayObject* clip, int64_t scriptDepth) {
  CoreDisplayObject* parent = clip ? clip->parent() : nullptr;
  int32_t to = 0;
  if (!parent || !scriptToInternalDepth(scriptDepth, true, &to)) return false;
  // The conversion above lets negative results through, so the target is checked here. The clip's
  // own depth may be negative, which lets a clip below the range be moved up into it.
  if (to < 0 || clip->depth() > kMaxInternalDepth) return false;
  stage_.list().swapDepths(parent, clip->depth(), parent, to);
  return true;
}

bool ClipOperations::swapWith(CoreDisplayObject* clip, CoreDisplayObject* other) {
  if (!clip || !other || !clip->parent() || clip->parent() != other->parent()) return false;
  if (clip->depth() > kMaxInternalDepth || other->depth() < 0 || other->depth() > kMaxInternalDepth)
    return false;
  stage_.list().swapDepths(clip->parent(), clip->depth(), other->parent(), other->depth());
  return true;
}

bool ClipOperations::hitTestPoint(CoreDisplayObject* clip, double x, double y, bool shape) {
  if (!clip) return false;
  // Pixels become twips, so 5.5 gives 110; huge values saturate at the int limits instead of
  // overflowing.
  const SPOINT local{numeric::saturatingDoubleToInt32(x * 20), numeric::saturatingDoubleToInt32(y * 20)};
  // The point is in the root timeline's space: level 0's root object.
  CoreDisplayObject* root = stage_.stage().rootObject();
  CoreDisplayObject* level0 = nullptr;
  for (CoreDisplayObject* c = root ? root->firstChild() : nullptr; c; c = c->nextSibling())
    if (c->depth() == 0) level0 = c;
  if (shape) {
    // The shape test takes window coordinates, hence the raster matrix; the bounds test below
    // stays in stage twips.
    const SPOINT window = localToGlobal(level0, local, true);
    return stage_.stage().hitTestSubtree(clip, window.x, window.y, true);
  }
  const SPOINT p = localToGlobal(level0, local, false);
  const SRECT r = stageBoundsOf(clip);
  return !r.isEmpty() && p.x >= r.xmin && p.x <= r.xmax && p.y >= r.ymin && p.y <= r.ymax;
}

bool ClipOperations::hitTestClip(CoreDisplayObject* clip, CoreDisplayObject* target) {
  if (!clip || !target) return false;
  const SRECT r = stageBoundsOf(clip);
  if (r.isEmpty()) return false;
  const SRECT t = stageBoundsOf(target);
  if (t.isEmpty()) return false;
  // Touching edges count: a clip ending at x 200 meets one starting at 200 if their y ranges also
  // meet.
  return t.xmax >= r.xmin && r.xmax >= t.xmin && t.ymax >= r.ymin && r.ymax >= t.ymin;
}

CoreDisplayObject* ClipOperations::findFirstEditableText(CoreDisplayObject* object) {
  // Depth first in display order, over the tree links (no recursion).
  for (CoreDisplayObject* n = object; n; n = CoreDisplayObject::nextInTree(n, object))
    if (n->kind() == DisplayCharacterDef::kEditText) return n;
  return nullptr;
}

}  // namespace tq
