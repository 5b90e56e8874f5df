/*
 * Wraps mmap, munmap and madvise so that address space is first reserved without access, then
 * committed and decommitted in place by mapping over it, and finally released. Reservations
 * without a given address start from a random hint, whose generator is shared state under a spin
 * lock. Failures come back as null or false, while populating reports nothing.
 */
#include "gc/heap/vm_memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "platform/port/port.h"

namespace tq {

namespace {

// Jenkins' small fast generator (32-bit).
struct SmallFastRng {
  uint32_t a, b, c, d;
  static uint32_t rot(uint32_t x, int k) { return (x << k) | (x >> (32 - k)); }
  uint32_t step() {
    uint32_t e = a - rot(b, 27);
    a = b ^ rot(c, 17);
    b = c + d;
    c = d + e;
    d = e + a;
    return d;
  }
};

SpinLock g_hintLock;
SmallFastRng g_hintRng;
bool g_hintSeeded = false;

}  // namespace

uintptr_t randomAddressHint() {
  // Covers both seeding and stepping, as each step rewrites all four generator words.
  SpinLockGuard guard(g_hintLock);
  if (!g_hintSeeded) {
    int onStack = 0;
    uint32_t seed = static_cast<uint32_t>(getpid()) ^
                    static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&onStack));
    g_hintRng = SmallFastRng{0xF1EA5EED, seed, seed, seed};
    // Stirs the seed through the state first, since b, c and d start out equal.
    for (int i = 0; i < 20; ++i) g_hintRng.step();
    g_hintSeeded = true;
  }
  // Clears the low 12 bits for page alignment and sets bit 36: a step of 0x12345678 gives
  // 0x1012345000.
  return (static_cast<uintptr_t>(g_hintRng.step()) & ~uintptr_t{0xFFF}) | uintptr_t{0x1000000000};
}

void* vmReserve(void* address, size_t bytes) {
  constexpr int kFlags = MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE;
  if (address != nullptr) {
    void* p = mmap(address, bytes, PROT_NONE, kFlags | MAP_FIXED_NOREPLACE, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    if (p != address) {  // a kernel that took the flag as a mere hint
      munmap(p, bytes);
      return nullptr;
    }
    return p;
  }
  void* p = mmap(reinterpret_cast<void*>(randomAddressHint()), bytes, PROT_NONE, kFlags, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}

bool vmCommit(void* address, size_t bytes) {
  // Only ever called inside a reservation of ours, so replacing the mapping
  // there is safe; it yields fresh zero pages.
  void* p =
      mmap(address, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
  // MAP_FAILED is never a page-aligned address, so this one comparison covers failure too.
  return p == address;
}

bool vmDecommit(void* address, size_t bytes) {
  // Maps over the range instead of unmapping it, so the addresses stay reserved while the old
  // contents are dropped.
  void* p = mmap(address, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED | MAP_NORESERVE,
                 -1, 0);
  return p == address;
}

void vmPopulate(void* address, size_t bytes) {
#if defined(MADV_POPULATE_WRITE)
  madvise(address, bytes, MADV_POPULATE_WRITE);
#else
  (void)address;
  (void)bytes;
#endif
}

bool vmRelease(void* address, size_t bytes) {
  return munmap(address, bytes) == 0;
}

uint64_t privateResidentPages() {
  FILE* f = std::fopen("/proc/self/smaps_rollup", "r");
  if (f == nullptr) return 0;
  char line[256];
  uint64_t kb = 0;
  while (std::fgets(line, sizeof line, f) != nullptr) {
    unsigned long long v = 0;
    if (std::sscanf(line, "Private_Clean: %llu kB", &v) == 1 ||
        std::sscanf(line, "Private_Dirty: %llu kB", &v) == 1) {
      kb += v;
    }
  }
  std::fclose(f);
  // Converts kB to 4096-byte pages: 12 kB gives 3.
  return kb * 1024 / 4096;
}

}  // namespace tq
