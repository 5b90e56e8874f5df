// Objects born during a sweep: what finalizers allocate must be live from
// birth, whatever block or size class it lands in.
#include <cstring>

#include "gc/collector/test_support.h"

namespace tq {
namespace {

using testing::CollectorTest;

int gMadeDied = 0;

// What a finalizer makes; counts its own (premature) finalization.
template <size_t N>
struct Made : GCFinalizedObject {
  ~Made() override { ++gMadeDied; }
  uint64_t magic = 0x5EED5EED;
  char pad[N - 16] = {};
};

struct MadeCounted : RcObjectBase {
  char pad[540] = {};
};

// Where a finalizer leaves what it made.
struct Outcome {
  void* made = nullptr;
  GCWeakRef* cell = nullptr;
  bool done = false;
};

// Dies, and its finalizer (the first of its kind to run) allocates a T and
// takes its weak reference.
template <size_t N, class T>
struct Dying : GCFinalizedObject {
  Dying(Collector* c, Outcome* o) : c(c), out(o) {}
  ~Dying() override {
    if (out->done) return;
    out->done = true;
    T* t = new (c) T;
    out->made = t;
    out->cell = gcGetWeakRef(t);
  }
  Collector* c;
  Outcome* out;
  char pad[N - 24] = {};
};

// A block whose first item is free and the rest die: the first finalizer
// allocates from its own class and gets that item, which the block's pass
// has walked past already.
void makeDyingAfterAFreeItem(Collector* c, Outcome* o) {
  constexpr int kPerBlock = int(kBlockUsable / 560);
  void* first = new (c) Made<560>;
  for (int i = 1; i < kPerBlock; ++i) new (c) Dying<560, Made<560>>(c, o);
  Collector::free(first);
}

struct Case {
  const char* name;
  void (*make)(Collector*, Outcome*);
  bool counted;
};

template <size_t N, class T, int kCount>
void makeDying(Collector* c, Outcome* o) {
  for (int i = 0; i < kCount; ++i) new (c) Dying<N, T>(c, o);
}

// 1. The finalizer fills its own size class (two full blocks): the block it
//    makes lies past the running finalize pass's position. 2. It allocates into a class whose pass
//    already ran, from a block that class makes now. 3. The same for a
//    counted object. 4. A large object made during the large-object pass.
//    5. The finalizer gets a free item of the very block being finalized,
//    behind the pass's position in it: the block must not go back whole.
TEST_F(CollectorTest, ObjectsAFinalizerAllocatesAreLiveFromBirth) {
  constexpr int kPerBlock = int(kBlockUsable / 560);
  const Case cases[] = {
      {"own full class", &makeDying<560, Made<560>, 2 * kPerBlock>, false},
      {"class already finalized", &makeDying<1312, Made<560>, 1>, false},
      {"counted, class already finalized", &makeDying<1312, MadeCounted, 1>, true},
      {"large during the large pass", &makeDying<3000, Made<3000>, 1>, false},
      {"free item of the block being finalized", &makeDyingAfterAFreeItem, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    makeCollector(CollectorConfig());
    gMadeDied = 0;
    Outcome out;
    void* slot[2] = {};
    CollectorRoot root(c(), slot, sizeof slot);
    testing::inFreshFrame([&] { k.make(c(), &out); });
    testing::wipeStack();
    c()->collect(false, true);
    ASSERT_TRUE(out.done);
    ASSERT_NE(out.made, nullptr);
    slot[0] = out.made;
    slot[1] = out.cell;
    EXPECT_EQ(gMadeDied, 0) << "the new object was finalized by the sweep that made it";
    EXPECT_NE(*Collector::bitsOf(out.made) & 3, kBitFree) << "the new object was freed";
    EXPECT_NE(out.cell, c()->emptyWeakRef()) << "the new object looked dead to its finalizer";
    EXPECT_EQ(out.cell->get(), out.made);
    if (k.counted) {
      // Nothing counts it or pins it: the next reap takes it.
      EXPECT_TRUE(static_cast<MadeCounted*>(out.made)->inZct())
          << "a counted object made at count zero missed the table";
      continue;
    }
    EXPECT_EQ(static_cast<Made<560>*>(out.made)->magic, 0x5EED5EEDu);
    // The next cycle still sees it, and its birth mark was cleared, not kept.
    c()->collect(false, true);
    EXPECT_EQ(out.cell->get(), out.made);
    EXPECT_EQ(gMadeDied, 0);
    slot[0] = slot[1] = nullptr;
    testing::wipeStack();
    c()->collect(false, true);
    EXPECT_EQ(gMadeDied, 1) << "an object born marked never died";
  }
}

// Large objects keep their marks until every finalizer of the sweep has run:
// a finalizer run in the large-object pass (after the pass met the live
// object, which heads the list) still takes a real weak reference to it.
TEST_F(CollectorTest, LargeObjectMarksStayReadableForEveryFinalizer) {
  struct Reader : GCFinalizedObject {
    ~Reader() override { *cellOut = gcGetWeakRef(live); }
    void* live = nullptr;
    GCWeakRef** cellOut = nullptr;
    char pad[2976] = {};
  };
  GCWeakRef* cell = nullptr;
  void* slot[1] = {};
  CollectorRoot root(c(), slot, sizeof slot);
  testing::inFreshFrame([&] {
    auto* reader = new (c()) Reader;  // large, and older: later in the list
    slot[0] = c()->alloc(3000, kGCContainsPointers);
    reader->live = slot[0];
    reader->cellOut = &cell;
  });
  testing::wipeStack();
  c()->collect(false, true);
  ASSERT_NE(cell, nullptr);
  EXPECT_NE(cell, c()->emptyWeakRef()) << "a live large object looked dead to a finalizer";
  EXPECT_EQ(cell->get(), slot[0]);
}

// Finalizers left by the final pause run in slices with the mutator between
// them (here the pause may take none; by default it runs them for a
// millisecond). Meanwhile
// live objects stay live (marks readable, their weak references real), what
// the mutator makes is live from birth, and a whole collection asked for
// between slices first finishes the old sweep.
TEST_F(CollectorTest, FinalizersRunInSlicesAfterTheFinalPause) {
  static int deaths;
  struct Slow : GCFinalizedObject {
    ~Slow() override {
      // About 20 microseconds each: 400 of them outlast any pause.
      uint64_t until = gcfloor::ticks() + gcfloor::ticksPerSecond() / 50000;
      while (gcfloor::ticks() < until) {
      }
      ++deaths;
    }
    char pad[48] = {};
  };
  constexpr int kSlow = 400;
  deaths = 0;
  void* slot[3] = {};
  CollectorRoot root(c(), slot, sizeof slot);
  testing::inFreshFrame([&] {
    slot[0] = new (c()) Made<560>;
    for (int i = 0; i < kSlow; ++i) new (c()) Slow;
  });
  testing::wipeStack();
  gMadeDied = 0;
  c()->setPauseFinalizeSeconds(0);  // the pause leaves every finalizer to slices
  c()->startIncrementalMark();
  c()->finishIncrementalMark(false, true, true);
  ASSERT_TRUE(c()->collecting()) << "finalizers ran in the pause";
  EXPECT_FALSE(c()->isFinalizing());
  EXPECT_FALSE(c()->marking());
  EXPECT_EQ(deaths, 0);

  // The mutator between slices.
  GCWeakRef* cell = gcGetWeakRef(slot[0]);
  EXPECT_NE(cell, c()->emptyWeakRef()) << "a live object looked dead between slices";
  slot[1] = new (c()) Made<560>;
  slot[2] = gcGetWeakRef(slot[1]);
  EXPECT_NE(slot[2], c()->emptyWeakRef()) << "a new object looked dead between slices";
  EXPECT_FALSE(c()->lazySweepFor(0));  // no block is swept before the finalizers ran

  int slices = 0;
  while (c()->collecting() && slices < 10000) {
    c()->collectionWork();
    ++slices;
  }
  EXPECT_FALSE(c()->collecting());
  EXPECT_EQ(deaths, kSlow);
  EXPECT_GT(slices, 0);
  EXPECT_EQ(gMadeDied, 0);
  EXPECT_EQ(cell->get(), slot[0]);
  EXPECT_EQ(static_cast<GCWeakRef*>(slot[2])->get(), slot[1]);
  EXPECT_EQ(static_cast<Made<560>*>(slot[1])->magic, 0x5EED5EEDu);

  // A collection asked for between slices finishes the old sweep first.
  testing::inFreshFrame([&] {
    for (int i = 0; i < kSlow; ++i) new (c()) Slow;
  });
  testing::wipeStack();
  c()->startIncrementalMark();
  c()->finishIncrementalMark(false, true, true);
  ASSERT_TRUE(c()->collecting());
  c()->collect(false, true);
  EXPECT_FALSE(c()->collecting());
  EXPECT_EQ(deaths, 2 * kSlow);
  EXPECT_EQ(gMadeDied, 0);
  EXPECT_EQ(cell->get(), slot[0]);
}

// Between the final pause and the finalize slices a dead object is still in
// memory: it reads as condemned until its finalizer has run, while live
// objects and what the mutator makes meanwhile never do.
TEST_F(CollectorTest, AnObjectFoundDeadIsCondemnedUntilItsFinalizerRuns) {
  static int deaths;
  struct Slower : GCFinalizedObject {
    ~Slower() override {
      uint64_t until = gcfloor::ticks() + gcfloor::ticksPerSecond() / 50000;
      while (gcfloor::ticks() < until) {
      }
      ++deaths;
    }
    char pad[48] = {};
  };
  deaths = 0;
  void* slot[2] = {};
  CollectorRoot root(c(), slot, sizeof slot);
  // The dead object's address, hidden from the conservative stack scan.
  constexpr uintptr_t kHide = ~uintptr_t(0);
  uintptr_t hidden = 0;
  testing::inFreshFrame([&] {
    slot[0] = new (c()) Made<560>;
    hidden = reinterpret_cast<uintptr_t>(new (c()) Slower) ^ kHide;
    for (int i = 0; i < 400; ++i) new (c()) Slower;
  });
  testing::wipeStack();
  EXPECT_FALSE(Collector::isCondemned(slot[0])) << "no collection runs";
  c()->setPauseFinalizeSeconds(0);
  c()->startIncrementalMark();
  c()->finishIncrementalMark(false, true, true);
  ASSERT_TRUE(c()->collecting());
  ASSERT_EQ(deaths, 0);
  EXPECT_TRUE(Collector::isCondemned(reinterpret_cast<void*>(hidden ^ kHide)));
  EXPECT_FALSE(Collector::isCondemned(slot[0]));
  slot[1] = new (c()) Made<560>;
  EXPECT_FALSE(Collector::isCondemned(slot[1])) << "made between the slices";
  for (int slices = 0; c()->collecting() && slices < 10000; ++slices) c()->collectionWork();
  EXPECT_EQ(deaths, 401);
  EXPECT_FALSE(Collector::isCondemned(slot[0]));
  EXPECT_FALSE(Collector::isCondemned(slot[1]));
}

// A class with no block when the sweep began gets its first block between
// finalize slices: what is allocated there is born marked, and the lazy
// sweep must still clear those marks before the next marking, or the next
// marking takes the object for already scanned and loses what it refers to.
TEST_F(CollectorTest, BlocksMadeBetweenFinalizeSlicesAreSweptBeforeMarking) {
  struct Holder : GCTraceableObject {
    bool gcTrace(Collector* c, size_t) override {
      held.trace(c);
      return false;
    }
    GCMember<Made<560>> held;
    char pad[1400] = {};  // a size class nothing else here uses
  };
  void* slot[1] = {};
  CollectorRoot root(c(), slot, sizeof slot);
  testing::inFreshFrame([&] {
    for (int i = 0; i < 8; ++i) new (c()) Made<560>;  // finalizers for the slices
  });
  testing::wipeStack();
  gMadeDied = 0;
  c()->setPauseFinalizeSeconds(0);
  c()->startIncrementalMark();
  c()->finishIncrementalMark(false, true, true);
  ASSERT_TRUE(c()->collecting());
  testing::inFreshFrame([&] { slot[0] = new (c()) Holder; });
  while (c()->collecting()) c()->collectionWork();
  EXPECT_EQ(gMadeDied, 8);
  // Stored after the sweep, with no marking running: no barrier is due.
  testing::inFreshFrame([&] { static_cast<Holder*>(slot[0])->held = new (c()) Made<560>; });
  testing::wipeStack();
  c()->collect(false, true);
  Made<560>* held = static_cast<Holder*>(slot[0])->held.get();
  EXPECT_EQ(gMadeDied, 8) << "an object only a holder born between slices refers to died";
  EXPECT_NE(*Collector::bitsOf(held) & 3, kBitFree);
  EXPECT_EQ(held->magic, 0x5EED5EEDu);
}

// A sweep cut short between finalize slices (the collector destroyed, or an
// abort unwinding through it) frees nothing of itself: the finalizers it left
// run in the next sweep and still read what died with them, objects of
// plain classes as well as finalized ones whose own pass had run.
TEST_F(CollectorTest, ASweepCutShortFreesNothingBeforeItsFinalizersRan) {
  static constexpr uint64_t kMagic = 0xC0FFEE0DDBA11ull;
  static int ownersDied, intactSeen;
  static bool spun;
  struct Companion : GCFinalizedObject {
    ~Companion() override {
      // The first one outlasts the pause's share: the slice ends after this
      // class's pass, before the owners' (a larger class, a later pass).
      if (spun) return;
      spun = true;
      uint64_t until = gcfloor::ticks() + gcfloor::ticksPerSecond() / 200;
      while (gcfloor::ticks() < until) {
      }
    }
    uint64_t magic = kMagic;
  };
  struct Owner : GCFinalizedObject {
    ~Owner() override {
      ++ownersDied;
      intactSeen += *plain == kMagic && *finalizedMagic == kMagic;
    }
    uint64_t* plain = nullptr;
    const uint64_t* finalizedMagic = nullptr;  // the companion's, read after its destructor
    char pad[520] = {};
  };
  constexpr int kOwners = 32;
  for (bool destroy : {true, false}) {
    SCOPED_TRACE(destroy ? "collector destroyed" : "abort, then a collection");
    makeCollector(CollectorConfig());
    c()->setPoisonFrees(true);
    ownersDied = intactSeen = 0;
    spun = false;
    testing::inFreshFrame([&] {
      for (int i = 0; i < kOwners; ++i) {
        auto* o = new (c()) Owner;
        o->plain = static_cast<uint64_t*>(c()->alloc(64, kGCContainsPointers));
        *o->plain = kMagic;
        o->finalizedMagic = &(new (c()) Companion)->magic;
      }
    });
    testing::wipeStack();
    c()->setPauseFinalizeSeconds(0.001);
    c()->startIncrementalMark();
    c()->finishIncrementalMark(false, true, true);
    ASSERT_TRUE(c()->collecting());
    ASSERT_EQ(ownersDied, 0) << "the owners' pass ran in the pause";
    if (destroy) {
      scope_.reset();
      collector_.reset();
    } else {
      c()->abortMark();
      EXPECT_EQ(ownersDied, 0);
      c()->collect(false, true);
    }
    EXPECT_EQ(ownersDied, kOwners);
    EXPECT_EQ(intactSeen, kOwners) << "a finalizer read memory its cut-short sweep had freed";
  }
  makeCollector(CollectorConfig());
}

}  // namespace
}  // namespace tq
