#include "player/core/player/core_player.h"
#include "player/core/player/scratch_surface.h"
#include "player/core/extensions/extension_packages.h"

#include <cstdarg>
#include <cstdio>
#include "player/core/player/settings_store.h"

#include "player/core/player/player_controls.h"
#include "player/movie/loading/component_cache.h"
#include "player/core/player/script2_clip_tree.h"
#include "player/core/player/script2_loads.h"
#include "player/core/player/movie_imports.h"

#include <optional>
#include "player/core/player/local_connection_transport.h"
#include "player/core/player/player_net_service.h"
#include "player/core/player/platform_network_delegate.h"
#include "netbase/socket/reachability_watcher.h"

#include "platform/files/file_system.h"
#include "player/core/player/external_calls.h"
#include "player/core/player/halt_bridge.h"
#include "player/core/player/script2_globals.h"
#include "player/core/player/player_sound.h"
#include "sound/mixer/sound_mixer_output.h"
#include "player/core/player/url_loading.h"
#include "player/core/player/policy_fetch.h"
#include "player/core/player/player_security_host.h"
#include "netbase/security/access.h"
#include "netbase/socket/socket_policy_loader.h"
#include "netbase/policy/policy_file_manager.h"
#include "netbase/security/context_table.h"
#include "player/core/player/movie_loads.h"
#include "player/movie/timeline/loaded_movie.h"
#include "netbase/url/parsed_url.h"

#include <algorithm>
#include <cassert>
#include <cstdio>
#include <mutex>
#include <unordered_set>
#include <vector>

#include "gc/collector/collector.h"
#include "gc/collector/enter_scope.h"
#include "gc/collector/gc_object.h"
#include "gc/lists/managed_lists.h"
#include "gc/heap/page_heap.h"
#include "platform/time/clock.h"
#include "player/core/globals/core_globals.h"
#include "player/core/player/entry_guard.h"
#include "player/core/player/host_services.h"
#include "player/core/player/platform_player.h"
#include "script2/objects/shared_tracking.h"
#include "player/core/player/player_state_listener.h"
#include "player/core/player/sampler_frame.h"
#include "player/core/security/player_contexts.h"
#include "surface/window/player_window_host.h"
#include "vm/core/errors/call_stack_entry.h"
#include "vm/core/objects/diagnostics_hooks.h"
#include "vm/core/objects/script_core.h"

namespace tq {
namespace {

// Serials of live players: never reused, so a stale serial never names a
// new player at a reused address.
std::mutex& liveLock() {
  static std::mutex lock;
  return lock;
}
std::unordered_set<uint64_t>& liveSerials() {
  static std::unordered_set<uint64_t> serials;
  return serials;
}
std::atomic<uint64_t> nextSerial{1};

// How long a closing player waits, at most, for the work of its closed
// targets to end (a cancelled exchange ends at its transfer's next check,
// within about a second).
constexpr int32_t kClosingWorkWaitMs = 60000;

class ServiceMessagePass final : public MessagePassHost {
 public:
  explicit ServiceMessagePass(CorePlayer* p) : p_(p) {}
  int32_t passClock() override { return p_->currentTime(); }
  bool runPassMessage(NetworkASyncMessageImpl* m, AsyncMessageTarget* t) override {
    if (p_->isBlockedForEntry()) {
      p_->shutdownInsideVm();
      return false;
    }
    // The pass always runs inside an entry of this player on its thread
    // (the frame step's or the servicing request's), whose scopes already
    // cover the run; an abort lands at that outermost guard either way.
    if (p_->openEntries() > 0) {
      m->run(t);
      return !p_->shutdownDone();
    }
    EntryResult r = playerEntry(p_, kCallbackEntry, [&] { m->run(t); });
    return r == EntryResult::kCompleted && !p_->shutdownDone();
  }
  void requestPassService() override {
    if (p_->platform()) p_->platform()->scheduleAsyncService(p_, p_->serviceBudgetMs());
  }

 private:
  CorePlayer* p_;
};

}  // namespace

namespace {
// The plain core: no toplevel until the builtin library's core replaces it.
class PlainScriptCore final : public ScriptCore {
 public:
  explicit PlainScriptCore(Collector* c) : ScriptCore(c, 0) {}
  void* createToplevel(void*) override { return nullptr; }
  int32_t defaultApiVersion() override { return 0; }
  void interrupt(Toplevel*, int32_t) override {}
};
}  // namespace

ScriptCore* makePlainScriptCore(Collector* collector, CorePlayer*) {
  return new PlainScriptCore(collector);
}

namespace {

class CorePlayerQueueAdmission final : public UrlQueueAdmission {
 public:
  explicit CorePlayerQueueAdmission(const CorePlayer* player) : player_(player) {}
  int32_t governingVersion() const override { return player_->getRootMovieVersion(); }
  bool refusesLocalRead(const PlayerUrlRequest& r) override { return player_->refusesQueuedLocalRead(r); }
  bool contextHasBoundObject(const PlayerUrlRequest& r) override {
    const auto* context = static_cast<const SecurityContext*>(r.context.get());
    return context && context->boundObject.get();
  }
  bool namesExistingTarget(const std::string& window) override { return player_->namesExistingTarget(window); }

 private:
  const CorePlayer* player_;
};

}  // namespace

CorePlayer::CorePlayer(CoreGlobals* globals, Collector* collector, bool ownsCollector,
                       CorePlayer* parent, PlatformPlayer* platform)
    : globals_(globals),
      collector_(collector),
      ownsCollector_(ownsCollector),
      root_(parent ? parent : this),
      platform_(platform),
      serial_(nextSerial.fetch_add(1)),
      stackBase_(threadStackBase()),
      thread_(std::this_thread::get_id()) {
  setAbortWord(&abortState_);
  globals_->acquire();
  {
    std::lock_guard<std::mutex> hold(liveLock());
    liveSerials().insert(serial_);
  }
  if (CollectorHeap* heap = processHeap()) heap->addStatusListener(this);
  rootTimeline_ = std::make_unique<GCRoot<LoadedMovie>>(collector_);
  *rootTimeline_ = new (collector_) LoadedMovie(this);
  rootTimeline_->get()->initAsRoot();
  timers_ = std::make_unique<TimerManager>(collector_, this);
  threads_ = std::make_unique<PlayerThreadList>();
  lifecycleListeners_ = std::make_unique<PlainPointerList>(collector_, 4);
  addLifecycleListener(&PlayerStateListener::forGlobals(*globals_));
  netMonitorRegistry_ = std::make_unique<NetMonitorRegistry>(this, collector_);
  initScript2();
  broadcastListeners_ = std::make_unique<GCRoot<BroadcastListeners>>(
      collector_, new (collector_) BroadcastListeners(collector_));
  urlLoading_ = std::make_unique<LoaderUrlRequestHandler>(collector_);
  queueAdmission_ = std::make_unique<CorePlayerQueueAdmission>(this);
  urlRequests_.setAdmission(queueAdmission_.get());
  urlRequests_.setCommandObserver(
      [](void* self, const PlayerUrlRequest& r) {
        if (PlatformPlayer* platform = static_cast<CorePlayer*>(self)->platform())
          platform->scriptCommandDropped(r.url.c_str(), r.hasTarget ? r.target.c_str() : nullptr);
      },
      this);
  urlLoading_->setPlayer(this);
  urlHandler_ = urlLoading_.get();
  policyFetcher_ = std::make_unique<PlayerPolicyFetcher>(collector_, urlLoading_.get());
  policyFiles_ = std::make_unique<PolicyFileManager>(policyFetcher_.get(),
                                                     [this] { return uint32_t(currentTime()); });
  policyFetcher_->setManager(policyFiles_.get());
  socketPolicyFetcher_ = std::make_unique<PlayerSocketPolicyFetcher>(policyFiles_.get());
  policyFiles_->setSocketFetcher(socketPolicyFetcher_.get());
  if (const int32_t port = globals_->config().socketPolicyMasterPort; port > 0 && port < 65536)
    policyFiles_->setSocketMasterPort(port);
  if (globals_->config().policyFileLog) {
    policyLog_ = std::make_unique<PlayerPolicyLog>(this);
    policyFiles_->setLog(policyLog_.get());
  }
  for (auto& list : actionLists_)
    list = std::make_unique<GCRoot<ActionList>>(collector_, new (collector_) ActionList());
  WindowHostSettings settings;
  settings.disableHardwareAcceleration = globals_->config().disableHardwareAcceleration;
  windowHost_ = std::make_unique<GCRootRC<PlayerWindowHost>>(
      collector_, PlayerWindowHost::create(collector_, this, nullptr, settings));
  haltBridge_ = std::make_unique<HaltBridge>(this);
  if (globals_->debugger()) haltBridge_->startThread();
  globals_->registerPlayer(this);
  globals_->updatePowerState();
  frameStart_ = currentTime();
}

class NetworkChangeRelay final : public ReachabilityOwner {
 public:
  explicit NetworkChangeRelay(CorePlayer* player) : player_(player) {}
  void networkChanged() override { player_->runNetworkChangeHandlers(); }

 private:
  CorePlayer* player_;
};

ReachabilityWatcher* CorePlayer::reachability() {
  if (reachability_ || closing_ || closed_) return reachability_;
  if (!networkChangeRelay_) networkChangeRelay_ = std::make_unique<NetworkChangeRelay>(this);
  reachability_ = new ReachabilityWatcher(this, networkChangeRelay_.get());
  reachability_->start();
  return reachability_;
}

void CorePlayer::addNetworkChangeHandler(std::function<void()> handler) {
  if (handler) networkChangeHandlers_.push_back(std::move(handler));
}

void CorePlayer::runNetworkChangeHandlers() {
  if (closing_ || closed_) return;
  // A handler may add another: by index.
  for (size_t i = 0; i < networkChangeHandlers_.size(); ++i) {
    std::function<void()> h = networkChangeHandlers_[i];
    h();
  }
}

PlatformNetworkDelegate* CorePlayer::networkDelegate() {
  if (!networkDelegate_) networkDelegate_ = std::make_unique<PlatformNetworkDelegate>(this, makeUrlSessionPolicyFetch());
  return networkDelegate_.get();
}

HostServices* CorePlayer::hostServices() {
  if (hostServices_) return hostServices_.get();
  if (!defaultHostServices_) defaultHostServices_ = std::make_unique<HostServices>();
  return defaultHostServices_.get();
}

void CorePlayer::setHostServices(std::unique_ptr<HostServices> services) {
  hostServices_ = std::move(services);  // the one before is deleted
}

void CorePlayer::setSecurityContexts(SecurityContextTable* table, RuntimeSecurityConfiguration* configuration) {
  if (securityContexts_ && securityHost_ && securityContexts_->access.host == securityHost_.get())
    securityContexts_->access.host = nullptr;
  securityContexts_ = table;
  securityConfiguration_ = configuration;
  if (!table) return;
  if (!securityHost_) securityHost_ = std::make_unique<PlayerSecurityHost>(this);
  // A host the table already has (a test's, the runtime's own) stays.
  if (!table->access.host) table->access.host = securityHost_.get();
}

CorePlayer::Attachment* CorePlayer::attachment(const void* key) const {
  for (const auto& [k, a] : attachments_)
    if (k == key) return a.get();
  return nullptr;
}

CorePlayer::Attachment* CorePlayer::setAttachment(const void* key, std::unique_ptr<Attachment> attachment) {
  for (auto& [k, a] : attachments_)
    if (k == key) {
      std::unique_ptr<Attachment> old = std::move(a);
      a = std::move(attachment);
      return a.get();
    }
  attachments_.emplace_back(key, std::move(attachment));
  return attachments_.back().second.get();
}

CorePlayer::~CorePlayer() {
  deleting_ = true;
  // The globals' listener hears nothing of a player going away. (The window
  // host keeps no lifecycle listeners here, so there is nothing to take out
  // of it first.)
  removeLifecycleListener(*lifecycleListeners_, &PlayerStateListener::forGlobals(*globals_));
  // A table that outlives the player stops asking it.
  if (securityContexts_ && securityHost_ && securityContexts_->access.host == securityHost_.get())
    securityContexts_->access.host = nullptr;
  shutdownTelemetry();
  shutdownDebugger();
  frameDepth_ = 0;
  if (CollectorHeap* heap = processHeap()) heap->removeStatusListener(this);
  close();
  sound_.reset();  // stops and releases this player's channels
  // After an out-of-memory abort no entry opens again: only native state
  // is freed (the collector and the core stay with the dying heap).
  bool managed = !heapIsAborting();
  if (managed) {
    runInGuardFrame(false, [&] {
      MemProtectScope protect(nullptr);
      CollectorEnterScope scope(collector_);
      attachments_.clear();  // roots of script objects and timers
      urlResponses_.clear();  // their roots go before the objects they hold
      queuedLoads_.clear();
      boundFields_.reset();  // a root holding nodes of the screen's lists
      screen_.reset();  // its nodes are the collector's
      scratchSurface_.reset();  // made by the window host, which goes next
      if (ownsScriptCore_) delete scriptCore_;
      scriptCore_ = nullptr;
      rootTimeline_.reset();
      windowHost_.reset();
      timers_.reset();
      externalCalls_.reset();
      if (settings_) settings_->discard();
      if (globals2_) globals2_->get()->releaseAll();
      globals2_.reset();
      endScript2(true);
      broadcastListeners_.reset();
      // Policy checks hold content objects: they go first, and loads that
      // end as the loading goes tell the manager nothing.
      networkDelegate_.reset();
      socketPolicyFetcher_.reset();
      if (policyFiles_) policyFiles_->shutDown();
      dropImportSources(false);
      urlLoading_.reset();
      clipLoads_.clear();
      policyFiles_.reset();
      preloaded_.clear();
      extensionLibraries_.clear();
      rootContext_.reset();
      preloadedContexts_.clear();
      pointer_.reset();
      for (auto& list : actionLists_) list.reset();
      lifecycleListeners_.reset();  // accounted to the collector
      netMonitorRegistry_.reset();  // a root of the collector
    });
    if (ownsCollector_) delete collector_;
  } else {
    // The root's memory belongs to the dying collector: leave it.
    (void)rootTimeline_.release();
    for (auto& r : urlResponses_) (void)r.release();
    for (auto& [k, a] : attachments_) (void)a.release();
    for (auto& l : queuedLoads_) (void)l.release();
    (void)screen_.release();
    (void)windowHost_.release();
    (void)broadcastListeners_.release();
    if (timers_) timers_->abandon();
    (void)externalCalls_.release();
    (void)globals2_.release();
    if (settings_) settings_->abandon();
    endScript2(false);
    for (auto& list : actionLists_) (void)list.release();
    (void)netMonitorRegistry_.release();  // its root and storage are the dying collector's
    for (auto& movie : preloaded_) (void)movie.release();
    for (auto& movie : extensionLibraries_) (void)movie.release();
    (void)rootContext_.release();
    for (auto& context : preloadedContexts_) (void)context.release();
    if (pointer_) pointer_->abandon();
    urlRequests_.abandon();
    if (urlLoading_) urlLoading_->abandon();
    (void)urlLoading_.release();
    // Their roots belong to the dying collector: leave them.
    for (auto& load : clipLoads_) (void)new std::shared_ptr<ClipMovieLoad>(std::move(load));
    clipLoads_.clear();
    dropImportSources(true);
    // Its waiting checks root objects of the dying collector.
    (void)policyFiles_.release();
    (void)socketPolicyFetcher_.release();
  }
  {
    std::lock_guard<std::mutex> hold(liveLock());
    liveSerials().erase(serial_);
  }
  globals_->release();
}

void CorePlayer::inSamplerFrame(const char* label, void (*body)(void*), void* context) {
  PlayerSamplerFrame frame(*this, label);
  body(context);
}

bool CorePlayer::isAlive(uint64_t serial) {
  std::lock_guard<std::mutex> hold(liveLock());
  return liveSerials().count(serial) != 0;
}

CallStackCore* CorePlayer::callStackCore() const { return scriptCore_; }

void CorePlayer::setScriptCore(ScriptCore* core, bool owned) {
  scriptCore_ = core;
  ownsScriptCore_ = owned;
}

PlayerWindowHost* CorePlayer::windowHost() const { return windowHost_ ? windowHost_->get() : nullptr; }

LoadedMovie* CorePlayer::rootTimeline() const {
  return rootTimeline_ ? rootTimeline_->get() : nullptr;
}

int CorePlayer::getRootMovieVersion() const {
  if (closing_ || closed_) return 0;
  LoadedMovie* m = rootTimeline();
  return m ? m->movieVersion() : 0;
}

double CorePlayer::framePeriod() const {
  LoadedMovie* m = rootTimeline();
  return m && m->frameHeaderRead() ? m->framePeriod() : 0.0;
}

double CorePlayer::timerFramePeriodMs() { return framePeriod(); }

void CorePlayer::setPointerScene(PointerScene* scene) {
  pointer_ = scene ? std::make_unique<PointerDispatcher>(collector_, scene) : nullptr;
  pointerStage_ = nullptr;
  pointerButtons_ = -1;
}

bool CorePlayer::mouseEvent(void* stage, PointerKind kind, int32_t x, int32_t y,
                            int32_t clickCount, bool* pressResult) {
  if (pressResult) *pressResult = false;
  // A paused player, or one halted by the debugger, takes no input.
  if (paused_ || halted_ || !pointer_) return false;
  PlayerSamplerFrame frame(*this, "[mouseEvent]");
  const bool byUser =
      kind == PointerKind::kPress || kind == PointerKind::kRelease || kind == PointerKind::kDoubleClick;
  std::optional<UserEventScope> user;
  if (byUser) user.emplace(*this);
  if (kind != PointerKind::kRetest) {
    pointerStage_ = stage;
    switch (kind) {
      case PointerKind::kLeave:
        pointerButtons_ = -1;
        break;
      case PointerKind::kPress:
        pointerButtons_ = 1;
        break;
      case PointerKind::kRelease:
        pointerButtons_ = 0;
        break;
      default:
        if (pointerButtons_ < 0) pointerButtons_ = 0;
        break;
    }
    // A relative move's point is a movement, not a position.
    if (kind != PointerKind::kLeave && kind != PointerKind::kRelativeMove) {
      pointerX_ = x;
      pointerY_ = y;
    }
  }
  const bool reacted = pointer_->mouseEvent(stage, kind, x, y, clickCount, currentTime(), getRootMovieVersion(),
                                            pressResult);
  // A script's update-after-event request is served by this event's redraw
  // (the frame's own re-test is no input event).
  return (kind != PointerKind::kRetest && takeUpdateAfterEvent()) || reacted;
}

bool CorePlayer::touchEvent(void* stage, const TouchEventData& touch, bool* result) {
  if (result) *result = false;
  // A paused player, or one halted by the debugger, takes no input.
  if (paused_ || halted_ || !pointer_) return false;
  PlayerSamplerFrame frame(*this, "[touchEvent]");
  UserEventScope user(*this);
  return pointer_->touchEvent(stage, touch, result);
}

bool CorePlayer::gestureEvent(void* stage, const GestureEventRecord& gesture, bool* result) {
  if (result) *result = false;
  // A paused player, or one halted by the debugger, takes no input.
  if (paused_ || halted_ || !pointer_) return false;
  PlayerSamplerFrame frame(*this, "[gestureEvent]");
  bool r = pointer_->gestureEvent(stage, gesture);
  if (result) *result = r;
  return r;
}

void CorePlayer::retestPointer() {
  if (!pointer_ || !pointerStage_) return;
  // A cursor is present while it is in the window; a finger while it is down.
  const bool present = pointer_->scene()->supportsCursor() ? pointerButtons_ >= 0 : pointerButtons_ == 1;
  if (!present) return;
  PlayerTelemetrySpan span(telemetry_.get(), ".player.buttons");
  // The window's tracking step first (buttons under a still pointer change
  // state when the list moves), then the roll-over re-test.
  if (PlayerWindowHost* host = windowHost()) host->trackPointer(pointerX_, pointerY_, pointerButtons_ != 0, 0);
  mouseEvent(pointerStage_, PointerKind::kRetest, pointerX_, pointerY_, 0);
}

// ---- multitouch settings ----

namespace {

PlayerWindow* mainWindow(const CorePlayer& p) {
  PlayerWindowHost* h = p.windowHost();
  return h ? h->window() : nullptr;
}

}  // namespace

uint32_t CorePlayer::getSupportedInputModes() {
  PlayerWindow* w = mainWindow(*this);
  return w && w->hasTouchScreen() ? inputMode_ : 0;
}

bool CorePlayer::setInputMode(uint8_t mode) {
  PlayerWindow* w = mainWindow(*this);
  if (w && w->hasTouchScreen()) {
    inputMode_ = mode;
    w->setMultitouchInputMode(mode);
    return true;
  }
  if (mode != 0 && !(mode & getSupportedInputModes())) return false;
  inputMode_ = mode;
  return true;
}

void CorePlayer::buildSupportedGestures() {
  PlayerWindow* w = mainWindow(*this);
  if (!w || !w->supportsGestures() || supportedGestures_) return;
  supportedGestures_ = std::vector<std::string>{"gestureSwipe", "gestureZoom", "gesturePan", "gestureRotate",
                                                "gestureTwoFingerTap", "gesturePressAndTap"};
}

std::vector<std::string> CorePlayer::getSupportedGestures() {
  if (!supportedGestures_ && (getSupportedInputModes() & 2)) buildSupportedGestures();
  return supportedGestures_ ? *supportedGestures_ : std::vector<std::string>{};
}

void CorePlayer::setSupportedGestures(const std::vector<std::string>* names) {
  PlayerWindow* w = mainWindow(*this);
  if (!names || names->empty()) {
    if (supportedGestures_) supportedGestures_->clear();
    if (w) w->setGesturesEnabled(false);
    return;
  }
  supportedGestures_ = *names;
  if (w) w->setGesturesEnabled(true);
}

int32_t CorePlayer::getMaxTouchPoints() {
  PlayerWindow* w = mainWindow(*this);
  return w && w->hasTouchScreen() ? 5 : 0;
}

void CorePlayer::setUrlRequestHandler(UrlRequestHandler* h) { urlHandler_ = h ? h : urlLoading_.get(); }

void CorePlayer::publishMemoryFigure() {
  uint64_t kb = 0;
  if (collector_) kb += 4 * collector_->policy().pagesOwned + collector_->externalBytes(0) / 1024;
  kb += uint64_t(std::max<int64_t>(resourceTracker().totalBytes(), 0)) / 1024;
  kb += netStreamBufferedBytes() / 1024;
  memoryForOthers_.store(kb, std::memory_order_relaxed);
}

void CorePlayer::queueUrlResponse(std::unique_ptr<UrlResponse> r) {
  if (!r || closing_ || closed_) return;
  urlResponses_.push_back(std::move(r));
}

void CorePlayer::processUrlResponses(bool discard) {
  if (urlResponses_.empty()) return;
  std::vector<std::unique_ptr<UrlResponse>> ready;
  ready.swap(urlResponses_);
  for (std::unique_ptr<UrlResponse>& r : ready) {
    const uint32_t id = ++urlResponseCount_;
    if (discard || closing_ || closed_ || !r->wanted()) continue;
    if (telemetry_ && telemetry_->active()) {
      telemetry_->marker(".network.request.time");
      telemetry_->textMetric(".network.requesturl", r->url().c_str());
      telemetry_->metric(".network.request.id", int64_t(id));
    }
    r->deliver();
  }
}

bool CorePlayer::newSecurityDomainRecord(std::unique_ptr<QueuedLoad> load) {
  if (!load || closing_ || closed_) return false;
  queuedLoads_.push_back(std::move(load));
  return true;
}

void CorePlayer::openQueuedLoads(bool discard) {
  if (queuedLoads_.empty()) return;
  std::vector<std::unique_ptr<QueuedLoad>> ready;
  ready.swap(queuedLoads_);
  for (std::unique_ptr<QueuedLoad>& load : ready) {
    if (discard || closing_ || closed_ || !load->wanted()) continue;
    load->open();
  }
}

void CorePlayer::processUrlRequests(bool discard) {
  const bool drop = discard || checkAbortAndQuit();
  urlRequests_.process(urlHandler_, drop);
}

ActionList* CorePlayer::actionList(ActionListKind kind) {
  auto& root = actionLists_[int(kind)];
  return root ? root->get() : nullptr;
}

bool CorePlayer::broadcastClipEvent(uint32_t event, bool runNow, uint8_t keyCode) {
  bool queued = false;
  const bool raw = (event & 0xf8) != 0;
  {
    // The array iterates from the last registered timeline to the first.
    ObjectArray<TimelineThread>::Iterator it(timelines_);
    while (TimelineThread* t = it.next()) {
      if (raw && rawInputRestricted_ && !rawInputReaches(*t)) continue;
      queued |= t->deliverClipEvent(event, keyCode, false, false, nullptr);
    }
  }
  if (queued && runNow) DoPlay(false);
  return queued;
}

void CorePlayer::rootFirstFrameShown() {
  if (!rootStarted_) return;
  runActionLists();
  if (scriptBlocks_) scriptBlocks_->runQueuedWork();
}

void CorePlayer::rootMovieStarted() {
  rootStarted_ = true;
  hasContent_ = true;
  startPlaying();
  // The first frame's actions go before its script work, as in every frame.
  runActionLists();
  if (scriptBlocks_) scriptBlocks_->runQueuedWork();
}

int32_t CorePlayer::currentTime() const {
  return platform_ ? platform_->currentTimeMs() : getTimerMilliseconds();
}

int32_t CorePlayer::getScriptTimeLimit() const {
  if (scriptTimeLimitMs_ != 0) return scriptTimeLimitMs_;
  int32_t ms = defaultScriptTimeLimit();
  if (ms > 0) ms = std::min(ms, kMaxScriptTimeoutMs);
  if (globals_->config().scriptStuckTimeoutMs >= 1) ms = globals_->config().scriptStuckTimeoutMs;
  scriptTimeLimitMs_ = ms;
  return ms;
}

void CorePlayer::setScriptTimeLimit(int32_t ms) {
  setScriptTimeLimitUnclamped(ms > 0 ? std::min(ms, kMaxScriptTimeoutMs) : ms);
}

void CorePlayer::setScriptTimeLimitUnclamped(int32_t ms) {
  if (ms <= 0) ms = defaultScriptTimeLimit();
  if (globals_->config().scriptStuckTimeoutMs >= 1) ms = globals_->config().scriptStuckTimeoutMs;
  scriptTimeLimitMs_ = ms;
}

void CorePlayer::enterScript() {
  if (scriptEntryDepth_++ == 0) scriptEntryStartMs_ = currentTime();
}

void CorePlayer::leaveScript() {
  if (scriptEntryDepth_ <= 0) return;  // unpaired: nothing to stop
  if (--scriptEntryDepth_ == 0) {
    const int64_t elapsed = int64_t(currentTime()) - scriptEntryStartMs_;
    if (elapsed > 0) scriptTimeMs_ += elapsed;
  }
}

void CorePlayer::setScriptLimits(int32_t maxRecursion, int32_t timeoutMs) {
  maxRecursion_ = maxRecursion;
  if (maxRecursion > 0) script2RecursionLimit_ = uint16_t(maxRecursion > 65535 ? 65535 : maxRecursion);
  setScriptTimeLimit(timeoutMs);
}

void CorePlayer::setScreen(std::unique_ptr<PlayerScreen> screen) {
  screen_ = std::move(screen);
  if (screen_ && stage_.priority > 0) screen_->setBackground(stage_.background, stage_.priority);
}

void CorePlayer::setStageBackground(uint32_t argb, int priority) {
  if (screen_) screen_->setBackground(argb, priority);
  if (stage_.priority >= priority) return;
  stage_.background = argb;
  stage_.priority = priority;
}

// --- entry ---------------------------------------------------------------

bool CorePlayer::isBlockedForEntry() const {
  if (shutdownDone_) return false;
  if (heapIsAborting() && EnterFrame::current() == nullptr) return true;
  return closedForEntry_.load();
}

void CorePlayer::enterGuard() { ++openEntries_; }

bool CorePlayer::leaveGuard() {
  --openEntries_;
  if (openEntries_ == 0 && deletePending_ && !deleting_) {
    deleteSelf();
    return false;
  }
  return true;
}

void CorePlayer::shutdownInsideVm() {
  if (shutdownDone_ || deleting_) return;
  playerEntry(this, kShutdownEntry, [&] {
    shutdownDone_ = true;
    deletePending_ = true;  // deleted when the outermost entry closes
  });
}

void CorePlayer::deleteSelf() { delete this; }

// --- abort and quit ------------------------------------------------------

bool CorePlayer::checkAbortAndQuit() {
  if (quitDisabled_) return false;
  uint8_t state = abortState_.load();
  // While script code runs the abort waits for the next safe point.
  if (scriptCore_ && scriptCore_->callFrames()) return state != 0;
  if (state == 0) return false;
  if (quitSent_) return true;
  quitSent_ = true;
  if (platform_) platform_->fsCommand("FSCommand:quit", "");
  stopAll(true);
  return true;
}

void CorePlayer::closeTargetsOfPlayer() {
  AsyncMessageTargetList* list = globals_->messageTargets();
  if (!list) return;
  // Every target of the player is closed (outside the list's lock: a
  // target's close may reach the list), then the finished ones go.
  std::vector<AsyncMessageTarget*> mine;
  list->forEachOf(this, [&](AsyncMessageTarget* t) {
    mine.push_back(t);
    return true;
  });
  for (AsyncMessageTarget* t : mine) t->close();
  reachability_ = nullptr;  // closed with the others; the list frees it
  list->sweep(this);
}

void CorePlayer::destroyTimelines() {
  // The collector may finalize the timelines after this: they leave the
  // player's array now.
  TimelineThread::destroyAll(*this);
  timelines_.clear();
}

void CorePlayer::stopAll(bool forQuit) {
  const bool wasStopping = stopping_;
  stopping_ = true;
  // Shared objects write what changed since their last flush while the
  // content's objects still live.
  flushSharedObjectsOnStop(forQuit);
  // The debugger forgets the content's objects first: the clips torn down
  // below end for nobody (a connected debugger would otherwise hear every
  // clip of the content end, one by one, before its session does).
  if (debugger_) debugger_->contentStopping();
  // Renderer, loaders, platform objects, halts, cameras, microphones and
  // net connections are not built yet.
  timers_->clearAll();
  // The container's callbacks go with the content that made them.
  if (externalCalls_) externalCalls_->get()->releaseAll();
  if (forQuit && policyFiles_) policyFiles_->shutDown();
  if (urlLoading_) urlLoading_->stopAll();
  clipLoads_.clear();
  dropImportSources(false);
  closeTargetsOfPlayer();
  // Sounds stop before their timelines go (channels name them).
  finishPlaying();
  if (sound_) {
    sound_->stopAll();
    sound_->runSoundCompletions();
  }
  // The content goes: the levels close and the root timeline reference is
  // dropped (the stage's display list is not built yet).
  destroyTimelines();
  if (screen_) screen_->clear();
  if (pointer_) pointer_->clear();
  if (rootTimeline_) *rootTimeline_ = nullptr;
  hasContent_ = false;
  rootStarted_ = false;
  // A stop that is not an end gets a fresh, empty root movie.
  if (!closing_ && !closed_ && abortState_.load() == 0) {
    *rootTimeline_ = new (collector_) LoadedMovie(this);
    rootTimeline_->get()->initAsRoot();
  }
  stopping_ = wasStopping;
}

void CorePlayer::finishPlaying() {
  if (playing_) {
    if (screen_) screen_->releaseRenderResources();
    playing_ = false;
    if (globals_) globals_->updatePowerState();
    // A timeline's streaming sound leaves the player's streaming list as it
    // stops, so the walk is over a copy.
    PointerList<TimelineThread> timelines(collector_);
    ObjectArray<TimelineThread>::Iterator it(timelines_);
    while (TimelineThread* t = it.next()) timelines.add(t);
    for (uint32_t i = 0; i < timelines.length(); ++i) timelines.get(i)->stopStreamSound();
    if (sound_) sound_->stopAll();
  }
  // The frame statistics measured the content that went: the next movie's
  // start its own (its rate and average would otherwise count these).
  framesCounted_ = 0;
  framesSkipped_ = 0;
  firstRenderTime_ = 0;
  renderTimeTotal_ = 0;
  scriptTimeTotal_ = 0;
}

void CorePlayer::flushSharedObjectsOnStop(bool forQuit) {
  // A heap that failed for lack of memory is ending the process: nothing
  // is encoded any more (a closed player's last stop still writes).
  if (!sharedObjectClose_ || heapIsAborting()) return;
  sharedObjectClose_->closingContent(*this, forQuit);
}

ComponentCache* CorePlayer::componentCache() {
  if (!componentCache_ && files_) {
    // The limit as the configuration and the settings stand when asked:
    // none while local reading is switched off, else "AssetCacheSize" in
    // MB, else the setting in KB (-1, its default: 20 MB).
    componentCache_ = std::make_unique<ComponentCache>(files_, "AssetCache", [this]() -> int64_t {
      if (globals_) {
        if (globals_->isLocalFileReadDisabled(nullptr)) return 0;
        const PlayerConfiguration& config = globals_->config();
        if (config.assetCacheSizeSet) return int64_t(config.assetCacheSize) << 20;
      }
      const int32_t kilobytes = settings().getNumber("secureCrossDomainCacheSize");
      if (kilobytes == -1) return ComponentCache::kDefaultMaximum;
      return int64_t(kilobytes) * 1024;
    });
  }
  return componentCache_.get();
}

CapabilitiesRecord CorePlayer::capabilitiesRecord(int32_t screenDpi) const {
  CapabilitiesRecord r;
  if (globals_) {
    r.isDebugger = globals_->debugger();
    r.avHardwareDisable = globals_->isAVHardwareDisabled(nullptr);
    r.localFileReadDisable = globals_->isLocalFileReadDisabled(nullptr);
  }
  r.screenDPI = screenDpi;
  return r;
}

SettingsStore& CorePlayer::settings() {
  if (!settings_) settings_ = std::make_unique<SettingsStore>(*this);
  return *settings_;
}

void CorePlayer::traceOutput(std::string_view text) {
  if (traceSink_) traceSink_(text);
  if (globals_) {
    const PlayerConfiguration& config = globals_->config();
    if (config.errorReportingEnable || config.traceOutputFileEnable) {
      std::string line(text);
      line.push_back('\n');
      std::fwrite(line.data(), 1, line.size(), stderr);
    }
  }
  PlayerTelemetryOutlet* t = telemetry();
  if (t && t->active()) t->textMetric(".trace", std::string(text).c_str());
  if (debugger_) debugger_->trace(std::string(text));
}

void CorePlayer::reportWarning(const char* text) {
  if (!text || !globals_ || !globals_->config().errorReportingEnable) return;
  std::string_view line(text);
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  traceOutput(line);
}

void CorePlayer::traceFormatted(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  char small[256];
  const int n = std::vsnprintf(small, sizeof small, format, args);
  va_end(args);
  if (n < 0) {
    va_end(again);
    return;
  }
  if (size_t(n) < sizeof small) {
    va_end(again);
    traceOutput(std::string_view(small, size_t(n)));
    return;
  }
  std::string text(size_t(n) + 1, '\0');
  std::vsnprintf(text.data(), text.size(), format, again);
  va_end(again);
  text.resize(size_t(n));
  traceOutput(text);
}

const std::string& CorePlayer::buildServerString(std::string_view platformPart, int32_t screenDpi) {
  serverString_ = formatServerString(capabilitiesRecord(screenDpi), platformPart);
  return serverString_;
}

void CorePlayer::setScriptFileSystem(FileSystem* files) {
  scriptFiles_ = files;
  if (files) files->attachThread(kFileSystemThreadTag);
}

void CorePlayer::closeLevel(int32_t level) {
  // Level 0 is the content; the others are movies loaded into levels.
  if (level == 0)
    stopAll(false);
  else if (clipTree_)
    clipTree_->removeLevel(level);
}

// --- message queue -------------------------------------------------------

AsyncMessageTargetList& CorePlayer::asyncTargetList() { return *globals_->messageTargets(); }

void CorePlayer::enqueueMessage(NetworkASyncMessageImpl* message) {
  // Every change from empty to non-empty asks for service: a first message
  // whose target has closed must not hide the live ones queued behind it.
  if (queue_.push(message) && platform_) platform_->scheduleAsyncService(this, serviceBudgetMs());
}

void CorePlayer::enqueueMessages(NetworkASyncMessageImpl* first, NetworkASyncMessageImpl* last) {
  if (queue_.push(first, last) && platform_) platform_->scheduleAsyncService(this, serviceBudgetMs());
}

int32_t CorePlayer::serviceBudgetMs() const {
  if (!playing_) return 3600000;
  return int32_t(framePeriod() / 0.33);
}

void CorePlayer::serviceAsyncMessages(int32_t budgetMs) {
  if (frameDepth_ > 0) return;
  playerEntry(this, kCallbackEntry, [&] { processAsyncMessages(budgetMs); });
}

void CorePlayer::processAsyncMessages(int32_t budgetMs) {
  AsyncMessageTargetList* list = globals_->messageTargets();
  if (!list) return;
  ServiceMessagePass pass(this);
  queue_.servicePass(*list, this, budgetMs, pass);
}

// --- close ---------------------------------------------------------------

void CorePlayer::close() {
  if (closed_ || closing_) return;
  closing_ = true;
  // The bridge thread leaves its loop before anything it may step on goes.
  haltBridge_.reset();
  globals_->unregisterPlayer(this);
  // Timers stay until the player goes (nothing fires once it is closed).
  // After an out-of-memory abort the requests (their roots) stay with the
  // dying heap.
  if (!heapIsAborting()) {
    processUrlRequests(true);
    processUrlResponses(true);
    openQueuedLoads(true);
  }
  // Connections end before the script objects they call back.
  if (netService_) netService_->shutdown();
  for (auto& transport : localConnections_) transport.reset();
  if (networkDelegate_) networkDelegate_->shutdown();
  // Jobs stop before the objects they deliver to.
  if (shaderJobs_) {
    shaderJobs_->shutdown();
    shaderJobs_.reset();
  }
  // The input's script objects go with the content.
  frameInput_.reset();
  closeTargetsOfPlayer();
  // No sweep of this player comes after its close: a closed target whose
  // thread is still ending (a load stream's cancelled exchange) is waited
  // for and released here, or it would outlive the player, never freed.
  if (AsyncMessageTargetList* list = globals_->messageTargets()) list->awaitClosedTargets(this, kClosingWorkWaitMs);
  networkChangeHandlers_.clear();
  // Monitors made before the stop hear of no later stream.
  if (netMonitorRegistry_ && !heapIsAborting()) netMonitorRegistry_->clear();
  destroyTimelines();
  playing_ = false;
  closed_ = true;
  closing_ = false;
  globals_->updatePowerState();
}

// --- memory status -------------------------------------------------------

void CorePlayer::memoryStatusChange(MemoryStatus, MemoryStatus next) {
  if (closed_) return;
  if (next == MemoryStatus::kFreeMemoryRequest) imageHost_.memoryWarning(false);
  if (next == MemoryStatus::kNormal) {
    if (playing_ && !paused_) memoryRestored_.store(true);
  } else if (next == MemoryStatus::kAbort) {
    setAbortState(1);
  }
}

void CorePlayer::finishMemoryRestore() { memoryRestored_.store(false); }

// --- pause ---------------------------------------------------------------

void CorePlayer::pause() {
  // The offscreen path asks again while paused: script hears one "pause"
  // per pause, as it hears one "resume".
  if (paused_) return;
  broadcastThrottle("pause", 0);
  if (sound_ && sound_->mixer()) sound_->mixer()->playerPaused(sound_.get());
  if (platformTimers_ > 0) {
    if (platform_) platform_->stopFrameTimer();
    --platformTimers_;
  }
  globals_->logMessage(kLogPlayerLifeEvents, "Player paused [%s]\r\n", movieName().c_str());
  threads_->suspendAll();
  paused_ = true;
}

void CorePlayer::resume() {
  if (!paused_) return;
  paused_ = false;
  int32_t interval = frameTimerIntervalMs_ > 0 ? frameTimerIntervalMs_ : int32_t(framePeriod());
  startFrameTimer(interval);
  if (sound_ && sound_->mixer()) sound_->mixer()->playerResumed(sound_.get());
  globals_->logMessage(kLogPlayerLifeEvents, "Player resumed [%s]\r\n", movieName().c_str());
  // The threads go on before script hears "resume": a listener that waits
  // for a shader job would otherwise wait for workers still suspended.
  threads_->resumeAll();
  LoadedMovie* m = rootTimeline();
  broadcastThrottle("resume", m ? m->frameRate() : 0);
}

ThreadRegistry* CorePlayer::threadRegistry() const { return threads_.get(); }
PlayerThreadList& CorePlayer::threads() const { return *threads_; }

void CorePlayer::throttle() {
  throttled_ = true;
  throttleRequest_ = 1;
}
void CorePlayer::unthrottle() {
  throttled_ = false;
  throttleRequest_ = 2;
}

std::string CorePlayer::movieName() const {
  size_t slash = rootUrl_.rfind('/');
  if (slash == std::string::npos) return "Unknown";
  return rootUrl_.substr(slash + 1);
}

void CorePlayer::handlePlayerEvent(int type) {
  if (!lifecycleListeners_) return;
  // By index: a listener told may end the player's interest in others.
  for (uint32_t i = 0; i < lifecycleListeners_->length(); ++i)
    static_cast<PlayerStateListener*>(lifecycleListeners_->getPointer(i))->onEvent(*this, type);
}

const script2::Script2Context* CorePlayer::scriptContext() {
  return securityAnswers_ ? securityAnswers_->scriptContext(script2CallKind_) : nullptr;
}

bool CorePlayer::canAccessObject(script2::Script2Object* o) {
  return !securityAnswers_ || securityAnswers_->canAccessObject(o, true);
}

bool CorePlayer::deleteMemberTracked(script2::Script2Object* o, const script2::Script2Value& name) {
  return script2::deleteScript2MemberTracked(o, name);
}

void CorePlayer::memberStoredTracked(script2::Script2Object* o, const script2::Script2Value& name) {
  script2::markScript2MemberChanged(o, name);
}

void CorePlayer::sharedObjectCoreChanged(script2::Script2Object* sharedObject) {
  if (script2SharedChanges_) script2SharedChanges_->sharedObjectCoreChanged(sharedObject);
}

bool CorePlayer::sharedObjectIsRemote(script2::Script2Object* sharedObject) {
  return script2SharedChanges_ && script2SharedChanges_->sharedObjectIsRemote(sharedObject);
}

void CorePlayer::sharedObjectChanged(script2::Script2Object* o) { script2::markScript2ObjectChanged(o); }

SecurityContext* CorePlayer::currentTimerContext() const {
  return securityContexts_ ? securityContexts_->currentContext() : nullptr;
}

bool CorePlayer::timerContextAccess(const void* current, const void* context) {
  // Timers record contexts of the player's table (collected objects).
  auto contextOf = [](const void* p) {
    return static_cast<SecurityContext*>(static_cast<GCTraceableObject*>(const_cast<void*>(p)));
  };
  SecurityContext* accessor = contextOf(current);
  SecurityContext* target = contextOf(context);
  if (!accessor || !target || accessor == target) return true;
  if (accessor->effectiveDomain() && accessor->effectiveDomain() == target->effectiveDomain()) return true;
  return sandboxAccessCheck(accessor, target, false);
}

void CorePlayer::reportGpuFailure() {
  if (gpuFailed_.exchange(true)) return;
  if (gpuFailureHandler_) {
    gpuFailureHandler_();
  } else {
    std::fprintf(stderr, "player: the GPU failed; frames continue without it\n");
  }
}

TimelineSoundSink* CorePlayer::soundSink() {
  if (!sound_) {
    sound_ = std::make_unique<PlayerSound>(*globals_, getRootMovieVersion());
    sound_->setCollector(collector_);
    if (holdingSoundStarts_ > 0) sound_->holdStarts();
  }
  return sound_.get();
}

void CorePlayer::holdSoundStarts(bool hold) {
  // Nested steps (an event run at once inside a step) release with the
  // outermost.
  holdingSoundStarts_ += hold ? 1 : -1;
  if (!sound_) return;
  if (holdingSoundStarts_ > 0) sound_->holdStarts();
  else sound_->releaseStarts();
}

void CorePlayer::runSoundCompletions() {
  PlayerTelemetrySpan span(telemetry_.get(), ".player.soundcompletioncallback");
  if (!sound_) return;
  // The sprites' sound transforms as this frame left them.
  LoadedMovie* root = rootTimeline();
  sound_->refreshTimelineTransforms(root && !root->destroyed() ? root->displayObject() : nullptr);
  sound_->runSoundCompletions();
}

void CorePlayer::putSoundCompletion(MixerChannel* channel) {
  if (sound_) sound_->putSoundCompletion(channel);
}

MixerChannel* CorePlayer::takeSoundCompletion() { return sound_ ? sound_->takeSoundCompletion() : nullptr; }

void CorePlayer::setTelemetry(std::unique_ptr<PlayerTelemetryOutlet> outlet) {
  shutdownTelemetry();
  telemetry_ = std::move(outlet);
}

void CorePlayer::setDebugger(std::unique_ptr<PlayerDebuggerOutlet> outlet) {
  shutdownDebugger();
  debugger_ = std::move(outlet);
  // A debugging player hears of every script-2 object made from now on.
  if (script2_) script2_->debuggerListing = debugger_ != nullptr;
  // A debugging player's core has a sampler (one made before debugging
  // began gets it now).
  if (debugger_ && scriptCore_) scriptCore_->createSampler();
}

void CorePlayer::shutdownDebugger() {
  if (!debugger_) return;
  // No member notices without a debugger to hear them.
  if (script2_) {
    script2_->debuggerAttached = false;
    script2_->debuggerListing = false;
  }
  debugger_->shutdown();
  debugger_.reset();
}

void CorePlayer::shutdownTelemetry() {
  if (!telemetry_) return;
  telemetry_->shutdown();
  telemetry_.reset();
}

}  // namespace tq
