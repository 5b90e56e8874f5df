// Slot sites of the interpreter's late-bound reads and writes: what a site
// answers is what the uncached lookup answers, whatever shapes go through
// it and in whatever order; a store through a site keeps the marking
// barrier; and the site's remembered type lives as long as the entry.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "gc/collector/test_support.h"
#include "vm/core/errors/exception.h"
#include "vm/core/model/slot_site_table.h"
#include "vm/exec/manager/exec_test_support.h"

// (Its own namespace: the folder's test files build as one unit.)
namespace tq::slot_site_test {
namespace {

namespace bw = tq::blockwriter;
using Bytes = std::vector<uint8_t>;

constexpr uint8_t kGetLocal1 = 0xD1, kGetLocal2 = 0xD2, kGetProperty = 0x66, kSetProperty = 0x61,
                  kReturnValue = 0x48, kReturnVoid = 0x47, kPushByte = 0x24;

// A: n:int, s:String, o (untyped), d:Number. B extends A with e:int. C puts
// an int before n (another offset). K has a constant n, G a getter n, D is
// dynamic. The functions read and write each name late-bound.
struct Block {
  bw::Bytes bytes;
  uint32_t n = 0, s = 0, o = 0, d = 0;  // multiname indices
  uint32_t getFn[4] = {}, setFn[4] = {};
  uint32_t methods = 0;
};

Block makeBlock() {
  Block b;
  bw::BlockWriter w;
  auto& p = w.pool();
  b.n = p.publicName("n");
  b.s = p.publicName("s");
  b.o = p.publicName("o");
  b.d = p.publicName("d");
  uint32_t intT = p.publicName("int"), strT = p.publicName("String"), numT = p.publicName("Number");
  auto body = [&](uint32_t m, Bytes code) {
    bw::BodyDesc d(m, std::move(code));
    d.limits(4, 4, 0, 1);
    w.addBody(d);
  };
  auto method = [&](int params) {
    bw::MethodDesc d;
    for (int i = 0; i < params; ++i) d.paramTypes.push_back(bw::kNone);
    ++b.methods;
    return w.addMethod(d);
  };
  // The functions first: methods 0-7.
  uint32_t names[4] = {b.n, b.s, b.o, b.d};
  for (int i = 0; i < 4; ++i) {
    b.getFn[i] = method(1);
    body(b.getFn[i], {kGetLocal1, kGetProperty, uint8_t(names[i]), kReturnValue});
    b.setFn[i] = method(2);
    body(b.setFn[i], {kGetLocal1, kGetLocal2, kSetProperty, uint8_t(names[i]), kReturnVoid});
  }
  auto cls = [&](const char* name, const char* base, uint8_t flags) {
    uint32_t ci = method(0), ii = method(0);
    body(ci, {kReturnVoid});
    body(ii, {kReturnVoid});
    bw::ClassDesc c(p.publicName(name), ci, ii);
    c.extends(p.publicName(base)).withFlags(flags);
    return c;
  };
  const uint8_t sealed = bw::instance_flags::kSealed;
  bw::ClassDesc a = cls("A", "Object", sealed);
  a.instanceTrait(bw::Trait::slot(b.n, 1, intT))
      .instanceTrait(bw::Trait::slot(b.s, 2, strT))
      .instanceTrait(bw::Trait::slot(b.o, 3))
      .instanceTrait(bw::Trait::slot(b.d, 4, numT));
  w.addClass(a);
  bw::ClassDesc sub = cls("B", "A", sealed);
  sub.instanceTrait(bw::Trait::slot(p.publicName("e"), 5, intT));
  w.addClass(sub);
  bw::ClassDesc c = cls("C", "Object", sealed);
  c.instanceTrait(bw::Trait::slot(p.publicName("pad"), 1, intT))
      .instanceTrait(bw::Trait::slot(b.n, 2, intT))
      .instanceTrait(bw::Trait::slot(b.s, 3, strT));
  w.addClass(c);
  bw::ClassDesc k = cls("K", "Object", sealed);
  k.instanceTrait(bw::Trait::constant(b.n, 1, intT));
  w.addClass(k);
  bw::ClassDesc g = cls("G", "Object", sealed);
  uint32_t getter = method(0);
  body(getter, {kPushByte, 42, kReturnValue});
  g.instanceTrait(bw::Trait::getter(b.n, getter));
  w.addClass(g);
  w.addClass(cls("D", "Object", 0));
  uint32_t init = method(0);
  body(init, {kReturnVoid});
  w.addScript(bw::ScriptDesc(init));
  b.bytes = w.finish();
  return b;
}

enum Cls { kA, kB, kC, kK, kG, kD, kClassCount };

class SlotSiteTest : public testing::LibraryTest {
 protected:
  void SetUp() override {
    block_ = makeBlock();
    // Every method of the block runs interpreted.
    fns_.assign(block_.methods, nullptr);
    setUpLibrary(block_.bytes, fns_.data(), block_.methods, nullptr);
    std::string why = raisedMessage([&] { makeClasses(); });
    ASSERT_EQ(why, "");
  }
  void makeClasses() {
    for (int i = 0; i < kClassCount; ++i) {
      ClassClosure* base = i == kB ? classes_[kA]->get() : top()->objectClass();
      classes_.push_back(std::make_unique<testing::RcRoot<ClassClosure>>(
          c(), top()->newClass(pool_->instanceTraits[i], base, scope_->get())));
    }
  }
  void TearDown() override {
    held_.clear();
    classes_.clear();
    far_.reset();
    farDomainEnv_.reset();
    farClass_.reset();
    farTypes_.reset();
    testing::LibraryTest::TearDown();
  }
  ScriptObject* make(int cls) { return keep(construct(classes_[cls]->get())); }
  ScriptObject* construct(ClassClosure* cls) {
    Atom argv[1] = {kNullObjectAtom};
    return static_cast<ScriptObject*>(atomPointer(cls->construct(0, argv)));
  }
  ScriptObject* keep(ScriptObject* o) {
    held_.push_back(std::make_unique<testing::RcRoot<ScriptObject>>(c(), o));
    return o;
  }
  // Class A read again from the same block into a domain of its own: the
  // same layout under a traits made anew.
  ScriptObject* makeRemadeA() {
    Domain* d = Domain::create(c(), static_cast<Domain*>(const_cast<void*>(core()->builtinDomain())));
    farTypes_ = std::make_unique<TypeEnv>(core(), d);
    for (int32_t n = 1; n < builtin_types::kOther; ++n) farTypes_->setBuiltin(uint8_t(n), core()->builtinTraits()[n]);
    ConstantPool* farPool = readBlock(farTypes_.get(), block_.bytes, &raiser_);
    farDomainEnv_ = std::make_unique<GCRoot<DomainEnv>>(c(), DomainEnv::create(c(), d, nullptr));
    far_ = std::make_unique<GCRoot<AbcEnv>>(c(), AbcEnv::create(farPool, farDomainEnv_->get()));
    ScopeChain* b = top()->builtinScope();
    ScopeChain* scope = ScopeChain::create(b->vtable(), far_->get(), b->shape(), b, top()->publicNamespace());
    farClass_ = std::make_unique<testing::RcRoot<ClassClosure>>(
        c(), top()->newClass(farPool->instanceTraits[kA], top()->objectClass(), scope));
    return keep(construct(farClass_->get()));
  }
  Multiname nameAt(uint32_t index) {
    AbcName m;
    pool_->multinameAt(index, &m);
    return m;
  }
  // "value" or "error N".
  template <class F>
  std::string outcome(F&& f) {
    std::string out;
    auto [id, cls] = raised([&] { out = text(f()); });
    return id ? "error " + std::to_string(id) : out;
  }
  std::string readAtSite(int slot, Atom receiver) {
    RootedAtoms argv{kUndefinedAtom, receiver};
    return outcome([&] { return newEnv(block_.getFn[slot])->invoke(1, argv.data()); });
  }
  std::string readUncached(int slot, Atom receiver) {
    uint32_t names[4] = {block_.n, block_.s, block_.o, block_.d};
    Multiname m = nameAt(names[slot]);
    return outcome([&] { return top()->getProperty(receiver, m, top()->toDispatchTable(receiver)); });
  }
  std::string writeAtSite(int slot, Atom receiver, Atom value) {
    RootedAtoms argv{kUndefinedAtom, receiver, value};
    return outcome([&] {
      newEnv(block_.setFn[slot])->invoke(2, argv.data());
      return kUndefinedAtom;
    });
  }
  SlotSiteTable::Entry* site(uint32_t index) {
    SlotSiteTable* t = abc_->get()->slotSites();
    return t ? t->entry(index) : nullptr;
  }

  Block block_;
  std::vector<PrecompiledFn> fns_;
  std::vector<std::unique_ptr<testing::RcRoot<ClassClosure>>> classes_;
  std::vector<std::unique_ptr<testing::RcRoot<ScriptObject>>> held_;
  std::unique_ptr<TypeEnv> farTypes_;
  std::unique_ptr<GCRoot<DomainEnv>> farDomainEnv_;
  std::unique_ptr<GCRoot<AbcEnv>> far_;
  std::unique_ptr<testing::RcRoot<ClassClosure>> farClass_;
};

// Reads through one site per name, receivers of every shape in an order
// that hits, misses and refills: each answer is the uncached lookup's.
TEST_F(SlotSiteTest, ReadsAnswerAsTheUncachedLookupAcrossShapes) {
  ScriptObject* a1 = make(kA);
  ScriptObject* a2 = make(kA);
  ScriptObject* b1 = make(kB);
  ScriptObject* c1 = make(kC);
  ScriptObject* k1 = make(kK);
  ScriptObject* g1 = make(kG);
  ScriptObject* d1 = make(kD);
  ScriptObject* remade = makeRemadeA();
  ASSERT_NE(remade->traits(), a1->traits());
  for (ScriptObject* o : {a1, a2, b1, c1, remade}) top()->setPublicProperty(o->toAtom(), "s", str("text"));
  top()->setPublicProperty(a1->toAtom(), "n", atomFromInt32(11));
  top()->setPublicProperty(a2->toAtom(), "n", atomFromInt32(12));
  top()->setPublicProperty(b1->toAtom(), "n", atomFromInt32(13));
  top()->setPublicProperty(c1->toAtom(), "n", atomFromInt32(14));
  top()->setPublicProperty(remade->toAtom(), "n", atomFromInt32(15));
  top()->setPublicProperty(a1->toAtom(), "o", str("any"));
  top()->setPublicProperty(a1->toAtom(), "d", num(2.5));
  top()->setPublicProperty(b1->toAtom(), "d", num(-0.25));
  d1->setAtomProperty(str("n"), str("dynamic"));
  struct Row {
    int slot;
    Atom receiver;
    const char* want;
  };
  Row rows[] = {
      {0, a1->toAtom(), "11"},      {0, a1->toAtom(), "11"},     {0, a2->toAtom(), "12"},
      {0, b1->toAtom(), "13"},      {0, a1->toAtom(), "11"},     {0, c1->toAtom(), "14"},
      {0, k1->toAtom(), "0"},       {0, g1->toAtom(), "42"},     {0, d1->toAtom(), "dynamic"},
      {0, a1->toAtom(), "11"},      {0, remade->toAtom(), "15"}, {0, a2->toAtom(), "12"},
      {0, kNullObjectAtom, "error 1009"}, {0, kUndefinedAtom, "error 1010"},
      {0, atomFromInt32(7), "error 1069"}, {0, a1->toAtom(), "11"},
      {1, a1->toAtom(), "text"},    {1, c1->toAtom(), "text"},   {1, a1->toAtom(), "text"},
      {1, make(kA)->toAtom(), "null"}, {1, b1->toAtom(), "text"},
      {2, a1->toAtom(), "any"},     {2, a2->toAtom(), "undefined"}, {2, d1->toAtom(), "undefined"},
      {3, a1->toAtom(), "2.5"},     {3, b1->toAtom(), "-0.25"},  {3, a2->toAtom(), "NaN"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::to_string(r.slot) + " " + r.want);
    EXPECT_EQ(readAtSite(r.slot, r.receiver), r.want);
    EXPECT_EQ(readUncached(r.slot, r.receiver), r.want);
  }
  // The last receiver of each site is the type it remembers; a getter, a
  // dynamic member or a primitive never fills one.
  ASSERT_NE(site(block_.n), nullptr);
  EXPECT_EQ(site(block_.n)->traits.get(), a1->traits());
  readAtSite(0, g1->toAtom());
  readAtSite(0, d1->toAtom());
  EXPECT_EQ(site(block_.n)->traits.get(), a1->traits());
  readAtSite(0, remade->toAtom());
  EXPECT_EQ(site(block_.n)->traits.get(), remade->traits());
  EXPECT_EQ(site(block_.d)->traits.get(), a2->traits());
}

// Writes through a site coerce by the slot's kind as the uncached store
// does, whichever type the site last saw; a constant or a getter-only name
// still refuses the store after a read filled the site with its type.
TEST_F(SlotSiteTest, WritesCoerceAndRefuseAsTheUncachedStore) {
  ScriptObject* a1 = make(kA);
  ScriptObject* b1 = make(kB);
  ScriptObject* c1 = make(kC);
  ScriptObject* k1 = make(kK);
  ScriptObject* g1 = make(kG);
  ScriptObject* d1 = make(kD);
  ScriptObject* remade = makeRemadeA();
  struct Row {
    int slot;
    ScriptObject* receiver;
    Atom value;
    const char* wantWrite;
    const char* wantRead;
  };
  Row rows[] = {
      {0, a1, str("12"), "undefined", "12"},      {0, a1, num(3.75), "undefined", "3"},
      {0, b1, num(-1), "undefined", "-1"},        {0, a1, kTrueAtom, "undefined", "1"},
      {0, c1, atomFromInt32(9), "undefined", "9"}, {0, remade, str("8"), "undefined", "8"},
      {0, a1, kNullObjectAtom, "undefined", "0"}, {0, d1, str("x"), "undefined", "x"},
      {0, a1, atomFromInt32(5), "undefined", "5"},
      {1, a1, atomFromInt32(5), "undefined", "5"}, {1, a1, kUndefinedAtom, "undefined", "null"},
      {1, c1, str("c"), "undefined", "c"},
      {2, a1, kUndefinedAtom, "undefined", "undefined"}, {2, a1, str("v"), "undefined", "v"},
      {3, a1, str("1e3"), "undefined", "1000"},    {3, b1, kNullObjectAtom, "undefined", "0"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::to_string(r.slot) + " " + r.wantRead);
    EXPECT_EQ(writeAtSite(r.slot, r.receiver->toAtom(), r.value), r.wantWrite);
    EXPECT_EQ(readUncached(r.slot, r.receiver->toAtom()), r.wantRead);
  }
  // A read fills the site with K's constant; the store must still throw.
  EXPECT_EQ(readAtSite(0, k1->toAtom()), "0");
  EXPECT_EQ(site(block_.n)->traits.get(), k1->traits());
  EXPECT_EQ(writeAtSite(0, k1->toAtom(), atomFromInt32(1)), "error 1074");
  EXPECT_EQ(readAtSite(0, k1->toAtom()), "0");
  EXPECT_EQ(writeAtSite(0, g1->toAtom(), atomFromInt32(1)), "error 1074");
  EXPECT_EQ(writeAtSite(0, kNullObjectAtom, atomFromInt32(1)), "error 1009");
}

// An object only the stack held when marking began, stored through a
// site's hit path into a holder already marked: the barrier alone must
// tell the mark about it (the verifier's re-mark counts what was missed).
TEST_F(SlotSiteTest, StoresThroughASiteKeepTheBarrier) {
  ScriptObject* holder = make(kA);
  // The site remembers A before marking starts, so the store below hits.
  writeAtSite(2, holder->toAtom(), kNullObjectAtom);
  ASSERT_EQ(site(block_.o)->traits.get(), holder->traits());
  MethodEnv* setter = newEnv(block_.setFn[2]);
  c()->collect(true, false);
  ASSERT_EQ(c()->verifierFailures(), 0u);
  testing::inFreshFrame([&] {
    ScriptObject* fresh = construct(classes_[kA]->get());
    top()->setPublicProperty(fresh->toAtom(), "n", atomFromInt32(100));
    c()->startIncrementalMark();
    c()->drainMarkStack();  // the holder is marked; the fresh object is not
    Atom argv[3] = {kUndefinedAtom, holder->toAtom(), fresh->toAtom()};
    setter->invoke(2, argv);
  });
  testing::wipeStack();
  c()->collect(false, false);
  EXPECT_EQ(c()->verifierFailures(), 0u);
  Atom stored = top()->getPublicProperty(holder->toAtom(), "o");
  ASSERT_TRUE(atomIsObject(stored));
  EXPECT_EQ(text(top()->getPublicProperty(stored, "n")), "100");
}

// A site's type is kept by the entry alone: with every other reference to
// a traits gone it survives collections (so no new traits can take its
// address while the entry names it); once the entry forgets it, it goes.
// The same for the block's call sites: the block traces both tables.
TEST_F(SlotSiteTest, TheEntryKeepsItsTraitsAlive) {
  for (bool calls : {false, true}) {
    SCOPED_TRACE(calls ? "call sites" : "slot sites");
    GCRoot<GCWeakRef> weak(c(), nullptr);
    SlotSiteTable* sites = calls ? abc_->get()->callSitesFor() : abc_->get()->slotSitesFor();
    SlotSiteTable::Entry* e = sites->entry(block_.n);
    ASSERT_NE(e, nullptr);
    testing::inFreshFrame([&] {
      Traits* t = Traits::makeCatchScopeType(top()->raiser(), pool_, 0, top()->publicNamespace(), name("n"));
      sites->fill(e, t, 0, 0);
      weak = gcGetWeakRef(t);
    });
    testing::wipeStack();
    c()->collect(false, false);
    c()->collect(false, false);
    ASSERT_NE(weak->get(), nullptr);
    EXPECT_EQ(static_cast<void*>(e->traits.get()), weak->get());
    sites->clear(e);
    testing::wipeStack();
    c()->collect(false, false);
    c()->collect(false, false);
    EXPECT_EQ(weak->get(), nullptr);
  }
}

}  // namespace
}  // namespace tq::slot_site_test
