// Multicast streams on the virtual clock: fragmenting, parameters,
// availability, push, duplicates, fetch and the server fallback, the
// window bounds, late joiners, heartbeats and end markers, and a stream
// reaching every member of a lossy swarm.
#include <gtest/gtest.h>

#include "net/rtmfp/group/group_neighbor.h"
#include "net/rtmfp/group/multicast_stream.h"
#include "net/rtmfp/group/testing/group_swarm.h"
#include "net/rtmfp/support/vlu.h"

namespace tq::rtmfp {
namespace {

const Bytes kStreams{'s', 't', 'r'};

Bytes streamOptions(const std::string& name, bool push = true) {
  Bytes o;
  o.push_back(uint8_t(1 + name.size()));
  o.push_back(1);
  o.insert(o.end(), name.begin(), name.end());
  if (push) o.insert(o.end(), {1, 2});
  return o;
}

Bytes payload(size_t n, uint8_t seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = uint8_t(seed + i * 7);
  return b;
}

// A publisher at member 0 and subscribers at the others, all started.
struct StreamSwarm {
  GroupSwarm swarm;
  MulticastPublisher* publisher = nullptr;
  std::vector<MulticastSubscriber*> subscribers;
  StreamSwarm(size_t members, uint32_t seed, const RelaySettings& relay, uint64_t converge)
      : swarm(members, seed, relay) {
    swarm.joinAll(kStreams);
    swarm.run(converge, 50);
    publisher = swarm.member(0).group->publishStream(streamOptions("live"));
    for (size_t m = 1; m < members; ++m) {
      MulticastSubscriber* s = swarm.member(m).group->onStreamAnnouncement(publisher->parameters().data(),
                                                                           publisher->parameters().size());
      if (s) s->start(m, 0);
      subscribers.push_back(s);
    }
  }
};

// One member alone in its group: a publisher whose fragments can be read.
struct LoneMember {
  GroupSwarm swarm{1, 63, RelaySettings{}};
  GroupOverlay* g;
  LoneMember() : g((swarm.joinAll(kStreams), swarm.member(0).group)) {}
};

TEST(MulticastStreamTest, PublishingCutsMessagesIntoFragments) {
  struct Case {
    size_t length;
    std::vector<size_t> sizes;
    std::vector<uint8_t> flags;
  } cases[] = {
      {3000, {1000, 1000, 1000}, {0x30, 0x10, 0x00}},
      {1024, {1024}, {0x20}},
      {1025, {512, 513}, {0x30, 0x00}},
      {2050, {683, 683, 684}, {0x30, 0x10, 0x00}},
      {0, {0}, {0x20}},
  };
  LoneMember lone;
  MulticastPublisher* p = lone.g->publishStream(streamOptions("cut"));
  ASSERT_NE(p, nullptr);
  uint64_t number = 1;
  for (const Case& c : cases) {
    const Bytes m = payload(c.length, 3);
    ASSERT_TRUE(p->publish(c.length ? m.data() : nullptr, c.length)) << c.length;
    Bytes joined;
    for (size_t i = 0; i < c.sizes.size(); ++i, ++number) {
      StreamFragment* f = p->fragment(number);
      ASSERT_NE(f, nullptr) << c.length;
      EXPECT_EQ(f->data.size(), c.sizes[i]) << c.length << " #" << i;
      EXPECT_EQ(f->flags, c.flags[i]) << c.length << " #" << i;
      EXPECT_EQ(f->remaining, c.sizes.size() - 1 - i);
      joined.insert(joined.end(), f->data.begin(), f->data.end());
    }
    EXPECT_EQ(joined, m);
  }
  EXPECT_EQ(p->nextNumber(), number);
  EXPECT_FALSE(p->publish(nullptr, 5));  // no data for a length
  // A second stream of the same name, and one with no name, are refused.
  EXPECT_EQ(lone.g->publishStream(streamOptions("cut")), nullptr);
  EXPECT_EQ(lone.g->publishStream(Bytes{}), nullptr);
  EXPECT_EQ(lone.g->publishStream(Bytes{0x09, 0x01}), nullptr);  // cut option
}

TEST(MulticastStreamTest, ParametersTable) {
  LoneMember lone;
  auto params = [](std::initializer_list<Bytes> options) {
    Bytes m{0x21};
    for (const Bytes& o : options) m.insert(m.end(), o.begin(), o.end());
    return m;
  };
  auto number = [](uint8_t type, uint64_t v) {
    uint8_t b[10];
    const int n = encodeVlu(v, b);
    Bytes o{uint8_t(n + 1), type};
    o.insert(o.end(), b, b + n);
    return o;
  };
  const Bytes name{0x03, 0x01, 'a', 'b'};
  struct Case {
    const char* what;
    Bytes message;
    bool accepted;
    uint32_t window, idle, pushLimit;
  } cases[] = {
      {"window raised to 40", params({name, number(3, 10)}), true, 40, 120000, 0},
      {"idle lowered", params({name, number(4, 600000)}), true, 8000, 450000, 0},
      {"push on", params({name, Bytes{0x01, 0x02}}), true, 8000, 120000, 4},
      {"no name", params({number(3, 500)}), false, 500, 120000, 0},
      {"two names", params({name, name}), false, 8000, 120000, 0},
      {"cut option", params({name, Bytes{0x05, 0x03}}), false, 8000, 120000, 0},
      {"not parameters", Bytes{0x22, 0x03, 0x01, 'a', 'b'}, false, 8000, 120000, 0},
  };
  for (const Case& c : cases) {
    MulticastSubscriber* sub = new MulticastSubscriber(*lone.g);
    EXPECT_EQ(sub->acceptParameters(c.message.data(), c.message.size()), c.accepted) << c.what;
    EXPECT_EQ(sub->windowDuration(), c.window) << c.what;
    EXPECT_EQ(sub->idleTimeout(), c.idle) << c.what;
    EXPECT_EQ(sub->pushLimit(), c.pushLimit) << c.what;
    if (c.accepted) {
      EXPECT_EQ(sub->parameters(), c.message);
    }
    RefObject::release(sub);
  }
  // Without a name the message is kept, but the announcement fails.
  const Bytes nameless = params({number(3, 500)});
  EXPECT_EQ(lone.g->onStreamAnnouncement(nameless.data(), nameless.size()), nullptr);
  EXPECT_EQ(lone.g->streamCount(), 0u);
  // One announcement makes one subscriber.
  const Bytes named = params({name});
  MulticastSubscriber* a = lone.g->onStreamAnnouncement(named.data(), named.size());
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(lone.g->onStreamAnnouncement(named.data(), named.size()), a);
  EXPECT_EQ(lone.g->streamCount(), 1u);
  // The publisher's own message, option by option.
  MulticastPublisher* p = lone.g->publishStream(streamOptions("pub"));
  ASSERT_NE(p, nullptr);
  MulticastSubscriber* copy = new MulticastSubscriber(*lone.g);
  EXPECT_TRUE(copy->acceptParameters(p->parameters().data(), p->parameters().size()));
  EXPECT_EQ(copy->name(), (Bytes{'p', 'u', 'b'}));
  EXPECT_EQ(copy->pushLimit(), 4u);
  EXPECT_EQ(copy->windowDuration(), p->windowDuration());
  EXPECT_EQ(copy->fetchPeriod(), p->fetchPeriod());
  RefObject::release(copy);
}

TEST(MulticastStreamTest, AvailabilityEncoding) {
  RangeSet held;
  for (uint64_t n : {10, 9, 7, 3}) held.add(n);
  EXPECT_EQ(encodeAvailability(held, 0), (Bytes{0x22, 10, 0x45}));
  held.addRange(15, 25);
  const Bytes fromTwenty = encodeAvailability(held, 20);  // nothing below 20
  EXPECT_EQ(fromTwenty, (Bytes{0x22, 25, 0x1f}));
  EXPECT_EQ(encodeAvailability(RangeSet(), 0), (Bytes{0x22, 0}));
  // At most the 8192 numbers below the highest.
  RangeSet wide;
  wide.addRange(1, 20000);
  const Bytes m = encodeAvailability(wide, 0);
  EXPECT_EQ(m.size(), 1u + 3u + 8192u / 8u);
}

// A publisher with `n` subscribed neighbours.
struct StreamFan {
  GroupSwarm swarm;
  MulticastPublisher* p;
  StreamFan(size_t n) : swarm(n + 1, 65, RelaySettings{}) {
    swarm.joinAll(kStreams);
    for (size_t i = 1; i <= n; ++i)
      swarm.member(0).group->addPeer(swarm.member(i).peerId(), {{swarm.member(i).address, 1}}, 1);
    swarm.run(3000);
    p = swarm.member(0).group->publishStream(streamOptions("fan"));
    for (size_t i = 1; i <= n; ++i)
      swarm.member(i).group->onStreamAnnouncement(p->parameters().data(), p->parameters().size())->start(i, 0);
    p->joinPeers();
    swarm.run(500);
  }
};

TEST(MulticastStreamTest, PushReachesOneMoreThanTheLimit) {
  StreamFan fan(6);
  ASSERT_EQ(fan.p->peerCount(), 6u);
  for (MulticastPeer* peer : fan.p->allPeers()) peer->theirPushMask = {0xff};
  const Bytes m = payload(100, 1);
  ASSERT_TRUE(fan.p->publish(m.data(), m.size()));
  EXPECT_EQ(fan.p->counters().fragmentsPushedToPeers, 5u);  // limit 4: five, not four
  // A peer below its window start, or that announced it, gets nothing.
  fan.p->allPeers()[0]->theirWindowStart = 100;
  fan.p->allPeers()[1]->theirHas.add(2);
  fan.p->allPeers()[2]->theirPushMask = {0x01};  // slot 0 only: 2 % 8 is not asked
  ASSERT_TRUE(fan.p->publish(m.data(), m.size()));
  EXPECT_EQ(fan.p->counters().fragmentsPushedToPeers, 8u);
  fan.p->setPushLimit(0);
  ASSERT_TRUE(fan.p->publish(m.data(), m.size()));
  EXPECT_EQ(fan.p->counters().fragmentsPushedToPeers, 8u);
}

// A subscriber at member 1 with a peer for member 0 (which publishes).
struct StreamPair {
  GroupSwarm swarm{2, 67, RelaySettings{}};
  MulticastPublisher* p;
  MulticastSubscriber* sub;
  MulticastPeer* peer;  // the subscriber's peer for the publisher
  StreamPair() {
    swarm.joinAll(kStreams);
    swarm.run(3000);
    p = swarm.member(0).group->publishStream(streamOptions("pair", false));
    sub = swarm.member(1).group->onStreamAnnouncement(p->parameters().data(), p->parameters().size());
    sub->start(7, 0);
    swarm.run(500);
    peer = sub->allPeers().empty() ? nullptr : sub->allPeers()[0];
  }
  RecordingGroupListener& l() { return swarm.member(1).listener; }
  int feed(uint64_t number, uint8_t flags = 0x20, const Bytes& data = Bytes{1, 2, 3}) {
    return sub->receiveFragment(peer, flags, number, 0, data.data(), data.size());
  }
};

TEST(MulticastStreamTest, DuplicatePushClearsThatSlot) {
  StreamPair d;
  ASSERT_NE(d.peer, nullptr);
  d.peer->ourPushMask = 0xff;
  EXPECT_EQ(d.feed(13), 0);
  EXPECT_EQ(d.feed(13), 1);
  EXPECT_EQ(d.peer->ourPushMask, uint8_t(0xff & ~(1u << 5)));  // 13 mod 8
  EXPECT_EQ(d.sub->counters().duplicates, 1u);
  // A duplicate from a peer that was asked for it keeps the slot.
  d.sub->fragment(13)->asked.insert(d.peer);
  EXPECT_EQ(d.feed(13), 1);
  EXPECT_EQ(d.peer->ourPushMask, uint8_t(0xff & ~(1u << 5)));
  // The publisher takes no fragment from a peer.
  MulticastPeer* toSubscriber = d.p->allPeers().empty() ? nullptr : d.p->allPeers()[0];
  ASSERT_NE(toSubscriber, nullptr);
  EXPECT_EQ(d.p->receiveFragment(toSubscriber, 0x20, 1, 0, nullptr, 0), -1);
}

// Fragments announced by a neighbour but never arriving: asked of the
// neighbour, then given up, and asked of the server only with a margin.
TEST(MulticastStreamTest, ServerFetchOnlyWithAMargin) {
  for (uint32_t margin : {0u, 3000u}) {
    StreamPair d;
    ASSERT_NE(d.peer, nullptr);
    d.swarm.member(0).listener.hold = true;
    d.sub->setServerMargin(margin);
    RangeSet announced;
    announced.addRange(1, 3);
    d.sub->onAvailability(d.peer, announced);
    d.swarm.leave(0);  // the publisher's member answers nothing now
    d.swarm.run(12000);
    EXPECT_EQ(d.l().serverFetches.empty(), margin == 0) << margin;
  }
}

TEST(MulticastStreamTest, FragmentsFarAheadAreRefused) {
  StreamPair d;
  ASSERT_NE(d.peer, nullptr);
  EXPECT_EQ(d.feed(1), 0);
  EXPECT_EQ(d.feed(2), 0);
  // Pushed 10^9 ahead: refused, counted, and the window keeps its place.
  EXPECT_EQ(d.feed(1000000000), -1);
  EXPECT_EQ(d.sub->counters().refusedAhead, 1u);
  EXPECT_EQ(d.sub->highestSeen(), 2u);
  // Announced far ahead: the same.
  RangeSet far;
  far.add(2000000000);
  far.add(4);
  d.sub->onAvailability(d.peer, far);
  EXPECT_EQ(d.sub->highestSeen(), 4u);
  EXPECT_EQ(d.sub->counters().refusedAhead, 2u);
  // The real stream goes on.
  EXPECT_EQ(d.feed(3), 0);
  EXPECT_EQ(d.feed(4), 0);
  EXPECT_EQ(d.l().streamMessages.size(), 4u);
  EXPECT_EQ(d.sub->nextToDeliver(), 5u);
  // The last number the window takes: the delivery point + 32,768.
  EXPECT_EQ(d.feed(5 + 32768), 0);
  EXPECT_EQ(d.feed(5 + 32769), -1);
}

TEST(MulticastStreamTest, FortyThousandFragmentsTrimTheWindow) {
  StreamPair d;
  ASSERT_NE(d.peer, nullptr);
  // 1 announced but missing holds delivery back while 2.. arrive.
  RangeSet one;
  one.add(1);
  d.sub->onAvailability(d.peer, one);
  for (uint64_t n = 2; n <= 32768; ++n) ASSERT_EQ(d.feed(n), 0) << n;
  EXPECT_EQ(d.sub->windowSize(), 32768u);
  EXPECT_EQ(d.sub->counters().windowTrims, 0u);
  EXPECT_TRUE(d.l().streamMessages.empty());
  // One more: the window passes 32,768 and the oldest goes.
  EXPECT_EQ(d.feed(32769), 0);
  EXPECT_EQ(d.sub->counters().windowTrims, 1u);
  EXPECT_EQ(d.sub->fragment(1), nullptr);
  EXPECT_EQ(d.l().streamMessages.size(), 32768u);
  // 40,000 announced at once: what lies past the window is refused.
  RangeSet many;
  many.addRange(32770, 72769);
  d.sub->onAvailability(d.peer, many);
  EXPECT_LE(d.sub->windowSize(), 32769u + 32768u);
  EXPECT_EQ(d.sub->counters().refusedAhead, 40000u - 32769u);
  EXPECT_EQ(d.sub->highestSeen(), 32770u + 32768u);
}

TEST(MulticastStreamTest, LateJoinerStartsNextToTheNewest) {
  StreamPair d;
  ASSERT_NE(d.peer, nullptr);
  MulticastSubscriber* late =
      new MulticastSubscriber(*d.swarm.member(1).group);  // not in the table: driven by hand
  ASSERT_TRUE(late->acceptParameters(d.p->parameters().data(), d.p->parameters().size()));
  late->start(1, 0);
  RangeSet first;
  first.addRange(1, 5000);
  late->onAvailability(nullptr, first);
  EXPECT_EQ(late->windowStart(), 4999u);
  EXPECT_EQ(late->nextToDeliver(), 4999u);
  EXPECT_EQ(late->fragment(4998), nullptr);
  EXPECT_NE(late->fragment(4999), nullptr);
  EXPECT_EQ(late->receiveFragment(nullptr, 0x20, 100, 0, nullptr, 0), -1);  // older: never taken
  late->close();
  RefObject::release(late);
}

TEST(MulticastStreamTest, HeartbeatsAndTheEndMarker) {
  StreamPair d;
  ASSERT_NE(d.peer, nullptr);
  EXPECT_EQ(d.feed(1, 0x20, Bytes{9}), 0);
  EXPECT_EQ(d.feed(2, 0x22, Bytes{}), 0);  // heartbeat: delivery moves on silently
  EXPECT_EQ(d.sub->nextToDeliver(), 3u);
  EXPECT_EQ(d.l().streamMessages.size(), 1u);
  // A fragment whose message start was lost is skipped with its rest.
  EXPECT_EQ(d.sub->receiveFragment(d.peer, 0x10, 4, 1, nullptr, 0), 0);
  EXPECT_EQ(d.feed(5, 0x00), 0);
  EXPECT_EQ(d.sub->nextToDeliver(), 3u);  // 3 missing
  d.swarm.run(9000);                      // the window gives up on 3
  EXPECT_EQ(d.sub->nextToDeliver(), 6u);
  EXPECT_EQ(d.l().streamMessages.size(), 1u);
  EXPECT_EQ(d.feed(6, 0x21, Bytes{}), 0);  // the end marker, empty: not delivered
  ASSERT_EQ(d.l().streamEnds.size(), 1u);
  EXPECT_FALSE(d.l().streamEnds[0]);
  EXPECT_TRUE(d.sub->hasEnded());
  EXPECT_EQ(d.l().streamMessages.size(), 1u);
}

TEST(MulticastStreamTest, PublisherHeartbeatsAndUnpublish) {
  StreamPair d;
  ASSERT_NE(d.peer, nullptr);
  const Bytes m = payload(10, 4);
  ASSERT_TRUE(d.p->publish(m.data(), m.size()));
  d.p->setHeartbeat(1000, true);
  d.swarm.run(3500);
  const uint64_t beats = d.p->nextNumber() - 2;
  EXPECT_GE(beats, 2u);
  EXPECT_EQ(d.p->fragment(2)->flags, 0x22);
  d.swarm.run(4000);  // fetched by the subscriber (no push on this stream)
  EXPECT_EQ(d.l().streamMessages.size(), 1u);  // heartbeats deliver nothing
  EXPECT_GE(d.sub->nextToDeliver(), 2 + beats);
  d.p->unpublish();
  const uint64_t last = d.p->nextNumber() - 1;
  EXPECT_EQ(d.p->fragment(last)->flags, 0x21);
  EXPECT_FALSE(d.p->isActive());
  EXPECT_FALSE(d.p->publish(m.data(), m.size()));
  d.swarm.run(3000);
  ASSERT_EQ(d.l().streamEnds.size(), 1u);
  EXPECT_FALSE(d.l().streamEnds[0]);  // by the end marker
}

TEST(MulticastStreamTest, DeliveryModes) {
  for (int mode : {0, 1}) {
    StreamPair d;
    MulticastSubscriber* s = new MulticastSubscriber(*d.swarm.member(1).group);  // driven by hand
    ASSERT_TRUE(s->acceptParameters(d.p->parameters().data(), d.p->parameters().size()));
    s->start(1, mode);
    const Bytes a{1}, b{2}, c{3};
    EXPECT_EQ(s->receiveFragment(nullptr, 0x30, 1, 1, a.data(), 1), 0);  // first of two
    EXPECT_EQ(s->receiveFragment(nullptr, 0x20, 3, 0, c.data(), 1), 0);  // a whole message after it
    auto& got = d.l().streamMessages;
    ASSERT_EQ(got.size(), size_t(mode)) << mode;  // mode 1 hands on what is complete at once
    EXPECT_EQ(s->receiveFragment(nullptr, 0x00, 2, 0, b.data(), 1), 0);
    ASSERT_EQ(got.size(), 2u) << mode;
    const Bytes firstMessage{1, 2};
    EXPECT_EQ(got[mode == 1 ? 1 : 0].bytes, firstMessage) << mode;
    EXPECT_EQ(got[mode == 1 ? 0 : 1].bytes, c) << mode;
    EXPECT_EQ(s->nextToDeliver(), 4u);
    EXPECT_EQ(s->deliveredCount(), 3u);
    s->close();
    RefObject::release(s);
  }
}

// A stream control flow naming no stream of the far member is closed, and
// the peer it was opened for goes with it.
TEST(MulticastStreamTest, ControlFlowForAnUnknownStreamIsClosed) {
  GroupSwarm swarm(2, 73, RelaySettings{});
  swarm.joinAll(kStreams);
  swarm.run(3000);
  MulticastPublisher* p = swarm.member(0).group->publishStream(streamOptions("nobody"));
  ASSERT_NE(p, nullptr);
  p->joinPeers();
  EXPECT_EQ(p->peerCount(), 1u);
  swarm.run(2000);
  EXPECT_EQ(p->peerCount(), 0u);
  GroupNeighbor* far = swarm.member(1).group->neighbours().at(swarm.member(0).peerId());
  EXPECT_EQ(far->waitingStreamFlows(), 0u);
  EXPECT_FALSE(far->isClosed());  // the neighbour itself stays
  // Once the far member subscribes, a new peer is made for it.
  MulticastSubscriber* s = swarm.member(1).group->onStreamAnnouncement(p->parameters().data(), p->parameters().size());
  ASSERT_NE(s, nullptr);
  s->start(1, 0);
  swarm.run(2000);
  EXPECT_EQ(p->peerCount(), 1u);
  EXPECT_EQ(s->peerCount(), 1u);
}

// Fragments from the server link or IP multicast arrive with no peer.
TEST(MulticastStreamTest, LocalFragmentsAndAnnouncements) {
  StreamPair d;
  const Bytes body{7, 8};
  const Bytes m = encodeFragmentMessage(0x20, 1, 0, body.data(), body.size());
  uint64_t number = 0;
  EXPECT_EQ(d.sub->receiveLocalFragment(m.data(), m.size(), &number), 0);
  EXPECT_EQ(number, 1u);
  EXPECT_EQ(d.sub->receiveLocalFragment(m.data(), m.size(), &number), 1);  // a duplicate
  ASSERT_EQ(d.l().streamMessages.size(), 1u);
  EXPECT_EQ(d.l().streamMessages[0].bytes, body);
  const Bytes cut{0x30, 0x02};
  EXPECT_EQ(d.sub->receiveLocalFragment(cut.data(), cut.size(), &number), -1);
  d.sub->announceLocal(6);
  ASSERT_NE(d.sub->fragment(6), nullptr);
  EXPECT_TRUE(d.sub->fragment(6)->holders.empty());
  EXPECT_EQ(d.sub->highestSeen(), 6u);
  MulticastSubscriber* idle = new MulticastSubscriber(*d.swarm.member(1).group);  // never started
  ASSERT_TRUE(idle->acceptParameters(d.p->parameters().data(), d.p->parameters().size()));
  EXPECT_EQ(idle->receiveLocalFragment(m.data(), m.size(), &number), -1);
  idle->close();
  RefObject::release(idle);
}

TEST(MulticastStreamTest, SilenceEndsTheStream) {
  StreamPair d;
  ASSERT_NE(d.peer, nullptr);
  d.sub->setIdleTimeout(5000);
  EXPECT_EQ(d.feed(1), 0);
  d.swarm.run(7000);
  ASSERT_EQ(d.l().streamEnds.size(), 1u);
  EXPECT_TRUE(d.l().streamEnds[0]);
  EXPECT_EQ(d.sub->peerCount(), 0u);
}

TEST(MulticastStreamTest, HostileStreamInput) {
  StreamPair d;
  ASSERT_NE(d.peer, nullptr);
  const Bytes hostile[] = {
      Bytes{0x22},                 // no number
      Bytes{0x22, 0x81},           // cut number
      Bytes{0x22, 0x05, 0xff, 0xff, 0xff},  // bits past H - 1
      Bytes{0x23},                 // empty push mask
      Bytes{0x2a},                 // no number
      Bytes{0x2b, 0x99},           // fetch of nothing held, cut
      Bytes{0x2b, 0x7f},
      Bytes{0x21, 0x01},
      Bytes{0x7e, 1, 2, 3},
  };
  for (const Bytes& m : hostile) d.sub->onControlMessage(d.peer, m.data(), m.size());
  EXPECT_LE(d.peer->theirHas.size(), 6u);  // 5 and the four bits below it (and 0)
  const Bytes fragments[] = {Bytes{}, Bytes{0x20}, Bytes{0x30, 0x05}, Bytes{0x20, 0x00, 1}, Bytes{0x30, 0x05, 0x81}};
  for (const Bytes& m : fragments) d.sub->onFragmentMessage(d.peer, m.data(), m.size());
  EXPECT_TRUE(d.sub->available().isEmpty());
  // A huge announcement is held to the window.
  Bytes huge{0x22};
  uint8_t b[10];
  const int n = encodeVlu(100000, b);
  huge.insert(huge.end(), b, b + n);
  huge.insert(huge.end(), 100000 / 8, 0xff);
  d.sub->onControlMessage(d.peer, huge.data(), huge.size());
  EXPECT_LE(d.sub->windowSize(), 32769u);
  EXPECT_FALSE(d.sub->isClosed());
}

// A 2 Mbit/s stream from one member to 32 subscribers, 60 virtual seconds
// under 5 % loss: each subscriber gets at least 99.5 % of the fragments
// from where it joined, in order.
TEST(MulticastSwarmTest, TwoMegabitsToThirtyTwoSubscribersUnderLoss) {
  RelaySettings relay;
  relay.drop = 0.05;
  relay.reorderWindow = 4;
  StreamSwarm s(33, 69, relay, 60000);
  for (auto* sub : s.subscribers) ASSERT_NE(sub, nullptr);
  for (size_t m = 1; m < s.swarm.size(); ++m) s.swarm.member(m).listener.keepStreamBytes = false;
  // 5,000 bytes every 20 ms: 250,000 bytes a second.
  const Bytes message = payload(5000, 1);
  constexpr int kMessages = 3000;
  for (int i = 0; i < kMessages; ++i) {
    ASSERT_TRUE(s.publisher->publish(message.data(), message.size()));
    s.swarm.run(20, 20);
  }
  s.swarm.run(15000, 50);
  const uint64_t last = s.publisher->nextNumber() - 1;
  uint64_t trims = 0;
  for (size_t m = 1; m < s.swarm.size(); ++m) {
    auto& l = s.swarm.member(m).listener;
    ASSERT_FALSE(l.streamMessages.empty()) << m;
    const uint64_t from = l.streamMessages.front().first;
    EXPECT_LT(from, 1250u) << m;  // joined within the first five seconds
    uint64_t got = 0, previous = 0;
    bool ordered = true;
    for (auto& sm : l.streamMessages) {
      got += sm.count;
      ordered &= sm.first > previous;
      previous = sm.first;
    }
    EXPECT_TRUE(ordered) << m;
    EXPECT_GE(double(got), 0.995 * double(last - from + 1)) << m << ": " << got << " of " << last - from + 1;
    trims += s.subscribers[m - 1]->counters().windowForced;
  }
  RecordProperty("windowForced", std::to_string(trims));
}
}  // namespace
}  // namespace tq::rtmfp
