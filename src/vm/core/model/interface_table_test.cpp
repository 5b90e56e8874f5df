// Interface buckets: single-method buckets, shared search stubs, subclass
// inheritance, accessors, and calls of methods a class does not implement.
#include <string>
#include <vector>

#include "vm/core/model/interface_table.h"
#include "vm/core/model/model_fixture.h"

namespace tq {
namespace {

namespace bw = tq::blockwriter;

constexpr int kWide = 40;  // methods of interface I: several share every bucket
constexpr int kOther = 14;  // methods of interface J, which no class implements

// Interfaces J (j0..j13), I (m0..m39), K (k0) and P (accessor val). A implements I; B
// extends A and overrides the even methods. S implements K; T extends S and
// overrides k0; U extends S. Q implements P. N implements nothing.
struct InterfaceBlock {
  bw::Bytes bytes;
  uint32_t iface[kWide] = {}, implA[kWide] = {}, implB[kWide] = {}, other[kOther] = {};
  uint32_t k0 = 0, implS = 0, implT = 0, pGet = 0, pSet = 0, qGet = 0, qSet = 0;

  InterfaceBlock() {
    bw::BlockWriter w;
    auto& p = w.pool();
    auto method = [&] { return w.addMethod(bw::MethodDesc()); };
    uint32_t ns = p.ns(bw::NamespaceKind::Package, "t");
    auto iname = [&](const std::string& n) { return p.qname(ns, n); };
    auto newInterface = [&](const char* n) {
      bw::ClassDesc d(iname(n), method(), method());
      d.withFlags(bw::instance_flags::kInterface);
      return d;
    };
    auto newClass = [&](const char* n, const char* base) {
      bw::ClassDesc d(p.publicName(n), method(), method());
      d.extends(p.publicName(base));
      return d;
    };
    auto overriding = [](bw::Trait t) { return t.withAttrs(bw::trait_attrs::kOverride); };

    // J comes first, so its method descriptions tend to lie below I's: a
    // search for one of them in A's stubs lands on a neighbour.
    bw::ClassDesc j = newInterface("J");
    for (int k = 0; k < kOther; ++k)
      j.instanceTrait(bw::Trait::method(iname("j" + std::to_string(k)), other[k] = method()));
    w.addClass(j);
    bw::ClassDesc i = newInterface("I");
    for (int k = 0; k < kWide; ++k)
      i.instanceTrait(bw::Trait::method(iname("m" + std::to_string(k)), iface[k] = method()));
    w.addClass(i);
    bw::ClassDesc kk = newInterface("K");
    kk.instanceTrait(bw::Trait::method(iname("k0"), k0 = method()));
    w.addClass(kk);
    bw::ClassDesc pp = newInterface("P");
    pp.instanceTrait(bw::Trait::getter(iname("val"), pGet = method()));
    pp.instanceTrait(bw::Trait::setter(iname("val"), pSet = method()));
    w.addClass(pp);

    bw::ClassDesc a = newClass("A", "Object");
    a.implements({iname("I")});
    for (int k = 0; k < kWide; ++k)
      a.instanceTrait(bw::Trait::method(p.publicName("m" + std::to_string(k)), implA[k] = method()));
    w.addClass(a);
    bw::ClassDesc b = newClass("B", "A");
    for (int k = 0; k < kWide; k += 2)
      b.instanceTrait(
          overriding(bw::Trait::method(p.publicName("m" + std::to_string(k)), implB[k] = method())));
    w.addClass(b);
    bw::ClassDesc s = newClass("S", "Object");
    s.implements({iname("K")}).instanceTrait(bw::Trait::method(p.publicName("k0"), implS = method()));
    w.addClass(s);
    bw::ClassDesc t = newClass("T", "S");
    t.instanceTrait(overriding(bw::Trait::method(p.publicName("k0"), implT = method())));
    w.addClass(t);
    w.addClass(newClass("U", "S"));
    bw::ClassDesc q = newClass("Q", "Object");
    q.implements({iname("P")});
    q.instanceTrait(bw::Trait::getter(p.publicName("val"), qGet = method()));
    q.instanceTrait(bw::Trait::setter(p.publicName("val"), qSet = method()));
    w.addClass(q);
    w.addClass(newClass("N", "Object"));
    w.addScript(bw::ScriptDesc(method()));
    bytes = w.finish();
  }
};

// Every implementation answers its own method number.
Atom answerId(MethodEnv* env, int32_t, Atom*) {
  return atomFromInt32(env->method()->id());
}

class InterfaceTableTest : public testing::BlockModelTest {
 protected:
  void SetUp() override {
    BlockModelTest::SetUp();
    readTestBlock(block_.bytes);
    for (uint32_t m = 0; m < pool_->methods.size(); ++m) ModelTest::on(pool_, pool_->methods[m], answerId);
  }
  MethodInfo* m(uint32_t id) { return pool_->methods[id]; }
  // The method number that answered an interface call on o.
  int64_t call(ScriptObject* o, uint32_t ifaceMethod, Atom arg = kUndefinedAtom) {
    Atom argv[2] = {o->toAtom(), arg};
    return atomGetInt(callInterfaceMethod(m(ifaceMethod), arg == kUndefinedAtom ? 0 : 1, argv));
  }
  uint32_t bucketOf(uint32_t ifaceMethod) { return interfaceBucketIndex(m(ifaceMethod)); }
  uint32_t dispIdOf(ScriptObject* o, const char* name) {
    return bindingIndex(top()->getBinding(o->traits(), pub(name)));
  }

  InterfaceBlock block_;
};

// One interface method in the bucket: the bucket becomes the class's method
// environment. A subclass resolved first builds its base's bucket on the way
// down and gets its own override; a subclass without one gets the inherited
// environment of the same dispatch id.
TEST_F(InterfaceTableTest, SingleMethodBucketsHoldTheEnvironment) {
  ScriptObject* t = make("T");
  ScriptObject* s = make("S");
  ScriptObject* u = make("U");
  uint32_t i = bucketOf(block_.k0);
  DispatchTable* st = s->vtable();
  EXPECT_FALSE(st->interfaceBucketIsEnv(i));

  EXPECT_EQ(call(t, block_.k0), block_.implT);
  uint32_t id = dispIdOf(s, "k0");
  ASSERT_TRUE(st->interfaceBucketIsEnv(i));  // built for the base on the way down
  EXPECT_EQ(st->interfaceBucket(i), st->methodEnv(id));
  ASSERT_TRUE(t->vtable()->interfaceBucketIsEnv(i));
  EXPECT_EQ(t->vtable()->interfaceBucket(i), t->vtable()->methodEnv(id));
  EXPECT_NE(t->vtable()->methodEnv(id), st->methodEnv(id));

  EXPECT_EQ(call(s, block_.k0), block_.implS);
  EXPECT_EQ(call(u, block_.k0), block_.implS);
  EXPECT_EQ(u->vtable()->interfaceBucket(i), u->vtable()->methodEnv(id));
  EXPECT_EQ(findInterfaceMethodEnv(u->vtable()->interfaceBucket(i), u->vtable(), m(block_.k0)),
            u->vtable()->methodEnv(id));
}

// Methods whose descriptions collide modulo 7 share a search stub sorted by
// address; a subclass shares its base's stub and still reaches its own
// overrides through its own table.
TEST_F(InterfaceTableTest, CollidingMethodsShareASortedSearchStub) {
  std::vector<int> perBucket(DispatchTable::kInterfaceBuckets);
  for (int k = 0; k < kWide; ++k) ++perBucket[bucketOf(block_.iface[k])];
  uint32_t shared = 0;
  while (perBucket[shared] < 2) ++shared;  // kWide > 7: some bucket has two

  ScriptObject* b = make("B");  // the subclass first: the base's stubs are built for it
  ScriptObject* a = make("A");
  for (int k = 0; k < kWide; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(call(b, block_.iface[k]), k % 2 == 0 ? block_.implB[k] : block_.implA[k]);
    EXPECT_EQ(call(a, block_.iface[k]), block_.implA[k]);
    MethodEnv* viaA = findInterfaceMethodEnv(a->vtable()->interfaceBucket(bucketOf(block_.iface[k])),
                                             a->vtable(), m(block_.iface[k]));
    EXPECT_EQ(viaA->method()->id(), int32_t(block_.implA[k]));
  }
  DispatchTable* at = a->vtable();
  ASSERT_FALSE(at->interfaceBucketIsEnv(shared));
  auto* stub = static_cast<InterfaceSearchStub*>(at->interfaceBucket(shared));
  EXPECT_EQ(b->vtable()->interfaceBucket(shared), stub);
  ASSERT_EQ(stub->count(), uint32_t(perBucket[shared]));
  for (uint32_t p = 1; p < stub->count(); ++p)
    EXPECT_LT(reinterpret_cast<uintptr_t>(stub->ifaceAt(p - 1)),
              reinterpret_cast<uintptr_t>(stub->ifaceAt(p)));
  auto indexOf = [&](MethodInfo* mi) {
    for (int k = 0; k < kWide; ++k)
      if (m(block_.iface[k]) == mi) return k;
    return -1;
  };
  for (uint32_t p = 0; p < stub->count(); ++p) {
    int k = indexOf(stub->ifaceAt(p));
    ASSERT_GE(k, 0);
    EXPECT_EQ(at->methodEnv(uint32_t(stub->dispIdAt(p)))->method()->id(), int32_t(block_.implA[k]));
  }
  c()->collect(true, false);  // the stubs survive a collection with their pairs
  EXPECT_EQ(call(b, block_.iface[0]), block_.implB[0]);
}

// An interface accessor dispatches both halves: the setter through the pair
// at the getter's dispatch id plus one.
TEST_F(InterfaceTableTest, AccessorHalvesDispatchSeparately) {
  ScriptObject* q = make("Q");
  EXPECT_EQ(call(q, block_.pGet), block_.qGet);
  EXPECT_EQ(call(q, block_.pSet, atomFromInt32(1)), block_.qSet);
}

// A method the class does not implement ends in an internal error naming
// both; the search never calls the neighbouring pair.
TEST_F(InterfaceTableTest, UnimplementedMethodIsAnInternalError) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ScriptObject* n = make("N");
  EXPECT_DEATH(call(n, block_.k0), "interface method .*k0 is not implemented by N");

  ScriptObject* a = make("A");
  for (int k = 0; k < kWide; ++k) call(a, block_.iface[k]);  // resolve every bucket
  // A method below some pair of its bucket: the lower bound stops on that
  // neighbour, which must not be called.
  bool tested = false;
  for (uint32_t other : block_.other) {
    uint32_t i = bucketOf(other);
    if (a->vtable()->interfaceBucketIsEnv(i)) continue;
    auto* stub = static_cast<InterfaceSearchStub*>(a->vtable()->interfaceBucket(i));
    if (reinterpret_cast<uintptr_t>(stub->ifaceAt(stub->count() - 1)) <
        reinterpret_cast<uintptr_t>(m(other)))
      continue;
    EXPECT_DEATH(call(a, other), "interface method .*j[0-9]+ is not implemented by A");
    tested = true;
    break;
  }
  EXPECT_TRUE(tested);
  // Past the last pair, and a method the table never saw.
  for (uint32_t other : {block_.k0, block_.pGet}) {
    if (a->vtable()->interfaceBucketIsEnv(bucketOf(other))) continue;
    EXPECT_DEATH(call(a, other), "not implemented by A");
  }
}

// Fresh classes resolving their buckets while incremental marking runs:
// stubs reachable only from their tables survive (freed memory is
// poisoned, so a lost stub crashes the next call) and the heap verifier
// finds nothing marking missed.
class InterfaceTableMarkingTest : public InterfaceTableTest {
 protected:
  void SetUp() override {
    CollectorConfig config;
    config.initialPages = 64;
    config.oneMillisecondSlices = true;
    setUp(config, /*poisonFrees=*/true);
    readTestBlock(block_.bytes);
    for (uint32_t m = 0; m < pool_->methods.size(); ++m) ModelTest::on(pool_, pool_->methods[m], answerId);
  }
};

TEST_F(InterfaceTableMarkingTest, BucketsBuiltWhileMarking) {
  Traits* aType = cls("A")->instanceTraits();
  Traits* bType = cls("B")->instanceTraits();
  testing::RcRoot<ScriptObject> kept[4] = {testing::RcRoot<ScriptObject>(c()), testing::RcRoot<ScriptObject>(c()),
                                           testing::RcRoot<ScriptObject>(c()), testing::RcRoot<ScriptObject>(c())};
  // Setting up may have started a cycle whose marking already ran dry; end
  // it, so the marking below is one this loop starts and feeds.
  if (c()->marking()) c()->collect(true, false);
  uint64_t slicesBefore = c()->sliceCount();
  for (int round = 0; round < 300; ++round) {
    if (!c()->marking()) c()->startIncrementalMark();
    ClassClosure* a = top()->newClass(aType, top()->objectClass(), scope_->get());
    kept[round % 4] = a;
    ClassClosure* b = top()->newClass(bType, a, scope_->get());
    Atom argv[1] = {kNullObjectAtom};
    auto* bObj = static_cast<ScriptObject*>(atomPointer(b->construct(0, argv)));
    kept[(round + 2) % 4] = bObj;
    for (int k = 0; k < kWide; ++k) {
      ASSERT_EQ(call(bObj, block_.iface[k]), k % 2 == 0 ? block_.implB[k] : block_.implA[k]);
      for (int junk = 0; junk < 8; ++junk) core()->newStringUTF8("filler text for the heap");
      if (k % 8 == 0 && c()->marking()) c()->incrementalMark();
    }
  }
  c()->collect(true, false);
  EXPECT_EQ(c()->verifierFailures(), 0u);
  EXPECT_GT(c()->sliceCount(), slicesBefore);
}

#ifndef NDEBUG
// Debug builds also check a bucket that holds one environment.
TEST_F(InterfaceTableTest, DebugBuildsCheckSingleMethodBuckets) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ScriptObject* s = make("S");
  call(s, block_.k0);
  for (int k = 0; k < kWide; ++k) {
    if (bucketOf(block_.iface[k]) != bucketOf(block_.k0)) continue;
    EXPECT_DEATH(call(s, block_.iface[k]), "not implemented by S");
    return;
  }
  FAIL() << "no method of I shares k0's bucket";
}
#endif

}  // namespace
}  // namespace tq
