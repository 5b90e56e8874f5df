/*
 * Gives pixel buffers their counted lock and builds clearing, image views and sub-views on top of
 * it. The first lock clips the rectangle and has mapBits supply the storage; later ones only raise
 * the count, and the last unlock commits. A sub-view holds a lock on its parent from construction
 * to destruction and finds its own pixels by offsetting the parent's pointer, so the parent must
 * outlive it.
 */
#include "surface/image/pixel_buffer.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace tq {

namespace {
// The constructor adds 1 to the value fetched, so the first buffer gets serial number 1.
std::atomic<uint32_t> gSerialNumbers{0};

SRECT wholeBuffer(int32_t width, int32_t height) {
  return {0, width, 0, height};
}
}  // namespace

PixelBuffer::PixelBuffer(void* owner, PixelLockOwner* lockOwner, int32_t width, int32_t height,
                         int32_t format, uint32_t flags)
    : serialNumber_(gSerialNumbers.fetch_add(1, std::memory_order_relaxed) + 1),
      height_(height),
      width_(width),
      format_(format),
      owner_(owner),
      lockOwner_(lockOwner),
      flags_(flags) {}

PixelBuffer::~PixelBuffer() {
  delete cacheEntry_;
}

void PixelBuffer::setCacheEntry(TrackedResource* entry) {
  // Setting the same entry again must not delete it, since the buffer would then hold a freed
  // pointer.
  if (entry == cacheEntry_) return;
  delete cacheEntry_;
  cacheEntry_ = entry;
}

bool PixelBuffer::lock(const SRECT* rect, int32_t mode) {
  SpinLockGuard hold(lockOwner_->pixelLock());
  lockMode_ = uint8_t(mode);
  if (lockCount_.load(std::memory_order_relaxed) > 0) {
    lockCount_.fetch_add(1, std::memory_order_release);
    return true;
  }
  SRECT r = wholeBuffer(width_.get(), height_.get());
  if (rect) {
    if (rect->isEmpty()) return false;
    r.xmin = std::max(rect->xmin, 0);
    r.ymin = std::max(rect->ymin, 0);
    r.xmax = std::min(rect->xmax, r.xmax);
    r.ymax = std::min(rect->ymax, r.ymax);
  }
  if (r.xmin >= r.xmax || r.ymin >= r.ymax) return false;
  lockedRect_ = r;
  if (!mapBits(lockedRect_)) return false;
  // The count is raised only after mapBits has set the storage: bits() reads it without the spin
  // lock, and this release store makes the pointer visible to a thread that sees the count above
  // zero.
  lockCount_.store(1, std::memory_order_release);
  return true;
}

void PixelBuffer::unlock(int32_t mode) {
  SpinLockGuard hold(lockOwner_->pixelLock());
  int32_t count = lockCount_.load(std::memory_order_relaxed);
  // The commit comes before the count drops, so bits() still returns the pixels inside it. An
  // unlock at count zero changes nothing.
  if (count == 1) commit(mode);
  if (count > 0) lockCount_.store(count - 1, std::memory_order_release);
}

bool PixelBuffer::describeAsImage(BitmapImage* image) {
  if (!lock(nullptr, 0)) return false;
  image->setViewPixels(format_.get() != k16Bit ? BitmapImage::kArgb32 : BitmapImage::kRgb555,
                       bits_.get(), rowBytes_.get());
  unlock(0);
  return true;
}

void PixelBuffer::clearLockedArea(const SRECT* rect) {
  if (!lock(rect, 0)) return;
  uint8_t* bits = bits_.get();
  int32_t bytesPerPixel = bitsPerPixel(format_.get()) / 8;
  if (bits && bytesPerPixel >= 1) {
    // In a nested lock lockedRect_ is still the first caller's, so rect is intersected again: with
    // columns 0 to 10 locked and 5 to 20 asked for, 5 to 10 are cleared.
    SRECT area = lockedRect_;
    if (rect) {
      area.xmin = std::max(area.xmin, rect->xmin);
      area.xmax = std::min(area.xmax, rect->xmax);
      area.ymin = std::max(area.ymin, rect->ymin);
      area.ymax = std::min(area.ymax, rect->ymax);
    }
    int64_t rowBytes = rowBytes_.get();
    for (int32_t y = area.ymin; y < area.ymax && area.xmin < area.xmax; ++y) {
      std::memset(bits + rowBytes * y + int64_t(area.xmin) * bytesPerPixel, 0,
                  size_t(area.xmax - area.xmin) * bytesPerPixel);
    }
  }
  unlock(0);
}

// ---------------------------------------------------------------------------

namespace {
// The view's rectangle: the given one clipped to the parent, or the parent.
SRECT clippedToParent(const PixelBuffer* parent, const SRECT* rect) {
  SRECT whole = wholeBuffer(parent->width(), parent->height());
  if (!rect) return whole;
  if (rect->isEmpty()) return {0, 0, 0, 0};
  SRECT r{std::max(rect->xmin, 0), std::min(rect->xmax, whole.xmax), std::max(rect->ymin, 0),
          std::min(rect->ymax, whole.ymax)};
  if (r.xmin >= r.xmax || r.ymin >= r.ymax) return {0, 0, 0, 0};
  return r;
}
}  // namespace

SubPixelBuffer::SubPixelBuffer(PixelBuffer* parent, const SRECT* rect)
    : SubPixelBuffer(parent, clippedToParent(parent, rect)) {}

SubPixelBuffer::SubPixelBuffer(PixelBuffer* parent, const SRECT& view)
    : PixelBuffer(parent->owner(), parent->lockOwner(), view.xmax - view.xmin,
                  view.ymax - view.ymin, parent->format(), kSubViewFlags),
      parent_(parent),
      viewRect_(view) {
  // An empty view takes no parent lock, which leaves it invalid and makes mapBits fail.
  if (width() > 0 && height() > 0) parentLocked_ = parent_->lock(nullptr, 0);
}

SubPixelBuffer::~SubPixelBuffer() {
  if (parentLocked_) parent_->unlock(0);
}

bool SubPixelBuffer::isValid() const {
  return parentLocked_ && parent_->isValid();
}

bool SubPixelBuffer::mapBits(const SRECT&) {
  uint8_t* parentBits = parentLocked_ ? parent_->bits() : nullptr;
  if (!parentBits) return false;
  int32_t rowBytes = parent_->rowBytes();
  // The view keeps the parent's row stride. With 400-byte rows at 32 bits, a view starting at
  // column 10, row 4 begins 1600 + 40 = 1640 bytes in.
  uint8_t* bits = parentBits + int64_t(rowBytes) * viewRect_.ymin +
                  int64_t(viewRect_.xmin) * bitsPerPixel(format()) / 8;
  setStorage(bits, rowBytes, nullptr);
  return true;
}

}  // namespace tq
