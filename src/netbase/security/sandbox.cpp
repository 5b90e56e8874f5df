/*
 * Turns a parsed URL and a few settings into a sandbox kind, and keeps climbing URLs out of the
 * application's sandbox. The functions hold no state, so the caller must do the rewrite before it
 * asks for the kind.
 */
#include "netbase/security/sandbox.h"

#include <strings.h>

#include <cstring>
#include <string>

#include "netbase/url/parsed_url.h"

namespace tq {

const char* sandboxKindName(int32_t kind) {
  static const char* const kNames[] = {"remote",       "localWithFile", "localWithNetwork",
                                       "localTrusted", "runtime",       "application"};
  return kind >= 0 && kind <= 5 ? kNames[kind] : nullptr;
}

int32_t sandboxKindFor(const ParsedUrl& url, int32_t version, int32_t loadType, const SandboxSettings& s) {
  if (url.kind == kUrlAppStorage) {
    // The trusted-location answer is not consulted for app-storage; with the switch on, the load
    // type and version decide.
    if (!s.localSandbox) return kSandboxLocalTrusted;
  } else if (url.kind != kUrlFile) {
    return url.kind == kUrlApp ? kSandboxApplication : kSandboxRemote;
  } else if (!s.localSandbox || s.trustedLocation) {
    return kSandboxLocalTrusted;
  }
  if (loadType == 2) return kSandboxLocalWithNetwork;
  // From version 8 on, the security level no longer matters; at version 7 a level of 3 still gives
  // localTrusted.
  if (version > 7) return kSandboxLocalWithFile;
  return s.securityLevel == 3 ? kSandboxLocalTrusted : kSandboxLocalWithFile;
}

bool mayHaveSecurityContext(const ParsedUrl& url) {
  if (url.kind != kUrlApp && url.kind != kUrlAppStorage) return true;
  return hasDotDotEscape(url.url.text(), false) == 0;
}

AppRewrite applicationUrlFor(const char* prefix, const char* url, GlintString& out) {
  out.clear();
  if (!prefix || !*prefix || !url) return AppRewrite::kNotUnderPrefix;
  size_t n = std::strlen(prefix);
  if (strncasecmp(url, prefix, n) != 0) return AppRewrite::kNotUnderPrefix;
  const char* rest = url + n;
  // Only at a path boundary: "<app>X/y" is not under "<app>".
  if (prefix[n - 1] != '/') {
    if (*rest != '/' && *rest != 0) return AppRewrite::kNotUnderPrefix;
    if (*rest == '/') ++rest;
  }
  std::string rewritten = "app:/";
  rewritten += rest;
  if (hasDotDotEscape(rewritten.c_str(), false)) return AppRewrite::kRefused;
  out.assign(rewritten.c_str(), int32_t(rewritten.size()));
  return AppRewrite::kRewritten;
}

}  // namespace tq
