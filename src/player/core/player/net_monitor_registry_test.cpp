#include "player/core/player/net_monitor_registry.h"

#include <gtest/gtest.h>

#include <vector>

#include "gc/collector/enter_scope.h"
#include "gc/collector/gc_object.h"
#include "player/core/player/player_test_support.h"

namespace tq {
namespace {

using testing::PlayerTest;

std::vector<void*> snapshotOf(NetMonitorRegistry& r, Collector* c) {
  PointerList<void> out(c);
  r.snapshot(out);
  std::vector<void*> v;
  for (uint32_t i = 0; i < out.length(); ++i) v.push_back(out.get(i));
  return v;
}

// The player's own registry starts empty; snapshots keep the order of
// registration, a monitor added twice is there twice and one removal takes
// its first entry; removing what was never added changes nothing; the
// player's stop empties it.
TEST_F(PlayerTest, NetMonitorRegistryKeepsRegistrationOrderAndDuplicates) {
  Collector* c = player_->collector();
  CollectorEnterScope scope(c);
  NetMonitorRegistry& r = *player_->netMonitorRegistry();
  EXPECT_EQ(r.ownerPlayer(), player_);
  EXPECT_TRUE(snapshotOf(r, c).empty());
  GCRoot<void> a(c, c->alloc(32, 0)), b(c, c->alloc(32, 0)), never(c, c->alloc(32, 0));
  r.add(a.get());
  r.add(b.get());
  r.add(a.get());
  EXPECT_EQ(snapshotOf(r, c), (std::vector<void*>{a.get(), b.get(), a.get()}));
  r.remove(a.get());
  EXPECT_EQ(snapshotOf(r, c), (std::vector<void*>{b.get(), a.get()}));
  r.remove(never.get());
  r.remove(nullptr);
  EXPECT_EQ(snapshotOf(r, c), (std::vector<void*>{b.get(), a.get()}));
  player_->close();
  EXPECT_EQ(r.entries(), 0u);
  EXPECT_TRUE(snapshotOf(r, c).empty());
}

// A monitor collected without leaving keeps its place until a snapshot,
// which drops it and closes the gap; the registry grows past its first
// 128 entries without losing any.
TEST_F(PlayerTest, NetMonitorRegistryDropsCollectedMonitorsAtTheNextSnapshot) {
  Collector* c = player_->collector();
  CollectorEnterScope scope(c);
  NetMonitorRegistry r(player_, c);
  std::vector<std::unique_ptr<GCRoot<void>>> kept;
  [&]() __attribute__((noinline)) {
    for (int i = 0; i < 300; ++i) {
      void* m = c->alloc(32, 0);
      if (i % 3 != 1) kept.push_back(std::make_unique<GCRoot<void>>(c, m));
      r.add(m);  // every third held by nothing
    }
  }
  ();
  volatile char wipe[8192];
  for (auto& w : wipe) w = 0;
  c->collect(false, true);
  EXPECT_EQ(r.entries(), 300u);  // collected entries stay until a snapshot
  std::vector<void*> live = snapshotOf(r, c);
  ASSERT_EQ(live.size(), kept.size());
  for (size_t i = 0; i < kept.size(); ++i) EXPECT_EQ(live[i], kept[i]->get()) << i;
  EXPECT_EQ(r.entries(), uint32_t(kept.size()));
}

}  // namespace
}  // namespace tq
