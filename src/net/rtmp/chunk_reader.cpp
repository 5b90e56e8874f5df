/*
 * Turns pulled bytes into whole messages with a resumable state machine. readMessage drives
 * stepHandshake until both blocks are in, then cycles through states 1 to 5: first header byte,
 * chunk stream id, message header, extended timestamp, payload. pieceDone_ and pieceSize_ track
 * the part being read, so a dry input returns null and the next call continues at the same byte.
 * Payload gathers in the ChunkStreamState of its id, which lets chunks of different streams
 * interleave. A finished message goes to the caller or, on chunk stream 2, to handleControl, which
 * may change the chunk size or drop a partial message.
 */
#include "net/rtmp/chunk_reader.h"

#include <algorithm>

namespace tq::rtmp {

ChunkReader::ChunkReader(ClockFn clock, void* clockData)
    : clock_(clock), clockData_(clockData), handshakeBlock_(new uint8_t[kHandshakeBlockSize]()) {}

ChunkReader::~ChunkReader() {
  read_ = nullptr;
  event_ = nullptr;
  clear();
}

// Handshake progress, chunk size, window and the stopped flag survive; once the handshake is done,
// the next byte is taken as a basic header.
void ChunkReader::clear() {
  streams_.clear();  // each state releases its partial message
  current_ = nullptr;
  state_ = 1;
  pieceDone_ = pieceSize_ = 0;
  partialBytes_ = 0;
}

int32_t ChunkReader::pull(uint8_t* destination, int32_t count, bool* more) {
  if (!read_ || count <= 0) return 0;
  int32_t n = read_(readData_, destination, count, more);
  // Callers advance their write positions by n, so it is checked before use. A bad count yields 0
  // like a dry input; stopped_ tells the two apart.
  if (n < 0 || n > count) {
    stop();
    return 0;
  }
  bytesReceived_ += uint32_t(n);
  return n;
}

bool ChunkReader::raise(int code, MediaMessage* message, const uint8_t* block, uint32_t value) {
  if (!event_) return false;
  ChunkEvent e;
  e.code = code;
  e.message = message;
  e.block = block;
  e.value = value;
  return event_(eventData_, e);
}

bool ChunkReader::stepHandshake(bool* more) {
  if (!versionRead_) {
    uint8_t v = 0;
    if (pull(&v, 1, more) == 0) return false;
    versionRead_ = true;
    serverVersion_ = v;
    // 3 goes on, 4 to 127 is a fault, and 0 to 2 or 128 to 255 is a refusal reported by event
    // without setting stopped_.
    if (v == 3) {
      raise(kVersionCheck, nullptr, nullptr, v);
    } else if (v >= 4 && v <= 127) {
      stop();
      return false;
    } else {
      raise(kVersionCheck, nullptr, nullptr, v);
      acknowledge_ = false;
      raise(kHandshakeRejected, nullptr, nullptr, 0);
      return false;
    }
    return true;
  }
  if (serverVersion_ != 3) return false;  // rejected: the connection closes
  if (handshakeRemaining_ > kHandshakeBlockSize) {
    // Restamped on each attempt until the first bytes arrive, so earlier empty attempts do not
    // count as elapsed time.
    if (handshakeRemaining_ == 2 * kHandshakeBlockSize) handshakeTime_ = clockNow(clock_, clockData_);
    // With 2072 bytes remaining, 1000 are in: the next go to offset 1000 and at most 536 are asked
    // for, which keeps the second block out of this read.
    int32_t pos = 2 * kHandshakeBlockSize - handshakeRemaining_;
    int32_t n = pull(handshakeBlock_.get() + pos, handshakeRemaining_ - kHandshakeBlockSize, more);
    if (n == 0) return false;
    handshakeRemaining_ -= n;
    if (handshakeRemaining_ == kHandshakeBlockSize) {
      handshakeTime_ = clockNow(clock_, clockData_) - handshakeTime_;
      raise(kFirstBlockReceived, nullptr, handshakeBlock_.get(), handshakeTime_);
    }
    return true;
  }
  // The second block overwrites the first in the same buffer, so a handler must copy what it needs
  // during kFirstBlockReceived.
  int32_t pos = kHandshakeBlockSize - handshakeRemaining_;
  int32_t n = pull(handshakeBlock_.get() + pos, handshakeRemaining_, more);
  if (n == 0) return false;
  handshakeRemaining_ -= n;
  if (handshakeRemaining_ == 0) {
    raise(kSecondBlockReceived, nullptr, handshakeBlock_.get(), 0);
    handshakeBlock_.reset();
  }
  return true;
}

void ChunkReader::dropPartial(ChunkStreamState* s) {
  if (!s->message) return;
  partialBytes_ -= s->message->capacity();
  s->message->release();
  s->message = nullptr;
  s->done = 0;
}

bool ChunkReader::readPiece(bool* more) {
  ChunkStreamState* s = current_;
  MediaMessage* m = s->message;
  while (pieceDone_ < pieceSize_) {
    uint32_t offset = uint32_t(s->done) + uint32_t(pieceDone_);
    uint32_t remaining = uint32_t(pieceSize_ - pieceDone_);
    // With a huge chunk size and full reads, storage goes 65,536, then 131,072, then 262,144
    // bytes: one step ahead at first, doubling later. A 128-byte first chunk reserves just 128.
    uint32_t need = offset + std::min(remaining, kGrowAhead);
    if (m->capacity() < need) {
      // Grow with what arrived: to twice the received bytes or one step
      // ahead of them, whichever is more, never past the declared length.
      uint32_t grown = std::min(m->length(), std::max(need, offset * 2));
      uint32_t extra = grown - m->capacity();
      if (partialBytes_ + extra > kMaxPartialBytes || !m->reserve(grown)) {
        stop();
        return false;
      }
      partialBytes_ += extra;
    }
    int32_t want = int32_t(std::min(remaining, m->capacity() - offset));
    int32_t n = pull(m->data() + offset, want, more);
    if (n == 0) return false;
    pieceDone_ += n;
  }
  return true;
}

MediaMessage* ChunkReader::readMessage(bool* more) {
  *more = true;
  while (!stopped_) {
    // A rejected version keeps this branch taken, so no chunk parsing follows it.
    if (!versionRead_ || handshakeRemaining_ > 0 || serverVersion_ != 3) {
      if (!stepHandshake(more)) return nullptr;
      continue;
    }
    switch (state_) {
      case 1: {
        if (current_) {
          stop();
          return nullptr;
        }
        uint8_t b = 0;
        if (pull(&b, 1, more) == 0) return nullptr;
        basicHeader_[0] = b;
        basicHeader_[1] = basicHeader_[2] = 0;
        int low = b & 0x3F;
        pieceSize_ = low == 1 ? 2 : low == 0 ? 1 : 0;
        pieceDone_ = 0;
        state_ = 2;
        break;
      }
      case 2: {
        if (pieceDone_ < pieceSize_) {
          int32_t n = pull(basicHeader_ + 1 + pieceDone_, pieceSize_ - pieceDone_, more);
          if (n == 0) return nullptr;
          pieceDone_ += n;
          if (pieceDone_ < pieceSize_) break;
        }
        int low = basicHeader_[0] & 0x3F;
        // Low bits 0 and a byte of 255 give 64 + 255 = 319; low bits 1 and bytes 0, 1 give 64 +
        // 256 = 320. The two-byte form relies on state 1 having zeroed basicHeader_[2].
        int32_t id = low > 1 ? low : 64 + basicHeader_[1] + 256 * basicHeader_[2];
        auto& slot = streams_[id];
        if (!slot) {
          slot = std::make_unique<ChunkStreamState>();
          slot->chunkStreamId = id;
        }
        current_ = slot.get();
        // Shorter forms overwrite just the front of headerImage, so the fields they omit keep the
        // values of the stream's previous header.
        static constexpr int32_t kHeaderSizes[4] = {11, 7, 3, 0};
        int form = basicHeader_[0] >> 6;
        // State 4 adds the timestamp field to the running value; starting from 0 makes a form 0
        // timestamp absolute, while the other forms add a delta.
        if (form == 0) current_->runningTimestamp = 0;
        pieceSize_ = kHeaderSizes[form];
        pieceDone_ = 0;
        state_ = 3;
        break;
      }
      case 3: {
        if (pieceDone_ < pieceSize_) {
          int32_t n = pull(current_->headerImage + pieceDone_, pieceSize_ - pieceDone_, more);
          if (n == 0) return nullptr;
          pieceDone_ += n;
          if (pieceDone_ < pieceSize_) break;
        }
        // A form 3 chunk brings no field of its own, so a stored 0xFFFFFF makes it carry the four
        // extended bytes again.
        pieceSize_ = current_->imageTimestampField() == 0xFFFFFF ? 4 : 0;
        pieceDone_ = 0;
        state_ = 4;
        break;
      }
      case 4: {
        if (pieceDone_ < pieceSize_) {
          int32_t n = pull(current_->extendedTimestamp + pieceDone_, pieceSize_ - pieceDone_, more);
          if (n == 0) return nullptr;
          pieceDone_ += n;
          if (pieceDone_ < pieceSize_) break;
        }
        ChunkStreamState* s = current_;
        // Continuation chunks skip this block; otherwise each one would add the timestamp again.
        if (!s->message) {
          uint32_t length = s->imageLength();
          if (length > kMaxMessageBytes) {
            stop();
            return nullptr;
          }
          // Storage comes with the payload (readPiece); the header already
          // carries the declared length.
          s->message = MessageBuffer::create(0);
          s->runningTimestamp += s->timestampValue();
          s->done = 0;
          s->message->setType(s->imageType());
          s->message->setTimestamp(s->runningTimestamp);
          s->message->setStreamId(s->imageStreamId() & 0xFFFFFF);
          s->message->setLengthField(length);
        }
        // The chunk size is sampled per chunk: 200 bytes at size 128 come as 128 and 72. A
        // zero-length message gets an empty piece and completes without a read.
        pieceSize_ = int32_t(std::min<uint32_t>(uint32_t(chunkSize_), s->message->length() - uint32_t(s->done)));
        pieceDone_ = 0;
        state_ = 5;
        break;
      }
      case 5: {
        if (!readPiece(more)) return nullptr;
        ChunkStreamState* s = current_;
        s->done += pieceSize_;
        current_ = nullptr;
        state_ = 1;
        if (uint32_t(s->done) == s->message->length()) {
          MediaMessage* m = s->message;
          s->message = nullptr;
          s->done = 0;
          // The storage leaves the partial total together with the message, whoever receives it.
          partialBytes_ -= m->capacity();
          if (s->chunkStreamId == kControlChunkStream) {
            handleControl(m);
            break;
          }
          return m;
        }
        break;
      }
    }
  }
  return nullptr;
}

void ChunkReader::handleControl(MediaMessage* m) {
  // Payload area has 4 zero bytes past its end, so short payloads read as 0.
  uint32_t value = readBE32(m->data());
  switch (m->type()) {
    case kSetChunkSize:
      // 0 would never advance a message; the top bit is not a size.
      if (value == 0 || value > 0x7FFFFFFF)
        stop();
      else
        chunkSize_ = int32_t(value);
      break;
    case kAbortMessage: {
      // The range check comes before the cast, so a large value cannot turn into a negative key.
      auto it = value <= uint32_t(kMaxChunkStreamId) ? streams_.find(int32_t(value)) : streams_.end();
      if (it != streams_.end()) dropPartial(it->second.get());
      break;
    }
    case kAcknowledgement:
      raise(kAcknowledgementReceived, m, nullptr, 0);
      break;
    case kUserControlMessage:
      raise(kUserControl, m, nullptr, 0);
      break;
    case kWindowAckSize:
      window_ = value;
      raise(kWindowSize, nullptr, nullptr, value);
      checkAcknowledgement(1);
      break;
    case kSetPeerBandwidth:
      raise(kPeerBandwidth, m, nullptr, 0);
      break;
    default:
      stop();
      break;
  }
  // The events above only lend m, so a handler must not keep the pointer after it returns.
  m->release();
}

void ChunkReader::checkAcknowledgement(int shift) {
  if (!acknowledge_) return;
  // Shifting a 32-bit value by 32 or more is undefined in C++.
  shift = std::clamp(shift, 0, 31);
  uint32_t since = bytesReceived_ - lastAcknowledged_;
  if (since <= (window_ >> shift)) return;
  // Near the top of the 32-bit range the count restarts at the unacknowledged part: 0xF0000010
  // received with 0xEFFE0000 acknowledged continues from 0x20010.
  if (bytesReceived_ >= 0xF0000000u) bytesReceived_ = since;
  lastAcknowledged_ = bytesReceived_;
  MediaMessage* ack = MessageBuffer::create(4);
  uint8_t bytes[4];
  writeBE32(bytes, lastAcknowledged_);
  ack->append(bytes, 4);
  ack->setType(kAcknowledgement);
  // The handler owns ack only if it accepts; with no handler raise returns false and it is
  // released here.
  if (!raise(kSendAcknowledgement, ack, nullptr, lastAcknowledged_)) ack->release();
}

}  // namespace tq::rtmp
