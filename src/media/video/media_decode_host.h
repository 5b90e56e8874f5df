// The media stage a stream normally opens: it queues the stream's
// compressed video samples and decodes them on its "Video decode thread"
// through the video stage for the stream's codec, collecting the pictures
// in a `DecodedPictureQueue` from which the stream takes the one due at its
// clock.
//
// The thread never takes the stream's lock; stopping joins it. While work
// is queued the host counts as busy, so a headless run on a virtual clock
// can wait for the decoder (`waitIdle`) and stay reproducible.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>

#include "media/video/media_stage.h"

namespace tq {

class MediaDecodeHost final : public MediaStage, DecodedPictureOwner {
 public:
  MediaDecodeHost();

  // Picks the video stage for the format's codec and starts the video
  // thread (none for a format without video). False when no stage takes
  // the codec.
  bool open(const MediaFormat& format) override;
  // Video samples are queued (refused while the queue spans the buffer
  // limit past the current time); the others are released.
  bool pushSample(MediaSample* sample) override;
  void inputEnded() override;
  // Drops queued samples and pictures; pictures before `timeMs` are not
  // handed out.
  void restart(uint32_t timeMs) override;
  // The picture due at `now` (the stream clock), from the picture queue.
  bool takePicture(uint32_t now, DecodedPicture* out, bool force);
  // A picture shown, dropped or flushed: its planes are freed.
  void returnPicture(const DecodedPicture& picture) override;
  std::string codecInfo() const override;

  void setBufferLimit(uint32_t ms);
  // Stops and joins the thread; queued work is released.
  void stop();
  // Until the video thread can make no progress without the stream.
  void waitIdle();
  bool videoRunning() const;
  // Pictures never shown: samples passed over to catch up with the clock
  // and pictures overtaken in the picture queue.
  uint32_t droppedPictures() const;
  bool videoEndReached() const;

 private:
  ~MediaDecodeHost() override;
  void videoThread();
  // The queued samples span at least this many ms.
  uint32_t spanLocked() const;
  void clearLocked();
  // The next sample to decode at `now`: a video behind the clock skips
  // to the key frame at or before the sample due (counted as dropped);
  // null when none is queued.
  MediaSample* popDueLocked(uint32_t now);

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::thread video_;
  bool running_ = false;
  bool idleNow_ = true;
  std::deque<MediaSample*> videoQueue_;
  MediaSample* held_ = nullptr;
  MediaStage* stage_ = nullptr;
  MediaFormat format_;
  DecodedPictureQueue pictures_;
  uint32_t bufferLimit_ = 100;
  uint32_t skipped_ = 0;
  uint32_t currentTime_ = 0;
  bool inputEnded_ = false;
  bool videoEndSent_ = false;
  mutable std::mutex stageLock_;
};

}  // namespace tq
