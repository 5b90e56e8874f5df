// CoreGlobals: the state all players of the process share - the globals
// lock, the configuration, the registry of live players, the cross-thread
// message targets, the background job pool, the platform object factory, the
// log files and the platform part with its exclusive section.
//
// Players acquire the globals when they are constructed and release them when
// they are destroyed. The first acquisition builds everything and reads the
// configuration files (through the platform part, from the bundle folder it
// was given); the last release tears everything down; a later acquisition
// builds everything again and re-reads the files. Construction only prepares
// the lock.
//
// The services of other subsystems (sound mixer and devices, network checker
// and socket source, camera, text engine, rich text, encoding converter,
// player-state listener) are opaque owned slots that their subsystems
// install; they are null until then and this file includes none of their
// headers. The encoding converter and the extension registry are the
// globals' own (shared_services.h), made on first need. The mixer output
// makes itself through its seam (SoundMixerHost, declared by sound/ below
// the player), which these globals implement with their lock and the
// kSoundMixer slot; the GPU renderer's cache table likewise
// (RendererCacheHost, declared by render/gles) with the kRendererCache slot.
// The collector flag that a version-8 root movie sets, the sampler and
// telemetry do nothing here.
//
// Construction fills the virtual machine's random pool (once per process).
// Not built yet: creating the heap manager at construction (the host creates the process heap and says
// whether the globals own it), the text context and holder's users, and the
// platform layer's default sensor sources.
//
// The debugger and forced-trace flags are set by a host only; with neither,
// the user file is never read.
//
// Threads: acquisition, release, the mixer creation and the power state run
// under the globals lock (recursive); the registry has its own lock, taken
// after the globals lock; the configuration lock guards error reports and the
// trust lists. Configuration values are read-only once the first acquisition
// has returned.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/globals/globals_platform.h"
#include "platform/sync/critical_section.h"
#include "platform/text/glint_string.h"
#include "player/core/globals/configuration.h"
#include "player/core/globals/platform_object_factory.h"
#include "player/core/globals/player_registry.h"
#include "render/gles/renderer_cache_host.h"
#include "sound/mixer/sound_mixer_host.h"

namespace tq {

class AsyncMessageTargetList;
class SystemProxySettings;
class BackgroundThreadPool;
class CollectorHeap;
class FileSystem;
class EncodingConverter;
class ExtensionRegistry;

// What the configuration tests ask of a caller's security context.
class PrivilegeQuery {
 public:
  virtual ~PrivilegeQuery() = default;
  // Content of the application sandbox or with runtime privileges.
  virtual bool isApplicationOrRuntimePrivileged() const = 0;
};

// A printf format that only a literal can make: log lines never take their
// format from outside.
struct LogFormat {
  template <size_t N>
  consteval LogFormat(const char (&literal)[N]) : text(literal) {}
  const char* text;
};

enum class GlobalsSlot : int {
  kSoundMixer,
  kNetworkAccessChecker,
  kCameraManager,
  kMicrophoneInput,
  kMicrophone,
  kAudioOutput,
  kSocketSource,
  kTextEngineContext,
  kRichTextShared,
  kEncodingConverter,
  kRendererCache,
  kPlayerStateListener,
  kExtensionRegistry,
  kHolder,
  kStreamAudioPlayers,
  kAntiAliasingTables,
  kCount,
};

// Log kinds and their files in the log folder.
enum PlayerLogKind : int {
  kLogPlayerStats = 0,
  kLogExtVideo = 1,
  kLogPlayerLifeEvents = 2,
  kLogInstanceManagement = 3,
  kLogGpuStats = 4,
  kLogMemoryStats = 5,
  kLogInstaback = 8,
};
const char* playerLogFileName(int kind);  // null outside 0..8

// A host pattern list as "InsecureJitterDisabledDomain" holds it.
bool matchHostPattern(const char* host, const std::vector<std::string>& patterns);
bool matchHostPattern(const char* host, const ConfigList& patterns);
// The host of a URL ("scheme://user@host:port/path"); empty when it has none.
std::string hostOfUrl(const char* url);

// Appends (or, with truncate, rewrites) text in the log folder's file: one
// O_APPEND write; an empty text writes nothing unless truncating. True when
// every byte was written.
bool writeLogText(FileSystem& files, const char* fileName, const std::string& text, bool truncate);

class CoreGlobals final : public SoundMixerHost, public RendererCacheHost {
 public:
  // The construction step: start time and the globals lock.
  CoreGlobals();
  // The owner's end: destroy().
  ~CoreGlobals();
  CoreGlobals(const CoreGlobals&) = delete;
  CoreGlobals& operator=(const CoreGlobals&) = delete;

  // Set before the first acquisition by the host.
  void setBundleFolder(const std::string& folder) { platform_.setBundleFolder(folder); }
  void setOwnsHeapManager(bool owns) { ownsHeapManager_ = owns; }
  // The collector heap whose limits the device-maker file sets (default: the
  // process heap, when there is one).
  void setHeap(CollectorHeap* heap) { heap_ = heap; }
  // Trace settings a host dictates; nothing in this system sets them.
  void setDebugger(bool debugger) { debugger_ = debugger; }
  bool debugger() const { return debugger_; }
  void setForcedTrace(bool forced, const std::string& path, bool forcedName);
  // Installs the platform's own factory (taken before the first
  // acquisition's fallback to the generic one).
  void installPlatformFactory(std::unique_ptr<PlatformObjectFactory> factory);

  void acquire();
  void release();
  uint32_t referenceCount();

  // The owner's final teardown: releases what the owner attached, destroys
  // the lock and writes the leak report.
  void destroy();

  static CoreGlobals* current();

  // Players.
  void registerPlayer(RegisteredPlayer* player);
  void unregisterPlayer(RegisteredPlayer* player);
  bool isPlayerAlive(RegisteredPlayer* player);
  PlayerRegistry* players() { return registry_.get(); }
  // 1 when a running player needs full rate, 2 when one plays sound, else 0;
  // handed to the platform's power hook.
  int updatePowerState();

  // Configuration.
  const PlayerConfiguration& config() const { return config_; }
  // The test-automation configuration text script reads through
  // glint.automation.Configuration; nothing in this system sets it, so it
  // stays empty (tests give one).
  const std::string& automationText() const { return automationText_; }
  void setAutomationTextForTest(std::string text) { automationText_ = std::move(text); }
  // Nothing in this system fills the trust lists; tests stand in for a
  // trust configuration with system-list entries (local paths).
  void setTrustedPathsForTest(std::vector<std::string> paths);
  bool isAVHardwareDisabled(const PrivilegeQuery* context) const;
  bool isLocalFileReadDisabled(const PrivilegeQuery* context) const;
  bool isFileUploadDisabled(const PrivilegeQuery* context) const;
  bool isFileDownloadDisabled(const PrivilegeQuery* context) const;
  bool isFullScreenDisabled(const PrivilegeQuery* context) const;
  bool isFullScreenInteractiveDisabled(const PrivilegeQuery* context) const;
  bool isDeviceFontEnumerationDisabled(const PrivilegeQuery* context) const;
  bool isUploadDomainEnabled(const char* host) const;
  bool isDownloadDomainEnabled(const char* host) const;
  bool shouldSuppressErrorDialogs(bool callerIsWorkerPlayer) const;
  int32_t timerJitterFor(const char* movieUrl) const;
  int32_t eventJitterFor(const char* movieUrl) const;
  int isTrustedLocalPath(FileSystem& files, const char* url);
  bool hasTrustConfiguration();
  uint8_t* trustSettings() { return trustSettings_; }
  const std::string& settingsPageUrl() const { return settingsPageUrl_; }
  const std::string& settingsBaseUrl() const { return settingsBaseUrl_; }
  const std::string& configFolder() const { return configFolder_; }
  bool standardErrorUsable() const { return standardErrorUsable_; }
  bool outOfMemory() const { return outOfMemory_.load(); }
  // Text fields' insert mode (typed text overwrites while it is off): one
  // for the process, on at start; worker players type on other threads.
  bool insertMode() const { return insertMode_.load(std::memory_order_relaxed) != 0; }
  void toggleInsertMode() { insertMode_.fetch_xor(1u, std::memory_order_relaxed); }

  // Error reports to standard error, under the configuration lock.
  template <typename... Args>
  void reportError(FormatText format, const Args&... args) {
    GlintString text;
    text.format(format, args...);
    writeErrorReport(text);
  }

  // Appends one formatted line (at most 2047 characters) to the kind's file
  // when its bit of the file-logging mask is set.
  template <typename... Args>
  void logMessage(int kind, LogFormat format, Args... args) {
    if (!logEnabled(kind)) return;
    char buffer[2048];
    formatLogLine(buffer, sizeof buffer, format.text, args...);
    writeLogLine(kind, buffer);
  }
  uint32_t fileLoggingMask() const { return fileLoggingMask_.load(); }

  // Services.
  GlobalsService* service(GlobalsSlot slot) const { return services_[int(slot)].get(); }
  void setService(GlobalsSlot slot, std::unique_ptr<GlobalsService> service);
  // The slot's service, made by make under the globals' lock when the slot
  // is empty, so two threads asking at once get the same one. Null while
  // no player holds the globals (nothing would free it later).
  GlobalsService* serviceOrMake(GlobalsSlot slot, const std::function<std::unique_ptr<GlobalsService>()>& make);
  AsyncMessageTargetList* messageTargets() const { return messageTargets_.get(); }
  // Made on first use: a launch whose frames need no job threads starts
  // none (one per processor otherwise, each a thread start at launch).
  // Null before the globals are set up and after they are torn down.
  BackgroundThreadPool* backgroundPool() const;
  PlatformObjectFactory* platformFactory() const { return factory_.get(); }
  GlobalsPlatform& platform() { return platform_; }
  PlatformCriticalSection& lock() { return lock_; }
  // The mixer output's seam (sound/mixer/sound_mixer_host.h): the globals
  // lock and the kSoundMixer slot.
  PlatformCriticalSection& soundMixerLock() override { return lock_; }
  GlobalsService* soundMixerService() override { return service(GlobalsSlot::kSoundMixer); }
  void setSoundMixerService(std::unique_ptr<GlobalsService> mixer) override {
    setService(GlobalsSlot::kSoundMixer, std::move(mixer));
  }
  GlobalsService* streamAudioService() override { return service(GlobalsSlot::kStreamAudioPlayers); }
  void setStreamAudioService(std::unique_ptr<GlobalsService> registry) override {
    setService(GlobalsSlot::kStreamAudioPlayers, std::move(registry));
  }
  GlobalsService* microphoneService() override { return service(GlobalsSlot::kMicrophone); }
  void setMicrophoneService(std::unique_ptr<GlobalsService> service) override {
    setService(GlobalsSlot::kMicrophone, std::move(service));
  }
  // The shared services made on first need under the globals lock (the
  // same object for every player until the last release frees it); null
  // while no player holds the globals.
  EncodingConverter* getEncodingConverter();
  // The extension loader's registry; later calls return the one made first.
  ExtensionRegistry* createExtensionRegistry();
  ExtensionRegistry* extensionRegistry();
  // The GPU renderer's table (the renderer makes it on its first need);
  // null until then and while no player holds the globals.
  RendererCacheTable* rendererCache();
  // Lets every value of the renderer's table go and leaves it empty with 16
  // buckets; nothing when there is no table yet.
  void clearRendererCache();
  // The renderer's seam (render/gles/renderer_cache_host.h): the globals
  // lock and the kRendererCache slot. Installed as the process's host from
  // the first acquisition to the last release.
  PlatformCriticalSection& rendererCacheLock() override { return lock_; }
  RendererCacheTable* rendererCacheTable() override { return rendererCache(); }
  bool holdRendererCacheTable(std::unique_ptr<RendererCacheTable> table) override;
  void setFirstExtensionContext(void* context);
  void* firstExtensionContext() const { return firstExtensionContext_; }
  int32_t heapStartSize() const { return ownsHeapManager_ ? 512 : 256; }
  double startTime() const { return startTime_; }

  // A line of the policy log ("policyfiles.txt" in the log folder), when
  // the configuration turns it on.
  void writePolicyLogLine(const std::string& line);

 private:
  class MemoryListener;

  void buildServices();
  void tearDownServices();
  void readConfiguration(FileSystem& files, PathString& folder);
  void installProxySettings();
  void openTraceLog(FileSystem& files);
  bool flagApplies(bool flag, const PrivilegeQuery* context) const;
  void writeErrorReport(const GlintString& text);
  bool logEnabled(int kind) const;
  void writeLogLine(int kind, const char* text);
  // The format is always a literal (LogFormat), so no format attribute: a
  // line without arguments would otherwise read as a non-literal format.
  static void formatLogLine(char* buffer, size_t size, const char* format, ...);
  int32_t jitterFor(int32_t jitter, const char* movieUrl) const;

  PlatformCriticalSection lock_;
  PlatformCriticalSection configLock_;
  uint32_t refCount_ = 0;
  double startTime_ = 0;
  bool destroyed_ = false;
  bool ownsHeapManager_ = false;
  CollectorHeap* heap_ = nullptr;

  std::unique_ptr<AsyncMessageTargetList> messageTargets_;
  std::unique_ptr<PlayerRegistry> registry_;
  std::unique_ptr<MemoryListener> memoryListener_;
  // Under poolMutex_; poolProcessors_ is 0 while there are no globals.
  mutable std::mutex poolMutex_;
  mutable std::unique_ptr<BackgroundThreadPool> backgroundPool_;
  unsigned poolProcessors_ = 0;
  std::unique_ptr<GlobalsService> services_[int(GlobalsSlot::kCount)];
  std::unique_ptr<PlatformObjectFactory> factory_;
  // The process's proxy settings, from the configuration (netbase/socket).
  std::unique_ptr<SystemProxySettings> proxySettings_;
  std::unique_ptr<PlatformObjectFactory> installedFactory_;
  std::unique_ptr<FileSystem> logFiles_;
  void* firstExtensionContext_ = nullptr;

  PlayerConfiguration config_;
  std::string automationText_;
  std::string settingsPageUrl_;
  std::string settingsBaseUrl_;
  std::string configFolder_;
  uint8_t trustSettings_[3] = {};
  std::vector<std::string> systemTrustedPaths_;
  std::vector<std::string> userTrustedPaths_;
  bool trustLoaded_ = false;
  bool trustConfigurationPresent_ = false;

  bool debugger_ = false;
  bool standardErrorUsable_ = true;
  bool forcedTrace_ = false;
  bool forcedName_ = false;
  std::string forcedTracePath_;
  std::string traceLogName_;

  std::atomic<bool> outOfMemory_{false};
  std::atomic<uint32_t> insertMode_{1};
  std::atomic<uint32_t> fileLoggingMask_{0};

  // Last: its constructor creates the thread keys.
  GlobalsPlatform platform_{this};
};

}  // namespace tq
