/*
 * Moves messages through two linked lists guarded by one mutex. Outgoing messages are appended and
 * the connection is woken; the writer then pulls them one by one through nextOutgoing, which is
 * installed as the chunk stream's source. Received messages pass a type filter and the limits
 * before they are queued, and takeReceived unlinks them for the reader. The links sit in the
 * messages themselves, so a message can be in only one list at a time and has one holder: a list
 * or the caller.
 */
#include "net/rtmp/rtmp_stream.h"

#include <cstring>

#include "net/rtmp/rtmp_connection.h"

namespace tq::rtmp {

// Counts the capacity, not the length. A message's capacity must not change while it is queued, or
// unlink would subtract a different amount.
void RtmpStream::List::push(MediaMessage* m) {
  m->next = nullptr;
  if (tail)
    tail->next = m;
  else
    head = m;
  tail = m;
  ++count;
  bytes += m->capacity();
}

MediaMessage* RtmpStream::List::popFront() {
  MediaMessage* m = head;
  if (m) unlink(nullptr, m);
  return m;
}

// prev must be the direct predecessor. Removing B from A, B moves tail back to A; removing the
// only message leaves head and tail null.
void RtmpStream::List::unlink(MediaMessage* prev, MediaMessage* m) {
  if (prev)
    prev->next = m->next;
  else
    head = m->next;
  if (tail == m) tail = prev;
  m->next = nullptr;
  --count;
  bytes -= m->capacity();
}

void RtmpStream::List::clear() {
  while (MediaMessage* m = popFront()) m->release();
}

RtmpStream::RtmpStream(RtmpConnection* connection, int32_t streamId)
    : connection_(connection), streamId_(streamId) {
  renewChunkStream();
}

// Leaves chunkStream_ alone, although its source still points here: the writer must have stopped
// asking before the channel goes.
RtmpStream::~RtmpStream() {
  outgoing_.clear();
  incoming_.clear();
}

void RtmpStream::renewChunkStream() {
  chunkStream_ = new ChunkStreamState();
  chunkStream_->setSource(&RtmpStream::nextOutgoing, this);
}

MediaMessage* RtmpStream::createMessage(uint8_t type, const uint8_t* bytes, uint32_t length,
                                        uint32_t timestamp) const {
  if (length > kMaxMessageLength) return nullptr;
  auto* m = new MediaMessage(length);
  // Checked before the copy, so the bytes never run past the buffer.
  if (!m->setLength(length) || m->capacity() < length) {
    m->release();
    return nullptr;
  }
  if (length) std::memcpy(m->data(), bytes, length);
  m->setType(type);
  const int32_t id = streamId_.load();
  m->setStreamId(id > 0 ? uint32_t(id) : 0);
  m->setTimestamp(timestamp);
  return m;
}

// The caller holds mutex_. A negative limit means none. The drop comes before the push and stops
// at an empty list, so with limit 0 the newest message is still kept.
void RtmpStream::appendWithLimit(List& list, MediaMessage* m) {
  if (queueLimit_ >= 0 && list.count >= size_t(queueLimit_))
    for (int32_t i = 0; i < dropCount_ && list.head; ++i) list.popFront()->release();
  list.push(m);
}

void RtmpStream::queueOutgoing(MediaMessage* m) {
  if (!m) return;
  const uint8_t t = m->type();
  if (((t == 8 || t == 9) && m->streamId() == 0) || t == 40 || t == 41) {
    m->release();
    return;
  }
  {
    MutexLocker hold(mutex_);
    appendWithLimit(outgoing_, m);
  }
  // Woken after the lock is released, since nextOutgoing needs the same mutex.
  if (connection_) connection_->wake();
}

// False means only that no message could be made; one that queueOutgoing drops still gives true.
bool RtmpStream::sendMessage(uint8_t type, const uint8_t* bytes, uint32_t length, uint32_t timestamp) {
  MediaMessage* m = createMessage(type, bytes, length, timestamp);
  if (!m) return false;
  queueOutgoing(m);
  return true;
}

void RtmpStream::clearOutgoing() {
  MutexLocker hold(mutex_);
  outgoing_.clear();
}

MediaMessage* RtmpStream::takeOutgoing() {
  MutexLocker hold(mutex_);
  return outgoing_.popFront();
}

bool RtmpStream::appendReceived(MediaMessage* m) {
  const uint64_t types = incomingTypes_.load();
  // The test for 64 comes first because shifting a 64-bit value that far is undefined. With only
  // bit 20 set, type 20 passes and type 8 is dropped.
  if (types != ~0ull && (m->type() >= 64 || !(types >> m->type() & 1))) {
    ++unreadDropped_;
    m->release();
    return true;
  }
  MutexLocker hold(mutex_);
  // Tested before the count limit releases anything, so old messages do not make room for this
  // one. Reaching the limit exactly is allowed.
  if (incoming_.bytes + m->capacity() > incomingByteLimit_) {
    m->release();
    return false;
  }
  appendWithLimit(incoming_, m);
  return true;
}

// Messages that do not match keep their place and order.
MediaMessage* RtmpStream::takeReceived(int type) {
  MutexLocker hold(mutex_);
  MediaMessage* prev = nullptr;
  for (MediaMessage* m = incoming_.head; m; prev = m, m = m->next) {
    const int t = m->type();
    const bool match = type == -1 || t == type || (type == 18 && t == 15) || (type == 19 && t == 16) ||
                       (type == 20 && t == 17);
    if (!match) continue;
    incoming_.unlink(prev, m);
    return m;
  }
  return nullptr;
}

void RtmpStream::assignStreamId(int32_t id) {
  {
    // Held throughout, so messages arriving meanwhile queue behind the pending ones. takePending
    // runs under this lock and must not take it again.
    MutexLocker hold(mutex_);
    streamId_.store(id);
    for (MediaMessage* m = outgoing_.head; m; m = m->next) m->setStreamId(uint32_t(id));
    if (connection_) {
      while (MediaMessage* m = connection_->takePending(id)) appendWithLimit(incoming_, m);
    }
  }
  if (connection_) connection_->wake();
}

void RtmpStream::setQueueLimit(int32_t limit, int32_t dropCount) {
  MutexLocker hold(mutex_);
  queueLimit_ = limit;
  // At least one, or a full queue would go on growing.
  dropCount_ = dropCount < 1 ? 1 : dropCount;
}

size_t RtmpStream::incomingCount() {
  MutexLocker hold(mutex_);
  return incoming_.count;
}

size_t RtmpStream::outgoingCount() {
  MutexLocker hold(mutex_);
  return outgoing_.count;
}

uint64_t RtmpStream::incomingBytes() {
  MutexLocker hold(mutex_);
  return incoming_.bytes;
}

// Runs under the channel's lock and passes ownership to the caller. The two outputs are written
// only when a message is returned.
MediaMessage* RtmpStream::nextOutgoing(void* data, int32_t, int32_t* streamId, uint32_t* timestamp) {
  auto* self = static_cast<RtmpStream*>(data);
  MutexLocker hold(self->mutex_);
  MediaMessage* m = nullptr;
  if (RtmpConnectionOwner* owner = self->connection_ ? self->connection_->owner() : nullptr) {
    // The connect command leaves before anything else, through whichever
    // channel asks first; nothing leaves while its answer is awaited.
    const ConnectSlot slot = owner->takeConnectMessage(&m);
    if (slot == ConnectSlot::kAwaiting) return nullptr;
  }
  if (!m) {
    // A stream's messages queued before it had an id wait for it.
    const bool commandChannel = self->streamId_.load() == 0;
    MediaMessage* prev = nullptr;
    for (MediaMessage* c = self->outgoing_.head; c; prev = c, c = c->next) {
      // Skipped messages stay queued until assignStreamId stamps them; the command channel, whose
      // id is 0, sends them as they are.
      if (!commandChannel && c->streamId() == 0) continue;
      self->outgoing_.unlink(prev, c);
      m = c;
      break;
    }
  }
  if (!m) return nullptr;
  *streamId = int32_t(m->streamId());
  *timestamp = m->timestamp();
  return m;
}

}  // namespace tq::rtmp
