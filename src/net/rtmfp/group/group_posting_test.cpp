// Routing and posting on the virtual clock: the routing choice, pushes and
// announcements between two members, duplicate suppression, the 300 s
// forgetting, the bounds of the post table, fetching from another holder,
// and hostile posting input from a neighbour past the hello.
#include <gtest/gtest.h>

#include "net/rtmfp/flow/send_flow.h"
#include "net/rtmfp/group/group_neighbor.h"
#include "net/rtmfp/group/testing/group_swarm.h"

namespace tq::rtmfp {
namespace {

const Bytes kPostGroup{'p', 'o', 's', 't'};

struct Duo {
  GroupSwarm swarm{2, 33, RelaySettings{}};
  GroupOverlay& a;
  GroupOverlay& b;
  Duo() : a(*(swarm.joinAll(kPostGroup), swarm.member(0).group)), b(*swarm.member(1).group) { swarm.run(3000); }
  GroupNeighbor* ofA() { return a.neighbours().at(swarm.member(1).peerId()); }
  GroupNeighbor* ofB() { return b.neighbours().at(swarm.member(0).peerId()); }
};

TEST(GroupRoutingTest, RoutingChoiceTable) {
  Duo d;
  RingAddress zero, all;
  all.setMax();
  const Bytes m{'h', 'i'};
  // Towards the neighbour's own address: forwarded, and B hears it.
  EXPECT_EQ(d.a.sendToNearest(d.ofA()->ringAddress(), zero, all, m.data(), m.size()), GroupOverlay::kRouteForwarded);
  // Towards the own address: delivered here.
  EXPECT_EQ(d.a.sendToNearest(d.a.ownAddress(), zero, all, m.data(), m.size()), GroupOverlay::kRouteLocal);
  // Outside the arc, with nobody in it: no route.
  RingAddress just = d.a.ownAddress(), one;
  one.setOne();
  RingAddress::add(just, one, just);
  EXPECT_EQ(d.a.sendToNearest(d.a.ownAddress(), just, just, m.data(), m.size()), GroupOverlay::kRouteNone);
  EXPECT_EQ(d.a.sendToNeighbour(0, m.data(), m.size()), GroupOverlay::kRouteForwarded);
  EXPECT_EQ(d.a.sendToNeighbour(2, m.data(), m.size()), GroupOverlay::kRouteForwarded);
  d.swarm.run(1000);
  auto& heard = d.swarm.member(1).listener.received;
  ASSERT_EQ(heard.size(), 3u);
  for (auto& r : heard) {
    EXPECT_FALSE(r.local);
    EXPECT_TRUE(RingAddress::equals(r.from, d.a.ownAddress()));
    EXPECT_EQ(r.message, m);
  }
  auto& local = d.swarm.member(0).listener.received;
  ASSERT_EQ(local.size(), 1u);
  EXPECT_TRUE(local[0].local);
  double sent[8], received[8];
  d.a.rates(sent);
  d.b.rates(received);
  EXPECT_GT(sent[4], 0.0);      // routing send
  EXPECT_GT(received[5], 0.0);  // routing receive
  EXPECT_EQ(sent[5], 0.0);
  EXPECT_EQ(sent[6] + sent[7], 0.0);  // no replication
}

TEST(GroupRoutingTest, ExactModeAndNoNeighbours) {
  GroupSwarm swarm(1, 2, RelaySettings{});
  swarm.joinAll(kPostGroup);
  GroupOverlay& g = *swarm.member(0).group;
  g.setReceiveMode(GroupOverlay::kReceiveExact);
  RingAddress zero, all, elsewhere;
  all.setMax();
  elsewhere.setHalf();
  const uint8_t m = 1;
  EXPECT_EQ(g.sendToNearest(g.ownAddress(), zero, all, &m, 1), GroupOverlay::kRouteLocal);
  EXPECT_EQ(g.sendToNearest(elsewhere, zero, all, &m, 1), GroupOverlay::kRouteNone);
  EXPECT_EQ(g.sendToNeighbour(0, &m, 1), GroupOverlay::kRouteNone);
  EXPECT_EQ(g.sendToNeighbour(2, &m, 1), GroupOverlay::kRouteNone);
  RefObject::retain(&g);  // the manager lets a closed group go
  g.close();
  EXPECT_EQ(g.sendToNearest(g.ownAddress(), zero, all, &m, 1), GroupOverlay::kRouteError);
  EXPECT_FALSE(g.post(&m, 1));
  RefObject::release(&g);
}

TEST(GroupPostingTest, PushedOrAnnouncedAndDeliveredOnce) {
  struct Case {
    size_t length;
    bool relayedByDefault;
  } cases[] = {{12, true}, {17, true}, {16384, true}, {16385, false}};
  for (const Case& c : cases) {
    GroupSwarm swarm(3, 8, RelaySettings{});
    RecordingGroupListener listeners[3];
    for (size_t i = 0; i < 3; ++i) {
      SwarmMember& m = swarm.member(i);
      m.group = m.manager->createGroup(kPostGroup, {}, &listeners[i], i);
    }
    // A line: 0 - 1 - 2, so 2 hears only what 1 relays.
    swarm.cut(0, 2);
    swarm.member(1).group->addPeer(swarm.member(0).peerId(), {{swarm.member(0).address, 1}}, 1);
    swarm.member(1).group->addPeer(swarm.member(2).peerId(), {{swarm.member(2).address, 1}}, 1);
    swarm.run(3000);
    Bytes message(c.length, 0);
    for (size_t i = 0; i < c.length; ++i) message[i] = uint8_t(i * 7 + c.length);
    ASSERT_TRUE(swarm.member(0).group->post(message.data(), message.size()));
    ASSERT_TRUE(swarm.member(0).group->post(message.data(), message.size()));  // one record, announced again
    EXPECT_EQ(swarm.member(0).group->postCount(), 1u);
    swarm.run(5000);
    ASSERT_EQ(listeners[1].posts.size(), 1u) << c.length;
    EXPECT_EQ(listeners[1].posts[0], message);
    EXPECT_EQ(listeners[2].posts.size(), c.relayedByDefault ? 1u : 0u) << c.length;
    EXPECT_TRUE(listeners[0].posts.empty());  // never back to its author
    double rates[8];
    swarm.member(0).group->rates(rates);
    EXPECT_GT(c.length > 16 ? rates[1] : rates[0], 0.0) << c.length;  // announced, or pushed whole
  }
}

TEST(GroupPostingTest, ForgottenAfterThreeHundredSeconds) {
  GroupSwarm swarm(2, 12, RelaySettings{});
  RecordingGroupListener listeners[2];
  for (size_t i = 0; i < 2; ++i)
    swarm.member(i).group = swarm.member(i).manager->createGroup(kPostGroup, {}, &listeners[i], i);
  swarm.member(1).group->addPeer(swarm.member(0).peerId(), {{swarm.member(0).address, 1}}, 0);
  swarm.run(3000);
  const Bytes m{'o', 'n', 'c', 'e', ' ', 'a', 'g', 'a', 'i', 'n', ' ', 'a', 'n', 'd', ' ', 'a', 'g', 'a', 'i', 'n'};
  swarm.member(0).group->post(m.data(), m.size());
  swarm.run(2000);
  ASSERT_EQ(listeners[1].posts.size(), 1u);
  swarm.member(0).group->post(m.data(), m.size());  // still remembered at both ends
  swarm.run(2000);
  EXPECT_EQ(listeners[1].posts.size(), 1u);
  swarm.run(300000);
  EXPECT_EQ(swarm.member(0).group->postCount(), 0u);
  EXPECT_EQ(swarm.member(1).group->postCount(), 0u);
  swarm.member(0).group->post(m.data(), m.size());
  swarm.run(2000);
  EXPECT_EQ(listeners[1].posts.size(), 2u);  // delivered again
}

TEST(GroupPostingTest, FetchabilityAndAnnouncementLengths) {
  Posting p(1, 1000);
  EXPECT_TRUE(p.isFetchable(1000 + 119999));
  EXPECT_FALSE(p.isFetchable(1000 + 130000));
  Duo d;
  // 20 bytes of ids: two ids, the last 4 bytes ignored.
  Bytes announcement{0x30};
  for (int i = 0; i < 20; ++i) announcement.push_back(uint8_t(i + 1));
  const size_t before = d.a.postCount();
  d.ofA()->onAnnounceMessage(announcement.data(), announcement.size());
  EXPECT_EQ(d.a.postCount(), before + 2);
  for (const uint8_t* cut : {announcement.data() + 1, announcement.data() + 9}) {
    uint64_t id = 0;
    for (int i = 0; i < 8; ++i) id = id << 8 | cut[i];
    Posting* rec = d.a.findOrCreatePost(id, false);
    ASSERT_NE(rec, nullptr);
    EXPECT_TRUE(rec->holders.count(d.ofA()->id()));
  }
}

TEST(GroupPostingTest, RequestMovesToAnotherHolderWhenOneIsSilent) {
  GroupSwarm swarm(3, 14, RelaySettings{});
  swarm.joinAll(kPostGroup);
  GroupOverlay& a = *swarm.member(0).group;
  for (size_t i = 1; i < 3; ++i) a.addPeer(swarm.member(i).peerId(), {{swarm.member(i).address, 1}}, 1);
  swarm.run(3000);
  ASSERT_EQ(a.neighbourCount(), 2u);
  const Bytes body(100, 0x42);
  uint64_t id;
  ASSERT_TRUE(a.postingId(body.data(), body.size(), &id));
  // Member 1 was announced as the holder and then falls silent.
  GroupNeighbor* silent = a.neighbours().at(swarm.member(1).peerId());
  Posting* record = a.findOrCreatePost(id, true);
  record->holders.insert(silent->id());
  swarm.leave(1);
  a.queueFetch(record);
  swarm.run(1000);
  EXPECT_EQ(record->requestedFrom, silent->id());
  // Member 2 has it and announces it; the request waits at member 1 until
  // its timer (the session's RTO estimate + 10 s) moves it on.
  swarm.member(2).group->post(body.data(), body.size());
  swarm.run(5000);
  EXPECT_FALSE(record->flags & Posting::kHasData);
  swarm.run(25000);
  EXPECT_TRUE(record->flags & Posting::kHasData);
}

TEST(GroupPostingTest, PostTableAndBodiesStayBounded) {
  Duo d;
  GroupNeighbor* n = d.ofA();
  // Distinct small posts past the id bound: the oldest ids go, delivery of
  // new ones goes on.
  const size_t count = GroupOverlay::kMaxPosts + 1000;
  for (size_t i = 0; i < count; ++i) {
    uint8_t m[8];
    for (int k = 0; k < 8; ++k) m[k] = uint8_t(i >> (8 * k));
    ASSERT_TRUE(d.a.onPostFromNeighbour(m, sizeof m, n));
  }
  EXPECT_EQ(d.a.postCount(), GroupOverlay::kMaxPosts);
  EXPECT_EQ(d.a.statistics.postsForgotten, 1000u);
  EXPECT_EQ(d.a.statistics.postsDelivered, count);
  // Large bodies past the byte bound: the oldest bodies go, their ids stay.
  Bytes big(1u << 20, 0);
  for (int i = 0; i < 20; ++i) {
    big[0] = uint8_t(i);
    ASSERT_TRUE(d.a.onPostFromNeighbour(big.data(), big.size(), n));
  }
  EXPECT_LE(d.a.storedPostBytes(), GroupOverlay::kMaxPostBytes);
  EXPECT_GE(d.a.statistics.postBodiesDropped, 4u);
  big[0] = 0;
  const uint64_t delivered = d.a.statistics.postsDelivered;
  ASSERT_TRUE(d.a.onPostFromNeighbour(big.data(), big.size(), n));  // a dropped body's id: still a duplicate
  EXPECT_EQ(d.a.statistics.postsDelivered, delivered);
}

TEST(GroupPostingTest, HostilePostingInputFromANeighbour) {
  Duo d;
  GroupNeighbor* b = d.ofB();
  const size_t before = d.a.postCount();
  // Requests for unknown ids get "not here"; short and unknown messages
  // are ignored; the neighbour stays.
  const Bytes messages[] = {{0x3a, 1, 2, 3, 4, 5, 6, 7, 8}, {0x3a, 1}, {0x3e, 9, 9, 9, 9, 9, 9, 9, 9}, {0x39}, {0x77}, {}};
  SendFlow* out = d.swarm.member(1).manager->openGroupFlow(kSignatureNumberPostingControl, b->controlIn(),
                                                              d.swarm.member(0).peerId(), {}, 1, 0);
  ASSERT_NE(out, nullptr);
  out->setReturnAssociation(b->controlIn());
  for (const Bytes& m : messages) out->write(m.data(), m.size());
  d.swarm.run(2000);
  EXPECT_TRUE(d.ofA()->isReady());
  EXPECT_EQ(d.a.postCount(), before);
  RefObject::release(out);
}

}  // namespace
}  // namespace tq::rtmfp
