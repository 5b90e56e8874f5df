#pragma once
// Test helpers shared by the thread tests (header only, not part of the
// library).

#include <chrono>
#include <functional>
#include <thread>

#include "platform/threads/async_message_target.h"

namespace tq::testing {

// Polls a condition for up to `limit` (10 s) of real time.
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::seconds limit = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// A player reduced to what targets need: a list, a queue and stop flags.
class FakePlayer : public MessageTargetOwner {
 public:
  explicit FakePlayer(AsyncMessageTargetList& list) : list_(list) {}
  AsyncMessageTargetList& asyncTargetList() override { return list_; }
  void enqueueMessage(NetworkASyncMessageImpl* message) override { queue.push(message); }
  void enqueueMessages(NetworkASyncMessageImpl* first, NetworkASyncMessageImpl* last) override {
    ++chainsEnqueued;
    int length = 0;
    for (NetworkASyncMessageImpl* m = first; m; m = m == last ? nullptr : m->nextMessage) ++length;
    if (length > longestChain) longestChain = length;
    queue.push(first, last);
  }
  void deliverQueuedMessages() override { queue.deliver(list_); }
  bool isStopping() const override { return stopping; }
  void backgroundWorkerClosed(BackgroundWorker*) override { ++workerClosedCalls; }

  AsyncMessageQueue queue;
  bool stopping = false;
  int workerClosedCalls = 0;
  int chainsEnqueued = 0;
  int longestChain = 0;

 private:
  AsyncMessageTargetList& list_;
};

}  // namespace tq::testing
