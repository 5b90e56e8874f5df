#pragma once
// The WebSocket protocol (version 13) as bytes: the opening handshake texts
// of both sides, the frame writer and an incremental frame reader.
//
// The reader takes bytes in any chunking: a frame header cut across calls
// is kept until it is whole, control frames between the fragments of a
// message are reported on their own (a ping never joins a text), a close
// frame without a code reports 1005, and a frame or joined message over
// `kMaxMessage` stops the reader (the endpoint closes with 1009). A
// handshake text longer than `kMaxHandshake` fails the handshake.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tq::websocket {

constexpr uint64_t kMaxMessage = 16u << 20;
constexpr size_t kMaxHandshake = 16 * 1024;
constexpr int kNoStatusCode = 1005;
constexpr int kMessageTooBig = 1009;

enum Opcode : int { kContinuation = 0, kText = 1, kBinary = 2, kClose = 8, kPing = 9, kPong = 10 };

// A frame with FIN set; masked with `key` when `mask` (a client's frames).
std::vector<uint8_t> encodeFrame(int opcode, const uint8_t* payload, size_t count, bool mask, const uint8_t key[4]);
// Four or sixteen unpredictable bytes (mask keys, handshake keys).
void randomBytes(uint8_t* out, size_t count);
std::string base64(const uint8_t* data, size_t count);
// The Sec-WebSocket-Accept value for a key.
std::string acceptFor(const std::string& key);

struct Message {
  int opcode = 0;
  std::vector<uint8_t> payload;
  // Close frames: the code, or 1005 when the frame carried none.
  int closeCode = 0;
};

class FrameReader {
 public:
  enum class Status { kOk, kTooBig };
  // Appends every message the bytes complete to `out`. After kTooBig the
  // reader takes nothing more.
  Status feed(const uint8_t* data, size_t count, std::vector<Message>& out);
  bool failed() const { return failed_; }

 private:
  void finishFrame(std::vector<Message>& out);

  std::vector<uint8_t> header_;  // the current frame's header so far
  bool inFrame_ = false;
  bool fin_ = false;
  int opcode_ = 0;
  bool masked_ = false;
  uint8_t key_[4] = {};
  uint64_t remaining_ = 0;
  uint64_t offset_ = 0;
  std::vector<uint8_t> payload_;  // the current frame's unmasked payload
  // A message whose first frame had FIN clear, joined so far.
  bool fragmented_ = false;
  int fragmentOpcode_ = 0;
  std::vector<uint8_t> fragments_;
  bool failed_ = false;
};

// Collects a handshake text up to its blank line. `take` consumes bytes
// from `data` one at a time until the text ends with CR LF CR LF and
// answers how many it took; the rest belongs to the frames.
class HandshakeBuffer {
 public:
  size_t take(const uint8_t* data, size_t count);
  bool complete() const { return complete_; }
  // The text grew past kMaxHandshake without its blank line.
  bool overflowed() const { return overflowed_; }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
  bool complete_ = false;
  bool overflowed_ = false;
};

std::string clientRequest(const std::string& path, const std::string& host, const std::string& portText,
                          const std::string& key, const std::vector<std::string>& protocols);
// True when the server's answer accepts the client's request; `chosen`
// gets the protocol the server picked (one the client offered, or any
// when it offered none).
bool checkServerResponse(const std::string& text, const std::string& expectedAccept,
                         const std::vector<std::string>& offered, std::string& chosen);
// The server endpoint's answer to a client's request, or empty when the
// request is no WebSocket upgrade.
std::string serverResponse(const std::string& request, const std::string& protocol);

}  // namespace tq::websocket
