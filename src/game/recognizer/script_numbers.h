#pragma once
// Numbers as the worker's script forms them.
#include <cmath>
#include <cstdint>

namespace tq::recognizer {

// The script's int(): truncation toward zero, modulo 2^32, and 0 for NaN
// and the infinities.
inline int32_t toInt32(double v) {
  if (!std::isfinite(v)) return 0;
  if (v > -2147483649.0 && v < 2147483648.0) return static_cast<int32_t>(v);
  const double m = std::fmod(std::trunc(v), 4294967296.0);
  const double u = m < 0 ? m + 4294967296.0 : m;
  return static_cast<int32_t>(static_cast<uint32_t>(u));
}

}  // namespace tq::recognizer
