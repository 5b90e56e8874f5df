// Swarms of instances on one virtual clock through a seeded lossy relay:
// the ring converges, the group key keeps strangers out, and hostile
// control messages from a neighbour past the hello stay bounded.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <tuple>

#include "net/rtmfp/flow/receive_flow.h"
#include "net/rtmfp/flow/send_flow.h"
#include "net/rtmfp/group/group_neighbor.h"
#include "net/rtmfp/group/testing/group_swarm.h"

namespace tq::rtmfp {
namespace {

const Bytes kSwarmGroup{'s', 'w'};

RelaySettings lossy(double drop, int reorder) {
  RelaySettings s;
  s.drop = drop;
  s.reorderWindow = reorder;
  return s;
}

TEST(GroupSwarmTest, TwoMembersBecomeNeighbours) {
  GroupSwarm swarm(2, 3, lossy(0, 0));
  swarm.joinAll(kSwarmGroup);
  swarm.run(5000);
  for (size_t i = 0; i < 2; ++i) {
    SwarmMember& m = swarm.member(i);
    ASSERT_EQ(m.group->neighbourCount(), 1u) << i;
    EXPECT_TRUE(m.group->ringNeighbours()[0]->isReady());
    EXPECT_EQ(m.listener.connects, 1);
    EXPECT_GE(m.group->ringNeighbours()[0]->memberListsReceived, 1u);
  }
  EXPECT_DOUBLE_EQ(swarm.member(0).group->estimatedMemberCount(), 2.0);
}

// 64 members at 5 % loss with reordering within 4, run until the ring has
// formed.
std::unique_ptr<GroupSwarm> convergedSwarm() {
  auto swarm = std::make_unique<GroupSwarm>(64, 11, lossy(0.05, 4));
  swarm->joinAll(kSwarmGroup);
  swarm->run(240000, 25);
  return swarm;
}

TEST(GroupSwarmTest, SixtyFourMembersConvergeUnderLoss) {
  auto swarm = convergedSwarm();
  EXPECT_GT(swarm->dropped, 0u);
  EXPECT_EQ(swarm->membersHoldingRingNeighbours(), 64u);
  // Each member's estimate spans four gaps of the ring, so single members
  // scatter around the true size; the swarm's median lies within a factor
  // of 2, and no member is off by more than 4.
  std::vector<double> estimates;
  for (size_t i = 0; i < swarm->size(); ++i) estimates.push_back(swarm->member(i).group->estimatedMemberCount());
  std::sort(estimates.begin(), estimates.end());
  const double median = (estimates[31] + estimates[32]) / 2;
  EXPECT_GE(median, 32.0);
  EXPECT_LE(median, 128.0);
  EXPECT_GE(estimates.front(), 16.0);
  EXPECT_LE(estimates.back(), 256.0);
}

TEST(GroupSwarmTest, PostReachesEveryMemberOnce) {
  auto swarm = convergedSwarm();
  const Bytes small{'h', 'e', 'l', 'l', 'o'};
  const Bytes large(3000, 0x5a);
  ASSERT_TRUE(swarm->member(7).group->post(small.data(), small.size()));
  ASSERT_TRUE(swarm->member(40).group->post(large.data(), large.size()));
  swarm->run(30000, 25);
  for (size_t i = 0; i < swarm->size(); ++i) {
    const auto& posts = swarm->member(i).listener.posts;
    const size_t expected = (i == 7 || i == 40) ? 1 : 2;
    ASSERT_EQ(posts.size(), expected) << i;
    EXPECT_EQ(std::count(posts.begin(), posts.end(), small), i == 7 ? 0 : 1) << i;
    EXPECT_EQ(std::count(posts.begin(), posts.end(), large), i == 40 ? 0 : 1) << i;
  }
}

TEST(GroupSwarmTest, SendToNearestArrivesAtTheNearestMember) {
  auto swarm = convergedSwarm();
  RingAddress zero, all;
  all.setMax();
  // A message carries its target in its first 32 bytes; a member it reaches
  // routes it on, as the group's owner does, until it lands.
  for (size_t i = 0; i < swarm->size(); ++i) {
    swarm->member(i).listener.onSendTo = [&zero, &all](GroupOverlay* g, const RecordingGroupListener::Received& r) {
      if (r.local || r.message.size() < 32) return;
      RingAddress target;
      target.fromBytes(r.message.data());
      g->sendToNearest(target, zero, all, r.message.data(), r.message.size());
    };
  }
  std::mt19937 random(5);
  std::vector<RingAddress> targets;
  for (int k = 0; k < 100; ++k) {
    uint8_t bytes[34];
    for (uint8_t& b : bytes) b = uint8_t(random());
    bytes[32] = uint8_t(k), bytes[33] = 0xee;
    RingAddress t;
    t.fromBytes(bytes);
    targets.push_back(t);
    const size_t from = random() % swarm->size();
    const int result = swarm->member(from).group->sendToNearest(t, zero, all, bytes, sizeof bytes);
    ASSERT_GE(result, 0) << k;
  }
  swarm->run(20000, 25);
  for (int k = 0; k < 100; ++k) {
    size_t nearest = 0;
    RingAddress best;
    best.setMax();
    for (size_t i = 0; i < swarm->size(); ++i) {
      RingAddress d;
      RingAddress::ringDistance(targets[size_t(k)], swarm->member(i).manager->getOwnAddress(), d);
      if (RingAddress::isLess(d, best)) best = d, nearest = i;
    }
    size_t landed = 0, landedAtNearest = 0;
    for (size_t i = 0; i < swarm->size(); ++i)
      for (auto& r : swarm->member(i).listener.received)
        if (r.local && r.message.size() == 34 && r.message[32] == uint8_t(k)) {
          ++landed;
          landedAtNearest += i == nearest;
        }
    EXPECT_EQ(landed, 1u) << k;
    EXPECT_EQ(landedAtNearest, 1u) << k;
  }
}

TEST(GroupSwarmTest, RingHealsAfterAQuarterLeaves) {
  auto swarm = convergedSwarm();
  for (size_t i = 0; i < swarm->size(); i += 4) swarm->leave(i);
  swarm->run(60000, 25);
  // Sessions to the gone members time out later; what matters is that
  // every remaining member holds its new ring successor and predecessor.
  EXPECT_EQ(swarm->membersHoldingRingNeighbours(), 48u);
}

// Keys, the relay and every member's random source are seeded: two runs of
// one seed on the virtual clock carry the same datagrams and end with the
// same neighbours.
TEST(GroupSwarmTest, RunsOfOneSeedRepeatExactly) {
  auto once = [] {
    GroupSwarm swarm(16, 7, lossy(0.05, 4));
    swarm.joinAll(kSwarmGroup);
    swarm.run(60000, 25);
    std::vector<std::vector<Bytes>> neighbours;
    for (size_t i = 0; i < swarm.size(); ++i) {
      neighbours.emplace_back();
      for (auto& [id, n] : swarm.member(i).group->neighbours()) neighbours.back().push_back(id);
    }
    return std::make_tuple(swarm.carried, swarm.dropped, neighbours);
  };
  const auto first = once();
  EXPECT_GT(std::get<0>(first), 0u);
  EXPECT_EQ(first, once());
}

// The same machinery over real UDP on 127.0.0.1 in wall time (the thread
// sanitizer's run takes it too): sixteen members find each other and a
// post floods to all of them once. Ring maintenance runs on 15-30 s timers,
// so the ring's own shape is left to the virtual-clock runs.
TEST(GroupUdpSwarmTest, SixteenMembersOverLoopbackFloodAPostOnce) {
  auto swarm = GroupSwarm::overUdp(16, 3);
  swarm->joinAll(kSwarmGroup);
  auto everyoneConnected = [&] {
    for (size_t i = 0; i < swarm->size(); ++i)
      if (swarm->member(i).group->neighbourCount() == 0) return false;
    return true;
  };
  ASSERT_TRUE(swarm->runUntil(everyoneConnected, 30000));
  const Bytes message(2000, 0x33);
  ASSERT_TRUE(swarm->member(3).group->post(message.data(), message.size()));
  auto everyoneHeard = [&] {
    for (size_t i = 0; i < swarm->size(); ++i)
      if (i != 3 && swarm->member(i).listener.posts.empty()) return false;
    return true;
  };
  ASSERT_TRUE(swarm->runUntil(everyoneHeard, 30000));
  swarm->runUntil([] { return false; }, 500);
  for (size_t i = 0; i < swarm->size(); ++i)
    EXPECT_EQ(swarm->member(i).listener.posts.size(), i == 3 ? 0u : 1u) << i;
}

}  // namespace
}  // namespace tq::rtmfp
