// Sessions keyed by the library's crypto adapter (static-key form, HMAC
// trailers and sequence numbers negotiated) on the virtual clock: the opening,
// and the protection checks of a live session against damaged and replayed
// datagrams.
#include <gtest/gtest.h>

#include "net/rtmfp/session/crypto_bridge.h"
#include "net/rtmfp/session/instance.h"
#include "net/rtmfp/session/testing/loopback_host.h"

namespace tq::rtmfp {
namespace {

const uint8_t kSessionTestKey[16] = {'s', 'e', 's', 's', 'i', 'o', 'n', '-', 't', 'e', 's', 't', 'k', 'e', 'y', '!'};

tq::SocketAddress adapterLocal(uint16_t port) {
  const uint8_t b[4] = {127, 0, 0, 1};
  return addressFromParts(b, 4, port);
}

CryptoAdapter* protectedAdapter() {
  CryptoAdapterOptions options;
  options.defaultPacketKey = kSessionTestKey;
  CryptoAdapter* adapter = CryptoAdapter::create(options, nullptr);
  if (adapter) {
    adapter->sendHmacMode = 1;
    adapter->recvHmacPolicy = 2;
    adapter->sendSequenceMode = 1;
    adapter->recvSequencePolicy = 2;
  }
  return adapter;
}

struct AdapterEnd {
  explicit AdapterEnd(uint16_t port) : adapter(protectedAdapter()), bridge(adapter), address(adapterLocal(port)) {
    RefObject::releaseIfAny(adapter);
    host.keepOutbox = true;
    CreateFailure why;
    instance = RtmfpInstance::create(&host, &listener, &bridge, nullptr, &why);
    if (instance) {
      iface = instance->addInterface(1);
      host.attach(instance.get(), iface);
    }
  }
  Bytes peerId() { return bridge.peerIdOf(bridge.ownCertificate()); }
  CryptoAdapter* adapter;
  CryptoAdapterBridge bridge;
  LoopbackHost host{true};
  FlowListener listener;
  tq::SocketAddress address;
  std::unique_ptr<RtmfpInstance> instance;
  int iface = 0;
};

struct AdapterPair {
  AdapterEnd a{3001}, b{3002};
  std::vector<Bytes> fromA;  // every datagram A sent, in order
  void run(uint64_t ms) {
    for (uint64_t t = 0; t < ms; t += 10) {
      a.host.advance(10);
      b.host.advance(10);
      for (int round = 0; round < 8; ++round) {
        a.host.pump();
        b.host.pump();
        auto outA = std::move(a.host.outbox);
        auto outB = std::move(b.host.outbox);
        a.host.outbox.clear();
        b.host.outbox.clear();
        for (auto& d : outA) {
          fromA.push_back(d.first);
          b.instance->onDatagram(d.first.data(), d.first.size(), a.address, b.iface);
        }
        for (auto& d : outB) a.instance->onDatagram(d.first.data(), d.first.size(), b.address, a.iface);
        if (outA.empty() && outB.empty()) break;
      }
    }
  }
};

TEST(RtmfpAdapterSession, OpensWithTheAdaptersKeysAndRefusesDamage) {
  AdapterPair p;
  ASSERT_TRUE(p.a.instance && p.b.instance);
  auto s = p.a.instance->openSession(p.b.peerId(), {p.b.address});
  ASSERT_TRUE(s);
  p.run(500);
  ASSERT_EQ(s->state, SessionState::Open);
  auto r = p.b.instance->findSessionForPeer(p.a.peerId());
  ASSERT_TRUE(r);
  ASSERT_EQ(r->state, SessionState::Open);
  // A ping from A, captured as sent: a session packet with an HMAC trailer.
  p.fromA.clear();
  s->sendPing();
  p.run(50);
  EXPECT_FALSE(s->flags & session_flags::kPingOutstanding);
  ASSERT_FALSE(p.fromA.empty());
  const Bytes ping = p.fromA.front();
  RtmfpInstance& in = *p.b.instance;
  const uint64_t answered = p.b.host.sent;
  // Replayed: its sequence number is in the window already.
  in.onDatagram(ping.data(), ping.size(), p.a.address, p.b.iface);
  p.b.host.pump();
  EXPECT_EQ(p.b.host.sent, answered) << "replay answered";
  // Every trailer byte wrong in turn (the adapter's trailer is 10 bytes).
  for (size_t i = 1; i <= 10; ++i) {
    Bytes bad = ping;
    bad[bad.size() - i] ^= 0x01;
    in.onDatagram(bad.data(), bad.size(), p.a.address, p.b.iface);
  }
  p.b.host.pump();
  EXPECT_EQ(p.b.host.sent, answered);
  EXPECT_EQ(r->state, SessionState::Open);
  // A fresh ping still gets through (the window moved only for good packets).
  s->sendPing();
  p.run(50);
  EXPECT_FALSE(s->flags & session_flags::kPingOutstanding);
  // Closing from A reaches both.
  s->close(CloseKind::Near);
  p.run(100);
  EXPECT_EQ(s->state, SessionState::Closed);
  EXPECT_EQ(r->state, SessionState::FarCloseLinger);
}

TEST(RtmfpAdapterSession, TheInitiatorRefusesAResponderThatIsNotThePeerAsked) {
  AdapterPair p;
  AdapterEnd c(3003);
  // A asks for C's id at B's address: B answers hellos for its own id only,
  // and an answer with B's certificate would not be C's.
  auto s = p.a.instance->openSession(c.peerId(), {p.b.address});
  ASSERT_TRUE(s);
  p.run(3000);
  EXPECT_EQ(s->state, SessionState::HelloSent);
  EXPECT_EQ(p.b.instance->sessionCount(), 0u);
  // B's own certificate presented for C's id is ignored by the opening.
  s->onResponderHello(Bytes(64, 1), p.b.bridge.ownCertificate(), p.b.address, p.a.iface);
  p.a.host.runWork();
  EXPECT_EQ(s->state, SessionState::HelloSent);
}

}  // namespace
}  // namespace tq::rtmfp
