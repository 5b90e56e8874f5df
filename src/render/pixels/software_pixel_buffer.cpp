#include "render/pixels/software_pixel_buffer.h"

#include "gc/fixed/system_malloc.h"
#include "gc/heap/page_heap.h"

namespace tq {

SoftwarePixelBuffer::SoftwarePixelBuffer(PixelLockOwner* player, int32_t width, int32_t height,
                                         int32_t format, uint32_t flags)
    : PixelBuffer(player, player, width, height, format, flags) {
  if (format != k32BitOpaque && format != k32BitAlpha) return;
  // In 64 bits: 4 x width must not wrap into a small allocation.
  int64_t rowBytes = 4 * int64_t(width);
  int64_t bytes = rowBytes * height;
  if (width < 0 || height < 0 || rowBytes > INT32_MAX || bytes > INT32_MAX) gcAbortTooLarge();
  if (bytes == 0) return;  // nothing to hold: the buffer stays invalid
  auto* bits = static_cast<uint8_t*>(systemMallocRetry(size_t(bytes), 0));
  setStorage(bits, int32_t(rowBytes), bits + bytes);
}

SoftwarePixelBuffer::~SoftwarePixelBuffer() {
  systemFree(storage());
  setStorage(nullptr, 0, nullptr);
}

}  // namespace tq
