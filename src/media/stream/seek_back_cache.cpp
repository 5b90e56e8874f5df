/*
 * Keeps reference-counted samples in separate picture and sound lists, with a byte total over both
 * and an index of where the groups of pictures start. Whatever changes the lists has to adjust the
 * total and the index with them. add makes room before it stores, trimTo drops by time, and
 * requeue hands out what is left without emptying the cache.
 */
#include "media/stream/seek_back_cache.h"

#include <algorithm>
#include <cstdint>

namespace tq::stream {

SeekBackCache::SeekBackCache() {
  audio_.reserve(8);
  video_.reserve(8);
  keyFrameIndex_.reserve(8);
}

SeekBackCache::~SeekBackCache() {
  clear();
}

void SeekBackCache::addVideo(MediaSample* s) {
  s->addRef();
  if (s->frameClass == 1) keyFrameIndex_.push_back(uint32_t(video_.size()));
  video_.push_back(s);
  bytes_ += s->length();
}

void SeekBackCache::addAudio(MediaSample* s) {
  s->addRef();
  audio_.push_back(s);
  bytes_ += s->length();
}

void SeekBackCache::clearVideo() {
  for (auto it = video_.rbegin(); it != video_.rend(); ++it) {
    bytes_ -= (*it)->length();
    (*it)->release();
  }
  video_.clear();
  if (heldConfig_) heldConfig_->release();
  heldConfig_ = nullptr;
  keyFrameIndex_.clear();
}

void SeekBackCache::clear() {
  clearVideo();
  for (MediaSample* s : audio_) s->release();
  audio_.clear();
  bytes_ = 0;
}

void SeekBackCache::dropOldestGroup() {
  if (keyFrameIndex_.size() < 2) return;
  const uint32_t n = keyFrameIndex_[1];
  for (uint32_t i = 0; i < n && i < video_.size(); ++i) {
    MediaSample* s = video_[i];
    bytes_ -= s->length();
    if (s->frameClass == 4) {
      if (heldConfig_) heldConfig_->release();
      // The cache's own reference moves here instead of being released; a held sample no longer
      // counts in bytes_.
      heldConfig_ = s;
    } else {
      s->release();
    }
  }
  video_.erase(video_.begin(), video_.begin() + std::min<size_t>(n, video_.size()));
  keyFrameIndex_.erase(keyFrameIndex_.begin());
  // Positions are rebased on the shortened list: key frames at 0, 5 and 9 give n = 5 and leave 0
  // and 4.
  for (uint32_t& e : keyFrameIndex_) e -= n;
}

void SeekBackCache::dropDisposableBefore(uint32_t time) {
  // Runs from the back, so an erase does not shift the positions still to be visited.
  for (size_t i = video_.size(); i-- > 0;) {
    MediaSample* s = video_[i];
    if (s->frameClass != 3 || s->time() >= time) continue;
    bytes_ -= s->length();
    s->release();
    video_.erase(video_.begin() + long(i));
    for (uint32_t& e : keyFrameIndex_)
      if (e > i) --e;
  }
}

void SeekBackCache::add(MediaSample* s) {
  constexpr uint64_t kSoftLimit = 0x300000;
  constexpr uint64_t kHardLimit = 0x400000;
  const bool sound = s->kind() == kSampleAudio || s->kind() == kSampleAudioGap;
  if (bytes_ > kSoftLimit) {
    dropDisposableBefore(UINT32_MAX);
    if (bytes_ > kSoftLimit) {
      if (keyFrameIndex_.size() >= 2) {
        // One group goes per call, so the total may still exceed the soft limit afterwards.
        dropOldestGroup();
      } else if (!sound && s->frameClass == 1) {
        // Without pictures the bytes are all sound, so only a full clear makes room.
        if (video_.empty())
          clear();
        else
          clearVideo();
      } else if (!sound || bytes_ + s->length() > kHardLimit) {
        return;
      }
    }
  }
  if (sound)
    addAudio(s);
  else
    addVideo(s);
}

void SeekBackCache::trimTo(uint32_t time) {
  size_t keep = 0;
  // Finds the last piece starting at or before the time: with pieces at 0, 26 and 52 and time 40,
  // keep is 1 and only the first goes.
  for (size_t i = 0; i < audio_.size() && audio_[i]->time() <= time; ++i) keep = i;
  for (size_t i = 0; i < keep; ++i) {
    bytes_ -= audio_[i]->length();
    audio_[i]->release();
  }
  audio_.erase(audio_.begin(), audio_.begin() + long(keep));
  if (keyFrameIndex_.size() >= 2 && video_[keyFrameIndex_[1]]->time() <= time) dropOldestGroup();
  dropDisposableBefore(time);
}

void SeekBackCache::requeue(std::vector<MediaSample*>& out) const {
  auto put = [&out](MediaSample* s) {
    s->addRef();
    out.push_back(s);
  };
  if (heldConfig_) put(heldConfig_);
  for (MediaSample* s : video_) put(s);
  for (MediaSample* s : audio_) put(s);
}

}  // namespace tq::stream
