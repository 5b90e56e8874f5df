/*
 * Turns the parts of a script's request into plain strings, byte arrays and yes-or-no answers. The
 * functions keep no state between calls and work on their arguments alone, so they need no order.
 * The credentials lookup and the redirected URL both rest on splitAuthority, which cuts the URL
 * text at its authority without a full parse.
 */
#include "netbase/loader/script_request.h"

#include <strings.h>

#include <cstring>

#include "netbase/url/parsed_url.h"

namespace tq {

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool requestStartsNoCase(const std::string& s, const char* prefix) {
  return strncasecmp(s.c_str(), prefix, std::strlen(prefix)) == 0;
}

// Scheme "://" authority (user information dropped), its host and port
// (the scheme's default when none is written; -1 when unknown).
bool splitAuthority(const std::string& url, std::string* origin, std::string* host, int32_t* port) {
  const size_t sep = url.find("://");
  if (sep == std::string::npos) return false;
  const size_t start = sep + 3;
  size_t end = url.find_first_of("/?#", start);
  if (end == std::string::npos) end = url.size();
  if (origin) *origin = url.substr(0, end);
  std::string authority = url.substr(start, end - start);
  const size_t at = authority.rfind('@');
  if (at != std::string::npos) authority.erase(0, at + 1);
  const size_t close = authority.rfind(']');
  const size_t colon = authority.rfind(':');
  int32_t p = requestStartsNoCase(url, "https:") ? 443 : requestStartsNoCase(url, "http:") ? 80 : -1;
  std::string h = authority;
  // A colon inside brackets belongs to an IPv6 address: "[::1]" keeps the scheme's port, while
  // "[::1]:8080" splits after the bracket.
  if (colon != std::string::npos && (close == std::string::npos || colon > close)) {
    h = authority.substr(0, colon);
    const std::string digits = authority.substr(colon + 1);
    if (!digits.empty()) {
      int64_t v = 0;
      for (char c : digits) {
        if (c < '0' || c > '9') return false;
        // Growth ends once v has six digits, so a long digit string cannot overflow; the
        // characters after that are still checked to be digits.
        if (v < 100000) v = v * 10 + (c - '0');
      }
      p = int32_t(v);
    }
  }
  if (h.empty()) return false;
  if (host) *host = h;
  if (port) *port = p;
  return true;
}

}  // namespace

std::string requestLoadUrl(const std::string& url, const std::string& redirectedUrl, const char* dataText,
                           const char* method) {
  std::string out = redirectedUrl.empty() ? url : redirectedUrl;
  // Data that is empty but not null still adds the '?'. The method is compared exactly, so "Get"
  // adds nothing.
  if (dataText && method && (std::strcmp(method, "GET") == 0 || std::strcmp(method, "get") == 0)) {
    if (out.find('?') == std::string::npos) out += '?';
    out += dataText;
  }
  return out;
}

bool isAcceptedRequestMethod(const char* method, bool fullHeaderRights) {
  if (!method) return false;
  if (fullHeaderRights) return true;
  return std::strcmp(method, "GET") == 0 || std::strcmp(method, "get") == 0 || isPostMethod(method);
}

bool isPostMethod(const char* method) {
  return method && (std::strcmp(method, "POST") == 0 || std::strcmp(method, "post") == 0);
}

bool parseRequestDigest(const char* text, std::array<uint8_t, 32>& out) {
  if (!text || std::strlen(text) != 64) return false;
  // Filled aside and copied at the end, so out keeps its old bytes when a digit is bad. The high
  // digit comes first: "A7" gives 10 * 16 + 7 = 167.
  std::array<uint8_t, 32> bytes{};
  for (size_t i = 0; i < 32; ++i) {
    const int hi = hexValue(text[2 * i]), lo = hexValue(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    bytes[i] = uint8_t(hi * 16 + lo);
  }
  out = bytes;
  return true;
}

std::string requestDigestText(const std::array<uint8_t, 32>& digest) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (uint8_t b : digest) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

// The byte positions are fixed and the eighth is always 0; the default options give 1, 1, 1, 1, 1,
// 0, 0, 0.
std::array<uint8_t, 8> packRequestOptions(const RequestOptions& o) {
  return {uint8_t(o.manageCookies), uint8_t(o.followRedirects), uint8_t(o.useCache),  uint8_t(o.cacheResponse),
          uint8_t(o.authenticate),  uint8_t(o.synchronous),     uint8_t(o.fullHeaderRights), 0};
}

bool applicationFolderPath(const char* url, const std::string& applicationFolder, std::string& path) {
  // Cleared first, so every false return leaves path empty.
  path.clear();
  if (!url || applicationFolder.empty() || strncasecmp(url, "app:/", 5) != 0) return false;
  // Any ".." segment, whatever its escapes or separators, could climb.
  if (hasDotDotEscape(url, true)) return false;
  std::string rest = url + 5;
  while (!rest.empty() && rest[0] == '/') rest.erase(0, 1);
  std::string folder = applicationFolder;
  while (!folder.empty() && folder.back() == '/') folder.pop_back();
  path = folder + "/" + rest;
  return true;
}

bool lookupHostCredentials(const HostCredentialStore& store, const char* url, HostCredentials& out) {
  std::string host;
  int32_t port = -1;
  if (!url || !splitAuthority(url, nullptr, &host, &port)) return false;
  auto found = store.find(host + ":" + std::to_string(port));
  // A plain http URL for h.example tries "h.example:80", then "h.example"; port 8081 without an
  // entry of its own does not fall back to the bare host.
  if (found == store.end() && (port == 80 || port == 443)) found = store.find(host);
  if (found == store.end()) return false;
  out = found->second;
  return true;
}

std::string redirectedRequestUrl(const std::string& sourceFinalUrl, const std::string& requestUrl,
                                 const std::string& resolvedUrl, bool wholeUrl) {
  if (wholeUrl) {
    const size_t stop = sourceFinalUrl.find_first_of("?#");
    // The search runs back from the query or fragment, so a slash inside either is not taken for
    // the end of the folder.
    const size_t slash = sourceFinalUrl.rfind('/', stop == std::string::npos ? std::string::npos : stop);
    const std::string base = slash == std::string::npos ? sourceFinalUrl : sourceFinalUrl.substr(0, slash);
    const size_t ownSlash = requestUrl.rfind('/');
    return base + (ownSlash == std::string::npos ? "/" + requestUrl : requestUrl.substr(ownSlash));
  }
  std::string origin;
  if (!splitAuthority(sourceFinalUrl, &origin, nullptr, nullptr)) origin = sourceFinalUrl;
  const bool ownPlain = requestStartsNoCase(resolvedUrl, "http://");
  const bool sourcePlain = requestStartsNoCase(sourceFinalUrl, "http://");
  // Only a mismatch between plain and secure changes the origin: an http source and an https
  // request give https with the source's host and port.
  if (ownPlain != sourcePlain) {
    const size_t sep = origin.find("://");
    const std::string scheme = requestStartsNoCase(resolvedUrl, "https://") ? "https://" : "http://";
    origin = scheme + (sep == std::string::npos ? origin : origin.substr(sep + 3));
  }
  while (!origin.empty() && origin.back() == '/') origin.pop_back();
  ParsedUrl own(resolvedUrl.c_str(), nullptr, false);
  return origin + (own.path.text() ? own.path.text() : "");
}

}  // namespace tq
