// The remote debugger's wire format. The stream is a sequence of messages,
// each a uint32 payload length, a uint32 message type and the payload; all
// integers little-endian, a double as its eight bytes little-endian (low
// word first), a text as its bytes and one zero byte (an absent text is the
// zero byte alone), a location as one uint32 (module | line << 16) or, in
// wide-line mode, two (module, then line).
//
// Reading is forgiving as the peer expects: a field beyond the end of the
// payload reads as 0 (a text as absent) and marks the message short, and so
// does everything after it. The reassembler cuts the received bytes into
// whole messages; a length above `kMaxPayloadBytes` breaks the stream (the
// connection is then closed by its owner) instead of waiting for, and
// buffering, gigabytes a peer announced.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tq {

namespace debugwire {
// Sent before a message of another session than the previous one.
constexpr uint32_t kSessionSwitch = 62;
// From the debugger: route this and later messages to a session.
constexpr uint32_t kActivateSession = 54;
constexpr size_t kHeaderBytes = 8;
constexpr uint32_t kMaxPayloadBytes = 16u << 20;
}  // namespace debugwire

// Builds one message: `begin` (type), fields, then `finish` fills in the
// length word. The buffer grows to twice its use plus the request plus
// 8 KB, starting at 1 KB.
class DebugMessageWriter {
 public:
  DebugMessageWriter() { bytes_.reserve(1024); }
  void begin(uint32_t type);
  void u8(uint8_t v) { put(&v, 1); }
  void u16(uint16_t v);
  void u32(uint32_t v);
  void u64(uint64_t v);
  void f64(double v);
  // Null is the absent text (one zero byte).
  void text(const char* s);
  void text(const std::string& s) { text(s.c_str()); }
  void location(uint32_t module, uint32_t line, bool wide);
  void bytes(const uint8_t* p, size_t n) { put(p, n); }
  // The message's length word; answers the whole message.
  const std::vector<uint8_t>& finish();
  void clear() { bytes_.clear(); }
  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  void put(const void* p, size_t n);
  std::vector<uint8_t> bytes_;
};

// Reads one message's payload in order.
class DebugMessageReader {
 public:
  DebugMessageReader(const uint8_t* payload, size_t size, bool wideLines = false)
      : p_(payload), size_(size), wide_(wideLines) {}
  uint8_t u8();
  uint16_t u16();
  uint32_t u32();
  uint64_t u64();
  double f64();
  // Absent (and short) texts read as an empty text with `present` false.
  std::string text(bool* present = nullptr);
  void location(uint32_t* module, uint32_t* line);
  bool isShort() const { return short_; }
  size_t remaining() const { return short_ ? 0 : size_ - at_; }

 private:
  bool take(void* out, size_t n);
  const uint8_t* p_;
  size_t size_;
  size_t at_ = 0;
  bool wide_;
  bool short_ = false;
};

// One whole message off the wire: its type and payload.
struct DebugWireMessage {
  uint32_t type = 0;
  std::vector<uint8_t> payload;
};

// Cuts received bytes into messages, in order, however the reads split them.
class DebugStreamAssembler {
 public:
  // Answers false once the stream is broken (nothing more is cut from it).
  bool append(const uint8_t* bytes, size_t count, const std::function<void(DebugWireMessage&&)>& deliver);
  bool broken() const { return broken_; }
  size_t buffered() const { return buffer_.size() - start_; }
  void reset() {
    buffer_.clear();
    start_ = 0;
    broken_ = false;
  }

 private:
  std::vector<uint8_t> buffer_;
  size_t start_ = 0;
  bool broken_ = false;
};

// The {4, 62, id} message that names the session of the messages after it.
std::vector<uint8_t> debugSessionSwitchMessage(uint32_t sessionId);

}  // namespace tq
