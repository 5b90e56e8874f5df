// The seam through which text fields are painted: the text layer above
// registers a painter, and the stage asks it for the picture of every node
// whose character is an edit text (no text header enters this layer).
#pragma once

#include <cstdint>
#include <vector>

#include "geometry/geometry.h"
#include "render/raster/glyph_run.h"

namespace tq {

class CoreDisplayObject;
class DrawingList;
struct ColorTransformRecord;
namespace gles {
class GLRenderer;
}

// Glyphs a painter leaves out of a field's picture for the stage's
// rasterizer to draw over it as one glyph-run fill (kind 3 per channel,
// else kind 4): entries in target pixels holding their images or the
// sources `images` makes them from, which go back through `images` when
// the fill is released.
struct FieldGlyphRun {
  std::vector<GlyphEntry> glyphs;
  std::vector<GlyphSettings> settings;  // one for each glyph
  GlyphImageCache* images = nullptr;
  bool perChannel = false;

  FieldGlyphRun() = default;
  FieldGlyphRun(const FieldGlyphRun&) = delete;
  FieldGlyphRun& operator=(const FieldGlyphRun&) = delete;
  ~FieldGlyphRun() { handBack(); }

  // Gives every entry's image and source back and empties the run (for
  // glyphs that are not handed to a fill after all).
  void handBack() {
    for (GlyphEntry& e : glyphs) {
      if (images && e.image) images->release(e.image);
      if (images && e.source) images->dropSource(e.source);
    }
    glyphs.clear();
    settings.clear();
  }
};

class EditTextPainter {
 public:
  // The field's picture in the node's own twips for the device matrix
  // (twips to raster units at the given supersampling factor), appended to
  // out; the stage draws it as the node's content. Pixels the picture
  // names live in the node's fieldImage(). `visibleTop` and
  // `visibleBottom` are the raster rows (device units) the target and the
  // masks over the node (script masks, clip-depth layers) leave visible:
  // lines wholly outside them need no glyphs (top not below bottom: no
  // limit). False: nothing to draw.
  virtual bool fieldPicture(CoreDisplayObject* node, const MATRIX& device, int factor, int64_t visibleTop,
                            int64_t visibleBottom, DrawingList& out) = 0;
  // The same for a rasterizer that draws glyph-run fills: a painter may
  // put glyphs into `glyphs` instead of the picture (the stage fills them
  // over the picture). By default everything is in the picture.
  virtual bool fieldPictureAndGlyphs(CoreDisplayObject* node, const MATRIX& device, int factor, int64_t visibleTop,
                                     int64_t visibleBottom, DrawingList& out, FieldGlyphRun& glyphs) {
    return fieldPicture(node, device, factor, visibleTop, visibleBottom, out);
  }
  // The same for the GPU stage: a painter may leave device-font glyphs out
  // of the picture and keep them with the field, to be drawn over it by
  // drawFieldDeviceText each frame the picture is drawn (until the next
  // picture of either kind). By default everything is in the picture.
  virtual bool fieldPictureForGpu(CoreDisplayObject* node, const MATRIX& device, int factor, int64_t visibleTop,
                                  int64_t visibleBottom, DrawingList& out) {
    return fieldPicture(node, device, factor, visibleTop, visibleBottom, out);
  }
  // Draws what fieldPictureForGpu kept of the node's glyphs through the
  // renderer, in the node's colour transform.
  virtual void drawFieldDeviceText(CoreDisplayObject* node, gles::GLRenderer& gpu, int factor,
                                   const ColorTransformRecord& color) {}
  // Asked before the node's picture is reused: true when the visible rows
  // differ from those its picture was made for (the stage then makes it
  // again). A mask that moves changes them.
  virtual bool fieldRowsChanged(CoreDisplayObject* node, int64_t visibleTop, int64_t visibleBottom) { return false; }
  // The node's own twips the field may draw in (its box), empty when none.
  virtual SRECT fieldBounds(const CoreDisplayObject* node) = 0;
  // The node's own twips the field's picture covers: its box and any ink
  // of unclipped glyphs reaching past it. What the stage repaints and a
  // cached ancestor's image holds (hits keep to the box).
  virtual SRECT fieldInkBounds(const CoreDisplayObject* node) = 0;
  // Whether a field no script object wraps (one of a script-2 movie) is
  // a pointer target of its own: one that takes typing or a selection.
  // Other such fields let the pointer pass to what lies below.
  virtual bool fieldTakesPointer(const CoreDisplayObject* node) { return false; }

 protected:
  ~EditTextPainter() = default;
};

// One painter for the process (stateless; null: fields draw nothing).
void setEditTextPainter(EditTextPainter* painter);
EditTextPainter* editTextPainter();

}  // namespace tq
