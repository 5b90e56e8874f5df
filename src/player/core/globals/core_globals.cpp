/*
 * Keeps the services that the players of a process share, built by the first acquire() and torn
 * down in a fixed order by the last release(). Building reads the configuration files through a
 * callback from the platform layer, and the factory, proxy, thread pool and log setup that follow
 * depend on the result. `lock_` guards the reference count and the service slots, `configLock_`
 * the trust lists and error output, and a separate mutex the thread pool. The rest answers
 * settings queries, matches hosts against patterns and writes log files. destroy() ends the object
 * itself, which can be acquired and released many times before that.
 */
#include "player/core/globals/core_globals.h"
#include "player/core/globals/shared_services.h"
#include "netbase/socket/system_proxy_settings.h"
#include "standin/cfnetwork/system_proxy.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "gc/fixed/entry_guard.h"
#include "gc/heap/heap_config.h"
#include "gc/lists/list_guard.h"
#include "gc/heap/memory_status.h"
#include "gc/heap/page_heap.h"
#include "platform/files/platform_file_system.h"
#include "platform/text/cstring_helpers.h"
#include "platform/threads/async_message_target.h"
#include "platform/threads/background_pool.h"
#include "platform/time/clock.h"

namespace tq {

namespace {

// Indexed by log kind, which is also the bit number in the file logging mask, so the order is
// fixed. The reserved names hold places 6 and 7, so that the last name stays at 8.
const char* const kLogFileNames[] = {
    "playerstats.txt", "extvideo.txt", "playerlifeevents.txt",
    "playerinstancemanagement.txt", "gpustats.txt", "memorystats.txt",
    "reserved", "reserved", "instaback.txt",
};

bool isWildcardIpv4(const std::string& pattern) {
  int parts = 0;
  bool star = false;
  size_t start = 0;
  for (;;) {
    size_t dot = pattern.find('.', start);
    std::string part = pattern.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    // Catches an empty pattern, two dots in a row and a dot at either end.
    if (part.empty()) return false;
    bool numeric = true;
    for (char c : part) {
      if (c == '*') {
        star = true;
        numeric = false;
      } else if (c < '0' || c > '9') {
        return false;
      }
    }
    // The length is tested first, so std::stoi() sees at most three digits and cannot overflow. A
    // part holding a star, such as "1*", skips the range test.
    if (numeric && (part.size() > 3 || std::stoi(part) > 255)) return false;
    ++parts;
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  return parts == 4 && star;
}

// A short or interrupted write counts as failure and is not continued, since a second write could
// land after another thread's line.
int writeWhole(int fd, const std::string& text) {
  return ::write(fd, text.data(), text.size()) == ssize_t(text.size()) ? 1 : 0;
}

}  // namespace

const char* playerLogFileName(int kind) {
  // 8 is the last index of the table. The null result for other kinds is what logEnabled() relies
  // on to refuse them.
  return kind >= 0 && kind <= 8 ? kLogFileNames[kind] : nullptr;
}

namespace {
// A template because a plain vector and a ConfigList are both walked here. They run in opposite
// directions, which does not matter, as one matching pattern is enough.
template <class List>
bool matchHostPatternIn(const char* host, const List& patterns) {
  if (!host) return false;
  const size_t hostLength = std::strlen(host);
  for (const std::string& pattern : patterns) {
    // Must come before the trailing-star test: "10.0.*.*" also ends in '*' and would otherwise
    // match every host.
    if (isWildcardIpv4(pattern)) continue;
    // These cases match without a comparison. They also guarantee that both strings have a last
    // character for the loop below to read.
    if (pattern.empty() || hostLength == 0 || pattern.back() == '*') return true;
    // From the last characters backwards.
    size_t i = pattern.size(), j = hostLength;
    // With "*.a.com" and host "x.a.com", the six characters ".a.com" agree, then the star is found
    // in front of a dot and the host matches. For host "a.com" the host runs out while "*." is
    // still unread, so the bare domain does not match.
    for (;;) {
      // Compares exact bytes, so letter case matters here, unlike in listHasNoCase().
      if (pattern[i - 1] != host[j - 1]) break;
      --i;
      --j;
      if (i == 0 && j == 0) return true;
      if (i == 0 || j == 0) break;
      // "*.domain": a star right before a dot matches any prefix.
      if (pattern[i - 1] == '*') {
        // `pattern[i]` is the character matched last, so the index is valid. A star before
        // anything but a dot, as in "*a.com", ends the comparison without a match.
        if (pattern[i] == '.') return true;
        break;
      }
    }
  }
  return false;
}
}  // namespace

bool matchHostPattern(const char* host, const std::vector<std::string>& patterns) {
  return matchHostPatternIn(host, patterns);
}

bool matchHostPattern(const char* host, const ConfigList& patterns) {
  return matchHostPatternIn(host, patterns);
}

std::string hostOfUrl(const char* url) {
  if (!url) return std::string();
  const char* p = std::strstr(url, "://");
  if (!p) return std::string();
  p += 3;
  const char* end = p;
  while (*end && *end != '/' && *end != '?' && *end != '#') ++end;
  std::string authority(p, end);
  // The last '@' is the separator, so a user part that itself contains one is removed whole.
  size_t at = authority.rfind('@');
  if (at != std::string::npos) authority.erase(0, at + 1);
  // Handled before the port is cut off, because an IPv6 address contains colons itself: "[::1]:80"
  // gives "::1". Without a closing bracket the text is returned as it stands.
  if (!authority.empty() && authority[0] == '[') {
    size_t close = authority.find(']');
    return close == std::string::npos ? authority : authority.substr(1, close - 1);
  }
  size_t colon = authority.find(':');
  if (colon != std::string::npos) authority.erase(colon);
  return authority;
}

bool writeLogText(FileSystem& files, const char* fileName, const std::string& text, bool truncate) {
  PathString path;
  if (!files.getLogsDirectory(path)) return false;
  // Nothing to append counts as success and creates no file. Empty text with `truncate` goes on,
  // which is how a log is emptied.
  if (text.empty() && !truncate) return true;
  path.appendPathComponentUtf8(fileName);
  // A symlink planted in the log folder must not redirect our writes.
  int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | (truncate ? O_TRUNC : O_APPEND);
  // The mode applies only when the file is created, and gives access to its owner alone.
  int fd = ::open(path.utf8(), flags, 0600);
  if (fd < 0) return false;
  // One write per line: lines of different threads never interleave.
  bool ok = text.empty() || writeWhole(fd, text);
  ::close(fd);
  return ok;
}

// ---------------------------------------------------------------- CoreGlobals

class CoreGlobals::MemoryListener : public MemoryStatusListener {
 public:
  MemoryListener(CoreGlobals& globals, CollectorHeap* heap) : globals_(globals), heap_(heap) {}
  void memoryStatusChange(MemoryStatus, MemoryStatus next) override {
    // Asks the heap again, since it may have left the soft limit by the time this notice arrives;
    // memory is handed back only if it is still there.
    if (next == MemoryStatus::kSoftLimit && heap_ && heap_->status() == MemoryStatus::kSoftLimit) {
      heap_->decommit();
    }
    // Stays set until the services are torn down.
    if (next == MemoryStatus::kAbort) globals_.outOfMemory_ = true;
  }

 private:
  CoreGlobals& globals_;
  CollectorHeap* heap_;
};

CoreGlobals::CoreGlobals() {
  startTime_ = currentTimeMillisecondsUtc();
  // The virtual machine's cookie block comes from the system random source
  // before any player makes a guarded structure (once per process).
  initRandomPool();
  lock_.init();
}

CoreGlobals::~CoreGlobals() { destroy(); }

// Null when no platform object is current. The cast relies on the platform's owner being a
// CoreGlobals.
CoreGlobals* CoreGlobals::current() {
  GlobalsPlatform* platform = GlobalsPlatform::current();
  return platform ? static_cast<CoreGlobals*>(platform->owner()) : nullptr;
}

// Has to be called before the first acquire() to affect it, because these values are read while
// the configuration files are.
void CoreGlobals::setForcedTrace(bool forced, const std::string& path, bool forcedName) {
  forcedTrace_ = forced;
  forcedTracePath_ = path;
  forcedName_ = forcedName;
}

// Used up by the next build of the services: a later build makes the default factory unless
// another one has been installed by then.
void CoreGlobals::installPlatformFactory(std::unique_ptr<PlatformObjectFactory> factory) {
  installedFactory_ = std::move(factory);
}

// The service held before is destroyed here, with `lock_` still held.
void CoreGlobals::setService(GlobalsSlot slot, std::unique_ptr<GlobalsService> service) {
  MutexLocker hold(&lock_);
  services_[int(slot)] = std::move(service);
}

GlobalsService* CoreGlobals::serviceOrMake(GlobalsSlot slot,
                                           const std::function<std::unique_ptr<GlobalsService>()>& make) {
  MutexLocker hold(&lock_);
  auto& held = services_[int(slot)];
  // Made only while a player holds the globals, because only tearDownServices() would free it.
  // Otherwise the result is null. The slot keeps ownership of what is returned.
  if (!held && refCount_ > 0 && make) held = make();
  return held.get();
}

namespace {
// The caller must hold `lock_`. The cast relies on each slot only ever holding its own type of
// service.
template <class Service>
Service* serviceMadeOnNeed(std::unique_ptr<GlobalsService>& slot, uint32_t refCount) {
  if (!slot && refCount > 0) slot = std::make_unique<Service>();
  return static_cast<Service*>(slot.get());
}
}  // namespace

EncodingConverter* CoreGlobals::getEncodingConverter() {
  MutexLocker hold(&lock_);
  return serviceMadeOnNeed<EncodingConverter>(services_[int(GlobalsSlot::kEncodingConverter)], refCount_);
}

ExtensionRegistry* CoreGlobals::createExtensionRegistry() {
  MutexLocker hold(&lock_);
  return serviceMadeOnNeed<ExtensionRegistry>(services_[int(GlobalsSlot::kExtensionRegistry)], refCount_);
}

// Looks without creating, so the result is null until createExtensionRegistry() has made one.
ExtensionRegistry* CoreGlobals::extensionRegistry() {
  MutexLocker hold(&lock_);
  return static_cast<ExtensionRegistry*>(services_[int(GlobalsSlot::kExtensionRegistry)].get());
}

RendererCacheTable* CoreGlobals::rendererCache() {
  MutexLocker hold(&lock_);
  return static_cast<RendererCacheTable*>(services_[int(GlobalsSlot::kRendererCache)].get());
}

// When this returns false, the table passed in is destroyed with the parameter, so a caller must
// not go on using a raw pointer to it.
bool CoreGlobals::holdRendererCacheTable(std::unique_ptr<RendererCacheTable> table) {
  MutexLocker hold(&lock_);
  auto& slot = services_[int(GlobalsSlot::kRendererCache)];
  // Nothing would free it later while no player holds the globals; a
  // table already held stays the one.
  if (refCount_ == 0 || slot || !table) return false;
  slot = std::move(table);
  return true;
}

void CoreGlobals::clearRendererCache() {
  MutexLocker hold(&lock_);
  // `table` is a plain pointer, so the reset() below is the table's own: its contents go, while
  // the slot keeps the object and pointers to it stay valid.
  if (auto* table = static_cast<RendererCacheTable*>(services_[int(GlobalsSlot::kRendererCache)].get()))
    table->reset();
}

void CoreGlobals::setFirstExtensionContext(void* context) {
  // The first context wins until tearDownServices() sets it back to null.
  if (!firstExtensionContext_) firstExtensionContext_ = context;
}

uint32_t CoreGlobals::referenceCount() {
  MutexLocker hold(&lock_);
  return refCount_;
}

void CoreGlobals::acquire() {
  MutexLocker hold(&lock_);
  // The count is raised only after the build, but the lock is held throughout, so a second thread
  // waits until the services are complete.
  if (refCount_ == 0) buildServices();
  ++refCount_;
}

void CoreGlobals::release() {
  MutexLocker hold(&lock_);
  // A release without a matching acquire is ignored instead of wrapping the unsigned count.
  if (refCount_ == 0) return;
  // The teardown runs with the count already 0 and the lock held, which is why it resets the slots
  // directly.
  if (--refCount_ == 0) tearDownServices();
}

void CoreGlobals::buildServices() {
  if (!heap_) heap_ = processHeap();
  if (heap_) heap_->addPlayerInstance();
  messageTargets_ = std::make_unique<AsyncMessageTargetList>();
  registry_ = std::make_unique<PlayerRegistry>();
  memoryListener_ = std::make_unique<MemoryListener>(*this, heap_);
  if (heap_) heap_->addStatusListener(memoryListener_.get());
  configLock_.init();

  // Starts from the defaults again, so that nothing read for an earlier build carries over.
  config_ = PlayerConfiguration{};
  // Replaced by readConfiguration() once the files have been read; until then the default host
  // stands.
  settingsPageUrl_ = tq::settingsPageUrl(kDefaultSettingsHost);
  settingsBaseUrl_ = tq::settingsBaseUrl(kDefaultSettingsHost);
  // Takes effect once per object: the teardown does not clear element 1, so later builds skip
  // this. Element 0 is set only if element 2 is not.
  if (!trustSettings_[1]) {
    trustSettings_[1] = 1;
    if (!trustSettings_[2]) trustSettings_[0] = 1;
  }
  configFolder_.clear();
  traceLogName_.clear();
  standardErrorUsable_ = true;

  // Fills `config_`, so everything below that reads a setting has to come after it.
  platform_.initialise([this](FileSystem& files, PathString& folder) { readConfiguration(files, folder); });
  // The installed factory is moved out only now, because readConfiguration() hands it the
  // device-maker entries it does not know.
  factory_ = installedFactory_ ? std::move(installedFactory_)
                               : std::make_unique<PlatformObjectFactory>(this, &config_.screenDpi);
  installProxySettings();
  // One processor disables the pool: that is how the multicore switch
  // reaches it.
  {
    // Needed although `lock_` is held, because backgroundPool() takes only this mutex.
    std::lock_guard lock(poolMutex_);
    poolProcessors_ = config_.disableMulticoreRenderer ? 1u : getProcessorCount();
  }
  fileLoggingMask_ = config_.fileLoggingMask;
  logFiles_ = std::make_unique<PlatformFileSystem>();
  // The GPU renderers of every player keep their programs in the table
  // these globals hold.
  installRendererCacheHost(this);
}

BackgroundThreadPool* CoreGlobals::backgroundPool() const {
  std::lock_guard lock(poolMutex_);
  // The pool's threads are not started until somebody asks for them. The processor count is 0
  // before the build and after the teardown, so the result is null then.
  if (!backgroundPool_ && poolProcessors_ != 0) backgroundPool_ = std::make_unique<BackgroundThreadPool>(poolProcessors_);
  return backgroundPool_.get();
}

void CoreGlobals::tearDownServices() {
  // Done first, so that no renderer can reach the cache table while it is being freed.
  removeRendererCacheHost(this);
  firstExtensionContext_ = nullptr;
  services_[int(GlobalsSlot::kExtensionRegistry)].reset();
  if (heap_) heap_->removePlayerInstance();
  services_[int(GlobalsSlot::kRichTextShared)].reset();
  // The targets are closed before the services below go, but the list itself is destroyed only
  // after them.
  messageTargets_->closeAll();
  for (GlobalsSlot slot : {GlobalsSlot::kCameraManager, GlobalsSlot::kMicrophoneInput,
                           GlobalsSlot::kMicrophone, GlobalsSlot::kAudioOutput,
                           GlobalsSlot::kSocketSource, GlobalsSlot::kSoundMixer,
                           GlobalsSlot::kPlayerStateListener}) {
    services_[int(slot)].reset();
  }
  platform_.tearDown();
  // The listener is taken off the heap before it is destroyed, or the next status change would
  // call a dead object.
  if (heap_) heap_->removeStatusListener(memoryListener_.get());
  memoryListener_.reset();
  registry_.reset();
  services_[int(GlobalsSlot::kHolder)].reset();
  messageTargets_.reset();
  services_[int(GlobalsSlot::kNetworkAccessChecker)].reset();
  {
    std::lock_guard lock(poolMutex_);
    // The pool and its count are cleared under one lock, so backgroundPool() cannot start a new
    // pool in between.
    backgroundPool_.reset();
    poolProcessors_ = 0;
  }
  configLock_.destroy();
  settingsPageUrl_.clear();
  settingsBaseUrl_.clear();
  // Only this list is dropped. The rest of `config_` stays until the next build, and destroy()
  // still reads the leak file switch from it.
  config_.preloadMovies.clear();
  systemTrustedPaths_.clear();
  userTrustedPaths_.clear();
  trustLoaded_ = false;
  configFolder_.clear();
  traceLogName_.clear();
  for (GlobalsSlot slot : {GlobalsSlot::kEncodingConverter, GlobalsSlot::kRendererCache,
                           GlobalsSlot::kTextEngineContext, GlobalsSlot::kRichTextShared,
                           GlobalsSlot::kAntiAliasingTables}) {
    services_[int(slot)].reset();
  }
  outOfMemory_ = false;
  factory_.reset();
  proxySettings_.reset();
  logFiles_.reset();
  fileLoggingMask_ = 0;
}

void CoreGlobals::installProxySettings() {
  namespace cf = standin::cfnetwork;
  cf::ProxyDictionary settings;
  settings[cf::kCFNetworkProxiesHTTPEnable] = cf::ProxyValue::ofNumber(config_.httpProxyEnable ? 1 : 0);
  // The host key is left out when none is configured, rather than set to an empty string.
  if (!config_.httpProxyHost.empty())
    settings[cf::kCFNetworkProxiesHTTPProxy] = cf::ProxyValue::ofString(config_.httpProxyHost);
  settings[cf::kCFNetworkProxiesHTTPPort] = cf::ProxyValue::ofNumber(config_.httpProxyPort);
  cf::setSystemProxyDictionary(settings);
  // Created after the dictionary is in place, so it cannot pick up older values.
  proxySettings_ = std::make_unique<PlatformProxySettings>();
}

void CoreGlobals::readConfiguration(FileSystem& files, PathString& folder) {
  ConfigurationEffects effects;
  effects.forcedTraceFlag = forcedTrace_;
  effects.forcedNameFlag = forcedName_;
  // Passing 0 blocks asks for the limit in force, which is then recorded. Without a heap the
  // number is returned unchanged, so it is recorded but limits nothing.
  effects.applyHeapLimit = [this](bool hard, uint32_t blocks) -> uint32_t {
    if (!heap_) return blocks;
    uint64_t& limit = hard ? heap_->config().heapLimit : heap_->config().heapSoftLimit;
    // The heap keeps 64 bits and the record 32. A larger limit reads as UINT32_MAX instead of
    // losing its high bits.
    if (blocks == 0) return uint32_t(std::min<uint64_t>(limit, UINT32_MAX));
    limit = blocks;
    return blocks;
  };
  effects.applyGcOption = [this](const char* option) {
    if (!heap_) return;
    bool error = false;
    // Errors in an option are dropped and do not stop the rest of the file from being read.
    heapParseOptions(heap_->config(), option, &error, nullptr);
  };
  effects.unknownOemEntry = [this](const char* entry) {
    if (installedFactory_) installedFactory_->configurationEntry(entry);
  };
  // Builds the path afresh from the folder each time, so the names do not pile up. The result of
  // the read is not used: a file that cannot be read leaves the values as they were.
  auto readFile = [&](const char* name, auto apply) {
    PathString path(folder.utf8());
    path.appendPathComponentUtf8(name);
    readConfigFile(files, path, [&](const char* entry, const char* text, size_t length) {
      apply(config_, effects, entry, text, length);
    });
  };
  // The user file only in a debugger player or under a host's forced trace.
  if (debugger_ || forcedTrace_) {
    readFile("tq.cfg", applyUserConfigLine);
    // Runs before the other two files are read, so only the user file's values decide about the
    // trace log.
    openTraceLog(files);
  }
  readFile("tqs.cfg", applySystemConfigLine);
  readFile("oem.cfg", applyOemConfigLine);
  // Still the default host unless one of the files named an accepted one.
  settingsPageUrl_ = tq::settingsPageUrl(effects.settingsHost);
  settingsBaseUrl_ = tq::settingsBaseUrl(effects.settingsHost);
  configFolder_ = folder.utf8();
}

void CoreGlobals::openTraceLog(FileSystem& files) {
  if (config_.errorReportingEnable || config_.traceOutputFileEnable) {
    if (forcedTrace_ && !forcedTracePath_.empty()) {
      PathString path(forcedTracePath_.c_str());
      files.createParentDirectory(path);
      traceLogName_ = forcedTracePath_;
      // If the redirection fails, writeErrorReport() stays silent from then on.
      standardErrorUsable_ = files.redirectStandardError(path, false);
    } else {
      PathString path;
      if (files.getLogsDirectory(path)) {
        std::string name = config_.traceOutputFileName.empty() ? "glintlog.txt" : config_.traceOutputFileName;
        path.appendPathComponentUtf8(name.c_str());
        traceLogName_ = path.utf8();
        bool ok = files.redirectStandardError(path, !forcedTrace_);
        // Only a forced trace turns reports off on failure; otherwise they keep going to the
        // standard error stream as it was.
        if (forcedTrace_) standardErrorUsable_ = ok;
      }
    }
  }
  if (config_.policyFileLog && !config_.policyFileLogAppend) {
    // Empty text with truncation starts the policy log afresh for this run.
    writeLogText(files, "policyfiles.txt", std::string(), true);
  }
}

void CoreGlobals::destroy() {
  if (destroyed_) return;
  // Set before the work, so that the destructor does nothing after an explicit call.
  destroyed_ = true;
  removeRendererCacheHost(this);  // a renderer never reaches a globals object that is gone
  installedFactory_.reset();
  // No method that takes `lock_` may be called from here on.
  lock_.destroy();
  if (!processHeap()) return;
  int fd = -1;
  // The file is opened while the heap still exists; after heapDestroy() only the descriptor is
  // needed. If the heap belongs to somebody else, the file stays empty.
  if (config_.enableLeakFile) {
    PlatformFileSystem files;
    PathString path;
    if (files.getLogsDirectory(path)) {
      path.appendPathComponentUtf8("leaks.txt");
      fd = ::open(path.utf8(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    }
  }
  if (ownsHeapManager_) {
    uint64_t leaked = heapDestroy();
    if (fd >= 0) {
      bool ok = writeWhole(fd, "Leaked bytes: ") && writeWhole(fd, std::to_string(leaked));
      (void)ok;  // a short write drops the report silently
    }
  }
  if (fd >= 0) ::close(fd);
}

// ---------------------------------------------------------------- players

void CoreGlobals::registerPlayer(RegisteredPlayer* player) {
  // The registry exists only between build and teardown; a player registered outside that span is
  // not recorded.
  if (registry_) registry_->add(player);
}

void CoreGlobals::unregisterPlayer(RegisteredPlayer* player) {
  if (registry_) registry_->remove(player);
}

bool CoreGlobals::isPlayerAlive(RegisteredPlayer* player) {
  return registry_ && registry_->contains(player);
}

int CoreGlobals::updatePowerState() {
  MutexLocker hold(&lock_);
  int state = 0;
  if (registry_) {
    bool fullRate = false, sound = false;
    registry_->forEach([&](RegisteredPlayer* p) {
      // Paused players do not count, whatever they play.
      if (p->isPaused()) return;
      if (p->fullRateCount() > 0) fullRate = true;
      if (p->soundCount() > 0) sound = true;
    });
    // 1 if any player needs the full rate, 2 if there is only sound, 0 if neither. One player at
    // full rate and another with sound give 1.
    state = fullRate ? 1 : sound ? 2 : 0;
  }
  // Called with the lock held, so that states from several threads are reported in the order they
  // were computed.
  GlobalsPlatform::platformModeHook(state);
  return state;
}

// ---------------------------------------------------------------- settings

bool CoreGlobals::flagApplies(bool flag, const PrivilegeQuery* context) const {
  // A restriction binds everyone but privileged callers. A null context counts as unprivileged, so
  // the flag applies.
  return flag && !(context && context->isApplicationOrRuntimePrivileged());
}

bool CoreGlobals::isAVHardwareDisabled(const PrivilegeQuery* c) const {
  return flagApplies(config_.avHardwareDisable, c);
}
bool CoreGlobals::isLocalFileReadDisabled(const PrivilegeQuery* c) const {
  return flagApplies(config_.localFileReadDisable, c);
}
bool CoreGlobals::isFileUploadDisabled(const PrivilegeQuery* c) const {
  return flagApplies(config_.fileUploadDisable, c);
}
bool CoreGlobals::isFileDownloadDisabled(const PrivilegeQuery* c) const {
  return flagApplies(config_.fileDownloadDisable, c);
}
bool CoreGlobals::isFullScreenDisabled(const PrivilegeQuery* c) const {
  return flagApplies(config_.fullScreenDisable, c);
}
bool CoreGlobals::isFullScreenInteractiveDisabled(const PrivilegeQuery* c) const {
  return flagApplies(config_.fullScreenInteractiveDisable, c);
}
bool CoreGlobals::isDeviceFontEnumerationDisabled(const PrivilegeQuery* c) const {
  return flagApplies(config_.disableDeviceFontEnumeration, c);
}

namespace {
// Compares whole names without regard to case; a star has no special meaning here, unlike in
// matchHostPattern().
bool listHasNoCase(const ConfigList& list, const char* host) {
  if (!host) return false;
  for (const std::string& entry : list) {
    if (compareNoCase(entry.c_str(), host) == 0) return true;
  }
  return false;
}
}  // namespace

bool CoreGlobals::isUploadDomainEnabled(const char* host) const {
  // Looks only at the list, not at the switch that disables uploads, so a caller has to combine
  // the two.
  return listHasNoCase(config_.fileUploadEnabledDomains, host);
}

bool CoreGlobals::isDownloadDomainEnabled(const char* host) const {
  return listHasNoCase(config_.fileDownloadEnabledDomains, host);
}

bool CoreGlobals::shouldSuppressErrorDialogs(bool callerIsWorkerPlayer) const {
  return config_.suppressDebuggerExceptionDialogs || callerIsWorkerPlayer;
}

int32_t CoreGlobals::jitterFor(int32_t jitter, const char* movieUrl) const {
  if (jitter == 0) return 0;
  const auto& patterns = config_.insecureJitterDisabledDomains;
  if (patterns.empty() || !movieUrl) return jitter;
  std::string host = hostOfUrl(movieUrl);
  return matchHostPattern(host.c_str(), patterns) ? 0 : jitter;
}

int32_t CoreGlobals::timerJitterFor(const char* movieUrl) const {
  return jitterFor(config_.timerJitterUs, movieUrl);
}

int32_t CoreGlobals::eventJitterFor(const char* movieUrl) const {
  return jitterFor(config_.eventJitterUs, movieUrl);
}

void CoreGlobals::setTrustedPathsForTest(std::vector<std::string> paths) {
  MutexLocker hold(&configLock_);
  systemTrustedPaths_ = std::move(paths);
}

// Returns 3 for a trusted file and 0 for anything else, including a null URL and one that does not
// name a local file.
int CoreGlobals::isTrustedLocalPath(FileSystem& files, const char* url) {
  MutexLocker hold(&configLock_);
  trustLoaded_ = true;
  if (!url) return 0;
  PathString fileUrl(url), path;
  if (!files.fileUrlToPath(fileUrl, path)) return 0;
  std::string local = path.utf8();
  auto trusted = [&](const std::vector<std::string>& list) {
    for (const std::string& entry : list) {
      if (local == entry) return true;
      // The entry must end where a folder name ends: "/home/a" covers "/home/a/x" but not
      // "/home/ab". Folder entries are therefore written without a trailing slash.
      if (local.size() > entry.size() && local.compare(0, entry.size(), entry) == 0 &&
          local[entry.size()] == '/') {
        return true;
      }
    }
    return false;
  };
  if (trusted(systemTrustedPaths_)) return 3;
  // The user's own list counts only while the system file permits it; the system's list counts
  // regardless.
  if (config_.allowUserLocalTrust && trusted(userTrustedPaths_)) return 3;
  return 0;
}

bool CoreGlobals::hasTrustConfiguration() {
  trustLoaded_ = true;
  return trustConfigurationPresent_;
}

// ---------------------------------------------------------------- output

void CoreGlobals::writeErrorReport(const GlintString& text) {
  // The lock exists only between build and teardown, so it has to be tested before it can be
  // taken.
  if (!configLock_.initialised()) return;
  MutexLocker hold(&configLock_);
  if (!standardErrorUsable_ || !text.text()) return;
  std::fwrite(text.text(), 1, size_t(text.length()), stderr);
  // Flushed at once, so that the report is not lost in a buffer if the process ends abruptly.
  std::fflush(stderr);
}

bool CoreGlobals::logEnabled(int kind) const {
  // The range test comes first because shifting by 32 or more, or by a negative number, is
  // undefined. With a mask of 4 only kind 2 is enabled; kinds above 8 have no file name and are
  // refused even when their bit is set.
  return kind >= 0 && kind < 32 && (fileLoggingMask_.load() >> kind & 1) && logFiles_ &&
         playerLogFileName(kind);
}

void CoreGlobals::formatLogLine(char* buffer, size_t size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  // Longer text is cut to fit and still ends in a NUL, provided `size` is not 0.
  std::vsnprintf(buffer, size, format, args);
  va_end(args);
}

void CoreGlobals::writePolicyLogLine(const std::string& line) {
  // The newline is joined to the line first, so both go out in a single write.
  if (config_.policyFileLog && logFiles_) writeLogText(*logFiles_, "policyfiles.txt", line + "\n", false);
}

void CoreGlobals::writeLogLine(int kind, const char* text) {
  // Relies on the caller having checked logEnabled(kind), which ensures that both the file service
  // and the name exist. The text is written as given, with no newline added.
  auto write = [&] { writeLogText(*logFiles_, playerLogFileName(kind), text, false); };
  // Inside the entry protocol when a heap exists, so that a collector failure
  // while writing unwinds to this frame; a thread that may not enter drops the
  // line.
  if (processHeap()) {
    entryGuard(write);
  } else {
    write();
  }
}

}  // namespace tq
