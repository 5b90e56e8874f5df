// Navigation: a queued request that leaves the player. The request's access
// check (the queue's) has passed when it arrives here; what is left are the
// rules of the hosting page and of the context's sandbox, then the
// platform opens the URL.
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <string>

#include "netbase/loader/header_block.h"
#include "netbase/loader/request_headers.h"
#include "netbase/security/context_table.h"
#include "netbase/url/parsed_url.h"
#include "netbase/url/url_rules.h"
#include "player/core/globals/core_globals.h"
#include "player/core/player/core_player.h"
#include "player/core/player/page_access.h"
#include "player/core/player/platform_player.h"
#include "player/core/player/url_loading.h"
#include "player/core/security/url_access.h"

namespace tq {

namespace {

bool startsAfterBlanks(const std::string& text, const char* prefix) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n')) ++i;
  return strncasecmp(text.c_str() + i, prefix, std::strlen(prefix)) == 0;
}

// The file URL of an "app:/" URL's file in the application folder; empty
// when the rest climbs (in any escape form) or its real path, links
// followed, leaves the folder.
std::string applicationFileUrl(const std::string& folder, const std::string& appUrl) {
  const std::string rest = appUrl.substr(appUrl.find(':') + 1);
  if (hasDotDotEscape(rest.c_str(), true)) return std::string();
  std::string path = folder;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  size_t start = 0;
  while (start < rest.size() && rest[start] == '/') ++start;
  // The folder's own characters stay literal in the URL.
  std::string escaped;
  for (char c : path) {
    if (c == '%' || c == ' ' || c == '#' || c == '?' || static_cast<unsigned char>(c) < 0x21) {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", static_cast<unsigned char>(c));
      escaped += hex;
    } else {
      escaped += c;
    }
  }
  const ParsedUrl joined(("file://" + escaped + "/" + rest.substr(start)).c_str(), nullptr, false);
  if (!joined.url.text()) return std::string();
  GlintString native;
  if (fileUrlToPath(nullptr, joined.url.text(), native, false, true) != 1 || !native.text()) return std::string();
  std::error_code error;
  const std::filesystem::path base = std::filesystem::canonical(path, error);
  if (error) return std::string();
  const std::filesystem::path real = std::filesystem::weakly_canonical(native.text(), error);
  if (error) return std::string();
  const std::string b = base.string(), r = real.string();
  if (r != b && r.compare(0, b.size() + 1, b + "/") != 0) return std::string();
  return joined.url.text();
}

// A request's URL as its loads read it: relative URLs against the movie,
// an application or storage movie being a file in its folder.
ParsedUrl resolvedAgainst(const std::string& url, const SecurityContext* context) {
  const int32_t baseKind = context->rootUrl().kind;
  const bool folderBase = baseKind == kUrlApp || baseKind == kUrlAppStorage;
  return ParsedUrl(folderBase ? resolveScriptRequestUrl(url.c_str(), context).c_str() : url.c_str(),
                   folderBase ? nullptr : &context->loadedUrl, !folderBase);
}

// Messages of the debugger's console (security report ids).
constexpr int32_t kReportScriptUrl = 6;
constexpr int32_t kReportSameWindow = 53;

}  // namespace

bool CorePlayer::refusesQueuedLocalRead(const PlayerUrlRequest& r) const {
  const auto* context = static_cast<const SecurityContext*>(r.context.get());
  if (!context || !loadContextFactsFor(globals(), context).localFileReadDisabled) return false;
  return resolvedAgainst(r.url, context).kind == kUrlFile;
}

bool CorePlayer::processNavigationRequest(PlayerUrlRequest& r, const std::string& url) {
  auto* context = static_cast<SecurityContext*>(r.context.get());
  if (!context || url.empty()) return false;
  const char* contextUrl = context->rootUrl().url.text() ? context->rootUrl().url.text() : "";
  const ParsedUrl resolved = resolvedAgainst(url, context);
  std::string text = resolved.url.text() ? resolved.url.text() : url;
  // Nothing outside the player knows "app:/": the application folder's file
  // is what opens.
  if (!applicationFolder_.empty() && startsAfterBlanks(text, "app:/")) {
    text = applicationFileUrl(applicationFolder_, text.substr(text.find_first_not_of(" \t\r\n")));
    if (text.empty()) {
      traceSecurityViolation(contextUrl, url.c_str(), 0);
      return false;
    }
  }
  // Local files stay closed to a context whose local reading is off.
  if (resolved.kind == kUrlFile && loadContextFactsFor(globals(), context).localFileReadDisabled) return false;
  // Print and command URLs have no meaning outside a browser plug-in.
  if (startsAfterBlanks(url, "print:") || startsAfterBlanks(url, "printasbitmap:") ||
      startsAfterBlanks(url, "fscommand:"))
    return false;
  const std::string window = r.hasTarget ? r.target : std::string();
  auto* scripting = static_cast<SecurityContext*>(r.secondContext.get() ? r.secondContext.get() : r.context.get());
  // A script URL runs in the hosting page; so does a navigation of the
  // window the movie lives in.
  if (isScriptUrl(url.c_str()) && !isScriptAccessAllowed(scripting, false)) {
    traceSecurityViolation(contextUrl, url.c_str(), kReportScriptUrl);
    return false;
  }
  if (isSameWindowTarget(window.c_str()) && !isScriptAccessAllowed(context, false)) {
    traceSecurityViolation(contextUrl, url.c_str(), kReportSameWindow);
    return false;
  }
  // A local movie's named windows are windows of its own, never the
  // browser's windows of that name.
  std::string mappedWindow = window;
  if (!(r.flags & 0x20) && context->sandboxType() == kSandboxLocalWithFile && !isSameWindowTarget(window.c_str()) &&
      strcasecmp(window.c_str(), "_blank") != 0)
    mappedWindow = windowNameForTarget(window.c_str());
  if (!isNavigationAllowed(text.c_str(), context, r.userInitiated)) {
    traceSecurityViolation(contextUrl, text.c_str(), 0);
    return false;
  }
  // Only headers a plain browser request could carry go along.
  if (!r.headerText.empty()) {
    HttpHeaderBlock block(r.headerText.c_str(), HttpHeaderBlock::kHeadersOnly);
    bool multipart = false;
    if (block.hasHeaders() && !isSimpleHeaderSet(block, &multipart)) r.headerText.clear();
  }
  PlatformPlayer* host = platform();
  return host && host->openUrlInWindow(text.c_str(), mappedWindow.c_str());
}

}  // namespace tq
