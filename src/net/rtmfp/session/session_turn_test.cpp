// End to end through a TURN server (opening, pings, user data both ways,
// close): the initiator's interface is a relay
// (its datagrams leave in Send indications, the responder's arrive in Data
// indications), the responder a plain UDP socket; both on 127.0.0.1, with
// coturn's turnserver started here without authentication and ended by pid.
// Skipped with a message when turnserver is absent.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "net/rtmfp/session/crypto_adapter.h"
#include "net/rtmfp/session/instance.h"
#include "net/rtmfp/session/testing/loopback_host.h"
#include "net/rtmfp/session/testing/turn_server.h"
#include "net/rtmfp/session/test_crypto.h"
#include "net/rtmfp/session/turn_client.h"
#include "net/rtmfp/support/timer_list.h"

namespace tq::rtmfp {
namespace {

const uint8_t kRelayTestKey[16] = {'r', 'e', 'l', 'a', 'y', '-', 's', 'e', 's', 's', 'i', 'o', 'n', 'k', 'e', 'y'};

// Port 0 leaves the choice to the system at bind, which is how the test finds a port for the
// server.
tq::SocketAddress relayLocal(uint16_t port) {
  const uint8_t b[4] = {127, 0, 0, 1};
  return addressFromParts(b, 4, port);
}

// Gives the TURN client's timers the host's own clock, so retries, refreshes and timeouts run on
// the same milliseconds as the session. The host is held by reference and must outlive the list.
class RelayTimers : public TimerList {
 public:
  explicit RelayTimers(PlatformAdapter& host) : host_(host) {}
  uint64_t now() override { return host_.getCurrentTime(); }

 private:
  PlatformAdapter& host_;
};

// A host whose interface is the TURN client's relayed address.
class TurnHost : public LoopbackHost {
 public:
  class Listener : public TurnListener {
   public:
    explicit Listener(TurnHost& host) : host_(host) {}
    // For relayed data, source is the peer named in the Data indication, so the instance sees B's
    // address and not the server's.
    void onDatagramReceived(TurnClient*, void*, const uint8_t* bytes, size_t length, const sockaddr* source,
                            size_t sourceLength, void*) override {
      tq::SocketAddress from;
      from.setRaw(source, int(sourceLength));
      host_.instance()->onDatagram(bytes, length, from, host_.interfaceId());
    }
    // Uses sendRaw because the bytes are already a TURN message: TurnHost::sendDatagram would hand
    // them to client->sendTo, which would wrap them and call back here without end.
    void sendToServer(TurnClient*, void*, const uint8_t* bytes, size_t length, const sockaddr* server,
                      size_t serverLength) override {
      tq::SocketAddress to;
      to.setRaw(server, int(serverLength));
      host_.sendRaw(bytes, length, to);
    }

   private:
    TurnHost& host_;
  };

  TurnHost() : LoopbackHost(false), timers(new RelayTimers(*this)), listener(new Listener(*this)) {
    CryptoAdapterOptions options;
    options.defaultPacketKey = kRelayTestKey;
    adapter = CryptoAdapter::create(options, nullptr);
    client = TurnClient::create(timers, adapter, listener, nullptr);
  }
  // close comes first: for a live allocation it sends a last Refresh through the listener and the
  // base's socket, both of which still exist here. The releases then give up the host's own
  // references, separate from the ones the client took.
  ~TurnHost() override {
    if (client) {
      client->close();
      RefObject::release(client);
    }
    RefObject::releaseIfAny(adapter);
    RefObject::release(listener);
    RefObject::release(timers);
  }
  void deliver(const uint8_t* bytes, size_t length, const tq::SocketAddress& from) override {
    client->receive(bytes, length, from.raw(), size_t(from.length()), nullptr);
  }
  // Counts the attempt even if the client refuses it: before the allocation exists sendTo returns
  // false and the datagram is lost, as it might be on any UDP path.
  void sendDatagram(const uint8_t* bytes, size_t length, const tq::SocketAddress& to, int) override {
    ++sent;
    client->sendTo(bytes, length, to.raw());
  }
  // The client's timers live in a list of their own; a plain pump does not fire it and would leave
  // allocation retries and permission refreshes standing still.
  bool pumpAll() {
    timers->fireDue();
    return pump();
  }

  RelayTimers* timers;
  Listener* listener;
  CryptoAdapter* adapter = nullptr;
  TurnClient* client = nullptr;
};

// Writes queued user data as 0x10 chunks of flow 1 and records what arrives.
class RelayFlows : public FlowSeam {
 public:
  std::vector<Bytes> got;
  std::deque<Bytes> toSend;
  uint64_t sequence = 1;
  bool onUserData(Session&, const UserFragment& f) override {
    got.emplace_back(f.data, f.data + f.length);
    return true;
  }
  // Returns false with nothing queued or no room. The sequence number and the queue move on once
  // the whole chunk is written, so a failed attempt is repeated with the same number and payload.
  bool writeFlowData(Session&, int, PacketWriter& w) override {
    if (toSend.empty()) return false;
    const uint8_t flags = 0;
    if (!(w.beginChunk(0x10) && w.appendToChunk(&flags, 1) && w.appendVluToChunk(1) && w.appendVluToChunk(sequence) &&
          w.appendVluToChunk(0) && w.appendToChunk(toSend.front().data(), toSend.front().size())))
      return false;
    ++sequence;
    toSend.pop_front();
    return true;
  }
  bool has(const Bytes& d) const {
    for (auto& g : got)
      if (g == d) return true;
    return false;
  }
};

TEST(RtmfpThroughTurn, OpensCarriesPingsAndClosesOverTheRelay) {
  if (!TurnServerProcess::available())
    GTEST_SKIP() << "turnserver (Debian coturn) is not installed: scripts/deps.sh installs it";
  // A free port for the server.
  tq::PlatformDatagramSocket reserve;
  ASSERT_TRUE(reserve.open(AF_INET) && reserve.bind(relayLocal(0)));
  const uint16_t serverPort = uint16_t(reserve.localPort());
  reserve.close();
  // Declared before hostA and therefore destroyed after it, so the server is still there when
  // hostA's destructor releases the allocation.
  TurnServerProcess server(serverPort);

  TurnHost hostA;
  ASSERT_TRUE(hostA.client && hostA.openSocket());
  LoopbackHost hostB(false);
  ASSERT_TRUE(hostB.openSocket());
  FlowListener listener;
  TestCrypto cryptoA("alpha"), cryptoB("bravo");
  CreateFailure why;
  RelayFlows flowsA, flowsB;
  auto a = RtmfpInstance::create(&hostA, &listener, &cryptoA, &flowsA, &why);
  auto b = RtmfpInstance::create(&hostB, &listener, &cryptoB, &flowsB, &why);
  const int ifaceA = a->addInterface(3);
  const int ifaceB = b->addInterface(1);
  // Needed before the allocation loop: pump returns at once while no instance is attached, and the
  // server's answers would stay unread in the socket.
  hostA.attach(a.get(), ifaceA);
  hostB.attach(b.get(), ifaceB);

  // One start for all deadlines: the 15 seconds are shared by opening, pings, data and close, so a
  // slow early stage leaves less for the later ones.
  const auto start = std::chrono::steady_clock::now();
  auto elapsed = [&] { return std::chrono::steady_clock::now() - start; };
  const tq::SocketAddress serverAddress = relayLocal(serverPort);
  // The server may take a moment to listen: the client retries every 5 s,
  // so restart it until it is allocated.
  auto lastStart = elapsed() - std::chrono::seconds(1);
  while (!hostA.client->isAllocated() && elapsed() < std::chrono::seconds(8)) {
    // lastStart lies a second back, so the first pass starts the client at once; after that it
    // restarts about every 300 ms. A restart forgets outstanding requests, so an answer counts if
    // it comes before the next one.
    if (elapsed() - lastStart > std::chrono::milliseconds(300)) {
      lastStart = elapsed();
      hostA.client->stop();
      hostA.client->start(serverAddress.raw(), AF_INET);
    }
    hostA.pumpAll();
    usleep(1000);
  }
  ASSERT_TRUE(hostA.client->isAllocated()) << "turnserver gave no allocation";

  auto s = a->openSession(cryptoB.peerIdOf(cryptoB.ownCertificate()), {hostB.address()});
  ASSERT_TRUE(s);
  const Bytes idA = cryptoA.peerIdOf(cryptoA.ownCertificate());
  std::shared_ptr<Session> r;
  while (elapsed() < std::chrono::seconds(15) && (s->state != SessionState::Open || !r)) {
    hostA.pumpAll();
    hostB.pump();
    r = b->findSessionForPeer(idA);
    if (r && r->state != SessionState::Open) r.reset();
    usleep(200);
  }
  ASSERT_EQ(s->state, SessionState::Open);
  ASSERT_TRUE(r);
  EXPECT_GE(hostA.client->permissionCount(), 1u);
  // B saw the relayed address, not A's socket.
  EXPECT_FALSE(r->peerAddress == hostA.address());
  // Pings both ways, answered.
  for (int i = 0; i < 5; ++i) {
    s->sendPing();
    r->sendPing();
    while (elapsed() < std::chrono::seconds(15) &&
           ((s->flags | r->flags) & session_flags::kPingOutstanding)) {
      hostA.pumpAll();
      hostB.pump();
      usleep(200);
    }
    EXPECT_FALSE((s->flags | r->flags) & session_flags::kPingOutstanding) << i;
  }
  // User data both ways (resent until seen: reliability is the flows' own).
  const Bytes ab{'r', 'e', 'l', 'a', 'y', 'e', 'd'}, ba(900, 0x5c);
  auto lastTry = elapsed() - std::chrono::seconds(1);
  // A payload is queued again every 50 ms while the other side has not recorded it, so duplicates
  // may arrive; has asks just whether an exact copy did.
  while (elapsed() < std::chrono::seconds(15) && (!flowsB.has(ab) || !flowsA.has(ba))) {
    if (elapsed() - lastTry > std::chrono::milliseconds(50)) {
      lastTry = elapsed();
      if (!flowsB.has(ab)) flowsA.toSend.push_back(ab);
      if (!flowsA.has(ba)) flowsB.toSend.push_back(ba);
      a->requestWrite(s, 3, ifaceA);
      b->requestWrite(r, 3, ifaceB);
    }
    hostA.pumpAll();
    hostB.pump();
    usleep(200);
  }
  EXPECT_TRUE(flowsB.has(ab));
  EXPECT_TRUE(flowsA.has(ba));
  s->close(CloseKind::Near);
  // Ends when s is closed and r has left Open; r is then still expected in its linger state,
  // because the close came from the other side.
  while (elapsed() < std::chrono::seconds(15) && (s->state != SessionState::Closed || r->state == SessionState::Open)) {
    hostA.pumpAll();
    hostB.pump();
    usleep(200);
  }
  EXPECT_EQ(s->state, SessionState::Closed);
  EXPECT_EQ(r->state, SessionState::FarCloseLinger);
}

}  // namespace
}  // namespace tq::rtmfp
