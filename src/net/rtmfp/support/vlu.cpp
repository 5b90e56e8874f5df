#include "net/rtmfp/support/vlu.h"

#include "net/rtmfp/support/byte_buffer.h"

namespace tq::rtmfp {

int encodeVlu(uint64_t value, uint8_t* out) {
  uint8_t bytes[10];
  int n = 0;
  bytes[9] = uint8_t(value & 0x7f);
  n = 1;
  value >>= 7;
  while (value != 0 && n < 10) {
    bytes[9 - n] = uint8_t(0x80 | (value & 0x7f));
    value >>= 7;
    ++n;
  }
  if (out) {
    for (int i = 0; i < n; ++i) out[i] = bytes[10 - n + i];
  }
  return n;
}

int decodeVlu(const uint8_t* start, uint64_t* out, const uint8_t* end) {
  if (!start || !end || start >= end) return 0;
  uint64_t value = 0;
  bool overflow = false;
  for (const uint8_t* p = start; p < end; ++p) {
    if (value >> 57) overflow = true;
    value = (value << 7) | (*p & 0x7f);
    if (!(*p & 0x80)) {
      if (out) *out = overflow ? UINT64_MAX : value;
      return int(p - start + 1) > 0 ? int(p - start + 1) : 0;
    }
  }
  return 0;
}

int decodeVlu64(const uint8_t* start, uint64_t* out, const uint8_t* end) {
  uint64_t value = 0;
  const int n = decodeVlu(start, &value, end);
  if (n && out) *out = value;
  return n;
}

int decodeVluLength(const uint8_t* start, uint32_t* out, const uint8_t* end) {
  if (!start || !end || end < start) return 0;
  uint64_t value = 0;
  const int n = decodeVlu(start, &value, end);
  if (n == 0) return 0;
  const uint32_t left = uint32_t(size_t(end - start) - size_t(n));
  if (value > left) return 0;
  if (out) *out = uint32_t(value);
  return n;
}

bool appendVlu(uint64_t value, ByteBuffer* buffer) {
  if (!buffer) return false;
  uint8_t bytes[10];
  const int n = encodeVlu(value, bytes);
  return buffer->appendBytes(bytes, uint32_t(n));
}

bool appendOption(uint64_t type, const void* value, uint32_t valueLength, ByteBuffer* buffer) {
  if (!buffer) return false;
  const uint32_t old = buffer->length();
  const uint64_t length = uint64_t(encodeVlu(type, nullptr)) + valueLength;
  if (appendVlu(length, buffer) && appendVlu(type, buffer) &&
      (valueLength == 0 || buffer->appendBytes(value, valueLength)))
    return true;
  buffer->setLength(old);
  return false;
}

OptionListReader::Step OptionListReader::next(OptionView& option) {
  if (done_) return last_;
  auto finish = [this](Step s) {
    done_ = true;
    last_ = s;
    return s;
  };
  if (!position_ || position_ >= end_) return finish(kEnd);
  uint32_t length = 0;
  const int n = decodeVluLength(position_, &length, end_);
  if (n == 0) return finish(kMalformed);
  position_ += n;
  if (length == 0) return finish(kMarker);
  const uint8_t* optionEnd = position_ + length;
  uint64_t type = 0;
  const int t = decodeVlu(position_, &type, optionEnd);
  if (t == 0) return finish(kMalformed);
  option.type = type;
  option.value = position_ + t;
  option.length = length - uint32_t(t);
  position_ = optionEnd;
  return kOption;
}

}  // namespace tq::rtmfp
