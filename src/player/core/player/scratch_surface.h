// The one drawing surface the player keeps between uses for passes that
// need a temporary picture (a filter's or a cached image's intermediate).
// It is made by the output's window host, kept while it still fits (same
// output, same pixel format, at least the size asked for) and only
// replaced when it does not. It counts in the player's tracked memory, so
// a memory warning or age purge frees it while it is not in use. One user
// at a time: a nested request while it is out answers null, and the
// caller makes its own buffer.
#pragma once

#include <cstdint>
#include <memory>

#include "geometry/geometry.h"
#include "surface/image/pixel_buffer.h"
#include "surface/image/resource_tracker.h"

namespace tq {

class PlayerWindowHost;

class ScratchSurface final : private TrackedResource {
 public:
  // The tracked-memory category of the scratch surface.
  static constexpr int32_t kCategory = 14;

  ScratchSurface(ResourceTracker* tracker, PixelLockOwner* lockOwner)
      : TrackedResource(tracker), lockOwner_(lockOwner) {}
  ~ScratchSurface() override;
  ScratchSurface(const ScratchSurface&) = delete;
  ScratchSurface& operator=(const ScratchSurface&) = delete;

  // The surface for a rectangle's size in a pixel format, locked; null
  // while it is in use, for an empty rectangle, or when the output makes
  // no surface.
  PixelBuffer* acquire(PlayerWindowHost* output, const SRECT& rect, int32_t format);
  void release() { inUse_ = false; }
  bool inUse() const { return inUse_; }
  // Frees the kept surface (not while it is in use).
  void discard();
  PixelBuffer* kept() const { return surface_.get(); }

 private:
  int32_t category() const override { return kCategory; }
  int64_t byteSize() const override { return surface_ ? surface_->byteSize() : 0; }
  bool canPurge() override { return !inUse_ && surface_ != nullptr; }
  void purge() override { discard(); }
  void drop();

  PixelLockOwner* lockOwner_;
  std::unique_ptr<PixelBuffer> surface_;
  PlayerWindowHost* output_ = nullptr;
  bool inUse_ = false;
};

}  // namespace tq
