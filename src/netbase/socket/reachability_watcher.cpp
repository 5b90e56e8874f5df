/*
 * Turns kernel routing notifications into networkChanged calls on the owner, and lists or matches
 * the addresses of the device's interfaces. start binds a netlink socket and hands it to a thread
 * running loopBody, which filters each batch through holdsNetworkChange and posts a message;
 * onChange then runs on the target's side. The two sides share a Loop held by shared_ptr, whose
 * stop flag must be set before its wake pipe is written, since the thread tests the flag after
 * poll returns.
 */
#include "netbase/socket/reachability_watcher.h"

#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tq {

struct ReachabilityWatcher::Loop {
  ReachabilityWatcher* watcher = nullptr;  // alive until the loop marks itself finished
  int descriptor = -1;
  SocketWakePipe wake;
  std::atomic<bool> stop{false};
  // Set by the thread when it posts and cleared by onChange, so at most one message is queued.
  std::atomic<bool> posted{false};  // a change message is on its way
  std::atomic<uint64_t> changes{0};
};

namespace {

class ReachabilityChangeMessage final : public NetworkASyncMessageImpl {
 public:
  void run(AsyncMessageTarget* target) override { static_cast<ReachabilityWatcher*>(target)->onChange(); }
};

// The local port in host byte order; 0 for a null or closed socket or another address family.
uint16_t portOf(const PlatformStreamSocket* socket) {
  if (!socket || !socket->isOpen()) return 0;
  const SocketAddress& local = socket->localAddressValue();
  if (local.family() == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in*>(local.raw())->sin_port);
  if (local.family() == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6*>(local.raw())->sin6_port);
  return 0;
}

}  // namespace

ReachabilityWatcher::ReachabilityWatcher(MessageTargetOwner* player, ReachabilityOwner* owner)
    : AsyncMessageTarget(player), owner_(owner), loop_(std::make_shared<Loop>()) {
  loop_->watcher = this;
}

ReachabilityWatcher::~ReachabilityWatcher() {
  owner_ = nullptr;
  loop_->stop.store(true);
  loop_->wake.wake();
  // Once the thread has started, loopBody closes the descriptor itself, so closing it here too
  // could hit a reused number.
  if (!started_ && loop_->descriptor != -1) ::close(loop_->descriptor);
}

bool ReachabilityWatcher::start() {
  if (started_ || closed()) return started_;
  const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
  if (fd == -1) return false;
  sockaddr_nl local{};
  local.nl_family = AF_NETLINK;
  local.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    ::close(fd);
    return false;
  }
  loop_->descriptor = fd;
  // Must precede the thread's start: set afterwards, it could overwrite the true that a quickly
  // ending thread has stored.
  setFinished(false);
  // The thread gets its own reference through a heap holder, which loopBody deletes; if the start
  // fails, it is deleted here instead.
  auto* holder = new std::shared_ptr<Loop>(loop_);
  if (!thread_.start(&ReachabilityWatcher::loopBody, holder, kThreadPriorityNormal, "Reachability", nullptr)) {
    delete holder;
    setFinished(true);
    return false;
  }
  started_ = true;
  return true;
}

bool ReachabilityWatcher::holdsNetworkChange(const uint8_t* data, size_t length) {
  size_t at = 0;
  while (length - at >= sizeof(nlmsghdr)) {
    nlmsghdr h;
    std::memcpy(&h, data + at, sizeof h);
    // A length below the header size would stall or misalign the scan, and one beyond the
    // remaining bytes means a cut message.
    if (h.nlmsg_len < sizeof(nlmsghdr) || h.nlmsg_len > length - at) return false;
    switch (h.nlmsg_type) {
      case RTM_NEWLINK:
      case RTM_DELLINK:
      case RTM_NEWADDR:
      case RTM_DELADDR:
      case RTM_NEWROUTE:
      case RTM_DELROUTE:
        return true;
      default:
        break;
    }
    // Messages start on 4-byte boundaries. A last message of 18 bytes in an 18-byte batch moves
    // `at` to 20, and the check below keeps `length - at` from wrapping around.
    at += NLMSG_ALIGN(h.nlmsg_len);
    if (at > length) return false;
  }
  return false;
}

void ReachabilityWatcher::loopBody(void* holder) {
  std::shared_ptr<Loop> keep = std::move(*static_cast<std::shared_ptr<Loop>*>(holder));
  delete static_cast<std::shared_ptr<Loop>*>(holder);
  Loop& loop = *keep;
  alignas(nlmsghdr) uint8_t buffer[16384];
  while (!loop.stop.load()) {
    pollfd waits[2] = {{loop.wake.waitDescriptor(), POLLIN, 0}, {loop.descriptor, POLLIN, 0}};
    // There is no timeout: only a notification, the wake pipe or a signal ends the wait.
    const int ready = ::poll(waits, 2, -1);
    if (loop.stop.load()) break;
    if (ready < 0) continue;
    if (waits[0].revents & POLLIN) loop.wake.onReadable();
    if (!(waits[1].revents & POLLIN)) continue;
    bool changed = false;
    // Drains the nonblocking socket until recv has nothing more, so all batches queued by now
    // count as one change.
    for (;;) {
      const ssize_t n = ::recv(loop.descriptor, buffer, sizeof buffer, 0);
      if (n <= 0) {
        // The kernel dropped notifications (ENOBUFS): something changed.
        if (n < 0 && errno == ENOBUFS) changed = true;
        break;
      }
      changed = changed || holdsNetworkChange(buffer, size_t(n));
    }
    if (!changed) continue;
    loop.changes.fetch_add(1);
    // One message at a time: a burst reaches the owner once.
    if (!loop.posted.exchange(true)) loop.watcher->postMessage(new ReachabilityChangeMessage());
  }
  ::close(loop.descriptor);
  // The last use of the watcher, which may be freed once it is marked finished; `keep` still holds
  // the Loop.
  loop.watcher->setFinished(true);
}

void ReachabilityWatcher::onChange() {
  // Cleared before the callback, so a change that arrives while the owner is reacting posts a new
  // message instead of being lost.
  loop_->posted.store(false);
  if (ReachabilityOwner* o = owner_) o->networkChanged();
}

void ReachabilityWatcher::onClose() {
  // A message still queued at this point finds no owner in onChange.
  owner_ = nullptr;
  loop_->stop.store(true);
  loop_->wake.wake();
  // The thread only waits on the wake pipe and the socket: it ends at
  // once, so the sweep that follows a close frees the watcher.
  if (started_) thread_.requestStopAndWait(1000);
}

void ReachabilityWatcher::stopWork() {
  loop_->stop.store(true);
  loop_->wake.wake();
}

uint64_t ReachabilityWatcher::changesSeen() const { return loop_->changes.load(); }

bool ReachabilityWatcher::isOwnAddress(const SocketAddress& address) {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return false;
  bool own = false;
  for (ifaddrs* i = list; i && !own; i = i->ifa_next) {
    // Interfaces without an address have a null ifa_addr, and link-layer entries differ in family.
    if (!i->ifa_addr || i->ifa_addr->sa_family != address.family()) continue;
    SocketAddress candidate;
    candidate.setRaw(i->ifa_addr, i->ifa_addr->sa_family == AF_INET ? int(sizeof(sockaddr_in)) : int(sizeof(sockaddr_in6)));
    own = SocketAddress::equalIgnoringPort(candidate, address);
  }
  ::freeifaddrs(list);
  return own;
}

bool listInterfaceAddresses(const PlatformStreamSocket* socket, int family, std::vector<SocketAddress>& out) {
  out.clear();
  const bool v4 = family == 0 || family == 2;
  // The value 30 is this function's own code for IPv6, as AF_INET6 is 10 on Linux. Any value other
  // than 0, 2 or 30 selects nothing, and the result is false.
  const bool v6 = family == 0 || family == 30;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return false;
  const uint16_t port = portOf(socket);
  for (ifaddrs* i = list; i; i = i->ifa_next) {
    if (!i->ifa_addr) continue;
    const int f = i->ifa_addr->sa_family;
    if (!((f == AF_INET && v4) || (f == AF_INET6 && v6))) continue;
    SocketAddress a;
    a.setRaw(i->ifa_addr, f == AF_INET ? int(sizeof(sockaddr_in)) : int(sizeof(sockaddr_in6)));
    out.push_back(a.withPort(port));
  }
  ::freeifaddrs(list);
  return !out.empty();
}

}  // namespace tq
