#include "stage/list/display_node.h"

#include <algorithm>
#include <cstring>

#include "surface/image/bitmap_image.h"
#include "surface/image/text_field_bitmap_entry.h"
#include "gc/collector/collector.h"
#include "stage/list/display_list.h"
#include "stage/list/edit_text_field.h"
#include "render/bitmapdata/bitmap_data_core.h"
#include "render/drawing/drawing_list.h"
#include "render/raster/render_surface.h"
#include "render/shapes/edge_builder.h"

namespace tq {

namespace {
const ExtrasData kDefaultExtras{};
}  // namespace

CoreDisplayObject::CoreDisplayObject(Collector*, DisplayList* list) : list_(list) {}

CoreDisplayObject::~CoreDisplayObject() {
  // A finalizer: only native state is released (see the header).
  freeOwnRenderCache();
  RenderSurface::assignRef(renderSurface_, nullptr);
}

bool CoreDisplayObject::gcTrace(Collector* c, size_t) {
  scriptPeer_.trace(c);
  timeline_.trace(c);
  editField_.trace(c);
  nextSibling_.trace(c);
  firstChild_.trace(c);
  extras_.trace(c);
  childTable_.trace(c);
  cursor_.trace(c);
  parent_.trace(c);
  return false;
}

CoreDisplayObject* CoreDisplayObject::create(DisplayList& list) {
  return new (list.collector()) CoreDisplayObject(list.collector(), &list);
}

void CoreDisplayObject::setCharacter(const DisplayCharacterDef* def) {
  character_ = def;
  kind_ = def ? def->kind : -1;
}

GCTraceableObject* CoreDisplayObject::editField() {
  if (!editField_.get() && kind_ == DisplayCharacterDef::kEditText && !tornDown_)
    if (EditTextFieldFactory* f = editTextFieldFactory()) editField_ = f->makeField(*this);
  return editField_.get();
}

namespace {
bool sameLinearPart(const MATRIX& x, const MATRIX& y) {
  return x.a == y.a && x.b == y.b && x.c == y.c && x.d == y.d && x.mode == y.mode;
}
}  // namespace

void CoreDisplayObject::setMatrix(const MATRIX& m) {
  if (m == matrix_) return;
  if (!sameLinearPart(m, matrix_)) matrixFromCache = false;
  matrix_ = m;
  invalidate();
}

void CoreDisplayObject::setPlacementQuietly(const Placement& p) {
  parent_ = p.parent;
  if (!sameLinearPart(p.matrix, matrix_)) matrixFromCache = false;
  matrix_ = p.matrix;
  const ExtrasData& e = extras();
  if (std::memcmp(&e.colorTransform, &p.colorTransform, sizeof p.colorTransform) != 0)
    ensureExtras().data.colorTransform = p.colorTransform;
  if (e.blendMode != p.blendMode) ensureExtras().data.blendMode = p.blendMode;
}

const ExtrasData& CoreDisplayObject::extras() const {
  return extras_.get() ? extras_->data : kDefaultExtras;
}

DisplayExtras& CoreDisplayObject::ensureExtras() {
  if (!extras_.get()) extras_ = new (list_->collector()) DisplayExtras();
  return *extras_.get();
}

void CoreDisplayObject::setColorTransform(const ColorTransformRecord& ct) {
  const ColorTransformRecord& cur = extras().colorTransform;
  if (std::memcmp(&cur, &ct, sizeof ct) == 0) return;
  ensureExtras().data.colorTransform = ct;
  invalidate();
}

void CoreDisplayObject::setClipDepth(uint16_t d) {
  if (d == extras().clipDepth) return;
  ensureExtras().data.clipDepth = d;
}

void CoreDisplayObject::setRatio(uint16_t r) {
  if (r == extras().ratio) return;
  ensureExtras().data.ratio = r;
  freeRenderCache();
  markCachedImageStale();
  invalidate();
}

void CoreDisplayObject::setBlendMode(uint8_t m) {
  if (m == extras().blendMode) return;
  ensureExtras().data.blendMode = m;
  invalidate();
}

void CoreDisplayObject::setBlendShader(std::shared_ptr<NodeBlendShader> shader) {
  if (shader == extras().blendShader) return;
  ensureExtras().data.blendShader = std::move(shader);
  invalidate();
}

NodeFilterList::NodeFilterList() = default;
NodeFilterList::~NodeFilterList() = default;

void CoreDisplayObject::setCacheAsBitmap(bool on) {
  if (on == cacheAsBitmap()) return;
  on ? setFlags(kCacheRequested) : clearFlags(kCacheRequested);
  ++settingsSerial_;
  invalidate();
}

int CoreDisplayObject::filterCount() const { return filters_ ? int(filters_->filters.size()) : 0; }

void CoreDisplayObject::setFilters(std::unique_ptr<NodeFilterList> list) {
  if (list && list->filters.empty()) list.reset();
  const int n = list ? int(list->filters.size()) : 0;
  if (n == filterCount()) {
    bool same = true;
    for (int i = 0; i < n && same; ++i) same = list->filters[size_t(i)]->sameAs(*filters_->filters[size_t(i)]);
    if (same) return;
  }
  filters_ = std::move(list);
  ++settingsSerial_;
  invalidate();
}

void CoreDisplayObject::setOpaqueBackground(bool on, uint32_t rgb) {
  rgb &= 0xFFFFFF;
  if (!on) rgb = 0;
  if (on == hasOpaqueBackground() && rgb == opaqueBackground()) return;
  ExtrasData& e = ensureExtras().data;
  e.hasOpaqueBackground = on;
  e.opaqueBackground = rgb;
  ++settingsSerial_;
  invalidate();
}

void CoreDisplayObject::setScrollRect(bool on, int32_t x, int32_t y, int32_t width, int32_t height) {
  if (!on) x = y = width = height = 0;
  width = std::max(width, 0);
  height = std::max(height, 0);
  const ExtrasData& e = extras();
  if (on == e.hasScrollRect && x == e.scrollX && y == e.scrollY && width == e.scrollWidth && height == e.scrollHeight)
    return;
  // Moving the window over the content (same size) is no new setting: a
  // cached image may shift with it instead of being painted again.
  const bool originOnly = on && e.hasScrollRect && width == e.scrollWidth && height == e.scrollHeight;
  ExtrasData& d = ensureExtras().data;
  d.hasScrollRect = on;
  d.scrollX = x;
  d.scrollY = y;
  d.scrollWidth = width;
  d.scrollHeight = height;
  if (!originOnly) ++settingsSerial_;
  invalidate();
}

void CoreDisplayObject::setCacheMatrix(bool on, const MATRIX& m) {
  if (!on && !extras().hasCacheMatrix) return;
  ExtrasData& d = ensureExtras().data;
  d.hasCacheMatrix = on;
  d.cacheMatrix = on ? m : MATRIX{};
  ++settingsSerial_;
  invalidate();
}

void CoreDisplayObject::setThreeD(bool on) {
  if (on == isThreeD()) return;
  on ? setFlags(kThreeD) : clearFlags(kThreeD);
  if (on) list().noteThreeD();
  ++settingsSerial_;
  invalidate();
}

bool CoreDisplayObject::cachesAsSurface() const {
  // The extras read once (the stage's walks ask this of every node).
  const ExtrasData& e = extras();
  if (!(flags_ & (kCacheRequested | kThreeD)) && !filterCount() && !e.hasOpaqueBackground && !e.hasScrollRect)
    return false;
  return !e.clipDepth && !(flags_ & kIsMask);
}

void CoreDisplayObject::setSurfaceCache(std::unique_ptr<NodeSurfaceCache> cache) { surfaceCache_ = std::move(cache); }

void CoreDisplayObject::setScale9Grid(const SRECT& r) {
  if (r == extras().scale9Grid) return;
  ensureExtras().data.scale9Grid = r;
  freeRenderCache();
  markCachedImageStale();
  invalidate();
}

void CoreDisplayObject::setMask(CoreDisplayObject* maskee) {
  CoreDisplayObject* old = maskPartner();
  if (old == maskee) return;
  if (old) {
    // The old partner forgets this node (and a mask it had elsewhere stays).
    if (old->maskPartner() == this) old->extras_->maskPartner = nullptr;
    old->clearFlags(kIsMask);
    old->invalidate(kChanged | kMaskChanged);
    extras_->maskPartner = nullptr;
    clearFlags(kIsMask);
  }
  if (maskee) {
    if (CoreDisplayObject* prev = maskee->maskPartner()) prev->setMask(nullptr);
    ensureExtras().maskPartner = maskee;
    maskee->ensureExtras().maskPartner = this;
    setFlags(kIsMask);
    maskee->invalidate(kChanged | kMaskChanged);
  }
  invalidate(kChanged | kMaskChanged);
}

void CoreDisplayObject::invalidate(uint32_t bits) {
  flags_ |= bits | kChanged | kRegionModified;
  for (CoreDisplayObject* p = parent(); p; p = p->parent()) {
    if (p->flags_ & kDescendantChanged) break;
    p->flags_ |= kDescendantChanged;
  }
  if (stage_) stage_->markDisplayListChanged();
}

// A shown core's count and listener: its pixel changes redraw the node.
struct NodeBitmapSource final : BitmapDataListener {
  explicit NodeBitmapSource(CoreDisplayObject* n) : node(n) {}
  void bitmapChanged(BitmapDataCore*, const SRECT&) override { node->ownPictureChanged(); }
  CoreDisplayObject* node;
  std::unique_ptr<BitmapFillRef> ref;  // a Bitmap's core
};

// The tracked-memory record of a text field's image: a purge drops the
// render data naming the image, then the image, then this record.
struct NodeFieldImageRecord final : TextFieldSurfaceOwner {
  NodeFieldImageRecord(CoreDisplayObject* n, ResourceTracker* tracker, const BitmapImage& image)
      : node(n), entry(tracker, nullptr, this, image.byteSize()) {}
  void releaseSurface() override {
    CoreDisplayObject* n = node;
    n->freeOwnRenderCache();
    n->fieldImage().reset();
    n->fieldRecord_.reset();  // this object: nothing of it is used after
  }
  bool surfacePurgeForbidden() override { return false; }
  CoreDisplayObject* node;
  TextFieldBitmapEntry entry;
};

void CoreDisplayObject::trackFieldImage(ResourceTracker* tracker) {
  fieldRecord_.reset();
  if (!tracker || !fieldImage_) return;
  fieldRecord_ = std::make_unique<NodeFieldImageRecord>(this, tracker, *fieldImage_);
  fieldRecord_->entry.track();
}

TrackedResource* CoreDisplayObject::fieldImageRecord() const {
  return fieldRecord_ ? &fieldRecord_->entry : nullptr;
}

BitmapDataCore* CoreDisplayObject::bitmapSource() const {
  return bitmap_ && bitmap_->ref ? bitmap_->ref->bitmap() : nullptr;
}

BitmapDataListener* CoreDisplayObject::bitmapListener() {
  if (!bitmap_) bitmap_ = std::make_unique<NodeBitmapSource>(this);
  return bitmap_.get();
}

void CoreDisplayObject::setBitmapSource(BitmapDataCore* core) {
  if (core == bitmapSource()) return;
  bitmapListener();
  // The render data naming the old core's pixels go before our count of
  // it, which may be its last.
  freeOwnRenderCache();
  bitmap_->ref.reset();
  if (core) bitmap_->ref = std::make_unique<BitmapFillRef>(core, bitmap_.get(), nullptr);
  markCachedImageStale();
  invalidate(kChanged);
}

DrawingList& CoreDisplayObject::ensureDrawing() {
  if (!drawing_) drawing_ = std::make_unique<DrawingList>();
  return *drawing_;
}

void CoreDisplayObject::drawingChanged() { ownPictureChanged(); }

void CoreDisplayObject::ownPictureChanged() {
  freeOwnRenderCache();
  markCachedImageStale();
  invalidate(kChanged);
}

void CoreDisplayObject::invalidateDrawnBounds() {
  for (CoreDisplayObject* n = this; n; n = nextInTree(n, this)) {
    if ((n->flags_ & kDrawn) && n->renderSurface_) {
      n->renderSurface_->invalidateRect(n->drawnBounds_, true);
      // Images above it held what it drew (still linked to its parent).
      noteChangeToCaches(n->drawnBounds_);
    }
  }
}

void CoreDisplayObject::noteChangeToCaches(const SRECT& rect) const {
  if (rect.isEmpty()) return;
  for (const CoreDisplayObject* p = parent(); p; p = p->parent())
    if (p->surfaceCache_) p->surfaceCache_->noteChange(rect);
}

void CoreDisplayObject::setRenderSurface(RenderSurface* s) { RenderSurface::assignRef(renderSurface_, s); }

void CoreDisplayObject::setStageRoot(DisplayStage* stage, RenderSurface* surface) {
  // Every node of a subtree has its root's stage and surface (only this
  // walk sets them, always over a whole subtree): a root that has them
  // already has nothing below to change, so moving a deep subtree between
  // parents off the stage costs nothing per node.
  if (stage_ == stage && renderSurface_ == surface) return;
  // Render data are made for one surface's rasterizer: a node that moves to
  // another surface (or to none) drops them, so none outlives its surface.
  for (CoreDisplayObject* n = this; n; n = nextInTree(n, this)) {
    if (n->renderSurface_ != surface) n->freeRenderCache();
    n->stage_ = stage;
    n->setRenderSurface(surface);
  }
}

void CoreDisplayObject::attachToStage() {
  CoreDisplayObject* p = parent();
  setStageRoot(p ? p->stage_ : nullptr, p ? p->renderSurface_ : nullptr);
}

FillSource* CoreDisplayObject::addGlyphFill(int32_t& fillCounter, bool monochrome) {
  FillSource* f = newFillSourceInList(&fills_, nullptr);
  f->setKind(monochrome ? FillKind::GlyphRunPerChannel : FillKind::GlyphRun);
  f->blendMode = 1;
  f->color = ExpandedPixel{0, 255, 0, 255};
  f->orderKey = uint32_t(fillCounter) & 0xffff;
  ++fillCounter;
  return f;
}

Rasterizer* CoreDisplayObject::rasterizer() const {
  if (stage_)
    if (Rasterizer* r = stage_->drawingRasterizer()) return r;
  return renderSurface_ ? &renderSurface_->rasterizer() : nullptr;
}

void CoreDisplayObject::freeOwnRenderCache() {
  if (edges_) freeEdgeList(list_->shapeHost(), &edges_);
  if (fills_) freeFillSourceChain(&fills_);
  if (strokeLines_) strokeLines_->clear();
  if (HitDrawingLists* h = hitDrawing_.get()) {
    if (h->edges) freeEdgeList(list_->shapeHost(), &h->edges);
    if (h->fills) freeFillSourceChain(&h->fills);
    h->built = false;
  }
}

StrokeCentreLines& CoreDisplayObject::strokeCentreLines() {
  if (!strokeLines_) strokeLines_ = std::make_unique<StrokeCentreLines>();
  return *strokeLines_;
}

CoreDisplayObject::HitDrawingLists& CoreDisplayObject::ensureHitDrawingLists() {
  if (!hitDrawing_) hitDrawing_ = std::make_unique<HitDrawingLists>();
  return *hitDrawing_;
}

void CoreDisplayObject::freeRenderCache() {
  freeOwnRenderCache();
  // Not in freeOwnRenderCache: finalizers call that and touch no collected
  // object. The hit-test objects give their lists back now, while the
  // list and its shape host exist; they are finalized later with nothing.
  if (extras_.get()) {
    if (CoreDisplayObject* holder = extras_->hitStates.get()) {
      for (CoreDisplayObject* t = holder->firstChild(); t; t = t->nextSibling()) t->freeOwnRenderCache();
      extras_->hitStates = nullptr;
    }
  }
  // A script button's state objects hold lists while off the list too:
  // the hit walk draws the hit-test one in the button's place, and a state
  // shown before keeps what it drew. They give them back now as well (at
  // teardown the collector finalizes them after the shape host has gone).
  if (kind_ == DisplayCharacterDef::kButton && hasButtonStateObjects()) {
    for (int slot = 0; slot < 4; ++slot) {
      CoreDisplayObject* t = buttonStateObject(slot);
      if (!t || t == this || t->isAncestorOf(this)) continue;
      for (CoreDisplayObject* n = t; n; n = nextInTree(n, t)) n->freeOwnRenderCache();
    }
  }
  DisplayEventSink* events = list_->events();
  if (kind_ != DisplayCharacterDef::kButton || !character_ || !events) return;
  // Buttons whose targets name each other, themselves or their ancestors
  // would repeat the walk forever: every node freed here is marked and
  // kept in a collected list (on the stack), visited once, unmarked at the
  // end. Buttons met on the way follow their own targets in the same walk.
  Collector* c = list_->collector();
  ChildTable* seen = new (c) ChildTable(c);
  ChildTable* work = new (c) ChildTable(c);
  auto visit = [&](CoreDisplayObject* n) {
    if (n->cacheWalkMark_) return;
    n->cacheWalkMark_ = true;
    seen->children.add(n);
    if (n != this) n->freeOwnRenderCache();
    if (n->kind_ == DisplayCharacterDef::kButton && n->character_) work->children.add(n);
  };
  visit(this);
  while (work->children.length()) {
    CoreDisplayObject* b = work->children.removeLast();
    CoreDisplayObject* t = events->buttonStateTarget(b);
    if (!t) continue;
    if (t == b || t->isAncestorOf(b)) {
      visit(t);
    } else {
      for (CoreDisplayObject* n = t; n; n = nextInTree(n, t)) visit(n);
    }
  }
  for (uint32_t i = 0; i < seen->children.length(); ++i) seen->children.get(i)->cacheWalkMark_ = false;
}

void CoreDisplayObject::setButtonStateObject(int slot, CoreDisplayObject* object) {
  if (slot < 0 || slot >= 4) return;
  if (!object && !extras_) return;
  DisplayExtras& e = ensureExtras();
  e.buttonStates[slot] = object;
  e.stateObjectsGiven = true;
  // The hit walk measures the hit-test object again.
  if (stage_) stage_->markDisplayListChanged();
}

bool CoreDisplayObject::hasButtonStateObjects() const { return extras_ && extras_->stateObjectsGiven; }

void CoreDisplayObject::freeRenderCacheTree() {
  for (CoreDisplayObject* n = this; n; n = nextInTree(n, this)) {
    n->freeRenderCache();
    n->surfaceCache_.reset();
  }
}

void CoreDisplayObject::rebuildChildTable() {
  if (!childTable_.get()) childTable_ = new (list_->collector()) ChildTable(list_->collector());
  PointerList<CoreDisplayObject>& t = childTable_->children;
  t.clear();
  for (CoreDisplayObject* c = firstChild(); c; c = c->nextSibling()) {
    const TableEntry e = tableEntryOf(c);
    if (e == TableEntry::kEndsTable) break;
    if (e == TableEntry::kListed) t.add(c);
  }
  childCount_ = t.length();
  flags_ &= ~kChildTableStale;
}

CoreDisplayObject::TableEntry CoreDisplayObject::tableEntryOf(CoreDisplayObject* c) const {
  DisplayEventSink* events = list_->events();
  if (events && c->scriptPeer() && events->isPlatformView(c)) return TableEntry::kEndsTable;
  // A flagged video stays out for movies of version 13 on, and without a
  // movie to ask (this list's version stands for the timeline's movie).
  const DisplayCharacterDef* d = c->character();
  if (d && d->kind == DisplayCharacterDef::kVideo && (d->definitionFlags & 0x40) && list_->version() >= 13)
    return TableEntry::kLeftOut;
  return TableEntry::kListed;
}

void CoreDisplayObject::childLinkedLast(const CoreDisplayObject* prev, CoreDisplayObject* child) {
  if (!childTableStale()) {
    PointerList<CoreDisplayObject>& t = childTable_->children;
    // The table ends with the child before it (or is empty with no child
    // before it), so the rebuild would list it exactly when it is listed.
    const bool follows = prev ? t.length() && t.get(t.length() - 1) == prev : t.length() == 0;
    if (follows && tableEntryOf(child) == TableEntry::kListed) {
      t.add(child);
      childCount_ = t.length();
      return;
    }
  }
  markChildTableStale();
}

void CoreDisplayObject::childUnlinked(const CoreDisplayObject* child) {
  if (!childTableStale()) {
    PointerList<CoreDisplayObject>& t = childTable_->children;
    if (t.length() && t.get(t.length() - 1) == child) {
      t.removeLast();
      childCount_ = t.length();
      return;
    }
  }
  flags_ |= kChildTableStale;
}

uint32_t CoreDisplayObject::numChildren() {
  if (childTableStale()) rebuildChildTable();
  return childCount_;
}

CoreDisplayObject* CoreDisplayObject::childAt(uint32_t index) {
  if (childTableStale()) rebuildChildTable();
  return index < childCount_ ? childTable_->children.get(index) : nullptr;
}

CoreDisplayObject* CoreDisplayObject::nextInTree(CoreDisplayObject* n, const CoreDisplayObject* root, bool descend) {
  if (descend && n->firstChild()) return n->firstChild();
  while (n && n != root) {
    if (CoreDisplayObject* s = n->nextSibling()) return s;
    n = n->parent();
  }
  return nullptr;
}

bool CoreDisplayObject::isAncestorOf(const CoreDisplayObject* n) const {
  for (; n; n = n->parent())
    if (n == this) return true;
  return false;
}

void CoreDisplayObject::linkAfter(CoreDisplayObject* prev, CoreDisplayObject* child) {
  if (prev) {
    child->nextSibling_ = prev->nextSibling();
    prev->nextSibling_ = child;
  } else {
    child->nextSibling_ = firstChild();
    firstChild_ = child;
  }
  child->parent_ = this;
  child->flags_ &= ~kDetached;
}

bool CoreDisplayObject::unlink(CoreDisplayObject* child) {
  CoreDisplayObject* prev = nullptr;
  CoreDisplayObject* c = firstChild();
  while (c && c != child) {
    prev = c;
    c = c->nextSibling();
  }
  if (!c) return false;
  if (prev) prev->nextSibling_ = c->nextSibling();
  else firstChild_ = c->nextSibling();
  if (cursor_.get() == c) cursor_ = prev;
  c->nextSibling_ = nullptr;
  return true;
}

CoreDisplayObject* CoreDisplayObject::lastChildBelow(int32_t depth) {
  CoreDisplayObject* start = cursor_.get();
  // The cursor is only a hint: it must still be a child below the depth.
  if (!start || start->parent() != this || start->depth_ >= depth) start = nullptr;
  CoreDisplayObject* prev = start;
  for (CoreDisplayObject* c = start ? start->nextSibling() : firstChild(); c && c->depth_ < depth;
       c = c->nextSibling())
    prev = c;
  return prev;
}

void CoreDisplayObject::destroy() {
  if (tornDown_) return;
  if (kind_ == DisplayCharacterDef::kEditText && editField_.get()) editFieldsLeaving(this);
  tornDown_ = true;
  if (CoreDisplayObject* p = maskPartner()) {
    if (p->maskPartner() == this) {
      p->extras_->maskPartner = nullptr;
      p->clearFlags(kIsMask);
    }
    extras_->maskPartner = nullptr;
  }
  freeRenderCache();
  surfaceCache_.reset();
  list_->removeAllChildren(this);
  RenderSurface::assignRef(renderSurface_, nullptr);
  stage_ = nullptr;
}

// ---- the node as the shape layer's target ----

ShapeHost& CoreDisplayObject::NodeShapeTarget::host() { return node_->list_->shapeHost(); }
CharacterLookup* CoreDisplayObject::NodeShapeTarget::characters() {
  if (node_->character_ && node_->character_->characters) return node_->character_->characters;
  return node_->list_->characters();
}
int CoreDisplayObject::NodeShapeTarget::definingVersion() {
  return node_->character_ ? node_->character_->version : node_->list_->version();
}
int32_t CoreDisplayObject::NodeShapeTarget::ratio() {
  return node_->morphPosition();
}
bool CoreDisplayObject::NodeShapeTarget::outlineCapture() {
  return node_->stage_ && node_->stage_->outlineCapture();
}
int CoreDisplayObject::NodeShapeTarget::stageFactor() { return node_->stage_ ? node_->stage_->factor() : 4; }

}  // namespace tq
