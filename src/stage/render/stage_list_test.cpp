#include "stage/render/stage_list.h"

#include <gtest/gtest.h>

namespace tq {
namespace {

StageRoot* fake(int i) { return reinterpret_cast<StageRoot*>(uintptr_t(0x1000 * i)); }

TEST(StageList, ChangesEndRegisteredIterationsOnly) {
  StageList list;
  for (int i = 1; i <= 3; ++i) list.add(fake(i));
  {
    StageList::Iterator it(list, true);
    EXPECT_EQ(it.next(), fake(3));
    list.remove(fake(2));  // a window closes while the stages are walked
    EXPECT_EQ(it.next(), nullptr);
  }
  EXPECT_EQ(list.size(), 2u);
  {
    StageList::Iterator it(list, false);
    EXPECT_EQ(it.next(), fake(3));
    list.add(fake(4));
    list.remove(fake(3));
    EXPECT_EQ(it.next(), fake(1));  // the removed stage's node is skipped, never freed
    EXPECT_EQ(it.next(), nullptr);
  }
  StageList::Iterator all(list, true);
  std::vector<StageRoot*> seen;
  while (StageRoot* s = all.next()) seen.push_back(s);
  EXPECT_EQ(seen, (std::vector<StageRoot*>{fake(4), fake(1)}));
}

}  // namespace
}  // namespace tq
