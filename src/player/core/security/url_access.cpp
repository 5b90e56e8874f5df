#include "player/core/security/url_access.h"

#include <algorithm>

#include "netbase/security/context_table.h"
#include "netbase/url/parsed_url.h"

namespace tq {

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
  // The movie's query and fragment are no part of its folder.
  std::string text = base.url.text() ? base.url.text() : "";
  text.resize(std::min(text.size(), text.find_first_of("?#")));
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
