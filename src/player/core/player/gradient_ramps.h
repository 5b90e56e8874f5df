// The player's software gradient ramp cache: the 257-word colour ramp of a
// gradient, built once and shared by every fill of the same gradient and
// interpolation while any of them holds it (counted; the last release
// frees it). The rasterizer reaches it through its host
// (render/raster/raster_host.h), which the player's stage fills.
//
// Keys are found through a hash of the gradient (its interpolation, its
// stop count and its first and last colours), so a frame with many
// gradients costs a look-up per fill, not a walk of every kept ramp. The
// cache holds plain data only and is locked: a band thread may ask while
// the player's thread does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <unordered_map>

#include "render/raster/fill_source.h"

namespace tq {

class SoftwareRampCache {
 public:
  SoftwareRampCache() = default;
  ~SoftwareRampCache();
  SoftwareRampCache(const SoftwareRampCache&) = delete;
  SoftwareRampCache& operator=(const SoftwareRampCache&) = delete;

  // The ramp of the gradient: the kept one with its count raised, else a
  // new one with count 1. With the cache off, a new ramp for every use
  // (each released on its own).
  const uint32_t* acquire(const GradientRecord& record, int interpolation);
  // Lowers the ramp's count; at 0 the ramp is freed. A ramp the cache does
  // not know is ignored.
  void release(const uint32_t* ramp);

  size_t size() const;
  // The count of a kept ramp, 0 for one the cache does not hold.
  int32_t countOf(const uint32_t* ramp) const;
  // For measuring the cache against building every ramp.
  void setEnabled(bool on);

  static uint32_t keyHash(const GradientRecord& record, int interpolation);

 private:
  struct Entry {
    GradientRecord record;
    int interpolation = 0;
    int32_t count = 0;
    GradientRamp words;
  };

  mutable std::mutex lock_;
  std::unordered_multimap<uint32_t, Entry*> byKey_;
  std::unordered_map<const uint32_t*, Entry*> byRamp_;
  bool enabled_ = true;
};

}  // namespace tq
