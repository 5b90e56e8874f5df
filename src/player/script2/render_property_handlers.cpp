/*
 * Reads and writes three drawing settings of a clip: bitmap caching, blend mode and filters. Each
 * handler first resolves the script's clip to its display node, and a setter without a node or an
 * argument returns before it touches anything. A setter that goes through converts its argument,
 * stores the setting on the node and last marks the node as script-owned. presentIndices supports
 * the filter setter by choosing which array slots to read.
 */
#include "player/script2/render_property_handlers.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

#include "bitmap/filters/surface_filter.h"
#include "player/core/player/core_player.h"
#include "stage/list/display_node.h"
#include "player/display/player_stage/player_stage.h"
#include "player/script2/filter_natives.h"
#include "player/script2/stage_clip_tree.h"
#include "script2/core/coerce.h"
#include "script2/natives/natives.h"
#include "script2/objects/convert.h"
#include "script2/objects/object.h"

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

std::vector<int32_t> presentIndices(script2::Script2Runtime& rt, script2::Script2Object* array) {
  const int32_t length = std::max(array->getLength(), 0);
  std::vector<int32_t> out;
  // With 10 members in use the limit is 4 * 10 + 64 = 104: a length of 100 lists 0 to 99 outright,
  // while a length of 1000 goes through the members instead. The 64-bit arithmetic keeps the
  // product from overflowing.
  if (int64_t(length) <= 4 * int64_t(array->used()) + 64) {
    out.resize(size_t(length));
    for (int32_t i = 0; i < length; ++i) out[size_t(i)] = i;
    return out;
  }
  script2::Script2MemberIterator it(array);
  while (script2::Script2Member* m = it.next()) {
    char* t = script2::toCString(rt, m->nameValue());
    // Canonical indexes only: digits, no leading zero.
    int64_t index = -1;
    // "0" and "7" can be indexes; "" and "07" cannot, so a member named "07" is not mistaken for
    // element 7.
    if (t && t[0] && (t[0] != '0' || !t[1])) {
      index = 0;
      // The index stops growing once it reaches the length, so a long run of digits cannot
      // overflow. With length 50, "1234" goes 1, 12, 123 and then -1; "123" ends at 123 and is
      // dropped by the range test below.
      for (const char* c = t; *c && index >= 0; ++c)
        index = *c >= '0' && *c <= '9' && index < length ? index * 10 + (*c - '0') : -1;
    }
    std::free(t);
    if (index >= 0 && index < length) out.push_back(int32_t(index));
  }
  // Sorting makes the result independent of the order in which the iterator yields members, and
  // filters are applied to the list in index order.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// Setting the property to false does not make it read false while the clip still has filters.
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
  // A clip without a node reads as mode 1, "normal".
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
  // Setting the mode the node already has also stops here, so it neither flags a new placement nor
  // hands the clip over to script.
  if (!script2::parseBlendMode(tree.player().script2(), args[0], &mode) || mode == n->blendMode()) return;
  n->setBlendMode(uint8_t(mode));
  // A cached clip composites its image under the new mode: its placement
  // changed even though its content did not.
  if (n->cachesAsSurface()) n->setFlags(CoreDisplayObject::kPlacementChanged);
  markScriptOwned(tree, clip, n);
}

void script2GetFilters(StageClipTree& tree, Script2Node* clip, int, const Script2Value*, Script2Value* result) {
  script2::Script2Runtime& rt = tree.player().script2();
  CoreDisplayObject* n = StageClipTree::node(clip);
  // Made before the filters are looked at, so a clip without a node or filters still answers with
  // an empty array.
  script2::Script2Object* out = script2::newArrayObject(rt, uint32_t(n ? n->filterCount() : 0));
  *result = Script2Value::fromObject(rt, out);
  if (!n || !n->filters()) return;
  int32_t i = 0;
  // The index advances only for surface filters, so the objects sit at 0, 1, 2 and on without
  // gaps.
  for (const auto& f : n->filters()->filters)
    if (auto* surface = dynamic_cast<const CoreSurfaceFilter*>(f.get()))
      out->setElement(i++, wrapNativeFilter(rt, surface->filter()));
}

void script2SetFilters(StageClipTree& tree, Script2Node* clip, int argc, const Script2Value* args,
                       Script2Value*) {
  CoreDisplayObject* n = StageClipTree::node(clip);
  if (!n || argc < 1) return;
  FilterHost* host = tree.stage().ops().filterHost();
  // The new filters are gathered aside and replace the node's list in one step at the end, so the
  // old list stays in place while the array is read.
  auto list = std::make_unique<NodeFilterList>();
  // Anything but an array of filter objects leaves the list empty; entries
  // that are not filters are passed over. Each filter is copied, so a
  // later change to the object script holds changes nothing drawn.
  script2::Script2Object* array = args[0].isObject() ? args[0].object() : nullptr;
  if (array && array->kind() == script2::kObjectArray) {
    Script2Value hold = args[0];
    script2::Script2Runtime& rt = tree.player().script2();
    for (int32_t i : presentIndices(rt, array)) {
      Script2Value e;
      if (!array->getElement(i, &e) || !e.isObject()) continue;
      CoreBitmapFilter* filter = script2NativeFilterOf(e.object());
      std::unique_ptr<CoreBitmapFilter> copy = filter ? filter->clone() : nullptr;
      if (copy) list->filters.push_back(std::make_unique<CoreSurfaceFilter>(std::move(copy), host));
    }
  }
  n->setFilters(std::move(list));
  markScriptOwned(tree, clip, n);
}

}  // namespace tq
