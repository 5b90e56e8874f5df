// BitmapImage: the renderer's pixel image. Every bitmap a movie defines,
// every decoded image and the pixels behind script bitmap data live in one.
// It owns its pixel storage in one of seven formats, hands it out under a lock
// count, fetches single pixels for the rasterizer's fill sources, samples
// smoothed and keeps a chain of half-size mip levels below itself.
//
// Sizes and pixel pointers are guarded values (gc/lists/guarded.h): a stray
// write to any of them ends the process at its next read.
//
// Purging and rebuilding: an image made from movie data owns an
// ImageCacheEntry (made by bitmap/decode) registered with its player's
// ResourceTracker; freeBits frees the pixels (format, size and alpha stay)
// and ensureBits rebuilds them through the entry. Mip levels track their own
// MipLevelEntry in the top image's tracker. The background-decode flags
// (decodeQueued, decodingInBackground, freePending, textureNotifyPending)
// are read and written under the image's mutex; decodeDone wakes waiters.
//
// Seams: the GPU copy goes through image_texture.h, whose only context today
// answers "no hardware side"; format-6 sources come from the media layer.
#pragma once

#include <pthread.h>

#include <cstdint>

#include "surface/image/expanded_pixel.h"
#include "surface/image/image_texture.h"
#include "gc/lists/guarded.h"
#include "geometry/geometry.h"
#include "surface/image/resource_tracker.h"
#include "platform/sync/critical_section.h"

namespace tq {

class BitmapImage;
class PixelBuffer;
class CorePlayer;  // the owning player; opaque at this layer
class MovieJpegTables;
class BackgroundThreadPool;
class FrameProvider;
class VideoFrameSource;
struct VideoFrame;

// Where a movie image's encoded data lives: counted, and able to say the
// data is gone (a closed movie) so a rebuild then finds nothing to decode.
class ImageSourceData {
 public:
  virtual void retain() = 0;
  virtual void release() = 0;
  // False once the bytes may no longer be read.
  virtual bool alive() = 0;
  // The defining movie's shared JPEG tables, or null.
  virtual MovieJpegTables* jpegTables() { return nullptr; }

 protected:
  ~ImageSourceData() = default;
};

using PixelRoutine = ExpandedPixel (*)(BitmapImage* image, int32_t x, int32_t y);

// A count word n followed by 256 ARGB entries; entries n..255 are 0, so an
// index at or above n reads as transparent black.
struct ColorTable {
  uint32_t count;
  uint32_t entries[256];
};

// The purgeable resource of an image's pixels (a decoded movie bitmap or a
// mip level); the image owns it and deletes it with itself. Purging frees
// the pixels (format, size and alpha stay); rebuilding makes them again.
class ImageCacheEntry : public TrackedResource {
 public:
  ImageCacheEntry(ResourceTracker* tracker, BitmapImage* image, int32_t category)
      : TrackedResource(tracker), image_(image), category_(category) {}
  int32_t category() const override { return category_; }
  int64_t byteSize() const override;
  // Never while locked; on one processor also never without pixels unless a
  // view (a purge there could race nothing, so views always may).
  bool canPurge() override;
  void purge() override;
  // Decodes the top image's data straight into a smaller level (1/factor of
  // its size); false when this entry cannot (the level is then reduced from
  // the full image).
  virtual bool decodeReduced(BitmapImage* level, int factor);
  BitmapImage* image() const { return image_; }

 protected:
  BitmapImage* image_;
  int32_t category_;
  bool rebuilding_ = false;
};

// A mip level's entry: rebuilding reduces the level again from above.
class MipLevelEntry final : public ImageCacheEntry {
 public:
  MipLevelEntry(ResourceTracker* tracker, BitmapImage* level)
      : ImageCacheEntry(tracker, level, kMipLevel) {}
  void rebuild() override;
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
  // Bits a pixel takes in a format: 1, 2, 4, 8, 16, 32, 32 for the codes
  // above, 0 for any other code (pixel addressing multiplies by it).
  static constexpr int32_t bitsPerPixel(int32_t format) {
    return format >= kIndexed1 && format <= kSourceBacked ? (format <= kIndexed8 ? 1 << format : format == kRgb555 ? 16 : 32)
                                                         : 0;
  }
  // Images at most this many pixels get their transparent frame tested.
  static constexpr int64_t kMaxEdgeTestPixels = 262144;

  BitmapImage();
  BitmapImage(const BitmapImage&) = delete;
  BitmapImage& operator=(const BitmapImage&) = delete;
  virtual ~BitmapImage();

  // Virtual operations, in slot order after the destructors.
  // Makes a GPU copy of a mip level current (no GPU renderer yet: false).
  virtual bool prepareTexture(TextureContext* context, intptr_t a, int32_t level, intptr_t b);
  virtual void forwardToTexture(intptr_t a, intptr_t b);
  // The pixels in rect (whole image when null) changed.
  virtual void bitsChanged(TextureContext* context, const SRECT* rect);
  virtual int32_t width() const { return width_.get(); }
  virtual int32_t height() const { return height_.get(); }
  virtual uint32_t textureFlags(TextureContext* context);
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
  // As create, but the storage is not zero-filled: for decoders that write
  // every byte of every row.
  bool createForDecode(int32_t format, int32_t width, int32_t height, const ColorTable* colorTable);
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
  // Frees the pixels (and with full the mip chain below); while a
  // background decode writes the image, only recorded (applied when it ends).
  void freeBits(bool full);
  // Makes the pixels present (rebuilding them through the cache entry, after
  // any queued decode, making room in the tracker when the first try fails)
  // and active while locked; false when there are none.
  bool ensureBits();

  // ---- Decoding protocol (bitmap/decode drives it) ----
  ImageCacheEntry* cacheEntry() const { return cacheEntry_; }
  // Takes ownership; the old entry is deleted (which untracks it).
  void setCacheEntry(ImageCacheEntry* entry);
  ImageSourceData* sourceData() const { return sourceData_; }
  const uint8_t* tagData() const { return tagData_; }
  int32_t tagLength() const { return tagLength_; }
  // The encoded definition: the tag (header first) at tagData, counted
  // through source.
  void setSourceData(ImageSourceData* source, const uint8_t* tagData, int32_t tagLength);
  PlatformCriticalSection* mutex() { return &mutex_; }
  pthread_cond_t* decodeDone() { return &decodeDone_; }
  // Waits (the mutex held by the caller) until no decode is queued.
  void waitForQueuedDecodeLocked();
  // The image a decode on this thread is writing: its own locks and fetches
  // neither rebuild it nor wait for it. Returns the previous one.
  static BitmapImage* setDecodingOnThisThread(BitmapImage* image);
  // The flags below are read and written with mutex() held.
  bool decodeQueued() const { return decodeQueued_; }
  void setDecodeQueued(bool on) { decodeQueued_ = on; }
  bool decodingInBackground() const { return decodingInBackground_; }
  void setDecodingInBackground(bool on) { decodingInBackground_ = on; }
  // Takes the recorded free (pending, full) and notification; clears them.
  bool takeFreePending(bool* full);
  bool takeTextureNotifyPending();
  bool usesSharedJpegTables() const { return usesSharedJpegTables_; }
  void setUsesSharedJpegTables(bool on) { usesSharedJpegTables_ = on; }
  bool alphaKnownAfterDecode() const { return alphaKnownAfterDecode_; }
  void setAlphaKnownAfterDecode(bool on) { alphaKnownAfterDecode_ = on; }
  // Lock and pin counts are saved and restored around a rebuild.
  void setLockCounts(int32_t locks, int32_t pins) { lockCount_ = locks; pinCount_ = pins; }
  // Calls bitsChanged on the image and every level below it.
  void notifyChainChanged();

  // ---- GPU copy (image_texture.h) ----
  ImageTexture* texture() const { return texture_; }
  TextureContext* textureContext() const { return textureContext_; }
  // Makes the copy current and binds it; false without pixels or copy.
  bool uploadTexture(TextureContext* context, intptr_t a, intptr_t b, int32_t formatCode);
  // Asks each copy of the chain whether object uses it and refreshes it.
  void refreshTextures(const void* object);
  // The renderer's format code of a format.
  static int32_t textureFormatCode(int32_t format);

  // ---- Video frames ----
  // Converts the frame into the image (recreated as format 5 at the frame's
  // size unless it already is, has pixels and the stage draws in software):
  // the rows are split among up to 15 idle threads of the pool (at least 64
  // rows each), the calling thread converting the rest. Returns whether
  // there were pixels to convert into; the frame's use is released.
  bool convertVideoFrame(BackgroundThreadPool* pool, bool hardwareStage, VideoFrame& frame);
  // Shows a software video decoder's frames through it as the pixel source
  // (format 6 at the current frame's size; recreated when the size changed
  // or the image has no cache entry). The caller links its display object
  // to the source. False without a decoder.
  bool attachVideoSource(VideoFrameSource* decoder);
  // Shows a provider's frames: recreates the storage when the frame size
  // changed or the image has no cache entry (format 6 with a pixel source,
  // else 5), then reads through the source (software stage) or copies the
  // frame. Returns the source the caller links to its display object, or
  // null when the frame was copied (or there is no provider: *ok false).
  PixelSource* attachFrameProvider(FrameProvider* provider, bool hardwareStage, bool* ok);
  // How many pool threads a frame of `height` rows uses when `idle` are
  // free (the split rule, for tests).
  static int videoThreadsFor(int32_t height, int idle);
  bool recreated() const { return recreated_; }
  void clearRecreated() { recreated_ = false; }
  const int32_t* frameGeometry() const { return frameGeometry_; }
  void setFrameGeometry(const int32_t geometry[6]);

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
  // (1 << shift smaller), through the cache entry; false when it cannot.
  bool decodeReduced(BitmapImage* level, int shift);
  void trackLevel(BitmapImage* top);
  bool createStorage(int32_t format, int32_t width, int32_t height, const ColorTable* colorTable,
                     bool alignRowsTo32, bool noMipLevels, bool zeroFill);
  void buildRows(BitmapImage* ancestor, int halvings, int32_t x0, int32_t x1, int32_t y0,
                 int32_t y1);

  ImageTexture* texture_ = nullptr;
  TextureContext* textureContext_ = nullptr;
  Guarded<uint8_t*> bits_;
  size_t bitsBytes_ = 0;  // what bits_ was allocated for
  Guarded<uint8_t*> activeBits_;
  ColorTable* colorTable_ = nullptr;
  Guarded<int32_t> format_;
  Guarded<int32_t> width_;
  Guarded<int32_t> height_;
  Guarded<int32_t> rowBytes_;
  int32_t lockCount_ = 0;
  int32_t pinCount_ = 0;
  ImageCacheEntry* cacheEntry_ = nullptr;
  BitmapImage* parentLevel_ = nullptr;
  ImageSourceData* sourceData_ = nullptr;
  const uint8_t* tagData_ = nullptr;
  int32_t tagLength_ = 0;
  int32_t frameGeometry_[6] = {0, 0, 0, 0, 1, 1};
  bool hasAlpha_ = false;
  bool isView_ = false;
  bool releaseWhenUnshared_ = false;
  bool alphaKnownAfterDecode_ = false;
  PlatformCriticalSection mutex_;
  pthread_cond_t decodeDone_;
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
