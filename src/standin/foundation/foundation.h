#pragma once
// Foundation stand-in: the classes the platform layer uses, by their names.
// Selectors are C++ callables (a target is retained by capturing a Ref).
//
// Threads: a run loop belongs to its thread; performs on another thread,
// stopping and waking are safe from anywhere. Timers retain what their
// callback holds (their target) until they are invalidated or, when not
// repeating, have fired.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "standin/corefoundation/object.h"
#include "standin/corefoundation/run_loop.h"

namespace tq::standin::foundation {

using NSObject = Object;
using NSTimeInterval = double;  // seconds

// Seconds on the host clock (virtual or real): the stand-ins' dates.
NSTimeInterval hostNow();

// ---- Timers and run loops -------------------------------------------------

class NSTimer : public CFRunLoopTimer {
 public:
  using Callback = std::function<void(NSTimer*)>;
  // Made but not scheduled: add it to a run loop.
  static Ref<NSTimer> timerWithTimeInterval(NSTimeInterval interval, bool repeats, Callback callback);
  // Scheduled on the current thread's run loop.
  static Ref<NSTimer> scheduledTimerWithTimeInterval(NSTimeInterval interval, bool repeats, Callback callback);
  NSTimeInterval timeInterval() const { return intervalMicros() / 1e6; }
  NSTimeInterval fireDate() const { return nextFireMicros() / 1e6; }
  bool isValid() const { return valid(); }

 private:
  NSTimer(int64_t fire, int64_t interval, Callback callback);
};

class NSRunLoop {
 public:
  static NSRunLoop* currentRunLoop();
  static NSRunLoop* mainRunLoop();
  CFRunLoop* getCFRunLoop() const { return loop_; }
  void addTimer(const Ref<NSTimer>& timer) { loop_->addSource(timer); }
  // Runs until `date` (host seconds) or until stopped.
  void runUntilDate(NSTimeInterval date);
  // One pass that handles something or waits until `date`; false when the
  // loop had nothing that could ever happen.
  bool runModeBeforeDate(NSTimeInterval date);
  void run() { loop_->run(); }

 private:
  explicit NSRunLoop(CFRunLoop* loop) : loop_(loop) {}
  CFRunLoop* loop_;
};

// ---- Threads and performs -------------------------------------------------

class NSThread : public Object {
 public:
  // Starts a thread that runs `body` and then its run loop until stopped
  // (pass null for a thread that only serves performs).
  static Ref<NSThread> detachNewThread(std::function<void()> body, std::string name = "");
  static NSThread* mainThread();
  static NSThread* currentThread();  // null for threads not made here (main excepted)
  static bool isMainThread() { return CFRunLoop::isMainThread(); }

  CFRunLoop* runLoop() const { return loop_; }
  const std::string& name() const { return name_; }
  // Stops its run loop and joins the thread (not from itself).
  void cancelAndJoin();
  ~NSThread() override;

 private:
  NSThread() = default;
  std::string name_;
  CFRunLoop* loop_ = nullptr;
  Ref<CFRunLoop> loopRef_;
  std::thread thread_;
  bool cancelled_ = false;
};

// performSelector:withObject:afterDelay: - a one-shot timer on the current
// run loop. A delay of 0 runs on the loop's next turn.
Ref<NSTimer> performAfterDelay(NSTimeInterval delay, std::function<void()> fn);
// performSelectorOnMainThread:withObject:waitUntilDone:
void performOnMainThread(std::function<void()> fn, bool waitUntilDone);
// performSelector:onThread:withObject:waitUntilDone:
void performOnThread(NSThread* thread, std::function<void()> fn, bool waitUntilDone);

// ---- Notifications -------------------------------------------------------

struct NSNotification {
  std::string name;
  Object* object = nullptr;
  std::map<std::string, std::string> userInfo;
};

class NSNotificationCenter {
 public:
  static NSNotificationCenter& defaultCenter();
  using Token = uint64_t;
  // Observes `name` ("" for every name) from `object` (null for any).
  Token addObserver(std::string name, const Object* object, std::function<void(const NSNotification&)> block);
  void removeObserver(Token token);
  // Delivers synchronously on the posting thread, in registration order.
  void postNotification(const NSNotification& note);
  void postNotificationName(std::string name, Object* object, std::map<std::string, std::string> userInfo = {});

 private:
  struct Entry {
    Token token;
    std::string name;
    const Object* object;
    std::function<void(const NSNotification&)> block;
  };
  std::mutex mutex_;
  std::vector<Entry> entries_;
  Token next_ = 1;
};

// ---- Autorelease pools -------------------------------------------------

// Objects autoreleased while a pool is open are released when it closes
// (innermost pool of the calling thread). Without a pool the object is
// released at once, as a leak-free stand-in for the system's warning.
class NSAutoreleasePool {
 public:
  NSAutoreleasePool();
  ~NSAutoreleasePool();
  NSAutoreleasePool(const NSAutoreleasePool&) = delete;
  NSAutoreleasePool& operator=(const NSAutoreleasePool&) = delete;
  static void autorelease(Ref<Object> object);
  size_t size() const { return objects_.size(); }

 private:
  std::vector<Ref<Object>> objects_;
  NSAutoreleasePool* outer_;
};

// ---- Locks and utilities -------------------------------------------------

class NSRecursiveLock {
 public:
  void lock() { m_.lock(); }
  void unlock() { m_.unlock(); }
  bool tryLock() { return m_.try_lock(); }

 private:
  std::recursive_mutex m_;
};

enum NSComparisonResult { NSOrderedAscending = -1, NSOrderedSame = 0, NSOrderedDescending = 1 };

// compare:options:NSNumericSearch - runs of digits compare by value
// ("10.0" > "9.3", "3.1" == "3.1"), other characters by code.
NSComparisonResult compareNumeric(std::string_view a, std::string_view b);

struct NSProcessInfo {
  static std::vector<std::string> arguments();    // the host options' rest
  static NSTimeInterval systemUptime();           // host clock seconds
};

}  // namespace tq::standin::foundation
