#pragma once
// The network's reachability as a player sees it, and the device's own
// addresses.
//
// `ReachabilityWatcher` (one per player, made on first need) watches the
// kernel's routing notifications (netlink: links, IPv4 and IPv6 addresses
// and routes coming and going) on a thread of its own ("Reachability") and
// tells its owner on the player's thread, once per burst of notifications
// that one pass of the player's queue delivers. A close from the main thread
// wakes the thread and waits for it to end (it only waits on the socket and
// the wake pipe); the target list frees the watcher after it.
//
// `listInterfaceAddresses` gives the addresses of the device's interfaces
// of a family (0 both, 2 IPv4, 30 IPv6), each with the socket's local port
// (0 when it has none).
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/net/socket_address.h"
#include "platform/net/sockets.h"
#include "platform/threads/async_message_target.h"
#include "platform/threads/safe_thread.h"

namespace tq {

class ReachabilityOwner {
 public:
  virtual ~ReachabilityOwner() = default;
  // Main thread: the network changed.
  virtual void networkChanged() = 0;
};

class ReachabilityWatcher final : public AsyncMessageTarget {
 public:
  ReachabilityWatcher(MessageTargetOwner* player, ReachabilityOwner* owner);
  ~ReachabilityWatcher() override;
  // Opens the notification socket and starts the thread; false when the
  // system offers no notifications (the watcher then reports nothing).
  bool start();
  // Whether `address` (port ignored) belongs to one of this device's
  // interfaces.
  static bool isOwnAddress(const SocketAddress& address);
  // Whether a batch of netlink messages holds a change of links,
  // addresses or routes (the thread's test; a cut message ends the scan).
  static bool holdsNetworkChange(const uint8_t* data, size_t length);

  void forgetOwner() { owner_ = nullptr; }
  // Changes seen by the thread (any thread).
  uint64_t changesSeen() const;

  // AsyncMessageTarget.
  void onClose() override;
  void stopWork() override;
  // Main thread: the message from the thread.
  void onChange();

 private:
  struct Loop;
  static void loopBody(void* holder);

  ReachabilityOwner* owner_;
  std::shared_ptr<Loop> loop_;
  TSafeThread thread_{116};
  bool started_ = false;
};

// Fills `out` with the interface addresses of `family`; false when none.
bool listInterfaceAddresses(const PlatformStreamSocket* socket, int family, std::vector<SocketAddress>& out);

}  // namespace tq
