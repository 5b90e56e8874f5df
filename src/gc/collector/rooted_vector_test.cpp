#include "gc/collector/rooted_vector.h"

#include "gc/collector/test_support.h"

namespace tq {
namespace {

using testing::CollectorTest;

struct HeldCounted : RcObjectBase {
  explicit HeldCounted(int* deaths) : deaths(deaths) {}
  ~HeldCounted() override { ++*deaths; }
  int* deaths;
};

struct HeldPlain : GCFinalizedObject {
  explicit HeldPlain(int* deaths) : deaths(deaths) {}
  ~HeldPlain() override { ++*deaths; }
  int* deaths;
};

class RootedVectorTest : public CollectorTest {
 protected:
  // A reap and a collection with no stale copies of the items on the stack
  // (which they scan or not).
  void reapAndCollect(bool scanStack = false) {
    testing::wipeStack();
    c()->zct().reap(scanStack);
    c()->collect(scanStack, true);
    c()->zct().reap(scanStack);
  }
};

// HeldCounted objects at count zero and plain objects that nothing else holds
// survive reaps and collections while a list holds them, through growth,
// a move and an erase; cleared, they go. Both kinds of list, the local one
// past its inline room (its items then in root memory).
TEST_F(RootedVectorTest, HeldItemsSurviveReapsAndCollectionsUntilCleared) {
  constexpr int kItems = 40;
  RootedVector<HeldCounted*> counted(c());
  RootedVector<HeldPlain*> plain;  // the thread's collector
  testing::inFreshFrame([&] {
    for (int i = 0; i < kItems; ++i) {
      counted.push_back(new (c()) HeldCounted(&deaths_));
      plain.push_back(new (c()) HeldPlain(&deaths_));
    }
  });
  reapAndCollect();
  EXPECT_EQ(deaths_, 0);
  testing::inFreshFrame([&] {
    RootedVector<HeldCounted*> moved(std::move(counted));
    counted = std::move(moved);
    counted.erase(counted.begin(), counted.begin() + 10);
  });
  reapAndCollect();
  EXPECT_EQ(deaths_, 10);  // the erased ones only
  EXPECT_EQ(counted.size(), size_t(kItems - 10));
  counted.clear();
  plain.clear();
  reapAndCollect();
  EXPECT_EQ(deaths_, 2 * kItems);
}

TEST_F(RootedVectorTest, LocalListsKeepItemsInlineAndPastTheirInlineRoom) {
  int local = 0;
  testing::inFreshFrame([&] {
    LocalRootedVector<HeldCounted*, 4> list(c());
    testing::inFreshFrame([&] {
      for (int i = 0; i < 3; ++i) list.push_back(new (c()) HeldCounted(&local));
    });
    reapAndCollect(true);
    EXPECT_EQ(local, 0);  // inline, on this frame's stack
    testing::inFreshFrame([&] {
      for (int i = 0; i < 9; ++i) list.push_back(new (c()) HeldCounted(&local));
    });
    reapAndCollect(true);
    EXPECT_EQ(local, 0);  // grown into root memory
    EXPECT_EQ(list.size(), 12u);
    list.pop_back();
    reapAndCollect(true);
    EXPECT_EQ(local, 1);
  });
  reapAndCollect(true);
  EXPECT_EQ(local, 12);
}

}  // namespace
}  // namespace tq
