/*
 * Packets queue up under a lock on one thread and are stamped on another, whose run state
 * (baseSet_, offset_, last_) has no lock and must stay on that thread.
 */
#include "sound/input/microphone_feed.h"

#include <algorithm>
#include <utility>

namespace tq {

void MicrophoneFeed::deliver(const MicrophonePacket& packet) {
  MutexLocker lock(lock_);
  if (waiting_.size() >= kMaxWaiting) waiting_.pop_front();
  waiting_.push_back(packet);
}

std::vector<MicrophoneFeed::Message> MicrophoneFeed::take(uint32_t publishMs) {
  std::deque<MicrophonePacket> packets;
  {
    MutexLocker lock(lock_);
    // The swap empties the queue at once, so stamping runs unlocked and doesn't hold up deliver.
    packets.swap(waiting_);
  }
  std::vector<Message> out;
  out.reserve(packets.size());
  for (MicrophonePacket& p : packets) {
    if (p.payload.empty()) {
      // The microphone fell silent: the packets after the silence are a
      // new run.
      out.push_back({{}, endStamp(publishMs)});
      continue;
    }
    out.push_back({std::move(p.payload), place(p.timeMs, publishMs)});
  }
  return out;
}

uint32_t MicrophoneFeed::place(int32_t timeMs, uint32_t publishMs) {
  if (!baseSet_) {
    // With timeMs 5000, publishMs 200 and last_ 0, offset_ is 4800, so a packet at 5032 is stamped
    // 232.
    offset_ = int64_t(timeMs) - int64_t(std::max(publishMs, last_));
    baseSet_ = true;
  }
  last_ = uint32_t(std::clamp<int64_t>(int64_t(timeMs) - offset_, last_, int64_t(UINT32_MAX)));
  return last_;
}

uint32_t MicrophoneFeed::endStamp(uint32_t publishMs) {
  baseSet_ = false;
  last_ = std::max(publishMs, last_);
  return last_;
}

void MicrophoneFeed::clear(bool restart) {
  {
    MutexLocker lock(lock_);
    waiting_.clear();
  }
  // Without restart the current run and last_ survive, so later stamps still can't go back.
  if (restart) {
    baseSet_ = false;
    last_ = 0;
  }
}

size_t MicrophoneFeed::waiting() {
  MutexLocker lock(lock_);
  return waiting_.size();
}

}  // namespace tq
