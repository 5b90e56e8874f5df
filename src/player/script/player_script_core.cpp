#include "player/script/player_script_core.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "gc/collector/collector.h"
#include "player/core/globals/configuration.h"
#include "player/core/globals/core_globals.h"
#include "player/core/globals/shared_services.h"
#include "player/core/player/core_player.h"
#include "player/core/player/host_services.h"
#include "player/core/runtime/app_runtime.h"
#include "player/core/player/platform_player.h"
#include "player/core/player/player_time.h"
#include "player/display/events/event_dispatcher.h"
#include "player/display/events/player_event_delivery.h"
#include "player/movie/timeline/timeline_thread.h"
#include "player/script/player_isolate.h"
#include "player/script/player_messages.h"
#include "player/script/script_watchdog.h"
#include "platform/port/port.h"
#include "platform/time/clock.h"
#include "platform/text/code_pages.h"
#include "vm/builtins/bytearray/code_page_text.h"
#include "vm/builtins/core/core_classes.h"
#include "vm/core/errors/error_messages.h"
#include "vm/core/errors/exception.h"
#include "vm/core/errors/try_frame.h"
#include "vm/core/model/class_closure.h"
#include "vm/core/model/toplevel.h"
#include "vm/core/pool/abc_names.h"
#include "vm/core/objects/atom_conversions.h"
#include "vm/core/pool/constant_pool.h"
#include "vm/core/pool/type_env.h"
#include "vm/core/domains/domain.h"
#include "vm/core/domains/domain_env.h"
#include "vm/core/model/method_env.h"
#include "vm/exec/debug/sampler.h"
#include "vm/exec/debug/script_debugger.h"
#include "vm/exec/loader/script_init.h"
#include "vm/exec/toplevel/builtin_toplevel.h"
#include "vm/exec/loader/builtin_loading.h"
#include "vm/exec/manager/execution_manager.h"
#include "vm/exec/workers/aggregate.h"
#include "vm/exec/workers/isolate.h"
#include "vm/library/builtin/builtin_block.h"

namespace tq {
namespace {

constexpr const char* kConstantStrings[PlayerScriptCore::kConstantStringCount] = {
#include "player/script/constant_strings.inc"
};

std::atomic<const PlayerApiLibrary*> apiLibrary{nullptr};

class PlayerWorkerGroup final : public Aggregate {
 protected:
  Isolate* createIsolateObject(int32_t id, int32_t parentId) override {
    return new PlayerIsolate(id, parentId, this);
  }
};

// The lowest usable address of the calling thread's stack, from the
// platform's per-thread bounds (the main thread's attributes parse the
// process's mappings, which the collector has asked for already).
uintptr_t lowestStackAddress() {
  return threadStackBounds().low;
}

uintptr_t currentStackPosition() {
  char probe;
  asm volatile("" ::"r"(&probe) : "memory");
  return reinterpret_cast<uintptr_t>(&probe);
}

}  // namespace

void registerPlayerApiLibrary(const PlayerApiLibrary* library) { apiLibrary.store(library); }
const PlayerApiLibrary* playerApiLibrary() { return apiLibrary.load(); }

// --- compatibility ------------------------------------------------------------

uint64_t PlayerCompatibilityFlags::playerWordForVersion(int32_t version) {
  static constexpr struct {
    int32_t version;
    int32_t bits;
  } kRows[] = {{2, 6},   {3, 7},   {4, 19},  {5, 27},  {6, 33},  {7, 37}, {8, 39},
               {9, 40},  {10, 42}, {11, 43}, {13, 44}, {17, 45}, {29, 46}};
  int32_t bits = 0;
  for (const auto& row : kRows)
    if (version >= row.version) bits = row.bits;
  return bits ? (uint64_t(1) << bits) - 1 : 0;
}

PlayerCompatibilityFlags* PlayerCompatibilityFlags::create(Collector* c, int32_t version) {
  auto* f = static_cast<PlayerCompatibilityFlags*>(
      CompatibilityFlags::create(c, version, sizeof(PlayerCompatibilityFlags)));
  f->playerWord_ = playerWordForVersion(version);
  return f;
}

// --- console ------------------------------------------------------------------

// The VM's console: bytes are collected into lines, each line goes to the
// trace output. A NUL ends its line's text: what follows it up to the line
// feed is dropped, and the line still ends there (never joined to the next
// line).
class PlayerScriptCore::ConsoleStream final : public TextOutputStream {
 public:
  explicit ConsoleStream(PlayerScriptCore* core) : core_(core) {}
  void writeBytes(const char* bytes, size_t count) override {
    const char* p = bytes;
    const char* end = bytes + count;
    while (p < end) {
      const char* nl = static_cast<const char*>(std::memchr(p, '\n', size_t(end - p)));
      const char* stop = nl ? nl : end;
      if (!cut_) {
        const char* nul = static_cast<const char*>(std::memchr(p, '\0', size_t(stop - p)));
        line_.append(p, size_t((nul ? nul : stop) - p));
        cut_ = nul != nullptr;
      }
      if (!nl) return;
      core_->emitTraceLine(line_);
      line_.clear();
      cut_ = false;
      p = nl + 1;
    }
  }

 private:
  PlayerScriptCore* core_;
  std::string line_;
  bool cut_ = false;
};

void PlayerScriptCore::emitTraceLine(std::string_view line) { player_->traceOutput(line); }

void PlayerScriptCore::setTraceSink(std::function<void(std::string_view)> sink) {
  player_->setTraceSink(std::move(sink));
}

const std::function<void(std::string_view)>& PlayerScriptCore::traceSink() const { return player_->traceSink(); }

void PlayerScriptCore::traceText(std::string_view text) {
  std::string line(text);
  line.push_back('\n');
  console().writeBytes(line.data(), line.size());
}

// --- construction and teardown -------------------------------------------------

namespace {
// Bit 32 set: a seed is given; the low word is the seed.
std::atomic<uint64_t> scriptRandomSeedWord{0};
}  // namespace

void setScriptRandomSeed(uint32_t seed) {
  scriptRandomSeedWord.store((uint64_t(1) << 32) | seed, std::memory_order_release);
}
void clearScriptRandomSeed() { scriptRandomSeedWord.store(0, std::memory_order_release); }

PlayerScriptCore::PlayerScriptCore(CorePlayer* player, const PlayerScriptCoreOptions& options,
                                   Aggregate* aggregate, Isolate* isolate)
    : ScriptCore(player->collector(), 0),
      player_(player),
      toplevels_(player->collector()),
      apiEnvs_(player->collector()),
      apiTables_(player->collector()),
      apiTraitsCache_(player->collector()),
      eventTypeStrings_(player->collector(), kEventTypeSlots),
      liveSources_(player->collector()),
      securityDomains_(player->collector()),
      remoteNotifiers_(player->collector(), 128),
      applicationDescriptor_(player->collector(), 1),
      movieScripts_(player->collector()),
      retiredCodeContexts_(player->collector()),
      movieDomainChoices_(player->collector()),
      extensionDomains_(player->collector()),
      rootQueue_(player->collector()),
      constructionQueue_(player->collector()),
      frameScriptQueue_(player->collector()) {
  // Errors the player raises through the VM carry the player's templates.
  setHostErrorTemplates(&playerMessageText);
  for (int32_t i = 0; i < kConstantStringCount; ++i)
    constantStrings_[i] = internConstantString(kConstantStrings[i]);
  // The player's toplevels read and write multi-byte text in the
  // platform's code pages (the virtual machine's own has none), names
  // looked up in the one charset table of the process-wide globals.
  PlatformCodePageHost codePages;
  codePages.hasCodePages = [](Toplevel* t) {
    auto* core = dynamic_cast<PlayerScriptCore*>(t->core());
    return core && core->playerToplevelIndex(t) >= 0;
  };
  codePages.codePageOfCharset = [](Toplevel* t, const char* name) -> int32_t {
    auto* core = dynamic_cast<PlayerScriptCore*>(t->core());
    const EncodingConverter* charsets = core ? core->charsets() : nullptr;
    return charsets ? charsets->codePageOf(name) : -1;
  };
  installPlatformCodePages(codePages);

  // The movie's jitter: a host the configuration exempts gets none.
  ScriptCoreConfig& vm = config();
  takeJitterSettings();
  vm.hostIsPlayer = 1;

  consoleStream_ = std::make_unique<ConsoleStream>(this);
  setConsoleStream(consoleStream_.get());
  events_ = std::make_unique<PlayerEvents>(player->collector());
  events_->setPointerListeners(&player->pointerListeners());
  events_->setTelemetryLookup([](const void* p) { return static_cast<const CorePlayer*>(p)->telemetry(); }, player);

  // The builtin library, then the API library when one is registered.
  installRecordBuiltinLibraryLoader();
  builtin_library::initBuiltinsOf(*this);
  if (const PlayerApiLibrary* api = playerApiLibrary(); api && api->load) {
    auto* builtinDomain = static_cast<Domain*>(const_cast<void*>(this->builtinDomain()));
    apiTypeEnv_ = std::make_unique<TypeEnv>(this, Domain::create(collector(), builtinDomain));
    apiPool_ = api->load(this, apiTypeEnv_.get());
  }

  setStackGuardBase(lowestStackAddress());

  watchdogBlock_ = std::make_shared<WatchdogBlock>();
  watchdogBlock_->core = this;
  // Script run time is real time: under a virtual player clock (which
  // moves only between frames) a script that never returns would
  // otherwise never run out of time.
  watchdogBlock_->clock = options.watchdogClock ? options.watchdogClock : watchdogRealClock;
  primordial_ = aggregate == nullptr;
  if (const uint64_t seed = scriptRandomSeedWord.load(std::memory_order_acquire); seed >> 32) {
    randomSeeded_ = true;
    randomSeed_ = uint32_t(seed) + (isolate && !primordial_ ? uint32_t(isolate->id()) : 0u);
  }
  if (primordial_)
    watchdog_ = std::make_unique<ScriptWatchdog>(watchdogBlock_, options.watchdogPeriodMs);

  player->setScriptBlockHandler(this);
  // Time the player spends halted does not count towards the script timeout.
  player->setHaltClock([this](bool paused) {
    if (paused) pauseScriptTimeout();
    else resumeScriptTimeout();
  });
  installBinaryAssetHook();
  // A worker's core moves its worker to running once its toplevel exists.
  setWorkerToplevelReadyHook(&workerToplevelCreated);
  PlayerIsolate::installBlockingHooks();
  if (primordial_ && !player->eventDelivery()) {
    eventDelivery_ = std::make_unique<PlayerEventDelivery>(*events_);
    player->setEventDelivery(eventDelivery_.get());
  }
  if (primordial_) {
    group_ = new PlayerWorkerGroup();
    group_->retain();
    Isolate* first = group_->newIsolate(nullptr);
    static_cast<PlayerIsolate*>(first)->attachPlayer(player);
    group_->bindCorePrimordial(first, this);
    group_->setIsolateState(first, kWorkerToplevelReady);
  } else {
    group_ = aggregate;
    group_->retain();
    if (isolate) group_->bindCore(this, isolate);
  }
  debuggerAttached_ = false;
  (void)options.debuggerEnabled;  // the debug session makes the debugger (attachDebugger)
  if (player->debugger()) createSampler();
}

PlayerScriptCore::~PlayerScriptCore() {
  // The thread first: resumed, stopped, joined; then nothing it shares
  // names this core.
  watchdog_.reset();
  {
    std::lock_guard<std::recursive_mutex> hold(watchdogBlock_->lock);
    watchdogBlock_->core = nullptr;
    watchdogBlock_->sampler = nullptr;
  }
  detachDebugger();
  // Its timer thread joined, its observer and sampling points withdrawn.
  sampler_.reset();
  shuttingDown_ = true;
  frameSteps_.clear();
  if (player_->scriptBlockHandler() == this) player_->setScriptBlockHandler(nullptr);
  player_->setHaltClock(nullptr);
  if (eventDelivery_ && player_->eventDelivery() == eventDelivery_.get()) player_->setEventDelivery(nullptr);
  events_->setCanDispatch(false);
  for (auto& known : movieFacts_) known.first->release();
  movieFacts_.clear();
  for (auto& services : toplevelServices_)
    for (TimelineHandle* h : services.movies) h->release();
  toplevelServices_.clear();
  if (group_) {
    Isolate* own = isolateOfCore(this);
    if (own) static_cast<PlayerIsolate*>(own)->detachPlayer();
    if (primordial_) {
      group_->shutdown();
      if (own) {
        group_->isolateFinished(own);
        group_->unbindCore(own);
      }
      group_->awaitIsolates();
    } else if (own) {
      group_->unbindCore(own);
    }
    group_->release();
    group_ = nullptr;
  }
  setConsoleStream(nullptr);
  delete static_cast<exec::ExecutionManager*>(execution_);
}

void* PlayerScriptCore::createToplevel(void*) { return nullptr; }

void* PlayerScriptCore::createExecutionManager(void*) {
  if (!execution_) execution_ = new exec::ExecutionManager();
  return execution_;
}

namespace {
// The compatibility bit under which errors keep a stack trace without a
// debugger.
constexpr uint32_t kStackTraceBit = 19;
}  // namespace

CompatibilityFlags* PlayerScriptCore::createCompatibility(int32_t version) {
  PlayerCompatibilityFlags* flags = PlayerCompatibilityFlags::create(collector(), version);
  if (version <= 1) return flags;
  // The application descriptor's <stacktraces> turns the stack-trace bit
  // off ("none") or on ("standard", "verbose") whatever the version says.
  // Read only from a runtime that exists: flags are made by cores of every
  // kind, and asking must not make one.
  static const std::string kNone;
  const std::string& setting = appRuntimeExists() ? getAppRuntime()->application().stackTraces : kNone;
  if (setting == "none") flags->setBit(kStackTraceBit, false);
  if (setting == "standard" || setting == "verbose") flags->setBit(kStackTraceBit, true);
  // "verbose" also wants source positions in the traces: a debugger keeps
  // its own, so only a debugging player without one records them.
  if (setting == "verbose" && player_ && player_->debugger() && !scriptDebugger_ && !positionRecordsOn())
    initPositionRecords();
  return flags;
}

int32_t PlayerScriptCore::defaultApiVersion() { return player_->apiVersion(); }

int32_t PlayerScriptCore::networkingMode() const { return player_ ? player_->networkingMode() : 0; }

bool PlayerScriptCore::requestScriptExit(Toplevel* caller) {
  return group_ && group_->isolateRequestExit(isolateId(), caller);
}

void PlayerScriptCore::setNetworkingMode(int32_t mode) {
  if (player_) player_->setNetworkingMode(mode);
}

int32_t PlayerScriptCore::isolateId() {
  Isolate* own = isolateOfCore(this);
  return own ? own->id() : -1;
}

int32_t PlayerScriptCore::now() const { return watchdogBlock_->clock(); }

// --- errors ---------------------------------------------------------------------

String* PlayerScriptCore::getErrorMessage(int32_t number) {
  if (hasDebugger()) {
    if (const char* text = playerMessageText(number)) {
      std::string line = "Error #" + std::to_string(number) + ": " + text;
      return newStringUTF8(line.data(), int32_t(line.size()));
    }
  }
  return tq::getErrorMessage(this, number, hasDebugger(), messageLanguage());
}

String* PlayerScriptCore::formatErrorMessage(int32_t number, std::initializer_list<String*> args) {
  String* text = getErrorMessage(number);
  if (!text) return emptyString();
  if (!hasDebugger()) return text;
  const String* argv[8] = {};
  int32_t n = 0;
  for (String* a : args) {
    if (n == 8) break;
    argv[n++] = a;
  }
  std::string in = utf8Text(text), out;
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '%' || i + 1 == in.size()) {
      out.push_back(in[i]);
      continue;
    }
    char d = in[++i];
    if (d >= '1' && d <= '8' && argv[d - '1']) out += utf8Text(argv[d - '1']);
  }
  return newStringUTF8(out.data(), int32_t(out.size()));
}

void PlayerScriptCore::setApplicationDescriptorXml(ScriptObject* xml) {
  while (applicationDescriptor_.length()) applicationDescriptor_.removeLast();
  if (xml) applicationDescriptor_.add(xml);
}

// --- player toplevels -------------------------------------------------------------

void PlayerScriptCore::takeJitterSettings() {
  const CorePlayer::JitterSettings& jitter = player()->jitterSettings();
  config().timerJitterMicros = jitter.timerUs;
  config().eventJitterMicros = jitter.eventUs;
}

Toplevel* PlayerScriptCore::createPlayerToplevel(CodeContextFactory* factory, HostServices* services) {
  // The core may be older than its movie's URL: a movie's code starts with
  // its toplevel, so the jitter of the movie's host is taken here.
  takeJitterSettings();
  Toplevel* toplevel = createBuiltinToplevel(this, factory);
  AbcEnv* env = nullptr;
  LazyClassTable* table = nullptr;
  if (auto* pool = static_cast<ConstantPool*>(apiPool_)) {
    DomainEnv* domainEnv =
        DomainEnv::create(collector(), pool->domain(), toplevel->builtinEnv()->domainEnv());
    env = AbcEnv::create(pool, domainEnv);
    initScripts(this, toplevel, env);
    table = LazyClassTable::create(toplevel, env, toplevel->builtinScope());
  }
  if (randomSeeded_)
    if (MathClass* math = mathClassOf(toplevel)) math->seedWith(randomSeed_);
  toplevels_.add(toplevel);
  apiEnvs_.add(env);
  apiTables_.add(table);
  ToplevelServices record;
  record.services = services;
  record.creationTime = player_->currentTime();
  toplevelServices_.push_back(std::move(record));
  return toplevel;
}

int32_t PlayerScriptCore::playerToplevelIndex(Toplevel* toplevel) const {
  for (uint32_t i = 0; i < toplevels_.length(); ++i)
    if (toplevels_.get(i) == toplevel) return int32_t(i);
  return -1;
}

DomainEnv* PlayerScriptCore::apiDomainEnv(Toplevel* toplevel) {
  int32_t i = playerToplevelIndex(toplevel);
  AbcEnv* env = i < 0 ? nullptr : apiEnvs_.get(uint32_t(i));
  return env ? env->domainEnv() : nullptr;
}

uint32_t PlayerScriptCore::apiClassCount(Toplevel* toplevel) {
  int32_t i = playerToplevelIndex(toplevel);
  LazyClassTable* table = i < 0 ? nullptr : apiTables_.get(uint32_t(i));
  return table ? table->count() : 0;
}

ClassClosure* PlayerScriptCore::apiClassIfMade(Toplevel* toplevel, uint32_t number) {
  int32_t i = playerToplevelIndex(toplevel);
  LazyClassTable* table = i < 0 ? nullptr : apiTables_.get(uint32_t(i));
  return table ? table->lookup(number) : nullptr;
}

bool PlayerScriptCore::isApiInstance(Toplevel* toplevel, Atom value, uint32_t number) {
  int32_t i = playerToplevelIndex(toplevel);
  LazyClassTable* table = i < 0 ? nullptr : apiTables_.get(uint32_t(i));
  if (!table || number >= table->count()) return false;
  if (ClassClosure* cls = table->lookup(number)) return cls->isType(value);
  Traits* itraits = apiEnvs_.get(uint32_t(i))->pool()->instanceTraits[number];
  return !itraits || atomIsType(value, itraits);
}

ClassClosure* PlayerScriptCore::apiClass(Toplevel* toplevel, uint32_t number) {
  int32_t i = playerToplevelIndex(toplevel);
  LazyClassTable* table = i < 0 ? nullptr : apiTables_.get(uint32_t(i));
  if (!table || number >= table->count()) return nullptr;
  if (ClassClosure* cls = table->lookup(number)) return cls;
  const PlayerApiLibrary* api = playerApiLibrary();
  if (api && api->declared && !api->declared(apiPool_, number))
    internalError("API class " + std::to_string(number) + " is a placeholder: no class is declared at that number");
  // The class is its script's definition: the script runs on first use and
  // its global holds the class object. (Its base may be a builtin class, so
  // the table's own making, which stays in one pool, is not used.)
  AbcEnv* env = apiEnvs_.get(uint32_t(i));
  Traits* itraits = env->pool()->instanceTraits[number];
  Multiname m(itraits->ns(), itraits->name());
  ScriptEnv* entry = toplevel->scriptEnv(env, uint32_t(env->pool()->scriptTraits.size() - 1));
  ScriptObject* global = entry->finddef(m);
  if (!global) internalError("API class " + std::to_string(number) + " is defined by no script");
  Atom value = toplevel->getProperty(global->toAtom(), m, global->vtable());
  if (!atomIsObject(value) || atomIsNull(value))
    internalError("API class " + std::to_string(number) + " is not defined by its script");
  auto* cls = static_cast<ClassClosure*>(static_cast<ScriptObject*>(atomPointer(value)));
  table->setClass(number, cls);
  return cls;
}

void PlayerScriptCore::throwPlayerError(Toplevel* toplevel, uint32_t apiClassNumber, int32_t number,
                                        bool uncatchable) {
  ClassClosure* cls = apiClass(toplevel, apiClassNumber);
  if (!cls) cls = toplevel->builtinClass(builtin_classes::kError);
  Atom argv[3] = {kNullObjectAtom, getErrorMessage(number)->toAtom(), atomFromInt32(number)};
  Atom value = cls->construct(2, argv);
  Exception* e = Exception::create(this, value);
  if (uncatchable) e->setFlags(e->flags() | Exception::kNotCatchableByScript);
  throwException(e);
}

void PlayerScriptCore::reportScriptError(Exception* e, Toplevel* toplevel) {
  // A caller that does not know where the error arose: the toplevel the
  // thrown object was made in (the erring code's), so the error travels
  // the uncaught-error chain of that code's movie.
  if (!toplevel && e && atomIsObject(e->value()) && !atomIsNull(e->value()))
    toplevel = static_cast<ScriptObject*>(atomPointer(e->value()))->toplevel();
  handleUncaughtScriptError(e, toplevel);
}

bool PlayerScriptCore::uncaughtErrorHandledByScript(Atom value, Toplevel* toplevel) {
  if (!toplevel || uncaughtErrorListeners_ <= 0 || !uncaughtDispatch_ || !apiPool_) return false;
  if (playerToplevelIndex(toplevel) < 0) return false;
  TimeoutGuard guard(this);
  TryFrame frame;
  frame.beginTry(this);
  frame.setCatchAction(TryFrame::kCatchAllHost);
  try {
    ClassClosure* cls = apiClass(toplevel, api_classes::kUncaughtErrorEvent);
    constexpr int32_t kUncaughtErrorType = 34;
    Atom argv[5] = {kNullObjectAtom, constantString(kUncaughtErrorType)->toAtom(), kTrueAtom, kTrueAtom, value};
    auto* event = static_cast<ScriptObject*>(atomPointer(cls->construct(4, argv)));
    uncaughtDispatch_(toplevel, event);
    Atom query = toplevel->getPublicProperty(event->toAtom(), "isDefaultPrevented");
    Atom self[1] = {event->toAtom()};
    bool cancelled = atomIsObject(query) && !atomIsNull(query) &&
                     static_cast<ScriptObject*>(atomPointer(query))->call(0, self) == kTrueAtom;
    frame.endTry();
    return cancelled;
  } catch (const ScriptException&) {
    // An error of a listener is not reported (one report at a time), and
    // the error it was told of goes on to the trace.
    frame.beginCatch();
    setCurrentException(nullptr);
    frame.endTry();
    return false;
  }
}

void PlayerScriptCore::handleUncaughtScriptError(Exception* e, Toplevel* toplevel) {
  // One at a time: an error raised while one is reported is dropped, and
  // uncatchable ones are never reported.
  if (reportDepth_ > 0 || !e || (e->flags() & Exception::kNotCatchableByScript)) return;
  ++reportDepth_;
  struct Leave {
    int32_t& depth;
    ~Leave() { --depth; }
  } leave{reportDepth_};
  Atom value = e->value();
  // Script's last chance: a listener that cancels the event handles it.
  if (uncaughtErrorHandledByScript(value, toplevel)) return;
  ClassClosure* verify = toplevel ? toplevel->builtinClass(builtin_classes::kVerifyError) : nullptr;
  if (verify && atomIsObject(value)) {
    TryFrame frame;
    frame.beginTry(this);
    try {
      bool isVerify = toplevel->instanceOf(value, verify->toAtom()) == kTrueAtom;
      frame.endTry();
      if (isVerify) {
        queuedWorkSuspended_ = true;
        player_->abort();
      }
    } catch (const ScriptException&) {
      frame.beginCatch();
      frame.endTry();
    }
  }
  TryFrame frame;
  frame.beginTry(this);
  try {
    std::string text = utf8Text(atomToString(value));
    if (hasDebugger() && e->stackTrace()) {
      text.push_back('\n');
      text += utf8Text(StackTrace::format(e->stackTrace(), this));
    }
    traceText(text);
    frame.endTry();
  } catch (const ScriptException&) {
    frame.beginCatch();
    frame.endTry();
  }
}

// --- watchdog --------------------------------------------------------------------

PlayerScriptCore::TimeoutGuard::TimeoutGuard(PlayerScriptCore* core) : core_(core) {
  // Every entry nests in the player's count, which times the outermost.
  if (core_->player_) core_->player_->enterScript();
  if (core_->guardDepth_++ > 0) return;
  std::lock_guard<std::recursive_mutex> hold(core_->watchdogBlock_->lock);
  WatchdogDeadline& t = core_->watchdogBlock_->times;
  if (t.armed) return;
  t.deadline = playerTimeAdd(core_->now(), core_->player_->getScriptTimeLimit());
  t.wallStart = std::chrono::steady_clock::now();
  t.armed = true;
  armedByGuard_ = true;
  ScriptWatchdog::noticeArmed(*core_->watchdogBlock_);
}

PlayerScriptCore::TimeoutGuard::~TimeoutGuard() {
  --core_->guardDepth_;
  if (armedByGuard_) core_->disarmScriptTimeout();
  if (core_->player_) core_->player_->leaveScript();
}

PlayerScriptCore::EvaluationTimeout::EvaluationTimeout(PlayerScriptCore* core, int32_t ms) : core_(core) {
  std::lock_guard<std::recursive_mutex> hold(core_->watchdogBlock_->lock);
  WatchdogDeadline& t = core_->watchdogBlock_->times;
  saved_ = t;
  savedDisabled_ = core_->watchdogBlock_->disabled.exchange(false);
  savedReport_ = std::move(core_->timeoutReport_);
  core_->timeoutReport_ = nullptr;
  t.deadline = playerTimeAdd(core_->now(), std::clamp(ms, 0, CorePlayer::kMaxScriptTimeoutMs));
  t.wallStart = std::chrono::steady_clock::now();
  t.armed = true;
  t.suspended = false;
  t.graceUsed = true;
  ScriptWatchdog::noticeArmed(*core_->watchdogBlock_);
}

PlayerScriptCore::EvaluationTimeout::~EvaluationTimeout() {
  std::lock_guard<std::recursive_mutex> hold(core_->watchdogBlock_->lock);
  // A timeout requested for this evaluation but not yet delivered belongs
  // to it, not to the halted script.
  WatchdogDeadline& t = core_->watchdogBlock_->times;
  if (t.armed) core_->cancelInterrupt(kScriptTimeout);
  t = saved_;
  core_->watchdogBlock_->disabled.store(savedDisabled_);
  core_->timeoutReport_ = std::move(savedReport_);
}

void PlayerScriptCore::disarmScriptTimeout() {
  std::lock_guard<std::recursive_mutex> hold(watchdogBlock_->lock);
  watchdogBlock_->times.armed = false;
}

bool PlayerScriptCore::pauseScriptTimeout() {
  std::lock_guard<std::recursive_mutex> hold(watchdogBlock_->lock);
  WatchdogDeadline& t = watchdogBlock_->times;
  if (t.suspended) return false;
  t.suspendStart = now();
  t.suspended = true;
  return true;
}

void PlayerScriptCore::resumeScriptTimeout() {
  std::lock_guard<std::recursive_mutex> hold(watchdogBlock_->lock);
  WatchdogDeadline& t = watchdogBlock_->times;
  if (!t.suspended) return;
  int32_t held = playerTimeDiff(now(), t.suspendStart);
  if (t.armed && held > 0) t.deadline = playerTimeAdd(t.deadline, held);
  t.suspended = false;
}

void PlayerScriptCore::holdWatchdog(bool on) {
  if (watchdog_) watchdog_->hold(on);
}

void PlayerScriptCore::interrupt(Toplevel* toplevel, int32_t reason) {
  bool grace = false;
  int64_t wallMs = 0;
  {
    std::lock_guard<std::recursive_mutex> hold(watchdogBlock_->lock);
    WatchdogDeadline& t = watchdogBlock_->times;
    wallMs = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t.wallStart)
                 .count();
    // A request the watchdog made just before the guard that armed it
    // ended is stale: the script it was meant for has returned.
    if (reason == kScriptTimeout && !t.armed) return;
    t.armed = false;
    if (reason == kWorkerTermination) {
      terminating_ = true;
    } else if (!t.graceUsed) {
      // One more period of grace, then the uncatchable error.
      t.graceUsed = true;
      t.deadline = playerTimeAdd(now(), player_->getScriptTimeLimit());
      t.armed = true;
      t.suspended = false;
      grace = true;
      // The watchdog polls a millisecond after a passed deadline and may
      // have asked again for this one before the grace period was armed
      // (under this lock): that request is withdrawn, or it would end the
      // script at once, inside the making of this timeout's error.
      cancelInterrupt(kScriptTimeout);
      ScriptWatchdog::noticeArmed(*watchdogBlock_);
    }
  }
  if (reason == kScriptTimeout && timeoutReport_) {
    const std::string limit = std::to_string(player_->getScriptTimeLimit()) + " ms";
    const std::string wall = " (wall time " + std::to_string(wallMs) + " ms)";
    timeoutReport_(grace ? "Error #1502: a script ran past the script limit of " + limit + "; it has " + limit +
                               " more to end" + wall
                         : "Error #1503: a script ran past the script limit of " + limit + " and was ended" + wall);
  }
  if (grace) throwPlayerError(toplevel, api_classes::kScriptTimeoutError, 1502, false);
  throwPlayerError(toplevel, api_classes::kScriptTimeoutError, 1503, true);
}

// --- stack guard ---------------------------------------------------------------------

void PlayerScriptCore::setStackGuardBase(uintptr_t lowestUsable) {
  guardLimit_ = lowestUsable ? lowestUsable + kStackReserve : 0;
  setStackLimit(guardLimit_);
}

void PlayerScriptCore::inconsistentStack(const char* what) {
  std::fprintf(stderr, "internal error: inconsistent script stack state: %s\n", what);
  std::fflush(stderr);
  std::abort();
}

void PlayerScriptCore::stackOverflow(Toplevel* toplevel) {
  if (overflowHandlerDepth_ > 0) inconsistentStack("overflow inside the overflow handler");
  ++pendingOverflows_;
  // Making the error may first make its class (its script runs on first
  // use: a chain of class initialisers, over 9 KB deep, 12 to 16 KB in
  // a sanitizer build): that gets all of the reserve but its last 8 KB.
  constexpr uintptr_t kHandlerRoom = kStackReserve - 8192;
  setStackLimit(guardLimit_ > kHandlerRoom ? guardLimit_ - kHandlerRoom : 0);
  if (!toplevel) inconsistentStack("stack overflow without a toplevel");
  ++overflowHandlerDepth_;
  ClassClosure* cls = apiClass(toplevel, api_classes::kStackOverflowError);
  if (!cls) cls = toplevel->builtinClass(builtin_classes::kError);
  Atom argv[3] = {kNullObjectAtom, getErrorMessage(1023)->toAtom(), atomFromInt32(1023)};
  Atom value = cls->construct(2, argv);
  Exception* e = Exception::create(this, value);
  --overflowHandlerDepth_;
  setStackLimit(guardLimit_ > 5120 ? guardLimit_ - 5120 : 0);
  if (pendingOverflows_ >= 4) e->setFlags(e->flags() | Exception::kNotCatchableByScript);
  throwException(e);
}

void PlayerScriptCore::checkStackAfterCatch(int32_t catchAction) {
  if (pendingOverflows_ <= 0) return;
  uintptr_t sp = currentStackPosition();
  // A host entry's catch is back at the host: the stack is unwound.
  if (catchAction == TryFrame::kCatchAllHost || sp >= guardLimit_) {
    pendingOverflows_ = 0;
    setStackLimit(guardLimit_);
    return;
  }
  if (catchAction == TryFrame::kPassOutward || catchAction == TryFrame::kCatchIfHandled) return;
  if (pendingOverflows_ > 3 || sp + 8192 < guardLimit_)
    inconsistentStack("a catch with stack overflows pending");
}

// --- the script debugger ---------------------------------------------------------------

ScriptDebugger* PlayerScriptCore::attachDebugger(const DebuggerMaker& make) {
  if (scriptDebugger_ || shuttingDown_) return scriptDebugger_.get();
  void* unusedProfilerArgument = nullptr;
  createDebugger(const_cast<DebuggerMaker*>(&make), &unusedProfilerArgument);
  return scriptDebugger_.get();
}

void* PlayerScriptCore::createDebugger(void* argument, void** /*profilerArgument*/) {
  // The builtin library's start passes no maker: no debugger then.
  if (!argument) return nullptr;
  scriptDebugger_ = (*static_cast<const DebuggerMaker*>(argument))(this);
  if (!scriptDebugger_) return nullptr;
  scriptDebugger_->attach();
  debuggerAttached_ = true;
  return scriptDebugger_.get();
}

bool PlayerScriptCore::hasDebugger() const {
  return debuggerAttached_ && (!scriptDebugger_ || scriptDebugger_->active());
}

void PlayerScriptCore::detachDebugger() {
  if (!scriptDebugger_) return;
  // Off the call stack before it goes: no hook reaches a freed debugger.
  scriptDebugger_->detach();
  scriptDebugger_.reset();
  debuggerAttached_ = false;
}

bool PlayerScriptCore::debuggerStackCatches(Exception*) {
  for (TryFrame* f = tryFrames(); f; f = f->previous()) {
    if (f->catchAction() == TryFrame::kCatchNone) return false;
    const CallFrameLink* link = f->savedCallFrames();
    if (f->catchAction() == TryFrame::kCatchIfHandled && link && link->methodEnv()) return true;
  }
  return false;
}

bool PlayerScriptCore::debuggerExceptionThrown(Exception* e, bool willBeCaught) {
  return scriptDebugger_ && hasDebugger() && scriptDebugger_->filterException(e, willBeCaught);
}

void PlayerScriptCore::debuggerBlockLoaded(ConstantPool* pool, const uint8_t* /*bytes*/, size_t length,
                                           void* /*cookie*/) {
  if (scriptDebugger_) scriptDebugger_->registerBlock(pool, length);
}

// --- the sampler ---------------------------------------------------------------------

void* PlayerScriptCore::createSampler() {
  if (sampler_) return sampler_.get();
  if (shuttingDown_ || !player_ || !player_->debugger()) return nullptr;
  const PlayerConfiguration& cfg = player_->globals()->config();
  if (!cfg.as3Sampling) return nullptr;
  // Telemetry's sampler takes the same sampling points and observer.
  if (samplePointHook() || collector()->sampler()) return nullptr;
  sampler_ = std::make_unique<ScriptSampler>(nullptr);
  sampler_->attachToCore(this);
  {
    std::lock_guard<std::recursive_mutex> hold(watchdogBlock_->lock);
    watchdogBlock_->sampler = sampler_.get();
  }
  if (cfg.as3AutoStartSampling) sampler_->startSampling();
  return sampler_.get();
}

// --- factory -------------------------------------------------------------------------

ScriptCore* makePlayerScriptCore(Collector*, CorePlayer* player) {
  return new PlayerScriptCore(player, PlayerScriptCoreOptions{});
}

void PlayerScriptCore::sendTelemetryMetric(const char* name, const std::string& text) {
  if (player_ && player_->telemetry()) player_->telemetry()->textMetric(name, text.c_str());
}

}  // namespace tq
