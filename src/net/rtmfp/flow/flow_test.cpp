// The flow base and rate estimator, sending and receiving flows, the
// session's congestion window, loss detection and acknowledgement timing,
// signatures and the flow batch: tables on the virtual clock between two
// instances whose datagrams the test carries (and drops) by hand.
#include <gtest/gtest.h>

#include <netinet/in.h>

#include <cstring>
#include <random>

#include "net/rtmfp/flow/testing/flow_pair.h"
#include "net/rtmfp/support/vlu.h"

namespace tq::rtmfp {
namespace {

Bytes pattern(size_t n, uint32_t seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = uint8_t((i * 131 + seed * 7) >> 1);
  return b;
}

std::vector<uint64_t> queuedSequences(const SendFlow* flow) {
  std::vector<uint64_t> out;
  for (auto& [s, f] : flow->queue()) out.push_back(s);
  return out;
}

Bytes vlus(std::initializer_list<uint64_t> values) {
  Bytes out;
  uint8_t v[10];
  for (uint64_t x : values) out.insert(out.end(), v, v + encodeVlu(x, v));
  return out;
}

// ---------------------------------------------------------------- flow base

TEST(RtmfpFlowBase, RateAndDeliveryRatioFollowTheSlidingWindow) {
  RateEstimator r(1000);
  EXPECT_EQ(r.rateAt(1000), 0.0);
  r.add(10000, 1000);
  EXPECT_DOUBLE_EQ(r.rateAt(3500), 2000.0);                                // f = 0.5
  EXPECT_DOUBLE_EQ(r.rateAt(8500), (2500.0 / 5000.0) * (10000.0 / 5000.0) * 1000.0);  // fading
  EXPECT_DOUBLE_EQ(r.rateAt(11000), 0.0);
  EXPECT_DOUBLE_EQ(r.rateAt(11001), 0.0);
  r.add(500, 13000);  // 12000 ms later: the window restarts now
  EXPECT_EQ(r.windowStart(), 13000u);
  EXPECT_DOUBLE_EQ(r.rateAt(13000 + 5000), 100.0);
  r.setWindow(0);
  EXPECT_EQ(r.window(), 1u);
  // A roll within two windows keeps the fading rate as the previous one.
  RateEstimator q(0);
  q.add(5000, 0);
  q.add(0, 7500);
  EXPECT_EQ(q.windowStart(), 5000u);
}

TEST(RtmfpFlowBase, AFreshFlowAndItsSessionViews) {
  VirtualFlowPair p;
  SendFlow* flow = p.openFlow();
  ASSERT_TRUE(flow->isBound());
  EXPECT_EQ(flow->currentRate(), 0.0);
  EXPECT_EQ(flow->deliveryRatio(), 1.0);
  EXPECT_FALSE(flow->setListener(nullptr));
  size_t length = 0;
  EXPECT_FALSE(flow->getFarAddress(nullptr, &length));  // too small
  length = 64;
  sockaddr_in in4{};
  EXPECT_TRUE(flow->getFarAddress(&in4, &length));
  EXPECT_EQ(length, 16u);
  EXPECT_EQ(ntohs(in4.sin_port), 1002);
  // An IPv6 peer needs 28 bytes; a 16-byte buffer fails and stays untouched.
  Session* s = flow->session();
  const tq::SocketAddress saved = s->peerAddress;
  const uint8_t six[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  s->peerAddress = addressFromParts(six, 16, 1002);
  uint8_t buffer[16];
  std::memset(buffer, 0xab, sizeof buffer);
  length = 16;
  EXPECT_FALSE(flow->getFarAddress(buffer, &length));
  for (uint8_t b : buffer) EXPECT_EQ(b, 0xab);
  length = 28;
  EXPECT_TRUE(flow->getFarAddress(nullptr, &length));
  EXPECT_EQ(length, 28u);
  s->peerAddress = saved;
  EXPECT_EQ(flow->sessionRetransmitTimeout(), s->rtoEstimate);
  EXPECT_EQ(flow->sessionSmoothedRtt(), s->srtt);
  flow->setSessionAckTimeout(4000);
  EXPECT_EQ(s->ackTimeout, 4000u);
  const uint32_t pings = s->pingsSent;
  flow->setSessionKeepaliveInterval(1);  // the timer fires now and pings
  p.run(20);
  EXPECT_GT(s->pingsSent, pings);
  uint8_t near[32], far[32];
  ASSERT_EQ(flow->getNearNonce(near, sizeof near), 32u);
  ASSERT_EQ(flow->getFarNonce(far, sizeof far), 32u);
  auto back = p.sessionOf(p.b);
  uint8_t bNear[32];
  ASSERT_EQ(p.b.crypto.nonceOf(back->keys, true, bNear, 32), 32u);
  EXPECT_EQ(std::memcmp(far, bNear, 32), 0);  // one end's far nonce is the other's near one
  s->addressChanged();  // the peer moved: every open flow of the session hears of it
  EXPECT_EQ(p.a.listener.addressChanges, 1);
  RefObject::release(flow);
}

// ---------------------------------------------------------------- sending flow

struct Blocked {
  VirtualFlowPair p;
  SendFlow* flow = nullptr;
  explicit Blocked(int signatureBytes = -1) {
    if (signatureBytes < 0) {
      flow = p.openFlow();
    } else {
      Bytes sig{'T', 'C', 0x00};
      sig.resize(size_t(signatureBytes), 'x');
      flow = p.a.engine.openFlow(p.b.peerId(), {p.b.address}, sig, 1u << 30, 2, 7);
      p.runUntil([this] { return flow->isBound(); }, 5000);
    }
    p.filter = [](int from, Bytes&) { return from != 0; };  // a's packets are lost
  }
  ~Blocked() { RefObject::release(flow); }
};

TEST(RtmfpSendFlow, MessagesAreCutIntoFragments) {
  struct Case {
    size_t length;
    int signatureBytes;
    std::vector<size_t> sizes;
    std::vector<uint8_t> controls;
  } cases[] = {
      {3000, 4, {1157, 1157, 686}, {0x10, 0x30, 0x20}},  // 6 bytes of options: 1157 a fragment
      {0, 4, {0}, {0x00}},
      {1157, 4, {1157}, {0x00}},
      {1158, 4, {1157, 1}, {0x10, 0x20}},
      {1200, 18, {1143, 57}, {0x10, 0x20}},  // 20 bytes of options
  };
  for (const Case& c : cases) {
    Blocked b(c.signatureBytes);
    ASSERT_TRUE(b.flow->isBound());
    Bytes data = pattern(c.length, 1);
    ASSERT_TRUE(b.flow->write(data.data(), data.size()));
    std::vector<size_t> sizes;
    std::vector<uint8_t> controls;
    for (auto& [s, f] : b.flow->queue()) {
      sizes.push_back(f->data.size());
      controls.push_back(f->flags & 0x30);
    }
    EXPECT_EQ(sizes, c.sizes) << c.length;
    EXPECT_EQ(controls, c.controls) << c.length;
  }
}

TEST(RtmfpSendFlow, WithoutOptionsFragmentsHold1164Bytes) {
  VirtualFlowPair p;
  SendFlow* flow = p.openFlow();
  Bytes one(10, 1);
  flow->write(one.data(), one.size());
  ASSERT_TRUE(p.runUntil([&] { return p.b.listener.messages.size() == 1; }, 2000));
  EXPECT_FALSE(flow->hasMetadata());  // dropped at the first acknowledgement
  p.filter = [](int from, Bytes&) { return from != 0; };
  for (size_t n : {size_t(3000), size_t(1164), size_t(1165)}) {
    Bytes data = pattern(n, 2);
    flow->write(data.data(), data.size());
  }
  std::vector<size_t> sizes;
  for (auto& [s, f] : flow->queue()) sizes.push_back(f->data.size());
  EXPECT_EQ(sizes, (std::vector<size_t>{1164, 1164, 672, 1164, 1164, 1}));
  RefObject::release(flow);
}

TEST(RtmfpSendFlow, AcknowledgementsRemoveTheNumbersTheyName) {
  struct Case {
    uint8_t type;
    uint64_t cumulative;
    Bytes rest;
    std::vector<uint64_t> left;
  } cases[] = {
      {0x50, 10, {0x05}, {11, 13, 15, 16, 17, 18, 19, 20}},        // bitmap: 12 and 14
      {0x51, 10, vlus({0, 1, 2, 0}), {11, 14, 15, 16, 18, 19, 20}},  // ranges 12-13 and 17
      {0x50, 10, {0xff, 0xff}, {11}},                              // whole bytes, past the end
      {0x51, 10, vlus({0, 1000}), {11}},                           // a range past what was sent
      {0x51, 10, vlus({UINT64_MAX - 1, 0}), {11, 12, 13, 14, 15, 16, 17, 18, 19, 20}},  // no wrap
      {0x51, 10, {0x80}, {11, 12, 13, 14, 15, 16, 17, 18, 19, 20}},  // a cut VLU ends the walk
      {0x51, 20, {}, {}},
      {0x51, 21, {}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20}},  // never sent
  };
  for (const Case& c : cases) {
    Blocked b;
    for (int i = 0; i < 20; ++i) b.flow->write(reinterpret_cast<const uint8_t*>("x"), 1);
    b.flow->onAcknowledgement(c.type, 65536, c.cumulative, c.rest.data(), c.rest.data() + c.rest.size());
    EXPECT_EQ(queuedSequences(b.flow), c.left) << int(c.type) << " " << c.cumulative;
  }
}

TEST(RtmfpSendFlow, ASendOnceMessageLostInFlightIsAbandonedNotResent) {
  VirtualFlowPair p;
  SendFlow* flow = p.openFlow();
  Bytes warm{1};
  flow->write(warm.data(), 1);
  ASSERT_TRUE(p.runUntil([&] { return p.b.listener.messages.size() == 1; }, 2000));
  // The next packet from a is lost; everything after passes.
  int drop = 1;
  size_t dataPackets = 0;
  p.filter = [&](int from, Bytes& d) {
    if (from == 0 && d.size() > 200) {
      ++dataPackets;
      if (drop-- > 0) return false;
    }
    return true;
  };
  Bytes once = pattern(1000, 3), reliable = pattern(900, 4);
  MessageLimits limits{1000, -1};
  ASSERT_TRUE(flow->write(once.data(), once.size(), &limits));
  ASSERT_TRUE(p.runUntil([&] { return flow->queuedFragments() == 0; }, 20000));
  EXPECT_EQ(dataPackets, 1u);  // only its abandon marker went out again (small)
  flow->write(reliable.data(), reliable.size());
  ASSERT_TRUE(p.runUntil([&] { return p.b.listener.messages.size() == 2; }, 5000));
  EXPECT_EQ(p.b.listener.messages[1].data, reliable);
  EXPECT_LT(flow->deliveryRatio(), 1.0);  // the abandoned fragment counts as lost
  RefObject::release(flow);
}

TEST(RtmfpSendFlow, AMessageWhoseFirstLimitPassesUnsentIsNeverDelivered) {
  VirtualFlowPair p;
  p.b.listener.capacity = 4096;
  p.b.listener.mode = ReceiveFlow::kHold;  // b keeps everything: its window closes
  SendFlow* flow = p.openFlow();
  Bytes fill = pattern(4500, 13), late = pattern(300, 14), after = pattern(200, 15);
  flow->write(fill.data(), fill.size());
  ASSERT_TRUE(p.runUntil([&] { return flow->peerWindow() == 0; }, 5000));
  MessageLimits limits{100, MessageLimits::kNoLimit};
  flow->write(late.data(), late.size(), &limits);
  p.run(2000);
  EXPECT_TRUE(p.b.listener.messages.empty());
  ASSERT_EQ(p.b.listener.incoming.size(), 1u);
  p.b.listener.incoming[0]->setDeliveryMode(ReceiveFlow::kInOrder);  // room again
  flow->write(after.data(), after.size());
  ASSERT_TRUE(p.runUntil([&] { return p.b.listener.messages.size() == 2; }, 20000));
  p.run(1000);
  ASSERT_EQ(p.b.listener.messages.size(), 2u);
  EXPECT_EQ(p.b.listener.messages[0].data, fill);
  EXPECT_EQ(p.b.listener.messages[1].data, after);  // the late one was abandoned unsent
  EXPECT_EQ(flow->queuedFragments(), 0u);
  RefObject::release(flow);
}

TEST(RtmfpSendFlow, AZeroWindowIsProbedWithGrowingWaits) {
  VirtualFlowPair p;
  p.b.listener.capacity = 0;  // accepts with no room: advertises 0
  SendFlow* flow = p.openFlow();
  Bytes d{1, 2, 3};
  flow->write(d.data(), 3);
  ASSERT_TRUE(p.runUntil([&] { return flow->peerWindow() == 0 && flow->probesSent() == 1; }, 3000, 1));
  Session* s = flow->session();
  std::vector<uint32_t> waits;
  uint64_t last = p.a.host.getCurrentTime();
  uint32_t seen = flow->probesSent();
  for (int t = 0; t < 400000 && waits.size() < 14; t += 1) {
    p.run(1, 1);
    if (flow->probesSent() != seen) {
      seen = flow->probesSent();
      const uint64_t now = p.a.host.getCurrentTime();
      waits.push_back(uint32_t(now - last));
      last = now;
    }
  }
  ASSERT_GE(waits.size(), 12u);
  EXPECT_EQ(waits[0], std::max<uint32_t>(1000, s->rto));
  for (size_t i = 1; i < waits.size(); ++i) {
    const uint32_t expected = std::max<uint32_t>(std::min<uint32_t>(uint32_t(waits[i - 1] * 1.414), 60000), s->rto);
    EXPECT_NEAR(double(waits[i]), double(expected), 1.0) << i;
  }
  EXPECT_EQ(waits.back(), 60000u);
  // The first message went before the window was known (and fitted the
  // room kept for that); the second waits for a window.
  EXPECT_EQ(p.b.listener.messages.size(), 1u);
  flow->write(d.data(), 3);
  p.run(5000);
  EXPECT_EQ(p.b.listener.messages.size(), 1u);
  RefObject::release(flow);
}

TEST(RtmfpSendFlow, ClosingAfterTheLastFragmentWentQueuesAFinalMarker) {
  Blocked b;
  Bytes d{1};
  b.flow->write(d.data(), 1);
  b.p.step();  // sent (and lost)
  ASSERT_EQ(b.flow->queue().begin()->second->sendCount, 1u);
  b.flow->close();
  ASSERT_EQ(b.flow->queue().size(), 2u);
  EXPECT_EQ(b.flow->queue().rbegin()->second->flags, 0x03);
  EXPECT_FALSE(b.flow->write(d.data(), 1));  // closed
  // Unsent last fragment: the final bit goes on it instead.
  Blocked c;
  c.flow->write(d.data(), 1);
  c.flow->close();
  ASSERT_EQ(c.flow->queue().size(), 1u);
  EXPECT_EQ(c.flow->queue().begin()->second->flags & 0x01, 0x01);
}

TEST(RtmfpSendFlow, WritableNoticesAndTheSendBufferLimit) {
  VirtualFlowPair p;
  SendFlow* flow = p.openFlow(2000);
  Bytes d = pattern(2500, 5);
  EXPECT_TRUE(flow->isWritable());
  flow->write(d.data(), d.size());
  EXPECT_FALSE(flow->isWritable());
  p.a.listener.writableAgain = 1;
  flow->notifyWhenWritable();
  ASSERT_TRUE(p.runUntil([&] { return p.a.listener.writableNotices >= 2; }, 5000));
  EXPECT_EQ(p.a.listener.writableNotices, 2);  // told again once, then it stopped asking
  EXPECT_FALSE(flow->addOption(5, nullptr, 0));  // something was queued already
  RefObject::release(flow);
}

TEST(RtmfpSendFlow, OpensByAddressOrBesideAnotherFlow) {
  VirtualFlowPair p;
  SendFlow* byPeer = p.openFlow();
  Bytes d{4, 5};
  byPeer->write(d.data(), d.size());
  ASSERT_TRUE(p.runUntil([&] { return p.b.listener.messages.size() == 1; }, 2000));
  // A flow by address finds the open session towards it at once.
  SendFlow* byAddress = p.a.engine.openFlow({}, {p.b.address}, testSignature(), 65536, 2, 4);
  EXPECT_TRUE(byAddress->isBound());
  EXPECT_EQ(byPeer->session(), byAddress->session());
  EXPECT_NE(byPeer->flowId(), byAddress->flowId());
  // The answer flow runs beside the incoming one, in b's session.
  ASSERT_EQ(p.b.listener.incoming.size(), 1u);
  SendFlow* back = p.b.engine.openFlowBeside(p.b.listener.incoming[0], testSignature(), 65536, 5, 9);
  ASSERT_TRUE(back && back->isBound());
  EXPECT_TRUE(back->setReturnAssociation(p.b.listener.incoming[0]));
  back->write(d.data(), d.size());
  ASSERT_TRUE(p.runUntil([&] { return p.a.listener.messages.size() == 1; }, 2000));
  ASSERT_EQ(p.a.listener.incoming.size(), 1u);
  EXPECT_EQ(p.a.listener.incoming[0]->returnFlow(), byPeer);  // the return association
  EXPECT_EQ(p.b.engine.openFlowBeside(nullptr, testSignature(), 1, 1, 1), nullptr);
  const Bytes longest(FlowEngine::kMaxSignature, 'T'), tooLong(FlowEngine::kMaxSignature + 1, 'T');
  EXPECT_EQ(p.a.engine.openFlow(p.b.peerId(), {p.b.address}, tooLong, 1, 1, 1), nullptr);
  EXPECT_EQ(p.b.engine.openFlowBeside(p.b.listener.incoming[0], tooLong, 1, 1, 1), nullptr);
  SendFlow* widest = p.a.engine.openFlow(p.b.peerId(), {p.b.address}, longest, 1, 1, 1);
  ASSERT_NE(widest, nullptr);
  RefObject::release(widest);
  RefObject::release(byAddress);
  RefObject::release(byPeer);
  RefObject::release(back);
}

// The candidate addresses of an opening are spaced: the first hello goes
// after the delay, each further address's first hello a step after the one
// before, whether the flow names a peer (one session tries them all) or
// only addresses (a session each).
TEST(RtmfpSendFlow, CandidateAddressesAreTriedAfterTheirDelays) {
  for (const bool byPeer : {true, false}) {
    SCOPED_TRACE(byPeer ? "by peer id" : "by address");
    VirtualFlowPair p;
    const uint8_t loop[4] = {127, 0, 0, 1};
    const std::vector<tq::SocketAddress> addresses{addressFromParts(loop, 4, 1101), addressFromParts(loop, 4, 1102),
                                                   addressFromParts(loop, 4, 1103)};
    const uint64_t start = p.a.host.getCurrentTime();
    const size_t sessionsBefore = p.a.instance->sessionCount();
    SendFlow* flow = p.a.engine.openFlow(byPeer ? p.b.peerId() : Bytes{}, addresses, testSignature(), 65536, 2, 1,
                                         300, 700);
    ASSERT_NE(flow, nullptr);
    EXPECT_EQ(p.a.instance->sessionCount() - sessionsBefore, byPeer ? 1u : 3u);
    std::vector<uint64_t> firstHello(addresses.size(), 0);
    for (int t = 0; t < 2000; t += 10) {
      p.a.host.pump();
      for (auto& d : p.a.host.outbox)
        for (size_t i = 0; i < addresses.size(); ++i)
          if (d.second == addresses[i] && !firstHello[i]) firstHello[i] = p.a.host.getCurrentTime() - start;
      p.a.host.outbox.clear();
      p.a.host.advance(10);
    }
    EXPECT_EQ(firstHello, (std::vector<uint64_t>{300, 1000, 1700}));
    flow->close();
    RefObject::release(flow);
  }
}

// A session offered to an unbound flow while it has not opened is kept as
// the flow's one candidate (the others' uses end), unless a second
// candidate that is already keying stands in for it.
TEST(RtmfpSendFlow, AKeyingCandidateStandsInForOneThatDidNotOpen) {
  for (const bool keying : {false, true}) {
    SCOPED_TRACE(keying ? "the other is keying" : "the other only said hello");
    VirtualFlowPair p;
    p.filter = [](int, Bytes&) { return false; };
    const uint8_t loop[4] = {127, 0, 0, 1};
    const tq::SocketAddress x = addressFromParts(loop, 4, 1201), y = addressFromParts(loop, 4, 1202);
    SendFlow* flow = p.a.engine.openFlow({}, {x, y}, testSignature(), 65536, 2, 1);
    std::shared_ptr<Session> offered, other;
    for (uint32_t id = 0; id < 64; ++id)
      if (auto s = p.a.instance->session(id); s && !s->candidates.empty())
        (s->candidates[0] == x ? offered : other) = s;
    ASSERT_TRUE(offered && other);
    ASSERT_EQ(offered->refCount, 1);
    ASSERT_EQ(other->refCount, 1);
    other->state = keying ? SessionState::KeyingSent : SessionState::HelloSent;
    flow->onSessionResult(offered, other);
    EXPECT_FALSE(flow->isBound());
    EXPECT_EQ(other->refCount, keying ? 1 : 0);
    EXPECT_EQ(offered->refCount, keying ? 0 : 1);
    if (keying) other->state = SessionState::HelloSent;  // as it really is
    flow->close();
    RefObject::release(flow);
  }
}

TEST(RtmfpSendFlow, AFailedOpenAndALostSessionAreReportedWithCodeZero) {
  VirtualFlowPair p;
  p.filter = [](int, Bytes&) { return false; };
  SendFlow* flow = p.a.engine.openFlow(p.b.peerId(), {p.b.address}, testSignature(), 65536, 2, 42);
  p.run(100000, 500);  // the opening limit passes
  EXPECT_FALSE(flow->isOpen());
  ASSERT_EQ(p.a.listener.sendClosed.size(), 1u);
  EXPECT_EQ(p.a.listener.sendClosed[0], std::make_pair(uint64_t(42), 0));
  RefObject::release(flow);
  VirtualFlowPair q;
  SendFlow* bound = q.openFlow();
  Bytes d{9};
  bound->write(d.data(), 1);
  ASSERT_TRUE(q.runUntil([&] { return q.b.listener.messages.size() == 1; }, 2000));
  q.sessionOf(q.a)->close(CloseKind::Near);
  q.run(100);
  ASSERT_EQ(q.a.listener.sendClosed.size(), 1u);
  EXPECT_EQ(q.a.listener.sendClosed[0].second, 0);
  ASSERT_EQ(q.b.listener.receiveClosed.size(), 1u);
  EXPECT_EQ(q.b.listener.receiveClosed[0].second, 1);  // its session went away
  EXPECT_EQ(bound->session(), nullptr);
  RefObject::release(bound);
}

TEST(RtmfpSendFlow, ARefusedFlowHearsTheExceptionAndFinishes) {
  VirtualFlowPair p;
  p.b.listener.acceptFlows = false;
  SendFlow* flow = p.openFlow();
  Bytes d = pattern(3000, 6);
  flow->write(d.data(), d.size());
  ASSERT_TRUE(p.runUntil([&] { return !p.a.listener.sendClosed.empty(); }, 5000));
  EXPECT_EQ(p.a.listener.sendClosed[0].second, 0);  // the exception code
  ASSERT_TRUE(p.runUntil([&] { return flow->queuedFragments() == 0; }, 10000));
  EXPECT_TRUE(p.b.listener.messages.empty());
  RefObject::release(flow);
}

// ---------------------------------------------------------------- receiving flow

// A receiving flow driven directly inside b's open session.
struct Receiving {
  VirtualFlowPair p;
  std::shared_ptr<Session> session;
  ReceiveFlow* flow = nullptr;
  Receiving(uint64_t capacity, int mode) {
    SendFlow* opener = p.openFlow();
    RefObject::release(opener);
    session = p.sessionOf(p.b);
    flow = new ReceiveFlow(p.b.engine, session.get(), 99, nullptr, nullptr, false);
    flow->accept(capacity, 5, mode);
  }
  ~Receiving() {
    flow->detach();
    RefObject::release(flow);
  }
  bool data(uint64_t sequence, uint8_t flags, size_t length = 10, uint64_t forward = 0) {
    Bytes d = pattern(length, uint32_t(sequence));
    return flow->onData(d.data(), d.size(), flags, sequence, forward, p.b.host.getCurrentTime());
  }
  // The 0x51 chunk the flow writes: (window, cumulative, pairs...).
  std::vector<uint64_t> ack() {
    PacketWriter w(*p.b.instance);
    w.beginPacket(1195, false);
    EXPECT_TRUE(flow->writeAcknowledgement(w));
    std::vector<uint64_t> out;
    const uint8_t* q = w.chunks() + 3;
    const uint8_t* end = w.chunks() + w.length();
    uint64_t v;
    bool first = true;
    while (q < end) {
      q += decodeVlu64(q, &v, end);
      if (!first) out.push_back(v);
      first = false;
    }
    return out;
  }
  size_t delivered() const { return p.b.listener.messages.size(); }
};

TEST(RtmfpReceiveFlow, FragmentsJoinIntoOneMessageWhateverTheirOrder) {
  Receiving r(130048, ReceiveFlow::kInOrder);
  for (uint64_t s = 1; s <= 4; ++s) r.data(s, 0x00);
  ASSERT_EQ(r.delivered(), 4u);
  r.data(5, 0x10, 100);
  r.data(7, 0x20, 50);
  EXPECT_EQ(r.delivered(), 4u);
  r.data(6, 0x30, 70);
  ASSERT_EQ(r.delivered(), 5u);
  EXPECT_EQ(r.p.b.listener.messages[4].fragments, 3u);
  EXPECT_EQ(r.p.b.listener.messages[4].data.size(), 220u);
  EXPECT_EQ(r.p.b.listener.messages[4].firstSequence, 5u);
  EXPECT_EQ(r.flow->storedFragments(), 0u);
}

TEST(RtmfpReceiveFlow, OrderModesHoldOrDeliverAtOnce) {
  {
    Receiving r(130048, ReceiveFlow::kInOrder);
    for (uint64_t s = 1; s <= 7; ++s) r.data(s, 0x00);
    r.data(9, 0x00);
    EXPECT_EQ(r.delivered(), 7u);  // held while 8 is missing
    r.data(8, 0x00);
    EXPECT_EQ(r.delivered(), 9u);
    EXPECT_EQ(r.p.b.listener.messages[7].firstSequence, 8u);
  }
  {
    Receiving r(130048, ReceiveFlow::kInOrder);
    for (uint64_t s = 1; s <= 7; ++s) r.data(s, 0x00);
    r.data(9, 0x00);
    r.data(10, 0x00, 10, 8);  // the sender gave up 8
    EXPECT_EQ(r.delivered(), 9u);
    EXPECT_LT(r.flow->deliveryRatio(), 1.0);
  }
  {
    Receiving r(130048, ReceiveFlow::kAnyOrder);
    r.data(9, 0x00);
    EXPECT_EQ(r.delivered(), 1u);
  }
  {
    Receiving r(130048, ReceiveFlow::kHold);
    r.data(1, 0x00);
    EXPECT_EQ(r.delivered(), 0u);
    r.flow->setDeliveryMode(ReceiveFlow::kInOrder);
    r.p.step();  // the re-delivery work item
    EXPECT_EQ(r.delivered(), 1u);
  }
}

TEST(RtmfpReceiveFlow, AbandonMarkersDuplicatesAndTheAcknowledgement) {
  Receiving r(130048, ReceiveFlow::kInOrder);
  r.data(1, 0x00);
  r.data(2, 0x02, 0);  // abandon without final: acknowledged, never stored
  EXPECT_EQ(r.flow->storedFragments(), 0u);
  for (uint64_t s = 3; s <= 10; ++s) r.data(s, 0x00);
  EXPECT_EQ(r.flow->cumulative(), 1u);  // 2 was never added
  Receiving q(130048, ReceiveFlow::kInOrder);
  for (uint64_t s = 1; s <= 10; ++s) q.data(s, 0x00);
  q.data(12, 0x10);
  q.data(13, 0x30);
  q.data(17, 0x00);
  // Cumulative 10 and ranges 12-13 and 17 give (0, 1) and (2, 0).
  auto a = q.ack();
  EXPECT_EQ(std::vector<uint64_t>(a.begin() + 1, a.end()), (std::vector<uint64_t>{10, 0, 1, 2, 0}));
  EXPECT_EQ(q.flow->lastWindow(), a[0]);
  r.session->flags &= uint16_t(~session_flags::kAckNow);
  r.data(12, 0x10);  // a duplicate asks for an acknowledgement at once
  EXPECT_TRUE(r.session->flags & session_flags::kAckNow);
}

// More gaps than one packet can list: the acknowledgement still goes, with
// the ranges that fit, so a flow with many holes is never left unanswered.
TEST(RtmfpReceiveFlow, AnAcknowledgementWithTooManyRangesStillGoes) {
  Receiving r(0xfffc00, ReceiveFlow::kInOrder);
  for (uint64_t s = 2; s <= 4000; s += 2) r.data(s, 0x00, 1);
  EXPECT_EQ(r.flow->received().rangeCount(), 2000u);
  auto a = r.ack();
  ASSERT_GE(a.size(), 4u);
  EXPECT_EQ(a[1], 0u);                  // cumulative
  EXPECT_EQ(a[2], 0u);                  // first range at 2: no holes beyond the one
  EXPECT_LT(a.size(), 2u + 2 * 2000u);  // a prefix of the list
}

TEST(RtmfpReceiveFlow, TheWindowCountsWhatIsQueued) {
  struct Case {
    uint64_t capacity;
    int mode;
    size_t queued;
    uint32_t blocks;
  } cases[] = {
      {130048, 0, 0, 127},          {130048, 0, 127 * 1024, 1}, {130048, 2, 127 * 1024, 0},
      {130048, 0, 10 * 1024 + 5, 117}, {0, 0, 0, 0},            {0xfffffc01ull, 0, 0, 0x3fffff},
      {1000, 0, 0, 1},
  };
  for (const Case& c : cases) {
    Receiving r(c.capacity, c.mode);
    // An unfinished message holds the bytes.
    size_t left = c.queued;
    for (uint64_t s = 1; left > 0; ++s) {
      const size_t n = std::min<size_t>(left, 1024);
      r.data(s, s == 1 ? 0x10 : 0x30, n);
      left -= n;
    }
    EXPECT_EQ(r.flow->storedBytes(), c.queued);
    EXPECT_EQ(r.flow->windowBlocks(), c.blocks) << c.capacity << " " << c.queued;
  }
}

// A work item the host never ran (it closed first) gives its reference back
// when the flows layer goes.
TEST(RtmfpReceiveFlow, AnUnrunWorkItemDoesNotKeepItsFlow) {
  auto pair = std::make_unique<VirtualFlowPair>();
  SendFlow* opener = pair->openFlow();
  RefObject::release(opener);
  auto s = pair->sessionOf(pair->b);
  auto* flow = new ReceiveFlow(pair->b.engine, s.get(), 5, nullptr, nullptr, false);
  flow->accept(65536, 1, ReceiveFlow::kInOrder);
  flow->setDeliveryMode(ReceiveFlow::kAnyOrder);  // posts the re-delivery
  EXPECT_EQ(flow->refCount(), 2);
  flow->detach();
  s.reset();
  pair.reset();
  EXPECT_EQ(flow->refCount(), 1);
  RefObject::release(flow);
}

TEST(RtmfpReceiveFlow, ACompleteFlowLingersAndStillKnowsDuplicates) {
  VirtualFlowPair p;
  SendFlow* flow = p.openFlow();
  Bytes d = pattern(500, 8);
  flow->write(d.data(), d.size());
  flow->close();
  ASSERT_TRUE(p.runUntil([&] { return !p.b.listener.receiveClosed.empty(); }, 5000));
  EXPECT_EQ(p.b.listener.receiveClosed[0].second, 0);  // complete
  ReceiveFlow* r = p.b.listener.incoming.at(0);
  EXPECT_TRUE(r->flags() & ReceiveFlow::kComplete);
  EXPECT_FALSE(r->onData(d.data(), 1, 0, 5, 0, p.b.host.getCurrentTime()));  // beyond the final number
  EXPECT_TRUE(r->onData(d.data(), 1, 0, 1, 0, p.b.host.getCurrentTime()));   // a duplicate
  EXPECT_EQ(p.b.listener.messages.size(), 1u);
  auto sb = p.sessionOf(p.b);
  EXPECT_EQ(p.b.engine.stateOf(*sb).receiveFlows.size(), 1u);
  p.run(121000, 1000);
  EXPECT_EQ(p.b.engine.stateOf(*sb).receiveFlows.size(), 0u);  // forgotten after the linger
  auto sa = p.sessionOf(p.a);
  EXPECT_EQ(p.a.engine.stateOf(*sa).sendFlows.size(), 1u);
  p.run(10000, 1000);
  EXPECT_EQ(p.a.engine.stateOf(*sa).sendFlows.size(), 0u);  // the final timer: 130 s
  RefObject::release(flow);
}

// Fragments of messages that never complete are kept only up to the flow's
// capacity: past it they are dropped unacknowledged.
TEST(RtmfpReceiveFlow, UnfinishedMessagesCannotStoreBeyondTheCapacity) {
  struct Case {
    uint64_t capacity;
    size_t fragments;
    size_t length;
  } cases[] = {
      {65536, 100000, 1},
      {130048, 2000, 1000},
      {0xffffffffull, 20000, 1100},  // "unlimited": 16 MiB
  };
  for (const Case& c : cases) {
    Receiving r(c.capacity, ReceiveFlow::kInOrder);
    for (size_t i = 0; i < c.fragments; ++i) r.data(i + 1, i == 0 ? 0x10 : 0x30, c.length);
    const uint64_t bound = std::min<uint64_t>(c.capacity, ReceiveFlow::kStoreCeiling) + ReceiveFlow::kStoreSlack;
    EXPECT_LE(r.flow->storedBytes(), bound) << c.capacity;
    if (c.fragments * c.length > bound) {
      EXPECT_GT(r.flow->droppedOverCapacity, 0u);
      // Dropped means not acknowledged: the sender keeps them.
      EXPECT_LT(r.flow->cumulative(), c.fragments);
    }
  }
}

TEST(RtmfpReceiveFlow, HostileNumbersLeaveTheFlowSound) {
  Receiving r(130048, ReceiveFlow::kInOrder);
  const uint64_t huge = uint64_t(1) << 63;
  r.data(1, 0x00);
  r.data(huge, 0x10);               // near 2^63
  r.data(huge + 2, 0x20, 10, huge);  // forward past every fragment
  r.data(UINT64_MAX, 0x00, 10, UINT64_MAX - 5);
  r.data(UINT64_MAX, 0x00);
  EXPECT_LE(r.flow->storedBytes(), 130048u + ReceiveFlow::kStoreSlack);
  EXPECT_NO_FATAL_FAILURE(r.ack());
}

// Hostile chunks handed to the seam as the session parsed them: each is
// refused or ignored, and the window, the in-flight table and the RTT stay
// as they were.
TEST(RtmfpFlowHostile, ChunksOnAnOpenSessionLeaveTheSessionAsItWas) {
  VirtualFlowPair p;
  SendFlow* flow = p.openFlow();
  Bytes d = pattern(3000, 11);
  flow->write(d.data(), d.size());
  p.filter = [](int from, Bytes&) { return from != 0; };
  p.step();  // fragments in flight, never acknowledged
  auto sa = p.sessionOf(p.a);
  auto sb = p.sessionOf(p.b);
  const uint64_t cwnd = sa->cwnd, inFlight = sa->bytesInFlight(), count = sa->inFlightCount();
  const uint32_t srtt = sa->srtt, rto = sa->rto;
  // Acknowledgements of numbers never sent, cut, with ranges past their length.
  const Bytes acks[] = {vlus({1, 64, 500}), vlus({1, 64}), vlus({1}), {0x80}, vlus({99, 64, 0}),
                        vlus({1, UINT64_MAX, 0, UINT64_MAX, UINT64_MAX})};
  for (const Bytes& a : acks) {
    p.a.engine.onAcknowledgement(*sa, 0x51, a.data(), a.size());
    if (&a != &acks[5]) p.a.engine.onAcknowledgement(*sa, 0x50, a.data(), a.size());  // the last is a real bitmap
  }
  p.a.engine.onFlowException(*sa, 12345, 1);
  p.a.engine.onBufferProbe(*sa, 12345);
  EXPECT_EQ(sa->cwnd, cwnd);
  EXPECT_EQ(sa->bytesInFlight(), inFlight);
  EXPECT_EQ(sa->inFlightCount(), count);
  EXPECT_EQ(sa->srtt, srtt);
  EXPECT_EQ(sa->rto, rto);
  EXPECT_TRUE(flow->isOpen());
  // 10^4 new flows, each refused: the session keeps answering a bounded number.
  const uint64_t bCwnd = sb->cwnd, bInFlight = sb->bytesInFlight();
  for (uint64_t id = 1000; id < 11000; ++id) {
    UserFragment f;
    f.flowId = id;
    f.sequence = 1;
    f.refuse = id % 2 == 0;  // unknown options, or no signature at all
    f.data = d.data();
    f.length = 100;
    EXPECT_TRUE(p.b.engine.onUserData(*sb, f));
  }
  SessionFlows& state = p.b.engine.stateOf(*sb);
  EXPECT_LE(state.refusedFlows, FlowEngine::kMaxRefusedFlows);
  EXPECT_LE(state.receiveFlows.size(), FlowEngine::kMaxRefusedFlows + 1);
  EXPECT_EQ(p.b.engine.counters.droppedNewFlows, 10000 - FlowEngine::kMaxRefusedFlows);
  EXPECT_TRUE(p.b.listener.messages.empty());
  EXPECT_EQ(sb->cwnd, bCwnd);
  EXPECT_EQ(sb->bytesInFlight(), bInFlight);
  for (auto& [id, r] : state.receiveFlows) EXPECT_EQ(r->storedBytes(), 0u);
  RefObject::release(flow);
}

// ---------------------------------------------------------------- congestion control

struct Window {
  VirtualFlowPair p;
  std::shared_ptr<Session> s;
  std::vector<int64_t> ids;
  Window() {
    SendFlow* f = p.openFlow();
    RefObject::release(f);
    s = p.sessionOf(p.a);
  }
  int64_t fly(uint64_t transmission, uint32_t bytes) {
    auto* fragment = new SendFragment();
    const int64_t id = s->addInFlight(fragment, transmission, bytes);
    RefObject::release(fragment);
    ids.push_back(id);
    return id;
  }
};

TEST(RtmfpCongestion, TheWindowGrowsOnlyWhenItWasUsed) {
  struct Case {
    uint64_t cwnd, ssthresh, before, acked;
    int64_t tcrAgo;  // -1: none
    uint64_t expected;
  } cases[] = {
      {3072, 0x3fffffff, 3000, 3000, -1, 3072},           // not used up
      {3072, 0x3fffffff, 4000, 4000, -1, 3072 + 1500},    // slow start, aggressive: capped 1500
      {8000, 0x3fffffff, 8000, 1000, -1, 9000},           // slow start, aggressive
      {8000, 4000, 8000, 2000, -1, 8000 + 48 * 4},        // avoidance: 48 per step of 500
      {8000, 0x3fffffff, 8000, 2000, 500, 8000 + 24 * 4}, // reverse flag 500 ms ago
      {8000, 0x3fffffff, 8000, 1000, 900, 9000},          // 900 ms ago: aggressive again
      {20000, 0x3fffffff, 10000, 0, 500, 19999},          // idle window shrinks by one
  };
  for (const Case& c : cases) {
    Window w;
    w.s->cwnd = c.cwnd;
    w.s->ssthresh = c.ssthresh;
    w.s->ackedBytes = 0;
    const uint64_t now = w.p.a.host.getCurrentTime();
    w.s->lastTcrTime = c.tcrAgo < 0 ? now - 1600 : now - uint64_t(c.tcrAgo);
    const int64_t acked = w.fly(5, uint32_t(c.acked));
    w.fly(6, uint32_t(c.before - c.acked));
    w.s->removeInFlight(acked);
    w.s->onAcknowledgements(5, c.before);
    EXPECT_EQ(w.s->cwnd, c.expected) << c.cwnd << " " << c.before;
  }
}

TEST(RtmfpCongestion, ALossCutsTheWindowAfterThreeMisses) {
  struct Case {
    uint64_t before;
    uint64_t expected;
  } cases[] = {{100000, 87500}, {60000, 30000}, {4000, 3072}};
  for (const Case& c : cases) {
    Window w;
    w.s->cwnd = c.before;
    w.s->lastTcrTime = w.p.a.host.getCurrentTime() - 1600;
    w.fly(1, uint32_t(c.before));  // the one that will be lost
    w.s->onAcknowledgements(0, c.before);  // does not cover it: no count
    EXPECT_EQ(w.s->inFlightCount(), 1u);
    w.s->onAcknowledgements(2, c.before);
    w.s->onAcknowledgements(3, c.before);
    EXPECT_EQ(w.s->inFlightCount(), 1u);
    EXPECT_EQ(w.s->cwnd, c.before);
    w.s->onAcknowledgements(4, c.before);  // third miss
    EXPECT_EQ(w.s->inFlightCount(), 0u);
    EXPECT_EQ(w.s->cwnd, c.expected);
    EXPECT_EQ(w.s->ssthresh, c.expected);
    EXPECT_TRUE(w.s->flags & session_flags::kLossRecovery);
  }
}

TEST(RtmfpCongestion, RetransmissionTimeoutsBackOffToTenSeconds) {
  Window w;
  w.s->rto = 3000;
  w.s->rtoEstimate = 3000;
  w.s->cwnd = 40000;
  w.fly(1, 1000);
  std::vector<uint32_t> rtos;
  for (int i = 0; i < 5; ++i) {
    w.s->flags &= uint16_t(~session_flags::kAwaitingResponse);
    w.s->retransmitDue = 0;
    w.s->onRetransmitTimeout(w.p.a.host.getCurrentTime());
    rtos.push_back(w.s->rto);
    if (i == 0) {
      EXPECT_EQ(w.s->cwnd, 1024u);  // something was in flight
      EXPECT_EQ(w.s->ssthresh, 0x3fffffffu);
      EXPECT_EQ(w.s->inFlightCount(), 0u);
    }
  }
  EXPECT_EQ(rtos, (std::vector<uint32_t>{4243, 6000, 8485, 10000, 10000}));
  // Nothing answered for the acknowledgement timeout: the session closes.
  w.s->flags |= session_flags::kAwaitingResponse;
  w.s->firstUnackedTime = w.p.a.host.getCurrentTime() - w.s->ackTimeout;
  w.s->onRetransmitTimeout(w.p.a.host.getCurrentTime());
  EXPECT_EQ(w.s->state, SessionState::NearClose);
}

TEST(RtmfpCongestion, EverySecondPacketWithDataIsAcknowledgedAtOnce) {
  VirtualFlowPair p;
  SendFlow* flow = p.openFlow();
  Bytes d = pattern(100, 9);
  flow->write(d.data(), d.size());
  ASSERT_TRUE(p.runUntil([&] { return flow->queuedFragments() == 0; }, 1000));
  p.run(500);
  // One packet with data: its acknowledgement waits up to 200 ms.
  flow->write(d.data(), d.size());
  p.step();
  EXPECT_EQ(flow->queuedFragments(), 1u);
  p.run(150);
  EXPECT_EQ(flow->queuedFragments(), 1u);
  p.run(60);
  EXPECT_EQ(flow->queuedFragments(), 0u);
  // Two packets with data in a row: the second is acknowledged at once.
  Bytes big = pattern(1500, 10);
  flow->write(big.data(), big.size());
  p.step();
  EXPECT_EQ(flow->queuedFragments(), 0u);
  RefObject::release(flow);
}

// A session that goes while its time-critical timers run takes itself out
// of the instance's counts: otherwise every later packet of the instance
// would carry the reverse flag and no session would grow its window fast.
TEST(RtmfpCongestion, TimeCriticalCountsEndWithTheirSession) {
  VirtualFlowPair p;
  SendFlow* flow = p.openFlow(1u << 20, 5);  // above priority 3: time-critical
  Bytes d = pattern(2000, 12);
  flow->write(d.data(), d.size());
  p.step();
  EXPECT_EQ(p.a.instance->timeCriticalSenders, 1u);
  EXPECT_EQ(p.b.instance->timeCriticalReceivers, 1u);
  EXPECT_FALSE(p.sessionOf(p.a)->mayGrowAggressively(p.a.host.getCurrentTime()));
  p.sessionOf(p.a)->close(CloseKind::Abandon);
  p.sessionOf(p.b)->close(CloseKind::Abandon);
  RefObject::release(flow);
  p.step();
  EXPECT_EQ(p.a.instance->sessionCount(), 0u);
  EXPECT_EQ(p.b.instance->sessionCount(), 0u);
  EXPECT_EQ(p.a.instance->timeCriticalSenders, 0u);
  EXPECT_EQ(p.b.instance->timeCriticalReceivers, 0u);
}

// ---------------------------------------------------------------- signatures and batches

TEST(RtmfpFlowSignature, BytesDecodeByKindAndRoundTrip) {
  FlowSignatureByteCodec on(true), off(false);
  struct Case {
    Bytes bytes;
    int32_t kindOn, kindOff;  // 99: fails
  } cases[] = {
      {{'G', 'C'}, 2, 99}, {{'F', 'C', 9}, 3, 99}, {{'F', 'D'}, 4, 99}, {{'G', 'R', 0x05}, -1, -1},
      {{'G', 'R'}, 99, 99}, {{'G', 'R', 0x80}, 99, 99}, {{'T', 'C', 0x05, 0x07}, 1, 1},
      {{'T', 'C', 0x04}, 99, 99}, {{'T', 'C'}, 99, 99}, {{'T', 'C', 0x01}, 1, 1}, {{'X', 'Y', 1}, 99, 99},
      {{'T'}, 99, 99}, {{}, 99, 99},
  };
  for (const Case& c : cases) {
    for (int g = 0; g < 2; ++g) {
      FlowSignatureByteCodec& codec = g ? off : on;
      FlowSignature* s = codec.decode(c.bytes.data(), c.bytes.size());
      const int32_t want = g ? c.kindOff : c.kindOn;
      if (want == 99) {
        EXPECT_EQ(s, nullptr);
        continue;
      }
      ASSERT_NE(s, nullptr);
      EXPECT_EQ(s->kind(), want);
      Bytes back;
      EXPECT_TRUE(codec.encode(s, &back));
      if (want == 1 || want == -1) {
        EXPECT_EQ(back, c.bytes);
      }
      codec.releaseSignature(s);
    }
  }
  // Every cut of a signature decodes or fails without reading past it.
  const Bytes full{'T', 'C', 0x05, 0x81, 0x82, 0x03};
  for (size_t n = 0; n <= full.size(); ++n) {
    Bytes cut(full.begin(), full.begin() + long(n));
    FlowSignature* s = on.decode(cut.data(), cut.size());
    EXPECT_EQ(s != nullptr, n == full.size()) << n;
    on.releaseSignature(s);
  }
}

TEST(RtmfpFlowSignature, GroupFlowsAreRefusedWithoutAGroupHandler) {
  VirtualFlowPair p;
  SendFlow* flow = p.a.engine.openFlow(p.b.peerId(), {p.b.address}, Bytes{'G', 'R', 1}, 65536, 2, 1);
  p.runUntil([&] { return flow->isBound(); }, 5000);
  Bytes d{1};
  flow->write(d.data(), 1);
  ASSERT_TRUE(p.runUntil([&] { return !p.a.listener.sendClosed.empty(); }, 5000));
  EXPECT_TRUE(p.b.listener.incoming.empty());
  EXPECT_TRUE(p.b.listener.messages.empty());
  RefObject::release(flow);
}

TEST(RtmfpFlowBatch, HeldFlowsGetTheirModesBackWhenTheBatchIsComplete) {
  VirtualFlowPair p;
  SendFlow* opener = p.openFlow();
  RefObject::release(opener);
  auto s = p.sessionOf(p.b);
  std::vector<ReceiveFlow*> flows;
  for (int i = 0; i < 4; ++i) {
    auto* f = new ReceiveFlow(p.b.engine, s.get(), 200 + uint64_t(i), nullptr, nullptr, false);
    f->accept(65536, 1, i == 1 ? ReceiveFlow::kAnyOrder : ReceiveFlow::kInOrder);
    flows.push_back(f);
  }
  auto* batch = new FlowBatch();
  batch->holdFlow(flows[0], 7, 3);
  batch->holdFlow(flows[1], 7, 3);
  EXPECT_EQ(flows[0]->deliveryMode(), ReceiveFlow::kHold);
  EXPECT_EQ(flows[1]->deliveryMode(), ReceiveFlow::kAnyOrder);  // only in-order flows are held
  batch->holdFlow(flows[2], 7, 3);
  EXPECT_EQ(batch->entries(), 0u);
  EXPECT_EQ(flows[0]->deliveryMode(), ReceiveFlow::kInOrder);
  EXPECT_EQ(flows[2]->deliveryMode(), ReceiveFlow::kInOrder);
  // Targets of 0 and 2^31: released at once, or held until the batch goes.
  batch->holdFlow(flows[3], 8, 0);
  EXPECT_EQ(flows[3]->deliveryMode(), ReceiveFlow::kInOrder);
  batch->holdFlow(flows[3], 9, uint64_t(1) << 31);
  EXPECT_EQ(flows[3]->deliveryMode(), ReceiveFlow::kHold);
  RefObject::release(batch);
  EXPECT_EQ(flows[3]->deliveryMode(), ReceiveFlow::kInOrder);
  for (auto* f : flows) {
    f->detach();
    RefObject::release(f);
  }
}

}  // namespace
}  // namespace tq::rtmfp
