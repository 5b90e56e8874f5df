#pragma once
// The listening half of a script server socket: a bound TCP socket whose
// accept loop runs on its own thread and hands every accepted descriptor
// to the player's main thread as a message.
//
// The loop waits on the listening descriptor and a wake pipe, so a close
// from the main thread ends it at once, and a lasting accept error (no
// descriptors left) backs off (up to 1 s) instead of spinning. Once the
// loop runs, it owns the descriptor and closes it when it ends; a listener
// that never listened has its descriptor closed by `closeListener`.
//
// Ownership: the listener is a message target of the player. The target
// list frees it once it is closed and its thread has ended. The script
// object reaches it until its close routine clears the owner.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/net/socket_address.h"
#include "platform/net/sockets.h"
#include "platform/threads/async_message_target.h"
#include "platform/threads/safe_thread.h"

namespace tq {

// The script object as the listener sees it (main thread only).
class ServerSocketListenerOwner {
 public:
  virtual ~ServerSocketListenerOwner() = default;
  // A connection was accepted; the owner takes the descriptor.
  virtual void acceptedConnection(int descriptor) = 0;
  // The runtime closed the listener (player shutdown, the listener's
  // destruction) while this owner was still attached.
  virtual void listenerClosedByRuntime() = 0;
};

class ServerSocketListener final : public AsyncMessageTarget {
 public:
  // Longest wait after a failing accept.
  static constexpr uint32_t kMaxBackoffMs = 1000;

  ServerSocketListener(MessageTargetOwner* player, ServerSocketListenerOwner* owner);
  ~ServerSocketListener() override;

  // Binds a new socket to the record's address (IPv6 sockets v6-only).
  bool bind(const addrinfo* record);
  // Starts the accept loop ("Server socket") with the backlog (0 or less
  // listens with 128). False when it could not start.
  bool startListening(int backlog);
  // The main thread's close: no more messages, the loop woken and ended,
  // the owner forgotten. The descriptor is closed now when no loop runs,
  // else by the loop as it ends.
  void closeListener();

  void forgetOwner() { owner_ = nullptr; }
  ServerSocketListenerOwner* listenerOwner() const { return owner_; }
  bool localAddress(GlintString& text) const { return socket_.localAddress(text); }
  int localPort() const { return socket_.localPort(); }
  // Connections accepted so far (any thread).
  uint64_t acceptedCount() const;
  // Accepts that failed for want of resources (any thread).
  uint64_t acceptFailures() const;

  // AsyncMessageTarget.
  void onClose() override;
  void stopWork() override;

  // Main thread: a message from the loop.
  void onAccepted(int descriptor);

 private:
  struct Loop;
  static void loopBody(void* holder);

  ServerSocketListenerOwner* owner_;
  ListeningSocket socket_;
  std::shared_ptr<Loop> loop_;
  TSafeThread thread_{114};
  bool listening_ = false;
};

}  // namespace tq
