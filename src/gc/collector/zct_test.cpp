#include "gc/collector/test_support.h"

namespace tq {
namespace {

using testing::CollectorTest;

struct Rc : RcObjectBase {
  explicit Rc(int* deaths) : deaths(deaths) {}
  ~Rc() override { ++*deaths; }
  bool gcTrace(Collector* c, size_t) override {
    ref.trace(c);
    return false;
  }
  int* deaths;
  GCMemberRC<Rc> ref;
};

struct Holder : GCTraceableObject {
  bool gcTrace(Collector* c, size_t) override {
    for (auto& s : slots) s.trace(c);
    return false;
  }
  GCMemberRC<Rc> slots[4];
};

class ZctTest : public CollectorTest {};

TEST_F(ZctTest, UnreferencedObjectIsReapedLocalOneSurvivesStackScan) {
  testing::inFreshFrame([&] { new (c()) Rc(&deaths_); });
  testing::wipeStack();
  c()->zct().reap(false);
  EXPECT_EQ(deaths_, 1);

  Rc* local = new (c()) Rc(&deaths_);
  EXPECT_TRUE(local->inZct());
  c()->zct().reap(true);
  EXPECT_EQ(deaths_, 1);
  EXPECT_TRUE(local->inZct());  // back in the table, pin dropped
  EXPECT_FALSE(local->isPinned());
  gcKeepAlive(local);
}

TEST_F(ZctTest, StoringAndClearingAFieldPutsTheObjectBackAtCountZero) {
  Holder* h = new (c()) Holder;
  Rc* o = new (c()) Rc(&deaths_);
  h->slots[0] = o;
  EXPECT_EQ(o->refCount(), 1u);
  EXPECT_FALSE(o->inZct());
  h->slots[0] = nullptr;
  EXPECT_EQ(o->refCount(), 0u);
  EXPECT_TRUE(o->inZct());
  o->decrementRef();  // a release at zero is ignored
  EXPECT_EQ(o->refCount(), 0u);
  gcKeepAlive(h);
}

TEST_F(ZctTest, TwoHundredFiftyFourReferencesMakeTheObjectSticky) {
  Rc* o = nullptr;
  testing::inFreshFrame([&] {
    o = new (c()) Rc(&deaths_);
    for (int i = 0; i < 253; ++i) o->incrementRef();
    EXPECT_FALSE(o->isSticky());
    o->incrementRef();
    EXPECT_TRUE(o->isSticky());
    for (int i = 0; i < 254; ++i) o->decrementRef();
    EXPECT_FALSE(o->inZct());
  });
  GCRoot<Rc> keep(c(), o);
  testing::wipeStack();
  c()->zct().reap(false);
  EXPECT_EQ(deaths_, 0);
}

TEST_F(ZctTest, ReleaseDuringAReapIsReapedInTheSameReap) {
  struct Counter : CollectorCallback {
    using CollectorCallback::CollectorCallback;
    void prereapObject(void*) override { ++reaped; }
    int reaped = 0;
  } counter(c());
  testing::inFreshFrame([&] {
    Rc* outer = new (c()) Rc(&deaths_);
    Rc* inner = new (c()) Rc(&deaths_);
    Rc* innermost = new (c()) Rc(&deaths_);
    outer->ref = inner;  // inner leaves the table
    inner->ref = innermost;
  });
  testing::wipeStack();
  c()->zct().reap(false);
  EXPECT_EQ(deaths_, 3);
  EXPECT_EQ(counter.reaped, 3);
  EXPECT_EQ(c()->zct().count(), 0u);
}

// An object pinned by the reap under way that gains a counted reference, or
// is made sticky, while the reap runs (here by a dying object's destructor)
// no longer belongs in the table: a later reap must not destroy it.
TEST_F(ZctTest, PinnedObjectReferencedDuringTheReapStaysOutOfTheTable) {
  struct Stasher : RcObjectBase {
    Stasher(Holder* h, Rc* p, bool stick) : holder(h), pinned(p), sticky(stick) {}
    ~Stasher() override {
      if (sticky)
        pinned->stick();
      else
        holder->slots[0] = pinned;
    }
    Holder* holder;
    Rc* pinned;
    bool sticky;
  };
  GCRoot<Holder> holder(c(), new (c()) Holder);
  void** rootMemory = static_cast<void**>(c()->allocRootMemory(8));
  for (bool sticky : {false, true}) {
    SCOPED_TRACE(sticky ? "made sticky" : "stored in a counted field");
    Rc* pinned = nullptr;
    testing::inFreshFrame([&] {
      pinned = new (c()) Rc(&deaths_);
      rootMemory[0] = pinned;
      new (c()) Stasher(holder, pinned, sticky);
      // Re-entered above the stasher: the reap passes it first.
      pinned->incrementRef();
      pinned->decrementRef();
    });
    testing::wipeStack();
    c()->zct().reap(false);
    EXPECT_FALSE(pinned->inZct());
    EXPECT_TRUE(pinned->refCount() != 0 || pinned->isSticky());
    rootMemory[0] = nullptr;
    c()->zct().reap(false);
    EXPECT_EQ(deaths_, 0);
  }
  c()->freeRootMemory(rootMemory);
}

// The table grows by a page from the heap; over the soft limit that request
// makes the heap ask the collector to free memory, and the collection it runs
// would reap the very table that is half-way through growing. Entries would
// then land at positions their index does not name, and a later reap would
// destroy an object that a counted field still holds.
TEST_F(ZctTest, CollectionAskedForWhileTheTableGrowsLeavesItConsistent) {
  constexpr uint32_t kEntries = ZeroCountTable::kEntriesPerBlock;
  struct Pressure : CollectorCallback {
    Pressure(Collector* c, void** pins) : CollectorCallback(c), pins(pins) {}
    void prereap() override {
      // A reap after the heap came under pressure lets half the pins go.
      if (armed && pressured)
        for (uint32_t i = 0; i < kEntries / 2; ++i) pins[i] = nullptr;
    }
    void postreap() override {
      // After the reap that fills the table for good, the next page asked of
      // the heap is over its soft limit.
      if (armed && !pressured) {
        pressured = true;
        CollectorHeap* heap = processHeap();
        heap->config().heapSoftLimit = heap->pagesInUse();
      }
    }
    void** pins;
    bool armed = false, pressured = false;
  };
  GCRoot<Holder> holder(c(), new (c()) Holder);
  void** pins = static_cast<void**>(c()->allocRootMemory(kEntries * sizeof(void*)));
  Pressure pressure(c(), pins);
  Rc* held = nullptr;
  testing::inFreshFrame([&] {
    held = new (c()) Rc(&deaths_);
    holder->slots[0] = held;
  });
  testing::wipeStack();
  c()->zct().reap(false);  // an empty table to start from
  ASSERT_EQ(c()->zct().count(), 0u);
  testing::inFreshFrame([&] {
    for (uint32_t i = 0; i < kEntries; ++i) pins[i] = new (c()) Rc(&deaths_);
  });
  testing::wipeStack();
  pressure.armed = true;
  holder->slots[0] = nullptr;  // the table is full: reap, then grow
  pressure.armed = false;
  EXPECT_TRUE(pressure.pressured);
  // Lift the pressure again.
  processHeap()->config().heapSoftLimit = ~uint64_t{0};
  processHeap()->signalExternalDeallocation(0);
  processHeap()->config().heapSoftLimit = 0;

  holder->slots[0] = held;  // counted again: must leave the table
  EXPECT_FALSE(held->inZct());
  const int before = deaths_;
  testing::wipeStack();
  c()->zct().reap(false);
  EXPECT_EQ(deaths_, before) << "a reap destroyed an object a counted field holds";
  EXPECT_EQ(holder->slots[0].get(), held);
  c()->freeRootMemory(pins);
}

TEST_F(ZctTest, DisabledCountingLeavesObjectsToTheCollector) {
  CollectorConfig config;
  config.drc = false;
  makeCollector(config);
  GCRoot<GCWeakRef> cell(c());
  testing::inFreshFrame([&] {
    Rc* o = new (c()) Rc(&deaths_);
    EXPECT_FALSE(o->inZct());
    cell = gcGetWeakRef(o);
  });
  testing::wipeStack();
  c()->zct().reap(false);
  EXPECT_EQ(deaths_, 0);
  c()->collect(false, true);
  EXPECT_EQ(deaths_, 1);
  EXPECT_EQ(cell->get(), nullptr);
}

TEST_F(ZctTest, CountedObjectDyingInACollectionLeavesTheTable) {
  testing::inFreshFrame([&] {
    for (int i = 0; i < 100; ++i) new (c()) Rc(&deaths_);
  });
  testing::wipeStack();
  // The reap at the start of a collection would take them; skip it by
  // marking incrementally first, then collect without the reap getting them.
  c()->startIncrementalMark();
  c()->finishIncrementalMark(false, true);
  EXPECT_EQ(deaths_, 100);
  c()->zct().reap(false);  // no entry may point at freed memory now
  EXPECT_EQ(deaths_, 100);
}

}  // namespace
}  // namespace tq
