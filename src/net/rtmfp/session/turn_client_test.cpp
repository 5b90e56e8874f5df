// The relay client: message layout, the allocation's timers on a virtual
// clock, permissions, the checks on who may answer, and the real exchange
// with a TURN server (coturn's turnserver, started here on 127.0.0.1 with no
// authentication; skipped when it is not installed).
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "net/rtmfp/session/crypto_adapter.h"
#include "net/rtmfp/session/turn_client.h"
#include "net/rtmfp/session/testing/turn_server.h"
#include "net/rtmfp/support/timer_list.h"

namespace tq::rtmfp {
namespace {

using Bytes = std::vector<uint8_t>;

class TurnClock : public TimerList {
 public:
  uint64_t time = 1000;
  uint64_t now() override { return time; }
  void advance(uint64_t ms) {
    time += ms;
    fireDue();
  }
};

struct TurnRecorder : TurnListener {
  std::vector<Bytes> sent;
  struct Received {
    Bytes bytes;
    sockaddr_in6 source;
    void* extra;
  };
  std::vector<Received> received;
  int allocated = 0, failed = 0;
  int socket = -1;  // when set, messages really go to the server
  void onAllocated(TurnClient*, void*) override { ++allocated; }
  void onAllocationFailed(TurnClient*, void*) override { ++failed; }
  void onDatagramReceived(TurnClient*, void*, const uint8_t* bytes, size_t length, const sockaddr* source,
                          size_t sourceLength, void* extra) override {
    Received r{Bytes(bytes, bytes + length), {}, extra};
    std::memcpy(&r.source, source, sourceLength < sizeof r.source ? sourceLength : sizeof r.source);
    received.push_back(r);
  }
  void sendToServer(TurnClient*, void*, const uint8_t* bytes, size_t length, const sockaddr* server,
                    size_t serverLength) override {
    sent.emplace_back(bytes, bytes + length);
    if (socket >= 0) sendto(socket, bytes, length, 0, server, socklen_t(serverLength));
  }
};

sockaddr_in loopback(uint16_t port) {
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

const sockaddr* sa(const sockaddr_in& a) { return reinterpret_cast<const sockaddr*>(&a); }

uint16_t type16(const Bytes& m) { return uint16_t(m[0] << 8 | m[1]); }

// Attribute values of a message by type (first occurrence), or empty.
bool attribute(const Bytes& m, uint16_t type, Bytes* value = nullptr) {
  for (size_t p = 20; p + 4 <= m.size();) {
    const uint16_t t = uint16_t(m[p] << 8 | m[p + 1]);
    const size_t n = size_t(m[p + 2] << 8 | m[p + 3]);
    if (t == type) {
      if (value) *value = Bytes(m.begin() + long(p + 4), m.begin() + long(p + 4 + n));
      return true;
    }
    p += 4 + ((n + 3) & ~size_t(3));
  }
  return false;
}

void addAttribute(Bytes& m, uint16_t type, const Bytes& value) {
  m.push_back(uint8_t(type >> 8)), m.push_back(uint8_t(type));
  m.push_back(uint8_t(value.size() >> 8)), m.push_back(uint8_t(value.size()));
  m.insert(m.end(), value.begin(), value.end());
  while (m.size() % 4) m.push_back(0);
  const size_t length = m.size() - 20;
  m[2] = uint8_t(length >> 8), m[3] = uint8_t(length);
}

// A message answering `request` (same transaction id).
Bytes answer(uint16_t type, const Bytes& request) {
  Bytes m(request.begin(), request.begin() + 20);
  m[0] = uint8_t(type >> 8), m[1] = uint8_t(type), m[2] = m[3] = 0;
  return m;
}

Bytes u32(uint32_t v) { return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; }

Bytes xorAddress(const Bytes& header, const sockaddr_in& a) {
  const uint16_t port = ntohs(a.sin_port) ^ 0x2112;
  Bytes v = {0, 1, uint8_t(port >> 8), uint8_t(port)};
  const auto* ip = reinterpret_cast<const uint8_t*>(&a.sin_addr);
  for (int i = 0; i < 4; ++i) v.push_back(uint8_t(ip[i] ^ header[4 + i]));
  return v;
}

const uint8_t kTurnTestKey[16] = {'t', 'u', 'r', 'n', '-', 't', 'e', 's', 't', '-', 'k', 'e', 'y', '-', '-', '.'};

struct TurnFixture {
  TurnClock* clock = new TurnClock();
  TurnRecorder* listener = new TurnRecorder();
  CryptoAdapter* adapter = nullptr;
  TurnClient* client = nullptr;
  sockaddr_in server = loopback(3478);
  TurnFixture() {
    CryptoAdapterOptions options;
    options.defaultPacketKey = kTurnTestKey;
    adapter = CryptoAdapter::create(options, nullptr);
    client = TurnClient::create(clock, adapter, listener, nullptr);
  }
  ~TurnFixture() {
    client->close();
    RefObject::release(client);
    RefObject::release(adapter);
    RefObject::release(listener);
    RefObject::release(clock);
  }
  void fromServer(const Bytes& m, void* extra = nullptr) {
    client->receive(m.data(), m.size(), sa(server), sizeof server, extra);
  }
  // Starts and answers the first Allocate with the given lifetime.
  void allocate(int64_t lifetime = 600) {
    ASSERT_TRUE(client->start(sa(server), AF_INET));
    clock->advance(0);
    ASSERT_FALSE(listener->sent.empty());
    Bytes ok = answer(TurnClient::kAllocateSuccess, listener->sent.back());
    addAttribute(ok, 0x0016, xorAddress(ok, loopback(50000)));
    if (lifetime >= 0) addAttribute(ok, 0x000D, u32(uint32_t(lifetime)));
    fromServer(ok);
    ASSERT_TRUE(client->isAllocated());
  }
};

TEST(TurnClient, RequestLayout) {
  TurnFixture f;
  f.client->setTransactionCounter(0x0102030405060708ull);
  ASSERT_TRUE(f.client->setSoftwareName("abcde"));
  ASSERT_TRUE(f.client->start(sa(f.server), AF_INET));
  f.clock->advance(0);
  ASSERT_EQ(f.listener->sent.size(), 1u);
  const Bytes& m = f.listener->sent[0];
  EXPECT_EQ(type16(m), 0x0003);
  EXPECT_EQ(Bytes(m.begin() + 4, m.begin() + 8), (Bytes{0x21, 0x12, 0xA4, 0x42}));
  EXPECT_EQ(Bytes(m.begin() + 8, m.begin() + 20), (Bytes{1, 2, 3, 4, 1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(size_t(m[2] << 8 | m[3]), m.size() - 20);
  Bytes value;
  ASSERT_TRUE(attribute(m, 0x0019, &value));
  EXPECT_EQ(value, (Bytes{0x11, 0, 0, 0}));
  EXPECT_FALSE(attribute(m, 0x0017)) << "an IPv4 client asks for no family";
  ASSERT_TRUE(attribute(m, 0x8022, &value));
  EXPECT_EQ(value.size(), 5u);
  EXPECT_EQ(m.size() % 4, 0u) << "the name's 5 bytes are padded with 3 zeros";
  EXPECT_EQ(Bytes(m.end() - 3, m.end()), (Bytes{0, 0, 0}));
  EXPECT_EQ(f.client->transactionCounter(), 0x0102030405060709ull) << "the next message uses the counter + 1";
  // An IPv6 client asks for the family; retries every 5 s.
  ASSERT_TRUE(f.client->start(sa(f.server), AF_INET6));
  f.clock->advance(0);
  ASSERT_TRUE(attribute(f.listener->sent.back(), 0x0017, &value));
  EXPECT_EQ(value, (Bytes{2, 0, 0, 0}));
  const size_t before = f.listener->sent.size();
  f.clock->advance(5000);
  EXPECT_EQ(f.listener->sent.size(), before + 1);
  // Names: none, or at most 1024 bytes.
  EXPECT_TRUE(f.client->setSoftwareName(nullptr));
  EXPECT_FALSE(f.client->setSoftwareName(std::string(1025, 'x').c_str()));
}

TEST(TurnClient, RefreshIntervalFollowsTheLifetime) {
  struct Case {
    int64_t lifetime;  // -1: no LIFETIME attribute
    uint64_t interval;
  } cases[] = {{600, 526000}, {0, 1000}, {-1, 1000}, {3600, 3151000}, {86400, 3151000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lifetime);
    TurnFixture f;
    f.allocate(c.lifetime);
    EXPECT_EQ(f.listener->allocated, 1);
    EXPECT_EQ(f.client->retryDueTime(), f.clock->time + c.interval);
    EXPECT_FALSE(f.client->hasTimeoutTimer());
    sockaddr_in6 relayed = {};
    size_t size = sizeof relayed;
    ASSERT_TRUE(f.client->relayedTransportAddress(&relayed, &size));
    EXPECT_EQ(ntohs(reinterpret_cast<sockaddr_in*>(&relayed)->sin_port), 50000);
    // The refresh: a Refresh request, answered by a Refresh success.
    f.clock->advance(c.interval);
    const Bytes refresh = f.listener->sent.back();
    EXPECT_EQ(type16(refresh), 0x0004);
    Bytes ok = answer(TurnClient::kRefreshSuccess, refresh);
    addAttribute(ok, 0x000D, u32(600));
    f.fromServer(ok);
    EXPECT_EQ(f.client->retryDueTime(), f.clock->time + 526000);
  }
}

TEST(TurnClient, ErrorsAreIgnoredUntilTheTimeout) {
  TurnFixture f;
  ASSERT_TRUE(f.client->start(sa(f.server), AF_INET));
  f.clock->advance(0);
  Bytes refused = answer(0x0113, f.listener->sent.back());
  addAttribute(refused, 0x0009, {0, 0, 4, 1});
  f.fromServer(refused);
  EXPECT_FALSE(f.client->isAllocated());
  f.clock->advance(38999);
  EXPECT_EQ(f.listener->failed, 0);
  f.clock->advance(1);
  EXPECT_EQ(f.listener->failed, 1) << "39 s after the first request";
  EXPECT_EQ(f.client->retryDueTime(), 0u) << "stopped";
}

TEST(TurnClient, OnlyTheServerAnswersAndOnlyWhatWasAsked) {
  // A STUN message from anyone but the server, or a success that answers
  // no outstanding request, changes nothing; Data indications from elsewhere
  // reach no one.
  TurnFixture f;
  ASSERT_TRUE(f.client->start(sa(f.server), AF_INET));
  f.clock->advance(0);
  const Bytes request = f.listener->sent.back();
  const sockaddr_in intruder = loopback(4444);
  Bytes spoofed = answer(TurnClient::kAllocateSuccess, request);
  addAttribute(spoofed, 0x0016, xorAddress(spoofed, loopback(1)));
  f.client->receive(spoofed.data(), spoofed.size(), sa(intruder), sizeof intruder, nullptr);
  EXPECT_FALSE(f.client->isAllocated()) << "from another address";
  Bytes guessed = spoofed;
  guessed[19] ^= 1;
  f.fromServer(guessed);
  EXPECT_FALSE(f.client->isAllocated()) << "an unknown transaction id";
  // Five requests later the first is no longer outstanding.
  for (int i = 0; i < 4; ++i) f.clock->advance(5000);
  f.fromServer(answer(TurnClient::kAllocateSuccess, request));
  EXPECT_FALSE(f.client->isAllocated()) << "older than the last four";
  const Bytes recent = f.listener->sent[f.listener->sent.size() - 4];
  f.fromServer(answer(TurnClient::kAllocateSuccess, recent));
  EXPECT_TRUE(f.client->isAllocated()) << "one of the last four";
  // A repeated success is not outstanding any more: the refresh stays.
  const uint64_t due = f.client->retryDueTime();
  f.clock->advance(10);
  Bytes again = answer(TurnClient::kRefreshSuccess, recent);
  addAttribute(again, 0x000D, u32(0));
  f.fromServer(again);
  EXPECT_EQ(f.client->retryDueTime(), due);
  // Data indications: from the server they are unwrapped, from anyone else dropped.
  Bytes data = answer(TurnClient::kDataIndication, request);
  addAttribute(data, 0x0012, xorAddress(data, loopback(7000)));
  addAttribute(data, 0x0013, {9, 8, 7});
  f.client->receive(data.data(), data.size(), sa(intruder), sizeof intruder, nullptr);
  EXPECT_TRUE(f.listener->received.empty());
  int extra = 0;
  f.fromServer(data, &extra);
  ASSERT_EQ(f.listener->received.size(), 1u);
  EXPECT_EQ(f.listener->received[0].bytes, (Bytes{9, 8, 7}));
  EXPECT_EQ(ntohs(reinterpret_cast<sockaddr_in*>(&f.listener->received[0].source)->sin_port), 7000);
  EXPECT_EQ(f.listener->received[0].extra, &extra);
}

TEST(TurnClient, DatagramsThatAreNotStunPassThrough) {
  TurnFixture f;
  f.allocate();
  const sockaddr_in other = loopback(9999);
  struct Case {
    const char* what;
    Bytes bytes;
  } cases[] = {
      {"first byte 0x80", Bytes(24, 0x80)},
      {"shorter than a header", Bytes(19, 0)},
      {"no magic cookie", Bytes(20, 0)},
  };
  for (const Case& c : cases) {
    f.listener->received.clear();
    f.client->receive(c.bytes.data(), c.bytes.size(), sa(other), sizeof other, nullptr);
    ASSERT_EQ(f.listener->received.size(), 1u) << c.what;
    EXPECT_EQ(f.listener->received[0].bytes, c.bytes);
  }
  // Malformed STUN from the server is dropped.
  Bytes bad = answer(TurnClient::kDataIndication, f.listener->sent.back());
  addAttribute(bad, 0x0013, {1, 2, 3, 4});
  bad[22] = 0x40;  // DATA runs past the end
  f.listener->received.clear();
  f.fromServer(bad);
  EXPECT_TRUE(f.listener->received.empty());
}

TEST(TurnClient, PermissionsBeforeSendingAndRefreshedWhileInUse) {
  TurnFixture f;
  const uint8_t payload[3] = {1, 2, 3};
  sockaddr_in peer = loopback(6000);
  EXPECT_FALSE(f.client->sendTo(payload, 3, sa(peer))) << "not allocated";
  f.allocate();
  f.listener->sent.clear();
  ASSERT_TRUE(f.client->sendTo(payload, 3, sa(peer)));
  ASSERT_EQ(f.listener->sent.size(), 2u);
  const Bytes permission = f.listener->sent[0];
  EXPECT_EQ(type16(permission), 0x0008) << "a permission before the first Send indication";
  Bytes value;
  ASSERT_TRUE(attribute(permission, 0x0012, &value));
  EXPECT_EQ(value, xorAddress(permission, peer));
  const Bytes send = f.listener->sent[1];
  EXPECT_EQ(type16(send), 0x0016);
  ASSERT_TRUE(attribute(send, 0x0013, &value));
  EXPECT_EQ(value, (Bytes{1, 2, 3}));
  f.fromServer(answer(TurnClient::kCreatePermissionSuccess, permission));
  EXPECT_EQ(f.client->permissionsConfirmed(), 1u);
  // Another port of the same host shares the permission.
  sockaddr_in samePeer = loopback(6001);
  f.listener->sent.clear();
  ASSERT_TRUE(f.client->sendTo(payload, 3, sa(samePeer)));
  EXPECT_EQ(f.listener->sent.size(), 1u);
  EXPECT_EQ(f.client->permissionCount(), 1u);
  // Used in the last 240 s: refreshed; then unused: forgotten, and asked
  // again before the next send.
  f.listener->sent.clear();
  f.clock->advance(240000);
  ASSERT_EQ(f.listener->sent.size(), 1u);
  EXPECT_EQ(type16(f.listener->sent[0]), 0x0008);
  f.clock->advance(240000);
  EXPECT_EQ(f.client->permissionCount(), 0u);
  f.listener->sent.clear();
  ASSERT_TRUE(f.client->sendTo(payload, 3, sa(peer)));
  ASSERT_EQ(f.listener->sent.size(), 2u);
  EXPECT_EQ(type16(f.listener->sent[0]), 0x0008);
  // The largest datagram for an IPv4 peer, and one byte more.
  std::vector<uint8_t> big(0xfffc - 16 + 1);
  EXPECT_TRUE(f.client->sendTo(big.data(), big.size() - 1, sa(peer)));
  EXPECT_FALSE(f.client->sendTo(big.data(), big.size(), sa(peer)));
  // Stopping releases the allocation: a Refresh with LIFETIME 0.
  f.listener->sent.clear();
  f.client->stop();
  ASSERT_EQ(f.listener->sent.size(), 1u);
  EXPECT_EQ(type16(f.listener->sent[0]), 0x0004);
  ASSERT_TRUE(attribute(f.listener->sent[0], 0x000D, &value));
  EXPECT_EQ(value, u32(0));
  EXPECT_FALSE(f.client->isAllocated());
  f.client->close();
  EXPECT_FALSE(f.client->start(sa(f.server), AF_INET)) << "closed for good";
}

// --- Against a real TURN server ------------------------------------------

int udpSocket(uint16_t* port) {
  const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a = loopback(0);
  if (s < 0 || bind(s, sa(a), sizeof a) != 0) return -1;
  socklen_t n = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
  if (port) *port = ntohs(a.sin_port);
  return s;
}

// One datagram within `ms` of real time, or false.
bool receiveFrom(int s, Bytes* out, sockaddr_in* from, int ms) {
  pollfd p = {s, POLLIN, 0};
  if (poll(&p, 1, ms) <= 0) return false;
  out->assign(65536, 0);
  socklen_t n = sizeof *from;
  const ssize_t got = recvfrom(s, out->data(), out->size(), 0, reinterpret_cast<sockaddr*>(from), &n);
  if (got < 0) return false;
  out->resize(size_t(got));
  return true;
}


TEST(TurnClientWithServer, AllocateRefreshPermitRelayRelease) {
  if (!TurnServerProcess::available()) GTEST_SKIP() << "turnserver (Debian coturn) is not installed: scripts/deps.sh installs it";
  uint16_t serverPort = 0;
  const int reserve = udpSocket(&serverPort);  // a free port for the server
  ::close(reserve);
  TurnServerProcess turnserver(serverPort, {"--max-allocate-lifetime=120"});
  ASSERT_TRUE(turnserver.ready()) << "turnserver did not answer";
  TurnFixture f;
  f.server = loopback(serverPort);
  uint16_t clientPort = 0, peerPort = 0, fakePort = 0;
  const int relaySocket = udpSocket(&clientPort);
  const int peerSocket = udpSocket(&peerPort);
  const int fakeSocket = udpSocket(&fakePort);
  ASSERT_TRUE(relaySocket >= 0 && peerSocket >= 0 && fakeSocket >= 0);
  f.listener->socket = relaySocket;
  // Feeds what arrives on the relay socket to the client until `done`.
  uint32_t lastLifetime = 0;
  auto pump = [&](auto done) {
    for (int i = 0; i < 10 && !done(); ++i) {
      Bytes m;
      sockaddr_in from = {};
      if (receiveFrom(relaySocket, &m, &from, 50)) {
        Bytes lifetime;
        if (attribute(m, 0x000D, &lifetime) && lifetime.size() == 4)
          lastLifetime = uint32_t(lifetime[0]) << 24 | uint32_t(lifetime[1]) << 16 | lifetime[2] << 8 | lifetime[3];
        f.client->receive(m.data(), m.size(), sa(from), sizeof from, nullptr);
      }
    }
    return done();
  };
  ASSERT_TRUE(f.client->start(sa(f.server), AF_INET));
  f.clock->advance(0);
  ASSERT_TRUE(pump([&] { return f.client->isAllocated(); })) << "no allocation";
  sockaddr_in relayed = {};
  size_t size = sizeof relayed;
  ASSERT_TRUE(f.client->relayedTransportAddress(&relayed, &size));
  EXPECT_EQ(relayed.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
  // The server's LIFETIME (at most 120 here) sets the refresh: 7/8 of it
  // plus a second; the Refresh request is answered the same way.
  auto interval = [&] { return uint64_t(lastLifetime) * 7 / 8 * 1000 + 1000; };
  const uint64_t allocatedAt = f.clock->time;
  EXPECT_EQ(lastLifetime, 120u);
  EXPECT_EQ(f.client->retryDueTime(), allocatedAt + interval());
  f.clock->advance(interval());
  EXPECT_EQ(type16(f.listener->sent.back()), 0x0004);
  lastLifetime = 0;
  ASSERT_TRUE(pump([&] { return lastLifetime != 0 && f.client->retryDueTime() == f.clock->time + interval(); }))
      << "refresh not answered";
  // Client to peer through a Send indication (after its permission).
  const sockaddr_in peer = loopback(peerPort);
  const uint8_t hello[5] = {'h', 'e', 'l', 'l', 'o'};
  ASSERT_TRUE(f.client->sendTo(hello, 5, sa(peer)));
  Bytes got;
  sockaddr_in from = {};
  ASSERT_TRUE(receiveFrom(peerSocket, &got, &from, 2000)) << "nothing relayed to the peer";
  EXPECT_EQ(got, Bytes(hello, hello + 5));
  EXPECT_EQ(from.sin_port, relayed.sin_port) << "from the relayed address";
  ASSERT_TRUE(pump([&] { return f.client->permissionsConfirmed() >= 1; }));
  // Peer to client: a Data indication, unwrapped with the peer's address.
  const uint8_t world[5] = {'w', 'o', 'r', 'l', 'd'};
  sendto(peerSocket, world, 5, 0, sa(relayed), sizeof relayed);
  ASSERT_TRUE(pump([&] { return !f.listener->received.empty(); })) << "nothing relayed back";
  EXPECT_EQ(f.listener->received[0].bytes, Bytes(world, world + 5));
  EXPECT_EQ(reinterpret_cast<sockaddr_in*>(&f.listener->received[0].source)->sin_port, htons(peerPort));
  // The permission is refreshed while in use (the server confirms it).
  ASSERT_TRUE(f.client->sendTo(hello, 5, sa(peer)));
  ASSERT_TRUE(receiveFrom(peerSocket, &got, &from, 2000));
  const uint32_t confirmed = f.client->permissionsConfirmed();
  f.clock->advance(240000);  // the permission timer started with the first send
  ASSERT_TRUE(pump([&] { return f.client->permissionsConfirmed() > confirmed; })) << "permission not refreshed";
  // A fake sender reaching the relay socket injects nothing and fakes no
  // answer.
  f.listener->received.clear();
  Bytes fake = answer(TurnClient::kDataIndication, f.listener->sent.back());
  addAttribute(fake, 0x0012, xorAddress(fake, peer));
  addAttribute(fake, 0x0013, {6, 6, 6});
  const sockaddr_in client = loopback(clientPort);
  sendto(fakeSocket, fake.data(), fake.size(), 0, sa(client), sizeof client);
  pump([&] { return false; });
  EXPECT_TRUE(f.listener->received.empty()) << "a fake Data indication was delivered";
  // Release with LIFETIME 0: the server confirms (LIFETIME 0 back), stops
  // relaying, and then takes a new Allocate from the same address (it
  // refuses one while the old allocation lives; it drops it within a
  // second or two).
  f.client->stop();
  Bytes release;
  ASSERT_TRUE(attribute(f.listener->sent.back(), 0x000D, &release));
  EXPECT_EQ(release, u32(0));
  bool confirmed0 = false;
  for (int i = 0; i < 20 && !confirmed0; ++i) {
    Bytes m;
    sockaddr_in fromServer = {};
    Bytes lifetime;
    if (receiveFrom(relaySocket, &m, &fromServer, 50) && type16(m) == 0x0104 && attribute(m, 0x000D, &lifetime))
      confirmed0 = lifetime == u32(0);
  }
  EXPECT_TRUE(confirmed0) << "the release was not confirmed";
  bool again = false;
  for (int i = 0; i < 10 && !again; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    ASSERT_TRUE(f.client->start(sa(f.server), AF_INET));
    f.clock->advance(0);
    again = pump([&] { return f.client->isAllocated(); });
  }
  EXPECT_TRUE(again) << "the first allocation was never released";
  f.client->close();
  ::close(relaySocket);
  ::close(peerSocket);
  ::close(fakeSocket);
}

}  // namespace
}  // namespace tq::rtmfp
