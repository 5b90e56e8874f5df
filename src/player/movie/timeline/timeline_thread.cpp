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

TimelineThread::~TimelineThread() { destroyImpl(true); }

void TimelineThread::destroyImpl(bool finalizing) {
  if (destroyed_) return;
  destroyed_ = true;
  dataEnd_ = 0;
  if (host_) host_->timelines().remove(this);
  // A record keeps its owner alive, so a finalized timeline has none.
  if (host_ && !finalizing) {
    for (int k = 0; k < 4; ++k) {
      if (ActionList* list = host_->actionList(ActionListKind(k))) {
        list->neutraliseOwner(this, [&](const QueuedAction& r) {
          return clipActions_.isLoadOrUnloadAction(r.data, r.event);
        });
      }
    }
  }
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

namespace tq {

bool TimelineThread::deliverClipEvent(uint32_t event, uint8_t keyCode, bool labelFlag,
                                      bool deferred, ActionList* targetList) {
  LoadedMovie* m = movie();
  if (m && m->script3() && event != kClipLoad && event != kClipData) return false;
  if (event == kClipEnterFrame) deliveredEvents_ = 0;
  if (event & kClipOncePerFrame) {
    if (deliveredEvents_ & event) return false;
    deliveredEvents_ |= event;
  } else if (!(event & kClipRepeatable)) {
    return false;
  }
  if (clipActions_.attached())
    return clipActions_.runClipActions(*this, event, keyCode, deferred, targetList);
  if (!m || m->movieVersion() < 6 || !host_ || event == kClipKeyPress) return false;
  const int index = __builtin_ctz(event);
  if (index > 21 || (event & (event - 1))) return false;
  // Button frames ("_up", "_over", "_down") need the frame-label seek of
  // the display layer: not built yet.
  (void)labelFlag;
  const bool wanted = event == kClipLoad || (host_->scriptEventMask(*this) & event);
  if (!wanted) return false;
  ActionList* list = targetList;
  if (!list)
    list = host_->actionList(event == kClipInitialize ? ActionListKind::kInit
                                                      : ActionListKind::kActions);
  // Without a bound script object nothing is queued, and nothing reports
  // so (a broadcast would otherwise run a frame step for nothing).
  return queueActionBlock(list, host_, nullptr, 0, this, index, nullptr, nullptr, 0x7fffffff,
                          nullptr);
}

}  // namespace tq
