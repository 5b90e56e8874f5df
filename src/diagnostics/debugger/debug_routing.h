// How one debugger connection is shared by a worker group's sessions.
// Incoming: the received bytes are cut into messages; a message of type 54
// (activate session, its first field the session id) switches the routing
// before it is queued, so it and everything after it reach that session's
// queue. Outgoing: a message from another session than the previous sender
// is preceded by {4, 62, its id}.
//
// Threads: `receive` runs on the socket thread, the rest on the players'
// threads; the routing table is under one lock.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "diagnostics/debugger/debug_queue.h"
#include "diagnostics/debugger/debug_wire.h"

namespace tq {

class DebugRouting {
 public:
  // Ids count from 1; the first session registered is the active one.
  uint32_t registerSession(DebugMessageQueue* queue);
  void unregisterSession(uint32_t id);
  // Whether a session of that id exists (it is then the active one).
  bool activateSession(uint32_t id);
  uint32_t activeSession() const;

  // The socket thread's bytes; false once the stream is broken (the owner
  // closes the connection). Messages for no session are dropped.
  bool receive(const uint8_t* bytes, size_t count);

  // The connection's own items (its result, its end) for the active
  // session; dropped when there is none.
  void deliverToActive(std::unique_ptr<DebugQueueItem> item);
  // The payload bytes queued for the sessions and not yet taken.
  size_t queuedBytes() const;
  // Every registered id, in order.
  std::vector<uint32_t> sessionIds() const;

  // Appends to `out` what goes on the wire for the session's message.
  void frameOutgoing(uint32_t sessionId, const std::vector<uint8_t>& message, std::vector<uint8_t>* out);

 private:
  mutable std::mutex lock_;
  std::map<uint32_t, DebugMessageQueue*> sessions_;
  uint32_t lastId_ = 0;
  uint32_t active_ = 0;
  uint32_t lastSender_ = 0;
  DebugStreamAssembler assembler_;
};

}  // namespace tq
