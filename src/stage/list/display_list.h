// The display list of one player: the operations that change the shape of
// the tree (timeline placement and removal at depths, move records, depth
// swaps, the container operations of script code) with their events and
// invalidations, and what they need of the player (collector, shape host,
// event sink, abort state, instance counter).
//
// Placement finds its depth from the container's placement cursor (the
// node placed last), so a frame placing in rising depth order walks each
// list once; removal of a subtree walks links, never a list of removed
// nodes. Listeners may change the tree inside every event: each step
// re-reads the links it needs afterwards (see addChildAt).
//
// Seams: the timeline's placement handlers call placeObject,
// removeObjectAtDepth and applyMoveRecord (the movie loader wires them);
// script-2 unload handling, timelines of placed clips, buttons, text
// fields and cache surfaces are not built here.
#pragma once

#include <cstdint>
#include <string>

#include "stage/list/display_node.h"

namespace tq {

class Collector;

// One placement or move of the timeline.
struct PlaceRecord {
  enum Flag : uint32_t {
    kMove = 0x1,
    kHasCharacter = 0x2,
    kHasMatrix = 0x4,
    kHasColorTransform = 0x8,
    kHasRatio = 0x10,
    kHasName = 0x20,
    kHasClipDepth = 0x40,
    kHasBlendMode = 0x200,
  };
  uint32_t flags = 0;
  int32_t depth = 1;
  const DisplayCharacterDef* character = nullptr;
  MATRIX matrix;
  ColorTransformRecord colorTransform;
  uint16_t ratio = 0;
  uint16_t clipDepth = 0;
  uint8_t blendMode = 1;
  std::string name;
  bool timelineReleased = false;  // sets node flag 0x4
  bool clipActions = false;       // sets node flag 0x80
};

class DisplayList {
 public:
  DisplayList(Collector* collector, ShapeHost* shapeHost);
  DisplayList(const DisplayList&) = delete;
  DisplayList& operator=(const DisplayList&) = delete;

  Collector* collector() const { return collector_; }
  ShapeHost& shapeHost() const { return *shapeHost_; }
  CharacterLookup* characters() const { return characters_; }
  void setCharacters(CharacterLookup* c) { characters_ = c; }
  DisplayEventSink* events() const { return events_; }
  void setEvents(DisplayEventSink* e) { events_ = e; }
  // The governing movie version (the root movie's).
  int version() const { return version_; }
  void setVersion(int v) { version_ = v; }
  // Whether the movies run script-3 code (names and events follow it).
  bool script3() const { return script3_; }
  void setScript3(bool on) { script3_ = on; }
  // The player's abort state: 1 a corrupt list.
  int abortState() const { return abortState_; }
  void setAbortState(int s) {
    if (!abortState_) abortState_ = s;
  }
  // The stage object's node (3783 when added as a child).
  void setStageNode(CoreDisplayObject* n) { stageNode_ = n; }
  CoreDisplayObject* stageNode() const { return stageNode_; }
  // Whether any of the list's objects was ever 3D: until then a move in
  // the tree has no chain of 3D objects to keep whole.
  bool hadThreeD() const { return hadThreeD_; }
  void noteThreeD() { hadThreeD_ = true; }

  // "instance" and the incremented counter.
  std::string makeInstanceName();

  // ---- timeline ----
  // A new node at the record's depth under parent, or null: no character
  // (refused: the timeline never sends one), or the depth taken in a movie
  // of version 6 or later (earlier versions link in front of the old one).
  CoreDisplayObject* placeObject(CoreDisplayObject* parent, const PlaceRecord& rec);
  // Removes the child at exactly `depth`; ignores an absent depth and a
  // child that is busy. Returns the child when its removal was kept.
  void removeObjectAtDepth(CoreDisplayObject* parent, int32_t depth);
  // Applies a move record to the child at its depth (nothing without one).
  void applyMoveRecord(CoreDisplayObject* parent, const PlaceRecord& rec);
  // Moves the child at depth a of A to depth b of B, or exchanges it with
  // the child there.
  void swapDepths(CoreDisplayObject* a, int32_t depthA, CoreDisplayObject* b, int32_t depthB);
  // A clip kept for its unload handling: depth ~depth, linked in order.
  void moveToRemovedDepth(CoreDisplayObject* parent, CoreDisplayObject* child);

  // ---- script container operations (error numbers, kDisplayOk) ----
  int addChild(CoreDisplayObject* container, CoreDisplayObject* child);
  int addChildAt(CoreDisplayObject* container, CoreDisplayObject* child, int32_t index);
  int removeChild(CoreDisplayObject* container, CoreDisplayObject* child);
  int removeChildAt(CoreDisplayObject* container, int32_t index, CoreDisplayObject** removed = nullptr);
  int removeChildren(CoreDisplayObject* container, int32_t begin = 0, int32_t end = 2147483647);
  int getChildAt(CoreDisplayObject* container, int32_t index, CoreDisplayObject** out);
  int getChildIndex(CoreDisplayObject* container, CoreDisplayObject* child, int32_t* out);
  int setChildIndex(CoreDisplayObject* container, CoreDisplayObject* child, int32_t index);
  int swapChildren(CoreDisplayObject* container, CoreDisplayObject* a, CoreDisplayObject* b);
  int swapChildrenAt(CoreDisplayObject* container, int32_t i, int32_t j);
  CoreDisplayObject* getChildByName(CoreDisplayObject* container, const std::string& name);
  bool contains(CoreDisplayObject* container, CoreDisplayObject* child);

  // ---- node level ----
  // The reparenting operation: events of the old parent, unlinking,
  // linking at the index (depth -61440), events of the new parent.
  int insertIntoParent(CoreDisplayObject* child, CoreDisplayObject* parent, int32_t index, bool events);
  // Removal with events (the player's removeChild): 2094 when re-entered
  // for the same node.
  int removeNode(CoreDisplayObject* node, bool sendEvents);
  // Removes the whole child list of a node (links only; no events).
  void removeAllChildren(CoreDisplayObject* node);

 private:
  Collector* collector_;
  ShapeHost* shapeHost_;
  CharacterLookup* characters_ = nullptr;
  DisplayEventSink* events_ = nullptr;
  int version_ = 10;
  bool script3_ = true;
  int abortState_ = 0;
  bool hadThreeD_ = false;
  uint32_t instanceCounter_ = 0;
  // The stage object's node; a plain pointer: the stage keeps it alive.
  CoreDisplayObject* stageNode_ = nullptr;
};

}  // namespace tq
