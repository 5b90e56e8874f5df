// Inline images of HTML text: the record an img tag leaves beside its
// placeholder cell, the field's list of them (`RichEdit::embeddedObjects`),
// their boxes in the text and the pixel position of the display object
// that shows each, and what happens when loaded content reports its size.
//
// The record is collected and exactly traced. It owns its strings only:
// destroying it never frees the display objects it refers to nor the next
// record, so the list's other records and the images on stage stay alive.
// Every store of `next`, `displayObject`, `mask` and the list head goes
// through the write barrier.
//
// Making the display objects (a library symbol, a loader child), their
// masks and their removal from the display list are the player's; the host
// hears of a record leaving the text (`RichEditHost::embeddedObjectRemoved`).
#pragma once

#include <cstdint>
#include <string>

#include "gc/collector/gc_bases.h"
#include "gc/collector/gc_object.h"

namespace tq {
class CoreDisplayObject;
}

namespace tq::text {

class RichEdit;

class EmbeddedObject final : public GCTraceableObject {
 public:
  ~EmbeddedObject() override;
  bool gcTrace(Collector* c, size_t cursor) override;

  int64_t position = 0;  // text index of the placeholder cell
  std::string source;    // the src text (never empty: no record without one)
  // Loaded by URL: the source names a picture file (or a library symbol
  // lookup failed and it is tried as a file).
  bool isImageFile = false;
  bool loaded = false;  // the loaded content has reported its size
  int32_t width = 0, height = 0;  // pixels; 0 = not given
  std::string altText;
  std::string linkUrl, linkTarget;  // of the link the image sits in
  bool alignRight = false;
  int32_t hspace = 8, vspace = 8;
  bool checkPolicyFile = false;
  // Kept by the placement: layout units from the top of the text; 0 not
  // placed or done, 1 waiting below another image, 2 beside the text being
  // laid out; the paragraph's margin on the image's side (pixels).
  int32_t top = 0, flowState = 0, sideMarginLeft = 0, sideMarginRight = 0;
  bool atTextStart = false;  // no text and no image came before it
  // The id attribute, or the display object's instance name once made.
  std::string id;
  bool hasId = false;
  std::string imageTag;  // the tag's text as the export writes it back

  CoreDisplayObject* displayObject() const { return displayObject_.get(); }
  CoreDisplayObject* mask() const { return mask_.get(); }
  EmbeddedObject* next() const { return next_.get(); }
  void setDisplayObject(CoreDisplayObject* d) { displayObject_ = d; }
  void setMask(CoreDisplayObject* m) { mask_ = m; }

  static EmbeddedObject* make(Collector* c);

 private:
  friend void appendEmbeddedObject(RichEdit& edit, EmbeddedObject* object);
  friend void removeEmbeddedObjects(RichEdit& edit, int64_t first, int64_t end);
  GCMember<CoreDisplayObject> displayObject_;
  GCMember<CoreDisplayObject> mask_;
  GCMember<EmbeddedObject> next_;
};

// The list in tag order.
EmbeddedObject* firstEmbeddedObject(const RichEdit& edit);
int64_t embeddedObjectCount(const RichEdit& edit);
void appendEmbeddedObject(RichEdit& edit, EmbeddedObject* object);
// For the deletion of cells first..end-1: records anchored there leave the
// list (the host hears of each); later ones move back by end - first.
void removeEmbeddedObjects(RichEdit& edit, int64_t first, int64_t end);
// Text of `count` cells written at `at`: records from there on move on.
void shiftEmbeddedObjects(RichEdit& edit, int64_t at, int64_t count);
// The record whose id is `id` (the first in list order); null when none.
EmbeddedObject* embeddedObjectWithId(const RichEdit& edit, const std::string& id);

// The box of an object in layout units relative to the field: bw = 20 x
// width + 40 x hspace twips, bh = 20 x height + 40 x vspace twips; at the
// left edge of the text area (its right edge less bw for a right-aligned
// one) and `top` below the top, less the height scrolled off.
struct ObjectBox {
  int32_t xMin, yMin, xMax, yMax;
};
ObjectBox embeddedObjectBox(RichEdit& edit, const EmbeddedObject& object);
// The first object whose box strictly holds the point (borders excluded).
EmbeddedObject* embeddedObjectAtPoint(RichEdit& edit, int32_t x, int32_t y);

// Whether the display object is positioned at all: it has one, and it is
// no picture file, or its content came, or it has a width or a height.
bool embeddedObjectPlaceable(const EmbeddedObject& object);
// The display object's position in pixels (its x and y properties):
// `rectTwips` is the field's rectangle (xMin, xMax, yMin, yMax) in twips;
// `aboveScroll` the layout height of the lines above the first shown
// (-1: the field's current one).
int32_t embeddedObjectX(RichEdit& edit, const EmbeddedObject& object, const int32_t rectTwips[4]);
int32_t embeddedObjectY(RichEdit& edit, const EmbeddedObject& object, const int32_t rectTwips[4],
                        int32_t aboveScroll = -1);

// Loaded content of size w x h pixels arrived in `shown`. The record is the
// one whose display object it is; only a movie loaded into a placeholder
// clip of an older movie (`byId`), which stands in a clip of its own, is
// matched by id, against `name`, preferring a record not loaded yet. When
// both a width and a height were given the content is drawn at that size:
// scaled by 100 x given / content percent, or at 100 % when the content
// size is 0 or less; the text keeps its layout. Otherwise the content's
// size becomes the record's (negative sizes count as 0), the float indents
// and flow states are reset and the text is laid out again from line 0.
struct ContentLoaded {
  EmbeddedObject* record = nullptr;  // null: nothing matched, nothing done
  int32_t shownWidth = 0, shownHeight = 0;  // pixels: the box drawn into the clip
  double scaleX = 100, scaleY = 100;        // percent
  bool relaidOut = false;
};
ContentLoaded embeddedContentLoaded(RichEdit& edit, CoreDisplayObject* shown, const std::string& name, bool byId,
                                    int32_t w, int32_t h);

}  // namespace tq::text
