#include "player/core/security/url_access.h"

#include <optional>

#include "net/loader/load_checks.h"
#include "net/security/access.h"
#include "net/security/context_table.h"
#include "net/security/url_check.h"
#include "net/url/parsed_url.h"

namespace tq {

namespace {

// The checks' own host: no user action, and the networking mode of the
// player whose table holds the context.
class PlainUrlAccessHost final : public UrlAccessHost {
 public:
  explicit PlainUrlAccessHost(const SecurityContext* context) {
    SecurityContextTable* table = context ? context->table() : nullptr;
    if (table && table->access.host) mode_ = table->access.host->networkingMode();
  }
  bool userActionPresent() const override { return false; }
  int32_t networkingMode() const override { return mode_; }

 private:
  int32_t mode_ = kNetworkingAll;
};

}  // namespace

UrlAccess checkContextUrlAccess(const SecurityContext* context, const char* url, int32_t holderKind,
                                int32_t requestKind, UrlAccessHost* host, int32_t* verdictOut) {
  if (verdictOut) *verdictOut = kUrlAccessNoDecision;
  if (!context) return UrlAccess::kNoContext;
  if (!url || !*url || checkLoadUrl(url, holderKind) != LoadRefusal::kNone) return UrlAccess::kUnsafeUrl;
  PlainUrlAccessHost plain(context);
  // Every caller refuses the load it asked about, so a refusal here is one
  // the author must hear of: reporting is on for the check (the table's
  // reports still need a listening debugger). The check changes nothing in
  // the context itself.
  SecurityContextTable* table = context->table();
  std::optional<SecurityReportingScope> reporting;
  if (table) reporting.emplace(table, true);
  const int32_t verdict =
      checkUrlAccess(url, const_cast<SecurityContext*>(context), requestKind, false, host ? *host : plain);
  if (verdictOut) *verdictOut = verdict;
  return verdict == kUrlAccessAllowed ? UrlAccess::kAllowed : UrlAccess::kSandbox;
}

std::string resolveScriptRequestUrl(const char* url, const SecurityContext* context) {
  if (!url) return std::string();
  if (!context) return url;
  const ParsedUrl& base = context->rootUrl();
  // Application and storage movies are files in a folder: their last
  // segment goes, as a network movie's does.
  const bool folderBase = base.kind == kUrlApp || base.kind == kUrlAppStorage;
  if (!folderBase) {
    ParsedUrl resolved(url, &base, true);
    return resolved.url.text() ? resolved.url.text() : url;
  }
  // A scheme of its own: kept.
  for (const char* p = url; *p && *p != '/' && *p != '?' && *p != '#'; ++p)
    if (*p == ':') return url;
  // Joined, not normalised: climbing segments stay for the loader's checks
  // to refuse (normalising could leave the folder's scheme behind).
  const std::string text = base.url.text() ? base.url.text() : "";
  const size_t colon = text.find(':');
  std::string joined;
  if (url[0] == '/') {
    joined = text.substr(0, colon + 1) + url;
  } else {
    const size_t slash = text.rfind('/');
    joined = (slash == std::string::npos ? text + "/" : text.substr(0, slash + 1)) + url;
  }
  ParsedUrl resolved(joined.c_str(), nullptr, false);
  return resolved.url.text() ? resolved.url.text() : joined;
}

}  // namespace tq
