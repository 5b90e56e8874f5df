/*
 * Holds outgoing sound and pictures until the chunk writer pulls them, and separately holds timed
 * messages for unbuffered play. In PublishQueue, enqueue measures the queued time, drops by it,
 * stores the message and wakes the connection; the writer comes back through source into pull.
 * Drops and drains only stamp fullAt_ and emptyAt_, which reportStatus later turns into status
 * codes. Queue contents are guarded by lock_, and a message popped from a fifo is either released
 * here or passes to the caller.
 */
#include "media/stream/publish_queue.h"

#include <algorithm>

#include "net/rtmp/chunk_stream.h"
#include "net/rtmp/rtmp_connection.h"

namespace tq::stream {

using rtmp::MediaMessage;

// The link lives inside the message, so a message can sit in only one fifo. pop subtracts length()
// again, so the length must not change while it is queued.
void MessageFifo::push(MediaMessage* m) {
  m->next = nullptr;
  if (tail)
    tail->next = m;
  else
    head = m;
  tail = m;
  bytes += m->length();
}

MediaMessage* MessageFifo::pop() {
  MediaMessage* m = head;
  if (!m) return nullptr;
  head = m->next;
  if (!head) tail = nullptr;
  m->next = nullptr;
  bytes -= m->length();
  return m;
}

void MessageFifo::clear() {
  while (MediaMessage* m = pop()) m->release();
}

uint32_t MessageFifo::span() const {
  if (!head) return 0;
  // Unsigned arithmetic carries the distance across a clock wrap: head 4294967290 and tail 4 give
  // 10.
  const uint32_t d = tail->timestamp() - head->timestamp();
  return d == 0 ? 1 : d;
}

namespace {

// Newest tail minus oldest head over the queues, compared as the stream's
// unsigned clock (0 empty, 1 equal).
uint32_t lengthOver(const MessageFifo* queues, int count) {
  bool any = false;
  uint32_t oldest = 0, newest = 0;
  for (int i = 0; i < count; ++i) {
    if (queues[i].empty()) continue;
    const uint32_t h = queues[i].head->timestamp(), t = queues[i].tail->timestamp();
    // Without the any test oldest would stay at 0. Sound at 40 with video from 66 to 100 gives 60.
    if (!any || h < oldest) oldest = h;
    if (!any || t > newest) newest = t;
    any = true;
  }
  if (!any) return 0;
  return newest > oldest ? newest - oldest : 1;
}

}  // namespace

PublishQueue::PublishQueue(rtmp::RtmpConnection* connection, Clock now)
    : connection_(connection), now_(std::move(now)) {
  makeChannels();
  lastStatusCheck_ = now_();
  reset();
}

PublishQueue::~PublishQueue() {
  // Done before lock_ is taken: the writer's lock is the outer one, so closing under lock_ could
  // deadlock against a running pull.
  closeChannels();
  MutexLocker hold(lock_);
  for (auto& q : queues_) q.clear();
}

void PublishQueue::makeChannels() {
  for (int k = 0; k < 2; ++k) {
    auto* state = new rtmp::ChunkStreamState();
    state->setSource(&PublishQueue::source, this);
    channels_[k] = state;
    if (connection_) connection_->writer().addStream(state, kWeights[k], k);
  }
}

void PublishQueue::closeChannels() {
  for (auto*& c : channels_) {
    // Null after an earlier close, so leaveConnection followed by the destructor frees nothing
    // twice.
    if (!c) continue;
    // The writer frees a state it was given (after its lock guarantees no
    // pull is running); one it never had is ours.
    if (connection_)
      connection_->writer().closeStream(c);
    else
      delete c;
    c = nullptr;
  }
}

void PublishQueue::leaveConnection() {
  // Must come before connection_ is cleared: with it null, closeChannels would delete states the
  // writer still holds.
  closeChannels();
  connection_ = nullptr;
}

void PublishQueue::recreateChannels() {
  closeChannels();
  makeChannels();
}

rtmp::ChunkStreamState* PublishQueue::channel(int index) {
  return index == 0 || index == 1 ? channels_[index] : nullptr;
}

void PublishQueue::reset() {
  MutexLocker hold(lock_);
  emptyAt_ = fullAt_ = kNone;
  awaitKeyFrame_ = true;
  for (auto& q : queues_) q.clear();
}

void PublishQueue::setBufferTime(uint32_t ms) {
  MutexLocker hold(lock_);
  bufferTime_ = ms == 0 ? 0 : std::max(ms, kMinBufferTime);
}

uint32_t PublishQueue::bufferTime() {
  MutexLocker hold(lock_);
  return bufferTime_;
}

void PublishQueue::setStreamId(uint32_t id) {
  MutexLocker hold(lock_);
  streamId_ = id & 0xFFFFFF;
}

uint32_t PublishQueue::streamId() {
  MutexLocker hold(lock_);
  return streamId_;
}

uint32_t PublishQueue::queuedLengthLocked() const { return lengthOver(queues_, 2); }

uint32_t PublishQueue::queuedLength() {
  MutexLocker hold(lock_);
  return queuedLengthLocked();
}

uint64_t PublishQueue::queuedBytes(int channel) {
  if (channel != 0 && channel != 1) return 0;
  MutexLocker hold(lock_);
  return queues_[channel].bytes;
}

uint32_t PublishQueue::queuedTime(int channel) {
  if (channel != 0 && channel != 1) return 0;
  MutexLocker hold(lock_);
  return queues_[channel].span();
}

bool PublishQueue::enqueue(MediaMessage* m) {
  if (!m) return false;
  const uint8_t type = m->type();
  if (type != 8 && type != 9) return false;
  {
    MutexLocker hold(lock_);
    if (!bufferTime_) return false;
    if (!streamId_) {
      m->release();
      return true;
    }
    // Measured before m is added, so the message that crosses a limit is still queued and the next
    // one meets the rule. With a buffer time of 1000, a length of 1300 drops disposable pictures,
    // 1600 clears the pictures and 2100 clears both queues.
    const uint32_t length = queuedLengthLocked();
    bool over = false;
    if (length > 2 * bufferTime_) {
      for (auto& q : queues_) q.clear();
      awaitKeyFrame_ = true;
      fullAt_ = now_();
    } else if (length > bufferTime_ + bufferTime_ / 2) {
      // Later inter pictures build on the ones removed here, so video must wait for a key picture;
      // queued sound is kept.
      queues_[1].clear();
      awaitKeyFrame_ = true;
      fullAt_ = now_();
    } else if (length > bufferTime_) {
      fullAt_ = now_();
      over = true;
    }
    if (type == 9) {
      const int frame = videoFrameType(*m);
      // A key picture passes both tests. An empty video message has frame type 0, so it is dropped
      // only while a key picture is awaited.
      if ((over && frame == 3) || (awaitKeyFrame_ && frame != 1)) {
        m->release();
        return true;
      }
      if (frame == 1) awaitKeyFrame_ = false;
    }
    m->setStreamId(streamId_);
    queues_[type == 8 ? 0 : 1].push(m);
  }
  // Woken after the push and with lock_ released, so a pull this prompts finds the message without
  // waiting for this thread.
  if (connection_) connection_->wake();
  return true;
}

MediaMessage* PublishQueue::pull(int channel, int32_t* streamId, uint32_t* timestamp) {
  if (channel != 0 && channel != 1) return nullptr;
  MutexLocker hold(lock_);
  if (!bufferTime_ || !streamId_) return nullptr;
  MediaMessage* m = queues_[channel].pop();
  if (!m) return nullptr;
  // Stamped only by the pop that empties the last queue; a pull that finds nothing returned above,
  // so idle polling does not renew the event.
  if (queues_[0].empty() && queues_[1].empty()) emptyAt_ = now_();
  *streamId = int32_t(streamId_);
  *timestamp = m->timestamp();
  return m;
}

MediaMessage* PublishQueue::source(void* data, int32_t param, int32_t* streamId, uint32_t* timestamp) {
  return static_cast<PublishQueue*>(data)->pull(param, streamId, timestamp);
}

void PublishQueue::reportStatus(const std::function<void(const std::string&)>& post) {
  const uint64_t now = now_();
  if (now < lastStatusCheck_ + kReportInterval) return;
  lastStatusCheck_ = now;
  std::vector<const char*> codes;
  {
    MutexLocker hold(lock_);
    // -1 (none) is the largest time, so the one that happened first leads.
    if (emptyAt_ < fullAt_) {
      emptyAt_ = kNone;
      codes.push_back("NetStream.Buffer.Empty");
      if (fullAt_ != kNone) {
        fullAt_ = kNone;
        codes.push_back("NetStream.Buffer.Full");
      }
    } else {
      if (fullAt_ != kNone) {
        fullAt_ = kNone;
        codes.push_back("NetStream.Buffer.Full");
      }
      if (emptyAt_ != kNone) {
        emptyAt_ = kNone;
        codes.push_back("NetStream.Buffer.Empty");
      }
    }
  }
  // Posted outside the lock: a listener may enqueue again.
  for (const char* c : codes) post(c);
}

UnbufferedQueue::UnbufferedQueue(Clock now, std::function<bool()> holding)
    : now_(std::move(now)), holding_(std::move(holding)) {}

void UnbufferedQueue::enqueue(MediaMessage* m) {
  if (!m) return;
  if (holding_ && holding_()) {
    m->release();
    return;
  }
  MutexLocker hold(lock_);
  lastInsertAt_ = now_();
  MessageFifo& q = queues_[m->kind()];
  if (!q.empty() && m->timestamp() < q.tail->timestamp()) q.clear();
  q.push(m);
}

MediaMessage* UnbufferedQueue::takeDue(int kind, uint32_t time) {
  if (kind < 0 || kind > 3) return nullptr;
  MutexLocker hold(lock_);
  MessageFifo& q = queues_[kind];
  if (kind != rtmp::kKindVideo) return !q.empty() && q.head->timestamp() <= time ? q.pop() : nullptr;
  MediaMessage* taken = nullptr;
  // With disposable pictures at 900, 933 and 966 and an inter picture at 999, time 980 releases
  // the first two and returns 966, while time 1000 returns 999.
  while (!q.empty() && q.head->timestamp() <= time) {
    if (taken) taken->release();
    taken = q.pop();
    if (videoFrameType(*taken) != 3) break;
  }
  return taken;
}

void UnbufferedQueue::clear() {
  MutexLocker hold(lock_);
  for (auto& q : queues_) q.clear();
  lastInsertAt_ = 0;
}

uint32_t UnbufferedQueue::length() {
  MutexLocker hold(lock_);
  return lengthOver(queues_, 4);
}

uint64_t UnbufferedQueue::queuedBytes(int kind) {
  if (kind < 0 || kind > 3) return 0;
  MutexLocker hold(lock_);
  return queues_[kind].bytes;
}

uint32_t UnbufferedQueue::queuedTime(int kind) {
  if (kind < 0 || kind > 3) return 0;
  MutexLocker hold(lock_);
  return queues_[kind].span();
}

uint64_t UnbufferedQueue::sinceLastInsert() {
  MutexLocker hold(lock_);
  // A lastInsertAt_ of 0 means nothing was queued since construction or the last clear.
  return lastInsertAt_ ? now_() - lastInsertAt_ : 0;
}

}  // namespace tq::stream
