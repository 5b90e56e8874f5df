// The small interface through which a rasterizer reaches its player: the
// per-thread pools, the gradient ramp cache, the movie version rules, the
// job pool and processor count, abort, and the hooks that later layers fill
// (tracked memory, telemetry, the sampling profiler, the hardware renderer).
// A test host implements it here; the player implements it for real.
#pragma once

#include <cstdint>

#include "surface/image/bitmap_image.h"
#include "surface/image/pixel_buffer.h"

namespace tq {

class BackgroundThreadPool;
class BitmapImage;
struct GradientRecord;
struct RasterThreadPools;

class RasterHost {
 public:
  // Pools of every slot (slot 0 the main thread, slot n + 1 band worker n).
  virtual RasterThreadPools& threadPools() = 0;
  // The ramp of a gradient (257 premultiplied ARGB words), counted.
  virtual const uint32_t* acquireRamp(const GradientRecord& record, int interpolation) = 0;
  virtual void releaseRamp(const uint32_t* ramp) = 0;
  // File version of the movie that governs the player.
  virtual int movieVersion() = 0;
  virtual bool usesVersion8Rules() { return movieVersion() >= 8; }
  // Ends the player's script run after a broken edge list.
  virtual void abort() = 0;
  // The process job pool (null: everything on the calling thread).
  virtual BackgroundThreadPool* jobPool() = 0;
  // One processor count read by both the band rule and the worker count.
  virtual unsigned processorCount() = 0;
  virtual PixelLockOwner* pixelLockOwner() = 0;
  // Marks an image as recently used in the tracked-memory list.
  // A fill uses the image: its memory counts as used this frame.
  virtual void touchImage(BitmapImage* image) {
    if (image) TrackedResource::touch(image->cacheEntry());
  }
  // Telemetry span ".rend.paintbits" and the "[render]" sampler frame.
  virtual void beginPaintSpan() {}
  virtual void endPaintSpan() {}
  virtual void sampleTick() {}
  // The player's memory tracker (null: none); the stage's render passes
  // bracket their work with it.
  virtual ResourceTracker* memoryTracker() { return nullptr; }
  // The stage's hardware renderer; none yet.
  virtual void* hardwareRenderer() { return nullptr; }

 protected:
  ~RasterHost() = default;
};

}  // namespace tq
