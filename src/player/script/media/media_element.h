// The native base of a media pipeline element: its state word, its wake
// flags, its worker thread with the auto-reset wake event, the lock around
// the buffers it shares with that thread, the list of items handed to the
// thread, and the start and stop of the thread. The script class's native
// half (MediaElement and its subclasses) embeds one.
//
// Threads: the element is made, started, stopped and destroyed on its
// player's thread; the worker thread reads and clears the flags, waits on
// the event and takes the lock around every access to what the two share
// (the pending list here, the buffer queues of the pipeline). The flags are
// atomic; the stop request is the stop bit followed by a signal.
//
// Not built yet (the stage video and media pipeline work fills it): the
// pipeline engine. Its default thread body stands here as a body that
// only waits for wake reasons until it is asked to stop. The element's
// types, connections and buffer queues (collected vectors) belong to the
// script class's native object (api/library Media.native.h).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/sync/critical_section.h"
#include "platform/threads/safe_thread.h"

namespace tq {

class MediaElementCore;

// A thread body of an element class: runs on the element's thread with
// the element; returns when the element asks it to stop.
using MediaThreadBody = void (*)(MediaElementCore* element);

// The thread bodies element classes register, by class display name (the
// MediaElement class object keeps one). The first registration of a name
// is the one found.
class MediaThreadRegistry {
 public:
  void add(std::string displayName, MediaThreadBody body);
  // The body registered for the name, else the default body.
  MediaThreadBody find(const std::string& displayName) const;

 private:
  struct Node {
    std::string name;
    MediaThreadBody body;
  };
  std::vector<Node> nodes_;
};

class MediaElementCore {
 public:
  static constexpr uint32_t kStopRequested = 1u << 0;
  static constexpr uint32_t kWakePending = 1u << 2;  // items were handed over
  static constexpr uint32_t kStopWaitMs = 2000;
  static constexpr uint32_t kPendingGrowth = 16;

  MediaElementCore();
  // Stops a running thread (the stop bit, a signal, a wait of up to 2000
  // ms); an element whose thread never started does not wait.
  ~MediaElementCore();
  MediaElementCore(const MediaElementCore&) = delete;
  MediaElementCore& operator=(const MediaElementCore&) = delete;

  int32_t state() const { return state_.load(std::memory_order_relaxed); }
  void setState(int32_t s) { state_.store(s, std::memory_order_relaxed); }

  // Starts the thread with the body registered for the element class's
  // display name (else the default body), named after the class. False
  // when the thread does not start (already running, or stopped).
  bool startThread(const std::string& displayName, const MediaThreadRegistry* registry);
  // Asks the thread to stop and waits for it: true when it stopped within
  // 2000 ms (at once when it was not running).
  bool stop();
  bool threadRunning() const { return thread_.isRunning(); }
  const char* threadName() const { return thread_.name(); }

  // Wakes the thread with reasons (bits above the stop bit).
  void wake(uint32_t reasons);
  // Hands an item to the thread (under the lock): the list grows by 16
  // entries at a time and the wake reason kWakePending is set.
  void appendPending(void* item);
  uint32_t pendingCapacity() const;

  // --- the thread's side ---------------------------------------------------
  // Takes and clears the wake reasons (the stop bit stays).
  uint32_t takeWakeReasons();
  bool stopRequested() const { return (flags_.load() & kStopRequested) != 0; }
  // Waits for a signal (0) or the time-out (1).
  int waitForWake(uint32_t ms) { return wake_.wait(ms); }
  // Moves the pending items out (under the lock).
  std::vector<void*> takePending();
  // The lock the two sides share.
  PlatformCriticalSection* lock() { return &lock_; }

  // The default body: waits for wake reasons until asked to stop.
  static void defaultBody(MediaElementCore* element);

 private:
  static void threadEntry(void* self);

  std::atomic<int32_t> state_{0};
  std::atomic<uint32_t> flags_{0};
  TSafeThread thread_;
  TEvent wake_;
  PlainCriticalSection lock_;
  // Guarded by lock_.
  void** pending_ = nullptr;
  uint32_t pendingCount_ = 0;
  uint32_t pendingCapacity_ = 0;
  MediaThreadBody body_ = nullptr;  // written before the thread starts
};

}  // namespace tq
