#include "player/core/security/url_access.h"

#include "net/loader/load_checks.h"
#include "net/security/context_table.h"
#include "net/security/url_check.h"
#include "net/url/parsed_url.h"

namespace tq {

namespace {

class PlainUrlAccessHost final : public UrlAccessHost {
 public:
  bool userActionPresent() const override { return false; }
};

}  // namespace

UrlAccess checkContextUrlAccess(const SecurityContext* context, const char* url, int32_t holderKind,
                                int32_t requestKind, UrlAccessHost* host) {
  if (!context) return UrlAccess::kNoContext;
  if (!url || !*url || checkLoadUrl(url, holderKind) != LoadRefusal::kNone) return UrlAccess::kUnsafeUrl;
  PlainUrlAccessHost plain;
  // The check reports refusals through the context's table; it changes
  // nothing in the context itself.
  const int32_t verdict =
      checkUrlAccess(url, const_cast<SecurityContext*>(context), requestKind, false, host ? *host : plain);
  return verdict == kUrlAccessAllowed ? UrlAccess::kAllowed : UrlAccess::kSandbox;
}

}  // namespace tq
