#pragma once
// Stream and datagram sockets and a wait over a set of sockets and a wake-up
// pipe. Failures are results (false, -1, 0), never exceptions. Sends use
// MSG_NOSIGNAL so a closed peer never raises SIGPIPE.

#include <netdb.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/net/socket_address.h"

namespace tq {

struct AddrInfoDeleter {
  void operator()(addrinfo* list) const {
    if (list) freeaddrinfo(list);
  }
};
using AddrInfoPtr = std::unique_ptr<addrinfo, AddrInfoDeleter>;

// A socket of the family (AF_UNSPEC tries IPv6 first, then IPv4); close-on-exec.
int createSocket(int family, int type, int protocol);

// Resolves host and port for a stream (TCP) or datagram (UDP) socket. A host
// in brackets ("[::1]") loses them; an opening bracket without its closing
// one fails. Returns 0 or the resolver's error code (EAI_FAIL when `result`
// is null).
int resolveHostPort(std::string_view host, int port, bool stream, AddrInfoPtr* result);

class PlatformStreamSocket {
 public:
  PlatformStreamSocket() = default;
  virtual ~PlatformStreamSocket() { close(); }
  PlatformStreamSocket(const PlatformStreamSocket&) = delete;
  PlatformStreamSocket& operator=(const PlatformStreamSocket&) = delete;

  bool isOpen() const { return descriptor_.load() != -1; }
  int descriptor() const { return descriptor_.load(); }

  // Tries every resolved address in order; the abort flag stops an attempt
  // in progress (connects wait in 100 ms slices to notice it). Unless
  // keepCoalescing is set, TCP_NODELAY is switched on.
  virtual bool connectToHost(std::string_view host, int port, bool keepCoalescing);
  bool connectToAddress(const SocketAddress& address, bool keepCoalescing);
  // Takes over an accepted descriptor.
  void adopt(int descriptor);
  // Shuts down and closes once, whichever thread gets there first. While
  // another thread is inside an operation on the descriptor (a connect in
  // progress, a blocking receive), close only shuts it down and marks the
  // socket closed; the descriptor itself is released when that operation
  // ends, so its number cannot be handed to another socket under it.
  virtual bool close();
  // Shuts both directions down but keeps the descriptor (for a socket that
  // another thread is still connecting: that thread closes it).
  void shutdownBoth();
  // Ends the sending direction only (the peer reads to the end of what was
  // sent; what it still sends can be read).
  void shutdownWrites();
  // 0 from the system (peer closed) is -1 in blocking mode, 0 otherwise.
  virtual long receive(void* buffer, size_t size);
  virtual long send(const void* data, size_t size);
  bool setNonBlocking();
  bool isBlocking() const { return blocking_; }
  // The socket's pending error (SO_ERROR), or -1 when it cannot be read.
  int pendingError() const;
  // -1 error, 0 not readable or not open, 1 readable (data, end or error).
  int pollReadable() const;

  void setAbort(bool abort) { abort_.store(abort); }
  bool aborted() const { return abort_.load(); }

  const SocketAddress& remoteAddress() const { return remote_; }
  const SocketAddress& localAddressValue() const { return local_; }
  bool localAddress(GlintString& text, int& port) const;
  bool peerAddress(GlintString& text, int& port) const;
  int localPort() const;
  int peerPort() const;

 private:
  class Use;
  bool connectOne(const sockaddr* address, socklen_t length, bool keepCoalescing);
  void recordLocalAddress(int fd);
  // Under closeMutex_: closes what close() left for the last user.
  void releaseDeferredLocked() const;

  std::atomic<bool> abort_{false};
  std::atomic<int> descriptor_{-1};
  bool blocking_ = true;
  SocketAddress remote_;
  SocketAddress local_;
  mutable std::mutex closeMutex_;
  // Guarded by closeMutex_: operations using a descriptor now, and the
  // descriptors closed meanwhile that wait for the last of them.
  mutable int users_ = 0;
  mutable std::vector<int> deferredCloses_;
};

class PlatformDatagramSocket {
 public:
  PlatformDatagramSocket() = default;
  virtual ~PlatformDatagramSocket() { close(); }
  PlatformDatagramSocket(const PlatformDatagramSocket&) = delete;
  PlatformDatagramSocket& operator=(const PlatformDatagramSocket&) = delete;

  bool isOpen() const { return descriptor_ != -1; }
  int descriptor() const { return descriptor_; }
  // The family of the open socket (AF_INET6 or AF_INET), as created.
  int family() const { return family_; }

  bool close();
  // Opens a non-blocking UDP socket (AF_UNSPEC: IPv6 when possible) with a
  // 256 KB receive buffer. The family recorded is the one of the socket, so
  // that multicast options take that family's level.
  bool open(int family);
  long receiveFrom(void* buffer, size_t size, SocketAddress& sender);
  // Sends with broadcasting off; 0 when the option could not be set.
  long sendTo(const void* data, size_t size, const SocketAddress& address);
  // Only on a closed socket: AF_INET6 sends to the all-nodes group ff02::1,
  // otherwise to the dotted IPv4 host with broadcasting on. Stays open.
  long sendBroadcast(const void* data, size_t size, std::string_view host, int port, int family);
  bool bind(const SocketAddress& address);
  bool setAddressReuse(bool reuse);
  bool joinOrLeave(bool join, const SocketAddress& group);
  bool joinSourceGroup(int interfaceArgument, const SocketAddress& group,
                       const SocketAddress& source);
  int localPort() const;

 private:
  int family_ = 0;
  int descriptor_ = -1;
  bool blocking_ = true;
};

// An entry of a select set: a socket or the wake-up pipe.
class SocketSelectEntry {
 public:
  virtual ~SocketSelectEntry() = default;
  virtual bool isPipe() const = 0;
  // Called when the entry's descriptor is ready; true reports it.
  virtual bool onReadable() = 0;
  virtual bool wake() = 0;
  // The descriptor to wait on, or -1 when there is none now.
  virtual int waitDescriptor() const = 0;

  SocketSelectEntry* next = nullptr;
  int number = 0;  // assigned at each wait
};

// A pipe other threads write one byte into to wake the waiting thread.
class SocketWakePipe final : public SocketSelectEntry {
 public:
  SocketWakePipe();
  ~SocketWakePipe() override;
  bool isPipe() const override { return true; }
  bool onReadable() override;  // consumes one byte
  bool wake() override;        // any thread
  int waitDescriptor() const override { return read_; }

 private:
  int read_ = -1;
  int write_ = -1;
};

class SocketEntry final : public SocketSelectEntry {
 public:
  bool isPipe() const override { return false; }
  bool onReadable() override { return true; }
  bool wake() override { return false; }
  int waitDescriptor() const override;
  void attach(const PlatformStreamSocket* socket) { stream_ = socket, datagram_ = nullptr; }
  void attach(const PlatformDatagramSocket* socket) { datagram_ = socket, stream_ = nullptr; }

 private:
  const PlatformStreamSocket* stream_ = nullptr;
  const PlatformDatagramSocket* datagram_ = nullptr;
};

// Waits for the first readable entry. Uses poll(), so descriptors of any
// value work (select() would overrun its fixed set at 1024 and above).
class SocketSelectSet {
 public:
  // Appends an entry (not owned).
  void add(SocketSelectEntry* entry);
  void remove(SocketSelectEntry* entry);
  // The number of the first ready entry in list order, or 0 on time-out or
  // error (error set). 0xFFFFFFFF waits without limit.
  int wait(uint32_t ms, bool& error);

 private:
  SocketSelectEntry* head_ = nullptr;
};

}  // namespace tq
