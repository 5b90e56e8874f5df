#include "gc/lists/list_guard.h"

#include <sys/random.h>

#include <cstdlib>
#include <mutex>

#include "gc/heap/page_heap.h"
#include "gc/lists/guarded.h"
#include "platform/port/port.h"

namespace tq {

namespace {
uint32_t gCookies[1024];

void fillCookies() {
  if (!readDevRandom(gCookies, sizeof gCookies)) {
    // No /dev/random (a sandbox): the kernel's generator, then the clock.
    ssize_t n = getrandom(gCookies, sizeof gCookies, 0);
    if (n != ssize_t(sizeof gCookies)) {
      uint64_t x = platformGetTicks() | 1;
      for (auto& c : gCookies) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        c = uint32_t(x >> 11);
      }
    }
  }
}
}  // namespace

uint32_t guardCookie(uint32_t index) {
  static std::once_flag once;
  std::call_once(once, fillCookies);
  return gCookies[index & 1023];
}

uint64_t makeGuardCookie64() {
  return (uint64_t(guardCookie(8)) << 32) | guardCookie(9);
}

uint32_t listCookie() {
  static const uint32_t cookie = guardCookie(0);
  return cookie;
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
  if (minimum > 0xFFFFFFFFu || n > 0xFFFFFFFFu) gcAbortTooLarge();
  return uint32_t(n);
}

}  // namespace tq
