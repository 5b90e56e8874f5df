// One message channel of an RTMP connection: an outgoing queue that feeds
// one chunk stream of the writer and an incoming queue the receive loop
// fills. A NetConnection has one channel for its commands (stream id 0);
// a NetStream has one per message kind.
//
// The channel holds back every outgoing message while the connection's
// connect command waits to be sent or answered (the command leaves first,
// whichever channel the writer asks), and keeps a stream's messages queued
// before the server gave the stream an id until assignStreamId.
//
// Limits: a message count limit (queueLimit; dropCount oldest messages are
// released first when it is reached) and a byte limit on the incoming
// queue; a message that would cross the byte limit is refused, which
// closes the connection for the command channel (a server cannot fill
// memory with commands the player drains 16 a frame).
#pragma once

#include <atomic>
#include <cstdint>

#include "net/rtmp/chunk_stream.h"
#include "net/rtmp/media_message.h"
#include "platform/sync/critical_section.h"

namespace tq::rtmp {

class RtmpConnection;

// The connect command slot of a connection: nothing to send, a prepared
// message, or sent and awaiting its answer.
enum class ConnectSlot : uint8_t { kNone, kMessage, kAwaiting };

class RtmpStream {
 public:
  static constexpr uint64_t kDefaultIncomingByteLimit = 64ull << 20;

  // streamId: 0 for the command channel; -1 for a stream whose id the
  // server has not given yet.
  RtmpStream(RtmpConnection* connection, int32_t streamId);
  ~RtmpStream();
  RtmpStream(const RtmpStream&) = delete;
  RtmpStream& operator=(const RtmpStream&) = delete;

  // The chunk stream state; the writer owns it once registered and closed.
  ChunkStreamState* chunkStream() const { return chunkStream_; }
  // A fresh state with the same source (after closeStream handed the old
  // one to the writer).
  void renewChunkStream();

  // A message of the type with a copy of the bytes, stamped with this
  // channel's stream id (0 while none is known); null when it cannot be had.
  MediaMessage* createMessage(uint8_t type, const uint8_t* bytes, uint32_t length, uint32_t timestamp) const;
  // Takes ownership. Audio or video with stream id 0 and types 40/41 are
  // released unsent. Wakes the send loop.
  void queueOutgoing(MediaMessage* message);
  bool sendMessage(uint8_t type, const uint8_t* bytes, uint32_t length, uint32_t timestamp);
  void clearOutgoing();
  // Unlinks the first outgoing message (null when none): a channel that
  // goes hands what it still had to send to another.
  MediaMessage* takeOutgoing();

  // Takes ownership; false (message released) when the byte limit refuses it.
  // A type the channel's readers never take (setIncomingTypes) is released
  // at once and counted, never queued: true, nothing to refuse.
  bool appendReceived(MediaMessage* message);
  // -1: the first message; else the first of that type, or for 18/19/20
  // the first of that or its AMF3 form (15/16/17).
  MediaMessage* takeReceived(int type);

  // Called once the stream's id is known: stamps the queued outgoing
  // messages, takes the connection's pending messages for it, wakes the
  // send loop.
  void assignStreamId(int32_t id);
  int32_t streamId() const { return streamId_.load(); }

  void setQueueLimit(int32_t limit, int32_t dropCount);
  void setIncomingByteLimit(uint64_t bytes) { incomingByteLimit_ = bytes; }
  // The message types (below 64, bit t for type t) the channel's readers
  // take; others are released as they arrive. All types by default.
  void setIncomingTypes(uint64_t mask) { incomingTypes_.store(mask); }
  // Messages released because no reader takes their type.
  uint64_t unreadDropped() const { return unreadDropped_.load(); }
  size_t incomingCount();
  size_t outgoingCount();
  uint64_t incomingBytes();

 private:
  struct List {
    MediaMessage* head = nullptr;
    MediaMessage* tail = nullptr;
    size_t count = 0;
    uint64_t bytes = 0;
    void push(MediaMessage* m);
    MediaMessage* popFront();
    // Unlinks m whose predecessor is prev (null for the head).
    void unlink(MediaMessage* prev, MediaMessage* m);
    void clear();
  };
  void appendWithLimit(List& list, MediaMessage* m);
  static MediaMessage* nextOutgoing(void* data, int32_t param, int32_t* streamId, uint32_t* timestamp);

  RtmpConnection* connection_;
  ChunkStreamState* chunkStream_ = nullptr;
  std::atomic<int32_t> streamId_;
  TMutex mutex_;
  List outgoing_;
  List incoming_;
  int32_t queueLimit_ = -1;
  int32_t dropCount_ = 1;
  uint64_t incomingByteLimit_ = kDefaultIncomingByteLimit;
  std::atomic<uint64_t> incomingTypes_{~0ull};
  std::atomic<uint64_t> unreadDropped_{0};
};

}  // namespace tq::rtmp
