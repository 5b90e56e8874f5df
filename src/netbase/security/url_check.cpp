/*
 * Decides at once whether content may use a URL, through a fixed chain of checks that ends at the
 * first refusal or grant. User action, networking mode and scheme are judged on the raw text; the
 * URL is then resolved against the content's own URL, and port, policy and sandbox kind decide on
 * the result. Refusals pass through one helper that reports them to the host in the context's
 * table and returns the verdict unchanged. The order matters, because several later steps grant
 * access outright.
 */
#include "netbase/security/url_check.h"

#include <strings.h>

#include <cctype>
#include <cstring>

#include "netbase/security/access.h"
#include "netbase/security/context_table.h"
#include "netbase/security/sandbox_policy.h"
#include "netbase/url/parsed_url.h"
#include "netbase/url/url_rules.h"

namespace tq {

namespace {

const char* textOrEmpty(const GlintString& s) { return s.text() ? s.text() : ""; }

// Message 2, message 3 with both URLs, then the reason when there is one.
void reportRefusal(SecurityContext* context, const char* url, int32_t reason) {
  SecurityContextTable* table = context->table();
  SecurityAccessHost* host = table ? table->access.host : nullptr;
  // A non-null host implies a non-null table, so the table can be read after the first test.
  // Without a listener the refusal still stands; it just goes unreported.
  if (!host || !table->access.reporting || !host->debuggerConnected()) return;
  host->trace(kReportSandbox, nullptr, nullptr);
  host->trace(kReportNotPermitted, url, textOrEmpty(context->rootUrl().url));
  if (reason) host->trace(reason, url, nullptr);
}

int32_t refuse(SecurityContext* context, const char* url, int32_t verdict, int32_t reason = 0) {
  reportRefusal(context, url, reason);
  return verdict;
}

// The scheme ends at ':'; ' ', '#', '/', ';', '=', '?' or the end first
// means the text has none.
bool hasMalformedScheme(const char* url, const UrlAccessHost& host) {
  size_t end = 0;
  while (url[end] && url[end] != ':') {
    // The loop condition has already ruled out the terminating zero, which strchr would otherwise
    // find as part of the set. In "dir/a_b:x" the '/' comes before the ':', so there is no scheme
    // to judge.
    if (std::strchr(" #/;=?", url[end])) return false;
    ++end;
  }
  if (!url[end]) return false;
  for (size_t i = 0; i < end; ++i) {
    const unsigned char c = static_cast<unsigned char>(url[i]);
    // The range test keeps isalnum to ASCII, whatever the locale says about higher bytes.
    const bool ok = (c < 0x80 && std::isalnum(c)) || c == '+' || c == '.' || c == '-' || c == '[';
    if (!ok) return !host.startsWithMountedVolume(url);
  }
  const unsigned char first = static_cast<unsigned char>(url[0]);
  // Catches what the loop lets through: "1ab:x" has only permitted characters but starts with a
  // digit, and ":x" has an empty scheme, so its first character is the colon.
  return !(first < 0x80 && std::isalpha(first));
}

// The colon is part of each entry, so "news:" doesn't match a longer scheme that merely begins the
// same way. Case is ignored.
bool startsWithRefusedScheme(const char* url) {
  static const char* const kRefused[] = {"telnet:", "news:", "gopher:", "imap:", "nntp:",   "snews:",
                                         "wais:",   "pop3:", "rtsp:",   "rlogin:", "mms:", "view-source:"};
  for (const char* scheme : kRefused)
    if (strncasecmp(url, scheme, std::strlen(scheme)) == 0) return true;
  return false;
}

// The port of a URL as its kind's blocking rule reads it (0 http, 1 ftp,
// anything else passes).
bool portRefused(const ParsedUrl& r) {
  int32_t mode = r.kind == kUrlHttp ? 0 : r.kind == kUrlFtp ? 1 : 2;
  return !isPortAllowed(r.port, mode);
}

}  // namespace

void UrlAccessHost::resolve(const char* url, SecurityContext* context, ParsedUrl& out) {
  const ParsedUrl* base = context ? &context->rootUrl() : nullptr;
  out.parse(url, base, base != nullptr);
}

bool isUserInitiatedOrPrivileged(const SecurityContext* context, const UrlAccessHost& host) {
  if (context) {
    const SandboxDomain* d = context->effectiveDomain();
    if (d && (d->isApplication() || d->privileged)) return true;
  }
  // Also reached with a null context or one without a domain; then the host alone decides.
  return host.userActionPresent();
}

int32_t checkUrlAccess(const char* url, SecurityContext* context, int32_t kind, bool userActionRequired,
                       UrlAccessHost& host) {
  // Gives "no decision" without a report, and guarantees the domain that is dereferenced further
  // down.
  if (!url || !context || !context->effectiveDomain()) return kUrlAccessNoDecision;
  const int32_t sandbox = context->sandboxType();
  if (userActionRequired && !isUserInitiatedOrPrivileged(context, host))
    return refuse(context, url, kUrlAccessNeedsUserAction);
  // Switched-off networking holds content outside the application sandbox.
  const SandboxDomain* domain = context->effectiveDomain();
  // Runs before the URL is parsed, so local file URLs are refused as well. kNetworkingInternal
  // isn't held back here.
  if (!context->isPrivileged() && !domain->isApplication() && host.networkingMode() == kNetworkingNone)
    return refuse(context, url, kUrlAccessNetworkingOff);
  if (hasMalformedScheme(url, host)) return refuse(context, url, kUrlAccessMalformedScheme);
  // Has to come before the early grant for non-hierarchical URLs below: "telnet:h" would pass
  // there, as it does for remote content.
  if (sandbox == kSandboxLocalWithFile && startsWithRefusedScheme(url))
    return refuse(context, url, kUrlAccessOutbound);
  // Navigation (5) is exempt here but still goes through the remaining checks.
  if (isScriptUrl(url) && kind != 5)
    return refuse(context, url, kUrlAccessScriptUrl, kReasonQuestionableScripting);

  ParsedUrl r;
  host.resolve(url, context, r);
  // Text that names no place (mailto:, unknown schemes) has nothing to
  // refuse; app: and app-storage: URLs name files though their records
  // carry no host, so they go on to the sandbox rules.
  const bool storageUrl = r.kind == kUrlApp || r.kind == kUrlAppStorage || r.kind == kUrlRemoteShare;
  if (!r.isHierarchicalBase() && !storageUrl) return kUrlAccessAllowed;
  const char* resolved = textOrEmpty(r.url);
  // From here on reports carry the resolved URL instead of the caller's text, so a relative URL
  // shows up in full.
  if (sandbox != kSandboxLocalTrusted && sandbox != kSandboxApplication && portRefused(r))
    return refuse(context, resolved, kUrlAccessBlockedPort);

  // Remote content has no policy and goes straight to the switch. Verdict 0 also falls through to
  // it, while 1 ends the check before the sandbox rules are looked at.
  if (const SandboxPolicy* policy = context->accessPolicy()) {
    const int verdict = policy->loadUrlVerdict();
    if (verdict == 1) return kUrlAccessAllowed;
    if (verdict == 5) return refuse(context, resolved, verdict, kReasonLocalInbound);
    if (verdict == 6) {
      if (SecurityContextTable* table = context->table())
        showLocalSecurityDialog(table, textOrEmpty(context->rootUrl().url), textOrEmpty(r.hostName()), false,
                                context->version, context->version);
      return refuse(context, resolved, verdict, kReasonLocalOutbound);
    }
    // Any other non-zero answer counts as a refusal and is returned as it is, so a policy must not
    // use a new number to mean consent.
    if (verdict != 0) return refuse(context, resolved, verdict);
  }

  // Every kind that names this machine's storage counts as local here:
  // remote content must not reach app: or app-storage: files either.
  const bool file = r.kind == kUrlFile || storageUrl;
  switch (sandbox) {
    case kSandboxLocalTrusted:
      return kUrlAccessAllowed;
    case kSandboxLocalWithFile:
      if (file) {
        // A URL shortcut is a local file but is treated as leaving the machine, so "link.url" is
        // refused where "notes.txt" is allowed.
        if (!hasUrlShortcutSuffix(textOrEmpty(r.path))) return kUrlAccessAllowed;
        return refuse(context, resolved, kUrlAccessOutbound, kReasonLocalOutbound);
      }
      // The dialog's outcome isn't used: the request is refused either way.
      if (SecurityContextTable* table = context->table())
        showLocalSecurityDialog(table, textOrEmpty(context->rootUrl().url), textOrEmpty(r.hostName()), false,
                                context->version, context->version);
      return refuse(context, resolved, kUrlAccessOutbound, kReasonLocalOutbound);
    case kSandboxLocalWithNetwork:
      if (!file) return kUrlAccessAllowed;
      if (kind == 2 || kind == 3) return kUrlAccessAllowed;
      if (kind == 1 || kind == 5) return refuse(context, resolved, kUrlAccessLocalInbound);
      // A local file asked for with another request kind, such as 4, gets neither a grant nor a
      // report.
      return kUrlAccessNoDecision;
    // Takes remote content and any kind not listed above, so an unknown kind gets the remote rules
    // and not the trusted ones.
    default:
      if (!file) return kUrlAccessAllowed;
      return refuse(context, resolved, kUrlAccessLocalInbound, kReasonLocalInbound);
  }
}

}  // namespace tq
