// The access decision of a load made by content running under a security
// context: the loader's own URL checks first (script URLs where the holder
// kind forbids them, ".." segments, runtime URLs leaving their folder), then
// the one URL check every load, navigation and send goes through
// (`checkUrlAccess`, net/security/url_check.h), whose verdict 1 allows.
// Its refusals are reported to a listening debugger: callers refuse the
// load on any other answer.
//
// Sandboxes: the runtime and the application load anything (their policy
// allows); local-trusted content loads anything; local-with-file content
// loads only local URLs; remote content loads only network URLs;
// local-with-network content loads network URLs and, for level and clip
// loads (request kinds 2 and 3), local ones. No context: refused.
#pragma once

#include <cstdint>
#include <string>

namespace tq {

class SecurityContext;
class UrlAccessHost;

enum class UrlAccess : uint8_t {
  kAllowed,
  kNoContext,
  kUnsafeUrl,    // the loader's checks refuse the URL itself
  kSandbox,      // the context's sandbox may not reach the URL
};

// `requestKind` as checkUrlAccess takes it (1 data, 2-3 level and clip
// loads, 5 navigation). Without a host: no user action, networking on.
// `verdict`, when given, receives checkUrlAccess's verdict (0 when the
// loader's own checks or a missing context refused first), for callers
// that raise the error matching it.
UrlAccess checkContextUrlAccess(const SecurityContext* context, const char* url, int32_t holderKind,
                                int32_t requestKind = 1, UrlAccessHost* host = nullptr, int32_t* verdict = nullptr);

// A URL a script asks to load, resolved against the content asking: a
// relative URL is taken beside the content's movie, as the network kinds
// take it ("tune.mp3" from app:/dir/main.qpv is app:/dir/tune.mp3, not a
// child of the movie file); an absolute URL is kept. Without a context the
// text is kept.
std::string resolveScriptRequestUrl(const char* url, const SecurityContext* context);

}  // namespace tq
