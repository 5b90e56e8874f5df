/*
 * Moves decoded pictures and PCM sound from the threads that produce them to the ones that consume
 * them, and refuses new input when a store is full. Pictures are kept by timestamp and leave
 * either through take or through the owner's returnPicture. Sound buffers go round a cycle:
 * beginWrite lends one, a commit queues it as data, gap or format, and read drains it back to the
 * free list. Both classes open their lock before calling the owner, so their contents can change
 * during such a call.
 */
#include "media/video/decoded_pictures.h"

#include <algorithm>
#include <cstring>

namespace tq {

// A null owner forces the capacity to 0, so insert refuses everything and the unchecked uses of
// owner_ below are never reached.
DecodedPictureQueue::DecodedPictureQueue(DecodedPictureOwner* owner, int count)
    : owner_(owner), capacity_(owner ? count : 0) {
  queued_.reserve(size_t(std::max(capacity_, 0)));
}

DecodedPictureQueue::~DecodedPictureQueue() {
  // Pictures still queued go back through the owner here, so the owner has to outlive the queue.
  flush();
}

bool DecodedPictureQueue::insert(const DecodedPicture& picture, uint32_t now) {
  std::unique_lock<std::recursive_mutex> l(lock_);
  // Room is tested before late pictures are dropped, so a full queue refuses even when its front
  // is already overtaken.
  if (int(queued_.size()) >= capacity_) return false;
  if (queued_.empty() || picture.timestamp >= queued_.back().timestamp) {
    queued_.push_back(picture);
    dropLateLocked(l, now);
    return true;
  }
  // Out of order: after the last picture not later than it.
  auto at = std::upper_bound(queued_.begin(), queued_.end(), picture.timestamp,
                             [](uint32_t t, const DecodedPicture& p) { return t < p.timestamp; });
  queued_.insert(at, picture);
  return true;
}

void DecodedPictureQueue::dropLateLocked(std::unique_lock<std::recursive_mutex>& l, uint32_t now) {
  // The last picture is never dropped: with 40 and 80 queued, now 85 returns 40 and keeps 80. The
  // size is tested on each pass because another thread may change the queue while the lock is
  // open.
  while (queued_.size() >= 2 && now >= queued_[1].timestamp) {
    const DecodedPicture gone = queued_.front();
    queued_.erase(queued_.begin());
    ++dropped_;
    // The owner may take its own locks: not under ours.
    l.unlock();
    owner_->returnPicture(gone);
    l.lock();
  }
}

void DecodedPictureQueue::dropLate(uint32_t now) {
  std::unique_lock<std::recursive_mutex> l(lock_);
  dropLateLocked(l, now);
}

bool DecodedPictureQueue::take(uint32_t now, DecodedPicture* out, bool force) {
  std::unique_lock<std::recursive_mutex> l(lock_);
  if (queued_.empty()) return false;
  if (now != UINT32_MAX) {
    dropLateLocked(l, now);
    // The drop itself leaves one picture, but another thread may take that one while the lock is
    // open.
    if (queued_.empty()) return false;
    // Added in 64 bits, since two large timestamps would overflow 32. After 80 was taken, a
    // picture at 120 is due from 100.
    const uint64_t due = (uint64_t(queued_.front().timestamp) + lastTaken_) >> 1;
    if (!force && now < due) return false;
  }
  *out = queued_.front();
  lastTaken_ = out->timestamp;
  queued_.erase(queued_.begin());
  return true;
}

void DecodedPictureQueue::flush() {
  std::unique_lock<std::recursive_mutex> l(lock_);
  std::vector<DecodedPicture> gone;
  // Swapped out under the lock and returned after it opens. The swap leaves queued_ without
  // storage, hence the new reserve.
  gone.swap(queued_);
  queued_.reserve(size_t(std::max(capacity_, 0)));
  lastTaken_ = 0;
  l.unlock();
  for (const DecodedPicture& p : gone) owner_->returnPicture(p);
}

bool DecodedPictureQueue::hasFreeRecord() const {
  std::lock_guard<std::recursive_mutex> l(lock_);
  return int(queued_.size()) < capacity_;
}

int DecodedPictureQueue::queued() const {
  std::lock_guard<std::recursive_mutex> l(lock_);
  return int(queued_.size());
}

uint32_t DecodedPictureQueue::dropped() const {
  std::lock_guard<std::recursive_mutex> l(lock_);
  return dropped_;
}

uint32_t DecodedPictureQueue::lastTaken() const {
  std::lock_guard<std::recursive_mutex> l(lock_);
  return lastTaken_;
}

PcmBufferRing::PcmBufferRing(PcmRingOwner* owner, uint32_t bufferSize, int count) : owner_(owner) {
  buffers_.resize(size_t(std::max(count, 0)));
  for (int i = 0; i < count; ++i) {
    buffers_[size_t(i)].data.resize(bufferSize);
    free_.push_back(i);
  }
  // One buffer is left out because beginWrite holds it back: 10 buffers of 4096 bytes give 36864.
  freeSpace_ = count > 0 ? uint32_t(count - 1) * bufferSize : 0;
}

uint32_t PcmBufferRing::beginWrite(uint8_t** out) {
  std::lock_guard<std::recursive_mutex> l(lock_);
  // A buffer already lent, or kept after a refused commit, is handed out again instead of a new
  // one.
  if (!writingFlag_ && writing_ < 0 && free_.size() >= 2) {
    writing_ = free_.back();
    free_.pop_back();
  }
  if (writing_ < 0) {
    *out = nullptr;
    return 0;
  }
  Buffer& b = buffers_[size_t(writing_)];
  writingFlag_ = true;
  *out = b.data.data() + b.used;
  return uint32_t(b.data.size()) - b.used;
}

bool PcmBufferRing::commitLocked(int kind, uint32_t timestamp, uint32_t length) {
  if (!writingFlag_ || writing_ < 0) return false;
  // Cleared before the checks, so after a refused commit the writer has to call beginWrite again,
  // which lends the same buffer.
  writingFlag_ = false;
  Buffer& b = buffers_[size_t(writing_)];
  if (length > b.data.size() - b.used) return false;
  if (kind == kData && length == 0) return false;
  b.kind = kind;
  b.timestamp = timestamp;
  b.used = length;
  queuedBytes_ += length;
  // An entry costs a whole buffer however few bytes it holds, gaps and formats included.
  freeSpace_ -= std::min<uint32_t>(freeSpace_, uint32_t(b.data.size()));
  filled_.push_back(writing_);
  writing_ = -1;
  return true;
}

void PcmBufferRing::commitData(uint32_t timestamp, uint32_t length) {
  std::lock_guard<std::recursive_mutex> l(lock_);
  commitLocked(kData, timestamp, length);
}

void PcmBufferRing::commitGap(uint32_t timestamp) {
  std::lock_guard<std::recursive_mutex> l(lock_);
  commitLocked(kGap, timestamp, 0);
}

void PcmBufferRing::commitFormat(uint32_t timestamp, const PcmFormat& format) {
  std::lock_guard<std::recursive_mutex> l(lock_);
  // commitLocked resets writing_, so the index is saved first. The format is stored under the same
  // lock, so read can't meet the entry without it.
  const int at = writing_;
  if (commitLocked(kFormat, timestamp, 0)) buffers_[size_t(at)].format = format;
}

void PcmBufferRing::freeFirstLocked() {
  const int i = filled_.front();
  filled_.erase(filled_.begin());
  Buffer& b = buffers_[size_t(i)];
  freeSpace_ += uint32_t(b.data.size());
  b.used = 0;
  b.kind = kData;
  free_.push_back(i);
  readOffset_ = 0;
}

uint32_t PcmBufferRing::read(uint8_t* dst, uint32_t length, uint32_t* timestamp) {
  std::unique_lock<std::recursive_mutex> l(lock_);
  if (filled_.empty() || !dst) return 0;
  uint32_t delivered = 0;
  bool timed = false;
  auto report = [&](uint32_t t) {
    if (!timed) *timestamp = t;
    timed = true;
  };
  while (!filled_.empty() && delivered < length) {
    Buffer& b = buffers_[size_t(filled_.front())];
    if (b.kind == kFormat) {
      // Bytes already copied are in the old format, so the change waits for the next read.
      if (delivered) break;
      const PcmFormat f = b.format;
      const uint32_t t = b.timestamp;
      freeFirstLocked();
      byteRate_ = f.sampleRate * f.channels * f.bytesPerSample;
      l.unlock();
      if (owner_) owner_->pcmFormatChanged(t, f);
      return 0;
    }
    if (b.kind == kGap && readOffset_ == 0 && filled_.size() > 1 && buffers_[size_t(filled_[1])].kind == kFormat) {
      // A format that follows a gap holds from the gap on: silence ahead
      // of a stream's first sound comes in the format of that sound.
      buffers_[size_t(filled_[1])].timestamp = b.timestamp;
      std::swap(filled_[0], filled_[1]);
      continue;
    }
    const uint32_t rate = byteRate_ ? byteRate_ : 1;
    if (b.kind == kGap) {
      // A gap with nothing behind it has no end yet and gives silence on every read. Otherwise it
      // lasts until the next entry: 1000 to 1500 at 176400 bytes per second is 88200 bytes.
      uint64_t gapBytes = UINT64_MAX;
      if (filled_.size() > 1) {
        const uint32_t next = buffers_[size_t(filled_[1])].timestamp;
        gapBytes = next > b.timestamp ? uint64_t(next - b.timestamp) * rate / 1000 : 0;
      }
      if (readOffset_ < gapBytes) {
        const uint32_t n = uint32_t(std::min<uint64_t>(gapBytes - readOffset_, length - delivered));
        std::memset(dst + delivered, 0, n);
        // The time of the silence's first byte, as for sound.
        report(b.timestamp + uint32_t(uint64_t(readOffset_) * 1000 / rate));
        delivered += n;
        readOffset_ += n;
        // Moves one second from the offset to the timestamp. gapBytes shrinks by the same amount,
        // so the silence left and the reported times don't change.
        if (readOffset_ > rate) {
          readOffset_ -= rate;
          b.timestamp += 1000;
        }
        break;
      }
      // A second entry exists here, since a gap on its own counts as endless and ends in the
      // branch above.
      const uint32_t next = buffers_[size_t(filled_[1])].timestamp;
      freeFirstLocked();
      report(next);
      continue;
    }
    const uint32_t n = std::min(b.used - readOffset_, length - delivered);
    std::memcpy(dst + delivered, b.data.data() + readOffset_, n);
    report(b.timestamp + uint32_t(uint64_t(readOffset_) * 1000 / rate));
    queuedBytes_ -= n;
    readOffset_ += n;
    delivered += n;
    if (readOffset_ >= b.used) freeFirstLocked();
  }
  return delivered;
}

void PcmBufferRing::flush() {
  std::lock_guard<std::recursive_mutex> l(lock_);
  // Takes back a buffer that is lent out; a commit for it is then refused until the next
  // beginWrite.
  if (writing_ >= 0) {
    Buffer& b = buffers_[size_t(writing_)];
    freeSpace_ += b.used;
    b.used = 0;
    free_.push_back(writing_);
    writing_ = -1;
  }
  readOffset_ = 0;
  writingFlag_ = false;
  // Only the newest format is kept, as it replaces those before it. Its entry still occupies a
  // buffer, so that space isn't given back yet.
  int lastFormat = -1;
  for (int i : filled_)
    if (buffers_[size_t(i)].kind == kFormat) lastFormat = i;
  for (int i : filled_) {
    if (i == lastFormat) continue;
    Buffer& b = buffers_[size_t(i)];
    freeSpace_ += uint32_t(b.data.size());
    b.used = 0;
    free_.push_back(i);
  }
  filled_.clear();
  if (lastFormat >= 0) filled_.push_back(lastFormat);
  queuedBytes_ = 0;
}

uint32_t PcmBufferRing::queuedBytes() const {
  std::lock_guard<std::recursive_mutex> l(lock_);
  return queuedBytes_;
}

uint32_t PcmBufferRing::freeSpace() const {
  std::lock_guard<std::recursive_mutex> l(lock_);
  return freeSpace_;
}

uint32_t PcmBufferRing::byteRate() const {
  std::lock_guard<std::recursive_mutex> l(lock_);
  return byteRate_;
}

void PcmBufferRing::setByteRate(uint32_t rate) {
  std::lock_guard<std::recursive_mutex> l(lock_);
  // Holds until read applies the next format entry, which overwrites it.
  byteRate_ = rate;
}

int PcmBufferRing::filledCount() const {
  std::lock_guard<std::recursive_mutex> l(lock_);
  return int(filled_.size());
}

}  // namespace tq
