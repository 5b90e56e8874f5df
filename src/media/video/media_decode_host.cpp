/*
 * Runs the decoding of a stream on two threads, one for video and one for sound. Samples pushed in
 * wait in a queue until the thread feeds them to its decoding stage; finished pictures go to a
 * picture queue and PCM to a ring, where the player's calls collect them. mutex_ guards the
 * queues, flags, clock and format, and stageLock_ guards the video stage pointer; where both are
 * held, mutex_ is taken first. A thread sleeps once a full pass moves nothing, with its idle flag
 * set, and other calls clear that flag to wake it. open() comes first, and stop() joins both
 * threads before the stages are let go.
 */
#include "media/video/media_decode_host.h"

#include <pthread.h>

#include <algorithm>
#include <cstring>
#include <iterator>

#include "media/video/audio_stage.h"
#include "media/video/avc_video_stage.h"

namespace tq {

namespace {

// The PCM ring: ten buffers of 4096 bytes (one always in reserve).
constexpr uint32_t kPcmBufferBytes = 4096;
constexpr int kPcmBuffers = 10;
constexpr uint8_t kSoundFormatAac = 10;

bool sameFormat(const PcmFormat& a, const PcmFormat& b) {
  return a.sampleRate == b.sampleRate && a.channels == b.channels && a.bytesPerSample == b.bytesPerSample;
}

}  // namespace

MediaDecodeHost::MediaDecodeHost() : pictures_(this, 1) {}

MediaDecodeHost::~MediaDecodeHost() {
  // The threads must be gone before the flush, or the video thread could insert another picture
  // after it.
  stop();
  pictures_.flush();
}

// stop() runs before the lock is taken, because it locks mutex_ itself and joins threads that need
// it to finish. A format without video succeeds with sound alone.
bool MediaDecodeHost::open(const MediaFormat& format) {
  stop();
  std::lock_guard<std::mutex> l(mutex_);
  format_ = format;
  currentTime_ = 0;
  inputEnded_ = videoEndSent_ = audioEndSent_ = retiring_ = false;
  if (format.audioFormat != kNoMediaCodec) {
    MediaFormat audioOnly = format;
    audioOnly.videoCodec = kNoMediaCodec;
    auto* stage = new AudioStage;
    if (stage->open(audioOnly)) {
      audioStage_ = stage;
      ring_ = std::make_unique<PcmBufferRing>(this, kPcmBufferBytes, kPcmBuffers);
      // No real format equals all zeros, so the first PCM is sure to be preceded by a format entry
      // in the ring.
      ringFormat_ = PcmFormat{0, 0, 0};
      pending_.clear();
      startAudioLocked();
    } else {
      stage->release();
      // A sound the host cannot decode plays silent only for AAC.
      if ((format.audioFormat >> 4) != kSoundFormatAac) return false;
      format_.audioFormat = kNoMediaCodec;
    }
  }
  if (format.videoCodec == kNoMediaCodec) return true;
  MediaStage* stage = selectVideoStage(format);
  if (!stage) return false;
  {
    // codecInfo() reads stage_ under this lock alone, so holding mutex_ is not enough to change
    // it.
    std::lock_guard<std::mutex> s(stageLock_);
    stage_ = stage;
  }
  startVideoLocked();
  return true;
}

// Returns an opened stage that the caller owns, or null if the codec has none or the stage fails
// to open. It touches no shared state, so it is called both with mutex_ held, by open(), and
// without, by the video thread.
MediaStage* MediaDecodeHost::selectVideoStage(const MediaFormat& format) {
  MediaFormat videoOnly = format;
  videoOnly.audioFormat = kNoMediaCodec;
  // H.264 goes to the platform's decoder, unless the stream asked for
  // software decoding only (there is no software H.264 stage).
  MediaStage* stage = format.videoCodec == AvcVideoStage::kCodec ? (format.softwareOnly ? nullptr : new AvcVideoStage)
                                                                 : createVideoStage(format.videoCodec);
  if (stage && !stage->open(videoOnly)) {
    stage->release();
    stage = nullptr;
  }
  return stage;
}

// The caller holds mutex_, and the new thread waits for it before its first pass. Any earlier
// thread must have been joined, since assigning over a joinable std::thread ends the process.
void MediaDecodeHost::startVideoLocked() {
  running_ = true;
  idleNow_ = false;
  video_ = std::thread([this] {
    pthread_setname_np(pthread_self(), "Video decode");
    videoThread();
  });
}

// Fills as many entries as the caller has room for but reports the full counts, 7 and 13, so that
// a short buffer can be noticed: with a videoRoom of 3, the codecs 4, 5 and 2 are written and
// videoCount is still 7. The sound values carry the format in the high four bits, as in 160 = 10
// << 4 for AAC.
bool MediaDecodeHost::capabilities(PictureAllocator*, StageCapabilities* record) {
  static constexpr int32_t kVideo[] = {4, 5, 2, kNoMediaCodec, 3, 6, AvcVideoStage::kCodec};
  static constexpr int32_t kAudio[] = {32, 224, 160, 96, 80, 64, 176, 16, 112, 128, 0, 48, kNoMediaCodec};
  const int32_t videoCount = int32_t(std::size(kVideo)), audioCount = int32_t(std::size(kAudio));
  for (int32_t i = 0; i < std::min({videoCount, record->videoRoom, StageCapabilities::kRoom}); ++i)
    record->videoCodecs[size_t(i)] = kVideo[i];
  for (int32_t i = 0; i < std::min({audioCount, record->audioRoom, StageCapabilities::kRoom}); ++i)
    record->audioFormats[size_t(i)] = kAudio[i];
  record->videoCount = videoCount;
  record->audioCount = audioCount;
  record->kind = 2;
  return true;
}

void MediaDecodeHost::queryStatistics(StageStatistics* record) {
  {
    // This lock is released before mutex_ is taken below. Nesting them in this order would reverse
    // the order used elsewhere and could deadlock.
    std::lock_guard<std::mutex> s(stageLock_);
    if (stage_) stage_->queryStatistics(record);
  }
  uint32_t audio = 0, video = 0, skipped = 0;
  {
    std::lock_guard<std::mutex> l(mutex_);
    audio = uint32_t(audioQueue_.totalBytes());
    // A held sample has left the queue but not yet reached the stage, so it is counted apart.
    if (audioHeld_) audio += audioHeld_->length();
    video = uint32_t(videoQueue_.totalBytes());
    if (held_) video += held_->length();
    skipped = skipped_;
  }
  record->audioBytesQueued = audio;
  record->videoBytesQueued = video;
  // Added to what the record already holds, so the stage's own count stays in; the byte counts
  // above are set outright.
  record->droppedFrames += pictures_.dropped() + skipped;
  record->reserved = 0;
}

// Returns false for AAC sound and for a sound format that can't be switched to. True means the
// change is accepted, even if no stage was found for the video; that video is then released by
// pushSample().
bool MediaDecodeHost::reopen(const MediaFormat& format) {
  const bool aac = format.audioFormat != kNoMediaCodec && (format.audioFormat >> 4) == kSoundFormatAac;
  if (format.audioFormat != kNoMediaCodec && !aac) {
    // Another sound format: only a host that decodes sound, and only one
    // a stage decodes (the configuration sample then switches).
    std::lock_guard<std::mutex> l(mutex_);
    if (!audioStage_ || format.audioFormat < 0 || format.audioFormat > 255 ||
        !AudioStage::decodes(uint8_t(format.audioFormat)))
      return false;
  }
  // No video thread runs without a stage (it ends when none takes a new
  // codec); while one runs, even between two stages, the configuration
  // sample that follows carries the codec.
  bool threadRuns;
  {
    std::lock_guard<std::mutex> l(mutex_);
    threadRuns = running_;
  }
  if (!aac && format.videoCodec != kNoMediaCodec && !threadRuns) {
    // A thread that ended by itself is still joinable and has to be joined before another is
    // started. mutex_ is not held here, as the old thread may need it for its last steps.
    if (video_.joinable()) video_.join();
    MediaFormat taken = format_;
    taken.videoCodec = format.videoCodec;
    taken.softwareOnly = format.softwareOnly;
    MediaStage* stage = selectVideoStage(taken);
    std::lock_guard<std::mutex> l(mutex_);
    format_.videoCodec = format.videoCodec;
    format_.softwareOnly = format.softwareOnly;
    if (stage) {
      {
        std::lock_guard<std::mutex> s(stageLock_);
        stage_ = stage;
      }
      // The new stage has not been told of any end, whatever the one before it was told.
      videoEndSent_ = false;
      startVideoLocked();
    }
  }
  return !aac;
}

uint32_t MediaDecodeHost::spanLocked() {
  const int32_t span = videoQueue_.duration();
  return span > 0 ? uint32_t(span) : 0;
}

// True means the sample was taken, whether queued or released because nothing would decode it.
// False means the buffer is full: the sample is still the caller's, to be offered again.
bool MediaDecodeHost::pushSample(MediaSample* sample) {
  const int32_t kind = sample->kind();
  if (kind == kSampleAudio || kind == kSampleAudioGap || kind == kSampleAudioConfig) {
    std::lock_guard<std::mutex> l(mutex_);
    if (!audioRunning_) {
      sample->release();
      return true;
    }
    if (bufferLimit_ != 0 && audioQueue_.duration() > 0 && uint32_t(audioQueue_.duration()) >= bufferLimit_)
      return false;
    // Remembered outside the queue so that restart(), which flushes the queued sample, can still
    // switch to this format.
    if (kind == kSampleAudioConfig) audioConfigPending_ = sample->codec;
    audioQueue_.push(sample);
    // The flag has to change before the notify, since the sleeping thread tests it and would
    // otherwise go back to sleep.
    audioIdle_ = false;
    audioWake_.notify_one();
    return true;
  }
  if (kind != kSampleVideo && kind != kSampleVideoConfig) {
    sample->release();
    return true;
  }
  std::lock_guard<std::mutex> l(mutex_);
  if (!running_) {
    sample->release();
    return true;
  }
  // A full buffer refuses only samples ahead of the clock. With a limit of 500, 600 ms queued and
  // the clock at 2000, a sample for 2100 is refused but one for 1900 gets in. A limit of 0 means
  // none.
  if (bufferLimit_ != 0 && spanLocked() >= bufferLimit_ && sample->time() > currentTime_) return false;
  videoQueue_.push(sample);
  idleNow_ = false;
  wake_.notify_one();
  return true;
}

void MediaDecodeHost::inputEnded() {
  std::lock_guard<std::mutex> l(mutex_);
  inputEnded_ = true;
  videoEndSent_ = audioEndSent_ = false;
  // False while the thread runs, so that waitIdle() waits for the rest of the input. Without a
  // thread nobody would set it again, so it has to be true.
  idleNow_ = !running_;
  wake_.notify_one();
  audioIdle_ = !audioRunning_;
  audioWake_.notify_one();
}

void MediaDecodeHost::setBufferLimit(uint32_t ms) {
  std::lock_guard<std::mutex> l(mutex_);
  bufferLimit_ = ms;
  idleNow_ = false;
  wake_.notify_one();
}

// mutex_ is held between steps and released around stage and picture queue calls. Each pass first
// takes a finished picture out, then offers a sample, because a stage may refuse input until its
// output has been taken.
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
        // Room is checked before the picture is taken out of the stage. If insert() still refuses
        // it, the picture goes back to its allocator, as nothing else would return it.
        got = stage_ && pictures_.hasFreeRecord() && stage_->takePicture(&p);
      }
      if (got && !pictures_.insert(p, now)) returnDecodedPicture(format_.pictures, p);
      l.lock();
      if (got) progress = true;
      if (!held_) {
        // A video behind the clock skips to the key frame at or before
        // the sample due (counted as dropped).
        uint32_t passed = 0;
        held_ = videoQueue_.popUntil(currentTime_, &passed);
        skipped_ += passed;
        if (!held_) break;
      }
      MediaSample* s = held_;
      if (s->kind() == kSampleVideoConfig && s->codec != kNoMediaCodec && s->codec != format_.videoCodec) {
        // The stream went on in another codec: its stage takes over here,
        // once the old one has given up its last pictures (told that its
        // input ended, it lets go of any it holds back).
        const uint32_t at = currentTime_;
        l.unlock();
        bool room, got = false;
        DecodedPicture p;
        {
          std::lock_guard<std::mutex> g(stageLock_);
          // retiring_ makes sure the old stage is told only once, although this branch runs again
          // for each picture it still gives up.
          if (!retiring_) stage_->inputEnded();
          retiring_ = true;
          room = pictures_.hasFreeRecord();
          got = room && stage_->takePicture(&p);
        }
        if (got && !pictures_.insert(p, at)) returnDecodedPicture(format_.pictures, p);
        l.lock();
        if (got) progress = true;
        // (Waits for the stream to take a picture.)
        if (!room) break;
        // Loop until the old stage has no picture left. Only then, with room in the queue and
        // nothing taken, does the switch go on.
        if (got) continue;
        retiring_ = false;
        // With the codec recorded, the same configuration sample no longer counts as a change and
        // goes on to the new stage below.
        format_.videoCodec = s->codec;
        const MediaFormat format = format_;
        l.unlock();
        MediaStage* old;
        {
          std::lock_guard<std::mutex> g(stageLock_);
          old = stage_;
          // stage_ is null while the next stage opens without any lock held, so code that reads it
          // from another thread has to test it.
          stage_ = nullptr;
        }
        if (old) old->release();
        MediaStage* next = selectVideoStage(format);
        {
          std::lock_guard<std::mutex> g(stageLock_);
          stage_ = next;
        }
        l.lock();
        progress = true;
        // No stage decodes it: the thread ends (later video is let go).
        if (!next) running_ = false;
        if (!running_) break;
      }
      bool taken;
      l.unlock();
      {
        std::lock_guard<std::mutex> g(stageLock_);
        taken = stage_->pushSample(s);
      }
      l.lock();
      if (!taken) break;
      // Cleared only after the stage took the sample; a refused one stays in held_ and is offered
      // again on a later pass.
      held_ = nullptr;
      progress = true;
      if (!running_) break;
    }
    // The stage hears of the end only after the last sample has reached it; told earlier, it could
    // finish without the samples still waiting.
    if (inputEnded_ && !videoEndSent_ && videoQueue_.empty() && !held_) {
      std::lock_guard<std::mutex> s(stageLock_);
      if (stage_) stage_->inputEnded();
      videoEndSent_ = true;
    }
    if (!running_) break;
    if (!progress) {
      // Set under mutex_, which the wait gives up in one step with going to sleep, so work that
      // arrives in between is not missed.
      idleNow_ = true;
      idle_.notify_all();
      wake_.wait(l, [this] { return !running_ || !idleNow_; });
    }
  }
  // stop() flushes the queue but doesn't know of this sample, so the thread releases it itself.
  if (held_) {
    held_->release();
    held_ = nullptr;
  }
  idleNow_ = true;
  idle_.notify_all();
}

void MediaDecodeHost::waitIdle() {
  std::unique_lock<std::mutex> l(mutex_);
  // A thread that doesn't run has to count as idle, or this would wait for good.
  idle_.wait(l, [this] { return idleNow_ && audioIdle_; });
}

void MediaDecodeHost::startAudioLocked() {
  audioRunning_ = true;
  audioIdle_ = false;
  audio_ = std::thread([this] {
    pthread_setname_np(pthread_self(), "Audio decode");
    audioThread();
  });
}

void MediaDecodeHost::stopAudio() {
  {
    std::lock_guard<std::mutex> l(mutex_);
    audioRunning_ = false;
    audioWake_.notify_all();
  }
  // Joined without mutex_, which the thread needs to leave its loop. With no sound thread started
  // this does nothing.
  if (audio_.joinable()) audio_.join();
}

// Moves the waiting PCM block into the ring. True means nothing is waiting any more; false means
// the ring is full and the block is kept for another try.
bool MediaDecodeHost::commitPendingPcm() {
  if (pending_.empty()) return true;
  uint8_t* to = nullptr;
  if (!sameFormat(pendingFormat_, ringFormat_)) {
    // A format change takes a ring buffer of its own, ahead of the data. If there is then no room
    // for the data, ringFormat_ already matches and the next try writes the data alone.
    if (ring_->beginWrite(&to) == 0) return false;
    ring_->commitFormat(pendingTime_, pendingFormat_);
    ringFormat_ = pendingFormat_;
  }
  const uint32_t room = ring_->beginWrite(&to);
  // A block goes in whole or not at all. The thread reads at most 4096 bytes at a time, the size
  // of one ring buffer.
  if (room < pending_.size()) return false;
  std::memcpy(to, pending_.data(), pending_.size());
  ring_->commitData(pendingTime_, uint32_t(pending_.size()));
  pending_.clear();
  return true;
}

void MediaDecodeHost::audioThread() {
  std::unique_lock<std::mutex> l(mutex_);
  std::vector<uint8_t> scratch(kPcmBufferBytes);
  while (audioRunning_) {
    bool progress = false;
    for (;;) {
      l.unlock();
      // The PCM the stage has ready, a ring buffer at a time.
      bool produced = false;
      // Each block has to be in the ring before the next is read, since pending_ holds just one.
      // The loop ends when the stage runs dry, with pending_ empty, or when the ring is full, with
      // pending_ still set; the line after it tells the two apart.
      while (commitPendingPcm()) {
        uint32_t length = 0, time = 0;
        PcmFormat f;
        if (!audioStage_->readPcm(scratch.data(), kPcmBufferBytes, &length, &time, &f) || length == 0) break;
        pending_.assign(scratch.begin(), scratch.begin() + length);
        pendingTime_ = time;
        pendingFormat_ = f;
        produced = true;
      }
      const bool full = !pending_.empty();
      l.lock();
      if (produced) progress = true;
      // With the ring full, no sample is fed. The thread sleeps until readPcm() frees room.
      if (full || !audioRunning_) break;
      // The stage has nothing left: the next sample.
      if (!audioHeld_) {
        audioHeld_ = audioQueue_.popFront();
        if (!audioHeld_) break;
      }
      MediaSample* s = audioHeld_;
      l.unlock();
      bool used = true;
      if (s->kind() == kSampleAudio) {
        used = audioStage_->pushSample(s);
      } else if (s->kind() == kSampleAudioGap) {
        uint8_t* to = nullptr;
        // A gap takes a ring buffer too, so it keeps its place between the sounds around it.
        // Without room the sample stays held.
        used = ring_->beginWrite(&to) != 0;
        if (used) ring_->commitGap(s->time());
      } else if (s->kind() == kSampleAudioConfig && !audioDraining_) {
        // The old format's last PCM comes out first (the next passes read
        // it), then this sample is met again.
        audioStage_->inputEnded();
        // Makes the second meeting with this sample take the other branch. audioHeld_ is not
        // cleared, so the sample comes round again once the old PCM has been read.
        audioDraining_ = true;
        l.lock();
        progress = true;
        continue;
      } else if (s->kind() == kSampleAudioConfig) {
        audioDraining_ = false;
        auto* fresh = new AudioStage;
        l.lock();
        MediaFormat audioOnly = format_;
        l.unlock();
        audioOnly.videoCodec = kNoMediaCodec;
        audioOnly.audioFormat = s->codec;
        const bool opened = fresh->open(audioOnly);
        l.lock();
        if (opened) {
          // The old stage goes only when the new one has opened. Otherwise the old one stays with
          // its format, and the configuration sample is used up all the same.
          audioStage_->release();
          audioStage_ = fresh;
          format_.audioFormat = s->codec;
        } else {
          fresh->release();
        }
        // Cleared only if no later change is queued: after configurations for 32 and then 160,
        // handling the first leaves 160 for restart() to find.
        if (audioConfigPending_ == s->codec) audioConfigPending_ = kNoMediaCodec;
        l.unlock();
      }
      l.lock();
      if (!used) break;
      audioHeld_ = nullptr;
      s->release();
      progress = true;
    }
    if (inputEnded_ && !audioEndSent_ && audioQueue_.empty() && !audioHeld_) {
      audioStage_->inputEnded();
      audioEndSent_ = true;
      // Forces one more pass, which reads the PCM the stage gives up at its end before the thread
      // goes to sleep.
      progress = true;
    }
    if (!audioRunning_) break;
    if (!progress) {
      audioIdle_ = true;
      idle_.notify_all();
      audioWake_.wait(l, [this] { return !audioRunning_ || !audioIdle_; });
    }
  }
  if (audioHeld_) {
    audioHeld_->release();
    audioHeld_ = nullptr;
  }
  audioIdle_ = true;
  idle_.notify_all();
}

bool MediaDecodeHost::readPcm(uint8_t* dst, uint32_t capacity, uint32_t* length, uint32_t* timestamp,
                              PcmFormat* format) {
  *length = 0;
  {
    std::lock_guard<std::mutex> l(mutex_);
    if (!ring_) return false;
  }
  // A format change is taken by a read of its own (it delivers nothing).
  uint32_t n = 0;
  // Read without mutex_, because pcmFormatChanged() takes it when a format entry comes up. Such a
  // read returns 0, so a few tries follow to reach the data behind it.
  for (int i = 0; i < 4 && n == 0 && ring_->filledCount() > 0; ++i) n = ring_->read(dst, capacity, timestamp);
  std::lock_guard<std::mutex> l(mutex_);
  *format = readFormat_;
  *length = n;
  // Room came free: the thread may go on.
  if (audioReadHeld_) {
    // While reads are held, the freed room is only noted; holdAudioWhileReading(false) then wakes
    // the thread once for all of them.
    audioRoomFreed_ = true;
  } else {
    audioIdle_ = !audioRunning_;
    audioWake_.notify_one();
  }
  return n > 0;
}

void MediaDecodeHost::holdAudioWhileReading(bool hold) {
  std::lock_guard<std::mutex> l(mutex_);
  audioReadHeld_ = hold;
  if (hold || !audioRoomFreed_) return;
  audioRoomFreed_ = false;
  audioIdle_ = !audioRunning_;
  audioWake_.notify_one();
}

// Keeps the format that readPcm() hands out with its data. It locks mutex_, so the caller must not
// hold it.
void MediaDecodeHost::pcmFormatChanged(uint32_t, const PcmFormat& format) {
  std::lock_guard<std::mutex> l(mutex_);
  readFormat_ = format;
}

bool MediaDecodeHost::audioRunning() const {
  std::lock_guard<std::mutex> l(mutex_);
  return audioRunning_;
}

// True once the stage was told of the end; PCM may still be waiting in the ring.
bool MediaDecodeHost::audioEndReached() const {
  std::lock_guard<std::mutex> l(mutex_);
  return audioEndSent_;
}

bool MediaDecodeHost::takePicture(uint32_t now, DecodedPicture* out, bool force) {
  {
    std::lock_guard<std::mutex> l(mutex_);
    // UINT32_MAX leaves the decoding clock where it was.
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

// Starts over at timeMs with the same stages. The sound thread is stopped first, as it uses its
// stage, ring and pending block without a lock; the video thread keeps running, and its stage is
// restarted under stageLock_.
void MediaDecodeHost::restart(uint32_t timeMs) {
  // The audio thread stops while its queue, stage and ring start over.
  bool audio;
  {
    std::lock_guard<std::mutex> l(mutex_);
    audio = audioStage_ != nullptr;
  }
  if (audio) stopAudio();
  std::unique_lock<std::mutex> l(mutex_);
  // A codec change queued is not lost with the queue: its configuration
  // stays first.
  videoQueue_.flush(true);
  if (audio) {
    audioQueue_.flush(false);
    // A sound format change queued is not lost with the queue: what
    // follows is of the new format.
    audioDraining_ = false;
    // The flush above removed the configuration sample, so the switch is made here directly. If
    // the new stage doesn't open, the old one carries on.
    if (audioConfigPending_ != kNoMediaCodec) {
      auto* fresh = new AudioStage;
      MediaFormat audioOnly = format_;
      audioOnly.videoCodec = kNoMediaCodec;
      audioOnly.audioFormat = audioConfigPending_;
      if (fresh->open(audioOnly)) {
        audioStage_->release();
        audioStage_ = fresh;
        format_.audioFormat = audioConfigPending_;
      } else {
        fresh->release();
      }
      audioConfigPending_ = kNoMediaCodec;
    }
    audioStage_->restart(timeMs);
    pending_.clear();
    l.unlock();
    ring_->flush();
    l.lock();
    audioEndSent_ = false;
    // Started last, when queue, stage, ring and flags have all been reset.
    startAudioLocked();
  }
  currentTime_ = timeMs;
  videoEndSent_ = false;
  {
    std::lock_guard<std::mutex> s(stageLock_);
    if (stage_) stage_->restart(timeMs);
  }
  l.unlock();
  // Follows the stage's restart, so pictures queued from the old position are dropped, and runs
  // without mutex_, as the picture queue's lock is not taken under it.
  pictures_.flush();
  l.lock();
  idleNow_ = !running_;
  wake_.notify_one();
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

// The flag is changed under mutex_ so that a sleeping thread can't miss it, and the join comes
// after the lock is released. Only with both threads gone are queues, stages and ring cleared. A
// second call finds nothing left to do, which open() and the destructor rely on.
void MediaDecodeHost::stop() {
  {
    std::lock_guard<std::mutex> l(mutex_);
    running_ = false;
    wake_.notify_all();
  }
  if (video_.joinable()) video_.join();
  stopAudio();
  std::lock_guard<std::mutex> l(mutex_);
  videoQueue_.flush(false);
  audioQueue_.flush(false);
  if (audioStage_) audioStage_->release();
  audioStage_ = nullptr;
  audioConfigPending_ = kNoMediaCodec;
  audioDraining_ = false;
  ring_.reset();
  pending_.clear();
  std::lock_guard<std::mutex> s(stageLock_);
  if (stage_) stage_->release();
  stage_ = nullptr;
  idleNow_ = true;
}

bool MediaDecodeHost::videoRunning() const {
  std::lock_guard<std::mutex> l(mutex_);
  return running_;
}

// True once the stage was told of the end; its last pictures may still be waiting to be taken.
bool MediaDecodeHost::videoEndReached() const {
  std::lock_guard<std::mutex> l(mutex_);
  return videoEndSent_;
}

std::string MediaDecodeHost::codecInfo() const {
  std::lock_guard<std::mutex> s(stageLock_);
  // Empty without a stage, which includes the moment between two codecs.
  return stage_ ? stage_->codecInfo() : "";
}

}  // namespace tq
