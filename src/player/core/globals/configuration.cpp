#include "player/core/globals/configuration.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "platform/containers/native_memory.h"
#include "platform/files/file_system.h"
#include "platform/files/platform_file.h"
#include "platform/text/cstring_helpers.h"
#include "platform/text/utf.h"
#include "script2/numbers/number_text.h"

namespace tq {

namespace {

struct NativeText {
  char* p;
  ~NativeText() { nativeFree(p); }
};

bool isLineEnd(char c) { return c == '\r' || c == '\n' || c == 0; }

// The end of the entry's line: the first CR, LF or NUL, or the text's end.
const char* lineEnd(const char* value, const char* text, size_t length) {
  const char* end = text + length;
  const char* p = value;
  while (p < end && !isLineEnd(*p)) ++p;
  return p;
}

bool startsWith(const char* value, const char* lineStop, const char* word) {
  size_t n = std::strlen(word);
  return size_t(lineStop - value) >= n && std::memcmp(value, word, n) == 0;
}

// The value's own line as a NUL-terminated text, so that no scan reaches the
// next line.
std::string lineOf(const char* value, const char* text, size_t length) {
  return std::string(value, lineEnd(value, text, length));
}

bool parseLine(const std::string& line, int radix, int32_t* out) {
  int32_t v = 0;
  bool ok = script2::parseIntWithRadix(line.c_str(), &v, radix, false);
  *out = ok ? v : 0;
  return ok;
}

// Each byte b of a "ProductDisabled" entry becomes b ^ table[b]. The table
// never maps a byte to 0, so the stored text keeps its length.
uint8_t productTable(uint8_t b) {
  uint8_t t = uint8_t((b * 73u + 41u) & 0x7F) | 0x01;
  return uint8_t(b ^ t) == 0 ? uint8_t(t ^ 0x02) : t;
}

using Apply = void (*)(PlayerConfiguration&, ConfigurationEffects&, const char* value,
                       const char* text, size_t length);
struct Key {
  const char* name;
  Apply apply;
};

#define BOOL_KEY(name, field) \
  {name, [](PlayerConfiguration& c, ConfigurationEffects&, const char* v, const char* t, size_t n) { c.field = configBool(v, t, n); }}
#define NOT_KEY(name, field) \
  {name, [](PlayerConfiguration& c, ConfigurationEffects&, const char* v, const char* t, size_t n) { c.field = !configBool(v, t, n); }}
#define INT_KEY(name, field) \
  {name, [](PlayerConfiguration& c, ConfigurationEffects&, const char* v, const char* t, size_t n) { c.field = configInt(v, t, n); }}
#define TEXT_KEY(name, field) \
  {name, [](PlayerConfiguration& c, ConfigurationEffects&, const char* v, const char* t, size_t n) { c.field = configString(v, t, n); }}
#define LIST_KEY(name, field)                                                                    \
  {name, [](PlayerConfiguration& c, ConfigurationEffects&, const char* v, const char* t, size_t n) { \
     c.field.add(configString(v, t, n));                                                          \
   }}
#define TRISTATE_KEY(name, field, yes, no) \
  {name, [](PlayerConfiguration& c, ConfigurationEffects&, const char* v, const char* t, size_t n) { c.field = configBool(v, t, n) ? yes : no; }}

int32_t cappedJitter(int32_t v) { return (v < 0 || v > 1000) ? 1000 : v; }

uint32_t verboseFlags(PlayerConfiguration& c, const char* v, const char* t, size_t n) {
  if (configBool(v, t, n)) return 0xFFFFFFFFu;
  struct Word {
    const char* name;
    uint32_t bit;
  };
  static constexpr Word kWords[] = {{"parse", 0x40000000u},  {"verify", 0x20000000u},
                                    {"interp", 0x10000000u}, {"traits", 0x4000000u},
                                    {"builtins", 0x80000000u}, {"execpolicy", 0x2000000u}};
  uint32_t flags = 0;
  const char* end = t + n;
  const char* p = v;
  while (p < end) {
    const char* w = p;
    while (p < end && *p != ',' && uint8_t(*p) >= ' ') ++p;
    std::string word(w, p);
    for (const Word& k : kWords) {
      if (word == k.name) flags |= k.bit;
    }
    if (word == "memstats") c.gcMemoryStats = true;
    if (word == "sweep") c.gcSweepReport = true;
    if (word == "occupancy") c.gcOccupancyReport = true;
    if (p >= end || *p != ',') break;
    ++p;
  }
  return flags;
}

const Key kUserKeys[] = {
    BOOL_KEY("PolicyFileLog", policyFileLog),
    BOOL_KEY("PolicyFileLogAppend", policyFileLogAppend),
    BOOL_KEY("ErrorReportingEnable", errorReportingEnable),
    BOOL_KEY("SecurityDialogReportingEnable", securityDialogReportingEnable),
    {"TraceOutputFileEnable",
     [](PlayerConfiguration& c, ConfigurationEffects& e, const char* v, const char* t, size_t n) {
       if (!e.forcedTraceFlag) c.traceOutputFileEnable = configBool(v, t, n);
     }},
    {"TraceOutputFileName",
     [](PlayerConfiguration& c, ConfigurationEffects& e, const char* v, const char* t, size_t n) {
       if (e.forcedNameFlag) return;
       std::string name = configString(v, t, n);
       if (isSafeFileName(name.c_str())) c.traceOutputFileName = name;
     }},
    BOOL_KEY("TraceOutputBuffered", traceOutputBuffered),
    INT_KEY("MaxWarnings", maxWarnings),
    INT_KEY("AS3Trace", as3Trace),
    BOOL_KEY("GCStats", gcStats),
    BOOL_KEY("AS3Sampling", as3Sampling),
    BOOL_KEY("AS3AutoStartSampling", as3AutoStartSampling),
    BOOL_KEY("AS3AllocationTracking", as3AllocationTracking),
    BOOL_KEY("EnableIncrementalValidation", enableIncrementalValidation),
    NOT_KEY("DisableIncrementalGC", incrementalGC),
    NOT_KEY("DisableDRC", deferredRC),
    BOOL_KEY("EnableLeakFile", enableLeakFile),
    INT_KEY("UseBrokerProcess", useBrokerProcess),
    BOOL_KEY("DisableMulticoreRenderer", disableMulticoreRenderer),
    LIST_KEY("PreloadQpv", preloadMovies),
    BOOL_KEY("SuppressDebuggerExceptionDialogs", suppressDebuggerExceptionDialogs),
    BOOL_KEY("GTEShowFontFallbackEnable", fontFallbackShow),
    {"GTEShowFontFallbackColor",
     [](PlayerConfiguration& c, ConfigurationEffects&, const char* v, const char* t, size_t n) {
       std::string line = lineOf(v, t, n);
       if (line.empty()) return;  // keeps the previous colour
       parseLine(line, 16, &c.fontFallbackColor);
     }},
};

const Key kSystemKeys[] = {
    {"SettingsHost",
     [](PlayerConfiguration&, ConfigurationEffects& e, const char* v, const char* t, size_t n) {
       std::string host = configString(v, t, n);
       if (isAcceptedSettingsHost(host.c_str())) e.settingsHost = host;
     }},
    BOOL_KEY("AVHardwareDisable", avHardwareDisable),
    BOOL_KEY("LocalFileReadDisable", localFileReadDisable),
    LIST_KEY("AVHardwareEnabledDomain", avHardwareEnabledDomains),
    BOOL_KEY("RTMFPP2PDisable", rtmfpP2PDisable),
    TEXT_KEY("RTMFPTURNProxy", rtmfpTurnProxy),
    TEXT_KEY("RTMFPSessionKey", rtmfpSessionKey),
    BOOL_KEY("HTTPProxyEnable", httpProxyEnable),
    TEXT_KEY("HTTPProxyHost", httpProxyHost),
    INT_KEY("HTTPProxyPort", httpProxyPort),
    TEXT_KEY("CPUUsageHostSuffix", cpuUsageHostSuffix),
    BOOL_KEY("RTMFPGroupsDisable", rtmfpGroupsDisable),
    BOOL_KEY("HLSSecurityRestrictionDisable", hlsSecurityRestrictionDisable),
    TRISTATE_KEY("MuteAccelerometer", muteAccelerometer, 1, 0),
    BOOL_KEY("DisableSockets", disableSockets),
    INT_KEY("SocketPolicyMasterPort", socketPolicyMasterPort),
    LIST_KEY("EnableSocketsTo", enableSocketsTo),
    BOOL_KEY("FileUploadDisable", fileUploadDisable),
    BOOL_KEY("FileDownloadDisable", fileDownloadDisable),
    LIST_KEY("FileUploadEnabledDomain", fileUploadEnabledDomains),
    LIST_KEY("FileDownloadEnabledDomain", fileDownloadEnabledDomains),
    BOOL_KEY("AutoUpdateDisable", autoUpdateDisable),
    BOOL_KEY("AutoUpdateEnableForPreRelease", autoUpdateEnableForPreRelease),
    BOOL_KEY("AutoUpdateEnableForInternalSAU", autoUpdateEnableForInternal),
    {"SilentAutoUpdateServerDomain",
     [](PlayerConfiguration& c, ConfigurationEffects&, const char*, const char*, size_t) {
       c.silentAutoUpdateServerDomain = true;
     }},
    INT_KEY("AutoUpdateInterval", autoUpdateInterval),
    TEXT_KEY("AutoUpdateVersionUrl", autoUpdateVersionUrl),
    {"ProductDisabled",
     [](PlayerConfiguration& c, ConfigurationEffects&, const char* v, const char* t, size_t n) {
       std::string entry = configString(v, t, n);
       for (char& ch : entry) ch = char(uint8_t(ch) ^ productTable(uint8_t(ch)));
       // Extended in place: each entry costs its own length, not the list's.
       if (!c.productDisabled.empty()) c.productDisabled += ',';
       c.productDisabled += entry;
     }},
    {"ProductDownloadBaseUrl",
     [](PlayerConfiguration& c, ConfigurationEffects&, const char* v, const char* t, size_t n) {
       std::string entry = configString(v, t, n);
       if (entry.find('[') == std::string::npos) entry = "[default]" + entry;
       c.productDownloadBaseUrl += entry;
     }},
    {"LocalStorageLimit",
     [](PlayerConfiguration& c, ConfigurationEffects&, const char* v, const char* t, size_t n) {
       int32_t limit = configInt(v, t, n);
       if (limit >= 0 && limit <= 5) c.localStorageLimit = limit;
     }},
    {"LegacyDomainMatching",
     [](PlayerConfiguration& c, ConfigurationEffects&, const char* v, const char* t, size_t n) {
       int32_t m = configInt(v, t, n);
       if (m == 1) c.legacyDomainMatching = 3;
       if (m == 0) c.legacyDomainMatching = 2;
     }},
    BOOL_KEY("FullScreenDisable", fullScreenDisable),
    BOOL_KEY("FullScreenInteractiveDisable", fullScreenInteractiveDisable),
    BOOL_KEY("RedrawRegionsDisable", redrawRegionsDisable),
    BOOL_KEY("OverrideUserInvokedActions", overrideUserInvokedActions),
    BOOL_KEY("EnableInsecureActiveXMhtmlSupport", enableInsecureActiveXMhtmlSupport),
    BOOL_KEY("EnableInsecureActiveXNavigateToURL", enableInsecureActiveXNavigateToUrl),
    TRISTATE_KEY("LocalFileLegacyAction", localFileLegacyAction, 3, 2),
    BOOL_KEY("AllowUserLocalTrust", allowUserLocalTrust),
    BOOL_KEY("Convert8kAnd16kAudio", convert8kAnd16kAudio),
    BOOL_KEY("FullFramerateWhenInvisible", fullFramerateWhenInvisible),
    INT_KEY("CacheSizeBindings", cacheSizeBindings),
    INT_KEY("CacheSizeMethods", cacheSizeMethods),
    INT_KEY("CacheSizeMetadata", cacheSizeMetadata),
    BOOL_KEY("EnableIncrementalValidation", enableIncrementalValidation),
    NOT_KEY("DisableIncrementalGC", incrementalGC),
    NOT_KEY("DisableDRC", deferredRC),
    TRISTATE_KEY("ThirdPartyStorage", thirdPartyStorage, 1, 2),
    {"ScriptStuckTimeout",
     [](PlayerConfiguration& c, ConfigurationEffects&, const char* v, const char* t, size_t n) {
       int64_t seconds = configInt(v, t, n);
       // Milliseconds saturate rather than wrap for absurd second counts.
       if (seconds >= 1) c.scriptStuckTimeoutMs = int32_t(std::min<int64_t>(seconds * 1000, INT32_MAX));
     }},
    BOOL_KEY("DisableDeviceFontEnumeration", disableDeviceFontEnumeration),
    {"AS3JIT",
     [](PlayerConfiguration& c, ConfigurationEffects&, const char* v, const char* t, size_t n) {
       int32_t m = configInt(v, t, n);
       c.as3JitMode = m == 2 ? 1 : m == 0 ? 2 : 0;
     }},
    {"GCOption",
     [](PlayerConfiguration& c, ConfigurationEffects& e, const char* v, const char* t, size_t n) {
       std::string option = configString(v, t, n);
       c.gcOptions.push_back(option);
       if (e.applyGcOption) e.applyGcOption(option.c_str());
     }},
    {"AS3Verbose",
     [](PlayerConfiguration& c, ConfigurationEffects&, const char* v, const char* t, size_t n) {
       c.as3Verbose = verboseFlags(c, v, t, n);
     }},
    {"TimerJitterMicroseconds",
     [](PlayerConfiguration& c, ConfigurationEffects&, const char* v, const char* t, size_t n) {
       c.timerJitterUs = cappedJitter(configInt(v, t, n));
     }},
    {"EventJitterMicroseconds",
     [](PlayerConfiguration& c, ConfigurationEffects&, const char* v, const char* t, size_t n) {
       c.eventJitterUs = cappedJitter(configInt(v, t, n));
     }},
    LIST_KEY("InsecureJitterDisabledDomain", insecureJitterDisabledDomains),
    TRISTATE_KEY("DisableScript2Loading", disableScript2Loading, 1, 2),
    TEXT_KEY("AllowScriptAccess", allowScriptAccess),
    {"AssetCacheSize",
     [](PlayerConfiguration& c, ConfigurationEffects&, const char* v, const char* t, size_t n) {
       c.assetCacheSize = configInt(v, t, n);
       c.assetCacheSizeSet = true;
     }},
    BOOL_KEY("OverrideGPUValidation", overrideGpuValidation),
    BOOL_KEY("DisableHardwareAcceleration", disableHardwareAcceleration),
    {"EnableFileLogging",
     [](PlayerConfiguration& c, ConfigurationEffects&, const char* v, const char* t, size_t n) {
       c.fileLoggingMask = uint32_t(configInt(v, t, n)) & ~0x100u;
     }},
    BOOL_KEY("LimitFramerate", limitFramerate),
    LIST_KEY("PreloadRobotQpv", preloadMovies),
    {"NetworkRequestTimeout",
     [](PlayerConfiguration&, ConfigurationEffects&, const char*, const char*, size_t) {}},
    BOOL_KEY("DisableHWVideoPlanes", disableHWVideoPlanes),
    BOOL_KEY("enableSSLv3", enableSSLv3),
};

void heapLimit(PlayerConfiguration& c, ConfigurationEffects& e, bool hard, int32_t value) {
  uint32_t blocks = (uint32_t(value) & 0xFFF) * 256;
  uint32_t recorded = e.applyHeapLimit ? e.applyHeapLimit(hard, blocks) : blocks;
  (hard ? c.heapHardLimitBlocks : c.heapSoftLimitBlocks) = recorded;
}

const Key kOemKeys[] = {
    INT_KEY("ScreenDPI", screenDpi),
    {"HeapSoftLimit",
     [](PlayerConfiguration& c, ConfigurationEffects& e, const char* v, const char* t, size_t n) {
       heapLimit(c, e, false, configInt(v, t, n));
     }},
    {"HeapHardLimit",
     [](PlayerConfiguration& c, ConfigurationEffects& e, const char* v, const char* t, size_t n) {
       heapLimit(c, e, true, configInt(v, t, n));
     }},
    {"AssetCacheSize",
     [](PlayerConfiguration& c, ConfigurationEffects&, const char* v, const char* t, size_t n) {
       int32_t size = configInt(v, t, n);
       c.assetCacheSize = c.assetCacheSizeSet ? std::min(c.assetCacheSize, size) : size;
       c.assetCacheSizeSet = true;
     }},
    BOOL_KEY("AdaptRateEnable", adaptRateEnable),
    INT_KEY("AdaptRateMinRender", adaptRateMinRender),
    INT_KEY("AdaptRateTrigger", adaptRateTrigger),
    INT_KEY("AdaptRateMax", adaptRateMax),
    {"GPUMinSizePixels",
     [](PlayerConfiguration& c, ConfigurationEffects&, const char* v, const char* t, size_t n) {
       c.gpuMinSizePixels = std::max(configInt(v, t, n), 0);
     }},
    TEXT_KEY("FullScreenExitMessage", fullScreenExitMessage),
};

#undef BOOL_KEY
#undef NOT_KEY
#undef INT_KEY
#undef TEXT_KEY
#undef LIST_KEY
#undef TRISTATE_KEY

template <size_t N>
bool applyKeys(const Key (&keys)[N], PlayerConfiguration& c, ConfigurationEffects& e,
               const char* entry, const char* text, size_t length) {
  for (const Key& key : keys) {
    const char* value = stripPrefixNoCase(entry, key.name);
    if (!value) continue;
    if (std::strcmp(key.name, "PolicyFileLog") == 0 &&
        stripPrefixNoCase(entry, "PolicyFileLogAppend")) {
      continue;
    }
    const char* end = text + length;
    while (value < end && (*value == ' ' || *value == '=')) ++value;
    key.apply(c, e, value, text, length);
    return true;
  }
  return false;
}

}  // namespace

std::string decodeConfigText(const uint8_t* bytes, size_t length) {
  return decodeConfigText(std::string(reinterpret_cast<const char*>(bytes), length));
}

std::string decodeConfigText(std::string&& raw) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(raw.data());
  size_t length = raw.size();
  if (length >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) {
    raw.erase(0, 3);
    return std::move(raw);
  }
  if (length >= 2 && ((bytes[0] == 0xFE && bytes[1] == 0xFF) || (bytes[0] == 0xFF && bytes[1] == 0xFE))) {
    bool bigEndian = bytes[0] == 0xFE;
    // A last odd byte is no unit and is dropped.
    size_t units = (length - 2) / 2;
    std::vector<char16_t> text(units + 1, 0);
    std::memcpy(text.data(), bytes + 2, units * 2);
    std::string().swap(raw);
    NativeText utf8{newUtf8FromUtf16(text.data(), bigEndian)};
    return utf8.p ? std::string(utf8.p) : std::string();
  }
  // The text ends at its first NUL, as the conversion reads it.
  raw.resize(std::strlen(raw.c_str()));
  if (isAsciiText(raw.c_str())) return std::move(raw);
  NativeText utf8{convertTextToUtf8(raw.c_str(), kEncodingNative, false)};
  std::string().swap(raw);
  return utf8.p ? std::string(utf8.p) : std::string();
}

void forEachConfigLine(const char* text, size_t length, const ConfigLineHandler& handler) {
  const char* end = text + length;
  const char* p = text;
  auto skipLine = [&] {
    while (p < end && !isLineEnd(*p)) ++p;
    if (p < end && (*p == '\r' || *p == '\n')) ++p;
  };
  while (p < end && *p != 0) {
    char c = *p;
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
      handler(p, text, length);
      skipLine();
    } else if (c == '#') {
      skipLine();
    } else {
      ++p;
    }
  }
}

bool configBool(const char* value, const char* text, size_t length) {
  const char* stop = lineEnd(value, text, length);
  return (value < stop && *value == '1') || startsWith(value, stop, "true") ||
         startsWith(value, stop, "yes");
}

int32_t configInt(const char* value, const char* text, size_t length) {
  int32_t v = 0;
  parseLine(lineOf(value, text, length), 10, &v);
  return v;
}

std::string configString(const char* value, const char* text, size_t length) {
  const char* stop = lineEnd(value, text, length);
  while (stop > value && stop[-1] == ' ') --stop;
  return std::string(value, stop);
}

bool isSafeFileName(const char* text) {
  if (!text || !*text || std::strstr(text, "..")) return false;
  for (const char* p = text; *p; ++p) {
    char c = *p;
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '.' || c == '_';
    if (!ok) return false;
  }
  return true;
}

bool readConfigFile(FileSystem& files, PathString& path, const ConfigLineHandler& handler) {
  std::unique_ptr<PlatformFile> file(files.openForReading(path));
  if (!file) return false;
  // Read into one buffer of the file's size (growing only if the file grows
  // meanwhile), which the decoding then reuses.
  int64_t expected = 0;
  if (!file->getLength(&expected) || expected < 0) expected = 0;
  std::string bytes(size_t(expected) + 1, '\0');
  size_t used = 0;
  for (;;) {
    if (used == bytes.size()) bytes.resize(bytes.size() * 2);
    size_t count = 0;
    if (!file->read(bytes.data() + used, bytes.size() - used, &count)) return false;
    if (count == 0) break;
    used += count;
  }
  bytes.resize(used);
  file.reset();
  std::string text = decodeConfigText(std::move(bytes));
  forEachConfigLine(text.c_str(), text.size(), handler);
  return true;
}

std::string settingsPageUrl(const std::string& host) { return "https://" + host + "/zovududerud/"; }
std::string settingsBaseUrl(const std::string& host) { return "https://" + host; }

bool isAcceptedSettingsHost(const char* host) {
  if (!host || !*host) return false;
  for (const char* p = host; *p; ++p) {
    char c = *p;
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '.';
    if (!ok) return false;
  }
  // The two domains of the settings service (reserved example names).
  std::string h = host;
  for (std::string domain : {"example.com", "example.net"}) {
    if (h == domain) return true;
    if (h.size() > domain.size() + 1 &&
        h.compare(h.size() - domain.size() - 1, std::string::npos, "." + domain) == 0) {
      return true;
    }
  }
  return false;
}

void applyUserConfigLine(PlayerConfiguration& c, ConfigurationEffects& e, const char* entry,
                         const char* text, size_t length) {
  applyKeys(kUserKeys, c, e, entry, text, length);
}

void applySystemConfigLine(PlayerConfiguration& c, ConfigurationEffects& e, const char* entry,
                           const char* text, size_t length) {
  applyKeys(kSystemKeys, c, e, entry, text, length);
}

void applyOemConfigLine(PlayerConfiguration& c, ConfigurationEffects& e, const char* entry,
                        const char* text, size_t length) {
  if (!applyKeys(kOemKeys, c, e, entry, text, length) && e.unknownOemEntry) {
    e.unknownOemEntry(configString(entry, text, length).c_str());
  }
}

}  // namespace tq
