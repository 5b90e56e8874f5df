/*
 * Settles what it can of a network request from the sandbox and the two URLs, without loading a
 * policy file. evaluateNetworkAccess comes first and either gives a final answer or returns
 * kPolicyFiles; askConsent belongs after policy files have refused and takes the caller's word for
 * that in policyStageDone. parseSocketPolicyUrl tells socket targets apart, for the first stage
 * and for callers. Two things outlast a call: the target string, rewritten when it had no scheme,
 * and the effective domain's consentState.
 */
#include "netbase/policy/network_access.h"

#include <strings.h>

#include <cstring>

#include "netbase/policy/policy_file.h"
#include "netbase/security/context_table.h"
#include "netbase/security/sandbox_policy.h"
#include "netbase/url/ip_address.h"
#include "netbase/url/parsed_url.h"
#include "netbase/url/url_rules.h"

namespace tq {

namespace {

const char* accessAfterWhite(const char* s) {
  while (*s == ' ' || (*s >= '\t' && *s <= '\r')) ++s;
  return s;
}

bool accessStartsNoCase(const char* s, const char* prefix) { return strncasecmp(s, prefix, std::strlen(prefix)) == 0; }

// A ':' outside brackets.
bool accessHasScheme(const std::string& text) {
  // Depth keeps the colons of an IPv6 literal from counting: "[::1]" has no scheme, while
  // "[::1]:80" returns true at its last colon.
  int depth = 0;
  for (char c : text) {
    if (c == '[') ++depth;
    else if (c == ']' && depth > 0) --depth;
    else if (c == ':' && depth == 0) return true;
  }
  return false;
}

}  // namespace

std::string NetworkAccessHost::resolve(const char* target, SecurityContext* context) {
  const ParsedUrl* base = context ? &context->rootUrl() : nullptr;
  ParsedUrl r(target, base, base != nullptr);
  return r.url.text() ? r.url.text() : "";
}

// The outputs are written only once everything has passed, and each may be null, so the stages
// also use this as a plain test.
bool parseSocketPolicyUrl(const char* url, std::string* host, int32_t* port, bool* tls) {
  if (!url) return false;
  const char* s = accessAfterWhite(url);
  bool secure = false;
  if (accessStartsNoCase(s, "xmlsocket://")) s += 12;
  else if (accessStartsNoCase(s, "tlssocket://")) s += 12, secure = true;
  else return false;
  const char* colon = nullptr;
  std::string hostText;
  if (*s == '[') {
    const char* close = std::strchr(s, ']');
    if (!close || close[1] != ':') return false;
    hostText.assign(s, size_t(close + 1 - s));
    colon = close + 1;
  } else {
    colon = std::strrchr(s, ':');
    if (!colon) return false;
    hostText.assign(s, size_t(colon - s));
  }
  const char* digits = colon + 1;
  if (!*digits) return false;
  int64_t value = 0;
  for (const char* p = digits; *p; ++p) {
    if (*p < '0' || *p > '9') return false;
    // Growth stops past 65535, so value peaks at 655359 and no run of digits can overflow it; the
    // loop still goes on to reject a later non-digit.
    if (value <= 65535) value = value * 10 + (*p - '0');
  }
  if (value < 1 || value > 65535) return false;
  IpAddress address;
  // A literal is replaced by its canonical text. Brackets that hold no address fail here instead
  // of being tried as a host name.
  if (address.parse(hostText.c_str(), int32_t(hostText.size()), !hostText.empty() && hostText[0] == '[')) {
    hostText = address.toText().text() ? address.toText().text() : "";
  } else if (hostText.empty() || hostText[0] == '[' || !isPolicyHostName(hostText)) {
    return false;
  }
  if (host) *host = hostText;
  if (port) *port = int32_t(value);
  if (tls) *tls = secure;
  return true;
}

NetworkStage evaluateNetworkAccess(SecurityContext* context, const char* requestingUrl, std::string& target,
                                   int32_t mode, NetworkAccessHost& host) {
  if (!context) return NetworkStage::kRefused;
  if (context->isPrivileged()) return NetworkStage::kAllowed;
  // A policy's verdict comes before the sandbox rules: 1 allows, 0 leaves the question to them,
  // and other values refuse.
  if (const SandboxPolicy* policy = context->accessPolicy()) {
    const int verdict = policy->networkCheckVerdict();
    if (verdict == 1) return NetworkStage::kAllowed;
    if (verdict != 0) return NetworkStage::kRefused;
  }
  const int32_t sandbox = context->sandboxType();
  if (sandbox == kSandboxLocalTrusted || sandbox == kSandboxLocalWithFile) return NetworkStage::kAllowed;
  if (!accessHasScheme(target)) {
    target = host.resolve(target.c_str(), context);
    GlintString canonical(target.c_str());
    canonicalizeUrlHost(canonical);
    target = canonical.text() ? canonical.text() : "";
    if (!accessHasScheme(target)) return NetworkStage::kAllowed;
  }
  const char* t = accessAfterWhite(target.c_str());
  const bool plainNetwork =
      accessStartsNoCase(t, "http://") || accessStartsNoCase(t, "https://") || accessStartsNoCase(t, "ftp://") || accessStartsNoCase(t, "rtmp://");
  const bool socket = !plainNetwork && parseSocketPolicyUrl(t, nullptr, nullptr, nullptr);
  const bool file = ParsedUrl(t, nullptr, false).kind == kUrlFile;
  if (!plainNetwork && !socket && !(sandbox == kSandboxLocalWithNetwork && file)) return NetworkStage::kRefused;
  if (sandbox == kSandboxLocalWithNetwork) return file && !socket ? NetworkStage::kAllowed : NetworkStage::kPolicyFiles;
  if (socket) return NetworkStage::kPolicyFiles;
  const char* from = requestingUrl ? requestingUrl : "";
  // Holds for mode 2 as well as 1, and has to precede sameDomain, which can accept an http page
  // and an https target on one host.
  if (mode != 0 && accessStartsNoCase(t, "https:") && !accessStartsNoCase(accessAfterWhite(from), "https:"))
    return NetworkStage::kPolicyFiles;
  return sameDomain(from, t, mode != 0) ? NetworkStage::kAllowed : NetworkStage::kPolicyFiles;
}

ConsentOutcome askConsent(SecurityContext* context, const char* requestingUrl, const char* targetUrl, int32_t mode,
                          bool policyStageDone, NetworkAccessHost& host) {
  if (host.shuttingDown() || !context) return ConsentOutcome::kRefused;
  const bool eligible = context->sandboxType() != kSandboxLocalWithNetwork && mode == 2 && policyStageDone &&
                        sameDomain(requestingUrl ? requestingUrl : "", targetUrl ? targetUrl : "", false);
  if (!eligible) return ConsentOutcome::kRefused;
  // Read before the domain is looked at, so a configured answer overrides a remembered one and
  // leaves consentState unchanged.
  const int32_t configured = host.configuredConsent();
  if (configured == 2) return ConsentOutcome::kRefused;
  if (configured == 3) return ConsentOutcome::kAllowed;
  SandboxDomain* domain = context->effectiveDomain();
  if (!domain) return ConsentOutcome::kRefused;
  switch (domain->consentState) {
    case 0:
      // Nobody can be asked: the answer is no, for this and later checks.
      domain->consentState = 2;
      return ConsentOutcome::kRefused;
    case 1:
      return ConsentOutcome::kWaiting;
    case 3:
      return ConsentOutcome::kAllowed;
    default:
      return ConsentOutcome::kRefused;
  }
}

}  // namespace tq
