/*
 * Holds a stream's messages between arrival and dispatch, in one linked queue per kind of those
 * still to play (ahead_) and one of copies of those already played (behind_). Messages enter
 * through insert(), which ends buffering once enough is queued, and leave through pop();
 * keepPlayed() then files a copy behind, so that seekInBuffer() can join both sides and split them
 * again at another time. A host must be attached before insert() keeps anything, and the lock is
 * recursive because methods such as flush() call others that take it again. Pause, seek, full and
 * empty events are only recorded here as flags and times, until reportStatus() posts them outside
 * the lock. The play time comes from the player's clock or from the sound, and starts to run only
 * with startClock().
 */
#include "media/stream/play_buffer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include "media/stream/kdv_format.h"

namespace tq::stream {

namespace {

// Means "not recorded" for emptyAt_ and fullAt_. As the largest value it also sorts after any
// recorded time, which the comparison in reportStatus() relies on.
constexpr uint32_t kNone = UINT32_MAX;
// Least number of milliseconds between two status reports.
constexpr uint32_t kStatusInterval = 100;

// A data message whose first AMF0 value is the string "onMetaData".
bool isMetaData(const MediaMessage* m) {
  static const char kName[] = "onMetaData";
  const uint32_t n = sizeof kName - 1;
  // An AMF0 string is a type byte 2, a two-byte big-endian length and then the characters, so this
  // name needs at least 3 + 10 = 13 bytes. The length test comes first so that the reads after it
  // stay inside the message.
  return m && m->kind() == rtmp::kKindData && m->length() >= 3 + n && m->data()[0] == 2 && m->data()[1] == 0 &&
         m->data()[2] == n && std::memcmp(m->data() + 3, kName, n) == 0;
}

bool retimed(const MediaMessage* m) {
  // A pipelineTimestamp of -1 means none was set. The cast compares the two as unsigned 32-bit
  // values.
  return m->pipelineTimestamp != -1 && uint32_t(m->pipelineTimestamp) != m->timestamp();
}

// The caller owns the returned copy and must queue or release it; null means the clone failed. The
// flags are carried over by hand.
MediaMessage* copyStamped(const MediaMessage* m, uint32_t time) {
  MediaMessage* c = m->clone(nullptr);
  if (!c) return nullptr;
  c->setTimestamp(time);
  c->pipelineFlags = m->pipelineFlags;
  return c;
}

// An audio message without a body works as a marker: it can end buffering early in isFullLocked(),
// and seekInBuffer() queues one at the seek time.
bool isEmptyAudio(const MediaMessage* m) {
  return (m->type() == 8 || m->type() == 40) && m->length() == 0;
}

// Lengths are compared before the bytes, so memcmp never reads past the shorter message.
bool sameMessage(const MediaMessage* a, const MediaMessage* b) {
  return a->timestamp() == b->timestamp() && a->type() == b->type() && a->length() == b->length() &&
         std::memcmp(a->data(), b->data(), a->length()) == 0;
}

// Sound formats the decoders take: PCM, ADPCM, MP3, the Nellymoser rates,
// the telephone laws and the two compressed speech and AAC formats.
bool playableSoundFormat(int f) {
  return (f >= 0 && f <= 8) || f == 10 || f == 11;
}

}  // namespace

// A hard flush sets the starting state: buffering, no times recorded, waiting for a video key
// frame. The steps that need a host are skipped while there is none.
PlayBuffer::PlayBuffer() {
  flush(false, false);
}

PlayBuffer::~PlayBuffer() {
  releaseAll();
}

void PlayBuffer::attach(PlayBufferHost* host) {
  std::lock_guard<std::recursive_mutex> l(lock_);
  host_ = host;
  // Counting from now puts the first status report at least 100 ms after the host is attached.
  lastStatusCheck_ = host ? host->nowMs() : 0;
}

void PlayBuffer::releaseQueue(Queue& q) {
  for (MediaMessage* m = q.head; m;) {
    // The link is read before release(), which may free the message.
    MediaMessage* n = m->next;
    m->next = nullptr;
    m->release();
    m = n;
  }
  q = Queue{};
}

// Takes the lock itself although flush() already holds it, which works only because the lock is
// recursive.
void PlayBuffer::releaseAll() {
  std::lock_guard<std::recursive_mutex> l(lock_);
  for (Queue& q : ahead_) releaseQueue(q);
  for (Queue& q : behind_) releaseQueue(q);
  MediaMessage::safeRelease(retainedAvcConfig_);
  MediaMessage::safeRelease(retainedMetaData_);
  retainedAvcConfig_ = retainedMetaData_ = nullptr;
}

// Takes over the caller's reference. The link lives in the message itself, so a message can be in
// only one queue at a time.
void PlayBuffer::pushLocked(Queue& q, MediaMessage* m) {
  m->next = nullptr;
  if (q.tail)
    q.tail->next = m;
  else
    q.head = m;
  q.tail = m;
  ++q.count;
}

// While this is false keepPlayed() stores nothing and insert() does not check a message against
// the queue's tail.
bool PlayBuffer::inBufferSeekActive() const {
  if (!host_) return false;
  const StreamCoreState& s = host_->coreState();
  return !s.progressiveSource && bufferTime_ != 0 && s.connectionAllowsInBufferSeek && s.inBufferSeek;
}

// Decides whether a message may be queued, and updates state on the way: the audio gate, the last
// media and video times and the wait for a key frame. The order of the tests matters, since an
// early refusal leaves the later state alone, while a frame refused for want of a key frame has
// already moved lastVideoTime_. The caller must hold the lock and have a host.
bool PlayBuffer::admitLocked(MediaMessage* m, bool force) {
  StreamCoreState& s = host_->coreState();
  m->next = nullptr;
  if (!force && bufferTime_ == 0) return false;
  // During a hold a progressive stream takes nothing, and others take only messages stamped
  // exactly at the last video time. After a hard flush that time is -1, which no unsigned
  // timestamp matches.
  if (s.hold && (int64_t(m->timestamp()) != lastVideoTime_ || s.progressiveSource)) return false;
  // After trim(), audio older than what was last dispatched is a repeat. With 2000 dispatched
  // last, a message at 1980 is refused and one at 2000 opens the gate for good. AAC configuration
  // passes in any case, because the decoder needs it.
  if (audioGate_ && m->type() == kTagAudio) {
    if (int64_t(m->timestamp()) < s.lastAudioDispatched) {
      if (!isAacSequenceHeader(m)) return false;
    } else {
      audioGate_ = false;
    }
  }
  const int kind = m->kind();
  // In-buffer seeking scans the queues in time order, so a message older than the tail or
  // identical to it is refused. A different message with the same timestamp is accepted.
  if (inBufferSeekActive() && ahead_[kind].tail) {
    const MediaMessage* t = ahead_[kind].tail;
    if (m->timestamp() < t->timestamp() || sameMessage(m, t)) return false;
  }
  const bool video = m->type() == 9 || m->type() == 41;
  if (!force && !s.progressiveSource) {
    // Video frames set the media time. Other messages, an AVC configuration included, set it only
    // until a first video time is known.
    if (video && !isAvcSequenceHeader(m)) {
      lastMediaTime_ = m->timestamp();
      lastVideoTime_ = int32_t(m->timestamp());
    } else if (lastVideoTime_ == -1) {
      lastMediaTime_ = m->timestamp();
    }
  }
  if (m->type() == 8 || m->type() == 40) {
    if (s.audioUnplayable) return false;
    // The sound format is the upper four bits of the first byte: 0xAF gives 10, which is accepted.
    // An empty message has no such byte and skips the test.
    if (m->length() != 0 && !playableSoundFormat(m->data()[0] >> 4)) return false;
  } else if (video && m->length() != 0) {
    const int frame = videoFrameType(m);
    // After a hard flush frames that build on earlier ones cannot be decoded, so they are refused
    // until a key frame arrives. Info frames pass without ending the wait.
    if (awaitingVideoKeyFrame_ && frame != kFrameInfo) {
      if (frame != kFrameKey) return false;
    }
    if (frame == kFrameKey) awaitingVideoKeyFrame_ = false;
  }
  return true;
}

// Takes ownership of the message in either case: it is queued or released here, so the caller must
// not touch it afterwards.
void PlayBuffer::insert(MediaMessage* m, bool force) {
  if (!m) return;
  bool full = false;
  {
    std::lock_guard<std::recursive_mutex> l(lock_);
    if (!host_ || !admitLocked(m, force)) {
      m->next = nullptr;
      m->release();
      return;
    }
    pushLocked(ahead_[m->kind()], m);
    // The message is already queued at this point, so its own timestamp counts towards the length.
    if (isFullLocked(m)) {
      buffering_ = false;
      fullAt_ = host_->nowMs();
      full = true;
    }
  }
  // Called once the lock is released, so the host does not run this under the buffer's lock.
  if (full) host_->serviceStreamSound();
}

// The same test as in insert() for changes that bring no message, such as a shorter buffer time,
// which setBufferTime() stores without testing.
void PlayBuffer::checkFull() {
  bool full = false;
  {
    std::lock_guard<std::recursive_mutex> l(lock_);
    if (host_ && isFullLocked(nullptr)) {
      buffering_ = false;
      fullAt_ = host_->nowMs();
      full = true;
    }
  }
  if (full) host_->serviceStreamSound();
}

// Bypasses the admission rules and the full test, so a message is queued even with no host or with
// a buffer time of 0.
void PlayBuffer::appendData(MediaMessage* m) {
  if (!m) return;
  std::lock_guard<std::recursive_mutex> l(lock_);
  pushLocked(ahead_[m->kind()], m);
}

// Hands the queue's reference to the caller, who must release the message. Returns null when the
// queue is empty.
MediaMessage* PlayBuffer::pop(int kind) {
  std::lock_guard<std::recursive_mutex> l(lock_);
  Queue& q = ahead_[kind];
  MediaMessage* m = q.head;
  if (!m) return nullptr;
  q.head = m->next;
  // Without this the next push would link onto a message that has already left the queue.
  if (!q.head) q.tail = nullptr;
  --q.count;
  m->next = nullptr;
  return m;
}

// The queue keeps ownership, and the lock covers only the read: the pointer is good until the
// message is popped or released.
const MediaMessage* PlayBuffer::head(int kind) const {
  std::lock_guard<std::recursive_mutex> l(lock_);
  return ahead_[kind].head;
}

const MediaMessage* PlayBuffer::tail(int kind) const {
  std::lock_guard<std::recursive_mutex> l(lock_);
  return ahead_[kind].tail;
}

// A soft flush keeps the queued messages and resets only the clock and sound state. A hard flush
// also drops the queues and retained messages and starts buffering anew. The first argument makes
// a soft flush announce Buffer.Flush, and makes a hard one put the stream on hold.
void PlayBuffer::flush(bool firstArgument, bool soft) {
  if (host_) host_->stopAudioOutput();
  std::lock_guard<std::recursive_mutex> l(lock_);
  fullReported_ = false;
  audioGate_ = false;
  soundStarted_ = false;
  clockStart_ = -1;
  clockOffset_ = 0;
  lastFollowed_ = -1;
  soundWaitFrom_ = -1;
  soundHeard_ = false;
  if (soft) {
    soundStarted_ = true;
    if (host_) {
      if (const StreamSoundClock* sound = host_->streamSound()) {
        // Converts 44.1 kHz samples to milliseconds, so 22050 samples are 500 ms.
        const double ms = double(sound->samplesPlayed44k()) * 1000.0 / 44100.0;
        accumulatedA_ += ms;
        accumulatedB_ += ms;
      }
    }
    if (firstArgument) {
      flushPending_ = true;
    } else {
      const bool paused = host_ && host_->coreState().paused;
      // A stream that is already playing has its full time recorded again, since fullReported_ was
      // cleared above. A pending empty event is dropped.
      if (!buffering_) {
        emptyAt_ = kNone;
        if (!paused && host_) fullAt_ = host_->nowMs();
      }
      if (inBufferSeekActive() && paused) flushPending_ = true;
    }
    return;
  }
  lastVideoTime_ = -1;
  awaitingVideoKeyFrame_ = true;
  if (host_) {
    host_->coreState().hold = firstArgument;
    host_->coreState().timePending = true;
  }
  emptyAt_ = fullAt_ = kNone;
  buffering_ = true;
  inputEnded_ = false;
  flushPending_ = false;
  releaseAll();
}

// Cuts each queue at its first message stamped at or after the given time. With messages at 10, 20
// and 30 and a time of 20, only the one at 10 stays. The scan stops at the first match, so
// whatever follows it goes too.
void PlayBuffer::trim(uint32_t time, bool endSequence) {
  std::lock_guard<std::recursive_mutex> l(lock_);
  // From here on admitLocked() refuses audio that would repeat what was already dispatched.
  audioGate_ = true;
  for (Queue& q : ahead_) {
    MediaMessage* prev = nullptr;
    MediaMessage* m = q.head;
    size_t kept = 0;
    while (m && m->timestamp() < time) {
      prev = m;
      m = m->next;
      ++kept;
    }
    if (!m) continue;
    if (prev)
      prev->next = nullptr;
    else
      q.head = nullptr;
    q.tail = prev;
    q.count = kept;
    // Only the head is needed, because releaseQueue() walks the links from there.
    Queue dropped{m, nullptr, 0};
    releaseQueue(dropped);
  }
  Queue& v = ahead_[rtmp::kKindVideo];
  // The closing packet is added only when the last video message kept is AVC, and takes that
  // message's stream id. Setting lastVideoTime_ back to -1 lets other messages set the media time
  // until new video arrives.
  if (endSequence && v.tail && isAvcVideoMessage(v.tail)) {
    auto* end = rtmp::MessageBuffer::create(5);
    const uint8_t bytes[5] = {0x17, 0x02, 0, 0, 0};
    std::memcpy(end->data(), bytes, 5);
    end->setType(kTagVideo);
    end->setLengthField(5);
    end->setTimestamp(time);
    end->setStreamId(v.tail->streamId());
    pushLocked(v, end);
    lastVideoTime_ = -1;
  }
}

uint64_t PlayBuffer::queuedBytes(int kind) const {
  std::lock_guard<std::recursive_mutex> l(lock_);
  uint64_t n = 0;
  for (const MediaMessage* m = ahead_[kind].head; m; m = m->next) n += m->length();
  return n;
}

// Time between the first and last message of a kind. A single message, or equal stamps, gives 1,
// so that 0 is left to mean nothing is queued.
int64_t PlayBuffer::queuedTime(int kind) const {
  std::lock_guard<std::recursive_mutex> l(lock_);
  const MediaMessage* h = ahead_[kind].head;
  // An info frame stamped 1 would stretch the span. With stamps 1, 5000 and 6000 the result is
  // 1000, not 5999.
  if (h && h->timestamp() == 1 && isVideoInfoFrame(h)) h = h->next;
  const MediaMessage* t = ahead_[kind].tail;
  if (!h || !t) return 0;
  if (h->timestamp() == t->timestamp() || h->timestamp() == kNone) return 1;
  return int64_t(t->timestamp()) - int64_t(h->timestamp());
}

// Looks at audio and video only and returns -1 when neither is queued. newestHeld() also takes in
// messages already played.
int64_t PlayBuffer::newestQueued() const {
  std::lock_guard<std::recursive_mutex> l(lock_);
  int64_t n = -1;
  for (int k : {int(rtmp::kKindAudio), int(rtmp::kKindVideo)})
    if (ahead_[k].tail) n = std::max<int64_t>(n, ahead_[k].tail->timestamp());
  return n;
}

int64_t PlayBuffer::newestHeld() const {
  std::lock_guard<std::recursive_mutex> l(lock_);
  int64_t n = -1;
  for (int k : {int(rtmp::kKindAudio), int(rtmp::kKindVideo)})
    for (const Queue* q : {&ahead_[k], &behind_[k]})
      if (q->tail) n = std::max<int64_t>(n, q->tail->timestamp());
  return n;
}

size_t PlayBuffer::queuedCount(int kind) const {
  std::lock_guard<std::recursive_mutex> l(lock_);
  return ahead_[kind].count;
}

// Milliseconds from the oldest to the newest queued message over the different kinds. 0 means
// nothing is buffered, and a span of zero length counts as 1. With the playhead included, the span
// starts there if it is earlier: messages from 1000 to 3000 and a playhead at 800 give 2200.
uint32_t PlayBuffer::bufferLengthLocked(bool withPlayhead) {
  bool empty = true;
  uint32_t newest = 0;
  uint32_t oldest = kNone;
  for (const Queue& q : ahead_) {
    if (!q.head) continue;
    empty = false;
    newest = std::max(newest, q.tail->timestamp());
    oldest = std::min(oldest, q.head->timestamp());
  }
  if (withPlayhead && host_ && !host_->coreState().playheadNotCounting) {
    const StreamCoreState& s = host_->coreState();
    const uint32_t playhead =
        s.timePending ? uint32_t(s.pendingTimeMs) : uint32_t(int64_t(s.timeSeconds * 1000.0));
    if (playhead != kNone && (empty || playhead < oldest)) oldest = playhead;
    // Messages already dispatched but not yet reached by the playhead still count. With empty
    // queues, a playhead at 1000 and dispatch up to 1400, the length is 400.
    const int32_t limit = std::max(s.lastAudioDispatched, s.lastVideoDispatched);
    if (empty || int64_t(newest) < limit) {
      if (empty && limit <= int64_t(oldest)) return 0;
      newest = uint32_t(limit);
      empty = false;
    }
  }
  if (empty || newest < oldest) return 0;
  if (newest == oldest || oldest == kNone) return 1;
  return newest - oldest;
}

uint32_t PlayBuffer::bufferLength(bool withPlayhead) {
  std::lock_guard<std::recursive_mutex> l(lock_);
  return bufferLengthLocked(withPlayhead);
}

// Answers true only while buffering, so each buffering phase ends once. The caller must hold the
// lock and have a host.
bool PlayBuffer::isFullLocked(const MediaMessage* m) {
  if (!buffering_) return false;
  if (inputEnded_) return true;
  const uint32_t length = bufferLengthLocked(true);
  if (length >= bufferTime_) return true;
  // An empty audio message ends buffering as soon as 40 ms are there, even with a buffer time of
  // 3000. Local sources are excepted.
  return m && isEmptyAudio(m) && length >= 40 && !host_->coreState().localSource;
}

bool PlayBuffer::isBuffering() {
  std::lock_guard<std::recursive_mutex> l(lock_);
  return buffering_;
}

bool PlayBuffer::inputEnded() {
  std::lock_guard<std::recursive_mutex> l(lock_);
  return inputEnded_;
}

void PlayBuffer::ranDry() {
  if (!host_) return;
  std::lock_guard<std::recursive_mutex> l(lock_);
  StreamCoreState& s = host_->coreState();
  // Repeated calls during one dry spell stop here, so it is counted once and raises the buffer
  // time once.
  if (buffering_ || s.unbuffered) return;
  host_->raiseBufferTimeAfterDry();
  ++s.dryCount;
  // Buffer.Empty is recorded only if a Buffer.Full has been reported since the last flush.
  if (fullReported_) emptyAt_ = host_->nowMs();
  // With no audio the player's clock would run on while nothing plays. The present time is saved
  // as pending and the clock stopped; startClock() later resumes from that time.
  if (s.audioFormat == kNoAudioFormat) {
    s.pendingTimeMs = int32_t(int64_t(s.timeSeconds * 1000.0));
    clockStart_ = -1;
    s.timePending = true;
  }
  buffering_ = true;
}

bool PlayBuffer::statusPending() const {
  // An unbuffered stream reports nothing, so nothing waits.
  if (!host_ || host_->coreState().unbuffered) return false;
  std::lock_guard<std::recursive_mutex> l(lock_);
  // The pending stop needs no test of its own, because markPlayStart() sets it together with the
  // pending start.
  return pendingPause_ || pendingUnpause_ || pendingSeek_ || pendingStep_ || pendingPlayStart_ || flushPending_ ||
         emptyAt_ != kNone || fullAt_ != kNone;
}

// Copies and clears the pending events under the lock, then posts them without it, so a host that
// calls back in finds them already taken. Returns false when it may not report yet, and true after
// a pass even if nothing was posted.
bool PlayBuffer::reportStatus() {
  if (!host_) return false;
  StreamCoreState& s = host_->coreState();
  if (s.unbuffered) return false;
  const uint32_t now = host_->nowMs();
  bool pause, unpause, seek, step, start, stop, empty = false, full = false, flushDue, emptyFirst = false;
  uint32_t seekTime;
  {
    std::lock_guard<std::recursive_mutex> l(lock_);
    // Unsigned subtraction survives the wrap of the millisecond counter: from 0xFFFFFFF0 to 0x60
    // is 112 ms.
    if (now - lastStatusCheck_ < kStatusInterval) return false;
    lastStatusCheck_ = now;
    pause = pendingPause_;
    unpause = pendingUnpause_;
    seek = pendingSeek_;
    step = pendingStep_;
    start = pendingPlayStart_;
    stop = start && pendingPlayStop_;
    seekTime = seekNotifyTime_;
    pendingPause_ = pendingUnpause_ = pendingSeek_ = pendingStep_ = pendingPlayStart_ = pendingPlayStop_ = false;
    // Keeps the two events in the order they happened. Empty at 500 and full at 900 are posted as
    // Empty then Full; empty at 900 and full at 500, or equal times, as Full then Empty.
    if (emptyAt_ < fullAt_) {
      empty = true;
      emptyFirst = true;
      emptyAt_ = kNone;
      full = fullAt_ != kNone;
    } else {
      full = fullAt_ != kNone;
      empty = emptyAt_ != kNone;
      if (empty) emptyAt_ = kNone;
    }
    if (full) {
      fullAt_ = kNone;
      fullReported_ = true;
    }
    flushDue = flushPending_ || stop;
    flushPending_ = false;
  }
  const std::string status = "status";
  if (pause) host_->postStatus("NetStream.Pause.Notify", status, "");
  if (unpause) host_->postStatus("NetStream.Unpause.Notify", status, "");
  if (seek)
    host_->postStatus("NetStream.Seek.Notify", status,
                      "Seeking " + std::to_string(seekTime) + ";client-inBufferSeek");
  if (step) host_->postStatus("NetStream.Step.Notify", status, "");
  if (!s.progressiveSource && !s.connectionLess) {
    // Set before the events are posted, so the host sees the new state while it handles them.
    if (start) {
      s.started = true;
      s.stopped = false;
    }
    if (stop) s.stopped = true;
  }
  if (start) host_->postStatus("NetStream.Play.Start", status, "");
  if (stop) host_->postStatus("NetStream.Play.Stop", status, "");
  if (emptyFirst) {
    host_->postStatus("NetStream.Buffer.Empty", status, "");
    if (full) host_->postStatus("NetStream.Buffer.Full", status, "");
  } else {
    if (full) host_->postStatus("NetStream.Buffer.Full", status, "");
    if (empty) host_->postStatus("NetStream.Buffer.Empty", status, "");
  }
  if (flushDue) host_->postStatus("NetStream.Buffer.Flush", status, "");
  return true;
}

// Milliseconds between single-millisecond pushes of the clock when too much is buffered, or 0 for
// none; a smaller value catches up faster. With a maximum of 3000 and a buffer time of 1000 the
// headroom is 2000: a length of 4000 gives 64, 5500 gives 32 and 7500 gives 16.
int PlayBuffer::catchUpIntervalLocked() {
  const StreamCoreState& s = host_->coreState();
  if (!s.connectionLess && (s.localSource || s.progressiveSource)) return 0;
  const uint32_t m = s.bufferTimeMaxMs;
  if (m == 0) return 0;
  const uint32_t length = bufferLengthLocked(true);
  if (length < m) return 0;
  const int64_t headroom = std::max<int64_t>(int64_t(m) - int64_t(bufferTime_), 0);
  const int64_t excess = int64_t(length) - int64_t(m);
  if (excess > 2 * headroom) return 16;
  if (excess > headroom) return 32;
  return 64;
}

int PlayBuffer::catchUpInterval() {
  if (!host_) return 0;
  std::lock_guard<std::recursive_mutex> l(lock_);
  return catchUpIntervalLocked();
}

// Works only for a running clock with neither audio format nor sound, where the time is free to be
// pushed. Each call adds at most 1 ms: at an interval of 16 the clock gains 1 ms in every 16.
void PlayBuffer::catchUpStepLocked(uint32_t now) {
  const StreamCoreState& s = host_->coreState();
  if (s.audioFormat != kNoAudioFormat || host_->streamSound() || clockStart_ == -1 || s.bufferTimeMaxMs == 0)
    return;
  if (bufferLengthLocked(true) <= s.bufferTimeMaxMs) return;
  const int i = catchUpIntervalLocked();
  if (int64_t(now) >= int64_t(lastCatchUpStep_) + i) {
    clockOffset_ += 1;
    lastCatchUpStep_ = now;
  }
}

// Picks the source of the play time: the core's own time while the clock is stopped, the player's
// clock when there is no audio format, otherwise the samples played. Calling it has effects, as it
// may push the clock and records what it reports.
int64_t PlayBuffer::currentTime() {
  if (!host_) return 0;
  std::lock_guard<std::recursive_mutex> l(lock_);
  const uint32_t now = host_->nowMs();
  catchUpStepLocked(now);
  const StreamCoreState& s = host_->coreState();
  const double coreMs = std::trunc(s.timeSeconds * 1000.0);
  if (clockStart_ == -1) return int64_t(coreMs);
  const StreamSoundClock* sound = host_->streamSound();
  if (s.audioFormat == kNoAudioFormat) {
    const int64_t t = std::max<int64_t>(int64_t(now) - clockStart_, 0) + clockOffset_;
    return sound ? followSoundLocked(*sound, now, t) : t;
  }
  if (s.timePending || !sound) return int64_t(coreMs);
  double t = double(sound->samplesPlayed44k()) * 1000.0 / 44100.0 + double(clockOffset_) - audioBase_;
  // The sample count moves in steps, so the time since the last step is added to keep the clock
  // moving between them. This is left out for a paused progressive stream and while the two step
  // times are equal.
  if (!(s.paused && s.progressiveSource) && sound->lastStepAt() != sound->previousStepAt())
    t += double(now) - sound->lastStepAt();
  if (inputEnded_ && sound->finished() && !ahead_[rtmp::kKindAudio].head) {
    // Once input has ended and the sound is finished, the sample count stands still, so time runs
    // on from the last report. If 9000 was reported at 50000, a call at 50200 gives 9200. The
    // stored pair is left alone here, so later calls measure from the same point.
    t = std::max(t, double(now) - lastReportedAt_ + lastReportedTime_);
  } else {
    lastReportedTime_ = t;
    lastReportedAt_ = now;
  }
  return int64_t(std::llround(t));
}

// A stream whose sound plays keeps to that sound as heard, so its
// pictures show with their sound whatever the output holds queued ahead
// of the speaker. While sound was given but is not heard yet the clock
// waits (at most kSoundWaitMs: an output that plays nothing must not stop
// the pictures); while none plays (before the first, after the last) it
// runs on the player's clock from where the sound left it. It never goes
// back: pictures already shown stay shown.
int64_t PlayBuffer::followSoundLocked(const StreamSoundClock& sound, uint32_t now, int64_t playerTime) {
  constexpr int64_t kSoundWaitMs = 500;
  double ms = 0;
  StreamSoundClock::Heard heard = sound.heardAt(&ms);
  // Nothing is recorded in this case, so the player's clock keeps its own course.
  if (heard == StreamSoundClock::Heard::kNotFollowed) return playerTime;
  int64_t t = playerTime;
  // Before the sound is first heard, sound still queued is sound coming.
  if (heard == StreamSoundClock::Heard::kSilent && !soundHeard_ && ahead_[rtmp::kKindAudio].head)
    heard = StreamSoundClock::Heard::kWaiting;
  if (heard == StreamSoundClock::Heard::kAt) soundHeard_ = true;
  if (heard == StreamSoundClock::Heard::kWaiting) {
    if (soundWaitFrom_ < 0) soundWaitFrom_ = now;
    // Holds the last time given while waiting. After 500 ms the player's time is used, and it
    // continues from the held time without a jump, because the clock start is moved on each call
    // below.
    if (int64_t(now) - soundWaitFrom_ <= kSoundWaitMs && lastFollowed_ >= 0) t = lastFollowed_;
  } else {
    soundWaitFrom_ = -1;
    if (heard == StreamSoundClock::Heard::kAt) t = std::llround(ms);
  }
  if (lastFollowed_ >= 0) t = std::max(t, lastFollowed_);
  // Moves the clock start so that the player's clock would give this same time now. At now 10000
  // with time 2500 and no offset it becomes 7500, so 40 ms later the player's time is 2540.
  lastFollowed_ = t;
  // The player's clock goes on from here when the sound stops.
  clockStart_ = int64_t(now) - (t - clockOffset_);
  return t;
}

// Sets the start so that now minus the start equals the stream's present time, or its pending time
// if one waits. The followed sound must be forgotten as well: an old lastFollowed_ would keep the
// clock from going back to an earlier time.
void PlayBuffer::startClock() {
  if (!host_) return;
  std::lock_guard<std::recursive_mutex> l(lock_);
  const StreamCoreState& s = host_->coreState();
  const int64_t at = s.timePending ? s.pendingTimeMs : int64_t(s.timeSeconds * 1000.0);
  clockStart_ = int64_t(host_->nowMs()) - at;
  clockOffset_ = 0;
  lastFollowed_ = -1;
  soundWaitFrom_ = -1;
  soundHeard_ = false;
  lastCatchUpStep_ = host_->nowMs();
}

void PlayBuffer::setBufferTime(uint32_t ms) {
  std::lock_guard<std::recursive_mutex> l(lock_);
  bufferTime_ = ms;
}

uint32_t PlayBuffer::bufferTime() {
  std::lock_guard<std::recursive_mutex> l(lock_);
  return bufferTime_;
}

// Marks that no more input will come. The flush event is raised on the first call only, and
// isFullLocked() then answers true for any later buffering until clearInputEnded() or a hard
// flush.
void PlayBuffer::markInputEnded() {
  bool full = false;
  {
    std::lock_guard<std::recursive_mutex> l(lock_);
    if (!inputEnded_) flushPending_ = true;
    inputEnded_ = true;
    // What is queued is all there will be: buffering ends now.
    if (host_ && buffering_) {
      buffering_ = false;
      fullAt_ = host_->nowMs();
      full = true;
    }
  }
  if (full) host_->serviceStreamSound();
}

void PlayBuffer::clearInputEnded() {
  std::lock_guard<std::recursive_mutex> l(lock_);
  inputEnded_ = false;
}

// The pending start makes Play.Start follow Seek.Notify in the same report. Two seeks before a
// report give one notice, carrying the later time.
void PlayBuffer::markSeek(uint32_t time) {
  std::lock_guard<std::recursive_mutex> l(lock_);
  pendingSeek_ = pendingPlayStart_ = true;
  seekNotifyTime_ = time;
}

void PlayBuffer::markStep() {
  std::lock_guard<std::recursive_mutex> l(lock_);
  pendingStep_ = pendingPlayStart_ = true;
}

void PlayBuffer::markPause() {
  std::lock_guard<std::recursive_mutex> l(lock_);
  pendingPause_ = true;
}

void PlayBuffer::markUnpause() {
  std::lock_guard<std::recursive_mutex> l(lock_);
  pendingUnpause_ = true;
}

void PlayBuffer::markPlayStart(bool withStop) {
  std::lock_guard<std::recursive_mutex> l(lock_);
  pendingPlayStart_ = true;
  // The latest call decides: a call without a stop cancels a stop still pending.
  pendingPlayStop_ = withStop;
}

void PlayBuffer::setLastMediaTime(uint32_t time) {
  std::lock_guard<std::recursive_mutex> l(lock_);
  lastMediaTime_ = time;
}

uint32_t PlayBuffer::lastMediaTime() {
  std::lock_guard<std::recursive_mutex> l(lock_);
  return lastMediaTime_;
}

int32_t PlayBuffer::lastVideoTime() {
  std::lock_guard<std::recursive_mutex> l(lock_);
  return lastVideoTime_;
}

bool PlayBuffer::audioGate() {
  std::lock_guard<std::recursive_mutex> l(lock_);
  return audioGate_;
}

}  // namespace tq::stream

namespace tq {
namespace stream {

// Empties the queue into a vector that now holds the references; the caller must put each message
// back into a queue or release it. The links are cleared in a second pass because the first still
// walks along them.
std::vector<MediaMessage*> PlayBuffer::drainQueue(Queue& q) {
  std::vector<MediaMessage*> v;
  v.reserve(q.count);
  for (MediaMessage* m = q.head; m; m = m->next) v.push_back(m);
  for (MediaMessage* m : v) m->next = nullptr;
  q = Queue{};
  return v;
}

// Appends the messages from index from up to, but not including, to. The references move to the
// queue.
void PlayBuffer::fillQueue(Queue& q, const std::vector<MediaMessage*>& v, size_t from, size_t to) {
  for (size_t i = from; i < to; ++i) {
    v[i]->next = nullptr;
    if (q.tail)
      q.tail->next = v[i];
    else
      q.head = v[i];
    q.tail = v[i];
    ++q.count;
  }
}

// A pending time wins over the core's time, which is out of date until the pending one is applied.
// Needs a host.
int64_t PlayBuffer::currentTimeMsLocked() const {
  const StreamCoreState& s = host_->coreState();
  return s.timePending ? int64_t(s.pendingTimeMs) : int64_t(s.timeSeconds * 1000.0);
}

// Drops the kept messages of a kind older than `time`; of the dropped ones
// the newest that `retain` picks replaces *kept.
void PlayBuffer::dropBehindBefore(int kind, uint32_t time, bool (*retain)(const MediaMessage*), MediaMessage** kept) {
  // Relies on time order, as it stops at the first message that is new enough. A picked message is
  // handed to *kept with its reference, after the earlier one is released; with no picker the
  // dropped messages are just released.
  Queue& q = behind_[kind];
  while (q.head && q.head->timestamp() < time) {
    MediaMessage* m = q.head;
    q.head = m->next;
    if (!q.head) q.tail = nullptr;
    --q.count;
    m->next = nullptr;
    if (retain && kept && retain(m)) {
      MediaMessage::safeRelease(*kept);
      *kept = m;
    } else {
      m->release();
    }
  }
}

// Files a copy of a played message for seeking back; the caller keeps its own reference. Nothing
// is stored unless in-buffer seeking is active. Adding a message may also drop old ones, to hold
// the kept media near the back-buffer length.
void PlayBuffer::keepPlayed(const MediaMessage* m) {
  if (!m || !host_) return;
  std::lock_guard<std::recursive_mutex> l(lock_);
  if (!inBufferSeekActive()) return;
  const int kind = m->kind();
  if (isVideoInfoFrame(m) && (m->data()[1] == 2 || m->data()[1] == 3)) return;
  if (isAvcSequenceHeader(m) && retimed(m)) return;
  Queue& q = behind_[kind];
  const uint32_t time = m->pipelineTimestamp != -1 ? uint32_t(m->pipelineTimestamp) : m->timestamp();
  // Keeps the played queue in time order and free of a direct repeat, which the seek and the cuts
  // below depend on.
  if (q.tail && (time < q.tail->timestamp() || sameMessage(m, q.tail))) return;
  if (kind == rtmp::kKindData && retimed(m)) return;
  if (isEmptyAudio(m) && m->pipelineTimestamp != -1) return;
  MediaMessage* c = copyStamped(m, time);
  if (!c) return;
  // The composition time of an AVC video message is the 24-bit value in bytes 2 to 4, hence the
  // length test. It is written into the copy, so that a later seek sees the pending value.
  if (m->pendingCompositionTime != -1 && isAvcVideoMessage(c) && c->length() >= 5)
    writeBigEndian(c->data() + 2, uint32_t(m->pendingCompositionTime), 3);

  const StreamCoreState& s = host_->coreState();
  const int64_t back = s.backBufferMs;
  // Measured from the earlier of the play time and this message, so a message dispatched ahead of
  // the playhead does not shorten what is kept behind it.
  const int64_t r = std::min<int64_t>(currentTimeMsLocked(), time);
  const bool isVideo = kind == rtmp::kKindVideo;
  Queue& v = behind_[rtmp::kKindVideo];
  auto isAvcConfig = [](const MediaMessage* x) { return isAvcSequenceHeader(x); };
  // A gap longer than the window makes the older video useless for seeking back, so it is dropped,
  // but its newest AVC configuration is retained.
  if (isVideo && v.tail && int64_t(time) - int64_t(v.tail->timestamp()) > back)
    dropBehindBefore(rtmp::kKindVideo, UINT32_MAX, +isAvcConfig, &retainedAvcConfig_);
  pushLocked(q, c);
  if (isVideo && videoFrameType(c) == kFrameKey) {
    // Cut before the newest key frame older than the back-buffer window.
    const int64_t limit = r - back;
    // With the window starting at 20000 and key frames at 15000, 18000 and 21000, the cut is
    // 18000. Cutting at a key frame keeps the remaining video decodable from its first frame.
    // Other kinds are cut at the same time, and the newest dropped AVC configuration and metadata
    // are retained for seekInBuffer() to restate.
    uint32_t cut = 0;
    bool found = false;
    for (const MediaMessage* x = v.head; x; x = x->next)
      if (videoFrameType(x) == kFrameKey && int64_t(x->timestamp()) < limit) {
        cut = x->timestamp();
        found = true;
      }
    if (found) {
      dropBehindBefore(rtmp::kKindVideo, cut, +isAvcConfig, &retainedAvcConfig_);
      dropBehindBefore(rtmp::kKindAudio, cut, nullptr, nullptr);
      dropBehindBefore(rtmp::kKindData, cut, isMetaData, &retainedMetaData_);
      dropBehindBefore(rtmp::kKindType23, cut, nullptr, nullptr);
    }
  } else if (!v.head && kind == rtmp::kKindAudio && r - back > 0) {
    // Without kept video there is no key frame to cut at, so audio is cut at the plain window
    // start.
    dropBehindBefore(rtmp::kKindAudio, uint32_t(r - back), nullptr, nullptr);
  }
}

// Milliseconds that can be sought back, from the oldest kept audio or video to the play time. Kept
// media from 4000 to 9000 gives 5500 at time 9500. If the play time lies before the kept media,
// the newest kept stamp is used, giving 5000.
uint32_t PlayBuffer::backBufferLength() const {
  std::lock_guard<std::recursive_mutex> l(lock_);
  int64_t a = INT64_MAX, b = -1;
  for (int k : {int(rtmp::kKindAudio), int(rtmp::kKindVideo)}) {
    if (!behind_[k].head) continue;
    a = std::min<int64_t>(a, behind_[k].head->timestamp());
    b = std::max<int64_t>(b, behind_[k].tail->timestamp());
  }
  if (b < 0 || !host_) return 0;
  const int64_t c = currentTimeMsLocked();
  const int64_t d = (c < a || c == -1) ? b : c;
  return d == a ? 1 : uint32_t(std::max<int64_t>(d - a, 0));
}

size_t PlayBuffer::longestBehind() const {
  std::lock_guard<std::recursive_mutex> l(lock_);
  size_t n = 0;
  for (const Queue& q : behind_) n = std::max(n, q.count);
  return n;
}

size_t PlayBuffer::keptCount(int kind) const {
  std::lock_guard<std::recursive_mutex> l(lock_);
  return behind_[kind].count;
}

const MediaMessage* PlayBuffer::oldestBehind() const {
  std::lock_guard<std::recursive_mutex> l(lock_);
  if (!inBufferSeekActive()) return nullptr;
  return behind_[rtmp::kKindVideo].head ? behind_[rtmp::kKindVideo].head : behind_[rtmp::kKindAudio].head;
}

// Moves the boundary between played and waiting messages to time t without fetching anything.
// Returns 0 with nothing changed when neither audio nor video covers t, and 1 otherwise. Messages
// are moved between queues; only configurations and metadata are copied.
int PlayBuffer::seekInBuffer(uint32_t t) {
  if (!host_) return 0;
  std::lock_guard<std::recursive_mutex> l(lock_);
  // The range runs from the oldest played message to the newest waiting one, both ends included.
  auto covers = [&](int kind) {
    const Queue& b = behind_[kind];
    const Queue& a = ahead_[kind];
    const MediaMessage* first = b.head ? b.head : a.head;
    const MediaMessage* last = a.tail ? a.tail : b.tail;
    return first && last && first->timestamp() <= t && t <= last->timestamp();
  };
  if (!covers(rtmp::kKindVideo) && !covers(rtmp::kKindAudio)) return 0;
  StreamCoreState& s = host_->coreState();

  // Video: restart at the newest key frame at or before t.
  {
    std::vector<MediaMessage*> all = drainQueue(behind_[rtmp::kKindVideo]);
    std::vector<MediaMessage*> more = drainQueue(ahead_[rtmp::kKindVideo]);
    all.insert(all.end(), more.begin(), more.end());
    // The vector's size stands for "no starting frame found".
    size_t start = all.size();
    const MediaMessage* config = nullptr;
    const MediaMessage* configAtStart = nullptr;
    for (size_t i = 0; i < all.size(); ++i) {
      if (isAvcSequenceHeader(all[i])) {
        config = all[i];
        continue;
      }
      // With key frames at 0, 2000 and 4000 and t at 3000, playback restarts at 2000. If no key
      // frame lies at or before t, the first frame after t is taken. The configuration in force is
      // remembered along with the start.
      if (presentationTime(all[i]) <= int64_t(t)) {
        if (videoFrameType(all[i]) == kFrameKey) {
          start = i;
          configAtStart = config;
        }
      } else {
        if (start == all.size()) {
          start = i;
          configAtStart = config;
        }
        break;
      }
    }
    if (start < all.size()) {
      // The decoder needs the configuration that belongs to the starting frame; the retained one
      // serves when its original was already dropped. If the header stands directly before the
      // start, the split moves back by one to include it, instead of queuing a copy.
      const MediaMessage* header = configAtStart ? configAtStart : retainedAvcConfig_;
      MediaMessage* restated = nullptr;
      if (header && !(start > 0 && all[start - 1] == header))
        restated = copyStamped(header, all[start]->timestamp());
      size_t split = start;
      if (!restated && start > 0 && header && all[start - 1] == header) split = start - 1;
      fillQueue(behind_[rtmp::kKindVideo], all, 0, split);
      if (restated) pushLocked(ahead_[rtmp::kKindVideo], restated);
      fillQueue(ahead_[rtmp::kKindVideo], all, split, all.size());
    } else {
      fillQueue(behind_[rtmp::kKindVideo], all, 0, all.size());
    }
  }
  s.timeSeconds = double(t) / 1000.0;

  // Audio: from the first message at or after t, its configuration restated.
  {
    std::vector<MediaMessage*> all = drainQueue(behind_[rtmp::kKindAudio]);
    std::vector<MediaMessage*> more = drainQueue(ahead_[rtmp::kKindAudio]);
    all.insert(all.end(), more.begin(), more.end());
    size_t start = 0;
    const MediaMessage* config = nullptr;
    while (start < all.size() && all[start]->timestamp() < t) {
      if (isAacSequenceHeader(all[start])) config = all[start];
      ++start;
    }
    // The waiting audio queue is rebuilt in a fixed order: an empty message at t, the
    // configuration restated at t, then the audio itself.
    fillQueue(behind_[rtmp::kKindAudio], all, 0, start);
    if (s.audioFormat != kNoAudioFormat) {
      MediaMessage* empty = rtmp::MessageBuffer::create(0);
      empty->setType(kTagAudio);
      empty->setTimestamp(t);
      empty->setStreamId(s.streamId);
      pushLocked(ahead_[rtmp::kKindAudio], empty);
    }
    if (config)
      if (MediaMessage* c = copyStamped(config, t)) pushLocked(ahead_[rtmp::kKindAudio], c);
    fillQueue(ahead_[rtmp::kKindAudio], all, start, all.size());
  }

  // Data: the last metadata before t is delivered again.
  {
    std::vector<MediaMessage*> all = drainQueue(behind_[rtmp::kKindData]);
    std::vector<MediaMessage*> more = drainQueue(ahead_[rtmp::kKindData]);
    all.insert(all.end(), more.begin(), more.end());
    size_t start = 0;
    // Starts from the metadata retained when old messages were dropped, and is replaced by any
    // newer one found before t.
    const MediaMessage* meta = retainedMetaData_;
    while (start < all.size() && all[start]->timestamp() < t) {
      if (isMetaData(all[start])) meta = all[start];
      ++start;
    }
    fillQueue(behind_[rtmp::kKindData], all, 0, start);
    if (meta)
      if (MediaMessage* c = copyStamped(meta, t)) pushLocked(ahead_[rtmp::kKindData], c);
    fillQueue(ahead_[rtmp::kKindData], all, start, all.size());
  }
  return 1;
}

// Gives the presentation time of the frame that lies count steps away, backwards when count is
// negative, or -1 if there is no such frame. It moves nothing; the caller does the seek.
int64_t PlayBuffer::findStep(int count) {
  if (!host_ || count == 0) return -1;
  std::lock_guard<std::recursive_mutex> l(lock_);
  const StreamCoreState& s = host_->coreState();
  // A step time already set is the reference, so repeated steps add up instead of starting from
  // the play time again.
  const int64_t ref = s.stepTimeMs >= 0 ? s.stepTimeMs : currentTimeMsLocked();
  const int kind = (behind_[rtmp::kKindVideo].head || ahead_[rtmp::kKindVideo].head) ? int(rtmp::kKindVideo)
                                                                                      : int(rtmp::kKindAudio);
  std::vector<int64_t> times;
  for (const Queue* q : {&behind_[kind], &ahead_[kind]})
    for (const MediaMessage* m = q->head; m; m = m->next) {
      // Sequence headers and AVC packets of type 2 carry no picture, so they must not count as a
      // step.
      if (isAvcSequenceHeader(m) || isAvcPacketOfType(m, 2)) continue;
      times.push_back(presentationTime(m));
    }
  const bool forward = count > 0;
  std::vector<int64_t> beyond;
  if (forward) {
    for (int64_t x : times)
      if (x > ref) beyond.push_back(x);
  } else {
    // Walking backwards puts the nearest frame first, as in the forward case, so the code below
    // serves both directions.
    for (auto it = times.rbegin(); it != times.rend(); ++it)
      if (*it < ref) beyond.push_back(*it);
  }
  size_t n = size_t(count > 0 ? count : -count);
  // Skips what is surely nearer and leaves room for reordered frames around the target. A count of
  // 8 skips 3, sorts the next ten and takes the fifth; a count of 2 skips none and takes the
  // second.
  size_t skip = n > 5 ? n - 5 : 0;
  if (skip >= beyond.size()) return -1;
  // Frames may be stored out of presentation order: sort a window of ten.
  std::vector<int64_t> window(beyond.begin() + long(skip), beyond.begin() + long(std::min(beyond.size(), skip + 10)));
  if (forward)
    std::sort(window.begin(), window.end());
  else
    std::sort(window.begin(), window.end(), std::greater<int64_t>());
  const size_t left = n - skip;
  if (left == 0 || left > window.size()) return -1;
  return window[left - 1];
}

}  // namespace stream
}  // namespace tq
