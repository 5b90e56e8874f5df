#include <memory>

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

class ZctTest : public CollectorTest {
 protected:
  // After the reap that leaves the table full for good, the next page its
  // growth asks of the heap is over the heap's soft limit.
  struct GrowthPressure : CollectorCallback {
    using CollectorCallback::CollectorCallback;
    void postreap() override {
      if (!armed || pressured) return;
      pressured = true;
      CollectorHeap* heap = processHeap();
      heap->config().heapSoftLimit = heap->pagesInUse();
    }
    bool armed = false, pressured = false;
  };

  // held, stored into a counted field again, leaves the table: no reap may
  // destroy it.
  void expectCountedAgainSurvivesReap(Holder* holder, Rc* held) {
    holder->slots[0] = held;
    EXPECT_FALSE(held->inZct());
    const int before = deaths_;
    testing::wipeStack();
    c()->zct().reap(false);
    EXPECT_EQ(deaths_, before) << "a reap destroyed an object a counted field holds";
    EXPECT_EQ(holder->slots[0].get(), held);
  }
};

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

// A pin means "seen by this reap's scan". Reaps run while a counted chain is
// built (each time the table fills), and each pins the nodes the builder
// holds on its stack, outside the table at count one. Had those pins stayed,
// the reap after the chain is dropped would stop its cascade at the first
// such node: about 500 nodes freed per reap, 2,000 reaps for this chain.
TEST_F(ZctTest, OneReapFreesADroppedChainThatEarlierScansSaw) {
  constexpr int kNodes = 1000000;
  GCRootRC<Rc> head(c());
  const uint64_t reapsBefore = c()->policy().counters[kEndReapZCT].count;
  testing::inFreshFrame([&] {
    Rc* last = new (c()) Rc(&deaths_);
    head = last;
    for (int i = 1; i < kNodes; ++i) {
      Rc* n = new (c()) Rc(&deaths_);
      last->ref = n;
      last = n;
    }
    // A scan's pin ends with its reap, outside the table too.
    c()->zct().reap(true);
    EXPECT_FALSE(last->isPinned());
    EXPECT_FALSE(last->inZct());
  });
  ASSERT_GT(c()->policy().counters[kEndReapZCT].count - reapsBefore, 100u)
      << "the chain was built without the reaps that pin its nodes";
  testing::wipeStack();
  c()->zct().reap(false);
  ASSERT_EQ(deaths_, 0);
  // A collection the building started may still be sweeping: its finalizers
  // run in time slices, so on a loaded machine it can outlast the loop. While
  // it sweeps, an object that drops to count zero is left to the sweep rather
  // than put in the table, and the reap below would find nothing.
  c()->finishLazySweep();
  ASSERT_FALSE(c()->collecting());
  head = nullptr;
  c()->zct().reap(false);
  EXPECT_EQ(deaths_, kNodes);
  EXPECT_EQ(c()->zct().count(), 0u);
}

// A counted object of several pages.
struct BigRc : RcObjectBase {
  explicit BigRc(int* deaths) : deaths(deaths) {}
  ~BigRc() override { ++*deaths; }
  int* deaths;
  char body[3 * 4096];
};

TEST_F(ZctTest, WordsIntoLargeObjectsPinThemFromAnyPage) {
  // Stack words into the later pages of two large counted objects, in turn,
  // pin each of them; a word into a large object's header pins nothing.
  volatile uintptr_t words[4] = {};
  volatile uintptr_t header = 0;
  testing::inFreshFrame([&] {
    auto* a = new (c()) BigRc(&deaths_);
    auto* b = new (c()) BigRc(&deaths_);
    ASSERT_GT(Collector::objectSize(a), 3u * 4096);
    words[0] = reinterpret_cast<uintptr_t>(a) + sizeof(BigRc) - 1;
    words[1] = reinterpret_cast<uintptr_t>(b) + 5000;
    words[2] = reinterpret_cast<uintptr_t>(a) + 4100;
    words[3] = reinterpret_cast<uintptr_t>(b) + sizeof(BigRc) - 8;
    header = reinterpret_cast<uintptr_t>(a) - 8;
  });
  testing::wipeStack();
  c()->zct().reap(true);
  EXPECT_EQ(deaths_, 0);
  c()->zct().reap(true);  // the same words again, in a later reap
  EXPECT_EQ(deaths_, 0);
  words[0] = header;  // in front of the first object
  words[1] = 0;
  words[2] = 0;
  words[3] = 0;
  testing::wipeStack();
  c()->zct().reap(true);
  EXPECT_EQ(deaths_, 2);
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
  GCRootRC<Rc> keep(c(), o);
  testing::wipeStack();
  c()->zct().reap(false);
  EXPECT_EQ(deaths_, 0);
}

// Only the callbacks that asked to hear of reaped objects are called per
// object, each for every object; one destroyed (first, last or between the
// others on its list) is left out of the next reap, and one that outlives
// its collector leaves it cleanly.
TEST_F(ZctTest, ReapedObjectCallbacksHearEveryReapedObjectUntilTheyGo) {
  struct Heard : ReapedObjectCallback {
    using ReapedObjectCallback::ReapedObjectCallback;
    void prereapObject(void*) override { ++objects; }
    int objects = 0;
  };
  struct Plain : CollectorCallback {
    using CollectorCallback::CollectorCallback;
    void prereap() override { ++reaps; }
    int reaps = 0;
  };
  auto reapTwo = [&] {
    testing::inFreshFrame([&] {
      new (c()) Rc(&deaths_);
      new (c()) Rc(&deaths_);
    });
    testing::wipeStack();
    c()->zct().reap(false);
  };
  for (int gone = 0; gone < 3; ++gone) {
    SCOPED_TRACE(gone);
    auto a = std::make_unique<Heard>(c());
    Plain plain(c());
    auto b = std::make_unique<Heard>(c());
    auto d = std::make_unique<Heard>(c());
    reapTwo();
    EXPECT_EQ(plain.reaps, 1);
    for (Heard* h : {a.get(), b.get(), d.get()}) EXPECT_EQ(h->objects, 2);
    std::unique_ptr<Heard>* list[] = {&a, &b, &d};
    list[gone]->reset();
    reapTwo();
    for (std::unique_ptr<Heard>* h : list) {
      if (*h) {
        EXPECT_EQ((*h)->objects, 4);
      }
    }
  }
  EXPECT_EQ(deaths_, 12);
  // A callback of a collector that goes first.
  auto other = std::make_unique<Collector>(CollectorConfig());
  auto late = std::make_unique<Heard>(other.get());
  other.reset();
  late.reset();
}

TEST_F(ZctTest, ReleaseDuringAReapIsReapedInTheSameReap) {
  struct Counter : ReapedObjectCallback {
    using ReapedObjectCallback::ReapedObjectCallback;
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

// A pinned object the reap has already passed, stored and released again by
// a dying object's destructor, is back at count zero in the same reap: it is
// still pinned (root memory holds it), so that reap must keep it too.
TEST_F(ZctTest, PinnedObjectReleasedAgainDuringTheReapSurvivesIt) {
  struct Toucher : RcObjectBase {
    Toucher(Holder* h, Rc** p) : holder(h), pinned(p) {}
    ~Toucher() override {
      holder->slots[0] = *pinned;
      holder->slots[0] = nullptr;
    }
    Holder* holder;
    Rc** pinned;
  };
  GCRoot<Holder> holder(c(), new (c()) Holder);
  auto** rootMemory = static_cast<Rc**>(c()->allocRootMemory(8));
  testing::inFreshFrame([&] {
    new (c()) Toucher(holder, rootMemory);
    rootMemory[0] = new (c()) Rc(&deaths_);  // above the toucher: passed first
  });
  testing::wipeStack();
  c()->zct().reap(false);
  EXPECT_EQ(deaths_, 0) << "a pinned object was reaped";
  EXPECT_TRUE(rootMemory[0]->inZct());
  EXPECT_FALSE(rootMemory[0]->isPinned());
  rootMemory[0] = nullptr;
  c()->zct().reap(false);
  EXPECT_EQ(deaths_, 1);
  c()->freeRootMemory(rootMemory);
}

// The table grows by a page from the heap; over the soft limit that request
// makes the heap ask the collector to free memory, and the collection it runs
// would reap the very table that is half-way through growing. Entries would
// then land at positions their index does not name, and a later reap would
// destroy an object that a counted field still holds.
TEST_F(ZctTest, CollectionAskedForWhileTheTableGrowsLeavesItConsistent) {
  constexpr uint32_t kEntries = ZeroCountTable::kEntriesPerBlock;
  struct Pressure : GrowthPressure {
    Pressure(Collector* c, void** pins) : GrowthPressure(c), pins(pins) {}
    void prereap() override {
      // A reap after the heap came under pressure lets half the pins go.
      if (armed && pressured)
        for (uint32_t i = 0; i < kEntries / 2; ++i) pins[i] = nullptr;
    }
    void** pins;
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
  testing::HeapPressure::lift();
  expectCountedAgainSurvivesReap(holder, held);
  c()->freeRootMemory(pins);
}

// The table's growth asks the heap for a page; under the heap's limit that
// runs a collection, whose finalizers release counted objects into the table
// while it is still growing. Those must stay out (as from a full table)
// instead of growing it again from inside: entry indexes would name the wrong
// slots and a later reap would destroy an object a counted field holds.
TEST_F(ZctTest, ReleasesFromFinalizersDuringTheTableGrowthNeverNestAGrowth) {
  constexpr uint32_t kEntries = ZeroCountTable::kEntriesPerBlock;
  constexpr int kReleased = 8;
  // Dies in the collection the growth triggers; its counted fields name
  // objects root memory keeps alive, whose counts then fall to zero.
  struct Releaser : GCTraceableObject {
    bool gcTrace(Collector* c, size_t) override {
      for (auto& s : slots) s.trace(c);
      return false;
    }
    GCMemberRC<Rc> slots[kReleased];
  };
  // The collection the growth runs frees memory, so the nested growth's own
  // page request would succeed: only the table itself can refuse it.
  struct Pressure : GrowthPressure {
    using GrowthPressure::GrowthPressure;
    void presweep() override {
      if (pressured) processHeap()->config().heapSoftLimit = 0;
    }
  } pressure(c());
  GCRoot<Holder> holder(c(), new (c()) Holder);
  void** pins = static_cast<void**>(c()->allocRootMemory((kEntries + kReleased) * sizeof(void*)));
  Rc* held = nullptr;
  testing::inFreshFrame([&] {
    held = new (c()) Rc(&deaths_);
    holder->slots[0] = held;
    auto* releaser = new (c()) Releaser;
    for (int i = 0; i < kReleased; ++i) {
      auto* r = new (c()) Rc(&deaths_);
      pins[kEntries + i] = r;
      releaser->slots[i] = r;
    }
  });
  testing::wipeStack();
  c()->zct().reap(false);  // an empty table to start from
  ASSERT_EQ(c()->zct().count(), 0u);
  testing::inFreshFrame([&] {
    for (uint32_t i = 0; i < kEntries; ++i) pins[i] = new (c()) Rc(&deaths_);
  });
  testing::wipeStack();
  uint32_t sweeps = c()->sweepCount();
  pressure.armed = true;
  // The table is full of pinned entries: the reap frees nothing, so the
  // table grows, and its page request runs the collection.
  holder->slots[0] = nullptr;
  pressure.armed = false;
  testing::HeapPressure::lift();
  ASSERT_EQ(c()->sweepCount(), sweeps + 1) << "the growth did not run a collection";
  expectCountedAgainSurvivesReap(holder, held);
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

// The reap skips an entry its object no longer owns. Here the object left
// the table without its slot being cleared (what a growth nested in a growth
// once did) and a counted field holds it again: reaping the entry would
// destroy a referenced object.
TEST_F(ZctTest, ReapSkipsAnEntryItsObjectNoLongerOwns) {
  GCRoot<Holder> holder(c(), new (c()) Holder);
  Rc* held = new (c()) Rc(&deaths_);
  ASSERT_TRUE(held->inZct());
  rcWord(held) &= 0x700000FF;  // out of the table, its slot left naming it
  holder->slots[0] = held;
  testing::wipeStack();
  c()->zct().reap(false);
  EXPECT_EQ(deaths_, 0) << "a stale entry destroyed a referenced object";
  EXPECT_EQ(holder->slots[0].get(), held);
}

// A free-memory request where no collection may start (here from a finalizer
// that a reap runs) is deferred, not dropped: the collection runs at the next
// safe point, the next allocation's budget check.
TEST_F(ZctTest, FreeMemoryRequestDuringAReapCollectsAtTheNextSafePoint) {
  static uint32_t before, after;
  struct Asking : RcObjectBase {
    explicit Asking(Collector* c) : c(c) {}
    ~Asking() override {
      before = c->sweepCount();
      heapReleaseMemory(0xFFFFFFFFu);
      after = c->sweepCount();
    }
    Collector* c;
  };
  before = after = ~0u;
  testing::inFreshFrame([&] { new (c()) Asking(c()); });
  uint32_t start = c()->sweepCount();
  testing::wipeStack();
  c()->zct().reap(false);
  EXPECT_EQ(before, start) << "the reap did not run the finalizer";
  EXPECT_EQ(after, start) << "a collection ran inside the reap";
  EXPECT_EQ(c()->sweepCount(), start);
  gcKeepAlive(c()->alloc(16, 0));
  EXPECT_EQ(c()->sweepCount(), start + 1) << "the deferred collection never ran";
}

}  // namespace
}  // namespace tq
