// Remote calls over HTTP: the request and answer envelopes of a remoting
// connection, and the seam that carries one request to its server.
//
// A connection collects the calls and headers script makes during a frame
// in one RemotingBatch; after the frame's script work the batch becomes one
// POST ("application/x-amf"). Headers stay with the batch and go with every
// later request. Envelope, all integers big-endian: version (u16), header
// count (u16), per header its name (u16 length and bytes), a must-understand
// byte, a u32 length and the AMF0 value; body count (u16), per body the
// target (the remote method), the response name ("/" and the transaction
// number, or "/" alone), a u32 length and the arguments as one AMF0 strict
// array. An answer has the same layout; its lengths are read and not
// trusted.
//
// Names are never cut: a name longer than a u16 length can hold would name
// another method, so such a call or header is refused and nothing is sent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "net/netconnection/command_value.h"

namespace tq::netconnection {

constexpr size_t kMaxRemotingNameBytes = 65535;
constexpr uint32_t kMaxRemotingBodies = 65535;
// An answer longer than this fails the call ("NetConnection.Call.Failed").
constexpr size_t kMaxRemotingAnswerBytes = size_t(64) << 20;

class RemotingBatch {
 public:
  explicit RemotingBatch(uint16_t version) : version_(version) {}
  uint16_t version() const { return version_; }

  // Appends a call; false (nothing added) when a name cannot be carried,
  // a value cannot be written or the batch holds the most bodies a request
  // can count.
  bool addCall(const std::string& target, const std::string& responseName, const std::vector<CommandValue>& args);
  // Replaces the first header of that name (any case) or appends it; a
  // null value removes it. False when the name is empty or cannot be
  // carried, or the value cannot be written (nothing changes).
  bool addHeader(const std::string& name, bool mustUnderstand, const CommandValue* value);

  size_t bodyCount() const { return bodies_.size(); }
  size_t headerCount() const { return headers_.size(); }
  // The request of the headers and every queued body; the bodies are gone
  // afterwards, the headers stay.
  std::vector<uint8_t> takeRequest();
  // Drops the queued bodies (a request that could not be sent).
  void dropBodies() { bodies_.clear(); }

 private:
  struct Header {
    std::string name;
    std::vector<uint8_t> encoded;  // name, must-understand byte, length, value
  };
  uint16_t version_;
  std::vector<Header> headers_;
  std::vector<std::vector<uint8_t>> bodies_;
};

struct RemotingEntry {
  std::string name;  // a header's name, a body's target
  bool mustUnderstand = false;
  CommandValue value;
};

struct RemotingAnswer {
  enum Failure : uint8_t {
    kNone,
    kTooShort,          // six bytes or fewer: ignored
    kBadVersion,        // a version above the connection's encoding
    kHeaderUnreadable,  // delivery stops after the headers read
    kUnderFlow,         // a body could not be read: the rest are skipped
  };
  uint16_t version = 0;
  std::vector<RemotingEntry> headers;
  std::vector<RemotingEntry> bodies;  // those read before any failure
  Failure failure = kNone;
};

RemotingAnswer readRemotingAnswer(const uint8_t* data, size_t length, uint16_t maxVersion);

// A body's response name: "/" and the transaction number, or "/" alone.
std::string remotingResponseName(int32_t transaction);
// The transaction number of a target "/N/onResult" (N decimal, nonzero)
// and the method after the last "/"; 0 when the target has no such number.
int32_t remotingTransaction(const std::string& target, std::string* method);

// What one POST came back with.
struct RemotingReply {
  bool transferred = false;  // a whole response arrived
  int32_t status = 0;        // the HTTP status; 0 when none was heard
  bool tooLong = false;      // over kMaxRemotingAnswerBytes
  std::string bytes;
};

// Carries a request to the server; the player's URL loading fills it.
class RemotingPoster {
 public:
  virtual ~RemotingPoster() = default;
  // Starts a POST of `body` to `url`; `done` runs on the player thread once,
  // never inside this call. False when the request could not be started
  // (`done` never runs).
  virtual bool post(const std::string& url, std::vector<uint8_t> body, double idleTimeoutMs,
                    std::function<void(const RemotingReply&)> done) = 0;
};

}  // namespace tq::netconnection
