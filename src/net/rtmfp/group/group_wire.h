#pragma once
// Writing the numbers and options of group messages: a VLU, and an option
// (its length as a VLU, its type as a VLU, the value).
#include <cstddef>
#include <cstdint>

#include "net/rtmfp/support/vlu.h"
#include "net/rtmfp/session/instance.h"

namespace tq::rtmfp {

inline void putVlu(Bytes& out, uint64_t value) {
  uint8_t b[10];
  out.insert(out.end(), b, b + encodeVlu(value, b));
}

inline void putOption(Bytes& out, uint64_t type, const uint8_t* value, size_t length) {
  uint8_t t[10];
  const int tn = encodeVlu(type, t);
  putVlu(out, uint64_t(tn) + length);
  out.insert(out.end(), t, t + tn);
  if (length) out.insert(out.end(), value, value + length);
}

}  // namespace tq::rtmfp
