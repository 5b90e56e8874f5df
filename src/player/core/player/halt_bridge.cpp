#include "player/core/player/halt_bridge.h"

#include <chrono>
#include <memory>
#include <optional>
#include <type_traits>

#include "gc/collector/enter_scope.h"
#include "gc/fixed/mem_protect.h"
#include "platform/port/port.h"
#include "player/core/globals/core_globals.h"
#include "player/core/player/platform_player.h"
#include "player/core/player/core_player.h"
#include "player/core/player/entry_guard.h"
#include "vm/core/errors/call_stack.h"

namespace tq {

template <typename Fn>
void HaltBridge::blockingRegion(Fn&& fn) {
  Collector* c = player_->collector();
  if (c && c->ownedByCurrentThread()) {
    c->runWithStackAsRoot([](void* p) { (*static_cast<std::remove_reference_t<Fn>*>(p))(); }, &fn);
  } else {
    fn();
  }
}

HaltBridge::HaltBridge(CorePlayer* player) : player_(player) {}

HaltBridge::~HaltBridge() {
  // All of it waits with the stack parked: the bridge thread may be in a
  // step and a halted thread may need the collector back to leave.
  blockingRegion([&] {
    if (thread_.joinable()) {
      postAndWait(kEnd, 0, 0);
      thread_.join();
    }
    // Whatever is still queued belongs to posters waiting for a bridge that
    // no longer serves them: release them, and let every halt leave before
    // the bridge's memory goes.
    std::unique_lock<std::mutex> hold(lock_);
    ending_ = true;
    for (Message* m : list_) m->done = true;
    list_.clear();
    changed_.notify_all();
    changed_.wait(hold, [&] { return haltDepth_ == 0; });
  });
}

void HaltBridge::startThread() {
  std::lock_guard<std::mutex> hold(lock_);
  if (thread_.joinable() || ending_) return;
  running_.store(true, std::memory_order_release);
  thread_ = std::thread([this] { bridgeLoop(); });
  threadId_.store(thread_.get_id(), std::memory_order_release);
}

bool HaltBridge::isBridgeThread() const {
  return threaded() && threadRunning() &&
         threadId_.load(std::memory_order_acquire) == std::this_thread::get_id();
}

bool HaltBridge::halting() const {
  std::lock_guard<std::mutex> hold(lock_);
  return haltDepth_ > 0;
}

HaltBridge::Message* HaltBridge::takeLocked(Taker taker, bool haltedMayStep) {
  for (auto it = list_.begin(); it != list_.end(); ++it) {
    Message* m = *it;
    bool mine = false;
    if (taker == Taker::kBridge) {
      // A resume belongs to the halted thread while a halt is in progress.
      mine = m->code != kResume || haltDepth_ == 0;
    } else {
      // An end is seen by the halted thread but left for the bridge thread.
      if (m->code == kEnd) return m;
      mine = m->code == kResume || (m->code == kStep && haltedMayStep);
    }
    if (mine) {
      list_.erase(it);
      return m;
    }
  }
  return nullptr;
}

void HaltBridge::finishLocked(Message* m) {
  m->handled = true;
  m->done = true;
  changed_.notify_all();
}

bool HaltBridge::postAndWait(int32_t code, int32_t first, int32_t second) {
  // The message lives off the stack: the taker writes it while another
  // thread may be scanning this thread's parked stack.
  auto m = std::make_unique<Message>(Message{code, first, second});
  Message* posted = m.get();
  blockingRegion([this, posted] {
    std::unique_lock<std::mutex> hold(lock_);
    list_.push_back(posted);
    changed_.notify_all();
    changed_.wait(hold, [posted] { return posted->done; });
  });
  return m->handled;
}

bool HaltBridge::requestStep(bool clearCaches) {
  const bool onPlayerThread = std::this_thread::get_id() == player_->thread();
  bool post;
  {
    std::lock_guard<std::mutex> hold(lock_);
    const bool bridge = threaded() && threadRunning() && !ending_;
    // A halt on another thread serves the step itself when no bridge
    // thread runs.
    post = bridge || (haltDepth_ > 0 && !onPlayerThread);
    if (!post && !onPlayerThread) return false;
  }
  if (!post) {
    // The player's own thread with nobody else to serve it.
    runStep(clearCaches);
    return true;
  }
  return postAndWait(kStep, clearCaches ? 1 : 0, 0);
}

void HaltBridge::resume(int32_t answer, int32_t key) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    // Not threaded, or nobody halted and no bridge thread to acknowledge:
    // the flag is cleared at once (a post would wait for nobody).
    if (!threaded() || (haltDepth_ == 0 && (!threadRunning() || ending_))) {
      player_->setHalted(false);
      return;
    }
  }
  postAndWait(kResume, answer, key);
}

bool HaltBridge::halt(int32_t key) {
  player_->setHalted(true);
  HaltSession* session = session_.load(std::memory_order_acquire);
  if (!threaded()) {
    if (session && session->connected() && player_->halted()) {
      if (key == 0) session->sendHaltMessage();
      session->enterHalt();
      while (player_->halted() && session->connected()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        session->pump();
      }
    }
    return true;
  }
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (haltsEnded_) {
      player_->setHalted(false);
      return false;
    }
    ++haltDepth_;
  }
  struct HaltEnd {
    HaltBridge* b;
    ~HaltEnd() {
      std::lock_guard<std::mutex> hold(b->lock_);
      if (--b->haltDepth_ == 0 && !b->threadRunning()) {
        // Steps this halt would have run: nobody else will (their posters
        // hear that they did not run).
        for (auto it = b->list_.begin(); it != b->list_.end();) {
          if ((*it)->code != kStep) {
            ++it;
            continue;
          }
          (*it)->done = true;
          it = b->list_.erase(it);
        }
      }
      b->changed_.notify_all();  // the destructor waits for every halt to leave
    }
  } haltEnd{this};
  for (;;) {
    // Resumes are answered inside the region: only a matching one, an end
    // or a step this thread must run itself takes the collector back.
    // What the wait found is written off the stack, which stays parked
    // (and may be scanned by another thread) until the wait ends.
    struct Found {
      Message* step = nullptr;
      bool ended = false;
      bool matched = false;
      int32_t answer = 0;
    };
    auto found = std::make_unique<Found>();
    Found* out = found.get();
    blockingRegion([this, out, key] {
      Message*& step = out->step;
      bool& ended = out->ended;
      bool& matched = out->matched;
      int32_t& answer = out->answer;
      std::unique_lock<std::mutex> hold(lock_);
      for (;;) {
        if (ending_ || haltsEnded_) {  // nobody resumes any more
          ended = true;
          return;
        }
        const bool haltedMayStep = !threadRunning();
        Message* m = takeLocked(Taker::kHalted, haltedMayStep);
        if (!m) {
          changed_.wait_for(hold, std::chrono::milliseconds(kPollMs));
          continue;
        }
        if (m->code == kEnd) {  // left queued for the bridge thread
          ended = true;
          return;
        }
        if (m->code == kStep) {
          step = m;
          return;
        }
        if (m->second == key) {
          matched = true;
          answer = m->first;
          finishLocked(m);
          return;
        }
        dropped_.fetch_add(1, std::memory_order_relaxed);
        finishLocked(m);
      }
    });
    if (out->ended) {
      player_->setHalted(false);
      return false;
    }
    if (Message* step = out->step) {
      runStep(step->first != 0);
      std::lock_guard<std::mutex> hold(lock_);
      finishLocked(step);
      continue;
    }
    if (out->matched) {
      player_->setHalted(false);
      if (key == 0 && session) session->sendHaltMessage();
      return out->answer != 0;
    }
  }
}

void HaltBridge::endHalts() {
  std::lock_guard<std::mutex> hold(lock_);
  haltsEnded_ = true;
  changed_.notify_all();
}

void HaltBridge::bridgeLoop() {
  for (;;) {
    Message* m = nullptr;
    {
      std::unique_lock<std::mutex> hold(lock_);
      while (!(m = takeLocked(Taker::kBridge, false))) {
        polls_.fetch_add(1, std::memory_order_relaxed);
        changed_.wait_for(hold, std::chrono::milliseconds(kPollMs));
      }
    }
    if (m->code == kStep) {
      runStep(m->first != 0);
    }
    std::lock_guard<std::mutex> hold(lock_);
    if (m->code == kEnd) {
      ending_ = true;
      running_.store(false, std::memory_order_release);
      finishLocked(m);
      return;
    }
    // A resume nobody waits on in a halt is only acknowledged.
    finishLocked(m);
  }
}

void HaltBridge::runStep(bool clearCaches) {
  busy_.store(true, std::memory_order_release);
  struct Busy {
    std::atomic<bool>& busy;
    ~Busy() { busy.store(false, std::memory_order_release); }
  } clearBusy{busy_};
  // A player blocked for entry is shut down by its own thread's next entry,
  // never from here: the halted thread still runs in it.
  if (player_->isBlockedForEntry()) return;
  const bool ownThread = std::this_thread::get_id() == player_->thread();
  runInGuardFrame(true, [&] {
    MemProtectScope protect(nullptr);
    CollectorEnterScope collector(player_->collector());
    std::optional<CallStackUnwindGuard> callStack;
    if (CallStackCore* core = player_->callStackCore()) callStack.emplace(core);
    // Script-2 recursion is bounded by this thread's stack while it runs.
    CorePlayer::Script2StackScope stack(*player_, !ownThread);
    player_->invalidateLookupCaches(clearCaches);
    if (HaltSession* session = session_.load(std::memory_order_acquire)) session->prepareStep();
    player_->setHaltStepRunning(true, std::this_thread::get_id());
    struct StepEnd {
      CorePlayer& p;
      ~StepEnd() { p.setHaltStepRunning(false); }
    } stepEnd{*player_};
    player_->runDeferredCalls();
    steps_.fetch_add(1, std::memory_order_relaxed);
  });
}

// --- the player's side ------------------------------------------------------

void CorePlayer::resumeHalted() {
  if (haltBridge_) haltBridge_->resumePlainly();
  else setHalted(false);
}

void CorePlayer::markDebuggerStop() {
  stoppedByDebugger_.store(true, std::memory_order_release);
  if (debuggerStopListener_) debuggerStopListener_(true);
}

void CorePlayer::continueFromDebuggerStop(bool answer) {
  const bool wasStopped = stoppedByDebugger_.exchange(false, std::memory_order_acq_rel);
  if (wasStopped && debuggerStopListener_) debuggerStopListener_(false);
  if (halted() && haltBridge_) haltBridge_->resume(answer ? 0 : 1, 0);
}

bool CorePlayer::haltForDebugger() {
  if (!haltBridge_) return false;
  // With the bridge thread serving the debugger this thread only waits:
  // the window is painted first so that it shows the halted state, not
  // the frame before the script ran.
  if (haltBridge_->threadRunning() && screen_) screen_->renderFrame();
  return haltBridge_->halt(0);
}

bool CorePlayer::isHaltBridgeThread() const { return haltBridge_ && haltBridge_->isBridgeThread(); }

void CorePlayer::requestDebuggerConnection() {
  std::lock_guard<std::mutex> hold(haltRequests_.lock);
  haltRequests_.connection = true;
}

void CorePlayer::postDebuggerMessage(std::string first, std::string second, bool flag) {
  std::lock_guard<std::mutex> hold(haltRequests_.lock);
  haltRequests_.message = true;
  haltRequests_.first = std::move(first);
  haltRequests_.second = std::move(second);
  haltRequests_.flag = flag;
}

bool CorePlayer::serveHaltRequests() {
  bool connection = false;
  bool message = false;
  std::string first, second;
  bool flag = false;
  {
    std::lock_guard<std::mutex> hold(haltRequests_.lock);
    std::swap(connection, haltRequests_.connection);
    std::swap(message, haltRequests_.message);
    if (message) {
      first.swap(haltRequests_.first);
      second.swap(haltRequests_.second);
      flag = haltRequests_.flag;
    }
  }
  // This platform never refuses a debugger connection: the answer is 1.
  if (connection && haltBridge_) haltBridge_->resume(1, 1);
  if (message) {
    // The answer 2 (open the local security settings of the first text)
    // has nothing to open on this platform.
    if (platform_) (void)platform_->showDebuggerMessage(first.c_str(), second.c_str(), flag);
    if (haltBridge_) haltBridge_->resume(0, 2);
  }
  return !(haltBridge_ && haltBridge_->busy());
}

CorePlayer::Script2StackScope::Script2StackScope(CorePlayer& p, bool active) : p_(p), active_(active) {
  if (!active_) return;
  saved_ = p_.script2StackLimit_;
  ThreadStackBounds b = threadStackBounds();
  p_.script2StackLimit_ = 0;
  if (b.high) {
    uintptr_t reserve = CallStackCore::kThreadStackReserve;
    if (reserve > (b.high - b.low) / 4) reserve = (b.high - b.low) / 4;
    p_.script2StackLimit_ = b.low + reserve;
  }
}

CorePlayer::Script2StackScope::~Script2StackScope() {
  if (active_) p_.script2StackLimit_ = saved_;
}

}  // namespace tq
