/*
 * Moves datagrams between a kernel socket and an owner on the main thread. A socket is bound
 * first, may then be connected to one peer, and receives once its thread runs; sends go straight
 * to the descriptor. The thread polls the descriptor beside a wake pipe and posts each datagram as
 * a message, which hands it to the owner if one is still linked. The socket, the thread and each
 * queued datagram share one Loop, so its counters and pipe outlive whichever goes first.
 */
#include "netbase/socket/udp_socket.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

namespace tq {

struct UdpSocket::Loop {
  UdpSocket* socket = nullptr;  // alive until the loop marks itself finished
  int descriptor = -1;
  SocketWakePipe wake;
  std::atomic<bool> stop{false};
  std::atomic<size_t> waiting{0};
  std::atomic<uint64_t> drops{0};
  std::string localText;
  int localPort = 0;
};

namespace {

class DatagramMessage final : public NetworkASyncMessageImpl {
 public:
  DatagramMessage(std::shared_ptr<UdpSocket::Loop> loop, Datagram datagram)
      : loop_(std::move(loop)), datagram_(std::move(datagram)) {}
  // fetch_sub returns the count before the step, so the pipe is written only on the fall from 1024
  // to 1023, when the thread may be watching the pipe alone. Being in the destructor, it also
  // counts messages discarded without being run.
  ~DatagramMessage() override {
    // Run or dropped, it no longer waits: the thread may read again.
    if (loop_->waiting.fetch_sub(1) == UdpSocket::kMaxWaiting) loop_->wake.wake();
  }
  void run(AsyncMessageTarget* target) override { static_cast<UdpSocket*>(target)->deliver(datagram_); }

 private:
  std::shared_ptr<UdpSocket::Loop> loop_;
  Datagram datagram_;
};

class TooLongMessage final : public NetworkASyncMessageImpl {
 public:
  void run(AsyncMessageTarget* target) override { static_cast<UdpSocket*>(target)->deliverTooLong(); }
};

}  // namespace

UdpSocket::UdpSocket(MessageTargetOwner* player, UdpSocketOwner* owner)
    : AsyncMessageTarget(player), owner_(owner), loop_(std::make_shared<Loop>()) {
  loop_->socket = this;
}

UdpSocket::~UdpSocket() {
  if (UdpSocketOwner* o = owner_) {
    owner_ = nullptr;
    o->udpSocketGone();
  }
  loop_->stop.store(true);
  loop_->wake.wake();
  // Once a thread has started, the descriptor is its to close; a second close here could hit an
  // unrelated file given the same number.
  if (!receiving_ && descriptor_ != -1) ::close(descriptor_);
}

bool UdpSocket::bind(const addrinfo* list) {
  if (descriptor_ != -1 || closed()) return false;
  const bool firstIsV6 = list && list->ai_family == AF_INET6;
  for (const addrinfo* a = list; a; a = a->ai_next) {
    if (a->ai_family != AF_INET && a->ai_family != AF_INET6) continue;
    const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
    if (fd == -1) continue;
    const int one = 1;
    // IPv6-only is requested just when the list begins with IPv6. An address where the option
    // cannot be set is skipped, like one that fails to bind.
    if (firstIsV6 && a->ai_family == AF_INET6 && setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one) != 0) {
      ::close(fd);
      continue;
    }
    // The kernel's count of datagrams it dropped for want of room.
    setsockopt(fd, SOL_SOCKET, SO_RXQ_OVFL, &one, sizeof one);
    if (::bind(fd, a->ai_addr, a->ai_addrlen) != 0) {
      ::close(fd);
      continue;
    }
    descriptor_ = fd;
    return true;
  }
  return false;
}

bool UdpSocket::connect(const addrinfo* list) {
  if (descriptor_ == -1) return false;
  for (const addrinfo* a = list; a; a = a->ai_next)
    if (::connect(descriptor_, a->ai_addr, a->ai_addrlen) == 0) return true;
  return false;
}

bool UdpSocket::startReceiving() {
  if (receiving_) return true;
  if (descriptor_ == -1 || closed()) return false;
  Loop& loop = *loop_;
  loop.descriptor = descriptor_;
  GlintString text;
  int port = 0;
  if (socketLocalAddress(descriptor_, text, port, nullptr) && text.text()) loop.localText = text.text();
  loop.localPort = port;
  // Cleared before the start: if the thread ended at once, clearing it afterwards would overwrite
  // its setFinished(true).
  setFinished(false);
  // The thread entry takes a bare pointer, so a heap copy of the shared_ptr carries a reference
  // across. loopBody frees it, or the failure branch does when no thread runs.
  auto* holder = new std::shared_ptr<Loop>(loop_);
  if (!thread_.start(&UdpSocket::loopBody, holder, kThreadPriorityTimeCritical, "Datagram socket", nullptr)) {
    delete holder;
    setFinished(true);
    return false;
  }
  receiving_ = true;
  return true;
}

void UdpSocket::loopBody(void* holder) {
  std::shared_ptr<Loop> keep = std::move(*static_cast<std::shared_ptr<Loop>*>(holder));
  delete static_cast<std::shared_ptr<Loop>*>(holder);
  Loop& loop = *keep;
  std::vector<uint8_t> buffer(kReceiveBuffer);
  while (!loop.stop.load()) {
    // A full queue: only the wake pipe (a delivery or the stop) is watched.
    const bool full = loop.waiting.load() >= kMaxWaiting;
    pollfd waits[2] = {{loop.wake.waitDescriptor(), POLLIN, 0}, {loop.descriptor, POLLIN, 0}};
    const int ready = ::poll(waits, full ? 1 : 2, -1);
    if (loop.stop.load()) break;
    if (ready > 0 && (waits[0].revents & POLLIN)) loop.wake.onReadable();
    if (full || ready <= 0 || !(waits[1].revents & POLLIN)) continue;
    sockaddr_storage from{};
    iovec io{buffer.data(), buffer.size()};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(uint32_t))];
    msghdr m{};
    m.msg_name = &from;
    m.msg_namelen = sizeof from;
    m.msg_iov = &io;
    m.msg_iovlen = 1;
    m.msg_control = control;
    m.msg_controllen = sizeof control;
    // Poll's answer can be stale, for instance when a datagram fails its checksum, so the read
    // must not block and miss a stop.
    const long n = ::recvmsg(loop.descriptor, &m, MSG_DONTWAIT);
    if (n <= 0) continue;  // errors and empty datagrams
    for (cmsghdr* c = CMSG_FIRSTHDR(&m); c; c = CMSG_NXTHDR(&m, c)) {
      if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SO_RXQ_OVFL) {
        uint32_t total = 0;
        std::memcpy(&total, CMSG_DATA(c), sizeof total);
        // The kernel reports a running total, so it replaces the old value: reports of 3 and then
        // 5 mean 5 drops, not 8.
        loop.drops.store(total);
      }
    }
    Datagram d;
    // A longer datagram was cut to the buffer.
    d.bytes.assign(buffer.data(), buffer.data() + n);
    GlintString text;
    formatSocketAddress(reinterpret_cast<const sockaddr*>(&from), text, d.sourcePort, nullptr);
    if (text.text()) d.sourceAddress = text.text();
    d.destinationAddress = loop.localText;
    d.destinationPort = loop.localPort;
    // Counted before posting: the main thread may run and destroy the message before postMessage
    // returns, and a decrement from 0 would wrap to the largest size_t and look like a full queue.
    loop.waiting.fetch_add(1);
    loop.socket->postMessage(new DatagramMessage(keep, std::move(d)));
  }
  ::close(loop.descriptor);
  // Must stay the last use of the socket, which may be freed once it counts as finished.
  loop.socket->setFinished(true);
}

UdpSocket::SendResult UdpSocket::send(const void* data, size_t count, const addrinfo* list) {
  if (descriptor_ == -1) return kFailed;
  if (!list) {
    if (::send(descriptor_, data, count, MSG_NOSIGNAL) >= 0) return kSent;
    return errno == EMSGSIZE ? kTooLong : kFailed;
  }
  int error = 0;
  for (const addrinfo* a = list; a; a = a->ai_next) {
    if (::sendto(descriptor_, data, count, MSG_NOSIGNAL, a->ai_addr, a->ai_addrlen) >= 0) return kSent;
    error = errno;
    // A size error ends the search as kTooLong; any other moves on to the next address, and gives
    // kFailed if none is left.
    if (error == EMSGSIZE) break;
  }
  return error == EMSGSIZE ? kTooLong : kFailed;
}

void UdpSocket::shutdown() {
  // Cleared first, so that onClose finds no owner and does not call udpSocketGone on the one that
  // asked for the shutdown.
  owner_ = nullptr;
  close();
}

void UdpSocket::onClose() {
  // The flag is set before the wake: the other way round, the thread could wake, find it still
  // false and block in poll again.
  loop_->stop.store(true);
  loop_->wake.wake();
  // With a thread started, descriptor_ keeps its value, so isOpen stays true after closing; the
  // address queries therefore test closed() as well.
  if (!receiving_ && descriptor_ != -1) {
    ::close(descriptor_);
    descriptor_ = -1;
  }
  if (UdpSocketOwner* o = owner_) {
    owner_ = nullptr;
    o->udpSocketGone();
  }
}

void UdpSocket::stopWork() {
  loop_->stop.store(true);
  loop_->wake.wake();
}

bool UdpSocket::localAddress(GlintString& text, int& port, int& family) const {
  if (descriptor_ == -1 || closed()) return false;
  return socketLocalAddress(descriptor_, text, port, &family);
}

int UdpSocket::localFamily() const {
  GlintString text;
  int port = 0, family = 0;
  return localAddress(text, port, family) ? family : 0;
}

bool UdpSocket::peerAddress(GlintString& text, int& port) const {
  if (descriptor_ == -1 || closed()) return false;
  return socketPeerAddress(descriptor_, text, port, nullptr);
}

uint64_t UdpSocket::kernelDrops() const { return loop_->drops.load(); }
size_t UdpSocket::waiting() const { return loop_->waiting.load(); }

void UdpSocket::deliver(const Datagram& datagram) {
  if (UdpSocketOwner* o = owner_) o->datagramArrived(datagram);
}

void UdpSocket::postTooLong() { postMessage(new TooLongMessage); }

void UdpSocket::deliverTooLong() {
  if (UdpSocketOwner* o = owner_) o->datagramTooLong();
}

}  // namespace tq
