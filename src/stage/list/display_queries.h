// Ancestry questions the script natives, the input code and the render side
// share over display nodes.
#pragma once

namespace tq {

class CoreDisplayObject;

// True when target is node or one of its ancestors; otherwise, given the
// root object of the stage the question is asked for (null: no stage),
// true when target is that root or one of its ancestors.
bool hasAncestorOrSelf(const CoreDisplayObject* node, const CoreDisplayObject* stageRootObject,
                       const CoreDisplayObject* target);

}  // namespace tq
