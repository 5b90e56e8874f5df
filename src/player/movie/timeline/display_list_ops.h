// DisplayListOps: what a timeline asks of the display list. The placement
// and removal tags turn into these calls; a backward seek brackets its
// replay with a rebuild, so objects present before and after keep their
// identity.
//
// The player's stage implements this interface over the display list
// (player/display/player_stage); a recording one stands in for tests
// (display_list_recorder.h). Objects are opaque to the timeline:
// a DisplayObjectRef is whatever the display list hands back from
// placeObject, and the timeline only gives it back as a parent. Whoever
// implements the interface keeps its objects alive (a timeline's reference
// is not a collector root).
//
// A timeline whose host has no display list reads its placements (the tag
// stream and its error rules stay the same) and places nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "geometry/geometry.h"
#include "movie/file/tag_stream.h"

namespace tq {

class FilterList;
class GCTraceableObject;
class TimelineThread;
struct CharacterDef;

using DisplayObjectRef = void*;

// Placement flags: the first flags byte is bits 0-7, the second flags byte
// of place object 3 and 4 bits 8-15.
enum PlaceFlag : uint32_t {
  kPlaceMove = 0x0001,
  kPlaceCharacter = 0x0002,
  kPlaceMatrix = 0x0004,
  kPlaceColorTransform = 0x0008,
  kPlaceRatio = 0x0010,
  kPlaceName = 0x0020,
  kPlaceClipDepth = 0x0040,
  kPlaceClipActions = 0x0080,
  kPlaceFilters = 0x0100,
  kPlaceBlendMode = 0x0200,
  kPlaceCacheAsBitmap = 0x0400,
  kPlaceClassName = 0x0800,
  kPlaceImage = 0x1000,
  kPlaceVisible = 0x2000,
  kPlaceBackground = 0x4000,
};

// One placement, filled from a tag.
struct PlaceObjectRecord {
  MATRIX matrix;
  TagColorTransform colorTransform;  // multipliers 256, offsets 0
  uint32_t flags = 0;
  // Null for a modification; with kPlaceMove a character replaces the
  // object's character at the depth.
  CharacterDef* character = nullptr;
  TimelineThread* source = nullptr;
  // Tags carry 16 bits; a script's placements reach 2130706428.
  int32_t depth = 0;
  uint16_t ratio = 0;
  uint16_t clipDepth = 0;
  std::string name;
  // Script-2 clip actions: the rest of the tag, with its file offset.
  const uint8_t* clipActions = nullptr;
  int32_t clipActionsLength = 0;
  int32_t clipActionsOffset = 0;
  int movieVersion = 0;
  uint8_t blendMode = 1;
  FilterList* filters = nullptr;  // the display list copies what it keeps
  uint8_t cacheAsBitmap = 0;
  uint8_t visible = 1;
  uint32_t background = 0;  // ARGB
  // Place object 4's trailing object data, undecoded (the script layer's).
  const uint8_t* objectData = nullptr;
  int32_t objectDataLength = 0;
  // The bitmap wrapper of an image placement (not in the dictionary): the
  // display list may take it for the object it makes; otherwise it is
  // deleted after the call.
  std::unique_ptr<CharacterDef> ownedCharacter;
  // A script-2 placement's initialisation object (the script-2 layer's weak
  // handle, opaque here); the new clip keeps it until it is applied.
  GCTraceableObject* initObject = nullptr;
};

class DisplayListOps {
 public:
  // A new object at the record's depth under `parent` (null: the stage's
  // root). Null when nothing was placed.
  virtual DisplayObjectRef placeObject(DisplayObjectRef parent, PlaceObjectRecord& record) = 0;
  // Changes the object at the record's depth (a character given replaces
  // the object's character).
  virtual void moveObject(DisplayObjectRef parent, PlaceObjectRecord& record) = 0;
  virtual void removeObjectAtDepth(DisplayObjectRef parent, int32_t depth) = 0;
  // A backward seek of the timeline whose object this is: its children are
  // set aside, the replay places new ones, and the end merges the two lists
  // (an old child that matches the new placement at its depth stays, the
  // others go). Rebuilds nest.
  virtual void beginSeekRebuild(DisplayObjectRef object) = 0;
  virtual void endSeekRebuild() = 0;
  // The dotted path of an object below the level's root ("a.b"; an object
  // without a name is "instance" plus its depth); "" for the root itself.
  virtual std::string targetPathOf(DisplayObjectRef object) { return {}; }
  // The whole path from the object's level ("_level1.a.b", "_level0" for
  // level 0's root; with '/' level 0 is left out: "/a/b", "/"); "" off the
  // stage.
  virtual std::string targetPath(DisplayObjectRef object, char separator) { return {}; }

 protected:
  ~DisplayListOps() = default;
};

// The placement and removal tags (placement_tags.cpp); the stream is
// positioned after the tag header.
void placeObject1Tag(TimelineThread& timeline, TagStream& s);
void placeObjectTag(TimelineThread& timeline, TagStream& s, int form);  // 2, 3 or 4
void placeImageTag(TimelineThread& timeline, TagStream& s);
void removeObjectTag(TimelineThread& timeline, TagStream& s, int code);

}  // namespace tq
