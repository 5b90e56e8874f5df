// Sealed classes' slots at the offsets declgen computed: the link decides
// once per process whether the VM laid the class out the same way; the
// accessors then read and write at their constant offsets, otherwise
// through the cells. Either way they see what the VM's named lookup sees,
// on the class's own instances and its subclasses', and reference stores
// keep their barrier.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "bodies/Tiers.bodies.h"
#include "pctest/tq/pc/Tier2.h"
#include "pctest/tq/pc/Tier3.h"
#include "pctest/tq/pc/Tier5.h"
#include "pctest/tq/pc/Tier6.h"
#include "gc/collector/test_support.h"
#include "vm/core/model/slot_site_table.h"
#include "vm/core/objects/atom_conversions.h"
#include "vm/exec/pc/link.h"
#include "vm/exec/pcrt/pc_world.h"

namespace tq {
namespace {

using pctest::tq_pc::Kinds;
using pctest::tq_pc::Tier1;
using pctest::tq_pc::Tier2;
using pctest::tq_pc::Tier3;
using pctest::tq_pc::Tier5;
using pctest::tq_pc::Tier6;
namespace klink = pctest::tq_pc::link;

class FixedSlotsTest : public ::testing::Test, public testing::PcWorld {
 protected:
  void SetUp() override {
    load();
    runEntry();
  }
  void TearDown() override {
    c()->collect(true, false);
    EXPECT_EQ(c()->verifierFailures(), 0u);
    unload();
  }
  // The VM's own read of a slot by its public name.
  Atom named(ScriptObject* o, const char* slot) { return top()->getPublicProperty(o->toAtom(), slot); }
  // Every slot kind written through an accessor and read by name, then
  // written by name and read through the accessor, on one instance of each
  // class that declares or inherits the slots.
  void expectAccessorsAgreeWithNames(pc::Frame& f) {
    NN<Kinds> k(f.construct<Kinds>().p);
    NN<Tier5> t5(f.construct<Tier5>().p);
    NN<Tier6> t6(f.construct<Tier6>().p);
    NN<Tier5> t6asBase = t6;  // Tier5's accessors on a subclass instance
    String* hello = name("hello");
    String* other = name("other");
    struct Case {
      const char* what;
      ScriptObject* object;
      const char* slot;
      std::function<void()> write;
      Atom written;
      std::function<Atom()> read;  // the accessor, as an atom
      Atom byName;                 // stored by name, then read back
    };
    Case cases[] = {
        {"Kinds int", k.p, "i", [&] { k.set_i(-5); }, atomFromInt32(-5), [&] { return atomFromInt32(k.i()); },
         atomFromInt32(41)},
        {"Kinds uint", k.p, "u", [&] { k.set_u(7u); }, atomFromInt32(7), [&] { return atomFromInt32(int32_t(k.u())); },
         atomFromInt32(9)},
        {"Kinds Boolean", k.p, "b", [&] { k.set_b(true); }, kTrueAtom, [&] { return k.b() ? kTrueAtom : kFalseAtom; },
         kFalseAtom},
        {"Kinds String", k.p, "s", [&] { k.set_s(hello); }, hello->toAtom(),
         [&] { return k.s() ? k.s()->toAtom() : kNullStringAtom; }, other->toAtom()},
        {"Kinds *", k.p, "a", [&] { k.set_a(pc::Value::fromWord(hello->toAtom())); }, hello->toAtom(),
         [&] { return Atom(k.a().word()); }, atomFromInt32(3)},
        {"Tier5 int", t5.p, "count", [&] { t5.set_count(12); }, atomFromInt32(12),
         [&] { return atomFromInt32(t5.count()); }, atomFromInt32(13)},
        {"Tier5 String", t5.p, "label", [&] { t5.set_label(hello); }, hello->toAtom(),
         [&] { return t5.label() ? t5.label()->toAtom() : kNullStringAtom; }, other->toAtom()},
        {"Tier5 Boolean", t5.p, "flag", [&] { t5.set_flag(true); }, kTrueAtom,
         [&] { return t5.flag() ? kTrueAtom : kFalseAtom; }, kFalseAtom},
        {"Tier5 class", t5.p, "peer", [&] { t5.set_peer(t5); }, t5.p->toAtom(),
         [&] { return t5.peer().isNull() ? kNullObjectAtom : t5.peer().p->toAtom(); }, t6.p->toAtom()},
        {"Tier5 int on a Tier6", t6.p, "count", [&] { t6asBase.set_count(21); }, atomFromInt32(21),
         [&] { return atomFromInt32(t6asBase.count()); }, atomFromInt32(22)},
        {"Tier5 * on a Tier6", t6.p, "any", [&] { t6asBase.set_any(pc::Value::fromWord(other->toAtom())); },
         other->toAtom(), [&] { return Atom(t6asBase.any().word()); }, kUndefinedAtom},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      c.write();
      EXPECT_EQ(named(c.object, c.slot), c.written);
      top()->setPublicProperty(c.object->toAtom(), c.slot, c.byName);
      EXPECT_EQ(c.read(), c.byName);
    }
    // Numbers, compared as numbers (the VM may box them).
    struct NumberCase {
      const char* what;
      ScriptObject* object;
      const char* slot;
      std::function<void(double)> write;
      std::function<double()> read;
    } numbers[] = {
        {"Kinds Number", k.p, "n", [&](double v) { k.set_n(v); }, [&] { return k.n(); }},
        {"Kinds float", k.p, "fl", [&](double v) { k.set_fl(float(v)); }, [&] { return double(k.fl()); }},
        {"Tier5 Number", t5.p, "ratio", [&](double v) { t5.set_ratio(v); }, [&] { return t5.ratio(); }},
        {"Tier5 Number on a Tier6", t6.p, "ratio", [&](double v) { t6asBase.set_ratio(v); },
         [&] { return t6asBase.ratio(); }},
        {"Tier6 Number", t6.p, "extra", [&](double v) { t6.set_extra(v); }, [&] { return t6.extra(); }},
    };
    for (const NumberCase& c : numbers) {
      SCOPED_TRACE(c.what);
      c.write(2.5);
      EXPECT_EQ(atomToNumber(named(c.object, c.slot)), 2.5);
      top()->setPublicProperty(c.object->toAtom(), c.slot, atomFromInt32(-6));
      EXPECT_EQ(c.read(), -6.0);
    }
    // Tier1's private slot through the bodies' accessor on a Tier6: the
    // getter reads it by the VM's binding.
    NN<Tier1> t6asTier1 = t6;
    pctest::impl::set__tag(t6asTier1, hello);
    EXPECT_EQ(pctest::impl::_tag(t6asTier1), hello);
    EXPECT_EQ(t6asTier1.tag(), hello);
  }
};

// A class's link table, from the record's list.
const pc::LinkTable& tableOf(const char* className) {
  for (const pc::LinkTable* const* it = testing::pctestRecord().linkTables; *it; ++it)
    if ((*it)->className && std::string((*it)->className) == className) return **it;
  ADD_FAILURE() << "no link table for " << className;
  std::abort();
}

pc::LayoutState* const kStates[] = {&klink::tq_pc_Kinds_fixed, &klink::tq_pc_Tier1_fixed,
                                    &klink::tq_pc_Tier5_fixed, &klink::tq_pc_Tier6_fixed};

// The tool's figures are the VM's: every class of the library whose layout
// it computed links to its constant offsets, and each expected info word is
// the slot's own.
TEST_F(FixedSlotsTest, SealedClassesLinkToTheirConstantOffsets) {
  for (pc::LayoutState* s : kStates) EXPECT_EQ(s->load(), pc::LayoutState::kFixed);
  struct Table {
    const pc::LinkTable* table;
    uint32_t index;
  } tables[] = {{&tableOf("tq.pc.Kinds"), Kinds::kClass.index},
                {&tableOf("tq.pc.Tier5"), Tier5::kClass.index},
                {&tableOf("tq.pc.Tier6"), Tier6::kClass.index}};
  for (const Table& t : tables) {
    SCOPED_TRACE(t.table->className);
    Traits* type = pool_->instanceTraits[t.index];
    ASSERT_GT(t.table->fixedCount, 0u);
    EXPECT_EQ(pc::layoutStamp(type), t.table->stamp);
    TraitsBindings* b = type->fetchBindings();
    for (uint32_t k = 0; k < t.table->fixedCount; ++k) {
      const pc::FixedSlot& s = t.table->fixed[k];
      Binding bd = b->findByName(name(t.table->entries[s.cell].name));
      EXPECT_EQ(b->slot(bindingIndex(bd)).info, s.info) << t.table->entries[s.cell].name;
    }
  }
  // A subclass's stamp covers its bases: Tier6's differs from Tier5's.
  EXPECT_NE(tableOf("tq.pc.Tier5").stamp, tableOf("tq.pc.Tier6").stamp);
  pc::Frame f(mainEnv());
  expectAccessorsAgreeWithNames(f);
}

// With the decision taken the other way (as a layout the tool got wrong
// would take it), the same accessors go through the cells and still agree.
TEST_F(FixedSlotsTest, NamedLayoutReadsThroughTheCells) {
  for (pc::LayoutState* s : kStates) {
    s->resetForTesting();
    uint8_t before = pc::LayoutState::kUnknown;
    ASSERT_TRUE(s->decide(before, pc::LayoutState::kNamed));
  }
  pc::Frame f(mainEnv());
  expectAccessorsAgreeWithNames(f);
  for (pc::LayoutState* s : kStates) {
    s->resetForTesting();
    uint8_t before = pc::LayoutState::kUnknown;
    ASSERT_TRUE(s->decide(before, pc::LayoutState::kFixed));
  }
}

// The link keeps the cells when the stamp or any slot differs from the
// tool's, and only then; a later link deciding otherwise ends the process.
TEST_F(FixedSlotsTest, LayoutMismatchKeepsTheCells) {
  Traits* t5 = pool_->instanceTraits[Tier5::kClass.index];
  const pc::LinkTable& real = tableOf("tq.pc.Tier5");
  std::vector<pc::FixedSlot> shifted(real.fixed, real.fixed + real.fixedCount);
  shifted[0].info += 8 << 4;
  std::vector<pc::FixedSlot> rekinded(real.fixed, real.fixed + real.fixedCount);
  rekinded.back().info ^= 1;
  struct Case {
    const char* what;
    uint64_t stamp;
    const pc::FixedSlot* fixed;
    uint8_t want;
  } cases[] = {
      {"as declared", real.stamp, real.fixed, pc::LayoutState::kFixed},
      {"another stamp", real.stamp ^ 1, real.fixed, pc::LayoutState::kNamed},
      {"a slot elsewhere", real.stamp, shifted.data(), pc::LayoutState::kNamed},
      {"a slot of another kind", real.stamp, rekinded.data(), pc::LayoutState::kNamed},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    std::vector<pc::LinkCell> cells(real.count);
    pc::LayoutState state;
    pc::LinkTable table{real.number, real.entries, cells.data(), real.count, nullptr, 0, real.className,
                        false,       k.fixed,      real.fixedCount, k.stamp, &state};
    const pc::LinkTable* tables[] = {&table, nullptr};
    pc::AotAbcInfo record;
    record.linkTables = tables;
    pc::fillLinks(&record, t5);
    EXPECT_EQ(state.load(), k.want);
    EXPECT_EQ(cells[0].load(), klink::tq_pc_Tier5[0].load()) << "the cells are filled either way";
    pc::fillLinks(&record, t5);  // a second core's link agrees
    EXPECT_EQ(state.load(), k.want);
  }
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  std::vector<pc::LinkCell> cells(real.count);
  pc::LayoutState state;
  uint8_t before = pc::LayoutState::kUnknown;
  state.decide(before, pc::LayoutState::kNamed);
  pc::LinkTable table{real.number, real.entries, cells.data(), real.count, nullptr, 0, real.className,
                      false,       real.fixed,   real.fixedCount, real.stamp, &state};
  const pc::LinkTable* tables[] = {&table, nullptr};
  pc::AotAbcInfo record;
  record.linkTables = tables;
  EXPECT_DEATH(pc::fillLinks(&record, t5), "tq.pc.Tier5[.][a-z]+: a second layout check differs from the first");
}

// Reference stores at constant offsets keep the marking barrier: an object
// the stack alone held when marking began (so still unmarked) is stored
// into a holder already marked, and the stack is then wiped; only the
// barrier tells the mark about it. The collection that ends the cycle
// scans no stack, and the verifier's re-mark counts what marking missed.
TEST_F(FixedSlotsTest, ConstantOffsetStoresKeepTheBarrier) {
  ASSERT_TRUE(klink::tq_pc_Tier5_fixed.fixed());
  pc::Frame f(mainEnv());
  NN<Tier5> holder(f.construct<Tier5>().p);
  testing::RcRoot<ScriptObject> keep(c(), holder.p);
  c()->collect(true, false);
  ASSERT_EQ(c()->verifierFailures(), 0u);
  testing::inFreshFrame([&] {
    NN<Tier5> fresh(f.construct<Tier5>().p);
    fresh.set_count(100);
    NN<Tier5> other(f.construct<Tier5>().p);
    other.set_count(200);
    c()->startIncrementalMark();
    c()->drainMarkStack();  // the holder is marked; the two are not
    holder.set_peer(fresh);
    holder.set_any(pc::Value::fromWord(other.p->toAtom()));
  });
  testing::wipeStack();
  c()->collect(false, false);
  EXPECT_EQ(c()->verifierFailures(), 0u);
  ASSERT_FALSE(holder.peer().isNull());
  EXPECT_EQ(f.deref(holder.peer()).count(), 100);
  NN<Tier5> any = f.deref(f.as<Tier5>(holder.any()));
  EXPECT_EQ(any.count(), 200);
}

// A body's late-bound read and write of a name of its own library go
// through the name's slot site: the class's instances, a subclass's and
// another class's in turn answer as the VM's named lookup does, the site
// remembering the last slot's type, and a store through a hit coerces by
// the slot's kind.
TEST_F(FixedSlotsTest, LateBoundNamesUseTheirSlotSites) {
  pc::Frame f(mainEnv());
  AbcEnv* abc = f.abc();
  ConstantPool* pool = abc->pool();
  uint32_t count = 0;
  for (uint32_t i = 1; i < pool->multinameCount() && !count; ++i) {
    AbcName m;
    pool->multinameAt(i, &m);
    if (!m.isRuntimeName() && !m.isRuntimeNamespace() && !m.isAttribute() && m.name() == name("count") &&
        !m.isNamespaceSet() && m.getNamespace() == top()->publicNamespace())
      count = i;
  }
  ASSERT_NE(count, 0u);
  pc::NameLit lit{static_cast<const pc::AotAbcInfo*>(pool->hookContext), count};
  NN<Tier5> t5(f.construct<Tier5>().p);
  NN<Tier6> t6(f.construct<Tier6>().p);
  NN<Kinds> k(f.construct<Kinds>().p);
  t5.set_count(12);
  t6.set_count(13);
  auto late = [&](ScriptObject* o) {
    std::string out;
    auto [id, cls] = raised([&] { out = text(f.get(pc::Value::fromWord(o->toAtom()), lit).word()); });
    return id ? "error " + std::to_string(id) : out;
  };
  auto byName = [&](ScriptObject* o) {
    std::string out;
    auto [id, cls] = raised([&] { out = text(named(o, "count")); });
    return id ? "error " + std::to_string(id) : out;
  };
  ScriptObject* order[] = {t5.p, t5.p, t6.p, t5.p, k.p, t6.p, t6.p};
  for (ScriptObject* o : order) EXPECT_EQ(late(o), byName(o));
  EXPECT_EQ(late(t5.p), "12");
  ASSERT_NE(abc->slotSites(), nullptr);
  EXPECT_EQ(abc->slotSites()->entry(count)->traits.get(), t5.p->traits());
  // Stores: a hit for Tier5, a refill for Tier6, each coerced to int.
  f.set(pc::Value::fromWord(t5.p->toAtom()), lit, pc::Value::fromWord(str("40")));
  f.set(pc::Value::fromWord(t5.p->toAtom()), lit, pc::Value::fromWord(num(41.9)));
  f.set(pc::Value::fromWord(t6.p->toAtom()), lit, pc::Value::fromWord(kTrueAtom));
  EXPECT_EQ(t5.count(), 41);
  EXPECT_EQ(t6.count(), 1);
  EXPECT_EQ(abc->slotSites()->entry(count)->traits.get(), t6.p->traits());
}

// A body's late-bound call by a name of its own library (`f.callByName`)
// goes through the name's call site: what it calls is what the VM's call
// by name calls, an override below the remembered class included, with the
// same coercions and errors on a hit as on a miss.
TEST_F(FixedSlotsTest, LateBoundCallsUseTheirCallSites) {
  pc::Frame f(mainEnv());
  AbcEnv* abc = f.abc();
  ConstantPool* pool = abc->pool();
  auto publicName = [&](const char* text) {
    for (uint32_t i = 1; i < pool->multinameCount(); ++i) {
      AbcName m;
      pool->multinameAt(i, &m);
      if (!m.isRuntimeName() && !m.isRuntimeNamespace() && !m.isAttribute() && m.name() == name(text) &&
          !m.isNamespaceSet() && m.getNamespace() == top()->publicNamespace())
        return i;
    }
    return 0u;
  };
  uint32_t nameIndex = publicName("name");
  ASSERT_NE(nameIndex, 0u);
  pc::NameLit lit{static_cast<const pc::AotAbcInfo*>(pool->hookContext), nameIndex};
  NN<Tier1> t1(f.construct<Tier1>().p);
  NN<Tier2> t2(f.construct<Tier2>().p);
  NN<Tier3> t3(f.construct<Tier3>().p);
  NN<Kinds> k(f.construct<Kinds>().p);
  auto outcome = [&](auto&& call) {
    std::string out;
    auto [id, cls] = raised([&] { out = text(call()); });
    return id ? "error " + std::to_string(id) : out;
  };
  // name() with argc arguments (one extra is refused by the count check).
  auto late = [&](ScriptObject* o, int32_t argc) {
    pc::TempValues v(f, 2);
    v[0] = pc::Value::fromWord(o ? o->toAtom() : kNullObjectAtom);
    v[1] = pc::Value::fromWord(str("extra"));
    return outcome([&] { return f.callByName(lit, argc, v.data()).word(); });
  };
  auto byName = [&](ScriptObject* o, int32_t argc) {
    AbcName m;
    pool->multinameAt(nameIndex, &m);
    testing::RootedAtoms v{o ? o->toAtom() : kNullObjectAtom, str("extra")};
    return outcome([&] { return top()->callProperty(v[0], m, argc, v.data()); });
  };
  struct Row {
    ScriptObject* o;
    int32_t argc;
    const char* want;
  };
  const Row rows[] = {{t1.p, 0, "one"},          {t1.p, 0, "one"},
                      {t2.p, 0, "two<one>"},     {t3.p, 0, "three<two<one>>"},
                      {t1.p, 1, "error 1063"},   {t1.p, 0, "one"},
                      {k.p, 0, nullptr},         {t3.p, 1, "error 1063"},
                      {nullptr, 0, "error 1009"}, {t2.p, 0, "two<one>"}};
  for (const Row& r : rows) {
    std::string want = byName(r.o, r.argc);
    if (r.want) {
      EXPECT_EQ(want, r.want);
    }
    EXPECT_EQ(late(r.o, r.argc), want);
  }
  EXPECT_EQ(abc->callSites()->entry(nameIndex)->traits.get(), t2.p->traits());
  // Remembered Tier2, called on Tier1 and Tier3: each runs its own body.
  EXPECT_EQ(late(t3.p, 0), "three<two<one>>");
  EXPECT_EQ(late(t1.p, 0), "one");
  EXPECT_EQ(abc->callSites()->entry(nameIndex)->traits.get(), t1.p->traits());
}

}  // namespace
}  // namespace tq
