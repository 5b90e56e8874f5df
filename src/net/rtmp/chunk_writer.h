// The sending half of an RTMP connection: client handshake, then the
// messages of many sources multiplexed into one chunk stream.
//
// Before every chunk the writer picks the chunk stream whose share of the
// last 100 picks lies furthest below its share of the total weight, so
// control messages (weight 1000) overtake everything and audio is not
// starved by video. Headers are compressed against the previous message of
// the same chunk stream. Bytes leave through a WriteFn that may take fewer
// than offered; the next call resumes exactly there.
//
// Ownership: a registered state stays its owner's until closeStream(); the
// writer then removes and destroys it at its next pick (with an Abort
// Message when a message was cut off). The control stream (id 2) is the
// writer's own. Every public operation takes the writer's recursive lock;
// sources run under it (writer lock first, then the source's own).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "net/rtmp/chunk_stream.h"
#include "platform/sync/critical_section.h"

namespace tq::rtmp {

// FIFO of messages linked through MediaMessage::next.
class MessageQueue {
 public:
  ~MessageQueue() { clear(); }
  void push(MediaMessage* m);
  MediaMessage* pop();
  void clear();
  bool empty() const { return !head_; }

 private:
  MediaMessage* head_ = nullptr;
  MediaMessage* tail_ = nullptr;
};

class ChunkWriter {
 public:
  static constexpr int kHistory = 100;

  explicit ChunkWriter(ClockFn clock = nullptr, void* clockData = nullptr);
  ~ChunkWriter();
  ChunkWriter(const ChunkWriter&) = delete;
  ChunkWriter& operator=(const ChunkWriter&) = delete;

  void setOutput(WriteFn write, void* data);
  // Registers a stream: id 2 stays 2, any other gets the smallest free id
  // >= 3. Resets every counter and the pick history.
  void addStream(ChunkStreamState* state, uint32_t weight, int32_t param);
  // Hands the state over; it is removed at the next pick.
  void closeStream(ChunkStreamState* state);
  // Writes at most one chunk (after the handshake). Returns the message whose
  // last chunk was just written (the caller owns it), else null. *progress
  // is set true whenever a write was attempted.
  MediaMessage* writeChunks(bool* progress);
  // Picks a stream as for a chunk but takes its whole new message without
  // writing; *from is the state it came from. For connections that carry
  // whole messages.
  MediaMessage* takeWholeMessage(ChunkStreamState** from);
  void clearQueues();
  void queueUserControl(const uint8_t* bytes, uint32_t count);
  // The reader's events (accepted codes 1, 2, 6-10).
  bool handleEvent(const ChunkEvent& event);

  // Writer-side clock origin subtracted from every source timestamp.
  void setTimeBase(uint32_t t) { timeBase_ = t; }
  void setFlowControl(bool on) { flowControl_ = on; }
  void setVersion(uint8_t v) { version_ = v; }

  int32_t chunkSize() const { return chunkSize_; }
  uint32_t window() const { return window_; }
  // The window for another thread than the one that handles the reader's
  // events (the send loop's budget).
  uint32_t lockedWindow() {
    MutexLocker hold(mutex_);
    return window_;
  }
  uint32_t bytesSent() const { return bytesSent_; }
  uint32_t sendLimit() const { return sendLimit_; }
  bool ackPending() const { return ackPending_; }
  bool handshakeDone() const { return handshakeState_ == 3; }
  void setPeerBandwidth(uint32_t value, uint8_t limitType);

 private:
  ChunkStreamState* chooseStream(bool* newMessage);
  void resetCounters();
  void queueControl(uint8_t type, uint32_t value);
  static MediaMessage* controlSource(void* data, int32_t param, int32_t* streamId, uint32_t* timestamp);
  void onAcknowledgement(const MediaMessage* m);
  // Pushes out[pos..len); true when all of it went.
  bool push(const uint8_t* bytes, int32_t count, int32_t* done, bool* progress);
  bool writeHandshake(bool* progress);
  void prepareHeader(ChunkStreamState* s, bool newMessage);
  void afterControlSent(MediaMessage* m);

  TMutex mutex_;
  std::vector<ChunkStreamState*> streams_;  // sorted by chunk stream id
  ChunkStreamState* current_ = nullptr;
  std::unique_ptr<ChunkStreamState> control_;
  WriteFn write_ = nullptr;
  void* writeData_ = nullptr;
  ClockFn clock_;
  void* clockData_;

  int32_t history_[kHistory] = {};
  int32_t historyPos_ = 0;
  int32_t totalWeight_ = 0;

  // The chunk being written: header bytes, then a payload piece.
  uint8_t chunkHeader_[18] = {};
  int32_t headerSize_ = 0;
  int32_t headerDone_ = 0;
  int32_t pieceDone_ = 0;
  int32_t pieceSize_ = 0;
  int32_t chunkSize_ = kDefaultChunkSize;

  MessageQueue controlQueue_;
  MessageQueue userControlQueue_;
  uint32_t timeBase_ = 0;

  bool flowControl_ = true;
  uint32_t window_ = kDefaultWindow;
  uint32_t lastAckSequence_ = 0;
  uint32_t bytesSent_ = 0;
  bool ackPending_ = false;
  uint32_t sentAtLastAck_ = 0;
  uint32_t sendLimit_ = kDefaultWindow;
  uint32_t lastAckTime_ = 0;
  bool lastLimitWasHard_ = true;

  uint8_t handshakeState_ = 1;
  bool handshakeSent_ = false;
  std::unique_ptr<uint8_t[]> hello_;  // C0 + C1 while being written
  int32_t helloDone_ = 0;
  std::unique_ptr<uint8_t[]> replyBlock_;
  int32_t replyRemaining_ = kHandshakeBlockSize;
  uint8_t version_ = 3;
};

// The client's C0 and C1: version byte, then 1536 bytes of clock, zeros and
// a pattern derived from the clock. Returns the number of bytes (1 for a
// version below 3, else 1537).
int32_t makeClientHello(uint8_t version, uint32_t clockMs, uint8_t* out1537);

}  // namespace tq::rtmp
