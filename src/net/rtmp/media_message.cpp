#include "net/rtmp/media_message.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "platform/containers/native_memory.h"

namespace tq::rtmp {

namespace {

std::atomic<uint64_t> gMessageBytes{0};
std::atomic<uint64_t> gMessageAllocations{0};

constexpr uint32_t kSpare = 4;

// The address checkers see a use after release only in memory given back;
// the thread checker sees a reused message raced on, so it keeps the pool.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kPooled = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer)
constexpr bool kPooled = false;
#else
constexpr bool kPooled = true;
#endif
#else
constexpr bool kPooled = true;
#endif

constexpr int kPoolClasses = 9;  // 256 bytes to 64 KiB
constexpr uint32_t kPoolSmallest = 256;
constexpr int kPoolPerClass = 64;

// Released messages by the size class of their area, linked through
// `next`. Never destroyed: a decode thread may release a message while the
// process exits.
struct MessagePool {
  std::mutex lock;
  MediaMessage* free[kPoolClasses] = {};
  int count[kPoolClasses] = {};
};

MessagePool& pool() {
  static MessagePool* p = new MessagePool;
  return *p;
}

int poolClassOf(uint32_t capacity) {
  uint32_t size = kPoolSmallest;
  for (int c = 0; c < kPoolClasses; ++c, size <<= 1)
    if (capacity <= size) return c;
  return -1;
}

}  // namespace

MediaMessage* MessageBuffer::create(uint32_t capacity) {
  const int c = poolClassOf(capacity);
  if (!kPooled || c < 0) {
    gMessageAllocations.fetch_add(1, std::memory_order_relaxed);
    return new MediaMessage(capacity);
  }
  MessagePool& p = pool();
  MediaMessage* m = nullptr;
  {
    std::lock_guard<std::mutex> hold(p.lock);
    if ((m = p.free[c]) != nullptr) {
      p.free[c] = m->next;
      --p.count[c];
    }
  }
  if (m) {
    m->reuse(capacity);
    return m;
  }
  gMessageAllocations.fetch_add(1, std::memory_order_relaxed);
  m = new MediaMessage(capacity, kPoolSmallest << c);
  m->poolClass_ = int8_t(c);
  return m;
}

uint64_t MessageBuffer::allocations() { return gMessageAllocations.load(std::memory_order_relaxed); }

uint64_t mediaMessageBytes() {
  return gMessageBytes.load(std::memory_order_relaxed);
}

MediaMessage::MediaMessage(uint32_t capacity) : MediaMessage(capacity, capacity) {}

MediaMessage::MediaMessage(uint32_t capacity, uint32_t allocated) {
  allocated = std::max(allocated, capacity);
  if (allocated > UINT32_MAX - kSpare) nativeAbortTooLarge();
  data_ = static_cast<uint8_t*>(nativeAlloc(size_t(allocated) + kSpare));
  std::memset(data_ + capacity, 0, kSpare);
  capacity_ = capacity;
  allocated_ = allocated;
  gMessageBytes.fetch_add(capacity, std::memory_order_relaxed);
}

void MediaMessage::reuse(uint32_t capacity) {
  next = nullptr;
  link = nullptr;
  pipelineTimestamp = -1;
  pendingCompositionTime = -1;
  std::memset(header, 0, sizeof header);
  pipelineFlags = 0;
  capacity_ = capacity;
  std::memset(data_ + capacity, 0, kSpare);
  gMessageBytes.fetch_add(capacity, std::memory_order_relaxed);
}

MediaMessage::~MediaMessage() {
  nativeFree(data_);
  gMessageBytes.fetch_sub(capacity_, std::memory_order_relaxed);
}

void MediaMessage::release() {
  if (kPooled && poolClass_ >= 0) {
    MessagePool& p = pool();
    const int c = poolClass_;
    gMessageBytes.fetch_sub(capacity_, std::memory_order_relaxed);
    capacity_ = 0;
    {
      std::lock_guard<std::mutex> hold(p.lock);
      if (p.count[c] < kPoolPerClass) {
        next = p.free[c];
        p.free[c] = this;
        ++p.count[c];
        return;
      }
    }
    delete this;
    return;
  }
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
  // Within the area a reusable message was made with: no new area.
  if (poolClass_ >= 0 && newCapacity <= allocated_) {
    if (newCapacity > capacity_) {
      gMessageBytes.fetch_add(newCapacity - capacity_, std::memory_order_relaxed);
    } else {
      gMessageBytes.fetch_sub(capacity_ - newCapacity, std::memory_order_relaxed);
    }
    capacity_ = newCapacity;
    std::memset(data_ + newCapacity, 0, kSpare);
    return true;
  }
  auto* area = static_cast<uint8_t*>(nativeTryAlloc(size_t(newCapacity) + kSpare));
  if (!area) return false;
  std::memcpy(area, data_, std::min(capacity_, newCapacity));
  std::memset(area + newCapacity, 0, kSpare);
  nativeFree(data_);
  data_ = area;
  allocated_ = newCapacity;
  poolClass_ = -1;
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
