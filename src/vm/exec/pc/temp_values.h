// pc::TempValues: a body's buffer of script values whose count is known
// only at run time (the arguments gathered for a call by name, the elements
// of an array being built), kept where the collector sees them.
//
//   pc::TempValues args(f, n + 1);
//   args[0] = receiver;
//   for (uint32_t i : f.loop(n)) args[i + 1] = ...;
//   pc::Value r = f.callByName("name"_n, int32_t(n), args.data());
//
// Up to 4000 bytes (500 values) the buffer is inside the object, on the
// machine stack the collector scans conservatively; a larger one is a block
// of the collector's scanned temporaries, which are released last in, first
// out. Every value starts undefined. The destructor releases the block on
// return and when an exception unwinds through the body alike, so a tryCatch
// that catches finds the scanned temporaries as they were when it began,
// with the TempValues made before it intact.
//
// Neither copyable nor movable: the values must stay where the collector
// looks for them. A TempValues is a local of a body, never a member of
// anything that outlives it. A buffer past 32 bits of bytes ends the
// process, as every scanned temporary does.
#pragma once

#include <cstdint>
#include <new>

#include "vm/exec/pc/value.h"

namespace tq::pc {

class Frame;

class TempValues {
 public:
  static constexpr uint32_t kInlineCount = 4000 / sizeof(Value);

  TempValues(Frame& f, uint32_t count) : size_(count) {
    Value* p = count <= kInlineCount ? reinterpret_cast<Value*>(inline_) : acquireScanned(f, count);
    for (uint32_t i = 0; i < count; ++i) ::new (static_cast<void*>(p + i)) Value();
    data_ = std::launder(p);
  }
  ~TempValues() {
    if (size_ > kInlineCount) releaseScanned();
  }
  TempValues(const TempValues&) = delete;
  TempValues& operator=(const TempValues&) = delete;

  uint32_t size() const { return size_; }
  // As a typed call's rest values.
  operator Rest() const { return Rest(data_, size_); }  // NOLINT(google-explicit-constructor)
  // For the calls that take their arguments as a Value array.
  Value* data() { return data_; }
  const Value* data() const { return data_; }
  Value& operator[](uint32_t i) {
    checkIndex(i);
    return data_[i];
  }
  const Value& operator[](uint32_t i) const {
    checkIndex(i);
    return data_[i];
  }

 private:
  // Out of line: a block of `count` values from the running core's scanned
  // temporaries, and its release.
  Value* acquireScanned(Frame& f, uint32_t count);
  void releaseScanned();
  [[noreturn]] static void indexOutOfRange(uint32_t i, uint32_t size);
  void checkIndex([[maybe_unused]] uint32_t i) const {
#ifndef NDEBUG
    if (i >= size_) indexOutOfRange(i, size_);
#endif
  }

  Value* data_;
  uint32_t size_;
  // The scanned block's release record (the collector's own scope type,
  // kept opaque so this header names no collector type).
  alignas(8) unsigned char scanned_[24];
  alignas(Value) unsigned char inline_[kInlineCount * sizeof(Value)];
};

}  // namespace tq::pc
