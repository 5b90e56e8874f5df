#include "player/movie/timeline/timeline_thread.h"

#include <algorithm>
#include <atomic>
#include <random>

#include "player/movie/timeline/loaded_movie.h"

namespace tq {

uintptr_t objectArrayCookie() {
  static const uintptr_t cookie = [] {
    std::random_device device;
    return (uintptr_t(device()) << 32) ^ uintptr_t(device()) ^ 0x5a5a5a5au;
  }();
  return cookie;
}

void TimelineHandle::release() {
  if (--count_ == 0) delete this;
}

TimelineThread::TimelineThread(TimelineHost* host) : host_(host) {
  resetPlayState();
  flags_ &= uint16_t(~kTimelineLoadDelivered);
  if (host_) host_->timelines().add(this);
}

TimelineThread::~TimelineThread() { destroy(); }

void TimelineThread::destroy() {
  if (destroyed_) return;
  destroyed_ = true;
  dataEnd_ = 0;
  if (host_) host_->timelines().remove(this);
  if (handle_) {
    handle_->timeline_ = nullptr;
    TimelineHandle* h = handle_;
    handle_ = nullptr;
    h->release();  // the timeline's own count; holders keep theirs
  }
}

void TimelineThread::resetPlayState() {
  currentFrame_ = -1;
  frameLabel_ = nullptr;
  frameLabelLength_ = 0;
  flags_ &= uint16_t(~(kTimelineEnded | kTimelineSkipAdvance | kTimelineSilent));
  dataEnd_ = 0;
  stream_.reset(nullptr, 0, 0);
  frameCount_ = 0;
  status_ = 0;
  flags_ |= kTimelineLoop | kTimelinePlaying | kTimelinePlaying2;
}

TimelineHandle* TimelineThread::getHandle() {
  if (destroyed_) return nullptr;
  if (!handle_) handle_ = new TimelineHandle(this);
  handle_->retain();
  return handle_;
}

void TimelineThread::rewind() {
  stream_.setPosition(tagsStart_);
  currentFrame_ = -1;
  frameLabel_ = nullptr;
  frameLabelLength_ = 0;
  flags_ &= uint16_t(~kTimelineEnded);
}

int TimelineThread::seekFrame(int32_t frame, bool rewindAllowed) {
  if (status_ != 0) return status_;
  LoadedMovie* m = movie();
  if (!m || !host_) return -3;
  if (!m->frameHeaderRead()) return kDispatchWait;
  if (m == this && m->libraryMovie() && !m->streamingSoundLoad()) return 0;
  if (flags_ & kTimelineFrozen) return 0;
  if (rewindAllowed) {
    if (frame < currentFrame_) rewind();
    if (frame > 0 && frame - 1 > currentFrame_) {
      flags_ |= kTimelineSilent | kTimelineSoundResync;
      int r = runToFrame(*this, frame - 1);
      flags_ &= uint16_t(~kTimelineSilent);
      if (r != 0) return r;
    }
  }
  return runToFrame(*this, frame);
}

void TimelineThread::advance(int32_t n) {
  if (flags_ & kTimelineSkipAdvance) {
    flags_ &= uint16_t(~kTimelineSkipAdvance);
    return;
  }
  if (flags_ & kTimelineFrozen) return;
  if (!(flags_ & kTimelinePlaying)) return;
  int32_t target = currentFrame_ + n;
  LoadedMovie* m = movie();
  if (m == this) target = std::min(target, m->lastCompleteFrame());
  int r = seekFrame(target, false);
  if (r == kDispatchWait) return;
  if (r < 0) {
    stop();
    return;
  }
  if (r == kDispatchEnded) {
    if ((flags_ & kTimelineLoop) && currentFrame_ != 0) {
      seekFrame(0, true);
      return;
    }
    stop();
  }
}

}  // namespace tq
