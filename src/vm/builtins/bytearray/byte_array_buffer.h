// The storage record of a byte array and the counted reference to it.
//
// Every pointer and size of the record sits beside a check copy scrambled
// with a process cookie; every read compares the two and a mismatch ends the
// process at once (a stray write into the record must not become a wild
// read or write of the bytes). The reference to the record is stored XOR-ed
// with a second cookie. The cookies are words of the process's guard block
// (gc/lists/list_guard.h) other than the lists' own.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "gc/lists/list_guard.h"
#include "platform/port/port.h"
#include "vm/exec/workers/shared_ref_counted.h"

namespace tq {

// Ends the process: no message, no unwinding.
[[noreturn]] void failIntegrityCheck();

namespace bytearray_cookies {
// Words of the guard block no other guard uses (lists: the list cookie and
// words 8-9; domain memory: 101-105). Inline: every guarded read uses them.
inline uint64_t pointerCookie() { return (uint64_t(guardCookie(201)) << 32) | guardCookie(202); }
inline uint32_t checkCookie() { return guardCookie(203); }
}  // namespace bytearray_cookies

// The largest capacity and length; a request of this plus one or more is
// out of memory.
inline constexpr uint32_t kMaxByteArrayCapacity = 0xFFFFDFFFu;

// Data blocks: the fixed-size allocator, zero-filled, null on failure.
// wholeWrite: the caller fills the whole block at once (its pages are then
// mapped together, not one fault at a time).
uint8_t* allocateByteArrayData(uint32_t size, bool wholeWrite = false);
void freeByteArrayData(uint8_t* block);

class ByteArrayBuffer final : public SharedRefCounted {
 public:
  // A new empty record with a count of 0 (the caller retains). Failure to
  // get the record is the collector's heap-inconsistency abort.
  static ByteArrayBuffer* allocate();

  uint8_t* data() const {
    uint64_t d = reinterpret_cast<uint64_t>(data_);
    if ((uint32_t(d) ^ uint32_t(d >> 32) ^ bytearray_cookies::checkCookie()) != dataCheck_) failIntegrityCheck();
    return data_;
  }
  uint32_t capacity() const { return checked(capacity_, capacityCheck_); }
  bool copyOnWrite() const { return checked(copyOnWrite_, copyOnWriteCheck_) != 0; }
  uint32_t length() const {
    SpinLockGuard g(lengthLock_);
    return checked(length_, lengthCheck_);
  }
  // Without the lock: for a record only one thread can reach (an array
  // that is not shareable and so never handed to another worker).
  uint32_t lengthUnshared() const { return checked(length_, lengthCheck_); }
  void setLength(uint32_t length) {
    SpinLockGuard g(lengthLock_);
    length_ = length;
    lengthCheck_ = length ^ bytearray_cookies::checkCookie();
  }
  // A write of [from, to) that leaves no gap (from at or before the
  // length): the length becomes at least `to`, the old one in *oldLength,
  // under one lock. False (nothing changed) when from lies beyond the length.
  bool extendLength(uint32_t from, uint32_t to, uint32_t* oldLength, bool shared) {
    if (shared) lengthLock_.lock();
    const bool done = extendLengthLocked(from, to, oldLength);
    if (shared) lengthLock_.unlock();
    return done;
  }
  // Writes all four fields with their check copies.
  void assign(uint8_t* data, uint32_t capacity, uint32_t length, bool copyOnWrite);
  // The block with its capacity and no copy-on-write flag, length unchanged.
  void setBlock(uint8_t* data, uint32_t capacity) { assign(data, capacity, length(), false); }

  // A block this record no longer uses. One of a record shared by workers
  // stays readable until every core has refreshed its views past the change
  // (another worker's domain memory may show it until then), or until the
  // record goes (vm/core/domains/shared_blocks.h).
  void retireBlock(uint8_t* block);

  // Counts the changes of the block or the length made while the record was
  // shared; each worker's array compares it with the last it told its
  // domain memory of (a change also bumps the process-wide generation the
  // cores watch, domain_env.h).
  uint64_t generation() const { return generation_.load(std::memory_order_acquire); }
  void bumpGeneration();
  // Retired blocks not yet freed.
  size_t retiredCount() const;

  // Tests reach the raw fields to show the guard.
  uint32_t* rawLengthForTest() { return &length_; }

 protected:
  void destroy() override;

 private:
  ByteArrayBuffer();
  ~ByteArrayBuffer() override = default;
  bool extendLengthLocked(uint32_t from, uint32_t to, uint32_t* oldLength) {
    const uint32_t length = checked(length_, lengthCheck_);
    if (from > length) return false;
    *oldLength = length;
    if (to > length) {
      length_ = to;
      lengthCheck_ = to ^ bytearray_cookies::checkCookie();
    }
    return true;
  }
  static uint32_t checked(uint32_t value, uint32_t check) {
    if ((value ^ bytearray_cookies::checkCookie()) != check) failIntegrityCheck();
    return value;
  }

  uint8_t* data_ = nullptr;
  uint32_t capacity_ = 0;
  uint32_t length_ = 0;
  uint32_t copyOnWrite_ = 0;
  uint32_t dataCheck_;
  uint32_t capacityCheck_;
  uint32_t lengthCheck_;
  uint32_t copyOnWriteCheck_;
  mutable SpinLock lengthLock_;
  std::atomic<uint64_t> generation_{0};
};

// One counted reference, stored XOR-ed with the pointer cookie (the word
// equal to the cookie is "none").
class ByteArrayBufferRef {
 public:
  ByteArrayBufferRef() : word_(bytearray_cookies::pointerCookie()) {}
  explicit ByteArrayBufferRef(ByteArrayBuffer* b) : ByteArrayBufferRef() { reset(b); }
  ByteArrayBufferRef(const ByteArrayBufferRef&) = delete;
  ByteArrayBufferRef& operator=(const ByteArrayBufferRef&) = delete;
  ~ByteArrayBufferRef() { reset(nullptr); }

  ByteArrayBuffer* get() const {
    return reinterpret_cast<ByteArrayBuffer*>(word_ ^ bytearray_cookies::pointerCookie());
  }
  ByteArrayBuffer* operator->() const { return get(); }
  // Retains the new record, stores it, then releases the old one.
  void reset(ByteArrayBuffer* b) {
    if (b) b->retain();
    ByteArrayBuffer* old = get();
    word_ = reinterpret_cast<uint64_t>(b) ^ bytearray_cookies::pointerCookie();
    if (old) old->release();
  }

 private:
  uint64_t word_;
};

}  // namespace tq
