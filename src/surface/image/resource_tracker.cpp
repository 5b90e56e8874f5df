/*
 * Keeps tracked resources in a doubly linked list with the most recently used at the head, along
 * with byte and count totals per category. Tracking or touching a resource stamps it with the use
 * counter and puts it in front, so stamps grow older towards the tail, where purges start. A purge
 * calls back into the resource, which may untrack or delete itself; the shared cursor keeps the
 * walk valid. During a pass some resources are only marked, and the end of the outermost pass
 * purges them. An optional observer hears of additions and removals.
 */
#include "surface/image/resource_tracker.h"

#include <atomic>

#include "platform/threads/safe_thread.h"

namespace tq {

namespace {

std::atomic<unsigned> gProcessorCount{0};

}  // namespace

ResourceReportObserver* ResourceTracker::setObserver(ResourceReportObserver* observer) {
  MutexLocker hold(&observerLock_);
  ResourceReportObserver* old = observer_;
  observer_ = observer;
  // The flag mirrors the pointer so that reports can skip the lock when nobody listens. It is only
  // a hint: reporters look at the pointer again once they hold the lock.
  observed_.store(observer != nullptr, std::memory_order_relaxed);
  return old;
}

bool ResourceTracker::replaceObserver(ResourceReportObserver* expected, ResourceReportObserver* with) {
  MutexLocker hold(&observerLock_);
  // The swap happens only if the expected observer is still installed, so a caller cannot displace
  // one that was set in the meantime.
  if (observer_ != expected) return false;
  observer_ = with;
  observed_.store(with != nullptr, std::memory_order_relaxed);
  return true;
}

ResourceReportObserver* ResourceTracker::observer() const {
  MutexLocker hold(&observerLock_);
  return observer_;
}

// The observer is called under the lock, so a change made on another
// thread never leaves a report running into an observer that went.
void ResourceTracker::reportAllocated(const TrackedResource* r, int32_t category, int64_t bytes) {
  if (!observed_.load(std::memory_order_relaxed)) return;
  MutexLocker hold(&observerLock_);
  if (observer_) observer_->resourceAllocated(r, TrackedResource::categoryName(category), bytes);
}

void ResourceTracker::reportReleased(const TrackedResource* r, int64_t bytes) {
  if (!observed_.load(std::memory_order_relaxed)) return;
  MutexLocker hold(&observerLock_);
  if (observer_) observer_->resourceReleased(r, bytes);
}

const char* TrackedResource::categoryName(int32_t category) {
  switch (category) {
    case 1: case 2: case 4: return ".mem.bitmap.image";
    case 3: return ".mem.bitmap.data";
    case 5: case 6: case 10: return ".mem.bitmap.filter";
    case 11: return ".mem.bitmap.display";
    case 12: return ".mem.bitmap.cache";
    case 15: return ".mem.script";
    case 17: return ".mem.bitmap.source";
    default: return "";
  }
}

TrackedResource::~TrackedResource() {
  if (linked_) untrack();
}

void TrackedResource::track() {
  ResourceTracker* t = tracker_;
  if (!t) return;
  // Tracking a linked resource again refreshes its size, category and place without a report: the
  // flag silences both the removal here and the addition below, and is cleared at the end.
  if (linked()) {
    t->suppressReport_ = true;
    untrack();
  }
  prev_ = nullptr;
  next_ = t->head_;
  if (t->head_) t->head_->prev_ = this;
  t->head_ = this;
  if (!t->tail_) t->tail_ = this;
  linked_ = true;
  stamp_ = t->useCounter_;
  const int64_t size = byteSize();
  const int32_t c = category();
  // The size and category are remembered because both may change later; untrack must subtract
  // exactly what was added here.
  trackedBytes_ = size;
  trackedCategory_ = c;
  t->totalBytes_ += size;
  // A category outside the range counts towards the total alone, which keeps the array index in
  // bounds.
  if (c >= 1 && c <= ResourceTracker::kCategories) {
    t->bytes_[c] += size;
    ++t->counts_[c];
  }
  if (!t->suppressReport_) {
    t->reportAllocated(this, c, size);
  }
  t->suppressReport_ = false;
}

void TrackedResource::untrack() {
  ResourceTracker* t = tracker_;
  if (!t || !linked()) return;
  // If a walk was about to visit this resource, it moves on to the next one towards the head.
  if (t->cursor_ == this) t->cursor_ = prev_;
  if (prev_) prev_->next_ = next_;
  else t->head_ = next_;
  if (next_) next_->prev_ = prev_;
  else t->tail_ = prev_;
  prev_ = next_ = nullptr;
  linked_ = false;
  // The deferred count must match the marked resources in the list, since endPass stops when it
  // reaches zero.
  if (deferred_) {
    deferred_ = false;
    --t->deferredCount_;
  }
  const int64_t size = trackedBytes_;
  const int32_t c = trackedCategory_;
  trackedBytes_ = 0;
  t->totalBytes_ -= size;
  if (c >= 1 && c <= ResourceTracker::kCategories) {
    t->bytes_[c] -= size;
    --t->counts_[c];
  }
  if (!t->suppressReport_) {
    t->reportReleased(this, size);
  }
}

void TrackedResource::touch(TrackedResource* r) {
  // Unlinked: its next track stamps it.
  if (!r || !r->linked_) return;
  ResourceTracker* t = r->tracker_;
  // Without a predecessor it is already the head and just needs a new stamp. With one, head_ is
  // certainly another resource, so it can be dereferenced below.
  if (r->prev_) {
    r->prev_->next_ = r->next_;
    if (r->next_) r->next_->prev_ = r->prev_;
    else t->tail_ = r->prev_;
    r->prev_ = nullptr;
    r->next_ = t->head_;
    t->head_->prev_ = r;
    t->head_ = r;
  }
  r->stamp_ = t->useCounter_;
}

ResourceTracker::ResourceTracker() { processorCount(); }

ResourceTracker::~ResourceTracker() {
  // Resources outliving their tracker are cut loose, not left pointing here.
  while (TrackedResource* r = head_) {
    head_ = r->next_;
    r->prev_ = r->next_ = nullptr;
    r->linked_ = false;
    r->deferred_ = false;
    // With no tracker and linked_ false, later calls to track, untrack or the destructor do
    // nothing.
    r->tracker_ = nullptr;
  }
  tail_ = nullptr;
}

unsigned ResourceTracker::processorCount() {
  unsigned n = gProcessorCount.load(std::memory_order_relaxed);
  // Zero means not asked yet, so a reported zero is stored as 1. Threads racing here may each ask
  // the system, which does no harm.
  if (n == 0) {
    n = getProcessorCount();
    if (n == 0) n = 1;
    gProcessorCount.store(n, std::memory_order_relaxed);
  }
  return n;
}

void ResourceTracker::setProcessorCountForTesting(unsigned n) {
  gProcessorCount.store(n, std::memory_order_relaxed);
}

int64_t ResourceTracker::categoryBytes(int32_t category) const {
  return category >= 1 && category <= kCategories ? bytes_[category] : 0;
}

int32_t ResourceTracker::categoryCount(int32_t category) const {
  return category >= 1 && category <= kCategories ? counts_[category] : 0;
}

int32_t ResourceTracker::resourceCount() const {
  int32_t n = 0;
  for (TrackedResource* r = head_; r; r = r->next_) ++n;
  return n;
}

void ResourceTracker::tick() {
  const uint32_t old = useCounter_;
  useCounter_ = old + 1;
  // The counter has just wrapped to 0 and old stamps no longer compare, so a purge that ignores
  // stamps is run.
  if (old == 0xFFFFFFFFu) {
    purgeOlderThan(kPurgeAll);
    return;
  }
  // Signed 32-bit age, as a wrap between stamp and counter would make it.
  if (tail_ && ageLimit_ < int32_t(old - tail_->stamp_ + 1)) purgeOlderThan(old - uint32_t(ageLimit_) + 1);
}

// threshold: purge while the stamp is below it; bytes: stop once that many
// were freed (negative: no byte goal).
int64_t ResourceTracker::walk(uint32_t threshold, int64_t bytes) {
  int64_t sum = 0;
  TrackedResource* r = tail_;
  // By age, the walk can stop at the first stamp that is not below the threshold, as the rest are
  // newer. By bytes, it passes over resources that cannot be purged and may overshoot: a goal of
  // 200 with 160-byte resources frees 320.
  while (r && (bytes < 0 ? r->stamp_ < threshold || threshold == kPurgeAll : sum < bytes)) {
    // The next resource is stored before purging because r may be deleted, and in a member so that
    // untrack can correct it if that neighbour goes too.
    cursor_ = r->prev_;
    if (passDepth_ > 0 && r->purgeWaitsForPass()) {
      // Marking happens once per resource and frees nothing yet, so it adds nothing to the sum.
      if (!r->deferred_ && r->canPurge()) {
        r->deferred_ = true;
        ++deferredCount_;
      }
    } else if (r->canPurge()) {
      // Read before the purge, after which r may no longer exist.
      const int64_t size = r->byteSize();
      r->purge();  // may untrack (moving the cursor) or delete r
      sum += size;
      ++purgedResources_;
    }
    r = cursor_;
  }
  cursor_ = nullptr;
  purgedBytesTotal_ += sum;
  return sum;
}

int64_t ResourceTracker::purgeOlderThan(uint32_t threshold) {
  MutexLocker hold(&mutex_);
  return walk(threshold, -1);
}

int64_t ResourceTracker::endPass() {
  if (passDepth_ > 0) --passDepth_;
  // Inner passes just lower the depth; the deferred work waits for the outermost one.
  if (passDepth_ > 0 || deferredCount_ == 0) return 0;
  MutexLocker hold(&mutex_);
  int64_t sum = 0;
  for (TrackedResource* r = tail_; r && deferredCount_ > 0; r = cursor_) {
    cursor_ = r->prev_;
    if (!r->deferred_) continue;
    // The mark is cleared before the purge, otherwise untrack would lower the count a second time.
    // A resource that can no longer be purged also loses its mark and waits for a later walk.
    r->deferred_ = false;
    --deferredCount_;
    if (!r->canPurge()) continue;
    const int64_t size = r->byteSize();
    r->purge();  // may untrack (moving the cursor) or delete r
    sum += size;
    ++purgedResources_;
  }
  cursor_ = nullptr;
  purgedBytesTotal_ += sum;
  return sum;
}

int64_t ResourceTracker::purgeBytes(int64_t bytes) {
  // A negative goal must not reach walk, which would take it to mean a purge by age.
  if (bytes <= 0) return 0;
  return walk(0, bytes);
}

}  // namespace tq
