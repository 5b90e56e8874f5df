// The instance, its packet path, the handshake queue, cookies and the session
// state machine, on the virtual clock (datagrams carried by hand between two
// hosts) and, end to end, over UDP on 127.0.0.1 through the lossy relay.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <map>

#include "net/rtmfp/session/instance.h"
#include "net/rtmfp/session/testing/loopback_host.h"
#include "net/rtmfp/session/test_crypto.h"
#include "net/rtmfp/support/vlu.h"

namespace tq::rtmfp {
namespace {

tq::SocketAddress loopAddr(uint16_t port) {
  const uint8_t b[4] = {127, 0, 0, 1};
  return addressFromParts(b, 4, port);
}

// Records fragments and writes queued user data as single 0x10 chunks.
class RecordingFlows : public FlowSeam {
 public:
  struct Got {
    uint64_t flow, sequence;
    Bytes data;
  };
  std::vector<Got> got;
  std::deque<Bytes> toSend;
  // Sequence number for the next outgoing fragment. It moves on after a complete write, so a
  // fragment that did not fit goes out later under the same number.
  uint64_t nextSequence = 1;
  int opened = 0, closed = 0, acks = 0;
  // Copies the fragment's bytes, so that tests can compare them after the call has returned. A
  // refused fragment is recorded like the others and also adds one to refused.
  bool onUserData(Session& session, const UserFragment& f) override {
    got.push_back({f.flowId, f.sequence, Bytes(f.data, f.data + f.length)});
    refused += f.refuse;
    pendingAck_ = &session;
    session.requestAckNow();  // the flows decide when an acknowledgement cannot wait
    return true;
  }
  bool onAcknowledgement(Session&, uint8_t, const uint8_t*, size_t) override {
    ++acks;
    return true;
  }
  bool isGroupSignature(const uint8_t* b, size_t n) override { return n >= 2 && b[0] == 'G' && b[1] == 'R'; }
  // Writes one acknowledgement for the session that last delivered data. Clearing the mark makes
  // later calls return false until another fragment arrives, so one delivery does not produce an
  // acknowledgement in packet after packet.
  bool writeAcknowledgements(Session& s, PacketWriter& w) override {
    if (pendingAck_ != &s) return false;
    pendingAck_ = nullptr;
    // flow 1, 8 blocks, cumulative 0
    return w.beginChunk(0x51) && w.appendVluToChunk(1) && w.appendVluToChunk(8) && w.appendVluToChunk(0);
  }
  // Writes at most one queued entry per call. The entry leaves toSend after every append has
  // succeeded; on a false return both the queue and the sequence number are as before.
  bool writeFlowData(Session&, int, PacketWriter& w) override {
    if (toSend.empty()) return false;
    const Bytes& d = toSend.front();
    // The body is a zero flags byte, flow 1, the sequence number, a zero and then the data. The
    // explicit length of 1 is needed because the literal's content is itself a zero byte.
    if (!(w.beginChunk(0x10) && w.appendToChunk((const uint8_t*)"\x00", 1) && w.appendVluToChunk(1) &&
          w.appendVluToChunk(nextSequence) && w.appendVluToChunk(0) && w.appendToChunk(d.data(), d.size())))
      return false;
    ++nextSequence;
    toSend.pop_front();
    return true;
  }
  bool needsAcknowledgement(Session& s) override { return pendingAck_ == &s; }
  void onSessionOpened(Session&) override { ++opened; }
  void onSessionClosed(Session&) override { ++closed; }
  int refused = 0;

 private:
  // Compared by address and not dereferenced. It holds one session at a time, set by the latest
  // fragment and read by both acknowledgement methods.
  Session* pendingAck_ = nullptr;
};

// One end on the virtual clock: a host without socket (datagrams land in its
// outbox), a crypto stand-in and an instance with one interface.
struct VEnd {
  // The host has to be told to keep its outbox before anything is sent, and attach comes last
  // because it needs both the finished instance and the interface number that addInterface
  // returned.
  explicit VEnd(const char* name, uint16_t port) : crypto(name), address(loopAddr(port)) {
    host.keepOutbox = true;
    CreateFailure why;
    instance = RtmfpInstance::create(&host, &listener, &crypto, &flows, &why);
    iface = instance->addInterface(1);
    host.attach(instance.get(), iface);
  }
  // The id under which the other end dials this one, derived from the certificate and therefore
  // fixed by the name given to the crypto object.
  Bytes peerId() { return crypto.peerIdOf(crypto.ownCertificate()); }
  LoopbackHost host{true};
  FlowListener listener;
  TestCrypto crypto;
  RecordingFlows flows;
  tq::SocketAddress address;
  // Declared after the host, listener, crypto and flows it was given pointers to. Members are
  // destroyed in reverse order, so the instance goes while all four still exist.
  std::unique_ptr<RtmfpInstance> instance;
  int iface = 0;
};

// Carries datagrams between two ends (everything sent by one arrives at the
// other from its address) while advancing both clocks together.
struct VPair {
  // The names matter as well as the ports: they end up in the certificates, whose order decides
  // which side responds when both ends open at once.
  VEnd a{"alpha", 1001}, b{"bravo", 1002};
  // Returning true loses the datagram. It filters the way from a to b; datagrams from b to a are
  // delivered whatever it says.
  std::function<bool(const Bytes&)> dropAtoB = [](const Bytes&) { return false; };
  // Exchanges datagrams without moving the clock. An answer caused in one round leaves in the
  // next, so several round trips fit into one step. A round in which neither side sent ends the
  // loop, and the limit of 8 stops two ends that keep answering each other.
  void step() {
    for (int round = 0; round < 8; ++round) {
      a.host.pump();
      b.host.pump();
      // Both outboxes are taken before anything is delivered, so replies wait for the next round.
      // A moved-from container has an unspecified content, hence the explicit clear below.
      auto outA = std::move(a.host.outbox);
      auto outB = std::move(b.host.outbox);
      a.host.outbox.clear();
      b.host.outbox.clear();
      for (auto& d : outA)
        if (!dropAtoB(d.first)) b.instance->onDatagram(d.first.data(), d.first.size(), a.address, b.iface);
      for (auto& d : outB) a.instance->onDatagram(d.first.data(), d.first.size(), b.address, a.iface);
      if (outA.empty() && outB.empty()) break;
    }
  }
  // Moves the clocks first and exchanges afterwards, so run(200) makes 20 steps, the first at 10
  // ms. A time that is no multiple of the tick is rounded up: 25 ms at a tick of 10 takes three
  // steps, 30 ms.
  void run(uint64_t ms, uint64_t tick = 10) {
    for (uint64_t t = 0; t < ms; t += tick) {
      a.host.advance(tick);
      b.host.advance(tick);
      step();
    }
  }
  // Gives the handshake 200 ms of virtual time and returns the session whatever came of it, so
  // callers check the state before relying on it.
  std::shared_ptr<Session> open() {
    auto s = a.instance->openSession(b.peerId(), {b.address});
    run(200);
    return s;
  }
};

TEST(RtmfpInstance, CreationFailsWithAReasonInsteadOfStopping) {
  LoopbackHost host(true);
  FlowListener listener;
  TestCrypto crypto("x"), noKey("x", false), noRandom("x");
  noRandom.failRandom = true;
  // Each of the first five rows spoils one argument and leaves the rest valid, so the reason
  // reported can come from that argument alone.
  struct Case {
    PlatformAdapter* platform;
    FlowListener* listener;
    SessionCrypto* crypto;
    CreateFailure expected;
  } cases[] = {
      {nullptr, &listener, &crypto, CreateFailure::NoPlatform},
      {&host, nullptr, &crypto, CreateFailure::NoListener},
      {&host, &listener, nullptr, CreateFailure::NoCrypto},
      {&host, &listener, &noKey, CreateFailure::NoDefaultKey},
      {&host, &listener, &noRandom, CreateFailure::NoRandom},
      {&host, &listener, &crypto, CreateFailure::None},
  };
  for (const Case& c : cases) {
    CreateFailure why = CreateFailure::None;
    // The flow seam is null in every row. The last row still succeeds, which shows that an
    // instance can be created without one.
    auto instance = RtmfpInstance::create(c.platform, c.listener, c.crypto, nullptr, &why);
    EXPECT_EQ(why, c.expected);
    EXPECT_EQ(instance != nullptr, c.expected == CreateFailure::None);
  }
}

TEST(RtmfpInstance, SettingsTimeoutsAndWriteRequests) {
  VEnd e("x", 1);
  RtmfpInstance& in = *e.instance;
  // Zero does not switch these timers off: it selects 120 s for the acknowledgement timeout and
  // one hour for the keepalive interval.
  in.setAckTimeout(0);
  in.setKeepaliveInterval(0);
  EXPECT_EQ(in.ackTimeout, 120000u);
  EXPECT_EQ(in.keepaliveInterval, 3600000u);
  in.setAckTimeout(45000);
  // A session takes the instance's acknowledgement timeout when it is made, here the 45 s set just
  // above.
  EXPECT_EQ(in.newSession()->ackTimeout, 45000u);
  // The seconds tick is the only timer: due in 1000 ms, then overdue.
  EXPECT_EQ(in.getTimeout(true), 1000u);
  // 1500 ms is 500 ms past the due time. The remaining time is unsigned, so an overdue timer must
  // report 0 and not wrap round to a huge wait.
  e.host.advance(1500);
  EXPECT_EQ(in.getTimeout(true), 0u);
  in.fireTimers();
  // One firing counts one second, although one and a half have passed.
  EXPECT_EQ(in.secondsTick, 1u);
  auto writer = in.handshakePtr();
  // Each refused call has one bad argument of its own: first the 8 with a real interface, then
  // interface 99. The later calls with 3 and a real interface are accepted.
  EXPECT_FALSE(in.requestWrite(writer, 8, e.iface));
  EXPECT_FALSE(in.requestWrite(writer, 0, 99));
  EXPECT_TRUE(in.requestWrite(writer, 3, e.iface));
  EXPECT_TRUE(in.requestWrite(writer, 3, e.iface));
  // Queued once: nothing to send, so one visit empties the queue.
  EXPECT_FALSE(in.onInterfaceWritable(e.iface));
}

TEST(RtmfpInstance, CloseWithoutSessionsPostsTheClosedNoticeOnce) {
  VEnd e("x", 1);
  e.instance->close();
  // A second close is harmless. The notice travels as posted work, so the host sees it after
  // runWork and not during close.
  e.instance->close();
  e.host.runWork();
  EXPECT_TRUE(e.host.closed);
  // A closed instance hands out null instead of a session.
  EXPECT_FALSE(e.instance->newSession());
}

// Abandoning an open session queues its close chunk on the handshake
// queue; the closed notice must still come once that chunk has gone.
TEST(RtmfpInstance, CloseWithAnOpenSessionPostsTheClosedNoticeOnceItsLastChunkWent) {
  VPair p;
  auto s = p.open();
  ASSERT_EQ(s->state, SessionState::Open);
  p.a.instance->close(CloseKind::Abandon);
  // Abandoning drops the session from the count at once, before any datagram has left. The close
  // chunk therefore waits on the handshake queue, which outlives the session.
  EXPECT_EQ(p.a.instance->sessionCount(), 0u);
  EXPECT_FALSE(p.a.instance->handshake().isQueueEmpty());
  p.run(50);
  EXPECT_TRUE(p.a.instance->handshake().isQueueEmpty());
  EXPECT_TRUE(p.a.host.closed);
}

// Checks the writer's size limits, the rollback of a begun chunk and the hiding of the session id
// in the first four bytes of the datagram.
TEST(RtmfpPacketWriter, ChunkLimitsCancelAndScrambledIds) {
  VEnd e("x", 1);
  PacketWriter& w = *std::make_unique<PacketWriter>(*e.instance).release();
  std::unique_ptr<PacketWriter> own(&w);
  w.beginPacket(10, false);
  // The chunk type is one byte on the wire, so 256 is refused even though the packet is still
  // empty.
  EXPECT_FALSE(w.beginChunk(256));
  const uint8_t four[4] = {1, 2, 3, 4};
  ASSERT_TRUE(w.appendRaw(four, 4));
  // A chunk header takes 3 bytes, the type and a two-byte length. After 4 + 3 = 7 raw bytes it
  // just reaches the limit of 10.
  ASSERT_TRUE(w.appendRaw(four, 3));
  EXPECT_TRUE(w.beginChunk(1));  // length 7: 10 fits
  w.beginPacket(10, false);
  ASSERT_TRUE(w.appendRaw(four, 4) && w.appendRaw(four, 4));
  EXPECT_FALSE(w.beginChunk(1));  // length 8: 11 does not
  w.beginPacket(1000, false);
  ASSERT_TRUE(w.appendRaw(four, 2));
  ASSERT_TRUE(w.beginChunk(0x10));
  uint8_t twenty[20] = {};
  ASSERT_TRUE(w.appendToChunk(twenty, 20));
  EXPECT_EQ(w.chunkBodyLength(), 20u);
  // Cancelling takes back the header as well as the body: 2 raw bytes + 3 + 20 = 25 shrinks to 2
  // again.
  EXPECT_TRUE(w.cancelChunk());
  EXPECT_EQ(w.length(), 2u);
  // The id goes out low byte first, each byte XORed with the bytes 4 and 8 places further on.
  // Applying the same XOR in the loop below gives back 1, 2, 3, 4.
  ASSERT_TRUE(w.finishPacket(nullptr, 0x04030201));
  // Every datagram read back names the same id.
  const uint8_t* o = w.output();
  uint8_t id[4];
  for (int i = 0; i < 4; ++i) id[i] = o[i] ^ o[4 + i] ^ o[8 + i];
  EXPECT_EQ(id[0], 1);
  EXPECT_EQ(id[3], 4);
  EXPECT_FALSE(w.finishPacket(nullptr, 1));  // not open
}

// Each kind of bad datagram has its own counter, and the decryption count shows which ones were
// turned away before any cryptographic work was spent on them.
TEST(RtmfpPacketInput, ShortLongUnknownAndCutHeadersAreDropped) {
  VEnd e("x", 1);
  RtmfpInstance& in = *e.instance;
  uint8_t big[8300] = {};
  const uint64_t before = e.crypto.decryptCalls;
  // Fewer than 4 bytes cannot hold the session id, so all four lengths, the empty datagram
  // included, count as short.
  for (size_t n : {0, 1, 2, 3}) in.onDatagram(big, n, e.address, e.iface);
  EXPECT_EQ(in.counters.droppedShort, 4u);
  // Longer than the 4-byte id plus the 8192-byte workspace: no decryption.
  in.onDatagram(big, 8197, e.address, e.iface);
  EXPECT_EQ(in.counters.droppedLong, 1u);
  EXPECT_EQ(e.crypto.decryptCalls, before);
  // Id 77 names no session.
  big[0] = 77;
  // The rest of the buffer is zero, so the XOR leaves 77 ^ 0 ^ 0 = 77 as the id. With the first
  // byte back at 0 the id is 0, which belongs to the handshake.
  in.onDatagram(big, 20, e.address, e.iface);
  EXPECT_EQ(in.counters.droppedUnknownId, 1u);
  EXPECT_EQ(e.crypto.decryptCalls, before);
  // Ids that XOR to zero reach the handshake: this body is not protected.
  big[0] = 0;
  in.onDatagram(big, 20, e.address, e.iface);
  EXPECT_EQ(in.counters.undecryptable, 1u);
}

TEST(RtmfpHandshakeQueue, SendsOnePerTurnCapsAnswersAndFansOut) {
  VEnd e("x", 1);
  RtmfpInstance& in = *e.instance;
  HandshakeSession& hs = in.handshake();
  const uint8_t payload[3] = {1, 2, 3};
  for (int i = 0; i < 3; ++i) hs.enqueueChunk(0x30, payload, 3, nullptr, 0, e.iface, loopAddr(9), 1);
  std::vector<int> answers;
  // Each call sends one datagram. The result is 2 while more is queued, 1 when the last entry has
  // just gone and 0 when there was nothing to send.
  for (int i = 0; i < 4; ++i) answers.push_back(hs.sendOn(e.iface, 1, 3));
  EXPECT_EQ(answers, (std::vector<int>{2, 2, 1, 0}));
  EXPECT_EQ(e.host.outbox.size(), 3u);
  // Answers to strangers stop at 256 queued entries; own chunks still go in.
  for (int i = 0; i < 300; ++i) hs.enqueueChunk(0x70, payload, 3, nullptr, 0, e.iface, loopAddr(9), 1, true);
  EXPECT_EQ(hs.queueSize(), HandshakeSession::kQueueCap);
  EXPECT_EQ(in.counters.handshakeAnswersDropped, 44u);
  // Without the answer mark the cap does not apply, so a chunk this end needs for itself still
  // gets in as entry 257 when strangers have filled the queue.
  EXPECT_TRUE(hs.enqueueChunk(0x4c, nullptr, 0, nullptr, 5, e.iface, loopAddr(9), 0));
  EXPECT_EQ(hs.queueSize(), HandshakeSession::kQueueCap + 1);
  // A negative interface means one copy per interface.
  VEnd f("y", 2);
  // VEnd already added one interface, so this makes two and the single enqueue below yields two
  // entries.
  f.instance->addInterface(2);
  f.instance->handshake().enqueueChunk(0x30, payload, 3, nullptr, 0, -1, loopAddr(9), 1);
  EXPECT_EQ(f.instance->handshake().queueSize(), 2u);
}

TEST(RtmfpSession, RoundTripEstimatorAndRetransmitTimer) {
  VEnd e("x", 1);
  auto s = e.instance->newSession();
  // Samples are taken from the echo of our own 4 ms timestamp.
  struct Sample {
    uint32_t rtt, srtt, variance, rto;
  } table[] = {{100, 100, 50, 501}, {300, 125, 87, 674}};
  for (const Sample& row : table) {
    s->takeRttSample(row.rtt);
    EXPECT_EQ(s->srtt, row.srtt);
    EXPECT_EQ(s->rttVariance, row.variance);
    EXPECT_EQ(s->rto, row.rto);
  }
  // A new address starts the estimator afresh.
  s->setPeerAddress(loopAddr(77));
  s->takeRttSample(40);
  EXPECT_EQ(s->srtt, 40u);
  // Tiny samples keep rto at 250 or more.
  s->takeRttSample(0);
  EXPECT_GE(s->rto, 250u);
}

// A cookie ties a keying request to an address and to a time slot. The ticks used here fit slots
// of 75 s: 149 / 75 = 1, 150 / 75 = 2 and 225 / 75 = 3. The current slot and the one before it are
// accepted.
TEST(RtmfpCookies, SlotsPortsAndForeignTags) {
  VEnd e("x", 1), other("y", 2);
  RtmfpInstance& in = *e.instance;
  const tq::SocketAddress peer = loopAddr(4000);
  const Bytes cert = other.crypto.ownCertificate();
  const Bytes component = {1, 2, 3};
  // Calls the keying handler directly, without building a datagram. The cookie and the sender's
  // address are what varies; the peer's session id stays 7.
  auto keying = [&](const Bytes& cookie, const tq::SocketAddress& from) {
    return in.onInitiatorKeying(cookie.data(), cookie.size(), 7, cookie, cert, component, Bytes{0x58}, from, e.iface);
  };
  in.secondsTick = 149;  // slot 1
  const Bytes cookie = in.makeCookie(peer, 0);
  ASSERT_EQ(cookie.size(), 64u);
  // Recognising a cookie as this instance's own is separate from accepting it. It decides whether
  // a refused request is answered with a cookie change or met with silence.
  EXPECT_TRUE(in.isOwnCookie(cookie.data(), cookie.size()));
  // Another port of the same host: refused, answered with a cookie change.
  const size_t queued = in.handshake().queueSize();
  EXPECT_FALSE(keying(cookie, loopAddr(4001)));
  EXPECT_EQ(in.handshake().queueSize(), queued + 1);
  in.secondsTick = 150;  // slot 2: the cookie is the previous slot's
  EXPECT_TRUE(keying(cookie, peer));
  EXPECT_EQ(in.pendingKeyings(), 1u);
  // An accepted request stays pending until its posted work has run. Then the pending count falls
  // back to 0 and the responder session appears.
  e.host.runWork();  // computes and completes: a responder session opens
  EXPECT_EQ(in.pendingKeyings(), 0u);
  EXPECT_EQ(in.sessionCount(), 1u);
  in.secondsTick = 225;  // slot 3: stale, still ours -> cookie change
  // Measured afresh, because the session that has just opened may have put chunks of its own on
  // the queue.
  const size_t q2 = in.handshake().queueSize();
  EXPECT_FALSE(keying(cookie, loopAddr(4002)));
  EXPECT_EQ(in.handshake().queueSize(), q2 + 1);
  // Another instance's cookie: refused with no answer.
  const Bytes foreign = other.instance->makeCookie(loopAddr(4003), 0);
  EXPECT_FALSE(keying(foreign, loopAddr(4003)));
  EXPECT_EQ(in.handshake().queueSize(), q2 + 1);
  // This member's own certificate is refused.
  const Bytes mine = e.crypto.ownCertificate();
  // Made at the current tick and for the address it is used from, so the certificate is the reason
  // left for the refusal.
  const Bytes fresh = in.makeCookie(loopAddr(4004), 0);
  EXPECT_FALSE(in.onInitiatorKeying(fresh.data(), fresh.size(), 7, fresh, mine, component, Bytes{0x58}, loopAddr(4004),
                                    e.iface));
}

// Keying costs a key computation, so the number of requests waiting for one is bounded. 100
// addresses with 3 session ids each make 300 requests, of which 64 are kept and 236 dropped and
// counted.
TEST(RtmfpCookies, PendingKeyingsAreBoundedPerAddressAndInAll) {
  VEnd e("x", 1), other("y", 2);
  RtmfpInstance& in = *e.instance;
  const Bytes cert = other.crypto.ownCertificate();
  for (uint16_t port = 5000; port < 5100; ++port) {
    const tq::SocketAddress from = loopAddr(port);
    const Bytes cookie = in.makeCookie(from, 0);
    // One cookie serves all three requests from an address. The ids start at 1 because a session
    // id of 0 is refused outright.
    for (uint32_t sid = 1; sid <= 3; ++sid)
      in.onInitiatorKeying(cookie.data(), cookie.size(), sid, cookie, cert, Bytes{1}, Bytes{0x58}, from, e.iface);
  }
  EXPECT_EQ(in.pendingKeyings(), RtmfpInstance::kMaxPendingKeyings);
  EXPECT_EQ(in.counters.keyingsDropped, 300u - 64u);
  e.host.runWork();
  EXPECT_EQ(in.pendingKeyings(), 0u);
  // The dropped requests caused no computation: the count equals the 64 that were pending.
  EXPECT_EQ(e.crypto.responderComputations, 64u);
}

TEST(RtmfpSession, OpensPingsCarriesDataAndClosesBothWays) {
  VPair p;
  auto s = p.open();
  ASSERT_EQ(s->state, SessionState::Open);
  ASSERT_EQ(p.b.instance->sessionCount(), 1u);
  // The shared pointers s and r keep both sessions readable after their instances have dropped
  // them, which the checks at the end of this test depend on.
  auto r = p.b.instance->findSessionForPeer(p.a.peerId());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->state, SessionState::Open);
  EXPECT_EQ(p.a.flows.opened, 2);  // offered when keyed and when open
  // User data both ways.
  p.a.flows.toSend.push_back(Bytes{'h', 'i'});
  p.b.flows.toSend.push_back(Bytes{'y', 'o', '!'});
  // Filling toSend tells the instance nothing. The write request is what makes it visit the
  // session and call writeFlowData.
  p.a.instance->requestWrite(s, 3, p.a.iface);
  p.b.instance->requestWrite(r, 3, p.b.iface);
  p.run(100);
  ASSERT_EQ(p.b.flows.got.size(), 1u);
  EXPECT_EQ(p.b.flows.got[0].data, (Bytes{'h', 'i'}));
  ASSERT_EQ(p.a.flows.got.size(), 1u);
  EXPECT_EQ(p.a.flows.got[0].data, (Bytes{'y', 'o', '!'}));
  EXPECT_GE(p.a.flows.acks + p.b.flows.acks, 1);
  // A keepalive ping is answered and clears pingOutstanding.
  s->sendPing();
  EXPECT_TRUE(s->flags & session_flags::kPingOutstanding);
  p.run(50);
  EXPECT_FALSE(s->flags & session_flags::kPingOutstanding);
  EXPECT_TRUE(s->flags & session_flags::kRttMeasured);
  // The initiator closes near: the responder lingers, the initiator is acknowledged.
  s->close(CloseKind::Near);
  EXPECT_EQ(s->state, SessionState::NearClose);
  p.run(50);
  EXPECT_EQ(s->state, SessionState::Closed);
  // The two ends finish at different times. The side that asked is Closed on the acknowledgement,
  // while the side that was asked lingers, so that it can acknowledge again if its answer was
  // lost.
  EXPECT_EQ(r->state, SessionState::FarCloseLinger);
  EXPECT_EQ(p.a.instance->sessionCount(), 0u);
  p.run(19000, 500);
  EXPECT_EQ(r->state, SessionState::Closed);
  EXPECT_EQ(p.b.instance->sessionCount(), 0u);
}

TEST(RtmfpSession, NearCloseRepeatsRequestsThenGivesUp) {
  VPair p;
  auto s = p.open();
  ASSERT_EQ(s->state, SessionState::Open);
  // From here on the far side hears nothing, so no acknowledgement can come back and the close has
  // to end by its own timer.
  p.dropAtoB = [](const Bytes&) { return true; };
  s->close(CloseKind::Near);
  p.run(20000, 100);
  EXPECT_EQ(s->state, SessionState::NearClose);
  EXPECT_EQ(s->closeRequestsSent, 5u);  // at 0, 5, 10, 15, 20 s
  // Together with the 20 s above this makes 91 s, by which time the session has closed without an
  // acknowledgement.
  p.run(71000, 1000);
  EXPECT_EQ(s->state, SessionState::Closed);
}

TEST(RtmfpSession, HelloBackoffAndTheOpeningLimit) {
  VEnd e("x", 1);
  // Nobody listens at port 7, so the session stays in its hello phase and the retry times can be
  // read off.
  auto s = e.instance->openSession(Bytes{9, 9}, {loopAddr(7)});
  ASSERT_TRUE(s);
  std::vector<uint64_t> sentAt;
  uint64_t t0 = e.host.getCurrentTime();
  for (uint64_t t = 0; t <= 20000; t += 100) {
    // The counter is compared across one pump, which is where a hello leaves. The clock moves
    // afterwards, so the time recorded is the one the hello was sent at.
    const uint32_t before = s->hellosSent;
    e.host.pump();
    if (s->hellosSent != before) sentAt.push_back(e.host.getCurrentTime() - t0);
    e.host.advance(100);
  }
  // The gaps are 1500, 3000, 4500 and 6000 ms, each 1500 longer than the last. A further gap of
  // 7500 would put the next hello at 22500, past the end of the loop.
  EXPECT_EQ(sentAt, (std::vector<uint64_t>{0, 1500, 4500, 9000, 15000}));
  // The loop left the clock at 20100 ms, so this brings it to 115100, where the attempt has been
  // given up and the session removed.
  e.host.advance(95000);
  e.host.pump();
  EXPECT_EQ(s->state, SessionState::OpenFailed);
  EXPECT_EQ(e.instance->sessionCount(), 0u);
}

TEST(RtmfpSession, RedirectAddsAtMost24Candidates) {
  VEnd e("x", 1);
  auto s = e.instance->openSession(Bytes{9}, {loopAddr(7)});
  std::vector<tq::SocketAddress> thirty;
  // The thirty ports are distinct and differ from the starting candidate, so it is the limit that
  // stops the list and not the skipping of duplicates.
  for (uint16_t i = 0; i < 30; ++i) thirty.push_back(loopAddr(uint16_t(2000 + i)));
  s->onRedirect(loopAddr(8), thirty);
  EXPECT_EQ(s->candidates.size(), Session::kMaxCandidates);
  auto empty = e.instance->openSession(Bytes{8}, {});
  // A redirect that lists no address stands for its sender, which becomes the one candidate.
  empty->onRedirect(loopAddr(8), {});
  ASSERT_EQ(empty->candidates.size(), 1u);
  EXPECT_TRUE(empty->candidates[0] == loopAddr(8));
}

// Packets that arrive before the keys are ready are kept for later, 12 at most. The oldest gives
// way, so after 13 packets numbered from 1 the store runs from 2 to 13.
TEST(RtmfpSession, ThirteenthEarlyPacketPushesOutTheFirst) {
  VEnd e("x", 1);
  auto s = e.instance->newSession();
  s->state = SessionState::KeyingSent;
  for (uint8_t i = 1; i <= 13; ++i) {
    const uint8_t raw[20] = {i};
    s->onUndecryptablePacket(loopAddr(1), e.iface, raw, sizeof raw);
  }
  ASSERT_EQ(s->earlyPackets.size(), 12u);
  EXPECT_EQ(s->earlyPackets.front()[0], 2);
  EXPECT_EQ(s->earlyPackets.back()[0], 13);
  s->state = SessionState::Open;
  const uint8_t raw[20] = {99};
  s->onUndecryptablePacket(loopAddr(1), e.iface, raw, sizeof raw);
  EXPECT_EQ(s->earlyPackets.size(), 12u);
}

// Builds a protected session packet for `s` (as its peer would send it).
Bytes mkSessionPacket(VEnd& to, Session& s, uint8_t mode, const Bytes& chunks) {
  uint8_t plain[2048];
  plain[0] = mode;
  std::memcpy(plain + 1, chunks.data(), chunks.size());
  uint8_t out[2100];
  // On entry n is the room left after the 4 id bytes; on return it is the length produced, so the
  // datagram is n + 4 bytes long.
  size_t n = sizeof out - 4;
  EXPECT_TRUE(to.crypto.encryptPacket(s.keyContext(0, 0), plain, chunks.size() + 1, out + 4, &n));
  // The id is written last because it is mixed with the first eight protected bytes. For id
  // 0x04030201 the first byte is 0x01 ^ out[4] ^ out[8].
  for (int i = 0; i < 4; ++i) out[i] = uint8_t(s.localSessionId >> (8 * i)) ^ out[4 + i] ^ out[8 + i];
  return Bytes(out, out + n + 4);
}

// Frames a body as type, two-byte length with the high byte first, and data. A body of 300 bytes
// gets the length bytes 0x01 0x2c.
Bytes mkChunk(uint8_t type, const Bytes& body) {
  Bytes out{type, uint8_t(body.size() >> 8), uint8_t(body.size())};
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// The left side is taken by value and extended, so a chain such as a + b + c leaves its operands
// unchanged.
Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Everything about the responder that a bad datagram must leave alone. The defaulted comparison
// covers each field, so a field added here is checked in every case without further work.
struct SessionSnapshot {
  SessionState state;
  uint16_t flags;
  uint32_t srtt, rto, burst;
  size_t sessions, got, pending;
  uint64_t sent;
  bool registered;
  bool operator==(const SessionSnapshot&) const = default;
};

TEST(RtmfpHostile, DroppedOrAnsweredWithoutChangingTheOpenSession) {
  VPair p;
  auto s = p.open();
  ASSERT_EQ(s->state, SessionState::Open);
  auto r = p.b.instance->findSessionForPeer(p.a.peerId());
  ASSERT_TRUE(r);
  RtmfpInstance& in = *p.b.instance;
  // kRttMeasured is masked out, so a change of that flag alone does not count as a difference. The
  // last field requires both lookups, by address and by peer, to lead to the same session.
  auto snap = [&] {
    return SessionSnapshot{r->state, uint16_t(r->flags & ~session_flags::kRttMeasured), r->srtt, r->rto, r->burstCount,
                    in.sessionCount(), p.b.flows.got.size(), in.pendingKeyings(), p.b.host.sent,
                    in.findSessionByAddress(p.a.address) == r && in.findSessionForPeer(p.a.peerId()) == r};
  };
  const Bytes data = mkChunk(0x10, Bytes{0, 1, 1, 0, 'x'});
  Bytes good = mkSessionPacket(p.b, *r, 1, mkChunk(0x41, Bytes{7}));
  Bytes badChecksum = good;
  badChecksum[10] ^= 1;
  Bytes unknownId = good;
  // Changes the low byte of the id and leaves the protected bytes as they were, so the datagram is
  // sound apart from naming another session.
  unknownId[0] ^= 0x40;
  const Bytes cookie = in.makeCookie(loopAddr(5555), 0);
  Bytes stale = cookie;
  // The flipped bit spoils the cookie, yet it is still recognised as this instance's own, which is
  // why the table below expects an answer to it.
  stale[0] ^= 1;
  // The low two bits of the first plaintext byte are the mode: 1 from the initiator, 2 from the
  // responder, 3 for startup. The session under test is the responder and so accepts 1.
  struct Case {
    const char* name;
    Bytes datagram;
    tq::SocketAddress from;
  } cases[] = {
      {"empty", Bytes{}, p.a.address},
      {"three bytes", Bytes{1, 2, 3}, p.a.address},
      {"8197 bytes", Bytes(8197, 0), p.a.address},
      {"unknown id", unknownId, p.a.address},
      {"bad checksum", badChecksum, p.a.address},
      {"wrong mode (responder's own mark)", mkSessionPacket(p.b, *r, 2, data), p.a.address},
      {"startup packet with data", mkSessionPacket(p.b, *r, 3 | 0, data), p.a.address},
      {"cut chunk header", mkSessionPacket(p.b, *r, 1, Bytes{0x10, 0}), p.a.address},
      {"length past the end", mkSessionPacket(p.b, *r, 1, Bytes{0x10, 0, 40, 0, 1}), p.a.address},
      {"0x11 first", mkSessionPacket(p.b, *r, 1, mkChunk(0x11, Bytes{0, 'x'}) + data), p.a.address},
      {"unknown tags", mkSessionPacket(p.b, *r, 1, mkChunk(0x33, Bytes{1}) + mkChunk(0x99, Bytes{})), p.a.address},
      {"close from another address", mkSessionPacket(p.b, *r, 1, mkChunk(0x0c, Bytes{})), loopAddr(6666)},
      {"close ack from another address", mkSessionPacket(p.b, *r, 1, mkChunk(0x4c, Bytes{})), loopAddr(6666)},
  };
  for (const Case& c : cases) {
    // Taken anew for each case, so a difference is reported under the case that caused it. Posted
    // work runs before the comparison, so a delayed effect would show as well.
    const SessionSnapshot before = snap();
    in.onDatagram(c.datagram.data(), c.datagram.size(), c.from, p.b.iface);
    p.b.host.runWork();
    EXPECT_EQ(snap(), before) << c.name;
  }
  // Handshake chunks at the instance: stale or foreign cookies, own
  // certificate, zero session id.
  const Bytes ownCert = p.b.crypto.ownCertificate();
  // Builds a whole keying datagram: the session id, then cookie, certificate and a one-byte key
  // component, each behind a one-byte length, and a last byte. The single length bytes are enough
  // because the cookie has 64 bytes and the certificates are short.
  auto iikeying = [&](uint32_t sid, const Bytes& ck, const Bytes& cert) {
    Bytes body(4);
    std::memcpy(body.data(), &sid, 4);
    body.push_back(uint8_t(ck.size()));
    body = body + ck;
    body.push_back(uint8_t(cert.size()));
    body = body + cert;
    body = body + Bytes{1, 9, 0x58};
    // 0x0b is startup mode 3 plus 0x08, the flag for a timestamp, whose two bytes follow. The
    // chunks therefore begin at offset 3.
    uint8_t plain[600] = {0x0b, 0, 0};
    const Bytes c = mkChunk(0x38, body);
    std::memcpy(plain + 3, c.data(), c.size());
    uint8_t out[700] = {};
    size_t n = sizeof out - 4;
    p.b.crypto.encryptPacket(nullptr, plain, c.size() + 3, out + 4, &n);
    // No id is mixed in, so the XOR on arrival gives 0 and the datagram goes to the handshake.
    for (int i = 0; i < 4; ++i) out[i] = out[4 + i] ^ out[8 + i];
    return Bytes(out, out + n + 4);
  };
  // Made for the address it will be sent from, but by the other instance. It differs from an
  // acceptable cookie in its maker.
  Bytes foreignCookie = p.a.instance->makeCookie(loopAddr(5555), 0);
  struct KCase {
    const char* name;
    Bytes datagram;
    size_t answers;  // chunks queued in reply
  } kcases[] = {
      {"stale own cookie: cookie change", iikeying(3, stale, p.a.crypto.ownCertificate()), 1},
      {"foreign cookie", iikeying(3, foreignCookie, p.a.crypto.ownCertificate()), 0},
      {"own certificate", iikeying(3, cookie, ownCert), 0},
      {"session id 0", iikeying(0, cookie, p.a.crypto.ownCertificate()), 0},
  };
  for (const KCase& c : kcases) {
    const SessionSnapshot before = snap();
    const size_t q = in.handshake().queueSize();
    in.onDatagram(c.datagram.data(), c.datagram.size(), loopAddr(5555), p.b.iface);
    EXPECT_EQ(in.handshake().queueSize() - q, c.answers) << c.name;
    EXPECT_EQ(in.pendingKeyings(), 0u) << c.name;
    // Empties the queue, so that the reply to one case does not count towards the next.
    while (in.onInterfaceWritable(p.b.iface)) {
    }
    SessionSnapshot after = snap();
    // Draining may have sent a reply, so the send count is evened out and the remaining fields
    // must still match.
    after.sent = before.sent;
    EXPECT_EQ(after, before) << c.name;
  }
  // A close from the right address is obeyed and answered, twice.
  const Bytes close = mkSessionPacket(p.b, *r, 1, mkChunk(0x0c, Bytes{}));
  in.onDatagram(close.data(), close.size(), p.a.address, p.b.iface);
  EXPECT_EQ(r->state, SessionState::FarCloseLinger);
  // Read after the first close. The repeated close must add one more acknowledgement without
  // moving the session on, since the first one may have been lost.
  const size_t q = in.handshake().queueSize();
  in.onDatagram(close.data(), close.size(), p.a.address, p.b.iface);
  EXPECT_EQ(r->state, SessionState::FarCloseLinger);
  EXPECT_EQ(in.handshake().queueSize(), q + 1);
}

// Ping replies are answers: packets full of pings from an open session's
// peer, faster than the queue drains, leave the handshake queue at its cap.
TEST(RtmfpSession, PingRepliesCountAgainstTheQueueCap) {
  VPair p;
  auto s = p.open();
  auto r = p.b.instance->findSessionForPeer(p.a.peerId());
  ASSERT_TRUE(r);
  RtmfpInstance& in = *p.b.instance;
  Bytes pings;
  for (int i = 0; i < 200; ++i) pings = pings + mkChunk(0x01, Bytes{uint8_t(i)});
  // Nothing pumps the host here, so the queue does not drain: 5 packets of 200 pings ask for 1000
  // replies against a cap of 256.
  for (int k = 0; k < 5; ++k) {
    const Bytes d = mkSessionPacket(p.b, *r, 1, pings);
    in.onDatagram(d.data(), d.size(), p.a.address, p.b.iface);
  }
  EXPECT_LE(in.handshake().queueSize(), HandshakeSession::kQueueCap);
  EXPECT_GT(in.counters.handshakeAnswersDropped, 0u);
  // Losing ping replies does not harm the session that caused them.
  EXPECT_EQ(r->state, SessionState::Open);
}

TEST(RtmfpSession, ChunkRulesModesOptionsAndPingReplies) {
  VPair p;
  auto s = p.open();
  auto r = p.b.instance->findSessionForPeer(p.a.peerId());
  ASSERT_TRUE(r);
  RtmfpInstance& in = *p.b.instance;
  auto deliver = [&](const Bytes& d) { in.onDatagram(d.data(), d.size(), p.a.address, p.b.iface); };
  // Option type 5 refuses the flow; 9000 is ignored; a "GR" signature is refused.
  auto withOption = [](uint64_t type, const Bytes& value) {
    Bytes option;
    // A 64-bit value in groups of 7 bits needs at most 10 bytes. 9000 = 70 * 128 + 40 takes two,
    // 0xc6 0x28.
    uint8_t v[10];
    int n = encodeVlu(type, v);
    option.insert(option.end(), v, v + n);
    option = option + value;
    Bytes body{0x80, 2, 1, 0};
    body.push_back(uint8_t(option.size()));
    body = body + option;
    body.push_back(0);
    body.push_back('z');
    return mkChunk(0x10, body);
  };
  struct Case {
    uint64_t type;
    Bytes value;
    int refused;
  } cases[] = {{5, {}, 1}, {9000, {}, 0}, {0, {'G', 'R', 1}, 1}, {0, {'S', 'T'}, 0}};
  // The refusal is counted by difference, because earlier rows have already raised the total. The
  // two rows of type 0 differ in their signature: isGroupSignature above matches G and R, and not
  // S and T.
  for (const Case& c : cases) {
    const int before = p.b.flows.refused;
    deliver(mkSessionPacket(p.b, *r, 1, withOption(c.type, c.value)));
    EXPECT_EQ(p.b.flows.refused - before, c.refused) << c.type;
  }
  // A 0x11 first ends the packet; an acknowledgement before it still counts.
  const int acks = p.b.flows.acks;
  const size_t got = p.b.flows.got.size();
  // The 0x11 chunk has no 0x10 before it in this packet, so there is no flow and sequence for it
  // to continue.
  deliver(mkSessionPacket(p.b, *r, 1, mkChunk(0x51, Bytes{1, 8, 0}) + mkChunk(0x11, Bytes{0, 'x'})));
  EXPECT_EQ(p.b.flows.acks, acks + 1);
  EXPECT_EQ(p.b.flows.got.size(), got);
  // 0x10 then 0x11: the second continues the flow with sequence + 1.
  deliver(mkSessionPacket(p.b, *r, 1, mkChunk(0x10, Bytes{0, 3, 10, 0, 'a'}) + mkChunk(0x11, Bytes{0, 'b'})));
  ASSERT_EQ(p.b.flows.got.size(), got + 2);
  EXPECT_EQ(p.b.flows.got.back().flow, 3u);
  EXPECT_EQ(p.b.flows.got.back().sequence, 11u);
  // A ping reply starting with a byte other than 0 only clears the ping flags.
  r->flags |= session_flags::kPingOutstanding | session_flags::kAwaitingResponse;
  const tq::SocketAddress peer = r->peerAddress;
  deliver(mkSessionPacket(p.b, *r, 1, mkChunk(0x41, Bytes{5, 1, 2})));
  EXPECT_FALSE(r->flags & (session_flags::kPingOutstanding | session_flags::kAwaitingResponse));
  EXPECT_TRUE(r->peerAddress == peer);
  // Two packets with data in a row set ackNow at once.
  r->flags &= uint16_t(~(session_flags::kAckNow | session_flags::kDataSinceAck));
  p.b.flows.got.clear();
  deliver(mkSessionPacket(p.b, *r, 1, mkChunk(0x10, Bytes{0, 4, 1, 0, 'a'})));
  EXPECT_TRUE(r->flags & session_flags::kDataSinceAck);
}

TEST(RtmfpSession, SecondCookieChangeIsIgnored) {
  VPair p;
  // Keep the responder from completing: drop its keying answers.
  auto s = p.a.instance->openSession(p.b.peerId(), {p.b.address});
  p.dropAtoB = [](const Bytes&) { return false; };
  // Done by hand and not with run, because one step carries up to 8 rounds and would finish the
  // handshake. Here each turn crosses once in each direction and then runs the initiator's posted
  // work, and the loop stops as soon as KeyingSent is seen.
  for (int i = 0; i < 20 && s->state != SessionState::KeyingSent; ++i) {
    p.a.host.advance(1);
    p.a.host.pump();
    auto out = std::move(p.a.host.outbox);
    p.a.host.outbox.clear();
    for (auto& d : out) p.b.instance->onDatagram(d.first.data(), d.first.size(), p.a.address, p.b.iface);
    p.b.host.pump();
    auto back = std::move(p.b.host.outbox);
    p.b.host.outbox.clear();
    for (auto& d : back) p.a.instance->onDatagram(d.first.data(), d.first.size(), p.b.address, p.a.iface);
    p.a.host.runWork();
  }
  ASSERT_EQ(s->state, SessionState::KeyingSent);
  // Sends the initiator a cookie change under the default key, as the session has no keys of its
  // own yet, but addressed to its session id. The marker differs between the two calls, so a
  // second change that was accepted would alter the keying message.
  auto cookieChange = [&](uint8_t marker) {
    Bytes body{2, 1, 1, marker, marker};
    uint8_t plain[64] = {0x0b, 0, 0};
    const Bytes c = mkChunk(0x79, body);
    std::memcpy(plain + 3, c.data(), c.size());
    uint8_t out[100] = {};
    size_t n = sizeof out - 4;
    p.a.crypto.encryptPacket(nullptr, plain, c.size() + 3, out + 4, &n);
    for (int i = 0; i < 4; ++i) out[i] = uint8_t(s->localSessionId >> (8 * i)) ^ out[4 + i] ^ out[8 + i];
    p.a.instance->onDatagram(out, n + 4, p.b.address, p.a.iface);
    p.a.host.runWork();
  };
  cookieChange(1);
  EXPECT_FALSE(s->flags & session_flags::kCookieChangeAllowed);
  const Bytes first = s->keyingMessage;
  // Guards the last comparison, which would also hold between two empty messages.
  ASSERT_FALSE(first.empty());
  cookieChange(2);
  EXPECT_EQ(s->keyingMessage, first);
}

// Two instances on their own UDP sockets on 127.0.0.1, through the relay.
TEST(RtmfpEndToEnd, ThroughALossyRelayOnLoopback) {
  struct RealEnd {
    explicit RealEnd(const char* name) : crypto(name) {
      // A gtest ASSERT cannot be used in a constructor, so a socket that fails to open is reported
      // here and the test goes on.
      EXPECT_TRUE(host.openSocket());
      CreateFailure why;
      instance = RtmfpInstance::create(&host, &listener, &crypto, &flows, &why);
      iface = instance->addInterface(1);
      host.attach(instance.get(), iface);
    }
    LoopbackHost host{false};
    FlowListener listener;
    TestCrypto crypto;
    RecordingFlows flows;
    std::unique_ptr<RtmfpInstance> instance;
    int iface = 0;
  } a("alpha"), b("bravo");
  RelaySettings settings;
  // A fixed seed gives the relay the same random sequence in each run, though timing on real
  // sockets still varies.
  settings.seed = 7;
  settings.drop = 0.10;
  settings.reorderWindow = 4;
  settings.duplicate = 0.02;
  settings.corrupt = 0.02;
  settings.truncate = 0.01;
  LossyRelay relay(settings);
  ASSERT_TRUE(relay.open(b.host.address()));
  // One start time serves opening, transfer and closing, so the 10 s limit covers all three phases
  // together.
  const auto start = std::chrono::steady_clock::now();
  auto elapsed = [&] { return std::chrono::steady_clock::now() - start; };
  // The relay is pumped after each host, so what either one has just sent can move on within the
  // same call.
  auto pump = [&] {
    a.host.pump();
    relay.pump();
    b.host.pump();
    relay.pump();
  };
  // The initiator dials the relay's near side but asks for b by its peer id, so it is b that has
  // to answer.
  auto s = a.instance->openSession(b.crypto.peerIdOf(b.crypto.ownCertificate()), {relay.nearAddress()});
  ASSERT_TRUE(s);
  std::shared_ptr<Session> r;
  while (elapsed() < std::chrono::seconds(10) && (s->state != SessionState::Open || !r)) {
    pump();
    r = b.instance->findSessionForPeer(a.crypto.peerIdOf(a.crypto.ownCertificate()));
    // The responder may exist before it is open. Dropping the pointer until then keeps the loop
    // going until both ends are ready.
    if (r && r->state != SessionState::Open) r.reset();
  }
  ASSERT_EQ(s->state, SessionState::Open);
  ASSERT_TRUE(r);
  // Pings with payloads, retried until answered; data both ways, resent until seen.
  std::vector<Bytes> ab, ba;
  for (uint8_t i = 0; i < 40; ++i) {
    ab.push_back(Bytes{'a', '>', 'b', i, uint8_t(i * 3)});
    ba.push_back(Bytes(size_t(100 + i * 20), uint8_t(i)));
  }
  auto has = [](RecordingFlows& f, const Bytes& d) {
    for (auto& g : f.got)
      if (g.data == d) return true;
    return false;
  };
  // Compares by content, so duplicates do no harm. A message sent again gets a new sequence number
  // and may well be recorded twice.
  auto missing = [&](RecordingFlows& f, const std::vector<Bytes>& all) {
    std::vector<Bytes> out;
    for (auto& d : all)
      if (!has(f, d)) out.push_back(d);
    return out;
  };
  int pingsAnswered = 0;
  // Set one second back, so that the first pass sends at once instead of waiting for the 30 ms
  // interval.
  auto lastTry = elapsed() - std::chrono::seconds(1);
  while (elapsed() < std::chrono::seconds(10) &&
         (!missing(b.flows, ab).empty() || !missing(a.flows, ba).empty() || pingsAnswered < 10)) {
    // A cleared flag after a ping was sent means that it was answered. Resetting pingsSent keeps
    // the same answer from being counted again on the next turn.
    if (!(s->flags & session_flags::kPingOutstanding) && s->pingsSent > 0) {
      ++pingsAnswered;
      s->pingsSent = 0;
    }
    if (elapsed() - lastTry > std::chrono::milliseconds(30)) {
      lastTry = elapsed();
      for (auto& d : missing(b.flows, ab)) a.flows.toSend.push_back(d);
      for (auto& d : missing(a.flows, ba)) b.flows.toSend.push_back(d);
      a.instance->requestWrite(s, 3, a.iface);
      b.instance->requestWrite(r, 3, b.iface);
      if (pingsAnswered < 10) {
        const uint8_t payload[5] = {'p', 'i', 'n', 'g', uint8_t(pingsAnswered)};
        // The chunk is sent directly in order to carry its own payload, so the count and flag that
        // the check above reads are set by hand. A lost ping is simply replaced at the next
        // interval.
        s->sendChunk(0x01, payload, sizeof payload);
        s->pingsSent = 1;
        s->flags |= session_flags::kPingOutstanding;
      }
    }
    pump();
  }
  EXPECT_TRUE(missing(b.flows, ab).empty());
  EXPECT_TRUE(missing(a.flows, ba).empty());
  EXPECT_GE(pingsAnswered, 10);
  // Nothing arrives that was not sent (corrupted datagrams fail their check).
  for (auto& g : b.flows.got) EXPECT_TRUE(has(b.flows, g.data) && g.data.size() == 5 && g.data[0] == 'a');
  // One side closes: its close requests repeat until the far side's
  // acknowledgement closes it. The far side, told by the request, lingers
  // 19 s so that it can still acknowledge repeated requests (that timer is
  // checked on the virtual clock elsewhere). Once the near side is Closed the
  // far side ends its own end, which takes it from the linger to Closed at
  // once, so both ends reach Closed well inside 10 s of wall time.
  s->close(CloseKind::Near);
  // The linger is passing, as the loop itself ends it, so it has to be noted while it lasts.
  bool farLingered = false;
  while (elapsed() < std::chrono::seconds(10) &&
         (s->state != SessionState::Closed || r->state != SessionState::Closed)) {
    pump();
    if (r->state == SessionState::FarCloseLinger) farLingered = true;
    if (s->state == SessionState::Closed && r->state == SessionState::FarCloseLinger)
      r->close(CloseKind::Abandon);
  }
  EXPECT_TRUE(farLingered);  // closed by the request, not by a timeout
  EXPECT_EQ(s->state, SessionState::Closed);
  EXPECT_EQ(r->state, SessionState::Closed);
  EXPECT_LT(elapsed(), std::chrono::seconds(10));
  // Makes sure that the relay did interfere; otherwise the test would show nothing about loss.
  EXPECT_GT(relay.dropped + relay.corrupted, 0u);
}

}  // namespace
}  // namespace tq::rtmfp

namespace tq::rtmfp {
namespace {

TEST(RtmfpSession, GlareLeavesOneSessionWithTheGreaterCertificateResponding) {
  VPair p;  // "cert:alpha" < "cert:bravo": bravo keeps the responder role
  auto fromA = p.a.instance->openSession(p.b.peerId(), {p.b.address});
  auto fromB = p.b.instance->openSession(p.a.peerId(), {p.a.address});
  ASSERT_TRUE(fromA && fromB);
  p.run(500);
  EXPECT_EQ(fromA->state, SessionState::Open);
  EXPECT_TRUE(fromA->flags & session_flags::kInitiator);
  // The attempt by b gives way, and b serves a as responder through a separate session, which the
  // lookup below finds.
  EXPECT_EQ(fromB->state, SessionState::OpenFailed);
  auto responder = p.b.instance->findSessionForPeer(p.a.peerId());
  ASSERT_TRUE(responder);
  EXPECT_EQ(responder->state, SessionState::Open);
  EXPECT_FALSE(responder->flags & session_flags::kInitiator);
  EXPECT_EQ(p.a.instance->sessionCount(), 1u);
  EXPECT_EQ(p.b.instance->sessionCount(), 1u);
}

}  // namespace
}  // namespace tq::rtmfp

namespace tq::rtmfp {
namespace {

TEST(RtmfpInstance, AnHourWithoutOutputProbesTheOldestSessionFirst) {
  VEnd e("x", 1), other("y", 2);
  RtmfpInstance& in = *e.instance;
  // With an interval of 10 hours, a ping seen within the first hour must come from the probe.
  in.setKeepaliveInterval(10 * 3600000);  // keepalives stay out of the way
  const Bytes cert = other.crypto.ownCertificate();
  // The port doubles as the peer's session id, which keeps the two requests distinct although they
  // share one certificate.
  for (uint16_t port : {6001, 6002}) {
    const Bytes cookie = in.makeCookie(loopAddr(port), 0);
    ASSERT_TRUE(in.onInitiatorKeying(cookie.data(), cookie.size(), port, cookie, cert, Bytes{1}, Bytes{0x58},
                                     loopAddr(port), e.iface));
    e.host.runWork();
  }
  // The names follow the receive times set below, not the order of opening: 6002 was opened
  // second. The probe must therefore go by lastReceiveTime.
  auto older = in.findSessionByAddress(loopAddr(6002));
  auto newer = in.findSessionByAddress(loopAddr(6001));
  ASSERT_TRUE(older && newer && older != newer);
  older->lastReceiveTime = 10;
  newer->lastReceiveTime = 20;
  older->retainForFlow();  // used, so the idle check keeps them
  newer->retainForFlow();
  e.host.pump();  // the responder keyings go out: the last output
  // Stops one second short of the hour since the last output, where no probe is due yet. The next
  // 1000 ms complete it.
  e.host.advance(3600000 - 1000);
  e.host.pump();
  EXPECT_EQ(older->pingsSent + newer->pingsSent, 0u);
  e.host.advance(1000);
  e.host.pump();
  EXPECT_EQ(older->pingsSent, 1u);
  EXPECT_EQ(newer->pingsSent, 0u);
  // The sessions are probed one at a time, the second one after 5 s more.
  e.host.advance(5000);
  e.host.pump();
  EXPECT_EQ(newer->pingsSent, 1u);
}

}  // namespace
}  // namespace tq::rtmfp

namespace tq::rtmfp {
namespace {

TEST(RtmfpSession, AddressCheckRepliesMustBeFreshUnrepeatedAndForTheAddress) {
  VEnd e("x", 1);
  auto s = e.instance->newSession();
  const tq::SocketAddress probed = loopAddr(7100);
  // Set before the check is sent, because the age of a reply is reckoned from this tick.
  e.instance->secondsTick = 140;
  ASSERT_TRUE(s->sendAddressCheck(probed, e.iface));
  e.host.pump();
  ASSERT_EQ(e.host.outbox.size(), 1u);
  const Bytes& d = e.host.outbox[0].first;
  uint8_t plain[256];
  size_t n = sizeof plain;
  ASSERT_TRUE(e.crypto.decryptPacket(nullptr, d.data() + 4, d.size() - 4, plain, &n));
  // Skips the flags byte and the optional timestamp and echo, 2 bytes each, so the first chunk
  // starts at offset 1, 3 or 5.
  size_t p = 1 + ((plain[0] & 0x08) ? 2 : 0) + ((plain[0] & 0x04) ? 2 : 0);
  ASSERT_EQ(plain[p], 0x01);
  const size_t length = size_t(plain[p + 1]) << 8 | plain[p + 2];
  ASSERT_EQ(length, 41u);
  // A genuine reply repeats this body unchanged, so it can be fed back directly.
  const uint8_t* body = plain + p + 3;
  // The order of the rows matters. The first two refusals must not use up the counter, or the
  // third row would fail, and the fourth is refused because the third was accepted.
  struct Case {
    uint64_t tick;
    tq::SocketAddress from;
    bool accepted;
  } cases[] = {
      {300, probed, false},          // 160 s old
      {272, loopAddr(7101), false},  // another address
      {272, probed, true},           // 132 s old: still fresh
      {272, probed, false},          // the same counter again
  };
  for (const Case& c : cases) {
    e.instance->secondsTick = c.tick;
    EXPECT_EQ(s->checkAddressReply(body, length, c.from), c.accepted) << c.tick;
  }
  EXPECT_FALSE(s->checkAddressReply(body, length - 1, probed));
}

}  // namespace
}  // namespace tq::rtmfp

namespace tq::rtmfp {
namespace {

TEST(RtmfpSession, HeaderTimestampsAndEchoes) {
  VEnd e("x", 1);
  auto s = e.instance->newSession();
  PacketWriter w(*e.instance);
  // Starts a new packet each time but keeps the session, which remembers the last timestamp it
  // sent. A call can therefore turn out differently from the one before it.
  auto flagsOfNext = [&] {
    w.beginPacket(100, false);
    s->finishHeader(w, true);
    return w.headerFlags;
  };
  EXPECT_TRUE(flagsOfNext() & 0x08);
  EXPECT_FALSE(flagsOfNext() & 0x08);  // the same 4 ms tick
  e.host.advance(4);
  EXPECT_TRUE(flagsOfNext() & 0x08);
  // An echo only while the peer's timestamp is younger than 32 s.
  s->peerTimestamp = 100;
  s->peerTimestampTime = e.host.getCurrentTime();
  e.host.advance(8);
  EXPECT_TRUE(flagsOfNext() & 0x04);
  // The echo includes the time the value was held: 8 ms are two ticks of 4 ms, so 100 becomes 102.
  EXPECT_EQ(w.timestampEcho, 102);
  s->peerTimestampTime = e.host.getCurrentTime() - 40000;
  e.host.advance(4);
  EXPECT_FALSE(flagsOfNext() & 0x04);
  // The low two bits hold the mode. A session made by newSession has not dialled anyone and so
  // marks its packets as responder.
  EXPECT_EQ(flagsOfNext() & 3, 2);  // mode: responder
}

TEST(RtmfpSession, SixUnacknowledgedDataPacketsHoldFurtherData) {
  VPair p;
  auto s = p.open();
  ASSERT_EQ(s->state, SessionState::Open);
  auto r = p.b.instance->findSessionForPeer(p.a.peerId());
  // Data still leaves the sender but is not acknowledged, so the burst count climbs to its limit:
  // 6 of the 10 entries go and 4 stay.
  p.dropAtoB = [](const Bytes&) { return true; };
  for (uint8_t i = 0; i < 10; ++i) p.a.flows.toSend.push_back(Bytes{i});
  p.a.instance->requestWrite(s, 3, p.a.iface);
  p.run(20);
  EXPECT_EQ(s->burstCount, 6u);
  EXPECT_EQ(p.a.flows.toSend.size(), 4u);
  // A ping from the peer carries no acknowledgement: still held.
  r->sendPing();
  p.a.instance->requestWrite(s, 3, p.a.iface);
  p.run(20);
  EXPECT_EQ(p.a.flows.toSend.size(), 4u);
  // The retransmission timeout releases it.
  p.run(s->rto + 20);
  // The 4 entries left are fewer than the 6 allowed, so they all go in this one burst.
  p.a.instance->requestWrite(s, 3, p.a.iface);
  p.run(20);
  EXPECT_EQ(p.a.flows.toSend.size(), 0u);
}

}  // namespace
}  // namespace tq::rtmfp

namespace tq::rtmfp {
namespace {

// Wraps chunks as a startup packet under the default key with id 0. The three header bytes are
// 0x0b, startup mode with a timestamp, and the timestamp itself, which leaves 2045 bytes for
// chunks.
Bytes startupPacket(VEnd& e, const Bytes& chunks) {
  uint8_t plain[2048] = {0x0b, 0, 1};
  std::memcpy(plain + 3, chunks.data(), chunks.size());
  uint8_t out[2100] = {};
  size_t n = sizeof out - 4;
  EXPECT_TRUE(e.crypto.encryptPacket(nullptr, plain, chunks.size() + 3, out + 4, &n));
  for (int i = 0; i < 4; ++i) out[i] = out[4 + i] ^ out[8 + i];
  return Bytes(out, out + n + 4);
}

TEST(RtmfpHandshakeChunks, RedirectsAndAMalformedChunkEndingTheWalk) {
  VEnd e("x", 1);
  RtmfpInstance& in = *e.instance;
  auto s = in.openSession(Bytes{7}, {loopAddr(10)});
  ASSERT_EQ(s->candidates.size(), 1u);
  auto deliver = [&](const Bytes& chunks) {
    const Bytes d = startupPacket(e, chunks);
    in.onDatagram(d.data(), d.size(), loopAddr(20), e.iface);
  };
  // A redirect names the attempt it belongs to by the session's tag, sent behind a length byte.
  Bytes tagged{uint8_t(s->tag.size())};
  tagged = tagged + s->tag;
  // A zero byte, the four address bytes, then the port with the high byte first: 0x1f * 256 + 0x90
  // = 7936 + 144 = 8080.
  const Bytes entry{0x00, 127, 0, 0, 1, 0x1f, 0x90};  // 127.0.0.1:8080
  // The last entry cut short: the whole redirect is refused.
  deliver(mkChunk(0x71, tagged + entry + Bytes{0x00, 127, 0}));
  EXPECT_EQ(s->candidates.size(), 1u);
  deliver(mkChunk(0x71, tagged + entry));
  ASSERT_EQ(s->candidates.size(), 2u);
  EXPECT_TRUE(s->candidates[1] == loopAddr(8080));
  // Only the tag: the redirect's own source is tried.
  deliver(mkChunk(0x71, tagged));
  ASSERT_EQ(s->candidates.size(), 3u);
  EXPECT_TRUE(s->candidates[2] == loopAddr(20));
  // A hello for this end, a malformed responder hello, another hello: one answer.
  const Bytes me = e.crypto.peerIdOf(e.crypto.ownCertificate());
  Bytes hello{uint8_t(me.size())};
  hello = hello + me + Bytes{1, 2, 3, 4};
  const size_t queued = in.handshake().queueSize();
  // The 0x70 chunk claims 40 bytes and has one. The walk ends there, so the answer to the first
  // hello stands and the second hello is not reached.
  deliver(mkChunk(0x30, hello) + mkChunk(0x70, Bytes{40, 1}) + mkChunk(0x30, hello));
  EXPECT_EQ(in.handshake().queueSize(), queued + 1);
  // Packets for session 0 that are not startup packets are ignored.
  uint8_t plain[64] = {0x09, 0, 1};
  const Bytes c = mkChunk(0x30, hello);
  std::memcpy(plain + 3, c.data(), c.size());
  uint8_t out[128] = {};
  size_t n = sizeof out - 4;
  e.crypto.encryptPacket(nullptr, plain, c.size() + 3, out + 4, &n);
  for (int i = 0; i < 4; ++i) out[i] = out[4 + i] ^ out[8 + i];
  in.onDatagram(out, n + 4, loopAddr(20), e.iface);
  EXPECT_EQ(in.handshake().queueSize(), queued + 1);
}

}  // namespace
}  // namespace tq::rtmfp

namespace tq::rtmfp {
namespace {

TEST(RtmfpSession, KeepalivePingAfterTheIntervalWithoutSending) {
  VPair p;
  p.a.instance->setKeepaliveInterval(20000);
  auto s = p.open();
  ASSERT_EQ(s->state, SessionState::Open);
  const uint32_t before = s->pingsSent;
  // One second short of the 20 s interval there must be no ping yet.
  p.run(19000, 500);
  EXPECT_EQ(s->pingsSent, before);
  // Brings the quiet time to 25 s, past the interval but short of a second one, so exactly one
  // ping is due and there is time left for its answer.
  p.run(6000, 500);
  EXPECT_EQ(s->pingsSent, before + 1);
  EXPECT_FALSE(s->flags & session_flags::kPingOutstanding);  // answered
}

}  // namespace
}  // namespace tq::rtmfp
