// The player's table of variable-bound fields: a path's fields newest
// first, paths compared by the movie's case rule, and the objects kept
// alive by the table alone until they leave it.
#include "player/core/player/bound_fields.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "stage/list/test_support.h"

namespace tq {
namespace {

class BoundFieldTableTest : public testing::DisplayListTest {};

std::string namesOf(const RootedVector<CoreDisplayObject*>& v) {
  std::string s;
  for (CoreDisplayObject* n : v) s += (s.empty() ? "" : ",") + n->name();
  return s;
}

TEST_F(BoundFieldTableTest, FindsAPathsFieldsNewestFirstByTheCaseRule) {
  BoundFieldTable table(c());
  CoreDisplayObject *a = node("a"), *b = node("b"), *m = node("m");
  table.add("_level0:v", a);
  table.add("_level0/m:w", m);
  table.add("_level0:v", b);
  table.add("", m);  // an empty path binds nothing
  struct Case {
    const char* path;
    bool caseSensitive;
    const char* want;
  } cases[] = {
      {"_level0:v", true, "b,a"},   {"_level0:V", true, ""},         {"_LEVEL0:V", false, "b,a"},
      {"_level0/m:w", false, "m"}, {"_level0/m:", false, ""},       {"_level0:v2", false, ""},
  };
  for (const Case& k : cases) {
    RootedVector<CoreDisplayObject*> found(c());
    table.find(k.path, k.caseSensitive, found);
    EXPECT_EQ(namesOf(found), k.want) << k.path;
  }
  table.add("_level0:v", a);  // again: moves to the head, no second entry
  RootedVector<CoreDisplayObject*> again(c());
  table.find("_level0:v", true, again);
  EXPECT_EQ(namesOf(again), "a,b");
  EXPECT_EQ(table.size(), 3u);

  EXPECT_TRUE(table.remove("_level0:v", a));
  EXPECT_FALSE(table.remove("_level0:v", a));
  EXPECT_FALSE(table.remove("_level0/m:w", b)) << "b is not under that path";
  ASSERT_NE(table.pathOf(m), nullptr);
  EXPECT_EQ(*table.pathOf(m), "_level0/m:w");
  table.add("_level0:x", m);
  EXPECT_EQ(table.removeAll(m), 2u);
  EXPECT_EQ(table.pathOf(m), nullptr);
  RootedVector<CoreDisplayObject*> all(c());
  table.all(all);
  EXPECT_EQ(namesOf(all), "b");
}

// A store marks every entry under its path (by the case rule); new
// entries come marked; the marked ones are listed oldest first; the live
// flag follows whether the table holds anything.
TEST_F(BoundFieldTableTest, MarksFollowStoresAndTheLiveFlagTheContents) {
  bool live = true;
  {
    BoundFieldTable table(c());
    table.setLiveFlag(&live);
    EXPECT_FALSE(live);
    CoreDisplayObject *a = node("a"), *b = node("b"), *m = node("m");
    table.add("_level0:v", a);
    table.add("_level0/m:w", m);
    table.add("_level0:v", b);
    EXPECT_TRUE(live);
    RootedVector<CoreDisplayObject*> marked(c());
    table.marked(marked);
    EXPECT_EQ(namesOf(marked), "a,m,b") << "filed: marked, oldest first";
    for (CoreDisplayObject* n : {a, b, m}) EXPECT_TRUE(table.takeMark(n));
    EXPECT_FALSE(table.takeMark(a));
    EXPECT_EQ(table.mark("_LEVEL0:V", true), 0u);
    EXPECT_FALSE(table.anyMarked("_level0:v", false));
    EXPECT_EQ(table.mark("_LEVEL0:V", false), 2u);
    EXPECT_TRUE(table.anyMarked("_level0:v", true));
    EXPECT_FALSE(table.isMarked(m));
    RootedVector<CoreDisplayObject*> after(c());
    table.marked(after);
    EXPECT_EQ(namesOf(after), "a,b");
    EXPECT_TRUE(table.remove("_level0:v", a));
    EXPECT_TRUE(table.isMarked(b)) << "the marks stay beside their entries";
    EXPECT_EQ(table.removeAll(b) + table.removeAll(m), 2u);
    EXPECT_FALSE(live);
    table.add("_level0:x", a);
    EXPECT_TRUE(live);
    table.add("_global:g", b);
    table.add("_globalx:g", m);
    EXPECT_TRUE(table.takeMark(a) && table.takeMark(b) && table.takeMark(m));
    table.markGlobals();
    EXPECT_TRUE(table.isMarked(b));
    EXPECT_FALSE(table.isMarked(a) || table.isMarked(m)) << "only _global's own paths";
  }
  EXPECT_FALSE(live) << "a table going away clears it";
}

TEST_F(BoundFieldTableTest, TheTableAloneKeepsItsObjectsAlive) {
  auto table = std::make_unique<BoundFieldTable>(c());
  GCRoot<GCWeakRef> weak(c());
  [&]() __attribute__((noinline)) {
    for (int i = 0; i < 20; ++i) table->add("_level0:v" + std::to_string(i), node("field" + std::to_string(i), false));
    weak = gcGetWeakRef(node("unbound", false));
  }
  ();
  volatile char wipe[8192];
  for (auto& w : wipe) w = 0;
  for (int round = 0; round < 3; ++round) c()->collect(false, true);
  RootedVector<CoreDisplayObject*> all(c());
  table->all(all);
  ASSERT_EQ(all.size(), 20u);
  for (size_t i = 0; i < all.size(); ++i) EXPECT_EQ(all[i]->name(), "field" + std::to_string(19 - i));
  EXPECT_EQ(weak->get(), nullptr) << "an object no table holds is collected meanwhile";
}

}  // namespace
}  // namespace tq
