/*
 * Stores addresses in the system's own layout, formats them as text, resolves names and runs a
 * listening socket. The address text and the socket queries all pass through formatSocketAddress,
 * so they agree on which families have a text form. Resolver records feed ListeningSocket, which
 * is used in the order bind, listen, accept, close and holds -1 while it has no descriptor. A
 * separate process-wide atomic keeps the runtime version.
 */
#include "platform/net/socket_address.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

namespace tq {

// Zeroing the whole storage matters for operator==, which compares raw bytes, padding included.
void SocketAddress::clear() {
  valid_ = false;
  std::memset(&storage_, 0, sizeof storage_);
  length_ = 0;
}

void SocketAddress::setRaw(const void* address, int length) {
  clear();
  // Refused input leaves the value cleared, not holding its former address; a length of exactly
  // 128 is still accepted.
  if (!address || length < 0 || length > kStorageSize) return;
  std::memcpy(&storage_, address, size_t(length));
  length_ = length;
  valid_ = true;
}

void SocketAddress::setAny(int family) {
  clear();
  if (family == AF_INET6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&storage_);
    a->sin6_family = AF_INET6;
    a->sin6_addr = in6addr_any;
    length_ = sizeof(sockaddr_in6);
    valid_ = true;
  } else if (family == AF_INET) {
    auto* a = reinterpret_cast<sockaddr_in*>(&storage_);
    a->sin_family = AF_INET;
    a->sin_addr.s_addr = htonl(INADDR_ANY);
    length_ = sizeof(sockaddr_in);
    valid_ = true;
  }
}

// The port is stored in network byte order; invalid values and other families are left unchanged.
void SocketAddress::setPort(uint16_t port) {
  if (!valid_) return;
  if (storage_.ss_family == AF_INET)
    reinterpret_cast<sockaddr_in*>(&storage_)->sin_port = htons(port);
  else if (storage_.ss_family == AF_INET6)
    reinterpret_cast<sockaddr_in6*>(&storage_)->sin6_port = htons(port);
}

SocketAddress SocketAddress::withPort(uint16_t port) const {
  SocketAddress copy = *this;
  copy.setPort(port);
  return copy;
}

// Two invalid values are equal whatever they held before. The whole family structure is compared,
// so the port counts, and for IPv6 the flow information and scope id as well.
bool operator==(const SocketAddress& a, const SocketAddress& b) {
  if (!a.valid_ && !b.valid_) return true;
  if (!a.valid_ || !b.valid_) return false;
  if (a.storage_.ss_family != b.storage_.ss_family) return false;
  if (a.storage_.ss_family == AF_INET)
    return std::memcmp(&a.storage_, &b.storage_, sizeof(sockaddr_in)) == 0;
  if (a.storage_.ss_family == AF_INET6)
    return std::memcmp(&a.storage_, &b.storage_, sizeof(sockaddr_in6)) == 0;
  return false;
}

bool SocketAddress::equalIgnoringPort(const SocketAddress& a, const SocketAddress& b) {
  return a.withPort(0) == b.withPort(0);
}

GlintString SocketAddress::text() const {
  GlintString out("");
  if (!valid_) return out;
  GlintString host;
  int port = 0, family = 0;
  formatSocketAddress(raw(), host, port, &family);
  // formatSocketAddress returns true even for a family it cannot format, so the empty host is the
  // sign to look for.
  if (host.length() == 0) return out;
  if (family == AF_INET6) out.appendChar('[');
  out.append(host.text());
  if (family == AF_INET6) out.appendChar(']');
  out.appendChar(':');
  out.appendNumber(port, 10);
  return out;
}

bool formatSocketAddress(const sockaddr* address, GlintString& text, int& port, int* family) {
  // Outputs are reset first so that every early return leaves empty text, port 0 and family 0.
  text.assignCString("");
  port = 0;
  if (family) *family = 0;
  if (!address) return true;
  char buf[64] = {};
  if (address->sa_family == AF_INET) {
    const auto* a = reinterpret_cast<const sockaddr_in*>(address);
    if (!inet_ntop(AF_INET, &a->sin_addr, buf, sizeof buf)) return true;
    port = ntohs(a->sin_port);
  } else if (address->sa_family == AF_INET6) {
    const auto* a = reinterpret_cast<const sockaddr_in6*>(address);
    if (!inet_ntop(AF_INET6, &a->sin6_addr, buf, sizeof buf)) return true;
    port = ntohs(a->sin6_port);
  } else {
    return true;
  }
  text.assignCString(buf);
  if (family) *family = address->sa_family;
  return true;
}

namespace {

// getsockname and getpeername share one signature, so the query is passed in and the rest is
// common to both.
template <typename Query>
bool socketAddressOf(int descriptor, GlintString& text, int& port, int* family, Query query) {
  text.assignCString("");
  port = 0;
  if (family) *family = 0;
  if (descriptor == -1) return false;
  sockaddr_storage storage{};
  socklen_t len = sizeof storage;
  if (query(descriptor, reinterpret_cast<sockaddr*>(&storage), &len) != 0) return false;
  return formatSocketAddress(reinterpret_cast<sockaddr*>(&storage), text, port, family);
}

std::atomic<int> gRuntimeVersion{0};

}  // namespace

bool socketLocalAddress(int descriptor, GlintString& text, int& port, int* family) {
  return socketAddressOf(descriptor, text, port, family, ::getsockname);
}

bool socketPeerAddress(int descriptor, GlintString& text, int& port, int* family) {
  return socketAddressOf(descriptor, text, port, family, ::getpeername);
}

void AddressInfoList::reset() {
  if (list_) freeaddrinfo(list_);
  list_ = nullptr;
}

const addrinfo* AddressInfoList::lookup(const char* host, int port, int flags, int family,
                                        int socketType, int protocol) {
  // Frees the previous result, so records from an earlier lookup must no longer be used.
  reset();
  addrinfo hints{};
  // With a null host, AI_PASSIVE makes the resolver return the wildcard address, suitable for
  // bind.
  hints.ai_flags = flags | AI_PASSIVE;
  hints.ai_family = family;
  hints.ai_socktype = socketType;
  hints.ai_protocol = protocol;
  const std::string service = std::to_string(port);
  if (getaddrinfo(host, service.c_str(), &hints, &list_) != 0) list_ = nullptr;
  return list_;
}

// Refuses while a descriptor is already held. The new one is stored only after every step has
// succeeded; until then each failure closes it here.
bool ListeningSocket::bind(const addrinfo* record) {
  if (!record || descriptor_ != -1) return false;
  const int fd =
      ::socket(record->ai_family, record->ai_socktype | SOCK_CLOEXEC, record->ai_protocol);
  if (fd == -1) return false;
  if (record->ai_family == AF_INET6) {
    // An IPv6 listener never takes IPv4 traffic; an IPv4 record binds that.
    const int one = 1;
    if (setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one) != 0) {
      ::close(fd);
      return false;
    }
  }
  if (::bind(fd, record->ai_addr, record->ai_addrlen) != 0) {
    ::close(fd);
    return false;
  }
  descriptor_ = fd;
  return true;
}

bool ListeningSocket::listen(int backlog) {
  if (descriptor_ == -1) return false;
  return ::listen(descriptor_, backlog <= 0 ? 128 : backlog) == 0;
}

// The accepted descriptor belongs to the caller and is not inherited across exec.
int ListeningSocket::accept() {
  if (descriptor_ == -1) return -1;
  return ::accept4(descriptor_, nullptr, nullptr, SOCK_CLOEXEC);
}

bool ListeningSocket::close() {
  if (descriptor_ == -1) return true;
  const int rc = ::close(descriptor_);
  // Forgotten even when close reports an error: Linux has already released the number, and closing
  // it again could hit a descriptor opened since.
  descriptor_ = -1;
  return rc == 0;
}

bool ListeningSocket::localAddress(GlintString& text) const {
  int port = 0;
  return socketLocalAddress(descriptor_, text, port, nullptr);
}

// Asks the system each time, so after binding to port 0 it gives the port the kernel chose;
// without a socket it gives 0.
int ListeningSocket::localPort() const {
  GlintString text;
  int port = 0;
  socketLocalAddress(descriptor_, text, port, nullptr);
  return port;
}

void setRuntimeVersionNumber(int version) {
  gRuntimeVersion.store(version);
}
// Strictly above: 30 gives false and 31 true, and it is false until a version has been recorded.
bool runtimeVersionAbove30() {
  return gRuntimeVersion.load() > 30;
}

}  // namespace tq
