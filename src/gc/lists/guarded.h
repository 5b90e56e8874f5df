// Guarded values: a size or pointer that must never be trusted after a stray
// write. Each is stored as its value and, beside it, the value XOR-ed with one
// process-wide 64-bit cookie; every read compares the two and a mismatch ends
// the process at once (no message, no unwinding), as the lists' lengths do.
// Images, pixel buffers and byte arrays keep their sizes and pixel pointers
// this way.
#pragma once

#include <cstdint>
#include <type_traits>

#include "platform/containers/native_memory.h"  // integrityFailureAbort

namespace tq {

// Two words of the process's guard-cookie block, fixed on first use.
uint64_t makeGuardCookie64();
inline uint64_t guardCookie64() {
  // Inline so that every guarded read costs a load and a compare, not a call.
  static const uint64_t cookie = makeGuardCookie64();
  return cookie;
}

template <class T>
class Guarded {
  static_assert(std::is_integral_v<T> || std::is_pointer_v<T>, "guard integers and pointers");
  static_assert(sizeof(T) <= 8, "at most 64 bits");

 public:
  Guarded() noexcept { clear(); }
  explicit Guarded(T v) noexcept { set(v); }
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  void set(T v) noexcept {
    value_ = v;
    copy_ = widen(v) ^ guardCookie64();
  }
  // A cleared value reads 0 (or null); its copy is the cookie itself.
  void clear() noexcept { set(T{}); }

  T get() const noexcept {
    if (copy_ != (widen(value_) ^ guardCookie64())) integrityFailureAbort();
    return value_;
  }

 private:
  // 32-bit values are widened (sign-extended when signed) before the XOR.
  static uint64_t widen(T v) noexcept {
    if constexpr (std::is_pointer_v<T>) {
      return reinterpret_cast<uintptr_t>(v);
    } else if constexpr (std::is_signed_v<T>) {
      return static_cast<uint64_t>(static_cast<int64_t>(v));
    } else {
      return static_cast<uint64_t>(v);
    }
  }

  T value_;
  uint64_t copy_;
};

}  // namespace tq
