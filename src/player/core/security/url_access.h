// The access decision of a load made by content running under a security
// context: the loader's own URL checks first (script URLs where the holder
// kind forbids them, ".." segments, runtime URLs leaving their folder), then
// the context's sandbox.
//
// Sandboxes: the runtime and the application load anything (their policy
// allows); local-trusted content loads anything; local-with-file content
// loads only local URLs; local-with-network and remote content load only
// network URLs. No context: refused.
#pragma once

#include <cstdint>

namespace tq {

class SecurityContext;

enum class UrlAccess : uint8_t {
  kAllowed,
  kNoContext,
  kUnsafeUrl,    // the loader's checks refuse the URL itself
  kSandbox,      // the context's sandbox may not reach the URL
};

UrlAccess checkContextUrlAccess(const SecurityContext* context, const char* url, int32_t holderKind);

}  // namespace tq
