// GpuShapeReader: reads a shape character's record (its fill and line
// style arrays and its shape records) for the GPU, independently of the
// software path: the styles become the GPU paint styles (fill_styles.h)
// and the records drive a ShapeMeshBuilder, one mesh per style group,
// gathered in a ShapeMeshList (the render data of the character, sized for
// the renderer's render cache). A glyph outline (records only, one fill)
// reads into one mesh.
//
// A fill style of a type no shape defines fails the shape (the GPU draws
// nothing for it); data that runs out before the end-of-shape record
// discards the shape; a bitmap fill naming no bitmap character draws in
// opaque red. A new-styles record's own fill, line and move changes apply
// to the group it starts, whose styles they name.
//
// Morph shapes read into a MorphEdgeSink (morph_shape.h). The lists draw
// through shape_mesh_draw.h.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "render/gles/morph_shape.h"
#include "render/gles/render_cache.h"
#include "render/gles/shape_mesh.h"

namespace tq {
class TagStream;
}

namespace tq::gles {

// What a shape's bitmap fills need of the movie.
class GpuShapeHost {
 public:
  virtual ~GpuShapeHost() = default;
  struct Bitmap {
    TextureSource* texture = nullptr;  // null: the id names no bitmap character
    bool alpha = false;                // the image has an alpha channel
  };
  // The bitmap character of the id, its bits built.
  virtual Bitmap bitmapCharacter(uint16_t id) = 0;
};

// The meshes of one shape character, one a style group.
class ShapeMeshList : public RenderCacheItem {
 public:
  void add(std::unique_ptr<ShapeMesh> mesh);
  const std::vector<std::unique_ptr<ShapeMesh>>& meshes() const { return meshes_; }

 private:
  std::vector<std::unique_ptr<ShapeMesh>> meshes_;
};

// A shape character's record from its fill style array on.
struct GpuShapeData {
  const uint8_t* bytes = nullptr;
  int32_t length = 0;
  bool alphaColors = false;     // colours carry alpha (the later shape forms)
  bool nonZeroWinding = false;  // the record's fill rule flag
  bool forcedSmoothing = false; // the unsmoothed bitmap fills smooth too
  // The version of the movie that governs the player: a morph bitmap fill
  // takes its end matrix only past 7.
  int32_t movieVersion = 10;
};

class GpuShapeReader {
 public:
  explicit GpuShapeReader(GpuShapeHost* host = nullptr) : host_(host) {}

  // lineStyle2: the line records carry caps, joins and a paint; wide: the
  // shape's bounds pass +-32,767 twips. Null when a style fails or the data
  // runs out.
  std::unique_ptr<ShapeMeshList> readShape(ShapeMeshBuilder& builder, const GpuShapeData& shape, bool lineStyle2,
                                           uint8_t wide = 0);
  // A morph shape's record (from its end-edge offset on): morph styles, and
  // the start and end records walked in step into the sink, a straight
  // edge paired with a curve made a curve with its control at its middle.
  // Null when a style fails.
  std::unique_ptr<MorphShapeList> readMorphShape(MorphEdgeSink& sink, const GpuShapeData& shape, bool lineStyle2,
                                                 uint8_t wide = 0);
  // The records alone, one fill style and no lines, the non-zero rule.
  std::unique_ptr<ShapeMesh> readOutline(ShapeMeshBuilder& builder, const GpuShapeData& shape, uint8_t wide = 0);

 private:
  enum class End { kShape, kNewStyles, kRanOut };
  std::unique_ptr<FillStyle> readFillStyle(TagStream& s, const GpuShapeData& shape);
  std::unique_ptr<StrokeStyle> readLineStyle(TagStream& s, const GpuShapeData& shape, bool lineStyle2);
  bool readStyleArrays(TagStream& s, const GpuShapeData& shape, bool lineStyle2);
  std::unique_ptr<FillStyle> readMorphFillStyle(TagStream& s, const GpuShapeData& shape);
  std::unique_ptr<StrokeStyle> readMorphLineStyle(TagStream& s, const GpuShapeData& shape, bool lineStyle2);
  End readRecords(TagStream& s, ShapeMeshBuilder& builder, int32_t fillCount, int32_t lineCount, bool evenOdd,
                  uint8_t wide, int32_t length);

  // The style changes and move of a new-styles record, applied in the
  // group it starts.
  struct Carried {
    bool any = false, move = false;
    int32_t x = 0, y = 0, fill0 = -1, fill1 = -1, line = -1;
  };

  GpuShapeHost* host_;
  Carried carried_;
  std::vector<std::unique_ptr<FillStyle>> fills_;
  std::vector<std::unique_ptr<StrokeStyle>> lines_;
};

}  // namespace tq::gles
