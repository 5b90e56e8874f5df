// The clip tree and the clip properties as the player's script-2 runtime
// sees them: a clip's script object, the tree walk between display objects
// and their timelines, level roots, and the built-in properties by index
// (0 _x .. 21 _ymouse). The player answers its runtime's questions through
// the tree installed with CorePlayer::setClipTree, and uses it itself for
// the initialisation objects of new clips and the _root and _parent
// registers of a script-defined call.
//
// The stage's tree (player/script2, `StageClipTree`) fills it over the
// display list; a player without a tree answers nothing, as the runtime's
// defaults do (no script objects, properties unreadable, stores dropped).
// Tests install recording fakes. The player's timeline is the runtime's
// opaque Script2Timeline (a TimelineThread), and a display object its
// Script2Node. The numeric getter and setter by index are the ones the
// script-3 display natives share (CorePlayer::getClipPropertyNumber,
// CorePlayer::setDisplayPropertyByIndex).
#pragma once

#include <cstdint>
#include <string>

#include "script2/objects/runtime.h"

namespace tq {

class GCTraceableObject;
class TimelineThread;

class Script2ClipTree : public script2::Script2TreeLookup {
 public:
  virtual script2::Script2Object* scriptObjectOf(script2::Script2Timeline* t) { return nullptr; }
  script2::Script2Node* nodeOfTimeline(script2::Script2Timeline* t) override { return nullptr; }
  virtual script2::Script2Timeline* timelineOfNode(script2::Script2Node* n) { return nullptr; }
  // scriptObjectOf(timelineOfNode(n)) in one call (null n: null).
  script2::Script2Object* scriptObjectOfNode(script2::Script2Node* n) override {
    script2::Script2Timeline* t = n ? timelineOfNode(n) : nullptr;
    return t ? scriptObjectOf(t) : nullptr;
  }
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
  // The display tree in child-list order, for walks over all of it: the
  // first child of n (null n: of the stage's root, so the first level's
  // root), the next sibling, and a node's character kind.
  virtual script2::Script2Node* firstChildNode(script2::Script2Node* n) { return nullptr; }
  virtual script2::Script2Node* nextSiblingNode(script2::Script2Node* n) { return nullptr; }
  virtual int32_t nodeKind(script2::Script2Node* n) { return -1; }
  // A display object's instance name (empty when it has none).
  virtual std::string nodeInstanceName(script2::Script2Node* n) { return {}; }
  // The first child of n whose instance name is `name` (by the case rule;
  // forPath: only the kinds a path may name); null when none.
  virtual script2::Script2Node* childNamed(script2::Script2Node* n, script2::Script2String* name,
                                           bool caseSensitive, bool forPath) {
    return nullptr;
  }
  // The same with forPath for an ASCII name given as text (length bytes
  // below 0x80): true with the child (or null) in *found, false when the
  // tree answers only by interned names.
  bool childNamedAscii(script2::Script2Node* n, const char* text, uint32_t length,
                       bool caseSensitive, script2::Script2Node** found) override {
    return false;
  }
  script2::Script2Node* contextRoot() override { return nullptr; }
  // contextRoot and its scriptObjectOfNode (a tree may answer both at once).
  script2::Script2Node* contextRootWithObject(script2::Script2Object** object) override {
    script2::Script2Node* root = contextRoot();
    *object = root ? scriptObjectOfNode(root) : nullptr;
    return root;
  }
  virtual int32_t frameOfLabel(script2::Script2Timeline* t, const char* label) { return -1; }
  // The numeric properties of a display object by index, and their setter
  // (indexes above 18 and the read-only ones ignored).
  virtual double clipPropertyNumber(script2::Script2Node* n, int index) { return 0; }
  virtual void setDisplayPropertyByIndex(script2::Script2Node* n, int index, double value) {}
  // A copy of a placed clip named `name` at internal `depth` of its parent
  // (what is there goes first); null when refused. `initObject`: the
  // runtime's weak handle of the copy's initialisation object, or null.
  virtual script2::Script2Timeline* duplicateClip(script2::Script2Timeline* clip, const std::string& name,
                                                  int32_t depth, GCTraceableObject* initObject) {
    return nullptr;
  }
  // The clip's parent removes it (false when it has none).
  virtual bool removeClip(script2::Script2Timeline* clip) { return false; }
  // A movie load into a clip: the clip goes and a new, empty movie takes
  // its place (depth, name, matrix, colour transform, visibility); the
  // loaded data plays in it. Its node holds it. Null when the clip is a
  // level's root or has no parent (the caller removes it as before).
  virtual TimelineThread* replaceClipWithLoadTarget(script2::Script2Timeline* clip) { return nullptr; }
  // The same for a level above 0: what the level shows goes, and a new
  // movie takes its place. removeLevel: the level above 0 goes (false when
  // there is none).
  virtual TimelineThread* replaceLevelWithLoadTarget(int32_t level) { return nullptr; }
  // The movie at the root of level `level` above 0, or null (no level, or
  // what the level holds is no movie's root).
  virtual TimelineThread* levelMovie(int32_t level) { return nullptr; }
  virtual bool removeLevel(int32_t level) { return false; }
  // URL-encoded variables loaded into a clip: each pair becomes a member of
  // the clip's script object, by the text rules of movie `version` (false:
  // nothing decoded).
  virtual bool decodeVariablesInto(script2::Script2Object* object, const std::string& text, int version) {
    return false;
  }
  // The level a clip's node is the root of (-1: it is none).
  virtual int32_t levelOfClip(script2::Script2Timeline* clip) { return -1; }
  // The clip's target path in slash notation: "/" for level 0's root,
  // "/a/b" inside level 0, "_level3" and "_level3/a" on other levels;
  // empty for a clip off the stage.
  virtual std::string slashTargetPath(script2::Script2Timeline* clip) { return {}; }

  // The main stage's view, as the debugger's view commands drive it: zoom
  // by a 16.16 factor around the view's centre, 100 %, show all (the
  // whole movie again), and the layout after a quality change. viewZoomed:
  // the view shows a zoom rectangle; viewScaleMode: the scale mode of the
  // view (the low four bits of its flags; 3 shows the movie unscaled).
  virtual void zoomView(int32_t factor) {}
  virtual void viewActualSize() {}
  virtual void resetZoom() {}
  virtual void resizeView() {}
  virtual bool viewZoomed() { return false; }
  virtual int32_t viewScaleMode() { return 0; }

 protected:
  ~Script2ClipTree() = default;
};

}  // namespace tq
