// The native half of a video output element: a media element whose frames
// go to the platform's video output. On this platform there is none
// (`initVideo` clears it and the script class raises Error 5000), so
// processing moves nothing; an embedding with an output installs one.
//
// Buffers: the element reads its input queue (the pipeline's collected
// queue of media buffers, reached through `MediaBufferQueue` so no
// collected pointer is held here) under the element's lock, which the
// element thread and the player's thread share.
//
// The script class's native object (api/library Media.native.h) embeds one
// over its element and hands it its collected input queue.
//
// Not built yet (the stage video and media pipeline work): the pipeline
// that fills the queue and asks for processing when buffers arrive.
#pragma once

#include <cstdint>
#include <memory>

#include "player/script/media/media_element.h"

namespace tq {

// The platform's video output.
class PlatformVideoOutput {
 public:
  virtual ~PlatformVideoOutput() = default;
  // Whether the output takes the buffer now; a refusal leaves it queued.
  virtual bool offer(void* buffer) = 0;
  // Shows what it holds to the end and lets go of its resources.
  virtual void finishAndRelease() = 0;
};

// A queue of media buffers, first in first out.
class MediaBufferQueue {
 public:
  virtual ~MediaBufferQueue() = default;
  virtual bool empty() const = 0;
  virtual void* front() const = 0;
  virtual void popFront() = 0;
};

class VideoOutputElement {
 public:
  // An element of its own.
  VideoOutputElement();
  // Over the element of the script object that embeds both (it outlives
  // this output).
  explicit VideoOutputElement(MediaElementCore& element) : element_(&element) {}
  // Releases (see release) when not released yet.
  ~VideoOutputElement();
  VideoOutputElement(const VideoOutputElement&) = delete;
  VideoOutputElement& operator=(const VideoOutputElement&) = delete;

  MediaElementCore& element() { return *element_; }
  bool hasPlatformOutput();
  // Both under the element's lock.
  void setPlatformOutput(std::unique_ptr<PlatformVideoOutput> output);
  // What initVideo does before it fails: the output is cleared.
  void clearPlatformOutput() { setPlatformOutput(nullptr); }

  // Buffers arrived: while an output exists and the queue has one, the
  // first is offered; a taken buffer leaves the queue, the first refusal
  // ends the pass. Answers how many were taken.
  uint32_t processInput(MediaBufferQueue& queue);

  // The output finishes and releases itself first, then the element's own
  // release (its thread stopped within the element's time-out). Once.
  void release();
  bool released() const { return released_; }

 private:
  std::unique_ptr<MediaElementCore> owned_;
  MediaElementCore* element_;
  std::unique_ptr<PlatformVideoOutput> output_;
  bool released_ = false;
};

}  // namespace tq
