/*
 * Lends out one locked surface and keeps it for later requests, with the player creating the
 * holder on first use. acquire() either reuses the kept surface or drops it and makes another;
 * release() only clears the in-use mark, so the surface stays locked until drop().
 */
#include "player/core/player/scratch_surface.h"

#include <cstdint>

#include "player/core/player/core_player.h"
#include "surface/window/player_window_host.h"

namespace tq {

ScratchSurface::~ScratchSurface() {
  inUse_ = false;
  drop();
}

// Untracking comes first, while byteSize() can still read the surface; the unlock pairs with the
// lock taken in acquire().
void ScratchSurface::drop() {
  if (linked()) untrack();
  if (surface_) surface_->unlock(0);
  surface_.reset();
  output_ = nullptr;
}

void ScratchSurface::discard() {
  if (!inUse_) drop();
}

PixelBuffer* ScratchSurface::acquire(PlayerWindowHost* output, const SRECT& rect, int32_t format) {
  if (inUse_) return nullptr;
  // Widened before subtracting, so extreme edges cannot overflow 32 bits.
  const int64_t width = int64_t(rect.xmax) - rect.xmin;
  const int64_t height = int64_t(rect.ymax) - rect.ymin;
  if (width <= 0 || height <= 0 || width > INT32_MAX || height > INT32_MAX) return nullptr;
  if (surface_ && output_ == output && surface_->format() == format && surface_->width() >= width &&
      surface_->height() >= height) {
    // The result may exceed the request: a kept 100x50 surface also serves 40x40.
    TrackedResource::touch(this);
    inUse_ = true;
    return surface_.get();
  }
  // From here a failure leaves nothing kept.
  drop();
  if (!output) return nullptr;
  PixelBuffer* made = output->createSurface(int32_t(width), int32_t(height), format,
                                            PlayerWindowHost::kWindowSurfaceFlag, lockOwner_);
  if (!made) return nullptr;
  std::unique_ptr<PixelBuffer> owned(made);
  if (!owned->isValid() || !owned->lock(nullptr, 0)) return nullptr;
  surface_ = std::move(owned);
  output_ = output;
  if (tracker()) track();
  inUse_ = true;
  return surface_.get();
}

PixelBuffer* CorePlayer::acquireScratchSurface(PlayerWindowHost* output, const SRECT& rect, int32_t format) {
  if (!scratchSurface_) scratchSurface_ = std::make_unique<ScratchSurface>(&resourceTracker(), this);
  return scratchSurface_->acquire(output, rect, format);
}

void CorePlayer::releaseScratchSurface() {
  if (scratchSurface_) scratchSurface_->release();
}

}  // namespace tq
