// SoftwarePixelBuffer: plain process memory with nothing behind it, for
// bitmap data of a player without a window host. 32-bit formats get
// 4 x width row bytes of uncleared storage; other formats get none and the
// buffer answers invalid.
#pragma once

#include "surface/image/pixel_buffer.h"

namespace tq {

class SoftwarePixelBuffer : public PixelBuffer {
 public:
  // A size that is negative, or whose byte count does not fit 31 bits, takes
  // the allocator's size error (the out-of-memory road) before allocating.
  SoftwarePixelBuffer(PixelLockOwner* player, int32_t width, int32_t height, int32_t format,
                      uint32_t flags);
  ~SoftwarePixelBuffer() override;

  bool isValid() const override { return storage() != nullptr; }
};

}  // namespace tq
