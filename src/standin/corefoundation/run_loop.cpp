/*
 * Drives one loop per thread: runUntil repeats turns, in which runDue drains the queued functions
 * and fires due sources, and then sleeps on the host clock until the next deadline. Other threads
 * reach a loop through fields guarded by mutex_ followed by a clock notify, which makes the
 * sleeping loop test its wake condition again. Sources and observers have no lock and belong to
 * the loop's thread. Callbacks run with mutex_ released, so they may call back into the loop.
 */
#include "standin/corefoundation/run_loop.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>

namespace tq::standin {

namespace {
// Relaxed order is enough, since the number just has to be unique and rising; it breaks ties
// between sources in runDue.
std::atomic<uint64_t> gSourceSequence{1};
}

RunLoopSource::RunLoopSource(int priority)
    : priority_(priority), sequence_(gSourceSequence.fetch_add(1, std::memory_order_relaxed)) {}

class RunLoopRegistry {
 public:
  // The new loop has count 0, so the caller must take the first count.
  static CFRunLoop* make() { return new CFRunLoop(); }
};

// On Linux the first thread's id equals the process id, so no thread has to be registered.
bool CFRunLoop::isMainThread() { return syscall(SYS_gettid) == getpid(); }

CFRunLoop* CFRunLoop::main() {
  // Made once and never freed: every thread may hold it.
  static CFRunLoop* loop = [] {
    CFRunLoop* l = RunLoopRegistry::make();
    // This count is never given back; without it, the first Ref taken and dropped by a caller
    // would delete the loop.
    l->retain();
    return l;
  }();
  return loop;
}

CFRunLoop* CFRunLoop::current() {
  if (isMainThread()) return main();
  // Released when the thread ends, so a raw pointer kept beyond that needs a Ref of its own.
  thread_local Ref<CFRunLoop> loop(RunLoopRegistry::make());
  return loop.get();
}

void CFRunLoop::perform(std::function<void()> fn, host::BusyToken token) {
  {
    std::lock_guard lock(mutex_);
    performs_.push_back({std::move(fn), std::move(token)});
  }
  // Called after mutex_ is released, because the wait condition in runUntil takes the same mutex.
  host::hostClock().notify();
}

size_t CFRunLoop::pendingPerforms() const {
  std::lock_guard lock(mutex_);
  return performs_.size();
}

void CFRunLoop::addSource(Ref<RunLoopSource> source) {
  if (!source) return;
  // runDue takes sources with turnAdded_ below turn_. In turn 5 this stores 5, which holds the
  // source back until turn 6; outside a turn it stores 4, so turn 5 may fire it.
  source->turnAdded_ = inTurn_ ? turn_ : turn_ - 1;
  sources_.push_back(std::move(source));
}

void CFRunLoop::removeSource(RunLoopSource* source) {
  auto it = std::find_if(sources_.begin(), sources_.end(), [&](const Ref<RunLoopSource>& s) { return s.get() == source; });
  if (it != sources_.end()) sources_.erase(it);
}

CFRunLoop::ObserverId CFRunLoop::addObserver(CFRunLoopActivity activities, bool repeats,
                                             std::function<void(CFRunLoopActivity)> callback) {
  ObserverId id = nextObserverId_++;
  observers_.push_back({id, activities, repeats, std::move(callback)});
  return id;
}

void CFRunLoop::removeObserver(ObserverId id) {
  std::erase_if(observers_, [&](const Observer& o) { return o.id == id; });
}

void CFRunLoop::notifyObservers(CFRunLoopActivity activity) {
  if (observers_.empty()) return;
  // Callbacks may add or remove observers, which would break iteration over the vector. The ids
  // are collected first and looked up again one by one; an observer added meanwhile waits for the
  // next activity.
  std::vector<ObserverId> ids;
  for (const Observer& o : observers_)
    if (o.activities & activity) ids.push_back(o.id);
  for (ObserverId id : ids) {
    auto it = std::find_if(observers_.begin(), observers_.end(), [&](const Observer& o) { return o.id == id; });
    if (it == observers_.end()) continue;  // removed by an earlier callback
    // The copy keeps the function alive if its observer is erased while it runs. A one-shot
    // observer is erased before the call, so a nested run cannot trigger it again.
    auto callback = it->callback;
    if (!it->repeats) observers_.erase(it);
    callback(activity);
  }
}

bool CFRunLoop::runDue(int64_t now) {
  bool did = false;
  inTurn_ = true;
  std::vector<Ref<RunLoopSource>> due;
  // Ends when a pass finds nothing due, so fire() has to move a source's time past now or make it
  // invalid; otherwise this would spin.
  for (;;) {
    std::deque<Perform> batch;
    {
      std::lock_guard lock(mutex_);
      // Taking the whole queue at once lets the functions run unlocked and queue more themselves.
      batch.swap(performs_);
    }
    for (Perform& p : batch) {
      did = true;
      p.fn();
      p.token.release();
    }
    // Performs queued by these performs wait for the next turn; those queued
    // by a source below run in this one (the loop repeats after a source).
    due.clear();
    for (const Ref<RunLoopSource>& s : sources_) {
      if (s->valid() && s->turnAdded_ < turn_ && s->nextFireMicros() <= now) due.push_back(s);
    }
    if (due.empty()) break;
    std::sort(due.begin(), due.end(), [](const Ref<RunLoopSource>& a, const Ref<RunLoopSource>& b) {
      // Priority outranks time: at now 200, a scenario event due at 100 fires before a timer due
      // at 50.
      if (a->priority() != b->priority()) return a->priority() < b->priority();
      if (a->nextFireMicros() != b->nextFireMicros()) return a->nextFireMicros() < b->nextFireMicros();
      return a->sequence() < b->sequence();
    });
    for (const Ref<RunLoopSource>& s : due) {
      // Checked again because a source fired earlier in this batch may have invalidated or
      // rescheduled this one.
      if (s->valid() && s->nextFireMicros() <= now) {
        did = true;
        s->fire(now);
      }
    }
    std::erase_if(sources_, [](const Ref<RunLoopSource>& s) { return !s->valid(); });
  }
  std::erase_if(sources_, [](const Ref<RunLoopSource>& s) { return !s->valid(); });
  inTurn_ = false;
  return did;
}

// Queued performs are not counted here, so runUntil asks for them separately.
int64_t CFRunLoop::nextDeadline() const {
  int64_t next = host::kNoDeadline;
  for (const Ref<RunLoopSource>& s : sources_) {
    if (s->valid()) next = std::min(next, s->nextFireMicros());
  }
  return next;
}

CFRunLoopRunResult CFRunLoop::runUntil(int64_t deadline, bool returnAfterSourceHandled) {
  host::HostClock& clock = host::hostClock();
  const bool mayAdvance = this == main();
  ++depth_;
  notifyObservers(kCFRunLoopEntry);
  CFRunLoopRunResult result;
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      // Consumes the request, so one stop ends one runUntil. A stop made before the run starts
      // ends it ahead of its first turn.
      if (stop_) {
        stop_ = false;
        result = kCFRunLoopRunStopped;
        break;
      }
      // Cleared before the turn, so a wakeUp arriving during it still cuts the next wait short.
      wake_ = false;
    }
    int64_t now = clock.nowMicros();
    notifyObservers(kCFRunLoopBeforeTimers);
    notifyObservers(kCFRunLoopBeforeSources);
    bool did = runDue(now);
    // Makes sources added during the turn just finished eligible for the next one.
    ++turn_;
    if (did && returnAfterSourceHandled) {
      result = kCFRunLoopRunHandledSource;
      break;
    }
    int64_t next = nextDeadline();
    if (pendingPerforms() > 0 || next <= now) continue;  // more is due at this instant
    // Tested after the turn, so a deadline already reached still gets one turn, and work due now
    // is finished before timing out.
    if (now >= deadline) {
      result = kCFRunLoopRunTimedOut;
      break;
    }
    int64_t until = std::min(next, deadline);
    notifyObservers(kCFRunLoopBeforeWaiting);
    {
      std::lock_guard lock(mutex_);
      waiting_ = true;
    }
    bool woken = clock.waitUntil(until, mayAdvance, [this] {
      std::lock_guard lock(mutex_);
      return wake_ || stop_ || !performs_.empty();
    });
    {
      std::lock_guard lock(mutex_);
      waiting_ = false;
    }
    notifyObservers(kCFRunLoopAfterWaiting);
    if (!woken && until == host::kNoDeadline) {
      // Virtual time with nothing scheduled and nobody busy: nothing can
      // ever happen on this loop again.
      result = kCFRunLoopRunFinished;
      break;
    }
  }
  notifyObservers(kCFRunLoopExit);
  --depth_;
  return result;
}

void CFRunLoop::run() {
  while (runUntil(host::kNoDeadline) == kCFRunLoopRunTimedOut) {
  }
}

void CFRunLoop::stop() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  host::hostClock().notify();
}

void CFRunLoop::wakeUp() {
  {
    std::lock_guard lock(mutex_);
    wake_ = true;
  }
  host::hostClock().notify();
}

bool CFRunLoop::isWaiting() const {
  std::lock_guard lock(mutex_);
  return waiting_;
}

CFRunLoop* CFRunLoopGetCurrent() { return CFRunLoop::current(); }
CFRunLoop* CFRunLoopGetMain() { return CFRunLoop::main(); }
void CFRunLoopRun() { CFRunLoop::current()->run(); }

CFRunLoopRunResult CFRunLoopRunInMode(double seconds, bool returnAfterSourceHandled) {
  int64_t now = host::hostClock().nowMicros();
  double micros = std::max(0.0, seconds) * 1e6;
  // The bound is tested before the cast, which would overflow for huge values. 0.25 seconds become
  // 250000 microseconds, and negative or NaN input counts as 0.
  int64_t deadline = micros >= 9e18 ? host::kNoDeadline : now + static_cast<int64_t>(micros);
  return CFRunLoop::current()->runUntil(deadline, returnAfterSourceHandled);
}

void CFRunLoopStop(CFRunLoop* loop) {
  if (loop) loop->stop();
}
void CFRunLoopWakeUp(CFRunLoop* loop) {
  if (loop) loop->wakeUp();
}
void CFRunLoopPerformBlock(CFRunLoop* loop, std::function<void()> block) {
  if (loop) loop->perform(std::move(block));
}

CFRunLoopTimer::CFRunLoopTimer(int64_t fireMicros, int64_t intervalMicros,
                               std::function<void(CFRunLoopTimer*)> callback)
    : RunLoopSource(kTimer), fire_(fireMicros), interval_(std::max<int64_t>(0, intervalMicros)),
      callback_(std::move(callback)) {}

void CFRunLoopTimer::fire(int64_t now) {
  if (!valid_) return;
  // The callback may drop the last outside Ref, and members are still read after it.
  Ref<CFRunLoopTimer> keep(this);
  if (interval_ > 0) {
    // Late: fire once and keep the phase.
    fire_ += interval_ * ((now - fire_) / interval_ + 1);
  } else {
    valid_ = false;
  }
  // Moved out so that invalidate() called from inside the callback does not destroy the function
  // being run; it is put back if the timer is still valid.
  auto callback = std::move(callback_);
  if (callback) callback(this);
  if (valid_ && !callback_) callback_ = std::move(callback);
}

void CFRunLoopTimer::invalidate() {
  valid_ = false;
  callback_ = nullptr;
}

}  // namespace tq::standin
