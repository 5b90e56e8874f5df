// Byte feeds, sinks and message sources shared by the chunk stream tests.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <vector>

#include "net/rtmp/chunk_reader.h"
#include "net/rtmp/chunk_writer.h"

namespace tq::rtmp::testing {

using Bytes = std::vector<uint8_t>;

// Input for a reader, delivered in pieces of at most `piece` bytes.
struct Feed {
  Bytes bytes;
  size_t pos = 0;
  int32_t piece = 1 << 30;
  int32_t overDeliver = 0;  // deliver this many bytes more than asked

  static int32_t read(void* data, uint8_t* dst, int32_t count, bool* more) {
    auto* f = static_cast<Feed*>(data);
    size_t left = f->bytes.size() - f->pos;
    auto n = int32_t(std::min<size_t>({left, size_t(count), size_t(f->piece)}));
    if (f->overDeliver && n > 0) {
      f->pos += size_t(n);
      *more = false;
      return n + f->overDeliver;
    }
    std::memcpy(dst, f->bytes.data() + f->pos, size_t(n));
    f->pos += size_t(n);
    *more = f->pos < f->bytes.size();
    return n;
  }
};

// Output of a writer, taking at most `piece` bytes per call.
struct Sink {
  Bytes bytes;
  int32_t piece = 1 << 30;
  static int32_t write(void* data, const uint8_t* b, int32_t count) {
    auto* s = static_cast<Sink*>(data);
    int32_t n = std::min(count, s->piece);
    s->bytes.insert(s->bytes.end(), b, b + n);
    return n;
  }
};

// A message source of queued messages with their stream ids and timestamps.
struct Source {
  struct Item {
    MediaMessage* message;
    int32_t streamId;
    uint32_t timestamp;
  };
  std::deque<Item> items;
  ~Source() {
    for (auto& i : items) i.message->release();
  }
  void add(uint8_t type, uint32_t length, uint32_t timestamp, int32_t streamId = 1, uint8_t fill = 0) {
    MediaMessage* m = MessageBuffer::create(length);
    m->setLength(length);
    for (uint32_t i = 0; i < length; ++i) m->data()[i] = uint8_t(fill + i * 7);
    m->setType(type);
    m->setTimestamp(timestamp);
    m->setStreamId(uint32_t(streamId));
    items.push_back({m, streamId, timestamp});
  }
  static MediaMessage* next(void* data, int32_t, int32_t* streamId, uint32_t* timestamp) {
    auto* s = static_cast<Source*>(data);
    if (s->items.empty()) return nullptr;
    Item i = s->items.front();
    s->items.pop_front();
    *streamId = i.streamId;
    *timestamp = i.timestamp;
    return i.message;
  }
};

// Records the reader's events; accepts everything, keeps acknowledgements.
struct EventLog {
  std::vector<ChunkEvent> events;
  std::vector<uint32_t> acks;
  static bool handle(void* data, const ChunkEvent& e) {
    auto* log = static_cast<EventLog*>(data);
    log->events.push_back(e);
    if (e.code == kSendAcknowledgement) {
      log->acks.push_back(readBE32(e.message->data()));
      e.message->release();
    }
    return true;
  }
  bool has(int code) const {
    return std::any_of(events.begin(), events.end(), [&](const ChunkEvent& e) { return e.code == code; });
  }
};

// The server's half of the handshake: version 3 and two blocks.
inline Bytes serverHandshake() {
  Bytes b(1 + 2 * kHandshakeBlockSize, 0x5A);
  b[0] = 3;
  return b;
}

// One chunk with the given basic header form and id, message header bytes
// and payload (no extended timestamp unless given).
inline void putBasic(Bytes& out, int form, int32_t id) {
  auto f = uint8_t(form << 6);
  if (id <= 63) {
    out.push_back(uint8_t(f | id));
  } else if (id <= 319) {
    out.push_back(f);
    out.push_back(uint8_t(id - 64));
  } else {
    out.push_back(uint8_t(f | 1));
    out.push_back(uint8_t((id - 64) % 256));
    out.push_back(uint8_t((id - 64) / 256));
  }
}
inline void put24(Bytes& out, uint32_t v) {
  out.push_back(uint8_t(v >> 16));
  out.push_back(uint8_t(v >> 8));
  out.push_back(uint8_t(v));
}
inline void put32(Bytes& out, uint32_t v) {
  out.push_back(uint8_t(v >> 24));
  out.push_back(uint8_t(v >> 16));
  out.push_back(uint8_t(v >> 8));
  out.push_back(uint8_t(v));
}
// A form-00 header: timestamp field, length, type, stream id (LE).
inline void putHeader0(Bytes& out, int32_t id, uint32_t tsField, uint32_t length, uint8_t type, uint32_t sid = 1) {
  putBasic(out, 0, id);
  put24(out, tsField);
  put24(out, length);
  out.push_back(type);
  for (int i = 0; i < 4; ++i) out.push_back(uint8_t(sid >> (8 * i)));
}
inline void putControl(Bytes& out, uint8_t type, uint32_t value) {
  putHeader0(out, kControlChunkStream, 0, 4, type, 0);
  put32(out, value);
}

// Runs the reader over the feed until it runs dry or stops; collects messages.
inline std::vector<MediaMessage*> readAll(ChunkReader& r) {
  std::vector<MediaMessage*> out;
  for (int idle = 0; idle < 3 && !r.stopped();) {
    bool more = false;
    MediaMessage* m = r.readMessage(&more);
    if (m)
      out.push_back(m);
    else
      ++idle;
  }
  return out;
}

inline void releaseAll(std::vector<MediaMessage*>& v) {
  for (auto* m : v) m->release();
  v.clear();
}

}  // namespace tq::rtmp::testing
