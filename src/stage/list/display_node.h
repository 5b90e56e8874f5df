// CoreDisplayObject: the display-list node. Every visible thing is one node,
// placed by the timeline at a depth or linked by the container operations,
// drawn by the stage's render pass and bound to at most one script object
// (its event dispatcher). Rarely written state lives in DisplayExtras,
// created on first write; a node without one reads the shared defaults.
//
// Nodes are collected objects: links are GCMembers (barriered), the script
// peer is held strongly. A node's finalizer touches no other collected
// object: a partner that still points at a dying node would keep it alive,
// so whatever it linked to dies in the same collection or no longer links
// back. Explicit teardown (destroy) unlinks the mask partner.
//
// Walks of a subtree follow the parent, first-child and next-sibling links
// (no recursion, no stack): nesting 10^5 deep costs nothing extra.
//
// The node draws shapes through the shape layer: shapeTarget() is the
// node's ShapeTarget (edge and fill lists freed by freeRenderCache).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "gc/collector/gc_bases.h"
#include "gc/collector/gc_object.h"
#include "gc/lists/managed_lists.h"
#include "geometry/geometry.h"
#include "stage/list/character_def.h"
#include "render/pixels/color_transform.h"
#include "render/raster/stroke_lines.h"
#include "render/shapes/shape_host.h"

namespace tq {

class BitmapImage;
class BitmapDataCore;
class BitmapDataListener;
class DrawingList;
struct NodeBitmapSource;
struct NodeFieldImageRecord;
class ResourceTracker;
class TrackedResource;

class CoreDisplayObject;
class DisplayList;
class RenderSurface;
class Rasterizer;
class SurfaceFilter;
class BlendShaderSet;

// A blend shader's contexts (blend mode 15): the set the rasterizer runs
// for each thread, made and freed by the script layer's shader.
class NodeBlendShader {
 public:
  virtual ~NodeBlendShader() = default;
  virtual BlendShaderSet* contexts() = 0;
};

// What the stage's render pass keeps for a node drawn through a cached
// surface (stage/render fills it: the painted image, the filtered image and
// the geometry they were made for). The node owns it; dropping it only
// costs a repaint.
class NodeSurfaceCache {
 public:
  virtual ~NodeSurfaceCache() = default;
  // Something below the node changed there (raster units of the node's
  // render surface): the image's own record of what to paint again.
  virtual void noteChange(const SRECT&) {}
  // The node's own picture changed (not only its place or colour): the
  // image is painted whole again.
  virtual void pictureChanged() {}
};

// A node's bitmap filters, in file or script order (the surface filters of
// render/raster: the player fills them over its bitmap filters).
struct NodeFilterList {
  NodeFilterList();
  ~NodeFilterList();
  NodeFilterList(const NodeFilterList&) = delete;
  NodeFilterList& operator=(const NodeFilterList&) = delete;
  std::vector<std::unique_ptr<SurfaceFilter>> filters;
};

// The stage a node draws on, as the list sees it (the stage root fills it).
class DisplayStage {
 public:
  virtual void markDisplayListChanged() = 0;
  virtual RenderSurface* mainSurface() = 0;
  // The stage forgets a removed object (trackers, hit cache).
  virtual void forgetObject(CoreDisplayObject*) {}
  virtual bool outlineCapture() { return false; }
  // The stage rasterizer's supersampling factor.
  virtual int factor() = 0;
  // The view matrix: stage twips to raster units.
  virtual MATRIX viewMatrix() { return MATRIX{}; }
  // While the stage paints into another target than its surface (a cached
  // image), the rasterizer that paints there: shapes prepare their fills
  // for it. Null otherwise.
  virtual Rasterizer* drawingRasterizer() { return nullptr; }

 protected:
  ~DisplayStage() = default;
};

// The display-list events, sent by the list's operations to the node's
// script peer. The event layer fills it; it makes an event only when
// somebody on the path listens, and keeps listener exceptions to itself.
class DisplayEventSink {
 public:
  // "removed" (bubbling), then "removedFromStage" to the subtree when onStage.
  virtual void removed(CoreDisplayObject* node, bool onStage) = 0;
  // "added" (bubbling), then "addedToStage" to the subtree when onStage.
  virtual void added(CoreDisplayObject* node, bool onStage) = 0;
  // The timeline took a named child with a script peer out of `parent`:
  // the parent's script object no longer names it (nothing here).
  virtual void namedChildRemoved(CoreDisplayObject* parent, CoreDisplayObject* child) {}
  // Whether the node's script object stands for a platform view (a native
  // text field or web view): it and every later sibling stay out of the
  // child table that script indexes.
  virtual bool isPlatformView(const CoreDisplayObject*) { return false; }
  // The display object a button's script peer names as its current state
  // target, or null (no button layer yet: none).
  virtual CoreDisplayObject* buttonStateTarget(const CoreDisplayObject* button) { return nullptr; }

 protected:
  ~DisplayEventSink() = default;
};

// Error numbers the container operations answer; the natives raise them.
enum DisplayError : int {
  kDisplayOk = 0,
  kErrorIndexOutOfBounds = 2006,  // RangeError
  kErrorNullParameter = 2007,     // TypeError
  kErrorChildOfItself = 2024,     // ArgumentError
  kErrorNotAChild = 2025,         // ArgumentError
  kErrorRecursionOverflow = 2094,  // Error
  kErrorChildOfDescendant = 2150,  // ArgumentError
  kErrorStageAsChild = 3783,       // ArgumentError
};

// Rarely written state of a node (plain data; the partner link is in
// DisplayExtras).
struct ExtrasData {
  ColorTransformRecord colorTransform;
  SRECT scale9Grid;
  int32_t tabIndex = -1;
  // Script-2 `_lockroot`: "_root" below the node names the node.
  bool locksRoot = false;
  // The display flag word script-2 code sets bits of (bit 3 through the
  // movie clips' native 503); the player keeps it for the node and reads
  // no bit of it yet.
  uint32_t scriptDisplayFlags = 0;
  uint32_t focusRectFlags = 2;  // unset
  uint16_t clipDepth = 0;
  uint8_t blendMode = 1;
  uint16_t ratio = 0;
  // The opaque background of a cached surface (0xRRGGBB), when set.
  bool hasOpaqueBackground = false;
  uint32_t opaqueBackground = 0;
  // The scroll rectangle (twips: the content's x, y shown at the origin,
  // width and height), when set.
  bool hasScrollRect = false;
  int32_t scrollX = 0, scrollY = 0, scrollWidth = 0, scrollHeight = 0;
  // The matrix a cached image is painted through (translation in twips),
  // when set.
  bool hasCacheMatrix = false;
  MATRIX cacheMatrix;
  // The blend shader the node is drawn with in blend mode 15 (none: the
  // mode blends normally).
  std::shared_ptr<NodeBlendShader> blendShader;
  // The encoded value a script-3 placement carried after its fields (place
  // object 4), kept until the object's script object is made: that step
  // decodes it into the object's metaData and empties it.
  std::vector<uint8_t> placementData;
  // A static text's selection as a text snapshot made it: one byte a
  // character (non-zero: selected; empty: none) and the highlight's colour
  // (ARGB), drawn under the glyphs.
  std::vector<uint8_t> staticTextSelection;
  uint32_t staticTextSelectColor = 0xFFFFFF00u;
};

// The stage's hit walk keeps, for a container with many children, their
// hit bounds side by side in one array (valid for one hit epoch), so a walk
// passes by the children away from its point without visiting each.
class HitIndex final : public GCTraceableObject {
 public:
  explicit HitIndex(Collector* c) : children(c, 16) {}
  bool gcTrace(Collector* c, size_t) override {
    children.trace(c);
    return false;
  }
  PointerList<CoreDisplayObject> children;  // in list order
  std::vector<SRECT> bounds;                // empty: always visited (clip layers)
  uint32_t stamp = 0;
};

class DisplayExtras final : public GCTraceableObject {
 public:
  bool gcTrace(Collector* c, size_t) override {
    maskPartner.trace(c);
    hitStates.trace(c);
    hitIndex.trace(c);
    for (GCMember<CoreDisplayObject>& s : buttonStates) s.trace(c);
    script2Object.trace(c);
    return false;
  }
  ExtrasData data;
  // The script-2 object of a node that has no timeline of its own to hold
  // it (a button), made on first need; it names the node back.
  GCMember<GCTraceableObject> script2Object;
  GCMember<CoreDisplayObject> maskPartner;
  // A timeline button's hit-test objects (children of a holder node that
  // is on no stage), made by the stage's hit walk on first use and dropped
  // with the button's render cache.
  GCMember<CoreDisplayObject> hitStates;
  GCMember<HitIndex> hitIndex;
  // A script-made button's state objects (up, over, down, hit test): shown
  // as the button's one child while their state shows, the hit-test one
  // measured in the button's place. Timeline buttons draw their records
  // instead and keep these empty.
  GCMember<CoreDisplayObject> buttonStates[4];
  bool stateObjectsGiven = false;  // once set, the button shows them (null: nothing)
};

// The lazily built index of a container's children (script index access).
class ChildTable final : public GCTraceableObject {
 public:
  explicit ChildTable(Collector* c) : children(c, 2) {}
  bool gcTrace(Collector* c, size_t) override {
    children.trace(c);
    return false;
  }
  PointerList<CoreDisplayObject> children;
};

class CoreDisplayObject final : public GCTraceableObject {
 public:
  // Flags (bits of flags()).
  enum Flag : uint32_t {
    kChanged = 0x1,
    kDescendantChanged = 0x2,
    kScriptOwned = 0x4,  // taken over by script
    kDrawn = 0x8,        // drawnBounds is valid on the surface
    kVisible = 0x10,
    kRemovingAtDepth = 0x40,
    kPlaceFlag80 = 0x80,
    kIsMask = 0x200,
    kCacheRequested = 0x400,
    kChildTableStale = 0x800,
    kVisibleSet = 0x1000,
    kDetached = 0x20000,
    kPlacementChanged = 0x40000,
    kAutoNamed = 0x80000,
    kOwnsCharacter = 0x200000,
    kLoadedMovie = 0x400000,
    // Script-2 clip initialisation: done once (a seek's new children are
    // offered again), the object's own run-its-first-frame-at-placement
    // request, and the mark of an initialisation run in progress (the
    // object and, for the outermost run, its ancestors).
    kClipInitialised = 0x800000,
    kClipInitRunning = 0x1000000,
    kClipRunsFirstFrame = 0x2000000,
    // Moved (a placement's new matrix), as opposed to a changed look.
    kPositionChanged = 0x100000,
    // Only the pixels of a script bitmap's display changed: the stage
    // repaints the bitmap's changed rectangle, not the whole object.
    kBitmapPixelsChanged = 0x8000000,
    kRemoveChildBusy = 0x10000000,
    kMaskChanged = 0x20000000,
    // Being drawn into a bitmap (stage/render's subtree draw).
    kBeingDrawn = 0x4000,
    // Placed by a 3D transform: drawn through a cached image projected by
    // the stage (the transform itself lives with the script object).
    kThreeD = 0x40000000,
    // Changed since the stage last reported the object's region to a
    // profiler (set with kChanged; the stage's update pass clears it
    // once the region went out).
    kRegionModified = 0x10000,
  };
  // The render layer keeps marks of its own in this word (the shape
  // target's flags): they must not share a bit with the node's.
  static constexpr uint32_t kOwnFlags = kChanged | kDescendantChanged | kScriptOwned | kDrawn | kVisible
      | kRemovingAtDepth | kPlaceFlag80 | kIsMask | kCacheRequested | kChildTableStale | kVisibleSet
      | kDetached | kPlacementChanged | kAutoNamed | kOwnsCharacter | kLoadedMovie | kClipInitialised
      | kClipInitRunning | kClipRunsFirstFrame | kPositionChanged | kBitmapPixelsChanged | kRemoveChildBusy
      | kMaskChanged | kBeingDrawn | kThreeD | kRegionModified;
  static_assert((kOwnFlags & (kGeometryOnlyFlag | kStrokeLinesFlag)) == 0,
                "a render-layer node flag shares a bit with the node's own");

  static constexpr int32_t kScriptDepth = -61440;

  CoreDisplayObject(Collector* c, DisplayList* list);
  ~CoreDisplayObject() override;
  bool gcTrace(Collector* c, size_t) override;

  static CoreDisplayObject* create(DisplayList& list);

  DisplayList& list() const { return *list_; }
  CoreDisplayObject* parent() const { return parent_.get(); }
  CoreDisplayObject* nextSibling() const { return nextSibling_.get(); }
  CoreDisplayObject* firstChild() const { return firstChild_.get(); }
  const DisplayCharacterDef* character() const { return character_; }
  void setCharacter(const DisplayCharacterDef* def);
  int32_t kind() const { return kind_; }
  int32_t depth() const { return depth_; }
  void setDepth(int32_t d) { depth_ = d; }
  uint32_t flags() const { return flags_; }
  uint32_t& flagsRef() { return flags_; }
  void setFlags(uint32_t bits) { flags_ |= bits; }
  void clearFlags(uint32_t bits) { flags_ &= ~bits; }
  bool visible() const { return flags_ & kVisible; }
  bool runsFirstFrame() const { return flags_ & kClipRunsFirstFrame; }
  void setRunsFirstFrame(bool on) { on ? setFlags(kClipRunsFirstFrame) : clearFlags(kClipRunsFirstFrame); }
  const std::string& name() const { return name_; }
  void setName(std::string n) { name_ = std::move(n); }
  const MATRIX& matrix() const { return matrix_; }
  void setMatrix(const MATRIX& m);
  // Moves the node to `twips` on one axis (0 x, 1 y), invalidated with
  // `bits` (by default as moved, kPositionChanged); the rest of the matrix
  // stays. False, and nothing changes, when it is there already.
  bool setTranslation(int axis, int32_t twips, uint32_t bits = kChanged | kPositionChanged) {
    int32_t& slot = axis == 0 ? matrix_.tx : matrix_.ty;
    if (slot == twips) return false;
    slot = twips;
    invalidate(bits);
    return true;
  }
  bool tornDown() const { return tornDown_; }

  // The script object standing for this node, held strongly (script-made
  // and placed objects live as long as their node). The script layer sets
  // it when it binds the two; the object knows its node through its event
  // dispatcher (the events layer's dispatcherOf finds that from the node).
  GCTraceableObject* scriptPeer() const { return scriptPeer_.get(); }
  void setScriptPeer(GCTraceableObject* peer) { scriptPeer_ = peer; }
  // The script layer's marks for its frame queues (queued for
  // construction, constructed, marked in a pass, a subtree boundary):
  // a word of their own, since the node's flag word has no bits to spare.
  // The bits are the queues' (player/script's queued work).
  uint32_t& scriptWorkFlags() { return scriptWork_; }
  uint32_t scriptWorkFlags() const { return scriptWork_; }
  // A placed sprite's own timeline (the timeline layer's object, kept alive
  // by this node); null for other nodes.
  GCFinalizedObject* timeline() const { return timeline_.get(); }
  void setTimeline(GCFinalizedObject* t) { timeline_ = t; }

  // ---- text fields ----
  // The field of an edit-text node (the text layer's object, made through
  // the registered factory on first use or at placement); null for other
  // nodes or without a factory.
  GCTraceableObject* editField();
  GCTraceableObject* editFieldIfMade() const { return editField_.get(); }
  // Forgets the field, so that the next use makes one from the node's
  // (new) character.
  void dropEditField() { editField_ = nullptr; }

  // ---- the bitmap draw's placement ----
  // The subtree draw takes the node out of its place for the duration: its
  // parent link, matrix, colour transform and blend mode are read and put
  // back as they were, with no change marks (nothing on the stage moved).
  struct Placement {
    CoreDisplayObject* parent = nullptr;
    MATRIX matrix;
    ColorTransformRecord colorTransform;
    uint8_t blendMode = 1;
  };
  Placement placement() const { return {parent(), matrix_, colorTransform(), blendMode()}; }
  void setPlacementQuietly(const Placement& p);

  // ---- extras ----
  const ExtrasData& extras() const;
  DisplayExtras& ensureExtras();
  bool hasOwnExtras() const { return extras_.get() != nullptr; }
  const ColorTransformRecord& colorTransform() const { return extras().colorTransform; }
  void setColorTransform(const ColorTransformRecord& ct);
  uint16_t clipDepth() const { return extras().clipDepth; }
  void setClipDepth(uint16_t d);
  uint16_t ratio() const { return extras().ratio; }
  // The ratio as a morph's 16.16 position (65535 is the end shape).
  int32_t morphPosition() const { return int32_t((int64_t(ratio()) * 65536 + 32767) / 65535); }
  void setRatio(uint16_t r);
  uint8_t blendMode() const { return extras().blendMode; }
  void setBlendMode(uint8_t m);
  NodeBlendShader* blendShader() const { return extras().blendShader.get(); }
  // Replaces the blend shader (null: none); the blend mode stays.
  void setBlendShader(std::shared_ptr<NodeBlendShader> shader);
  void setScale9Grid(const SRECT& r);

  // ---- rendering settings that make the node draw through a cached surface ----
  bool cacheAsBitmap() const { return flags_ & kCacheRequested; }
  void setCacheAsBitmap(bool on);
  // The filters in order (null or empty: none). Setting takes ownership;
  // an equal list (same count, pairwise equal filters) changes nothing.
  const NodeFilterList* filters() const { return filters_.get(); }
  int filterCount() const;
  void setFilters(std::unique_ptr<NodeFilterList> list);
  bool hasOpaqueBackground() const { return extras().hasOpaqueBackground; }
  uint32_t opaqueBackground() const { return extras().opaqueBackground; }
  // on false clears the background.
  void setOpaqueBackground(bool on, uint32_t rgb);
  bool hasScrollRect() const { return extras().hasScrollRect; }
  // Twips; on false clears it. Negative sizes are 0.
  void setScrollRect(bool on, int32_t x, int32_t y, int32_t width, int32_t height);
  // Stored for cached images; on false clears it.
  void setCacheMatrix(bool on, const MATRIX& m);
  // The node has a 3D transform (it then draws through a cached surface).
  bool isThreeD() const { return flags_ & kThreeD; }
  void setThreeD(bool on);
  // Whether the stage draws the node through a cached surface: it caches,
  // has filters, an opaque background or a 3D transform, and is neither a clip layer (clip
  // depths never cache) nor a script mask.
  bool cachesAsSurface() const;
  // Counts changes of the settings above (a cache made for another count
  // is repainted).
  uint32_t renderSettingsSerial() const { return settingsSerial_; }
  // The stage's cache of the node (null until the render pass makes one).
  NodeSurfaceCache* surfaceCache() const { return surfaceCache_.get(); }
  // Tells every cached ancestor that rect (raster units of the render
  // surface) changed below it.
  void noteChangeToCaches(const SRECT& rect) const;
  void setSurfaceCache(std::unique_ptr<NodeSurfaceCache> cache);
  // Hands the image over (a draw into a bitmap keeps the stage's aside).
  std::unique_ptr<NodeSurfaceCache> takeSurfaceCache() { return std::move(surfaceCache_); }

  CoreDisplayObject* maskPartner() const { return extras_ ? extras_->maskPartner.get() : nullptr; }
  // The node whose change repaints this one as well, for the profiler's
  // modified marks: a script mask and the object it masks name each other.
  CoreDisplayObject* associatedNode() const { return maskPartner(); }
  // This node masks `maskee` (null clears this node's relation on both sides).
  void setMask(CoreDisplayObject* maskee);

  // ---- script buttons' state objects ----
  enum ButtonStateSlot : int { kUpState = 0, kOverState = 1, kDownState = 2, kHitTestState = 3 };
  CoreDisplayObject* buttonStateObject(int slot) const {
    return extras_ && slot >= 0 && slot < 4 ? extras_->buttonStates[slot].get() : nullptr;
  }
  void setButtonStateObject(int slot, CoreDisplayObject* object);
  // Whether state objects were ever given (the button is shown through
  // them from then on, a null state showing nothing).
  bool hasButtonStateObjects() const;
  // The slot shown for a tracking state (1 up, 2 and 4 over, 3 down).
  static int buttonStateSlot(int32_t state) { return state == 3 ? kDownState : state == 2 || state == 4 ? kOverState : kUpState; }

  // ---- change tracking ----
  // Sets the bits (with 0x1) and kDescendantChanged up the ancestors until
  // one already has it; tells the stage.
  void invalidate(uint32_t bits = kChanged);
  // Where the node was last drawn, in its surface's units (kDrawn flag).
  const SRECT& drawnBounds() const { return drawnBounds_; }
  void setDrawnBounds(const SRECT& r) {
    drawnBounds_ = r;
    if (!r.isEmpty()) flags_ |= kDrawn;
    else flags_ &= ~kDrawn;
  }
  // Adds the drawn bounds of the node and its subtree to their surfaces'
  // dirty lists (with the anti-alias margin).
  void invalidateDrawnBounds();

  // ---- render data ----
  RenderSurface* renderSurface() const { return renderSurface_; }
  void setRenderSurface(RenderSurface* s);
  DisplayStage* stage() const { return stage_; }
  // Binds the node and its subtree to the parent's surface and stage (the
  // root: to `stage` and `surface`).
  void attachToStage();
  void setStageRoot(DisplayStage* stage, RenderSurface* surface);
  // The node's rasterizer: the one its stage paints with at the moment
  // (drawingRasterizer), else its surface's, else null.
  Rasterizer* rasterizer() const;
  RasterEdge*& edgeList() { return edges_; }
  FillSource*& fillList() { return fills_; }
  // A glyph-coverage fill (kind 3 when monochrome, else 4) at the head of
  // the fill list: translucent, green until its glyphs are given, numbered
  // by the counter, which grows by one. For advanced anti-aliased text
  // (the stage's addFieldGlyphFill).
  FillSource* addGlyphFill(int32_t& fillCounter, bool monochrome);
  // What the hit walk built from the drawing for its point tests, and what
  // it was built under: kept while those stay, so repeated tests of an
  // unchanged drawing reuse one build. It goes with the render cache (every
  // drawing, bitmap-fill and matrix change and every purge frees that).
  struct HitDrawingLists {
    RasterEdge* edges = nullptr;
    FillSource* fills = nullptr;
    bool built = false;
    bool mask = false;
    int32_t stageFactor = 0;
    int32_t version = 0;
    uint32_t revision = 0;
    const DrawingList* drawing = nullptr;
    MATRIX matrix;
    ColorTransformRecord colorTransform;
  };
  // Null until the hit walk first keeps lists for the node.
  HitDrawingLists* hitDrawingLists() const { return hitDrawing_.get(); }
  HitDrawingLists& ensureHitDrawingLists();
  // Out of the node and back (the hit walk frees what a move made stale
  // while these, checked against what they were built under, stay).
  std::unique_ptr<HitDrawingLists> takeHitDrawingLists() { return std::move(hitDrawing_); }
  void restoreHitDrawingLists(std::unique_ptr<HitDrawingLists> lists) { hitDrawing_ = std::move(lists); }
  // The node's edge and fill lists; a button also frees what its state
  // target draws (through the event sink's buttonStateTarget): the target's
  // whole subtree, or, when the target is the button or an ancestor of it,
  // that object in its place. Each node is visited once, so a button whose
  // target is itself ends.
  void freeRenderCache();
  // The edge and fill lists only (finalizers, shape drawing).
  void freeOwnRenderCache();
  void freeRenderCacheTree();
  ShapeTarget& shapeTarget() { return shapeTarget_; }
  // The GPU path's wide scale-9 strokes as centre lines, kept and freed
  // with the edge and fill lists (their paints are fills of that list).
  StrokeCentreLines& strokeCentreLines();
  const StrokeCentreLines* strokeCentreLinesIfAny() const { return strokeLines_.get(); }

  // ---- script drawing ----
  // The node's drawing (its Graphics' commands), null until first drawn on.
  DrawingList* drawing() const { return drawing_.get(); }
  // The pixels a text field's painter last drew the field into: kept
  // between paints (the fill list names them) and replaced only while the
  // node has no render data.
  std::unique_ptr<BitmapImage>& fieldImage() { return fieldImage_; }
  // Registers the field image with the memory tracker (null: untracked),
  // replacing an older record. A purge frees the image with the render
  // data that names it; during a render pass it waits for the pass's end.
  void trackFieldImage(ResourceTracker* tracker);
  // The image's record (null: none); a paint that uses it touches it.
  TrackedResource* fieldImageRecord() const;
  DrawingList& ensureDrawing();
  // After the drawing changed: as ownPictureChanged.
  void drawingChanged();
  // After what the node itself draws changed (its drawing, shape, text,
  // bitmap or video picture, as opposed to its matrix or colour): its
  // render data go, an image cached of it is painted again, and the node
  // is marked changed (the stage redraws its old and new bounds).
  void ownPictureChanged();
  // Only the middle step: for callers that free the render data their own
  // way.
  void markCachedImageStale() {
    if (surfaceCache_) surfaceCache_->pictureChanged();
  }

  // ---- bitmap source (a script Bitmap's BitmapData) ----
  // The core the node shows, counted while it is set; its pixel changes
  // redraw the node. Null drops it.
  BitmapDataCore* bitmapSource() const;
  void setBitmapSource(BitmapDataCore* core);
  bool bitmapSmoothing = false;
  // A script Bitmap's pixel snapping: 0 never, 1 always, 2 auto.
  uint8_t bitmapPixelSnapping = 2;
  // The listener of the bitmaps the node shows (its Bitmap's, its
  // drawing's bitmap fills).
  BitmapDataListener* bitmapListener();

  // ---- embedded video ----
  // What the stage keeps of a timeline video's decoding (its decoder, frame
  // bitmap, last decoded frame); it goes with the node.
  class VideoState {
   public:
    virtual ~VideoState() = default;
  };
  VideoState* videoState() const { return videoState_.get(); }
  void setVideoState(std::unique_ptr<VideoState> state) { videoState_ = std::move(state); }

  // ---- child table ----
  void markChildTableStale() {
    flags_ |= kChildTableStale;
    childCount_ = 0;
  }
  bool childTableStale() const { return (flags_ & kChildTableStale) || !childTable_.get(); }
  // After `child` left the links: a current table whose last entry it was
  // stays current without it (what followed it in the links was not listed
  // and still is not); any other table is built again when next asked.
  void childUnlinked(const CoreDisplayObject* child);
  // After `child` was linked last, after `prev` (null: the only child): a
  // current table takes it when the rebuild would list it there.
  void childLinkedLast(const CoreDisplayObject* prev, CoreDisplayObject* child);
  void rebuildChildTable();
  uint32_t numChildren();
  CoreDisplayObject* childAt(uint32_t index);  // table index; null past it

  // ---- walks (pre-order, links only) ----
  // The node after `n` in a pre-order walk of the subtree of `root`; null
  // when the walk is done. Descends only when `descend`.
  static CoreDisplayObject* nextInTree(CoreDisplayObject* n, const CoreDisplayObject* root, bool descend = true);
  bool isAncestorOf(const CoreDisplayObject* n) const;

  // ---- linking (no events, no checks) ----
  // Links `child` after `prev` (null: first) in this node's list.
  void linkAfter(CoreDisplayObject* prev, CoreDisplayObject* child);
  // Unlinks a child; false when it is not in this node's list.
  bool unlink(CoreDisplayObject* child);
  // The last child whose depth is below `depth`, or null; uses the
  // placement cursor when it lies before the depth.
  CoreDisplayObject* lastChildBelow(int32_t depth);
  void setPlacementCursor(CoreDisplayObject* c) { cursor_ = c; }

  // Tears the node down: unlinks the mask partner, frees render data,
  // detaches the children. Idempotent.
  void destroy();

  // Decomposed-transform cache of the script setters (transform_properties.h):
  // rotation in degrees, scales in percent, the axis angles in 16.16 degrees.
  double rotation = 0, xScale = 100.0, yScale = 100.0;
  int32_t xAxisAngle = 0, yAxisAngle = 0;
  // True while the matrix's scale, rotation and skew part is what a
  // float-rules rebuild made from the cache as it stands (so the same
  // rotation again needs no rebuild); any other change of that part, or of
  // the cache, clears it.
  bool matrixFromCache = false;
  SRECT stageBounds;  // device bounds at the last update, surface units
  // The stage's hit walk: the device bounds of what can be hit in the
  // subtree, valid while hitBoundsStamp is the stage's current hit epoch
  // (every display-list change starts a new one).
  SRECT hitBounds;
  uint32_t hitBoundsStamp = 0;

 private:
  // How the child table takes a child: listed, left out, or (a platform
  // view) ending the table there.
  enum class TableEntry { kListed, kLeftOut, kEndsTable };
  TableEntry tableEntryOf(CoreDisplayObject* c) const;

  class NodeShapeTarget final : public ShapeTarget {
   public:
    explicit NodeShapeTarget(CoreDisplayObject* n) : node_(n) {}
    ShapeHost& host() override;
    CharacterLookup* characters() override;
    int definingVersion() override;
    RasterEdge*& edgeList() override { return node_->edges_; }
    FillSource*& fillList() override { return node_->fills_; }
    uint32_t& nodeFlags() override { return node_->flags_; }
    void freeRenderCache() override { node_->freeOwnRenderCache(); }
    bool maskMode() override { return node_->maskMode_; }
    bool parentSmoothsBitmaps() override { return false; }
    int32_t ratio() override;
    Rasterizer* rasterizer() override { return node_->rasterizer(); }
    bool hasStage() override { return node_->stage_ != nullptr; }
    bool outlineCapture() override;
    int stageFactor() override;

   private:
    CoreDisplayObject* node_;
  };

  friend class DisplayList;
  friend struct NodeFieldImageRecord;
  DisplayList* list_;
  GCMember<CoreDisplayObject> parent_;
  GCMember<CoreDisplayObject> nextSibling_;
  GCMember<CoreDisplayObject> firstChild_;
  GCMember<CoreDisplayObject> cursor_;
  GCMember<DisplayExtras> extras_;
  GCMember<ChildTable> childTable_;
  // Declared first: the drawing's counted bitmaps go before their listener.
  std::unique_ptr<NodeBitmapSource> bitmap_;
  std::unique_ptr<DrawingList> drawing_;
  std::unique_ptr<BitmapImage> fieldImage_;
  // After the image: it goes first, untracking before the pixels go.
  std::unique_ptr<NodeFieldImageRecord> fieldRecord_;
  std::unique_ptr<VideoState> videoState_;
  GCMember<GCTraceableObject> scriptPeer_;
  GCMember<GCFinalizedObject> timeline_;
  GCMember<GCTraceableObject> editField_;
  const DisplayCharacterDef* character_ = nullptr;
  int32_t kind_ = -1;
  int32_t depth_ = 0;
  uint32_t flags_ = 0;
  uint32_t childCount_ = 0;
  MATRIX matrix_;
  SRECT drawnBounds_;
  std::string name_;
  RenderSurface* renderSurface_ = nullptr;
  DisplayStage* stage_ = nullptr;
  RasterEdge* edges_ = nullptr;
  FillSource* fills_ = nullptr;
  std::unique_ptr<HitDrawingLists> hitDrawing_;
  std::unique_ptr<StrokeCentreLines> strokeLines_;
  NodeShapeTarget shapeTarget_{this};
  bool tornDown_ = false;
  bool cacheWalkMark_ = false;  // visited by a button's cache walk
  uint32_t settingsSerial_ = 0;
  std::unique_ptr<NodeFilterList> filters_;
  std::unique_ptr<NodeSurfaceCache> surfaceCache_;
  uint32_t scriptWork_ = 0;  // beside maskMode_: in the tail's padding

 public:
  // Set by the update walk while the node is drawn as a clip mask.
  bool maskMode_ = false;
};

}  // namespace tq
