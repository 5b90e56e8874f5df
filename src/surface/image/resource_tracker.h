// ResourceTracker and TrackedResource: memory that can be thrown away and
// made again (decoded bitmaps, mip levels, cached surfaces, filter buffers,
// script bitmap data) registered with its player so it can be purged.
//
// The tracker keeps its resources in least-recently-used order (head: most
// recently touched), totals their bytes per category and purges: resources
// untouched for more than ageLimit processed frames, everything purgeable on
// a memory warning, or enough bytes to make room for a rebuild.
//
// Threading: every tracker operation runs on the owning player's thread.
// The mutex is held for the whole of an age-based purge so a purge walk is
// never re-entered from a rebuild it causes; purgeBytes runs inside
// ensureBits on the same thread and takes no lock.
//
// Byte counts: a resource remembers the size it was counted with when it was
// tracked and takes exactly that away again when untracked, so the totals
// stay consistent even when a subclass's byteSize changes (or has already
// dropped to 0) by the time it is untracked. This also keeps the base
// destructor free of virtual calls.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/sync/critical_section.h"

namespace tq {

class ResourceTracker;
class TrackedResource;

// Told of every registration and release of one tracker's resources unless
// the tracker suppresses the report (a re-track that only moves a
// resource). Telemetry installs one on its player's tracker; none by
// default.
class ResourceReportObserver {
 public:
  virtual void resourceAllocated(const TrackedResource* resource, const char* categoryName,
                                 int64_t bytes) = 0;
  virtual void resourceReleased(const TrackedResource* resource, int64_t bytes) = 0;

 protected:
  ~ResourceReportObserver() = default;
};


class TrackedResource {
 public:
  // Categories (1..17); the ones the image and render layers use.
  enum Category : int32_t {
    kDecodedImage = 1,
    kMipLevel = 2,
    kBitmapData = 3,
    kFilterBuffer = 5,
    kCacheImage = 12,
    kTextFieldBitmap = 13,
  };
  // The telemetry name of a category ("" for unnamed or out-of-range ones).
  static const char* categoryName(int32_t category);

  explicit TrackedResource(ResourceTracker* tracker) : tracker_(tracker) {}
  TrackedResource(const TrackedResource&) = delete;
  TrackedResource& operator=(const TrackedResource&) = delete;
  // Untracks (a resource is never left linked after it is gone).
  virtual ~TrackedResource();

  virtual int32_t category() const = 0;
  // The bytes the resource holds now.
  virtual int64_t byteSize() const = 0;
  virtual bool canPurge() = 0;
  // Frees the memory. A purge may untrack the resource, or even delete it:
  // the tracker reads nothing of it afterwards.
  virtual void purge() = 0;
  // Makes the memory again (may do nothing).
  virtual void rebuild() {}
  // Memory a render pass may still draw from (an image its fill lists
  // name): a purge asked for during a pass waits until the pass ends.
  virtual bool purgeWaitsForPass() const { return false; }

  // Registers at the head (a linked resource is moved there, unreported).
  void track();
  // Removes; a resource that is not linked is left as it is.
  void untrack();
  // Marks as used now (moves to the head). Null is ignored.
  static void touch(TrackedResource* resource);

  ResourceTracker* tracker() const { return tracker_; }
  // Whether linked in its tracker (known without reading the tracker, so an
  // unlinked resource may outlive it).
  bool linked() const { return linked_; }
  uint32_t stamp() const { return stamp_; }
  int64_t trackedBytes() const { return trackedBytes_; }

 private:
  friend class ResourceTracker;
  uint32_t stamp_ = 0;
  TrackedResource* prev_ = nullptr;  // toward the head
  TrackedResource* next_ = nullptr;  // toward the tail
  ResourceTracker* tracker_;
  int64_t trackedBytes_ = 0;
  int32_t trackedCategory_ = 0;
  bool linked_ = false;
  bool deferred_ = false;  // purge asked for during a render pass
};

class ResourceTracker {
 public:
  static constexpr int kCategories = 17;
  static constexpr int32_t kDefaultAgeLimit = 300;
  static constexpr uint32_t kPurgeAll = 0xFFFFFFFFu;

  ResourceTracker();
  ~ResourceTracker();
  ResourceTracker(const ResourceTracker&) = delete;
  ResourceTracker& operator=(const ResourceTracker&) = delete;

  // Once per processed frame: advances the use counter and purges what grew
  // too old (everything purgeable when the counter wraps).
  void tick();
  // Purges, from the least recently used, every purgeable resource whose
  // stamp is below threshold (kPurgeAll: everything). Returns bytes freed.
  int64_t purgeOlderThan(uint32_t threshold);
  // Purges from the least recently used until at least bytes are freed.
  int64_t purgeBytes(int64_t bytes);
  // Memory warning: everything that can go.
  int64_t purgeAll() { return purgeOlderThan(kPurgeAll); }

  // A render pass (they nest): purges of resources that wait for the pass
  // are put off while one runs, and done when the outermost one ends
  // (their bytes count as freed then, not when asked).
  void beginPass() { ++passDepth_; }
  // Returns the bytes the deferred purges freed.
  int64_t endPass();
  bool inPass() const { return passDepth_ > 0; }
  // Resources whose purge waits for the pass to end.
  int32_t deferredCount() const { return deferredCount_; }

  uint32_t useCounter() const { return useCounter_; }
  void setUseCounter(uint32_t value) { useCounter_ = value; }  // tests of the wrap
  int32_t ageLimit() const { return ageLimit_; }
  void setAgeLimit(int32_t frames) { ageLimit_ = frames; }

  int64_t totalBytes() const { return totalBytes_; }
  // Bytes and count of a category (0 outside 1..17).
  int64_t categoryBytes(int32_t category) const;
  int32_t categoryCount(int32_t category) const;
  // Resources linked now, and the running totals of what purges freed.
  int32_t resourceCount() const;
  int64_t purgedResources() const { return purgedResources_; }
  int64_t purgedBytes() const { return purgedBytesTotal_; }

  TrackedResource* head() const { return head_; }
  TrackedResource* tail() const { return tail_; }

  // The observer of this tracker's reports (null: none); returns the
  // previous one. Any thread may change it: reports and changes are
  // serialised, so once the call returns the old observer hears nothing
  // more (it may then go).
  ResourceReportObserver* setObserver(ResourceReportObserver* observer);
  // Puts `with` in place of `expected` only while `expected` observes.
  bool replaceObserver(ResourceReportObserver* expected, ResourceReportObserver* with);
  ResourceReportObserver* observer() const;

  // Cached process-wide on the first tracker: the image entries' purge rule
  // differs on one processor.
  static unsigned processorCount();
  static void setProcessorCountForTesting(unsigned n);

 private:
  friend class TrackedResource;
  int64_t walk(uint32_t threshold, int64_t bytes);
  void reportAllocated(const TrackedResource* r, int32_t category, int64_t bytes);
  void reportReleased(const TrackedResource* r, int64_t bytes);

  uint32_t useCounter_ = 0;
  int32_t ageLimit_ = kDefaultAgeLimit;
  int64_t totalBytes_ = 0;
  int64_t bytes_[kCategories + 1] = {};
  int32_t counts_[kCategories + 1] = {};
  TrackedResource* head_ = nullptr;
  TrackedResource* tail_ = nullptr;
  TrackedResource* cursor_ = nullptr;
  PlainCriticalSection mutex_;
  bool suppressReport_ = false;
  mutable PlainCriticalSection observerLock_;
  ResourceReportObserver* observer_ = nullptr;  // under observerLock_
  std::atomic<bool> observed_{false};           // without the lock: a quick "none"
  int32_t passDepth_ = 0;
  int32_t deferredCount_ = 0;
  int64_t purgedResources_ = 0;
  int64_t purgedBytesTotal_ = 0;
};

// A render pass over its scope (null tracker: nothing).
class ResourcePass {
 public:
  explicit ResourcePass(ResourceTracker* tracker) : tracker_(tracker) {
    if (tracker_) tracker_->beginPass();
  }
  ~ResourcePass() {
    if (tracker_) tracker_->endPass();
  }
  ResourcePass(const ResourcePass&) = delete;
  ResourcePass& operator=(const ResourcePass&) = delete;

 private:
  ResourceTracker* tracker_;
};

}  // namespace tq
