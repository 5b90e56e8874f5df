/*
 * Answers the question in two tries, the node's own chain first and then the stage root's; a null
 * target matches nothing.
 */
#include "stage/list/display_queries.h"

#include "stage/list/display_node.h"

namespace tq {

bool hasAncestorOrSelf(const CoreDisplayObject* node, const CoreDisplayObject* stageRootObject,
                       const CoreDisplayObject* target) {
  if (!target) return false;
  if (node && target->isAncestorOf(node)) return true;
  return stageRootObject && target->isAncestorOf(stageRootObject);
}

}  // namespace tq
