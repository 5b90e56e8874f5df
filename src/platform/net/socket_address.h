#pragma once
// Socket addresses, listening sockets and name resolution over the BSD
// socket calls. Addresses use the system's own layout (Linux: no length
// byte; AF_INET 2 with 16 bytes, AF_INET6 10 with 28 bytes).

#include <netdb.h>
#include <sys/socket.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/text/glint_string.h"

namespace tq {

class SocketAddress {
 public:
  static constexpr int kStorageSize = 128;

  SocketAddress() = default;
  virtual ~SocketAddress() = default;
  SocketAddress(const SocketAddress&) = default;
  SocketAddress& operator=(const SocketAddress&) = default;

  // Text form: "address:port", or "[address]:port" for IPv6; empty when
  // invalid or of another family.
  virtual GlintString text() const;
  virtual bool isValid() const { return valid_; }

  void clear();
  // Copies a raw address; lengths above 128 bytes leave the value invalid.
  void setRaw(const void* address, int length);
  // The any address of AF_INET or AF_INET6; other families stay invalid.
  void setAny(int family);
  void setPort(uint16_t port);
  SocketAddress withPort(uint16_t port) const;

  int family() const { return valid_ ? storage_.ss_family : 0; }
  int length() const { return length_; }
  const sockaddr* raw() const { return reinterpret_cast<const sockaddr*>(&storage_); }

  friend bool operator==(const SocketAddress& a, const SocketAddress& b);
  static bool equalIgnoringPort(const SocketAddress& a, const SocketAddress& b);

 private:
  bool valid_ = false;
  sockaddr_storage storage_{};
  int length_ = 0;
};

// Numeric text of an IPv4 or IPv6 address, its port in host order and its
// family; other families give empty text, port 0 and family 0. Always true.
bool formatSocketAddress(const sockaddr* address, GlintString& text, int& port, int* family);
// The local or peer address of a connected or bound descriptor; false for
// descriptor -1 or when the system call fails (text empty, port 0).
bool socketLocalAddress(int descriptor, GlintString& text, int& port, int* family);
bool socketPeerAddress(int descriptor, GlintString& text, int& port, int* family);

// Owns a resolver result list.
class AddressInfoList {
 public:
  AddressInfoList() = default;
  ~AddressInfoList() { reset(); }
  AddressInfoList(const AddressInfoList&) = delete;
  AddressInfoList& operator=(const AddressInfoList&) = delete;

  // Resolves host (null for any) and port as a passive lookup with the given
  // flags and hints; the first record, or null with an empty list.
  const addrinfo* lookup(const char* host, int port, int flags, int family, int socketType,
                         int protocol);
  const addrinfo* first() const { return list_; }
  void reset();

 private:
  addrinfo* list_ = nullptr;
};

class ListeningSocket {
 public:
  ListeningSocket() = default;
  // The owner closes first; destruction closes nothing.
  ~ListeningSocket() = default;
  ListeningSocket(const ListeningSocket&) = delete;
  ListeningSocket& operator=(const ListeningSocket&) = delete;

  // Binds a new socket to the record's address; IPv6 sockets are v6-only.
  bool bind(const addrinfo* record);
  // A backlog of 0 or less listens with 128.
  bool listen(int backlog);
  int accept();
  bool close();
  bool localAddress(GlintString& text) const;
  int localPort() const;
  int descriptor() const { return descriptor_; }

 private:
  int descriptor_ = -1;
};

// The runtime version number the player records at start-up; the network
// code changes behaviour for versions above 30.
void setRuntimeVersionNumber(int version);
bool runtimeVersionAbove30();

}  // namespace tq
