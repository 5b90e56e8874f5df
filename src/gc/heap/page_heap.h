// The page heap: the one process-wide source of managed memory.
//
// It reserves address space in regions, commits it, and hands out blocks of
// whole 4 KB pages to the collectors, the fixed allocator and large requests.
// It keeps the configured limits, counts memory reported as held elsewhere,
// tells listeners when the memory status changes, asks them to free memory
// when a limit is reached, and turns an allocation that cannot be served into
// the out-of-memory abort (see enter_frame.h).
//
// Two sizes matter for the limits:
//   committed pages  C = block-table pages + dedicated pages + external / 4096
//   pages in use     U = allocated pages + external / 4096
// Block-table memory is never returned while the heap lives (free pages stay
// in the free lists), so C only caps growth: the heap never commits beyond the
// hard limit. A freed dedicated region may be kept mapped for a while (the
// region cache, counted in C, never in U) so that the next request of its
// size skips mapping and first-touch faults; the cache is bounded, emptied
// under pressure and aged out by trim(). Memory pressure (the soft-limit status, its recovery, the
// free-memory requests and the may-fail checks) is measured on U, so freeing
// blocks lowers the pressure and the soft-limit status clears again.
//
// The process heap is reached through processHeap() and the heap* functions;
// a test may also create a CollectorHeap of its own with small limits.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "gc/heap/heap_config.h"
#include "gc/heap/memory_status.h"
#include "platform/port/port.h"

namespace tq {

constexpr size_t kPageBytes = 4096;
constexpr size_t kDedicatedPages = 256;  // requests of 1 MB and more bypass the table

// heapAllocBlock flags.
constexpr uint32_t kHeapExpand = 0x01;    // may grow the heap
constexpr uint32_t kHeapZero = 0x02;      // the block must read zero
constexpr uint32_t kHeapMayFail = 0x08;   // null instead of the out-of-memory abort
constexpr uint32_t kHeapNoNotify = 0x10;  // no status notifications during this call
// The caller writes every byte before it reads it: a cached region is handed
// out as it was left instead of cleared (everything else reads zero anyway).
constexpr uint32_t kHeapUncleared = 0x20;
// The caller writes the whole block at once: a newly mapped region gets all
// its pages mapped by one call instead of a fault per page (uncleared
// requests get this too).
constexpr uint32_t kHeapPopulate = 0x40;

// Expansion error codes (the number printed when the initial heap fails).
enum HeapExpandError : int {
  kExpandOk = 0,
  kExpandNoAddressSpace = 1,
  kExpandCommitInRegion = 3,
  kExpandCommitOldRoom = 4,
  kExpandCommitExtension = 5,
  kExpandCommitNewRegion = 6,
  kExpandHardLimit = 7,
};

// Something that lives on the heap and must be asked before the heap goes:
// the fixed allocator attaches itself on first use.
class HeapAttachment {
 public:
  // Bytes still allocated through it (the leak total of the teardown).
  virtual uint64_t heapBytesInUse() = 0;
  // Forget everything; the heap releases all its memory right afterwards.
  virtual void heapTeardown() = 0;

 protected:
  ~HeapAttachment() = default;
};

// Growable array of registrations that stays valid while it is walked and
// entries come and go (holes are compacted when the last walk ends).
class RegistrationList {
 public:
  ~RegistrationList() { reset(); }
  // False when the array cannot grow.
  bool add(void* entry);
  void remove(void* entry);
  void reset();

  uint32_t count() const { return count_; }
  uint32_t cursor() const { return cursor_; }

  struct Walk {
    uint32_t start;
    uint32_t pos;
    bool wrapped;
  };
  Walk beginWalk();
  // The next live entry, or null at the end of the walk.
  void* next(Walk& w);
  // Moves the cursor to the first live slot at or after pos (0 when none).
  void setCursorAtOrAfter(uint32_t pos);
  void endWalk();

 private:
  uint32_t limit() const { return holes_ ? capacity_ : count_; }
  void compact();

  uint32_t count_ = 0;
  uint32_t capacity_ = 0;
  void** items_ = nullptr;
  int32_t walks_ = 0;
  bool holes_ = false;
  uint32_t cursor_ = 0;
};

struct HeapRegion;
struct HeapBlock;
class EnterFrame;

class CollectorHeap {
 public:
  // Creates the heap and expands it by the initial size. When that fails it
  // prints "error: failed to create initial heap: <code> 0" and takes the
  // out-of-memory road (which, without an enter frame, ends the process).
  explicit CollectorHeap(const HeapConfig& config);
  ~CollectorHeap();
  CollectorHeap(const CollectorHeap&) = delete;
  CollectorHeap& operator=(const CollectorHeap&) = delete;

  // Releases everything; returns the bytes the attachment still held.
  uint64_t teardown();

  // A block of `pages` pages aligned to `alignment` pages (a power of two).
  void* allocBlock(size_t pages, uint32_t flags, size_t alignment = 1);
  // Gives a block back; its pages read zero from now on. `cleared`: the
  // caller has made every byte zero already, so the heap does not clear it
  // a second time.
  void freeBlock(void* block, bool notify = true, bool cleared = false);
  // The in-use block holding address: its start and size in pages.
  bool findBlock(const void* address, void** start, size_t* pages);
  // Size in pages of the in-use block that starts at block (0 if none).
  size_t blockPages(const void* block);
  // Gives every cached region back to the system (block-table pages stay).
  void decommit();
  // The cache's aging step, run at the end of every collection: a region
  // cached before the last two steps and not reused since goes back.
  void trim();

  void addStatusListener(MemoryStatusListener* listener);
  void removeStatusListener(MemoryStatusListener* listener);
  // Collectors are opaque here; removing one clears it as the calling
  // thread's current collector.
  void addCollector(void* collector);
  void removeCollector(void* collector);

  void signalExternalAllocation(size_t bytes);
  void signalExternalDeallocation(size_t bytes);
  // 0xFFFFFFFF asks every listener once; other values are bytes to free.
  void releaseMemory(size_t bytes);
  // The system allocator failed: retry 0 asks the listeners once, a later
  // retry (or any call while listeners are being asked) is out of memory.
  void mallocFailed(size_t bytes, int retry);
  [[noreturn]] void outOfMemory();

  void addPlayerInstance();
  void removePlayerInstance();

  bool attach(HeapAttachment* attachment);
  HeapAttachment* attachment() const { return attachment_.load(std::memory_order_acquire); }

  MemoryStatus status() const { return status_.load(std::memory_order_acquire); }
  HeapConfig& config() { return config_; }
  uint64_t committedPages() const;
  uint64_t pagesInUse() const;
  uint64_t allocatedPages() const { return allocatedPages_; }
  uint64_t blockTablePages() const { return blockTablePages_; }
  uint64_t dedicatedPages() const { return dedicatedPages_; }
  uint64_t cachedPages() const { return cachedPages_; }
  uint64_t externalBytes() const { return externalBytes_; }
  uint64_t peakBytes() const { return peakBytes_; }
  uint32_t frameCount() const { return frameCount_; }
  uint32_t listenerCursor() const { return listeners_.cursor(); }
  // Error code of the last expansion (kExpandOk when it worked).
  int lastExpandError() const { return lastExpandError_; }
  bool tornDown() const { return tornDown_; }

 private:
  friend class EnterFrame;

  // All of these run with lock_ held.
  // *freshRegion tells whether the block is a newly mapped dedicated region.
  void* findBlockLocked(size_t pages, bool expand, size_t alignment, bool* zeroNeeded,
                        bool uncleared, bool* freshRegion);
  void* searchFreeLists(size_t pages, size_t alignment, bool* zeroNeeded);
  void* allocDedicated(size_t pages, size_t alignment);
  void* takeCachedRegion(size_t pages, size_t alignment);
  bool cacheRegion(HeapRegion* region, size_t pages);
  void releaseCachedRegion(HeapRegion* region);
  // Releases cached regions, oldest first, until `pages` more fit under the
  // limits (all of them for ~0).
  void trimCacheFor(uint64_t pages);
  bool expand(size_t pages, int* error);
  void freeBlockLocked(void* block, bool cleared = false);
  bool ensureRegionRecord();
  HeapRegion* newRegionRecord();
  void releaseRegionRecord(HeapRegion* region);
  HeapRegion* regionFor(const void* address) const;
  int64_t entryIndexFor(const void* address) const;
  void split(uint32_t index, uint32_t pages);
  void addToFreeLists(uint32_t index, bool dirty);
  void linkFree(uint32_t index);
  void unlinkFree(uint32_t index);
  bool isFree(uint32_t index) const;
  HeapBlock& node(uint32_t index) const;
  void updatePeak();

  void checkLimits();
  void setStatus(MemoryStatus next);
  void checkStatusRecovery();
  void freeMemorySignal(uint64_t pages);
  [[noreturn]] void outOfMemoryLocked();
  void addToList(RegistrationList& list, void* entry);
  void dumpRegions();

  SpinLock lock_;
  HeapConfig config_;

  // Block table: one entry per committed page of every stretch plus one
  // closing entry per stretch, in pages of the heap itself.
  HeapBlock* table_ = nullptr;
  uint32_t tableEntries_ = 0;
  uint32_t tableCapacity_ = 0;
  uint32_t tableIndex_ = 0;         // entry of the table's own block
  char* stretchEnd_ = nullptr;      // end of the last stretch (for contiguity)
  HeapBlock* sentinels_ = nullptr;  // the 30 free-list heads

  HeapRegion* regions_ = nullptr;      // newest first
  HeapRegion* cached_ = nullptr;       // freed dedicated regions kept mapped, newest first
  HeapRegion* tableRegion_ = nullptr;  // newest region the table covers
  HeapRegion* freeRecords_ = nullptr;
  HeapRegion* recordCursor_ = nullptr;
  uint32_t recordsLeft_ = 0;

  uint64_t blockTablePages_ = 0;
  uint64_t dedicatedPages_ = 0;
  uint64_t cachedPages_ = 0;
  uint64_t cacheEpoch_ = 0;  // trim() steps so far
  uint64_t allocatedPages_ = 0;
  uint64_t bookkeepingPages_ = 0;
  uint64_t externalBytes_ = 0;
  uint64_t peakBytes_ = 0;

  RegistrationList collectors_;
  RegistrationList listeners_;
  std::atomic<HeapAttachment*> attachment_{nullptr};

  std::atomic<MemoryStatus> status_{MemoryStatus::kNormal};
  uint32_t frameCount_ = 0;
  uint32_t playerInstances_ = 0;
  bool notificationsEnabled_ = true;
  bool notifying_ = false;
  bool abortNotified_ = false;
  bool tornDown_ = false;
  int lastExpandError_ = kExpandOk;
};

// ------------------------------------------------------------ the process heap

// Null until heapInit and after heapDestroy.
CollectorHeap* processHeap();
// Creates the process heap (before anything else allocates).
void heapInit(const HeapConfig& config);
// Destroys it under the entry lock; returns the fixed allocator's leak total.
uint64_t heapDestroy();

void* heapAllocBlock(size_t pages, uint32_t flags, size_t alignment = 1);
void heapFreeBlock(void* block, bool notify = true, bool cleared = false);
// The in-use block of the process heap holding address: start and pages.
bool heapFindBlock(const void* address, void** start, size_t* pages);
void heapDecommit();
// The region cache's aging step (see CollectorHeap::trim).
void heapTrim();
void heapAddStatusListener(MemoryStatusListener* listener);
void heapRemoveStatusListener(MemoryStatusListener* listener);
void heapAddCollector(void* collector);
void heapRemoveCollector(void* collector);
void heapSignalExternalAllocation(size_t bytes);
void heapSignalExternalDeallocation(size_t bytes);
void heapReleaseMemory(size_t bytes);
void heapMallocFailed(size_t bytes, int retry);

// Fatal paths: none returns.
[[noreturn]] void heapOutOfMemory();
// "Implementation limit exceeded: attempting to allocate too-large object".
[[noreturn]] void gcAbortTooLarge();
// "Inconsistent heap state: <text>".
[[noreturn]] void heapInconsistentState(const char* text);

// True when there is no heap, or the heap is aborting and the calling thread
// has no enter frame. Entry guards test it under the entry lock.
bool heapIsAborting();

// Formats into a 1024-byte buffer (longer text is cut) and writes it to the
// porting layer's log output.
void heapLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace tq
