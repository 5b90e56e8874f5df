// The configuration files of the player: the user file "tq.cfg" (read only in
// a debugger player or under a host's forced trace), the system file
// "tqs.cfg" and the device-maker file "oem.cfg", all in the application
// bundle's folder and read once, at the first acquisition of the globals.
//
// Text: a byte-order mark picks UTF-8 or UTF-16 (either byte order, converted
// to UTF-8); otherwise valid UTF-8 is taken as it is and anything else comes
// from the system code page. Entries: at the start of each line the first
// ASCII letter starts an entry and '#' a comment; each line holds at most one
// entry. A key matches case-insensitively as a prefix of the entry (no
// boundary test), except that "PolicyFileLogAppend" is never taken for
// "PolicyFileLog"; ' ' and '=' after the key are skipped.
//
// Value kinds: bool ('1', "true", "yes", case-sensitive), int (decimal,
// optional blanks and sign, modulo 2^32, read from the entry's own line only
// - an empty value is 0 and never the number on the next line), text (rest of
// the line, trailing blanks removed), name lists (newest first) and the
// verbose word list.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tq {

class FileSystem;
class PathString;

// A name list key's entries, read newest first (a later line of the key comes
// before an earlier one). Kept in file order so that each line appends in
// constant time, and walked backwards.
class ConfigList {
 public:
  using const_iterator = std::vector<std::string>::const_reverse_iterator;

  void add(std::string entry) { entries_.push_back(std::move(entry)); }
  void clear() { entries_.clear(); }
  bool empty() const { return entries_.empty(); }
  size_t size() const { return entries_.size(); }
  const_iterator begin() const { return entries_.rbegin(); }
  const_iterator end() const { return entries_.rend(); }
  // Newest first: [0] is the last line read.
  const std::string& operator[](size_t i) const { return entries_[entries_.size() - 1 - i]; }
  bool operator==(const std::vector<std::string>& newestFirst) const {
    return std::equal(begin(), end(), newestFirst.begin(), newestFirst.end());
  }

 private:
  std::vector<std::string> entries_;
};

// Every value of the three files, with its default.
struct PlayerConfiguration {
  // User file.
  bool policyFileLog = false;
  bool policyFileLogAppend = false;
  bool errorReportingEnable = false;
  bool securityDialogReportingEnable = false;
  bool traceOutputFileEnable = false;
  std::string traceOutputFileName;
  bool traceOutputBuffered = false;
  int32_t maxWarnings = 100;
  int32_t as3Trace = 0;
  bool gcStats = false;
  bool as3Sampling = true;
  bool as3AutoStartSampling = false;
  bool as3AllocationTracking = false;
  bool enableIncrementalValidation = false;
  bool incrementalGC = true;  // "DisableIncrementalGC" inverted
  bool deferredRC = true;     // "DisableDRC" inverted
  bool enableLeakFile = false;
  int32_t useBrokerProcess = 0;
  bool disableMulticoreRenderer = false;
  ConfigList preloadMovies;  // "PreloadQpv" and "PreloadRobotQpv"
  bool suppressDebuggerExceptionDialogs = false;
  bool fontFallbackShow = false;
  int32_t fontFallbackColor = 0xFF0000;

  // System file.
  bool avHardwareDisable = false;
  bool localFileReadDisable = false;
  ConfigList avHardwareEnabledDomains;
  bool rtmfpP2PDisable = false;
  std::string rtmfpTurnProxy;
  // The default packet key of "rtmfp:" connections, 32 hex digits; none is
  // built in (without it those connects fail).
  std::string rtmfpSessionKey;
  // The system's HTTP proxy as the media connections see it (nothing is
  // taken from the environment).
  bool httpProxyEnable = false;
  std::string httpProxyHost;
  int32_t httpProxyPort = 0;
  // Hosts (any case) whose root movies may read the process CPU time; empty:
  // none may.
  std::string cpuUsageHostSuffix;
  bool rtmfpGroupsDisable = false;
  bool hlsSecurityRestrictionDisable = false;
  uint8_t muteAccelerometer = 255;  // 255: the key was absent
  bool disableSockets = false;
  // The port master socket policy files are asked on.
  int32_t socketPolicyMasterPort = 843;
  ConfigList enableSocketsTo;
  bool fileUploadDisable = false;
  bool fileDownloadDisable = false;
  ConfigList fileUploadEnabledDomains;
  ConfigList fileDownloadEnabledDomains;
  bool autoUpdateDisable = false;
  bool autoUpdateEnableForPreRelease = false;
  bool autoUpdateEnableForInternal = false;
  bool silentAutoUpdateServerDomain = false;
  int32_t autoUpdateInterval = -1;
  std::string autoUpdateVersionUrl;
  std::string productDisabled;
  std::string productDownloadBaseUrl;
  int32_t localStorageLimit = 0;
  int32_t legacyDomainMatching = 0;  // 3 always, 2 never, 0 not given
  bool fullScreenDisable = false;
  bool fullScreenInteractiveDisable = false;
  // Script may not outline the redraw regions (a diagnostic) when set.
  bool redrawRegionsDisable = false;
  bool overrideUserInvokedActions = false;
  bool enableInsecureActiveXMhtmlSupport = false;
  bool enableInsecureActiveXNavigateToUrl = false;
  int32_t localFileLegacyAction = 0;  // 3 true, 2 false, 0 not given
  bool allowUserLocalTrust = true;
  bool convert8kAnd16kAudio = false;
  bool fullFramerateWhenInvisible = false;
  uint16_t cacheSizeBindings = 32;
  uint16_t cacheSizeMethods = 32;
  uint16_t cacheSizeMetadata = 1;
  int32_t thirdPartyStorage = 0;  // 1 true, 2 false, 0 not given
  int32_t scriptStuckTimeoutMs = 0;
  bool disableDeviceFontEnumeration = false;
  int32_t as3JitMode = 2;
  std::vector<std::string> gcOptions;
  uint32_t as3Verbose = 0;
  bool gcMemoryStats = false;
  bool gcSweepReport = false;
  bool gcOccupancyReport = false;
  int32_t timerJitterUs = 0;
  int32_t eventJitterUs = 0;
  ConfigList insecureJitterDisabledDomains;
  int32_t disableScript2Loading = 0;  // 1 true, 2 false, 0 not given
  // "always", "never" or "sameDomain": whether movies may script the
  // hosting page (anything else leaves the player's rule).
  std::string allowScriptAccess;
  int32_t assetCacheSize = 0;
  bool assetCacheSizeSet = false;
  bool overrideGpuValidation = false;
  bool disableHardwareAcceleration = false;
  uint32_t fileLoggingMask = 0;
  bool limitFramerate = true;
  bool disableHWVideoPlanes = false;
  bool enableSSLv3 = false;

  // Device-maker file.
  int32_t screenDpi = 72;
  uint32_t heapSoftLimitBlocks = 0;  // recorded; 4 KB blocks
  uint32_t heapHardLimitBlocks = 0;
  bool adaptRateEnable = false;
  int32_t adaptRateMinRender = 500;
  int32_t adaptRateTrigger = 200;
  int32_t adaptRateMax = 100;
  int32_t gpuMinSizePixels = 0;
  std::string fullScreenExitMessage;
};

// The text of a configuration file as UTF-8 (after any byte-order mark).
std::string decodeConfigText(const uint8_t* bytes, size_t length);
// The same, reusing the file's own buffer when it is already the text (a
// UTF-8 mark or plain ASCII), so a large file is never held twice.
std::string decodeConfigText(std::string&& bytes);

// The handler gets the entry's start and the text's extent.
using ConfigLineHandler = std::function<void(const char* entry, const char* text, size_t length)>;
void forEachConfigLine(const char* text, size_t length, const ConfigLineHandler& handler);

// Value readers: `value` is the position after the key.
bool configBool(const char* value, const char* text, size_t length);
int32_t configInt(const char* value, const char* text, size_t length);
std::string configString(const char* value, const char* text, size_t length);

// Non-empty, no "..", only ASCII letters, digits, '-', '.' and '_'.
bool isSafeFileName(const char* text);

// Reads the file at path through the service and walks its entries; false
// when it could not be read.
bool readConfigFile(FileSystem& files, PathString& path, const ConfigLineHandler& handler);

// Settings endpoint of the globals.
inline constexpr const char* kDefaultSettingsHost = "settings.example.com";
std::string settingsPageUrl(const std::string& host);
std::string settingsBaseUrl(const std::string& host);
// Whether "SettingsHost" may name this host.
bool isAcceptedSettingsHost(const char* host);

// What the three files' handlers write besides the configuration record.
struct ConfigurationEffects {
  std::string settingsHost = kDefaultSettingsHost;
  // Collector limits in 4 KB blocks; 0 keeps the current one.
  std::function<uint32_t(bool hard, uint32_t blocks)> applyHeapLimit;
  std::function<void(const char* option)> applyGcOption;
  std::function<void(const char* entry)> unknownOemEntry;
  bool forcedTraceFlag = false;
  bool forcedNameFlag = false;
};

void applyUserConfigLine(PlayerConfiguration& c, ConfigurationEffects& e, const char* entry,
                         const char* text, size_t length);
void applySystemConfigLine(PlayerConfiguration& c, ConfigurationEffects& e, const char* entry,
                           const char* text, size_t length);
void applyOemConfigLine(PlayerConfiguration& c, ConfigurationEffects& e, const char* entry,
                        const char* text, size_t length);

}  // namespace tq
