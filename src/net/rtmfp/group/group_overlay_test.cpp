// The overlay's tables on the virtual clock: selection, the member-count
// estimate, backoffs, coverage, the purge and the known-peer bound; the
// manager's join requests and budget pass; neighbours' hello, member lists
// and prune queries, with hostile lists from a neighbour past the hello.
#include <gtest/gtest.h>

#include <algorithm>

#include "net/rtmfp/flow/receive_flow.h"
#include "net/rtmfp/flow/send_flow.h"
#include "net/rtmfp/group/group_neighbor.h"
#include "net/rtmfp/group/testing/group_swarm.h"
#include "net/rtmfp/support/vlu.h"

namespace tq::rtmfp {
namespace {

const Bytes kGroup{'g', 'r', 'o', 'u', 'p'};

Bytes idOf(int i) {
  Bytes id(32, 0);
  id[0] = uint8_t(i >> 8);
  id[1] = uint8_t(i);
  id[31] = 0x77;
  return id;
}

// A neighbour object placed at a fraction of the ring past the own address.
GroupNeighbor* neighbourAt(GroupOverlay& g, double fraction, int n) {
  RingAddress offset, at;
  RingAddress::fromFraction(fraction, offset);
  RingAddress::add(g.ownAddress(), offset, at);
  auto* neighbour = new GroupNeighbor(g, idOf(9000 + n), at, 0);
  g.onNeighbourConnected(neighbour);
  return neighbour;
}

struct OneMember {
  GroupSwarm swarm{1, 5, RelaySettings{}};
  SwarmMember& m = swarm.member(0);
  GroupOverlay& g;
  OneMember() : g(*(swarm.joinAll(kGroup), swarm.member(0).group)) {}
};

TEST(GroupOverlayTest, SelectionOfNoneAndOnePeer) {
  OneMember one;
  std::vector<KnownPeer*> out;
  EXPECT_TRUE(one.g.selectPeers(out, one.g.ownAddress(), 0));
  EXPECT_TRUE(out.empty());
  KnownPeer* p = one.g.findKnownPeer(idOf(1), true);
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(one.g.selectPeers(out, one.g.ownAddress(), 0));
  ASSERT_EQ(out.size(), 1u);  // the successor; the halving steps stop at it
  EXPECT_EQ(out[0], p);
  out.clear();
  EXPECT_TRUE(one.g.selectPeers(out, one.g.ownAddress(), 1));  // keep mode: not connected
  EXPECT_TRUE(out.empty());
}

TEST(GroupOverlayTest, EstimatedMemberCount) {
  struct Case {
    std::vector<double> at;
    double estimate;
  } cases[] = {{{}, 1.0}, {{0.3, 0.5, 0.7}, 4.0}, {{0.1, 0.2, 0.8, 0.9}, 11.0}, {{0.9, 0.1, 0.8, 0.2}, 11.0}};
  for (const Case& c : cases) {
    OneMember one;
    std::vector<GroupNeighbor*> made;
    for (size_t i = 0; i < c.at.size(); ++i) made.push_back(neighbourAt(one.g, c.at[i], int(i)));
    EXPECT_NEAR(one.g.estimatedMemberCount(), c.estimate, 1e-9) << c.at.size();
    if (c.at.size() == 4) {  // clockwise order from the own address
      EXPECT_EQ(one.g.ringNeighbours().front(), made[c.at[0] == 0.1 ? 0 : 1]);
    }
    for (GroupNeighbor* n : made) RefObject::release(n);
  }
}

TEST(GroupOverlayTest, BackoffsDoubleToTheCeilingAndResetOnSuccess) {
  OneMember one;
  const Bytes peer = idOf(2);
  one.swarm.run(5000);  // second 0 would read as "no backoff"
  ASSERT_TRUE(one.g.addPeer(peer, {}, 2));  // known, as a member hint
  const int64_t expected[] = {128, 256, 512, 900, 900};
  for (int64_t want : expected) {
    ASSERT_TRUE(one.g.connectPeer(peer));
    GroupNeighbor* n = one.g.neighbours().at(peer);
    n->close();  // failed before it was ready
    KnownPeer* k = one.g.findKnownPeer(peer, false);
    ASSERT_NE(k, nullptr);
    EXPECT_EQ(k->backoff, want);
    EXPECT_EQ(k->backoffStart, one.g.nowSeconds());
    EXPECT_FALSE(k->usable(one.g.nowSeconds()));
    EXPECT_TRUE(k->usable(one.g.nowSeconds() + want));
  }
  GroupNeighbor* n = neighbourAt(one.g, 0.5, 1);
  KnownPeer* k = one.g.findKnownPeer(n->peerKey(), false);
  k->backoff = 512;
  one.g.onNeighbourConnected(n);  // a success starts afresh
  EXPECT_EQ(k->backoff, 64);
  RefObject::release(n);
}

TEST(GroupOverlayTest, CoverageByReceiveMode) {
  OneMember one;
  RingAddress half, whole;
  half.setHalf();
  RingAddress::add(one.g.ownAddress(), half, whole);
  EXPECT_TRUE(RingAddress::equals(one.g.coverageFrom(), whole));  // no neighbour: the whole ring
  one.g.setReceiveMode(GroupOverlay::kReceiveExact);
  EXPECT_TRUE(RingAddress::equals(one.g.coverageFrom(), one.g.ownAddress()));
  EXPECT_TRUE(RingAddress::equals(one.g.coverageTo(), one.g.ownAddress()));
  one.g.setReceiveMode(GroupOverlay::kReceiveNearest);
  GroupNeighbor* s = neighbourAt(one.g, 0.25, 1);
  GroupNeighbor* p = neighbourAt(one.g, 0.75, 2);
  s->flags |= GroupNeighbor::kNearest;
  p->flags |= GroupNeighbor::kNearest;
  one.g.recomputeCoverage();
  RingAddress from, to;
  RingAddress::subtract(one.g.coverageFrom(), one.g.ownAddress(), from);
  RingAddress::subtract(one.g.coverageTo(), one.g.ownAddress(), to);
  EXPECT_NEAR(RingAddress::toFraction(from), 0.875, 1e-12);  // half way to each
  EXPECT_NEAR(RingAddress::toFraction(to), 0.125, 1e-12);
  RefObject::release(s);
  RefObject::release(p);
}

TEST(GroupOverlayTest, PurgeOfFewPeersRemovesOnlyExpired) {
  OneMember one;
  one.g.setPeerLifetime(360000);
  one.swarm.run(1000000);  // the seconds tick moves past the lifetime
  const int64_t now = one.g.nowSeconds();
  for (int i = 0; i < 19; ++i) one.g.findKnownPeer(idOf(i), true)->lastSeen = i < 5 ? now - 361 : now - 359;
  one.g.purge();
  EXPECT_EQ(one.g.knownPeers().size(), 14u);
  for (int i = 0; i < 19; ++i) EXPECT_EQ(one.g.findKnownPeer(idOf(i), false) != nullptr, i >= 5) << i;
}

TEST(GroupOverlayTest, KnownPeersStayUnderTheCapLongestSilentFirst) {
  OneMember one;
  GroupNeighbor* connected = neighbourAt(one.g, 0.5, 1);
  KnownPeer* held = one.g.findKnownPeer(connected->peerKey(), false);
  held->lastSeen = -100000;  // silent longest, but a neighbour: never purged
  for (int i = 0; one.g.knownPeers().size() < GroupOverlay::kMaxKnownPeers; ++i)
    one.g.findKnownPeer(idOf(i), true)->lastSeen = i;
  for (int i = 0; i < 3; ++i) {
    KnownPeer* fresh = one.g.findKnownPeer(idOf(20000 + i), true);
    ASSERT_NE(fresh, nullptr);
    fresh->lastSeen = 100000;
  }
  EXPECT_EQ(one.g.knownPeers().size(), GroupOverlay::kMaxKnownPeers);
  EXPECT_EQ(one.g.statistics.knownPeersDropped, 3u);
  EXPECT_NE(one.g.findKnownPeer(connected->peerKey(), false), nullptr);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(one.g.findKnownPeer(idOf(i), false), nullptr) << i;
  EXPECT_NE(one.g.findKnownPeer(idOf(3), false), nullptr);
  RefObject::release(connected);
}

TEST(GroupOverlayManagerTest, SecondGroupOfOneIdIsRefused) {
  OneMember one;
  EXPECT_EQ(one.m.manager->createGroup(kGroup, {}, nullptr, 0), nullptr);
  EXPECT_NE(one.m.manager->createGroup(Bytes{'b'}, {}, nullptr, 0), nullptr);
}

TEST(GroupOverlayManagerTest, BudgetPassUnchokesThreeByRateAndOneAtRandom) {
  struct Case {
    int neighbours, interested, unchoked;
  } cases[] = {{2, 2, 2}, {5, 5, 4}, {6, 3, 3}, {4, 0, 0}};
  for (const Case& c : cases) {
    GroupSwarm swarm(size_t(c.neighbours) + 1, 9, RelaySettings{});
    swarm.joinAll(kGroup);
    for (int i = 1; i <= c.neighbours; ++i)
      swarm.member(0).group->addPeer(swarm.member(size_t(i)).peerId(), {{swarm.member(size_t(i)).address, 1}}, 1);
    swarm.run(3000);
    auto& table = swarm.member(0).group->neighbours();
    ASSERT_EQ(int(table.size()), c.neighbours);
    int k = 0;
    for (auto& [id, n] : table) n->setInterested(k++ < c.interested);
    swarm.member(0).manager->budgetPass();
    EXPECT_EQ(swarm.member(0).manager->unchokedCount(), c.unchoked) << c.neighbours;
    int serving = 0;
    for (auto& [id, n] : table) {
      serving += (n->flags & GroupNeighbor::kServing) != 0;
      if (!(n->flags & GroupNeighbor::kInterested)) {
        EXPECT_FALSE(n->flags & GroupNeighbor::kServing);
      }
    }
    EXPECT_EQ(serving, c.unchoked);
  }
}

// Two members, the second a neighbour of the first past the hello.
struct Pair {
  GroupSwarm swarm{2, 21, RelaySettings{}};
  GroupOverlay& a;
  GroupOverlay& b;
  Pair() : a(*(swarm.joinAll(kGroup), swarm.member(0).group)), b(*swarm.member(1).group) { swarm.run(3000); }
  GroupNeighbor* ofB() { return b.neighbours().at(swarm.member(0).peerId()); }
  GroupNeighbor* ofA() { return a.neighbours().at(swarm.member(1).peerId()); }
  void fromB(const Bytes& message) {
    ofB()->controlOut()->write(message.data(), message.size());
    swarm.run(500);
  }
};

void putVlu(Bytes& out, uint64_t v) {
  uint8_t b[10];
  out.insert(out.end(), b, b + encodeVlu(v, b));
}
void putOption(Bytes& out, uint64_t type, const Bytes& value) {
  putVlu(out, 1 + value.size());
  out.push_back(uint8_t(type));
  out.insert(out.end(), value.begin(), value.end());
}
Bytes addressEntries(int count, uint8_t origin = 1) {
  Bytes out;
  for (int i = 0; i < count; ++i) {
    const uint8_t ip[4] = {10, 0, uint8_t(i >> 8), uint8_t(i)};
    encodeAddressEntry({addressFromParts(ip, 4, uint16_t(4000 + i)), origin}, &out);
  }
  return out;
}
// A member list of `entries` members (ids from `firstId`), each of the given
// age and address count.
Bytes memberList(bool reply, int entries, int firstId, uint64_t age, int addresses) {
  Bytes out{0x0a};
  if (reply) putOption(out, 0, {});
  out.push_back(0);
  for (int i = 0; i < entries; ++i) {
    const Bytes id = idOf(firstId + i);
    putVlu(out, id.size());
    out.insert(out.end(), id.begin(), id.end());
    putVlu(out, age);
    putOption(out, 10, addressEntries(addresses));
    out.push_back(0);
  }
  return out;
}

TEST(GroupNeighborTest, HelloMakesBothReadyAndListsAreExchanged) {
  Pair p;
  ASSERT_TRUE(p.ofA()->isReady());
  ASSERT_TRUE(p.ofB()->isReady());
  EXPECT_TRUE(p.ofA()->flags & GroupNeighbor::kNearest);  // B's receive mode arrived
  const uint64_t sentByA = p.ofA()->memberListsSent, sentByB = p.ofB()->memberListsSent;
  p.fromB(memberList(true, 0, 0, 0, 0));  // a reply requested: one answer, no ping-pong
  EXPECT_EQ(p.ofA()->memberListsSent, sentByA + 1);
  EXPECT_EQ(p.ofB()->memberListsSent, sentByB);  // the answer asks for none
  p.swarm.run(2000);
  EXPECT_EQ(p.ofA()->memberListsSent, sentByA + 1);
}

TEST(GroupNeighborTest, MemberEntriesByAgeAndAddressCount) {
  Pair p;
  p.a.setPeerLifetime(360000);  // 360 s
  p.fromB(memberList(false, 1, 100, 361, 1));
  EXPECT_EQ(p.a.findKnownPeer(idOf(100), false), nullptr);  // above the limit
  p.fromB(memberList(false, 1, 101, 360, 10));
  KnownPeer* k = p.a.findKnownPeer(idOf(101), false);
  ASSERT_NE(k, nullptr);  // at the limit
  EXPECT_EQ(k->addresses.size(), 8u);
  EXPECT_NEAR(double(k->lastSeen), double(p.a.nowSeconds() - 361), 1.0);
  // The neighbour's own list: seven besides the session's address.
  Bytes own{0x0a};
  putOption(own, 10, addressEntries(10));
  own.push_back(0);
  p.fromB(own);
  KnownPeer* self = p.a.findKnownPeer(p.swarm.member(1).peerId(), false);
  ASSERT_NE(self, nullptr);
  EXPECT_EQ(self->addresses.size(), 8u);
  EXPECT_EQ(self->addresses[0].origin, 2);
}

TEST(GroupNeighborTest, HostileMemberListsStayBounded) {
  Pair p;
  // Ten thousand entries in four lists (a list fits the control flow's
  // capacity): the table keeps its cap and the neighbour stays.
  for (int part = 0; part < 4; ++part) p.fromB(memberList(false, 2500, 1000 + 2500 * part, 5, 1));
  EXPECT_EQ(p.a.knownPeers().size(), GroupOverlay::kMaxKnownPeers);
  EXPECT_TRUE(p.ofA()->isReady());
  EXPECT_NE(p.a.findKnownPeer(p.swarm.member(1).peerId(), false), nullptr);
  // Damaged lists: a first list without its marker, a bad address, an entry
  // cut inside its options. Nothing after the damage is applied.
  const uint64_t malformed = p.a.statistics.memberListsMalformed;
  Bytes cut{0x0a};
  putOption(cut, 13, addressEntries(1));
  p.fromB(cut);
  Bytes badAddress{0x0a};
  putOption(badAddress, 10, Bytes{0x80, 1, 2, 3});
  badAddress.push_back(0);
  p.fromB(badAddress);
  Bytes entryCut = memberList(false, 1, 30000, 1, 1);
  entryCut.resize(entryCut.size() - 3);
  p.fromB(entryCut);
  EXPECT_EQ(p.a.statistics.memberListsMalformed, malformed + 3);
  EXPECT_EQ(p.a.findKnownPeer(idOf(30000), false), nullptr);
  // Addresses of every origin code are taken as entries.
  Bytes origins = memberList(false, 0, 0, 0, 0);
  for (uint8_t origin = 0; origin < 4; ++origin) {
    const Bytes id = idOf(31000 + origin);
    putVlu(origins, id.size());
    origins.insert(origins.end(), id.begin(), id.end());
    putVlu(origins, 1);
    putOption(origins, 10, addressEntries(1, origin));
    origins.push_back(0);
  }
  p.fromB(origins);
  for (uint8_t origin = 0; origin < 4; ++origin) {
    KnownPeer* k = p.a.findKnownPeer(idOf(31000 + origin), false);
    ASSERT_NE(k, nullptr);
    ASSERT_EQ(k->addresses.size(), 1u);
    EXPECT_EQ(k->addresses[0].origin, origin);
  }
  EXPECT_TRUE(p.ofA()->isReady());
}

TEST(GroupNeighborTest, PruneQueryClosesOnlyAfterFortyFiveSeconds) {
  Pair p;
  // B is A's only neighbour, so A's keep selection wants it: a prune query
  // after 50 s changes nothing.
  p.swarm.run(50000);
  p.fromB(Bytes{0x0c});
  ASSERT_TRUE(p.ofA()->isReady());
  // Unwanted (its record no longer counts as connected, so the keep
  // selection leaves it out): at 30 s of readiness nothing, past 45 s closed.
  Pair q;
  KnownPeer* k = q.a.findKnownPeer(q.swarm.member(1).peerId(), false);
  ASSERT_NE(k, nullptr);
  k->flags = uint8_t(k->flags & ~KnownPeer::kConnected);
  q.swarm.run(30000);
  q.fromB(Bytes{0x0c});
  EXPECT_EQ(q.a.neighbourCount(), 1u);
  q.swarm.run(20000);
  q.fromB(Bytes{0x0c});
  EXPECT_EQ(q.a.neighbours().count(q.swarm.member(1).peerId()), 0u);
}

TEST(GroupOverlayManagerTest, JoinRequestsRefusedAsTheyShould) {
  Pair p;
  GroupOverlayManager& manager = *p.swarm.member(0).manager;
  const Bytes bId = p.swarm.member(1).peerId(), aId = p.swarm.member(0).peerId();
  auto join = [&](const Bytes& body) {
    SendFlow* f = p.swarm.member(1).manager->openGroupFlow(kSignatureNumberControl, p.ofB()->controlOut(), aId,
                                                            {}, 3, 0);
    EXPECT_NE(f, nullptr);
    f->write(body.data(), body.size());
    p.swarm.run(500);
    RefObject::release(f);
  };
  struct Case {
    const char* name;
    Bytes body;
  };
  Bytes noGroup{0x01};
  putOption(noGroup, 3, aId);
  Bytes otherGroup{0x01};
  putOption(otherGroup, 0, Bytes{'x'});
  Bytes malformed{0x01, 0x7f, 0x00};
  Bytes wrongFirst{0x02};
  putOption(wrongFirst, 0, kGroup);
  Bytes otherPeer{0x01};
  putOption(otherPeer, 0, kGroup);
  putOption(otherPeer, 3, idOf(77));
  const Case cases[] = {{"first byte 0x02", wrongFirst}, {"no option 0", noGroup}, {"unjoined group", otherGroup},
                        {"malformed", malformed},      {"one byte", Bytes{0x01}}};
  for (const Case& c : cases) {
    const uint64_t before = manager.joinRequestsRefused;
    join(c.body);
    EXPECT_EQ(manager.joinRequestsRefused, before + 1) << c.name;
  }
  // Naming another member: the neighbour stays, the flow is closed.
  join(otherPeer);
  EXPECT_TRUE(p.ofA()->isReady());
  // A flood of join flows for the joined group: each closed, the neighbour
  // keeps its one control pair.
  Bytes again{0x01};
  putOption(again, 0, kGroup);
  putOption(again, 3, aId);
  for (int i = 0; i < 200; ++i) {
    SendFlow* f = p.swarm.member(1).manager->openGroupFlow(kSignatureNumberControl, p.ofB()->controlOut(), aId,
                                                            {}, 3, 0);
    f->write(again.data(), again.size());
    RefObject::release(f);
  }
  p.swarm.run(3000);
  EXPECT_TRUE(p.ofA()->isReady());
  EXPECT_EQ(p.a.neighbours().size(), 1u);
  // A peer that never ends its join flows has at most 32 of them held; the
  // rest are refused.
  EXPECT_LE(manager.joinFlowsHeld(bId), GroupOverlayManager::kMaxJoinFlowsPerPeer);
  EXPECT_GE(manager.joinFlowsRefused, 200u - GroupOverlayManager::kMaxJoinFlowsPerPeer);
  auto session = p.swarm.member(0).instance->findSessionForPeer(bId);
  ASSERT_TRUE(session);
  auto* flows = static_cast<SessionFlows*>(session->flowState);
  size_t open = 0;
  for (auto& [id, f] : flows->receiveFlows) open += !(f->flags() & ReceiveFlow::kClosed);
  EXPECT_LE(open, 2u);  // the control flow; every join flow was closed
}

TEST(GroupNeighborTest, RelayedAddressesAreTriedFiveSecondsLater) {
  for (uint8_t origin : {uint8_t(1), uint8_t(3)}) {
    GroupSwarm swarm(2, 6, RelaySettings{});
    swarm.joinAll(kGroup, {});
    GroupOverlay& b = *swarm.member(1).group;
    // joinAll told member 1 of member 0 already; start afresh with the origin under test.
    b.close();
    SwarmMember& m = swarm.member(1);
    m.group = m.manager->createGroup(Bytes{'o'}, {}, &m.listener, 0);
    SwarmMember& a = swarm.member(0);
    a.group = a.manager->createGroup(Bytes{'o'}, {}, &a.listener, 0);
    m.group->addPeer(a.peerId(), {{a.address, origin}}, 0);
    swarm.run(4000);
    EXPECT_EQ(m.group->neighbourCount(), origin == 3 ? 0u : 1u) << int(origin);
    swarm.run(4000);
    EXPECT_EQ(m.group->neighbourCount(), 1u) << int(origin);
  }
}

TEST(GroupOverlayManagerTest, AJoinNamingAnotherMemberMakesTheNeighbourButNoAttachment) {
  GroupSwarm swarm(2, 17, RelaySettings{});
  SwarmMember &a = swarm.member(0), &c = swarm.member(1);
  a.group = a.manager->createGroup(kGroup, {}, &a.listener, 0);
  c.group = c.manager->createGroup(kGroup, {}, &c.listener, 0);
  // C's first contact names another member: A makes the neighbour and
  // opens its control flow to C, but closes that join flow.
  SendFlow* f = c.manager->openGroupFlow(kSignatureNumberControl, nullptr, a.peerId(), {a.address}, 3, 0);
  ASSERT_NE(f, nullptr);
  Bytes join{0x01};
  putOption(join, 0, kGroup);
  putOption(join, 3, idOf(77));
  swarm.runUntil([f] { return f->isBound(); }, 5000);
  ASSERT_TRUE(f->write(join.data(), join.size()));
  swarm.run(3000);
  EXPECT_FALSE(f->isOpen());
  EXPECT_EQ(a.manager->joinRequestsRefused, 0u);  // not a malformed request: just not attached
  // A's control flow reached C, whose answer (a hello naming A) became the
  // pair's second flow: both ready.
  ASSERT_EQ(a.group->neighbourCount(), 1u);
  ASSERT_EQ(c.group->neighbourCount(), 1u);
  EXPECT_NE(a.group->ringNeighbours()[0]->controlIn(), nullptr);
  RefObject::release(f);
}

TEST(GroupNeighborTest, GroupKeyCheck) {
  struct Case {
    Bytes keyA, keyB;
    bool neighbours;
  } cases[] = {{{'k'}, {'k'}, true}, {{'k'}, {'j'}, false}, {{'k'}, {}, false}};
  for (const Case& c : cases) {
    GroupSwarm swarm(2, 4, RelaySettings{});
    SwarmMember &a = swarm.member(0), &b = swarm.member(1);
    a.group = a.manager->createGroup(kGroup, c.keyA, &a.listener, 0);
    b.group = b.manager->createGroup(kGroup, c.keyB, &b.listener, 0);
    b.group->addPeer(a.peerId(), {{a.address, 1}}, 0);
    swarm.run(5000);
    EXPECT_EQ(a.group->neighbourCount() == 1 && b.group->neighbourCount() == 1, c.neighbours);
    if (!c.neighbours) {
      EXPECT_EQ(a.group->statistics.helloRefused, 1u);
      EXPECT_TRUE(a.group->knownPeers().empty());  // never a known peer
      EXPECT_TRUE(a.group->neighbours().empty());
    }
  }
}

}  // namespace
}  // namespace tq::rtmfp
