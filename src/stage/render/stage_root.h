// StageRoot: one stage window's render root. It owns the main render
// surface (whose rasterizer paints the stage), the root display node, the
// view matrix from movie twips to raster units, the background and the
// presentation list, and runs each frame's render pass in a fixed order:
// the change calculation (old and new bounds of changed objects into the
// dirty list), the display context's begin-frame, the reduction of the
// dirty list to rectangles that do not overlap, the update walk painting
// each rectangle (shapes, clip brackets, script masks), clearing the dirty
// list, and the end of the frame.
//
// Every tree walk follows the node links with a stack of per-level render
// contexts (no recursion): nesting depth costs memory linear in it, never
// the C++ stack.
//
// With a GPU renderer (the context's renderer()) the frame is drawn through
// it instead (stage_gpu.cpp). Text fields are painted through the
// registered EditTextPainter (edit_text_painter.h). Seams (not drawn here): cache surfaces and filters,
// blend groups (modes draw normal), video, layers, the
// changed-object rectangles of the direct context.
//
// Over the display list go two outlines, on either output alike: the
// focus rectangle's (inside the focused object's cached image when it is
// drawn through one) and, while asked for, the redraw region's.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "gc/collector/gc_object.h"
#include "gc/lists/managed_lists.h"
#include "stage/list/display_list.h"
#include "stage/render/software_video_sink.h"
#include "surface/image/bitmap_image.h"
#include "render/pixels/color_transform.h"
#include "render/pixels/yuv_picture.h"
#include "render/raster/render_surface.h"
#include "stage/render/display_context.h"
#include "stage/render/projection_record.h"
#include "stage/render/stage_hit.h"

namespace tq {

class BitmapDataCore;
class Scale9Mapping;
struct Projection3D;
struct CacheGeometry;
class SurfaceCacheImage;

// Where the update pass reports the regions it paints (the profiler's
// display-object capture; the player's stage host fills it). `regionStart`
// answers the span clock, 0 while no region is recorded; `reportRegion`
// ends the span over one object's update, its bounds in supersampled
// units of the surface (`factor` units a pixel; empty bounds: a container
// that drew nothing itself, which the sink writes only when its children
// went out). While a cached image is painted its origin (supersampled
// units) is pushed, so its contents' regions land where the image does;
// each pass and bitmap draw starts with no origin pushed.
// The window the stage is shown in, as the view computation asks it about
// full screen: whether it is in full-screen mode and the rectangle of its
// drawable in pixels (the screen's, which may have another aspect than the
// stage's window). The window's owner sets it; it outlives its use.
class StageViewWindow {
 public:
  virtual bool isFullScreen() = 0;
  virtual SRECT drawableRect() = 0;

 protected:
  ~StageViewWindow() = default;
};

// Told of each object leaving the stage (before it is unlinked): the
// focus, whose rectangle goes with its object.
class StageObjectWatcher {
 public:
  virtual void objectLeaving(CoreDisplayObject* n) = 0;

 protected:
  ~StageObjectWatcher() = default;
};

class StageRegionSink {
 public:
  virtual uint64_t regionStart() = 0;
  virtual void reportRegion(const char* span, CoreDisplayObject* node, const SRECT& bounds, uint64_t start,
                            int factor) = 0;
  virtual void pushRegionOffset(int32_t x, int32_t y) = 0;
  virtual void popRegionOffset() = 0;
  virtual void clearRegionOffsets() = 0;
  // A timed section of the stage's work (".rend.calc", ".rend.text", a
  // filter's ".rend.surface.filter"): the opening answers its start, 0
  // while nobody times it (then nothing closes it). `text` is the span's
  // value (a filter's class name), null for none.
  virtual uint64_t spanStart() { return 0; }
  virtual void spanEnd(const char* name, uint64_t start, const char* text) {}

 protected:
  ~StageRegionSink() = default;
};

// A timed section on the stage's sink for the scope's life.
class StageSpan {
 public:
  StageSpan(StageRegionSink* sink, const char* name, const char* text = nullptr)
      : sink_(sink), name_(name), text_(text), start_(sink ? sink->spanStart() : 0) {}
  ~StageSpan() {
    if (start_) sink_->spanEnd(name_, start_, text_);
  }
  StageSpan(const StageSpan&) = delete;
  StageSpan& operator=(const StageSpan&) = delete;

 private:
  StageRegionSink* sink_;
  const char* name_;
  const char* text_;
  uint64_t start_;
};

// A picture under the display list, drawn right after the background: the
// copy of a 3D layer's back buffer, or a stage video plane's current
// picture. Its owner fills the image (32-bit premultiplied ARGB) and places
// it: the part `source` of the image (image pixels) covers `destination`
// (window pixels). The stage shares the record, so either side may go
// first.
struct StageUnderlay {
  BitmapImage image;
  // A video picture shown as its planes instead of `image`: the GPU stage
  // converts it on the GPU as it draws it, the software stage into `image`
  // through `sink` the first time it draws it.
  std::shared_ptr<const YuvPlanePicture> picture;
  SoftwareVideoSink sink;
  SRECT destination{0, 0, 0, 0}, source{0, 0, 0, 0};
  bool shown = false;
  // Set: the destination follows the view instead, `stageTwips` (a
  // rectangle of the stage in twips) mapped through it at each paint.
  bool followsView = false;
  SRECT stageTwips{0, 0, 0, 0};
  bool hasPicture() const { return picture || image.bits(); }
  int32_t pictureWidth() const { return picture ? picture->planes().width : image.bits() ? image.width() : 0; }
  int32_t pictureHeight() const { return picture ? picture->planes().height : image.bits() ? image.height() : 0; }
  bool drawableAt(const SRECT& d) const {
    return shown && hasPicture() && d.xmin < d.xmax && d.ymin < d.ymax && source.xmin < source.xmax &&
           source.ymin < source.ymax;
  }
  bool drawable() const { return drawableAt(destination); }
  // `image` holds the picture (converted now when it is newer, its rows
  // over the pool's idle threads when it has one); false when there is
  // none or it cannot be had.
  bool prepareImage(BackgroundThreadPool* pool);
};

// What BitmapData.draw asks of a display subtree (stage_draw.cpp). The
// matrix maps the object's pixels to the target's (the object's own
// placement is left out); the clip is in target pixels.
struct SubtreeDraw {
  double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;
  void setMatrix(double ma, double mb, double mc, double md, double mtx, double mty) {
    a = ma, b = mb, c = mc, d = md, tx = mtx, ty = mty;
  }
  ColorTransformRecord colorTransform;
  int32_t blendMode = 1;  // the bitmap blend numbers (1 normal)
  SRECT clip;
  // 1, 2, 4, 8 or 16; anything else takes the stage's factor and quality.
  int factor = 0;
  bool best = false;    // high-quality downscaling of bitmaps
  bool linear = false;  // linear averaging of the sub-samples
  // Where display objects keep their perspectives (none: the draw's own).
  ProjectionLookup projections = nullptr;
  void* projectionContext = nullptr;
};

// The render state handed from a parent to its children.
struct RenderContext {
  MATRIX matrix;
  ColorTransformRecord colorTransform;
  // What matrix's translation rounds away (raster units, within half a
  // unit), carried down the walk so that a chain of nested objects rounds
  // its summed translation once rather than at every level (stage_walk.h,
  // childContext). Read only while matrix.tx and ty are still the ones it
  // was left beside (`remainderTx`, `remainderTy` below); a context whose
  // matrix is set anew carries none.
  double remainderX = 0, remainderY = 0;
  int32_t remainderTx = 0, remainderTy = 0;
};

class BitmapBlitHardware;

// Told of each child of a stage's root after the stage's view changed (a
// resize, a turn, full screen, a new scale mode): a child standing for a
// control over the stage re-places it. The display natives install theirs
// (process-wide code); none installed: nobody is told.
using ViewChangeListener = void (*)(CoreDisplayObject* child);
void setViewChangeListener(ViewChangeListener listener);

class StageRoot final : public DisplayStage {
 public:
  // Scale modes and alignment flags of computeViewMatrix.
  enum ViewFlags : int32_t {
    kShowAll = 0,
    kNoBorder = 1,
    kExactFit = 2,
    kNoScale = 3,
    kAlignLeft = 0x10,
    kAlignRight = 0x20,
    kAlignTop = 0x40,
    kAlignBottom = 0x80,
    kOriginMode = 0x100,
  };

  StageRoot(DisplayList& list, RasterHost* host);
  ~StageRoot();
  StageRoot(const StageRoot&) = delete;
  StageRoot& operator=(const StageRoot&) = delete;

  CoreDisplayObject* rootObject() const { return root_.get(); }
  RenderSurface& surface() { return *surface_; }
  Rasterizer& rasterizer() { return surface_->rasterizer(); }
  DisplayList& list() const { return list_; }

  // ---- DisplayStage ----
  void markDisplayListChanged() override {
    displayListChanged_ = true;
    mouseCache_.valid = false;
    if (++hitEpoch_ == 0) hitEpoch_ = 1;
  }
  void forgetObject(CoreDisplayObject* n) override {
    mouseCache_.valid = false;
    if (++hitEpoch_ == 0) hitEpoch_ = 1;
    if (objectWatcher_) objectWatcher_->objectLeaving(n);
  }
  RenderSurface* mainSurface() override { return surface_; }
  int factor() override { return drawFactor_ ? drawFactor_ : surface_->rasterizer().factor(); }
  bool outlineCapture() override { return outlineCapture_; }
  MATRIX viewMatrix() override { return root_context_.matrix; }
  Rasterizer* drawingRasterizer() override { return drawingRaster_; }

  // ---- output ----
  // The context's buffer becomes the surface's target (all of it dirty).
  void setOutputWindow(DisplayContext* context);
  DisplayContext* displayContext() const { return context_; }
  // The context's GPU renderer (a GLRenderer), null for software contexts:
  // with one every frame is drawn through it (stage_gpu.cpp).
  void* hardwareRenderer() const { return context_ ? context_->renderer() : nullptr; }
  // The renderer's side of bitmap blits (its draw of a bitmap, its copy into
  // a hardware-backed target); null in software, where blits copy memory.
  void setBitmapBlitHardware(BitmapBlitHardware* hardware) { blitHardware_ = hardware; }
  BitmapBlitHardware* bitmapBlitHardware() const { return blitHardware_; }

  // ---- background ----
  // Applies when priority is -1 or above the last setter's; a change of
  // colour repaints everything. 0xRRGGBB with alpha in the top byte.
  void setBackgroundColor(uint32_t argb, int32_t priority);
  uint32_t backgroundColor() const { return background_; }
  bool transparentBackground = false;

  // ---- view ----
  void computeViewMatrix(const SRECT& movieRect, const SRECT& windowRect, int shift, int32_t flags);
  // The view matrix in pixels.
  void rasterMatrix(MATRIX& out) const;
  // Its inverse (false when it has none), kept while the view matrix and
  // the rasterizer's factor are those it was made from: every press maps
  // its window point through it.
  bool inverseRasterMatrix(MATRIX& out);
  // Where an underlay lies on the window now (pixels): its destination, or
  // for one that follows the view the bounding box of its stage
  // rectangle's corners through the view.
  SRECT underlayDestination(const StageUnderlay& u) const;
  // Whether a window has laid the view out yet (before, the view matrix is
  // a placeholder).
  bool viewLaidOut() const { return viewLaidOut_; }
  // The display's pixels per point (a window on a denser display draws
  // no-scale content larger by it).
  float contentScale = 1.0f;
  // Null: no window to ask (never full screen).
  void setViewWindow(StageViewWindow* window) { viewWindow_ = window; }
  bool viewFixed = false;
  bool noSmoothing = false;
  bool quality4 = false;
  // Letterboxing needs a full-screen window, a GPU renderer and a content
  // scale of 1: the window's view is fitted into the drawable, centred on
  // its longer side (offsets in pixels). A drawable without area keeps the
  // last values; without the conditions the scale is 1 and no offset.
  float letterboxScale = 1.0f;
  int32_t letterboxOffsetX = 0, letterboxOffsetY = 0;

  // ---- underlay ----
  // The window's one 3D layer picture (null: none).
  std::shared_ptr<StageUnderlay> underlay;
  // The window's one stage video plane, under the 3D layer (null: none).
  std::shared_ptr<StageUnderlay> videoUnderlay;
  // The job pool whose idle threads convert the rows of a video picture the
  // software paint draws, asked for at the first such picture (unset, or
  // answering null: the painting thread converts alone).
  void setVideoPool(BackgroundThreadPool* (*pool)(void*), void* data) { videoPool_ = pool, videoPoolData_ = data; }

  // ---- frames ----
  void invalidateAll();
  void invalidateRectOnStage(const SRECT& r) { surface_->invalidateRect(r, true); }
  // After the view matrix changed: everything is drawn again, and the
  // root's children hear of it (ViewChangeListener).
  void applyViewChange();
  void renderFrame();
  // The pixel rectangles presented since the last clear (at most four).
  int presentedCount() const { return presentedCount_; }
  const SRECT& presentedRect(int i) const { return presented_[i]; }
  void clearPresentedRegion() { presentedCount_ = 0; }
  void addPresentedRect(const SRECT& pixels);
  // The visible part of the window (pixels); empty: no clipping.
  SRECT visibleRect;

  // ---- outlines over the stage ----
  // The focus rectangle (stage twips; empty: none shown) of `owner` (held
  // weakly; null: none), an opaque yellow outline three pixels thick inside
  // the rectangle's whole-pixel bounds. Drawn over the display list, or,
  // when the owner or an ancestor of it is shown through a cached image,
  // into the nearest such image at its place there, so that image's
  // filters, scroll window and masks act on it. A change repaints where
  // the old and the new one lie, and the images they lie in.
  void setFocusRect(const SRECT& twips, CoreDisplayObject* owner = nullptr);
  const SRECT& focusRect() const { return focusRect_; }
  // One watcher (null: none); it outlives its registration.
  void setObjectWatcher(StageObjectWatcher* w) { objectWatcher_ = w; }
  StageObjectWatcher* objectWatcher() const { return objectWatcher_; }
  // The redraw-region outline (a diagnostic): each frame's repainted region
  // outlined one pixel thick inside its bounds, in the colour (ARGB, alpha
  // made opaque). Switching it off repaints everything, so no outline
  // stays.
  void setRedrawRegions(bool on, uint32_t argb);
  bool redrawRegionsShown() const { return showRedrawRegions_; }
  uint32_t redrawRegionColor() const { return redrawRegionColor_; }
  // Both outlines' geometry: bars g thick inside r (left, right, top,
  // bottom; each spans the other axis whole, so the corners are square).
  // An empty or inverted r, or g below 1, gives none; a side shorter than
  // two bars is covered whole. Answers the count.
  static int outlineBars(const SRECT& r, int32_t g, SRECT out[4]);
  // The focus rectangle's raster bounds (outward to whole pixels; empty
  // when none is shown).
  SRECT focusRasterRect() const;
  // outlineBars cut to the surface's bounds (those left: the count).
  int stageBars(const SRECT& r, int32_t g, SRECT out[4]) const;
  // The player's abort flag: painting stops at the next rectangle.
  bool abortRequested = false;

  // Steps of renderFrame as they happen ("calculate", "begin", "reduce",
  // "paint", "clear", "end"): a test records the order.
  void (*traceStep)(void* data, const char* step) = nullptr;
  void* traceData = nullptr;

  // ---- hit testing ----
  // One walk over the edges the paint builds (stage_hit.cpp): the
  // interactive object under a window point (pixels) - a sprite, a
  // timeline button (through its hit-test records) or a clip acting as a
  // button; shapes count through the nearest of those above them. Clip
  // masks gate the siblings they mask, a later sibling wins, a singular
  // matrix misses. The walk keeps an explicit stack.
  //
  // mouseTarget searches a square of 40 pixels around the point for a
  // near candidate (touch expansion) and caches its answer for the same
  // point and key until the display list changes; hitObjectAt is the exact
  // point only, uncached. Both answer null outside the surface.
  CoreDisplayObject* mouseTarget(int32_t x, int32_t y, int32_t key = 0);
  CoreDisplayObject* hitObjectAt(int32_t x, int32_t y);
  void clearMouseTargetCache();
  // Drops the cached target and the bounds the hit walks measured: for a
  // caller that changes what a walk sees without invalidating a node (a
  // node hidden for one test and shown again).
  void forgetHitBounds() {
    clearMouseTargetCache();
    if (++hitEpoch_ == 0) hitEpoch_ = 1;
  }
  // The window host suppresses hit testing (mouseTarget answers null).
  bool hitTestSuppressed = false;
  // Answered by the layers above; defaults: every object enabled, buttons
  // show no records.
  void setInteractiveFlags(InteractiveFlags* flags) { flags_ = flags ? flags : &defaultFlags_; }
  InteractiveFlags& interactiveFlags() const { return *flags_; }
  void setButtonParts(ButtonParts* parts) { buttonParts_ = parts; }
  void setRegionSink(StageRegionSink* sink) { regionSink_ = sink; }
  ButtonParts* buttonParts() const { return buttonParts_; }
  // Whether the subtree of node covers the window point (its own content
  // and its descendants', clip masks applied; invisible objects count when
  // shapeMode).
  bool hitTestSubtree(CoreDisplayObject* node, int32_t x, int32_t y, bool shapeMode = false);
  // Every object of node's subtree (node included) whose own content
  // covers the window point, in drawing order (bottom first): visible
  // objects only, clip and script masks applied; a timeline button counts
  // through its hit records.
  void objectsUnderPoint(CoreDisplayObject* node, int32_t x, int32_t y, PointerList<CoreDisplayObject>* out);
  // Hit walks run (a test's view of the cache).
  uint32_t hitWalks() const { return hitWalks_; }

  // Paints the subtree of n into target through the stage's update walk
  // (shapes, script drawings, bitmaps, masks and clip layers, colour
  // transforms; cached objects, the node itself included, through images
  // painted for the draw, so with their filters). The node's placement, parent link and visibility do not
  // apply and are put back on every exit; a node off the stage is bound to
  // it for the duration. The render data built for the draw are freed, so
  // the stage builds its own again. changed receives the target pixels
  // that may have changed (empty: none). False only when a scratch buffer
  // could not be made.
  bool drawSubtree(CoreDisplayObject* n, BitmapDataCore* target, const SubtreeDraw& request, SRECT* changed);
  // The perspective of the last draw: the nearest one the drawn object or
  // an ancestor holds, else one of its own centred on the clip at the
  // draw's factor. Seam: 3D objects inside the drawn subtree are placed
  // by their own nearest records, so this one is only made.
  const ProjectionRecord& drawProjection() const { return drawProjection_; }

  // Where 3D objects keep their transforms and perspectives (the layer that
  // owns them fills these; without them nothing is drawn in 3D).
  void setThreeDLookups(Transform3DLookup transforms, ProjectionLookup projections, void* context) {
    transforms3D_ = transforms;
    projections_ = projections;
    lookupContext_ = context;
  }
  // A 3D object whose 3D parent draws its 3D children in 3D with itself
  // (no filters, a normal blend mode) instead of flattening them into its
  // image: it lands where the outermost object of that run of 3D objects
  // draws, projected once through the run's 3D matrices, one after another
  // (no image above the run painted through a cache matrix or a projection,
  // not in a bitmap draw; runs deeper than kMaxThreeDRun are flattened).
  bool drawnInThreeDApart(const CoreDisplayObject* n) const;
  // A 3D object whose 3D children (those drawnInThreeDApart) land after its
  // own image.
  bool drawsThreeDChildrenApart(const CoreDisplayObject* n) const;
  static constexpr int kMaxThreeDRun = 64;
  // A 3D object's placement on the device under its parent's matrix and
  // the view (the stage's, or a bitmap draw's); false for an object
  // without a 3D transform or with a placement that cannot be drawn. One
  // drawnInThreeDApart goes through its run's matrices instead, from the 2D
  // place of the run's outermost object.
  bool projection3D(const CoreDisplayObject* n, const MATRIX& parent, const MATRIX& view,
                    Projection3D& out) const;
  // Where the eye's ray through a stage point (pixels) meets a 3D object's
  // plane, in the object's own pixels (z 0 there); false for an object
  // without a 3D transform, and for points whose ray misses the plane.
  bool unprojectToPlane(const CoreDisplayObject* n, double stageX, double stageY, double out[2]) const;
  // A 3D object's subtree as seen on the stage: the bounds (stage twips) of
  // its projected outline, empty when nothing of it is in view; false for
  // an object without a 3D transform. withoutStrokes measures the content
  // as getRect does.
  bool projectedBounds(const CoreDisplayObject* n, SRECT& out, bool withoutStrokes = false) const;

  // Render caches of the whole tree.
  void freeRenderCaches();
  // Objects drawn in the last paint (a test's view of the walk).
  uint32_t objectsDrawn() const { return drawn_; }
  // Cached surfaces (stage_cache.h): images painted and images composited
  // since the stage was made, and in the last frame.
  // Every cached object with its cache surface, in tree order (the
  // surfaces' geometry as the last frame's update left it).
  void forEachCacheSurface(const std::function<void(const CoreDisplayObject&, const RenderSurface&)>& visit) const;
  uint64_t cacheRepaints() const { return cacheRepaints_; }
  uint64_t cacheComposites() const { return cacheComposites_; }
  // Of those, the ones copied onto the target's pixels (not rasterized).
  uint64_t cacheCopies() const { return cacheCopies_; }
  // Copies of an opaque image over all of a pass's region, which dropped
  // the work pending below it instead of painting it.
  uint64_t cacheCoveredResets() const { return cacheCoveredResets_; }
  // Dirty rectangles painted only where something changed in them.
  uint64_t rectanglesPaintedInParts() const { return paintedInParts_; }
  // Cached images whose filters ran on the GPU renderer.
  uint64_t gpuFilterChains() const { return uint64_t(gpuFilterChains_); }
  uint32_t frameCacheRepaints() const { return frameCacheRepaints_; }
  // Images of scroll windows shifted with their content, only the strips
  // uncovered painted (not counted as repaints).
  uint64_t cacheScrolls() const { return cacheScrolls_; }
  // Images of which only the part a descendant's change touched was
  // painted again (not counted as repaints).
  uint64_t cachePartialRepaints() const { return cachePartials_; }
  // The image pixels those partial repaints painted (overlaps counted
  // once per region).
  uint64_t cachePartialPixels() const { return cachePartialPixels_; }
  // Of those, the images whose filter ran again only over what the change
  // reaches.
  uint64_t cachePartialFilterRuns() const { return cacheFilterParts_; }
  // Repaints (counted among cacheRepaints) of images mostly off the window,
  // painted and filtered only where they show.
  uint64_t cacheRepaintsInView() const { return cacheInView_; }

 private:
  friend class StageHitWalk;
  void step(const char* name) {
    if (traceStep) traceStep(traceData, name);
  }
  void calculate();
  // The reduced dirty list in pixels (at most kMaxDirty, empty ones left
  // out) and their union in raster units (empty: none).
  int dirtyPixelRects(int f, SRECT* out, SRECT* unionRaster) const;
  // outline: the redraw region to outline (raster units; empty: none).
  void paintRegion(const SRECT& pixels, const SRECT& outline);
  // Paints region (pixels of r's target) through paint, in pieces cut
  // along the sides of the images copied onto it. A copy ends the
  // rasterizer's pass, and what is drawn over the copied pixels afterwards
  // rounds apart from what one pass gives at edges (a colour averaged over
  // nothing composited onto stored pixels, against samples each composited
  // over the colours below): were the pass ended over all the region, the
  // edges of everything drawn after an image, anywhere in it, would depend
  // on whether that image copies this frame and lies in the region
  // painted, and a dirty region would not equal a whole paint. A copy
  // straddling the piece painted, with anything rasterized after it, asks
  // for a cut (compositeCache, cutAfterWalk): the piece's paint is dropped
  // and painted again as the part inside the image and the strips around
  // it, so that a copy ends the pass only over pixels it covers. (Copies
  // alone after it change nothing the cut would: the pass they end holds
  // nothing new.) retry: the piece's pixels may hold a dropped paint's work.
  void paintCutAtCopies(Rasterizer& r, const SRECT& region,
                        const std::function<void(const SRECT&, bool)>& paint);
  // After a piece's walk through r: whether its paint is to be dropped
  // and the piece cut (see paintCutAtCopies).
  bool cutAfterWalk(const Rasterizer& r);
  // A copy (a cached image, a bitmap) through r covered inside, a part of
  // the piece painted but not all of it: the first such of the walk is
  // where a cut would go.
  void noteStraddlingCopy(const Rasterizer& r, const SRECT& inside);
  // Paints the subtree of root through r: the stage's (root the stage's
  // root object, view its context) or a cache image's (root the cached
  // object drawn in rootContext, view shifted to the image's origin).
  // Cached objects met on the way are composited, not walked.
  void updateWalk(Rasterizer& r, CoreDisplayObject* root, const RenderContext& view,
                  const RenderContext* rootContext, int64_t shiftX, int64_t shiftY);
  // stage_cache.cpp: brings every cached object's image up to date before
  // the paint (inner caches first), and composites one during a walk.
  void updateCaches();
  // view: the walk's context of the whole picture (the stage's, or a
  // bitmap draw's).
  // parent: the matrix of n's parent (what places a 3D object; null draws
  // it flat).
  void paintCache(CoreDisplayObject* n, const RenderContext& ctx, const RenderContext* view = nullptr,
                  const MATRIX* parent = nullptr);
  // The frame's update of n's cache surface (the image painted or placed
  // this frame): its modes, matrix, sizes and place in the surface it is
  // composited into (the stage's, or the enclosing cache's).
  void updateCacheSurface(CoreDisplayObject* n, const MATRIX& matrix);
  bool compositeProjectedCache(Rasterizer& r, CoreDisplayObject* n, const ColorTransformRecord& ct,
                               FillSource* clip, int64_t shiftX, int64_t shiftY, LayerStack* group);
  // The projected image's fill and outline edges (the rasterizer's and the
  // GPU branch's); false when nothing is to be drawn.
  bool prepareProjectedCache(Rasterizer& r, CoreDisplayObject* n, const ColorTransformRecord& ct, int64_t shiftX,
                             int64_t shiftY, bool onStage, bool testClip);
  // Hands a cached image's shape to the rasterizer and counts it.
  void landCacheShape(Rasterizer& r, RasterEdge* edges, FillSource* fill, FillSource* clip, LayerStack* group,
                      bool onStage);
  // stage_draw.cpp: the images of the cached objects of a drawn subtree,
  // painted for the draw (inner first); the stage's own are kept in saved
  // and their nodes in nodes, to be put back.
  void paintDrawCaches(CoreDisplayObject* n, const RenderContext& view,
                       std::vector<std::pair<CoreDisplayObject*, std::unique_ptr<NodeSurfaceCache>>>& saved);
  bool compositeCache(Rasterizer& r, CoreDisplayObject* n, const ColorTransformRecord& ct, FillSource* clip,
                      int64_t shiftX, int64_t shiftY, LayerStack* group);
  // Whether n, composited onto the stage's pixels, would draw nothing in
  // the region r paints: a flat image of whole pixels, current, beside the
  // region, with no mask or blend group of its own.
  bool imageBesideTheRegion(const Rasterizer& r, const CoreDisplayObject* n) const;
  // A scroll window drawn uncached: its outline through m (the object's
  // matrix, before the scroll) as edges of the clip fill held by its cache
  // record, prepared for r. False when the window shows nothing.
  bool scrollWindowClip(Rasterizer& r, CoreDisplayObject* n, const MATRIX& m);
  bool compositeTransformedCache(Rasterizer& r, CoreDisplayObject* n, const ColorTransformRecord& ct,
                                 FillSource* clip, int64_t shiftX, int64_t shiftY, LayerStack* group);
  bool prepareTransformedCache(Rasterizer& r, CoreDisplayObject* n, const ColorTransformRecord& ct, int64_t shiftX,
                               int64_t shiftY, bool onStage, bool testClip = true);
  // The GPU branch: the renderer's frame begun over the stage (it has
  // whole frames: one rectangle, the target), cleared to the background;
  // false when the renderer could not begin it.
  bool gpuBeginFrame(void* renderer);
  // The whole stage drawn through the renderer.
  void gpuFrame(void* renderer);
  // The focus rectangle's owner (null: none or collected).
  CoreDisplayObject* focusOwner() const;
  // The cached object whose image holds the focus rectangle: the nearest
  // at or above the owner whose image is in use, `painting` (the image
  // being painted) counting as in use. Null: it goes over the stage.
  CoreDisplayObject* focusImageHolder(const CoreDisplayObject* painting) const;
  // The nearest cached object at or above the owner is painted again
  // whole (the outline comes into or leaves its image).
  void repaintFocusImage();
  // The focus rectangle's bars in n's content image (raster units of the
  // image, cut to it; n's geometry just formed, f its factor): the count.
  int focusImageBars(const CoreDisplayObject* n, int f, SRECT out[4]) const;
  // A cached image's filters run on the GPU (every filter must have a GPU
  // program): content filtered into out, fw x fh, whose pixel (0, 0) lies
  // at (ox, oy) of content. False: run them in software.
  bool gpuFilterChain(const NodeFilterList& list, PixelBuffer& content, int64_t ox, int64_t oy, int64_t fw,
                      int64_t fh, double scaleX, double scaleY, std::unique_ptr<PixelBuffer>& out);
  // The GL renderer while the GPU branch paints cached images.
  void* gpuFilters_ = nullptr;
  int64_t gpuFilterChains_ = 0;

  DisplayList& list_;
  RenderSurface* surface_ = nullptr;
  GCRoot<CoreDisplayObject> root_;
  RenderContext root_context_;
  DisplayContext* context_ = nullptr;
  uint32_t background_ = 0xFFFFFFFF;
  int32_t backgroundPriority_ = 0;
  int32_t lastBackground_ = -1;
  bool displayListChanged_ = true;
  bool outlineCapture_ = false;
  bool rendering_ = false;
  SRECT focusRect_ = emptyRect();
  std::unique_ptr<GCRoot<GCWeakRef>> focusOwner_;
  StageObjectWatcher* objectWatcher_ = nullptr;
  bool showRedrawRegions_ = false;
  uint32_t redrawRegionColor_ = 0xFFFF0000u;
  static SRECT emptyRect() {
    SRECT r;
    r.clear();
    return r;
  }
  // Paints the outlines over the frame: the focus rectangle's, and the
  // redraw region's around `region` (raster units; empty: none) - through
  // the rasterizer (added as shapes above the display list, painted with
  // it) or through the GPU renderer, clipped to `clips` (pixels).
  void gpuOutlines(void* renderer, const SRECT& region, const SRECT* clips, int clipCount);
  SRECT presented_[4];
  int64_t presentedAreas_[4] = {};
  int presentedCount_ = 0;
  BackgroundThreadPool* (*videoPool_)(void*) = nullptr;
  void* videoPoolData_ = nullptr;
  bool viewLaidOut_ = false;
  StageViewWindow* viewWindow_ = nullptr;
  uint32_t drawn_ = 0;
  std::unique_ptr<Rasterizer> cacheRaster_;
  // The rasterizer whose pieces a straddling copy cuts (null: none; the
  // copy ends the pass over all the piece), and the cut asked for: the
  // part of the piece inside the image.
  Rasterizer* cutRaster_ = nullptr;
  bool cutWanted_ = false;
  SRECT cutAt_{};
  // The first straddling copy of the piece's walk, and the rasterizer's
  // edge count when it was made.
  bool straddled_ = false;
  uint64_t straddleEdges_ = 0;
  Rasterizer* drawingRaster_ = nullptr;  // while a cache image is painted
  BitmapBlitHardware* blitHardware_ = nullptr;
  // While a subtree is drawn into a bitmap: its factor, and the mark that
  // keeps the walk from the stage's bookkeeping (drawn bounds, images).
  int drawFactor_ = 0;
  bool bitmapDraw_ = false;
  StageRegionSink* regionSink_ = nullptr;
  // Regions went out in this pass: their objects' modified marks are
  // cleared at its end.
  bool regionsReported_ = false;
  void clearRegionMarks();
  ProjectionRecord drawProjection_;
  Transform3DLookup transforms3D_ = nullptr;
  ProjectionLookup projections_ = nullptr;
  void* lookupContext_ = nullptr;
  SRECT movieRect_;  // of the last view computed
  uint64_t cacheRepaints_ = 0, cacheComposites_ = 0, cacheScrolls_ = 0, cachePartials_ = 0, cacheFilterParts_ = 0,
           cacheCopies_ = 0, cacheCoveredResets_ = 0, cachePartialPixels_ = 0, cacheInView_ = 0;
  // Frames begun (renderFrame): an image marked for a partial repaint by
  // one frame's change calculation is painted so only in that frame.
  uint64_t frameNumber_ = 0;
  // The stage's region walks since the last paint, the nodes they visited
  // and the contexts they made: what painting a rectangle in parts costs.
  uint64_t walks_ = 0, walkVisits_ = 0, walkContexts_ = 0, paintedInParts_ = 0;
  static constexpr int64_t kVisitPixels = 40, kContextPixels = 100;
  // Whether cached object n (whose descendants changed, n itself did not)
  // can repaint only the stage's dirty rectangles over its image: it
  // keeps its place and size, paints stage pixels one to one (no cache
  // matrix, projection or scroll window) and lies inside the window.
  // Marks it so when it can.
  bool markPartialRepaint(CoreDisplayObject* n, const MATRIX& matrix);
  // The part of n's shown image (its pixels) that shows in the window,
  // grown by `margin` pixels and cut to the image; false when n's image is
  // never painted in part (a bitmap draw, images inside other images,
  // through a cache matrix, 3D, scroll windows, filters on the GPU or that
  // need the whole image).
  bool cachePartInView(const CoreDisplayObject* n, const CacheGeometry& g, int64_t margin, SRECT& part) const;
  // An image held only in part still holds all that shows of it at g (and
  // this is no bitmap draw, which takes images whole).
  bool cachePartHolds(const SurfaceCacheImage* c, const CacheGeometry& g) const;
  // Whether n's image stands though something below it changed: only
  // children drawn in 3D with it apart from its image changed, nothing left
  // it, and its content's bounds (children measured flat) are those painted.
  bool onlyThreeDChildrenChanged(CoreDisplayObject* n, const MATRIX& matrix, const Projection3D* projection);
  // The stage's dirty rectangles over n's image, in its pixels (at most
  // the dirty list's count; 0 when none touch it).
  int dirtyImageRegions(const CoreDisplayObject* n, SRECT* out) const;
  // Keeps them for an image with filters, before its reach is invalidated.
  void takePartialRegions(CoreDisplayObject* n);
  // After takePartialRegions: where the image's single filter changes its
  // output (SurfaceCacheImage::filterRegions), invalidated on the stage,
  // when it filters regions as the whole; false: the whole chain runs
  // again (nothing invalidated).
  bool takeFilterRegions(CoreDisplayObject* n);
  uint32_t frameCacheRepaints_ = 0;

  InteractiveFlags defaultFlags_;
  InteractiveFlags* flags_ = &defaultFlags_;
  ButtonParts* buttonParts_ = nullptr;
  struct MouseCache {
    bool valid = false;
    int32_t key = 0;
    int32_t x = 0, y = 0;
    std::unique_ptr<GCRoot<GCWeakRef>> result;
  } mouseCache_;
  uint32_t hitWalks_ = 0;
  uint32_t hitEpoch_ = 1;  // nodes' hit bounds of another epoch are stale
  struct RasterInverse {
    MATRIX view;
    int factor = 0;  // 0: nothing kept
    bool invertible = false;
    MATRIX inverse;
  } rasterInverse_;
};

}  // namespace tq
