// Navigation: a queued request that leaves the player. The request's access
// check (the queue's) has passed when it arrives here; what is left are the
// rules of the hosting page and of the context's sandbox, then the
// platform opens the URL.
#include <strings.h>

#include <cstring>
#include <string>

#include "net/loader/header_block.h"
#include "net/loader/request_headers.h"
#include "net/security/context_table.h"
#include "net/url/parsed_url.h"
#include "net/url/url_rules.h"
#include "player/core/globals/core_globals.h"
#include "player/core/player/core_player.h"
#include "player/core/player/page_access.h"
#include "player/core/player/platform_player.h"
#include "player/core/player/url_loading.h"

namespace tq {

namespace {

bool startsAfterBlanks(const std::string& text, const char* prefix) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n')) ++i;
  return strncasecmp(text.c_str() + i, prefix, std::strlen(prefix)) == 0;
}

// Messages of the debugger's console (security report ids).
constexpr int32_t kReportScriptUrl = 6;
constexpr int32_t kReportSameWindow = 53;

}  // namespace

bool CorePlayer::processNavigationRequest(PlayerUrlRequest& r, const std::string& url) {
  auto* context = static_cast<SecurityContext*>(r.context.get());
  if (!context || url.empty()) return false;
  const char* contextUrl = context->rootUrl().url.text() ? context->rootUrl().url.text() : "";
  // Relative URLs resolve against the movie, as its loads do.
  const ParsedUrl resolved(url.c_str(), &context->loadedUrl, true);
  const std::string text = resolved.url.text() ? resolved.url.text() : url;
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
