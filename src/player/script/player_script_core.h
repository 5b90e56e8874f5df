// PlayerScriptCore: the player's script core. It adds to the VM core what
// only a player knows: the interned player names, the builtin library (and
// the API library through its registration seam), error reporting and the
// trace output, the script timeout watchdog and the stack guard, and the
// worker group of the primordial player.
//
// The player sits below the API library: it reaches it only through
// `registerPlayerApiLibrary` and reaches its classes by number. Without a
// registered library the player's errors are raised as the builtin Error
// class with their number.
//
// Not built yet: the player toplevel, queued script work and the display
// objects' script halves, events to script, the stage, telemetry samplers,
// the debugger object, the runtime host forwarders, the native application.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gc/lists/managed_lists.h"
#include "player/script/capability_members.h"
#include "player/script/script_watchdog.h"
#include "player/core/player/script_events.h"
#include "vm/core/errors/try_frame.h"
#include "vm/core/objects/script_core.h"

namespace tq {

class SharedObjectHost;
class ScriptDebugger;
class ScriptSampler;
class ScriptFileServices;
class ScriptZipServices;
class ScriptSqlServices;
class ScriptEncryptedStore;
class NativeWindowCore;
class NetConnectionHost;
class NetStreamHost;
class CameraHost;
class AbcEnv;
class Aggregate;
class CodeContextFactory;
class DisplayScriptHost;
class LazyClassTable;
class DomainEnv;
class ScriptObject;
class EncodingConverter;
class LoadedMovie;
class MovieScripts;
class MovieDomainChoice;
class PlayerCodeContext;
class ScriptEnv;
class TypeEnv;
class CoreDisplayObject;
class SceneLabelData;
class TimelineHandle;
class SecurityContext;
class SecurityContextScope;
class ClassClosure;
class CorePlayer;
class Exception;
class PlayerScriptCore;
struct CharacterDef;
class Isolate;
class ScriptWatchdog;
class HostServices;
class CameraSupport;
class HostProduct;
class NativeDragManager;
class ApplicationMenuSupport;
class StageSupport;
class Traits;
class PlayerEvents;
class PlayerEventDelivery;
struct WatchdogBlock;

// The runtime API library as the layers above register it, once per
// process at start-up (code only: no per-core state).
struct PlayerApiLibrary {
  // Reads the library into the core through `env` (the core's type
  // environment of the library's domain, over the builtin one, which lives
  // as long as the core); answers its pool.
  void* (*load)(PlayerScriptCore* core, TypeEnv* env) = nullptr;
  // Whether a class number of that pool is a declared class; the others
  // are placeholders, which the player never asks for.
  bool (*declared)(const void* pool, uint32_t number) = nullptr;
};
void registerPlayerApiLibrary(const PlayerApiLibrary* library);
const PlayerApiLibrary* playerApiLibrary();

// Script-2 levels other than the root's and the three reserved ones
// (0x7EFFFFFD and the next two) make every movie's blocks ignored.
bool otherLevelsInUse(const int32_t* levels, size_t count);
bool scriptBlocksIgnored(const MovieScriptFacts& facts, bool otherLevelsInUse);

// API class numbers the core raises.
namespace api_classes {
inline constexpr uint32_t kStackOverflowError = 0;
inline constexpr uint32_t kScriptTimeoutError = 1;
inline constexpr uint32_t kInvalidQpvError = 3;
inline constexpr uint32_t kWorkerDomain = 25;
inline constexpr uint32_t kWorker = 419;
inline constexpr uint32_t kDisplayObject = 415;
inline constexpr uint32_t kNativeDragActions = 481;
inline constexpr uint32_t kUncaughtErrorEvent = 520;
inline constexpr uint32_t kSprite = 533;
inline constexpr uint32_t kMovieClip = 539;
}  // namespace api_classes

// The compatibility record of a movie version: the VM's word and the
// player's 64-bit word.
class PlayerCompatibilityFlags final : public CompatibilityFlags {
 public:
  static PlayerCompatibilityFlags* create(Collector* c, int32_t version);
  // The player word's low bits set for a movie version.
  static uint64_t playerWordForVersion(int32_t version);
  uint64_t playerWord() const { return playerWord_; }

 private:
  uint64_t playerWord_ = 0;
};

struct PlayerScriptCoreOptions {
  bool debuggerEnabled = false;
  // The wake period of the watchdog thread.
  int32_t watchdogPeriodMs = 1000;
  // The clock script run time is measured on (milliseconds wrapping at
  // 2^31, callable from any thread); empty: the real monotonic clock.
  // Tests give one they move themselves.
  std::function<int32_t()> watchdogClock;
};

// The seed of the Math generators of the cores made from now on (the
// drivers' --random-seed; any thread): every toplevel of the primordial
// core starts its Math.random sequence from `seed`, those of a worker's
// core from seed + the worker's id (wrapping at 2^32), so a run repeats
// whatever order the workers start in. Without a seed (the default, or
// after the clear) each generator seeds itself from the clock.
void setScriptRandomSeed(uint32_t seed);
void clearScriptRandomSeed();

class PlayerScriptCore final : public ScriptCore, public ScriptBlockHandler {
 public:
  static constexpr int32_t kConstantStringCount = 576;
  static constexpr uintptr_t kStackReserve = 32768;

  // `aggregate` is a worker's group (the core binds to `isolate` in it);
  // null for the primordial player, whose core makes the group, takes its
  // first isolate (state 4) and starts the watchdog.
  PlayerScriptCore(CorePlayer* player, const PlayerScriptCoreOptions& options,
                   Aggregate* aggregate = nullptr, Isolate* isolate = nullptr);
  ~PlayerScriptCore() override;

  CorePlayer* player() const { return player_; }
  // ".as.exception" and the like, to the player's telemetry when it has one.
  void sendTelemetryMetric(const char* name, const std::string& text) override;
  bool isPrimordial() const { return primordial_; }
  bool isShuttingDown() const { return shuttingDown_; }
  String* constantString(int32_t index) const { return constantStrings_[index]; }
  Aggregate* workerGroup() const { return group_; }
  // Asks the worker group to end this core's isolate (the exit of System
  // and NativeApplication in a worker). Ending the caller's own worker
  // unwinds with the uncatchable 1513; false without a group.
  bool requestScriptExit(Toplevel* caller);
  void* apiPool() const { return apiPool_; }

  // --- VM hooks ------------------------------------------------------------
  void* createToplevel(void* domainEnv) override;
  void* createExecutionManager(void* argument) override;
  CompatibilityFlags* createCompatibility(int32_t version) override;
  int32_t defaultApiVersion() override;
  void interrupt(Toplevel* toplevel, int32_t reason) override;
  void stackOverflow(Toplevel* toplevel) override;
  void afterCatch(int32_t catchAction) override { checkStackAfterCatch(catchAction); }
  String* getErrorMessage(int32_t number) override;
  // With a script debugger, only while its client is there.
  bool hasDebugger() const override;
  int32_t isolateId() override;

  // --- the script debugger ----------------------------------------------------
  // A player's debug session starts after its core exists, so the debugger
  // is made on request: `make` builds it for this core (through
  // createDebugger), the core owns it, it hears every block read from then
  // on and it is attached to the call stack. The session takes it away
  // before the session ends; a core that goes first takes it away itself.
  // Never while the debugger is halted (its halt loop is on the stack).
  using DebuggerMaker = std::function<std::unique_ptr<ScriptDebugger>(PlayerScriptCore*)>;
  ScriptDebugger* attachDebugger(const DebuggerMaker& make);
  void detachDebugger();
  ScriptDebugger* scriptDebugger() const { return scriptDebugger_.get(); }
  void* createDebugger(void* argument, void** profilerArgument) override;
  void debuggerBlockLoaded(ConstantPool* pool, const uint8_t* bytes, size_t length, void* cookie) override;
  // A throw the connected debugger hears of (its filterException).
  bool debuggerExceptionThrown(Exception* e, bool willBeCaught) override;
  // Whether a script method on the way out is inside a try scope: movies
  // run precompiled code, whose try scopes exist only while a handler is
  // active (the interpreter's only for a body with handlers). The player's
  // own guards around script are no script handlers.
  bool debuggerStackCatches(Exception* e) override;

  // --- the sampler ---------------------------------------------------------------
  // A debugging player's core has the VM's sampling profiler (unless its
  // configuration turns "AS3Sampling" off or telemetry samples the core
  // already); "AS3AutoStartSampling" starts it at once. Made when the core
  // exists in a player that debugs, or when the player starts debugging
  // later; one per core, kept until the core goes.
  void* createSampler() override;
  ScriptSampler* scriptSampler() const { return sampler_.get(); }

  // --- player toplevels ------------------------------------------------------
  // A movie's toplevel: the builtin toplevel, then (with an API library) the
  // library's scripts in a domain environment of its own over the
  // toplevel's and an API class table of the library's class count, every
  // slot empty. The core keeps it until it goes.
  // `services`: the toplevel's own host services (not owned; null: the
  // player's).
  Toplevel* createPlayerToplevel(CodeContextFactory* factory = nullptr, HostServices* services = nullptr);
  // The VM's timer and event jitter from the player's (the movie's host
  // decides), at construction and again for every movie toplevel.
  void takeJitterSettings();
  // The class object of an API class number in a player toplevel, made on
  // first use (only that slot fills). Null without an API library or for a
  // toplevel the core did not make; a placeholder number is an internal
  // error naming it.
  ClassClosure* apiClass(Toplevel* toplevel, uint32_t number);
  // The slot as it stands (null until first use).
  ClassClosure* apiClassIfMade(Toplevel* toplevel, uint32_t number);
  // Whether the value is an instance of the API class (or of a subclass),
  // as apiClass(toplevel, number)->isType(value) answers, without making
  // the class: a class not yet made is asked of its instance traits.
  bool isApiInstance(Toplevel* toplevel, Atom value, uint32_t number);
  uint32_t apiClassCount(Toplevel* toplevel);
  // The domain environment the API library's scripts run in for a player
  // toplevel (over the builtin one); null without a library or for a
  // toplevel the core did not make.
  DomainEnv* apiDomainEnv(Toplevel* toplevel);

  // --- script blocks and symbol classes (script_blocks.cpp) -------------------
  // The timeline's hooks, which the player forwards here. A movie's blocks
  // load into its own domain over the API library's, with the movie's
  // toplevel (made on its first block); a document class (symbol 0) must
  // derive from Sprite and is bound to the movie's root, whose script
  // object is constructed in the script phase after the root's first frame.
  // The root movie's root without one is made a MovieClip then (its
  // toplevel made for it when the movie brought no block).
  bool scriptBlocksEnabled(TimelineThread& timeline) override;
  void loadScriptBlock(TimelineThread& timeline, const uint8_t* data, uint32_t length,
                       bool queue) override;
  void uncompiledScriptBlock(TimelineThread& timeline) override;
  void runQueuedScripts(TimelineThread& timeline) override;
  bool bindSymbolClass(TimelineThread& timeline, uint16_t id, const char* name,
                       uint32_t length) override;
  void completeSymbolBindings(TimelineThread& timeline) override {}
  // A preloader's hand-over (Stage.preloadComplete) on a movie's root
  // timeline: its root object leaves the stage, the timeline goes one frame
  // on under a new root object, and the class named (a qualified name,
  // "::" or "." before the local name) becomes the document class, its
  // object made at once. False for a timeline that is no movie's root; a
  // class the movie does not define throws ReferenceError 1014 before
  // anything changes (a mistyped name must not leave the stage empty).
  bool handOverDocument(TimelineThread& timeline, const std::string& className);
  void frameShown(TimelineThread& timeline) override;
  void runQueuedWork() override { executeQueuedActions(); }
  void broadcastFrameEntered() override { broadcastEnterFrame(); }
  // Work that waits for a frame's constructions (a script Loader's "init"
  // once its content's first frame is built): each step runs once, in the
  // frame's script phase after the constructions and frame scripts; a
  // step that still waits queues itself again. Steps hold what they need
  // alive (roots), never collected pointers of their own.
  class FrameStep {
   public:
    virtual ~FrameStep() = default;
    virtual void run() = 0;
  };
  void queueFrameStep(std::shared_ptr<FrameStep> step) { frameSteps_.push_back(std::move(step)); }
  size_t queuedFrameSteps() const { return frameSteps_.size(); }
  // The scene and frame-label tag of a movie whose script blocks are acted
  // on: read into the movie's `SceneLabelData` (null when it names no
  // scene); a bad count or data ending early aborts the player and keeps
  // what was read.
  void sceneAndLabelData(TimelineThread& timeline, const uint8_t* data, uint32_t length) override;
  SceneLabelData* sceneData(LoadedMovie* movie);
  // The loading layer's facts about a movie other than the root (a movie
  // without facts is ignored unless it is the root), and whether script-2
  // levels are in use.
  void setMovieScriptFacts(LoadedMovie* movie, const MovieScriptFacts& facts) override;
  void setOtherLevelsInUse(bool on) { otherLevelsInUse_ = on; }
  // The class bound to a character of the movie (null when none).
  ClassClosure* boundClass(LoadedMovie* movie, uint16_t id);
  // The character a class (or, failing it, its nearest bound base) is bound
  // to, in the toplevel's movies in load order (dead ones skipped); kind -1
  // takes any kind, 97 counts as a sprite (6). Bound to another kind than
  // the one asked: the player aborts and InvalidQPVError 2136 is thrown.
  // Null when no movie binds the class.
  const CharacterDef* findLinkedCharacterForClass(Toplevel* toplevel, Traits* instanceTraits, int wantedKind);
  // Whether the class (or one of its bases) is bound to a character the
  // movie defines, as findLinkedCharacterForClass looks for one.
  bool isClassBoundInMovie(LoadedMovie* movie, Traits* instanceTraits);
  // The same by the character's definition (aliases followed).
  ClassClosure* classBoundToCharacter(LoadedMovie* movie, const CharacterDef* character);
  // The bytes of the binary-data character a class (or one of its bases) is
  // bound to, as a new byte array of that class views them: a copy the core
  // keeps (once per binding) and its owner; null when the class is bound to
  // none. The byte array class's hook comes here.
  // With `anyKind`, a character of any kind but a bitmap gives its bytes
  // the same way (a sound its samples).
  ScriptObject* binaryAssetFor(ClassClosure* cls, const uint8_t** data, uint32_t* size, bool anyKind = false);
  // What a resource class stands for: the character the class (or its
  // nearest bound base) is bound to in any loaded movie, the class's own
  // movie first. A bitmap gives its movie and id; any other kind also its
  // bytes, the copy binaryAssetFor keeps, and that copy's owner.
  struct ResourceFound {
    LoadedMovie* movie = nullptr;
    uint16_t id = 0;
    bool ownMovie = false;
    bool bitmap = false;
    ScriptObject* owner = nullptr;
    const uint8_t* data = nullptr;
    uint32_t size = 0;
  };
  bool findResource(ClassClosure* cls, ResourceFound* found);
  // The movie and character id the class of instances `instance` (or its
  // nearest base) is bound to with a character of `kind`; null for none.
  LoadedMovie* boundCharacterOf(Toplevel* toplevel, Traits* instance, int kind, uint16_t* id);
  // Installs that hook (process-wide code; every player core answers it).
  static void installBinaryAssetHook();
  // The movie's toplevel (null before its first block).
  Toplevel* movieToplevel(LoadedMovie* movie);
  // The movie's root as its script record keeps it: the class bound to it
  // (symbol 0 or a document class handed over; null: none), its script
  // object once made, and whether its construction is queued and has not
  // run yet. Null and false before the movie's first block.
  ClassClosure* movieRootClass(LoadedMovie* movie);
  ScriptObject* movieRootObject(LoadedMovie* movie);
  bool movieRootConstructionPending(LoadedMovie* movie);
  // A movie's own loader info, kept with its scripts (the root movie's;
  // a loaded movie's belongs to its Loader): null until set, and before the
  // movie's first block (setting then fails).
  ScriptObject* movieLoaderInfo(LoadedMovie* movie);
  bool setMovieLoaderInfo(LoadedMovie* movie, ScriptObject* info);
  // The movie whose code runs in a toplevel, and the domain environment its
  // definitions load into (null where the core made none).
  LoadedMovie* movieOfToplevel(Toplevel* toplevel);
  DomainEnv* movieDomainEnv(LoadedMovie* movie);
  // Where a loaded movie's definitions go, told before its first block.
  // Its own domain sits over `domain` (whose definitions its code sees and
  // which win over its own; the API library's classes stay its own
  // toplevel's); with `into` the movie loads into `domain` itself: what it
  // defines that `domain` lacks is defined there too. Without a choice a
  // movie's domain sits over the API library's.
  void chooseMovieDomain(LoadedMovie* movie, DomainEnv* domain, bool into);
  // The uncompiled-code alert is shown once per process; tests reset it.
  static void resetUncompiledAlertForTest();

  // --- what a player toplevel answers (player_toplevel.cpp) -------------------
  // The Worker and WorkerDomain classes (by API class number).
  ClassClosure* workerClass(Toplevel* toplevel);
  ClassClosure* workerDomainClass(Toplevel* toplevel);
  // The domain environment of the innermost movie code; SecurityError 2000
  // ("No active security context.") when no movie code runs.
  DomainEnv* currentDomainEnv(Toplevel* toplevel);
  // Whether the running code may do what only trusted code may: movie code
  // whose security context is local-trusted, the application's or the
  // runtime's own; code outside any movie is the runtime's. Movie code
  // without a security context is not trusted.
  bool isTrustedCode();
  // Whether requests the running code makes count as the user's own:
  // privileged (trusted) code, or any code while the player dispatches a
  // user's input event.
  bool isUserInitiatedOrPrivileged();
  // Whether the running code is application content (the application's or
  // the runtime's own sandbox; code outside any movie is the runtime's):
  // what features only such content may use ask this.
  bool isApplicationContent();
  // The interned script string of an event type name interned by the
  // display list (`internEventType`: one address a name, for the process's
  // life). A few are kept by address, so the player's input events do not
  // intern their type again at every event.
  String* eventTypeString(const char* type);
  // A NUL-terminated text in the system code page as a String, only while
  // the player's use-code-page setting is on; else (or when the conversion
  // gives nothing) null.
  String* convertSystemText(const char* text);
  // The security context a movie's code runs under (the loader sets it; the
  // player's root movie takes the runtime's root content context).
  void setMovieSecurityContext(LoadedMovie* movie, SecurityContext* context, bool make = true) override;
  // The refusal goes to the importing movie's loader info as a
  // "securityError" (the loading classes fill the dispatch); without one
  // the unheard error's line is traced.
  void importRefused(LoadedMovie* movie, const std::string& text) override;
  using ImportRefusalDispatch = bool (*)(PlayerScriptCore* core, LoadedMovie* movie, const std::string& text);
  void setImportRefusalDispatch(ImportRefusalDispatch dispatch) { importRefusalDispatch_ = dispatch; }
  // The code context a movie's code runs with (null before its first block).
  void* movieCodeContext(LoadedMovie* movie);
  // What a code context (as `currentCodeContext` answers it) stands for:
  // its movie's security context and root timeline (null for code outside
  // any movie, or a movie that has gone).
  SecurityContext* securityContextOfCode(void* context);
  TimelineThread* movieOfCode(void* context);
  // The collected record of a movie's code context, so a callback made by
  // that code can hold it and later run as that code (`RunAsCode`); null
  // for code outside any movie.
  GCTraceableObject* codeContextObject(void* context);
  // Runs the host work of its scope as the given code (natives reached see
  // that movie's sandbox; script functions called still run as their own
  // code) and makes its security context the player's current one.
  // Nothing changes for a null context.
  class RunAsCode {
   public:
    RunAsCode(PlayerScriptCore* core, GCTraceableObject* codeContext);
    ~RunAsCode();
    RunAsCode(const RunAsCode&) = delete;
    RunAsCode& operator=(const RunAsCode&) = delete;

   private:
    std::optional<CallFrameScope> frame_;
    std::unique_ptr<SecurityContextScope> security_;
  };
  // The networking mode the embedding allows: 0 "all", 1 "internal", 2
  // "none". The player keeps it (its URL checks read it too).
  int32_t networkingMode() const;
  void setNetworkingMode(int32_t mode);
  // Security.disableScript2Loading's own setting (the configuration may fix
  // it instead).
  bool disableScript2Loading() const { return disableScript2Loading_; }
  void setDisableScript2Loading(bool on) { disableScript2Loading_ = on; }
  // The URL of the page hosting the player: none here (no browser embeds
  // it), so null.
  const char* hostingPageUrl() const { return nullptr; }
  // The redraw-region outline script asked for (showRedrawRegions): on or
  // off, and its colour (0xAARRGGBB, alpha 0xFF).
  void setRedrawRegions(bool on, uint32_t color) {
    redrawRegionsShown_ = on;
    redrawRegionColor_ = color;
  }
  bool redrawRegionsShown() const { return redrawRegionsShown_; }
  uint32_t redrawRegionColor() const { return redrawRegionColor_; }
  // The capabilities members the Capabilities class reads.
  CapabilityMembers& capabilities() { return capabilities_; }
  // The platform's system code page.
  int32_t systemCodePageNumber();
  // The code page of a charset name (0 when unknown).
  int32_t codePageForName(std::string_view name);
  // The charset table of the process-wide globals (shared by every player;
  // null when the player has no globals to hold one).
  const EncodingConverter* charsets();
  // Bytes of a code page as a String; a 16-bit code page reads whole units
  // (an odd last byte is left).
  String* decodeBytes(int32_t codePage, const uint8_t* bytes, uint32_t length);
  // A String as bytes of a code page.
  std::string encodeString(int32_t codePage, String* text);
  // One value in an object encoding: AMF3 (3 and above) through the VM;
  // below 3 AMF0 through the registered codec (`registerAmf0ObjectCodec`,
  // which the AMF layer fills), else the VM's ArgumentError 1508.
  Atom readEncodedObject(Toplevel* toplevel, uint32_t encoding, ScriptObject* input);
  void writeEncodedObject(Toplevel* toplevel, uint32_t encoding, ScriptObject* output, Atom value);

  // --- toplevel services (player_toplevel.cpp) -------------------------------
  // Whether the core made the toplevel.
  bool isPlayerToplevel(Toplevel* toplevel) const;
  // The toplevel's host services: its own, else the player's.
  HostServices* hostServices(Toplevel* toplevel);
  // Forwarders to the host services operations natives use.
  std::unique_ptr<StageSupport> createDisplaySupport(Toplevel* toplevel, void* stage);
  std::unique_ptr<StageSupport> createStageOrientationSupport(Toplevel* toplevel);
  std::unique_ptr<HostProduct> createClipboard(Toplevel* toplevel, void* owner, bool isPrivate);
  std::unique_ptr<HostProduct> createCapabilitiesProvider(Toplevel* toplevel, void* owner);
  std::unique_ptr<CameraSupport> createCameraSupport(Toplevel* toplevel, void* owner);
  std::unique_ptr<HostProduct> createMicrophoneSupport(Toplevel* toplevel, void* owner);
  std::unique_ptr<HostProduct> createMouseSupport(Toplevel* toplevel, void* owner);
  std::unique_ptr<HostProduct> createWorkerDomainSupport(Toplevel* toplevel, void* owner);
  std::unique_ptr<HostProduct> createWorkerSupport(Toplevel* toplevel);
  std::unique_ptr<HostProduct> createDatagramSocketSupport(Toplevel* toplevel, void* owner);
  std::unique_ptr<NativeDragManager> createNativeDragManager(Toplevel* toplevel);
  // The player's drag manager, made on first request and kept; none is made
  // while the player closes, after it aborted, or where the host offers none.
  NativeDragManager* dragManager(Toplevel* toplevel);
  // The native application's menu support, made on first use and kept;
  // null where the host offers none.
  ApplicationMenuSupport* applicationMenu(Toplevel* toplevel);
  // The NativeDragActions constant (API 481) of the action a bit set names:
  // bit 0 COPY, else bit 1 MOVE, else bit 2 LINK, else NONE; null without
  // an API library.
  String* nativeDragActionConstant(Toplevel* toplevel, uint32_t actions);
  // A drag manager's drop action as that constant (the dropAction getter's
  // answer).
  String* dropActionOf(Toplevel* toplevel, NativeDragManager* manager);
  // The instance traits of an API class, remembered per toplevel (null
  // where apiClass is).
  Traits* apiTraits(Toplevel* toplevel, uint32_t number);
  // Objects that must stay alive while they listen for events (a worker
  // with "workerState" listeners): traced while listed. Adding a listed
  // object again, or removing one not listed, does nothing.
  void addLiveEventSource(Toplevel* toplevel, ScriptObject* object);
  void removeLiveEventSource(Toplevel* toplevel, ScriptObject* object);
  uint32_t liveEventSourceCount(Toplevel* toplevel) const;
  // The remote notifiers that listen for the platform's notification
  // events ("status", "notification", "token"), weakly: a collected one
  // drops out.
  WeakPointerList<ScriptObject>& remoteNotifiers() { return remoteNotifiers_; }
  // The movies whose class bindings the toplevel searches, weakly: a movie
  // that has gone is skipped. True when added (not listed before).
  bool registerMovie(Toplevel* toplevel, LoadedMovie* movie);
  bool hasLiveMovies(Toplevel* toplevel);
  // The class bound to a character in the first live registered movie that
  // binds it; null when none.
  ClassClosure* findClassForCharacter(Toplevel* toplevel, const CharacterDef* character);
  // The SecurityDomain object of a sandbox record (null until made), and
  // the one-shot permission its constructor requires: set only while
  // SecurityDomain.currentDomain makes one.
  ScriptObject* securityDomainObject(const void* sandbox);
  void bindSecurityDomainObject(const void* sandbox, ScriptObject* object);
  // The sandbox record a SecurityDomain object stands for (null for none).
  const void* sandboxOfSecurityDomain(ScriptObject* object);
  void allowSecurityDomainCreation(bool on) { securityDomainCreation_ = on; }
  bool takeSecurityDomainCreation() { return std::exchange(securityDomainCreation_, false); }
  // The player clock (monotonic; virtual when headless) when the toplevel
  // was made: the zero point of its getTimer (the one creation time). 0,
  // the clock's own zero, for a toplevel the core did not make.
  int32_t toplevelCreationTime(Toplevel* toplevel) const;

  // --- errors, messages and trace -------------------------------------------
  // "Error #n", with ": " and the text when the core has a debugger.
  String* errorMessageText(int32_t number) { return getErrorMessage(number); }
  // The message with %1-%8 filled (null arguments give nothing); without a
  // debugger the text is returned unchanged.
  String* formatErrorMessage(int32_t number, std::initializer_list<String*> args = {});
  // After an exception from a call into script: the uncaught-error path.
  void reportScriptError(Exception* e, Toplevel* toplevel = nullptr);
  // A line of trace output (and a line feed).
  void traceText(std::string_view text);
  // Trace lines take the player's one trace path (CorePlayer::traceOutput);
  // the sink set here is the player's.
  void setTraceSink(std::function<void(std::string_view)> sink);
  const std::function<void(std::string_view)>& traceSink() const;
  // The player's notice of each script timeout it raises (1502: the script
  // gets one more period; 1503: the script is ended), one line each. The
  // ending error is uncatchable and so never reaches the uncaught-error
  // report: without this a stuck script would end unexplained.
  void setTimeoutReport(std::function<void(std::string_view)> report) { timeoutReport_ = std::move(report); }
  bool queuedWorkSuspended() const { return queuedWorkSuspended_; }
  int32_t uncaughtErrorListenerCount() const { return uncaughtErrorListeners_; }
  void addUncaughtErrorListener() { ++uncaughtErrorListeners_; }
  void removeUncaughtErrorListener() { --uncaughtErrorListeners_; }
  // Delivers an "uncaughtError" event (UncaughtErrorEvent, API 520) to the
  // listeners of the toplevel's movie: the loader layer's uncaughtErrorEvents
  // dispatchers fill it. While listeners are registered and one is set, an
  // uncaught error first goes there; a listener that cancels the event
  // handles the error.
  using UncaughtErrorDispatch = std::function<void(Toplevel* toplevel, ScriptObject* event)>;
  void setUncaughtErrorDispatch(UncaughtErrorDispatch dispatch) { uncaughtDispatch_ = std::move(dispatch); }
  // An UncaughtErrorEvent carrying `value` through the toplevel's movie's
  // chain; true when a listener prevented its default (false at once while
  // nobody listens). A listener's own error is dropped, never reported.
  bool uncaughtErrorHandledByScript(Atom value, Toplevel* toplevel);
  // What a per-object step's try frame caught (a listener, a timer's
  // work): closes the frame, passes on what script may not catch (a
  // timeout's end, termination) and reports the rest, after which the
  // caller goes on with the next object.
  void reportCaughtError(TryFrame& frame, const ScriptException& x);
  // Errors reported that way so far: a caller that dispatched an event
  // tells whether one of its listeners threw.
  uint64_t caughtErrorCount() const { return caughtErrors_; }

 private:
  uint64_t caughtErrors_ = 0;

 public:
  // The core's native event side: dispatchers of script objects and the
  // player's broadcasts to them. The primordial core also delivers the
  // player's frame events through it when nobody else does.
  PlayerEvents& playerEvents() { return *events_; }
  // A script event handler asked for the screen to be drawn after its
  // event (updateAfterEvent); the dispatch that ran it clears the request.
  void setUpdateAfterEvent(bool on) { updateAfterEvent_ = on; }
  bool updateAfterEventRequested() const { return updateAfterEvent_; }
  // A test debugger: error texts then carry their messages.
  void setDebuggerAttachedForTest(bool on) { debuggerAttached_ = on; }

  // --- guarded entries ---------------------------------------------------------
  // Runs fn as an outermost call into script: a timeout guard around it; a
  // catchable exception is reported, an uncatchable one dropped once
  // unwound. Answers whether fn completed.
  template <class F>
  bool runGuarded(Toplevel* toplevel, F&& fn);
  // The timeout guard: the outermost one arms the deadline (now + the
  // player's script timeout) and disarms it at its end.
  class TimeoutGuard {
   public:
    explicit TimeoutGuard(PlayerScriptCore* core);
    ~TimeoutGuard();
    TimeoutGuard(const TimeoutGuard&) = delete;
    TimeoutGuard& operator=(const TimeoutGuard&) = delete;

   private:
    PlayerScriptCore* core_;
    bool armedByGuard_ = false;
  };

  // A debugger's evaluation while a script is halted (a getter, a setter, a
  // call the tool asked for): its own deadline of `ms` (at most the
  // player's 60 s limit), armed whether or not the watchdog was switched
  // off or paused for the halt, so a looping getter ends instead of
  // hanging the halt. The first timeout is the uncatchable one (the
  // evaluation's own catch reports it), and no timeout notice is printed.
  // The halted script's deadline, switch and notice come back at the end.
  class EvaluationTimeout {
   public:
    EvaluationTimeout(PlayerScriptCore* core, int32_t ms);
    ~EvaluationTimeout();
    EvaluationTimeout(const EvaluationTimeout&) = delete;
    EvaluationTimeout& operator=(const EvaluationTimeout&) = delete;

   private:
    PlayerScriptCore* core_;
    WatchdogDeadline saved_;
    bool savedDisabled_ = false;
    std::function<void(std::string_view)> savedReport_;
  };

  // --- queued script work (queued_work.cpp) ----------------------------------
  // Where script objects of display objects are made (the display layer).
  // Without one of its own the core uses the process-wide default
  // (`setDefaultDisplayScriptHost`, the display object natives').
  void setDisplayScriptHost(DisplayScriptHost* host) { displayHost_ = host; }
  DisplayScriptHost* displayHost() const;
  // Local shared objects (null: none; getLocal then fails).
  void setSharedObjectHost(SharedObjectHost* host) { sharedObjectHost_ = host; }
  SharedObjectHost* sharedObjectHost() const { return sharedObjectHost_; }
  // The file services of the File and FileStream classes (the API
  // library's seam, api/library/files/file_services.h; null: none, and those
  // classes refuse what needs the file system).
  void setFileServices(ScriptFileServices* services) { fileServices_ = services; }
  ScriptFileServices* fileServices() const { return fileServices_; }
  // The application's encrypted local store (declared by the API library,
  // api/library/data/encrypted_store_services.h); null: none.
  void setEncryptedStore(ScriptEncryptedStore* store) { encryptedStore_ = store; }
  ScriptEncryptedStore* encryptedStore() const { return encryptedStore_; }
  // The zip archive code of the ZipArchive class (declared by the API
  // library, api/library/utils/zip_services.h); null: none.
  void setZipServices(ScriptZipServices* services) { zipServices_ = services; }
  ScriptZipServices* zipServices() const { return zipServices_; }
  // The SQL classes' database engine (api/library/data/sql_services.h).
  void setSqlServices(ScriptSqlServices* services) { sqlServices_ = services; }
  ScriptSqlServices* sqlServices() const { return sqlServices_; }
  // What a layer above keeps per core (the API library's application
  // identity, made on first use), destroyed with the core.
  class Attachment {
   public:
    virtual ~Attachment() = default;
  };
  Attachment* appSecurityInfo() const { return appSecurityInfo_.get(); }
  void setAppSecurityInfo(std::unique_ptr<Attachment> info) { appSecurityInfo_ = std::move(info); }
  // The game's physics worlds (made on first use by the game library).
  Attachment* gamePhysics() const { return gamePhysics_.get(); }
  void setGamePhysics(std::unique_ptr<Attachment> physics) { gamePhysics_ = std::move(physics); }
  // The application as a worker's script sees it (the main core keeps the
  // runtime's registration and its file services' folder): its own id
  // ("" : the registered one); the application folder's native path the
  // platform recorded, which workers copy from their creator; the folder
  // the File class answers (nullopt: the file services'; a worker's own
  // folder, answered "" (none) unless its root movie runs in the
  // application sandbox); and a window of its own that is never shown
  // (null: the runtime's stage window).
  void setApplicationId(std::string id) { applicationId_ = std::move(id); }
  const std::string& applicationId() const { return applicationId_; }
  void recordApplicationDirectory(std::string nativePath) { applicationDirectoryText_ = std::move(nativePath); }
  const std::string& applicationDirectoryText() const { return applicationDirectoryText_; }
  void setOwnApplicationDirectory(std::optional<std::string> path) { ownApplicationDirectory_ = std::move(path); }
  std::optional<std::string> ownApplicationDirectory() const;
  void setOwnStageWindow(std::shared_ptr<NativeWindowCore> window) { ownStageWindow_ = std::move(window); }
  const std::shared_ptr<NativeWindowCore>& ownStageWindow() const { return ownStageWindow_; }
  // The descriptor XML object the platform's start-up parsed, which the
  // native application answers as its descriptor (null: none was handed
  // over; the registered text is parsed instead). Held counted here.
  void setApplicationDescriptorXml(ScriptObject* xml);
  ScriptObject* applicationDescriptorXml() const {
    return applicationDescriptor_.length() ? applicationDescriptor_.get(0) : nullptr;
  }
  // The network layer's connections of the NetConnection class (declared
  // by the API library, api/library/net/net_connection_host.h); null: every
  // connect fails.
  void setNetConnectionHost(NetConnectionHost* host) { netConnectionHost_ = host; }
  NetConnectionHost* netConnectionHost() const { return netConnectionHost_; }
  // The media layer's stream playback of the NetStream class
  // (api/library/net/net_stream_host.h); null: no stream opens.
  void setNetStreamHost(NetStreamHost* host) { netStreamHost_ = host; }
  NetStreamHost* netStreamHost() const { return netStreamHost_; }
  // The player's cameras (api/library/media/camera_host.h); none: the
  // Camera class finds no camera.
  void setCameraHost(CameraHost* host) { cameraHost_ = host; }
  CameraHost* cameraHost() const { return cameraHost_; }
  // The URL of the running code's security context ("" when none runs).
  std::string currentContentUrl();
  // The display object whose script object is being made for the
  // timeline (null while no placed object is under construction).
  CoreDisplayObject* nodeUnderConstruction() const { return nodeUnderConstruction_; }
  // The movie whose root's script object is being made, and (in `cls`) the
  // class it is made of; null while no root is under construction.
  LoadedMovie* rootUnderConstruction(ClassClosure** cls);
  // --- display objects made by script (script_blocks.cpp) ---------------------
  // The reserved character a Shape made by script stands on.
  static constexpr uint16_t kEmptyShapeCharacterId = 0xfff8;
  // That character in the dictionary of the movie whose code runs, defined
  // there with the player's empty shape data when missing. An entry under
  // the id that is no shape (a movie that defined the id itself) is invalid
  // data: the player aborts and InvalidQPVError 2136 names the caller's
  // URL. Null outside movie code.
  const CharacterDef* scriptMadeShapeCharacter(Toplevel* toplevel);
  // After a Shape's DisplayObject constructor: an object the timeline did
  // not place gets its core display object on that character (the display
  // host makes and binds it; without a host nothing is made).
  void bindScriptMadeShape(Toplevel* toplevel, ScriptObject* shape);
  void enqueueConstruction(CoreDisplayObject* node);
  void enqueueFrameScripts(CoreDisplayObject* node);
  // A display object a timeline placed, queued for its script object
  // while a display host can make one.
  void objectPlaced(TimelineThread& timeline, void* displayObject) override;
  // A display error the player raised against a display object outside
  // script (a refused button state): an ArgumentError of that number in
  // the object's toplevel, reported as uncaught; nothing for an object
  // without a script object.
  void displayErrorRaised(void* displayObject, int32_t errorNumber) override;
  // Builds at once what is queued for construction (the objects a frame
  // script just placed), in the order queued.
  void constructPlacedObjects();
  // "enterFrame" to every listener of the primordial core's stages.
  void broadcastEnterFrame();
  // The frame's queued work: constructions parents first, "frameConstructed",
  // frame scripts (each followed by what it placed), "exitFrame".
  void executeQueuedActions();
  uint32_t queuedConstructions() const { return rootQueue_.length() + constructionQueue_.length(); }

  // --- watchdog -------------------------------------------------------------
  void disarmScriptTimeout();
  // Answers whether this call paused it (false: it stood paused already).
  bool pauseScriptTimeout();
  void resumeScriptTimeout();
  // Holds the watchdog thread at its suspend point (the background).
  void holdWatchdog(bool on);
  bool hasWatchdogThread() const { return watchdog_ != nullptr; }
  std::shared_ptr<WatchdogBlock> watchdogBlock() const { return watchdogBlock_; }
  bool terminating() const { return terminating_; }

  // --- stack guard ------------------------------------------------------------
  // The guard's limit is `base` + 32768 (the stack grows downward).
  void setStackGuardBase(uintptr_t lowestUsable);
  uintptr_t stackGuardLimit() const { return guardLimit_; }
  int32_t pendingOverflows() const { return pendingOverflows_; }
  void checkStackAfterCatch(int32_t catchAction);

 private:
  [[noreturn]] void throwPlayerError(Toplevel* toplevel, uint32_t apiClass, int32_t number,
                                     bool uncatchable);
  void handleUncaughtScriptError(Exception* e, Toplevel* toplevel);
  [[noreturn]] void inconsistentStack(const char* what);
  int32_t now() const;
  void emitTraceLine(std::string_view line);
  // Whether the node's object is still to be made (marks its constructor
  // as run when it is).
  bool constructionDue(CoreDisplayObject* node);
  // Makes the object; a script error escapes to the caller's try frame.
  void constructUnguarded(CoreDisplayObject* node);
  void constructDisplayScriptObject(CoreDisplayObject* node);
  void constructQueued(PointerList<CoreDisplayObject>& queue);
  void checkConstructed(CoreDisplayObject* node);
  void runQueue(PointerList<CoreDisplayObject>& queue, bool frameScripts);
  // A movie's root (script_blocks.cpp): the class its object is made of
  // (the bound class, else for the root movie the toplevel's MovieClip: a
  // movie without a document class still has a main timeline with an
  // object of its own; null when neither applies), whether it is due, and
  // its construction in a try frame of its own (a script error reported).
  ClassClosure* rootConstructionClass(MovieScripts* m);
  bool rootConstructionDue(MovieScripts* m);
  void constructRootUnguarded(MovieScripts* m);
  void constructRoot(MovieScripts* m);
  // Builds the roots queued so far, each leaving the queue first.
  void constructQueuedRoots();
  // What is under construction for a construction's extent: a display
  // object or a movie root, never both (a constructor may build another).
  struct ConstructionMark {
    ConstructionMark(PlayerScriptCore& core, MovieScripts* root, CoreDisplayObject* node)
        : core(core),
          savedRoot(std::exchange(core.rootUnderConstruction_, root)),
          savedNode(std::exchange(core.nodeUnderConstruction_, node)),
          savedClaim(std::exchange(core.nodeClaimed_, false)) {}
    ~ConstructionMark() {
      core.rootUnderConstruction_ = savedRoot;
      core.nodeUnderConstruction_ = savedNode;
      core.nodeClaimed_ = savedClaim;
    }
    PlayerScriptCore& core;
    MovieScripts* savedRoot;
    CoreDisplayObject* savedNode;
    bool savedClaim;
  };
  void broadcastFramePhase(const char* type);
  [[noreturn]] void throwUncatchable();

  class ConsoleStream;

  CorePlayer* player_;
  std::unique_ptr<PlayerEvents> events_;
  std::unique_ptr<PlayerEventDelivery> eventDelivery_;
  bool updateAfterEvent_ = false;
  bool disableScript2Loading_ = false;
  CapabilityMembers capabilities_;
  bool redrawRegionsShown_ = false;
  uint32_t redrawRegionColor_ = 0xFFFF0000u;
  bool debuggerAttached_ = false;
  std::unique_ptr<ScriptDebugger> scriptDebugger_;
  std::unique_ptr<ScriptSampler> sampler_;
  bool primordial_ = false;
  // The seed of this core's Math generators, when the driver fixed one.
  bool randomSeeded_ = false;
  uint32_t randomSeed_ = 0;
  bool shuttingDown_ = false;
  bool terminating_ = false;
  bool queuedWorkSuspended_ = false;
  int32_t uncaughtErrorListeners_ = 0;
  UncaughtErrorDispatch uncaughtDispatch_;
  ImportRefusalDispatch importRefusalDispatch_ = nullptr;
  int32_t reportDepth_ = 0;
  int32_t guardDepth_ = 0;
  String* constantStrings_[kConstantStringCount] = {};
  std::unique_ptr<TypeEnv> apiTypeEnv_;
  // The process-wide converter of the player's globals (their charset
  // table), found on first use; the globals outlive the core.
  EncodingConverter* converter_ = nullptr;
  void* apiPool_ = nullptr;
  void* execution_ = nullptr;  // exec::ExecutionManager, owned
  Aggregate* group_ = nullptr;  // counted
  bool ownsGroup_ = false;
  std::unique_ptr<ConsoleStream> consoleStream_;
  std::unique_ptr<NativeDragManager> dragManager_;
  std::unique_ptr<ApplicationMenuSupport> applicationMenu_;
  std::function<void(std::string_view)> timeoutReport_;
  std::shared_ptr<WatchdogBlock> watchdogBlock_;
  std::unique_ptr<ScriptWatchdog> watchdog_;
  uintptr_t guardLimit_ = 0;
  int32_t overflowHandlerDepth_ = 0;
  int32_t pendingOverflows_ = 0;
  DisplayScriptHost* displayHost_ = nullptr;
  SharedObjectHost* sharedObjectHost_ = nullptr;
  ScriptFileServices* fileServices_ = nullptr;
  ScriptEncryptedStore* encryptedStore_ = nullptr;
  ScriptZipServices* zipServices_ = nullptr;
  ScriptSqlServices* sqlServices_ = nullptr;
  std::unique_ptr<Attachment> appSecurityInfo_;
  std::unique_ptr<Attachment> gamePhysics_;
  std::string applicationId_;
  std::string applicationDirectoryText_;
  std::optional<std::string> ownApplicationDirectory_;
  std::shared_ptr<NativeWindowCore> ownStageWindow_;
  NetConnectionHost* netConnectionHost_ = nullptr;
  NetStreamHost* netStreamHost_ = nullptr;
  CameraHost* cameraHost_ = nullptr;
  CoreDisplayObject* nodeUnderConstruction_ = nullptr;  // on the stack's frame only
  MovieScripts* rootUnderConstruction_ = nullptr;      // on the stack's frame only
  bool nodeClaimed_ = false;  // its object's constructor has run
  bool otherLevelsInUse_ = false;
  // Per movie, through its handle (native: no collected pointer).
  std::vector<std::pair<TimelineHandle*, MovieScriptFacts>> movieFacts_;
  int32_t playerToplevelIndex(Toplevel* toplevel) const;
  MovieScripts* movieScripts(LoadedMovie* movie, bool make);
  // The core's copy of a bound character's bytes (made on first use).
  ScriptObject* assetStoreFor(MovieScripts* m, size_t index, const CharacterDef* def, const uint8_t** data,
                              uint32_t* size);
  MovieScripts* movieScriptsOfContext(void* context);
  DomainEnv* movieDomainEnvOfContext(void* context);
  ClassClosure* findMovieClass(MovieScripts* m, const char* name, uint32_t length);
  void bindCharacterClass(MovieScripts* m, TimelineThread& timeline, uint16_t id, ClassClosure* cls);

  // In the core's block, which is a root over all of it.
  // Player toplevels: the toplevel, its API block environment and class
  // table at one index.
  PointerList<Toplevel> toplevels_;
  PointerList<AbcEnv> apiEnvs_;
  PointerList<LazyClassTable> apiTables_;
  // Per toplevel index: what is not collected (the host services, the
  // creation time, the registered movies' handles, counted).
  struct ToplevelServices {
    HostServices* services = nullptr;
    int32_t creationTime = 0;
    std::vector<TimelineHandle*> movies;
  };
  std::vector<ToplevelServices> toplevelServices_;
  // The API traits each toplevel asked for, at index * class count + number.
  PointerList<Traits> apiTraitsCache_;
  static constexpr uint32_t kEventTypeSlots = 16;
  CountedPointerList<String> eventTypeStrings_;  // slots chosen by the name's address
  const char* eventTypeKeys_[kEventTypeSlots] = {};  // the names of those slots
  // Live event sources and the index of the toplevel that listed each. The
  // list's references count: a source script no longer references is held
  // by this list alone, and an uncounted slot would let the zero-count
  // table free it while it is listed.
  CountedPointerList<ScriptObject> liveSources_;
  std::vector<int32_t> liveSourceOwners_;
  // SecurityDomain objects by their sandbox record (a native key), counted
  // for the same reason.
  CountedPointerList<ScriptObject> securityDomains_;
  WeakPointerList<ScriptObject> remoteNotifiers_;
  // The start-up's descriptor XML object (none or one).
  CountedPointerList<ScriptObject> applicationDescriptor_;
  std::vector<const void*> securityDomainKeys_;
  bool securityDomainCreation_ = false;
  // Per movie with script blocks, and the type environments of their domains.
  PointerList<MovieScripts> movieScripts_;
  // The code contexts of movies that have gone, while code of theirs lives
  // (a class they defined in a domain that stays): that code still runs
  // as theirs, in their domain and security context.
  WeakPointerList<PlayerCodeContext> retiredCodeContexts_;
  PlayerCodeContext* retiredCodeContext(void* context);
  // Domains chosen for movies whose first block has not come yet.
  PointerList<MovieDomainChoice> movieDomainChoices_;
  // The domains of the native extension packages' script movies, in load
  // order: each package's sits over the one before it and the root
  // movie's over the last, so application code finds every package class.
  PointerList<DomainEnv> extensionDomains_;
  std::vector<std::unique_ptr<TypeEnv>> movieTypeEnvs_;
  // Movie roots waiting for their script objects, in the order queued.
  PointerList<MovieScripts> rootQueue_;
  PointerList<CoreDisplayObject> constructionQueue_;
  PointerList<CoreDisplayObject> frameScriptQueue_;
  std::vector<std::shared_ptr<FrameStep>> frameSteps_;
};

// The AMF0 object encoding (encodings 0-2) as the AMF layer above gives it,
// once per process (code only). `read` answers the value read from the byte
// array's position; `write` appends the value at its position. Both raise
// their errors as script errors.
struct Amf0ObjectCodec {
  Atom (*read)(Toplevel* toplevel, ScriptObject* input) = nullptr;
  void (*write)(Toplevel* toplevel, ScriptObject* output, Atom value) = nullptr;
};
void registerAmf0ObjectCodec(const Amf0ObjectCodec* codec);

// The factory the player runtime installs: the primordial player's core
// with the builtin library.
ScriptCore* makePlayerScriptCore(Collector* collector, CorePlayer* player);

template <class F>
bool PlayerScriptCore::runGuarded(Toplevel* toplevel, F&& fn) {
  TimeoutGuard guard(this);
  TryFrame frame;
  frame.beginTry(this);
  frame.setCatchAction(TryFrame::kCatchAllHost);
  try {
    fn();
    frame.endTry();
    return true;
  } catch (const ScriptException& x) {
    frame.beginCatch();
    Exception* e = x.exception;
    // Uncatchable exceptions are dropped once unwound.
    if (!(e->flags() & Exception::kNotCatchableByScript)) reportScriptError(e, toplevel);
    setCurrentException(nullptr);
    frame.endTry();
    return false;
  }
}

}  // namespace tq
