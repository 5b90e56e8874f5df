// Link cells, literals and the definition cache of the tests' library: the
// load-all check (every type resolved, every cell filled, every literal in
// its pool), the aborts of a broken link, and the cache's rules.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "vm/core/model/finddef_table.h"
#include "vm/core/pool/abc_names.h"
#include "vm/exec/pc/link.h"
#include "vm/exec/pcrt/literal_check.h"
#include "vm/exec/pcrt/pc_world.h"
#include "vm/exec/pcrt/support.h"

// The linker's bounds of the literal operators' section.
extern "C" const tq::pc::PclitEntry __start_pclit[];
extern "C" const tq::pc::PclitEntry __stop_pclit[];

namespace tq {
namespace {

namespace bw = tq::blockwriter;
using pctest::tq_pc::Kinds;
using pctest::tq_pc::Point;
namespace klink = pctest::tq_pc::link;

class LinkTest : public ::testing::Test, public testing::PcWorld {
 protected:
  void SetUp() override { load(); }
  void TearDown() override {
    c()->collect(true, false);
    EXPECT_EQ(c()->verifierFailures(), 0u);
    unload();
  }
  // Every instance, class and script type of the library resolved.
  void resolveAll() {
    for (auto* list : {&pool_->instanceTraits, &pool_->classTraits, &pool_->scriptTraits})
      for (uint32_t i = 0; i < list->size(); ++i) prepareTraits(top(), (*list)[i]);
  }
};

// Runs in release builds too: a cell nobody fills would only show as a
// debug assert, and a literal the tool missed as an abort at run time.
TEST_F(LinkTest, LoadAllFillsEveryCellAndFindsEveryLiteral) {
  resolveAll();
  EXPECT_EQ(pc::unfilledCells(&testing::pctestRecord()), 0u);
  std::vector<std::string> missing = pc::missingLiterals(core(), __start_pclit, __stop_pclit);
  EXPECT_TRUE(missing.empty()) << missing.front();
  EXPECT_GT(__stop_pclit - __start_pclit, 3);
  // The numbers are the VM's: Point's slots where the traits put them
  // (the @layout struct agrees), accessors a getter/setter pair.
  TraitsBindings* b = pool_->instanceTraits[pctest::tq_pc::Point::kClass.index]->fetchBindings();
  Binding x = b->findByName(name("x"));
  EXPECT_EQ(klink::tq_pc_Point[klink::tq_pc_Point_at::L_x].load(), slotOffset(b->slot(bindingIndex(x)).info));
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
  EXPECT_EQ(klink::tq_pc_Point[klink::tq_pc_Point_at::L_x].load(), offsetof(pctest::PointObject, x));
  EXPECT_EQ(klink::tq_pc_Point[klink::tq_pc_Point_at::L_y].load(), offsetof(pctest::PointObject, y));
#pragma GCC diagnostic pop
  EXPECT_EQ(klink::tq_pc_Kinds[klink::tq_pc_Kinds_at::L_set_size].load(), klink::tq_pc_Kinds[klink::tq_pc_Kinds_at::L_size].load() + 1);
}

// Two cores on two threads fill the same process-wide cells at once; every
// fill is compared with the first, so a differing number would abort.
TEST_F(LinkTest, CoresOnTwoThreadsFillTheSameNumbers) {
  uint32_t seen = pc::kUnfilled;
  std::thread other([&] {
    testing::PcWorld second;
    second.load();
    for (auto* list : {&second.pool_->instanceTraits, &second.pool_->classTraits})
      for (uint32_t i = 0; i < list->size(); ++i) prepareTraits(second.top(), (*list)[i]);
    seen = klink::tq_pc_Kinds[klink::tq_pc_Kinds_at::L_echoInt].load();
    second.unload();
  });
  resolveAll();
  other.join();
  EXPECT_EQ(seen, klink::tq_pc_Kinds[klink::tq_pc_Kinds_at::L_echoInt].load());
  EXPECT_NE(seen, pc::kUnfilled);
}

// A broken link is a build mismatch: the process stops naming the class and
// member rather than run with a wrong offset.
TEST_F(LinkTest, BrokenLinksAbortNamingClassAndMember) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Traits* kinds = pool_->instanceTraits[Kinds::kClass.index];
  Traits* point = pool_->instanceTraits[Point::kClass.index];
  prepareTraits(top(), kinds);
  prepareTraits(top(), point);
  struct Case {
    const char* what;
    Traits* type;
    pc::LinkEntry entry;
    uint32_t prefill;
    const char* message;
  } cases[] = {
      {"missing name", kinds, {pc::LinkSide::Instance, pc::LinkKind::DispId, 22, "", "noSuchMember"},
       pc::kUnfilled, "tq.pc.Kinds.noSuchMember: the VM binds no such name"},
      {"another kind", kinds, {pc::LinkSide::Instance, pc::LinkKind::SlotOffset, 22, "", "echoInt"},
       pc::kUnfilled, "tq.pc.Kinds.echoInt: the VM binds the name as another kind"},
      {"setter of a method", kinds, {pc::LinkSide::Instance, pc::LinkKind::SetterDispId, 22, "", "area"},
       pc::kUnfilled, "Kinds.area: the VM binds the name as another kind"},
      {"differing fill", kinds, {pc::LinkSide::Instance, pc::LinkKind::SlotOffset, 22, "", "i"}, 4,
       "tq.pc.Kinds.i: a second fill differs from the first"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    pc::LinkCell cell{k.prefill};
    pc::LinkTable table{Kinds::kClass.index, &k.entry, &cell, 1, nullptr, 0, "tq.pc.Kinds"};
    const pc::LinkTable* tables[] = {&table, nullptr};
    pc::AotAbcInfo record;
    record.linkTables = tables;
    EXPECT_DEATH(pc::fillLinks(&record, k.type), k.message);
  }
  // An @layout struct whose fields lie in another order than the slots, or
  // in the slots' order but shifted as a whole (native code would read
  // other slots, or past the object).
  pc::LinkEntry fields[] = {{pc::LinkSide::Instance, pc::LinkKind::SlotOffset, 22, "", "x"},
                            {pc::LinkSide::Instance, pc::LinkKind::SlotOffset, 22, "", "y"}};
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
  const uint32_t x = offsetof(pctest::PointObject, x), y = offsetof(pctest::PointObject, y);
#pragma GCC diagnostic pop
  struct LayoutCase {
    const char* what;
    pc::LayoutField layout[2];
    const char* field;
  } layouts[] = {
      {"swapped", {{0, y}, {1, x}}, "x"},
      {"shifted", {{0, x + 8}, {1, y + 8}}, "x"},
      {"second shifted", {{0, x}, {1, y + 8}}, "y"},
  };
  for (LayoutCase& l : layouts) {
    SCOPED_TRACE(l.what);
    pc::LinkCell cells[2] = {pc::kUnfilled, pc::kUnfilled};
    pc::LinkTable table{Point::kClass.index, fields, cells, 2, l.layout, 2, "tq.pc.Point"};
    const pc::LinkTable* tables[] = {&table, nullptr};
    pc::AotAbcInfo record;
    record.linkTables = tables;
    EXPECT_DEATH(pc::fillLinks(&record, point),
                 std::string("tq.pc.Point.") + l.field + ": the @layout struct places the field elsewhere");
  }
  // The struct as the VM laid the slots out passes.
  pc::LinkCell cells[2] = {pc::kUnfilled, pc::kUnfilled};
  pc::LayoutField asLaidOut[] = {{0, x}, {1, y}};
  pc::LinkTable table{Point::kClass.index, fields, cells, 2, asLaidOut, 2, "tq.pc.Point"};
  const pc::LinkTable* tables[] = {&table, nullptr};
  pc::AotAbcInfo record;
  record.linkTables = tables;
  pc::fillLinks(&record, point);
  EXPECT_EQ(cells[0].load(), x);
  EXPECT_EQ(cells[1].load(), y);
#ifndef NDEBUG
  pc::LinkCell unfilled{pc::kUnfilled};
  EXPECT_DEATH(pc::cellValue(unfilled), "read before its class was resolved");
#endif
}

// A pool keeps an index of its record's tables; one record after another
// filling the same pool's types fills each record's own cells, also when the
// later record stands where the earlier one stood (a local record).
TEST_F(LinkTest, EachRecordFillsItsOwnTables) {
  Traits* kinds = pool_->instanceTraits[Kinds::kClass.index];
  Traits* point = pool_->instanceTraits[Point::kClass.index];
  prepareTraits(top(), kinds);
  prepareTraits(top(), point);
  pc::LinkEntry x{pc::LinkSide::Instance, pc::LinkKind::SlotOffset, 22, "", "x"};
  pc::LinkCell onlyKinds{pc::kUnfilled}, pointCell{pc::kUnfilled};
  pc::LinkEntry i{pc::LinkSide::Instance, pc::LinkKind::SlotOffset, 22, "", "i"};
  pc::LinkTable kindsTable{Kinds::kClass.index, &i, &onlyKinds, 1, nullptr, 0, "tq.pc.Kinds"};
  pc::LinkTable pointTable{Point::kClass.index, &x, &pointCell, 1, nullptr, 0, "tq.pc.Point"};
  const pc::LinkTable* first[] = {&kindsTable, nullptr};
  const pc::LinkTable* second[] = {&pointTable, nullptr};
  pc::AotAbcInfo record;
  record.linkTables = first;
  pc::fillLinks(&record, kinds);
  pc::fillLinks(&record, point);
  EXPECT_NE(onlyKinds.load(), pc::kUnfilled);
  EXPECT_EQ(pointCell.load(), pc::kUnfilled);
  record.linkTables = second;
  pc::fillLinks(&record, point);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
  EXPECT_EQ(pointCell.load(), offsetof(pctest::PointObject, x));
#pragma GCC diagnostic pop
}

// The definition cache keeps a global only once its script's initializer
// has completed: the entry script's tail looks up its own class (found, its
// script still running: not kept) and Kinds (its script runs and completes:
// kept).
TEST_F(LinkTest, DefinitionCacheKeepsOnlyCompletedGlobals) {
  FinddefTable* cache = abc()->definitionCache();
  EXPECT_EQ(cache->count(), pool_->multinameCount());
  auto filled = [&] {
    std::vector<uint32_t> at;
    for (uint32_t i = 0; i < cache->count(); ++i)
      if (cache->get(i)) at.push_back(i);
    return at;
  };
  EXPECT_TRUE(filled().empty());
  runEntry();
  // The entry script's tail looked Kinds up: its script ran and completed.
  std::vector<uint32_t> after = filled();
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(cache->get(after[0]), kindsEnv()->global());
  AbcName kindsName;
  pool_->multinameAt(after[0], &kindsName);
  EXPECT_EQ(utf8Text(kindsName.name()), "Kinds");

  // A lookup from a running initializer: found, not kept.
  AbcName mainName;
  uint32_t mainIndex = 0;
  for (uint32_t i = 1; i < pool_->multinameCount() && !mainIndex; ++i) {
    pool_->multinameAt(i, &mainName);
    if (mainName.name() && utf8Text(mainName.name()) == "Main" && mainName.isQualified()) mainIndex = i;
  }
  ASSERT_NE(mainIndex, 0u);
  EXPECT_EQ(cache->get(mainIndex), nullptr);
  EXPECT_EQ(pc::findDefCached(mainEnv(), mainIndex), mainEnv()->global());
  EXPECT_EQ(cache->get(mainIndex), mainEnv()->global()) << "completed by now: kept";
}

// Debug builds compare each generated initializer's slot prologue with the
// VM's slot-default walk; a slot left off its declared default stops there.
TEST_F(LinkTest, SlotDefaultCheckCatchesAMissedDefault) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  runEntry();
  pc::Frame f(mainEnv());
  NN<Kinds> k(f.construct<Kinds>().p);
  MethodEnv* ctor = k.p->vtable()->init();
  pc::Frame inCtor(ctor);
  pc::checkSlotDefaultsOf(inCtor, k.p);  // as constructed: every default in place
  k.set_i(4);
  EXPECT_DEATH(pc::checkSlotDefaultsOf(inCtor, k.p), "tq.pc::Kinds: slot 0 does not hold its declared default");
}

TEST_F(LinkTest, DefinitionCacheOfAPoolWithoutNamesIsEmpty) {
  bw::BlockWriter w;
  w.addScript(bw::ScriptDesc(w.addMethod(bw::MethodDesc())));
  ConstantPool* pool = read(w.finish());
  GCRoot<AbcEnv> env(c(), AbcEnv::create(pool, domainEnv_->get()));
  EXPECT_EQ(env->definitionCache()->count(), 0u);
  EXPECT_EQ(env->definitionCache()->get(0), nullptr);
}

// Method slots and cache entries are traced 250 per step: an object held
// only by slot 251 (past the first step) survives a collection.
TEST_F(LinkTest, SlotPastTheFirstTraceStepSurvives) {
  bw::BlockWriter w;
  for (int i = 0; i < 300; ++i) w.addMethod(bw::MethodDesc());
  w.addScript(bw::ScriptDesc(w.addMethod(bw::MethodDesc())));
  for (int i = 0; i < 300; ++i) w.pool().publicName("n" + std::to_string(i));
  ConstantPool* pool = read(w.finish());
  ASSERT_GT(pool->multinameCount(), 252u);
  GCRoot<AbcEnv> env(c(), AbcEnv::create(pool, domainEnv_->get()));
  ScopeChain* b = top()->builtinScope();
  {
    ScopeChain* scope = ScopeChain::create(b->vtable(), env.get(), b->shape(), b, top()->publicNamespace());
    EXPECT_TRUE(env->registerMethodEnv(251, FunctionEnv::create(pool->methods[251], scope)));
    env->definitionCache()->set(251, ScriptObject::create(top()->objectClass()->instanceVTable(), nullptr));
  }
  collector_->setPoisonFrees(true);
  for (int i = 0; i < 2; ++i) c()->collect(true, false);
  EXPECT_EQ(c()->verifierFailures(), 0u);
  ASSERT_NE(env->methodEnv(251), nullptr);
  EXPECT_EQ(env->methodEnv(251)->method(), pool->methods[251]);
  ASSERT_NE(env->definitionCache()->get(251), nullptr);
  EXPECT_EQ(env->definitionCache()->get(251)->traits(), top()->objectClass()->instanceTraits());
}

}  // namespace
}  // namespace tq
