/*
 * Hands out pictures as raw pointers and takes ownership back on parking, the last one parked
 * being the first reused.
 */
#include "media/stream/stream_video_output.h"

namespace tq::stream {

YuvPicture* StreamVideoOutput::obtainPicture() {
  std::lock_guard<std::mutex> l(lock_);
  if (parked_.empty()) {
    ++created_;
    return new YuvPicture;
  }
  YuvPicture* p = parked_.back().release();
  parked_.pop_back();
  return p;
}

void StreamVideoOutput::parkPicture(YuvPicture* picture) {
  std::unique_ptr<YuvPicture> p(picture);
  std::lock_guard<std::mutex> l(lock_);
  parked_.push_back(std::move(p));
}

void StreamVideoOutput::reset() {
  // Declared before the lock, so it is destroyed after the unlock: freeing the pictures holds up
  // no other thread.
  std::vector<std::unique_ptr<YuvPicture>> gone;
  std::lock_guard<std::mutex> l(lock_);
  gone.swap(parked_);
}

uint32_t StreamVideoOutput::created() const {
  std::lock_guard<std::mutex> l(lock_);
  return created_;
}

size_t StreamVideoOutput::parked() const {
  std::lock_guard<std::mutex> l(lock_);
  return parked_.size();
}

}  // namespace tq::stream
