// CoreBitmapFilter: the native bitmap filter shared by movie filter records,
// script natives and the renderers. A filter knows how far its output reaches
// beyond its input (computeOutputRect), how to compute output pixels from a
// source buffer into a destination buffer (apply, which splits large
// destinations into bands run on the job pool, and applyBand, the kernel of
// one band), and how to copy and compare itself.
//
// Rectangles are pixel SRECTs; the scale multiplies blur widths, distances
// and displacements (1, 1 for bitmap data; the object's scale for cached
// surfaces). Pixels written are the same whether a filter runs on one
// thread or in bands.
#pragma once

#include <cstdint>
#include <memory>

#include "surface/image/pixel_buffer.h"
#include "geometry/geometry.h"

namespace tq {

class BackgroundThreadPool;

// What apply asks of the player: its job pool, its bitmap size check, the
// movie version that governs it, and fresh surfaces for working copies.
class FilterHost {
 public:
  // Null: every band runs on the calling thread.
  virtual BackgroundThreadPool* jobPool() = 0;
  // Whether a bitmap of width x height may be allocated (64-bit area).
  virtual bool isBitmapSizeValid(int32_t width, int32_t height) = 0;
  virtual int movieVersion() = 0;
  // A buffer of the size and format (1 or 2), uncleared, or null.
  virtual std::unique_ptr<PixelBuffer> createSurface(int32_t width, int32_t height, int32_t format) = 0;

 protected:
  ~FilterHost() = default;
};

// An object that may own resources of the GPU renderer: linked under an
// owner as its newest child, unlinked when destroyed. Owns nothing until the
// GPU renderer fills it.
class GpuResourceNode {
 public:
  explicit GpuResourceNode(GpuResourceNode* owner = nullptr);
  GpuResourceNode(const GpuResourceNode&) = delete;
  GpuResourceNode& operator=(const GpuResourceNode&) = delete;
  virtual ~GpuResourceNode();

  virtual void releaseResources() {}
  virtual int32_t resourceQueryA() const { return 0; }
  virtual int32_t resourceQueryB() const { return 0; }

  void linkUnder(GpuResourceNode* owner);
  void unlink();
  GpuResourceNode* owner() const { return owner_; }
  GpuResourceNode* previousSibling() const { return previous_; }
  GpuResourceNode* nextSibling() const { return next_; }
  GpuResourceNode* newestChild() const { return newestChild_; }

 private:
  GpuResourceNode* owner_ = nullptr;
  GpuResourceNode* previous_ = nullptr;  // older sibling
  GpuResourceNode* next_ = nullptr;      // newer sibling
  GpuResourceNode* newestChild_ = nullptr;
};

enum class FilterType : int32_t {
  kDropShadow = 0,
  kBlur = 1,
  kGlow = 2,
  kBevel = 3,
  kGradientGlow = 4,
  kConvolution = 5,
  kColorMatrix = 6,
  kGradientBevel = 7,
  kDisplacementMap = 8,
  kShader = 10,
};

struct FilterScale {
  double x = 1.0;
  double y = 1.0;
};

class CoreBitmapFilter;

// One band of an application: the job record handed to a pool thread.
struct FilterBand {
  const CoreBitmapFilter* filter = nullptr;
  FilterHost* host = nullptr;
  PixelBuffer* source = nullptr;
  SRECT sourceRect;
  PixelBuffer* destination = nullptr;
  SRECT destRect;
  SRECT sourceBounds;
  FilterScale scale;
  SRECT extra;  // moved down with the band, like the source rectangle
  PixelBuffer* extraBuffer = nullptr;
  bool result = true;
};

class CoreBitmapFilter : public GpuResourceNode {
 public:
  // Destinations above this area are split into bands.
  static constexpr int64_t kFilterBandThreshold = 4000;
  static constexpr int kMaxBandThreads = 15;

  ~CoreBitmapFilter() override;

  void releaseResources() override { releaseGpuFilter(); }
  // Destroys the GPU counterpart (none until the GPU renderer exists).
  void releaseGpuFilter();

  virtual int32_t script2Kind() const = 0;
  virtual FilterType filterType() const = 0;
  // The output rectangle of inputRect; direction (+1) multiplies the growth.
  // False when the rectangle arithmetic overflows.
  virtual bool computeOutputRect(const SRECT& sourceBounds, const SRECT& inputRect, SRECT& out,
                                 int32_t direction, FilterScale scale) const = 0;
  // Filters sourceRect of source into destination at destRect moved by the
  // filter's reach (source and destination may be one buffer).
  virtual bool apply(FilterHost& host, PixelBuffer* source, const SRECT& sourceRect, PixelBuffer* destination,
                     const SRECT& destRect, const SRECT& sourceBounds, FilterScale scale) = 0;
  // The kernel on one band (buffers locked by apply).
  virtual bool applyBand(const FilterBand& band) const = 0;
  virtual const char* className() const = 0;
  virtual std::unique_ptr<CoreBitmapFilter> clone() const = 0;
  virtual bool equals(const CoreBitmapFilter& other) const = 0;

  // Links of a display object's filter list.
  CoreBitmapFilter* nextFilter = nullptr;
  CoreBitmapFilter* previousFilter = nullptr;

 protected:
  CoreBitmapFilter() = default;

  // Locks both buffers, splits the destination into bands (threads from the
  // host's pool above the area threshold, or always with anyArea), runs
  // applyBand on each and unlocks. False when a lock or a band fails.
  bool runBands(FilterHost& host, const FilterBand& whole, bool anyArea) const;

 private:
  void* gpuFilter_ = nullptr;
};

// A display object's filters in file or script order; owns them.
class FilterList {
 public:
  FilterList() = default;
  FilterList(const FilterList&) = delete;
  FilterList& operator=(const FilterList&) = delete;
  ~FilterList() { clear(); }

  void append(std::unique_ptr<CoreBitmapFilter> filter);
  void clear();
  // Replaces the contents with clones of other's filters, in order; nothing
  // when other is this list.
  void copyFrom(const FilterList& other);
  // The same list; else the same count and, pairwise in order, the same
  // filter type and equal filters.
  static bool equals(const FilterList& a, const FilterList& b);
  CoreBitmapFilter* head() const { return head_; }
  CoreBitmapFilter* tail() const { return tail_; }
  int32_t count() const { return count_; }

 private:
  CoreBitmapFilter* head_ = nullptr;
  CoreBitmapFilter* tail_ = nullptr;
  int32_t count_ = 0;
};

// Address of pixel (x, y) of a locked 32-bit buffer, or null.
uint32_t* filterPixelAt(PixelBuffer* buffer, int32_t x, int32_t y);
// Copies srcRect of source to dstPoint of destination, replacing (blend
// false) or blending premultiplied over.
bool filterCopyPixels(PixelBuffer* source, const SRECT& srcRect, PixelBuffer* destination, SPOINT dstPoint,
                      bool blend = false);

}  // namespace tq
