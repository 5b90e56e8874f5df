// PixelBuffer: lockable pixel storage that the renderer draws into and bitmap
// data keeps its pixels in. This base holds what every kind shares: guarded
// sizes and pointers, the lock protocol under the owner's pixel spin lock,
// the description of a buffer as an image view, clearing an area, and the
// sub-view kind. How a kind gets its pixels is its own mapBits.
#pragma once

#include <atomic>
#include <cstdint>

#include "surface/image/bitmap_image.h"
#include "gc/lists/guarded.h"
#include "geometry/geometry.h"
#include "platform/port/port.h"

namespace tq {

// The object whose pixel spin lock serialises locking of its buffers (the
// player), so its render workers and its own thread can lock one buffer.
class PixelLockOwner {
 public:
  virtual SpinLock& pixelLock() = 0;

 protected:
  ~PixelLockOwner() = default;
};

class PixelBuffer {
 public:
  enum Format : int32_t { k16Bit = 0, k32BitOpaque = 1, k32BitAlpha = 2 };
  static constexpr uint32_t kSubViewFlags = 256;

  static int32_t bitsPerPixel(int32_t format) { return format == k16Bit ? 16 : 32; }

  // owner: the object that made the buffer; lockOwner: whose pixel spin lock
  // guards lock and unlock (never null).
  PixelBuffer(void* owner, PixelLockOwner* lockOwner, int32_t width, int32_t height, int32_t format,
              uint32_t flags);
  PixelBuffer(const PixelBuffer&) = delete;
  PixelBuffer& operator=(const PixelBuffer&) = delete;
  virtual ~PixelBuffer();

  // Virtual operations in slot order after the destructors.
  // Column at which the buffer's pixels start within its rows.
  virtual int32_t originX() const { return 0; }
  virtual int64_t byteSize() const { return int64_t(height_.get()) * rowBytes_.get(); }
  // A value the rasterizer keeps beside the target and never reads.
  virtual intptr_t auxiliaryValue() const { return 0; }
  virtual bool isValid() const = 0;
  virtual bool isBottomUp() const { return false; }
  // Whether the buffer's rows are its own (a sub-view's belong to its parent).
  virtual bool ownsStorage() const { return true; }
  virtual PixelBuffer* resolve() { return this; }
  // Makes image a view of the whole buffer (format, active pixels, row
  // bytes); the pointer stays valid while the storage does not move.
  virtual bool describeAsImage(BitmapImage* image);
  virtual bool mapBits(const SRECT& rect) { return bits_.get() != nullptr; }
  // The last unlock; runs inside the pixel spin lock and must not take it.
  virtual void commit(int32_t mode) {}
  // A kind's own drawing of bitmap objects (none by default).
  virtual void* drawHook() { return nullptr; }
  // The GPU side of a hardware-backed buffer (none: the bits are in memory).
  virtual void* hardwareSide() { return nullptr; }

  // Locks rect (clipped to the buffer; the whole buffer when null). Nested
  // locks only count and take the new mode; the first rectangle stays.
  // False for an empty area or a failed mapBits, with the count unchanged.
  bool lock(const SRECT* rect, int32_t mode);
  // Each unlock matches a successful lock; the last one commits.
  void unlock(int32_t mode);
  // Zeroes the intersection of rect (all when null) with the locked area.
  void clearLockedArea(const SRECT* rect);

  // The pixel pointer while locked, else null.
  uint8_t* bits() const {
    return lockCount_.load(std::memory_order_acquire) > 0 ? bits_.get() : nullptr;
  }
  int32_t rowBytes() const { return rowBytes_.get(); }
  uint8_t* bitsEnd() const { return bitsEnd_.get(); }
  int32_t width() const { return width_.get(); }
  int32_t height() const { return height_.get(); }
  int32_t format() const { return format_.get(); }
  uint32_t serialNumber() const { return serialNumber_; }
  uint32_t flags() const { return flags_; }
  void* owner() const { return owner_; }
  PixelLockOwner* lockOwner() const { return lockOwner_; }
  const SRECT& lockedRect() const { return lockedRect_; }
  int32_t lockCount() const { return lockCount_.load(std::memory_order_acquire); }
  int32_t lockMode() const { return lockMode_; }
  void setCacheEntry(TrackedResource* entry);

 protected:
  // For kinds: the pixel storage (bitsEnd one past its last byte, or null
  // when the kind does not own it).
  void setStorage(uint8_t* bits, int32_t rowBytes, uint8_t* bitsEnd) {
    bits_.set(bits);
    rowBytes_.set(rowBytes);
    bitsEnd_.set(bitsEnd);
  }
  uint8_t* storage() const { return bits_.get(); }

 private:
  uint32_t serialNumber_;
  Guarded<int32_t> height_;
  Guarded<int32_t> width_;
  Guarded<int32_t> format_;
  void* owner_;
  PixelLockOwner* lockOwner_;
  uint32_t flags_;
  Guarded<uint8_t*> bits_;
  Guarded<int32_t> rowBytes_;
  Guarded<uint8_t*> bitsEnd_;
  SRECT lockedRect_{0, 0, 0, 0};
  // Changed under the spin lock; read without it by bits() on any thread.
  std::atomic<int32_t> lockCount_{0};
  uint8_t lockMode_ = 0;
  TrackedResource* cacheEntry_ = nullptr;

 public:
  struct GuardedFields {
    Guarded<int32_t>* width;
    Guarded<int32_t>* height;
    Guarded<int32_t>* format;
    Guarded<uint8_t*>* bits;
    Guarded<int32_t>* rowBytes;
    Guarded<uint8_t*>* bitsEnd;
  };
  GuardedFields guardedFieldsForTesting() {
    return {&width_, &height_, &format_, &bits_, &rowBytes_, &bitsEnd_};
  }
};

// A window onto a rectangle of another buffer. The rectangle is clipped to
// the parent; an empty result makes an invalid view. The parent stays locked
// for the view's lifetime.
class SubPixelBuffer : public PixelBuffer {
 public:
  SubPixelBuffer(PixelBuffer* parent, const SRECT* rect);
  ~SubPixelBuffer() override;

  bool isValid() const override;
  bool ownsStorage() const override { return false; }
  bool mapBits(const SRECT& rect) override;

  PixelBuffer* parent() const { return parent_; }
  const SRECT& viewRect() const { return viewRect_; }

 private:
  SubPixelBuffer(PixelBuffer* parent, const SRECT& view);

  PixelBuffer* parent_;
  SRECT viewRect_;
  bool parentLocked_ = false;
};

}  // namespace tq
