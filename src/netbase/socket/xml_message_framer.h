// The message framing of an XML socket: each message is the bytes up to a
// zero byte. Bytes arrive in any chunking; complete messages are handed on
// in order and the unfinished tail is kept for the next chunk, up to a
// limit (a peer that never sends the zero byte cannot grow it without end).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace tq {

class XmlMessageFramer {
 public:
  // The longest unfinished message kept (the socket layer's message limit).
  static constexpr size_t kMessageLimit = size_t(16) << 20;

  explicit XmlMessageFramer(size_t limit = kMessageLimit) : limit_(limit) {}

  // Takes the next received bytes and calls `message(bytes, length)` for
  // every message they complete (the zero byte not included; the pointer
  // is valid during the call only). False once the unfinished message is
  // longer than the limit: the tail is dropped and the caller ends the
  // stream (messages completed before it in the same chunk were handed on).
  template <class OnMessage>
  bool feed(const uint8_t* data, size_t length, OnMessage&& message) {
    size_t start = 0;
    // memchr finds the zero bytes many at a time; a byte loop costs most
    // of a stream of short messages.
    for (const void* z; start < length && (z = std::memchr(data + start, 0, length - start));) {
      const size_t i = size_t(static_cast<const uint8_t*>(z) - data);
      if (tail_.empty()) {
        message(data + start, i - start);
      } else {
        tail_.insert(tail_.end(), data + start, data + i);
        message(tail_.data(), tail_.size());
        tail_.clear();
      }
      start = i + 1;
    }
    if (length - start > limit_ - tail_.size() && start < length) {
      tail_.clear();
      tail_.shrink_to_fit();
      return false;
    }
    tail_.insert(tail_.end(), data + start, data + length);
    return true;
  }

  // Bytes of the message not yet ended.
  size_t unfinished() const { return tail_.size(); }
  void reset() {
    tail_.clear();
    tail_.shrink_to_fit();
  }

 private:
  size_t limit_;
  std::vector<uint8_t> tail_;
};

}  // namespace tq
