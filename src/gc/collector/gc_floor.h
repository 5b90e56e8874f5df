// The collector's view of the memory floor below it (page heap, porting layer,
// system allocation). Everything the collector needs from those layers goes
// through these few calls, so the floor's own API is bound in one place
// (gc_floor.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

namespace tq {

class Collector;

namespace gcfloor {

constexpr size_t kPageSize = 4096;

// Whole pages from the page heap, 4 KB aligned. With mayFail a failure gives
// null; otherwise the heap's out-of-memory abort unwinds the thread.
// uncleared: the caller writes every byte, so a reused region is not cleared.
void* allocPages(size_t pages, bool zero, bool mayFail, bool uncleared = false);
void freePages(void* block);
// The same for pages the caller has made read zero already.
void freeClearedPages(void* block);

// "Implementation limit exceeded" followed by the out-of-memory abort.
[[noreturn]] void abortTooLarge();

// Plain system memory that retries under pressure and never returns null.
void* systemAlloc(size_t bytes, bool zero);
void systemRelease(void* p);

uint64_t ticks();
uint64_t ticksPerSecond();

// Spills the callee-saved registers onto the stack and calls fn(sp, arg);
// every word from sp up to threadStackBase() then holds every live pointer.
void callWithRegistersSaved(void (*fn)(void* sp, void* arg), void* arg);
void* threadStackBase();

// End of a collection: the heap's aging step, giving back cached regions
// that waited a whole collection unused.
void trimHeap();

// Log output of the "[mem]" lines.
void log(const char* text);

// True while the page heap is in its out-of-memory abort state.
bool heapAborting();

// Memory-status listener registration of a collector with the page heap; the
// heap's free-memory request reaches Collector::memoryStatusChange.
void registerCollector(Collector* c);
void unregisterCollector(Collector* c);

// The thread's current collector as the enter frame carries it (the lists and
// the memory-protection sweep read it).
Collector* currentCollector();
void setCurrentCollector(Collector* c);

}  // namespace gcfloor
}  // namespace tq
