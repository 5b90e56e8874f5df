/*
 * Drives real TCP connections over the loopback interface and checks the states, events and bytes
 * they report. A recording subclass logs what the connection does, while a small listening server
 * or a raw socket plays the other end. The connect runs on its own thread and its result shows
 * when the main thread polls, so the tests poll in a loop until a condition holds. The timing
 * tests swap in a virtual clock, which makes time-outs depend on explicit advances. Heap-allocated
 * connections must be closed and releasable before the list is swept.
 */
#include "platform/net/tcp_connection.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/net/test_support.h"
#include "platform/threads/test_support.h"
#include "platform/time/clock.h"

namespace tq {
namespace {

using tq::testing::eventually;
using tq::testing::FakePlayer;

class RecordingConnection : public PlatformTcpConnection {
 public:
  using PlatformTcpConnection::PlatformTcpConnection;
  // Logs the move before passing it on, because afterwards state() would already equal the new
  // value. Repeated requests for the current state leave no entry.
  void setState(int s, bool quiet) override {
    if (s != state()) states.push_back(s);
    PlatformTcpConnection::setState(s, quiet);
  }
  std::vector<int> states;
  std::vector<bool> connectResults;
  int closedEvents = 0;
  std::string received;
  int32_t lastSent = 0;

 protected:
  void onConnectResult(bool failed) override { connectResults.push_back(failed); }
  void onClosed() override { ++closedEvents; }
  void onData(bool error, const uint8_t* data, long count) override {
    // On a read error poll() passes a null pointer and a count of 0, so there is nothing to
    // append.
    if (!error) received.append(reinterpret_cast<const char*>(data), size_t(count));
  }
  // The second argument is the running total since the connection left the closed state, not the
  // size of the last send.
  void onSent(uint64_t, int32_t sent) override { lastSent = sent; }
};

// A target whose companion leads the servicing to a connection.
class SocketOwner : public AsyncMessageTarget, public TargetCompanion {
 public:
  // The connection is held as a plain pointer and is not deleted here.
  SocketOwner(MessageTargetOwner* owner, AsyncMessageTarget* connection)
      : AsyncMessageTarget(owner), connection_(connection) {}
  TargetCompanion* companion() const override { return const_cast<SocketOwner*>(this); }
  void detachFromMovie(bool, bool) override {}
  AsyncMessageTarget* connectionTarget() override { return connection_; }

 private:
  AsyncMessageTarget* connection_;
};

struct Server {
  ListeningSocket socket;
  AddressInfoList info;
  int port = 0;
  bool open(const char* host, int family) {
    // Port 0 lets the system pick a free port, which is read back below, so tests do not collide
    // on a fixed number.
    if (!socket.bind(info.lookup(host, 0, AI_NUMERICHOST, family, SOCK_STREAM, 0))) return false;
    port = socket.localPort();
    return socket.listen(0);
  }
  ~Server() { socket.close(); }
};

// Waits at most 5 seconds for one chunk of up to 256 bytes. A time-out, an error and the end of
// the stream all give an empty string, so a caller's comparison fails instead of hanging.
std::string readSome(int fd) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, 5000) != 1) return {};
  char buf[256];
  const long n = ::recv(fd, buf, sizeof buf, 0);
  return n > 0 ? std::string(buf, size_t(n)) : std::string();
}

void exchange(const char* listenHost, const char* connectHost, int family) {
  AsyncMessageTargetList list;
  FakePlayer player(list);
  Server server;
  ASSERT_TRUE(server.open(listenHost, family));
  auto* conn = new RecordingConnection(&player);
  auto* socketOwner = new SocketOwner(&player, conn);
  conn->appendText("dropped while closed");
  EXPECT_EQ(conn->bufferedBytes(), 0u);
  ASSERT_TRUE(conn->connectToHost(connectHost, server.port, false));
  EXPECT_FALSE(conn->connectToHost(connectHost, server.port, false));  // already connecting
  EXPECT_FALSE(conn->finished());
  // Bytes are accepted as soon as the state is no longer closed, so these 6 and the next 5 wait in
  // the send buffer until the connection is made.
  conn->appendText("early ");
  conn->appendBytes("bytes", 5);
  // The connecting-to-address state is never seen here: one poll moves from 1 through 2 to 3 when
  // it applies the result. That same poll then carries on to flush().
  ASSERT_TRUE(eventually([&] {
    serviceSocketConnections(list, &player);
    return conn->state() != SocketConnection::kConnectingByName;
  }));
  ASSERT_EQ(conn->state(), SocketConnection::kConnected);
  EXPECT_EQ(conn->states, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(conn->connectResults, (std::vector<bool>{false}));
  EXPECT_EQ(conn->targetAddress().family(), family);

  const int peer = server.socket.accept();
  ASSERT_NE(peer, -1);
  serviceSocketConnections(list, &player);  // flushes what was appended early
  EXPECT_EQ(readSome(peer), "early bytes");
  // "early " is 6 bytes and "bytes" is 5. The text dropped while closed was never queued, so it
  // does not count.
  EXPECT_EQ(conn->lastSent, 11);
  EXPECT_EQ(conn->bufferedBytes(), 0u);

  ASSERT_EQ(::send(peer, "reply", 5, MSG_NOSIGNAL), 5);
  ASSERT_TRUE(eventually([&] {
    serviceSocketConnections(list, &player);
    return conn->received == "reply";
  }));
  ::close(peer);
  // The peer's close makes the socket readable with a read of 0 bytes, which poll() turns into a
  // close.
  ASSERT_TRUE(eventually([&] {
    serviceSocketConnections(list, &player);
    return conn->state() == SocketConnection::kClosed;
  }));
  // One more poll on the closed connection must not report the close a second time.
  conn->poll();
  EXPECT_EQ(conn->closedEvents, 1);
  EXPECT_EQ(conn->states, (std::vector<int>{1, 2, 3, 0}));
  EXPECT_TRUE(conn->closed());
  ASSERT_TRUE(eventually([&] { return conn->releasable(); }));
  // The owner is a target in the list as well, so it has to be closed too for the list to end up
  // empty.
  socketOwner->close();
  list.sweep(&player);
  EXPECT_EQ(list.size(), 0u);
}

TEST(TcpConnection, LoopbackIPv4) {
  exchange("127.0.0.1", "127.0.0.1", AF_INET);
}

TEST(TcpConnection, LoopbackIPv6) {
  if (!ipv6LoopbackUsable()) GTEST_SKIP() << "IPv6 loopback unavailable";
  exchange("::1", "[::1]", AF_INET6);
}

TEST(TcpConnection, RefusedConnectReportsFailure) {
  AsyncMessageTargetList list;
  FakePlayer player(list);
  int port;
  {
    // The server exists just long enough to learn a port number; once the scope ends, nothing
    // listens there.
    Server gone;
    ASSERT_TRUE(gone.open("127.0.0.1", AF_INET));
    port = gone.port;
  }
  RecordingConnection conn(&player);
  AddrInfoPtr resolved;
  ASSERT_EQ(resolveHostPort("127.0.0.1", port, true, &resolved), 0);
  SocketAddress to;
  to.setRaw(resolved->ai_addr, int(resolved->ai_addrlen));
  ASSERT_TRUE(conn.connectToAddress(to, "127.0.0.1", port, true));
  ASSERT_TRUE(eventually([&] {
    conn.poll();
    return conn.state() == SocketConnection::kClosed;
  }));
  // A connect to an address starts in state 2 and skips the lookup state. Since it was never
  // connected, closing reports a failed connect and not a closed event.
  EXPECT_EQ(conn.states, (std::vector<int>{2, 0}));
  EXPECT_EQ(conn.connectResults, (std::vector<bool>{true}));
  EXPECT_EQ(conn.closedEvents, 0);
}

// A listener whose accept queue is full drops new handshakes, so a connect
// hangs; on the injected clock it times out after 15000 ms, also when the
// millisecond counter wraps at 2^31 during the attempt.
TEST(TcpConnection, ConnectTimesOutOnTheInjectedClock) {
  VirtualClock clock;
  setClockSource(&clock);
  const uint32_t now = uint32_t(getTimerMilliseconds());
  // Taken modulo 2^31, so the advance is right even if the counter is already past the goal of
  // 2147478648. With now at 2147480000 the difference is -1352, which becomes an advance of
  // 2147482296 through the wrap.
  clock.advanceMilliseconds((0x80000000u - 5000u - now) & 0x7FFFFFFFu);
  ASSERT_EQ(getTimerMilliseconds(), 0x7FFFFFFF - 4999);  // wraps 5 s into the attempt
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(listener, 0), 0);
  socklen_t len = sizeof a;
  getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
  std::vector<int> fillers;
  for (int i = 0; i < 3; ++i) {
    // Non-blocking, so that a filler whose handshake hangs does not stop the test.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    fillers.push_back(fd);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(50));

  AsyncMessageTargetList list;
  FakePlayer player(list);
  auto* conn = new RecordingConnection(&player);
  ASSERT_TRUE(conn->connectToHost("127.0.0.1", ntohs(a.sin_port), false));
  // The thread reads its start time from the virtual clock. Advancing before that would move the
  // start as well, and the advance would not count as elapsed time.
  ASSERT_TRUE(eventually([&] { return conn->connectStartKnown(); }));
  conn->poll();
  if (conn->state() == SocketConnection::kConnected) {
    GTEST_SKIP() << "the system completed the handshake despite the full queue";
  }
  // The counter wraps to 9000, and 9000 - 2147478648 modulo 2^31 is again 14000, below the limit.
  // The next step makes it 15100, above 15000.
  clock.advanceMilliseconds(14000);
  conn->poll();
  EXPECT_EQ(conn->state(), SocketConnection::kConnectingByName);
  clock.advanceMilliseconds(1100);
  conn->poll();
  EXPECT_EQ(conn->state(), SocketConnection::kClosed);
  EXPECT_EQ(conn->connectResults, (std::vector<bool>{true}));
  // The connect thread notices the abort and ends; then the target goes.
  ASSERT_TRUE(eventually([&] { return conn->releasable(); }));
  list.sweep(&player);
  EXPECT_EQ(list.size(), 0u);
  for (int fd : fillers) ::close(fd);
  ::close(listener);
  setClockSource(nullptr);
}

// Polled without pause while its thread starts (as a benchmark's loop
// does), a connect is never timed out at once: the thread's start time and
// the flag saying it is known must be seen together, or a poll between the
// two takes the whole counter (far past 15 s here) for the time spent.
TEST(TcpConnection, PollingAsTheConnectStartsNeverTimesItOut) {
  VirtualClock clock;
  setClockSource(&clock);
  // A start that is not yet known is -1, which poll() rejects; used as a time, it would give
  // 1000001 ms elapsed.
  clock.advanceMilliseconds(1000000);
  AsyncMessageTargetList list;
  FakePlayer player(list);
  Server server;
  ASSERT_TRUE(server.open("127.0.0.1", AF_INET));
  int failed = 0;
  for (int round = 0; round < 300; ++round) {
    auto* conn = new RecordingConnection(&player);
    ASSERT_TRUE(conn->connectToHost("127.0.0.1", server.port, false));
    // The virtual clock stands still: only the fault ends an attempt early.
    for (long i = 0; i < 50000000 && conn->state() == SocketConnection::kConnectingByName; ++i) conn->poll();
    if (conn->state() != SocketConnection::kConnected) ++failed;
    conn->setState(SocketConnection::kClosed, true);
    ASSERT_TRUE(eventually([&] {
      conn->poll();
      return conn->releasable();
    }));
    list.sweep(&player);
    // Empties the accept queue after the round, since a full queue would make later connects hang.
    for (pollfd p{server.socket.descriptor(), POLLIN, 0}; ::poll(&p, 1, 0) == 1;) ::close(server.socket.accept());
  }
  EXPECT_EQ(failed, 0);
  setClockSource(nullptr);
}

// Closed while its connect thread may be succeeding: the connection reports
// one failure and never comes back as connected.
TEST(TcpConnection, CloseDuringConnectStaysClosed) {
  AsyncMessageTargetList list;
  FakePlayer player(list);
  Server server;
  ASSERT_TRUE(server.open("127.0.0.1", AF_INET));
  for (int round = 0; round < 20; ++round) {
    auto* conn = new RecordingConnection(&player);
    ASSERT_TRUE(conn->connectToHost("127.0.0.1", server.port, false));
    // Even rounds close at once; odd ones wait from 200 to 3800 microseconds, so the close meets
    // the connect thread at different stages.
    if (round % 2) std::this_thread::sleep_for(std::chrono::microseconds(200 * round));
    conn->setState(SocketConnection::kClosed, false);
    ASSERT_TRUE(eventually([&] {
      conn->poll();
      return conn->releasable();
    }));
    // The thread may finish between the loop's poll and its check, leaving a result unread. This
    // poll takes it and must drop it because the state is closed.
    conn->poll();
    EXPECT_EQ(conn->states, (std::vector<int>{1, 0})) << round;
    EXPECT_EQ(conn->connectResults, (std::vector<bool>{true})) << round;
    list.sweep(&player);
    EXPECT_EQ(list.size(), 0u);
    while (true) {  // drop whatever reached the listener
      pollfd p{server.socket.descriptor(), POLLIN, 0};
      if (::poll(&p, 1, 0) != 1) break;
      ::close(server.socket.accept());
    }
  }
}

TEST(TcpConnection, AcceptedConnectionsStartConnected) {
  AsyncMessageTargetList list;
  FakePlayer player(list);
  Server server;
  ASSERT_TRUE(server.open("127.0.0.1", AF_INET));
  PlatformStreamSocket client;
  ASSERT_TRUE(client.connectToHost("127.0.0.1", server.port, false));
  // The constructor sets the connected state directly, so no connect result is reported.
  RecordingConnection conn(&player, server.socket.accept());
  EXPECT_EQ(conn.state(), SocketConnection::kConnected);
  EXPECT_EQ(conn.localPort(), server.port);
  EXPECT_EQ(conn.peerPort(), client.localPort());
  conn.appendText("hi");
  conn.poll();
  char buf[8] = {};
  EXPECT_EQ(client.receive(buf, sizeof buf), 2);
  EXPECT_EQ(std::string(buf), "hi");
  conn.setState(SocketConnection::kClosed, true);  // quiet close
  EXPECT_EQ(conn.closedEvents, 0);
  EXPECT_EQ(client.receive(buf, sizeof buf), -1);  // blocking client sees the close
}

TEST(TcpConnection, LegacyCoalescingSwitchIsComputedOnce) {
  // Asking without inputs does not fix the value, so the next call can still compute it. The value
  // is shared by the whole process and stays on after this test.
  EXPECT_FALSE(legacyCoalescingSwitch(nullptr));
  // 79 is below 81, and a descriptor version of 79 leaves the choice to the number after the last
  // dot: 1 is at most 1, so the switch goes on.
  const LegacyCoalescingInputs old{79, 79, "50.1"};
  EXPECT_TRUE(legacyCoalescingSwitch(&old));
  // Computed afresh, a player version of 81 would give false.
  const LegacyCoalescingInputs current{81, 0, nullptr};
  EXPECT_TRUE(legacyCoalescingSwitch(&current));  // cached
  EXPECT_TRUE(legacyCoalescingSwitch(nullptr));
}

}  // namespace
}  // namespace tq
