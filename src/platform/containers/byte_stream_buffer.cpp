#include "platform/containers/byte_stream_buffer.h"

#include <algorithm>
#include <cstring>

#include "platform/containers/native_memory.h"

namespace tq {

namespace {
std::atomic<uint64_t> gChunkedBlockBytes{0};
}

// A block is a 12-byte header (next block, usable size) and its bytes.
struct ChunkedByteBuffer::Block {
  Block* next;
  uint32_t size;
  uint8_t* bytes() { return reinterpret_cast<uint8_t*>(this) + kBlockHeader; }
};

ChunkedByteBuffer::~ChunkedByteBuffer() {
  clear();
}

uint64_t ChunkedByteBuffer::totalBlockBytes() {
  return gChunkedBlockBytes.load();
}

int ChunkedByteBuffer::blockCount() const {
  int n = 0;
  for (Block* b = head_; b; b = b->next) ++n;
  return n;
}

void ChunkedByteBuffer::setLimit(int64_t count) {
  limit_ = count == 0 ? -1 : int32_t(std::clamp<int64_t>(count, -1, INT32_MAX));
}

void ChunkedByteBuffer::grow(uint32_t extra) {
  // The limit compares as unsigned, so "none" (-1) never lowers the target.
  uint64_t target = std::min<uint64_t>(uint32_t(limit_), uint64_t(capacity_) * 2);
  target = std::max<uint64_t>(target, uint64_t(capacity_) + extra);
  target = std::max<uint64_t>(target, 8192);
  if (target > INT32_MAX) nativeAbortTooLarge();
  while (capacity_ < target) {
    uint64_t allocSize = (target - capacity_ + 65547) & ~uint64_t(65535);
    auto* b = static_cast<Block*>(nativeAlloc(size_t(allocSize)));
    b->next = nullptr;
    b->size = uint32_t(allocSize - kBlockHeader);
    if (tail_)
      tail_->next = b;
    else
      head_ = b;
    tail_ = b;
    capacity_ += b->size;
    gChunkedBlockBytes += b->size;
  }
}

void ChunkedByteBuffer::write(const void* data, uint32_t count) {
  if (count == 0) return;
  if (uint64_t(writeOffset_) + count >= capacity_) grow(count);
  const auto* in = static_cast<const uint8_t*>(data);
  // Find the block holding the write offset.
  Block* b = head_;
  uint32_t at = writeOffset_;
  while (at >= b->size) {
    at -= b->size;
    b = b->next;
  }
  uint32_t done = 0;
  while (done < count) {
    uint32_t run = std::min(count - done, b->size - at);
    std::memcpy(b->bytes() + at, in + done, run);
    done += run;
    at = 0;
    b = b->next;
  }
  writeOffset_ += count;
}

uint32_t ChunkedByteBuffer::read(void* destination, uint32_t count, bool peek) {
  count = uint32_t(std::min<uint64_t>(count, available()));
  if (count == 0) return 0;
  auto* out = static_cast<uint8_t*>(destination);
  Block* b = head_;
  uint32_t at = readOffset_;
  uint32_t done = 0;
  while (done < count) {
    uint32_t run = std::min(count - done, b->size - at);
    std::memcpy(out + done, b->bytes() + at, run);
    done += run;
    at = 0;
    b = b->next;
  }
  if (!peek) {
    readOffset_ += count;
    recycleReadBlocks();
  }
  return count;
}

// Moves every fully read head block to the tail, where it is written again.
void ChunkedByteBuffer::recycleReadBlocks() {
  while (head_ && readOffset_ >= head_->size) {
    Block* b = head_;
    readOffset_ -= b->size;
    writeOffset_ -= b->size;
    if (b->next) {
      head_ = b->next;
      b->next = nullptr;
      tail_->next = b;
      tail_ = b;
    }
  }
}

bool ChunkedByteBuffer::consume(uint32_t count) {
  uint64_t have = available();
  if (count > have) return false;
  if (count == have) {
    clear();
    return true;
  }
  readOffset_ += count;
  recycleReadBlocks();
  return true;
}

void ChunkedByteBuffer::clear() {
  readOffset_ = writeOffset_ = 0;
  while (head_) {
    Block* next = head_->next;
    gChunkedBlockBytes -= head_->size;
    nativeFree(head_);
    head_ = next;
  }
  tail_ = nullptr;
  capacity_ = 0;
}

FileByteBuffer::~FileByteBuffer() {
  delete file_;
}

void FileByteBuffer::write(const void* data, uint32_t count) {
  if (count == 0 || !file_->seek(writePos_)) return;
  int64_t n = file_->write(data, count);
  // Only what reached the file counts, so a failed write loses no position.
  if (n > 0) writePos_ += uint64_t(n);
}

uint32_t FileByteBuffer::read(void* destination, uint32_t count, bool peek) {
  count = uint32_t(std::min<uint64_t>(count, available()));
  if (count == 0 || !file_->seek(readPos_)) return 0;
  int64_t n = file_->read(destination, count);
  if (n <= 0) return 0;
  if (!peek) readPos_ += uint64_t(n);
  return uint32_t(n);
}

bool FileByteBuffer::consume(uint32_t count) {
  bool enough = count <= available();
  readPos_ = std::min(readPos_ + count, writePos_);
  return enough;
}

void FileByteBuffer::clear() {
  readPos_ = writePos_ = 0;
  file_->reset();
}

void FileByteBuffer::setReadPosition(uint64_t position) {
  if (position <= writePos_) readPos_ = position;
}

}  // namespace tq
