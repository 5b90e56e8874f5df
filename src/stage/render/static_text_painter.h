// The seam through which static text is painted: the text layer above
// registers a painter that reads the glyph records and the defining
// movie's fonts, and the stage asks it for the picture of every node whose
// character is a static text (no text or movie header enters this layer).
#pragma once

#include "geometry/geometry.h"
#include "stage/render/edit_text_painter.h"

namespace tq {

class CoreDisplayObject;
class DrawingList;

class StaticTextPainter {
 public:
  // The glyphs' outlines in the node's own twips, each record's colour
  // its fill, appended to out. False: nothing to draw (a damaged text has
  // put the player into its abort state).
  virtual bool staticTextPicture(const CoreDisplayObject* node, DrawingList& out) = 0;
  // The same for a rasterizer that draws glyph-run fills, with the device
  // matrix (twips to raster units at `factor`): a painter may put glyphs
  // into `glyphs` instead of the picture. By default all are outlines.
  virtual bool staticTextPictureAndGlyphs(const CoreDisplayObject* node, const MATRIX& device, int factor,
                                          DrawingList& out, FieldGlyphRun& glyphs) {
    return staticTextPicture(node, out);
  }

 protected:
  ~StaticTextPainter() = default;
};

// One painter for the process (stateless; null: static text draws nothing).
void setStaticTextPainter(StaticTextPainter* painter);
StaticTextPainter* staticTextPainter();

}  // namespace tq
