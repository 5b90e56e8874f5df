// The touch and gesture listeners registered on a subtree's script objects
// (what a stage's totals lose when the subtree leaves it).
#pragma once

#include <cstdint>

namespace tq {

class CoreDisplayObject;

struct TreeListenerCounts {
  int64_t touch = 0;
  int64_t gesture = 0;
};

// Sums over node and every node below it, walked over the node links (no
// recursion, so a deep tree costs no stack); nodes without an event
// dispatcher as their script object count 0.
TreeListenerCounts countListenersInTree(const CoreDisplayObject* node);

}  // namespace tq
