#include "player/script/player_isolate.h"

#include "vm/exec/workers/diagnostic_log.h"

#include <chrono>
#include <string>

#include "platform/threads/async_message_target.h"
#include "platform/time/clock.h"
#include "player/core/player/core_player.h"
#include "player/core/player/entry_guard.h"
#include "player/core/player/halt_bridge.h"
#include "player/core/player/host_services.h"
#include "player/core/player/platform_player.h"
#include "player/core/player/player_host.h"
#include "player/core/security/player_contexts.h"
#include "netbase/security/context_table.h"
#include "player/script/player_script_core.h"
#include "player/script/shared_object_host.h"
#include "surface/window/worker_window.h"
#include "vm/core/errors/exception.h"
#include "vm/builtins/channel/value_items.h"
#include "vm/exec/safepoint/safepoint_lock.h"
#include "vm/exec/workers/aggregate.h"
#include "vm/exec/workers/diagnostic_log.h"
#include "vm/exec/workers/fair_monitor.h"
#include "vm/exec/workers/message_channel_link.h"

namespace tq {
namespace {

std::atomic<const PlayerWorkerHooks*> workerHooks{nullptr};

// The worker's own target on its player: messages for the worker's script
// objects are posted to it.
class WorkerMessageTarget final : public AsyncMessageTarget {
 public:
  using AsyncMessageTarget::AsyncMessageTarget;
};

PlayerScriptCore* scriptCoreOf(AsyncMessageTarget* target) {
  auto* player = dynamic_cast<CorePlayer*>(target->owner());
  if (!player || player->closing() || player->abortState() != 0) return nullptr;
  return dynamic_cast<PlayerScriptCore*>(player->scriptCore());
}

class WorkerStateMessage final : public NetworkASyncMessageImpl {
 public:
  explicit WorkerStateMessage(Isolate* watched) : watched_(watched) {}
  void run(AsyncMessageTarget* target) override {
    const PlayerWorkerHooks* hooks = playerWorkerHooks();
    if (PlayerScriptCore* core = scriptCoreOf(target); core && hooks && hooks->workerStateChanged)
      hooks->workerStateChanged(core, watched_.get());
  }

 private:
  SharedRef<Isolate> watched_;
};

class ChannelNoticeMessage final : public NetworkASyncMessageImpl {
 public:
  ChannelNoticeMessage(MessageChannelLink* link, bool stateChange) : link_(link), stateChange_(stateChange) {}
  void run(AsyncMessageTarget* target) override {
    const PlayerWorkerHooks* hooks = playerWorkerHooks();
    if (PlayerScriptCore* core = scriptCoreOf(target); core && hooks) {
      if (stateChange_ && hooks->channelStateChanged) hooks->channelStateChanged(core, link_.get());
      if (!stateChange_ && hooks->channelMessageAvailable) hooks->channelMessageAvailable(core, link_.get());
    }
  }

 private:
  SharedRef<MessageChannelLink> link_;
  bool stateChange_;
};

}  // namespace

void registerPlayerWorkerHooks(const PlayerWorkerHooks* hooks) { workerHooks.store(hooks); }
const PlayerWorkerHooks* playerWorkerHooks() { return workerHooks.load(); }

// --- listener table ---------------------------------------------------------------

IsolateListenerTable::IsolateListenerTable() : buckets_(16, nullptr) {}

void IsolateListenerTable::insert(int64_t key, Isolate* value) {
  for (Node* n = buckets_[bucketOf(key, buckets_.size())]; n; n = n->next) {
    if (n->key == key) {
      n->value = value;
      return;
    }
  }
  Node*& head = buckets_[bucketOf(key, buckets_.size())];
  head = new Node{head, key, value};
  if (++count_ >= buckets_.size() / 2) grow();
}

void IsolateListenerTable::grow() {
  // 2^29 buckets would not fit the table's allocation.
  if (buckets_.size() >= (size_t(1) << 28)) throw std::bad_alloc();
  std::vector<Node*> next(buckets_.size() * 2, nullptr);
  for (Node* head : buckets_) {
    while (head) {
      Node* n = head;
      head = n->next;
      Node*& slot = next[bucketOf(n->key, next.size())];
      n->next = slot;
      slot = n;
    }
  }
  buckets_.swap(next);
}

bool IsolateListenerTable::remove(int64_t key) {
  for (Node** p = &buckets_[bucketOf(key, buckets_.size())]; *p; p = &(*p)->next) {
    if ((*p)->key == key) {
      Node* gone = *p;
      *p = gone->next;
      delete gone;
      --count_;
      return true;
    }
  }
  return false;
}

Isolate* IsolateListenerTable::find(int64_t key) const {
  for (Node* n = buckets_[bucketOf(key, buckets_.size())]; n; n = n->next)
    if (n->key == key) return n->value;
  return nullptr;
}

void IsolateListenerTable::clear() {
  for (Node*& head : buckets_) {
    while (head) {
      Node* n = head;
      head = n->next;
      delete n;
    }
  }
  count_ = 0;
}

// --- the isolate -------------------------------------------------------------------

PlayerIsolate::PlayerIsolate(int32_t id, int32_t parentId, Aggregate* aggregate)
    : Isolate(id, parentId, aggregate) {}

PlayerIsolate::~PlayerIsolate() {
  detachPlayer();
  SafepointAwareLock<std::recursive_mutex> lock(listenerLock_);
  busy_.release();
}

void PlayerIsolate::attachPlayer(CorePlayer* player) {
  SafepointAwareLock<std::recursive_mutex> lock(listenerLock_);
  closeTargetLocked();
  player_ = player;
  targets_ = &player->asyncTargetList();
  // The list owns the target: the player's close sweeps it.
  targetId_.store(int64_t((new WorkerMessageTarget(player))->id()));
}

void PlayerIsolate::detachPlayer() {
  SafepointAwareLock<std::recursive_mutex> lock(listenerLock_);
  closeTargetLocked();
  targets_ = nullptr;
  player_ = nullptr;
}

void PlayerIsolate::closeTargetLocked() {
  // Found by id under the list's lock: the player's close may have
  // deleted it already.
  const uint64_t id = uint64_t(targetId_.load());
  if (targets_ && targetId_.load() >= 0) {
    targets_->forEachOf(nullptr, [&](AsyncMessageTarget* t) {
      if (t->id() != id) return true;
      t->close();
      return false;
    });
  }
}

bool PlayerIsolate::isGone() {
  SafepointAwareLock<std::recursive_mutex> lock(listenerLock_);
  return !player_ || player_->closing() || player_->abortState() != 0;
}

void PlayerIsolate::post(NetworkASyncMessageImpl* message) {
  SafepointAwareLock<std::recursive_mutex> lock(listenerLock_);
  const uint64_t id = uint64_t(targetId_.load());
  bool posted = false;
  if (targets_) {
    // Under the list's lock: the target cannot go while the message is
    // handed to it.
    targets_->forEachOf(nullptr, [&](AsyncMessageTarget* t) {
      if (t->id() != id) return true;
      if (!t->closed()) {
        t->postMessage(message);
        posted = true;
      }
      return false;
    });
  }
  if (!posted) message->discard();
}

Atom PlayerIsolate::createWorkerObject(Toplevel* toplevel) {
  const PlayerWorkerHooks* hooks = playerWorkerHooks();
  return hooks && hooks->newWorkerObject ? hooks->newWorkerObject(toplevel, this) : kUndefinedAtom;
}

namespace {

// What a worker's player asks of its platform: the process clock, and the
// servicing of its queue by the worker's run loop. It shows nothing,
// opens nothing and runs in the background.
class WorkerPlatformPlayer final : public PlatformPlayer {
 public:
  explicit WorkerPlatformPlayer(WorkerHost* host) : host_(host) {}
  int32_t currentTimeMs() override { return getTimerMilliseconds(); }
  void scheduleAsyncService(CorePlayer*, int32_t) override { host_->wake(); }
  void fsCommand(const char*, const char*) override {}
  void showAlert(const char*, const char*) override {}
  bool openUrl(const char*) override { return false; }
  bool restartFrameTimer() override { return true; }
  // No screen, cursor or camera of its own.
  std::unique_ptr<HostServices> makeHostServices() override { return std::make_unique<WorkerHostServices>(); }

 private:
  WorkerHost* host_;
};

}  // namespace

std::unique_ptr<PlatformPlayer> makeWorkerPlatformPlayer(WorkerHost* host) {
  return std::make_unique<WorkerPlatformPlayer>(host);
}

// --- the worker host ---------------------------------------------------------------

void WorkerHost::wake() {
  std::lock_guard<std::mutex> hold(lock_);
  // Nobody would serve it, or let the clock go again.
  if (stopRequested_ || ended_) return;
  woken_ = true;
  if (!busy_.held()) busy_ = standin::host::hostClock().busy();
  changed_.notify_all();
}

void WorkerHost::stop() {
  std::lock_guard<std::mutex> hold(lock_);
  stopRequested_ = true;
  busy_.release();
  changed_.notify_all();
}

void WorkerHost::releaseWhileBlocked() {
  std::lock_guard<std::mutex> hold(lock_);
  heldBeforeBlock_ = busy_.held();
  busy_.release();
}

void WorkerHost::retakeAfterBlocked() {
  std::lock_guard<std::mutex> hold(lock_);
  if (heldBeforeBlock_ && !busy_.held() && !stopRequested_ && !ended_) busy_ = standin::host::hostClock().busy();
  heldBeforeBlock_ = false;
}

bool WorkerHost::run(CorePlayer* player, const std::function<void()>& idle) {
  auto now = [this] { return clock_ ? clock_->now() : std::chrono::steady_clock::now(); };
  auto next = now();  // the first step at once
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (stopRequested_) {
      ended_ = true;
      busy_.release();
      return false;
    }
  }
  for (;;) {
    bool serve = false;
    {
      std::unique_lock<std::mutex> hold(lock_);
      auto ready = [&] { return stopRequested_ || woken_; };
      if (clock_)
        clock_->waitUntil(hold, changed_, next, ready);
      else
        changed_.wait_until(hold, next, ready);
      if (stopRequested_) break;
      serve = woken_;
      woken_ = false;
    }
    if (serve) player->serviceAsyncMessages(INT32_MAX);
    if (now() >= next) {
      player->DoPlay(true);
      frames_.fetch_add(1);
      next += std::chrono::milliseconds(kFramePeriodMs);
    }
    if (player->abortState() != 0 || player->closing()) break;
    {
      std::lock_guard<std::mutex> hold(lock_);
      if (woken_) continue;
      // Everything posted so far is served (and its answers posted).
      busy_.release();
    }
    idle();
  }
  std::lock_guard<std::mutex> hold(lock_);
  ended_ = true;
  busy_.release();
  return true;
}

// --- a background worker's run ---------------------------------------------------------

void PlayerIsolate::setTemplate(CorePlayer* mainPlayer, CorePlayer* creatingPlayer,
                                std::function<void(std::string_view)> traceSink) {
  template_ = mainPlayer;
  traceSink_ = std::move(traceSink);
  if (!creatingPlayer) return;
  if (auto* creator = dynamic_cast<PlayerScriptCore*>(creatingPlayer->scriptCore())) applicationDirectory_ = creator->applicationDirectoryText();
  if (const char* url = creatingPlayer->rootUrlRecord().url.text()) movieUrl_ = url;
  if (SecurityContext* context = creatingPlayer->rootSecurityContext()) parentSandboxKind_ = context->sandboxType();
  // A copy: the creator's settings are its own thread's (reading them marks
  // them read), and the worker reads its copy on its own thread.
  if (RuntimeSecurityConfiguration* settings = creatingPlayer->securityConfiguration())
    securityConfiguration_ = std::make_unique<RuntimeSecurityConfiguration>(*settings);
}

void PlayerIsolate::doRun() {
  Aggregate* group = aggregate();
  CorePlayer* main = template_;
  if (!main || codeBlocks().empty()) {
    // Nothing to run (no movie, no player to make one from): ended by the
    // host, never "running".
    group->setIsolateState(this, kWorkerEndedByHost);
    group->isolateFinished(this);
    return;
  }
  std::unique_ptr<PlatformPlayer> platform = makeWorkerPlatformPlayer(&host_);
  CorePlayer* player = createPlayer(main->globals(), nullptr, main, platform.get());
  if (!player) {
    // A worker whose player cannot be made ends (9) and its listeners hear
    // it; it never shows "running".
    group->setIsolateState(this, kWorkerEndedByHost);
    group->isolateFinished(this);
    return;
  }
  const int32_t workerId = id();
  std::function<void(std::string_view)> sink = traceSink_;
  bool failed = false;
  // The worker's own security contexts, on its own heap: its movie is bound
  // to one chosen from its creator's kind and its privilege limit.
  std::unique_ptr<SecurityContextTable> contexts;
  playerEntry(player, kCallbackEntry, [&] {
    if (securityConfiguration_) {
      contexts = std::make_unique<SecurityContextTable>(player->collector(), securityConfiguration_.get());
      if (SecurityContext* runtime = contexts->runtimeContext()) runtime->exactDomain->makeRuntimeDomain();
      player->setSecurityContexts(contexts.get(), securityConfiguration_.get());
      player->limitRootSandbox(parentSandboxKind_, privilegeLimit());
    }
    try {
      auto* core = new PlayerScriptCore(player, PlayerScriptCoreOptions{}, group, this);
      player->setScriptCore(core, true);
      // The worker's application: its own id, the creator's folder (the
      // File class answers it only in the application sandbox) and a
      // window of its own that never shows.
      core->setApplicationId("[Worker]");
      core->recordApplicationDirectory(applicationDirectory_);
      core->setOwnApplicationDirectory(applicationDirectory_);
      core->setOwnStageWindow(std::make_shared<WorkerNativeWindow>());
      if (sink) {
        core->setTraceSink([sink, workerId](std::string_view line) {
          sink("[worker " + std::to_string(workerId) + "] " + std::string(line));
        });
      }
    } catch (const ScriptException&) {
      failed = true;
    }
  });
  if (failed || !player->scriptCore()) group->setIsolateState(this, kWorkerEndedByHost);
  // The worker's own telemetry (when the main player's opened one), with
  // its script core there to report.
  if (!failed && player->scriptCore())
    playerEntry(player, kCallbackEntry, [&] {
      if (std::unique_ptr<PlayerTelemetryOutlet> telemetry = openWorkerTelemetry(*player))
        player->setTelemetry(std::move(telemetry));
    });
  // Its own shared objects, in the folders the main player's use.
  std::unique_ptr<WorkerSharedObjects> sharedObjects;
  if (!failed && player->scriptCore())
    playerEntry(player, kCallbackEntry, [&] {
      sharedObjects = makeWorkerSharedObjects(*player);
      if (sharedObjects)
        static_cast<PlayerScriptCore*>(player->scriptCore())->setSharedObjectHost(sharedObjects->host());
    });
  attachPlayer(player);
  // A movie that does not load whole (cut, not a movie) never runs: every
  // byte was delivered at once, so its report comes during the load.
  bool loadFailed = false;
  player->setLoadReport([&loadFailed, sink, workerId](const std::string& line) {
    loadFailed = true;
    if (sink) sink("[worker " + std::to_string(workerId) + "] " + line);
  });
  diagnosticLogf(kWorkerLogLevel, "Aggregate\t%p\tStarting\t%d", static_cast<void*>(group), state());
  int16_t status = -3;
  if (state() <= kWorkerToplevelReady) {
    const CodeBlock& code = codeBlocks().front();
    // The worker reads "running" once its toplevel exists, while the load
    // still runs class set-up: a termination then unwinds out of the load
    // (uncatchable by script). It ends the worker here, not the process.
    try {
      status = player->loadRootMovie(code.bytes.get(), code.length, movieUrl_.empty() ? nullptr : movieUrl_.c_str());
    } catch (const ScriptException&) {
      if (auto* core = static_cast<PlayerScriptCore*>(player->scriptCore())) core->setCurrentException(nullptr);
      if (state() <= kWorkerExitRequested) group->setIsolateState(this, kWorkerEndedByHost);
    }
  }
  if (state() <= kWorkerToplevelReady && status == 0 && !loadFailed && player->abortState() == 0) {
    // A termination while the worker's code runs (a frame, a message's
    // handler) unwinds to here: the worker ends, the process goes on.
    try {
      host_.run(player, [this] {
        // The start is served: the clock may move while the worker waits.
        SafepointAwareLock<std::recursive_mutex> lock(listenerLock_);
        busy_.release();
      });
    } catch (const ScriptException&) {
      if (auto* core = static_cast<PlayerScriptCore*>(player->scriptCore())) core->setCurrentException(nullptr);
      if (state() <= kWorkerExitRequested) group->setIsolateState(this, kWorkerEndedByHost);
    }
  }
  if (player->abortState() != 0 && state() <= kWorkerExitRequested) group->setIsolateState(this, kWorkerEndedByHost);
  diagnosticLogf(kWorkerLogLevel, "Aggregate\t%p\tFinished\t%d", static_cast<void*>(group), state());
  detachPlayer();
  playerEntry(player, kShutdownEntry, [&] {
    // What the worker's telemetry holds goes out while its socket is open.
    player->shutdownTelemetry();
    // Shared objects write what changed while the content still lives;
    // their host goes before the player.
    if (sharedObjects) sharedObjects->close(*player);
    player->close();
    if (auto* core = static_cast<PlayerScriptCore*>(player->scriptCore())) core->setSharedObjectHost(nullptr);
    sharedObjects.reset();
    // Its roots are on the worker's heap, which goes with the player.
    player->setSecurityContexts(nullptr, nullptr);
    contexts.reset();
  });
  delete player;
  group->isolateFinished(this);
}

std::optional<std::string> PlayerScriptCore::ownApplicationDirectory() const {
  if (!ownApplicationDirectory_) return std::nullopt;
  SecurityContext* context = player() ? player()->rootSecurityContext() : nullptr;
  if (!context || context->sandboxType() != kSandboxApplication) return std::string();
  return ownApplicationDirectory_;
}

void PlayerIsolate::holdHostClock() {
  SafepointAwareLock<std::recursive_mutex> lock(listenerLock_);
  if (!busy_.held()) busy_ = standin::host::hostClock().busy();
}

void PlayerIsolate::installBlockingHooks() {
  static constexpr IsolateBlockingHooks kHooks = {
      [](Isolate* isolate) {
        if (auto* p = dynamic_cast<PlayerIsolate*>(isolate)) p->blockingWait();
      },
      [](Isolate* isolate) {
        if (auto* p = dynamic_cast<PlayerIsolate*>(isolate)) p->resumedWait();
      }};
  setIsolateBlockingHooks(&kHooks);
}

void PlayerIsolate::blockingWait() {
  // A worker that waits for another thread must not hold the clock that
  // thread's frames wait for.
  {
    SafepointAwareLock<std::recursive_mutex> lock(listenerLock_);
    heldBeforeBlock_ = busy_.held();
    busy_.release();
  }
  host_.releaseWhileBlocked();
}

void PlayerIsolate::resumedWait() {
  {
    SafepointAwareLock<std::recursive_mutex> lock(listenerLock_);
    if (heldBeforeBlock_ && !busy_.held() && state() < kWorkerFinished) busy_ = standin::host::hostClock().busy();
    heldBeforeBlock_ = false;
  }
  host_.retakeAfterBlocked();
}

void PlayerIsolate::stateChanged(int32_t state) {
  const bool ended = state >= kWorkerFinished;
  struct Release {
    PlayerIsolate* self;
    bool ended;
    // After the posts below: the listeners' messages are queued first.
    ~Release() {
      if (!ended) return;
      SafepointAwareLock<std::recursive_mutex> lock(self->listenerLock_);
      self->busy_.release();
    }
  } release{this, ended};
  if (state != kWorkerToplevelReady && state != kWorkerFinished && state != kWorkerEndedByHost) return;
  std::vector<std::pair<int64_t, Isolate*>> entries;
  {
    SafepointAwareLock<std::recursive_mutex> lock(listenerLock_);
    listeners_.forEach([&](int64_t key, Isolate* value) { entries.emplace_back(key, value); });
  }
  for (const auto& entry : entries) {
    // The listening worker's target; a listener that has gone hears nothing.
    struct Visit {
      int64_t key;
      Isolate* watched;
    } visit{entry.first, entry.second};
    aggregate()->visitIsolates(
        [](void* context, Isolate* isolate) {
          auto* v = static_cast<Visit*>(context);
          auto* listener = static_cast<PlayerIsolate*>(isolate);
          if (listener->targetId() != v->key) return true;
          listener->post(new WorkerStateMessage(v->watched));
          return false;
        },
        &visit);
  }
}

void PlayerIsolate::signalExitRequested() {
  // The worker's run loop ends; its run then closes the player. The clock
  // waits for that end, so the frame in which listeners hear it does not
  // depend on the thread's speed.
  if (!isPrimordial()) holdHostClock();
  host_.stop();
  // A worker halted (by a debugger) would never reach its run loop's end.
  SafepointAwareLock<std::recursive_mutex> lock(listenerLock_);
  if (player_ && !isPrimordial()) {
    if (HaltBridge* bridge = player_->haltBridge()) bridge->endHalts();
  }
}

ChannelItem* PlayerIsolate::makeChannelItem(Toplevel* toplevel, Atom value) {
  const PlayerWorkerHooks* hooks = playerWorkerHooks();
  if (hooks && hooks->objectItem) {
    if (ChannelItem* item = hooks->objectItem(toplevel, value)) return item;
  }
  return makeValueItem(toplevel, value);
}

void PlayerIsolate::addStateListener(PlayerIsolate* listener) {
  SafepointAwareLock<std::recursive_mutex> lock(listenerLock_);
  listeners_.insert(listener->targetId(), this);
}

void PlayerIsolate::removeStateListener(PlayerIsolate* listener) {
  SafepointAwareLock<std::recursive_mutex> lock(listenerLock_);
  listeners_.remove(listener->targetId());
}

uint32_t PlayerIsolate::stateListenerCount() {
  SafepointAwareLock<std::recursive_mutex> lock(listenerLock_);
  return listeners_.size();
}

uint32_t PlayerIsolate::listenerBucketCount() {
  SafepointAwareLock<std::recursive_mutex> lock(listenerLock_);
  return listeners_.bucketCount();
}

void PlayerIsolate::postChannelStateChange(MessageChannelLink* link) {
  if (interrupted() || isGone()) return;
  post(new ChannelNoticeMessage(link, true));
}

void PlayerIsolate::postChannelMessageAvailable(MessageChannelLink* link) {
  if (interrupted() || isGone()) return;
  post(new ChannelNoticeMessage(link, false));
}

}  // namespace tq
