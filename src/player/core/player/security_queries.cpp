// The player's answers to the security code about its own situation (the
// networking mode's name, the maker's settings host, bitmap limits, device
// fonts) and its security and policy-file messages.
#include <cstring>
#include <string>
#include <vector>

#include "netbase/security/context_table.h"
#include "player/core/globals/core_globals.h"
#include "player/core/player/core_player.h"
#include "player/core/player/platform_player.h"
#include "player/movie/timeline/loaded_movie.h"
#include "player/movie/timeline/timeline_thread.h"
#include "script2/objects/object.h"
#include "surface/image/bitmap_size_rule.h"
#include "vm/core/objects/script_core.h"

namespace tq {

namespace {

// The maker's own domain: its settings movies come from hosts below it.
constexpr const char* kMakerDomainSuffix = ".kelvo.com";

// An argument of a message as it may go into a log line: control bytes
// (a line break that would forge a line, a NUL) written as \xNN.
std::string loggableText(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x20 && b != 0x7F) {
      out += c;
      continue;
    }
    out += "\\x";
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

}  // namespace

bool CorePlayer::openUrl(const char* url, const char* window, const char* data, int32_t method,
                         const char* headers) {
  if (!url || !*url) return false;
  PlayerUrlRequest r(collector_);
  r.url = url;
  r.hasTarget = window != nullptr;
  r.target = window ? window : "";
  if (data) r.postData.assign(data, data + std::strlen(data));
  r.method = method;
  r.headerText = headers ? headers : "";
  r.userInitiated = handlingUserEvent() || !scriptCore_ || !scriptCore_->callFrames();
  r.context = rootSecurityContext();
  return processNavigationRequest(r, r.url);
}

const char* CorePlayer::getSandboxTypeName() const {
  switch (networkingMode_) {
    case 1: return "internal";
    case 2: return "none";
    default: return "all";
  }
}

bool CorePlayer::canScript2Access(script2::Script2Object* target, int32_t kind) {
  if (kind == 2) return true;
  TimelineThread* timeline = nullptr;
  if (target) {
    timeline = reinterpret_cast<TimelineThread*>(target->getTimeline());
    if (timeline && timeline->destroyed()) timeline = nullptr;
  }
  // Content of version 5 and older had no sandboxes: between two such
  // movies every access stands.
  const script2::Script2Context* context = scriptContext();
  if (context && context->version <= 5) {
    if (!target) return true;
    if (timeline) {
      LoadedMovie* movie = timeline->movie();
      if (!movie || movie->movieVersion() <= 5) return true;
    }
  }
  if (!target) return true;
  // A movie's own root timeline may always be reached as a target.
  if (kind == 0 && timeline && static_cast<TimelineThread*>(timeline->movie()) == timeline) return true;
  return canAccessObject(target);
}

bool CorePlayer::isMakerSettingsHost() const {
  SecurityContext* root = rootSecurityContext();
  SandboxDomain* d = root ? root->effectiveDomain() : nullptr;
  if (!d || d->kind != kSandboxRemote) return false;
  const char* host = d->url.hostName().text();
  if (!host) return false;
  const size_t n = std::strlen(host), k = std::strlen(kMakerDomainSuffix);
  return n > k && std::strcmp(host + n - k, kMakerDomainSuffix) == 0;
}

bool CorePlayer::isDeviceFontEnumerationDisabled(const PrivilegeQuery* context) const {
  return globals_ && globals_->isDeviceFontEnumerationDisabled(context);
}

bool CorePlayer::isBitmapSizeAllowed(int32_t width, int32_t height) const {
  return tq::isBitmapSizeAllowed(getRootMovieVersion(), width, height);
}

int32_t CorePlayer::maxBitmapSide() const {
  const int v = getRootMovieVersion();
  if (v >= 13) return 107374182;
  return v < 10 ? 2880 : 8192;
}

int32_t CorePlayer::maxBitmapSideFor(int32_t version) const {
  if (getRootMovieVersion() >= 13) return 107374182;
  return version < 8 ? 2880 : 4095;
}

std::string CorePlayer::formatLocalizedMessage(int32_t id, const std::vector<std::string>& args) const {
  const std::string text = platform_ ? platform_->localizedText(id) : std::string();
  // The table's text is a template, never a printf format: each "%s"
  // takes the next argument (none left: nothing), "%%" is a '%', any other
  // byte stands as it is.
  std::string out;
  size_t next = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 1 < text.size() && text[i + 1] == 's') {
      if (next < args.size()) out += loggableText(args[next]);
      ++next;
      ++i;
    } else if (text[i] == '%' && i + 1 < text.size() && text[i + 1] == '%') {
      out += '%';
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

void CorePlayer::logSecurityMessage(int32_t level, int32_t id, bool toPolicyLog, const std::vector<std::string>& args) {
  int32_t prefixId = 0;
  switch (level) {
    case 0: prefixId = 57; break;
    case 2: prefixId = 58; break;
    case 3: prefixId = 59; break;
    default: return;
  }
  const bool toError = level != 0 && globals_ && globals_->config().errorReportingEnable;
  const bool toDebugger = level != 0 && debugger_ && debugger_->connected();
  if (!toError && !toPolicyLog && !toDebugger) return;
  const std::string prefix = formatLocalizedMessage(prefixId, {});
  if (prefix.empty()) return;
  const std::string message = formatLocalizedMessage(id, args);
  if (message.empty()) return;
  const std::string line = prefix + message + "\n";
  if (toError) globals_->reportError(FormatText("%s"), line.c_str());
  if (toPolicyLog && files_) (void)writeLogText(*files_, "policyfiles.txt", line, false);
  if (toDebugger) debugger_->trace(line);
}

}  // namespace tq
