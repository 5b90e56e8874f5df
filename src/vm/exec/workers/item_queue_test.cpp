// The channel queue: order across growth and wrap-around, null entries as
// messages, the size rule where the indexes meet, and the items still
// queued deleted with the queue.
#include "vm/exec/workers/item_queue.h"

#include <gtest/gtest.h>

#include <vector>

namespace tq {
namespace {

struct CountedItem final : ChannelItem {
  CountedItem(int n, int* live) : n(n), live(live) { ++*live; }
  ~CountedItem() override { --*live; }
  Atom materialize(Toplevel*) override { return atomFromInt32(n); }
  int n;
  int* live;
};

int numberOf(ChannelItem* item) { return item ? static_cast<CountedItem*>(item)->n : -1; }

TEST(ItemQueueTest, SeventeenItemsGrowTheQueueToThirtyTwoInOrder) {
  int live = 0;
  ItemQueue q;
  EXPECT_TRUE(q.isEmpty());
  ChannelItem* out = nullptr;
  EXPECT_FALSE(q.dequeue(&out));
  for (int i = 0; i < 16; ++i) q.enqueue(new CountedItem(i, &live));
  // The indexes meet: full, not empty.
  EXPECT_EQ(q.size(), 16);
  EXPECT_EQ(q.capacity(), 16);
  EXPECT_FALSE(q.isEmpty());
  q.enqueue(new CountedItem(16, &live));
  EXPECT_EQ(q.capacity(), 32);
  EXPECT_EQ(q.size(), 17);
  for (int i = 0; i < 17; ++i) {
    ASSERT_TRUE(q.dequeue(&out));
    EXPECT_EQ(numberOf(out), i);
    delete out;
  }
  EXPECT_TRUE(q.isEmpty());
  EXPECT_EQ(q.size(), 0);
  EXPECT_EQ(live, 0);
}

// Growth while the live entries wrap past the array's end keeps their
// order; null entries count and come back as null.
TEST(ItemQueueTest, GrowthWhileWrappedKeepsOrderAndNullEntries) {
  int live = 0;
  ItemQueue q;
  ChannelItem* out = nullptr;
  std::vector<int> expected;
  for (int i = 0; i < 10; ++i) q.enqueue(new CountedItem(i, &live));
  for (int i = 0; i < 7; ++i) {
    ASSERT_TRUE(q.dequeue(&out));
    delete out;
  }
  for (int i = 7; i < 10; ++i) expected.push_back(i);
  // Wrap: write runs past index 15 back to the start, then fills up.
  for (int i = 10; i < 23; ++i) {
    if (i % 5 == 0) {
      q.enqueue(nullptr);
      expected.push_back(-1);
    } else {
      q.enqueue(new CountedItem(i, &live));
      expected.push_back(i);
    }
  }
  EXPECT_EQ(q.size(), 16);
  EXPECT_EQ(q.capacity(), 16);
  q.enqueue(new CountedItem(99, &live));
  expected.push_back(99);
  EXPECT_EQ(q.capacity(), 32);
  std::vector<int> got;
  while (q.dequeue(&out)) {
    got.push_back(numberOf(out));
    delete out;
  }
  EXPECT_EQ(got, expected);
  EXPECT_EQ(live, 0);
}

TEST(ItemQueueTest, ItemsLeftInTheQueueAreDeletedWithIt) {
  int live = 0;
  {
    ItemQueue q;
    for (int i = 0; i < 40; ++i) q.enqueue(i % 3 ? new CountedItem(i, &live) : nullptr);
    ChannelItem* out = nullptr;
    ASSERT_TRUE(q.dequeue(&out));
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(q.size(), 39);
  }
  EXPECT_EQ(live, 0);
}

// A sender far ahead of its receiver: 10^5 entries queued and taken in
// order; the capacity doubles (a fixed step copied the queue 6,000 times),
// and next to the entry limit growth takes one step short of it.
TEST(ItemQueueTest, ALongBacklogGrowsByDoublingAndKeepsItsOrder) {
  int live = 0;
  ItemQueue q;
  constexpr int kCount = 100000;
  for (int i = 0; i < kCount; ++i) q.enqueue(new CountedItem(i, &live));
  EXPECT_EQ(q.size(), kCount);
  EXPECT_EQ(q.capacity(), 131072);
  ChannelItem* out = nullptr;
  for (int i = 0; i < kCount; ++i) {
    ASSERT_TRUE(q.dequeue(&out));
    ASSERT_EQ(numberOf(out), i);
    delete out;
  }
  EXPECT_EQ(live, 0);
  EXPECT_EQ(ItemQueue::grownCapacity(16), 32);
  EXPECT_EQ(ItemQueue::grownCapacity(int64_t(1) << 27), int64_t(1) << 28);
  EXPECT_EQ(ItemQueue::grownCapacity(int64_t(1) << 28), ItemQueue::kEntryLimit - 1);
  EXPECT_EQ(ItemQueue::grownCapacity(ItemQueue::kEntryLimit - 1), ItemQueue::kEntryLimit + 15);
}

}  // namespace
}  // namespace tq
