// Guarded list lengths: every list keeps its length a second time, XOR-ed
// with a process-wide cookie, and compares the two before each use. A
// mismatch means memory was overwritten; the process ends at once.
//
// The cookies are words of one process-wide 4096-byte block filled from the
// system random source. Cookies an attacker could predict would let a forged
// length pass its guard, so there is no weaker fallback: when the system
// source fails the process stops.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "gc/heap/page_heap.h"

namespace tq {

// Fills the cookie block from the system random source (the porting layer's
// reader, then the kernel's generator directly where there is no
// /dev/random) and keeps word 0 apart as the list cookie. The host calls it
// once at start-up, before it makes any guarded structure; later calls do
// nothing. A failing source ends the process with a message.
void initRandomPool();

// Fills the block from source, ending the process when source fails. Only
// initRandomPool and tests call it: refilling while guarded structures
// exist breaks every guard.
using RandomPoolSource = bool (*)(void* buffer, size_t length);
void fillRandomPool(RandomPoolSource source);

namespace detail {
extern uint32_t gListCookie;
extern std::atomic<bool> gRandomPoolFilled;
extern uint32_t gRandomPool[1024];
}  // namespace detail

// The cookie shared by all lists. A program that has not called
// initRandomPool (a test, a tool) gets the pool filled here on first use.
inline uint32_t listCookie() {
  if (!detail::gRandomPoolFilled.load(std::memory_order_acquire)) initRandomPool();
  return detail::gListCookie;
}
// The cookie as a list that holds storage reads it: making that storage
// wrote its guard through listCookie, so the pool is filled. A plain load,
// which lets a loop of reads keep the cookie in a register.
inline uint32_t liveListCookie() { return detail::gListCookie; }
// Words of the cookie block (index mod 1024).
inline uint32_t guardCookie(uint32_t index) {
  if (!detail::gRandomPoolFilled.load(std::memory_order_acquire)) initRandomPool();
  return detail::gRandomPool[index & 1023];
}

// End the process at once: no message, no unwinding.
[[noreturn]] void listIntegrityFailure();
[[noreturn]] void dataListIntegrityFailure();

// A length of 2^27 items or more takes the out-of-memory road.
constexpr uint32_t kMaxListLength = 0x7FFFFFF;
void checkListLength(uint64_t length);
// n + n / 4 in 32 bits; overflow takes the out-of-memory road.
uint32_t listGrowthFor(uint64_t minimum);

}  // namespace tq
