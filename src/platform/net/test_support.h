// Shared by the socket and connection tests.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tq {

// Some machines (containers in particular) have no IPv6 loopback; the IPv6
// cases skip there.
inline bool ipv6LoopbackUsable() {
  const int fd = ::socket(AF_INET6, SOCK_STREAM, 0);
  if (fd == -1) return false;
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_addr = in6addr_loopback;
  const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

}  // namespace tq
