// A player stand-in for the bitmap core's tests: size rule by version,
// external memory totals, a processor count.
#pragma once

#include <memory>

#include "render/bitmapdata/bitmap_data_core.h"

namespace tq {

// One object is both the bitmap core's host and the owner of its pixel lock. A test sets the
// public fields to choose the version and processor count, and reads external as the bytes
// allocated minus the bytes freed.
class TestBitmapHost final : public BitmapDataHost, public PixelLockOwner {
 public:
  SpinLock& pixelLock() override { return lock_; }
  PixelLockOwner* lockOwner() override { return this; }
  bool isBitmapSizeValid(int64_t w, int64_t h) override { return bitmapSizeAllowed(version, w, h); }
  void externalAlloc(int64_t bytes) override { external += bytes; }
  void externalFree(int64_t bytes) override { external -= bytes; }
  int processorCount() override { return processors; }
  ResourceTracker* resourceTracker() override { return &tracker; }

  int version = 13;
  int processors = 1;
  int64_t external = 0;
  ResourceTracker tracker;

 private:
  SpinLock lock_;
};

// Ends a core through its own release call in place of unique_ptr's default delete.
struct CoreRelease {
  void operator()(BitmapDataCore* c) const { c->release(nullptr); }
};
using CorePtr = std::unique_ptr<BitmapDataCore, CoreRelease>;

// A null core gives an empty CorePtr, whose deleter does not run.
inline CorePtr makeCore(TestBitmapHost& host, int32_t w, int32_t h, bool transparent, uint32_t fill) {
  return CorePtr(BitmapDataCore::createWithSize(&host, w, h, transparent, fill, true));
}

}  // namespace tq
