// Object replication on the virtual clock: the object-set encoding, the
// request window, choking after refusals, the strategies and the rarity
// map, hostile replication input from a neighbour past the hello, and
// objects spreading through a lossy swarm.
#include <gtest/gtest.h>

#include "net/rtmfp/flow/send_flow.h"
#include "net/rtmfp/group/group_neighbor.h"
#include "net/rtmfp/group/testing/group_swarm.h"
#include "net/rtmfp/support/vlu.h"

namespace tq::rtmfp {
namespace {

const Bytes kObjects{'o', 'b', 'j'};

Bytes objectBytes(uint64_t index) {
  Bytes b(16 + index % 50);
  for (size_t i = 0; i < b.size(); ++i) b[i] = uint8_t(index * 31 + i);
  return b;
}

void putSetNumber(Bytes& out, uint64_t v) {
  uint8_t b[10];
  out.insert(out.end(), b, b + encodeVlu(v, b));
}

struct ObjectDuo {
  GroupSwarm swarm{2, 41, RelaySettings{}};
  GroupOverlay& a;
  GroupOverlay& b;
  ObjectDuo() : a(*(swarm.joinAll(kObjects), swarm.member(0).group)), b(*swarm.member(1).group) { swarm.run(3000); }
  RecordingGroupListener& la() { return swarm.member(0).listener; }
  RecordingGroupListener& lb() { return swarm.member(1).listener; }
  GroupNeighbor* ofA() { return a.neighbours().at(swarm.member(1).peerId()); }  // B, as A sees it
  GroupNeighbor* ofB() { return b.neighbours().at(swarm.member(0).peerId()); }  // A, as B sees it
  // A offers 1..count; B wants them.
  void offer(uint64_t count) {
    for (uint64_t i = 1; i <= count; ++i) la().store[i] = objectBytes(i);
    a.setHave(1, count, true);
    b.setWant(1, count, true);
  }
  // A replication message from B to A, on B's replication flow.
  void fromB(const Bytes& m) {
    ASSERT_TRUE(ofB()->openReplication());
    ofB()->replicationOut()->write(m.data(), m.size());
    swarm.run(500);
  }
};

TEST(GroupReplicationTest, ObjectSetEncoding) {
  RangeSet set;
  set.addRange(1, 3);
  set.add(7);
  set.addRange(10, 12);
  EXPECT_EQ(encodeObjectSet(0x10, set), (Bytes{16, 1, 2, 2, 0, 1, 2}));
  // What the neighbour decodes: the full set, then single-object and
  // range updates both ways.
  ObjectDuo d;
  d.a.setHave(1, 3, true);
  d.a.setHave(7, 7, true);
  d.a.setHave(10, 12, true);
  d.swarm.run(500);
  const RangeSet& seen = d.ofB()->neighbourHas();
  EXPECT_EQ(seen.rangeCount(), 3u);
  EXPECT_EQ(seen.size(), 7u);
  d.a.setHave(9, 9, true);
  d.a.setHave(2, 2, false);
  d.swarm.run(500);
  for (uint64_t n : {1, 3, 7, 9, 10, 12}) EXPECT_TRUE(seen.contains(n)) << n;
  for (uint64_t n : {2, 8, 13}) EXPECT_FALSE(seen.contains(n)) << n;
}

TEST(GroupReplicationTest, ObjectsFlowOnceServedAndWanted) {
  ObjectDuo d;
  d.offer(40);
  d.swarm.run(500);
  // Interested but not yet served: nothing requested until the budget pass.
  EXPECT_TRUE(d.ofB()->flags & GroupNeighbor::kWeAreInterested);
  EXPECT_TRUE(d.ofA()->flags & GroupNeighbor::kInterested);
  EXPECT_TRUE(d.ofB()->outstanding().isEmpty());
  d.swarm.run(12000);
  EXPECT_TRUE(d.ofA()->flags & GroupNeighbor::kServing);
  ASSERT_EQ(d.lb().arrivals.size(), 40u);
  for (auto& [index, count] : d.lb().arrivals) {
    EXPECT_EQ(count, 1) << index;
    EXPECT_EQ(d.lb().store[index], objectBytes(index));
  }
  EXPECT_TRUE(d.b.isWantEmpty());
  EXPECT_TRUE(d.b.requested().isEmpty());
  EXPECT_EQ(d.b.have().size(), 40u);
  // Nothing wanted any more: B says so.
  EXPECT_FALSE(d.ofB()->flags & GroupNeighbor::kWeAreInterested);
  EXPECT_FALSE(d.ofA()->flags & GroupNeighbor::kInterested);
  double rates[8];
  d.b.rates(rates);
  EXPECT_GT(rates[7], 0.0);
}

TEST(GroupReplicationTest, AtMostFourOutstanding) {
  ObjectDuo d;
  d.la().hold = true;  // A's owner answers nothing yet
  d.offer(10);
  d.swarm.run(12000);
  EXPECT_EQ(d.ofB()->outstanding().size(), 4u);  // three outstanding ask one more; four, none
  EXPECT_EQ(d.b.requested().size(), 4u);
  EXPECT_EQ(d.la().requests.size(), 1u);  // one request at a time reaches the owner
  EXPECT_EQ(d.ofA()->pendingRequestCount(), 3u);
  d.b.setWant(20, 30, true);  // another event that may allow requests
  d.swarm.run(500);
  EXPECT_EQ(d.ofB()->outstanding().size(), 4u);
  // Answering one lets exactly one more go.
  auto [index, id] = d.la().requests.front();
  const Bytes body = objectBytes(index);
  EXPECT_TRUE(d.a.writeRequestedObject(id, body.data(), body.size()));
  EXPECT_FALSE(d.a.writeRequestedObject(id, body.data(), body.size()));  // already answered
  EXPECT_FALSE(d.a.denyRequestedObject(id));
  d.swarm.run(500);
  EXPECT_EQ(d.lb().arrivals.size(), 1u);
  EXPECT_EQ(d.ofB()->outstanding().size(), 4u);
}

TEST(GroupReplicationTest, ThirdRefusalChokes) {
  ObjectDuo d;
  d.la().hold = true;
  d.offer(10);
  d.swarm.run(12000);
  ASSERT_TRUE(d.ofA()->flags & GroupNeighbor::kServing);
  // The owner denies the requests one by one as they reach it.
  for (uint32_t denied = 1; denied <= 3; ++denied) {
    ASSERT_EQ(d.la().requests.size(), size_t(denied));
    EXPECT_TRUE(d.a.denyRequestedObject(d.la().requests.back().second));
    EXPECT_EQ(d.ofA()->denyCount(), denied);
    EXPECT_EQ(bool(d.ofA()->flags & GroupNeighbor::kServing), denied < 3) << denied;
    d.swarm.run(300);
  }
  EXPECT_EQ(d.ofA()->pendingRequestCount(), 0u);  // the fourth refused with the choke
  EXPECT_FALSE(d.ofB()->flags & GroupNeighbor::kServedBy);
  EXPECT_TRUE(d.lb().arrivals.empty());
  EXPECT_EQ(d.b.want().size(), 10u);  // still wanted, from someone else
}

TEST(GroupReplicationTest, WantHaveAndDeclinedFetches) {
  ObjectDuo d;
  d.b.setWant(1, 20, true);
  d.b.setHave(5, 9, true);
  EXPECT_EQ(d.b.want().size(), 15u);
  EXPECT_FALSE(d.b.want().contains(7));
  d.b.setWant(7, 7, true);  // wanted again: no longer offered
  EXPECT_FALSE(d.b.have().contains(7));
  d.swarm.run(500);
  EXPECT_FALSE(d.ofA()->neighbourHas().contains(7));
  EXPECT_TRUE(d.ofA()->neighbourHas().contains(8));
  // A fetch the owner declines leaves the want set.
  ObjectDuo e;
  e.lb().declined = {3, 4};
  e.offer(6);
  e.swarm.run(12000);
  EXPECT_EQ(e.lb().arrivals.size(), 4u);
  EXPECT_FALSE(e.lb().arrivals.count(3));
  EXPECT_TRUE(e.b.isWantEmpty());
}

TEST(GroupReplicationTest, StrategiesAndRarity) {
  GroupSwarm swarm(3, 43, RelaySettings{});
  swarm.joinAll(kObjects);
  for (size_t i = 1; i < 3; ++i)
    swarm.member(0).group->addPeer(swarm.member(i).peerId(), {{swarm.member(i).address, 1}}, 1);
  swarm.run(3000);
  GroupOverlay& a = *swarm.member(0).group;
  ASSERT_EQ(a.ringNeighbours().size(), 2u);
  swarm.member(1).group->setHave(1, 10, true);
  swarm.member(2).group->setHave(5, 10, true);
  swarm.run(500);
  RangeSet candidates;
  candidates.addRange(3, 8);
  candidates.add(20);
  struct Case {
    uint32_t strategy;
    uint64_t pick;
  } cases[] = {{GroupOverlay::kLowestFirst, 3}, {GroupOverlay::kHighestFirst, 20}, {GroupOverlay::kRarestFirst, 20}};
  for (const Case& c : cases) {
    a.setReplicationStrategy(c.strategy);
    EXPECT_EQ(a.pickObject(candidates), c.pick) << c.strategy;
  }
  candidates.removeValue(20);
  EXPECT_EQ(a.pickObject(candidates), 3u);  // held by one neighbour, 5..8 by two
  // Rebuilt at most once per 10 s.
  const uint64_t built = a.statistics.rarityRebuilds;
  a.setReplicationStrategy(GroupOverlay::kRarestFirst);
  EXPECT_EQ(a.statistics.rarityRebuilds, built);
  swarm.member(2).group->setHave(1, 4, true);
  swarm.run(10000);
  a.refreshRarity();
  EXPECT_EQ(a.statistics.rarityRebuilds, built + 1);
  EXPECT_EQ(a.pickObject(candidates), 3u);  // all held twice now: the first
}

TEST(GroupReplicationTest, HostileReplicationInput) {
  ObjectDuo d;
  d.a.setWant(0, UINT64_MAX, true);
  d.swarm.run(500);
  // 10^5 ranges in one announcement: 0-0, 2-2, 4-4, ...
  Bytes many{0x10, 0, 0};
  for (int i = 1; i < 100000; ++i) many.insert(many.end(), {0, 0});
  d.fromB(many);
  EXPECT_EQ(d.ofA()->neighbourHas().rangeCount(), 100000u);
  EXPECT_TRUE(d.ofA()->flags & GroupNeighbor::kWeAreInterested);
  d.fromB({0x11, 0, 0});  // removes 0..0
  EXPECT_EQ(d.ofA()->neighbourHas().rangeCount(), 99999u);
  // A range reaching 2^64 - 1 ends the set; a range passing it is dropped.
  Bytes top{0x10};
  putSetNumber(top, UINT64_MAX - 9);
  putSetNumber(top, 9);
  putSetNumber(top, 0);
  putSetNumber(top, 0);
  d.fromB(top);
  EXPECT_TRUE(d.ofA()->neighbourHas().contains(UINT64_MAX));
  EXPECT_TRUE(d.ofA()->neighbourHas().contains(UINT64_MAX - 9));
  Bytes past{0x11};
  putSetNumber(past, UINT64_MAX - 5);
  putSetNumber(past, 10);  // would end past 2^64 - 1
  d.fromB(past);
  EXPECT_TRUE(d.ofA()->neighbourHas().contains(UINT64_MAX));
  // A cut number: what came before applies.
  d.fromB({0x11, 2, 0, 0x81});
  EXPECT_FALSE(d.ofA()->neighbourHas().contains(2));
  // Object data and refusals never requested, short and empty messages.
  for (const Bytes& m : {Bytes{0x18, 5, 1, 2, 3}, Bytes{0x19, 7}, Bytes{0x18}, Bytes{0x1a}, Bytes{0x10}, Bytes{0x7f},
                         Bytes{0x1a, 0x81}})
    d.fromB(m);
  EXPECT_TRUE(d.la().arrivals.empty());
  EXPECT_EQ(d.la().fetchFailures, 0);
  // A request while not served is refused at once.
  d.b.setWant(50, 50, true);
  d.fromB({0x1a, 50});
  EXPECT_GE(d.a.statistics.objectsRefused + d.ofA()->denyCount(), 1u);
  EXPECT_FALSE(d.ofA()->isClosed());
  EXPECT_TRUE(d.la().requests.empty());
}

TEST(GroupReplicationTest, OutstandingGoElsewhereWhenTheNeighbourCloses) {
  ObjectDuo d;
  d.la().hold = true;
  d.offer(10);
  d.swarm.run(12000);
  ASSERT_EQ(d.b.requested().size(), 4u);
  RefObject::retain(d.ofB());
  GroupNeighbor* n = d.ofB();
  n->close();
  d.swarm.run(70000);  // nothing arrives: the lingering flow goes
  EXPECT_TRUE(n->outstanding().isEmpty());
  EXPECT_EQ(d.lb().fetchFailures, 4);  // handed back, then asked of the neighbour made anew
  EXPECT_EQ(d.b.want().size(), 10u);
  RefObject::release(n);
}

// Objects seeded at one member reach every member of a lossy swarm, each
// exactly once, under both strategies.
TEST(GroupReplicationSwarmTest, ThousandObjectsReachSixteenMembers) {
  for (uint32_t strategy : {GroupOverlay::kLowestFirst, GroupOverlay::kRarestFirst}) {
    RelaySettings relay;
    relay.drop = 0.05;
    relay.reorderWindow = 4;
    GroupSwarm swarm(16, 47 + strategy, relay);
    swarm.joinAll(kObjects);
    swarm.run(60000, 50);
    constexpr uint64_t kCount = 1000;
    for (uint64_t i = 1; i <= kCount; ++i) swarm.member(0).listener.store[i] = objectBytes(i);
    for (size_t m = 0; m < swarm.size(); ++m) swarm.member(m).group->setReplicationStrategy(strategy);
    swarm.member(0).group->setHave(1, kCount, true);
    for (size_t m = 1; m < swarm.size(); ++m) swarm.member(m).group->setWant(1, kCount, true);
    const bool done = swarm.runUntil(
        [&] {
          for (size_t m = 1; m < swarm.size(); ++m)
            if (swarm.member(m).listener.arrivals.size() < kCount) return false;
          return true;
        },
        600000);
    EXPECT_TRUE(done) << strategy;
    for (size_t m = 1; m < swarm.size(); ++m) {
      auto& l = swarm.member(m).listener;
      EXPECT_EQ(l.arrivals.size(), kCount) << m;
      size_t twice = 0;
      for (auto& [index, count] : l.arrivals) twice += count != 1;
      EXPECT_EQ(twice, 0u) << m;
      EXPECT_EQ(l.store[kCount], objectBytes(kCount));
    }
  }
}

}  // namespace
}  // namespace tq::rtmfp
