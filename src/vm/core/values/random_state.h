// The virtual machine's own pseudo-random generator: behind Math.random and
// Number.random and the random eviction of the bounded caches. Not a source
// of secure randomness (that is the platform's random-bytes service).
//
// A 31-bit linear feedback shift register whose output is passed through an
// integer noise function. The whole sequence is fixed by the seed, which
// tests use to make it repeatable.
#pragma once

#include <cstdint>

namespace tq {

struct RandomState {
  static constexpr uint32_t kFeedback = 0x48000000u;

  uint32_t current = 0;  // the shift register; 0 means not yet seeded
  uint32_t feedback = 0;

  // Seeds from the low 32 bits of the monotonic tick counter. A reading
  // whose low bits are all zero is replaced by 1: a zero register would
  // never move.
  void seed();
  // Seeds with a given register value (0 is replaced by 1, as above).
  void seedWith(uint32_t value);

  // The next 31-bit value; seeds first when not yet seeded.
  int32_t next();
  // A value in [0, n): 0 without advancing when n <= 0.
  int32_t nextBelow(int32_t n);
  // next() x 2^-31: a double in [0, 1).
  double nextDouble();
};

}  // namespace tq
