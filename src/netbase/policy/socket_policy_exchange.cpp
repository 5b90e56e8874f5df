/*
 * Gathers a socket policy response piece by piece and settles on one final state. Data, close,
 * error and clock events act only while the state is waiting, so late events change nothing.
 * Failure and time-out both drop the gathered text; only a done exchange leaves a response to use.
 */
#include "netbase/policy/socket_policy_exchange.h"

#include <cstring>

#include "netbase/policy/policy_file.h"

namespace tq {

const char* SocketPolicyExchange::request(size_t* length) {
  static const char kRequest[] = "<policy-file-request/>";
  if (length) *length = sizeof kRequest;  // with its zero byte
  return kRequest;
}

SocketPolicyExchange::State SocketPolicyExchange::fail(int32_t reason) {
  state_ = State::kFailed;
  reason_ = reason;
  text_.clear();
  return state_;
}

SocketPolicyExchange::State SocketPolicyExchange::onData(const uint8_t* bytes, size_t length) {
  if (state_ != State::kWaiting || length == 0) return state_;
  const void* zero = std::memchr(bytes, 0, length);
  const size_t take = zero ? size_t(static_cast<const uint8_t*>(zero) - bytes) : length;
  // The extra 1 counts a terminating zero. A first piece of 10 bytes needs 11, which rounds up to
  // a capacity of 1000.
  if (text_.size() + take + 1 > capacity_) {
    // Room grows in 1000-byte steps, and never past the limit.
    if (capacity_ + take > kMaxResponseBytes) return fail(kTooBig);
    const size_t need = text_.size() + take + 1 - capacity_;
    capacity_ += (need + 999) / 1000 * 1000;
  }
  text_.append(reinterpret_cast<const char*>(bytes), take);
  // The prefix may arrive split, so the whole text is tested again after each piece until the
  // verdict turns positive; 0 means still undecided.
  if (!prefixPassed_) {
    const int verdict = policyFilePrefixState(text_.c_str());
    if (verdict < 0) return fail(kNotPolicyFile);
    prefixPassed_ = verdict > 0;
  }
  // A zero byte ends the response; one that ends it before any text is no
  // answer, like a close with nothing sent.
  if (zero) {
    if (text_.empty()) return fail(kNoReason);
    state_ = State::kDone;
  }
  return state_;
}

SocketPolicyExchange::State SocketPolicyExchange::onClosed() {
  if (state_ != State::kWaiting) return state_;
  if (text_.empty()) return fail(kNoReason);
  state_ = State::kDone;
  return state_;
}

SocketPolicyExchange::State SocketPolicyExchange::onError() {
  if (state_ != State::kWaiting) return state_;
  return fail(kNoReason);
}

SocketPolicyExchange::State SocketPolicyExchange::tick(int32_t nowMs) {
  if (state_ != State::kWaiting) return state_;
  // Unsigned subtraction avoids signed overflow, and the mask also suits clocks that wrap from
  // 2147483647 to 0, where the elapsed time is 1.
  const int32_t elapsed = int32_t((uint32_t(nowMs) - uint32_t(startMs_)) & 0x7fffffffu);
  if (elapsed >= limitMs_) {
    state_ = State::kTimedOut;
    text_.clear();
  }
  return state_;
}

}  // namespace tq
