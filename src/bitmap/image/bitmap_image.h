// BitmapImage: the renderer's pixel image. Every bitmap a movie defines,
// every decoded image and the pixels behind script bitmap data live in one.
// It owns its pixel storage in one of seven formats, hands it out under a lock
// count, fetches single pixels for the rasterizer's fill sources, samples
// smoothed and keeps a chain of half-size mip levels below itself.
//
// Sizes and pixel pointers are guarded values (gc/lists/guarded.h): a stray
// write to any of them ends the process at its next read.
//
// Not here yet, and left as honest seams:
//  - the GPU copy (texture, textureContext, prepareTexture, textureFlags and
//    what bitsChanged tells it) stays null until the GPU renderer exists;
//  - decoding and purging: ensureBits only makes present pixels active and
//    reports absent ones; decodeReduced always fails, so mip levels are built
//    from the nearest ancestor with pixels; cacheEntry, sourceData, the
//    background-decode flags and the tracking of mip levels are filled by the
//    movie-bitmap loader; format-6 sources by the media layer.
#pragma once

#include <cstdint>

#include "bitmap/image/expanded_pixel.h"
#include "gc/lists/guarded.h"
#include "geometry/geometry.h"
#include "platform/sync/critical_section.h"

namespace tq {

class BitmapImage;
class PixelBuffer;
class CorePlayer;  // the owning player; opaque at this layer

using PixelRoutine = ExpandedPixel (*)(BitmapImage* image, int32_t x, int32_t y);

// A count word n followed by 256 ARGB entries; entries n..255 are 0, so an
// index at or above n reads as transparent black.
struct ColorTable {
  uint32_t count;
  uint32_t entries[256];
};

// A purgeable resource of the image (decoded pixels or a mip level); the
// image owns it and deletes it with itself.
class TrackedResource {
 public:
  virtual ~TrackedResource() = default;
};

// The pixels of a format-6 image come from a counted pixel source (a video
// frame provider).
class PixelSource {
 public:
  virtual void retain() = 0;
  virtual void release() = 0;
  virtual ExpandedPixel pixelAt(int32_t x, int32_t y) = 0;

 protected:
  ~PixelSource() = default;
};

// A small shared record that can outlive the image's other owners: the last
// holder's release deletes the image; the image's own destructor only
// detaches its holders.
class BitmapImageHandle {
 public:
  BitmapImage* image() const { return image_; }
  uint32_t useCount() const { return count_; }
  void release(bool detach);

 private:
  friend class BitmapImage;
  BitmapImageHandle(BitmapImage* image) : image_(image) {}
  BitmapImage* image_;
  uint32_t count_ = 1;
};

// How the smoothed sampler walks the image: the 16.16 steps of the inverse
// fill matrix for one screen pixel along x (a) and along y (b).
struct SampleSteps {
  int32_t ax = 0x10000, ay = 0;
  int32_t bx = 0, by = 0x10000;
  // Clear pixels add neither colour nor weight to a box average.
  bool excludeClearSamples = false;
};

class BitmapImage {
 public:
  enum Format : int32_t {
    kIndexed1 = 0,
    kIndexed2 = 1,
    kIndexed4 = 2,
    kIndexed8 = 3,
    kRgb555 = 4,
    kArgb32 = 5,  // premultiplied
    kSourceBacked = 6,
  };
  static constexpr int64_t kMaxBytes = 2147483647;
  // Images at most this many pixels get their transparent frame tested.
  static constexpr int64_t kMaxEdgeTestPixels = 262144;

  BitmapImage();
  BitmapImage(const BitmapImage&) = delete;
  BitmapImage& operator=(const BitmapImage&) = delete;
  virtual ~BitmapImage();

  // Virtual operations, in slot order after the destructors.
  // Makes a GPU copy of a mip level current (no GPU renderer yet: false).
  virtual bool prepareTexture(void* context, intptr_t a, int32_t level, intptr_t b);
  virtual void forwardToTexture(intptr_t a, intptr_t b);
  // The pixels in rect (whole image when null) changed.
  virtual void bitsChanged(void* context, const SRECT* rect);
  virtual int32_t width() const { return width_.get(); }
  virtual int32_t height() const { return height_.get(); }
  virtual uint32_t textureFlags(void* context);
  virtual int32_t logicalWidth() const { return width(); }
  virtual int32_t logicalHeight() const { return height(); }

  // Row bytes of a format for a width, in 64 bits (0 for unknown formats).
  static int64_t rowBytesFor(int32_t format, int32_t width);

  // Clears the fields (format and pixel routine stay); frees nothing.
  void reset(bool full);
  // Gives the image a format, size and zeroed storage (none for format 6).
  // False, with no storage, when the size is 0 or above kMaxBytes.
  bool create(int32_t format, int32_t width, int32_t height, const ColorTable* colorTable,
              bool alignRowsTo32, bool noMipLevels);
  // Allocates for allocWidth x allocHeight, then reports width x height.
  bool create(int32_t format, int32_t width, int32_t height, const ColorTable* colorTable,
              bool alignRowsTo32, bool noMipLevels, int32_t allocWidth, int32_t allocHeight);
  void setFormat(int32_t format);

  void lockBits(bool forWrite);
  void unlockBits();
  // The pixels whenever they exist (also outside a lock), else null.
  uint8_t* getCheckedPixelData();
  uint8_t* activeBits() const { return activeBits_.get(); }
  uint8_t* bits() const { return bits_.get(); }
  void pin() { ++pinCount_; }
  void unpin() { --pinCount_; }
  int64_t byteSize() const { return int64_t(rowBytes_.get()) * height_.get(); }

  int32_t format() const { return format_.get(); }
  int32_t rowBytes() const { return rowBytes_.get(); }
  int32_t lockCount() const { return lockCount_; }
  int32_t pinCount() const { return pinCount_; }
  const ColorTable* colorTable() const { return colorTable_; }
  PixelRoutine pixelRoutine() const { return pixelRoutine_; }
  ExpandedPixel pixel(int32_t x, int32_t y) { return pixelRoutine_(this, x, y); }

  bool hasAlpha() const { return hasAlpha_; }
  void setHasAlpha(bool on) { hasAlpha_ = on; }
  bool isView() const { return isView_; }
  bool releaseWhenUnshared() const { return releaseWhenUnshared_; }
  bool noMipLevels() const { return noMipLevels_; }
  bool transparentEdges() const { return transparentEdges_; }
  bool edgesTested() const { return edgesTested_; }

  // Tests (format 5, at most kMaxEdgeTestPixels) whether the outermost frame
  // is fully clear; smoothed fills then treat samples there as clear.
  void checkTransparentEdges();
  // hasAlpha, decoding first when it is only known after a decode.
  bool hasAlphaAfterDecode(CorePlayer* player);
  // Frees decoded pixels once the handle has a single holder, here and on
  // every level below.
  void markReleaseWhenUnshared();
  // Frees the pixels (and with full the mip chain below).
  void freeBits(bool full);
  // Makes present pixels active while locked; false when there are none.
  bool ensureBits();

  // The shared handle, made on first call; each call adds a holder.
  BitmapImageHandle* handle();
  BitmapImageHandle* existingHandle() const { return handle_; }

  // Makes the image a view of a pixel buffer's whole storage (or, without a
  // buffer, an empty 32-bit view): it then owns no pixels, counts no locks
  // and has no mip levels.
  void attachPixelBuffer(PixelBuffer* buffer, int32_t width, int32_t height);
  // What a buffer describes of itself: format, active pixels and row bytes.
  void setViewPixels(int32_t format, uint8_t* activeBits, int32_t rowBytes);
  void setSource(PixelSource* source);
  PixelSource* source() const { return source_; }

  // Smoothed sample at the 16.16 position (x, y) for the given steps.
  ExpandedPixel sample(int32_t x, int32_t y, const SampleSteps& steps);

  // The next smaller mip level (made on demand, pixels built when first
  // needed); null when the image may not have one.
  BitmapImage* nextMipLevel(CorePlayer* player);
  BitmapImage* existingNextLevel() const { return nextLevel_; }
  BitmapImage* parentLevel() const { return parentLevel_; }
  // Builds a level's pixels (all, or rect in the level's coordinates) from
  // its nearest ancestor with pixels.
  static void buildMipLevel(BitmapImage* level, const SRECT* rect);
  // Pixels in rect changed: rebuild the matching area of every built level.
  void invalidateMipLevels(const SRECT& rect);
  void deleteMipLevels();

 protected:
  static ExpandedPixel emptyRoutine(BitmapImage*, int32_t, int32_t);

 private:
  friend struct PixelRoutines;
  friend class BitmapImageHandle;

  // The reduced-scale decode of a level straight from the movie data
  // (1 << shift smaller); fails until the movie-bitmap loader provides it.
  bool decodeReduced(BitmapImage* level, int shift);
  void buildRows(BitmapImage* ancestor, int halvings, int32_t x0, int32_t x1, int32_t y0,
                 int32_t y1);

  void* texture_ = nullptr;
  void* textureContext_ = nullptr;
  Guarded<uint8_t*> bits_;
  Guarded<uint8_t*> activeBits_;
  ColorTable* colorTable_ = nullptr;
  Guarded<int32_t> format_;
  Guarded<int32_t> width_;
  Guarded<int32_t> height_;
  Guarded<int32_t> rowBytes_;
  int32_t lockCount_ = 0;
  int32_t pinCount_ = 0;
  TrackedResource* cacheEntry_ = nullptr;
  BitmapImage* parentLevel_ = nullptr;
  int32_t frameGeometry_[6] = {0, 0, 0, 0, 1, 1};
  bool hasAlpha_ = false;
  bool isView_ = false;
  bool releaseWhenUnshared_ = false;
  bool alphaKnownAfterDecode_ = false;
  PlatformCriticalSection mutex_;
  bool decodeQueued_ = false;
  bool decodingInBackground_ = false;
  bool freePending_ = false;
  bool freePendingFull_ = false;
  bool textureNotifyPending_ = false;
  bool noMipLevels_ = false;
  bool usesSharedJpegTables_ = false;
  bool recreated_ = false;
  BitmapImage* nextLevel_ = nullptr;
  BitmapImageHandle* handle_ = nullptr;
  PixelSource* source_ = nullptr;
  PixelRoutine pixelRoutine_;
  bool transparentEdges_ = false;
  bool edgesTested_ = false;

 public:
  // For the guard tests: where each guarded field lives.
  struct GuardedFields {
    Guarded<uint8_t*>* bits;
    Guarded<uint8_t*>* activeBits;
    Guarded<int32_t>* format;
    Guarded<int32_t>* width;
    Guarded<int32_t>* height;
    Guarded<int32_t>* rowBytes;
  };
  GuardedFields guardedFieldsForTesting() {
    return {&bits_, &activeBits_, &format_, &width_, &height_, &rowBytes_};
  }
};

}  // namespace tq
