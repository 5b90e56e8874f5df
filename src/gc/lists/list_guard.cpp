/*
 * Fills the random block behind the guard cookies and supplies the aborts for broken guards and
 * the limits on list lengths. A start-up call or the first cookie read leads through call_once to
 * the fill, which then publishes the block with a flag.
 */
#include "gc/lists/list_guard.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "gc/heap/page_heap.h"
#include "gc/lists/guarded.h"
#include "platform/port/port.h"

namespace tq {

namespace detail {
uint32_t gRandomPool[1024];
uint32_t gListCookie;
std::atomic<bool> gRandomPoolFilled{false};
}  // namespace detail

namespace {

std::once_flag gRandomPoolOnce;

bool systemRandomSource(void* buffer, size_t length) {
  if (readDevRandom(buffer, length)) return true;
  // No /dev/random (a sandbox): the same kernel generator, read directly.
  auto* p = static_cast<uint8_t*>(buffer);
  while (length > 0) {
    // May deliver fewer bytes than asked, so the loop advances by n, and it retries when a signal
    // interrupts.
    ssize_t n = getrandom(p, length, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

void fillRandomPool(RandomPoolSource source) {
  uint32_t block[1024];
  if (!source(block, sizeof block)) {
    std::fputs("fatal: the system random source failed; no guard cookies can be made\n", stderr);
    std::abort();
  }
  std::memcpy(detail::gRandomPool, block, sizeof block);
  detail::gListCookie = block[0];
  // Stored last, with release order, so a reader that sees the flag also sees the pool and the
  // list cookie.
  detail::gRandomPoolFilled.store(true, std::memory_order_release);
}

void initRandomPool() {
  std::call_once(gRandomPoolOnce, [] { fillRandomPool(systemRandomSource); });
}

uint64_t makeGuardCookie64() {
  return (uint64_t(guardCookie(8)) << 32) | guardCookie(9);
}

void listIntegrityFailure() {
  std::abort();
}
void dataListIntegrityFailure() {
  std::abort();
}

void checkListLength(uint64_t length) {
  if (length > kMaxListLength) gcAbortTooLarge();
}

uint32_t listGrowthFor(uint64_t minimum) {
  uint64_t n = minimum + minimum / 4;
  // Testing minimum as well catches a 64-bit sum that wrapped; a minimum of 100 passes and gives
  // 125.
  if (minimum > 0xFFFFFFFFu || n > 0xFFFFFFFFu) gcAbortTooLarge();
  return uint32_t(n);
}

}  // namespace tq
