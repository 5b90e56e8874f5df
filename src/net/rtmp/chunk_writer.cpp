/*
 * Carries out the client handshake, then cuts messages into chunks, one per writeChunks() call.
 * For each chunk chooseStream() picks a source, prepareHeader() fixes the header bytes and piece
 * size, and push() writes them, keeping its position so the next call can go on after a short
 * write. current_ marks a chunk in progress, and while it is set writeChunks() makes no new pick.
 * Protocol messages wait in two queues and compete for the output through the control stream,
 * which the constructor registers first.
 */
#include "net/rtmp/chunk_writer.h"

#include <algorithm>
#include <cstring>

namespace tq::rtmp {

void MessageQueue::push(MediaMessage* m) {
  m->next = nullptr;
  if (tail_)
    tail_->next = m;
  else
    head_ = m;
  tail_ = m;
}

MediaMessage* MessageQueue::pop() {
  MediaMessage* m = head_;
  if (!m) return nullptr;
  head_ = m->next;
  // Without this reset the next push() would link behind a message already handed out, and head_
  // would stay null.
  if (!head_) tail_ = nullptr;
  m->next = nullptr;
  return m;
}

void MessageQueue::clear() {
  while (MediaMessage* m = pop()) m->release();
}

int32_t makeClientHello(uint8_t version, uint32_t clockMs, uint8_t* out) {
  out[0] = version;
  if (version < 3) return 1;
  uint8_t* block = out + 1;
  std::memset(block, 0, kHandshakeBlockSize);
  writeBE32(block, clockMs);
  uint8_t x = uint8_t(clockMs);
  for (int32_t i = 8; i < kHandshakeBlockSize; i += 2) {
    // Runs modulo 256 from the clock's low byte: 0x04 gives 117 * 4 + 1 = 469, stored as 0xD5 at
    // offset 8. Odd offsets keep their zero.
    x = uint8_t(117 * x + 1);
    block[i] = x;
  }
  return 1 + kHandshakeBlockSize;
}

ChunkWriter::ChunkWriter(ClockFn clock, void* clockData)
    : control_(std::make_unique<ChunkStreamState>()), clock_(clock), clockData_(clockData) {
  lastAckTime_ = clockNow(clock_, clockData_);
  control_->chunkStreamId = kControlChunkStream;
  control_->setSource(&ChunkWriter::controlSource, this);
  addStream(control_.get(), 1000, 0);
}

ChunkWriter::~ChunkWriter() {
  // A state that was not closed still belongs to its owner. control_ is freed by its unique_ptr,
  // so deleting it here would free it twice.
  for (ChunkStreamState* s : streams_)
    if (s->closed && s != control_.get()) delete s;
  streams_.clear();
}

void ChunkWriter::setOutput(WriteFn write, void* data) {
  MutexLocker hold(mutex_);
  write_ = write;
  writeData_ = data;
}

// Counters and history are cleared together, because each nonzero entry stands for one counted
// pick that is subtracted when its slot is reused. Zero marks an empty slot.
void ChunkWriter::resetCounters() {
  for (ChunkStreamState* s : streams_) s->counter = 0;
  std::fill(std::begin(history_), std::end(history_), 0);
  historyPos_ = 0;
}

void ChunkWriter::addStream(ChunkStreamState* state, uint32_t weight, int32_t param) {
  MutexLocker hold(mutex_);
  // A weight of 0 would make the share a division by zero.
  state->weight = std::max<uint32_t>(weight, 1);
  state->sourceParam = param;
  if (state->chunkStreamId == kControlChunkStream) {
    streams_.insert(streams_.begin(), state);
  } else {
    // The list is sorted, so the first larger id reveals a gap: with 2, 3 and 5 registered the
    // loop stops at 5 with id 4, and inserting there keeps the order. A closed state holds its id
    // until a pick removes it.
    int32_t id = 3;
    auto it = streams_.begin();
    for (; it != streams_.end(); ++it) {
      if ((*it)->chunkStreamId < id) continue;
      if ((*it)->chunkStreamId > id) break;
      ++id;
    }
    state->chunkStreamId = id;
    streams_.insert(it, state);
  }
  resetCounters();
  totalWeight_ += int32_t(state->weight);
}

void ChunkWriter::closeStream(ChunkStreamState* state) {
  MutexLocker hold(mutex_);
  state->closed = true;
}

// Takes no lock itself, so the caller has to hold it.
void ChunkWriter::queueControl(uint8_t type, uint32_t value) {
  MediaMessage* m = MessageBuffer::create(4);
  uint8_t bytes[4];
  writeBE32(bytes, value);
  m->append(bytes, 4);
  m->setType(type);
  controlQueue_.push(m);
}

void ChunkWriter::queueUserControl(const uint8_t* bytes, uint32_t count) {
  MutexLocker hold(mutex_);
  MediaMessage* m = MessageBuffer::create(count);
  m->append(bytes, count);
  m->setType(kUserControlMessage);
  userControlQueue_.push(m);
}

void ChunkWriter::clearQueues() {
  MutexLocker hold(mutex_);
  current_ = nullptr;
  controlQueue_.clear();
  userControlQueue_.clear();
  resetCounters();
}

MediaMessage* ChunkWriter::controlSource(void* data, int32_t, int32_t* streamId, uint32_t* timestamp) {
  auto* self = static_cast<ChunkWriter*>(data);
  MediaMessage* m = self->controlQueue_.pop();
  if (!m) m = self->userControlQueue_.pop();
  if (m) {
    *streamId = int32_t(m->streamId());
    *timestamp = m->timestamp();
  }
  return m;
}

ChunkStreamState* ChunkWriter::chooseStream(bool* newMessage) {
  *newMessage = false;
  bool removed = false;
  for (auto it = streams_.begin(); it != streams_.end();) {
    ChunkStreamState* s = *it;
    if (!s->closed || s == control_.get()) {
      ++it;
      continue;
    }
    // The peer may already hold part of this message and is told to drop it. The reset below sets
    // all counters to 0, and ties go to the front of the list, so the control stream is considered
    // first.
    if (s->message) queueControl(kAbortMessage, uint32_t(s->chunkStreamId));
    totalWeight_ -= int32_t(s->weight);
    it = streams_.erase(it);
    if (current_ == s) current_ = nullptr;
    delete s;
    removed = true;
  }
  if (removed) resetCounters();
  for (ChunkStreamState* s : streams_) s->skip = false;

  for (;;) {
    ChunkStreamState* best = nullptr;
    float bestValue = 0;
    for (ChunkStreamState* s : streams_) {
      if (s->skip) continue;
      // The lowest value wins. With weights 1000, 1000 and 10 the total is 2010: one pick of the
      // light stream scores 1 / (10 / 2010) = 201, and a heavy one stays below that up to 99 picks
      // (198.99).
      float share = float(s->weight) / float(totalWeight_);
      float value = float(s->counter) / share;
      if (!best || value < bestValue) {
        best = s;
        bestValue = value;
      }
    }
    if (!best) return nullptr;
    if (!best->message) {
      MediaMessage* m = best->closed ? nullptr : best->fetchMessage();
      if (!m) {
        // Passed over for this call only; the next call clears the flag and asks the source again.
        best->skip = true;
        continue;
      }
      best->message = m;
      best->done = 0;
      // Shifted once, at the fetch, so later chunks of the same message keep the same time.
      best->messageTimestamp -= timeBase_;
      *newMessage = true;
    }
    ++best->counter;
    // This slot holds the pick made kHistory picks ago. Taking it off its stream's counter keeps
    // the counters limited to the last 100 picks.
    if (int32_t old = history_[historyPos_]) {
      for (ChunkStreamState* s : streams_)
        if (s->chunkStreamId == old) {
          --s->counter;
          break;
        }
    }
    history_[historyPos_] = best->chunkStreamId;
    historyPos_ = (historyPos_ + 1) % kHistory;
    return best;
  }
}

// headerImage keeps the stream's last message header, so a shorter form overwrites only the fields
// it sends, and a continuing chunk (form 3) changes none.
void ChunkWriter::prepareHeader(ChunkStreamState* s, bool newMessage) {
  MediaMessage* m = s->message;
  int form = 3;
  if (newMessage) {
    s->done = 0;
    uint32_t ts = s->messageTimestamp;
    int32_t delta = int32_t(ts - s->runningTimestamp);
    uint32_t length = m->length();
    uint32_t value = ts;
    // A delta needs the same message stream, a nonzero previous timestamp and time not running
    // backwards. After 40 and 80 the value is 40 again and form 3 is enough; a following 100 gives
    // 20 and form 2.
    if (s->imageStreamId() == uint32_t(s->messageStreamId) && s->runningTimestamp != 0 && delta >= 0) {
      value = uint32_t(delta);
      if (length == s->imageLength() && m->type() == s->imageType())
        form = s->timestampValue() == value ? 3 : 2;
      else
        form = 1;
    } else {
      form = 0;
    }
    // 0xFFFFFF in the 24-bit field announces the 4-byte timestamp, so a value of exactly 0xFFFFFF
    // has to use the long form too.
    uint32_t field = value > 0xFFFFFE ? 0xFFFFFF : value;
    if (form <= 2) {
      s->headerImage[0] = uint8_t(field >> 16);
      s->headerImage[1] = uint8_t(field >> 8);
      s->headerImage[2] = uint8_t(field);
      writeBE32(s->extendedTimestamp, field == 0xFFFFFF ? value : 0);
    }
    if (form <= 1) {
      s->headerImage[3] = uint8_t(length >> 16);
      s->headerImage[4] = uint8_t(length >> 8);
      s->headerImage[5] = uint8_t(length);
      s->headerImage[6] = m->type();
    }
    if (form == 0) {
      auto sid = uint32_t(s->messageStreamId);
      for (int i = 0; i < 4; ++i) s->headerImage[7 + i] = uint8_t(sid >> (8 * i));
    }
  }
  // Basic header.
  int32_t id = s->chunkStreamId;
  int32_t n = 0;
  uint8_t formBits = uint8_t(form << 6);
  if (id <= 63) {
    chunkHeader_[n++] = uint8_t(formBits | id);
  } else if (id <= 319) {
    chunkHeader_[n++] = formBits;
    chunkHeader_[n++] = uint8_t(id - 64);
  } else {
    chunkHeader_[n++] = uint8_t(formBits | 1);
    chunkHeader_[n++] = uint8_t((id - 64) % 256);
    chunkHeader_[n++] = uint8_t((id - 64) / 256);
  }
  static constexpr int32_t kHeaderSizes[4] = {11, 7, 3, 0};
  std::memcpy(chunkHeader_ + n, s->headerImage, size_t(kHeaderSizes[form]));
  n += kHeaderSizes[form];
  // Tests the stored image rather than this chunk's form, so form 3 chunks repeat the extended
  // timestamp. The largest header is 3 + 11 + 4 = 18 bytes, the size of chunkHeader_.
  if (s->imageTimestampField() == 0xFFFFFF) {
    std::memcpy(chunkHeader_ + n, s->extendedTimestamp, 4);
    n += 4;
  }
  headerSize_ = n;
  headerDone_ = 0;
  pieceSize_ = int32_t(std::min<uint32_t>(uint32_t(chunkSize_), m->length() - uint32_t(s->done)));
  pieceDone_ = 0;
}

// Returns false as soon as the output takes nothing; *done then tells where to go on. Handshake
// bytes count in bytesSent_ as well, which flow control compares with its limit.
bool ChunkWriter::push(const uint8_t* bytes, int32_t count, int32_t* done, bool* progress) {
  while (*done < count) {
    if (!write_) return false;
    *progress = true;
    int32_t n = write_(writeData_, bytes + *done, count - *done);
    if (n <= 0) return false;
    n = std::min(n, count - *done);
    *done += n;
    bytesSent_ += uint32_t(n);
  }
  return true;
}

bool ChunkWriter::writeHandshake(bool* progress) {
  if (handshakeState_ == 1) {
    if (!hello_) {
      hello_.reset(new uint8_t[1 + kHandshakeBlockSize]);
      helloDone_ = 0;
    }
    int32_t size = makeClientHello(version_, clockNow(clock_, clockData_), hello_.get());
    // The clock bytes are fixed once the first byte went out.
    if (helloDone_ > 0) size = version_ < 3 ? 1 : 1 + kHandshakeBlockSize;
    if (!push(hello_.get(), size, &helloDone_, progress)) return false;
    handshakeSent_ = true;
    hello_.reset();
    handshakeState_ = 2;
  }
  if (handshakeState_ == 2) {
    // The server's block may arrive before the hello is out; it then waits in replyBlock_ until
    // this state is reached.
    if (!replyBlock_) return false;
    int32_t done = kHandshakeBlockSize - replyRemaining_;
    bool whole = push(replyBlock_.get(), kHandshakeBlockSize, &done, progress);
    replyRemaining_ = kHandshakeBlockSize - done;
    if (!whole) return false;
    replyBlock_.reset();
    handshakeState_ = 3;
  }
  return true;
}

// Runs after the last byte of a control message, since a new chunk size holds only for the chunks
// after its announcement.
void ChunkWriter::afterControlSent(MediaMessage* m) {
  if (m->type() == kAcknowledgement) ackPending_ = false;
  if (m->type() == kSetChunkSize) {
    uint32_t v = readBE32(m->data());
    if (v >= 1 && v <= 0x7FFFFFFF) chunkSize_ = int32_t(v);
  }
}

MediaMessage* ChunkWriter::writeChunks(bool* progress) {
  MutexLocker hold(mutex_);
  *progress = false;
  if (handshakeState_ != 3 && !writeHandshake(progress)) return nullptr;
  if (!current_) {
    // Checked only before a new chunk, so the count can pass the gate by up to one chunk. A
    // pending acknowledgement lifts the gate, or the peer might wait for it forever.
    if (flowControl_ && !ackPending_ && bytesSent_ > sendLimit_ + 10 * window_) return nullptr;
    bool newMessage = false;
    ChunkStreamState* s = chooseStream(&newMessage);
    if (!s) return nullptr;
    prepareHeader(s, newMessage);
    current_ = s;
  }
  ChunkStreamState* s = current_;
  MediaMessage* m = s->message;
  if (!push(chunkHeader_, headerSize_, &headerDone_, progress)) return nullptr;
  if (!push(m->data() + s->done, pieceSize_, &pieceDone_, progress)) return nullptr;
  s->done += pieceSize_;
  current_ = nullptr;
  if (uint32_t(s->done) == m->length()) {
    s->runningTimestamp = s->messageTimestamp;
    s->message = nullptr;
    s->done = 0;
    if (s == control_.get()) {
      afterControlSent(m);
      m->release();
      return nullptr;
    }
    return m;
  }
  // Reached only when the audio message needs more chunks. At chunk size 128 a 300-byte message
  // asks for 300, and a 5000-byte one for the cap of 1024.
  if (m->kind() == kKindAudio) {
    auto d = int32_t(std::min<uint32_t>(m->length(), 1024));
    if (chunkSize_ < d) queueControl(kSetChunkSize, uint32_t(d));
  }
  return nullptr;
}

MediaMessage* ChunkWriter::takeWholeMessage(ChunkStreamState** from) {
  MutexLocker hold(mutex_);
  *from = nullptr;
  bool newMessage = false;
  ChunkStreamState* s = chooseStream(&newMessage);
  if (!s) return nullptr;
  MediaMessage* m = s->message;
  s->message = nullptr;
  s->done = 0;
  *from = s;
  return m;
}

void ChunkWriter::setPeerBandwidth(uint32_t value, uint8_t limitType) {
  MutexLocker hold(mutex_);
  if (value < 1) return;
  uint32_t v = std::max<uint32_t>(value, 1000);
  bool apply;
  // Type 0 is a hard limit and applies as it stands; type 1 is soft and can only shrink the
  // window. Even a refused soft limit clears lastLimitWasHard_, which blocks dynamic limits until
  // the next hard one.
  if (limitType <= 1) {
    lastLimitWasHard_ = limitType == 0;
    apply = limitType == 0 || v < window_;
  } else {
    apply = lastLimitWasHard_ && v != window_;
  }
  if (!apply || v == window_) return;
  window_ = v;
  sendLimit_ += v;
  queueControl(kWindowAckSize, v);
}

void ChunkWriter::onAcknowledgement(const MediaMessage* m) {
  uint32_t now = clockNow(clock_, clockData_);
  uint32_t prevAck = lastAckSequence_;
  uint32_t sentBefore = sentAtLastAck_;
  uint32_t sentNow = bytesSent_;
  sentAtLastAck_ = bytesSent_;
  uint32_t ack = readBE32(m->data());
  lastAckSequence_ = ack;
  uint32_t base = bytesSent_;
  if (ack < prevAck) {  // the peer's counter restarted
    base = bytesSent_ - prevAck;
    bytesSent_ = base;
  }
  // With window 1000 and everything acknowledged, this is 1000 - 500 + 1 = 501.
  int64_t a = int64_t(uint32_t(window_ + ack - base)) - int64_t(window_ / 2) + 1;
  // One window per second counts as normal traffic, and only bytes beyond it reduce b. With window
  // 1000, 500 ms and 700 bytes sent, b is 1000 - (700 - 500) = 800.
  int64_t allowance = int64_t(uint64_t(window_) * uint64_t(now - lastAckTime_) / 1000);
  int64_t b = int64_t(window_) - std::max<int64_t>(0, int64_t(sentNow - sentBefore) - allowance);
  sendLimit_ = uint32_t(int64_t(base) + std::max(a, b));
  lastAckTime_ = now;
}

bool ChunkWriter::handleEvent(const ChunkEvent& e) {
  MutexLocker hold(mutex_);
  switch (e.code) {
    case kSendAcknowledgement:
      // The writer takes this message over and releases it once sent; the messages of the other
      // events stay with the caller.
      e.message->setType(kAcknowledgement);
      controlQueue_.push(e.message);
      ackPending_ = true;
      return true;
    case kAcknowledgementReceived:
      onAcknowledgement(e.message);
      return true;
    case kVersionCheck:
      return e.value > 2;
    case kFirstBlockReceived:
      // Copied because the echo may go out in later calls, when e.block need not exist any more.
      replyBlock_.reset(new uint8_t[kHandshakeBlockSize]);
      std::memcpy(replyBlock_.get(), e.block, kHandshakeBlockSize);
      writeBE32(replyBlock_.get() + 4, e.value);
      replyRemaining_ = kHandshakeBlockSize;
      return true;
    case kSecondBlockReceived:
      return true;
    case kPeerBandwidth:
      // Byte 4 lies in the spare zero bytes for short payloads; an empty
      // payload carries no value at all.
      if (e.message->length() > 0) setPeerBandwidth(readBE32(e.message->data()), e.message->data()[4]);
      return true;
    case kWindowSize:
      return true;
    default:
      return false;
  }
}

}  // namespace tq::rtmp
