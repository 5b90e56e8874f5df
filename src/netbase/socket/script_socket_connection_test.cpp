#include "netbase/socket/script_socket_connection.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "netbase/policy/policy_file_manager.h"
#include "netbase/socket/socket_policy_loader.h"
#include "platform/net/socket_address.h"
#include "platform/threads/test_support.h"

namespace tq {
namespace {

using tq::testing::eventually;

// A player whose clock the test moves.
class ClockPlayer : public tq::testing::FakePlayer {
 public:
  using FakePlayer::FakePlayer;
  int32_t clockMilliseconds() const override { return now; }
  int32_t now = 1000;
};

struct LoopbackServer {
  ListeningSocket socket;
  AddressInfoList info;
  int port = 0;
  LoopbackServer() {
    if (socket.bind(info.lookup("127.0.0.1", 0, AI_NUMERICHOST, AF_INET, SOCK_STREAM, 0)) && socket.listen(0))
      port = socket.localPort();
  }
  ~LoopbackServer() { socket.close(); }
};

// The script object reduced to a record of what the connection asked.
class RecordingOwner : public SocketConnectionOwner {
 public:
  Toplevel* socketToplevel() const override { return nullptr; }
  void checkSocketAccess(const std::string& policyUrl, const std::string&, int32_t, AccessDone done) override {
    policyUrls.push_back(policyUrl);
    if (answerNow) done(allow);
    else pending = std::move(done);
  }
  // With `addressed` answers queued, each check takes the next one.
  void checkSocketAccessAddressed(const std::string& policyUrl, const std::string& host, int32_t port,
                                  int32_t attempt, AddressedAccessDone done) override {
    attempts.push_back(attempt);
    if (addressed.empty()) return SocketConnectionOwner::checkSocketAccessAddressed(policyUrl, host, port, attempt,
                                                                                    std::move(done));
    policyUrls.push_back(policyUrl);
    const AccessAnswer answer = addressed.front();
    addressed.erase(addressed.begin());
    done(answer);
  }
  // As a script object does: a new connection asks again, by name.
  void retryConnectByName(const std::string& host, int32_t port, const SocketAddress& failed) override {
    events.push_back("retry");
    if (connection) connection->close();
    if (!player) return;
    connection = ScriptSocketConnection::create(player, this);
    connection->connect(host, port, 1, SocketGate(), true, failed);
  }
  void dispatchGateRefusal(const std::string& target) override { events.push_back("gate " + target); }
  void dispatchConnect() override { events.push_back("connect"); }
  void dispatchSocketData(long n) override {
    events.push_back("data");
    received += n;
  }
  void dispatchClose() override {
    events.push_back("close");
    if (connection) connection->close();
  }
  void dispatchOutputProgress(uint64_t, uint64_t) override { ++progress; }
  void dispatchSocketError() override {
    events.push_back("ioError");
    if (connection) connection->close();
  }
  void dispatchTimeout() override {
    events.push_back("timeout");
    if (connection) connection->close();
  }
  void connectionReleased(bool failed) override {
    failedAtRelease = failed;
    connection = nullptr;
  }
  void connectionDestroyed() override {
    destroyedWithOwner = true;
    connection = nullptr;
  }
  bool destroyedWithOwner = false;

  ScriptSocketConnection* connection = nullptr;
  std::vector<std::string> events;
  std::vector<std::string> policyUrls;
  std::vector<int32_t> attempts;
  std::vector<AccessAnswer> addressed;
  MessageTargetOwner* player = nullptr;
  bool answerNow = true;
  bool allow = true;
  AccessDone pending;
  long received = 0;
  int progress = 0;
  bool failedAtRelease = false;
};

std::string peerRead(int fd, size_t want) {
  std::string out;
  while (out.size() < want) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 5000) != 1) break;
    char buf[4096];
    const long n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    out.append(buf, size_t(n));
  }
  return out;
}

TEST(ScriptSocketConnection, PolicyUrlsAndTheSocketGate) {
  EXPECT_EQ(socketPolicyUrl("::1", 843), "xmlsocket://[::1]:843");
  EXPECT_EQ(socketPolicyUrl("0:0::1", 80), "xmlsocket://[::1]:80");
  EXPECT_EQ(socketPolicyUrl("Example.COM", 9000), "xmlsocket://Example.COM:9000");
  EXPECT_EQ(socketPolicyUrl("127.0.0.1", 1), "xmlsocket://127.0.0.1:1");
  SocketGate gate;
  EXPECT_TRUE(gate.allows("anything"));
  gate.disableSockets = true;
  EXPECT_FALSE(gate.allows("example.com"));
  gate.enabledHosts = {"Example.com"};
  EXPECT_TRUE(gate.allows("EXAMPLE.COM"));
  EXPECT_FALSE(gate.allows("example.co"));
  EXPECT_FALSE(gate.allows("www.example.com"));
}

TEST(ScriptSocketConnection, EarlyWritesGoOutDataComesInAndThePeerCloses) {
  AsyncMessageTargetList list;
  ClockPlayer player(list);
  LoopbackServer server;
  ASSERT_NE(server.port, 0);
  RecordingOwner owner;
  owner.connection = ScriptSocketConnection::create(&player, &owner);
  ScriptSocketConnection& c = *owner.connection;
  c.connect("127.0.0.1", server.port, 0, SocketGate(), true);
  EXPECT_EQ(owner.policyUrls, (std::vector<std::string>{"xmlsocket://127.0.0.1:" + std::to_string(server.port)}));
  c.endian = DataIOBase::kLittleEndian;
  c.writeInt(0x01020304);
  c.endian = DataIOBase::kBigEndian;
  c.writeShort(0x0506);
  ASSERT_TRUE(eventually([&] {
    serviceSocketConnections(list, &player);
    return !owner.events.empty();
  }));
  EXPECT_EQ(owner.events, (std::vector<std::string>{"connect"}));
  const int peer = server.socket.accept();
  ASSERT_NE(peer, -1);
  serviceSocketConnections(list, &player);
  EXPECT_EQ(peerRead(peer, 6), std::string("\x04\x03\x02\x01\x05\x06", 6));
  EXPECT_GE(owner.progress, 1);

  const char reply[] = "\x00\x00\x01\x00\xff";
  ASSERT_EQ(::send(peer, reply, 5, MSG_NOSIGNAL), 5);
  ASSERT_TRUE(eventually([&] {
    serviceSocketConnections(list, &player);
    return owner.received == 5;
  }));
  EXPECT_EQ(c.available(), 5u);
  EXPECT_EQ(c.readUnsignedInt(), 256u);
  EXPECT_EQ(c.readUnsignedByte(), 255u);
  ::close(peer);
  ASSERT_TRUE(eventually([&] {
    serviceSocketConnections(list, &player);
    return owner.events.back() == "close";
  }));
  EXPECT_EQ(owner.connection, nullptr);
  EXPECT_FALSE(owner.failedAtRelease);
  ASSERT_TRUE(eventually([&] {
    list.sweep(&player);
    return list.size() == 0;
  }));
}

SocketAddress loopbackAddress(const char* text, int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  ::inet_pton(AF_INET, text, &a.sin_addr);
  SocketAddress out;
  out.setRaw(&a, int(sizeof a));
  return out;
}

SocketConnectionOwner::AccessAnswer allowedAt(const SocketAddress& address, int32_t state) {
  SocketConnectionOwner::AccessAnswer a;
  a.allowed = true;
  a.address = address;
  a.addressState = state;
  return a;
}

// An address handed back by the access check is connected to; when the
// host's remembered address (state 2) fails, the owner retries once by
// name, and a retry handed the address that failed gives up without
// connecting there again. A failed address the policy load just reached
// (state 3) is not retried. Nothing listens on 127.0.0.2 (the server
// binds 127.0.0.1 only), so connects there are refused at once.
TEST(ScriptSocketConnection, ARememberedAddressThatFailsIsRetriedOnceByName) {
  LoopbackServer server;
  ASSERT_NE(server.port, 0);
  const SocketAddress wrong = loopbackAddress("127.0.0.2", server.port);
  const SocketAddress right = loopbackAddress("127.0.0.1", server.port);
  const SocketConnectionOwner::AccessAnswer byName = [] {
    SocketConnectionOwner::AccessAnswer a;
    a.allowed = true;
    return a;
  }();
  const struct {
    const char* name;
    std::vector<SocketConnectionOwner::AccessAnswer> answers;
    std::vector<int32_t> attempts;
    std::vector<std::string> events;
  } rows[] = {
      {"remembered fails, by name connects", {allowedAt(wrong, 2), byName}, {0, 1}, {"retry", "connect"}},
      {"retry handed the failed address", {allowedAt(wrong, 2), allowedAt(wrong, 3)}, {0, 1}, {"retry", "ioError"}},
      {"retry handed another address", {allowedAt(wrong, 2), allowedAt(right, 3)}, {0, 1}, {"retry", "connect"}},
      {"just reached, no retry", {allowedAt(wrong, 3)}, {0}, {"ioError"}},
      {"remembered and good", {allowedAt(right, 2)}, {0}, {"connect"}},
  };
  for (const auto& row : rows) {
    AsyncMessageTargetList list;
    ClockPlayer player(list);
    RecordingOwner owner;
    owner.player = &player;
    owner.addressed = row.answers;
    owner.connection = ScriptSocketConnection::create(&player, &owner);
    owner.connection->connect("127.0.0.1", server.port, 0, SocketGate(), true);
    ASSERT_TRUE(eventually([&] {
      serviceSocketConnections(list, &player);
      return !owner.events.empty() && owner.events.back() != "retry";
    })) << row.name;
    EXPECT_EQ(owner.attempts, row.attempts) << row.name;
    EXPECT_EQ(owner.events, row.events) << row.name;
    if (owner.events.back() == "connect") {
      const int peer = server.socket.accept();
      EXPECT_NE(peer, -1) << row.name;
      if (peer != -1) ::close(peer);
    }
    if (owner.connection) owner.connection->close();
    ASSERT_TRUE(eventually([&] {
      serviceSocketConnections(list, &player);
      list.sweep(&player);
      return list.size() == 0;
    })) << row.name;
  }
}

// The player's targets torn down while a connection still has its owner:
// the owner hears it and keeps no pointer to the freed connection.
TEST(ScriptSocketConnection, ATargetListTornDownTellsTheOwner) {
  RecordingOwner owner;
  {
    AsyncMessageTargetList list;
    ClockPlayer player(list);
    owner.answerNow = false;
    owner.connection = ScriptSocketConnection::create(&player, &owner);
    owner.connection->connect("127.0.0.1", 9, 0, SocketGate(), true);
    list.closeAll();
  }
  EXPECT_TRUE(owner.destroyedWithOwner);
  EXPECT_EQ(owner.connection, nullptr);
}

// A peer that sends far more than the script reads is held back by TCP:
// the connection stops reading at its limit and goes on once bytes are
// taken.
TEST(ScriptSocketConnection, UnreadBytesStayUnderTheLimit) {
  AsyncMessageTargetList list;
  ClockPlayer player(list);
  LoopbackServer server;
  ASSERT_NE(server.port, 0);
  RecordingOwner owner;
  owner.connection = ScriptSocketConnection::create(&player, &owner);
  ScriptSocketConnection& c = *owner.connection;
  c.connect("127.0.0.1", server.port, 0, SocketGate(), true);
  const int peer = server.socket.accept();
  ASSERT_NE(peer, -1);
  constexpr size_t kTotal = 4u << 20;
  std::thread flood([peer] {
    std::vector<char> block(65536, 'x');
    size_t sent = 0;
    while (sent < kTotal) {
      const long n = ::send(peer, block.data(), std::min(block.size(), kTotal - sent), MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += size_t(n);
    }
  });
  // Many more passes than the limit needs: the buffer stops growing.
  for (int i = 0; i < 400; ++i) {
    serviceSocketConnections(list, &player);
    ASSERT_LE(c.unreadBytes(), ScriptSocketConnection::kInputLimit + 65536);
    if (c.unreadBytes() >= ScriptSocketConnection::kInputLimit) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(eventually([&] {
    serviceSocketConnections(list, &player);
    return c.unreadBytes() >= ScriptSocketConnection::kInputLimit;
  }));
  for (int i = 0; i < 50; ++i) serviceSocketConnections(list, &player);
  EXPECT_LE(c.unreadBytes(), ScriptSocketConnection::kInputLimit + 65536);
  // Taking the bytes lets the rest in.
  size_t taken = 0;
  std::vector<uint8_t> sink(65536);
  ASSERT_TRUE(eventually([&] {
    serviceSocketConnections(list, &player);
    while (c.available() > 0) {
      const uint32_t n = std::min<uint32_t>(c.available(), uint32_t(sink.size()));
      c.read(sink.data(), n);
      taken += n;
    }
    return taken == kTotal;
  }));
  flood.join();
  ::close(peer);
  owner.connection->close();
}

// Refused by the access check: nothing connects, and the time limit
// reports it once, by the player's clock.
TEST(ScriptSocketConnection, ARefusedConnectIsReportedAtItsTimeLimit) {
  AsyncMessageTargetList list;
  ClockPlayer player(list);
  RecordingOwner owner;
  owner.allow = false;
  owner.connection = ScriptSocketConnection::create(&player, &owner);
  owner.connection->setTimeLimit(500);
  owner.connection->connect("127.0.0.1", 9, 0, SocketGate(), true);
  EXPECT_TRUE(owner.connection->failed());
  player.now += 499;
  serviceSocketConnections(list, &player);
  EXPECT_TRUE(owner.events.empty());
  player.now += 1;
  serviceSocketConnections(list, &player);
  serviceSocketConnections(list, &player);
  EXPECT_EQ(owner.events, (std::vector<std::string>{"timeout"}));
  EXPECT_TRUE(owner.failedAtRelease);
}

TEST(ScriptSocketConnection, TheGateRefusesAtOnceAndALateAnswerFindsNothing) {
  AsyncMessageTargetList list;
  ClockPlayer player(list);
  RecordingOwner owner;
  owner.connection = ScriptSocketConnection::create(&player, &owner);
  SocketGate gate;
  gate.disableSockets = true;
  gate.enabledHosts = {"allowed.example"};
  owner.connection->connect("other.example", 80, 0, gate, true);
  EXPECT_EQ(owner.events, (std::vector<std::string>{"gate other.example:80"}));
  EXPECT_EQ(owner.connection, nullptr);
  EXPECT_TRUE(owner.policyUrls.empty());

  // An answer that arrives after the connection closed reaches nobody.
  RecordingOwner late;
  late.answerNow = false;
  late.connection = ScriptSocketConnection::create(&player, &late);
  late.connection->connect("ALLOWED.example", 80, 0, gate, true);
  ASSERT_TRUE(late.pending);
  late.connection->close();
  ASSERT_TRUE(eventually([&] {
    list.sweep(&player);
    return list.size() == 0;
  }));
  late.pending(true);
  EXPECT_TRUE(late.events.empty());
}

// Answers one policy request on `server` with a file letting any domain
// reach `ports`.
std::thread servePolicyOnce(LoopbackServer& server, const std::string& ports) {
  return std::thread([&server, ports] {
    const int fd = server.socket.accept();
    if (fd == -1) return;
    if (peerRead(fd, 23) == std::string("<policy-file-request/>\0", 23)) {
      const std::string file = "<cross-domain-policy><allow-access-from domain=\"*\" to-ports=\"" + ports +
                               "\"/></cross-domain-policy>";
      ::send(fd, file.c_str(), file.size() + 1, MSG_NOSIGNAL);
    }
    ::close(fd);
  });
}

// The manager's socket checks through real policy loads from a loopback
// server on the master port.
TEST(SocketPolicyLoads, AMasterFileFromTheMasterPortDecidesByPort) {
  AsyncMessageTargetList list;
  ClockPlayer player(list);
  LoopbackServer server;
  ASSERT_NE(server.port, 0);
  std::thread peer = servePolicyOnce(server, "5000-5010,6000");
  PolicyFileManager manager(nullptr, [&] { return uint32_t(player.now); });
  PlayerSocketPolicyFetcher fetcher(&manager);
  manager.setSocketFetcher(&fetcher);
  manager.setSocketMasterPort(server.port);
  std::vector<std::string> answers;
  auto ask = [&](int32_t port) {
    manager.checkSocket("127.0.0.1", port, "http://example.com/m.qpv", 0, [&answers, port](bool ok) {
      answers.push_back(std::to_string(port) + (ok ? " yes" : " no"));
    });
  };
  ask(5005);
  ask(7000);
  EXPECT_EQ(manager.waitingChecks(), 2u);
  ASSERT_TRUE(eventually([&] {
    manager.service();
    return answers.size() == 2;
  }));
  EXPECT_EQ(answers, (std::vector<std::string>{"5005 yes", "7000 no"}));
  // Decided from the record now.
  ask(6000);
  EXPECT_EQ(answers.back(), "6000 yes");
  peer.join();
}

// A socket check that waited for the host's policy load is handed the
// address that load reached (state 3); later checks of the host get it
// as the remembered address (state 2), except the retry by name, which
// gets none.
TEST(SocketPolicyLoads, ChecksAreHandedTheAddressThePolicyLoadReached) {
  AsyncMessageTargetList list;
  ClockPlayer player(list);
  LoopbackServer server;
  ASSERT_NE(server.port, 0);
  std::thread peer = servePolicyOnce(server, "5005,6000");
  PolicyFileManager manager(nullptr, [&] { return uint32_t(player.now); });
  PlayerSocketPolicyFetcher fetcher(&manager);
  manager.setSocketFetcher(&fetcher);
  manager.setSocketMasterPort(server.port);
  std::vector<std::string> answers;
  auto ask = [&](int32_t port, int32_t attempt) {
    manager.checkSocketAddressed(
        "127.0.0.1", port, "http://example.com/m.qpv", 0,
        [&answers, port](bool ok, const SocketAddress& address, int32_t state) {
          GlintString text = address.text();
          answers.push_back(std::to_string(port) + (ok ? " yes " : " no ") + (text.text() ? text.text() : "") + " " +
                            std::to_string(state));
        },
        false, attempt);
  };
  ask(5005, 0);
  ask(7000, 0);
  ASSERT_TRUE(eventually([&] {
    manager.service();
    return answers.size() == 2;
  }));
  ask(6000, 0);
  ask(6000, PolicyFileManager::kAddressRetry);
  EXPECT_EQ(answers, (std::vector<std::string>{"5005 yes 127.0.0.1:5005 3", "7000 no  0", "6000 yes 127.0.0.1:6000 2",
                                               "6000 yes  0"}));
  peer.join();
}

TEST(SocketPolicyLoads, SilentAbsentAndDamagedServersRefuse) {
  struct Case {
    const char* name;
    bool listen;
    std::string answer;  // sent after the request; "" sends nothing
  };
  const Case cases[] = {
      {"silent", true, ""},
      {"absent", false, ""},
      {"not a policy file", true, std::string("<html><body/></html>\0", 21)},
      {"too big", true, "<cross-domain-policy>" + std::string(30000, ' ')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackServer server;
    ASSERT_NE(server.port, 0);
    const int port = server.port;
    if (!c.listen) server.socket.close();
    std::thread peer([&] {
      if (!c.listen) return;
      const int fd = server.socket.accept();
      if (fd == -1) return;
      peerRead(fd, 23);
      if (!c.answer.empty()) ::send(fd, c.answer.data(), c.answer.size(), MSG_NOSIGNAL);
      // Held open: only the limit or the answer ends the load.
      pollfd p{fd, POLLIN, 0};
      ::poll(&p, 1, 10000);
      ::close(fd);
    });
    // After the master fails the target port's own file is asked: a port
    // just freed here, not a fixed one another process could serve.
    LoopbackServer spare;
    ASSERT_NE(spare.port, 0);
    const int target = spare.port;
    spare.socket.close();
    PolicyFileManager manager(nullptr, [] { return 0u; });
    PlayerSocketPolicyFetcher fetcher(&manager, 300);
    manager.setSocketFetcher(&fetcher);
    manager.setSocketMasterPort(port);
    std::vector<bool> answers;
    manager.checkSocket("127.0.0.1", target, "http://example.com/m.qpv", 0, [&](bool ok) { answers.push_back(ok); });
    ASSERT_TRUE(eventually([&] {
      manager.service();
      return !answers.empty();
    }));
    EXPECT_EQ(answers, (std::vector<bool>{false}));
    // The load has closed its connection, so the peer ends; its accept
    // is over before the listening socket is closed.
    peer.join();
    server.socket.close();
  }
}

}  // namespace
}  // namespace tq
