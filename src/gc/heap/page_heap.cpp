/*
 * Hands out runs of whole pages and counts them against a hard and a soft limit. Small requests
 * are cut from free lists over a block table that grows by expansion; large ones get a region of
 * their own, which may stay cached after it is freed. When memory runs short the cache is emptied
 * first, then listeners are asked to free some, and at last the process ends or the thread unwinds
 * to its outermost enter frame. One lock guards the heap's state but is released around listener
 * calls, so counts must be read again after them.
 */
#include "gc/heap/page_heap.h"

#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "gc/heap/enter_frame.h"
#include "gc/heap/vm_memory.h"
#include "platform/sync/abort_unwind.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
// Poisoned memory makes AddressSanitizer report an access to it. Pages are poisoned while they are
// free or cached, and this is lifted before they are handed out or unmapped.
#define TQ_POISON_REGION(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define TQ_UNPOISON_REGION(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
// The arguments are still named, so a variable computed just for these calls draws no warning
// about being unused.
#define TQ_POISON_REGION(p, n) ((void)(p), (void)(n))
#define TQ_UNPOISON_REGION(p, n) ((void)(p), (void)(n))
#endif

namespace tq {

// A reserved address range. [base, commitTop) is committed. Table regions map
// their pages to consecutive block-table entries from firstBlockIndex on;
// a dedicated region holds one block [blockStart, commitTop) and no entries.
// A cached region (freed, kept mapped) is in the cache list instead of the
// region list, with the trim step it was cached in.
struct HeapRegion {
  // Links the record into one list at a time: the regions in use, the cache or the spare records.
  HeapRegion* next;
  char* base;
  // From commitTop up to here there is address space without memory. Expansion of a table region
  // commits from commitTop upwards before it asks for new space.
  char* reserveTop;
  char* commitTop;
  // Lies above base when the reservation was enlarged to reach an alignment; the pages skipped are
  // not committed. Table regions set it to base.
  char* blockStart;
  uint32_t firstBlockIndex;
  uint64_t cachedEpoch;
};

// One entry per committed page. Only the first entry of a block carries its
// base and size; free-list links are entry indexes, so the table can move
// without rebasing them.
struct HeapBlock {
  char* base;
  // Zero in the entries of a block's later pages and in the entry that closes a stretch of
  // adjoining pages. Adding it to the index of a first entry leads to the next block.
  uint32_t size;
  // Size of the block just below, or 0 at the start of a stretch. It lets a freed block find its
  // lower neighbour without a search.
  uint32_t prevSize;
  uint32_t prevFree;
  // kNil while the block is allocated. A free block holds an entry or sentinel index here, even
  // when it is alone in its list, and isFree() relies on that.
  uint32_t nextFree;
  // A free block that may hold non-zero bytes. Freed blocks are cleared as
  // they come back, so only a path that does not clear may set it.
  bool dirty;
};

namespace {

constexpr uint32_t kNil = 0xFFFFFFFFu;
constexpr uint32_t kDedicated = 0xFFFFFFFFu;
// Indexes from here up name list heads instead of table entries, so list 29 is 0xFFFFFF1D. A link
// can lead to either, and node() tells them apart. kNil falls in the same range and must not be
// passed to node().
constexpr uint32_t kSentinelBase = 0xFFFFFF00u;
constexpr int kFreeLists = 30;
constexpr size_t kReserveStep = 16u << 20;  // 16 MB
// An expansion up to this size reserves a whole step, so that later ones can commit in place; a
// larger one reserves just what it needs. Expansions are multiples of 32 pages, so 4064 is the
// largest that takes the step.
constexpr uint64_t kReserveStepMaxPages = 4095;
constexpr uint32_t kRecordsPerPage = kPageBytes / sizeof(HeapRegion);

// Rounds up to a multiple of 32: 33 gives 64, and 64 stays 64.
uint64_t roundUp32(uint64_t n) {
  return (n + 31) & ~uint64_t{31};
}

uint64_t tablePagesFor(uint64_t entries) {
  return (entries * sizeof(HeapBlock) + kPageBytes - 1) / kPageBytes;
}

// Lists 0 to 14 hold one size each, 1 to 15 pages. Lists 15 to 28 span eight sizes each: 16 to 23
// pages give 15, and 127 gives 127 / 8 + 13 = 28. List 29 takes everything from 128 pages up. The
// argument must not be 0, since the subtraction would wrap.
uint32_t freeListFor(uint64_t pages) {
  if (pages <= 15) return static_cast<uint32_t>(pages - 1);
  if (pages < 128) return static_cast<uint32_t>(pages / 8 + 13);
  return 29;
}

std::atomic<CollectorHeap*> g_processHeap{nullptr};
// Raw storage in which heapInit() constructs the heap. No destructor runs on it at process exit;
// destroyProcessHeapLocked() calls it explicitly.
alignas(CollectorHeap) unsigned char g_processHeapStorage[sizeof(CollectorHeap)];

}  // namespace

// Formats into a fixed buffer, so text beyond 1023 characters is cut off.
void heapLog(const char* format, ...) {
  char buf[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buf, sizeof buf, format, args);
  va_end(args);
  platformLog(buf);
}

// ============================================================ registration list

bool RegistrationList::add(void* entry) {
  // Slots must keep their numbers while a walk is in progress, so packing waits until there is
  // none. Until then a new entry fills the first hole, and a walk that has already passed that
  // slot does not visit it.
  if (holes_ && walks_ == 0) compact();
  if (count_ == capacity_) {
    if (capacity_ >= (1u << 29)) gcAbortTooLarge();
    uint32_t cap = capacity_ + 4;
    // The new array is complete before the old one is freed, so a failed allocation leaves the
    // list as it was.
    auto** items = static_cast<void**>(platformMalloc(cap * sizeof(void*)));
    if (items == nullptr) return false;
    std::memset(items, 0, cap * sizeof(void*));
    if (items_ != nullptr) std::memcpy(items, items_, capacity_ * sizeof(void*));
    platformFree(items_);
    items_ = items;
    capacity_ = cap;
  }
  uint32_t slot = count_;
  // After the growth step count_ is below capacity_, so an empty slot exists and the search needs
  // no bound.
  if (holes_) {
    for (slot = 0; items_[slot] != nullptr; ++slot) {
    }
  }
  items_[slot] = entry;
  ++count_;
  return true;
}

// Empties the slot instead of shifting later entries down, because a walk in progress holds slot
// numbers. An entry that is not in the list, or null, changes nothing.
void RegistrationList::remove(void* entry) {
  uint32_t lim = limit();
  uint32_t slot = 0;
  while (slot < lim && items_[slot] != entry) ++slot;
  if (slot == lim || entry == nullptr) return;
  // The cursor must not stay on the emptied slot. It moves to the next entry, or to slot 0 when
  // none follows.
  if (slot == cursor_) {
    uint32_t next = slot + 1;
    while (next < lim && items_[next] == nullptr) ++next;
    cursor_ = next < lim ? next : 0;
  }
  items_[slot] = nullptr;
  --count_;
  // Taking the last entry off a packed list leaves no hole: with three entries, slot 2 equals the
  // new count of 2.
  if (holes_ || slot != count_) holes_ = true;
  if (count_ == 0 && walks_ == 0) {
    holes_ = false;
    cursor_ = 0;
  }
}

void RegistrationList::reset() {
  platformFree(items_);
  items_ = nullptr;
  count_ = capacity_ = cursor_ = 0;
  walks_ = 0;
  holes_ = false;
}

// A walk goes once round the list from the cursor: with four entries and the cursor at 2 the order
// is 2, 3, 0, 1. Each call needs a matching endWalk(), or the list is not packed again.
RegistrationList::Walk RegistrationList::beginWalk() {
  ++walks_;
  return Walk{cursor_, cursor_, false};
}

// Reads the limit anew on each step, because the heap releases its lock between steps and entries
// can come and go meanwhile. Emptied slots are skipped, and null means the round is complete.
void* RegistrationList::next(Walk& w) {
  for (;;) {
    uint32_t lim = limit();
    if (!w.wrapped) {
      if (w.pos >= lim) {
        w.wrapped = true;
        w.pos = 0;
        continue;
      }
    } else if (w.pos >= w.start || w.pos >= lim) {
      return nullptr;
    }
    void* e = items_[w.pos++];
    if (e != nullptr) return e;
  }
}

void RegistrationList::setCursorAtOrAfter(uint32_t pos) {
  uint32_t lim = limit();
  while (pos < lim && items_[pos] == nullptr) ++pos;
  cursor_ = pos < lim ? pos : 0;
}

void RegistrationList::endWalk() {
  if (--walks_ == 0 && holes_) compact();
}

// Moves the entries to the front in their order and takes the cursor along with its entry. This
// renumbers slots, so it must not run during a walk.
void RegistrationList::compact() {
  uint32_t out = 0;
  uint32_t newCursor = 0;
  for (uint32_t i = 0; i < capacity_; ++i) {
    if (items_[i] == nullptr) continue;
    if (i == cursor_) newCursor = out;
    items_[out++] = items_[i];
  }
  for (uint32_t i = out; i < capacity_; ++i) items_[i] = nullptr;
  cursor_ = newCursor;
  holes_ = false;
}

// ============================================================ creation, teardown

CollectorHeap::CollectorHeap(const HeapConfig& config) : config_(config) {
  // The first expansion links its free block into these lists, so the heads must exist before it.
  sentinels_ = static_cast<HeapBlock*>(platformMalloc(kFreeLists * sizeof(HeapBlock)));
  if (sentinels_ == nullptr) {
    heapLog("error: failed to create initial heap: %u %u\n", 0u, 0u);
    std::abort();
  }
  for (uint32_t i = 0; i < kFreeLists; ++i) {
    // An empty list is a head linked to itself, which spares linkFree() and unlinkFree() a test
    // for either end.
    sentinels_[i] = HeapBlock{nullptr, 0, 0, kSentinelBase + i, kSentinelBase + i, false};
  }
  if (config_.initialSize == 0) return;
  lock_.lock();
  int error = kExpandOk;
  // An initial heap that cannot be made is fatal: outOfMemoryLocked() releases the lock and does
  // not return.
  if (!expand(config_.initialSize, &error)) {
    lastExpandError_ = error;
    heapLog("error: failed to create initial heap: %u %u\n", static_cast<unsigned>(error), 0u);
    outOfMemoryLocked();
  }
  lock_.unlock();
}

CollectorHeap::~CollectorHeap() {
  teardown();
}

// Releases the mappings and returns the bytes the attachment still had in use.
// destroyProcessHeapLocked() calls it for that number, and the destructor then calls it again;
// tornDown_ makes the second call return 0 without touching anything.
uint64_t CollectorHeap::teardown() {
  if (tornDown_) return 0;
  tornDown_ = true;
  collectors_.reset();
  listeners_.reset();

  uint64_t leaked = 0;
  if (HeapAttachment* a = attachment_.exchange(nullptr)) {
    leaked = a->heapBytesInUse();
    if (config_.verbose) heapLog("Leaked %d bytes in FixedMalloc slice %d\n", int(leaked), 0);
    a->heapTeardown();
  }

  // Pages allocated beyond the table's own block and the record pages belong to blocks that were
  // not given back.
  if (status() != MemoryStatus::kAbort && table_ != nullptr && config_.verbose &&
      allocatedPages_ != table_[tableIndex_].size + bookkeepingPages_) {
    // Moves from block to block. A closing entry has size 0 and is stepped over singly, or the
    // loop would stand still on it.
    for (uint32_t i = 0; i < tableEntries_;) {
      const HeapBlock& b = table_[i];
      if (b.size == 0) {
        ++i;
        continue;
      }
      if (i != tableIndex_ && b.nextFree == kNil) {
        heapLog("[%d] Block 0x%lx not freed\n", 0,
                static_cast<unsigned long>(reinterpret_cast<uintptr_t>(b.base)));
      }
      i += b.size;
    }
  }

  // Region records live in table pages: release the dedicated and cached
  // regions first, then copy the table regions' ranges out before unmapping
  // them.
  while (cached_ != nullptr) releaseCachedRegion(cached_);
  size_t tableRegions = 0;
  for (HeapRegion* r = regions_; r != nullptr; r = r->next) {
    if (r->firstBlockIndex == kDedicated) {
      vmRelease(r->base, static_cast<size_t>(r->reserveTop - r->base));
    } else {
      ++tableRegions;
    }
  }
  if (tableRegions != 0) {
    auto* ranges = static_cast<char**>(platformMalloc(tableRegions * 2 * sizeof(char*)));
    if (ranges != nullptr) {
      size_t n = 0;
      for (HeapRegion* r = regions_; r != nullptr; r = r->next) {
        if (r->firstBlockIndex == kDedicated) continue;
        ranges[n++] = r->base;
        ranges[n++] = r->reserveTop;
      }
      for (size_t i = 0; i < n; i += 2) {
        // Free pages are poisoned: the shadow must not stay so for whatever
        // is mapped there next.
        TQ_UNPOISON_REGION(ranges[i], static_cast<size_t>(ranges[i + 1] - ranges[i]));
        vmRelease(ranges[i], static_cast<size_t>(ranges[i + 1] - ranges[i]));
      }
      platformFree(ranges);
    }
  }
  regions_ = tableRegion_ = freeRecords_ = recordCursor_ = nullptr;
  recordsLeft_ = 0;
  table_ = nullptr;
  tableEntries_ = tableCapacity_ = tableIndex_ = 0;
  stretchEnd_ = nullptr;
  blockTablePages_ = dedicatedPages_ = allocatedPages_ = bookkeepingPages_ = 0;

  lock_.lock();  // lets a holder finish
  lock_.unlock();
  platformFree(sentinels_);
  sentinels_ = nullptr;
  return leaked;
}

// The exchange succeeds just while no attachment is set, so the first one stays and later callers
// get false.
bool CollectorHeap::attach(HeapAttachment* attachment) {
  HeapAttachment* expected = nullptr;
  return attachment_.compare_exchange_strong(expected, attachment);
}

// The figure that growth is checked against. Cached regions count because they are still mapped,
// while pagesInUse() leaves them out: caching a freed region of 100 pages lowers the pages in use
// by 100 and this figure not at all.
uint64_t CollectorHeap::committedPages() const {
  return blockTablePages_ + dedicatedPages_ + cachedPages_ + externalBytes_ / kPageBytes;
}

// The figure that pressure is measured on. External bytes are summed before the division, so small
// allocations count as soon as they add up to a page.
uint64_t CollectorHeap::pagesInUse() const {
  return allocatedPages_ + externalBytes_ / kPageBytes;
}

void CollectorHeap::updatePeak() {
  peakBytes_ = std::max<uint64_t>(peakBytes_, (blockTablePages_ + dedicatedPages_) * kPageBytes);
}

void CollectorHeap::addPlayerInstance() {
  SpinLockGuard g(lock_);
  ++playerInstances_;
}

void CollectorHeap::removePlayerInstance() {
  SpinLockGuard g(lock_);
  // A call without a matching add leaves the count at 0 instead of wrapping.
  if (playerInstances_ != 0) --playerInstances_;
}

// ============================================================ block table

HeapBlock& CollectorHeap::node(uint32_t index) const {
  return index >= kSentinelBase ? sentinels_[index - kSentinelBase] : table_[index];
}

// True just for the first entry of a free block. The closing entry has size 0 and does not count
// as free, which stops merging at the end of a stretch.
bool CollectorHeap::isFree(uint32_t index) const {
  return table_[index].size != 0 && table_[index].nextFree != kNil;
}

// Lists of a single size append at the tail. Lists from 15 up are kept in ascending size, so a
// search meets the smallest block that fits first.
void CollectorHeap::linkFree(uint32_t index) {
  HeapBlock& b = table_[index];
  uint32_t list = freeListFor(b.size);
  uint32_t sentinel = kSentinelBase + list;
  uint32_t before = sentinel;  // insert before this node
  if (list >= 15) {
    before = node(sentinel).nextFree;
    while (before != sentinel && node(before).size < b.size) before = node(before).nextFree;
  }
  uint32_t after = node(before).prevFree;
  b.prevFree = after;
  b.nextFree = before;
  node(after).nextFree = index;
  node(before).prevFree = index;
}

// The block must be in a list, since its links are followed. Setting both to kNil marks it
// allocated, which keeps a neighbour being freed from merging with it.
void CollectorHeap::unlinkFree(uint32_t index) {
  HeapBlock& b = table_[index];
  node(b.prevFree).nextFree = b.nextFree;
  node(b.nextFree).prevFree = b.prevFree;
  b.prevFree = b.nextFree = kNil;
}

// pages must be above 0 and below the block's size. Splitting 10 pages at 3 leaves 3 at index and
// 7 at index + 3, and the block after them gets prevSize 7. The upper part is marked allocated and
// is in no list; the caller decides what becomes of it.
void CollectorHeap::split(uint32_t index, uint32_t pages) {
  HeapBlock& b = table_[index];
  uint32_t rest = b.size - pages;
  table_[index + pages] =
      HeapBlock{b.base + size_t{pages} * kPageBytes, rest, pages, kNil, kNil, b.dirty};
  b.size = pages;
  table_[index + pages + rest].prevSize = rest;
}

// Merges with free neighbours on both sides before linking, so two free blocks do not lie side by
// side within a stretch. Freeing 4 pages between free blocks of 2 and 3 gives one block of 9 at
// the lower index.
void CollectorHeap::addToFreeLists(uint32_t index, bool dirty) {
  bool d = table_[index].dirty || dirty;
  if (uint32_t prev = table_[index].prevSize; prev != 0 && isFree(index - prev)) {
    uint32_t p = index - prev;
    unlinkFree(p);
    table_[p].size += table_[index].size;
    d = d || table_[p].dirty;
    // The absorbed entry loses its base, so an attempt to free its old address no longer matches a
    // block.
    table_[index] = HeapBlock{nullptr, 0, 0, kNil, kNil, false};
    index = p;
  }
  uint32_t next = index + table_[index].size;
  if (isFree(next)) {
    unlinkFree(next);
    table_[index].size += table_[next].size;
    d = d || table_[next].dirty;
    table_[next] = HeapBlock{nullptr, 0, 0, kNil, kNil, false};
  }
  // The block above must learn the new size, or its own merge downwards would look in the middle
  // of this one.
  table_[index + table_[index].size].prevSize = table_[index].size;
  table_[index].dirty = d;
  linkFree(index);
}

// Takes the first block that fits, beginning with the list for this size and going up. The pages
// are not counted here: the caller adds them to allocatedPages_.
void* CollectorHeap::searchFreeLists(size_t pages, size_t alignment, bool* zeroNeeded) {
  if (pages == 0 || table_ == nullptr) return nullptr;
  for (uint32_t list = freeListFor(pages); list < kFreeLists; ++list) {
    uint32_t sentinel = kSentinelBase + list;
    for (uint32_t i = node(sentinel).nextFree; i != sentinel; i = table_[i].nextFree) {
      const HeapBlock& b = table_[i];
      uintptr_t pageNumber = reinterpret_cast<uintptr_t>(b.base) / kPageBytes;
      // Pages to skip until the page number is a multiple of alignment. With alignment 4, page
      // number 5 gives a gap of 3 and page number 8 a gap of 0; the outer remainder turns the 4
      // into that 0.
      uint32_t gap = static_cast<uint32_t>((alignment - pageNumber % alignment) % alignment);
      if (b.size < pages + gap) continue;
      unlinkFree(i);
      if (gap != 0) {
        split(i, gap);
        // The skipped pages go straight back to the lists. They cannot merge with the part being
        // handed out, because split() left that part marked allocated.
        addToFreeLists(i, false);
        i += gap;
      }
      if (table_[i].size > pages) {
        split(i, static_cast<uint32_t>(pages));
        addToFreeLists(i + static_cast<uint32_t>(pages), false);
      }
      *zeroNeeded = *zeroNeeded && table_[i].dirty;
      // Only the pages handed out: the gap and the rest stay poisoned.
      TQ_UNPOISON_REGION(table_[i].base, pages * kPageBytes);
      return table_[i].base;
    }
  }
  return nullptr;
}

// Searches the regions in use and not the cache, so freeing a cached block a second time is
// treated as an unknown address.
HeapRegion* CollectorHeap::regionFor(const void* address) const {
  const char* a = static_cast<const char*>(address);
  for (HeapRegion* r = regions_; r != nullptr; r = r->next) {
    if (a >= r->base && a < r->commitTop) return r;
  }
  return nullptr;
}

// Returns -1 for an address in no region and for a dedicated region, which has no table entries.
int64_t CollectorHeap::entryIndexFor(const void* address) const {
  HeapRegion* r = regionFor(address);
  if (r == nullptr || r->firstBlockIndex == kDedicated) return -1;
  return r->firstBlockIndex +
         static_cast<int64_t>((static_cast<const char*>(address) - r->base) / kPageBytes);
}

// ============================================================ region records

bool CollectorHeap::ensureRegionRecord() {
  if (freeRecords_ != nullptr || recordsLeft_ != 0) return true;
  bool zero = false;
  if (void* page = searchFreeLists(1, 1, &zero)) {
    // This page does not pass through allocBlock(), so it is counted here. Counting it as
    // bookkeeping too keeps teardown() from taking it for a block left behind.
    allocatedPages_ += 1;
    bookkeepingPages_ += 1;
    recordCursor_ = static_cast<HeapRegion*>(page);
    recordsLeft_ = kRecordsPerPage;
    return true;
  }
  int error = kExpandOk;
  expand(1, &error);  // with no room left, the expansion sets a record page aside
  return freeRecords_ != nullptr || recordsLeft_ != 0;
}

HeapRegion* CollectorHeap::newRegionRecord() {
  if (HeapRegion* r = freeRecords_) {
    freeRecords_ = r->next;
    return r;
  }
  if (recordsLeft_ == 0) return nullptr;
  --recordsLeft_;
  return recordCursor_++;
}

// Keeps the record for reuse. The pages that hold records are not given back before teardown().
void CollectorHeap::releaseRegionRecord(HeapRegion* region) {
  HeapRegion** link = &regions_;
  while (*link != nullptr && *link != region) link = &(*link)->next;
  if (*link == region) *link = region->next;
  region->next = freeRecords_;
  freeRecords_ = region;
}

// ============================================================ expansion

bool CollectorHeap::expand(size_t request, int* error) {
  *error = kExpandOk;
  // Commits at least the requested pages and enters them in the table as a free block, less what a
  // moved table and a record page take. The heap lock must be held. On failure the block table is
  // unchanged and *error names the step that failed.
  const bool first = table_ == nullptr;
  // A new region needs a record and records live in heap pages, so an expansion that starts
  // without a spare one provides the page itself.
  const uint64_t recordPage = (freeRecords_ == nullptr && recordsLeft_ == 0) ? 1 : 0;

  // Pages of the whole expansion, including a new home for the table when it
  // must grow (some slack saves moving it at every expansion).
  uint64_t n = 0;
  uint64_t tablePages = 0;
  // The table's size depends on n, and n includes the table, so both are worked out again until
  // the table's size stops changing.
  for (;;) {
    n = first ? roundUp32(std::max<uint64_t>(request, tablePages + recordPage + 1))
              : roundUp32(request + tablePages + recordPage);
    // One entry more than pages, for the entry that closes the stretch.
    uint64_t need = uint64_t{tableEntries_} + n + 1;
    uint64_t wanted = (first || need > tableCapacity_) ? tablePagesFor(need + 64) : 0;
    if (wanted == tablePages) break;
    tablePages = wanted;
  }
  // Cached regions count as committed, so they are given up before the expansion is refused.
  if (committedPages() + n > config_.heapLimit) trimCacheFor(n);
  if (committedPages() + n > config_.heapLimit) {
    *error = kExpandHardLimit;
    return false;
  }
  const size_t bytes = n * kPageBytes;

  // Obtain the pages: inside the newest table region, by extending its
  // reservation in place, or in a new region.
  char* start = nullptr;
  char* newBase = nullptr;
  char* newReserveTop = nullptr;
  char* newCommitTop = nullptr;
  HeapRegion* r = tableRegion_;
  if (r != nullptr && static_cast<size_t>(r->reserveTop - r->commitTop) >= bytes) {
    if (!vmCommit(r->commitTop, bytes)) {
      *error = kExpandCommitInRegion;
      return false;
    }
    start = r->commitTop;
    r->commitTop += bytes;
  } else {
    if (r != nullptr) {
      size_t room = static_cast<size_t>(r->reserveTop - r->commitTop);
      // The room left in the old region is used first and the extension supplies the remainder:
      // with 10 pages of room and n = 32, 22 are missing.
      size_t missing = bytes - room;
      size_t extBytes = n <= kReserveStepMaxPages ? kReserveStep : missing;
      if (auto* ext = static_cast<char*>(vmReserve(r->reserveTop, extBytes))) {
        if (room != 0 && !vmCommit(r->commitTop, room)) {
          vmRelease(ext, extBytes);
          *error = kExpandCommitOldRoom;
          return false;
        }
        if (!vmCommit(ext, missing)) {
          // commitTop has not moved yet, so the pages just committed must go back for it to stay
          // the true boundary.
          if (room != 0) vmDecommit(r->commitTop, room);
          vmRelease(ext, extBytes);
          *error = kExpandCommitExtension;
          return false;
        }
        start = r->commitTop;
        r->commitTop = r->reserveTop;
        newBase = ext;
        newReserveTop = ext + extBytes;
        newCommitTop = ext + missing;
      }
    }
    if (start == nullptr) {
      size_t reserveBytes = n <= kReserveStepMaxPages ? kReserveStep : bytes;
      auto* base = static_cast<char*>(vmReserve(nullptr, reserveBytes));
      // The address space may still hold the exact size where a whole step no longer fits.
      if (base == nullptr && reserveBytes != bytes) {
        reserveBytes = bytes;
        base = static_cast<char*>(vmReserve(nullptr, bytes));
      }
      if (base == nullptr) {
        *error = kExpandNoAddressSpace;
        return false;
      }
      if (!vmCommit(base, bytes)) {
        vmRelease(base, reserveBytes);
        *error = kExpandCommitNewRegion;
        return false;
      }
      start = base;
      newBase = base;
      newReserveTop = base + reserveBytes;
      newCommitTop = base + bytes;
    }
  }

  // Pages that begin where the last stretch ended continue it, and blocks can then merge and reach
  // across the join. Otherwise the old closing entry stays between the two and keeps them apart.
  const bool contiguous = tableEntries_ != 0 && stretchEnd_ == start;
  HeapBlock* oldTable = table_;
  const uint32_t oldTableIndex = tableIndex_;
  if (tablePages != 0) {
    auto* moved = reinterpret_cast<HeapBlock*>(start);
    if (oldTable != nullptr) std::memcpy(moved, oldTable, tableEntries_ * sizeof(HeapBlock));
    // Must be switched before the new entries are written, because the old table may have no room
    // for them.
    table_ = moved;
    tableCapacity_ = static_cast<uint32_t>(tablePages * kPageBytes / sizeof(HeapBlock));
  }

  // Entries of the new pages; a contiguous stretch reuses its closing entry.
  const uint32_t firstEntry = contiguous ? tableEntries_ - 1 : tableEntries_;
  // The closing entry knows the size of the last block, and passing it on lets the new pages merge
  // with that block if it is free.
  const uint32_t prevSize = contiguous ? table_[firstEntry].prevSize : 0;
  const uint32_t pages32 = static_cast<uint32_t>(n);
  table_[firstEntry] = HeapBlock{start, pages32, prevSize, kNil, kNil, false};
  for (uint32_t i = firstEntry + 1; i <= firstEntry + pages32; ++i) {
    table_[i] = HeapBlock{nullptr, 0, 0, kNil, kNil, false};
  }
  table_[firstEntry + pages32].prevSize = pages32;
  tableEntries_ = firstEntry + pages32 + 1;
  blockTablePages_ += n;
  stretchEnd_ = start + bytes;

  uint32_t rest = firstEntry;
  if (tablePages != 0) {
    // The table's own block comes off the front and stays allocated. Its index is kept so that
    // freeBlockLocked() can refuse to free it.
    split(rest, static_cast<uint32_t>(tablePages));
    tableIndex_ = rest;
    allocatedPages_ += tablePages;
    rest += static_cast<uint32_t>(tablePages);
  }
  if (recordPage != 0) {
    split(rest, 1);
    recordCursor_ = reinterpret_cast<HeapRegion*>(table_[rest].base);
    recordsLeft_ = kRecordsPerPage;
    allocatedPages_ += 1;
    bookkeepingPages_ += 1;
    rest += 1;
  }
  // Just the part that becomes free is poisoned; the table and record pages cut off before it are
  // in use.
  TQ_POISON_REGION(table_[rest].base, size_t{table_[rest].size} * kPageBytes);
  addToFreeLists(rest, false);

  if (tablePages != 0 && oldTable != nullptr) {
    // The old table can go now that its contents are copied and the new one is in place. It is
    // cleared first, because free blocks are expected to read zero.
    HeapBlock& old = table_[oldTableIndex];
    std::memset(old.base, 0, size_t{old.size} * kPageBytes);
    allocatedPages_ -= old.size;
    TQ_POISON_REGION(old.base, size_t{old.size} * kPageBytes);
    addToFreeLists(oldTableIndex, false);
  }

  if (newBase != nullptr) {
    // The record covers just the new reservation. If 10 pages of the expansion filled the old
    // region, its first entry is firstEntry + 10, while the block itself may span both regions.
    HeapRegion* rec = newRegionRecord();
    *rec = HeapRegion{
        regions_,     newBase, newReserveTop,
        newCommitTop, newBase, firstEntry + static_cast<uint32_t>((newBase - start) / kPageBytes), 0};
    regions_ = rec;
    tableRegion_ = rec;
    if (config_.verbose) {
      heapLog("reserved new region, %p - %p %s\n", static_cast<void*>(newBase),
              static_cast<void*>(newReserveTop), contiguous ? "contiguous" : "non-contiguous");
    }
  }
  if (config_.verbose) {
    heapLog("heap expanded by %d pages\n", static_cast<int>(n));
    dumpRegions();
  }
  updatePeak();
  return true;
}

void* CollectorHeap::allocDedicated(size_t pages, size_t alignment) {
  if (!ensureRegionRecord()) return nullptr;
  const size_t bytes = pages * kPageBytes;
  const size_t alignBytes = alignment * kPageBytes;
  size_t reserved = bytes;
  auto* base = static_cast<char*>(vmReserve(nullptr, bytes));
  char* block = base;
  // A misaligned reservation is exchanged for one with alignment - 1 spare pages, which holds an
  // aligned run wherever it starts. With alignment 4 and a base at page number 5 the block begins
  // at 8. Just the block is committed.
  if (base != nullptr && reinterpret_cast<uintptr_t>(base) % alignBytes != 0) {
    vmRelease(base, bytes);
    reserved = (pages + alignment - 1) * kPageBytes;
    base = static_cast<char*>(vmReserve(nullptr, reserved));
    uintptr_t a = (reinterpret_cast<uintptr_t>(base) + alignBytes - 1) / alignBytes * alignBytes;
    block = reinterpret_cast<char*>(a);
  }
  if (base == nullptr) return nullptr;
  if (!vmCommit(block, bytes)) {
    vmRelease(base, reserved);
    return nullptr;
  }
  HeapRegion* rec = newRegionRecord();
  *rec = HeapRegion{regions_, base, base + reserved, block + bytes, block, kDedicated, 0};
  regions_ = rec;
  dedicatedPages_ += pages;
  updatePeak();
  return block;
}

// ============================================================ region cache

// Freed dedicated regions stay mapped, up to the cache's bound, so that the
// next request of about their size (a result string, an array's block, a
// movie image made again each round) reuses pages already touched instead of
// mapping fresh ones and taking a fault and a kernel clear per page. A
// reused region is cleared here unless its caller writes every byte.
// Memory goes back to the system when the bound is passed (oldest first), when
// a request would pass a limit, on any free-memory request, on decommit(),
// and after two whole trim periods (collections) without reuse: one is too
// short when a collection follows another at once.

namespace {
// A hard limit of 1000 pages holds the cache to 250 even if more is configured. Without a hard
// limit the configured bound stands alone.
uint64_t cacheBound(const HeapConfig& config) {
  uint64_t bound = config.regionCachePages;
  if (config.heapLimit != ~uint64_t{0}) bound = std::min(bound, config.heapLimit / 4);
  return bound;
}
}  // namespace

// Returns false when the region is to be unmapped by the caller instead. The caller has already
// taken the pages out of dedicatedPages_, so adding them here counts them once.
bool CollectorHeap::cacheRegion(HeapRegion* region, size_t pages) {
  const uint64_t bound = cacheBound(config_);
  if (pages > bound || tornDown_ || status() == MemoryStatus::kAbort) return false;
  HeapRegion** link = &regions_;
  while (*link != nullptr && *link != region) link = &(*link)->next;
  if (*link != region) return false;
  *link = region->next;
  region->next = cached_;
  region->cachedEpoch = cacheEpoch_;
  cached_ = region;
  cachedPages_ += pages;
  // A use after the free must still be caught where the mapping would have
  // gone.
  TQ_POISON_REGION(region->blockStart, pages * kPageBytes);
  // The region just added is at the head and is no larger than the bound, so the loop ends before
  // reaching it.
  while (cachedPages_ > bound) {
    HeapRegion* oldest = cached_;
    while (oldest->next != nullptr) oldest = oldest->next;
    releaseCachedRegion(oldest);
  }
  return true;
}

void CollectorHeap::releaseCachedRegion(HeapRegion* region) {
  HeapRegion** link = &cached_;
  while (*link != nullptr && *link != region) link = &(*link)->next;
  if (*link != region) return;
  *link = region->next;
  const size_t bytes = static_cast<size_t>(region->commitTop - region->blockStart);
  cachedPages_ -= bytes / kPageBytes;
  // The shadow of an unmapped range must not stay poisoned for whatever is
  // mapped there next.
  TQ_UNPOISON_REGION(region->blockStart, bytes);
  vmRelease(region->base, static_cast<size_t>(region->reserveTop - region->base));
  region->next = freeRecords_;
  freeRecords_ = region;
}

void* CollectorHeap::takeCachedRegion(size_t pages, size_t alignment) {
  // Best fit among regions no more than an eighth larger; the rest of a
  // larger one is unmapped.
  const size_t alignBytes = alignment * kPageBytes;
  HeapRegion* best = nullptr;
  size_t bestPages = 0;
  for (HeapRegion* r = cached_; r != nullptr; r = r->next) {
    size_t have = static_cast<size_t>(r->commitTop - r->blockStart) / kPageBytes;
    // For 80 pages, regions of 80 to 90 qualify.
    if (have < pages || have > pages + pages / 8) continue;
    if (reinterpret_cast<uintptr_t>(r->blockStart) % alignBytes != 0) continue;
    if (best == nullptr || have < bestPages) {
      best = r;
      bestPages = have;
    }
  }
  if (best == nullptr) return nullptr;
  HeapRegion** link = &cached_;
  while (*link != best) link = &(*link)->next;
  *link = best->next;
  cachedPages_ -= bestPages;
  TQ_UNPOISON_REGION(best->blockStart, bestPages * kPageBytes);
  char* end = best->blockStart + pages * kPageBytes;
  // Drops surplus pages and any reserved tail left over from alignment. commitTop must end the
  // block exactly, because freeBlockLocked() derives the block's size from it.
  if (end != best->reserveTop) {
    vmRelease(end, static_cast<size_t>(best->reserveTop - end));
    best->commitTop = best->reserveTop = end;
  }
  best->next = regions_;
  regions_ = best;
  dedicatedPages_ += pages;
  updatePeak();
  return best->blockStart;
}

// Drops the oldest cached regions until that many further pages would fit under both limits, or
// until the cache is empty. All bits set asks for an empty cache whatever the limits are.
void CollectorHeap::trimCacheFor(uint64_t pages) {
  const uint64_t soft = config_.heapSoftLimit;
  while (cached_ != nullptr) {
    if (pages != ~uint64_t{0}) {
      const uint64_t after = committedPages() + pages;
      if (after <= config_.heapLimit && (soft == 0 || after <= soft)) return;
    }
    HeapRegion* oldest = cached_;
    while (oldest->next != nullptr) oldest = oldest->next;
    releaseCachedRegion(oldest);
  }
}

void CollectorHeap::decommit() {
  SpinLockGuard g(lock_);
  trimCacheFor(~uint64_t{0});
}

void CollectorHeap::trim() {
  SpinLockGuard g(lock_);
  for (HeapRegion* r = cached_; r != nullptr;) {
    // Read before the release, which links the record into the list of spare ones.
    HeapRegion* next = r->next;
    // A region cached in step 5 survives the trims of steps 5 and 6, since 5 + 1 is not below
    // either, and goes in step 7.
    if (r->cachedEpoch + 1 < cacheEpoch_) releaseCachedRegion(r);
    r = next;
  }
  ++cacheEpoch_;
}

// ============================================================ allocation

void* CollectorHeap::findBlockLocked(size_t pages, bool expandAllowed, size_t alignment,
                                     bool* zeroNeeded, bool uncleared, bool* freshRegion) {
  *freshRegion = false;
  // Memory that is already committed is tried first, in the free lists and then in the cache,
  // before anything new counts against the limits.
  if (void* p = searchFreeLists(pages, alignment, zeroNeeded)) return p;
  if (pages >= kDedicatedPages) {
    // A cached region commits nothing new: no limit check. It is as its
    // last user left it, so it is cleared like any block reads zero, unless
    // the caller writes every byte itself.
    if (void* p = takeCachedRegion(pages, alignment)) {
      *zeroNeeded = !uncleared;
      return p;
    }
  }
  if (!expandAllowed || pages == 0) return nullptr;
  const uint64_t soft = config_.heapSoftLimit;
  // Passing the soft limit just asks for memory back, while passing the hard limit refuses the
  // request. With 790 pages committed and a soft limit of 800, a request for 20 causes the signal
  // but goes ahead even if nothing is freed.
  auto over = [&] {
    return committedPages() + pages > config_.heapLimit ||
           (soft != 0 && committedPages() + pages > soft);
  };
  if (over()) trimCacheFor(pages);
  if (over()) {
    freeMemorySignal(pages);
    // What the listeners freed is back in the free lists.
    if (void* p = searchFreeLists(pages, alignment, zeroNeeded)) return p;
    if (committedPages() + pages > config_.heapLimit) return nullptr;
  }
  if (pages >= kDedicatedPages) {
    *zeroNeeded = false;  // fresh mappings read zero
    void* p = allocDedicated(pages, alignment);
    *freshRegion = p != nullptr;
    return p;
  }
  int error = kExpandOk;
  // Room for the alignment gap, so the new block surely holds an aligned run.
  if (!expand(pages + alignment - 1, &error)) lastExpandError_ = error;
  return searchFreeLists(pages, alignment, zeroNeeded);
}

// Returns null for 0 pages and, with kHeapMayFail, when memory is short. Without that flag a
// shortage ends in outOfMemoryLocked(), which does not return. That function releases the lock
// before it throws, so the lock is handled by hand here: a guard would release it a second time
// while unwinding.
void* CollectorHeap::allocBlock(size_t pages, uint32_t flags, size_t alignment) {
  if (pages == 0) return nullptr;
  // A power of two shares no bit with the number below it: 8 & 7 is 0, while 6 & 5 is 4.
  if (alignment == 0 || (alignment & (alignment - 1)) != 0) {
    heapInconsistentState("block alignment is not a power of two");
  }
  // The table keeps sizes in 32 bits, so the request is bounded before it is narrowed.
  if (pages > 0xFFFFFFFFull / 2) gcAbortTooLarge();
  bool zeroNeeded = (flags & kHeapZero) != 0;
  const bool uncleared = (flags & kHeapUncleared) != 0;
  lock_.lock();
  // kHeapNoNotify mutes the listeners for this request; the old setting comes back on each path
  // that returns.
  const bool savedNotify = notificationsEnabled_;
  if ((flags & kHeapNoNotify) != 0) notificationsEnabled_ = false;

  bool fresh = false;
  void* block = findBlockLocked(pages, (flags & kHeapExpand) != 0, alignment, &zeroNeeded, uncleared, &fresh);
  if (block == nullptr) {
    // A second attempt after the cache was emptied and, unless muted, the listeners were asked,
    // since either may have made room.
    freeMemorySignal(pages);
    block = findBlockLocked(pages, (flags & kHeapExpand) != 0, alignment, &zeroNeeded, uncleared, &fresh);
  }
  if (block == nullptr) {
    notificationsEnabled_ = savedNotify;
    if ((flags & kHeapMayFail) != 0) {
      lock_.unlock();
      return nullptr;
    }
    outOfMemoryLocked();
  }
  // Counted before checkLimits(), which has to see the new block among the pages in use.
  allocatedPages_ += pages;
  if (notificationsEnabled_) checkLimits();
  notificationsEnabled_ = savedNotify;
  lock_.unlock();

  // Clearing can run without the lock, because the block already belongs to this caller.
  if (zeroNeeded) std::memset(block, 0, pages * kPageBytes);
  // A caller that writes every byte of a new region (a result string, a
  // decoded array) gets all its pages mapped by one call, outside the lock,
  // instead of a fault per page as the writing reaches it.
  if (fresh && (uncleared || (flags & kHeapPopulate) != 0)) vmPopulate(block, pages * kPageBytes);

  if ((flags & kHeapMayFail) != 0) {
    // Requests that may fail (the collector's own growth) give way under
    // pressure rather than push the heap further over its limits.
    lock_.lock();
    const uint64_t soft = config_.heapSoftLimit;
    const uint64_t used = pagesInUse();
    bool keep = status() != MemoryStatus::kSoftLimit && (soft == 0 || used <= soft) &&
                used <= config_.heapLimit;
    lock_.unlock();
    if (!keep) {
      freeBlock(block, savedNotify);
      return nullptr;
    }
  }
  return block;
}

// Ignores null. notify can mute the listeners for this call but cannot turn them on when they are
// already muted.
void CollectorHeap::freeBlock(void* block, bool notify, bool cleared) {
  if (block == nullptr) return;
  lock_.lock();
  const bool savedNotify = notificationsEnabled_;
  notificationsEnabled_ = savedNotify && notify;
  freeBlockLocked(block, cleared);
  // Pressure is measured on pages in use, so a free can end the soft-limit
  // status; without this check it would stick until some other walk.
  if (notificationsEnabled_) checkStatusRecovery();
  notificationsEnabled_ = savedNotify;
  lock_.unlock();
}

void CollectorHeap::freeBlockLocked(void* block, bool cleared) {
  HeapRegion* r = regionFor(block);
  if (r != nullptr && r->firstBlockIndex == kDedicated && r->blockStart == block) {
    size_t pages = static_cast<size_t>(r->commitTop - r->blockStart) / kPageBytes;
    // Both counts drop before cacheRegion(), which adds the pages back as cached ones.
    allocatedPages_ -= pages;
    dedicatedPages_ -= pages;
    if (cacheRegion(r, pages)) return;
    if (config_.verbose) {
      heapLog("unreserved region 0x%p - 0x%p (commitTop: %p)\n", static_cast<void*>(r->base),
              static_cast<void*>(r->reserveTop), static_cast<void*>(r->commitTop));
    }
    vmRelease(r->base, static_cast<size_t>(r->reserveTop - r->base));
    releaseRegionRecord(r);
    if (config_.verbose) dumpRegions();
    return;
  }
  // The checks below turn away addresses outside the table regions, addresses inside a block,
  // blocks already free and the block table itself.
  int64_t index = entryIndexFor(block);
  if (index < 0 || table_[index].base != block || isFree(static_cast<uint32_t>(index)) ||
      static_cast<uint32_t>(index) == tableIndex_) {
    // heapInconsistentState() ends in outOfMemory(), which takes the lock itself.
    lock_.unlock();
    heapInconsistentState("freeing an address that is not an allocated block");
  }
  HeapBlock& b = table_[index];
  // Cleared here (unless the caller did), so the free block is clean: a
  // later request for zeroed pages takes it as it is instead of clearing it
  // a second time.
  if (!cleared) {
    std::memset(b.base, 0, size_t{b.size} * kPageBytes);
  } else {
#ifndef NDEBUG
    const auto* words = reinterpret_cast<const uint64_t*>(b.base);
    for (size_t i = 0; i < size_t{b.size} * kPageBytes / 8; ++i)
      if (words[i] != 0) {
        lock_.unlock();
        heapInconsistentState("a block given back as cleared does not read zero");
      }
#endif
  }
  // Free pages are poisoned, so a write through a dangling pointer (which
  // would break the promise that they read zero) is reported where it
  // happens; the heap's own records never live in free pages.
  TQ_POISON_REGION(b.base, size_t{b.size} * kPageBytes);
  allocatedPages_ -= b.size;
  addToFreeLists(static_cast<uint32_t>(index), false);
}

// Finds the allocated block around an address that may point anywhere into it. Free pages and
// addresses in no region in use give false and leave the outputs untouched.
bool CollectorHeap::findBlock(const void* address, void** start, size_t* pages) {
  SpinLockGuard g(lock_);
  HeapRegion* r = regionFor(address);
  if (r == nullptr) return false;
  if (r->firstBlockIndex == kDedicated) {
    // The pages below blockStart were skipped for alignment and belong to no block.
    if (address < r->blockStart) return false;
    *start = r->blockStart;
    *pages = static_cast<size_t>(r->commitTop - r->blockStart) / kPageBytes;
    return true;
  }
  int64_t i = entryIndexFor(address);
  while (i > 0 && table_[i].size == 0) --i;
  if (table_[i].size == 0 || isFree(static_cast<uint32_t>(i))) return false;
  *start = table_[i].base;
  *pages = table_[i].size;
  return true;
}

// Returns 0 unless the address is the very start of an allocated block.
size_t CollectorHeap::blockPages(const void* block) {
  void* start = nullptr;
  size_t pages = 0;
  if (!findBlock(block, &start, &pages) || start != block) return 0;
  return pages;
}

// ============================================================ status and limits

void CollectorHeap::checkLimits() {
  // A listener that allocates during a round comes back here, and notifying_ keeps it from
  // starting a round within the round.
  if (status() == MemoryStatus::kAbort || notifying_) return;
  const uint64_t soft = config_.heapSoftLimit;
  const uint64_t hard = config_.heapLimit;
  uint64_t used = pagesInUse();
  uint64_t amount = 0;
  if (soft != 0 && used > soft) {
    amount = used - soft;
  } else if (used > hard) {
    // Asks for a tenth of the hard limit on top of the excess: 1050 pages in use under a limit of
    // 1000 ask for 50 + 100 = 150. Past a soft limit just the excess is asked for.
    amount = (used - hard) + hard / 10;
  } else {
    return;
  }
  freeMemorySignal(amount);
  // Listeners ran with the lock released, so usage is read again. Still being above the hard limit
  // is fatal; still being above the soft one changes the status.
  if (pagesInUse() > hard) outOfMemoryLocked();
  if (soft != 0 && status() == MemoryStatus::kNormal && pagesInUse() > soft && !notifying_) {
    setStatus(MemoryStatus::kSoftLimit);
  }
}

// Stores the new status before telling the listeners, so one that asks for it sees the new value.
// With notifications muted, neither happens.
void CollectorHeap::setStatus(MemoryStatus next) {
  if (!notificationsEnabled_ || (notifying_ && status() == next)) return;
  notifying_ = true;
  MemoryStatus previous = status();
  status_.store(next, std::memory_order_release);
  RegistrationList::Walk w = listeners_.beginWalk();
  while (void* e = listeners_.next(w)) {
    lock_.unlock();
    static_cast<MemoryStatusListener*>(e)->memoryStatusChange(previous, next);
    lock_.lock();
  }
  // Recovery checks made from inside a listener return early while notifying_ is set, so one
  // follows the round here. It can start another round, back to kNormal, which is why this walk is
  // ended after it.
  notifying_ = false;
  checkStatusRecovery();
  listeners_.endWalk();
}

void CollectorHeap::checkStatusRecovery() {
  if (notifying_ || status() != MemoryStatus::kSoftLimit) return;
  const uint64_t used = pagesInUse();
  bool recovered = config_.heapSoftLimit != 0
                       ? used <= config_.heapSoftLimit
                       : used * 10 < (externalBytes_ / kPageBytes + peakBytes_ / kPageBytes) * 9;
  if (recovered) setStatus(MemoryStatus::kNormal);
}

// Asks listeners in turn until more than the wanted pages are free. After emptying the cache it
// asks nobody if the status is not kNormal, a round is already running or notifications are muted.
void CollectorHeap::freeMemorySignal(uint64_t pages) {
  // Cached regions are the first memory to give back; nobody is asked for it.
  trimCacheFor(~uint64_t{0});
  if (notifying_ || status() != MemoryStatus::kNormal || !notificationsEnabled_) return;
  notifying_ = true;
  const uint64_t start = pagesInUse();
  RegistrationList::Walk w = listeners_.beginWalk();
  bool stopped = false;
  while (void* e = listeners_.next(w)) {
    lock_.unlock();
    static_cast<MemoryStatusListener*>(e)->memoryStatusChange(MemoryStatus::kFreeMemoryRequest,
                                                              MemoryStatus::kFreeMemoryRequest);
    lock_.lock();
    uint64_t now = pagesInUse();
    // Measures the net change, including what was allocated meanwhile. With 50 pages wanted and
    // 850 in use at the start, 800 carries on and 799 stops.
    if (now < start && start - now > pages) {
      stopped = true;
      break;
    }
  }
  // The next request starts with the listener after the last one asked.
  listeners_.setCursorAtOrAfter(stopped ? w.pos : w.start);
  notifying_ = false;
  listeners_.endWalk();
}

// Call with the lock held; it is released here and control does not return to the caller. kAbort
// is stored directly instead of through setStatus(), so listeners are not told.
void CollectorHeap::outOfMemoryLocked() {
  status_.store(MemoryStatus::kAbort, std::memory_order_release);
  EnterFrame* frame = EnterFrame::current();
  // The exception can cut through a request that muted notifications or a round in progress, and
  // neither would get to restore its flag.
  notificationsEnabled_ = true;
  notifying_ = false;
  heapLog("error: out of memory\n");
  lock_.unlock();
  if (config_.oomExitCode != 0) {
    std::fflush(nullptr);
    // _exit() runs no exit handlers and does not flush stdio, hence the fflush() before it.
    _exit(config_.oomExitCode);
  }
  if (frame == nullptr || !frame->active()) std::abort();
  // Unwinds to the outermost enter frame of this thread (enter_frame.h).
  throw OutOfMemoryAbort{};
}

void CollectorHeap::outOfMemory() {
  lock_.lock();
  outOfMemoryLocked();
}

void CollectorHeap::addToList(RegistrationList& list, void* entry) {
  lock_.lock();
  bool ok = list.add(entry);
  lock_.unlock();
  // Acted on after the unlock, because outOfMemory() takes the lock itself.
  if (!ok) outOfMemory();
}

void CollectorHeap::addStatusListener(MemoryStatusListener* listener) {
  addToList(listeners_, listener);
}

void CollectorHeap::removeStatusListener(MemoryStatusListener* listener) {
  SpinLockGuard g(lock_);
  listeners_.remove(listener);
}

void CollectorHeap::addCollector(void* collector) {
  addToList(collectors_, collector);
}

void CollectorHeap::removeCollector(void* collector) {
  {
    SpinLockGuard g(lock_);
    collectors_.remove(collector);
  }
  // The current enter frame may still name this collector, and the pointer must not outlive the
  // removal.
  if (EnterFrame* f = EnterFrame::current(); f != nullptr && f->currentCollector() == collector) {
    f->setCurrentCollector(nullptr);
  }
}

void CollectorHeap::signalExternalAllocation(size_t bytes) {
  // Locked by hand, because checkLimits() may release the lock and throw.
  lock_.lock();
  externalBytes_ += bytes;
  checkLimits();
  lock_.unlock();
}

void CollectorHeap::signalExternalDeallocation(size_t bytes) {
  lock_.lock();
  // Taking off more than was reported stops at 0 instead of wrapping: 300 off a total of 200
  // leaves 0.
  externalBytes_ -= std::min<uint64_t>(bytes, externalBytes_);
  checkStatusRecovery();
  lock_.unlock();
}

void CollectorHeap::releaseMemory(size_t bytes) {
  lock_.lock();
  // The largest 32-bit value asks for everything: as all bits set, the target cannot be met and
  // each listener gets its turn. Less than a page becomes 0, so the round stops at the first net
  // gain.
  freeMemorySignal(bytes == 0xFFFFFFFFu ? ~uint64_t{0} : bytes / kPageBytes);
  lock_.unlock();
}

void CollectorHeap::mallocFailed(size_t bytes, int retry) {
  lock_.lock();
  // The first failure asks for memory and returns, so that the caller can try again. A retry, or a
  // failure while listeners are being called, is fatal. The added page covers the fraction lost in
  // the division.
  if (retry == 0 && !notifying_) {
    freeMemorySignal(bytes / kPageBytes + 1);
    lock_.unlock();
    return;
  }
  outOfMemoryLocked();
}

// ============================================================ region dump

void CollectorHeap::dumpRegions() {
  // Prints the regions in use by address with one character per page: 1 for allocated, 0 for free,
  // - for not committed. regions_ has the latest addition first, so the pointers are sorted in a
  // separate platform array.
  size_t count = 0;
  for (HeapRegion* r = regions_; r != nullptr; r = r->next) ++count;
  if (count == 0) return;
  auto** sorted = static_cast<HeapRegion**>(platformMalloc(count * sizeof(HeapRegion*)));
  if (sorted == nullptr) return;
  size_t n = 0;
  for (HeapRegion* r = regions_; r != nullptr; r = r->next) sorted[n++] = r;
  std::sort(sorted, sorted + n, [](HeapRegion* a, HeapRegion* b) { return a->base < b->base; });
  unsigned long long total = 0;
  for (size_t k = 0; k < n; ++k) {
    HeapRegion* r = sorted[k];
    size_t reserved = static_cast<size_t>(r->reserveTop - r->base);
    total += reserved;
    heapLog("0x%p -  0x%p/0x%p [%llu]\n", static_cast<void*>(r->base),
            static_cast<void*>(r->commitTop), static_cast<void*>(r->reserveTop),
            static_cast<unsigned long long>(reserved));
    size_t pages = reserved / kPageBytes;
    char small[100];
    // 99 pages and the closing zero byte just fill the small buffer; longer lines are allocated.
    char* line = pages < sizeof small ? small : static_cast<char*>(platformMalloc(pages + 1));
    if (line == nullptr) continue;
    size_t committed = static_cast<size_t>(r->commitTop - r->base) / kPageBytes;
    char current = '0';
    for (size_t p = 0; p < pages; ++p) {
      if (p >= committed) {
        line[p] = '-';
      } else if (r->firstBlockIndex == kDedicated) {
        line[p] = r->base + p * kPageBytes >= r->blockStart ? '1' : '-';
      } else {
        const HeapBlock& b = table_[r->firstBlockIndex + p];
        // Just a block's first entry shows its state, so the character is carried over to the
        // pages after it.
        if (b.size != 0) current = b.nextFree == kNil ? '1' : '0';
        line[p] = current;
      }
    }
    line[pages] = '\0';
    heapLog("%s\n", line);
    if (line != small) platformFree(line);
  }
  heapLog("%llu bytes reserved\n", total);
  platformFree(sorted);
}

// ============================================================ process heap

CollectorHeap* processHeap() {
  return g_processHeap.load(std::memory_order_acquire);
}

void heapInit(const HeapConfig& config) {
  entryLockInit();
  // If the initial expansion fails inside the constructor, the heap has not been published yet and
  // processHeap() still returns null.
  auto* heap = new (g_processHeapStorage) CollectorHeap(config);
  setHeapManagerExists(true);
  // The release store pairs with the acquire load in processHeap(), so a thread that sees the
  // pointer also sees the constructed heap.
  g_processHeap.store(heap, std::memory_order_release);
}

// With the entry lock held.
uint64_t destroyProcessHeapLocked() {
  CollectorHeap* heap = g_processHeap.load(std::memory_order_acquire);
  if (heap == nullptr) return 0;
  // Unpublished before the teardown, so calls that look the heap up from now on find none.
  g_processHeap.store(nullptr, std::memory_order_release);
  setHeapManagerExists(false);
  uint64_t leaked = heap->teardown();
  heap->~CollectorHeap();
  return leaked;
}

void* heapAllocBlock(size_t pages, uint32_t flags, size_t alignment) {
  // Needs an existing heap, as do the other wrappers without a test. Those for freeing caches,
  // removing entries and looking up blocks do nothing or return false when there is none.
  return processHeap()->allocBlock(pages, flags, alignment);
}
void heapFreeBlock(void* block, bool notify, bool cleared) {
  processHeap()->freeBlock(block, notify, cleared);
}
bool heapFindBlock(const void* address, void** start, size_t* pages) {
  CollectorHeap* h = processHeap();
  return h != nullptr && h->findBlock(address, start, pages);
}
void heapDecommit() {
  if (CollectorHeap* h = processHeap()) h->decommit();
}
void heapTrim() {
  if (CollectorHeap* h = processHeap()) h->trim();
}
void heapAddStatusListener(MemoryStatusListener* l) {
  processHeap()->addStatusListener(l);
}
void heapRemoveStatusListener(MemoryStatusListener* l) {
  if (CollectorHeap* h = processHeap()) h->removeStatusListener(l);
}
void heapAddCollector(void* c) {
  processHeap()->addCollector(c);
}
void heapRemoveCollector(void* c) {
  if (CollectorHeap* h = processHeap()) h->removeCollector(c);
}
void heapSignalExternalAllocation(size_t bytes) {
  processHeap()->signalExternalAllocation(bytes);
}
void heapSignalExternalDeallocation(size_t bytes) {
  processHeap()->signalExternalDeallocation(bytes);
}
void heapReleaseMemory(size_t bytes) {
  processHeap()->releaseMemory(bytes);
}
void heapMallocFailed(size_t bytes, int retry) {
  processHeap()->mallocFailed(bytes, retry);
}

// Does not return. With a heap, outOfMemory() exits, aborts or throws; the lines after it serve
// the case without one.
void heapOutOfMemory() {
  if (CollectorHeap* h = processHeap()) h->outOfMemory();
  heapLog("error: out of memory\n");
  std::abort();
}

void gcAbortTooLarge() {
  heapLog("Implementation limit exceeded: attempting to allocate too-large object\n");
  heapOutOfMemory();
}

void heapInconsistentState(const char* text) {
  heapLog("Inconsistent heap state: %s\n", text);
  heapOutOfMemory();
}

// True when there is no heap, or when it has run out of memory and this call is made outside an
// enter frame. Inside a frame the unwinding may still be under way, so the answer is false.
bool heapIsAborting() {
  CollectorHeap* h = processHeap();
  return h == nullptr || (h->status() == MemoryStatus::kAbort && EnterFrame::current() == nullptr);
}

}  // namespace tq
