#include "platform/net/sockets.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

namespace tq {
namespace {

bool setBlockingMode(int fd, bool blocking) {
  const int flags = fcntl(fd, F_GETFL, 0);
  if (flags == -1) return false;
  const int wanted = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
  return wanted == flags || fcntl(fd, F_SETFL, wanted) == 0;
}

// The family a socket was created with, or the fallback when unknown.
int socketFamily(int fd, int fallback) {
  int domain = 0;
  socklen_t len = sizeof domain;
  return getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &len) == 0 ? domain : fallback;
}

int pollTimeout(uint32_t ms) {
  if (ms == 0xFFFFFFFFu) return -1;
  return ms > uint32_t(INT_MAX) ? INT_MAX : int(ms);
}

}  // namespace

int createSocket(int family, int type, int protocol) {
  if (family == AF_UNSPEC) {
    const int fd = ::socket(AF_INET6, type | SOCK_CLOEXEC, protocol);
    if (fd != -1) return fd;
    family = AF_INET;
  }
  return ::socket(family, type | SOCK_CLOEXEC, protocol);
}

int resolveHostPort(std::string_view host, int port, bool stream, AddrInfoPtr* result) {
  if (!result) return EAI_FAIL;
  result->reset();
  if (!host.empty() && host.front() == '[') {
    if (host.size() < 2 || host.back() != ']') return EAI_FAIL;
    host = host.substr(1, host.size() - 2);
  }
  const std::string hostText(host);
  const std::string service = std::to_string(port);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = stream ? SOCK_STREAM : SOCK_DGRAM;
  hints.ai_protocol = stream ? IPPROTO_TCP : IPPROTO_UDP;
  addrinfo* list = nullptr;
  const int rc = getaddrinfo(hostText.c_str(), service.c_str(), &hints, &list);
  if (rc != 0) return rc;
  result->reset(list);
  return 0;
}

// ------------------------------------------------------------ stream sockets

// One operation's hold on the descriptor. A close() from another thread
// during the hold shuts the socket down at once but leaves releasing the
// number to the end of the last hold.
class PlatformStreamSocket::Use {
 public:
  explicit Use(const PlatformStreamSocket& socket) : socket_(socket) {
    std::lock_guard<std::mutex> lock(socket.closeMutex_);
    fd_ = socket.descriptor_.load();
    if (fd_ != -1) ++socket.users_;
  }
  ~Use() {
    if (fd_ == -1) return;
    std::lock_guard<std::mutex> lock(socket_.closeMutex_);
    if (--socket_.users_ == 0) socket_.releaseDeferredLocked();
  }
  Use(const Use&) = delete;
  Use& operator=(const Use&) = delete;
  int fd() const { return fd_; }

 private:
  const PlatformStreamSocket& socket_;
  int fd_;
};

void PlatformStreamSocket::releaseDeferredLocked() const {
  for (int fd : deferredCloses_) ::close(fd);
  deferredCloses_.clear();
}

bool PlatformStreamSocket::connectOne(const sockaddr* address, socklen_t length,
                                      bool keepCoalescing) {
  const int fd = createSocket(address->sa_family, SOCK_STREAM, IPPROTO_TCP);
  if (fd == -1) return false;
  {
    std::lock_guard<std::mutex> lock(closeMutex_);
    descriptor_.store(fd);
    ++users_;  // this thread holds the descriptor until the attempt ends
  }
  auto stillOurs = [&] { return descriptor_.load() == fd; };
  // Connect without blocking so that the abort flag and a close from another
  // thread are seen within one slice; the kernel still ends an unanswered
  // attempt with its own time-out.
  bool ok = setBlockingMode(fd, false);
  if (ok && ::connect(fd, address, length) != 0) {
    ok = false;
    if (errno == EINPROGRESS) {
      pollfd p{fd, POLLOUT, 0};
      while (!abort_.load() && stillOurs()) {
        const int n = ::poll(&p, 1, 100);
        if (n < 0 && errno != EINTR) break;
        if (n > 0) {
          int err = 0;
          socklen_t len = sizeof err;
          ok = getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
          break;
        }
      }
    }
  }
  if (ok) ok = setBlockingMode(fd, true);
  if (ok && !keepCoalescing) {
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  if (ok) recordLocalAddress(fd);
  bool kept;
  {
    std::lock_guard<std::mutex> lock(closeMutex_);
    // A close() from another thread during the attempt wins: the connect
    // reports failure even when the handshake completed.
    kept = ok && !abort_.load() && stillOurs();
    if (!kept && stillOurs()) {
      ::shutdown(fd, SHUT_RDWR);
      descriptor_.store(-1);
      deferredCloses_.push_back(fd);
    }
    if (--users_ == 0) releaseDeferredLocked();
  }
  if (!kept) return false;
  remote_.setRaw(address, int(length));
  blocking_ = true;
  return true;
}

void PlatformStreamSocket::recordLocalAddress(int fd) {
  sockaddr_storage storage{};
  socklen_t len = sizeof storage;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &len) == 0)
    local_.setRaw(&storage, int(len));
}

bool PlatformStreamSocket::connectToHost(std::string_view host, int port, bool keepCoalescing) {
  close();
  AddrInfoPtr list;
  if (resolveHostPort(host, port, true, &list) != 0) return false;
  for (const addrinfo* a = list.get(); a; a = a->ai_next) {
    if (connectOne(a->ai_addr, a->ai_addrlen, keepCoalescing)) return true;
    if (abort_.load()) break;
  }
  return false;
}

bool PlatformStreamSocket::connectToAddress(const SocketAddress& address, bool keepCoalescing) {
  close();
  if (!address.isValid()) return false;
  return connectOne(address.raw(), socklen_t(address.length()), keepCoalescing);
}

void PlatformStreamSocket::adopt(int descriptor) {
  close();
  {
    std::lock_guard<std::mutex> lock(closeMutex_);
    descriptor_.store(descriptor);
  }
  recordLocalAddress(descriptor);
  sockaddr_storage storage{};
  socklen_t len = sizeof storage;
  if (getpeername(descriptor, reinterpret_cast<sockaddr*>(&storage), &len) == 0)
    remote_.setRaw(&storage, int(len));
}

bool PlatformStreamSocket::close() {
  std::lock_guard<std::mutex> lock(closeMutex_);
  const int fd = descriptor_.load();
  if (fd == -1) return true;
  ::shutdown(fd, SHUT_RDWR);
  descriptor_.store(-1);
  if (users_ > 0) {
    deferredCloses_.push_back(fd);
    return true;
  }
  return ::close(fd) == 0;
}

void PlatformStreamSocket::shutdownBoth() {
  std::lock_guard<std::mutex> lock(closeMutex_);
  const int fd = descriptor_.load();
  if (fd != -1) ::shutdown(fd, SHUT_RDWR);
}

void PlatformStreamSocket::shutdownWrites() {
  std::lock_guard<std::mutex> lock(closeMutex_);
  const int fd = descriptor_.load();
  if (fd != -1) ::shutdown(fd, SHUT_WR);
}

long PlatformStreamSocket::receive(void* buffer, size_t size) {
  Use use(*this);
  const long n = ::recv(use.fd(), buffer, size, 0);
  if (n == 0) return blocking_ ? -1 : 0;
  return n;
}

long PlatformStreamSocket::send(const void* data, size_t size) {
  Use use(*this);
  return ::send(use.fd(), data, size, MSG_NOSIGNAL);
}

bool PlatformStreamSocket::setNonBlocking() {
  Use use(*this);
  if (!setBlockingMode(use.fd(), false)) return false;
  blocking_ = false;
  return true;
}

int PlatformStreamSocket::pendingError() const {
  Use use(*this);
  int err = 0;
  socklen_t len = sizeof err;
  if (getsockopt(use.fd(), SOL_SOCKET, SO_ERROR, &err, &len) != 0) return -1;
  return err;
}

int PlatformStreamSocket::pollReadable() const {
  Use use(*this);
  const int fd = use.fd();
  if (fd == -1) return 0;
  pollfd p{fd, POLLIN, 0};
  int n;
  do {
    n = ::poll(&p, 1, 0);
  } while (n < 0 && errno == EINTR);
  if (n < 0 || (p.revents & POLLNVAL)) return -1;
  return n > 0 ? 1 : 0;
}

bool PlatformStreamSocket::localAddress(GlintString& text, int& port) const {
  Use use(*this);
  return socketLocalAddress(use.fd(), text, port, nullptr);
}

bool PlatformStreamSocket::peerAddress(GlintString& text, int& port) const {
  Use use(*this);
  return socketPeerAddress(use.fd(), text, port, nullptr);
}

int PlatformStreamSocket::localPort() const {
  GlintString text;
  int port = 0;
  localAddress(text, port);
  return port;
}

int PlatformStreamSocket::peerPort() const {
  GlintString text;
  int port = 0;
  peerAddress(text, port);
  return port;
}

// ---------------------------------------------------------- datagram sockets

bool PlatformDatagramSocket::close() {
  if (descriptor_ == -1) return true;
  const int rc = ::close(descriptor_);
  descriptor_ = -1;
  return rc == 0;
}

bool PlatformDatagramSocket::open(int family) {
  family_ = family;
  if (descriptor_ == -1) {
    descriptor_ = createSocket(family, SOCK_DGRAM, IPPROTO_UDP);
    if (descriptor_ == -1) return false;
  }
  // AF_UNSPEC names no family: keep the one the socket was made with.
  family_ = socketFamily(descriptor_, family);
  blocking_ = false;
  setBlockingMode(descriptor_, false);
  const int size = 262144;
  setsockopt(descriptor_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  return true;
}

long PlatformDatagramSocket::receiveFrom(void* buffer, size_t size, SocketAddress& sender) {
  sockaddr_storage storage{};
  socklen_t len = sizeof storage;
  const long n =
      ::recvfrom(descriptor_, buffer, size, 0, reinterpret_cast<sockaddr*>(&storage), &len);
  sender.clear();
  if (n >= 0 && len <= socklen_t(SocketAddress::kStorageSize)) sender.setRaw(&storage, int(len));
  if (n == 0) return blocking_ ? -1 : 0;
  return n;
}

long PlatformDatagramSocket::sendTo(const void* data, size_t size, const SocketAddress& address) {
  const int off = 0;
  if (setsockopt(descriptor_, SOL_SOCKET, SO_BROADCAST, &off, sizeof off) != 0) return 0;
  return ::sendto(descriptor_, data, size, MSG_NOSIGNAL, address.raw(),
                  socklen_t(address.length()));
}

long PlatformDatagramSocket::sendBroadcast(const void* data, size_t size, std::string_view host,
                                           int port, int family) {
  if (isOpen()) return 0;
  const int on = 1;
  if (family == AF_INET6) {
    AddrInfoPtr list;
    if (resolveHostPort("ff02::1", port, false, &list) != 0) return 0;
    for (const addrinfo* a = list.get(); a; a = a->ai_next) {
      close();
      descriptor_ = createSocket(a->ai_family, SOCK_DGRAM, IPPROTO_UDP);
      if (descriptor_ == -1) continue;
      family_ = a->ai_family;
      setsockopt(descriptor_, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
      const long n = ::sendto(descriptor_, data, size, MSG_NOSIGNAL, a->ai_addr, a->ai_addrlen);
      if (n >= 0) return n;
    }
    return 0;
  }
  descriptor_ = createSocket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  if (descriptor_ == -1) return 0;
  family_ = AF_INET;
  setsockopt(descriptor_, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(uint16_t(port));
  if (inet_pton(AF_INET, std::string(host).c_str(), &to.sin_addr) != 1) return 0;
  const long n =
      ::sendto(descriptor_, data, size, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&to), sizeof to);
  return n < 0 ? 0 : n;
}

bool PlatformDatagramSocket::bind(const SocketAddress& address) {
  if (!isOpen() || !address.isValid()) return false;
  return ::bind(descriptor_, address.raw(), socklen_t(address.length())) == 0;
}

bool PlatformDatagramSocket::setAddressReuse(bool reuse) {
  if (!isOpen()) return false;
  const int v = reuse ? 1 : 0;
  return setsockopt(descriptor_, SOL_SOCKET, SO_REUSEADDR, &v, sizeof v) == 0 &&
         setsockopt(descriptor_, SOL_SOCKET, SO_REUSEPORT, &v, sizeof v) == 0;
}

bool PlatformDatagramSocket::joinOrLeave(bool join, const SocketAddress& group) {
  if (!isOpen() || !group.isValid()) return false;
  if (family_ == AF_INET6) {
    if (group.family() != AF_INET6) return false;
    ipv6_mreq req{};
    req.ipv6mr_multiaddr = reinterpret_cast<const sockaddr_in6*>(group.raw())->sin6_addr;
    req.ipv6mr_interface = 0;
    return setsockopt(descriptor_, IPPROTO_IPV6, join ? IPV6_ADD_MEMBERSHIP : IPV6_DROP_MEMBERSHIP,
                      &req, sizeof req) == 0;
  }
  if (group.family() != AF_INET) return false;
  ip_mreq req{};
  req.imr_multiaddr = reinterpret_cast<const sockaddr_in*>(group.raw())->sin_addr;
  req.imr_interface.s_addr = htonl(INADDR_ANY);
  return setsockopt(descriptor_, IPPROTO_IP, join ? IP_ADD_MEMBERSHIP : IP_DROP_MEMBERSHIP, &req,
                    sizeof req) == 0;
}

bool PlatformDatagramSocket::joinSourceGroup(int, const SocketAddress& group,
                                             const SocketAddress& source) {
  if (!isOpen() || !source.isValid() || !group.isValid() || source.family() != group.family())
    return false;
  group_source_req req{};
  req.gsr_interface = 0;
  std::memcpy(&req.gsr_group, group.raw(), size_t(group.length()));
  std::memcpy(&req.gsr_source, source.raw(), size_t(source.length()));
  const int level = family_ == AF_INET6 ? IPPROTO_IPV6 : IPPROTO_IP;
  return setsockopt(descriptor_, level, MCAST_JOIN_SOURCE_GROUP, &req, sizeof req) == 0;
}

int PlatformDatagramSocket::localPort() const {
  GlintString text;
  int port = 0;
  socketLocalAddress(descriptor_, text, port, nullptr);
  return port;
}

// ----------------------------------------------------------------- select set

SocketWakePipe::SocketWakePipe() {
  int fds[2];
  // Both ends non-blocking: a full pipe already guarantees a wake-up, and a
  // reader never hangs on a byte another waiter took.
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
    read_ = fds[0];
    write_ = fds[1];
  }
}

SocketWakePipe::~SocketWakePipe() {
  if (read_ != -1) ::close(read_);
  if (write_ != -1) ::close(write_);
}

bool SocketWakePipe::onReadable() {
  char byte;
  return read_ != -1 && ::read(read_, &byte, 1) == 1;
}

bool SocketWakePipe::wake() {
  const char byte = 0;
  return write_ != -1 && ::write(write_, &byte, 1) == 1;
}

int SocketEntry::waitDescriptor() const {
  if (stream_) return stream_->descriptor();
  if (datagram_) return datagram_->descriptor();
  return -1;
}

void SocketSelectSet::add(SocketSelectEntry* entry) {
  entry->next = nullptr;
  SocketSelectEntry** link = &head_;
  while (*link) link = &(*link)->next;
  *link = entry;
}

void SocketSelectSet::remove(SocketSelectEntry* entry) {
  for (SocketSelectEntry** link = &head_; *link; link = &(*link)->next) {
    if (*link == entry) {
      *link = entry->next;
      entry->next = nullptr;
      return;
    }
  }
}

int SocketSelectSet::wait(uint32_t ms, bool& error) {
  error = false;
  std::vector<pollfd> fds;
  std::vector<SocketSelectEntry*> entries;
  int number = 0;
  for (SocketSelectEntry* e = head_; e; e = e->next) {
    e->number = 0;
    const int fd = e->waitDescriptor();
    if (fd < 0) continue;
    e->number = ++number;
    fds.push_back({fd, POLLIN, 0});
    entries.push_back(e);
  }
  int n;
  do {
    n = ::poll(fds.data(), fds.size(), pollTimeout(ms));
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    error = true;
    return 0;
  }
  if (n == 0) return 0;
  for (size_t i = 0; i < fds.size(); ++i) {
    if (fds[i].revents & POLLNVAL) {
      // A closed descriptor in the set is an error, as select() reports it.
      error = true;
      return 0;
    }
    if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) {
      if (entries[i]->onReadable()) return entries[i]->number;
      error = true;
      return 0;
    }
  }
  return 0;
}

}  // namespace tq
