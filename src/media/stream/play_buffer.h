// The play buffer of one playing stream: the media messages not yet taken
// for decoding, queued per kind (audio, video, data, type 23) in arrival
// order, with the admission rules, flushing and trimming, and the buffering
// decisions, stream clock and buffer status events that ride on the same
// state.
//
// One lock serialises the inserting side (network, file or appended bytes),
// the main thread (stream operations and status reports) and the decode side
// that pops; status events are posted after it is released.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "net/rtmp/media_message.h"

namespace tq::stream {

using rtmp::MediaMessage;

// The audio format value of a stream without audio.
inline constexpr int kNoAudioFormat = 2048;

// The values of the owning stream that the buffer reads and sets. The stream
// core owns one and hands it to its buffer; the buffer touches it only under
// its lock or from the main thread.
struct StreamCoreState {
  // Set while the stream pauses or stops transmission (a full flush stores
  // its argument here): only the frame at the last video time gets in.
  bool hold = false;
  bool progressiveSource = false;
  bool localSource = false;
  bool audioUnplayable = false;
  bool inBufferSeek = false;
  bool connectionAllowsInBufferSeek = false;
  bool connectionLess = false;
  bool paused = false;
  // Set while the effective buffer time is 0: no buffer events at all.
  bool unbuffered = false;
  bool playheadNotCounting = false;
  bool started = false;
  bool stopped = false;
  int32_t lastAudioDispatched = -1;
  int32_t lastVideoDispatched = -1;
  // The stream's time in seconds, and the time it is moving to while one is
  // pending (after a flush, a seek or running dry).
  double timeSeconds = 0;
  bool timePending = false;
  int32_t pendingTimeMs = 0;
  int audioFormat = kNoAudioFormat;
  int videoCodec = kNoAudioFormat;
  uint32_t bufferTimeMaxMs = 0;
  uint32_t backBufferMs = 0;
  uint32_t streamId = 0;
  uint32_t dryCount = 0;
  // The time a step started from (ms), -1 when not stepping.
  int64_t stepTimeMs = -1;
};

// The stream sound's position as the mixer advanced it.
class StreamSoundClock {
 public:
  virtual ~StreamSoundClock() = default;
  // Samples played, counted at 44.1 kHz.
  virtual uint64_t samplesPlayed44k() const = 0;
  // Player times (ms) of the mixer's last two steps of the sound.
  virtual double lastStepAt() const = 0;
  virtual double previousStepAt() const = 0;
  virtual bool finished() const = 0;
  // Where the sound is as heard, in stream time, for a sound the clock
  // follows: kAt with *ms; kWaiting: given to the output and not heard
  // yet; kSilent: none plays now. kNotFollowed: the clock keeps to the
  // counts above.
  enum class Heard { kNotFollowed, kSilent, kWaiting, kAt };
  virtual Heard heardAt(double* ms) const {
    (void)ms;
    return Heard::kNotFollowed;
  }
};

// What the buffer asks of its stream.
class PlayBufferHost {
 public:
  virtual ~PlayBufferHost() = default;
  virtual StreamCoreState& coreState() = 0;
  // The player's millisecond clock (the virtual clock in headless runs).
  virtual uint32_t nowMs() = 0;
  virtual void postStatus(const std::string& code, const std::string& level, const std::string& description) = 0;
  // Stops the stream's audio output of this buffer (before a flush).
  virtual void stopAudioOutput() {}
  // Buffering ended: the mixer should service the stream sound at once.
  virtual void serviceStreamSound() {}
  // Running dry raises the stream's effective buffer time (the presenter
  // decides by how much).
  virtual void raiseBufferTimeAfterDry() {}
  virtual const StreamSoundClock* streamSound() { return nullptr; }
};

class PlayBuffer {
 public:
  static constexpr int kKinds = 4;

  PlayBuffer();
  PlayBuffer(const PlayBuffer&) = delete;
  PlayBuffer& operator=(const PlayBuffer&) = delete;
  ~PlayBuffer();

  // Attaches the owning stream; until then every insert is refused.
  void attach(PlayBufferHost* host);

  // Admission; an admitted message is queued and the buffering check runs,
  // a refused one is released. Takes the message in both cases.
  void insert(MediaMessage* m, bool force = false);
  // Queues a data message without admission rules.
  void appendData(MediaMessage* m);
  // Takes the head of a queue, or null.
  MediaMessage* pop(int kind);
  // The lock of the queues (recursive): a feeder holds it across a round
  // of pops, after its stream's output lock.
  std::recursive_mutex& queueLock() const { return lock_; }
  const MediaMessage* head(int kind) const;
  const MediaMessage* tail(int kind) const;

  // A full flush forgets every message and starts buffering again; a soft
  // one keeps the queues and only restarts the clocks and counters.
  void flush(bool firstArgument, bool soft);
  // Drops every queued message at or after `time`; with endSequence and AVC
  // video at the tail, closes the sequence at that time.
  void trim(uint32_t time, bool endSequence);

  // Statistics of the queues not yet taken.
  uint64_t queuedBytes(int kind) const;
  int64_t queuedTime(int kind) const;
  int64_t newestQueued() const;
  // The newest sound or video message queued or, taken already, kept
  // behind (-1 none): with in-buffer seeking, how far ahead the stream
  // holds what it was sent.
  int64_t newestHeld() const;
  size_t queuedCount(int kind) const;

  // Buffered milliseconds (with the playhead: data already handed to the
  // decoders counts as buffered).
  uint32_t bufferLength(bool withPlayhead);
  bool isBuffering();
  bool inputEnded();
  // The stream's frame path found the queues no longer feeding playback.
  void ranDry();
  // Once per frame on the main thread: posts the due status events (looked
  // at every 100 ms at most); true when it looked.
  bool reportStatus();
  // Events wait for the next report: what the stream posts itself after
  // them (its stop) waits too.
  bool statusPending() const;
  // The stream's time in ms.
  int64_t currentTime();
  // 0, 16, 32 or 64: how often (ms) a live stream over its maximum buffer
  // steps its clock one ms ahead.
  int catchUpInterval();
  // Starts the clock of a stream without audio at the stream's time.
  void startClock();

  void setBufferTime(uint32_t ms);
  // The buffering check without a new message (a buffer time lowered to
  // what is already held ends the buffering now).
  void checkFull();
  uint32_t bufferTime();
  // The source delivered its last message: buffering ends, and one
  // "NetStream.Buffer.Flush" is due per end of input.
  void markInputEnded();
  // More input came (appendBytes after the end of a sequence).
  void clearInputEnded();
  void markSeek(uint32_t time);
  void markStep();
  void markPause();
  void markUnpause();
  void markPlayStart(bool withStop);
  void setLastMediaTime(uint32_t time);
  uint32_t lastMediaTime();
  int32_t lastVideoTime();
  // After a trim, audio older than the last dispatched audio is refused.
  bool audioGate();

  // The back buffer, kept while in-buffer seeking is active: every message
  // the stream takes for decoding is copied here, up to `backBufferMs`.
  void keepPlayed(const MediaMessage* m);
  // A seek inside the kept and queued range: video restarts at the key
  // frame at or before t (with its AVC configuration restated), audio at
  // the first message at or after t (with the AAC configuration restated),
  // and the last metadata is delivered again. 1 when done, 0 when the
  // buffers do not cover t.
  int seekInBuffer(uint32_t t);
  // The presentation time of the frame `count` frames from the stream's
  // (or its step's) time, or -1 when the buffers end first.
  int64_t findStep(int count);
  const MediaMessage* oldestBehind() const;
  uint32_t backBufferLength() const;
  size_t longestBehind() const;
  size_t keptCount(int kind) const;
  bool hasRetainedAvcConfig() const { return retainedAvcConfig_ != nullptr; }
  bool hasRetainedMetaData() const { return retainedMetaData_ != nullptr; }

  // Empties the queues (for the owner's destruction).
  void releaseAll();

 private:
  struct Queue {
    MediaMessage* head = nullptr;
    MediaMessage* tail = nullptr;
    size_t count = 0;
  };
  bool admitLocked(MediaMessage* m, bool force);
  bool isFullLocked(const MediaMessage* m);
  uint32_t bufferLengthLocked(bool withPlayhead);
  bool inBufferSeekActive() const;
  void pushLocked(Queue& q, MediaMessage* m);
  static void releaseQueue(Queue& q);
  void catchUpStepLocked(uint32_t now);
  int catchUpIntervalLocked();

  static std::vector<MediaMessage*> drainQueue(Queue& q);
  static void fillQueue(Queue& q, const std::vector<MediaMessage*>& v, size_t from, size_t to);
  void dropBehindBefore(int kind, uint32_t time, bool (*retain)(const MediaMessage*), MediaMessage** kept);
  int64_t currentTimeMsLocked() const;

  mutable std::recursive_mutex lock_;
  PlayBufferHost* host_ = nullptr;
  Queue ahead_[kKinds];
  Queue behind_[kKinds];
  MediaMessage* retainedAvcConfig_ = nullptr;
  MediaMessage* retainedMetaData_ = nullptr;

  bool fullReported_ = false;
  bool audioGate_ = false;
  uint32_t lastMediaTime_ = 0;
  int32_t lastVideoTime_ = -1;

  bool pendingPause_ = false, pendingUnpause_ = false, pendingPlayStart_ = false, pendingPlayStop_ = false;
  bool pendingSeek_ = false, pendingStep_ = false;
  uint32_t seekNotifyTime_ = 0;

  bool buffering_ = true;
  bool inputEnded_ = false;
  bool flushPending_ = false;
  bool awaitingVideoKeyFrame_ = true;
  bool soundStarted_ = false;
  double audioBase_ = 0;
  double accumulatedA_ = 0, accumulatedB_ = 0;
  uint32_t emptyAt_ = UINT32_MAX;
  uint32_t fullAt_ = UINT32_MAX;
  uint32_t bufferTime_ = 0;
  uint32_t lastStatusCheck_ = 0;
  int64_t clockStart_ = -1;
  int64_t clockOffset_ = 0;
  double lastReportedTime_ = 0;
  double lastReportedAt_ = 0;
  uint32_t lastCatchUpStep_ = 0;
  // Following the sound as heard: the time last answered (-1 none) and
  // since when the sound was waited for (-1 not waiting).
  int64_t lastFollowed_ = -1;
  int64_t soundWaitFrom_ = -1;
  bool soundHeard_ = false;
  int64_t followSoundLocked(const StreamSoundClock& sound, uint32_t now, int64_t playerTime);
};

}  // namespace tq::stream
