// Character definitions as the display list uses them (DisplayCharacterDef,
// named apart from the loaded movie's dictionary entries, which the
// player's stage maps onto these): the kind, the tag
// bytes a shape or morph is drawn from, bounds and the scale-9 grid, and the
// dictionary of a movie that finds them by id. Forwarding entries (kind 96)
// stand for a character imported from another dictionary; their chains are
// followed at most as many steps as the dictionaries hold entries, so an
// import cycle reads as no character instead of spinning.
//
// The dictionaries are native memory owned by their movie; nodes point at
// the definitions and never own them here.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "geometry/geometry.h"
#include "stage/list/character_render_cache.h"

namespace tq {

class CharacterDictionary;
class CharacterLookup;

struct DisplayCharacterDef {
  enum Kind : int32_t {
    kShape = 0,
    kBitmap = 1,
    kButton = 2,
    kFont = 3,
    kStaticText = 4,
    kSound = 5,
    kSprite = 6,
    kMorphShape = 7,
    kEditText = 9,
    kVideo = 10,
    kScriptBitmap = 12,
    kBinaryData = 13,
    kTextLine = 14,
    kForward = 96,
    kScriptClip = 97,
    kPlayerObject = 98,
  };
  int32_t kind = kShape;
  uint16_t id = 0;
  int32_t tagCode = 0;  // 2, 22, 32, 83 shapes; 46, 84 morphs
  std::vector<uint8_t> data;  // the whole tag body, id first
  SRECT bounds;               // twips, strokes included
  SRECT edgeBounds;           // without strokes (tag 83); empty: as bounds
  // Morphs: the end shape's boxes; the object's box lies between the two
  // as its ratio says.
  SRECT endBounds, endEdgeBounds;
  SRECT scale9Grid;           // empty without one
  // Text settings of a field or static text (tag 74, after the id): the
  // renderer and grid-fit byte, thickness, sharpness; empty without one.
  std::vector<uint8_t> textSettings;
  int version = 10;           // file version of the defining movie
  bool owned = false;         // the node that shows it owns it
  uint8_t definitionFlags = 0;  // the definition's flag byte (video: 0x40 hides it from script)
  // The bitmaps of the defining movie for the shape's bitmap fills; null:
  // the display list's own lookup.
  CharacterLookup* characters = nullptr;
  // Kind 96: where the character really lives.
  CharacterDictionary* forwardDictionary = nullptr;
  uint16_t forwardId = 0;
  // What a GPU renderer built from it (key 0: a shape's meshes).
  mutable CharacterRenderObjects renderObjects;
};

// The character of a bitmap script made (a Bitmap object, an attached
// bitmap): its pixels and bounds are its bitmap data's.
const DisplayCharacterDef& scriptBitmapCharacter();

class CharacterDictionary {
 public:
  // Adds or replaces the entry of def.id and returns it.
  DisplayCharacterDef& add(DisplayCharacterDef def);
  // The definition of id with forwarding entries followed; null when the id
  // is unknown, a chain leads nowhere or is longer than the dictionaries it
  // passes through hold entries (an import cycle).
  const DisplayCharacterDef* find(uint16_t id) const;
  size_t size() const { return entries_.size(); }

 private:
  std::unordered_map<uint16_t, std::unique_ptr<DisplayCharacterDef>> entries_;
};

}  // namespace tq
