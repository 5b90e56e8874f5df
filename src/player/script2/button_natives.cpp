/*
 * Carries out the script-2 Button methods on buttons of the display list, through one dispatcher
 * that switches on the method number. A call first converts its argument, which may run script,
 * then checks that the calling clip survived, and only then looks up the button behind the
 * receiver. That order keeps a node pointer from being held across script that could remove the
 * node. Filters, caching and blend mode go on to functions shared with the clips, while the tab
 * index, depth and scale grid are handled here.
 */
#include "player/script2/button_natives.h"

#include "player/core/player/core_player.h"
#include "player/script2/caller_watch.h"
#include "player/script2/geometry_objects.h"
#include "player/script2/native_arguments.h"
#include "player/script2/render_property_handlers.h"
#include "player/script2/stage_clip_tree.h"
#include "script2/core/coerce.h"
#include "script2/natives/natives.h"
#include "script2/objects/convert.h"
#include "script2/objects/native_call.h"
#include "script2/objects/object.h"
#include "script2/objects/runtime.h"
#include "stage/list/display_node.h"

namespace tq {

using script2::NativeCallRecord;
using script2::Script2Object;
using script2::Script2Runtime;
using script2::Script2Value;

// Named apart: the unity build joins this file with the folder's others.
namespace button_natives {
namespace {

constexpr int32_t kDepthOffset = 0x4000;

void buttonDispatch(NativeCallRecord* r);

// Acts on a plain object in a constructor call and leaves other receivers as they are, so an
// object that already has a native kind is not turned into a button.
void construct(NativeCallRecord* r) {
  Script2Object* o = r->self.object();
  if (!r->construct || !o || !script2::isPlainObject(o)) return;
  o->setKind(kScript2ButtonKind);
  o->installNativeProperties("tabIndex\0", &buttonDispatch, 1);
  script2::notifyObjectCreated(*r->rt, o);
}

void buttonDispatch(NativeCallRecord* r) {
  Script2Runtime& rt = *r->rt;
  auto* player = dynamic_cast<CorePlayer*>(&rt.host());
  StageClipTree* tree = player ? dynamic_cast<StageClipTree*>(player->clipTree()) : nullptr;
  const uintptr_t m = r->method;
  // The constructor needs no stage, so it is served before the check for the clip tree.
  if (m == 0) {
    construct(r);
    return;
  }
  if (!tree || m > 11) return;
  // The setters' arguments, converted before the button is looked at.
  NativeArguments<1> a(r);
  CallerWatch caller(r);
  if (m == 2 && a.has(0) && a.v[0].unwrapped() != script2::kWordNull && !a.v[0].isUndefined())
    script2::script2ConvertObjectToNumber(rt, a.v[0]);
  if (m == 5 && a.has(0)) script2::snapshotRectangleArgument(rt, a.v[0]);
  if (!caller.alive()) return;
  CoreDisplayObject* b = tree->buttonOfObject(r->self.object());
  if (!b) return;
  script2::Script2Node* n = StageClipTree::opaque(b);
  switch (m) {
    case 1:
      if (b->extras().tabIndex != -1) r->result = Script2Value::fromNumber(rt, b->extras().tabIndex);
      return;
    case 2: {
      if (!a.has(0)) return;
      const bool none = a.v[0].unwrapped() == script2::kWordNull || a.v[0].isUndefined();
      const int32_t index = none ? -1 : script2::script2ToInt32Strict(rt, a.v[0]);
      // Comparing first means that clearing an index which is already -1 does not create extras
      // for the button.
      if (b->extras().tabIndex != index) b->ensureExtras().data.tabIndex = index;
      return;
    }
    case 3: r->result = Script2Value::fromNumber(rt, double(b->depth()) - kDepthOffset); return;
    case 4:
    case 5: {
      if (tree->nodeMovieVersion(n) < 8) return;
      if (m == 4) {
        const SRECT& g = b->extras().scale9Grid;
        // The grid is kept in twips, 20 to the pixel: an xmin of 100 and an xmax of 300 give x 5
        // and width 10.
        if (!g.isEmpty())
          makeRectangleObject(*player, *r, g.xmin / 20, g.ymin / 20, (g.xmax - g.xmin) / 20, (g.ymax - g.ymin) / 20);
        return;
      }
      // The shared setter reads its arguments from a call record, so it gets a copy that points at
      // the values converted above; its answer is then carried back.
      NativeCallRecord grid = *r;
      grid.args = a.v;
      grid.argc = a.count;
      setScale9GridFromValue(b, grid);
      r->result = grid.result;
      return;
    }
    case 6: script2GetFilters(*tree, n, a.count, a.v, &r->result); return;
    case 7: script2SetFilters(*tree, n, a.count, a.v, &r->result); return;
    case 8: script2GetCacheAsBitmap(*tree, n, a.count, a.v, &r->result); return;
    case 9: script2SetCacheAsBitmap(*tree, n, a.count, a.v, &r->result); return;
    case 10: script2GetBlendMode(*tree, n, a.count, a.v, &r->result); return;
    case 11:
      if (a.count > 0) script2SetBlendMode(*tree, n, a.count, a.v, &r->result);
      return;
    default: return;
  }
}

}  // namespace
}  // namespace button_natives

void installScript2ButtonNatives() { script2::setFamilyDispatcher(kScript2ButtonClass, &button_natives::buttonDispatch); }

}  // namespace tq
