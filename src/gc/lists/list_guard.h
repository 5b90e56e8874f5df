// Guarded list lengths: every list keeps its length a second time, XOR-ed
// with a process-wide cookie, and compares the two before each use. A
// mismatch means memory was overwritten; the process ends at once.
#pragma once

#include <cstdint>

#include "gc/heap/page_heap.h"

namespace tq {

// The cookie shared by all lists (a word of the process's random block,
// filled once from the system random source).
uint32_t listCookie();
// Words of the process-wide random block of guard cookies (index mod 1024).
uint32_t guardCookie(uint32_t index);

// End the process at once: no message, no unwinding.
[[noreturn]] void listIntegrityFailure();
[[noreturn]] void dataListIntegrityFailure();

// A length of 2^27 items or more takes the out-of-memory road.
constexpr uint32_t kMaxListLength = 0x7FFFFFF;
void checkListLength(uint64_t length);
// n + n / 4 in 32 bits; overflow takes the out-of-memory road.
uint32_t listGrowthFor(uint64_t minimum);

}  // namespace tq
