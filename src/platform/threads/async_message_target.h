#pragma once
// Native objects whose work runs on other threads deliver results to the
// player's main thread as messages stamped with the target's process-unique
// id. The main thread looks the id up again before delivering, so a message
// for a target that was closed or released is dropped unrun.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/sync/critical_section.h"

namespace tq {

class AsyncMessageTarget;
class AsyncMessageTargetList;
class BackgroundWorker;

// A message for a target. Created on any thread; run and freed on the main
// thread.
class NetworkASyncMessageImpl {
 public:
  virtual ~NetworkASyncMessageImpl() = default;
  virtual void run(AsyncMessageTarget* target) = 0;
  // Frees the message without running it.
  virtual void discard() { delete this; }

  NetworkASyncMessageImpl* nextMessage = nullptr;
  int64_t targetId = 0;
};

// Whatever a background worker's jobs reach the file system through; the
// player supplies it (created on the worker thread on first use).
class WorkerFileSystem {
 public:
  virtual ~WorkerFileSystem() = default;
};

// The player as its targets see it. The player layer implements it; this
// layer does not know players.
class MessageTargetOwner {
 public:
  virtual ~MessageTargetOwner() = default;
  virtual AsyncMessageTargetList& asyncTargetList() = 0;
  // Appends to the player's message queue; any thread.
  virtual void enqueueMessage(NetworkASyncMessageImpl* message) = 0;
  // Appends a chain of messages (`first` to `last` through nextMessage), in
  // order, as one enqueueMessage each would. An owner that overrides it
  // asks for service once for the chain instead of once for each message
  // that finds the queue empty; any thread.
  virtual void enqueueMessages(NetworkASyncMessageImpl* first, NetworkASyncMessageImpl* last);
  // Delivers or drops every queued message; main thread.
  virtual void deliverQueuedMessages() = 0;
  // Either of the player's stop flags is set.
  virtual bool isStopping() const = 0;
  // The player's millisecond clock.
  virtual int32_t clockMilliseconds() const;
  // Script is running (the player's activity counters are not both 0), so
  // connections are not serviced now.
  virtual bool isInsideScript() const { return false; }
  // The movie version that governs the player (old movies get smaller
  // network reads); a current movie by default.
  virtual int governingMovieVersion() const { return kCurrentMovieVersion; }
  static constexpr int kCurrentMovieVersion = 100;
  // The player forgets its background worker (the next job makes a new one).
  virtual void backgroundWorkerClosed(BackgroundWorker* worker) {}
  virtual std::unique_ptr<WorkerFileSystem> createWorkerFileSystem() { return nullptr; }
};

// The consumer of a URL stream (a loader of a movie).
class StreamConsumer {
 public:
  virtual ~StreamConsumer() = default;
  virtual void stop() = 0;
  virtual bool keptAlive() const { return false; }
  virtual const void* movie() const = 0;
};

// A target's URL stream.
class TargetStream {
 public:
  virtual ~TargetStream() = default;
  virtual void stop(bool notify) = 0;
  virtual StreamConsumer* consumer() const = 0;
};

// The second object of a target used when it is detached from a movie.
class TargetCompanion {
 public:
  virtual ~TargetCompanion() = default;
  virtual void detachFromMovie(bool a, bool b) = 0;
  // The socket connection behind a socket companion, or null.
  virtual AsyncMessageTarget* connectionTarget() { return nullptr; }
};

class AsyncMessageTarget {
 public:
  // Registers with the owner's target list; the owner must not be null.
  explicit AsyncMessageTarget(MessageTargetOwner* owner);
  virtual ~AsyncMessageTarget();
  AsyncMessageTarget(const AsyncMessageTarget&) = delete;
  AsyncMessageTarget& operator=(const AsyncMessageTarget&) = delete;

  virtual bool releasable() const { return finished() && closed(); }
  virtual void onClose() {}
  virtual TargetStream* stream() const { return nullptr; }
  virtual TargetCompanion* companion() const { return nullptr; }
  // Asks the target's background work to stop.
  virtual void stopWork() {}
  virtual void waitForWork(int32_t remainingMs, int32_t totalMs) {}

  void close();
  // Queues the message for the given player (or the owner); a closed target
  // frees it at once. Any thread.
  void postMessage(NetworkASyncMessageImpl* message, MessageTargetOwner* player = nullptr);
  // Queues a chain of messages (`first` to `last` through nextMessage) for
  // the owner, in order, as one postMessage each would; a closed target
  // frees them all at once. Any thread.
  void postMessages(NetworkASyncMessageImpl* first, NetworkASyncMessageImpl* last);

  uint64_t id() const { return id_; }
  bool finished() const { return finished_.load(); }
  bool closed() const { return closed_.load(); }
  MessageTargetOwner* owner() const { return owner_.load(); }
  bool owned() const { return owned_; }
  const void* movie() const { return movie_; }
  void setMovie(const void* movie) { movie_ = movie; }

 protected:
  // Cleared while a subclass has work in flight on another thread.
  void setFinished(bool finished) { finished_.store(finished); }

 private:
  friend class AsyncMessageTargetList;
  friend void shutdownAsyncMessageTargets(AsyncMessageTargetList&, MessageTargetOwner*);

  std::atomic<bool> finished_{true};
  std::atomic<bool> closed_{false};
  uint64_t id_ = 0;
  AsyncMessageTarget* next_ = nullptr;
  std::atomic<MessageTargetOwner*> owner_;
  bool owned_;
  const void* movie_ = nullptr;
  AsyncMessageTargetList* list_;
};

// The process-wide list of targets, owned by the player globals.
class AsyncMessageTargetList {
 public:
  AsyncMessageTargetList() = default;
  // Releases every releasable target.
  ~AsyncMessageTargetList();
  AsyncMessageTargetList(const AsyncMessageTargetList&) = delete;
  AsyncMessageTargetList& operator=(const AsyncMessageTargetList&) = delete;

  // The open target with the id, or null (absent or closed).
  AsyncMessageTarget* find(uint64_t id);
  AsyncMessageTarget* findClosed(uint64_t id);
  // Deletes releasable targets that have no owner, were never owned, or
  // belong to `player` (any when null); stops the streams of targets whose
  // owner is stopping.
  void sweep(MessageTargetOwner* player);
  // Marks every target closed (teardown of the player globals).
  void closeAll();
  // Stops the stream consumers of the movie's targets, or detaches their
  // companions; with matchTag also the targets tagged with the movie.
  void detachFromMovie(const void* movie, bool matchTag);
  // Stops the consumers of the player's streams that are not kept alive.
  void stopStreamsOfPlayer(MessageTargetOwner* player);
  // The player goes, its targets closed: waits, up to `waitMs` of real time
  // in all, for the work of those still working to end (each target's own
  // waitForWork: one whose work cannot be waited for answers at once), then
  // sweeps the player's targets. A target whose thread was still ending at
  // the player's last sweep would otherwise stay in the list for good.
  // Main thread.
  void awaitClosedTargets(MessageTargetOwner* player, int32_t waitMs);

  // Visits the targets of one player (all when null) under the list lock.
  template <typename Fn>
  void forEachOf(MessageTargetOwner* player, Fn&& fn) {
    MutexLocker lock(lock_);
    for (AsyncMessageTarget* t = head_; t; t = t->next_) {
      if (!player || t->owner() == player) {
        if (!fn(t)) return;
      }
    }
  }

  size_t size();

  // Changes whenever a target leaves the list (is unlinked or deleted): a
  // target found while it is unchanged is still alive.
  uint64_t removals() const { return removals_.load(std::memory_order_acquire); }

 private:
  friend class AsyncMessageTarget;
  friend void shutdownAsyncMessageTargets(AsyncMessageTargetList&, MessageTargetOwner*);
  void unlink(AsyncMessageTarget* target);

  AsyncMessageTarget* head_ = nullptr;
  TMutex lock_;
  uint64_t counter_ = 0;
  std::atomic<uint64_t> removals_{0};
};

// The list operations under the names the rest of the player uses.
inline AsyncMessageTarget* findAsyncMessageTarget(AsyncMessageTargetList& list, uint64_t id) {
  return list.find(id);
}
inline AsyncMessageTarget* findClosedAsyncMessageTarget(AsyncMessageTargetList& list, uint64_t id) {
  return list.findClosed(id);
}
inline void sweepAsyncMessageTargets(AsyncMessageTargetList& list, MessageTargetOwner* player) {
  list.sweep(player);
}
inline void closeAllAsyncMessageTargets(AsyncMessageTargetList& list) {
  list.closeAll();
}
inline void detachAsyncMessageTargetsFromMovie(AsyncMessageTargetList& list, const void* movie,
                                               bool matchTag) {
  list.detachFromMovie(movie, matchTag);
}
inline void stopStreamsOfPlayer(AsyncMessageTargetList& list, MessageTargetOwner* player) {
  list.stopStreamsOfPlayer(player);
}

// Player shutdown: stops the player's targets, delivers its queue, closes
// the targets, waits up to 60000 ms (player clock) for background work, then
// sweeps. Main thread.
void shutdownAsyncMessageTargets(AsyncMessageTargetList& list, MessageTargetOwner* player);

// What a budgeted servicing pass asks of its player.
class MessagePassHost {
 public:
  // The player clock in milliseconds (wrapping at 2^31).
  virtual int32_t passClock() = 0;
  // Runs a message for its live target (inside the player's entry guard);
  // false stops the pass at once (the player was shut down or the heap
  // aborted). The pass frees the message either way.
  virtual bool runPassMessage(NetworkASyncMessageImpl* message, AsyncMessageTarget* target) = 0;
  // The pass stopped on its budget with messages left.
  virtual void requestPassService() = 0;

 protected:
  ~MessagePassHost() = default;
};

// A player's message queue: a thread-safe FIFO whose delivery looks each
// message's target up again and drops messages of closed or released
// targets. Players embed one.
class AsyncMessageQueue {
 public:
  enum class PassEnd { kEmpty, kBudget, kNested, kStopped };

  ~AsyncMessageQueue();
  // Any thread. True when the queue was empty before (time to ask the main
  // thread to service it). Reads nothing of the message after unlocking.
  bool push(NetworkASyncMessageImpl* message);
  // The same for a chain (`first` to `last` through nextMessage), appended
  // whole under one lock.
  bool push(NetworkASyncMessageImpl* first, NetworkASyncMessageImpl* last);
  // Main thread: runs or drops every queued message, in order. A run that
  // unwinds frees its message and leaves the rest queued.
  void deliver(AsyncMessageTargetList& list);
  // Main thread: the budgeted pass. Takes one message at a time while the
  // pass has run no longer than budgetMs (a message that starts within the
  // budget runs to its end; with budget 0 the first message still runs); a
  // pass started inside another pass does nothing. When the budget ends the
  // pass with messages left and the owner has targets, the host is asked
  // for another servicing request.
  PassEnd servicePass(AsyncMessageTargetList& list, MessageTargetOwner* owner, int32_t budgetMs,
                      MessagePassHost& host);
  bool empty();
  bool servicing() const { return servicing_; }

 private:
  // Puts a chain of taken messages back in front of the queue.
  void giveBack(NetworkASyncMessageImpl* chain);

  std::mutex mutex_;
  NetworkASyncMessageImpl* head_ = nullptr;
  NetworkASyncMessageImpl* tail_ = nullptr;
  bool servicing_ = false;  // main thread only
};

}  // namespace tq
