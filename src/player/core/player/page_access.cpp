/*
 * Decides whether a movie may script its hosting page, whether it may open a URL, and which window
 * name stands for a target. The script decision goes from the movie's sandbox kind through the
 * scripting switch and the mode to the page's context, then compares hosts or reads a verdict
 * table; the first step with an answer ends it, so their order is part of the rule. Navigation
 * resolves the URL against the movie before matching prefixes. Generated window names are kept in
 * the player, so a repeated target gets the same one.
 */
#include "player/core/player/page_access.h"

#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "netbase/security/access.h"
#include "netbase/security/context_table.h"
#include "netbase/url/parsed_url.h"
#include "netbase/url/url_rules.h"
#include "platform/text/numeric_helpers.h"
#include "player/core/player/core_player.h"
#include "player/core/player/platform_player.h"
#include "player/core/globals/core_globals.h"

namespace tq {

namespace {

const char* textOf(const GlintString& s) { return s.text() ? s.text() : ""; }
const char* urlText(const SecurityContext* c) { return c ? textOf(c->loadedUrl.url) : ""; }

// Leading white space skipped, then a case-blind prefix test.
bool beginsWith(const char* text, const char* prefix) {
  if (!text) return false;
  while (*text && std::isspace(static_cast<unsigned char>(*text))) ++text;
  return strncasecmp(text, prefix, std::strlen(prefix)) == 0;
}

bool hasRemoteScheme(const char* url) {
  static constexpr const char* kSchemes[] = {"http://", "https://", "ftp://", "rtmp://"};
  for (const char* s : kSchemes)
    if (beginsWith(url, s)) return true;
  return false;
}

// The hosting page and the movie are compared by host, and an https side
// is matched only by https.
bool scriptingDomainsMatch(const char* movie, const char* page) {
  if (beginsWith(movie, "https:") != beginsWith(page, "https:")) return false;
  return sameDomain(movie, page, true);
}

// Row and column of the page-access table; -1 outside it.
int requesterRow(int32_t kind) {
  // Trusted and application movies have no row because isScriptAccessAllowed has answered for them
  // before it reads the table.
  switch (kind) {
    case kSandboxLocalWithFile: return 0;
    case kSandboxLocalWithNetwork: return 1;
    case kSandboxRemote: return 2;
  }
  return -1;
}
int pageColumn(int32_t kind) {
  switch (kind) {
    case kSandboxLocalWithFile: return 0;
    case kSandboxLocalTrusted: return 1;
    case kSandboxRemote: return 2;
  }
  return -1;
}

void report(SecurityContextTable* table, const char* first, const char* second) {
  if (!table) return;
  SecurityReportingScope reporting(table, true);
  reportViolation(table, kReportNotPermitted, first, second);
}

std::string domainOf(const char* url) {
  GlintString d = urlDomainText(url, true);
  return d.text() ? d.text() : "";
}

}  // namespace

const char* scriptAccessModeText(int32_t mode) {
  static constexpr const char* kNames[] = {"", "always", "never", "sameDomain"};
  return mode >= 0 && mode <= 3 ? kNames[mode] : "";
}

int32_t scriptAccessModeFromText(const char* text) {
  if (!text) return kScriptAccessUnset;
  for (int32_t m = 1; m <= 3; ++m)
    if (std::strcmp(text, scriptAccessModeText(m)) == 0) return m;
  return kScriptAccessUnset;
}

bool navigationPrefixAllows(const char* url, int32_t kind, bool userInitiated) {
  if (kind == kSandboxRuntime || kind == kSandboxApplication) return true;  // "*"
  // The range check also guards the index into kLists, whose order has to follow the values of the
  // sandbox kinds.
  if (!userInitiated || kind < 0 || kind > kSandboxLocalTrusted) return false;
  static constexpr const char* kRemote[] = {"http:/", "https:/", "mailto:", nullptr};
  // Null entries pad the shorter lists to four and are skipped by the loop.
  static constexpr const char* kLocalWithFile[] = {"file:/", "mailto:", nullptr, nullptr};
  static constexpr const char* kLocalWithNetwork[] = {"http:/", "https:/", "file:", "mailto:"};
  static constexpr const char* kLocalTrusted[] = {"http:/", "https:/", "file:/", "mailto:"};
  static constexpr const char* const* kLists[] = {kRemote, kLocalWithFile, kLocalWithNetwork, kLocalTrusted};
  for (int i = 0; i < 4; ++i) {
    const char* prefix = kLists[kind][i];
    if (prefix && beginsWith(url, prefix)) return true;
  }
  return false;
}

// The host's own setting comes first; the configured word is read when none was set, and an
// unknown word still leaves the mode unset.
int32_t CorePlayer::scriptAccessMode() const {
  if (scriptAccessMode_ != kScriptAccessUnset) return scriptAccessMode_;
  return scriptAccessModeFromText(globals_->config().allowScriptAccess.c_str());
}

const char* CorePlayer::scriptAccessModeName() const { return scriptAccessModeText(scriptAccessMode()); }

int32_t CorePlayer::getPageUrlContext(SecurityContext** context, bool alternative) {
  *context = nullptr;
  std::string url;
  if (!platform_ || !platform_->hostPageUrl(&url, alternative)) return kNoHostPage;
  // A page whose URL is empty or cannot be given a context is a failure, not a missing page:
  // isScriptAccessAllowed refuses the first but may allow the second.
  if (!securityContexts_ || url.empty()) return kPageUrlFailed;
  *context = securityContexts_->getContextForUrl(ParsedUrl(url.c_str(), nullptr, false), getRootMovieVersion(),
                                                 false, 1);
  return *context ? kPageUrlGiven : kPageUrlFailed;
}

bool CorePlayer::isScriptAccessAllowed(SecurityContext* c, bool lenient) {
  if (!c) return false;
  const int32_t kind = c->sandboxType();
  // Application content passes before the switch and the mode are looked at, while a trusted movie
  // passes after them, so kScriptAccessNever still stops it.
  if (kind == kSandboxApplication) return true;
  if (scriptingDisabled_) return false;
  const int32_t set = scriptAccessMode();
  const int32_t mode = set == kScriptAccessUnset ? kScriptAccessSameDomain : set;
  if (mode == kScriptAccessNever) return false;
  if (kind == kSandboxLocalTrusted) return true;
  SecurityContext* page = nullptr;
  const int32_t status = getPageUrlContext(&page, false);
  if (status == kNoHostPage) {
    if (lenient || kind != kSandboxLocalWithFile) return true;
    report(c->table(), textOf(c->rootUrl().url), "<unknown>");
    return false;
  }
  if (status != kPageUrlGiven || !page) return false;
  const char* movieUrl = urlText(c);
  const char* pageUrl = urlText(page);
  const int32_t pageKind = page->sandboxType();
  // An exact URL match means the movie is itself the page. Strict callers still refuse it for the
  // with-file and with-network kinds, even under always.
  if (std::strcmp(movieUrl, pageUrl) == 0)
    return lenient || (kind != kSandboxLocalWithFile && kind != kSandboxLocalWithNetwork);
  if (kind == kSandboxRemote && pageKind == kSandboxRemote) {
    if (mode == kScriptAccessAlways) return true;
    if (!hasRemoteScheme(movieUrl) || !hasRemoteScheme(pageUrl)) return false;
    if (beginsWith(pageUrl, "https:") && !beginsWith(movieUrl, "https:")) return false;
    return scriptingDomainsMatch(movieUrl, pageUrl);
  }
  if (lenient) {
    if (mode == kScriptAccessAlways) return true;
    return mode == kScriptAccessSameDomain && kind == pageKind;
  }
  const int row = requesterRow(kind);
  const int column = pageColumn(pageKind);
  if (row < 0 || column < 0 || (mode != kScriptAccessAlways && mode != kScriptAccessSameDomain)) return false;
  // Three rows of six letters: a pair per page column, sameDomain before always. Y allows, D and d
  // refuse with a report, N refuses silently. The X pair is remote against remote, which has been
  // answered above.
  static constexpr char kVerdicts[] = "DDNYDDNNNYNYNdNYXX";
  // A with-network movie (row 1) on a remote page (column 2) under always reads 6 + 4 + 1 = 11, a
  // Y; a remote movie on a with-file page under always reads 12 + 0 + 1 = 13, the d.
  const char verdict = kVerdicts[row * 6 + column * 2 + (mode == kScriptAccessAlways ? 1 : 0)];
  switch (verdict) {
    case 'Y': return true;
    case 'D': {
      const std::string second = pageKind == kSandboxRemote ? domainOf(pageUrl) : std::string(pageUrl);
      report(c->table(), movieUrl, second.c_str());
      return false;
    }
    case 'd': {
      const std::string domain = domainOf(movieUrl);
      report(c->table(), pageUrl, domain.c_str());
      return false;
    }
  }
  return false;
}

bool CorePlayer::isNavigationAllowed(const char* url, SecurityContext* c, bool userInitiated) {
  if (!url || !c) return false;
  // Relative URLs resolve against the movie.
  const ParsedUrl resolved(url, &c->loadedUrl, true);
  const char* text = resolved.url.text() ? resolved.url.text() : url;
  const int32_t kind = c->sandboxType();
  if (kind < 0 || kind > kSandboxApplication) return false;
  return navigationPrefixAllows(text, kind, userInitiated);
}

std::string CorePlayer::windowNameForTarget(const char* target) {
  const char* t = target ? target : "";
  // Names compare without case, and a null target shares the entry of an empty one.
  for (const auto& [name, generated] : windowNames_)
    if (strcasecmp(name.c_str(), t) == 0) return generated;
  const uint32_t r = nextRandom(&windowNameRandom_);
  // Six characters of prefix, eight hex digits and the terminator take 15 of the 16 bytes. The low
  // byte is written first: 0x12345678 gives _glint78563412.
  char generated[16];
  std::snprintf(generated, sizeof generated, "_glint%02X%02X%02X%02X", r & 0xff, (r >> 8) & 0xff, (r >> 16) & 0xff,
                r >> 24);
  windowNames_.insert(windowNames_.begin(), {t, generated});
  return generated;
}

}  // namespace tq
