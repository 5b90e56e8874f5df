// What a script's URL request turns into for a loader, where it needs no
// collected object: the URL with its GET data, the accepted methods, the
// digest text, the packed option bytes, the application-folder file behind
// an "app:/" URL, stored login credentials and the redirected URL text.
//
// The script natives (URLRequest, URLRequestDefaults, URLStream) call
// these; they are not built yet, so nothing in the player reaches this
// header until they land.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>

namespace tq {

// The URL to load: the redirected URL when set, else the URL; GET data is
// joined after a '?' (added when the text has none) with nothing between
// an existing query and the data, as content written for it expects.
std::string requestLoadUrl(const std::string& url, const std::string& redirectedUrl, const char* dataText,
                           const char* method);

// "GET", "get", "POST" or "post"; any text with full header rights.
bool isAcceptedRequestMethod(const char* method, bool fullHeaderRights);
bool isPostMethod(const char* method);

// Exactly 64 hexadecimal digits (either case).
bool parseRequestDigest(const char* text, std::array<uint8_t, 32>& out);
// 64 upper-case hexadecimal digits.
std::string requestDigestText(const std::array<uint8_t, 32>& digest);

struct RequestOptions {
  bool manageCookies = true;
  bool followRedirects = true;
  bool useCache = true;
  bool cacheResponse = true;
  bool authenticate = true;
  bool synchronous = false;
  bool fullHeaderRights = false;
};
std::array<uint8_t, 8> packRequestOptions(const RequestOptions& options);

// The native path an "app:/" URL names under the application folder: the
// folder, '/', and the rest. False (no path, the load fails) when the text
// is no "app:/" URL, there is no folder, or the rest climbs with a ".."
// segment in any escape form: "app:/../x" must not leave the folder.
bool applicationFolderPath(const char* url, const std::string& applicationFolder, std::string& path);

struct HostCredentials {
  std::string user;
  std::string password;
};
// Keyed by host, or host ':' port.
using HostCredentialStore = std::map<std::string, HostCredentials>;
// The entry for host:port; for ports 80 and 443 the bare host's entry too.
bool lookupHostCredentials(const HostCredentialStore& store, const char* url, HostCredentials& out);

// The URL useRedirectedURL stores. `sourceFinalUrl` is where the source
// request's load ended (resolved), `requestUrl` this request's URL text and
// `resolvedUrl` its resolved form.
std::string redirectedRequestUrl(const std::string& sourceFinalUrl, const std::string& requestUrl,
                                 const std::string& resolvedUrl, bool wholeUrl);

}  // namespace tq
