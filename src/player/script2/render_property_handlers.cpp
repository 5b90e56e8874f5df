#include "player/script2/render_property_handlers.h"

#include "player/core/player/core_player.h"
#include "player/display/list/display_node.h"
#include "player/script2/stage_clip_tree.h"
#include "script2/natives/natives.h"
#include "script2/objects/convert.h"

namespace tq {

using script2::Script2Node;
using script2::Script2Value;

namespace {

// Clips of version-9 movies (or with no movie at all) are taken over by
// script once these settings change, so a timeline rebuild keeps them.
void markScriptOwned(StageClipTree& tree, Script2Node* clip, CoreDisplayObject* n) {
  if (tree.nodeMovieVersion(clip) >= 9) n->setFlags(CoreDisplayObject::kScriptOwned);
}

}  // namespace

void script2GetCacheAsBitmap(StageClipTree&, Script2Node* clip, int, const Script2Value*, Script2Value* result) {
  CoreDisplayObject* n = StageClipTree::node(clip);
  *result = Script2Value::fromBoolean(n && (n->cacheAsBitmap() || n->filterCount() > 0));
}

void script2SetCacheAsBitmap(StageClipTree& tree, Script2Node* clip, int argc, const Script2Value* args,
                             Script2Value*) {
  CoreDisplayObject* n = StageClipTree::node(clip);
  if (!n || argc < 1) return;
  n->setCacheAsBitmap(script2::toBoolean(tree.player().script2(), args[0]));
  markScriptOwned(tree, clip, n);
}

void script2GetBlendMode(StageClipTree& tree, Script2Node* clip, int, const Script2Value*, Script2Value* result) {
  CoreDisplayObject* n = StageClipTree::node(clip);
  const int mode = n ? n->blendMode() : 1;
  if (mode < 1 || mode > 15) return;
  *result = Script2Value::fromCString(tree.player().script2(), script2::blendModeName(mode),
                                      tree.nodeMovieVersion(clip));
}

void script2SetBlendMode(StageClipTree& tree, Script2Node* clip, int argc, const Script2Value* args,
                         Script2Value*) {
  CoreDisplayObject* n = StageClipTree::node(clip);
  if (!n || argc < 1) return;
  int mode = 0;
  if (!script2::parseBlendMode(tree.player().script2(), args[0], &mode) || mode == n->blendMode()) return;
  n->setBlendMode(uint8_t(mode));
  // A cached clip composites its image under the new mode: its placement
  // changed even though its content did not.
  if (n->cachesAsSurface()) n->setFlags(CoreDisplayObject::kPlacementChanged);
  markScriptOwned(tree, clip, n);
}

}  // namespace tq
