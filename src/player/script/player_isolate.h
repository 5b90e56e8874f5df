// PlayerIsolate: the player's side of a worker. It adds to the group's
// isolate what only a player knows: the message target through which other
// threads reach the player that runs the worker (its Worker objects hear
// "workerState", its MessageChannel objects "channelMessage" and
// "channelState" there, on that player's own thread), the table of players
// that listen for this worker's state, and the items a Worker or a
// MessageChannel crosses in.
//
// The script objects are the API library's: it fills `PlayerWorkerHooks`
// at registration (the player reaches it only through this seam).
//
// A background worker runs its own player on its own thread: made from
// the main player's globals, its movie loaded from the worker's private
// copy of the bytes (through the loader, as every movie), driven by a
// WorkerHost until the worker is asked to end.
//
// A worker's core answers its own application id ("[Worker]"), the
// creator's application folder (in the application sandbox only) and a
// stage window of its own that is never shown.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "standin/host/host_clock.h"
#include "vm/exec/workers/isolate.h"

namespace tq {

class AsyncMessageTarget;
class AsyncMessageTargetList;
class CorePlayer;
class MessageChannelLink;
class NetworkASyncMessageImpl;
class PlatformPlayer;
class PlayerScriptCore;
class RuntimeSecurityConfiguration;

// What the API library supplies for workers (code only, registered once).
struct PlayerWorkerHooks {
  // The item of a Worker or MessageChannel object; null for any other value
  // (the group's value items take those).
  ChannelItem* (*objectItem)(Toplevel* toplevel, Atom value) = nullptr;
  // A new Worker object of the toplevel bound to the isolate.
  Atom (*newWorkerObject)(Toplevel* toplevel, Isolate* isolate) = nullptr;
  // The message runs, on the player that owns the objects.
  void (*workerStateChanged)(PlayerScriptCore* core, Isolate* watched) = nullptr;
  void (*channelStateChanged)(PlayerScriptCore* core, MessageChannelLink* link) = nullptr;
  void (*channelMessageAvailable)(PlayerScriptCore* core, MessageChannelLink* link) = nullptr;
};
void registerPlayerWorkerHooks(const PlayerWorkerHooks* hooks);
const PlayerWorkerHooks* playerWorkerHooks();

// The players that listen for a worker's state: message-target id of the
// listening worker -> the watched worker. Chained buckets chosen by
// (key >> 3) % count; 16 buckets, doubled once the entries reach half the
// count. An existing key is replaced.
class IsolateListenerTable {
 public:
  IsolateListenerTable();
  void insert(int64_t key, Isolate* value);
  bool remove(int64_t key);
  Isolate* find(int64_t key) const;
  uint32_t size() const { return count_; }
  uint32_t bucketCount() const { return uint32_t(buckets_.size()); }
  template <class Fn>
  void forEach(Fn&& fn) const {
    for (const Node* head : buckets_)
      for (const Node* n = head; n; n = n->next) fn(n->key, n->value);
  }
  void clear();
  ~IsolateListenerTable() { clear(); }

 private:
  struct Node {
    Node* next;
    int64_t key;
    Isolate* value;
  };
  static uint32_t bucketOf(int64_t key, size_t count) { return uint32_t((uint64_t(key) >> 3) % count); }
  void grow();

  std::vector<Node*> buckets_;
  uint32_t count_ = 0;
};

// The run loop of a worker's thread: a frame step of the worker's player
// at once and then every 250 ms, and its message servicing as soon as a
// message is posted (a message never waits for a frame). Under the
// virtual host clock a posted message holds the clock until the worker has
// served it, so the frame in which its answers arrive is reproducible.
class WorkerHost {
 public:
  static constexpr int32_t kFramePeriodMs = 250;
  // Where the loop reads the time and waits for a post or the next step:
  // the steady clock unless one is given (tests count steps on their own).
  class Clock {
   public:
    using TimePoint = std::chrono::steady_clock::time_point;
    virtual ~Clock() = default;
    virtual TimePoint now() = 0;
    // Waits on `changed` (its lock held) until `ready` or `deadline`.
    virtual void waitUntil(std::unique_lock<std::mutex>& hold, std::condition_variable& changed,
                           TimePoint deadline, const std::function<bool()>& ready) = 0;
  };
  // Before `run`; the clock outlives the run.
  void setClock(Clock* clock) { clock_ = clock; }
  // Blocks until stop; false when stop came first (nothing ran then).
  // `idle` runs each time the loop has served everything posted to it.
  bool run(CorePlayer* player, const std::function<void()>& idle);
  // Any thread; a stop before run ends the run at its start.
  void stop();
  // A message was posted to the player (any thread).
  void wake();
  // Frame steps taken so far.
  int32_t frames() const { return frames_.load(); }
  // The worker's thread blocks in a wait, and is back: the clock hold of a
  // posted message is let go meanwhile and taken again after.
  void releaseWhileBlocked();
  void retakeAfterBlocked();

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  bool stopRequested_ = false;  // under lock_
  bool woken_ = false;          // under lock_
  bool ended_ = false;          // under lock_: the loop has returned
  standin::host::BusyToken busy_;  // under lock_
  bool heldBeforeBlock_ = false;   // under lock_
  std::atomic<int32_t> frames_{0};
  Clock* clock_ = nullptr;  // set before run; null: the steady clock
};

// The platform of a worker's player: the process clock, its queue served
// by `host`'s run loop, nothing shown or opened, and the worker's host
// services (`WorkerHostServices`: no screen, cursor or camera of its own).
std::unique_ptr<PlatformPlayer> makeWorkerPlatformPlayer(WorkerHost* host);

class PlayerIsolate final : public Isolate {
 public:
  PlayerIsolate(int32_t id, int32_t parentId, Aggregate* aggregate);
  ~PlayerIsolate() override;

  // The player that runs this worker's script (the main player for the
  // primordial worker): a message target of its own on that player, open
  // until detach. The player's thread.
  void attachPlayer(CorePlayer* player);
  // The player goes: the target is closed and nothing is posted any more.
  void detachPlayer();

  Atom createWorkerObject(Toplevel* toplevel) override;
  void doRun() override;
  void stateChanged(int32_t state) override;
  void signalExitRequested() override;
  ChannelItem* makeChannelItem(Toplevel* toplevel, Atom value) override;

  // The listening worker's player hears this worker's states 4, 6 and 9
  // (one entry per listening worker).
  void addStateListener(PlayerIsolate* listener);
  void removeStateListener(PlayerIsolate* listener);
  uint32_t stateListenerCount();
  uint32_t listenerBucketCount();

  // To this worker's player; nothing once the worker is interrupted or its
  // player is gone. Any thread.
  void postChannelStateChange(MessageChannelLink* link);
  void postChannelMessageAvailable(MessageChannelLink* link);

  // What the creating worker hands on (its thread, at creation): the main
  // player the worker's player is made from, where its trace lines go
  // (each marked with the worker's id), and from the creating worker's own
  // player the worker's security: its movie URL (the creator's root movie
  // URL), the creator's sandbox kind and a copy of its security settings.
  void setTemplate(CorePlayer* mainPlayer, CorePlayer* creatingPlayer,
                   std::function<void(std::string_view)> traceSink);
  WorkerHost& host() { return host_; }

  // No player, or the player is closing or aborted.
  bool isGone();
  // 5 with application privileges, else 2.
  void setPrivilegeLimit(int32_t kind) { privilegeLimit_.store(kind); }
  int32_t privilegeLimit() const { return privilegeLimit_.load(); }
  int64_t targetId() const { return targetId_.load(); }
  // Holds the host's virtual clock from a start until the worker's end has
  // been posted to its listeners, so the frame in which they hear it does
  // not depend on the thread's speed.
  void holdHostClock();
  // The player's hooks of the group's waits (process-wide code).
  static void installBlockingHooks();
  void blockingWait();
  void resumedWait();

 private:
  // Posts to this worker's target; frees the message when it is closed or
  // gone.
  void post(NetworkASyncMessageImpl* message);
  void closeTargetLocked();

  std::recursive_mutex listenerLock_;
  IsolateListenerTable listeners_;  // under listenerLock_
  CorePlayer* player_ = nullptr;    // under listenerLock_
  AsyncMessageTargetList* targets_ = nullptr;  // under listenerLock_
  std::atomic<int64_t> targetId_{-1};
  std::atomic<int32_t> privilegeLimit_{0};
  standin::host::BusyToken busy_;  // under listenerLock_
  bool heldBeforeBlock_ = false;   // under listenerLock_
  CorePlayer* template_ = nullptr;   // set before the thread starts
  // Set before the thread starts, read by it only.
  std::string movieUrl_;
  std::string applicationDirectory_;  // the creator's application folder
  int32_t parentSandboxKind_ = 5;
  std::unique_ptr<RuntimeSecurityConfiguration> securityConfiguration_;
  std::function<void(std::string_view)> traceSink_;
  WorkerHost host_;
};

}  // namespace tq
