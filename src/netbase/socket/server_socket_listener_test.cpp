#include "netbase/socket/server_socket_listener.h"

#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/threads/test_support.h"

namespace tq {
namespace {

using tq::testing::eventually;
using tq::testing::FakePlayer;

class AcceptRecorder : public ServerSocketListenerOwner {
 public:
  void acceptedConnection(int descriptor) override { descriptors.push_back(descriptor); }
  void listenerClosedByRuntime() override { ++runtimeCloses; }
  ~AcceptRecorder() override {
    for (int d : descriptors) ::close(d);
  }
  std::vector<int> descriptors;
  int runtimeCloses = 0;
};

int connectTo(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool canBind(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

struct ListenerFixture {
  AsyncMessageTargetList list;
  FakePlayer player{list};
  AcceptRecorder owner;
  ServerSocketListener* listener = new ServerSocketListener(&player, &owner);
  AddressInfoList info;
  int port = 0;
  bool bindLoopback() {
    if (!listener->bind(info.lookup("127.0.0.1", 0, AI_NUMERICHOST | AI_PASSIVE, AF_UNSPEC, SOCK_STREAM,
                                    IPPROTO_TCP)))
      return false;
    port = listener->localPort();
    return port > 0;
  }
  // Delivers queued messages until `n` connections reached the owner.
  bool deliverUntil(size_t n) {
    return eventually([&] {
      player.deliverQueuedMessages();
      return owner.descriptors.size() >= n;
    });
  }
  ~ListenerFixture() {
    if (!listener) return;
    if (!listener->closed()) listener->closeListener();
    eventually([&] { return listener->finished(); });
    list.sweep(nullptr);
  }
};

TEST(ServerSocketListener, EveryConnectionReachesTheOwnerInOrder) {
  ListenerFixture f;
  ASSERT_TRUE(f.bindLoopback());
  ASSERT_TRUE(f.listener->startListening(0));
  // A burst beyond a small backlog: the kernel queues, the loop drains.
  constexpr int kClients = 300;
  std::vector<int> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.push_back(connectTo(f.port));
    ASSERT_NE(clients.back(), -1) << i;
    const uint8_t tag = uint8_t(i);
    ASSERT_EQ(::send(clients.back(), &tag, 1, MSG_NOSIGNAL), 1);
    if (i % 50 == 49) f.player.deliverQueuedMessages();
  }
  ASSERT_TRUE(f.deliverUntil(kClients));
  EXPECT_EQ(f.listener->acceptedCount(), uint64_t(kClients));
  // Each descriptor is a live connection with its client's byte.
  for (int i = 0; i < kClients; i += 37) {
    uint8_t got = 0;
    EXPECT_EQ(::recv(f.owner.descriptors[size_t(i)], &got, 1, 0), 1);
    EXPECT_EQ(got, uint8_t(i));
  }
  for (int c : clients) ::close(c);
}

TEST(ServerSocketListener, CloseEndsABlockedLoopAndFreesThePort) {
  ListenerFixture f;
  ASSERT_TRUE(f.bindLoopback());
  ASSERT_TRUE(f.listener->startListening(4));
  EXPECT_FALSE(f.listener->finished());
  EXPECT_FALSE(canBind(f.port));
  // Connections accepted but not yet delivered when the listener closes
  // never reach the owner, and their descriptors are closed.
  const int late = connectTo(f.port);
  ASSERT_TRUE(eventually([&] { return f.listener->acceptedCount() == 1; }));
  f.listener->closeListener();
  EXPECT_EQ(f.listener->listenerOwner(), nullptr);
  ASSERT_TRUE(eventually([&] { return f.listener->finished(); }));
  f.player.deliverQueuedMessages();
  EXPECT_TRUE(f.owner.descriptors.empty());
  EXPECT_EQ(f.owner.runtimeCloses, 0);
  uint8_t byte = 0;
  EXPECT_EQ(::recv(late, &byte, 1, 0), 0);  // the peer's side was closed
  ::close(late);
  // Nobody listens any more (the closed connection keeps the port itself
  // in TIME_WAIT for a while).
  EXPECT_EQ(connectTo(f.port), -1);
  EXPECT_TRUE(f.listener->releasable());
}

TEST(ServerSocketListener, ABoundListenerThatNeverListenedClosesItsDescriptor) {
  ListenerFixture f;
  ASSERT_TRUE(f.bindLoopback());
  EXPECT_FALSE(canBind(f.port));
  f.listener->closeListener();
  EXPECT_TRUE(canBind(f.port));
  EXPECT_TRUE(f.listener->releasable());
  EXPECT_FALSE(f.listener->startListening(0));
}

TEST(ServerSocketListener, TheRuntimesCloseTellsAnAttachedOwnerOnce) {
  ListenerFixture f;
  ASSERT_TRUE(f.bindLoopback());
  ASSERT_TRUE(f.listener->startListening(0));
  f.player.stopping = true;
  shutdownAsyncMessageTargets(f.list, &f.player);
  EXPECT_EQ(f.owner.runtimeCloses, 1);
  EXPECT_EQ(f.list.size(), 0u);  // finished and swept
  f.listener = nullptr;
  EXPECT_TRUE(canBind(f.port));
}

// With no descriptors left the accept keeps failing: the loop waits
// between tries instead of spinning, accepts the waiting connection once a
// descriptor is free again, and still hears a close while it waits.
TEST(ServerSocketListener, AcceptFailuresBackOffRecoverAndStillClose) {
  ListenerFixture f;
  ASSERT_TRUE(f.bindLoopback());
  ASSERT_TRUE(f.listener->startListening(0));
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
  // The clients' sockets exist before the limit bites.
  const int first = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int second = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  std::vector<int> fillers;
  for (int d = ::dup(0); d != -1 && d < 400; d = ::dup(0)) fillers.push_back(d);
  ASSERT_FALSE(fillers.empty());
  rlimit low = old;
  low.rlim_cur = rlim_t(fillers.back() + 1);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(f.port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool connected = ::connect(first, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  const bool failing = connected && eventually([&] { return f.listener->acceptFailures() >= 3; });
  // Free descriptors again: the next try takes the waiting connection. (Three:
  // the sanitizers' check of a new message's type opens a pipe, and with no
  // descriptor left it reports a type fault that is not there.)
  for (int i = 0; i < 3 && fillers.size() > 1; ++i) {
    ::close(fillers.back());
    fillers.pop_back();
  }
  const bool recovered = f.deliverUntil(1);
  // Full again, a second waiting connection, then a close during the wait.
  for (int d = ::dup(0); d != -1; d = ::dup(0)) fillers.push_back(d);
  const uint64_t failuresBefore = f.listener->acceptFailures();
  const bool connected2 = ::connect(second, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  const bool failingAgain = eventually([&] { return f.listener->acceptFailures() > failuresBefore; });
  f.listener->closeListener();
  const bool ended = eventually([&] { return f.listener->finished(); });
  for (int d : fillers) ::close(d);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &old), 0);
  ::close(first);
  ::close(second);
  EXPECT_TRUE(connected && connected2);
  EXPECT_TRUE(failing);
  EXPECT_TRUE(recovered);
  EXPECT_TRUE(failingAgain);
  EXPECT_TRUE(ended);
  EXPECT_EQ(f.listener->acceptedCount(), 1u);
}

}  // namespace
}  // namespace tq
