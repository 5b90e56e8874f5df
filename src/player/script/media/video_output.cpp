// The video output element (see video_output.h).
#include "player/script/media/video_output.h"

#include <utility>

#include "platform/sync/critical_section.h"

namespace tq {

VideoOutputElement::VideoOutputElement()
    : owned_(std::make_unique<MediaElementCore>()), element_(owned_.get()) {}

VideoOutputElement::~VideoOutputElement() {
  if (!released_) release();
}

void VideoOutputElement::setPlatformOutput(std::unique_ptr<PlatformVideoOutput> output) {
  std::unique_ptr<PlatformVideoOutput> previous;
  {
    MutexLocker hold(element_->lock());
    previous = std::exchange(output_, std::move(output));
  }
}

bool VideoOutputElement::hasPlatformOutput() {
  MutexLocker hold(element_->lock());
  return output_ != nullptr;
}

uint32_t VideoOutputElement::processInput(MediaBufferQueue& queue) {
  MutexLocker hold(element_->lock());
  uint32_t taken = 0;
  while (output_ && !queue.empty()) {
    if (!output_->offer(queue.front())) break;
    queue.popFront();
    ++taken;
  }
  return taken;
}

void VideoOutputElement::release() {
  if (released_) return;
  released_ = true;
  // The output may still be reading buffers the element's thread hands it:
  // it ends first, then the thread. It is taken under the lock (a pass of
  // processInput on the element's thread finishes first) and finished
  // outside it, so an output that waits for that thread cannot deadlock.
  std::unique_ptr<PlatformVideoOutput> output;
  {
    MutexLocker hold(element_->lock());
    output = std::move(output_);
  }
  if (output) output->finishAndRelease();
  output.reset();
  element_->stop();
}

}  // namespace tq
