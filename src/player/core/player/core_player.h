// CorePlayer: one movie player - the main player or a worker's. It owns its
// timelines and stage record, its message queue, its frame clock and its
// script core, and is entered only through the entry guard (entry_guard.h)
// on its own thread; other threads reach it only by posting messages.
//
// Lifetime: made only by createPlayer (player_host.h). A player asked to go
// while one of its entries is open (a shutdown from inside a message run)
// is deleted when the outermost entry closes, never under its own scopes.
// Liveness is asked by a serial number that is never reused.
//
// The operations of the platform's player are reached through
// PlatformPlayer; the stage is a recording stage (background colour and
// redraw count) unless a PlayerScreen is installed, which paints it. Mixer, network, media, camera, 3D,
// telemetry, debugger, sampler, timers, URL requests and action lists are
// absent seams: the frame step skips their work.
#pragma once

#include <atomic>
#include <exception>
#include <functional>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "player/core/player/player_shader_jobs.h"
#include "surface/image/pixel_buffer.h"
#include "gc/heap/memory_status.h"
#include "gc/lists/plain_lists.h"
#include "platform/port/port.h"
#include "platform/text/numeric_helpers.h"
#include "platform/threads/async_message_target.h"
#include "player/core/globals/player_registry.h"
#include "player/core/player/action_executor.h"
#include "player/core/player/player_time.h"
#include "player/core/player/bound_fields.h"
#include "player/core/player/broadcast_listeners.h"
#include "player/core/player/capabilities_record.h"
#include "player/core/player/frame_handler_list.h"
#include "player/core/player/net_monitor_registry.h"
#include "player/core/player/player_image_host.h"
#include "player/core/player/pointer_dispatch.h"
#include "player/core/player/script2_calls.h"
#include "player/core/player/script_events.h"
#include "player/core/player/timer_manager.h"
#include "player/core/player/url_requests.h"
#include "player/core/runtime/debugger_outlet.h"
#include "player/core/runtime/telemetry_span.h"
#include "player/core/runtime/stream_memory_source.h"
#include "player/movie/timeline/loaded_movie.h"
#include "script2/natives/sound_host_slot.h"
#include "script2/objects/runtime.h"

namespace tq {

class BitmapImage;
class LoadConsumer;
class MovieLoadConsumer;
class LoadedMovie;
class PlayerSound;
class MixerChannel;
class PlayerThreadList;
class ThreadRegistry;
class LoaderUrlRequestHandler;
class PlayerPolicyFetcher;
class PlayerSocketPolicyFetcher;
class PlayerPolicyLog;
class PolicyFileManager;
class PlayerSecurityHost;
class LoadStreamSource;
class FileSystem;
class ComponentCache;
class HostServices;
class PlayerNetService;
class LocalConnectionTransport;
class PlatformNetworkDelegate;
class ReachabilityWatcher;
class NetworkChangeRelay;
class ParsedUrl;
class PlayerMovieLoads;
class MovieLoadHost;
class UrlLoader;
class ClipMovieLoad;
class ExtensionPackages;

class AppRuntime;
class NativeWindowCore;
class HaltBridge;
class CallStackCore;
class Collector;
class CoreGlobals;
class PlatformPlayer;
class PlayerStateListener;
class PlayerWindowHost;
class ScratchSurface;
class ScriptCore;
class Script2SecurityAnswers;
class SettingsStore;
class PrivilegeQuery;
class ExternalCallAccessCheck;
class ExternalCallState;
class Script2GlobalList;
class Script2ClipTree;
class RuntimeSecurityConfiguration;
class SecurityContext;
class SecurityContextTable;
class ImportSource;
struct ImportCheck;
struct ImportWaiter;
template <class T>
class GCRoot;
template <class T>
class GCRootRC;

// The script core a player runs; the builtin library's factory replaces the
// plain one.
using ScriptCoreFactory = ScriptCore* (*)(Collector* collector, CorePlayer* player);
ScriptCore* makePlainScriptCore(Collector* collector, CorePlayer* player);

// The stage as far as it exists: a background colour with its priority and
// the redraws asked for.
struct StageRecord {
  uint32_t background = 0xffffffffu;
  int priority = 0;
  uint32_t redraws = 0;
};

// The screen of a player: the display list its timelines place into and the
// render pass that paints one frame per screen update. The stage layer above
// the player core implements it (player/display/player_stage); a player
// without one keeps the recording stage record only.
class PlayerScreen {
 public:
  virtual ~PlayerScreen() = default;
  virtual DisplayListOps* displayList() = 0;
  // One frame painted and presented.
  virtual void renderFrame() = 0;
  // The stage background the timelines set (0xAARRGGBB, the setter's priority).
  virtual void setBackground(uint32_t argb, int priority) = 0;
  // The content went (every level closed): the display list empties.
  virtual void clear() = 0;
  // Shows a timeline button's state (1 up, 2 over, 3 down, 4 out and
  // down: over) from its records; nothing for other objects, or when the
  // state is shown already and not forced.
  virtual void setButtonState(DisplayObjectRef button, int32_t state, bool force) {}
  // The button's sound for a tracking transition (its type), if it has one.
  virtual void playButtonSound(DisplayObjectRef button, int32_t transition) {}
  // The image of a movie's bitmap character (pixels decoded when first
  // locked), the one its bitmap fills draw; null for none.
  virtual BitmapImage* libraryBitmap(LoadedMovie* movie, uint16_t id) { return nullptr; }
  // The redraw-region outline (a diagnostic) on or off, in the colour
  // (0xAARRGGBB, alpha made opaque); a screen that draws none ignores it.
  virtual void setRedrawRegions(bool on, uint32_t argb) {}
  // The stage's cached render data go (cached images, built shape lists):
  // each is made again when next drawn.
  virtual void releaseRenderResources() {}
};

// A step the program adds to the closing of a player's content (stopAll):
// local shared objects write what changed since their last flush there.
class ContentCloseStep {
 public:
  virtual ~ContentCloseStep() = default;
  // Runs before the content's timelines go, on the player's thread.
  virtual void closingContent(CorePlayer& player, bool forQuit) = 0;
};

// The program's script-2 shared objects (kept above the player): a change
// below one's data that reached it (kind 19) makes it dirty.
class Script2SharedObjectChanges {
 public:
  virtual ~Script2SharedObjectChanges() = default;
  virtual void sharedObjectCoreChanged(script2::Script2Object* sharedObject) = 0;
  // Whether the shared object is a remote one (a deletion below its data
  // stores undefined, so that the server hears it).
  virtual bool sharedObjectIsRemote(script2::Script2Object*) { return false; }
};

class CorePlayer : public MessageTargetOwner,
                   public script2::Script2Host,
                   public TimelineHost,
                   public PixelLockOwner,
                   public RegisteredPlayer,
                   public MemoryStatusListener,
                   public TimerHost,
                   public Script2SoundHostSlot {
 public:
  static constexpr int32_t kDefaultScriptTimeoutMs = 15000;
  static constexpr int32_t kMaxScriptTimeoutMs = 60000;
  static constexpr int32_t kApiVersionAtStart = 82;

  ~CorePlayer() override;
  CorePlayer(const CorePlayer&) = delete;
  CorePlayer& operator=(const CorePlayer&) = delete;

  // --- links ---------------------------------------------------------------
  CoreGlobals* globals() const { return globals_; }
  Collector* collector() const { return collector_; }
  CorePlayer* rootPlayer() const { return root_; }
  PlatformPlayer* platform() const { return platform_; }
  ScriptCore* scriptCore() const { return scriptCore_; }
  CallStackCore* callStackCore() const;
  void setScriptCore(ScriptCore* core, bool owned);
  AppRuntime* runtime() const { return runtime_; }
  void setRuntime(AppRuntime* r) { runtime_ = r; }
  uint64_t serial() const { return serial_; }
  static bool isAlive(uint64_t serial);
  void* stackBase() const { return stackBase_; }
  std::thread::id thread() const { return thread_; }

  // --- movie loads (movie_requests.cpp) ----------------------------------------
  // A load through the URL loader whose data goes into the timeline of
  // `level`. A load into level 0 stops the content first; a load into a
  // level above 0 puts a new empty movie in that level (replacing the one
  // there) which the data play in, leaving level 0 alone. Levels from
  // kFirstReservedLevel need kLoadForcedLevel in `loadFlags`. Null when
  // refused (a negative or unforced reserved level, local files when the
  // configuration disables reading them, no clip tree for a level).
  static constexpr uint32_t kLoadForcedLevel = 0x20000000;
  UrlLoader* loadFile(const ParsedUrl& url, int32_t level, const void* context = nullptr, uint32_t loadFlags = 0,
                      const char* postData = nullptr, int32_t postLength = 0, const char* headerText = nullptr);
  UrlLoader* loadFileIntoLevel(const ParsedUrl& url, int32_t level, const void* context, uint32_t loadFlags,
                               const char* postData, int32_t postLength, const char* headerText);
  // The movie of level `level`. Level 0: the root movie; one with content
  // stops all playback first (a fresh empty root comes back) unless `keep`
  // or the player is already stopping. Above 0: with `keep` a level that
  // holds a movie keeps it as it is; otherwise (or with none there) a new
  // empty movie takes the level, drawn on the stage root, with its own
  // script object and "$version". Levels from kFirstReservedLevel only
  // when `force`. Null when refused (a negative level, no clip tree above
  // 0, no root).
  LoadedMovie* getOrCreateLevel(int32_t level, bool keep, bool force);
  // The player's side of a movie load (a script Loader's loads use it too).
  MovieLoadHost* movieLoadHost();
  // The root movie into level 0 (after the preloads).
  UrlLoader* loadMovie(const char* urlText, bool utf8 = true, const void* context = nullptr);
  // The library movies the configuration lists (PreloadQpv), read whole
  // from local trusted paths through the file system; once.
  void loadPreloadedMovies();
  void setFileSystem(FileSystem* files) { files_ = files; }
  // The player's two file-system objects: its own (its services, movie
  // loading, shared-object files) and the one of its script natives (file
  // and stream classes, database paths), tagged as made for the player's
  // thread. Both are the program's; null until set.
  FileSystem* getFileSystem() const { return files_; }
  FileSystem* getScriptFileSystem() const { return scriptFiles_; }
  // The signed components cache ("AssetCache" in the storage folder), made
  // on first use once the file system is set; null before.
  ComponentCache* componentCache();
  void setScriptFileSystem(FileSystem* files);
  // A fresh capabilities record: the fixed answers, the debugger flag and
  // the two switches of the configuration as they stand, and the output
  // window's density.
  CapabilitiesRecord capabilitiesRecord(int32_t screenDpi) const;
  // Replaces the kept server string with one built from a fresh record and
  // the platform's part; the string movies send to servers.
  const std::string& buildServerString(std::string_view platformPart, int32_t screenDpi);
  const std::string& serverString() const { return serverString_; }
  // What the platform layer knows of the device, asked on each capabilities
  // read (none set: no platform part, 72 dpi, no device members).
  void setPlatformCapabilities(std::function<PlatformCapabilities()> source) {
    platformCapabilities_ = std::move(source);
  }
  PlatformCapabilities platformCapabilities() const {
    return platformCapabilities_ ? platformCapabilities_() : PlatformCapabilities{};
  }
  // The script-2 capabilities object's members from a fresh record, the
  // rebuilt server string and the platform's members (a non-object does
  // nothing).
  void fillCapabilitiesObject(script2::Script2Object* capabilities);
  // A new global object's "System" with its "capabilities" object (the
  // defaults, then one query).
  void installScript2System(script2::Script2Object* global);
  // A new global object's contents: "ASnative" and "ASconstructor" (the
  // native function or constructor of a table and index), "Object" and
  // "Function" (class "Function"), "NaN", "Infinity", the "Date" class and
  // "System"; "_global" names the global while they are made; at the end
  // every member is hidden from enumeration.
  void installScript2Globals(script2::Script2Object* global);
  // The class name of a script-2 object: by its kind ("Button",
  // "TextField", "Array", the filters...; kinds without a class of their
  // own "Object"); a plain object that can be called is "Function";
  // otherwise the dotted path under which the current global object holds
  // its constructor (breadth first, each object once, a bounded search),
  // else "Object".
  std::string script2ClassName(script2::Script2Object* object);
  // The player's local settings (settings_store.h), made on first use.
  SettingsStore& settings();

  // The one trace path: every trace line of the player (script trace, the
  // script core's console, warnings and error reports) goes to the
  // embedding's sink, with "ErrorReportingEnable" or
  // "TraceOutputFileEnable" on to the console line (standard error, which
  // the trace log captures), to the telemetry session as ".trace" and to
  // the remote debugger. Each step stands alone; the line is passed whole.
  void traceOutput(std::string_view text);
  // A printf-formatted line, formatted whole (never cut to a fixed buffer).
  void traceFormatted(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // The embedding's sink (null: none); the script core's sink is this one.
  void setTraceSink(std::function<void(std::string_view)> sink) { traceSink_ = std::move(sink); }
  const std::function<void(std::string_view)>& traceSink() const { return traceSink_; }
  // The shared-objects step of stopAll (none: nothing is written there).
  void setSharedObjectCloseStep(ContentCloseStep* step) { sharedObjectClose_ = step; }
  // Who hears that a script-2 shared object's data changed (none: nobody).
  void setScript2SharedObjectChanges(Script2SharedObjectChanges* changes) { script2SharedChanges_ = changes; }
  Script2SharedObjectChanges* script2SharedObjectChanges() const { return script2SharedChanges_; }
  // Where every load's bytes come from (the platform's stream factory).
  void setStreamSource(LoadStreamSource* source);
  // Lines about failed loads and preloads ("Error #..."-style reports).
  void setLoadReport(std::function<void(const std::string&)> report) { loadReport_ = std::move(report); }
  void reportLoad(const std::string& line) const {
    if (loadReport_) loadReport_(line);
  }
  // A GPU failure (no usable format, lost storage, GL out of memory): the
  // flag is set once per player and the handler runs that once (by default
  // a log line on stderr). The flag is never cleared. The rebuild of
  // GPU-side caches is a no-op until the GPU renderer exists.
  void reportGpuFailure();
  bool gpuFailed() const { return gpuFailed_.load(); }
  void setGpuFailureHandler(std::function<void()> handler) { gpuFailureHandler_ = std::move(handler); }
  void rebuildGpuCaches() {}
  bool rootStarted() const { return rootStarted_; }
  // The root movie is ready: it plays from now, and the queued script work
  // of its first frame runs.
  void rootMovieStarted();
  // Around a frame step (DoPlay): the sounds it starts are held and, at
  // the end of the outermost step, released to start together.
  void holdSoundStarts(bool hold);
  // The started root's first frame was finished between frame steps: its
  // actions and queued script work run now (the document class is built
  // before the timeline moves on).
  void rootFirstFrameShown();
  // The preloaded library movies.
  size_t preloadedMovies() const { return preloaded_.size(); }
  LoadedMovie* preloadedMovie(size_t i) const;
  // The native extension packages registered with this player: null until
  // the first registration makes them (the symbol setting is the one given
  // then). They go with the player.
  ExtensionPackages* extensionPackages() const { return extensionPackages_.get(); }
  ExtensionPackages& makeExtensionPackages(bool hiddenSymbols);
  // A package's script movie, read whole by the caller, loaded as the
  // preloaded libraries are (its blocks run in the application's domain)
  // under `url` and marked as a package library; kept until the player
  // goes. False when the player cannot load it.
  bool loadExtensionLibraryMovie(const std::string& url, const std::vector<uint8_t>& bytes);
  size_t extensionLibraryMovies() const { return extensionLibraries_.size(); }
  // The runtime's security contexts and their configuration: each loaded
  // movie is bound to the context of its URL once its header is read (the
  // script layer hears of it); without them nothing is bound.
  // The table's access decisions are answered by this player while it
  // holds the table (data access from the network rules and the policy
  // files on record).
  void setSecurityContexts(SecurityContextTable* table, RuntimeSecurityConfiguration* configuration);
  RuntimeSecurityConfiguration* securityConfiguration() const { return securityConfiguration_; }
  SecurityContextTable* securityContexts() const { return securityContexts_; }
  // A worker's player: the root movie's context is chosen from the sandbox
  // kind of the worker's creator and the highest kind the worker may have
  // (its privilege limit), not from its URL alone.
  void limitRootSandbox(int32_t parentKind, int32_t limit) {
    rootParentKind_ = parentKind;
    rootSandboxLimit_ = limit;
  }
  // The loading layer's binding step (see MovieLoadHost::bindMovie).
  void bindLoadedMovie(LoadedMovie& movie, const ParsedUrl& url, int32_t sandboxKind, bool root, uint32_t loadFlags);
  // The context the root movie was bound to (null before its header).
  SecurityContext* rootSecurityContext() const;
  // The context of content without code of its own (a loaded image, a
  // movie that runs no script) at a URL: the one the player's table keeps
  // for it. Null without a table.
  SecurityContext* contentContextForUrl(const ParsedUrl& url, int32_t version);
  const ParsedUrl& rootUrlRecord() const;
  // The context a timeline's movie was bound to (null before its header,
  // or without a table), and the one a script-2 object belongs to: a
  // clip's is its movie's; other objects record none yet (null).
  SecurityContext* movieSecurityContext(const TimelineThread* t) const;
  SecurityContext* script2ObjectContext(script2::Script2Object* object) const;
  // The display list the timelines place into (null: nothing is placed).
  void setDisplayList(DisplayListOps* list) { displayList_ = list; }
  DisplayListOps* displayList() override { return screen_ ? screen_->displayList() : displayList_; }
  // The player's screen (owned from now; destroyed with the player, under
  // its collector). Its display list answers displayList().
  void setScreen(std::unique_ptr<PlayerScreen> screen);
  PlayerScreen* screen() const { return screen_.get(); }

  // --- content -------------------------------------------------------------
  LoadedMovie* rootTimeline() const;
  // A movie at hand into the root timeline, through the loader as every
  // movie (served as a small local file is); the load status (0 when it
  // loaded). `url` names the movie (its security context is that URL's);
  // null names it "app:/root.qpv".
  int16_t loadRootMovie(const uint8_t* data, size_t length, const char* url = nullptr);
  int getRootMovieVersion() const;
  const StageRecord& stage() const { return stage_; }
  // The main window's host (its stage is not built yet).
  PlayerWindowHost* windowHost() const;
  double framePeriod() const;
  int32_t apiVersion() const { return apiVersion_; }
  void lowerApiVersion(int32_t v) {
    if (v < apiVersion_) apiVersion_ = v;
  }
  void setDescriptorVersion(int32_t v) { descriptorVersion_ = v; }
  // The application descriptor's namespace number (0 before one was read).
  int32_t descriptorVersion() const { return descriptorVersion_; }
  // The application descriptor's depth-and-stencil answer: true only for
  // render mode "direct" with depthAndStencil exactly "true". A back buffer
  // must ask for depth and stencil exactly when it says so. Before any
  // descriptor was read (a bare movie) every request stands.
  void setDescriptorDepthAndStencil(bool answer) { depthAndStencil_ = answer ? 1 : 0; }
  bool depthAndStencilMatches(bool enableDepthAndStencil) const {
    return depthAndStencil_ < 0 || (depthAndStencil_ == 1) == enableDepthAndStencil;
  }
  // --- script time limit and entry nesting ---
  // The one limit a script run may take (ms): the configuration's override
  // ("ScriptStuckTimeout", used as given, even above 60 s) when there is
  // one; else what the movie's script-limits record set, at most 60000
  // (0 or less: the default); else the default (15000). Computed on first
  // use and kept.
  int32_t getScriptTimeLimit() const;
  // From a movie's script-limits record.
  void setScriptTimeLimit(int32_t ms);
  // The debugger's: the same without the 60000 ceiling; it holds until the
  // next movie record.
  void setScriptTimeLimitUnclamped(int32_t ms);
  virtual int32_t defaultScriptTimeLimit() const { return kDefaultScriptTimeoutMs; }
  // Every entry into script is bracketed by these (the outermost script
  // timeout guard calls them): depth 0 to 1 starts the script clock, 1 to
  // 0 stops it and adds the run's milliseconds to the script time.
  void enterScript();
  void leaveScript();
  int32_t scriptEntryDepth() const { return scriptEntryDepth_; }
  // Milliseconds spent in outermost script runs so far (the player clock).
  int64_t scriptTimeMs() const { return scriptTimeMs_; }
  // The networking the embedding allows (0 all, 1 internal, 2 none): every
  // URL check of the player's content and the script classes' own guards
  // read it.
  int32_t networkingMode() const { return networkingMode_; }
  void setNetworkingMode(int32_t mode) { networkingMode_ = mode; }
  // --- security queries (security_queries.cpp) ---
  // Opens a URL outside the player on the player's own behalf (the security
  // code's help page): a request in the root movie's context, user-initiated
  // when input is being handled or no script code runs, carried out by the
  // one navigation path (processNavigationRequest). True when opened.
  bool openUrl(const char* url, const char* window, const char* data, int32_t method, const char* headers);
  // The networking mode's name: "all", "internal" or "none".
  const char* getSandboxTypeName() const;
  // Whether script-2 code may touch the target by access kind: 2 always;
  // code of version 5 and older reaches a target in a movie of version 5
  // and older (or a null one) without a sandbox decision; kind 0 reaches a
  // movie's root timeline; everything else is the sandbox decision between
  // the current context and the target's (canAccessObject, reported).
  bool canScript2Access(script2::Script2Object* target, int32_t kind);
  // The root movie comes from a remote host below the maker's domain.
  bool isMakerSettingsHost() const;
  bool isDeviceFontEnumerationDisabled(const PrivilegeQuery* context) const;
  // The two full-screen permissions the embedding gives the player (both
  // on unless it says otherwise); the stage adapters take them when made.
  // Full screen is allowed when either is on.
  void setFullScreenPermissions(bool allowed, bool interactive) {
    fullScreenAllowed_ = allowed;
    interactiveFullScreenAllowed_ = interactive;
  }
  bool isFullScreenAllowed() const { return fullScreenAllowed_ || interactiveFullScreenAllowed_; }
  bool isInteractiveFullScreenAllowed() const { return interactiveFullScreenAllowed_; }
  // Bitmap limits by the governing movie version (bitmap_size_rule.h).
  bool isBitmapSizeAllowed(int32_t width, int32_t height) const;
  int32_t maxBitmapSide() const;
  int32_t maxBitmapSideFor(int32_t version) const;
  // The platform's text of a message id with each "%s" taken by the next
  // argument (control bytes of arguments as \xNN); empty when the platform
  // has none.
  std::string formatLocalizedMessage(int32_t id, const std::vector<std::string>& args) const;
  // A security message of level 0 (information), 2 (warning) or 3
  // (error): its level's prefix and text, to standard error (not level 0,
  // "ErrorReportingEnable" on), the policy-file log when asked, the
  // connected debugger (not level 0). Other levels write nothing.
  void logSecurityMessage(int32_t level, int32_t id, bool toPolicyLog, const std::vector<std::string>& args);
  // The System class's use-code-page setting: texts without a byte-order
  // mark are read in the system code page. One setting for both engines: it
  // is also script-2's answer (escape and unescape through the code page).
  bool useCodePage() override { return useCodePage_; }
  void setUseCodePage(bool on) { useCodePage_ = on; }
  // Observers of variables texts that carry a "clicktag" pair: each hears
  // the player and the whole text, in the order they were added (one added
  // or removed while they are told takes effect from the next text).
  class ClicktagObserver {
   public:
    virtual void clicktagVariables(CorePlayer& player, const char* text) = 0;

   protected:
    ~ClicktagObserver() = default;
  };
  void addClicktagObserver(ClicktagObserver* observer);
  void removeClicktagObserver(ClicktagObserver* observer);
  void clicktagVariables(const char* text) override;
  int32_t maxRecursion() const { return maxRecursion_; }

  // --- entry ---------------------------------------------------------------
  bool isBlockedForEntry() const;
  // Shuts the player down from a callback: marks shutdown done and deletes
  // the player once no entry of it is open any more.
  void shutdownInsideVm();
  void setClosedForEntry() { closedForEntry_.store(true); }
  bool shutdownDone() const { return shutdownDone_; }
  int32_t openEntries() const { return openEntries_; }
  // Guard bookkeeping (entry_guard.h).
  void enterGuard();
  // False when the player was deleted (the caller must not touch it).
  bool leaveGuard();

  // --- abort and quit ------------------------------------------------------
  void abort() { setAbortState(1); }
  // The same with what made the player abort, in a few words; the first
  // reason given is kept (what followed from it is no cause).
  void abort(const std::string& reason) {
    {
      std::lock_guard<std::mutex> hold(abortReasonLock_);
      if (abortReason_.empty() && abortState_.load() == 0) abortReason_ = reason;
    }
    abort();
  }
  // Empty when the abort gave none.
  std::string abortReason() const {
    std::lock_guard<std::mutex> hold(abortReasonLock_);
    return abortReason_;
  }
  void setAbortState(uint8_t state) { abortState_.store(state); }
  uint8_t abortState() const { return abortState_.load(); }
  bool checkAbortAndQuit();
  void setQuitDisabled(bool on) { quitDisabled_ = on; }
  // Stops all content and, unless the player is ending, leaves an empty
  // root movie; `forQuit` when called for the quit.
  void stopAll(bool forQuit);
  bool stopping() const { return stopping_; }
  // A player that stops playing: while it plays, the stage's cached render
  // data go, the globals recount the playing players, the playing mark is
  // cleared and every sound of the player stops (each timeline's streaming
  // sound, over a snapshot of the list, then the mixer's channels). The
  // frame statistics are reset either way.
  void finishPlaying();
  // The shared-objects step of a stop: what changed since each live
  // object's last flush is written (the close step, whose script errors
  // it reports unless the player is closing), except while the heap aborts
  // for lack of memory. `forQuit` when called for the quit.
  void flushSharedObjectsOnStop(bool forQuit);
  // Platform queries: this system opens native windows.
  virtual bool supportsNativeWindows() const { return true; }
  // Level 0 stops everything; another level's movie goes (an unknown level
  // is ignored).
  void closeLevel(int32_t level);
  bool quitSent() const { return quitSent_; }

  // --- message queue -------------------------------------------------------
  void serviceAsyncMessages(int32_t budgetMs);
  void processAsyncMessages(int32_t budgetMs);
  int32_t serviceBudgetMs() const;

  // --- frame driver --------------------------------------------------------
  void DoPlay(bool timeCheck = true);
  // One screen update of the frame step (the stage's dirty areas presented,
  // within the redraw interval); the platform asks one when the
  // application resigns.
  void updateScreen();
  void startPlaying();
  bool playing() const { return playing_; }
  int32_t framesCounted() const { return framesCounted_; }
  int32_t framesSkipped() const { return framesSkipped_; }
  int32_t frameDepth() const { return frameDepth_; }
  double nextFrameDue() const { return nextFrameDue_; }
  int32_t displayQuality() const { return displayQuality_; }
  void setDisplayQuality(int32_t q) { displayQuality_ = q; }
  void setQualityAdaptation(bool on) { qualityAdaptation_ = on; }
  int32_t qualityRedraws() const { return qualityRedraws_; }
  void requestThrottle(int32_t request, double targetRate) {
    throttleRequest_ = request;
    throttleTargetRate_ = targetRate;
  }
  int32_t throttleState() const { return throttleState_; }
  int32_t throttleEventsDispatched() const { return throttleEvents_; }
  void setRedrawSuppressed(bool on) { redrawSuppressed_ = on; }
  void logFrameStatistics();
  int32_t adaptiveRenderInterval() const { return adaptiveRenderInterval_; }

  // --- pause, background and visibility (player_state_listener.h) ----------
  enum StateBit : uint32_t { kOffscreen = 1, kInBackground = 2, kForcedPaused = 4 };
  uint32_t stateBits() const { return stateBits_; }
  void setStateBit(uint32_t bit, bool on) { stateBits_ = on ? (stateBits_ | bit) : (stateBits_ & ~bit); }
  bool isPaused() const override { return paused_; }
  bool throttled() const { return throttled_; }
  void pause();
  void resume();
  void throttle();
  void unthrottle();
  // The partial-visibility throttle: "throttle" at 4 frames a second and a
  // 250 ms frame timer until leaving restores the frame interval (and says
  // "resume" with the root movie's rate). Entering twice does nothing more.
  void enterThrottle();
  void leaveThrottle();
  bool frameThrottled() const { return frameThrottled_; }
  // Starts the frame timer at `intervalMs` (below 2: 1 ms): the frame
  // counter and both frame-clock stamps restart. True when a timer runs.
  bool startFrameTimer(int32_t intervalMs);
  int32_t runningPlatformTimers() const { return platformTimers_; }
  int32_t framesSinceTimerStart() const { return timerFrames_; }
  int32_t timerStartStamp() const { return timerStamps_[0]; }
  // Shows or hides the platform cursor; answers whether it was visible. A
  // hide while the platform defers cursor changes is only recorded.
  bool setCursorVisible(bool visible);
  bool cursorHidden() const { return cursorHidden_; }
  bool cursorRequestPending() const { return cursorRequestPending_; }
  void setCursorChangesDeferred(bool on) { cursorChangesDeferred_ = on; }
  // The object keyboard input was last aimed at, held weakly (null once
  // collected or cleared).
  void* keyboardTarget() const;
  void setKeyboardTarget(void* object);
  // Leaving the screen stops the streamed media (`setMediaPaused`), coming
  // back restarts what that stopped.
  void stopVideoPlayback() {
    ++videoStops_;
    setMediaPaused(true);
  }
  void restartVideoPlayback() {
    ++videoRestarts_;
    setMediaPaused(false);
  }
  // Pauses (true) or resumes every stream of the player's connections,
  // through the net service; a stream script paused stays paused.
  void setMediaPaused(bool paused);
  // Paused or sent away: the screen lets its cached render data go.
  void releaseDisplayResources();
  int32_t videoStops() const { return videoStops_; }
  int32_t videoRestarts() const { return videoRestarts_; }
  int32_t displayReleases() const { return displayReleases_; }
  bool throttleDespiteActivity() const { return throttleDespiteActivity_; }
  void setThrottleDespiteActivity(bool on) { throttleDespiteActivity_ = on; }
  bool keepRunning() const { return keepRunning_; }
  void setKeepRunning(bool on) { keepRunning_ = on; }
  int32_t fullRateCount() const override { return activity1_.load(); }
  int32_t soundCount() const override { return activity2_.load(); }
  uint64_t memoryKilobytesForOthers() const override { return memoryForOthers_.load(std::memory_order_relaxed); }
  // Refreshes that figure from this player's counters (its own thread,
  // once per processed frame and at each telemetry update).
  void publishMemoryFigure();
  // Bytes buffered by this player's net streams (their media tracks and
  // appended data), from the source the stream layer installs; 0 without.
  uint64_t netStreamBufferedBytes() const { return streamMemory_ ? streamMemory_->bufferedBytes() : 0; }
  void setStreamMemorySource(StreamMemorySource* source) { streamMemory_ = source; }
  void setActivityCounts(int32_t first, int32_t second) {
    activity1_.store(first);
    activity2_.store(second);
  }

  // --- activity counters and idle throttling (activity.cpp) -------------------
  // Video playback starting (true) or stopping: a positive count holds a
  // movie slower than 50 frames a second at a 20 ms frame timer.
  void changeFullRateRequests(bool increment);
  // A sound channel starting or stopping: the last one to stop lets a
  // player with a state bit set throttle for the background.
  void changeSoundActivity(bool on);
  // 1 on, 0 off, anything else nothing; only while the frame interval is
  // below 250 ms.
  void setIdleThrottle(int32_t mode);
  // Platform events 3-13 (others are ignored); `data` only for 9 and 13.
  void handlePlatformEvent(int32_t number, const void* data = nullptr);
  // 0 takes a render hold; anything else releases one (never below 0).
  void adjustRenderHold(int32_t flag);
  int32_t renderHolds() const { return renderHolds_; }
  int32_t framePeriodOverride() const { return framePeriodOverride_; }
  bool idleThrottled() const { return idleThrottled_; }
  bool backgroundThrottled() const { return backgroundThrottled_; }
  bool suspended() const { return suspended_; }
  // The frame timer's interval as last restarted (0 before the first).
  int32_t frameTimerIntervalMs() const { return frameTimerIntervalMs_; }
  void throttleForBackground();
  void unthrottleFromBackground();
  // --- activation and broadcast listener lists --------------------------------
  void addBroadcastListener(BroadcastList list, void* dispatcher);
  void removeBroadcastListener(BroadcastList list, void* dispatcher);
  // Appends every live dispatcher of the list to `out` (broadcasts run
  // over such a copy).
  void copyBroadcastListeners(BroadcastList list, PointerList<void>& out) const;
  // The activation operation: inside the entry guard, stores the state and
  // broadcasts "activate" or "deactivate" when the script core exists.
  // Nothing once the quit was sent.
  void setActive(bool active);
  // The root movie's frame rate as script sets it (0.01 to 1000 frames a
  // second, NaN the lowest); the frame timer follows unless a throttle or
  // an override holds it.
  void setRootFrameRate(double rate);
  bool active() const { return active_; }
  // The application's idle mode (NativeApplication.systemIdleMode): kept
  // here so the platform can apply it again.
  void setKeepAwake(bool on) { keepAwake_ = on; }
  bool keepAwake() const { return keepAwake_; }
  // The player clock (ms) of the last pointer or key event delivered to
  // script (the launch counts as one): user presence is measured from it.
  void noteUserInput() { lastUserInputMs_ = currentTime(); }
  int32_t lastUserInputMs() const { return lastUserInputMs_; }
  // Where player events go to script (null: nowhere).
  void setScriptBlockHandler(ScriptBlockHandler* h) { scriptBlocks_ = h; }
  ScriptBlockHandler* scriptBlockHandler() const { return scriptBlocks_; }
  void setEventDelivery(ScriptEventDelivery* d) { eventDelivery_ = d; }
  ScriptEventDelivery* eventDelivery() const { return eventDelivery_; }
  // Player events to a stage's script object along its display path
  // (stageRoot: the stage's root display object), each under its sampler
  // frame and telemetry span: a plain event of the type; "resize", then
  // (root movies above version 11) the stage's "render"; "render" to the
  // stage's render listeners; the FullScreenEvent "fullScreen" once the
  // platform changed the display state. Nothing without a script core.
  void dispatchStageEvent(void* stageRoot, const char* type);
  void onStageResize(void* stageRoot);
  void dispatchRenderEvent(void* stageRoot);
  void dispatchFullScreenEvent(void* stageRoot, bool fullScreen, bool interactive);
  // The script block of the movie that shows root content that is not a
  // movie (a stub naming the precompiled record that shows it), given by
  // the program that registers that record; empty: such content is a load
  // error.
  void setRootContentScript(std::vector<uint8_t> block) { rootContentScript_ = std::move(block); }
  const std::vector<uint8_t>& rootContentScript() const { return rootContentScript_; }
  // The application's stage window, whose size such content is shown at
  // (the runtime above hands it down; null: none yet).
  void setRootContentWindow(std::shared_ptr<NativeWindowCore> window) { rootContentWindow_ = std::move(window); }
  const std::shared_ptr<NativeWindowCore>& rootContentWindow() const { return rootContentWindow_; }
  // Event types 5-13 of the player's event entry, told to each lifecycle
  // listener in the order added. The constructor adds the globals'
  // PlayerStateListener (no duplicate check: one added twice hears each
  // event twice); the player's teardown takes it out again.
  void handlePlayerEvent(int type);
  void addLifecycleListener(PlayerStateListener* listener) { lifecycleListeners_->addPointer(listener); }
  PlainPointerList& lifecycleListeners() { return *lifecycleListeners_; }
  // The player's net monitors (null once the player is being destroyed).
  NetMonitorRegistry* netMonitorRegistry() const { return netMonitorRegistry_.get(); }
  // True from the start of the player's destruction.
  bool deleting() const { return deleting_; }
  // The movie name in log lines: the root URL after its last '/'.
  std::string movieName() const;
  void setRootUrl(const std::string& url) { rootUrl_ = url; }
  const std::string& rootUrl() const { return rootUrl_; }
  // The timer and event jitter of this player's movie, in microseconds:
  // the configured values, 0 where the configuration exempts the movie's
  // host. Read once the movie's URL is known and kept from then on (before
  // that the answer is not kept, so an early reader cannot fix the
  // exemption of a movie not yet named).
  struct JitterSettings {
    int32_t timerUs = 0;
    int32_t eventUs = 0;
  };
  const JitterSettings& jitterSettings();

  // --- close ---------------------------------------------------------------
  // Operation 48: idempotent.
  void close();
  bool closed() const { return closed_; }
  bool closing() const { return closing_; }

  // --- MessageTargetOwner --------------------------------------------------
  AsyncMessageTargetList& asyncTargetList() override;
  void enqueueMessage(NetworkASyncMessageImpl* message) override;
  void enqueueMessages(NetworkASyncMessageImpl* first, NetworkASyncMessageImpl* last) override;
  void deliverQueuedMessages() override { processAsyncMessages(INT32_MAX); }
  bool isStopping() const override { return closing_ || closed_; }
  int32_t clockMilliseconds() const override { return currentTime(); }
  int governingMovieVersion() const override { return getRootMovieVersion(); }

  // --- Script2Host (the player's own runtime: script2()) --------------------
  // The code movie's version while a MovieContextScope is active (the text
  // of undefined, the case of member names follow the running code), else
  // the root movie's. Names are interned by the root movie's rules alone.
  int movieVersion() override;
  int governingVersion() override { return getRootMovieVersion(); }
  // Script-2's security questions, answered from the security contexts once
  // the runtime gives the answers (until then: no script context, and every
  // object reachable, as before).
  // Without answers every access is granted (canAccessObject asks them).
  void setSecurityAnswers(Script2SecurityAnswers* answers) {
    securityAnswers_ = answers;
    setGrantsEveryAccess(answers == nullptr);
  }
  const script2::Script2Context* scriptContext() override;
  bool canAccessObject(script2::Script2Object* o) override;
  // A new script-2 object records the table's current context (its
  // creator's) and the script context beside it (the effective one).
  void currentSecurityContexts(GCTraceableObject** creator, GCTraceableObject** effective) override;
  int currentContextMovieVersion() override;
  // fn(arg) inside a scope of the context the object was made in.
  void runInContextOf(script2::Script2Object* o, void (*fn)(void*), void* arg) override;
  // Stores into and deletions from shared-object data go through its
  // change tracking (script2/objects/shared_tracking.h).
  bool deleteMemberTracked(script2::Script2Object* o, const script2::Script2Value& name) override;
  void memberStoredTracked(script2::Script2Object* o, const script2::Script2Value& name) override;
  void sharedObjectCoreChanged(script2::Script2Object* sharedObject) override;
  bool sharedObjectIsRemote(script2::Script2Object* sharedObject) override;
  void sharedObjectChanged(script2::Script2Object* o) override;
  // Through callScript2Function (the function given, self as this).
  bool callFunction(script2::Script2Object* fn, script2::Script2Object* self, uint32_t argc) override;
  script2::Script2Value boxPrimitive(const script2::Script2Value& v) override { return v; }
  // The runtime's warnings are printed only with the player's warning
  // output on ("ErrorReportingEnable"), then as a trace line (its final
  // line feed dropped): the embedding's sink, the console, the debugger.
  void reportWarning(const char* text) override;
  // The runtime's debugger notices go to the installed debugger (without
  // one they are dropped).
  void reportFault(int code) override {
    if (debugger_) debugger_->script2Fault(code);
  }
  void memberChanged(script2::Script2Object* o, script2::Script2String* name) override {
    if (debugger_) debugger_->script2MemberChanged(o, name);
  }
  void memberDeleted(script2::Script2Object* o, script2::Script2String* name) override {
    if (debugger_) debugger_->script2MemberDeleted(o, name);
  }
  void objectGone(script2::Script2Object* o) override {
    if (debugger_) debugger_->script2ObjectGone(o);
  }
  void objectCreated(script2::Script2Object* o) override {
    if (debugger_) debugger_->script2ObjectCreated(o);
  }
  void objectMembersChanged(script2::Script2Object* o) override {
    if (debugger_) debugger_->script2ObjectChanged(o);
  }
  // The clip tree and clip properties (script2_clip_tree.h): answered by the
  // installed tree, nothing without one. Not owned.
  // Taking the tree away also takes back what it lent (the Sound class's
  // host): the tree and the player may go in either order after this.
  void setClipTree(Script2ClipTree* tree) {
    clipTree_ = tree;
    if (!tree) setScript2SoundHost(nullptr);
  }
  Script2ClipTree* clipTree() const { return clipTree_; }
  // Once a frame, after the frame's scripts, the text fields bound to
  // variables take the values stored meanwhile; the text field layer
  // installs the pass and what else the player asks of its fields
  // (process-wide; the player core knows no field). Not owned.
  static void setBoundFieldHooks(BoundFieldHooks* hooks);
  void refreshBoundFields();
  // A text field below a renamed clip binds its variable again (nothing
  // without the text field layer's hooks).
  void rebindBoundField(CoreDisplayObject* field);
  // Text-field variables as script-2 sees them (bound_field_variables.cpp):
  // a store into a clip's member marks the fields bound to its variable
  // for the frame's pass, a deletion empties them; a read takes the text
  // of a field bound to it that holds no store it has not shown yet; a
  // box of a bound value answers the field's scroll and maxscroll (a
  // marked field takes its variable's value first).
  script2::Script2Value textFieldVariableChanged(script2::Script2Object* clip, script2::Script2String* name,
                                                 bool deleted) override;
  char* boundTextFieldText(script2::Script2Object* clip, script2::Script2String* name) override;
  bool boundTextField(script2::Script2Object* o) override;
  bool textFieldScroll(script2::Script2Object* o, bool maximum, double* out) override;
  void setTextFieldScroll(script2::Script2Object* o, int32_t scroll) override;
  // The text fields bound to script-2 variables, by variable path (made on
  // first use; it lives as long as the player).
  BoundFieldTable& boundFields();
  bool hasBoundFields() const { return boundFields_ && !boundFields_->empty(); }
  script2::Script2Object* scriptObjectOf(script2::Script2Timeline* t) override;
  int rootMovieVersionOf(script2::Script2Timeline* t) override;
  // A clip object's dotted target path ("_level0.a.b"; std::malloc'd),
  // null for an object that stands for no clip.
  char* targetPath(script2::Script2Object* clip) override;
  script2::Script2Node* nodeOfTimeline(script2::Script2Timeline* t) override;
  script2::Script2Timeline* timelineOfNode(script2::Script2Node* n) override;
  script2::Script2Object* scriptObjectOfNode(script2::Script2Node* n) override;
  script2::Script2Node* parentNode(script2::Script2Node* n) override;
  int nodeMovieVersion(script2::Script2Node* n) override;
  bool nodeLocksRoot(script2::Script2Node* n) override;
  script2::Script2Node* lookupBoundary(script2::Script2Node* n) override;
  script2::Script2Node* levelNode(int32_t level) override;
  bool getClipProperty(script2::Script2Timeline* t, int index, script2::Script2Value* out) override;
  void setClipProperty(script2::Script2Timeline* t, int index, const script2::Script2Value& v) override;
  script2::Script2Node* childNamed(script2::Script2Node* n, script2::Script2String* name, bool caseSensitive,
                                   bool forPath) override;
  bool childNamedAscii(script2::Script2Node* n, const char* text, uint32_t length,
                       bool caseSensitive, script2::Script2Node** found) override;
  script2::Script2Node* contextRoot() override;
  // The installed tree, which the forwards above reach for a node.
  script2::Script2TreeLookup* treeLookup() override;
  int32_t frameOfLabel(script2::Script2Timeline* t, const char* label) override;
  // The numeric clip properties by index, shared with the script-3 display
  // natives (0 without a tree); the setter ignores read-only indexes and
  // those above 18. setClipPropertyNumber drops NaN.
  double getClipPropertyNumber(script2::Script2Node* n, int index);
  void setDisplayPropertyByIndex(script2::Script2Node* n, int index, double value);
  void setClipPropertyNumber(script2::Script2Timeline* t, int index, double value);
  // The rendering quality the scripts set: level 0 low, 1 medium, 2 high,
  // 3 8x8, 4 16x16, with the best, auto and linear flags. A name (any case:
  // "LOW" .. "16X16LINEAR") selects a row; an unknown one changes nothing
  // (false). qualityName is null for a level outside 0..4.
  bool setQualityByName(const char* name);
  void setQuality(int32_t level, bool best, bool automatic, bool linear);
  const char* qualityName() const;
  int32_t qualityLevel() const { return qualityLevel_; }
  bool qualityBest() const { return qualityBest_; }
  bool qualityAuto() const { return qualityAuto_; }
  bool qualityLinear() const { return qualityLinear_; }
  // The scripts' sound buffer time in seconds.
  int32_t soundBufferTime() const { return soundBufferTime_; }
  void setSoundBufferTime(int32_t seconds) { soundBufferTime_ = seconds; }
  // The script-2 timeline of a player timeline (the same object, opaque to
  // the runtime).
  static script2::Script2Timeline* script2TimelineOf(TimelineThread* t) {
    return reinterpret_cast<script2::Script2Timeline*>(t);
  }

  // --- script-2 calls, frames and intervals (script2_calls.cpp) --------------
  script2::Script2Runtime& script2() const { return *script2_; }
  bool hasScript2() const { return script2_ != nullptr; }
  // The movie whose script-2 code runs now and the movie whose bytes hold
  // the running actions (null: none), and the running action's position
  // (-1: none); a MovieContextScope sets and restores them.
  LoadedMovie* codeMovie() const { return codeMovie_ ? codeMovie_->get() : nullptr; }
  LoadedMovie* actionMovie() const { return actionMovie_ ? actionMovie_->get() : nullptr; }
  int32_t actionPosition() const { return actionPosition_; }
  void setCodeMovie(LoadedMovie* movie);
  void setActionMovie(LoadedMovie* movie);
  void setActionPosition(int32_t position) { actionPosition_ = position; }
  // Set: no scope looks for the movie whose image holds its code's action
  // bytes (MovieContextScope::actionMovieOf answers none).
  void setNoActionMovieLookup(bool on) { noActionMovieLookup_ = on; }
  bool noActionMovieLookup() const { return noActionMovieLookup_; }
  // Scopes entered and not left yet; a scope changes it by one and names
  // the version answered before the change.
  int32_t codeScopeDepth() const { return codeScopeDepth_; }
  void adjustCodeScopeDepth(int32_t by, int versionBefore);
  // The pinned bit of the count word of every object value on the four
  // script-2 value stacks (the runtime's argument and call stacks, the
  // frames' registers and working values): set before each reap of the
  // zero-count table, cleared after it (the player's reap hook).
  void pinScript2Values();
  void unpinScript2Values();
  // Destroys every weak script-2 listener whose target or owner is the
  // object (the collector does the same for the objects it reclaims).
  void removeListenersOf(const void* object);
  // The user agent the player's own loads send.
  static const char* userAgent();
  // Calls a script-2 function with the top argc values of the runtime's
  // argument stack (first argument on top) and leaves exactly one result
  // there, except while the abort flag is set (then nothing is popped or
  // pushed). `function` given: called with `object` as this. Otherwise a
  // callee that is not a name calls `object`; a name is looked up on
  // `object` (inherited) or, without one, as a variable path relative to
  // `clip`. callKind 2 (event callbacks) applies the configured event
  // jitter first. True when a script-defined body was started (handed to
  // the executor; its result is undefined): callers then invalidate the
  // look-up caches.
  bool callScript2Function(script2::Script2Object* object, script2::Script2Timeline* clip,
                           const script2::Script2Value& callee, uint32_t argc, bool construct,
                           script2::Script2Object* function, uint32_t lookupFlags, int callKind);
  // Every named event the player raises on a script-2 object
  // ("onLoadStart", "onResize" and the others) goes through
  // broadcastToObject: the object's own "broadcastMessage" is called with
  // the event name (a name value) and the arguments, and the answer is
  // whether a listener handled it (the call returned true). With
  // `checkSandbox` while broadcasts are restricted, only objects of the
  // application sandbox hear anything. The call runs script, which may
  // remove the object or clips: callers keep nothing across it.
  bool broadcastToObject(script2::Script2Object* object, const script2::Script2Value& eventName,
                         const script2::Script2Value* args, uint32_t count, bool checkSandbox);
  bool broadcastEvent(script2::Script2Object* object, const char* eventName, const script2::Script2Value* args,
                      uint32_t count, bool checkSandbox);
  // Pushes one broadcast argument, screened without reporting anything: a
  // reference to a clip that is gone, and an object the current context
  // may not reach, arrive as null.
  void pushBroadcastArgument(const script2::Script2Value& v);
  // --- the hosting page and navigation (page_access.cpp) ---
  // The script-access mode (page_access.h; unset counts as "sameDomain"):
  // the host's, else the system configuration's "AllowScriptAccess"; and
  // the scripting switch. Both are set before content runs.
  void setScriptAccessMode(int32_t mode) { scriptAccessMode_ = mode; }
  int32_t scriptAccessMode() const;
  const char* scriptAccessModeName() const;
  void setScriptingDisabled(bool off) { scriptingDisabled_ = off; }
  // Whether content of context `c` may script the hosting page (lenient:
  // the rules for the calls that allow more). Refusals are answers; only
  // the page-table cases and a local movie without a page report.
  bool isScriptAccessAllowed(SecurityContext* c, bool lenient);
  // The hosting page's context: kPageUrlGiven with *context set, kNoHostPage,
  // or kPageUrlFailed.
  int32_t getPageUrlContext(SecurityContext** context, bool alternative);
  // Whether navigation to `url` (resolved against the movie) is open to
  // content of context `c`.
  bool isNavigationAllowed(const char* url, SecurityContext* c, bool userInitiated);
  // The folder behind "app:/" URLs (empty: none). A navigation to an
  // "app:/" URL opens the file of that folder outside the player.
  void setApplicationFolder(std::string folder) { applicationFolder_ = std::move(folder); }
  const std::string& applicationFolder() const { return applicationFolder_; }
  // The window a local movie's named target goes to: one generated name
  // per target (case ignored), kept for the player's life.
  std::string windowNameForTarget(const char* target);
  // Carries out a queued request that opens its URL outside the player
  // (navigateToURL and its kin), once its access check passed: print and
  // command URLs are ignored, script URLs and same-window targets need
  // script access to the hosting page, a local movie's named window is
  // replaced by its generated name, and the navigation prefixes of the
  // context's sandbox decide; only then does the platform open the URL
  // (header text kept only when it is simple). True when it was opened.
  // Refusals are traced for the debugger and end here.
  bool processNavigationRequest(PlayerUrlRequest& r, const std::string& url);
  // The one immediate check of a URL that content under `context` wants to
  // load, navigate to or send to (url_loading.cpp): the loader's own checks
  // of the URL for `holderKind` (".." segments, runtime URLs leaving their
  // folder, script URLs where the holder forbids them: verdict 0), then
  // checkUrlAccess (netbase/security/url_check.h) answered by this player: its
  // user action (when `userActionRequired`) and its networking mode.
  // `kind`: 1 data, 2-3 level and clip loads, 5 navigation. Verdict 1
  // allows; 0 also for a null URL or context; any other is the refusal the
  // caller raises (`throwSecurityViolation`). Refusals reach a listening
  // debugger; the check changes nothing in the context.
  int32_t checkUrlAccess(const char* url, SecurityContext* context, int32_t kind, bool userActionRequired = false,
                         int32_t holderKind = 0);
  // --- operations the clip natives, the stop path and the debugger share
  // (player_operations.cpp) ---
  // The player's answer to a default query: 0 here.
  virtual int32_t queryDefault() { return 0; }
  // A copy of a placed clip at an internal depth of its parent (through the
  // clip tree); null for a depth outside 0..2130706428, a movie's own root
  // clip, or without a tree.
  TimelineThread* duplicateClip(TimelineThread* clip, const std::string& name, int64_t depth,
                                GCTraceableObject* initObject);
  // A level's root clip unloads its level; any other clip is removed by
  // its parent.
  void removeClip(TimelineThread* clip);
  // Level 0 goes to the frame and stops; the look-up caches are dropped
  // (unless broadcasts are frozen) and the screen is drawn again.
  void debuggerGotoFrame(int32_t frame);
  void setBroadcastTimeFrozen(bool on) { broadcastTimeFrozen_ = on; }
  // Console messages 2 and 3 (with both URLs) and the detail message when
  // given (0: none), only while reporting is on and a debugger listens.
  void traceSecurityViolation(const char* requestingUrl, const char* targetUrl, int32_t detail);

  // --- the hosting container (external_calls.h) ---
  ExternalCallState& externalCalls();
  // Sends the helper functions to the container once (whatever the first
  // evaluation gives).
  void installExternalCallHelpers(SecurityContext* context, ExternalCallAccessCheck& check);
  // Nothing for empty text or a context the check refuses; the
  // evaluation runs with externalCallInProgress set.
  std::optional<std::string> evaluateInContainer(SecurityContext* context, const char* text,
                                                 ExternalCallAccessCheck& check);
  std::optional<std::string> callContainer(SecurityContext* context, const char* request,
                                           ExternalCallAccessCheck& check);
  std::optional<std::string> containerObjectId();
  bool isContainerAvailable();
  bool externalCallInProgress() const { return externalCallInProgress_; }
  // The _global object of the current security context (script2_globals.h),
  // made on demand with `create`; null without a context.
  script2::Script2Object* globalObject(bool create) override;
  // The script-2 date clock's jitter: the movie's (jitterSettings).
  int32_t timerJitter() override { return jitterSettings().timerUs; }
  // The class registry of the current security context: a map object from
  // linkage name (the content's case rule) to class, made with the
  // context's global; null without a context.
  script2::Script2Object* getClassRegistry();
  // Drops the linkage name's entry and, with a class, stores the class
  // under it. False only without a registry or a name.
  bool registerClass(const char* linkage, script2::Script2Object* cls);
  // The class registered for a linkage name in the current context, or null.
  script2::Script2Object* registeredClass(const char* linkage);
  // Object.registerClass: a function registers, undefined or null clears.
  bool registerSymbolClass(const char* symbol, const script2::Script2Value& cls) override;
  // The global objects made so far, one per security context (null: none yet).
  Script2GlobalList* script2Globals() const { return globals2_ ? globals2_->get() : nullptr; }
  // Broadcasts `method` to the listener object `objectName` (dotted names
  // followed member by member) of every context's _global, under that
  // context; true when a listener handled it. Notes the broadcast time
  // unless broadcasts are frozen.
  bool broadcastToGlobalObject(const char* objectName, const char* method, const script2::Script2Value* args,
                               uint32_t count, bool checkSandbox, bool restrictToStage);
  int32_t lastBroadcastTime() const { return lastBroadcastTime_; }
  // The settings store's restriction record is attached (only its presence
  // is read).
  void setBroadcastsRestricted(bool on) { broadcastsRestricted_ = on; }
  bool script2Aborted() const { return script2_->abortFlag; }
  uint16_t script2CallDepth() const { return script2CallDepth_; }
  uint16_t nativeCallDepth() const { return nativeCallDepth_; }
  // 256 for the main player, 175 for others; the script-limits tag sets it.
  uint16_t script2RecursionLimit() const { return script2RecursionLimit_; }
  // The activation frame chain: pushFrame links a frame as the head;
  // popFrame unlinks and deletes the head, returns its slots, and reaps
  // the zero-count table when the chain became empty (unless deferred).
  void pushFrame(ActivationFrame* frame);
  void popFrame() { popFrame(std::uncaught_exceptions() != 0); }
  // The same when the caller knows whether a C++ unwind is running.
  void popFrame(bool unwinding);
  // A frame for a call (previous: the chain head), reusing the kept one.
  ActivationFrame* newFrame(uint32_t valueSlots);
  ActivationFrame* frameChain() const;
  int32_t script2FrameDepth() const { return script2FrameDepth_; }
  void setReapDeferred(bool on) { reapDeferred_ = on; }
  uint64_t frameReaps() const { return frameReaps_; }
  // The next frame after `after` (null: from the head) acting for t.
  ActivationFrame* nextFrameOf(TimelineThread* t, ActivationFrame* after = nullptr) const;
  // Every frame acting for a dying timeline stops doing so; the count.
  int32_t forgetTimelineFrames(TimelineThread* t);
  script2::ValueStack& script2Registers() { return *script2Registers_; }
  script2::ValueStack& script2Values() { return *script2Values_; }
  // A hook that sees the activation of a script-defined body as it is
  // handed over (tests and the debugger's view); null: none.
  void setBodyObserver(std::function<void(ActivationFrame&)> observer) {
    bodyObserver_ = std::move(observer);
  }
  // The debugger halt: input is ignored and the script timeout clock is
  // paused while set (the script layer installs the pause).
  void setHalted(bool on);
  bool halted() const { return halted_.load(std::memory_order_acquire) != 0; }
  // The player's halted-player bridge (null once the player is closed).
  HaltBridge* haltBridge() const { return haltBridge_.get(); }
  // A plain resume through the bridge (or the flag cleared without one).
  void resumeHalted();
  // The debugger's stop: set while the debugger holds the player at a
  // stop (any thread may ask).
  void markDebuggerStop();
  bool stoppedByDebugger() const { return stoppedByDebugger_.load(std::memory_order_acquire); }
  // The embedding hears the stop begin (true) and end (false), on the
  // thread the debugger holds; set before the movie plays.
  void setDebuggerStopListener(std::function<void(bool)> listener) { debuggerStopListener_ = std::move(listener); }
  // Ends the stop: the flag cleared; a halted player resumes through the
  // bridge with the inverse of `answer` as the resume's answer.
  void continueFromDebuggerStop(bool answer);
  // Halts the calling thread for the debugger (key 0) through the bridge;
  // the halt's answer (false without a bridge or when it is ending).
  bool haltForDebugger();
  bool isHaltBridgeThread() const;
  // Requests code on other threads stores for the frame driver, which
  // carries them out on this player's thread and resumes the halts that
  // wait for them: a debugger connection request (key 1) and a message to
  // show (key 2).
  void requestDebuggerConnection();
  void postDebuggerMessage(std::string first, std::string second, bool flag);
  // Run by the frame driver; false while the bridge runs a step.
  bool serveHaltRequests();
  // While a thread other than the player's runs script-2 code for the
  // bridge, native recursion is bounded by that thread's stack.
  class Script2StackScope {
   public:
    Script2StackScope(CorePlayer& p, bool active);
    ~Script2StackScope();
    Script2StackScope(const Script2StackScope&) = delete;
    Script2StackScope& operator=(const Script2StackScope&) = delete;

   private:
    CorePlayer& p_;
    bool active_;
    uintptr_t saved_ = 0;
  };
  void setHaltClock(std::function<void(bool paused)> clock) { haltClock_ = std::move(clock); }
  // The halt bridge's player step: calls from other threads are deferred
  // while it runs (the bridge's seam).
  void setHaltStepRunning(bool on, std::thread::id bridge = {}) {
    haltStepRunning_ = on;
    haltBridgeThread_ = bridge;
  }
  void setDebuggerSessionActive(bool on) { debuggerSessionActive_ = on; }
  void deferTimer(PlayerTimer* timer);
  void cancelDeferredTimer(PlayerTimer* timer) override;
  // End of the halt step: runs (session active) or drops the held work,
  // then clears the halt.
  void runDeferredCalls();
  uint32_t deferredCallCount() const { return deferredCount_; }
  static constexpr uint32_t kMaxDeferredCalls = 2048;
  // The script-2 timer functions: selector 0 setInterval, 2 setTimeout, 1
  // clearInterval; the id made (or undefined).
  script2::Script2Value script2IntervalFunction(int selector, script2::Script2Value* args, int32_t argc);

  // --- imports (movie_imports.cpp) -------------------------------------------
  bool importAllowed(TimelineThread& timeline, const char* url) override;
  void startImport(TimelineThread& timeline, const char* url, bool withReferrer) override;
  LoadedMovie* importSourceMovie(const std::string& key) override;
  // A source's load ended: its tags run, then its waiting importers bind
  // and go on (`dispatching`: the importer inside whose tag this runs,
  // which goes on by itself).
  void importSourceEnded(ImportSource& source, LoadedMovie* dispatching);
  // An import's load is being started (its end is then taken up there).
  bool importStarting() const { return importStarting_ > 0; }
  // The sources loaded or loading (tests).
  size_t importSourceCount() const { return importSources_.size(); }

  // --- TimelineHost ----------------------------------------------------------
  Collector* timelineCollector() override { return collector_; }
  ObjectArray<TimelineThread>& timelines() override { return timelines_; }
  void abortPlayer() override { abort(); }
  void abortPlayerBecause(const std::string& reason) override { abort(reason); }
  // The clip's script-2 object is torn down and forgets the timeline.
  void timelineScriptPeerGone(RcObjectBase* peer) override;
  void timelineClipPlaced(TimelineThread& timeline) override;
  // Final: the timelines' dispatcher reads abortState_ itself (its abort word).
  bool isAborting() const final { return abortState_.load() != 0; }
  void setStageBackground(uint32_t argb, int priority) override;
  void setScriptLimits(int32_t maxRecursion, int32_t timeoutMs) override;
  LoadedMovie* rootMovie() override { return rootTimeline(); }
  // Telemetry: the diagnostics layer installs the outlet when the settings
  // name a profiler; the player services it once per play step and shuts it
  // down before its message targets end.
  void setTelemetry(std::unique_ptr<PlayerTelemetryOutlet> outlet);
  PlayerTelemetryOutlet* telemetry() const { return telemetry_.get(); }
  PlayerTelemetryOutlet* timerTelemetry() override { return telemetry_.get(); }
  void shutdownTelemetry();
  // The remote debugger: installed by the diagnostics layer when the player
  // debugs; the play step services it and it is shut down before the
  // player closes.
  void setDebugger(std::unique_ptr<PlayerDebuggerOutlet> outlet);
  PlayerDebuggerOutlet* debugger() const { return debugger_.get(); }
  void shutdownDebugger();
  bool debuggerAllowed() override { return debugger_ != nullptr; }
  void debugIdentity(LoadedMovie& movie, const uint8_t* identity) override {
    if (debugger_ && identity) debugger_->movieIdentity(movie, identity);
  }
  void debugFileWanted(LoadedMovie& movie) override {
    if (debugger_) debugger_->debugFileWanted(movie);
  }
  void debuggerPassword(const char* text, uint32_t length) override {
    if (debugger_) debugger_->moviePassword(std::string(text, length));
  }
  bool telemetryActive() override { return telemetry_ && telemetry_->active(); }
  void telemetryMetric(const char* name, int64_t value) override {
    if (telemetry_) telemetry_->metric(name, value);
  }
  void telemetryTextMetric(const char* name, const char* text) override {
    if (telemetry_) telemetry_->textMetric(name, text);
  }
  uint64_t telemetrySpanOpen() override {
    if (!telemetry_) return 0;
    ++telemetry_->spanDepth;
    return telemetry_->now();
  }
  void telemetrySpanClose(const char* name, uint64_t start) override {
    if (!telemetry_) return;
    telemetry_->span(name, start, false);
    if (telemetry_->spanDepth > 0) --telemetry_->spanDepth;
  }
  void telemetryPassword(const uint8_t* digest) override {
    if (telemetry_) telemetry_->enableTag(digest);
  }
  void inSamplerFrame(const char* label, void (*body)(void*), void* context) override;
  // The image layer (above the player) installs its shared JPEG tables;
  // without a factory movies keep none.
  using JpegTablesFactory = std::unique_ptr<MovieJpegTables> (*)(CorePlayer& player);
  void setJpegTablesFactory(JpegTablesFactory factory) { jpegTablesFactory_ = factory; }
  std::unique_ptr<MovieJpegTables> makeJpegTables() override {
    return jpegTablesFactory_ ? jpegTablesFactory_(*this) : nullptr;
  }
  ActionList* actionList(ActionListKind kind) override;
  // Script blocks go to the script layer's handler when one is set.
  bool scriptBlocksEnabled(TimelineThread& t) override {
    return scriptBlocks_ && scriptBlocks_->scriptBlocksEnabled(t);
  }
  void loadScriptBlock(TimelineThread& t, const uint8_t* data, uint32_t length, bool queue) override {
    if (scriptBlocks_) scriptBlocks_->loadScriptBlock(t, data, length, queue);
  }
  void uncompiledScriptBlock(TimelineThread& t) override {
    if (scriptBlocks_) scriptBlocks_->uncompiledScriptBlock(t);
  }
  void runQueuedScripts(TimelineThread& t) override {
    if (scriptBlocks_) scriptBlocks_->runQueuedScripts(t);
  }
  bool bindSymbolClass(TimelineThread& t, uint16_t id, const char* name, uint32_t length) override {
    return !scriptBlocks_ || scriptBlocks_->bindSymbolClass(t, id, name, length);
  }
  void completeSymbolBindings(TimelineThread& t) override {
    if (scriptBlocks_) scriptBlocks_->completeSymbolBindings(t);
  }
  void frameShown(TimelineThread& t) override {
    if (scriptBlocks_) scriptBlocks_->frameShown(t);
  }
  void timelineObjectPlaced(TimelineThread& t, void* displayObject) override {
    if (scriptBlocks_) scriptBlocks_->objectPlaced(t, displayObject);
  }
  void sceneAndLabelData(TimelineThread& t, const uint8_t* data, uint32_t length) override {
    if (scriptBlocks_) scriptBlocks_->sceneAndLabelData(t, data, length);
  }

  // Delivers a clip event to every timeline, the last registered first;
  // with runNow, a frame step runs at once when something was queued. The
  // key code is the key-press event's. While raw input is restricted to
  // application content, the mouse and key events (0x8 to 0x80) skip the
  // timelines without a script scope or outside the application sandbox.
  bool broadcastClipEvent(uint32_t event, bool runNow, uint8_t keyCode = 0);
  void setRawInputRestricted(bool on) { rawInputRestricted_ = on; }

  // --- queued actions (action_delivery.cpp) -----------------------------------
  // Empties the lists in the frame's order: initialisation, construction,
  // actions (the deferred records are already in front of those); records
  // appended meanwhile go in the same pass; neutralised ones are skipped.
  // Each record goes to the executor. Returns the records delivered.
  uint32_t runActionLists();
  // Hands a run to the executor with the current movie context filled in
  // (the caller has entered the run's MovieContextScope).
  void handOverRun(ActionRun& run);
  // The construct event of a new clip, at once: queued on a list of its own
  // and delivered before anything else; true when something was queued.
  bool deliverConstructEvent(TimelineThread& timeline);
  // Every queued record of the timeline is neutralised in place.
  void dropTimelineActions(TimelineThread& timeline);
  // The same, then the timeline leaves the player's array.
  void forgetTimeline(TimelineThread& timeline);
  // "_level0" for a level's root, then the dotted path of its clip.
  std::string targetPathOf(TimelineThread& timeline);
  // The stage's focus object for key events (null: none has the focus).
  void setKeyFocus(DisplayObjectRef object) { keyFocus_ = object; }
  const void* scriptScopeOf(TimelineThread& timeline) override;
  // The handlers of the timeline's script object and its prototypes (none
  // before script made the object).
  uint32_t scriptEventMask(TimelineThread& timeline) override;
  bool keyFocusAllows(TimelineThread& timeline) override;
  // The clip's initialisation object, when still alive, copied in member by
  // member in their order: hidden members skipped, a built-in property's
  // name set through the clip tree's property store, any other name set on
  // the clip's script object (none without a tree); then it is forgotten.
  void applyInitObject(TimelineThread& timeline) override;

  // Where queued action records and script-defined function bodies are
  // handed over (recorded, never run: see action_executor.h).
  ActionExecutor& actionExecutor() { return actionRecorder_; }
  RecordingActionExecutor& actionRecorder() { return actionRecorder_; }

  // --- PixelLockOwner --------------------------------------------------------
  SpinLock& pixelLock() override { return pixelLock_; }

  // --- MemoryStatusListener (any thread) -----------------------------------
  // A free-memory request records a purge of the image memory for the next
  // frame (the heap may be asking from inside a decode).
  void memoryStatusChange(MemoryStatus previous, MemoryStatus next) override;

  // --- image memory (player_image_host.h) ------------------------------------
  // The decoding host of this player's bitmaps and the tracker of their
  // memory, ticked once per processed frame.
  PlayerImageHost& imageHost() { return imageHost_; }
  ResourceTracker& resourceTracker() { return imageHost_.tracker(); }
  // The kept scratch drawing surface (scratch_surface.h): null while it is
  // out, for an empty rectangle, or when the output makes none.
  PixelBuffer* acquireScratchSurface(PlayerWindowHost* output, const SRECT& rect, int32_t format);
  void releaseScratchSurface();
  // The platform's memory warning (player thread): everything purgeable of
  // the image memory goes now. Returns the bytes freed.
  int64_t memoryWarning() { return imageHost_.memoryWarning(true); }
  bool memoryRestored() const { return memoryRestored_.load(); }

  // Operation 140: the player clock.
  int32_t currentTime() const;

  // --- pointer input ------------------------------------------------------------
  // The display list's side of pointer dispatch; without one, pointer
  // actions dispatch nothing.
  void setPointerScene(PointerScene* scene);
  PointerDispatcher* pointer() const { return pointer_.get(); }
  // One pointer action of a window (inside the window layer's entry); a
  // paused player takes none.
  bool mouseEvent(void* stage, PointerKind kind, int32_t x, int32_t y, int32_t clickCount,
                  bool* pressResult = nullptr);
  // One touch record and one gesture step of a window (inside its entry);
  // a paused player takes none. `result` as in PointerDispatcher.
  bool touchEvent(void* stage, const TouchEventData& touch, bool* result = nullptr);
  // Whether a user's press, release, click, touch or key is being
  // dispatched: what script asks for meanwhile counts as the user's own
  // request (navigation, dialogs, downloads). Input paths hold a scope.
  bool handlingUserEvent() const { return userEventDepth_ > 0; }
  // Application or privileged content, or a user's input being handled
  // (url_loading.cpp: the same answer the URL checks use).
  bool isUserInitiatedOrPrivileged(const SecurityContext* context) const;
  // Script-2's update-after-event request: set by script, taken (cleared)
  // by the input dispatch, which then has the screen redrawn.
  void requestUpdateAfterEvent() { updateAfterEvent_ = 1; }
  bool takeUpdateAfterEvent() {
    const bool was = updateAfterEvent_ != 0;
    updateAfterEvent_ = 0;
    return was;
  }
  // How the native now running was called from the player: 0 not through
  // callScript2Function, 2 as an event callback, 1 otherwise (the current
  // script context's call kind).
  uint8_t script2CallKind() const { return script2CallKind_; }
  class UserEventScope {
   public:
    explicit UserEventScope(CorePlayer& p) : p_(p) { ++p_.userEventDepth_; }
    ~UserEventScope() { --p_.userEventDepth_; }
    UserEventScope(const UserEventScope&) = delete;
    UserEventScope& operator=(const UserEventScope&) = delete;

   private:
    CorePlayer& p_;
  };
  // Whether a "paste" command event is being dispatched: the one time
  // content outside the application sandbox may read the general
  // clipboard. The key-command path holds a scope around the dispatch.
  bool pasteReadWindowOpen() const { return pasteDispatchDepth_ > 0; }
  class PasteReadScope {
   public:
    explicit PasteReadScope(CorePlayer& p) : p_(p) { ++p_.pasteDispatchDepth_; }
    ~PasteReadScope() { --p_.pasteDispatchDepth_; }
    PasteReadScope(const PasteReadScope&) = delete;
    PasteReadScope& operator=(const PasteReadScope&) = delete;

   private:
    CorePlayer& p_;
  };
  bool gestureEvent(void* stage, const GestureEventRecord& gesture, bool* result = nullptr);
  // The frame step's re-test: roll-over follows objects that move under a
  // pointer that does not. The pointer counts as present from its first
  // action until it leaves the window (a finger only while it is down).
  void retestPointer();
  // -1 while no pointer is present, then 0 (up) or 1 (down).
  int32_t pointerButtonState() const { return pointerButtons_; }
  // No pointer is over the stage (a movie of version 5 or lower whose
  // pointer left the frame).
  void forgetPointer() { pointerButtons_ = -1; }
  // The touch and gesture listeners of the player's dispatchers.
  PointerListenerCounts& pointerListeners() { return pointerListeners_; }
  // A timeline button's shown state, through the screen.
  void playButtonSound(DisplayObjectRef button, int32_t transition) {
    if (screen_) screen_->playButtonSound(button, transition);
  }
  void setButtonState(DisplayObjectRef button, int32_t state, bool force) {
    if (screen_) screen_->setButtonState(button, state, force);
  }

  // --- multitouch settings (the platform player may answer for them) -------
  // Input modes: 0 none, 1 touch points, 2 gestures. Touches reach the
  // display list only in mode 1, gestures only in mode 2.
  uint8_t inputMode() const { return inputMode_; }
  // Whether the platform turns the primary touch into mouse actions.
  bool mapTouchToMouse() const { return mapTouchToMouse_; }
  void setMapTouchToMouse(bool on) { mapTouchToMouse_ = on; }
  // With a touch screen: the current mode's bits; else 0.
  virtual uint32_t getSupportedInputModes();
  // False (mode kept) when refused: without a touch screen only 0 or a
  // mode sharing a bit with the supported ones is taken.
  virtual bool setInputMode(uint8_t mode);
  // The default gesture names when the window supports gestures.
  virtual void buildSupportedGestures();
  // A copy of the names; empty when there are none.
  std::vector<std::string> getSupportedGestures();
  void setSupportedGestures(const std::vector<std::string>* names);
  // 5 with a touch screen, else 0.
  virtual int32_t getMaxTouchPoints();

  // --- URL requests --------------------------------------------------------
  // A finished load waiting for the frame step to hand it to its owner
  // (the script's stream hears "complete" there, after the frame's
  // scripts). It holds what it delivers through its own roots.
  class UrlResponse {
   public:
    virtual ~UrlResponse() = default;
    // The URL the load was made for (the profiler's ".network.requesturl").
    virtual std::string url() const = 0;
    // The owner still waits for this response (it was not closed or
    // restarted meanwhile).
    virtual bool wanted() const = 0;
    virtual void deliver() = 0;
  };
  // Keeps the response for the next processed frame; a closing player
  // drops it at once.
  void queueUrlResponse(std::unique_ptr<UrlResponse> r);
  // Delivers the responses queued before the call, oldest first (the ones
  // their deliveries queue wait for the next frame); discard drops them.
  void processUrlResponses(bool discard);
  size_t pendingUrlResponses() const { return urlResponses_.size(); }
  // A script load waiting to be opened: script code's load call only
  // queues it, and the frame step opens the queued ones in order after the
  // frame's scripts and requests, so a load never starts (nor tells its
  // "open") inside the script that asked for it. It holds its owner
  // through its own roots.
  class QueuedLoad {
   public:
    virtual ~QueuedLoad() = default;
    // The owner still wants this load opened (not closed or reloaded).
    virtual bool wanted() const = 0;
    virtual void open() = 0;
  };
  // Appends the load to the queue; a closing or closed player takes
  // nothing (false: the caller ends the load).
  bool newSecurityDomainRecord(std::unique_ptr<QueuedLoad> load);
  // Opens the loads queued before the call, oldest first (the ones their
  // openings queue wait for the next frame); discard drops them.
  void openQueuedLoads(bool discard);
  size_t pendingQueuedLoads() const { return queuedLoads_.size(); }
  // False (dropped) for a URL of 8192 or more characters.
  bool queueUrlRequest(std::unique_ptr<PlayerUrlRequest> r) { return urlRequests_.queue(std::move(r)); }
  // The queue's admission questions. A request whose context may not read
  // local files and whose URL resolves to a file URL is not queued.
  bool refusesQueuedLocalRead(const PlayerUrlRequest& r) const;
  // A window name that is a clip path or level of the player ("_level0",
  // "/a/b", "_root.c") names a target, not a browser window.
  bool namesExistingTarget(const std::string& window) const;
  // The target text a script-2 load or URL call sends, from the text it
  // was given (null: none) and the clip it runs on (null: none), or
  // nullopt for no target. A level name comes back as written; "/" as
  // "_level0" (or "_levelN" when the base's level root is a level above
  // 0); any other path as the resolved clip's path in slash notation
  // ("/a/b", "_level3/a"). Answers that name a level clear bit 0x40 of
  // *flags; clip paths keep it. "/" from a clip that locks its root
  // (version 8 and later) names the locked root, not level 0. A text that
  // names no clip gives nullopt; so does a null text, which clears 0x40
  // when a clip is given.
  std::optional<std::string> resolveLoadTarget(const char* text, TimelineThread* clip, int32_t* flags);
  // Where a script-2 load goes: a level number, or a target path from the
  // root of the requester's context.
  struct LoadTarget {
    enum Kind : uint8_t { kNone, kLevel, kPath } kind = kNone;
    double level = 0;
    std::string path;
  };
  // Starts the request's load into its target (script2_loads.cpp) and
  // answers the loader, or null when nothing starts: a load into level 0
  // while an external call is evaluated (flags up to 64), a URL of 4095
  // bytes or more, a path that names no clip, or an empty URL (which only
  // unloads the target). A path's clip is removed first unless the load
  // keeps it (flag 0x80, a data load); a movie load into a clip that is no
  // level's root puts a new movie in its place, which the loaded data
  // plays in, and so does a movie load into a level above 0 (a new level
  // replaces the old one; levels from kFirstReservedLevel are refused)
  // (its "_bytesTotal" is set when the length is known; a clip
  // loader's record hears the load's start, progress, completion or error
  // with that clip first). Every null answer but the first two
  // drops the request's loader record. A frozen clip is not removed either.
  // A relative URL resolves against the requester's movie (the request's
  // context, else the root's); the load acts in `loadContext` (null: the
  // request's context). The URL request list's loads that name a target
  // come here.
  UrlLoader* loadIntoTarget(PlayerUrlRequest& r, const LoadTarget& target, const void* loadContext = nullptr);
  // The target a request names: a "_level" path is a level number, any
  // other text a clip path; none without a target.
  static LoadTarget loadTargetOf(const PlayerUrlRequest& r);
  // What script hears of a refused request: a variables or XML object's
  // "onData" with one undefined argument, else the clip loader's listeners
  // "onLoadError" with the target clip (undefined when it names none),
  // "IllegalRequest" and 0, and the loader record goes.
  void reportRefusedLoad(PlayerUrlRequest& r);
  // The consumer of a variables or XML load into a script-2 object: the
  // bytes gathered, then the object's "_bytesLoaded" and "_bytesTotal" set
  // and its "onData" called with the text (undefined when the load
  // failed). Null for any other request.
  LoadConsumer* makeDataLoadConsumer(PlayerUrlRequest& r);
  void deliverDataLoad(script2::Script2Object* object, const std::string& data, bool success);
  // A variables load into a clip or a level (flag 0x80 with a target and no
  // data object): the text's pairs become members of the target's script
  // object as found when the load ends.
  void deliverTimelineVariables(const LoadTarget& target, const std::string& data, int version);
  // A streamed sound's load: the request (the sound object receives the
  // data) is processed at once rather than at the next frame, in
  // `context`; a refused URL starts nothing.
  // `consumer`, when given, takes the data (a sound file's movie load,
  // `newSoundFileMovie`).
  void loadSoundFile(const std::string& url, script2::Script2Object* sound, int32_t flags,
                     SecurityContext* context, LoadConsumer* consumer = nullptr);
  // A sound file's timeline: a movie of its own, on no stage, that runs its
  // tags as a streaming sound's library does, built from MP3 data by
  // `*consumer` (load flags 0x1000 an event sound, 0x800 streaming).
  LoadedMovie* newSoundFileMovie(uint32_t loadFlags, MovieLoadConsumer** consumer);
  static constexpr size_t kMaxTargetLoadUrl = 4094;
  // Levels from here up are reserved: script loads never make them.
  static constexpr int32_t kFirstReservedLevel = 0x7EFFFFFD;
  // Movie loads into clips still running or not yet reaped.
  size_t clipMovieLoads() const { return clipLoads_.size(); }
  // The clip loads that completed since the last call tell their
  // listeners "onLoadInit" with the clip (the frame step runs it once the
  // frame's actions ran; the clip's movie then has its first frame).
  void runLoadInits();
  // The security contexts held for movies other than the root.
  size_t heldMovieContexts() const { return preloadedContexts_.size(); }
  const UrlRequestList& urlRequests() const { return urlRequests_; }
  // The layers above that run, check and start requests; without one,
  // requests are dropped. The player installs its own (`urlLoading`),
  // which starts loads on the URL loader; another handler replaces it, and
  // null puts it back.
  void setUrlRequestHandler(UrlRequestHandler* h);
  LoaderUrlRequestHandler* urlLoading() const { return urlLoading_.get(); }
  // The policy files of the servers the content reached, and the network
  // access checks waiting for them; served once per processed frame.
  PolicyFileManager* policyFiles() const { return policyFiles_.get(); }
  void processUrlRequests(bool discard);
  // The network connections' frame service and shutdown (not owned; null:
  // none). Set and cleared on the player thread.
  void setNetService(PlayerNetService* service) { netService_ = service; }
  PlayerNetService* netService() const { return netService_; }
  // The local connection transport of a mode (per user or global), null
  // until one is installed; the player owns it.
  LocalConnectionTransport* localConnectionTransport(bool perUser) const {
    return localConnections_[perUser ? 1 : 0].get();
  }
  void setLocalConnectionTransport(bool perUser, std::unique_ptr<LocalConnectionTransport> transport);
  // Handlers called once in each frame's network pass, after the services
  // above; the window and renderer pass their notify and release requests
  // on (`frameHandlers().notifyAll()` / `releaseAll()`).
  FrameHandlerList& frameHandlers() { return frameHandlers_; }
  // The checks of the platform's own requests for the content; made on
  // first use (player thread).
  PlatformNetworkDelegate* networkDelegate();
  // The network's reachability watcher (netbase/socket), made and started on
  // first use; null once the player closes. Each handler runs on the
  // player thread at every change the watcher reports, in the order added.
  ReachabilityWatcher* reachability();
  void addNetworkChangeHandler(std::function<void()> handler);
  void runNetworkChangeHandlers();
  // The shader jobs' service (owned; made by the first job started, null
  // before): serviced every processed frame, shut down and dropped at close.
  // The player's threads that a pause suspends (shader workers register
  // here when they start).
  ThreadRegistry* threadRegistry() const;
  PlayerThreadList& threads() const;
  void setShaderJobs(std::unique_ptr<PlayerShaderJobs> jobs) { shaderJobs_ = std::move(jobs); }
  PlayerShaderJobs* shaderJobs() const { return shaderJobs_.get(); }
  // A platform's input polled once per processed frame, before the frame's
  // scripts (the game controllers' values): owned, dropped at close.
  class FrameInput {
   public:
    virtual ~FrameInput() = default;
    virtual void pollFrame() = 0;
  };
  void setFrameInput(std::unique_ptr<FrameInput> input) { frameInput_ = std::move(input); }
  FrameInput* frameInput() const { return frameInput_.get(); }

  // --- host services ------------------------------------------------------------
  // The factory of platform support objects: the installed one, else the
  // player's default (every product null). Installing one deletes the one
  // before; the platform's is installed when the player is made.
  HostServices* hostServices();
  void setHostServices(std::unique_ptr<HostServices> services);

  // --- attachments -------------------------------------------------------------
  // Per-player state of the layers above the player core (the script-2
  // microphones), one per key and owned: deleted with the player's script
  // objects, while its collector still stands.
  class Attachment {
   public:
    virtual ~Attachment() = default;
  };
  Attachment* attachment(const void* key) const;
  Attachment* setAttachment(const void* key, std::unique_ptr<Attachment> attachment);

  // --- timers ------------------------------------------------------------------
  TimerManager* timers() const { return timers_.get(); }
  bool inTimerDispatch() const { return inTimerDispatch_; }
  void setTimerClamp(bool on) { timerClamp_ = on; }
  int32_t timerClockMs() override { return currentTime(); }
  double timerFramePeriodMs() override;
  double timerNextFrameMs() override { return nextFrameDue_; }
  int timerMovieVersion() override { return getRootMovieVersion(); }
  bool timerClamp() override { return timerClamp_; }
  void setInTimerDispatch(bool on) override { inTimerDispatch_ = on; }
  void timerPassDone() override { checkAbortAndQuit(); }
  // Whether code of the context `current` may reach a timer made by code of
  // `context` (both security contexts of the player's table, or null): the
  // same context or effective domain, else the sandbox check. A timer made
  // without a context (content below version 8) and player-initiated work
  // (no current context) are not checked.
  bool timerContextAccess(const void* current, const void* context) override;
  // The context new timers record and clears are checked against: the
  // table's current one (null without the runtime's table).
  SecurityContext* currentTimerContext() const;

 private:
  friend CorePlayer* createPlayer(CoreGlobals*, Collector*, CorePlayer*, PlatformPlayer*,
                                  ScriptCoreFactory);
  friend class PlayerTestAccess;
  CorePlayer(CoreGlobals* globals, Collector* collector, bool ownsCollector, CorePlayer* parent,
             PlatformPlayer* platform);
  void deleteSelf();
  void closeTargetsOfPlayer();
  void destroyTimelines();

  bool enterFrame();
  bool idleAndFrameDue(bool timeCheck);
  void processFrame();
  void adaptQuality();
  void dispatchThrottleChange();
  void adaptFrameRate();
  void scheduleNextFrame();
  void collectFrameStatistics();
  void finishMemoryRestore();

  // Links.
  CoreGlobals* globals_;
  Collector* collector_;
  std::unique_ptr<BoundFieldTable> boundFields_;
  bool ownsCollector_;
  CorePlayer* root_;
  PlatformPlayer* platform_;
  ScriptCore* scriptCore_ = nullptr;
  bool ownsScriptCore_ = false;
  AppRuntime* runtime_ = nullptr;
  uint64_t serial_;
  void* stackBase_;
  std::thread::id thread_;
  std::unique_ptr<GCRoot<LoadedMovie>> rootTimeline_;
  std::unique_ptr<GCRootRC<PlayerWindowHost>> windowHost_;
  std::unique_ptr<TimerManager> timers_;
  std::unique_ptr<HostServices> hostServices_;
  PlayerNetService* netService_ = nullptr;
  std::unique_ptr<LocalConnectionTransport> localConnections_[2];
  // Before the services whose threads register in it: they go first.
  std::unique_ptr<PlayerThreadList> threads_;
  // PlayerStateListener pointers, accounted to the player's collector.
  std::unique_ptr<PlainPointerList> lifecycleListeners_;
  std::unique_ptr<NetMonitorRegistry> netMonitorRegistry_;
  std::unique_ptr<PlayerShaderJobs> shaderJobs_;
  std::unique_ptr<FrameInput> frameInput_;
  std::unique_ptr<HostServices> defaultHostServices_;
  std::vector<std::pair<const void*, std::unique_ptr<Attachment>>> attachments_;
  UrlRequestList urlRequests_;
  std::vector<std::unique_ptr<UrlResponse>> urlResponses_;
  std::vector<std::unique_ptr<QueuedLoad>> queuedLoads_;
  // Numbers the queued responses for the profiler (".network.request.id").
  uint32_t urlResponseCount_ = 0;
  std::unique_ptr<PointerDispatcher> pointer_;
  void* pointerStage_ = nullptr;  // the window stage of the last pointer action
  int32_t pointerX_ = 0, pointerY_ = 0;
  int32_t pointerButtons_ = -1;
  PointerListenerCounts pointerListeners_;
  uint8_t inputMode_ = 0;
  bool mapTouchToMouse_ = true;
  int32_t userEventDepth_ = 0;
  int32_t pasteDispatchDepth_ = 0;
  std::optional<std::vector<std::string>> supportedGestures_;
  UrlRequestHandler* urlHandler_ = nullptr;
  std::unique_ptr<LoaderUrlRequestHandler> urlLoading_;
  // Movie loads into clips (script2_loads.cpp); finished ones go when the
  // next starts, every one at a stop.
  std::vector<std::shared_ptr<ClipMovieLoad>> clipLoads_;
  // The sources of import tags (movie_imports.cpp), for the player's life
  // or until a stop.
  std::vector<std::unique_ptr<ImportSource>> importSources_;
  int32_t importStarting_ = 0;
  const SecurityContext* importContext(LoadedMovie& movie);
  std::string importUrl(const LoadedMovie& movie);
  ImportSource* importSourceOf(const LoadedMovie* movie) const;
  void finishImport(LoadedMovie& importer, LoadedMovie* exporter, const std::string& key);
  // Binds (or refuses) and reports a refusal across the script-3 boundary.
  void bindImportsOf(LoadedMovie& importer, LoadedMovie* exporter, const std::string& key);
  // The network check between two script-2 movies (the importer of version
  // 6 or above): 1 allowed, 4 refused, 0 waiting for its answer (the
  // importer waits, its records held, until `importAccessAnswered`).
  int32_t checkImportAccess(LoadedMovie& importer, LoadedMovie& exporter, const std::string& key);
  void importAccessAnswered(ImportCheck& check);
  // Checks whose answer has not come.
  std::vector<std::shared_ptr<ImportCheck>> importChecks_;
  // A waiting importer's queued records leave the player's lists, and come
  // back (at their ends, in order) when it binds.
  void holdImporterActions(ImportWaiter& waiter);
  void releaseImporterActions(ImportWaiter& waiter);
  // `leak`: the collector is dying and the sources' roots go with it.
  void dropImportSources(bool leak);
  UrlLoader* startClipMovieLoad(PlayerUrlRequest& r, TimelineThread* movie, const void* context,
                                const std::string& url);
  std::unique_ptr<PlayerPolicyFetcher> policyFetcher_;
  std::unique_ptr<PlayerPolicyLog> policyLog_;
  std::unique_ptr<PolicyFileManager> policyFiles_;
  // Socket policy loads for the manager (after it: destroyed first).
  std::unique_ptr<PlayerSocketPolicyFetcher> socketPolicyFetcher_;
  std::unique_ptr<PlayerSecurityHost> securityHost_;
  std::string applicationFolder_;
  // After the manager (destroyed first): the delegate leaves the list and
  // the manager as it goes.
  FrameHandlerList frameHandlers_;
  std::unique_ptr<PlatformNetworkDelegate> networkDelegate_;
  // Freed by the target list once closed; the relay is its owner.
  ReachabilityWatcher* reachability_ = nullptr;
  std::unique_ptr<NetworkChangeRelay> networkChangeRelay_;
  std::vector<std::function<void()>> networkChangeHandlers_;
  JpegTablesFactory jpegTablesFactory_ = nullptr;
  std::unique_ptr<GCRoot<ActionList>> actionLists_[4];
  RecordingActionExecutor actionRecorder_;
  // Script-2: the runtime, the frames' stacks and chain, the call depths.
  std::unique_ptr<script2::Script2Runtime> script2_;
  std::unique_ptr<GCRoot<LoadedMovie>> codeMovie_;
  std::unique_ptr<GCRoot<LoadedMovie>> actionMovie_;
  int32_t actionPosition_ = -1;
  int32_t codeScopeDepth_ = 0;
  bool noActionMovieLookup_ = false;
  // The pin and unpin around each reap of the player's collector; made
  // after the stacks and gone before them.
  class Script2PinHook final : public CollectorCallback {
   public:
    Script2PinHook(Collector* c, CorePlayer* player) : CollectorCallback(c), player_(player) {}
    void prereap() override { player_->pinScript2Values(); }
    void postreap() override { player_->unpinScript2Values(); }

   private:
    CorePlayer* player_;
  };
  std::unique_ptr<Script2PinHook> pinHook_;
  std::unique_ptr<script2::ValueStack> script2Registers_;
  std::unique_ptr<script2::ValueStack> script2Values_;
  std::unique_ptr<GCRoot<ActivationFrame>> frameHead_;
  std::unique_ptr<GCRoot<ActivationFrame>> spareFrame_;
  std::unique_ptr<GCRoot<DeferredPlayerCall>> deferredHead_;
  DeferredPlayerCall* deferredTail_ = nullptr;
  uint32_t deferredCount_ = 0;
  int32_t script2FrameDepth_ = 0;
  uint16_t script2CallDepth_ = 0;
  uint16_t nativeCallDepth_ = 0;
  uint8_t script2CallKind_ = 0;
  uint8_t updateAfterEvent_ = 0;
  uint16_t script2RecursionLimit_ = 256;
  uintptr_t script2StackLimit_ = 0;
  bool reapDeferred_ = false;
  uint64_t frameReaps_ = 0;
  std::atomic<int32_t> halted_{0};
  std::atomic<bool> stoppedByDebugger_{false};
  std::function<void(bool)> debuggerStopListener_;
  std::unique_ptr<HaltBridge> haltBridge_;
  struct StoredHaltRequests {
    std::mutex lock;
    bool connection = false;
    bool message = false;
    std::string first, second;
    bool flag = false;
  } haltRequests_;
  bool haltStepRunning_ = false;
  bool debuggerSessionActive_ = false;
  std::thread::id haltBridgeThread_;
  std::function<void(ActivationFrame&)> bodyObserver_;
  std::function<void(bool)> haltClock_;
  std::unique_ptr<PlayerDebuggerOutlet> debugger_;
  bool startScriptBody(script2::Script2Object* fn, script2::Script2Object* self,
                       script2::Script2Timeline* clip, uint32_t argc, bool construct);
  void applyEventJitter();
  void deferCall(script2::Script2Object* object, script2::Script2Timeline* clip, const script2::Script2Value& callee,
                 uint32_t argc, bool construct, script2::Script2Object* function, uint32_t lookupFlags);
  void initScript2();
  void endScript2(bool managed);
  bool rawInputRestricted_ = false;
  bool rawInputReaches(TimelineThread& timeline);
  bool deliveringActions_ = false;
  DisplayObjectRef keyFocus_ = nullptr;
  bool inTimerDispatch_ = false;
  bool timerClamp_ = false;
  ObjectArray<TimelineThread> timelines_;
  StageRecord stage_;
  std::string rootUrl_;
  JitterSettings jitter_;
  bool jitterRead_ = false;
  std::unique_ptr<ParsedUrl> rootUrlRecord_;
  std::unique_ptr<PlayerMovieLoads> movieLoads_;
  DisplayListOps* displayList_ = nullptr;
  std::unique_ptr<PlayerScreen> screen_;
  std::unique_ptr<PlayerTelemetryOutlet> telemetry_;
  FileSystem* files_ = nullptr;
  std::unique_ptr<ComponentCache> componentCache_;
  std::string serverString_;
  std::function<PlatformCapabilities()> platformCapabilities_;
  std::unique_ptr<SettingsStore> settings_;
  std::function<void(std::string_view)> traceSink_;
  std::function<void(const std::string&)> loadReport_;
  std::atomic<bool> gpuFailed_{false};
  std::function<void()> gpuFailureHandler_;
  std::vector<std::unique_ptr<GCRoot<LoadedMovie>>> preloaded_;
  // The bound contexts of the root and of the preloaded movies.
  SecurityContextTable* securityContexts_ = nullptr;
  RuntimeSecurityConfiguration* securityConfiguration_ = nullptr;
  std::unique_ptr<GCRoot<SecurityContext>> rootContext_;
  std::vector<std::unique_ptr<GCRoot<SecurityContext>>> preloadedContexts_;
  int32_t rootParentKind_ = -1;    // -1: no limit (not a worker's player)
  int32_t rootSandboxLimit_ = -1;
  bool rootStarted_ = false;
  bool preloadsTaken_ = false;
  std::unique_ptr<ExtensionPackages> extensionPackages_;
  // A library movie fed whole from bytes, its consumer told the load's flags.
  std::unique_ptr<GCRoot<LoadedMovie>> loadLibraryMovie(const ParsedUrl& url, const std::vector<uint8_t>& bytes,
                                                        uint32_t loadFlags);
  std::vector<std::unique_ptr<GCRoot<LoadedMovie>>> extensionLibraries_;
  bool preloading_ = false;
  SpinLock pixelLock_;

  // Queue.
  AsyncMessageQueue queue_;
  bool servicing_ = false;

  ContentCloseStep* sharedObjectClose_ = nullptr;
  Script2SharedObjectChanges* script2SharedChanges_ = nullptr;
  FileSystem* scriptFiles_ = nullptr;

  // Entry state.
  int32_t openEntries_ = 0;
  bool deletePending_ = false;
  bool deleting_ = false;
  bool shutdownDone_ = false;
  std::atomic<bool> closedForEntry_{false};
  // Read from other players' threads (the shared message-target list's
  // sweep asks every target's owner whether it is stopping).
  std::atomic<bool> closing_{false};
  std::atomic<bool> closed_{false};

  // Abort.
  std::atomic<uint8_t> abortState_{0};
  mutable std::mutex abortReasonLock_;
  std::string abortReason_;
  bool quitSent_ = false;
  bool quitDisabled_ = false;
  bool stopping_ = false;

  // Versions and limits.
  int32_t apiVersion_ = kApiVersionAtStart;
  int32_t descriptorVersion_ = 0;
  int32_t depthAndStencil_ = -1;  // -1 no descriptor, else 0 or 1
  mutable int32_t scriptTimeLimitMs_ = 0;  // 0: not computed yet
  int32_t scriptEntryDepth_ = 0;
  int32_t scriptEntryStartMs_ = 0;
  int64_t scriptTimeMs_ = 0;
  int32_t networkingMode_ = 0;
  bool useCodePage_ = false;
  std::vector<ClicktagObserver*> clicktagObservers_;
  int32_t maxRecursion_ = 0;

  // Frame clock.
  bool hasContent_ = false;
  bool playing_ = false;
  int32_t frameStart_ = 0;
  int32_t framesToAdvance_ = 0;
  // The streaming sound that decided the last frame, and the lateness of
  // the recent frames it decided against the schedule (ms).
  TimelineThread* soundLeadTimeline_ = nullptr;
  int32_t soundLateness_[5] = {0, 0, 0, 0, 0};
  int32_t soundLatenessAt_ = 0;
  double ideal_ = 0;
  double nextFrameDue_ = 0;
  int32_t lastFrameTime_ = 0;
  int32_t lastRenderTime_ = 0;
  int32_t renderStart_ = 0;
  int32_t minimumRedrawInterval_ = 0;
  int32_t adaptiveRenderInterval_ = 0;
  int16_t adaptationLevel_ = 8;
  int32_t nextAdaptationTime_ = 0;
  RunningSum8 frameIntervals_;
  RunningSum8 scriptTimes_;
  RunningSum8 renderTimes_;
  int32_t framesCounted_ = 0;
  int32_t framesSkipped_ = 0;
  int32_t firstRenderTime_ = 0;
  int32_t renderTimeTotal_ = 0;
  int32_t scriptTimeTotal_ = 0;
  int32_t statisticsLogTime_ = 0;
  bool qualityAdaptation_ = false;
  int32_t displayQuality_ = 1;
  int32_t framesMeasured_ = 1000;
  int32_t lateFrames_ = 0;
  int32_t earlyFrames_ = 0;
  int32_t countedFrames_ = 0;
  int32_t qualityRedraws_ = 0;
  int32_t throttleRequest_ = 0;
  int32_t throttleState_ = 0;
  double throttleTargetRate_ = 0;
  int32_t throttleEvents_ = 0;
  bool throttleActive_ = true;  // a "resume" may follow (broadcastThrottle)
  int32_t frameDepth_ = 0;
  int32_t busyCount_ = 0;
  int32_t suspensionCount_ = 0;
  bool redrawSuppressed_ = false;
  bool fullScreenAllowed_ = true;
  bool interactiveFullScreenAllowed_ = true;
  std::atomic<bool> memoryRestored_{false};

  // Pause and visibility.
  uint32_t stateBits_ = 0;
  bool paused_ = false;
  bool throttled_ = false;
  bool throttleDespiteActivity_ = false;
  bool keepRunning_ = false;
  std::atomic<int32_t> activity1_{0};
  std::atomic<int32_t> activity2_{0};
  std::atomic<uint64_t> memoryForOthers_{0};
  StreamMemorySource* streamMemory_ = nullptr;
  std::mutex activityLock_;
  int32_t framePeriodOverride_ = 0;
  int32_t frameTimerIntervalMs_ = 0;
  int32_t renderHolds_ = 0;
  bool idleThrottled_ = false;
  bool backgroundThrottled_ = false;
  bool frameThrottled_ = false;
  int32_t platformTimers_ = 0;
  int32_t timerFrames_ = 0;
  int32_t timerStamps_[2] = {0, 0};
  bool cursorHidden_ = false;
  bool cursorRequestPending_ = false;
  bool cursorChangesDeferred_ = false;
  std::unique_ptr<GCRoot<GCWeakRef>> keyboardTarget_;
  bool suspended_ = false;
  ScriptEventDelivery* eventDelivery_ = nullptr;
  std::vector<uint8_t> rootContentScript_;
  std::shared_ptr<NativeWindowCore> rootContentWindow_;
  ScriptBlockHandler* scriptBlocks_ = nullptr;
  Script2SecurityAnswers* securityAnswers_ = nullptr;
  bool broadcastsRestricted_ = false;
  bool broadcastTimeFrozen_ = false;
  int32_t lastBroadcastTime_ = 0;
  std::unique_ptr<GCRoot<Script2GlobalList>> globals2_;
  std::unique_ptr<GCRoot<ExternalCallState>> externalCalls_;
  bool externalCallInProgress_ = false;
  int32_t scriptAccessMode_ = 0;
  bool scriptingDisabled_ = false;
  std::vector<std::pair<std::string, std::string>> windowNames_;
  Script2RandomState windowNameRandom_;
  Script2ClipTree* clipTree_ = nullptr;
  int32_t qualityLevel_ = 2;
  bool qualityBest_ = false;
  bool qualityAuto_ = false;
  bool qualityLinear_ = false;
  int32_t soundBufferTime_ = 5;
  std::unique_ptr<GCRoot<BroadcastListeners>> broadcastListeners_;
  bool active_ = false;
  bool keepAwake_ = false;
  int32_t lastUserInputMs_ = 0;
  void adjustActivityCounter(std::atomic<int32_t>& counter, bool increment);
  void restartFrameTimerAt(int32_t intervalMs);
  void broadcastThrottle(const char* state, double rate);
  int32_t videoStops_ = 0;
  int32_t videoRestarts_ = 0;
  int32_t displayReleases_ = 0;
  // What the URL request queue asks of the player when it admits requests
  // (the governing version; local-read refusals, bound objects and target
  // names are not answered yet).
  std::unique_ptr<UrlQueueAdmission> queueAdmission_;

 public:
  // --- sound (player_sound.h) -------------------------------------------------
  // The mixer as the timelines see it, made on first use.
  TimelineSoundSink* soundSink() override;
  PlayerSound* playerSound() const { return sound_.get(); }
  // The frame step's completion pass, before the timelines advance: the
  // channels the mixer let go of since the last step are released.
  void runSoundCompletions();
  // The player's pending sound-completion list (PlayerSound's, under its
  // sound lock; any thread): put pushes a completed channel, with the
  // list's reference, on the front; take pops the front, null when empty.
  // Only the player's own sound has channels, so a player without one has
  // nothing to put: such a put is ignored and take answers null.
  void putSoundCompletion(MixerChannel* channel);
  MixerChannel* takeSoundCompletion();

 private:
  std::unique_ptr<PlayerSound> sound_;
  int32_t holdingSoundStarts_ = 0;  // frame steps (DoPlay) under way
  PlayerImageHost imageHost_{*this};
  // After the image host: it leaves the tracker before the tracker goes.
  std::unique_ptr<ScratchSurface> scratchSurface_;
};

}  // namespace tq
