/*
 * Totals touch and gesture listeners by asking each node's dispatcher in one loop.
 */
#include "player/display/events/tree_listener_counts.h"

#include "player/display/events/event_dispatcher.h"
#include "stage/list/display_node.h"

namespace tq {

TreeListenerCounts countListenersInTree(const CoreDisplayObject* node) {
  TreeListenerCounts out;
  auto* root = const_cast<CoreDisplayObject*>(node);
  // A null node skips the loop and gives zero totals; passing root bounds the walk.
  for (CoreDisplayObject* n = root; n; n = CoreDisplayObject::nextInTree(n, root)) {
    const EventDispatcher* d = dispatcherOf(n);
    if (!d) continue;
    out.touch += d->touchListenerCount();
    out.gesture += d->gestureListenerCount();
  }
  return out;
}

}  // namespace tq
