#include "vm/core/values/random_state.h"

#include "platform/port/port.h"

namespace tq {

namespace {

// The low bits of the monotonic tick counter; only they matter, as a seed.
uint32_t tickCounterLowBits() { return static_cast<uint32_t>(platformGetTicks()); }

// Arithmetic shift right of a 32-bit word read as signed.
uint32_t arithmeticShiftRight(uint32_t v, int n) {
  return static_cast<uint32_t>(static_cast<int32_t>(v) >> n);
}

}  // namespace

void RandomState::seed() {
  seedWith(tickCounterLowBits());
}

void RandomState::seedWith(uint32_t value) {
  current = value ? value : 1;
  feedback = kFeedback;
}

int32_t RandomState::next() {
  if (current == 0) seed();
  uint32_t old = current;
  uint32_t v = old >> 1;
  if (old & 1) v ^= feedback;
  current = v;

  // Integer noise scramble, all in wrapping 32-bit arithmetic.
  uint32_t a = v * 71u;
  uint32_t b = (a ^ (a << 13)) - arithmeticShiftRight(a, 21);
  uint32_t c = ((b * b * 15731u + 789221u) * b + 1376312589u) & 0x7FFFFFFFu;
  uint32_t d = c + b;
  return static_cast<int32_t>(((d ^ (d << 13)) - arithmeticShiftRight(d, 21)) & 0x7FFFFFFFu);
}

int32_t RandomState::nextBelow(int32_t n) {
  if (n <= 0) return 0;
  return static_cast<int32_t>(static_cast<uint32_t>(next()) % static_cast<uint32_t>(n));
}

double RandomState::nextDouble() {
  return next() * (1.0 / 2147483648.0);
}

}  // namespace tq
