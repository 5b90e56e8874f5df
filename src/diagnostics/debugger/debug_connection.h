// DebugConnection: the one TCP connection of a worker group to the outside
// debugger, owned by the thread "Remote debugger socket". The thread polls
// the socket every millisecond: it applies the connect result, writes what
// the sessions queued and cuts what arrives into messages for the active
// session's queue (DebugRouting). A player thread waiting for its connect
// polls it too; both do so under the connection lock.
//
// Lifetime: sessions and the group hold the connection by shared pointer.
// What the socket thread touches (the lock, the socket, the routing) lives
// in a shared link the thread keeps a reference to until it ends, so a
// thread that outlives the 2000 ms stop wait of the destructor never
// touches freed memory.
//
// Lock order: the connection lock, then the routing's lock; the queues'
// locks are taken alone.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "diagnostics/debugger/debug_queue.h"
#include "diagnostics/debugger/debug_routing.h"

namespace tq {

class TSafeThread;

class DebugConnection {
 public:
  enum State : int { kClosed = 0, kConnecting = 1, kConnected = 3 };

  // Bounds on what a debugger can make the player hold. While this much of
  // the player's output waits unsent (the debugger is not reading it), or
  // this much of the debugger's requests waits for the player, nothing
  // more is read from the socket: the kernel's buffers fill and TCP holds
  // the debugger back.
  static constexpr uint64_t kReadPauseBytes = 1u << 20;
  // A message sent while more than this waits unsent ends the connection
  // instead (one message of any size, up to the wire's 16 MB, is taken
  // when less waits): the sessions hear it closed and the player runs on.
  static constexpr uint64_t kCloseBytes = 4u << 20;

  DebugConnection();
  // Closes the socket, asks the thread to stop and waits up to 2000 ms.
  ~DebugConnection();
  DebugConnection(const DebugConnection&) = delete;
  DebugConnection& operator=(const DebugConnection&) = delete;

  DebugRouting& routing();

  // Starts the socket thread if it is not running and hands it a socket:
  // descriptor -1 makes an unconnected one (connectTo follows), any other
  // value is a connection already made to the debugger (its success is
  // queued at once). Answers whether a socket exists afterwards.
  bool startSocketThread(int descriptor);
  // Asynchronous: the result arrives as a connect-result item.
  void connectTo(const std::string& host, int port);
  // Queues the message, preceded by the session-switch message when the
  // sender differs from the previous one; dropped without a socket or
  // while it is closed. Past kCloseBytes unsent the connection ends.
  void send(uint32_t sessionId, const std::vector<uint8_t>& message);
  void flush();
  int state() const;
  bool hasSocket() const;
  // The connection was ended for what its debugger left unread: requests
  // still queued from it go unanswered (nothing could carry an answer).
  bool cutOff() const;
  // Services the socket once (any thread; under the connection lock).
  void poll();
  // Closes the socket; the thread then leaves its loop.
  void close();

 private:
  struct Link;
  struct StartRecord;
  static void socketThreadMain(void* record);
  std::shared_ptr<Link> link_;
  std::unique_ptr<TSafeThread> thread_;
};

}  // namespace tq
