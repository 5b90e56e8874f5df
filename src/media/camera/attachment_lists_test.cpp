// The display and subscriber lists: one entry per consumer (a second add
// and its slot ignored), the newest first, a display whose object went
// yielding null until removed, and every removal or clear writing null
// into the consumer's own back-pointer.
#include "media/camera/attachment_lists.h"

#include <gtest/gtest.h>

namespace tq::media {
namespace attachment_lists_test {

struct ListSource {};
struct ListDisplay {
  bool alive = true;
  bool exists() const { return alive; }
  ListSource* source = nullptr;
};

TEST(DisplayAttachmentList, KeepsOneEntryPerDisplayAndCutsTheBackPointers) {
  ListSource camera;
  ListDisplay a, b, never;
  ListSource* otherSlot = &camera;
  DisplayAttachmentList<ListDisplay, ListSource> list;
  a.source = b.source = never.source = &camera;
  list.add(&a, &a.source);
  list.add(&b, &b.source);
  list.add(&a, &otherSlot);  // already there: the second slot is ignored
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list.first()->display, &b);  // the newest first
  EXPECT_EQ(list.first()->next->display, &a);
  // A display never added: nothing changes, no slot is cleared.
  EXPECT_FALSE(list.remove(&never));
  EXPECT_EQ(never.source, &camera);
  EXPECT_EQ(list.size(), 2u);
  // A display whose object went yields null and stays.
  b.alive = false;
  EXPECT_EQ(list.displayOf(list.first()), nullptr);
  EXPECT_EQ(list.displayOf(list.first()->next), &a);
  EXPECT_EQ(list.size(), 2u);
  EXPECT_TRUE(list.remove(&a));
  EXPECT_EQ(a.source, nullptr);
  EXPECT_EQ(otherSlot, &camera);
  // Clearing writes null into every remaining back-pointer.
  list.clear();
  EXPECT_EQ(b.source, nullptr);
  EXPECT_TRUE(list.empty());
}

TEST(SubscriberList, PushesAtTheFrontAndCutsTheBackPointers) {
  ListSource camera;
  int s1 = 0, s2 = 0, s3 = 0;
  ListSource *slot1 = &camera, *slot2 = &camera, *slot3 = &camera, *ignored = &camera;
  {
    SubscriberList<int, ListSource> list;
    list.add(&s1, &slot1);
    list.add(&s2, &slot2);
    list.add(&s1, &ignored);
    list.add(&s3, &slot3);
    ASSERT_NE(list.first(), nullptr);
    EXPECT_EQ(list.first()->subscriber, &s3);
    EXPECT_EQ(list.first()->next->subscriber, &s2);
    EXPECT_EQ(list.first()->next->next->subscriber, &s1);
    EXPECT_EQ(list.first()->next->next->next, nullptr);
    EXPECT_TRUE(list.remove(&s2));
    EXPECT_EQ(slot2, nullptr);
    EXPECT_FALSE(list.remove(&s2));
    EXPECT_TRUE(list.contains(&s1));
    // The list's end (the source gone) cuts the rest.
  }
  EXPECT_EQ(slot1, nullptr);
  EXPECT_EQ(slot3, nullptr);
  EXPECT_EQ(ignored, &camera);
}

}  // namespace attachment_lists_test
}  // namespace tq::media
