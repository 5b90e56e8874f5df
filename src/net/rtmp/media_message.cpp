#include "net/rtmp/media_message.h"

#include <algorithm>
#include <cstring>

#include "platform/containers/native_memory.h"

namespace tq::rtmp {

namespace {

std::atomic<uint64_t> gMessageBytes{0};

constexpr uint32_t kSpare = 4;

}  // namespace

uint64_t mediaMessageBytes() {
  return gMessageBytes.load(std::memory_order_relaxed);
}

MediaMessage::MediaMessage(uint32_t capacity) {
  if (capacity > UINT32_MAX - kSpare) nativeAbortTooLarge();
  data_ = static_cast<uint8_t*>(nativeAlloc(size_t(capacity) + kSpare));
  std::memset(data_ + capacity, 0, kSpare);
  capacity_ = capacity;
  gMessageBytes.fetch_add(capacity, std::memory_order_relaxed);
}

MediaMessage::~MediaMessage() {
  nativeFree(data_);
  gMessageBytes.fetch_sub(capacity_, std::memory_order_relaxed);
}

void MediaMessage::release() {
  delete this;
}

MediaMessage* MediaMessage::clone(MediaMessage* target) const {
  if (!target) target = MessageBuffer::create(capacity_);
  if (target->capacity_ < capacity_ && !target->reserve(capacity_)) return nullptr;
  std::memcpy(target->data_, data_, capacity_);
  std::memcpy(target->header, header, sizeof header);
  return target;
}

bool MediaMessage::reserve(uint32_t newCapacity) {
  if (newCapacity > UINT32_MAX - kSpare) return false;
  auto* area = static_cast<uint8_t*>(nativeTryAlloc(size_t(newCapacity) + kSpare));
  if (!area) return false;
  std::memcpy(area, data_, std::min(capacity_, newCapacity));
  std::memset(area + newCapacity, 0, kSpare);
  nativeFree(data_);
  data_ = area;
  if (newCapacity >= capacity_)
    gMessageBytes.fetch_add(newCapacity - capacity_, std::memory_order_relaxed);
  else
    gMessageBytes.fetch_sub(capacity_ - newCapacity, std::memory_order_relaxed);
  capacity_ = newCapacity;
  return true;
}

bool MediaMessage::setLength(uint32_t length) {
  if (length > kMaxMessageLength) return false;
  if (capacity_ < length && !reserve(length)) return false;
  setLengthField(length);
  return true;
}

void MediaMessage::setLengthField(uint32_t length) {
  header[1] = uint8_t(length >> 16);
  header[2] = uint8_t(length >> 8);
  header[3] = uint8_t(length);
}

bool MediaMessage::append(const void* bytes, uint32_t count) {
  uint32_t old = length();
  if (count > kMaxMessageLength - old) return false;
  uint32_t grown = old + count;
  if (capacity_ < grown && !reserve(grown)) return false;
  setLengthField(grown);
  if (count) std::memcpy(data_ + old, bytes, count);
  return true;
}

void MediaMessage::setTimestamp(uint32_t timestamp) {
  header[4] = uint8_t(timestamp >> 16);
  header[5] = uint8_t(timestamp >> 8);
  header[6] = uint8_t(timestamp);
  header[7] = uint8_t(timestamp >> 24);
}

void MediaMessage::setStreamId(uint32_t id) {
  header[8] = uint8_t(id >> 16);
  header[9] = uint8_t(id >> 8);
  header[10] = uint8_t(id);
}

int MediaMessage::kind() const {
  uint8_t t = header[0] & ~0x20;
  if (t == 8) return kKindAudio;
  if (t == 9) return kKindVideo;
  if (header[0] == 23) return kKindType23;
  return kKindData;
}

int MediaMessage::codecId() const {
  uint8_t t = header[0] & ~0x20;
  if (t == 8) return data_[0] >> 4;
  if (t == 9) return data_[0] & 0x0F;
  return -1;
}

}  // namespace tq::rtmp
