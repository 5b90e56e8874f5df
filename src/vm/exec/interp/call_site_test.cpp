// Call sites of the interpreter's late-bound calls by name (callproperty,
// callpropvoid): what a site calls is what the uncached call calls, for
// receivers of every shape in any order (an override below the remembered
// class, another class, a function held in a slot or a dynamic member, a
// primitive), with the same argument checks on a hit as on a miss. (That
// the block keeps an entry's type alive: SlotSiteTest.TheEntryKeepsItsTraitsAlive.)
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "gc/collector/test_support.h"
#include "vm/blockwriter/block_format.h"
#include "vm/core/errors/exception.h"
#include "vm/core/model/slot_site_table.h"
#include "vm/exec/manager/exec_test_support.h"

// (Its own namespace: the folder's test files build as one unit.)
namespace tq::call_site_test {
namespace {

namespace bw = tq::blockwriter;
using Bytes = std::vector<uint8_t>;

constexpr uint8_t kGetLocal1 = 0xD1, kGetLocal2 = 0xD2, kCallProperty = 0x46, kCallPropVoid = 0x4F,
                  kReturnValue = 0x48, kReturnVoid = 0x47, kPushByte = 0x24, kIncrementInt = 0xC0;

// A: m(v:int) answers v. B extends A, its m answers v + 1. C: m() answers
// 3. S holds a function in its slot m, D is dynamic. call(o, v) is
// `return o.m(v)`, callVoid(o, v) is `o.m(v)`.
struct Block {
  bw::Bytes bytes;
  uint32_t m = 0;
  uint32_t call = 0, callVoid = 0;
  uint32_t methods = 0;
};

Block makeBlock() {
  Block b;
  bw::BlockWriter w;
  auto& p = w.pool();
  b.m = p.publicName("m");
  uint32_t intT = p.publicName("int");
  auto method = [&](std::vector<uint32_t> params, Bytes code) {
    bw::MethodDesc d;
    d.paramTypes = std::move(params);
    uint32_t id = w.addMethod(d);
    bw::BodyDesc body(id, std::move(code));
    body.limits(4, 4, 0, 1);
    w.addBody(body);
    ++b.methods;
    return id;
  };
  b.call = method({bw::kNone, bw::kNone}, {kGetLocal1, kGetLocal2, kCallProperty, uint8_t(b.m), 1, kReturnValue});
  b.callVoid = method({bw::kNone, bw::kNone}, {kGetLocal1, kGetLocal2, kCallPropVoid, uint8_t(b.m), 1, kReturnVoid});
  auto cls = [&](const char* name, const char* base, uint8_t flags) {
    bw::ClassDesc c(p.publicName(name), method({}, {kReturnVoid}), method({}, {kReturnVoid}));
    c.extends(p.publicName(base)).withFlags(flags);
    return c;
  };
  const uint8_t sealed = bw::instance_flags::kSealed;
  bw::ClassDesc a = cls("A", "Object", sealed);
  a.instanceTrait(bw::Trait::method(b.m, method({intT}, {kGetLocal1, kReturnValue})));
  w.addClass(a);
  bw::ClassDesc sub = cls("B", "A", sealed);
  sub.instanceTrait(bw::Trait::method(b.m, method({intT}, {kGetLocal1, kIncrementInt, kReturnValue}))
                        .withAttrs(bw::trait_attrs::kOverride));
  w.addClass(sub);
  bw::ClassDesc c = cls("C", "Object", sealed);
  c.instanceTrait(bw::Trait::method(b.m, method({}, {kPushByte, 3, kReturnValue})));
  w.addClass(c);
  bw::ClassDesc s = cls("S", "Object", sealed);
  s.instanceTrait(bw::Trait::slot(b.m, 1));
  w.addClass(s);
  w.addClass(cls("D", "Object", 0));
  w.addScript(bw::ScriptDesc(method({}, {kReturnVoid})));
  b.bytes = w.finish();
  return b;
}

enum Cls { kA, kB, kC, kS, kD, kClassCount };

class CallSiteTest : public testing::LibraryTest {
 protected:
  void SetUp() override {
    block_ = makeBlock();
    fns_.assign(block_.methods, nullptr);  // every method runs interpreted
    setUpLibrary(block_.bytes, fns_.data(), block_.methods, nullptr);
    std::string why = raisedMessage([&] {
      for (int i = 0; i < kClassCount; ++i) {
        ClassClosure* base = i == kB ? classes_[kA]->get() : top()->objectClass();
        classes_.push_back(std::make_unique<testing::RcRoot<ClassClosure>>(
            c(), top()->newClass(pool_->instanceTraits[i], base, scope_->get())));
      }
    });
    ASSERT_EQ(why, "");
  }
  void TearDown() override {
    held_.clear();
    classes_.clear();
    testing::LibraryTest::TearDown();
  }
  ScriptObject* make(int cls) {
    Atom argv[1] = {kNullObjectAtom};
    auto* o = static_cast<ScriptObject*>(atomPointer(classes_[cls]->get()->construct(0, argv)));
    held_.push_back(std::make_unique<testing::RcRoot<ScriptObject>>(c(), o));
    return o;
  }
  template <class F>
  std::string outcome(F&& f) {
    std::string out;
    auto [id, cls] = raised([&] { out = text(f()); });
    return id ? "error " + std::to_string(id) : out;
  }
  std::string callAtSite(uint32_t fn, Atom receiver, Atom v) {
    testing::RootedAtoms argv{kUndefinedAtom, receiver, v};
    return outcome([&] { return newEnv(fn)->invoke(2, argv.data()); });
  }
  std::string callUncached(Atom receiver, Atom v) {
    AbcName m;
    pool_->multinameAt(block_.m, &m);
    testing::RootedAtoms argv{receiver, v};
    return outcome([&] { return top()->callProperty(receiver, m, 1, argv.data()); });
  }
  SlotSiteTable::Entry* site() { return abc_->get()->callSites()->entry(block_.m); }

  Block block_;
  std::vector<PrecompiledFn> fns_;
  std::vector<std::unique_ptr<testing::RcRoot<ClassClosure>>> classes_;
  std::vector<std::unique_ptr<testing::RcRoot<ScriptObject>>> held_;
};

TEST_F(CallSiteTest, CallsWhatTheUncachedCallCallsAcrossShapes) {
  ScriptObject* a1 = make(kA);
  ScriptObject* a2 = make(kA);
  ScriptObject* b1 = make(kB);
  ScriptObject* c1 = make(kC);
  ScriptObject* s1 = make(kS);
  ScriptObject* d1 = make(kD);
  // S's slot and D's dynamic member hold A's method bound to a1, then B's.
  Atom boundA = top()->getPublicProperty(a1->toAtom(), "m");
  Atom boundB = top()->getPublicProperty(b1->toAtom(), "m");
  top()->setPublicProperty(s1->toAtom(), "m", boundA);
  d1->setAtomProperty(str("m"), boundA);
  struct Row {
    Atom receiver;
    Atom v;
    const char* want;
  };
  const Row rows[] = {
      {a1->toAtom(), atomFromInt32(5), "5"},   {a1->toAtom(), str("6"), "6"},  // a hit coerces as a miss
      {a2->toAtom(), atomFromInt32(7), "7"},   {b1->toAtom(), atomFromInt32(7), "8"},  // the override
      {a1->toAtom(), atomFromInt32(1), "1"},   {c1->toAtom(), atomFromInt32(1), "error 1063"},
      {s1->toAtom(), atomFromInt32(2), "2"},   {d1->toAtom(), atomFromInt32(3), "3"},
      {a1->toAtom(), num(2.5), "2"},           {kNullObjectAtom, atomFromInt32(1), "error 1009"},
      {kUndefinedAtom, atomFromInt32(1), "error 1010"}, {atomFromInt32(4), atomFromInt32(1), "error 1006"},
      {b1->toAtom(), atomFromInt32(0), "1"},   {b1->toAtom(), atomFromInt32(1), "2"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.want);
    EXPECT_EQ(callAtSite(block_.call, r.receiver, r.v), r.want);
    EXPECT_EQ(callUncached(r.receiver, r.v), r.want);
  }
  // The site remembers the last class whose binding was a method; a slot,
  // a dynamic member, C's refused call or a primitive leave it alone.
  EXPECT_EQ(site()->traits.get(), b1->traits());
  for (ScriptObject* o : {s1, d1, c1}) callAtSite(block_.call, o->toAtom(), atomFromInt32(1));
  EXPECT_EQ(site()->traits.get(), c1->traits());  // C's method filled it before its count check
  callAtSite(block_.call, a1->toAtom(), atomFromInt32(1));
  callAtSite(block_.call, s1->toAtom(), atomFromInt32(1));
  callAtSite(block_.call, d1->toAtom(), atomFromInt32(1));
  EXPECT_EQ(site()->traits.get(), a1->traits());
  // What a slot holds is read on every call: changing it changes the call.
  top()->setPublicProperty(s1->toAtom(), "m", boundB);
  EXPECT_EQ(callAtSite(block_.call, s1->toAtom(), atomFromInt32(1)), "2");
  // callpropvoid shares the name's site and drops the answer.
  EXPECT_EQ(callAtSite(block_.callVoid, a1->toAtom(), atomFromInt32(9)), "undefined");
  EXPECT_EQ(callAtSite(block_.callVoid, c1->toAtom(), atomFromInt32(9)), "error 1063");
}

}  // namespace
}  // namespace tq::call_site_test
