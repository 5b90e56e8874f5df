#include "surface/image/resource_tracker.h"

#include <gtest/gtest.h>

#include <vector>

#include "surface/image/bitmap_image.h"

namespace tq {
namespace {

// A resource whose size and purgeability the test sets; a purge frees its
// bytes and untracks it, as the real kinds do.
class FakeResource final : public TrackedResource {
 public:
  FakeResource(ResourceTracker* t, int64_t bytes, int32_t category = 3)
      : TrackedResource(t), bytes_(bytes), category_(category) {}
  int32_t category() const override { return category_; }
  int64_t byteSize() const override { return bytes_; }
  bool canPurge() override { return purgeable; }
  bool purgeWaitsForPass() const override { return waits; }
  void purge() override {
    ++purges;
    untrack();
    bytes_ = 0;
  }
  bool purgeable = true;
  bool waits = false;
  int purges = 0;
  int64_t bytes_;
  int32_t category_;
};

struct Reports final : ResourceReportObserver {
  void resourceAllocated(const TrackedResource*, const char* name, int64_t bytes) override {
    allocated.push_back(bytes);
    names.push_back(name);
  }
  void resourceReleased(const TrackedResource*, int64_t bytes) override { released.push_back(bytes); }
  std::vector<int64_t> allocated, released;
  std::vector<std::string> names;
};

TEST(ResourceTrackerTest, TrackTwiceCountsOnceAtHeadWithoutAReport) {
  ResourceTracker t;
  Reports reports;
  EXPECT_EQ(t.setObserver(&reports), nullptr);
  FakeResource a(&t, 100), b(&t, 50, 5);
  a.track();
  b.track();
  a.track();
  EXPECT_EQ(t.head(), &a);
  EXPECT_EQ(t.tail(), &b);
  EXPECT_EQ(t.resourceCount(), 2);
  EXPECT_EQ(t.totalBytes(), 150);
  EXPECT_EQ(t.categoryBytes(3), 100);
  EXPECT_EQ(t.categoryCount(3), 1);
  EXPECT_EQ(t.categoryBytes(5), 50);
  EXPECT_EQ(reports.allocated, (std::vector<int64_t>{100, 50}));
  EXPECT_EQ(reports.names, (std::vector<std::string>{".mem.bitmap.data", ".mem.bitmap.filter"}));
  EXPECT_TRUE(reports.released.empty());
  b.untrack();
  EXPECT_EQ(reports.released, (std::vector<int64_t>{50}));
  // Untracking what is not linked changes nothing.
  b.untrack();
  EXPECT_EQ(t.totalBytes(), 100);
  EXPECT_EQ(t.categoryCount(5), 0);
  EXPECT_EQ(reports.released.size(), 1u);
  EXPECT_FALSE(t.replaceObserver(nullptr, nullptr));
  EXPECT_TRUE(t.replaceObserver(&reports, nullptr));
  a.untrack();
  EXPECT_EQ(reports.released.size(), 1u);  // no observer: nothing
}

TEST(ResourceTrackerTest, UntrackTakesAwayWhatWasCountedEvenWhenTheSizeMoved) {
  ResourceTracker t;
  FakeResource a(&t, 100);
  a.track();
  a.bytes_ = 7;  // the subclass's size dropped before the untrack
  a.untrack();
  EXPECT_EQ(t.totalBytes(), 0);
  EXPECT_EQ(t.categoryBytes(3), 0);
  {
    FakeResource gone(&t, 64);
    gone.track();
  }  // destroyed while linked: untracked by the base destructor
  EXPECT_EQ(t.totalBytes(), 0);
  EXPECT_EQ(t.head(), nullptr);
}

TEST(ResourceTrackerTest, CategoryNames) {
  struct Case { int32_t category; const char* name; } cases[] = {
      {0, ""}, {1, ".mem.bitmap.image"}, {2, ".mem.bitmap.image"}, {3, ".mem.bitmap.data"},
      {4, ".mem.bitmap.image"}, {5, ".mem.bitmap.filter"}, {6, ".mem.bitmap.filter"}, {7, ""},
      {9, ""}, {10, ".mem.bitmap.filter"}, {11, ".mem.bitmap.display"}, {12, ".mem.bitmap.cache"},
      {13, ""}, {14, ""}, {15, ".mem.script"}, {16, ""}, {17, ".mem.bitmap.source"}, {18, ""}, {-1, ""}};
  for (const Case& c : cases) EXPECT_STREQ(TrackedResource::categoryName(c.category), c.name) << c.category;
}

// Ages: untouched for the age limit survives the next tick, one frame more
// is purged at the next tick; touched every frame is never purged.
TEST(ResourceTrackerTest, AgePurgeBoundaries) {
  struct Case { int ticksBeforeLast; bool purged; } cases[] = {{299, false}, {300, true}, {400, true}};
  for (const Case& c : cases) {
    ResourceTracker t;
    FakeResource idle(&t, 10), busy(&t, 20);
    idle.track();
    busy.track();
    for (int i = 0; i < c.ticksBeforeLast; ++i) {
      t.tick();
      TrackedResource::touch(&busy);
    }
    // The last tick sees an age of ticksBeforeLast + 1 frames.
    t.tick();
    EXPECT_EQ(idle.purges == 1, c.purged) << c.ticksBeforeLast;
    EXPECT_EQ(busy.purges, 0) << c.ticksBeforeLast;
  }
}

TEST(ResourceTrackerTest, WrapPurgesEverythingPurgeable) {
  ResourceTracker t;
  t.setUseCounter(0xFFFFFFFEu);
  FakeResource a(&t, 10), b(&t, 20), pinned(&t, 30);
  pinned.purgeable = false;
  a.track();
  b.track();
  pinned.track();
  t.tick();  // 0xFFFFFFFE -> 0xFFFFFFFF: young, nothing goes
  EXPECT_EQ(a.purges + b.purges, 0);
  TrackedResource::touch(&a);
  t.tick();  // wraps to 0
  EXPECT_EQ(t.useCounter(), 0u);
  EXPECT_EQ(a.purges, 1);
  EXPECT_EQ(b.purges, 1);
  EXPECT_EQ(pinned.purges, 0);
  EXPECT_EQ(t.totalBytes(), 30);
}

TEST(ResourceTrackerTest, PurgeBytesWalksFromTheLeastRecentlyUsed) {
  ResourceTracker t;
  FakeResource oldest(&t, 100), locked(&t, 100), newer(&t, 100), newest(&t, 100);
  for (FakeResource* r : {&oldest, &locked, &newer, &newest}) r->track();
  locked.purgeable = false;
  EXPECT_EQ(t.purgeBytes(0), 0);
  EXPECT_EQ(t.purgeBytes(150), 200);
  EXPECT_EQ(oldest.purges, 1);
  EXPECT_EQ(locked.purges, 0);
  EXPECT_EQ(newer.purges, 1);
  EXPECT_EQ(newest.purges, 0);
  EXPECT_EQ(t.purgeAll(), 100);
  EXPECT_EQ(t.tail(), &locked);
  EXPECT_EQ(t.purgedResources(), 3);
}

// A purge that deletes the resource (as a surface record's does) and one that
// untracks its neighbour keep the walk on the list.
TEST(ResourceTrackerTest, PurgeMayDeleteItselfOrItsNeighbour) {
  ResourceTracker t;
  struct SelfDeleting final : TrackedResource {
    SelfDeleting(ResourceTracker* t, TrackedResource* neighbour) : TrackedResource(t), neighbour(neighbour) {}
    int32_t category() const override { return 12; }
    int64_t byteSize() const override { return 8; }
    bool canPurge() override { return true; }
    void purge() override {
      if (neighbour) neighbour->untrack();
      delete this;
    }
    TrackedResource* neighbour;
  };
  FakeResource keep(&t, 1), beside(&t, 2);
  keep.track();
  beside.track();
  (new SelfDeleting(&t, &beside))->track();
  (new SelfDeleting(&t, nullptr))->track();
  keep.purgeable = false;
  beside.purgeable = false;
  // Walks newest-last: the tail is keep. Everything old enough goes.
  EXPECT_EQ(t.purgeAll(), 16);
  EXPECT_EQ(t.resourceCount(), 1);
  EXPECT_EQ(t.head(), &keep);
  EXPECT_EQ(t.totalBytes(), 1);
}

TEST(ResourceTrackerTest, ResourcesOutlivingTheTrackerAreCutLoose) {
  auto t = std::make_unique<ResourceTracker>();
  FakeResource a(t.get(), 10);
  a.track();
  t.reset();
  EXPECT_EQ(a.tracker(), nullptr);
  EXPECT_FALSE(a.linked());
}

// Images: purging keeps format, size and alpha; a locked image stays.
TEST(ResourceTrackerTest, PurgedImageKeepsItsShapeAndLockedOneStays) {
  ResourceTracker t;
  BitmapImage image;
  ASSERT_TRUE(image.create(BitmapImage::kArgb32, 6, 4, nullptr, false, false));
  image.setHasAlpha(true);
  auto* entry = new ImageCacheEntry(&t, &image, TrackedResource::kDecodedImage);
  image.setCacheEntry(entry);
  entry->track();
  EXPECT_EQ(t.categoryBytes(1), 96);
  image.lockBits(false);
  EXPECT_EQ(t.purgeAll(), 0);
  image.unlockBits();
  EXPECT_EQ(t.purgeAll(), 96);
  EXPECT_EQ(image.bits(), nullptr);
  EXPECT_EQ(image.width(), 6);
  EXPECT_EQ(image.height(), 4);
  EXPECT_TRUE(image.hasAlpha());
  EXPECT_EQ(image.format(), BitmapImage::kArgb32);
  EXPECT_EQ(t.totalBytes(), 0);
  EXPECT_EQ(t.categoryCount(1), 0);
}

// One processor: an image without pixels is not purgeable (nothing to free),
// a view always is; locks win everywhere.
TEST(ResourceTrackerTest, ImageEntryPurgeRuleByProcessorCount) {
  ResourceTracker t;
  const unsigned saved = ResourceTracker::processorCount();
  BitmapImage empty;
  ImageCacheEntry e(&t, &empty, 1);
  ResourceTracker::setProcessorCountForTesting(1);
  EXPECT_FALSE(e.canPurge());
  ResourceTracker::setProcessorCountForTesting(4);
  EXPECT_TRUE(e.canPurge());
  ResourceTracker::setProcessorCountForTesting(saved);
}

// Mip levels register in the top image's tracker and rebuild after a purge.
TEST(ResourceTrackerTest, MipLevelsTrackAndRebuild) {
  ResourceTracker t;
  BitmapImage image;
  ASSERT_TRUE(image.create(BitmapImage::kArgb32, 8, 8, nullptr, false, false));
  image.lockBits(true);
  for (int i = 0; i < 64; ++i) reinterpret_cast<uint32_t*>(image.activeBits())[i] = 0xFF204060u;
  image.unlockBits();
  auto* entry = new ImageCacheEntry(&t, &image, TrackedResource::kDecodedImage);
  image.setCacheEntry(entry);
  BitmapImage* level = image.nextMipLevel(nullptr);
  ASSERT_NE(level, nullptr);
  BitmapImage::buildMipLevel(level, nullptr);
  ASSERT_NE(level->bits(), nullptr);
  EXPECT_EQ(t.categoryCount(TrackedResource::kMipLevel), 1);
  EXPECT_EQ(t.purgeAll(), 4 * 32);  // rows of the level are aligned to 32 bytes
  EXPECT_EQ(level->bits(), nullptr);
  level->lockBits(false);
  ASSERT_NE(level->activeBits(), nullptr);
  EXPECT_EQ(level->pixel(1, 1).toArgb(), 0xFF204060u);
  level->unlockBits();
  EXPECT_EQ(t.categoryCount(TrackedResource::kMipLevel), 1);
}

// Memory a render pass draws from is purged only once the outermost pass
// ends; other memory goes at once. A deferred resource untracked meanwhile
// (its owner freed it) is forgotten, and one no longer purgeable stays.
TEST(ResourceTrackerTest, PurgesOfMemoryAPassDrawsFromWaitForItsEnd) {
  ResourceTracker t;
  FakeResource image(&t, 100, 13), decoded(&t, 50, 1), gone(&t, 7, 13), kept(&t, 9, 13);
  image.waits = gone.waits = kept.waits = true;
  for (FakeResource* r : {&image, &decoded, &gone, &kept}) r->track();
  t.beginPass();
  t.beginPass();
  EXPECT_EQ(t.purgeAll(), 50) << "only the decoded image is freed under the pass";
  EXPECT_EQ(decoded.purges, 1);
  EXPECT_EQ(image.purges, 0);
  EXPECT_TRUE(image.linked());
  EXPECT_EQ(t.deferredCount(), 3);
  EXPECT_EQ(t.purgeAll(), 0) << "asking again defers nothing twice";
  EXPECT_EQ(t.deferredCount(), 3);
  gone.untrack();
  kept.purgeable = false;
  EXPECT_EQ(t.deferredCount(), 2);
  EXPECT_EQ(t.endPass(), 0) << "an inner pass ends: the outer one still draws";
  EXPECT_EQ(image.purges, 0);
  EXPECT_EQ(t.endPass(), 100);
  EXPECT_EQ(image.purges, 1);
  EXPECT_EQ(gone.purges, 0);
  EXPECT_EQ(kept.purges, 0);
  EXPECT_TRUE(kept.linked());
  EXPECT_EQ(t.deferredCount(), 0);
  EXPECT_EQ(t.categoryBytes(13), 9);
  EXPECT_FALSE(t.inPass());
  EXPECT_EQ(t.endPass(), 0) << "an unmatched end is harmless";
  // Outside a pass nothing waits.
  FakeResource now(&t, 5, 13);
  now.waits = true;
  now.track();
  EXPECT_EQ(t.purgeAll(), 5);
  EXPECT_EQ(now.purges, 1);
}

}  // namespace
}  // namespace tq
