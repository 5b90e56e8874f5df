/*
 * Serves reads from borrowed memory or reads and writes on an owned, growing buffer; the
 * constructor fixes which. Both kinds share one position and one size, and growth for write and
 * for a seek past the end goes through reserve.
 */
#include "bitmap/jpegxr/memory_stream.h"

#include <algorithm>
#include <cstring>

#include "gc/fixed/system_malloc.h"

namespace tq {

JpegXrMemoryStream::JpegXrMemoryStream(const uint8_t* data, size_t size)
    : data_(data), size_(int64_t(size)), writable_(false) {}

JpegXrMemoryStream::JpegXrMemoryStream() : writable_(true) {}

JpegXrMemoryStream::~JpegXrMemoryStream() { systemFree(buffer_); }

size_t JpegXrMemoryStream::read(void* out, size_t n) {
  if (position_ >= size_) return 0;
  size_t k = size_t(std::min<int64_t>(int64_t(n), size_ - position_));
  std::memcpy(out, data() + position_, k);
  position_ += int64_t(k);
  return k;
}

// Doubles until the request fits, so 70000 bytes take 131072. The old buffer is released only
// after the new one exists, so a failure leaves contents and size intact.
bool JpegXrMemoryStream::reserve(int64_t needed) {
  if (needed <= capacity_) return true;
  int64_t capacity = capacity_ ? capacity_ : 65536;
  while (capacity < needed) capacity *= 2;
  auto* grown = static_cast<uint8_t*>(systemMallocRetry(size_t(capacity), kSystemZero | kSystemMayFail));
  if (!grown) {
    failed_ = true;
    return false;
  }
  if (buffer_) std::memcpy(grown, buffer_, size_t(size_));
  systemFree(buffer_);
  buffer_ = grown;
  capacity_ = capacity;
  return true;
}

int64_t JpegXrMemoryStream::seek(int64_t offset, int origin) {
  int64_t target = origin == 0 ? offset : origin == 1 ? position_ + offset : size_ - offset;
  if (target < 0) target = 0;
  if (target >= size_) {
    if (!writable_) {
      // The max keeps an empty stream at 0 instead of -1.
      target = std::max<int64_t>(size_ - 1, 0);
    } else if (reserve(target + 1)) {
      size_ = target + 1;
    } else {
      target = position_;
    }
  }
  position_ = target;
  return position_;
}

size_t JpegXrMemoryStream::write(const void* data, size_t n) {
  if (!writable_ || n == 0) return 0;
  // All or nothing: when the buffer can't grow, no byte is copied and the position stays.
  if (!reserve(position_ + int64_t(n))) return 0;
  std::memcpy(buffer_ + position_, data, n);
  position_ += int64_t(n);
  size_ = std::max(size_, position_);
  return n;
}

}  // namespace tq
