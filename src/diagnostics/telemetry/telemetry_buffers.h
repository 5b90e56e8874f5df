// The telemetry session's streams: a batching output buffer in front of the
// transport and a ring-buffer input that reads the profiler's commands one
// whole top-level value at a time (a cut value waits for its last byte).
//
// The input buffer doubles when one value does not fit, up to a ceiling of
// 16 MB: a peer that never finishes a value beyond that breaks the stream
// (the session ignores it until the next connection) instead of growing
// without bound.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "diagnostics/amf3/amf3_stream.h"

namespace tq {

class TelemetryByteSink {
 public:
  virtual ~TelemetryByteSink() = default;
  virtual void sendBytes(const uint8_t* bytes, size_t length) = 0;
};

class TelemetryOutputBuffer final : public AMF3Writer {
 public:
  static constexpr uint32_t kMinLength = 256;
  static constexpr uint32_t kMaxLength = 0x100000;

  TelemetryOutputBuffer(AMF3Context* context, TelemetryByteSink* sink, uint32_t capacity);
  void write(const void* bytes, size_t length) override;
  // Every top-level record starts with an empty object table.
  void valueComplete() override { context()->writeRefs.clearObjects(); }
  void setRequestedLength(uint32_t length);

  uint32_t capacity() const { return static_cast<uint32_t>(buffer_.size()); }
  uint32_t buffered() const { return length_; }
  uint32_t requestedLength() const { return requested_; }
  const uint8_t* data() const { return buffer_.data(); }
  void markEmpty() { length_ = 0; }

 private:
  TelemetryByteSink* sink_;
  std::vector<uint8_t> buffer_;
  uint32_t length_ = 0;
  uint32_t requested_;
};

class TelemetryInputCallback {
 public:
  virtual ~TelemetryInputCallback() = default;
  // The buffer is full: consume whole values to make room.
  virtual void inputFull() = 0;
};

class TelemetryInputBuffer final : public AMF3Reader {
 public:
  static constexpr uint32_t kCeiling = 16u << 20;

  TelemetryInputBuffer(AMF3Context* context, TelemetryInputCallback* callback, uint32_t capacity);
  bool read(void* buffer, size_t length) override;
  size_t available() const override { return available_; }
  void append(const uint8_t* bytes, size_t length);
  // Reads whole top-level values until one object was read (retained into
  // *out); false when none is complete yet or the stream is broken.
  bool readTopLevel(AMF3Object** out);

  bool broken() const { return broken_; }
  uint32_t capacity() const { return static_cast<uint32_t>(buffer_.size()); }

 private:
  void grow();
  TelemetryInputCallback* callback_;
  std::vector<uint8_t> buffer_;
  size_t read_ = 0;
  size_t write_ = 0;
  size_t available_ = 0;
  size_t savedRead_ = 0;
  size_t savedAvailable_ = 0;
  bool broken_ = false;
};

}  // namespace tq
