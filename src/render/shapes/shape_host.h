// Seams of the shape layer towards the layers above it. Each is a small
// interface with a test implementation in shape_test_host.h:
//  - ShapeHost: what the player gives the shape code besides RasterHost (the
//    edge pool, the abort state, the governing version, the stageless
//    outline-capture flag). The player implements it.
//  - CharacterLookup: a character id to a bitmap image, or none when the id
//    is unknown or names another kind of character (the movie loader's
//    character dictionary implements it).
//  - ShapeTarget: the display node a shape or morph is drawn for (its edge
//    and fill-source lists, node flags, mask mode, the parent's
//    smooth-bitmaps bit, ratio, rasterizer, the stage's outline-capture flag
//    and supersampling factor). The display-render layer implements it.
#pragma once

#include <cstdint>

#include "render/raster/raster_host.h"
#include "render/raster/rasterizer.h"

namespace tq {

class BitmapImage;
struct CharacterDef;
class FillSource;

class ShapeHost : public RasterHost {
 public:
  // A zeroed edge record from the player's pool, or null when none is left
  // (the segment is then dropped).
  virtual RasterEdge* allocateEdge() = 0;
  virtual void freeEdge(RasterEdge* edge) = 0;
  // Reason 1: bad data. Drawing of the current object stops; the frame goes on.
  virtual void setAbortState(int reason) = 0;
  virtual bool aborting() const = 0;
  // The main stage's stagelessOutlineCapture flag.
  virtual bool stagelessOutlineCapture() const { return false; }

 protected:
  ~ShapeHost() = default;
};

class CharacterLookup {
 public:
  // The bitmap image of character id, or null (unknown, or not a bitmap).
  virtual BitmapImage* findBitmap(uint16_t id) = 0;
  // The defining movie's fonts, for its text fields: by character id and
  // by name and style bits (1 bold, 2 italic); null when none. A field
  // that finds a font's data damaged reports it (the player's abort state).
  virtual const CharacterDef* findFont(uint16_t id) { return nullptr; }
  virtual const CharacterDef* findFontNamed(const char* name, uint8_t style) { return nullptr; }
  virtual void fontDamaged() {}
  // Whether the defining movie runs the newer script engine: 1 yes, 0 no,
  // -1 not known (the list's kind decides then).
  virtual int definedByScript3() { return -1; }

 protected:
  ~CharacterLookup() = default;
};

// Node flag: the cached edge list was built for geometry only.
inline constexpr uint32_t kGeometryOnlyFlag = 0x8000;
// Node flag: the cached lists keep wide scale-9 strokes as centre lines.
inline constexpr uint32_t kStrokeLinesFlag = 0x4000000;

class ShapeTarget {
 public:
  virtual ShapeHost& host() = 0;
  virtual CharacterLookup* characters() = 0;
  // The file version of the movie that defines the character.
  virtual int definingVersion() = 0;
  virtual RasterEdge*& edgeList() = 0;
  virtual FillSource*& fillList() = 0;
  virtual uint32_t& nodeFlags() = 0;
  // Frees the edge and fill lists (the node's render cache).
  virtual void freeRenderCache() = 0;
  virtual bool maskMode() = 0;
  virtual bool parentSmoothsBitmaps() = 0;
  virtual int32_t ratio() = 0;  // morph position, 16.16 (0..0x10000)
  // The node's rasterizer when it has a target, else null.
  virtual Rasterizer* rasterizer() = 0;
  // Whether the node has a stage root, and its outlineCapture flag.
  virtual bool hasStage() = 0;
  virtual bool outlineCapture() = 0;
  // The stage rasterizer's supersampling factor; 4 without a stage.
  virtual int stageFactor() = 0;

 protected:
  ~ShapeTarget() = default;
};

}  // namespace tq
