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
// The element's types, connections and buffer queues (collected vectors)
// belong to the script class's native object (api/library
// Media.native.h); the default body works from what that object mirrors
// here (whether an input is connected, how many buffers wait) and only
// raises what the element owes, which the player's thread delivers.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/sync/critical_section.h"
#include "platform/threads/safe_thread.h"

namespace tq {

class MediaElementCore;
class ScriptObject;

// What makes a script buffer for an item on the player's thread (the
// element's script object supplies it): a new buffer through the buffer
// class's own constructor, with the format and the string data (null for
// none). A script error of that construction is thrown through it.
class MediaBufferMaker {
 public:
  virtual ~MediaBufferMaker() = default;
  virtual ScriptObject* makeBuffer(const char* format, const std::string* stringData) = 0;
};

// A value an element's thread hands to the player's thread through the
// element's output queue: reference counted (atomically: the two threads
// share it), made with one reference, which the queue then owns. On the
// player's thread `toScriptValue` turns it into the buffer its element
// hands on; an item that gives null delivers nothing and is only
// released. Holds no collected pointer.
class MediaDataItem {
 public:
  MediaDataItem() = default;
  MediaDataItem(const MediaDataItem&) = delete;
  MediaDataItem& operator=(const MediaDataItem&) = delete;
  void retain() { count_.fetch_add(1, std::memory_order_relaxed); }
  // Deletes the item with the last reference.
  void release() {
    if (count_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }
  int32_t count() const { return count_.load(std::memory_order_relaxed); }
  // The player's thread only.
  virtual ScriptObject* toScriptValue(MediaBufferMaker&) { return nullptr; }

 protected:
  virtual ~MediaDataItem() = default;

 private:
  std::atomic<int32_t> count_{1};
};

// The location of a file, handed on as a "raw/url" buffer whose string
// data is the location (null when no file was set). The item keeps its own
// copy, so a file set after it was queued does not change what it gives.
class UrlMediaItem final : public MediaDataItem {
 public:
  static constexpr const char* kFormat = "raw/url";
  UrlMediaItem() = default;
  explicit UrlMediaItem(std::string location) : hasLocation_(true), location_(std::move(location)) {}
  // Null when the item carries no location.
  const std::string* location() const { return hasLocation_ ? &location_ : nullptr; }
  ScriptObject* toScriptValue(MediaBufferMaker& maker) override { return maker.makeBuffer(kFormat, location()); }

 private:
  bool hasLocation_ = false;
  std::string location_;
};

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
  // Wake reasons of the default body: the element's input or output
  // connections changed, a buffer arrived in its input.
  static constexpr uint32_t kInputConnectionsChanged = 1u << 1;
  static constexpr uint32_t kOutputConnectionsChanged = 1u << 2;
  static constexpr uint32_t kInputArrived = 1u << 3;
  static constexpr uint32_t kWakePending = 1u << 2;  // items were handed over
  // The element states the default body sets.
  static constexpr int32_t kStateInvalid = 0;
  static constexpr int32_t kStateReady = 1;
  static constexpr uint32_t kStopWaitMs = 2000;
  static constexpr uint32_t kPendingGrowth = 16;
  // Events the element owes its script object, delivered on the player's
  // thread (the thread only raises them).
  static constexpr uint32_t kNotifyStateChange = 1u << 0;
  static constexpr uint32_t kNotifyConnectionChange = 1u << 1;
  static constexpr uint32_t kNotifyInputAvailable = 1u << 2;
  // The input holds buffers: the element's processing is due (on the
  // player's thread; the thread never runs script).
  static constexpr uint32_t kNotifyProcess = 1u << 3;

  MediaElementCore();
  // Stops a running thread (stop()); an element whose thread never
  // started does not wait.
  ~MediaElementCore();
  MediaElementCore(const MediaElementCore&) = delete;
  MediaElementCore& operator=(const MediaElementCore&) = delete;

  int32_t state() const { return state_.load(std::memory_order_relaxed); }
  // The player's thread (script) sets it; a state the thread worked out and
  // not yet published is dropped.
  void setState(int32_t s) {
    state_.store(s, std::memory_order_relaxed);
    pendingState_.store(-1);
  }
  // The player's thread: the state the thread worked out becomes the
  // element's (true when there was one), so script sees it change with
  // its "stateChange", at the tick, never in the middle of its own code.
  bool publishState() {
    const int32_t s = pendingState_.exchange(-1);
    if (s < 0) return false;
    state_.store(s, std::memory_order_relaxed);
    return true;
  }

  // Starts the thread with the body registered for the element class's
  // display name (else the default body), named after the class. False
  // when the thread does not start (already running, or stopped).
  bool startThread(const std::string& displayName, const MediaThreadRegistry* registry);
  // Asks the thread to stop and waits until it has ended: true when it
  // ended within 2000 ms (at once when it was not running); false when it
  // was later, joined all the same. A thread is never cut off: its body
  // runs on this object and may hold its lock.
  bool stop();
  // The stop bit and a signal, without waiting: a caller stopping many
  // elements asks them all first, so their threads end side by side.
  void requestStop();
  bool threadRunning() const { return thread_.isRunning(); }
  // The thread runs the default body (which runs the idle hook).
  bool runsDefaultBody() const { return body_ == &MediaElementCore::defaultBody; }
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
  static constexpr int kWaitStopped = 2;
  // Waits for a signal (0) or the time-out (1); kWaitStopped, at once,
  // once the stop is asked for (also when an earlier wait took its
  // signal), so no wait of a body outlasts a stop.
  int waitForWake(uint32_t ms) {
    if (stopRequested()) return kWaitStopped;
    const int woke = wake_.wait(ms);
    return stopRequested() ? kWaitStopped : woke;
  }
  // Moves the pending items out (under the lock).
  std::vector<void*> takePending();
  // The lock the two sides share.
  PlatformCriticalSection* lock() { return &lock_; }

  // The wake reasons not yet taken (the stop bit left out).
  uint32_t peekWakeReasons() const { return flags_.load() & ~kStopRequested; }

  // --- events owed to the script object --------------------------------------
  void notify(uint32_t events) { notifications_.fetch_or(events); }
  // Takes and clears them (the player's thread).
  uint32_t takeNotifications() { return notifications_.exchange(0); }

  // --- output ports and the output queue --------------------------------------
  // How many elements the output of a format feeds: the player's thread
  // keeps this in step with the script object's connection lists, so the
  // element's thread learns of connections without touching collected
  // objects. A format never set has no port.
  void setOutputConnections(const std::string& format, uint32_t count);
  // False when the port does not exist or feeds nothing.
  bool hasOutputConnection(const std::string& format) const;
  // Appends the item (the queue takes over its reference) under the lock and
  // raises "inputAvailable".
  void queueOutput(MediaDataItem* item);
  uint32_t outputCount() const;
  // Moves the queued items out (under the lock); the caller releases them.
  std::vector<MediaDataItem*> takeOutput();

  // --- what the default body reads of the script object's lists ----------------
  // Kept in step by the player's thread, so the body never touches a
  // collected object.
  void setInputConnected(bool connected) { inputConnected_.store(connected); }
  bool inputConnected() const { return inputConnected_.load(); }
  void setInputBufferCount(uint32_t n) { inputBuffers_.store(n); }
  uint32_t inputBufferCount() const { return inputBuffers_.load(); }
  // Runs on the thread whenever the default body is about to wait with no
  // reason left (set before the thread starts).
  void setIdleHook(std::function<void()> hook) { idle_ = std::move(hook); }

  // What an element class's body works on (set before the thread starts).
  void setBodyContext(void* context) { context_ = context; }
  void* bodyContext() const { return context_; }

  // The default body, a pass per wake until asked to stop: a change of
  // input or output connections owes "connectionChange"; one of the input
  // connections also makes the state READY (from INVALID) once the element
  // has an input connection and INVALID once it has none, owing
  // "stateChange" when that moved it; buffers waiting in the input owe the
  // element's processing (their arrival owed "inputAvailable").
  static void defaultBody(MediaElementCore* element);

 private:
  static void threadEntry(void* self);

  std::atomic<int32_t> state_{0};
  std::atomic<int32_t> pendingState_{-1};  // worked out by the thread, not yet published
  std::atomic<uint32_t> flags_{0};
  TSafeThread thread_;
  TEvent wake_;
  PlainCriticalSection lock_;
  // Guarded by lock_.
  void** pending_ = nullptr;
  uint32_t pendingCount_ = 0;
  uint32_t pendingCapacity_ = 0;
  MediaThreadBody body_ = nullptr;  // written before the thread starts
  void* context_ = nullptr;         // written before the thread starts
  std::atomic<uint32_t> notifications_{0};
  std::atomic<bool> inputConnected_{false};
  std::atomic<uint32_t> inputBuffers_{0};
  std::function<void()> idle_;  // written before the thread starts
  struct Port {
    std::string format;
    uint32_t connections;
  };
  // Guarded by lock_.
  std::vector<Port> outputPorts_;
  std::vector<MediaDataItem*> output_;
};

}  // namespace tq
