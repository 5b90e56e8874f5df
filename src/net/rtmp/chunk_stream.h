// What the chunk stream reader and writer share: the per-chunk-stream record,
// the reader's events and the byte callbacks.
//
// Neither side does I/O: the reader pulls bytes through a ReadFn, the writer
// pushes them through a WriteFn, and each resumes exactly where a short read
// or write stopped, so tests and the connection drive them the same way.
#pragma once

#include <cstdint>

#include "net/rtmp/media_message.h"
#include "platform/sync/critical_section.h"

namespace tq::rtmp {

// Delivers at most count bytes into destination; returns how many (0 when
// none are available now) and sets *more to whether further input is
// buffered. Delivering more than asked is a fault that stops the reader.
using ReadFn = int32_t (*)(void* data, uint8_t* destination, int32_t count, bool* more);
// Takes up to count bytes; returns how many it took (0 when it cannot now).
using WriteFn = int32_t (*)(void* data, const uint8_t* bytes, int32_t count);
// The connection's millisecond clock (wraps at 32 bits). Null: a monotonic
// clock of the process.
using ClockFn = uint32_t (*)(void* data);
// A message source of the writer: returns the next message (ownership
// passes) or null, with its message stream id and timestamp.
using SourceFn = MediaMessage* (*)(void* data, int32_t param, int32_t* streamId, uint32_t* timestamp);

uint32_t clockNow(ClockFn clock, void* data);

// Events the reader raises; the owner's handler returns whether it accepted.
enum ChunkEventCode : int {
  kSendAcknowledgement = 1,     // message: new 4-byte ack (owner takes it when it accepts)
  kAcknowledgementReceived = 2, // message: the Acknowledgement (the reader keeps it)
  kHandshakeRejected = 3,
  kUserControl = 5,             // message: the User Control message (the reader keeps it)
  kVersionCheck = 6,            // value: the server's version byte
  kFirstBlockReceived = 7,      // block: 1536 bytes, value: elapsed milliseconds
  kSecondBlockReceived = 8,     // block: 1536 bytes
  kPeerBandwidth = 9,           // message: the Set Peer Bandwidth (the reader keeps it)
  kWindowSize = 10,             // value: the new window
};

struct ChunkEvent {
  int code = 0;
  MediaMessage* message = nullptr;
  const uint8_t* block = nullptr;
  uint32_t value = 0;
};

using EventFn = bool (*)(void* data, const ChunkEvent& event);

inline constexpr int32_t kHandshakeBlockSize = 1536;
inline constexpr int32_t kDefaultChunkSize = 128;
inline constexpr uint32_t kDefaultWindow = 250000;
inline constexpr int32_t kControlChunkStream = 2;
// Chunk stream ids the three basic header forms can carry: 2 .. 65,599.
inline constexpr int32_t kMaxChunkStreamId = 65599;

// Protocol control message types (all on chunk stream 2).
enum ControlType : uint8_t {
  kSetChunkSize = 1,
  kAbortMessage = 2,
  kAcknowledgement = 3,
  kUserControlMessage = 4,
  kWindowAckSize = 5,
  kSetPeerBandwidth = 6,
};

// One chunk stream of a reader or a writer (each side keeps its own).
struct ChunkStreamState {
  ChunkStreamState() = default;
  ~ChunkStreamState() { MediaMessage::safeRelease(message); }
  ChunkStreamState(const ChunkStreamState&) = delete;
  ChunkStreamState& operator=(const ChunkStreamState&) = delete;

  void setSource(SourceFn fn, void* data) {
    source = fn;
    sourceData = data;
  }
  // Calls the source; marks the stream drained when it gives nothing.
  MediaMessage* fetchMessage();
  void setDrained();
  void clearDrained();
  bool isDrained();

  // The 24-bit timestamp field of headerImage, or extendedTimestamp when
  // that field is 0xFFFFFF.
  uint32_t timestampValue() const;
  uint32_t imageTimestampField() const {
    return uint32_t(headerImage[0]) << 16 | uint32_t(headerImage[1]) << 8 | headerImage[2];
  }
  uint32_t imageLength() const {
    return uint32_t(headerImage[3]) << 16 | uint32_t(headerImage[4]) << 8 | headerImage[5];
  }
  uint8_t imageType() const { return headerImage[6]; }
  uint32_t imageStreamId() const {
    return uint32_t(headerImage[7]) | uint32_t(headerImage[8]) << 8 | uint32_t(headerImage[9]) << 16 |
           uint32_t(headerImage[10]) << 24;
  }

  // Writer side.
  SourceFn source = nullptr;
  void* sourceData = nullptr;
  int32_t sourceParam = 0;
  uint32_t weight = 1;
  int32_t counter = 0;
  bool skip = false;
  bool closed = false;
  bool drained = false;
  TMutex mutex;  // guards drained

  MediaMessage* message = nullptr;  // in progress
  int32_t messageStreamId = 0;
  uint32_t messageTimestamp = 0;
  int32_t done = 0;
  int32_t chunkStreamId = 0;
  uint32_t runningTimestamp = 0;
  // Timestamp or delta (3, BE), length (3, BE), type (1), stream id (4, LE).
  uint8_t headerImage[11] = {};
  uint8_t extendedTimestamp[4] = {};
};

inline uint32_t readBE32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
inline void writeBE32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}

}  // namespace tq::rtmp
