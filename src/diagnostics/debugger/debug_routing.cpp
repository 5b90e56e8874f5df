#include "diagnostics/debugger/debug_routing.h"
#include "vm/exec/safepoint/safepoint_lock.h"

#include <memory>

namespace tq {

uint32_t DebugRouting::registerSession(DebugMessageQueue* queue) {
  SafepointAwareLock<std::mutex> g(lock_);
  uint32_t id = ++lastId_;
  sessions_[id] = queue;
  if (!active_) active_ = id;
  return id;
}

void DebugRouting::unregisterSession(uint32_t id) {
  SafepointAwareLock<std::mutex> g(lock_);
  sessions_.erase(id);
  if (active_ == id) active_ = 0;
  if (lastSender_ == id) lastSender_ = 0;
}

bool DebugRouting::activateSession(uint32_t id) {
  SafepointAwareLock<std::mutex> g(lock_);
  if (!sessions_.count(id)) return false;
  active_ = id;
  return true;
}

uint32_t DebugRouting::activeSession() const {
  SafepointAwareLock<std::mutex> g(lock_);
  return active_;
}

bool DebugRouting::receive(const uint8_t* bytes, size_t count) {
  return assembler_.append(bytes, count, [&](DebugWireMessage&& m) {
    if (m.type == debugwire::kActivateSession) {
      DebugMessageReader r(m.payload.data(), m.payload.size());
      activateSession(r.u32());
    }
    SafepointAwareLock<std::mutex> g(lock_);
    auto it = sessions_.find(active_);
    if (it == sessions_.end() || !it->second) return;
    auto item = std::make_unique<DebugQueueItem>();
    item->type = m.type;
    item->payload = std::move(m.payload);
    it->second->push(std::move(item));
  });
}

void DebugRouting::deliverToActive(std::unique_ptr<DebugQueueItem> item) {
  SafepointAwareLock<std::mutex> g(lock_);
  auto it = sessions_.find(active_);
  if (it != sessions_.end() && it->second) it->second->push(std::move(item));
}

size_t DebugRouting::queuedBytes() const {
  SafepointAwareLock<std::mutex> g(lock_);
  size_t bytes = 0;
  for (const auto& [id, queue] : sessions_) bytes += queue->queuedBytes();
  return bytes;
}

std::vector<uint32_t> DebugRouting::sessionIds() const {
  SafepointAwareLock<std::mutex> g(lock_);
  std::vector<uint32_t> ids;
  for (const auto& [id, queue] : sessions_) ids.push_back(id);
  return ids;
}

void DebugRouting::frameOutgoing(uint32_t sessionId, const std::vector<uint8_t>& message, std::vector<uint8_t>* out) {
  {
    SafepointAwareLock<std::mutex> g(lock_);
    if (sessionId != 0 && sessionId != lastSender_) {
      std::vector<uint8_t> change = debugSessionSwitchMessage(sessionId);
      out->insert(out->end(), change.begin(), change.end());
      lastSender_ = sessionId;
    }
  }
  out->insert(out->end(), message.begin(), message.end());
}

}  // namespace tq
