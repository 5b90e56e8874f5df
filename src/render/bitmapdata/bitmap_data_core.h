// BitmapDataCore: the native pixel store behind a script BitmapData. Its
// first part is a BitmapImage (a view of the one PixelBuffer it owns and
// keeps locked for its whole life), so fills and the renderer read it like
// any image; beside it the bookkeeping of who shows it (listeners), how much
// memory it holds for the collector, derived copies that a change makes
// stale, and, for a bitmap made from a library image, the shared decoded
// image it uses until it needs pixels of its own.
//
// Layering: this folder sits above render/raster and below the display
// list. Displays are reached only as BitmapDataListener; the player only as
// BitmapDataHost (size rule, window-host buffers, the collector's external
// memory, the processor count and job pool).
//
// Not done here yet (the later work that fills each is named):
// - ensureGpuCopy answers null: no hardware side exists until the GL
//   renderer fills the texture interface. The scaled copy is built in
//   software.
// - drawImage copies directly (PixelCopier); drawTransformed (bitmap_draw.cpp)
//   paints any matrix, colour transform and blend mode through a clipped
//   bitmap fill (in a blend group for blend modes) on a Rasterizer of the
//   core's own.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "surface/image/bitmap_image.h"
#include "surface/image/pixel_buffer.h"
#include "surface/image/resource_tracker.h"
#include "geometry/geometry.h"
#include "render/pixels/color_transform.h"

namespace tq {

class BackgroundThreadPool;
class BitmapDataCore;

// The player's side as the bitmap core sees it.
class BitmapDataHost {
 public:
  // Whose pixel spin lock the core's buffers lock under (the player).
  virtual PixelLockOwner* lockOwner() = 0;
  // The player's size rule (bitmapSizeAllowed for its root movie version).
  virtual bool isBitmapSizeValid(int64_t width, int64_t height) = 0;
  // A buffer from the main stage's window host; null makes the core use a
  // software buffer of the same size, format and flags.
  virtual PixelBuffer* createSurface(int32_t width, int32_t height, int32_t format, uint32_t flags) {
    (void)width, (void)height, (void)format, (void)flags;
    return nullptr;
  }
  // External memory reported to the collector (kind 1).
  virtual void externalAlloc(int64_t bytes) { (void)bytes; }
  virtual void externalFree(int64_t bytes) { (void)bytes; }
  virtual int processorCount() { return 1; }
  // The job pool for banded copies (none: copies run on the caller).
  virtual BackgroundThreadPool* jobPool() { return nullptr; }
  // Where the cores' buffers are counted (none: not registered).
  virtual ResourceTracker* resourceTracker() { return nullptr; }

 protected:
  ~BitmapDataHost() = default;
};

// The player's one size rule (surface/image/bitmap_size_rule.h) for sizes
// in 64 bits; zero and negative sizes never.
bool bitmapSizeAllowed(int32_t movieVersion, int64_t width, int64_t height);

// A display that shows a core (a Bitmap display object or a bitmap fill).
class BitmapDataListener {
 public:
  // A Bitmap display object (character kind 12) keeps a dirty rectangle;
  // any other listener is simply redrawn.
  virtual bool isBitmapDisplay() const { return false; }
  // rect: the changed pixels (for a Bitmap display grown by one pixel on
  // every side and added to its fill ref's dirty rectangle by the core).
  virtual void bitmapChanged(BitmapDataCore* core, const SRECT& rect) = 0;

 protected:
  ~BitmapDataListener() = default;
};

// One buffer of a core as a tracked resource of the player's tracker
// (counted in its category totals, never purged: script owns the pixels).
// The buffer it is made for owns it; its destructor untracks it.
class BitmapMemoryRecord : public TrackedResource {
 public:
  enum Category : int32_t { kData = 3, kFilterCopy = 6, kClone = 7, kGpuCopy = 8 };
  // A null tracker leaves the record unregistered.
  BitmapMemoryRecord(ResourceTracker* tracker, PixelBuffer* buffer, int32_t category);
  int32_t category() const override { return category_; }
  // The size taken from the buffer at registration.
  int64_t byteSize() const override { return bytes_; }
  bool canPurge() override { return false; }
  void purge() override {}
  // ".mem.bitmap.data", ".mem.bitmap.filter", or "" for clones and GPU copies.
  const char* categoryName() const;

 private:
  PixelBuffer* buffer_;
  int32_t category_;
  int64_t bytes_;
};

// Source pixels to destination pixels (x' = a x + c y + tx, y' = b x + d y + ty).
struct BitmapDrawTransform {
  double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;
  bool isFinite() const;
  // Identity scale and whole-pixel translation.
  bool isWholeTranslation() const;
};

// Blend modes as the script names number them ("opaque" 0 .. "shader" 15).
enum BitmapBlend : int32_t {
  kBlendOpaque = 0, kBlendNormal, kBlendLayer, kBlendMultiply, kBlendScreen, kBlendLighten,
  kBlendDarken, kBlendDifference, kBlendAdd, kBlendSubtract, kBlendInvert, kBlendAlpha,
  kBlendErase, kBlendOverlay, kBlendHardlight, kBlendShader,
};

class BitmapDataCore : public BitmapImage {
 public:
  static constexpr uint32_t kSurfaceFlags = 0x10100;
  static constexpr uint32_t kCopyFlags = 0x100;

  // A bitmap of the given size filled with fillColor (unpremultiplied ARGB;
  // an opaque bitmap ignores its alpha). May be invalid: the caller then
  // deletes it and raises 2015.
  static BitmapDataCore* createWithSize(BitmapDataHost* host, int32_t width, int32_t height,
                                        bool transparent, uint32_t fillColor, bool scriptCreated);
  // Shares the decoded library image (no pixels until ensureOwnPixels);
  // null makes an empty core.
  BitmapDataCore(BitmapDataHost* host, BitmapImage* sourceImage);
  // A copy of other (sharing its source image when it still has one).
  static BitmapDataCore* cloneFrom(BitmapDataHost* host, BitmapDataCore* other);

  ~BitmapDataCore() override;
  BitmapDataCore(const BitmapDataCore&) = delete;
  BitmapDataCore& operator=(const BitmapDataCore&) = delete;

  int32_t width() const override;
  int32_t height() const override;
  bool isValid() const;
  bool transparent() const;
  bool hasOwnPixels() const { return pixels_ != nullptr; }
  bool sharesSource() const { return source_ != nullptr; }
  BitmapImage* sourceImage() const { return source_ ? source_->image() : nullptr; }
  PixelBuffer* pixels() const { return pixels_.get(); }
  BitmapDataHost* host() const { return host_; }
  BitmapMemoryRecord* memoryRecord() const { return record_; }

  // Copies the shared image into pixels of the core's own (once); false
  // when no buffer could be made.
  bool ensureOwnPixels();

  // Address of row y (the buffer stays locked; rows are 32-bit words).
  uint32_t* row(int32_t y) const { return bitsRow0_.get() + int64_t(y) * stride_.get(); }
  int32_t stride() const { return stride_.get(); }

  void markChanged(const SRECT& rect, bool pixelsChanged);
  void setLocked(bool on) { locked_ = on; }
  bool locked() const { return locked_; }

  // Counting: the script owner and every BitmapFillRef hold one.
  void addRef(BitmapDataListener* listener);
  void release(BitmapDataListener* listener);
  int32_t useCount() const { return useCount_; }
  size_t listenerCount() const { return listeners_.size(); }

  // Binding to a script object decides whether memory is accounted.
  void setScriptOwned(bool on);
  bool scriptOwned() const { return scriptOwned_; }
  int64_t accountedBytes() const { return accountedBytes_; }
  void updateMemoryUse();

  // Single pixels; coordinates outside are ignored (reads give 0).
  void setPixel32(int32_t x, int32_t y, uint32_t argb);
  void setPixel(int32_t x, int32_t y, uint32_t rgb);
  uint32_t getPixel32(int32_t x, int32_t y) const;
  uint32_t storedPixel(int32_t x, int32_t y) const;
  void scroll(int32_t dx, int32_t dy);

  // A resampled copy at another size, current after the call (null when no
  // buffer could be made).
  PixelBuffer* ensureScaledCopy(int32_t width, int32_t height);
  bool scaledCopyValid() const { return scaledCopyValid_; }
  // No hardware side yet: always null (see the header comment).
  PixelBuffer* ensureGpuCopy(void* context);

  // Frees the pixels and the shared image; the core stays, invalid.
  void dispose();

  // Paints image into buffer at (dx, dy) (pixels), clipped to clip.
  static bool drawImage(PixelBuffer* buffer, BitmapImage* image, int32_t dx, int32_t dy,
                        const SRECT& clip);
  // Paints image into buffer through m, colour transform ct (null: none)
  // and blend mode, clipped to clip (pixels); smoothing samples bilinearly.
  // factor: the edges' supersampling (1, 2, 4, 8 or 16). changed receives
  // the pixels that may have changed (empty when nothing was drawn). A
  // blend mode other than normal paints the image as a blend group of its
  // own, as the stage paints a Bitmap in that mode (one blend routine,
  // render/raster/blend.h). Always true today (the result stays for
  // callers that treat a draw as able to fail); a matrix that is not
  // finite or not invertible draws nothing. opaqueWritten (optional) is set when
  // every changed pixel was written with alpha 255. A whole-pixel
  // translation in a blend mode onto a 32-bit target blends straight
  // from the image's rows; straight false (tests) paints it through the
  // rasterizer's group instead, which gives the same pixels.
  static bool drawTransformed(BitmapDataHost* host, PixelBuffer* buffer, BitmapImage* image,
                              const BitmapDrawTransform& m, const ColorTransformRecord* ct,
                              int32_t blend, const SRECT& clip, bool smoothing, int factor,
                              SRECT* changed, bool* opaqueWritten = nullptr, bool straight = true);
  // Draws source (its shared image when it has one, else its pixels) into
  // this core and reports the change. clip null: the whole core.
  bool drawBitmap(BitmapDataCore* source, const BitmapDrawTransform& m, const ColorTransformRecord* ct,
                  int32_t blend, const SRECT* clip, bool smoothing, int factor);
  // Applies ct to the pixels of rect (unpremultiplied, then stored again)
  // and reports the change. A rectangle of at least kColorTransformTableArea
  // pixels goes through per-alpha channel tables built by the per-pixel
  // rule; tables false (tests) keeps the per-pixel rule throughout, which
  // changes no pixel.
  void colorTransform(const SRECT& rect, const ColorTransformRecord& ct, bool tables = true);
  static constexpr int64_t kColorTransformTableArea = 4096;
  // The per-pixel rule: a stored pixel of a core (transparent or not)
  // through ct.
  static uint32_t colorTransformPixel(const ColorTransformRecord& ct, bool transparent, uint32_t p);

  // Pixel algorithms (bitmap_algorithms.cpp). Colours are as stored.
  static bool floodFill(PixelBuffer* buffer, const SRECT& bounds, int32_t x, int32_t y, uint32_t color,
                        SRECT* changed);
  static int32_t pixelDissolve(PixelBuffer* source, const SRECT& sourceRect, PixelBuffer* dest,
                               SPOINT destPoint, int32_t seed, int32_t count, uint32_t fillColor);
  static bool colorBounds(PixelBuffer* buffer, const SRECT& rect, uint32_t mask, uint32_t color,
                          SRECT* out, bool find);
  static bool perlinNoise(BitmapDataCore* core, const SRECT& rect, int32_t octaves, int32_t seed,
                          bool stitch, bool fractal, uint32_t channels, bool grey, double baseX,
                          double baseY, const double* xOffsets, const double* yOffsets);
  enum ThresholdOp : int32_t { kLess, kGreater, kEqual, kNotEqual, kLessEqual, kGreaterEqual };
  static uint32_t threshold(PixelBuffer* dest, PixelBuffer* source, const SRECT& sourceRect,
                            SPOINT destPoint, uint32_t threshold, uint32_t color, uint32_t mask,
                            int32_t op, bool copySource);
  static void paletteMap(PixelBuffer* dest, PixelBuffer* source, const SRECT& sourceRect,
                         SPOINT destPoint, const uint32_t* red, const uint32_t* green,
                         const uint32_t* blue, const uint32_t* alpha);
  static void merge(PixelBuffer* dest, PixelBuffer* source, const SRECT& sourceRect, SPOINT destPoint,
                    uint32_t red, uint32_t green, uint32_t blue, uint32_t alpha);
  static void copyChannel(PixelBuffer* dest, PixelBuffer* source, const SRECT& sourceRect,
                          SPOINT destPoint, uint32_t sourceChannel, uint32_t destChannel);
  static void noise(PixelBuffer* buffer, const SRECT& rect, int32_t seed, uint32_t low, uint32_t high,
                    uint32_t channels, bool grey);
  bool hitTestPoint(uint32_t alphaThreshold, SPOINT first, SPOINT point) const;
  bool hitTestRect(uint32_t alphaThreshold, SPOINT first, const SRECT& rect) const;
  bool hitTestBitmap(uint32_t firstThreshold, SPOINT first, const BitmapDataCore* other,
                     uint32_t secondThreshold, SPOINT second) const;
  // The difference image, or null when equal, sized differently or unlockable.
  static BitmapDataCore* compare(BitmapDataHost* host, BitmapDataCore* a, BitmapDataCore* b);
  // counts[channel][value], channels red, green, blue, alpha (unpremultiplied).
  void histogram(const SRECT& rect, double counts[4][256]) const;

  // Copies between cores: same-core copies go through a temporary whenever
  // a row could be overwritten before it is read (and, as the banded copy
  // needs, for any overlap above 65536 pixels on two or more processors).
  // changed receives the clipped destination. False when the temporary
  // could not be made (nothing copied).
  static bool copyPixels(BitmapDataCore* dest, BitmapDataCore* source, const SRECT& sourceRect,
                         SPOINT destPoint, PixelBuffer* alpha, SPOINT alphaPoint, bool mergeAlpha,
                         SRECT* changed);
  // Whether a same-core copy needs the temporary (exposed for its tests).
  static bool sameCopyNeedsTemporary(const SRECT& src, SPOINT dst, int processors);

  // Makes a buffer through the host (or in software).
  static std::unique_ptr<PixelBuffer> makeBuffer(BitmapDataHost* host, int32_t width, int32_t height,
                                                 int32_t format, uint32_t flags);

 private:
  explicit BitmapDataCore(BitmapDataHost* host);
  bool adoptBuffer(std::unique_ptr<PixelBuffer> buffer, int32_t category);
  void releaseSource(bool forceFree);
  void releaseBuffers();

  BitmapDataHost* host_;
  std::unique_ptr<PixelBuffer> pixels_;
  // Each record belongs to its buffer (the buffer deletes it).
  BitmapMemoryRecord* record_ = nullptr;
  std::unique_ptr<PixelBuffer> scaledCopy_;
  BitmapMemoryRecord* scaledRecord_ = nullptr;
  bool scaledCopyValid_ = false;
  bool locked_ = false;
  bool scriptOwned_ = false;
  bool gpuCopyValid_ = false;
  int64_t accountedBytes_ = 0;
  // Displays are native objects that unregister themselves (their fill
  // ref's destructor) before they go; no collected pointer is kept here.
  std::vector<BitmapDataListener*> listeners_;
  int32_t useCount_ = 1;
  BitmapImageHandle* source_ = nullptr;
  Guarded<uint32_t*> bitsRow0_;
  Guarded<int32_t> stride_;
};

// What both script engines' natives share: a script colour (unpremultiplied
// ARGB) premultiplied by its own alpha; its stored form in core
// (premultiplied when the core is transparent, else made opaque); and the
// rectangle of a source rectangle's size placed at a point (normalised when
// its sizes are negative and normalise is set).
uint32_t premultipliedScriptColor(uint32_t argb);
uint32_t storedScriptColor(const BitmapDataCore* core, uint32_t argb);
SRECT placedRect(const SRECT& source, SPOINT at, bool normalise);

// The link from a display object or fill to a core: one count, given back
// by the destructor.
class BitmapFillRef {
 public:
  BitmapFillRef(BitmapDataCore* bitmap, BitmapDataListener* listener, const void* character);
  ~BitmapFillRef();
  BitmapFillRef(const BitmapFillRef&) = delete;
  BitmapFillRef& operator=(const BitmapFillRef&) = delete;

  void setListener(BitmapDataListener* listener);
  BitmapDataCore* bitmap() const { return bitmap_; }
  BitmapDataListener* listener() const { return listener_; }
  const SRECT& dirtyRect() const { return dirtyRect_; }
  void growDirty(const SRECT& rect);
  void clearDirty() { dirtyRect_.clear(); }
  int32_t mode() const { return mode_; }

 private:
  BitmapDataCore* bitmap_;
  BitmapDataListener* listener_;
  SRECT dirtyRect_;
  int32_t mode_ = 2;
  const void* character_;
};

}  // namespace tq
