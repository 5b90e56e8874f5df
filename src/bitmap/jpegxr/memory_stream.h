// JpegXrMemoryStream: the byte stream under the JPEG XR container and the
// codec's bit reader and writer - a read stream over the caller's bytes or a
// write stream over a buffer of its own (64 KiB at the first write, doubled
// as needed, zero-filled). A write stream whose buffer cannot grow stops
// writing and reports it (failed()).
#pragma once

#include <cstddef>
#include <cstdint>

namespace tq {

class JpegXrMemoryStream {
 public:
  // A read stream over data (not copied; it must outlive the stream).
  JpegXrMemoryStream(const uint8_t* data, size_t size);
  // A write stream.
  JpegXrMemoryStream();
  ~JpegXrMemoryStream();
  JpegXrMemoryStream(const JpegXrMemoryStream&) = delete;
  JpegXrMemoryStream& operator=(const JpegXrMemoryStream&) = delete;

  // Bytes copied from the position while it is below the size.
  size_t read(void* out, size_t n);
  // origin 0 start, 1 position, 2 back from the size. A negative target is
  // 0; at or beyond the size a read stream clamps to size - 1, a write
  // stream grows to target + 1. The new position.
  int64_t seek(int64_t offset, int origin);
  // Bytes written (0 on a read stream, fewer when the buffer cannot grow).
  size_t write(const void* data, size_t n);

  int64_t position() const { return position_; }
  int64_t size() const { return size_; }
  const uint8_t* data() const { return writable_ ? buffer_ : data_; }
  bool failed() const { return failed_; }

 private:
  bool reserve(int64_t needed);

  const uint8_t* data_ = nullptr;
  uint8_t* buffer_ = nullptr;
  int64_t capacity_ = 0;
  int64_t size_ = 0;
  int64_t position_ = 0;
  bool writable_;
  bool failed_ = false;
};

}  // namespace tq
