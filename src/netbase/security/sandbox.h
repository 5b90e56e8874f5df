// Sandbox kinds and the decisions that place a URL in one: which kind new
// content of a URL gets (from the local-sandbox switch, the trusted
// locations, the movie version, the load type and the local security
// level), whether a runtime URL may have a context at all, and the rewrite
// of URLs under the application's folder to "app:/".
//
// Safety rules kept here, in one place:
// - an app: or app-storage: URL whose path climbs out of its folder (".."
//   in any escape form, a final ".." included) gets no context and no path;
// - a URL under the application folder is rewritten to "app:/" only when
//   its rest does not climb, and only at a path boundary, so
//   file:///<app>/../../x or file:///<app>X/y never gains the application
//   sandbox.
//
// Not built yet: the collected contexts, domains and their table, the
// scopes that make a context current, and the access decisions between
// contexts; they need the player's collected heap.
#pragma once

#include <cstdint>

#include "platform/text/glint_string.h"

namespace tq {

class ParsedUrl;

enum SandboxKind : int32_t {
  kSandboxRemote = 0,
  kSandboxLocalWithFile = 1,
  kSandboxLocalWithNetwork = 2,
  kSandboxLocalTrusted = 3,
  kSandboxRuntime = 4,
  kSandboxApplication = 5,
};

// The script-visible name; null outside 0..5.
const char* sandboxKindName(int32_t kind);

// What the player's configuration answers for one decision. The caller
// reads the once-settable local-sandbox switch (which fixes it) and asks
// the trusted-location test only for file URLs.
struct SandboxSettings {
  bool localSandbox = true;      // the local-sandbox switch
  bool trustedLocation = false;  // the URL is a trusted location
  int32_t securityLevel = 0;     // the configuration's local security level
};

// Load types: 1 a plain load, 2 a load that asks for network access.
int32_t sandboxKindFor(const ParsedUrl& url, int32_t version, int32_t loadType, const SandboxSettings& settings);

// False for an app: or app-storage: URL that climbs out of its folder.
bool mayHaveSecurityContext(const ParsedUrl& url);

enum class AppRewrite { kNotUnderPrefix, kRewritten, kRefused };
// For a URL under the application folder prefix, "app:/" + the rest in
// `out`; kRefused when the rest climbs (the URL keeps its own kind).
AppRewrite applicationUrlFor(const char* prefix, const char* url, GlintString& out);

}  // namespace tq
