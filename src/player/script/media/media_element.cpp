// The media element base: thread start and stop, wake flags, the pending
// list.
#include "player/script/media/media_element.h"

#include <cstdlib>
#include <utility>

namespace tq {

// Carries the traffic between an element's owner and its worker thread. The owner sets flag bits
// and signals an event; the body picked from the registry at start takes the bits, does a pass and
// waits again. Pending items, output ports and queued output items pass under one lock, while owed
// events gather in an atomic word. Stopping sets a bit that taking the wake reasons leaves in
// place.
void MediaThreadRegistry::add(std::string displayName, MediaThreadBody body) {
  nodes_.push_back(Node{std::move(displayName), body});
}

MediaThreadBody MediaThreadRegistry::find(const std::string& displayName) const {
  for (const Node& n : nodes_)
    if (n.name == displayName) return n.body;
  return &MediaElementCore::defaultBody;
}

MediaElementCore::MediaElementCore() : thread_(0), wake_(this) {}

MediaElementCore::~MediaElementCore() {
  // The thread must have ended before the list and queue go, since its body may still use both.
  // Only the pending array is freed, not what its entries point to; queued output items lose the
  // queue's reference.
  if (thread_.isRunning()) stop();
  std::free(pending_);
  pending_ = nullptr;
  for (MediaDataItem* item : output_) item->release();
}

bool MediaElementCore::startThread(const std::string& displayName, const MediaThreadRegistry* registry) {
  if (thread_.isRunning()) return false;
  // Written before the start because the new thread reads it at once in threadEntry.
  body_ = registry ? registry->find(displayName) : &MediaElementCore::defaultBody;
  return thread_.start(&MediaElementCore::threadEntry, this, kThreadPriorityNormal, displayName.c_str(),
                       nullptr);
}

void MediaElementCore::threadEntry(void* self) {
  auto* element = static_cast<MediaElementCore*>(self);
  element->body_(element);
}

void MediaElementCore::requestStop() {
  // The bit goes in before the signal, so a body woken by it finds the stop already set.
  flags_.fetch_or(kStopRequested);
  wake_.signal();
}

bool MediaElementCore::stop() {
  requestStop();
  if (thread_.requestStopAndWait(kStopWaitMs)) return true;
  // A body that does not return in time is waited for all the same:
  // cutting its thread off would leave the lock held and the element freed
  // under it.
  do wake_.signal();
  while (!thread_.requestStopAndWait(kStopWaitMs));
  // A body that needs 2300 ms fails the first 2000 ms wait, ends during the next one, and gives
  // false here.
  return false;
}

void MediaElementCore::wake(uint32_t reasons) {
  // The stop bit is masked out, so 0b1001 sets only 0b1000. The signal is sent even for zero
  // reasons.
  flags_.fetch_or(reasons & ~kStopRequested);
  wake_.signal();
}

void MediaElementCore::appendPending(void* item) {
  {
    MutexLocker hold(&lock_);
    // The 17th waiting item finds 16 of 16 used and grows the array to 32; the first growth starts
    // from a null pointer, which realloc treats as a plain allocation.
    if (pendingCount_ == pendingCapacity_) {
      uint32_t capacity = pendingCapacity_ + kPendingGrowth;
      void* grown = std::realloc(pending_, size_t(capacity) * sizeof(void*));
      if (!grown) std::abort();  // the system allocator failing is fatal here
      pending_ = static_cast<void**>(grown);
      pendingCapacity_ = capacity;
    }
    pending_[pendingCount_++] = item;
  }
  wake(kWakePending);
}

uint32_t MediaElementCore::pendingCapacity() const {
  MutexLocker hold(const_cast<PlainCriticalSection*>(&lock_));
  return pendingCapacity_;
}

// fetch_and returns the old value: flags 0b1011 become 0b0001 and the caller gets 0b1010.
uint32_t MediaElementCore::takeWakeReasons() { return flags_.fetch_and(kStopRequested) & ~kStopRequested; }

std::vector<void*> MediaElementCore::takePending() {
  MutexLocker hold(&lock_);
  std::vector<void*> items(pending_, pending_ + pendingCount_);
  // Only the count is reset; the array and its capacity stay for the next items.
  pendingCount_ = 0;
  return items;
}

void MediaElementCore::setOutputConnections(const std::string& format, uint32_t count) {
  MutexLocker hold(&lock_);
  for (Port& p : outputPorts_)
    if (p.format == format) {
      p.connections = count;
      return;
    }
  outputPorts_.push_back(Port{format, count});
}

bool MediaElementCore::hasOutputConnection(const std::string& format) const {
  MutexLocker hold(const_cast<PlainCriticalSection*>(&lock_));
  for (const Port& p : outputPorts_)
    if (p.format == format) return p.connections > 0;
  return false;
}

void MediaElementCore::queueOutput(MediaDataItem* item) {
  {
    MutexLocker hold(&lock_);
    output_.push_back(item);
  }
  notify(kNotifyInputAvailable);
}

uint32_t MediaElementCore::outputCount() const {
  MutexLocker hold(const_cast<PlainCriticalSection*>(&lock_));
  return uint32_t(output_.size());
}

std::vector<MediaDataItem*> MediaElementCore::takeOutput() {
  MutexLocker hold(&lock_);
  return std::exchange(output_, {});
}

void MediaElementCore::defaultBody(MediaElementCore* e) {
  for (;;) {
    const uint32_t reasons = e->takeWakeReasons();
    if (e->stopRequested()) return;
    if (reasons == 0) {
      if (e->idle_) e->idle_();
      e->waitForWake(0xFFFFFFFFu);
      continue;
    }
    MutexLocker hold(&e->lock_);
    uint32_t owed = 0;
    if (reasons & (kInputConnectionsChanged | kOutputConnectionsChanged)) owed |= kNotifyConnectionChange;
    if (reasons & kInputConnectionsChanged) {
      const int32_t pending = e->pendingState_.load();
      // An unpublished state counts as the current one: if READY is still pending when the input
      // disconnects, the move to INVALID is seen and owed.
      const int32_t before = pending >= 0 ? pending : e->state();
      const bool connected = e->inputConnected();
      int32_t after = before;
      if (connected && before == kStateInvalid) after = kStateReady;
      if (!connected) after = kStateInvalid;
      if (after != before) {
        e->pendingState_.store(after);
        owed |= kNotifyStateChange;
      }
    }
    // (Their arrival owed "inputAvailable" already: told again, a sink
    // that drained meanwhile would hear it twice or not, by the race.)
    if (e->inputBufferCount() > 0) owed |= kNotifyProcess;
    if (owed) e->notify(owed);
  }
}

}  // namespace tq
