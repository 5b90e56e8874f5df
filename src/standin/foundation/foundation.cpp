/*
 * Builds timers, run loops, threads, notifications, autorelease pools and a numeric string
 * comparison on top of CFRunLoop and the host clock. Times arrive as double seconds and become
 * integer microseconds before they reach a CFRunLoop. Timers are added to a loop as sources and
 * cross-thread performs are queued on the target's loop, so both run on the thread that runs that
 * loop. A new thread publishes its loop to its creator before running its body, so performs can be
 * posted as soon as detachNewThread returns. Pools are tracked per thread, while the notification
 * list is shared under a mutex.
 */
#include "standin/foundation/foundation.h"

#include <algorithm>
#include <cmath>
#include <future>
#include <memory>

#include "standin/host/options.h"

namespace tq::standin::foundation {

namespace {
int64_t micros(NSTimeInterval seconds) {
  if (!(seconds > 0)) return 0;  // negative and NaN intervals count as 0
  // Infinite or huge intervals would not fit in int64_t as microseconds. The capped value leaves
  // room for the caller to add the current clock time.
  if (seconds > 9e12) return INT64_MAX / 4;
  return static_cast<int64_t>(std::llround(seconds * 1e6));
}
int64_t deadlineMicros(NSTimeInterval date) {
  if (std::isnan(date)) return 0;
  // 9e12 s is 9e18 µs, just below the int64_t limit of about 9.22e18. Later dates, infinity
  // included, mean no deadline.
  if (date >= 9e12) return host::kNoDeadline;
  return static_cast<int64_t>(std::llround(date * 1e6));
}
thread_local NSThread* tCurrentThread = nullptr;
thread_local NSAutoreleasePool* tInnermostPool = nullptr;
}  // namespace

NSTimeInterval hostNow() { return host::hostClock().nowMicros() / 1e6; }

// ---- Timers and run loops

NSTimer::NSTimer(int64_t fire, int64_t interval, Callback callback)
    : CFRunLoopTimer(fire, interval, [cb = std::move(callback)](CFRunLoopTimer* t) {
        // The downcast holds because this wrapper is only installed in the CFRunLoopTimer base of
        // an NSTimer.
        if (cb) cb(static_cast<NSTimer*>(t));
      }) {}

Ref<NSTimer> NSTimer::timerWithTimeInterval(NSTimeInterval interval, bool repeats, Callback callback) {
  int64_t step = micros(interval);
  // A repeating timer needs a period; the system clamps it to 0.1 ms.
  if (repeats) step = std::max<int64_t>(step, 100);
  // Interval 0 marks a one-shot timer, so a repeating one must not have a zero step. An interval
  // of 1.0 / 60 gives a step of 16667 µs.
  return Ref<NSTimer>(new NSTimer(host::hostClock().nowMicros() + step, repeats ? step : 0, std::move(callback)));
}

Ref<NSTimer> NSTimer::scheduledTimerWithTimeInterval(NSTimeInterval interval, bool repeats, Callback callback) {
  Ref<NSTimer> timer = timerWithTimeInterval(interval, repeats, std::move(callback));
  CFRunLoop::current()->addSource(timer);
  return timer;
}

NSRunLoop* NSRunLoop::currentRunLoop() {
  // The main thread shares one static object between both accessors. Other threads get their own,
  // which lasts until the thread exits.
  if (CFRunLoop::isMainThread()) return mainRunLoop();
  thread_local NSRunLoop loop(CFRunLoop::current());
  return &loop;
}

NSRunLoop* NSRunLoop::mainRunLoop() {
  static NSRunLoop loop(CFRunLoop::main());
  return &loop;
}

void NSRunLoop::runUntilDate(NSTimeInterval date) {
  int64_t deadline = deadlineMicros(date);
  for (;;) {
    CFRunLoopRunResult r = loop_->runUntil(deadline);
    // Goes round again after each handled source until the loop times out, is stopped or has
    // nothing left. The deadline is absolute, so going round does not extend it.
    if (r != kCFRunLoopRunHandledSource) return;
  }
}

bool NSRunLoop::runModeBeforeDate(NSTimeInterval date) {
  return loop_->runUntil(deadlineMicros(date), true) != kCFRunLoopRunFinished;
}

// ---- Threads and performs

Ref<NSThread> NSThread::detachNewThread(std::function<void()> body, std::string name) {
  Ref<NSThread> thread(new NSThread());
  thread->name_ = std::move(name);
  auto ready = std::make_shared<std::promise<CFRunLoop*>>();
  std::future<CFRunLoop*> loop = ready->get_future();
  // A plain pointer is enough because the destructor joins the thread. A Ref held by the thread
  // would keep the count above zero and the destructor from running.
  NSThread* self = thread.get();
  self->thread_ = std::thread([self, body = std::move(body), ready]() mutable {
    tCurrentThread = self;
    CFRunLoop* current = CFRunLoop::current();
    ready->set_value(current);
    ready.reset();
    if (body) body();
    current->run();
    tCurrentThread = nullptr;
  });
  // Blocks until the new thread has published its loop, but not until the body has run.
  thread->loop_ = loop.get();
  thread->loopRef_ = Ref<CFRunLoop>(thread->loop_);
  return thread;
}

NSThread* NSThread::mainThread() {
  static NSThread* main = [] {
    NSThread* t = new NSThread();
    // This reference is never given back, so a Ref taken and dropped elsewhere cannot delete the
    // main thread object.
    t->retain();
    t->name_ = "main";
    t->loop_ = CFRunLoop::main();
    return t;
  }();
  return main;
}

NSThread* NSThread::currentThread() {
  if (isMainThread()) return mainThread();
  return tCurrentThread;
}

void NSThread::cancelAndJoin() {
  // Makes a second call, or a call on the main thread object, do nothing.
  if (!thread_.joinable()) return;
  cancelled_ = true;
  // The stop must come before the join, since the thread ends by running its loop until stopped.
  // The join also waits for a body that has not returned yet.
  loop_->stop();
  thread_.join();
}

NSThread::~NSThread() {
  // Destroying a std::thread that is still joinable would terminate the process.
  if (thread_.joinable()) cancelAndJoin();
}

Ref<NSTimer> performAfterDelay(NSTimeInterval delay, std::function<void()> fn) {
  return NSTimer::scheduledTimerWithTimeInterval(delay, false, [fn = std::move(fn)](NSTimer*) { fn(); });
}

void performOnThread(NSThread* thread, std::function<void()> fn, bool waitUntilDone) {
  if (!thread || !thread->runLoop()) return;
  // Waiting here for the thread's own loop would deadlock, so fn runs inline, ahead of performs
  // already queued.
  if (waitUntilDone && thread->runLoop() == CFRunLoop::current()) {
    fn();
    return;
  }
  if (!waitUntilDone) {
    thread->runLoop()->perform(std::move(fn));
    return;
  }
  std::promise<void> done;
  std::future<void> finished = done.get_future();
  // Capturing locals by reference works because this frame waits until the block has run. The
  // target loop has to be running for the wait to end.
  thread->runLoop()->perform([&] {
    fn();
    done.set_value();
  });
  finished.wait();
}

void performOnMainThread(std::function<void()> fn, bool waitUntilDone) {
  performOnThread(NSThread::mainThread(), std::move(fn), waitUntilDone);
}

// ---- Notifications

NSNotificationCenter& NSNotificationCenter::defaultCenter() {
  static NSNotificationCenter center;
  return center;
}

NSNotificationCenter::Token NSNotificationCenter::addObserver(std::string name, const Object* object,
                                                              std::function<void(const NSNotification&)> block) {
  std::lock_guard lock(mutex_);
  // Tokens count up and are not reused, so a token held by a post in progress cannot match a later
  // observer.
  Token t = next_++;
  entries_.push_back({t, std::move(name), object, std::move(block)});
  return t;
}

void NSNotificationCenter::removeObserver(Token token) {
  std::lock_guard lock(mutex_);
  std::erase_if(entries_, [&](const Entry& e) { return e.token == token; });
}

void NSNotificationCenter::postNotification(const NSNotification& note) {
  // Takes a snapshot of tokens first, so observers may add or remove entries during delivery. One
  // added meanwhile does not get this notification.
  std::vector<Token> tokens;
  {
    std::lock_guard lock(mutex_);
    for (const Entry& e : entries_) {
      if ((e.name.empty() || e.name == note.name) && (!e.object || e.object == note.object)) tokens.push_back(e.token);
    }
  }
  for (Token t : tokens) {
    std::function<void(const NSNotification&)> block;
    {
      std::lock_guard lock(mutex_);
      auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.token == t; });
      if (it == entries_.end()) continue;  // removed by an earlier observer
      // The copy lets the block run without the lock. The mutex is not recursive, so an observer
      // that adds, removes or posts would otherwise deadlock.
      block = it->block;
    }
    block(note);
  }
}

void NSNotificationCenter::postNotificationName(std::string name, Object* object,
                                                std::map<std::string, std::string> userInfo) {
  postNotification({std::move(name), object, std::move(userInfo)});
}

// ---- Autorelease pools

NSAutoreleasePool::NSAutoreleasePool() : outer_(tInnermostPool) { tInnermostPool = this; }

NSAutoreleasePool::~NSAutoreleasePool() {
  // Restores the pool saved at construction, so pools on one thread must close in reverse order of
  // opening.
  tInnermostPool = outer_;
  // Releasing may autorelease more into the outer pool; that is fine.
  std::vector<Ref<Object>> objects = std::move(objects_);
  objects.clear();
}

void NSAutoreleasePool::autorelease(Ref<Object> object) {
  if (tInnermostPool) tInnermostPool->objects_.push_back(std::move(object));
}

// ---- Utilities

NSComparisonResult compareNumeric(std::string_view a, std::string_view b) {
  size_t i = 0, j = 0;
  auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
  while (i < a.size() && j < b.size()) {
    if (isDigit(a[i]) && isDigit(b[j])) {
      // Skips leading zeros, after which a longer run of digits is the larger number and equal
      // lengths compare as text. Nothing is converted, so long runs cannot overflow: "10" beats
      // "9" by 2 digits to 1, and "01" equals "1".
      size_t si = i, sj = j;
      while (si < a.size() && a[si] == '0') ++si;
      while (sj < b.size() && b[sj] == '0') ++sj;
      size_t ei = si, ej = sj;
      while (ei < a.size() && isDigit(a[ei])) ++ei;
      while (ej < b.size() && isDigit(b[ej])) ++ej;
      if (ei - si != ej - sj) return ei - si < ej - sj ? NSOrderedAscending : NSOrderedDescending;
      int c = a.substr(si, ei - si).compare(b.substr(sj, ej - sj));
      if (c != 0) return c < 0 ? NSOrderedAscending : NSOrderedDescending;
      i = ei;
      j = ej;
      continue;
    }
    if (a[i] != b[j]) {
      // Comparing as unsigned puts bytes from 0x80 up after ASCII, whether or not char is signed.
      return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]) ? NSOrderedAscending
                                                                                 : NSOrderedDescending;
    }
    ++i;
    ++j;
  }
  // With all else equal the string with characters left is greater, so "3.1" sorts before "3.1.1".
  if (i < a.size()) return NSOrderedDescending;
  if (j < b.size()) return NSOrderedAscending;
  return NSOrderedSame;
}

std::vector<std::string> NSProcessInfo::arguments() { return host::hostOptions().rest; }
NSTimeInterval NSProcessInfo::systemUptime() { return hostNow(); }

}  // namespace tq::standin::foundation
