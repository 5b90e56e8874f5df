// Runtime self-check: exercises each layer that exists so far, bottom up, and
// prints what it did. It is not the game; the application launcher replaces it
// once the player can run a movie. This file holds the memory floor and the
// order of the run; the other layers' checks are in the selfcheck_*.cpp files.
#include <cstdio>
#include <string>
#include <cstring>
#include <thread>

#include "app/selfcheck.h"
#include "gc/fixed/entry_guard.h"
#include "gc/fixed/fixed_malloc.h"
#include "gc/fixed/mem_protect.h"
#include "gc/heap/enter_frame.h"
#include "gc/heap/page_heap.h"
#include "gc/lists/list_guard.h"
#include "platform/port/port.h"
#include "platform/sync/critical_section.h"

namespace tq::selfcheck {

namespace {
// A plain int with no lock, so check() belongs on the main thread. Where outOfMemory() uses a
// second thread, that thread only sets a flag, and the flag is checked after the join.
int g_failures = 0;
}  // namespace

// A failed check is counted and the run goes on. A caller whose next lines depend on the tested
// condition has to return by itself.
void check(bool ok, const char* what) {
  std::printf("  [%s] %s\n", ok ? "ok" : "FAILED", what);
  if (!ok) ++g_failures;
}

void section(const char* name) {
  std::printf("%s\n", name);
}

int failures() {
  return g_failures;
}

}  // namespace tq::selfcheck

namespace {

using tq::selfcheck::check;
using tq::selfcheck::section;

// Needs a live process heap, so it cannot be used once outOfMemory() has run: processHeap() is
// expected to be null from then on.
void printHeap(const char* when) {
  tq::CollectorHeap* h = tq::processHeap();
  std::printf("  heap %s: committed %llu pages, in use %llu pages, dedicated %llu pages\n", when,
              static_cast<unsigned long long>(h->committedPages()),
              static_cast<unsigned long long>(h->pagesInUse()),
              static_cast<unsigned long long>(h->dedicatedPages()));
}

void pageHeap() {
  section("page heap");
  printHeap("after start");
  tq::CollectorHeap* h = tq::processHeap();
  void* one = tq::heapAllocBlock(1, tq::kHeapExpand | tq::kHeapZero);
  void* eight = tq::heapAllocBlock(8, tq::kHeapExpand, 8);
  void* big = tq::heapAllocBlock(300, tq::kHeapExpand);
  check(one && eight && big, "blocks of 1, 8 (aligned to 8) and 300 pages allocated");
  check(reinterpret_cast<uintptr_t>(eight) % (8 * tq::kPageBytes) == 0, "8-page block aligned");
  // The count covers the whole heap, so the exact 300 holds only while no other block has a region
  // of its own. Code that keeps such a block alive before this check would break it.
  check(h->dedicatedPages() == 300, "the 300-page block has a region of its own");
  printHeap("with the blocks");
  // The page was asked for zeroed, so it is dirtied before it is freed. Otherwise the zero test
  // below could pass on a page that had simply never been written.
  std::memset(one, 0xEE, tq::kPageBytes);
  tq::heapFreeBlock(one);
  tq::heapFreeBlock(eight);
  tq::heapFreeBlock(big);
  // Asked for without kHeapZero, so a zero byte here comes from how the heap treats freed pages
  // and not from the flag.
  void* again = tq::heapAllocBlock(1, tq::kHeapExpand);
  check(static_cast<unsigned char*>(again)[0] == 0,
        "a freed page reads zero when handed out again");
  tq::heapFreeBlock(again);
  printHeap("after freeing");
}

void enterFrameWithLock() {
  section("enter frame and lock");
  tq::TMutex mutex;
  // Starts false and is set only inside the callback, so a callback that ends early fails the
  // check after the guard.
  bool counted = false;
  tq::EntryResult r = tq::entryGuard([&] {
    // Two holds by one thread: the locker takes the first and enter() the second. The explicit
    // leave() brings the count from 2 to 1, and the locker's destructor brings it to 0 as the
    // callback returns, which is what the last check reads.
    tq::MutexLocker hold(mutex);
    mutex.enter();
    counted = mutex.section()->holdCount() == 2 &&
              tq::EnterFrame::current()->registrations() == mutex.section();
    mutex.leave();
  });
  check(r == tq::EntryResult::kCompleted, "callback ran inside the entry guard");
  check(counted, "the lock counted two holds and registered with the frame once");
  check(mutex.section()->holdCount() == 0 && mutex.section()->abortFrame() == nullptr,
        "the lock is released and unregistered after the guard");
}

void fixedMalloc() {
  section("fixed allocator");
  tq::FixedMalloc* fm = tq::FixedMalloc::instance();
  const size_t sizes[] = {0, 24, 200, 2016, 2017, 20000};
  void* blocks[sizeof sizes / sizeof sizes[0]];
  for (size_t i = 0; i < sizeof sizes / sizeof sizes[0]; ++i) {
    blocks[i] = tq::fixedAlloc(sizes[i]);
    // The label is worked out here from the requested size and kFixedMaxSmall; only the byte count
    // after it is the allocator's own answer.
    std::printf("  %5zu bytes -> %s of %zu bytes\n", sizes[i],
                sizes[i] > tq::kFixedMaxSmall ? "whole pages" : "size-class item",
                fm->blockSize(blocks[i]));
  }
  std::printf("  in use: %llu bytes\n", static_cast<unsigned long long>(fm->totalSize()));
  for (void* b : blocks) tq::fixedFree(b);
  // Zero is a total for the whole allocator, so nothing else in the process may hold fixed memory
  // at this point. protectionScope() relies on the same baseline.
  check(fm->totalSize() == 0, "every block given back");
}

void protectionScope() {
  section("memory-protection scope");
  tq::FixedMalloc* fm = tq::FixedMalloc::instance();
  tq::entryGuard([&] {
    auto* p = static_cast<char*>(tq::fixedAlloc(64));
    std::strcpy(p, "still here");
    tq::fixedFree(p);
    // Expects exactly one, so any other free added earlier in this callback would change the
    // count.
    check(tq::memProtectDeferredCount() == 1, "a free inside the scope is deferred");
    tq::memProtectSweep();
    // An empty asm that takes p as input, so the pointer's value must still be at hand after the
    // sweep. The memory clobber makes the comparison below read the block again instead of relying
    // on what strcpy is known to have written.
    asm volatile("" ::"r"(p) : "memory");
    check(std::strcmp(p, "still here") == 0, "the block a local points to survives a sweep");
  });
  // The block is given back when the guard ends, not at fixedFree(), so this total can only be
  // read out here.
  check(fm->totalSize() == 0, "leaving the scope freed the deferred block");
}

// The heap's own report of the abort below, shown as what it is: the
// expected outcome of this check, not a failure of the run.
void expectedAbortLine(const char* text) {
  std::printf("  expected, this check's own abort: %s", text);
}

void outOfMemory() {
  section("out-of-memory abort (the heap is lowered to its current size)");
  tq::setLogHook(expectedAbortLine);
  tq::CollectorHeap* h = tq::processHeap();
  // With the limit equal to what is already committed, the heap cannot grow, and a request for
  // that many pages must fail.
  h->config().heapLimit = h->committedPages();
  tq::PlainCriticalSection lock;
  bool blockedThreadRan = false;
  // Declared outside the callback, like the flag and the lock, because the abort leaves the
  // callback early and the thread still has to be joined afterwards.
  std::thread blocked;
  tq::EntryResult r = tq::entryGuard([&] {
    // Held twice before the thread starts, so the thread cannot get in until both holds are gone.
    lock.enter();
    lock.enter();
    blocked = std::thread([&] {
      lock.enter();
      blockedThreadRan = true;
      lock.leave();
    });
    // More pages than the heap holds: nothing can serve it.
    tq::heapAllocBlock(h->committedPages(), tq::kHeapExpand);
    std::printf("  not reached\n");
    // The abort skips these two calls, so the thread gets the lock only if leaving the guard
    // releases both holds. They matter if the allocation returns after all: without them the join
    // below would never end.
    lock.leave();
    lock.leave();
  });
  // Returns only once the thread has had the lock, which also makes the plain bool
  // blockedThreadRan readable without a race.
  blocked.join();
  tq::setLogHook(nullptr);
  check(r == tq::EntryResult::kAborted, "the guard caught the abort");
  check(blockedThreadRan, "the lock held twice was released; a waiting thread got it");
  check(tq::processHeap() == nullptr, "the aborted heap was destroyed when its last frame left");
  check(tq::entryGuard([] {}) == tq::EntryResult::kRefused, "further entry is refused");
}

}  // namespace

int main(int argc, char** argv) {
  // It takes no arguments: anything given is a mistake, said as one.
  if (argc > 1) {
    const std::string a = argv[1];
    if (a == "--help" || a == "-h") {
      std::printf("usage: tq-selfcheck\nRuns the runtime's layers once and prints what each did.\n");
      return 0;
    }
    // A lone "-" counts as an unexpected argument, while "-x" is an unknown option. Bad usage
    // exits with 2, which keeps it apart from the 1 of a failed check.
    std::fprintf(stderr, "tq-selfcheck: %s '%s'\nusage: tq-selfcheck\n",
                 a.size() > 1 && a[0] == '-' ? "unknown option" : "unexpected argument", a.c_str());
    return 2;
  }
  // Line buffering even when the output goes to a pipe or file, so the lines already printed are
  // not lost if a later check crashes.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::printf(
      "tq runtime self-check (platform, memory, collector, script core, movie files, player "
      "globals, pixels and the software rasterizer; no game yet)\n");
  // The guard cookies come first: every guarded structure depends on them.
  tq::initRandomPool();
  tq::entryLockInit();
  tq::HeapConfig config;
  config.initialSize = 256;
  config.returnMemory = false;
  tq::heapInit(config);
  std::printf("porting layer: tick rate %llu per second, page size %zu\n",
              static_cast<unsigned long long>(tq::platformTicksPerSecond()),
              tq::platformPageSize());

  pageHeap();
  enterFrameWithLock();
  fixedMalloc();
  protectionScope();
  tq::selfcheck::threadsAndEvents();
  tq::selfcheck::clocksAndTimeZone();
  tq::selfcheck::loopbackEcho();
  tq::selfcheck::digestAndRandom();
  tq::selfcheck::textAndFiles();
  tq::selfcheck::collectorAndLists();
  tq::selfcheck::scriptCore();
  tq::selfcheck::blockReadBack();
  tq::selfcheck::fixedPointGeometry();
  tq::selfcheck::movieFiles();
  tq::selfcheck::playerGlobals();
  tq::selfcheck::pixelFloor();
  tq::selfcheck::softwareRaster();
  // Last: the abort destroys the heap every check above runs on.
  outOfMemory();

  int failures = tq::selfcheck::failures();
  std::printf("%s\n", failures == 0 ? "all checks passed" : "some checks FAILED");
  return failures == 0 ? 0 : 1;
}
