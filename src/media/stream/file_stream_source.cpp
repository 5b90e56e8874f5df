/*
 * A background thread reads tags one at a time from an open file, or through an MP4 index when one
 * is given, and queues them as messages in a ring that take() empties. The ring, its byte count
 * and the request fields are shared under lock_; file_, position_ and headerRead_ carry no lock
 * and are used on the reading thread. Anything that moves the reading position therefore goes
 * through runBetweenReads(), which hands it to that thread.
 */
#include "media/stream/file_stream_source.h"

#include <pthread.h>

#include <climits>
#include <cstring>
#include <vector>

#include "media/stream/mp4_tag_source.h"

namespace tq::stream {

namespace {

// Big-endian 24-bit value: bytes 1, 2, 3 give 65536 + 512 + 3 = 66051.
uint32_t tagLength24(const uint8_t* p) { return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]; }

}  // namespace

FileStreamSource::FileStreamSource(std::FILE* file, Mp4TagSource* mp4, uint64_t size)
    : file_(file), mp4_(mp4), size_(size) {
  thread_ = std::thread([this] {
    pthread_setname_np(pthread_self(), "File stream");
    run();
  });
}

// The lock is dropped before the join, since the thread needs it to see stop_. The ring is cleared
// only after the join, when nothing can add to it.
FileStreamSource::~FileStreamSource() {
  {
    std::lock_guard<std::mutex> l(lock_);
    stop_ = true;
    threadWake_.notify_all();
  }
  thread_.join();
  clearRing();
}

void FileStreamSource::clearRing() {
  for (; read_ != write_; read_ = (read_ + 1) % kRingSlots) {
    MediaMessage::safeRelease(ring_[read_]);
    ring_[read_] = nullptr;
  }
  read_ = write_ = 0;
  queuedBytes_ = 0;
}

void FileStreamSource::run() {
  std::unique_lock<std::mutex> l(lock_);
  while (!stop_) {
    // Requests come before reading, so a caller waits for at most the one read under way, even
    // when the ring is full or the file has ended.
    if (request_) {
      const std::function<bool()>* op = request_;
      request_ = nullptr;
      l.unlock();
      const bool moved = (*op)();
      l.lock();
      if (moved) {
        // What was read ahead came from before the new position.
        clearRing();
        // A move makes reading possible again after the end. When the operation returns false, the
        // queued messages and the end both stay as they were.
        ended_ = false;
      }
      requestAnswer_ = moved;
      requestDone_ = true;
      takerWake_.notify_all();
      continue;
    }
    if (!ended_ && !full()) {
      // File access runs unlocked so take() can go on meanwhile. It can only free slots, so the
      // slot at write_ is still free afterwards.
      l.unlock();
      MediaMessage* m = nullptr;
      const Take got = readOne(&m);
      l.lock();
      if (got == Take::kMessage) {
        ring_[write_] = m;
        write_ = (write_ + 1) % kRingSlots;
        queuedBytes_ += m->length();
      } else {
        ended_ = true;
        end_ = got;
      }
      takerWake_.notify_all();
      continue;
    }
    waitingForRoom_ = !ended_;
    threadWake_.wait(l);
    waitingForRoom_ = false;
  }
}

// Blocks until a message or the end is there. Queued messages go out before end_ is reported, and
// the caller must release each one.
FileStreamSource::Take FileStreamSource::take(MediaMessage** out) {
  std::unique_lock<std::mutex> l(lock_);
  takerWake_.wait(l, [this] { return read_ != write_ || ended_; });
  if (read_ == write_) return end_;
  *out = ring_[read_];
  queuedBytes_ -= (*out)->length();
  ring_[read_] = nullptr;
  read_ = (read_ + 1) % kRingSlots;
  threadWake_.notify_one();
  return Take::kMessage;
}

// Blocks until the thread has run op, which keeps the pointer to the caller's function valid.
bool FileStreamSource::runBetweenReads(const std::function<bool()>& op) {
  std::unique_lock<std::mutex> l(lock_);
  request_ = &op;
  requestDone_ = false;
  threadWake_.notify_one();
  takerWake_.wait(l, [this] { return requestDone_; });
  return requestAnswer_;
}

void FileStreamSource::setPosition(uint64_t offset) {
  position_ = offset;
  headerRead_ = true;
}

uint32_t FileStreamSource::queued() {
  std::lock_guard<std::mutex> l(lock_);
  // Handles wrap-around: with 256 slots, write_ 2 and read_ 250 give 8. Equal indices mean empty.
  return (write_ + kRingSlots - read_) % kRingSlots;
}

bool FileStreamSource::waitingForRoom() {
  std::lock_guard<std::mutex> l(lock_);
  return waitingForRoom_;
}

// Success leaves the file just after the bytes read; readKdvTag() relies on this to read the
// payload without another seek.
bool FileStreamSource::readAt(uint64_t offset, uint8_t* to, size_t length) {
  if (offset > uint64_t(LONG_MAX)) return false;
  std::clearerr(file_);
  return std::fseek(file_, long(offset), SEEK_SET) == 0 && std::fread(to, 1, length, file_) == length;
}

FileStreamSource::Take FileStreamSource::readOne(MediaMessage** out) {
  return mp4_ ? readMp4Tag(out) : readKdvTag(out);
}

FileStreamSource::Take FileStreamSource::readKdvTag(MediaMessage** out) {
  if (!headerRead_) {
    uint8_t h[kKdvFileHeaderSize];
    // (Fewer bytes than a header: an empty stream, not a foreign one.)
    if (!readAt(0, h, sizeof h)) return Take::kEnd;
    const uint32_t dataOffset = uint32_t(h[5]) << 24 | uint32_t(h[6]) << 16 | uint32_t(h[7]) << 8 | h[8];
    if (h[0] != 'K' || h[1] != 'D' || h[2] != 'V' || dataOffset < kKdvFileHeaderSize) return Take::kNotKdv;
    // Past the header and the first back pointer.
    position_ = uint64_t(dataOffset) + 4;
    headerRead_ = true;
  }
  uint8_t h[kKdvTagHeaderSize];
  if (!readAt(position_, h, sizeof h)) return Take::kEnd;
  const uint32_t length = tagLength24(h + 1);
  // A size that runs past the file's end is a lie or a cut: nothing is
  // allocated for it.
  if (size_ && position_ + sizeof h + length > size_) return Take::kEnd;
  MediaMessage* m = rtmp::MessageBuffer::create(length);
  std::memcpy(m->header, h, sizeof h);
  if (length && std::fread(m->data(), 1, length, file_) != length) {
    m->release();
    return Take::kEnd;
  }
  // Moves past the tag and its 4-byte back pointer, only once the payload was read whole.
  position_ += sizeof h + length + 4;
  *out = m;
  return Take::kMessage;
}

FileStreamSource::Take FileStreamSource::readMp4Tag(MediaMessage** out) {
  std::vector<uint8_t> tag;
  // (The whole file is there: a record whose bytes are missing ends it.)
  if (mp4_->next(&tag, int64_t(size_), false) != Mp4TagSource::Next::kTag || tag.size() < kKdvTagHeaderSize)
    return Take::kEnd;
  const uint32_t length = tagLength24(tag.data() + 1);
  if (tag.size() < kKdvTagHeaderSize + length) return Take::kEnd;
  MediaMessage* m = rtmp::MessageBuffer::create(length);
  std::memcpy(m->header, tag.data(), kKdvTagHeaderSize);
  if (length) std::memcpy(m->data(), tag.data() + kKdvTagHeaderSize, length);
  *out = m;
  return Take::kMessage;
}

}  // namespace tq::stream
