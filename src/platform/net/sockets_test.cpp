#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/net/socket_address.h"
#include "platform/net/sockets.h"
#include "platform/net/test_support.h"

namespace tq {
namespace {

SocketAddress ipv4(const char* text, uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  inet_pton(AF_INET, text, &a.sin_addr);
  SocketAddress s;
  s.setRaw(&a, sizeof a);
  return s;
}

// A listener on a loopback address and an ephemeral port.
struct Listener {
  ListeningSocket socket;
  AddressInfoList info;
  int port = 0;
  bool open(const char* host, int family, int backlog = 8) {
    if (!socket.bind(info.lookup(host, 0, AI_NUMERICHOST, family, SOCK_STREAM, IPPROTO_TCP)))
      return false;
    port = socket.localPort();
    return socket.listen(backlog);
  }
  ~Listener() { socket.close(); }
};

TEST(SocketAddress, EqualityAndPorts) {
  const SocketAddress a = ipv4("10.0.0.1", 80), b = ipv4("10.0.0.1", 81);
  EXPECT_FALSE(a == b);
  EXPECT_TRUE(SocketAddress::equalIgnoringPort(a, b));
  EXPECT_TRUE(a == b.withPort(80));
  EXPECT_TRUE(SocketAddress() == SocketAddress());
  EXPECT_FALSE(a == SocketAddress());
  SocketAddress any6;
  any6.setAny(AF_INET6);
  EXPECT_EQ(any6.length(), int(sizeof(sockaddr_in6)));
  EXPECT_FALSE(any6 == a);
  SocketAddress bad;
  bad.setAny(AF_UNIX);
  EXPECT_FALSE(bad.isValid());
  char big[200] = {};
  bad.setRaw(big, sizeof big);
  EXPECT_FALSE(bad.isValid());
  EXPECT_STREQ(a.text().text(), "10.0.0.1:80");
  EXPECT_STREQ(SocketAddress().text().text(), "");
}

TEST(Resolve, BracketsAndNumericHosts) {
  AddrInfoPtr list;
  EXPECT_EQ(resolveHostPort("127.0.0.1", 80, true, &list), 0);
  ASSERT_TRUE(list);
  EXPECT_EQ(list->ai_family, AF_INET);
  EXPECT_EQ(resolveHostPort("[::1]", 80, true, &list), 0);
  ASSERT_TRUE(list);
  EXPECT_EQ(list->ai_family, AF_INET6);
  EXPECT_NE(resolveHostPort("[::1", 80, true, &list), 0);
  EXPECT_FALSE(list);
  EXPECT_EQ(resolveHostPort("127.0.0.1", 80, true, nullptr), EAI_FAIL);

  AddressInfoList info;
  EXPECT_EQ(info.lookup("not a numeric host", 80, AI_NUMERICHOST, AF_UNSPEC, SOCK_STREAM, 0),
            nullptr);
  EXPECT_EQ(info.first(), nullptr);
}

TEST(ListeningSocket, BindListenAndAddresses) {
  Listener l;
  ASSERT_TRUE(l.open("127.0.0.1", AF_INET));
  const int fd = l.socket.descriptor();
  AddressInfoList again;
  EXPECT_FALSE(
      l.socket.bind(again.lookup("127.0.0.1", 0, AI_NUMERICHOST, AF_INET, SOCK_STREAM, 0)));
  EXPECT_EQ(l.socket.descriptor(), fd);
  GlintString text;
  int port = 0, family = 0;
  EXPECT_TRUE(socketLocalAddress(fd, text, port, &family));
  EXPECT_STREQ(text.text(), "127.0.0.1");
  EXPECT_EQ(port, l.port);
  EXPECT_EQ(family, AF_INET);
  EXPECT_FALSE(socketLocalAddress(-1, text, port, nullptr));
  EXPECT_EQ(port, 0);
  EXPECT_EQ(text.length(), 0);
  EXPECT_TRUE(l.socket.close());
  EXPECT_FALSE(l.socket.listen(1));
  EXPECT_EQ(l.socket.accept(), -1);
}

TEST(ListeningSocket, BacklogZeroListensWith128) {
  Listener l;
  ASSERT_TRUE(l.open("127.0.0.1", AF_INET, 0));
  // A backlog of 0 would complete one or two handshakes; 128 completes all of
  // these without an accept.
  std::vector<int> clients;
  const SocketAddress to = ipv4("127.0.0.1", uint16_t(l.port));
  for (int i = 0; i < 8; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    ASSERT_NE(fd, -1);
    ::connect(fd, to.raw(), socklen_t(to.length()));
    clients.push_back(fd);
  }
  for (int fd : clients) {
    pollfd p{fd, POLLOUT, 0};
    EXPECT_EQ(::poll(&p, 1, 800), 1);
    int err = -1;
    socklen_t len = sizeof err;
    getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
    EXPECT_EQ(err, 0);
    ::close(fd);
  }
}

// Connects a stream socket to a loopback listener, exchanges bytes both
// ways, and sees the peer close.
void loopbackExchange(const char* host, const char* bracketed, int family) {
  Listener l;
  ASSERT_TRUE(l.open(host, family));
  PlatformStreamSocket client;
  ASSERT_TRUE(client.connectToHost(bracketed, l.port, false));
  EXPECT_EQ(client.remoteAddress().family(), family);
  PlatformStreamSocket server;
  server.adopt(l.socket.accept());
  ASSERT_TRUE(server.isOpen());
  GlintString text;
  int port = 0;
  EXPECT_TRUE(server.peerAddress(text, port));
  EXPECT_STREQ(text.text(), host);
  EXPECT_EQ(port, client.localPort());
  int localFamily = 0;
  EXPECT_TRUE(socketLocalAddress(server.descriptor(), text, port, &localFamily));
  EXPECT_EQ(localFamily, family);
  EXPECT_EQ(server.localPort(), l.port);

  EXPECT_EQ(client.send("hello", 5), 5);
  char buf[16] = {};
  EXPECT_EQ(server.receive(buf, sizeof buf), 5);
  EXPECT_STREQ(buf, "hello");

  ASSERT_TRUE(client.setNonBlocking());
  EXPECT_EQ(client.pollReadable(), 0);
  EXPECT_EQ(client.receive(buf, sizeof buf), -1);  // EAGAIN, nothing there
  EXPECT_EQ(server.send("x", 1), 1);
  pollfd p{client.descriptor(), POLLIN, 0};
  ::poll(&p, 1, 2000);
  EXPECT_EQ(client.pollReadable(), 1);
  EXPECT_EQ(client.receive(buf, sizeof buf), 1);

  server.close();
  ::poll(&p, 1, 2000);
  EXPECT_EQ(client.pollReadable(), 1);
  EXPECT_EQ(client.receive(buf, sizeof buf), 0);  // peer closed, non-blocking form
  EXPECT_EQ(client.send("y", 1), 1);              // first send after close goes out
  ::usleep(20000);
  // The peer's reset makes later sends fail instead of raising SIGPIPE.
  long sent = 0;
  for (int i = 0; i < 5 && sent >= 0; ++i) sent = client.send("y", 1);
  EXPECT_EQ(sent, -1);
  EXPECT_TRUE(client.close());
  EXPECT_TRUE(client.close());
  EXPECT_EQ(client.pollReadable(), 0);
}

TEST(StreamSocket, LoopbackIPv4) {
  loopbackExchange("127.0.0.1", "127.0.0.1", AF_INET);
}

TEST(StreamSocket, LoopbackIPv6) {
  if (!ipv6LoopbackUsable()) GTEST_SKIP() << "IPv6 loopback unavailable";
  loopbackExchange("::1", "[::1]", AF_INET6);
}

TEST(StreamSocket, BlockingReceiveReportsPeerCloseAsMinusOne) {
  Listener l;
  ASSERT_TRUE(l.open("127.0.0.1", AF_INET));
  PlatformStreamSocket client;
  ASSERT_TRUE(client.connectToAddress(ipv4("127.0.0.1", uint16_t(l.port)), true));
  ::close(l.socket.accept());
  char buf[4];
  EXPECT_EQ(client.receive(buf, sizeof buf), -1);
}

TEST(StreamSocket, RefusedAndAbortedConnects) {
  Listener l;
  ASSERT_TRUE(l.open("127.0.0.1", AF_INET));
  const int port = l.port;
  l.socket.close();  // nothing listens there now
  PlatformStreamSocket s;
  EXPECT_FALSE(s.connectToHost("127.0.0.1", port, false));
  EXPECT_FALSE(s.isOpen());
  s.setAbort(true);
  Listener live;
  ASSERT_TRUE(live.open("127.0.0.1", AF_INET));
  EXPECT_FALSE(s.connectToHost("127.0.0.1", live.port, false));
  EXPECT_FALSE(s.isOpen());
}

// A listener whose accept queue is full: the kernel drops further
// handshakes, so a connect to it stays in progress until it is given up.
struct StalledListener {
  int fd = -1;
  std::vector<int> clients;
  SocketAddress address;
  bool open() {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd == -1 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(fd, 0) != 0 || getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      return false;
    address.setRaw(&a, sizeof a);
    for (int i = 0; i < 3; ++i) {
      const int c = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      ::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
      clients.push_back(c);
    }
    return true;
  }
  ~StalledListener() {
    for (int c : clients) ::close(c);
    if (fd != -1) ::close(fd);
  }
};

// Another thread closes the socket while its connect is in progress and at
// once opens a socket of its own. The connecting thread must neither report
// success on the closed socket nor touch the new socket, which would get the
// released descriptor number if the close handed it back too early.
TEST(StreamSocket, CloseDuringConnectNeverReachesAReusedDescriptor) {
  for (int round = 0; round < 5; ++round) {
    StalledListener l;
    ASSERT_TRUE(l.open());
    PlatformStreamSocket s;
    std::atomic<int> result{-1};
    std::thread connector([&] { result = s.connectToAddress(l.address, false) ? 1 : 0; });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!s.isOpen() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    ASSERT_TRUE(s.isOpen());
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // into the wait
    EXPECT_TRUE(s.close());
    const int fresh = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_NE(fresh, -1);
    connector.join();
    EXPECT_EQ(result.load(), 0) << "a connect reported success on a closed socket";
    EXPECT_FALSE(s.isOpen());
    int noDelay = -1;
    socklen_t len = sizeof noDelay;
    ASSERT_EQ(getsockopt(fresh, IPPROTO_TCP, TCP_NODELAY, &noDelay, &len), 0);
    EXPECT_EQ(noDelay, 0) << "the connecting thread configured another socket";
    ::close(fresh);
  }
}

TEST(DatagramSocket, OpenBindSendAndReceive) {
  PlatformDatagramSocket any;
  ASSERT_TRUE(any.open(AF_UNSPEC));
  GlintString text;
  int port = 0, family = 0;
  SocketAddress bindAny;
  bindAny.setAny(ipv6LoopbackUsable() ? AF_INET6 : AF_INET);
  ASSERT_TRUE(any.bind(bindAny));
  socketLocalAddress(any.descriptor(), text, port, &family);
  EXPECT_EQ(family, ipv6LoopbackUsable() ? AF_INET6 : AF_INET);
  // The family asked for was none; the one recorded is the socket's, so an
  // IPv6 group is joined at the IPv6 level and an IPv4 group is refused.
  EXPECT_EQ(any.family(), family);
  if (family == AF_INET6) {
    sockaddr_in6 g{};
    g.sin6_family = AF_INET6;
    inet_pton(AF_INET6, "ff02::1:3", &g.sin6_addr);
    SocketAddress group6;
    group6.setRaw(&g, sizeof g);
    EXPECT_FALSE(any.joinOrLeave(true, ipv4("239.1.2.3", 0)));
    if (any.joinOrLeave(true, group6)) {
      EXPECT_TRUE(any.joinOrLeave(false, group6));
    } else {
      // Without a multicast-capable interface the kernel refuses the group
      // itself (ENODEV), never the option level.
      EXPECT_EQ(errno, ENODEV);
    }
    sockaddr_in6 src{};
    src.sin6_family = AF_INET6;
    src.sin6_addr = in6addr_loopback;
    inet_pton(AF_INET6, "ff3e::8000:1", &g.sin6_addr);
    SocketAddress ssmGroup, source;
    ssmGroup.setRaw(&g, sizeof g);
    source.setRaw(&src, sizeof src);
    // The source-specific join takes the IPv6 level too (the IPv4 level
    // refuses an IPv6 group with EADDRNOTAVAIL).
    if (!any.joinSourceGroup(0, ssmGroup, source)) {
      EXPECT_EQ(errno, ENODEV);
    }
  }

  PlatformDatagramSocket a, b;
  ASSERT_TRUE(a.open(AF_INET));
  ASSERT_TRUE(b.open(AF_INET));
  ASSERT_TRUE(a.setAddressReuse(true));
  ASSERT_TRUE(a.bind(ipv4("127.0.0.1", 0)));
  ASSERT_TRUE(b.bind(ipv4("127.0.0.1", 0)));
  EXPECT_EQ(b.sendTo("ping", 4, ipv4("127.0.0.1", uint16_t(a.localPort()))), 4);
  pollfd p{a.descriptor(), POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 2000), 1);
  char buf[16] = {};
  SocketAddress from;
  EXPECT_EQ(a.receiveFrom(buf, sizeof buf, from), 4);
  EXPECT_TRUE(from == ipv4("127.0.0.1", uint16_t(b.localPort())));
  EXPECT_EQ(a.receiveFrom(buf, sizeof buf, from), -1);  // would block
  EXPECT_TRUE(a.joinOrLeave(true, ipv4("239.1.2.3", 0)));
  EXPECT_TRUE(a.joinOrLeave(false, ipv4("239.1.2.3", 0)));
  EXPECT_FALSE(a.joinOrLeave(true, bindAny.family() == AF_INET6 ? bindAny : SocketAddress()));
  PlatformDatagramSocket closed;
  EXPECT_FALSE(closed.setAddressReuse(true));
  EXPECT_FALSE(closed.joinOrLeave(true, ipv4("239.1.2.3", 0)));
  EXPECT_EQ(a.sendBroadcast("x", 1, "127.0.0.1", 9, AF_INET), 0);  // only when closed
}

TEST(SocketSelectSet, WakePipesAndTimeouts) {
  SocketWakePipe first, second;
  SocketEntry noSocket;
  SocketSelectSet set;
  set.add(&noSocket);
  set.add(&first);
  set.add(&second);
  bool error = true;
  EXPECT_EQ(set.wait(0, error), 0);
  EXPECT_FALSE(error);
  ASSERT_TRUE(second.wake());
  ASSERT_TRUE(second.wake());
  EXPECT_EQ(set.wait(1000, error), 2);  // the entry without a descriptor has no number
  EXPECT_EQ(second.number, 2);
  EXPECT_EQ(noSocket.number, 0);
  EXPECT_EQ(set.wait(0, error), 2);  // one byte per wait
  EXPECT_EQ(set.wait(0, error), 0);

  std::thread waker([&] {
    ::usleep(10000);
    first.wake();
  });
  EXPECT_EQ(set.wait(0xFFFFFFFFu, error), 1);
  waker.join();
}

TEST(SocketSelectSet, DescriptorsAbove1024) {
  rlimit lim{};
  getrlimit(RLIMIT_NOFILE, &lim);
  if (lim.rlim_cur < 1200) {
    lim.rlim_cur = std::min<rlim_t>(lim.rlim_max, 1200);
    setrlimit(RLIMIT_NOFILE, &lim);
    getrlimit(RLIMIT_NOFILE, &lim);
  }
  if (lim.rlim_cur < 1200) GTEST_SKIP() << "cannot raise the descriptor limit";
  std::vector<int> filler;
  for (int i = 0; i < 1100; ++i) {
    const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (fd == -1) break;
    filler.push_back(fd);
  }
  {
    SocketWakePipe low;  // the pipes land above every filler descriptor
    SocketWakePipe high;
    ASSERT_GE(high.waitDescriptor(), 1024);
    SocketSelectSet set;
    set.add(&low);
    set.add(&high);
    ASSERT_TRUE(high.wake());
    bool error = true;
    EXPECT_EQ(set.wait(1000, error), 2);
    EXPECT_FALSE(error);
  }
  for (int fd : filler) ::close(fd);
}

}  // namespace
}  // namespace tq
