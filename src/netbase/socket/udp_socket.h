#pragma once
// The UDP socket behind a script datagram socket: bind and connect over
// resolved address lists, sends from the main thread, and a receive thread
// that hands each datagram to the main thread as a message.
//
// At most `kMaxWaiting` datagrams wait for the main thread: beyond that the
// thread stops reading, so the kernel's buffer fills and the kernel drops
// what a flooding peer sends (the drops it reports are counted). Once
// receiving, the thread owns the descriptor and closes it when it ends; the
// target list frees the socket after that.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/net/socket_address.h"
#include "platform/net/sockets.h"
#include "platform/threads/async_message_target.h"
#include "platform/threads/safe_thread.h"

namespace tq {

struct Datagram {
  std::vector<uint8_t> bytes;
  std::string sourceAddress;
  int sourcePort = 0;
  std::string destinationAddress;
  int destinationPort = 0;
};

// The script object as the socket sees it (main thread only).
class UdpSocketOwner {
 public:
  virtual ~UdpSocketOwner() = default;
  virtual void datagramArrived(const Datagram& datagram) = 0;
  // The socket is being destroyed while still linked (player teardown).
  virtual void udpSocketGone() = 0;
  // A datagram was too long for the network (reported after the send).
  virtual void datagramTooLong() = 0;
};

class UdpSocket final : public AsyncMessageTarget {
 public:
  static constexpr size_t kMaxWaiting = 1024;
  static constexpr size_t kReceiveBuffer = 65536;
  enum SendResult { kSent = 0, kTooLong = 1, kFailed = 2 };

  UdpSocket(MessageTargetOwner* player, UdpSocketOwner* owner);
  ~UdpSocket() override;

  // The first address of the list (AF_INET or AF_INET6) that binds.
  bool bind(const addrinfo* list);
  bool connect(const addrinfo* list);
  // Starts the receive thread ("Datagram socket"); true when it runs.
  bool startReceiving();
  bool receiving() const { return receiving_; }
  // To each address of the list until one takes it (stopping at a size
  // error), or on the connected socket without a list.
  SendResult send(const void* data, size_t count, const addrinfo* list);
  // Stops taking messages, ends the receive thread, forgets the owner;
  // the descriptor closes now, or as the thread ends.
  void shutdown();

  bool isOpen() const { return descriptor_ != -1; }
  bool localAddress(GlintString& text, int& port, int& family) const;
  int localFamily() const;
  bool peerAddress(GlintString& text, int& port) const;
  // Datagrams the kernel reported dropped (any thread).
  uint64_t kernelDrops() const;
  // Datagrams waiting for the main thread now (any thread).
  size_t waiting() const;
  void forgetOwner() { owner_ = nullptr; }

  void onClose() override;
  void stopWork() override;

  // Main thread: a message from the receive thread.
  void deliver(const Datagram& datagram);
  // Main thread: tells the owner from the next message pass that a send
  // was too long.
  void postTooLong();
  void deliverTooLong();

  // What the receive thread shares with the main thread.
  struct Loop;

 private:
  static void loopBody(void* holder);

  UdpSocketOwner* owner_;
  int descriptor_ = -1;
  bool receiving_ = false;
  std::shared_ptr<Loop> loop_;
  TSafeThread thread_{115};
};

}  // namespace tq
