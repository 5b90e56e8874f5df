#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <thread>
#include <vector>

#include "gc/collector/enter_scope.h"
#include "gc/fixed/fixed_malloc.h"
#include "gc/heap/enter_frame.h"
#include "gc/lists/managed_lists.h"
#include "gc/lists/plain_lists.h"

namespace tq {
namespace {

class ListsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!processHeap()) heapInit(HeapConfig());
    collector_ = std::make_unique<Collector>();
    scope_ = std::make_unique<CollectorEnterScope>(collector_.get());
  }
  void TearDown() override {
    scope_.reset();
    collector_.reset();
  }
  Collector* c() { return collector_.get(); }
  std::unique_ptr<Collector> collector_;
  std::unique_ptr<CollectorEnterScope> scope_;
};

struct Rc : RcObjectBase {};

TEST_F(ListsTest, ManagedListGrowsByAQuarter) {
  PointerList<void> list(c());
  std::vector<uint32_t> capacities{list.capacity()};
  for (int i = 0; i < 40; ++i) {
    list.add(c()->alloc(16, 0));
    if (list.capacity() != capacities.back()) capacities.push_back(list.capacity());
  }
  ASSERT_GE(capacities.size(), 5u);
  EXPECT_EQ(capacities[0], 4u);
  EXPECT_EQ(capacities[1], 6u);
  EXPECT_EQ(capacities[2], 8u);
  EXPECT_EQ(capacities[3], 11u);
  EXPECT_GE(capacities[4], 15u);  // the size class may give more
  for (uint32_t i = 0; i < list.length(); ++i) EXPECT_NE(list.get(i), nullptr);
}

TEST_F(ListsTest, ConstructionCapacityAndEmptyLookups) {
  for (uint32_t asked : {0u, 1u, 4u}) EXPECT_EQ(PointerList<void>(c(), asked).capacity(), 4u);
  EXPECT_GE(PointerList<void>(c(), 5).capacity(), 5u);
  PointerList<void> empty(c());
  EXPECT_EQ(empty.indexOf(nullptr), 0xFFFFFFFFu);
  Int32List ints(c(), 0);
  EXPECT_EQ(ints.indexOf(0), 0xFFFFFFFFu);
}

TEST_F(ListsTest, InsertRemoveAndSearch) {
  PointerList<void> list(c());
  void* a = c()->alloc(8, 0);
  void* b = c()->alloc(8, 0);
  void* x = c()->alloc(8, 0);
  list.add(a);
  list.add(b);
  list.add(a);
  list.insert(1, x, 2);  // a x x b a
  ASSERT_EQ(list.length(), 5u);
  EXPECT_EQ(list.get(1), x);
  EXPECT_EQ(list.get(3), b);
  EXPECT_EQ(list.indexOf(a), 0u);
  EXPECT_EQ(list.lastIndexOf(a), 4u);
  list.insert(99, b);  // beyond the end appends
  EXPECT_EQ(list.get(5), b);
  EXPECT_EQ(list.removeAt(1), x);  // a x b a b
  EXPECT_EQ(list.get(1), x);
  EXPECT_EQ(list.removeLast(), b);
  EXPECT_EQ(list.length(), 4u);
}

TEST_F(ListsTest, ClearShrinksOnlyInsideTheOwningCollector) {
  PointerList<void> small(c());
  small.add(nullptr);
  small.clear();
  EXPECT_EQ(small.capacity(), 4u);

  PointerList<void> big(c(), 100);
  big.add(nullptr);
  PointerList<void> other(c(), 100);
  std::thread t([&] { other.clear(); });  // no collector entered there
  t.join();
  EXPECT_GE(other.capacity(), 100u);
  big.clear();
  EXPECT_EQ(big.capacity(), 4u);
  EXPECT_EQ(big.length(), 0u);
}

TEST_F(ListsTest, CountedListKeepsReferenceCounts) {
  Rc* o = new (c()) Rc;
  {
    CountedPointerList<Rc> list(c());
    list.add(o);
    list.add(o);
    list.add(nullptr);
    EXPECT_EQ(o->refCount(), 2u);
    EXPECT_FALSE(o->inZct());
    EXPECT_EQ(list.removeAt(0), o);
    EXPECT_EQ(o->refCount(), 1u);
  }  // releasing the list lowers the rest
  EXPECT_EQ(o->refCount(), 0u);
  EXPECT_TRUE(o->inZct());
}

// A counted list held by an object that dies in the same sweep as its items:
// the items' destructors may already have run when the list releases them, so
// the release reaches their count words by address (UBSan checks the calls).
TEST_F(ListsTest, ListReleasesItemsThatDiedInTheSameSweep) {
  static int ownersFinalized;
  struct Owner : GCTraceableObject {
    explicit Owner(Collector* c) : list(c) {}
    ~Owner() override { ++ownersFinalized; }
    bool gcTrace(Collector* c, size_t) override {
      list.trace(c);
      return false;
    }
    CountedPointerList<Rc> list;  // a larger size class than Rc: finalized later
  };
  ownersFinalized = 0;
  [&]() __attribute__((noinline)) {
    auto* owner = new (c()) Owner(c());
    for (int i = 0; i < 8; ++i) owner->list.add(new (c()) Rc);
  }
  ();
  volatile char wipe[8192];
  for (auto& w : wipe) w = 0;
  c()->collect(false, true);
  EXPECT_EQ(ownersFinalized, 1);
}

TEST_F(ListsTest, WeakListRemovesCollectedEntries) {
  GCRoot<void> a(c()), b(c());
  struct Holder : GCTraceableObject {
    explicit Holder(Collector* c) : list(c) {}
    bool gcTrace(Collector* c, size_t) override {
      list.trace(c);
      return false;
    }
    WeakPointerList<void> list;
  };
  GCRoot<Holder> holder(c(), new (c()) Holder(c()));
  [&]() __attribute__((noinline)) {
    a = c()->alloc(32, 0);
    b = c()->alloc(32, 0);
    holder->list.add(a);
    holder->list.add(c()->alloc(32, 0));  // collected below
    holder->list.add(nullptr);
    holder->list.add(b);
  }
  ();
  volatile char wipe[8192];
  for (auto& w : wipe) w = 0;
  c()->collect(false, true);
  EXPECT_EQ(holder->list.get(1), nullptr);
  EXPECT_EQ(holder->list.removeCollected(), 2u);
  ASSERT_EQ(holder->list.length(), 2u);
  EXPECT_EQ(holder->list.get(0), a.get());
  EXPECT_EQ(holder->list.get(1), b.get());
  EXPECT_EQ(holder->list.indexOf(b.get()), 1u);
}

// A list in native memory, behind a pointer no scan reads, keeps its
// storage and its items through collections as a rooted list.
TEST_F(ListsTest, RootedListsInNativeMemoryKeepTheirStorage) {
  auto pointers = std::make_unique<RootedList<PointerList<void>>>(c());
  auto weak = std::make_unique<RootedList<WeakPointerList<void>>>(c());
  GCRoot<void> kept(c());
  [&]() __attribute__((noinline)) {
    kept = c()->alloc(32, 0);
    for (int i = 0; i < 40; ++i) pointers->add(c()->alloc(32, 0));
    weak->add(kept);
    weak->add(c()->alloc(32, 0));  // held by nothing: collected
  }
  ();
  volatile char wipe[8192];
  for (auto& w : wipe) w = 0;
  for (int round = 0; round < 3; ++round) c()->collect(false, true);
  // The guard reads the storage's length: a swept storage fails it.
  ASSERT_EQ(pointers->length(), 40u);
  for (uint32_t i = 0; i < 40; ++i) EXPECT_NE(pointers->get(i), nullptr);
  EXPECT_EQ(weak->get(0), kept.get());
  EXPECT_EQ(weak->get(1), nullptr);
  pointers->add(c()->alloc(32, 0));
  EXPECT_EQ(pointers->length(), 41u);
}

// A long weak list is traced in steps; compacting it between two steps moves
// entries below the part already traced. Those cells must still be marked,
// or the sweep frees cells the list holds.
TEST_F(ListsTest, WeakListCompactedHalfwayThroughItsTraceKeepsItsCells) {
  struct Holder : GCTraceableObject {
    explicit Holder(Collector* c) : list(c) {}
    bool gcTrace(Collector* c, size_t) override {
      list.trace(c);
      return false;
    }
    WeakPointerList<void> list;
  };
  constexpr uint32_t kEach = 300;  // more than one trace step of entries
  GCRoot<Holder> holder(c(), new (c()) Holder(c()));
  GCWeakRef* cells[kEach];  // not a root: the list alone keeps them
  [&]() __attribute__((noinline)) {
    for (uint32_t i = 0; i < kEach; ++i) holder->list.add(nullptr);
    // Referents nobody keeps: they die in the cycle below, their cells not.
    for (uint32_t i = 0; i < kEach; ++i) {
      void* o = c()->alloc(32, 0);
      holder->list.add(o);
      cells[i] = gcGetWeakRef(o);
    }
  }
  ();
  volatile char wipe[8192];
  for (auto& w : wipe) w = 0;

  // Marking with an empty stack: the holder turns black, then the first
  // step of its list's storage is traced and the rest left queued.
  c()->startIncrementalMark();
  c()->abortMark();
  c()->scanObject(holder.get());
  c()->drainSome(1);
  EXPECT_EQ(holder->list.removeCollected(), kEach);
  c()->finishIncrementalMark(false, true);
  c()->finishLazySweep();

  ASSERT_EQ(holder->list.length(), kEach);
  for (uint32_t i = 0; i < kEach; ++i) {
    GCWeakRef* cell = cells[i];
    ASSERT_EQ(c()->pageMap().kind(uintptr_t(cell)), kPageSmallBlock) << i;
    ASSERT_NE(*Collector::bitsOf(cell) & 3, kBitFree) << "cell " << i << " was swept";
    EXPECT_EQ(holder->list.get(i), nullptr);  // its referent was collected
  }
}

TEST_F(ListsTest, AtomListResizeReleasesToTheNullObject) {
  Rc* o = new (c()) Rc;
  uintptr_t objectAtom = reinterpret_cast<uintptr_t>(o) | 1;
  uintptr_t values[5] = {6 << 3 | 6, objectAtom, 4, objectAtom, objectAtom};
  AtomList list(c(), 0, values, 3);
  EXPECT_EQ(o->refCount(), 1u);
  list.resize(5);
  EXPECT_EQ(list.get(3), 1u);
  EXPECT_EQ(list.get(4), 1u);
  list.set(3, objectAtom);
  list.set(4, objectAtom);
  EXPECT_EQ(o->refCount(), 3u);
  list.resize(3);
  EXPECT_EQ(o->refCount(), 1u);
  list.splice(0, 1, 2, values + 3);  // [o, 4]
  ASSERT_EQ(list.length(), 2u);
  EXPECT_EQ(list.get(0), objectAtom);
  EXPECT_EQ(o->refCount(), 1u);
  list.add(values[0]);
  list.reverse();
  EXPECT_EQ(list.get(0), values[0]);
  EXPECT_EQ(list.get(2), objectAtom);
}

// Lists embedded in a collected object keep their items through incremental
// cycles while they grow during marking.
TEST_F(ListsTest, ListsGrowingDuringMarkingKeepTheirItems) {
  struct Owner : GCTraceableObject {
    explicit Owner(Collector* c) : list(c) {}
    bool gcTrace(Collector* c, size_t) override {
      list.trace(c);
      return false;
    }
    PointerList<void> list;
  };
  c()->setVerifyHeap(true);
  GCRoot<Owner> owner(c(), new (c()) Owner(c()));
  for (int round = 0; round < 5; ++round) {
    c()->startIncrementalMark();
    for (int i = 0; i < 2000; ++i) {
      void* p = c()->alloc(24, 0);
      *static_cast<uint64_t*>(p) = 0xFEED0000u + i;
      owner->list.add(p);
    }
    c()->collect(false, true);
  }
  EXPECT_EQ(c()->verifierFailures(), 0u);
  for (uint32_t i = 0; i < owner->list.length(); ++i)
    ASSERT_EQ(*static_cast<uint64_t*>(owner->list.get(i)), 0xFEED0000u + i % 2000);
}

TEST_F(ListsTest, LengthLimitTakesTheOutOfMemoryRoad) {
  PointerList<void> ok(c());
  ok.setLength(0x7FFFFFF);
  EXPECT_EQ(ok.length(), 0x7FFFFFFu);
  ok.setLength(0);
  EXPECT_EXIT(
      {
        EntryResult r = runInEnterFrame([&] {
          PointerList<void> list(c());
          list.setLength(0x8000000);
        });
        std::_Exit(r == EntryResult::kAborted ? 3 : 0);
      },
      ::testing::ExitedWithCode(3), "too-large");
  EXPECT_EXIT(
      {
        EntryResult r = runInEnterFrame([&] {
          Int32List list(c(), 4);
          list.setLength(0x8000000);
        });
        std::_Exit(r == EntryResult::kAborted ? 3 : 0);
      },
      ::testing::ExitedWithCode(3), "too-large");
}

TEST_F(ListsTest, TamperedLengthEndsTheProcess) {
  ::testing::FLAGS_gtest_death_test_style = "threadsafe";
  EXPECT_DEATH(
      {
        PointerList<void> list(c());
        list.add(nullptr);
        *reinterpret_cast<uint32_t*>(reinterpret_cast<char*>(&list) + 8) = 7;  // length field
        list.add(nullptr);
      },
      "");
  EXPECT_DEATH(
      {
        DoubleList list(c(), 4);
        list.add(1.0);
        list.setLengthUnguarded(3);
        list.indexOf(1.0);
      },
      "");
  // Every accessor of a pointer list checks before it reads or stores: a
  // tampered length, or a tampered guard word in the block, on an add with
  // room, an add that must grow (4 slots, full), a read, a store, a clear.
  using Op = void (*)(PointerList<void>&);
  const Op ops[] = {
      [](PointerList<void>& l) { l.add(nullptr); },
      [](PointerList<void>& l) { l.get(0); },
      [](PointerList<void>& l) { l.set(0, nullptr); },
      [](PointerList<void>& l) { l.setNull(0); },
  };
  for (uint32_t filled : {1u, 4u}) {
    for (Op op : ops) {
      for (bool tamperBlock : {false, true}) {
        SCOPED_TRACE(testing::Message() << filled << " items, block guard " << tamperBlock);
        EXPECT_DEATH(
            {
              PointerList<void> list(c());
              for (uint32_t i = 0; i < filled; ++i) list.add(nullptr);
              char* field = tamperBlock ? static_cast<char*>(const_cast<void*>(list.block())) + 8
                                        : reinterpret_cast<char*>(&list) + 8;
              *reinterpret_cast<uint32_t*>(field) ^= 1;
              op(list);
              std::_Exit(0);
            },
            "");
      }
    }
  }
}

TEST_F(ListsTest, PlainListBlocksAndAccounting) {
  FixedMalloc* fm = FixedMalloc::instance();
  struct Case {
    uint32_t items;
    bool small;
  };
  for (Case k : {Case{503, true}, Case{504, false}}) {
    Int32List list(nullptr, k.items);
    EXPECT_EQ(fm->blockSize(reinterpret_cast<char*>(list.data()) - 4) <= 2016, k.small) << k.items;
  }
  for (Case k : {Case{251, true}, Case{252, false}}) {
    DoubleList list(nullptr, k.items);
    PlainPointerList pointers(nullptr, k.items);
    EXPECT_EQ(fm->blockSize(reinterpret_cast<char*>(list.data()) - 8) <= 2016, k.small);
    EXPECT_EQ(fm->blockSize(reinterpret_cast<char*>(pointers.data()) - 8) <= 2016, k.small);
  }
  uint64_t before = c()->externalBytes(0);
  {
    UInt32List accounted(c(), 100);
    EXPECT_EQ(c()->externalBytes(0) - before,
              fm->blockSize(reinterpret_cast<char*>(accounted.data()) - 4));
  }
  EXPECT_EQ(c()->externalBytes(0), before);
}

TEST_F(ListsTest, NumericListSearchResizeSplice) {
  FloatList floats(nullptr, 4);
  floats.resize(2);
  floats.set(0, NAN);
  floats.set(1, 0.0f);
  EXPECT_EQ(floats.indexOf(NAN), 0xFFFFFFFFu);
  EXPECT_EQ(floats.indexOf(-0.0f), 1u);

  Int32List ints(nullptr, 4);
  for (int i = 1; i <= 5; ++i) ints.add(i);
  ints.resize(2);
  ints.resize(5);
  EXPECT_EQ(ints.get(2), 0);
  EXPECT_EQ(ints.get(4), 0);
  int32_t values[] = {7, 8, 9};
  ints.splice(1, 3, 1, values);  // 1 7 8 9 0 0 0
  ASSERT_EQ(ints.length(), 7u);
  EXPECT_EQ(ints.get(3), 9);
  ints.splice(0, 0, 4, nullptr);  // 0 0 0
  EXPECT_EQ(ints.length(), 3u);
  EXPECT_EQ(ints.removeAt(0), 0);
  ints.insert(0, 5, 3);
  ints.reverse();
  EXPECT_EQ(ints.get(0), 0);
  EXPECT_EQ(ints.get(3), 5);
}

TEST_F(ListsTest, ReleaseAfterFinalTeardownGivesNothingBack) {
  auto* list = new DoubleList(nullptr, 600);
  setFixedMallocFreesSuspended(true);
  delete list;  // must not fail
  setFixedMallocFreesSuspended(false);
}

}  // namespace
}  // namespace tq
