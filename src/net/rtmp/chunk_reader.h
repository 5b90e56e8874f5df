// The receiving half of an RTMP connection: server handshake, then chunks
// into whole MediaMessage records.
//
// Messages on chunk stream 2 are protocol control messages, handled here and
// reported through events; every other completed message goes to the caller.
// The reader pulls bytes through its ReadFn and never blocks: when the input
// runs dry it keeps its place and the next call resumes there.
//
// Memory bounds. A header may announce up to 10,485,760 bytes on each of
// 65,599 chunk streams before sending any payload, so a message's storage
// grows with the payload that actually arrives (to twice the received bytes
// or 64 KiB ahead of them, whichever is more, never past the declared length), and the
// storage held by all partial messages of one reader is capped at 32 MiB.
// Crossing either limit, like every other fault, sets stopped().
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>

#include "net/rtmp/chunk_stream.h"

namespace tq::rtmp {

class ChunkReader {
 public:
  static constexpr uint32_t kMaxMessageBytes = 0xA00000;        // 10,485,760
  static constexpr uint64_t kMaxPartialBytes = 32ull << 20;     // all partial messages
  static constexpr uint32_t kGrowAhead = 64u << 10;

  explicit ChunkReader(ClockFn clock = nullptr, void* clockData = nullptr);
  ~ChunkReader();
  ChunkReader(const ChunkReader&) = delete;
  ChunkReader& operator=(const ChunkReader&) = delete;

  void setInput(ReadFn read, void* data) {
    read_ = read;
    readData_ = data;
  }
  void setEvents(EventFn event, void* data) {
    event_ = event;
    eventData_ = data;
  }

  // Runs until one non-control message is complete (returned; the caller
  // owns it), the input runs dry or the reader stops (null). *more is set
  // true on entry, then as the read callback reports.
  MediaMessage* readMessage(bool* more);

  // A protocol control message (types 1 to 6) that came whole from another
  // carrier than the chunk stream: handled as one read here (ownership
  // passes; an unknown type stops the reader).
  void handleControlMessage(MediaMessage* message) { handleControl(message); }

  // Raises kSendAcknowledgement when more than window >> shift bytes arrived
  // since the last acknowledgement.
  void checkAcknowledgement(int shift);

  // Drops every chunk stream and its partial message.
  void clear();

  bool stopped() const { return stopped_; }
  int32_t chunkSize() const { return chunkSize_; }
  uint32_t window() const { return window_; }
  uint32_t bytesReceived() const { return bytesReceived_; }
  uint32_t lastAcknowledged() const { return lastAcknowledged_; }
  uint8_t serverVersion() const { return serverVersion_; }
  bool handshakeDone() const { return versionRead_ && serverVersion_ == 3 && handshakeRemaining_ == 0; }
  // Payload storage held by partial messages.
  uint64_t partialBytes() const { return partialBytes_; }
  size_t chunkStreamCount() const { return streams_.size(); }

 private:
  // Pulls up to count bytes; 0 when none (or on a fault, which stops).
  int32_t pull(uint8_t* destination, int32_t count, bool* more);
  bool raise(int code, MediaMessage* message, const uint8_t* block, uint32_t value);
  // One step of the handshake; false when the input ran dry or it ended.
  bool stepHandshake(bool* more);
  // Reads into the current message's payload; true when the piece is whole.
  bool readPiece(bool* more);
  void handleControl(MediaMessage* message);
  void stop() { stopped_ = true; }
  void dropPartial(ChunkStreamState* s);

  std::unordered_map<int32_t, std::unique_ptr<ChunkStreamState>> streams_;
  ChunkStreamState* current_ = nullptr;
  ReadFn read_ = nullptr;
  void* readData_ = nullptr;
  EventFn event_ = nullptr;
  void* eventData_ = nullptr;
  ClockFn clock_;
  void* clockData_;

  int32_t state_ = 1;
  uint8_t basicHeader_[3] = {};
  int32_t pieceDone_ = 0;
  int32_t pieceSize_ = 0;
  int32_t chunkSize_ = kDefaultChunkSize;

  uint8_t serverVersion_ = 0;
  bool versionRead_ = false;
  uint32_t handshakeTime_ = 0;
  int32_t handshakeRemaining_ = 2 * kHandshakeBlockSize;
  std::unique_ptr<uint8_t[]> handshakeBlock_;

  uint32_t window_ = kDefaultWindow;
  uint32_t lastAcknowledged_ = 0;
  uint32_t bytesReceived_ = 0;
  bool acknowledge_ = true;
  bool stopped_ = false;
  uint64_t partialBytes_ = 0;
};

}  // namespace tq::rtmp
