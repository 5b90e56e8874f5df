#include "player/core/security/url_access.h"

#include "net/loader/load_checks.h"
#include "net/security/context_table.h"
#include "net/url/parsed_url.h"

namespace tq {

UrlAccess checkContextUrlAccess(const SecurityContext* context, const char* url, int32_t holderKind) {
  if (!context) return UrlAccess::kNoContext;
  if (!url || !*url || checkLoadUrl(url, holderKind) != LoadRefusal::kNone) return UrlAccess::kUnsafeUrl;
  if (const SandboxPolicy* policy = context->accessPolicy()) {
    int verdict = policy->loadUrlVerdict();
    if (verdict == 1) return UrlAccess::kAllowed;
    if (verdict == 5) return UrlAccess::kSandbox;
  }
  ParsedUrl parsed(url, nullptr, false);
  bool local = parsed.kind == kUrlFile || parsed.kind == kUrlRemoteShare || parsed.kind == kUrlApp || parsed.kind == kUrlAppStorage;
  switch (context->sandboxType()) {
    case kSandboxLocalTrusted:
    case kSandboxRuntime:
    case kSandboxApplication:
      return UrlAccess::kAllowed;
    case kSandboxLocalWithFile:
      return local ? UrlAccess::kAllowed : UrlAccess::kSandbox;
    case kSandboxRemote:
    case kSandboxLocalWithNetwork:
      return local ? UrlAccess::kSandbox : UrlAccess::kAllowed;
    default:  // a context without a domain reaches nothing
      return UrlAccess::kSandbox;
  }
}

}  // namespace tq
