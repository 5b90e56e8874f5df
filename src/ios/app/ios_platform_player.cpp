#include "ios/app/ios_platform_player.h"

#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "shader3d/glsl/gl_context.h"
#include "platform/time/clock.h"
#include "player/core/player/player_controls.h"
#include "player/core/player/core_player.h"
#include "player/core/player/entry_guard.h"
#include "ios/sensors/ios_platform_object_factory.h"
#include "ios/app/app_descriptor.h"
#include "ios/app/ct_utilities.h"
#include "ios/web_view/web_view_host_services.h"
#include "player/core/player/host_services.h"
#include "standin/corefoundation/run_loop.h"
#include "standin/host/alert_log.h"
#include "standin/host/device_profile.h"
#include "standin/host/host_clock.h"
#include "standin/uikit/application.h"
#include "text/fields/platform_font.h"

extern char** environ;

namespace tq::ios {

namespace {

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return std::tolower(uint8_t(x)) == std::tolower(uint8_t(y)); });
}

}  // namespace

IosPlatformPlayer::IosPlatformPlayer(bool windowed) : windowed_(windowed), alive_(std::make_shared<bool>(true)) {
  // Character formats of this platform's fields keep the platform font
  // resolved for their names (fontSizeInPixels, uiFontFor).
  text::installPlatformFontFactory();
  glsl::setGpuAllowedQuery([](void* self) { return static_cast<IosPlatformPlayer*>(self)->gpuAllowedNow(); }, this);
}

IosPlatformPlayer::~IosPlatformPlayer() {
  glsl::setGpuAllowedQuery(nullptr, nullptr);
  detach();
}

void IosPlatformPlayer::detach() {
  *alive_ = false;
  backgroundTasks_ = nullptr;
}

bool IosPlatformPlayer::mayRunInBackground() {
  if (backgroundModes_ < 0) {
    backgroundModes_ = backgroundModesRunFrames(CTAppDescriptor::activeDescriptor().info().find("UIBackgroundModes"));
  }
  return backgroundModes_ == 1 || executeInBackground_;
}

void IosPlatformPlayer::prepareGlobals(CoreGlobals* globals) { installIosPlatformObjectFactory(globals, deviceScreenDpi); }

bool backgroundModesRunFrames(const standin::foundation::PlistValue* modes) {
  // An array of strings, or one string, as the delegate reads it.
  using standin::foundation::PlistValue;
  auto works = [](const PlistValue& v) {
    return v.kind == PlistValue::Kind::String && (v.text == "audio" || v.text == "location");
  };
  if (modes && modes->kind == PlistValue::Kind::Array) return std::any_of(modes->array.begin(), modes->array.end(), works);
  return modes && works(*modes);
}

void IosPlatformPlayer::setExecuteInBackground(bool on) {
  executeInBackground_ = on;
  if (!on && backgroundTasks_ && backgroundTasks_->isBackgroundTaskRunning()) backgroundTasks_->endBackgroundTask();
}

// The application's folders are not known here: a bundle's runner installs
// services with them (app: and app-storage: pages load nothing before).
std::unique_ptr<HostServices> IosPlatformPlayer::makeHostServices() {
  return std::make_unique<IosWebViewHostServices>();
}

int32_t IosPlatformPlayer::currentTimeMs() {
  return timerMillisecondsFromElapsed(uint64_t(std::max<int64_t>(0, standin::host::hostClock().nowMicros())));
}

void IosPlatformPlayer::scheduleAsyncService(CorePlayer* player, int32_t maxProcessingMs) {
  // The request runs on the main thread's next turn; a player closed in the
  // meantime is not touched.
  std::shared_ptr<bool> alive = alive_;
  standin::CFRunLoop::main()->perform([player, maxProcessingMs, alive] {
    if (!*alive) return;
    playerEntry(player, kCallbackEntry, [&] { player->serviceAsyncMessages(maxProcessingMs); });
  });
}

bool IosPlatformPlayer::runModalStep(double seconds, bool outsideMayAnswer) {
  standin::uikit::UIApplication* app = standin::uikit::UIApplication::sharedApplication();
  const bool scripted = app->scenarioAnswersAlert();
  if (!scripted && !outsideMayAnswer) return false;
  standin::host::HostClock& clock = standin::host::hostClock();
  const auto micros = int64_t(std::max(0.0, seconds) * 1e6);
  const int64_t until = clock.nowMicros() + micros;
  const bool virtualClock = clock.mode() == standin::host::ClockMode::Virtual;
  if (!virtualClock || !scripted) {
    // In slices, reading the window between them: a dialog that waits
    // for a debugger can wait a minute, and the window must not hang that
    // long. Closing the window ends the dialog.
    const auto end = std::chrono::steady_clock::now() + std::chrono::microseconds(micros);
    for (;;) {
      if (!app->pumpWindowDuringModal()) return false;
      const auto now = std::chrono::steady_clock::now();
      if (now >= end) break;
      std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(end - now, std::chrono::milliseconds(16)));
    }
  }
  // Not through waitUntil: a worker's busy token may be waiting in a
  // perform of the main loop, which runs only after the dialog.
  if (virtualClock) clock.advanceTo(until);
  app->playDueAlertLines();
  return true;
}

void IosPlatformPlayer::record(std::string line) {
  std::lock_guard<std::mutex> hold(lock_);
  lines_.push_back(std::move(line));
}

std::vector<std::string> IosPlatformPlayer::log() const {
  std::lock_guard<std::mutex> hold(lock_);
  return lines_;
}

void IosPlatformPlayer::fsCommand(const char* command, const char* arguments) {
  int32_t scale = -1, menu = -1;
  const int32_t handled = fsCommandAnswer(command ? command : "", arguments ? arguments : "", &scale, &menu);
  record(std::string("command ") + (command ? command : "") + " " + (arguments ? arguments : "") +
         (handled ? "" : " (not handled)"));
}

void IosPlatformPlayer::scriptCommandDropped(const char* command, const char* arguments) {
  std::string line = std::string("script command ") + (command ? command : "");
  if (arguments) line += std::string(" ") + arguments;
  recordAndSay(std::move(line));
}

void IosPlatformPlayer::showAlert(const char* title, const char* message) {
  record(std::string("alert ") + title + ": " + message);
  standin::host::alertLog().show({title ? title : "", message ? message : "", {" Cancel ? ", " OK ? "}}, nullptr);
}

// Each open and each of script's commands is recorded and said on
// standard output as it happens ("platform: open URL", "platform: open
// refused URL", "platform: script command C A"), so a run shows what it
// handed to the system, headless or not.
void IosPlatformPlayer::recordAndSay(std::string line) {
  std::fflush(stdout);
  std::printf("platform: %s\n", line.c_str());
  std::fflush(stdout);
  record(std::move(line));
}

bool IosPlatformPlayer::openUrl(const char* urlText) {
  std::string_view url = urlText ? urlText : "";
  while (!url.empty() && (url[0] == ' ' || url[0] == '\t' || url[0] == '\n' || url[0] == '\r')) url.remove_prefix(1);
  if (!urlMayOpenOutside(url)) {
    recordAndSay("open refused " + std::string(url));
    return false;
  }
  if (!windowed_) {
    recordAndSay("open " + std::string(url));
    return true;
  }
  // An argument vector, no shell: the URL is one argument whatever it holds.
  const std::string u(url);
  const char* argv[] = {"xdg-open", u.c_str(), nullptr};
  pid_t pid = -1;
  if (posix_spawnp(&pid, "xdg-open", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) {
    recordAndSay("open failed " + u);
    return false;
  }
  recordAndSay("open " + u);
  // Reaped without waiting for the browser.
  int status = 0;
  waitpid(pid, &status, WNOHANG);
  return true;
}

void IosPlatformPlayer::applySystemIdleMode(bool keepAwake) {
  standin::uikit::UIApplication* app = standin::uikit::UIApplication::sharedApplication();
  app->setIdleTimerDisabled(false);
  if (keepAwake) app->setIdleTimerDisabled(true);
  record(keepAwake ? "system idle mode keepAwake" : "system idle mode normal");
}

std::vector<std::string> IosPlatformPlayer::supportedNotificationStyles() { return {"alert", "sound", "badge"}; }

namespace {

void registerNotificationTypes(uint32_t types) {
  standin::uikit::UIApplication* app = standin::uikit::UIApplication::sharedApplication();
  // Systems before the user notification settings took the types in the
  // one registration call.
  if (std::atoi(standin::uikit::UIDevice::currentDevice()->systemVersion().c_str()) < 8) {
    app->registerForRemoteNotificationTypes(types);
    return;
  }
  app->registerUserNotificationSettings(types);
  app->registerForRemoteNotifications();
}

}  // namespace

void IosPlatformPlayer::subscribeRemoteNotifications(const std::vector<std::string>* styles) {
  const int64_t types = remoteNotificationTypes(styles);
  if (types < 0) return;
  registerNotificationTypes(uint32_t(types));
}

void IosPlatformPlayer::unsubscribeRemoteNotifications() { registerNotificationTypes(0); }

int64_t remoteNotificationTypes(const std::vector<std::string>* styles) {
  int64_t types = 0;
  if (!styles) return types;
  for (const std::string& style : *styles) {
    if (style == "alert") types |= 4;
    else if (style == "sound") types |= 2;
    else if (style == "badge") types |= 1;
    else return -1;
  }
  return types;
}

int32_t fsCommandAnswer(std::string_view command, std::string_view argument, int32_t* scaleMode, int32_t* showMenu) {
  while (!command.empty() && std::isspace(uint8_t(command[0]))) command.remove_prefix(1);
  constexpr std::string_view kPrefix = "FSCommand:";
  if (command.size() < kPrefix.size() || !equalsIgnoringCase(command.substr(0, kPrefix.size()), kPrefix)) return 0;
  const std::string_view verb = command.substr(kPrefix.size());
  if (equalsIgnoringCase(verb, "quit") || equalsIgnoringCase(verb, "exec")) return 0;
  if (equalsIgnoringCase(verb, "allowscale")) {
    if (scaleMode) *scaleMode = parseBooleanArgument(argument) ? 0 : 3;
  } else if (equalsIgnoringCase(verb, "showmenu")) {
    if (showMenu) *showMenu = parseBooleanArgument(argument) ? 1 : 0;
  }
  return 1;
}

bool urlMayOpenOutside(std::string_view url) {
  auto starts = [&](std::string_view p) { return url.size() > p.size() && equalsIgnoringCase(url.substr(0, p.size()), p); };
  if (!(starts("http://") || starts("https://") || starts("mailto:"))) return false;
  // No control characters reach the opener.
  return std::none_of(url.begin(), url.end(), [](char c) { return uint8_t(c) < 0x20 || c == 0x7f; });
}

int32_t screenDpi(bool pad, std::string_view machine, double screenScale, double platformScale, double systemVersion) {
  int32_t low = pad ? 132 : 163, high = pad ? 264 : 326;
  int32_t dpi = low;
  if (systemVersion >= 4 && screenScale == 2 && platformScale == 2) {
    static const char* const kMinis[] = {"iPad4,4", "iPad4,5", "iPad4,6", "iPad4,7", "iPad4,8", "iPad4,9", "iPad5,1", "iPad5,2"};
    dpi = std::find(std::begin(kMinis), std::end(kMinis), machine) != std::end(kMinis) ? 326 : high;
  }
  if (machine == "iPhone10,3" || machine == "iPhone10,6") return 458;
  if (platformScale == 3 && systemVersion >= 8) return 401;
  return dpi;
}

int32_t deviceScreenDpi() {
  const standin::host::DeviceProfile& p = standin::host::deviceProfile();
  return screenDpi(p.idiom == standin::host::Idiom::Pad, standin::host::machineName(), p.scale, CTUtilities::scale(),
                   std::atof(p.systemVersion.c_str()));
}

std::string defaultLanguage(std::string_view preferred) {
  std::string first(preferred.substr(0, preferred.find(';')));
  std::replace(first.begin(), first.end(), '_', '-');
  const std::string lang = first.substr(0, first.find('-'));
  std::string script;
  if (first.size() > lang.size() + 1) {
    std::string rest = first.substr(lang.size() + 1);
    rest = rest.substr(0, rest.find('-'));
    if (rest.size() == 4) script = rest;
  }
  if (lang == "zh") {
    if (script == "Hant") return "zh-TW";
    if (script == "Hans") return "zh-CN";
  }
  static const char* const kKnown[] = {"en", "ja", "fr", "de", "ko", "es", "it", "pt", "ru",
                                       "sv", "pl", "hu", "cs", "tr", "fi", "da", "no", "nl"};
  for (const char* k : kKnown)
    if (lang == k) return lang;
  return "xu";
}

DeviceFacts deviceFacts(int32_t movieVersion) {
  const standin::host::DeviceProfile& p = standin::host::deviceProfile();
  DeviceFacts f;
  f.manufacturer = movieVersion > 8 ? "Kelvo iOS" : "Tessaramic iOS";
  const bool landscape = standin::uikit::UIApplication::sharedApplication()->statusBarOrientation() >= 3;
  const double w = landscape ? std::max(p.screenWidthPoints, p.screenHeightPoints) : std::min(p.screenWidthPoints, p.screenHeightPoints);
  const double h = landscape ? std::min(p.screenWidthPoints, p.screenHeightPoints) : std::max(p.screenWidthPoints, p.screenHeightPoints);
  const double scale = CTUtilities::scale();
  f.screenX = uint32_t(w * scale);
  f.screenY = uint32_t(h * scale);
  const std::string system = p.systemName == "iOS" ? "iPhone OS" : p.systemName;
  const std::string machine = standin::host::machineName();
  f.os = system;
  if (!p.systemVersion.empty()) f.os += (f.os.empty() ? "" : " ") + p.systemVersion;
  if (!machine.empty()) f.os += (f.os.empty() ? "" : " ") + machine;
  f.supports32 = std::atoi(p.systemVersion.c_str()) <= 10;
  f.dpi = deviceScreenDpi();
  f.languages = p.languages;
  f.language = defaultLanguage(f.languages);
  return f;
}

std::string formatCapabilitiesString(const DeviceFacts& f) {
  // Spaces stay: the server string sends them as %20 (and the query
  // string reads as the device describes itself).
  auto value = [](const std::string& v) {
    std::string out;
    for (char c : v) {
      if (c == ' ') out += c;
      else out += encodeServerStringValue(std::string_view(&c, 1));
    }
    return out;
  };
  char buffer[64];
  std::string s = "&M=" + value(f.manufacturer);
  std::snprintf(buffer, sizeof buffer, "&R=%ux%u&COL=color&AR=1", f.screenX, f.screenY);
  s += buffer;
  s += "&OS=" + value(f.os) + "&ARCH=ARM&L=" + value(f.language) + "&IME=false&PR32=";
  s += f.supports32 ? "true" : "false";
  s += "&PR64=true&CAS=64&LS=" + value(f.languages);
  return s;
}

PlatformCapabilities platformCapabilities(const DeviceFacts& f) {
  PlatformCapabilities p;
  p.serverPart = formatCapabilitiesString(f);
  p.screenDpi = f.dpi;
  auto add = [&](const char* name, CapabilityValue v) { p.members.emplace_back(name, std::move(v)); };
  add("manufacturer", CapabilityValue::of(f.manufacturer));
  add("screenColor", CapabilityValue::of(std::string("color")));
  add("os", CapabilityValue::of(f.os));
  add("cpuArchitecture", CapabilityValue::of(std::string("ARM")));
  add("language", CapabilityValue::of(f.language));
  add("screenResolutionX", CapabilityValue::of(double(f.screenX)));
  add("screenResolutionY", CapabilityValue::of(double(f.screenY)));
  add("pixelAspectRatio", CapabilityValue::of(1.0));
  add("cpuAddressSize", CapabilityValue::of(64.0));
  add("screenDPI", CapabilityValue::of(double(f.dpi)));
  add("hasIME", CapabilityValue::of(false));
  add("supports32BitProcesses", CapabilityValue::of(f.supports32));
  add("supports64BitProcesses", CapabilityValue::of(true));
  std::vector<CapabilityValue> languages;
  std::string_view rest = f.languages;
  while (!rest.empty()) {
    const size_t cut = rest.find(';');
    languages.push_back(CapabilityValue::of(std::string(rest.substr(0, cut))));
    rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
  }
  add("languages", CapabilityValue::list(std::move(languages)));
  return p;
}

void fillCapabilities(CapabilityMembers& m, const DeviceFacts& f) {
  CapabilitiesRecord record;
  record.screenDPI = f.dpi;
  fillCapabilities(m, f, record);
}

void fillCapabilities(CapabilityMembers& m, const DeviceFacts& f, const CapabilitiesRecord& record) {
  const PlatformCapabilities p = platformCapabilities(f);
  fillPlayerCapabilities(m, record, formatServerString(record, p.serverPart));
  for (const auto& [name, value] : p.members) m.set(name, value);
}

const char* interfaceOrientationName(int32_t o) {
  switch (o) {
    case 0: return "unknown";
    case 2: return "upsideDown";
    case 3: return "rotatedRight";
    case 4: return "rotatedLeft";
    default: return "default";
  }
}

const char* deviceOrientationName(int32_t o) {
  if (o == 3) return "rotatedLeft";
  if (o == 4) return "rotatedRight";
  return interfaceOrientationName(o);
}

int32_t interfaceOrientationFromName(std::string_view name) {
  if (name == "default") return 1;
  if (name == "rotatedLeft") return 4;
  if (name == "rotatedRight") return 3;
  if (name == "upsideDown") return 2;
  return 0;
}

std::string IosPlatformPlayer::localizedText(int32_t id) { return stringForLocalizedId(id); }

const char* stringForLocalizedId(int32_t id) {
  static const char* const kIds[] = {
      "IDS_CONSOLE_CASE", "IDS_CONSOLE_SANDBOX", "IDS_CONSOLE_NOT_PERMITTED", "IDS_CONSOLE_TITLE",
      "IDS_CONSOLE_FSCOMMAND_HALTED", "IDS_CONSOLE_URL_HALTED", "IDS_CONSOLE_SECURITY_CONTEXT",
      "IDS_CONSOLE_SECURITY_NULL", "IDS_CONSOLE_SECURITY_PLAYER", "IDS_CONSOLE_WARN_NO_PROP",
      "IDS_CONSOLE_WARN_NOT_A_FUNC", "IDS_CONSOLE_WARN_NOT_DEFINED", "IDS_CONSOLE_WARN_400", "IDS_CONSOLE_WARN_401",
      "IDS_CONSOLE_WARN_402", "IDS_CONSOLE_WARN_403", "IDS_CONSOLE_WARN_404", "IDS_CONSOLE_WARN_405",
      "IDS_CONSOLE_WARN_406", "IDS_CONSOLE_WARN_500", "IDS_CONSOLE_WARN_501", "IDS_CONSOLE_WARN_502",
      "IDS_CONSOLE_WARN_503", "IDS_CONSOLE_WARN_504", "IDS_CONSOLE_WARN_505", "IDS_CONSOLE_WARN_NO_CONNECT",
      "IDS_CONSOLE_WARN_FAIL_ALLOCATE_URL", "IDS_CONSOLE_WARN_CORRUPT_DATA", "IDS_CONSOLE_WARN_FAIL_PLACE",
      "IDS_CONSOLE_WARN_FAIL_PLACE_MISSING_CHAR", "IDS_CONSOLE_WARN_FTP_FILE", "IDS_CONSOLE_WARN_HTTP_REQUEST",
      "IDS_CONSOLE_WARN_HTTP_QUERY", "IDS_CONSOLE_WARN_HTTP_SEND", "IDS_CONSOLE_WARN_NET_CONNECT",
      "IDS_CONSOLE_WARN_NET_OPEN", "IDS_CONSOLE_WARN_UNKNOWN_DOWNLOAD_TYPE", "IDS_CONSOLE_WARN_BAD_PORT",
      "IDS_CONSOLE_WARN_WARNING_LIMIT", "IDS_CONSOLE_WARN_UNDECLARED_PROP", "IDS_CONSOLE_WARN_UNDECLARED_VAR",
      "IDS_CONSOLE_WARN_SOCKET_ERROR", "IDS_CONSOLE_WARN_STACK", "IDS_CONSOLE_WARN_HOST",
      "IDS_CONSOLE_WARN_GENERIC_HOST", "IDS_CONSOLE_WARN_EXCEPTION", "IDS_CONSOLE_WARN_HTTP_STATUS",
      "IDS_CONSOLE_WARN_NO_URL", "IDS_CONSOLE_SECURITY_DIALOG", "IDS_CONSOLE_LOCAL_OUTBOUND",
      "IDS_CONSOLE_LOCAL_INBOUND", "IDS_CONSOLE_WARN_SCRIPT2_LOADED_SCRIPT3", "IDS_CONSOLE_WINDOW_HALTED",
      "IDS_CONSOLE_ALLOW_NETWORK", "IDS_CONSOLE_NO_POLICY_FILE", "IDS_CONSOLE_BAD_POLICY_FILE",
      "IDS_CONSOLE_PREFIX_OK", "IDS_CONSOLE_PREFIX_WARNING", "IDS_CONSOLE_PREFIX_ERROR",
      "IDS_CONSOLE_GOOD_POLICY_FILE", "IDS_CONSOLE_BAD_POLICY_FILE_TYPE", "IDS_CONSOLE_NO_POLICY_FILE_TYPE",
      "IDS_CONSOLE_POLICY_FILE_NO_HEADERS", "IDS_CONSOLE_POLICY_FILE_REDIRECT", "IDS_CONSOLE_POLICY_FILE_CROSS_DOMAIN",
      "IDS_CONSOLE_TOP_URL", "IDS_CONSOLE_META_POLICY_HDR_UNKNOWN", "IDS_CONSOLE_META_POLICY_HDR_FTP",
      "IDS_CONSOLE_META_POLICY_HDR_CONFLICT", "IDS_CONSOLE_META_POLICY_HDR_PREV", "IDS_CONSOLE_POLICY_FILE_NONE_THIS_RSP",
      "IDS_CONSOLE_POLICY_FILE_SITE_NONMASTER", "IDS_CONSOLE_META_POLICY_BAD_BY_TYPE", "IDS_CONSOLE_META_POLICY_BAD_BY_FTP",
      "IDS_CONSOLE_META_POLICY_BAD_THIS_RESPONSE", "IDS_CONSOLE_META_POLICY_FILE_UNKNOWN",
      "IDS_CONSOLE_META_POLICY_FILE_PREV", "IDS_CONSOLE_META_POLICY_DEFAULT", "IDS_<?>",
      "IDS_CONSOLE_POLICY_FILE_SOCK_TIMEOUT", "IDS_CONSOLE_META_POLICY_IMPLICIT", "IDS_CONSOLE_META_POLICY_REJECT",
      "IDS_CONSOLE_POLICY_FILE_TOO_BIG", "IDS_CONSOLE_MASTER_SELF_INVALIDATED", "IDS_CONSOLE_POLICY_FILE_BAD_PORT_SPEC",
      "IDS_CONSOLE_POLICY_FILE_BAD_ALLOW", "IDS_CONSOLE_REQUEST_ALLOWED_BY_POLICY", "IDS_CONSOLE_REQUEST_DENIED_NO_POLICY",
      "IDS_CONSOLE_SOCKET_UNAVAILABLE", "IDS_CONSOLE_NO_ASFUNCTION", "IDS_CONSOLE_POLICY_BAD_SECURE_ATTR",
      "IDS_CONSOLE_POLICY_SOCK_SECURE_ATTR", "IDS_CONSOLE_POLICY_REASON_DATA", "IDS_CONSOLE_POLICY_REASON_HEADERS",
      "IDS_CONSOLE_QUESTIONABLE_SCRIPTING", "IDS_CONSOLE_WARN_ALLOW_NEVER", "IDS_CONSOLE_WARN_ALLOW_SAMEDOM",
      "IDS_CONSOLE_WARN_3D_SURFACE_TOO_BIG", "IDS_CONSOLE_WARN_FILTER_TOO_BIG", "IDS_CONSOLE_FORCE_DOWNLOAD_WAS_SET",
      "IDS_CONSOLE_USER_ACTION_REQUIRED"};
  static_assert(sizeof(kIds) / sizeof(kIds[0]) == 101);
  return id >= 1 && id <= 101 ? kIds[id - 1] : "IDS_<?>";
}

}  // namespace tq::ios
