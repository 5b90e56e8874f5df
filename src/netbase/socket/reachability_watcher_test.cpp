/*
 * Checks the netlink filter on handmade batches, the address functions against the real
 * interfaces, and the watcher's thread from start to close. The address test opens a loopback
 * connection to have a socket with a known local port. The thread test skips itself where the
 * system gives no notification socket.
 */
#include "netbase/socket/reachability_watcher.h"

#include <arpa/inet.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <netinet/in.h>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/threads/test_support.h"

namespace tq {
namespace {

// Builds a batch from pairs of type and claimed length. The claimed length goes into the header
// unchecked, so a case can lie about it.
std::vector<uint8_t> netlinkBatch(std::initializer_list<std::pair<uint16_t, uint32_t>> messages) {
  std::vector<uint8_t> out;
  for (auto [type, length] : messages) {
    nlmsghdr h{};
    h.nlmsg_type = type;
    h.nlmsg_len = length;
    const size_t at = out.size();
    // Room for a full header is kept even when the claimed length is smaller: a claim of 2 still
    // takes 16 bytes, so the scan must stop because of the length, not for want of data.
    out.resize(at + std::max<size_t>(NLMSG_ALIGN(length), sizeof h));
    std::memcpy(out.data() + at, &h, sizeof h);
  }
  return out;
}

// Links, addresses and routes count as changes, other messages do not; a
// message whose length runs past the batch or under a header ends the scan.
TEST(ReachabilityWatcher, OnlyLinkAddressAndRouteMessagesAreChanges) {
  const uint32_t h = sizeof(nlmsghdr);
  struct Case {
    std::vector<uint8_t> batch;
    bool change;
  };
  const std::vector<Case> cases = {
      {netlinkBatch({{RTM_NEWADDR, h + 8}}), true},
      {netlinkBatch({{NLMSG_NOOP, h}, {RTM_DELROUTE, h}}), true},
      {netlinkBatch({{RTM_NEWNEIGH, h + 4}, {NLMSG_DONE, h}}), false},
      {netlinkBatch({{NLMSG_NOOP, 2}, {RTM_NEWLINK, h}}), false},
      {netlinkBatch({{NLMSG_NOOP, 4096}}), false},
      {{}, false},
  };
  for (size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(ReachabilityWatcher::holdsNetworkChange(cases[i].batch.data(), cases[i].batch.size()), cases[i].change)
        << i;
  std::vector<uint8_t> cut = netlinkBatch({{RTM_NEWADDR, h + 8}});
  // The message claims 24 bytes and 20 remain, so its type is never looked at although it would
  // count as a change.
  cut.resize(h + 4);
  EXPECT_FALSE(ReachabilityWatcher::holdsNetworkChange(cut.data(), cut.size()));
}

TEST(ReachabilityWatcher, OwnAddressesAndInterfaceListsComeFromTheInterfaces) {
  SocketAddress loopback, elsewhere;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  // A port no interface entry carries, which shows that the comparison ignores it.
  a.sin_port = htons(9);
  ::inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
  loopback.setRaw(&a, sizeof a);
  ::inet_pton(AF_INET, "192.0.2.77", &a.sin_addr);
  // Taken from a block reserved for documentation, so no interface should have it.
  elsewhere.setRaw(&a, sizeof a);
  EXPECT_TRUE(ReachabilityWatcher::isOwnAddress(loopback));
  EXPECT_FALSE(ReachabilityWatcher::isOwnAddress(elsewhere));

  ListeningSocket listening;
  AddressInfoList info;
  // Port 0 lets the system pick a free one, which localPort then reports.
  ASSERT_TRUE(listening.bind(info.lookup("127.0.0.1", 0, AI_NUMERICHOST | AI_PASSIVE, AF_UNSPEC, SOCK_STREAM, IPPROTO_TCP)));
  ASSERT_EQ(::listen(listening.descriptor(), 1), 0);
  PlatformStreamSocket s;
  ASSERT_TRUE(s.connectToHost("127.0.0.1", listening.localPort(), false));
  std::vector<SocketAddress> v4, all, none;
  ASSERT_TRUE(listInterfaceAddresses(&s, 2, v4));
  ASSERT_TRUE(listInterfaceAddresses(nullptr, 0, all));
  EXPECT_GE(all.size(), v4.size());
  bool sawLoopback = false;
  for (const SocketAddress& x : v4) {
    ASSERT_EQ(x.family(), AF_INET);
    const auto* in = reinterpret_cast<const sockaddr_in*>(x.raw());
    // Each listed address must carry the connected socket's local port, not the listener's.
    EXPECT_EQ(ntohs(in->sin_port), ntohs(reinterpret_cast<const sockaddr_in*>(s.localAddressValue().raw())->sin_port));
    sawLoopback = sawLoopback || ntohl(in->sin_addr.s_addr) == INADDR_LOOPBACK;
  }
  EXPECT_TRUE(sawLoopback);
  // Without a socket the listed port is 0.
  for (const SocketAddress& x : all) {
    if (x.family() == AF_INET) {
      EXPECT_EQ(ntohs(reinterpret_cast<const sockaddr_in*>(x.raw())->sin_port), 0);
    }
  }
  // An unknown family code matches no interface, so the list is empty and the answer false.
  EXPECT_FALSE(listInterfaceAddresses(&s, 99, none));
}

class ChangeCounter : public ReachabilityOwner {
 public:
  void networkChanged() override { ++changes; }
  int changes = 0;
};

// The thread starts and a close ends it at once; nothing reaches an owner
// after the close.
TEST(ReachabilityWatcher, ACloseEndsTheThread) {
  AsyncMessageTargetList list;
  testing::FakePlayer player{list};
  ChangeCounter owner;
  auto* w = new ReachabilityWatcher(&player, &owner);
  if (!w->start()) {
    // The list frees the watcher, so even one that never started is closed and swept rather than
    // deleted.
    w->close();
    list.sweep(nullptr);
    GTEST_SKIP() << "no netlink notifications here";
  }
  // A second start answers true from started_ without making another thread.
  EXPECT_TRUE(w->start());  // once
  w->close();
  EXPECT_TRUE(testing::eventually([&] { return w->finished(); }));
  // A change seen before the close may have left a message; delivering it must not reach the
  // owner.
  player.deliverQueuedMessages();
  EXPECT_EQ(owner.changes, 0);
  list.sweep(nullptr);
}

}  // namespace
}  // namespace tq
