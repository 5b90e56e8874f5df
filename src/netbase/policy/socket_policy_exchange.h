// The byte side of fetching a socket policy file: the request the player
// writes once connected ("<policy-file-request/>" and a zero byte), the
// response gathered until the server sends a zero byte or closes, and the
// limits that keep a hostile or broken server from holding the load: at
// most 20480 bytes, a first element that must be "cross-domain-policy", and
// a time limit on every load (3 s for implicit loads; explicit loads by
// their own named limit, never without one, so a silent server cannot keep
// one of the two socket slots for ever).
//
// The connection itself belongs to the caller (the policy file manager,
// not built yet, over the platform's TCP connection); it feeds the events
// in and reads the verdict.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tq {

class SocketPolicyExchange {
 public:
  enum class State { kWaiting, kDone, kFailed, kTimedOut };
  enum FailureReason : int32_t { kNoReason = 0, kTooBig = 1, kNotPolicyFile = 2 };

  static constexpr size_t kMaxResponseBytes = 20480;
  static constexpr int32_t kImplicitLimitMs = 3000;
  static constexpr int32_t kDefaultExplicitLimitMs = 10000;

  // `limitMs` of 0 or less is taken as the implicit limit.
  explicit SocketPolicyExchange(int32_t limitMs = kImplicitLimitMs)
      : limitMs_(limitMs > 0 ? limitMs : kImplicitLimitMs) {}

  // The 23 request bytes, zero byte included.
  static const char* request(size_t* length);

  void start(int32_t nowMs) { startMs_ = nowMs; }
  State onData(const uint8_t* bytes, size_t length);
  // The server closed: what arrived is the response (nothing: failed).
  State onClosed();
  State onError();
  // Past the limit (31-bit wrap-around of the clock): timed out.
  State tick(int32_t nowMs);

  State state() const { return state_; }
  int32_t failureReason() const { return reason_; }
  const std::string& text() const { return text_; }

 private:
  State fail(int32_t reason);

  int32_t limitMs_;
  int32_t startMs_ = 0;
  State state_ = State::kWaiting;
  int32_t reason_ = kNoReason;
  size_t capacity_ = 0;
  bool prefixPassed_ = false;
  std::string text_;
};

}  // namespace tq
