// The media stage a stream normally opens: it queues the stream's
// compressed samples and decodes them on two threads. The "Video decode
// thread" feeds the video stage for the stream's codec and collects the
// pictures in a `DecodedPictureQueue` from which the stream takes the one
// due at its clock; the "Audio decode thread" feeds the audio stage for the
// stream's sound format and collects its PCM (with the gaps and format
// changes in time order) in a `PcmBufferRing` that the stream reads.
//
// The threads never take the stream's lock; stopping joins them. While work
// is queued the host counts as busy, so a headless run on a virtual clock
// can wait for the decoders (`waitIdle`) and stay reproducible.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include <memory>

#include "media/video/media_frame_queue.h"
#include "media/video/media_stage.h"

namespace tq {

class AudioStage;

class MediaDecodeHost final : public MediaStage, DecodedPictureOwner, public PcmRingOwner {
 public:
  MediaDecodeHost();

  // Picks the video stage for the format's codec and starts the video
  // thread (none for a format without video), and the audio stage for its
  // sound flags byte with the audio thread (none without audio). False
  // when no stage takes the codec or the sound format (AAC excepted: when
  // it cannot be decoded the host plays no sound).
  bool open(const MediaFormat& format) override;
  // Video codecs 4, 5, 2, none, 3, 6 and 7 (the platform's H.264; the
  // codec table has it, though a software-only open refuses it) and the
  // sound formats of the audio stage, as many as the record has room for;
  // kind 2.
  bool capabilities(PictureAllocator* pictures, StageCapabilities* record) override;
  // The bytes of the samples queued for each decoder (the one held
  // included), and the pictures dropped added to the record's.
  void queryStatistics(StageStatistics* record) override;
  // A host without a video stage takes the format's video codec (its
  // stage is chosen and the video thread starts); one with a stage changes
  // it when the configuration sample of the new codec comes through the
  // queue. A host decoding sound goes on in another sound format it
  // decodes when the audio configuration sample (kind 11, `codec` the new
  // flags byte) comes through its queue: what the old format holds is
  // decoded to its end first (MP3's last frame too), then a fresh audio
  // stage takes the new format, and the PCM ring carries the format change
  // at its place. False for AAC sound, whose configuration needs a new
  // open, and for a sound format no stage decodes.
  bool reopen(const MediaFormat& format) override;
  // Video samples are queued (refused while the queue spans the buffer
  // limit past the current time); audio samples, gaps and audio
  // configurations likewise (refused while the audio queue spans the
  // limit); the others are released.
  bool pushSample(MediaSample* sample) override;
  // Decoded PCM in time order (silence for gaps), the stream time of its
  // first byte and its format; false when none is ready.
  bool readPcm(uint8_t* dst, uint32_t capacity, uint32_t* length, uint32_t* timestamp, PcmFormat* format);
  // While held, the room reads free does not wake the audio thread; it
  // goes on once let go. A reader that waited for the decoders and then
  // takes what they had made gets exactly that, not also some of what the
  // thread would make meanwhile, so each frame takes the same sound
  // whatever the threads' pace.
  void holdAudioWhileReading(bool hold);
  bool audioRunning() const;
  // The audio stage was told that the input ended.
  bool audioEndReached() const;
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
  // The video stage for the format's codec, opened (null when none takes
  // it).
  MediaStage* selectVideoStage(const MediaFormat& format);
  void startVideoLocked();
  void audioThread();
  void startAudioLocked();
  void stopAudio();
  // Hands the PCM read from the stage (and its format first, when it
  // changed) to the ring; false while the ring has no room.
  bool commitPendingPcm();
  // PcmRingOwner: a read met a format change.
  void pcmFormatChanged(uint32_t timestamp, const PcmFormat& format) override;
  // The queued samples span at least this many ms.
  uint32_t spanLocked();

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::thread video_;
  bool running_ = false;
  bool idleNow_ = true;
  MediaFrameQueue videoQueue_;
  MediaSample* held_ = nullptr;
  MediaStage* stage_ = nullptr;
  MediaFormat format_;
  DecodedPictureQueue pictures_;
  uint32_t bufferLimit_ = 100;
  uint32_t skipped_ = 0;
  uint32_t currentTime_ = 0;
  bool inputEnded_ = false;
  bool videoEndSent_ = false;
  // A configuration of another codec waits while the old stage gives up
  // its last pictures (it was told its input ended).
  bool retiring_ = false;
  mutable std::mutex stageLock_;

  // The audio side: the queue and the thread under `mutex_`; the stage
  // only on the audio thread (and while it is stopped); the ring has its
  // own lock.
  std::condition_variable audioWake_;
  std::thread audio_;
  bool audioRunning_ = false;
  bool audioIdle_ = true;
  bool audioReadHeld_ = false;
  bool audioRoomFreed_ = false;
  bool audioEndSent_ = false;
  MediaFrameQueue audioQueue_;
  MediaSample* audioHeld_ = nullptr;
  AudioStage* audioStage_ = nullptr;
  // An audio configuration queued and not yet taken by the thread (a
  // restart applies it, as it drops the queue); kNoMediaCodec for none.
  int32_t audioConfigPending_ = 2048;
  // The held configuration's old stage was told its input ended.
  bool audioDraining_ = false;
  std::unique_ptr<PcmBufferRing> ring_;
  // The audio thread's own: PCM read from the stage and not yet in the
  // ring, its format, and the format the ring was given last.
  std::vector<uint8_t> pending_;
  uint32_t pendingTime_ = 0;
  PcmFormat pendingFormat_;
  PcmFormat ringFormat_{0, 0, 0};
  // The format of the PCM the stream reads (from the ring's changes).
  PcmFormat readFormat_;
};

}  // namespace tq
