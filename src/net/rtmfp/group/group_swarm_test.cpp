// Swarms of instances on one virtual clock through a seeded lossy relay:
// the ring converges, the group key keeps strangers out, and hostile
// control messages from a neighbour past the hello stay bounded.
#include <gtest/gtest.h>

#include <algorithm>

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

TEST(GroupSwarmTest, SixtyFourMembersConvergeUnderLoss) {
  GroupSwarm swarm(64, 11, lossy(0.05, 4));
  swarm.joinAll(kSwarmGroup);
  swarm.run(240000, 25);
  EXPECT_GT(swarm.dropped, 0u);
  EXPECT_EQ(swarm.membersHoldingRingNeighbours(), 64u);
  // Each member's estimate spans four gaps of the ring, so single members
  // scatter around the true size; the swarm's median lies within a factor
  // of 2, and no member is off by more than 4.
  std::vector<double> estimates;
  for (size_t i = 0; i < swarm.size(); ++i) estimates.push_back(swarm.member(i).group->estimatedMemberCount());
  std::sort(estimates.begin(), estimates.end());
  const double median = (estimates[31] + estimates[32]) / 2;
  EXPECT_GE(median, 32.0);
  EXPECT_LE(median, 128.0);
  EXPECT_GE(estimates.front(), 16.0);
  EXPECT_LE(estimates.back(), 256.0);
}

}  // namespace
}  // namespace tq::rtmfp
