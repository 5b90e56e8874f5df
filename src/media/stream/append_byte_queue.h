// The bytes given to appendBytes that are not yet turned into tags: a
// segment the queue owns (the unconsumed tail of earlier calls) followed by
// the caller's bytes of the current call, which are consumed in place. Only
// what is left at the end of a call is copied, so a call that ends on a tag
// boundary keeps nothing.
#pragma once

#include <cstdint>

namespace tq::stream {

class AppendByteQueue {
 public:
  AppendByteQueue() = default;
  AppendByteQueue(const AppendByteQueue&) = delete;
  AppendByteQueue& operator=(const AppendByteQueue&) = delete;
  ~AppendByteQueue();

  // The caller's bytes for the duration of one call.
  void borrow(const uint8_t* data, uint32_t length);

  uint64_t available() const {
    return uint64_t(ownedLength_ - ownedPosition_) + (borrowedLength_ - borrowedPosition_);
  }
  // Copies n bytes without consuming; false (copying nothing) when fewer are
  // available.
  bool peek(uint8_t* out, uint32_t n) const;
  // peek, then consumes; with no destination it only skips.
  bool read(uint8_t* out, uint32_t n);
  // Keeps the unconsumed bytes in a new owned buffer (freeing it when none
  // are left); the borrowed segment is dropped. Called before the caller's
  // bytes go away.
  void compact();
  // Frees the owned buffer and forgets every segment.
  void clear();

  uint32_t ownedPosition() const { return ownedPosition_; }
  uint32_t borrowedPosition() const { return borrowedPosition_; }
  uint32_t ownedLength() const { return ownedLength_; }
  // Bytes consumed since the last reset; the position seek points report.
  uint64_t consumedTotal = 0;

 private:
  uint8_t* owned_ = nullptr;
  uint32_t ownedLength_ = 0;
  uint32_t ownedPosition_ = 0;
  const uint8_t* borrowed_ = nullptr;
  uint32_t borrowedLength_ = 0;
  uint32_t borrowedPosition_ = 0;
};

}  // namespace tq::stream
