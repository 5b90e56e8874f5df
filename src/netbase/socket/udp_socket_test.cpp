#include "netbase/socket/udp_socket.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/threads/test_support.h"

namespace tq {
namespace {

using tq::testing::eventually;
using tq::testing::FakePlayer;

class DatagramRecorder : public UdpSocketOwner {
 public:
  void datagramArrived(const Datagram& d) override { received.push_back(d); }
  void udpSocketGone() override { ++gone; }
  void datagramTooLong() override { ++tooLong; }
  std::vector<Datagram> received;
  int gone = 0;
  int tooLong = 0;
};

// A plain UDP peer on 127.0.0.1.
struct UdpPeer {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  int port = 0;
  UdpPeer() {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t n = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    port = ntohs(a.sin_port);
  }
  ~UdpPeer() { ::close(fd); }
  void sendTo(int to, const std::string& bytes) const {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(to));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
};

struct UdpFixture {
  AsyncMessageTargetList list;
  FakePlayer player{list};
  DatagramRecorder owner;
  UdpSocket* socket = new UdpSocket(&player, &owner);
  AddressInfoList info;
  int port = 0;
  bool bindLoopback() {
    if (!socket->bind(info.lookup("127.0.0.1", 0, AI_NUMERICHOST | AI_PASSIVE, AF_UNSPEC, SOCK_DGRAM, IPPROTO_UDP)))
      return false;
    GlintString text;
    int family = 0;
    socket->localAddress(text, port, family);
    return port > 0;
  }
  ~UdpFixture() {
    if (!socket->closed()) socket->shutdown();
    eventually([&] { return socket->finished(); });
    list.sweep(nullptr);
  }
};

TEST(UdpSocket, DatagramsArriveWithTheirAddressesAndAnEchoGoesBack) {
  UdpFixture f;
  ASSERT_TRUE(f.bindLoopback());
  ASSERT_TRUE(f.socket->startReceiving());
  UdpPeer peer;
  // An empty datagram is skipped; the longest UDP payload arrives whole.
  peer.sendTo(f.port, "");
  peer.sendTo(f.port, "one");
  peer.sendTo(f.port, std::string(65507, 'x'));
  ASSERT_TRUE(eventually([&] {
    f.player.deliverQueuedMessages();
    return f.owner.received.size() >= 2;
  }));
  ASSERT_EQ(f.owner.received.size(), 2u);
  const Datagram& d = f.owner.received[0];
  EXPECT_EQ(std::string(d.bytes.begin(), d.bytes.end()), "one");
  EXPECT_EQ(d.sourceAddress, "127.0.0.1");
  EXPECT_EQ(d.sourcePort, peer.port);
  EXPECT_EQ(d.destinationAddress, "127.0.0.1");
  EXPECT_EQ(d.destinationPort, f.port);
  EXPECT_EQ(f.owner.received[1].bytes.size(), 65507u);

  AddressInfoList to;
  const addrinfo* peerAddress =
      to.lookup("127.0.0.1", peer.port, AI_NUMERICHOST | AI_PASSIVE, AF_UNSPEC, SOCK_DGRAM, IPPROTO_UDP);
  EXPECT_EQ(f.socket->send("back", 4, peerAddress), UdpSocket::kSent);
  char got[8] = {};
  EXPECT_EQ(::recv(peer.fd, got, sizeof got, 0), 4);
  EXPECT_EQ(std::string(got, 4), "back");
  // Larger than any datagram: too long, not a failure.
  std::vector<uint8_t> huge(70000);
  EXPECT_EQ(f.socket->send(huge.data(), huge.size(), peerAddress), UdpSocket::kTooLong);
  // Connected: sends go to the peer without an address.
  ASSERT_TRUE(f.socket->connect(peerAddress));
  EXPECT_EQ(f.socket->send("c", 1, nullptr), UdpSocket::kSent);
  EXPECT_EQ(::recv(peer.fd, got, sizeof got, 0), 1);
}

// A flood never queues more than the limit for the main thread: the rest
// waits in the kernel (which drops what does not fit), and reading resumes
// once the main thread has taken the queue.
TEST(UdpSocket, AFloodWaitsWithinItsQueue) {
  UdpFixture f;
  ASSERT_TRUE(f.bindLoopback());
  ASSERT_TRUE(f.socket->startReceiving());
  UdpPeer peer;
  // A few more than the queue holds: the kernel keeps these few.
  constexpr int kSent = int(UdpSocket::kMaxWaiting) + 100;
  // Sent in batches the thread takes up, so the kernel never holds more
  // than one batch (it would drop what its buffer cannot hold).
  for (int i = 0; i < kSent; ++i) {
    peer.sendTo(f.port, std::to_string(i));
    if (i % 100 == 99 && i < int(UdpSocket::kMaxWaiting)) {
      ASSERT_TRUE(eventually([&] { return f.socket->waiting() == size_t(i + 1); })) << i;
    }
  }
  ASSERT_TRUE(eventually([&] { return f.socket->waiting() == UdpSocket::kMaxWaiting; }));
  f.player.deliverQueuedMessages();
  EXPECT_EQ(f.owner.received.size(), UdpSocket::kMaxWaiting);
  ASSERT_TRUE(eventually([&] { return f.socket->waiting() == 100; }));
  f.player.deliverQueuedMessages();
  ASSERT_EQ(f.owner.received.size(), size_t(kSent));
  EXPECT_EQ(f.socket->kernelDrops(), 0u);
  for (int i = 0; i < kSent; ++i)
    ASSERT_EQ(std::string(f.owner.received[size_t(i)].bytes.begin(), f.owner.received[size_t(i)].bytes.end()),
              std::to_string(i));
  // Far beyond what the kernel holds: it drops the rest (its count stamps
  // each datagram as queued, so drops after the last one kept go
  // unreported), and what arrives
  // is still in order and never more than was sent.
  constexpr int kFlood = 20000;
  for (int i = 0; i < kFlood; ++i) peer.sendTo(f.port, std::to_string(i));
  ASSERT_TRUE(eventually([&] { return f.socket->waiting() == UdpSocket::kMaxWaiting; }));
  f.player.deliverQueuedMessages();
  eventually([&] { return f.socket->waiting() > 0; });
  f.player.deliverQueuedMessages();
  const size_t flooded = f.owner.received.size() - size_t(kSent);
  EXPECT_GT(flooded, UdpSocket::kMaxWaiting);
  EXPECT_LT(flooded, size_t(kFlood));
  int last = -1;
  for (size_t i = size_t(kSent); i < f.owner.received.size(); ++i) {
    const Datagram& d = f.owner.received[i];
    const int n = std::stoi(std::string(d.bytes.begin(), d.bytes.end()));
    EXPECT_GT(n, last);
    last = n;
  }
}

TEST(UdpSocket, ShutdownEndsTheThreadAndDropsWaitingDatagrams) {
  UdpFixture f;
  ASSERT_TRUE(f.bindLoopback());
  ASSERT_TRUE(f.socket->startReceiving());
  UdpPeer peer;
  peer.sendTo(f.port, "late");
  ASSERT_TRUE(eventually([&] { return f.socket->waiting() == 1; }));
  f.socket->shutdown();
  ASSERT_TRUE(eventually([&] { return f.socket->finished(); }));
  f.player.deliverQueuedMessages();
  EXPECT_TRUE(f.owner.received.empty());
  EXPECT_EQ(f.owner.gone, 0);
  EXPECT_EQ(f.socket->waiting(), 0u);
  EXPECT_TRUE(f.socket->releasable());
}

TEST(UdpSocket, PlayerShutdownTellsTheOwnerOnce) {
  UdpFixture f;
  ASSERT_TRUE(f.bindLoopback());
  ASSERT_TRUE(f.socket->startReceiving());
  f.player.stopping = true;
  shutdownAsyncMessageTargets(f.list, &f.player);
  EXPECT_EQ(f.owner.gone, 1);
  EXPECT_EQ(f.list.size(), 0u);
  f.socket = new UdpSocket(&f.player, &f.owner);  // for the fixture's teardown
}

}  // namespace
}  // namespace tq
