// The seam through which static text is painted: the text layer above
// registers a painter that reads the glyph records and the defining
// movie's fonts, and the stage asks it for the picture of every node whose
// character is a static text (no text or movie header enters this layer).
#pragma once

namespace tq {

class CoreDisplayObject;
class DrawingList;

class StaticTextPainter {
 public:
  // The glyphs' outlines in the node's own twips, each record's colour
  // its fill, appended to out. False: nothing to draw (a damaged text has
  // put the player into its abort state).
  virtual bool staticTextPicture(const CoreDisplayObject* node, DrawingList& out) = 0;

 protected:
  ~StaticTextPainter() = default;
};

// One painter for the process (stateless; null: static text draws nothing).
void setStaticTextPainter(StaticTextPainter* painter);
StaticTextPainter* staticTextPainter();

}  // namespace tq
