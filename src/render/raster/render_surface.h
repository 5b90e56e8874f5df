// RenderSurface: a target pixel buffer, the rasterizer that paints into it
// and the rectangles of it that must be repainted (at most three at rest,
// merged by the smallest growth in area). Areas and merge costs are 64-bit:
// a sub-pixel rectangle of a large surface overflows 32 bits.
//
// Cache buffers (the cache image and the filtered image) are made through a
// buffer source (the stage's window host) by ensureBuffers, dropped by
// dropUnfitBuffers under the same reuse rules, and each carries a memory
// record that says its size and whether it may be purged.
//
// A cache surface also keeps its object's cache geometry: the pending and
// committed cache state, the cache and host matrices, the image's corner
// and rectangle in its host, the object, filtered, cache and visible
// bounds, the image sizes, the filters' growth and the values of the last
// update. The stage's per-frame update fills them in through the setters;
// what the player and stage answer comes through a CacheSurfaceHost.
//
// Each buffer's memory record is tracked with the tracker the surface's
// host names (SurfaceMemoryRecord below), so a purge can free it.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "surface/image/bitmap_image.h"
#include "surface/image/pixel_buffer.h"
#include "geometry/geometry.h"
#include "render/raster/rasterizer.h"

namespace tq {

class RenderSurface;

// A cache's modes and the scroll rectangle and background that go with them.
struct CacheState {
  enum Mode : int32_t {
    kCacheAsBitmap = 0x02,
    kOpaqueBackground = 0x04,
    kScrollRect = 0x08,
    kHasFilters = 0x10,
    k3DTransform = 0x20,
    kCachingModes = 0x3e,  // any of these: the object caches as a surface
    kImageModes = 0x32,    // any of these: the cache needs an image
  };
  int32_t modeFlags = 0;
  int32_t scrollX = 0, scrollY = 0, scrollWidth = 0, scrollHeight = 0;  // twips
  uint32_t background = 0xFFFFFFFF;                                      // 0xRRGGBB
  bool operator==(const CacheState&) const = default;
};

// A bitmap filter's settings as the GPU renderer's filter programs read
// them (type: the filter type number, 0 drop shadow .. 8 displacement map;
// -1 for a filter they do not draw).
struct GpuFilterParams {
  int32_t type = -1;
  // Colour matrix: four rows (red, green, blue, alpha) of four multipliers
  // and an offset in 0..255 units.
  float matrix[20] = {};
  // Blur and the shadow family.
  double blurX = 0, blurY = 0;
  int32_t quality = 0;
  // The blur: the movie version of the filter's host (whether it blurs in
  // place depends on it: blurInPlace).
  int32_t movieVersion = 0;
  uint32_t color = 0, secondColor = 0;  // ARGB, not premultiplied
  int32_t strength = 256;               // 8 fraction bits
  double angle = 0, distance = 0;       // radians, pixels
  bool inner = false, knockout = false, objectShown = true, twoSided = false, full = false;
  int32_t stopCount = 0;
  uint8_t ratios[16] = {};
  uint32_t colors[16] = {};
  // Convolution.
  int32_t matrixX = 0, matrixY = 0;
  std::vector<float> kernel;
  float divisor = 1, bias = 0;
  bool preserveAlpha = true, clamp = true;
  // Displacement map: the map's straight R G B A rows (top first; empty:
  // no map), where it lies against the image, the channels read (1 red,
  // 2 green, 4 blue, 8 alpha), the scales, the mode (0 wrap, 1 clamp,
  // 2 ignore, 3 colour), the largest |channel - 128| per axis and the
  // colour of mode 3, premultiplied (color above holds it straight). The
  // rows are shared and never change: a filter hands out the same ones
  // while its map's pixels stay the same, so a paint neither converts
  // nor copies them, and a renderer knows them again by their address.
  std::shared_ptr<const std::vector<uint8_t>> map;
  int32_t mapWidth = 0, mapHeight = 0, mapX = 0, mapY = 0;
  int32_t componentX = 0, componentY = 0, mode = 0, maxDispX = 0, maxDispY = 0;
  float dispScaleX = 0, dispScaleY = 0;
  uint32_t premultipliedColor = 0;
};

// A bitmap filter as a cache surface sees it: how far its output reaches.
class SurfaceFilter {
 public:
  virtual ~SurfaceFilter() = default;
  // Grows rect (sub-pixels) to what the filter writes when its source image
  // covers sourceBounds, at the factor and stage scale; false when the
  // filter cannot say.
  virtual bool outputRect(SRECT& rect, const SRECT& sourceBounds, int32_t factor, double scaleX,
                          double scaleY) const = 0;
  // The same growth in whole pixels: rect (pixels) becomes what the filter
  // writes from a source image covering sourceBounds (pixels).
  virtual bool outputPixels(SRECT& rect, const SRECT& sourceBounds, double scaleX, double scaleY) const {
    return false;
  }
  // Filters sourceRect of source (premultiplied 32-bit) into destination:
  // the output (sourceRect grown as outputPixels says) lands with its top
  // left corner at outputAt. False: nothing useful was written.
  virtual bool apply(PixelBuffer* source, const SRECT& sourceRect, PixelBuffer* destination, SPOINT outputAt,
                     const SRECT& sourceBounds, double scaleX, double scaleY) const {
    return false;
  }
  // When every output pixel depends only on the source pixels near it, the
  // same way wherever it lies: growth (pixels, xmin and ymin <= 0) says how
  // far a source pixel at x reaches, the output pixels from x + growth.xmin
  // to x + growth.xmax (y alike; a blur reaches past the output rectangle
  // it reports); a region of the source read that far then filters to the
  // same pixels as the whole. False when it cannot promise it (a map placed
  // on the image, a shader).
  virtual bool localGrowth(const SRECT& sourceBounds, double scaleX, double scaleY, SRECT& growth) const {
    return false;
  }
  // Whether apply may be handed a source buffer holding only part of the
  // source image, sourceBounds then reaching past the buffer's edges: it
  // reads no pixel outside the buffer, and those it would read count as
  // transparent (filterChainPart, filter_parts.h).
  virtual bool appliesToParts() const { return false; }
  // Same kind and the same settings.
  virtual bool sameAs(const SurfaceFilter& other) const { return this == &other; }
  // The script class it stands for (the profiler's filter spans), or null.
  virtual const char* className() const { return nullptr; }
  // The settings the GPU renderer draws the filter with; false for a
  // filter it does not draw.
  virtual bool gpuParams(GpuFilterParams& out) const { return false; }
};

// What a cache surface asks of its player and stage.
class CacheSurfaceHost {
 public:
  // The player's check of an image size it will allocate.
  virtual bool isBitmapSizeValid(int32_t width, int32_t height) = 0;
  // The window's client rectangle in pixels.
  virtual SRECT clientRect() = 0;
  // The stage's view scale used for filter sizes.
  virtual void stageScale(double& sx, double& sy) { sx = sy = 1.0; }
  // The player's memory tracker the surface buffers register with (null:
  // untracked, never purged).
  virtual ResourceTracker* resourceTracker() { return nullptr; }

 protected:
  ~CacheSurfaceHost() = default;
};

// Where cache buffers come from: the stage's window host.
class SurfaceBufferSource {
 public:
  // A buffer of the size and pixel format, or null when it cannot be had.
  virtual PixelBuffer* createSurface(int32_t width, int32_t height, int32_t format, uint32_t flags) = 0;

 protected:
  ~SurfaceBufferSource() = default;
};

// One buffer of a surface as the memory tracker sees it: tracked while the
// buffer lives (when the surface's host names a tracker); a purge frees the
// buffer and with it this record.
class SurfaceMemoryRecord : public TrackedResource {
 public:
  enum Category : int32_t { kFilterBuffer = 5, kCacheImage = 12 };
  SurfaceMemoryRecord(RenderSurface* surface, PixelBuffer* buffer, int32_t category, int32_t ownerKind,
                      ResourceTracker* tracker = nullptr);

  int32_t category() const override { return category_; }
  bool canPurge() override { return isPurgeable(); }
  const char* categoryName() const {
    return category_ == kCacheImage ? ".mem.bitmap.cache" : ".mem.bitmap.filter";
  }
  PixelBuffer* buffer() const { return buffer_; }
  // The buffer's size, or the size recorded at creation when it has none.
  int64_t byteSize() const override;
  // Never while the surface repaints, nor for owners of kinds 4, 9 and 14;
  // otherwise when the surface holds no lock on the buffer (and, for the
  // cache image, hosts no 3D root).
  bool isPurgeable() const;
  // Frees the buffer and marks the surface purged; a buffer the surface no
  // longer holds is left alone.
  void purge() override;

 private:
  RenderSurface* surface_;
  PixelBuffer* buffer_;
  int32_t category_;
  int32_t ownerKind_;
  int64_t recordedBytes_;
};

class RenderSurface {
 public:
  static constexpr int kMaxDirty = 4;
  // surfaceFlags() bits.
  enum Flag : int32_t {
    kGpuMode = 1 << 0,
    kAllocationFailed = 1 << 1,
    kWasVisible = 1 << 2,
    kNewFilterBuffer = 1 << 3,  // the filtered image must be built whole
    kHadFilters = 1 << 4,
    kForceRepaint = 1 << 5,
    kTooBigWarned = 1 << 6,
    kTargetLocked = 1 << 7,
    kFilterLocked = 1 << 8,
    kHosts3DRoot = 1 << 9,
  };

  explicit RenderSurface(RasterHost* host);
  RenderSurface(const RenderSurface&) = delete;
  RenderSurface& operator=(const RenderSurface&) = delete;
  virtual ~RenderSurface();

  // Counted references: the slot's old surface loses one (deleted at 0).
  static void assignRef(RenderSurface*& slot, RenderSurface* surface);

  // Makes an external buffer the target and marks all of it dirty.
  void setTarget(PixelBuffer* buffer);
  // Adds a sub-pixel rectangle; inflate grows it by two pixels a side.
  void invalidateRect(const SRECT& rect, bool inflate);
  // Merges while that lowers the total area, then turns an overlapping pair
  // whose union two rectangles cover without overlap into that pair.
  void optimizeDirtyList();
  // Before painting: merges overlapping pairs while that saves area, then
  // splits each pair that still overlaps into two that do not (a top or
  // bottom strip and the rest); the stage paints each rectangle once.
  void reduceOverlaps();
  // The merge rule on any short list (the stage's presented rectangles
  // too): the pair whose union wastes least is merged; without force only
  // when that saves area. Ties keep the earlier pair.
  static bool mergeBestPair(bool force, int& count, SRECT* rects, int64_t* areas);
  void emptyDirtyList();
  // Every rectangle invalidated since the list was emptied, grown to whole
  // pixels and joined where they overlap: the few merged rectangles above
  // span much that did not change, which a paint may leave as it is. Past
  // kMaxChanged of them, changedOverflow() (only the merged list counts).
  static constexpr int kMaxChanged = 32;
  int changedCount() const { return changedCount_; }
  const SRECT& changedRect(int i) const { return changedRects_[i]; }
  bool changedOverflow() const { return changedOverflow_; }
  void clearDirtyUnion() { dirtyUnion_.clear(); }
  void recomputeFullBounds();
  void releaseBuffers(bool full);

  // Reuse rule of a cache buffer for the wanted image size.
  struct Want {
    int32_t width, height;
    int32_t format;     // the format the cache must have
    bool exactSize;     // hardware path: any size difference replaces
  };
  bool needsNewTarget(const Want& want);
  // The same for the filtered image of (filterWidth, filterHeight), always
  // premultiplied: any other size or format is replaced.
  bool needsNewFilterBuffer();
  // Makes what the reuse rules reject: the target (want) and the filter
  // buffer, through the source with the flags words. False without a source
  // or when a buffer cannot be had (kAllocationFailed then set). A new target
  // marks the whole surface dirty; a new filter buffer sets kNewFilterBuffer.
  bool ensureBuffers(SurfaceBufferSource* source, int32_t ownerKind, const Want& want, bool wantTarget,
                     bool wantFilterBuffer, uint32_t targetFlags, uint32_t filterFlags);
  // Releases the buffers the reuse rules reject without making new ones;
  // true when one was dropped.
  bool dropUnfitBuffers(const Want& want, bool hasFilters);
  void applyPendingScroll();

  // ---- cache geometry ----
  // Why a cache cannot be kept this frame (kFits: it can).
  enum class SizeVerdict {
    kFits,
    kNoImageMode,       // no mode of the pending state needs an image
    kAllocationFailed,  // the last buffer allocation failed
    kEmptyImage,        // image width or height below 1
    kImageRejected,     // the player will not allocate the image
    kFilteredRejected,  // nor the filtered image (the object has filters)
  };
  SizeVerdict sizeVerdict() const;
  bool exceedsSizeLimit() const { return sizeVerdict() != SizeVerdict::kFits; }
  // Whether this cache's bounds, or those of the outermost live cache that
  // encloses it (null: none), overlap the window's client rectangle; bounds
  // are sub-pixels, shift the factor's base-2 logarithm. Without a cache
  // host nothing is known to be off screen.
  bool isOnScreen(const RenderSurface* outermostEnclosing, int32_t shift) const;
  // Passes the dirty rectangles (optimised first) to the host: grown by the
  // filters, mapped by the host matrix and clipped to the visible bounds;
  // inflated there when this surface does not track dirty rectangles
  // itself. A filter that cannot give its output ends the passing.
  void propagateDirty(RenderSurface* host);

  void setCacheHost(CacheSurfaceHost* host) { cacheHost_ = host; }
  const CacheState& pendingState() const { return pendingState_; }
  void setPendingState(const CacheState& state) { pendingState_ = state; }
  void setImageSize(int32_t w, int32_t h) {
    imageWidth_ = w;
    imageHeight_ = h;
  }
  int32_t imageWidth() const { return imageWidth_; }
  int32_t imageHeight() const { return imageHeight_; }
  // The cached object's bounds in the host's sub-pixels (this frame).
  void setObjectBounds(const SRECT& r) { objectBounds_ = r; }
  const SRECT& objectBounds() const { return objectBounds_; }
  // From the cache image to the host surface.
  void setHostMatrix(const MATRIX& m) { hostMatrix_ = m; }
  const MATRIX& hostMatrix() const { return hostMatrix_; }
  // The cached (filtered) image in the host, and the part of it seen.
  void setCacheBounds(const SRECT& r) { cacheBounds_ = r; }
  const SRECT& cacheBounds() const { return cacheBounds_; }
  void setVisibleBounds(const SRECT& r) { visibleBounds_ = r; }
  const SRECT& visibleBounds() const { return visibleBounds_; }
  // The rest of the geometry the frame's cache update fills in for the
  // object: the matrix from the object to its image, where the image lies
  // in the host (its top-left corner and rectangle, sub-pixels), the
  // filtered image's bounds (relative to the object's origin) and corner,
  // and the whole (filtered) image as the surface's own bounds.
  void setCacheMatrix(const MATRIX& m) { cacheMatrix_ = m; }
  const MATRIX& cacheMatrix() const { return cacheMatrix_; }
  void setOrigin(int32_t x, int32_t y) {
    originX_ = x;
    originY_ = y;
  }
  int32_t originX() const { return originX_; }
  int32_t originY() const { return originY_; }
  void setFilterOrigin(int32_t x, int32_t y) {
    filterOriginX_ = x;
    filterOriginY_ = y;
  }
  int32_t filterOriginX() const { return filterOriginX_; }
  int32_t filterOriginY() const { return filterOriginY_; }
  void setPixelBounds(const SRECT& r) { pixelBounds_ = r; }
  const SRECT& pixelBounds() const { return pixelBounds_; }
  void setFilteredBounds(const SRECT& r) { filteredBounds_ = r; }
  const SRECT& filteredBounds() const { return filteredBounds_; }
  void setFullBounds(const SRECT& r) { fullBounds_ = r; }
  // The surface the image was last composited into (counted).
  void setHostSurface(RenderSurface* host) { assignRef(hostSurface_, host); }
  RenderSurface* hostSurface() const { return hostSurface_; }
  // The state and geometry as of the last update (compared by the next).
  const CacheState& committedState() const { return committedState_; }
  const MATRIX& previousCacheMatrix() const { return previousCacheMatrix_; }
  const MATRIX& previousHostMatrix() const { return previousHostMatrix_; }
  const SRECT& previousBounds() const { return previousBounds_; }
  // Ends an update: what it computed becomes the previous values and the
  // pending state the committed one.
  void commitCacheGeometry() {
    previousCacheMatrix_ = cacheMatrix_;
    previousHostMatrix_ = hostMatrix_;
    previousBounds_ = objectBounds_;
    committedState_ = pendingState_;
  }
  // The object's filters in order; the surface owns them.
  void addFilter(std::unique_ptr<SurfaceFilter> filter) { filters_.push_back(std::move(filter)); }
  void clearFilters() { filters_.clear(); }
  int filterCount() const { return int(filters_.size()); }
  const SurfaceFilter& filter(int i) const { return *filters_[size_t(i)]; }

  Rasterizer& rasterizer() { return rasterizer_; }
  PixelBuffer* target() const { return target_; }
  int32_t pixelFormat() const { return pixelFormat_; }
  const SRECT& fullBounds() const { return fullBounds_; }
  const SRECT& dirtyUnion() const { return dirtyUnion_; }
  int dirtyCount() const { return dirtyCount_; }
  const SRECT& dirtyRect(int i) const { return dirtyRects_[i]; }
  int64_t dirtyArea(int i) const { return dirtyArea_[i]; }
  void setTracksDirty(bool on) { tracksDirty_ = on; }
  void setDirtySuspended(bool on) { dirtySuspended_ = on; }
  // The stage's names: frozen (invalidations ignored) and whether a target
  // made the surface accept invalidations at all.
  bool frozen() const { return dirtySuspended_; }
  void setFrozen(bool on) { dirtySuspended_ = on; }
  bool acceptsInvalidation() const { return tracksDirty_; }
  void setOwnedTarget(PixelBuffer* buffer);
  void setBufferSize(int32_t w, int32_t h) {
    bufferWidth_ = w;
    bufferHeight_ = h;
  }
  int32_t bufferWidth() const { return bufferWidth_; }
  int32_t bufferHeight() const { return bufferHeight_; }
  void setPendingScroll(int32_t dx, int32_t dy) {
    scrollDx_ = dx;
    scrollDy_ = dy;
  }

  void setFilterSize(int32_t w, int32_t h) {
    filterWidth_ = w;
    filterHeight_ = h;
  }
  // The filtered image's size from its bounds (sub-pixels) at the factor:
  // each extent divided by the factor, rounded up, formed in 64 bits and
  // saturated (bounds near +-2^31 must not wrap to a size that passes the
  // player's check). True when a value changed (the caller invalidates the
  // object unless it is already marked).
  bool setFilterImageSize(const SRECT& filteredBounds, int32_t factor);
  PixelBuffer* filterTarget() const { return filterTarget_; }
  int32_t filterBufferWidth() const { return filterBufferWidth_; }
  int32_t filterBufferHeight() const { return filterBufferHeight_; }
  int32_t surfaceFlags() const { return surfaceFlags_; }
  void setSurfaceFlags(int32_t flags) { surfaceFlags_ = flags; }
  SurfaceMemoryRecord* targetRecord() const { return targetRecord_; }
  SurfaceMemoryRecord* filterRecord() const { return filterRecord_; }
  bool purged() const { return purged_; }

  int32_t useCount = 0;
  // While set (the surface repaints) its buffers cannot be purged.
  bool updating = false;

 private:
  friend class SurfaceMemoryRecord;
  void releaseTarget();
  void releaseFilterBuffer();
  // One merge step; forced merges the cheapest pair whatever it costs.
  bool mergeStep(bool forced);

  Rasterizer rasterizer_;
  bool targetExternal_ = false;
  bool tracksDirty_ = false;
  PixelBuffer* target_ = nullptr;
  int32_t pixelFormat_ = 3;
  SRECT fullBounds_;
  SRECT dirtyUnion_;
  int dirtyCount_ = 0;
  int64_t dirtyArea_[kMaxDirty] = {};
  SRECT dirtyRects_[kMaxDirty];
  int changedCount_ = 0;
  bool changedOverflow_ = false;
  SRECT changedRects_[kMaxChanged];
  void noteChanged(const SRECT& rect);
  bool settingsChanged_ = true;
  bool dirtySuspended_ = false;
  int32_t bufferWidth_ = -1, bufferHeight_ = -1;
  int32_t scrollDx_ = 0, scrollDy_ = 0;
  int32_t surfaceFlags_ = 0;
  int32_t filterWidth_ = 0, filterHeight_ = 0;
  int32_t filterBufferWidth_ = -1, filterBufferHeight_ = -1;
  PixelBuffer* filterTarget_ = nullptr;
  SurfaceMemoryRecord* targetRecord_ = nullptr;
  SurfaceMemoryRecord* filterRecord_ = nullptr;
  bool purged_ = false;

  CacheSurfaceHost* cacheHost_ = nullptr;
  CacheState pendingState_;
  int32_t imageWidth_ = -1, imageHeight_ = -1;
  SRECT objectBounds_, cacheBounds_, visibleBounds_;
  MATRIX hostMatrix_;
  MATRIX cacheMatrix_, previousCacheMatrix_, previousHostMatrix_;
  SRECT pixelBounds_, filteredBounds_, previousBounds_;
  int32_t originX_ = 0, originY_ = 0, filterOriginX_ = 0, filterOriginY_ = 0;
  CacheState committedState_;
  RenderSurface* hostSurface_ = nullptr;
  std::vector<std::unique_ptr<SurfaceFilter>> filters_;
};

}  // namespace tq
