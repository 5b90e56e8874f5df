/*
 * Checks how numbers, booleans, null words and object references are packed into Atom words, and
 * how the store helpers adjust reference counts. The fixture gives each test its own Collector and
 * enters it through a scope, while the process heap is set up once and reused. The conversion
 * tests run tables of boundary values, and the last test follows one object's count through a
 * sequence of stores, so its steps depend on their order.
 */
#include "vm/core/values/atom.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

#include "gc/collector/enter_scope.h"
#include "gc/heap/page_heap.h"

namespace tq {
namespace {

class AtomTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!processHeap()) heapInit(HeapConfig());
    collector_ = std::make_unique<Collector>();
    scope_ = std::make_unique<CollectorEnterScope>(collector_.get());
  }
  void TearDown() override {
    // The scope was built on the collector's pointer, so it must end before the collector is
    // destroyed.
    scope_.reset();
    collector_.reset();
  }
  Collector* c() { return collector_.get(); }
  std::unique_ptr<Collector> collector_;
  std::unique_ptr<CollectorEnterScope> scope_;
};

TEST_F(AtomTest, BoxingEdgeTable) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double value;
    bool integer;
  } cases[] = {
      {5.0, true},           {0.0, true},           {-0.0, false},          {0.5, false},
      {nan, false},          {1e300, false},        {INFINITY, false},      {2147483647.0, true},
      {-2147483648.0, true}, {2147483648.0, false}, {-2147483649.0, false}, {268435456.0, true},
      {-268435457.0, true},
  };
  for (const Case& k : cases) {
    Atom a = atomFromDouble(c(), k.value);
    EXPECT_EQ(atomIsInteger(a), k.integer) << k.value;
    if (k.integer) {
      EXPECT_EQ(double(atomGetInt(a)), k.value);
    } else {
      ASSERT_TRUE(atomIsDouble(a)) << k.value;
      double back = atomDoubleValue(a);
      // Bits are compared because == would reject a NaN that came back intact and would accept 0.0
      // in place of -0.0.
      EXPECT_TRUE(std::memcmp(&back, &k.value, 8) == 0) << k.value;
    }
  }
  // 5 shifted left by three is 0x28, and the integer tag 6 makes it 0x2E.
  EXPECT_EQ(atomFromDouble(c(), 5.0), Atom(0x2E));
}

TEST_F(AtomTest, WordLayout) {
  EXPECT_EQ(atomFromInt32(-1), Atom(-8) | 6);
  EXPECT_EQ(atomGetInt(atomFromInt32(INT32_MIN)), INT32_MIN);
  // The unsigned value must come back as 4294967295, not as the -1 its 32 bits would mean when
  // signed.
  EXPECT_EQ(atomGetInt(atomFromUint32(UINT32_MAX)), int64_t(UINT32_MAX));
  EXPECT_FALSE(atomIntFitsInt32(atomFromUint32(UINT32_MAX)));
  EXPECT_EQ(atomGetInt(atomFromInt64(int64_t(1) << 53)), int64_t(1) << 53);
  for (Atom nullWord : {Atom(0), Atom(1), Atom(2), Atom(3)}) {
    EXPECT_TRUE(atomIsNull(nullWord));
    EXPECT_FALSE(atomIsObject(nullWord) || atomIsString(nullWord) || atomIsNamespace(nullWord));
  }
  EXPECT_FALSE(atomIsNull(kUndefinedAtom));
  EXPECT_TRUE(atomIsUndefined(kUndefinedAtom));
  EXPECT_EQ(atomFromBool(true), Atom(13));
  EXPECT_EQ(atomFromBool(false), Atom(5));

  Atom f = atomBoxFloat(c(), 1.5f);
  EXPECT_EQ(atomTag(f), kAtomSpecial);
  EXPECT_TRUE(atomIsFloat(f));
  EXPECT_FALSE(atomIsUndefined(f));
  EXPECT_EQ(atomFloatValue(f), 1.5f);
  EXPECT_TRUE(atomIsNumber(f));
  // A tag-4 word into an ordinary block is no float: it reads as undefined.
  void* plain = c()->alloc(8, 0);
  Atom fake = reinterpret_cast<Atom>(plain) | 4;
  EXPECT_FALSE(atomIsFloat(fake));
  EXPECT_TRUE(atomIsUndefined(fake));
}

TEST_F(AtomTest, DoubleToInt32) {
  // Finite inputs are truncated toward zero and then wrapped modulo 2^32 into the signed range:
  // -2147483649 plus 2^32 is 2147483647. NaN and infinity give 0.
  struct Case {
    double in;
    int32_t out;
  } cases[] = {
      {4294967296.5, 0},
      {-2147483649.0, 2147483647},
      {std::numeric_limits<double>::quiet_NaN(), 0},
      {-0.0, 0},
      {INFINITY, 0},
      {2147483648.0, INT32_MIN},
      {-2147483648.0, INT32_MIN},
      {2147483647.9, INT32_MAX},
      {-7.9, -7},
      {1e20, 1661992960},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(doubleToInt32(k.in), k.out) << k.in;
    EXPECT_EQ(doubleToInt32Fast(k.in), k.out) << k.in;
  }
}

class Counted final : public RcObjectBase {};

TEST_F(AtomTest, StoreHelpersCountReferences) {
  struct Holder {
    Atom slot = 0;
  };
  auto* holder = static_cast<Holder*>(c()->alloc(sizeof(Holder), kGCZero | kGCContainsPointers));
  auto* obj = new (c()) Counted();
  Atom objAtom = reinterpret_cast<Atom>(obj) | kAtomObject;
  EXPECT_EQ(obj->refCount(), 0u);
  gcInitAtomSlot(c(), holder, &holder->slot, objAtom);
  EXPECT_EQ(obj->refCount(), 1u);
  gcWriteBarrierAtom(c(), holder, &holder->slot, objAtom);
  EXPECT_EQ(obj->refCount(), 1u) << "release of the old value, retain of the new";
  gcWriteBarrierAtom(c(), holder, &holder->slot, kNullObjectAtom);
  EXPECT_EQ(obj->refCount(), 0u);
  EXPECT_EQ(holder->slot, kNullObjectAtom);

  Atom arr[3] = {0, 0, 0};
  for (Atom& a : arr) gcInitAtomSlot(c(), holder, &a, objAtom);
  EXPECT_EQ(obj->refCount(), 3u);
  // Covers the first two elements, so the count drops from 3 to 1 and arr[2] still holds its
  // reference. Released elements become kNullObjectAtom, whereas gcClearAtomSlot below leaves a
  // plain 0.
  releaseAtomsToNull(arr, 2);
  EXPECT_EQ(obj->refCount(), 1u);
  EXPECT_EQ(arr[0], kNullObjectAtom);
  gcClearAtomSlot(&arr[2]);
  EXPECT_EQ(obj->refCount(), 0u);
  EXPECT_EQ(arr[2], Atom(0));
  gcKeepAlive(obj);
}

}  // namespace
}  // namespace tq
