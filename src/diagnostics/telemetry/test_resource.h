// A tracked render resource of a given category and size, for the tests
// of the memory figures and the typed allocation traces.
#pragma once

#include <cstdint>

#include "surface/image/resource_tracker.h"

namespace tq::testing {

struct SizedResource final : TrackedResource {
  SizedResource(ResourceTracker* t, int32_t c, int64_t n) : TrackedResource(t), cat(c), bytes(n) {}
  int32_t category() const override { return cat; }
  int64_t byteSize() const override { return bytes; }
  bool canPurge() override { return false; }
  void purge() override {}
  int32_t cat;
  int64_t bytes;
};

}  // namespace tq::testing
