// The clip tree and the clip properties as the player's script-2 runtime
// sees them: a clip's script object, the tree walk between display objects
// and their timelines, level roots, and the built-in properties by index
// (0 _x .. 21 _ymouse). The player answers its runtime's questions through
// the tree installed with CorePlayer::setClipTree, and uses it itself for
// the initialisation objects of new clips and the _root and _parent
// registers of a script-defined call.
//
// What this does not do yet: no implementation exists in the player. The
// script-2 player glue (script objects of the display objects, their
// properties read and written by index, the level list) fills it; until
// then a player without a tree answers nothing, as the runtime's defaults
// do (no script objects, properties unreadable, stores dropped). Tests
// install recording fakes. The player's timeline is the runtime's opaque
// Script2Timeline (a TimelineThread), and a display object its
// Script2Node.
#pragma once

#include <cstdint>

#include "script2/objects/runtime.h"

namespace tq {

class Script2ClipTree {
 public:
  virtual script2::Script2Object* scriptObjectOf(script2::Script2Timeline* t) { return nullptr; }
  virtual script2::Script2Node* nodeOfTimeline(script2::Script2Timeline* t) { return nullptr; }
  virtual script2::Script2Timeline* timelineOfNode(script2::Script2Node* n) { return nullptr; }
  virtual script2::Script2Node* parentNode(script2::Script2Node* n) { return nullptr; }
  virtual int nodeMovieVersion(script2::Script2Node* n) { return 0; }
  virtual bool nodeLocksRoot(script2::Script2Node* n) { return false; }
  virtual script2::Script2Node* lookupBoundary(script2::Script2Node* n) { return nullptr; }
  // The root display object of a level; null when the level does not exist.
  virtual script2::Script2Node* levelNode(int32_t level) { return nullptr; }
  virtual bool getClipProperty(script2::Script2Timeline* t, int index, script2::Script2Value* out) {
    return false;
  }
  virtual void setClipProperty(script2::Script2Timeline* t, int index, const script2::Script2Value& v) {}

 protected:
  ~Script2ClipTree() = default;
};

}  // namespace tq
