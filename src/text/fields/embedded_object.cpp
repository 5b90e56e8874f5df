/*
 * Keeps a rich edit's embedded objects as a singly linked list threaded through the records, with
 * head and tail held on the edit. Text edits remove records or shift their character positions,
 * and the geometry functions turn a record's size, margins and top into a layout box for hit
 * testing or into pixel coordinates for placing. When content finishes loading, it is matched to a
 * record, which then either scales it to the given size or adopts its size and triggers a relayout
 * from the start.
 */
#include "text/fields/embedded_object.h"

#include <algorithm>
#include <cmath>

#include "text/fields/rich_edit.h"

namespace tq::text {

EmbeddedObject::~EmbeddedObject() {
  // The strings are the record's own; the display objects and the next
  // record belong to the list and the stage.
  source.clear();
  altText.clear();
  linkUrl.clear();
  linkTarget.clear();
  id.clear();
  hasId = false;
  next_ = nullptr;
  displayObject_ = nullptr;
  mask_ = nullptr;
}

// Tracing next_ lets the collector reach the rest of the chain from any record it visits.
bool EmbeddedObject::gcTrace(Collector* c, size_t) {
  displayObject_.trace(c);
  mask_.trace(c);
  next_.trace(c);
  return false;
}

EmbeddedObject* EmbeddedObject::make(Collector* c) { return new (c) EmbeddedObject(); }

EmbeddedObject* firstEmbeddedObject(const RichEdit& edit) {
  return static_cast<EmbeddedObject*>(edit.embeddedObjects.get());
}

int64_t embeddedObjectCount(const RichEdit& edit) {
  int64_t n = 0;
  for (EmbeddedObject* o = firstEmbeddedObject(edit); o; o = o->next()) ++n;
  return n;
}

void appendEmbeddedObject(RichEdit& edit, EmbeddedObject* object) {
  // The object becomes the new end, so it must not still be linked elsewhere: its old successors
  // would be cut off.
  object->next_ = nullptr;
  EmbeddedObject* head = firstEmbeddedObject(edit);
  if (!head) {
    edit.embeddedObjects = object;
    edit.embeddedObjectsTail = object;
    return;
  }
  // The tail keeps a long import linear; it is found again when unknown.
  auto* last = static_cast<EmbeddedObject*>(edit.embeddedObjectsTail.get());
  // A tail that has a successor is out of date; appending to it would drop the records after it,
  // so the walk restarts from the head.
  if (!last || last->next()) {
    last = head;
    while (last->next()) last = last->next();
  }
  last->next_ = object;
  edit.embeddedObjectsTail = object;
}

// Handles the half-open range [first, end). With first 2 and end 5, an object at 3 is unlinked and
// one at 7 moves to 4.
void removeEmbeddedObjects(RichEdit& edit, int64_t first, int64_t end) {
  if (first >= end) return;
  EmbeddedObject* previous = nullptr;
  for (EmbeddedObject* o = firstEmbeddedObject(edit); o;) {
    // Read before unlinking, which clears next_ and would end the walk early.
    EmbeddedObject* next = o->next();
    if (o->position >= first && o->position < end) {
      if (previous)
        previous->next_ = next;
      else
        edit.embeddedObjects = next;
      o->next_ = nullptr;
      edit.host()->embeddedObjectRemoved(o->displayObject(), o->mask());
    } else {
      if (o->position >= end) o->position -= end - first;
      previous = o;
    }
    o = next;
  }
  // The last kept record, or null once the list is empty.
  edit.embeddedObjectsTail = previous;
}

// An object exactly at the insertion point moves too, so it stays after the new text.
void shiftEmbeddedObjects(RichEdit& edit, int64_t at, int64_t count) {
  if (count <= 0) return;
  for (EmbeddedObject* o = firstEmbeddedObject(edit); o; o = o->next())
    if (o->position >= at) o->position += count;
}

EmbeddedObject* embeddedObjectWithId(const RichEdit& edit, const std::string& id) {
  for (EmbeddedObject* o = firstEmbeddedObject(edit); o; o = o->next())
    if (o->hasId && o->id == id) return o;
  return nullptr;
}

namespace {

// Clamps before narrowing, so an oversized value sticks at the int32 limit instead of wrapping.
int32_t saturate(int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

// Pixels to twips for the box, in 64 bits: markup may give INT32_MAX.
int32_t boxTwips(int32_t size, int32_t space) { return saturate(20 * int64_t(size) + 40 * int64_t(space)); }

}  // namespace

// The box includes the spacing on both sides: width 100 with hspace 5 gives 20 * 100 + 40 * 5 =
// 2200 twips before conversion to layout units.
ObjectBox embeddedObjectBox(RichEdit& edit, const EmbeddedObject& o) {
  const int32_t bw = edit.twipsToLayout(boxTwips(o.width, o.hspace), false);
  const int32_t bh = edit.twipsToLayout(boxTwips(o.height, o.vspace), true);
  ObjectBox b{};
  b.xMin = o.alignRight ? saturate(int64_t(edit.bounds[1]) - bw) : edit.bounds[0];
  b.xMax = saturate(int64_t(b.xMin) + bw);
  // Subtracting the height above the scroll position moves the box up as the text scrolls down.
  b.yMin = saturate(int64_t(edit.bounds[2]) + o.top - edit.heightAboveScroll());
  b.yMax = saturate(int64_t(b.yMin) + bh);
  return b;
}

// Edges don't count as hits, so a box of zero width or height is never found. Where boxes overlap,
// the earliest in the list wins.
EmbeddedObject* embeddedObjectAtPoint(RichEdit& edit, int32_t x, int32_t y) {
  for (EmbeddedObject* o = firstEmbeddedObject(edit); o; o = o->next()) {
    const ObjectBox b = embeddedObjectBox(edit, *o);
    if (x > b.xMin && x < b.xMax && y > b.yMin && y < b.yMax) return o;
  }
  return nullptr;
}

// An image file that hasn't loaded needs at least one given dimension; other objects need only a
// display object.
bool embeddedObjectPlaceable(const EmbeddedObject& o) {
  return o.displayObject() && (!o.isImageFile || o.loaded || o.width != 0 || o.height != 0);
}

// Takes r in twips and returns pixels. For version 9, r[0] = 40, r[1] = 4040, width 100, hspace 5
// and no side margin, right alignment gives 200 + 2 - 105 = 97.
int32_t embeddedObjectX(RichEdit& edit, const EmbeddedObject& o, const int32_t r[4]) {
  const bool v9 = edit.movieVersion() >= 9;
  int64_t x;
  if (o.alignRight) {
    x = v9 ? (int64_t(r[1]) - r[0]) / 20 + r[0] / 20 : (int64_t(r[1]) - r[0]) / 20 - 4;
    x -= int64_t(o.width) + o.hspace + o.sideMarginRight;
  } else {
    x = int64_t(o.hspace) + o.sideMarginLeft;
    if (v9) x += r[0] / 20 + 2;
  }
  return saturate(x);
}

int32_t embeddedObjectY(RichEdit& edit, const EmbeddedObject& o, const int32_t r[4], int32_t aboveScroll) {
  const int32_t unit = edit.twipsToLayout(2000, true);
  // Pixels per layout unit: 2000 twips are 100 pixels, so a converted value of 2000 gives 0.05.
  // The fallback of 1 avoids dividing by zero.
  const double k = unit != 0 ? 100.0 / unit : 1.0;
  // A negative argument asks for the edit's current scroll height.
  if (aboveScroll < 0) aboveScroll = edit.heightAboveScroll();
  double y = k * o.top + o.vspace - std::trunc(k * aboveScroll);
  if (edit.movieVersion() >= 9) {
    y += 2;
    // A nonzero r[2] replaces the 2 pixels just added, leaving a net offset of r[2] / 20.
    if (r[2] != 0) y += r[2] / 20 - 2;
  }
  return saturate(int64_t(std::clamp(y, double(INT32_MIN), double(INT32_MAX))));
}

ContentLoaded embeddedContentLoaded(RichEdit& edit, CoreDisplayObject* shown, const std::string& name, bool byId,
                                    int32_t w, int32_t h) {
  ContentLoaded out;
  if (!shown) return out;
  // The record's own display object first: two images may share an id.
  EmbeddedObject* record = nullptr;
  for (EmbeddedObject* o = firstEmbeddedObject(edit); o && !record; o = o->next())
    if (o->isImageFile && o->displayObject() == shown) record = o;
  // Matching by id prefers a record still waiting for its content; the first loaded one is used
  // only if none is waiting.
  if (!record && byId) {
    EmbeddedObject* loadedMatch = nullptr;
    for (EmbeddedObject* o = firstEmbeddedObject(edit); o && !record; o = o->next()) {
      if (!o->isImageFile || !o->hasId || o->id != name) continue;
      if (!o->loaded)
        record = o;
      else if (!loadedMatch)
        loadedMatch = o;
    }
    if (!record) record = loadedMatch;
  }
  if (!record) return out;
  record->setDisplayObject(shown);
  record->loaded = true;
  out.record = record;
  // Both dimensions must be given to keep the box; if either is zero, the content's size replaces
  // both. A width of 50 for content 200 wide gives a scale of 25 percent.
  if (record->width != 0 && record->height != 0) {
    out.shownWidth = record->width;
    out.shownHeight = record->height;
    // Content of no size (or a negative one) shows the given box unscaled
    // rather than flattened or mirrored.
    out.scaleX = w > 0 ? 100.0 * record->width / w : 100.0;
    out.scaleY = h > 0 ? 100.0 * record->height / h : 100.0;
    return out;
  }
  record->width = std::max(w, 0);
  record->height = std::max(h, 0);
  out.shownWidth = record->width;
  out.shownHeight = record->height;
  // The record's size has changed, so float indents and every record's flow state are reset before
  // the layout is redone.
  edit.clearFloatIndents();
  for (EmbeddedObject* o = firstEmbeddedObject(edit); o; o = o->next()) o->flowState = 0;
  edit.relayoutFrom(0, 0);
  out.relaidOut = true;
  return out;
}

}  // namespace tq::text
