#include "media/video/media_decode_host.h"

#include <pthread.h>

namespace tq {

MediaDecodeHost::MediaDecodeHost() : pictures_(this, 1) {}

MediaDecodeHost::~MediaDecodeHost() {
  stop();
  pictures_.flush();
}

bool MediaDecodeHost::open(const MediaFormat& format) {
  stop();
  std::lock_guard<std::mutex> l(mutex_);
  format_ = format;
  currentTime_ = 0;
  inputEnded_ = videoEndSent_ = false;
  if (format.videoCodec == kNoMediaCodec) return true;
  MediaFormat videoOnly = format;
  videoOnly.audioFormat = kNoMediaCodec;
  MediaStage* stage = createVideoStage(format.videoCodec);
  if (!stage || !stage->open(videoOnly)) {
    if (stage) stage->release();
    return false;
  }
  {
    std::lock_guard<std::mutex> s(stageLock_);
    stage_ = stage;
  }
  running_ = true;
  idleNow_ = false;
  video_ = std::thread([this] {
    pthread_setname_np(pthread_self(), "Video decode");
    videoThread();
  });
  return true;
}

uint32_t MediaDecodeHost::spanLocked() const {
  if (videoQueue_.size() < 2) return 0;
  const uint32_t a = videoQueue_.front()->time(), b = videoQueue_.back()->time();
  return b > a ? b - a : 0;
}

bool MediaDecodeHost::pushSample(MediaSample* sample) {
  const int32_t kind = sample->kind();
  if (kind != kSampleVideo && kind != kSampleVideoConfig) {
    sample->release();
    return true;
  }
  std::lock_guard<std::mutex> l(mutex_);
  if (!running_) {
    sample->release();
    return true;
  }
  if (bufferLimit_ != 0 && spanLocked() >= bufferLimit_ && sample->time() > currentTime_) return false;
  videoQueue_.push_back(sample);
  idleNow_ = false;
  wake_.notify_one();
  return true;
}

void MediaDecodeHost::inputEnded() {
  std::lock_guard<std::mutex> l(mutex_);
  inputEnded_ = true;
  videoEndSent_ = false;
  idleNow_ = false;
  wake_.notify_one();
}

void MediaDecodeHost::setBufferLimit(uint32_t ms) {
  std::lock_guard<std::mutex> l(mutex_);
  bufferLimit_ = ms;
  idleNow_ = false;
  wake_.notify_one();
}

void MediaDecodeHost::videoThread() {
  std::unique_lock<std::mutex> l(mutex_);
  while (running_) {
    bool progress = false;
    // Move a finished picture on, then feed the stage.
    for (;;) {
      // Never take the lock below while holding the stage's.
      const uint32_t now = currentTime_;
      l.unlock();
      DecodedPicture p;
      bool got = false;
      {
        std::lock_guard<std::mutex> s(stageLock_);
        got = pictures_.hasFreeRecord() && stage_->takePicture(&p);
      }
      if (got && !pictures_.insert(p, now)) returnDecodedPicture(format_.pictures, p);
      l.lock();
      if (got) progress = true;
      if (!held_) {
        held_ = popDueLocked(currentTime_);
        if (!held_) break;
      }
      MediaSample* s = held_;
      bool taken;
      l.unlock();
      {
        std::lock_guard<std::mutex> g(stageLock_);
        taken = stage_->pushSample(s);
      }
      l.lock();
      if (!taken) break;
      held_ = nullptr;
      progress = true;
      if (!running_) break;
    }
    if (inputEnded_ && !videoEndSent_ && videoQueue_.empty() && !held_) {
      std::lock_guard<std::mutex> s(stageLock_);
      stage_->inputEnded();
      videoEndSent_ = true;
    }
    if (!running_) break;
    if (!progress) {
      idleNow_ = true;
      idle_.notify_all();
      wake_.wait(l, [this] { return !running_ || !idleNow_; });
    }
  }
  if (held_) {
    held_->release();
    held_ = nullptr;
  }
  idleNow_ = true;
  idle_.notify_all();
}

void MediaDecodeHost::waitIdle() {
  std::unique_lock<std::mutex> l(mutex_);
  idle_.wait(l, [this] { return idleNow_; });
}

bool MediaDecodeHost::takePicture(uint32_t now, DecodedPicture* out, bool force) {
  {
    std::lock_guard<std::mutex> l(mutex_);
    if (now != UINT32_MAX) currentTime_ = now;
  }
  const bool got = pictures_.take(now, out, force);
  // A record came free, or the clock moved: the thread may go on.
  std::lock_guard<std::mutex> l(mutex_);
  idleNow_ = !running_;
  wake_.notify_one();
  return got;
}

void MediaDecodeHost::returnPicture(const DecodedPicture& picture) {
  returnDecodedPicture(format_.pictures, picture);
}

void MediaDecodeHost::restart(uint32_t timeMs) {
  std::unique_lock<std::mutex> l(mutex_);
  clearLocked();
  currentTime_ = timeMs;
  videoEndSent_ = false;
  {
    std::lock_guard<std::mutex> s(stageLock_);
    if (stage_) stage_->restart(timeMs);
  }
  l.unlock();
  pictures_.flush();
  l.lock();
  idleNow_ = !running_;
  wake_.notify_one();
}

MediaSample* MediaDecodeHost::popDueLocked(uint32_t now) {
  if (videoQueue_.empty()) return nullptr;
  // The last sample not after `now` (the first when none is before it); a
  // configuration sample is never passed.
  size_t due = 0;
  while (due + 1 < videoQueue_.size() && videoQueue_[due]->frameClass != 4 && videoQueue_[due]->time() < now) ++due;
  if (due > 0 && videoQueue_[due]->time() > now) --due;
  // Decoding starts again only at a key frame: the one at or before it,
  // else nothing is passed.
  if (videoQueue_[due]->frameClass != 4) {
    size_t key = due;
    while (key > 0 && videoQueue_[key]->frameClass != 1) --key;
    due = videoQueue_[key]->frameClass == 1 ? key : 0;
  }
  for (size_t i = 0; i < due; ++i) videoQueue_[i]->release();
  videoQueue_.erase(videoQueue_.begin(), videoQueue_.begin() + long(due));
  skipped_ += uint32_t(due);
  MediaSample* s = videoQueue_.front();
  videoQueue_.pop_front();
  return s;
}

uint32_t MediaDecodeHost::droppedPictures() const {
  uint32_t skipped;
  {
    std::lock_guard<std::mutex> l(mutex_);
    skipped = skipped_;
  }
  // (The picture queue's lock is never taken under ours.)
  return skipped + pictures_.dropped();
}

void MediaDecodeHost::clearLocked() {
  for (MediaSample* s : videoQueue_) s->release();
  videoQueue_.clear();
}

void MediaDecodeHost::stop() {
  {
    std::lock_guard<std::mutex> l(mutex_);
    running_ = false;
    wake_.notify_all();
  }
  if (video_.joinable()) video_.join();
  std::lock_guard<std::mutex> l(mutex_);
  clearLocked();
  std::lock_guard<std::mutex> s(stageLock_);
  if (stage_) stage_->release();
  stage_ = nullptr;
  idleNow_ = true;
}

bool MediaDecodeHost::videoRunning() const {
  std::lock_guard<std::mutex> l(mutex_);
  return running_;
}

bool MediaDecodeHost::videoEndReached() const {
  std::lock_guard<std::mutex> l(mutex_);
  return videoEndSent_;
}

std::string MediaDecodeHost::codecInfo() const {
  std::lock_guard<std::mutex> s(stageLock_);
  return stage_ ? stage_->codecInfo() : "";
}

}  // namespace tq
