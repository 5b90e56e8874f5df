/*
 * Holds HTTP header text in one normalised form and answers questions about it, together with the
 * rules for which header names a request may not set and when a referrer may be declared. The
 * constructor brings its input to lines that end in a line break, and the lookups walk those lines
 * without changing them. Names are compared without regard to ASCII case.
 */
#include "netbase/loader/header_block.h"

#include <strings.h>

#include <cstring>

namespace tq {
namespace {

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

bool startsWithNoCase(const char* text, const char* prefix, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (lowerAscii(text[i]) != lowerAscii(prefix[i])) return false;
  return true;
}

}  // namespace

HttpHeaderBlock::HttpHeaderBlock(const char* text, int kind) {
  if (!text || !*text) return;
  if (kind == kHeadersOnly) {
    const char* br = std::strpbrk(text, "\r\n");
    if (!br) return;
    while (*br == '\r' || *br == '\n') ++br;
    if (!*br) return;
    text_ = br;
  } else if (kind == kContentType) {
    text_ = "Content-Type: ";
    text_ += text;
  } else {
    text_ = text;
  }
  char last = text_.back();
  if (last != '\r' && last != '\n') text_ += "\r\n";
  has_ = true;
}

std::vector<std::string> HttpHeaderBlock::headerNames() const {
  std::vector<std::string> names;
  if (!has_) return names;
  const char* p = text_.c_str();
  while (*p) {
    const char* lineEnd = p + std::strcspn(p, "\r\n");
    const char* colon = static_cast<const char*>(std::memchr(p, ':', size_t(lineEnd - p)));
    // One line without a colon voids the whole list, not just that line. Otherwise names keep
    // their order and duplicates.
    if (!colon) return {};
    names.emplace_back(p, size_t(colon - p));
    p = lineEnd;
    while (*p == '\r' || *p == '\n') ++p;
  }
  return names;
}

// Values of repeated headers are joined in order: "A: 1" and "a: 2" give "1, 2", and empty values
// are skipped. Since out is appended to and also decides the result, it should be empty on entry.
bool HttpHeaderBlock::findHeaderValue(const char* name, std::string& out) const {
  if (has_ && name) {
    size_t n = std::strlen(name);
    const char* p = text_.c_str();
    while (*p) {
      // A line start: the text's start or just after a LF.
      if (startsWithNoCase(p, name, n) && p[n] == ':') {
        const char* v = p + n + 1;
        // Only blanks: an empty value must not take the next line as its own.
        while (*v == ' ' || *v == '\t') ++v;
        size_t len = std::strcspn(v, "\r\n");
        if (len) {
          if (!out.empty()) out += ", ";
          out.append(v, len);
        }
      }
      const char* lf = std::strchr(p, '\n');
      if (!lf) break;
      p = lf + 1;
    }
  }
  return !out.empty();
}

namespace {

bool startsWithNoCase(const char* text, const char* prefix) {
  return text && strncasecmp(text, prefix, std::strlen(prefix)) == 0;
}

}  // namespace

// The name needs no terminator, as length bounds the comparison. Lengths must match exactly, so
// Hosts is not caught by Host, whereas whatever begins with Sec- is refused.
bool isRefusedHeaderName(const char* name, size_t length) {
  static const char* const kRefused[] = {
      "Accept-Ranges", "Age", "Allow", "Allowed", "Connection", "Content-Length", "Content-Location",
      "Content-Range", "ETag", "Host", "Last-Modified", "Location", "Max-Forwards", "Proxy-Authenticate",
      "Proxy-Authorization", "Public", "Range", "Retry-After", "Server", "TE", "Trailer", "Transfer-Encoding",
      "Upgrade", "URI", "Vary", "Via", "Warning", "WWW-Authenticate", "Referer", "GET", "POST", "PUT", "DELETE",
      "OPTIONS", "TRACE", "x-glint-version", "Accept-Charset", "Accept-Encoding", "Date", "Expect", "Keep-Alive",
      "User-Agent", "CONNECT", "Cookie", "HEAD", "Request-Range", "Proxy-Connection", "Origin",
      "If-Modified-Since"};
  if (length >= 4 && strncasecmp(name, "Sec-", 4) == 0) return true;
  for (const char* r : kRefused)
    if (std::strlen(r) == length && strncasecmp(name, r, length) == 0) return true;
  return false;
}

// An https referrer is declared to https targets only, while http, app and app-storage referrers
// are declared to all targets. Other schemes, and a null referrer, give false.
bool mayDeclareReferrer(const char* targetUrl, const char* referringUrl) {
  if (startsWithNoCase(targetUrl, "https:") && startsWithNoCase(referringUrl, "https:")) return true;
  return startsWithNoCase(referringUrl, "http:") || startsWithNoCase(referringUrl, "app:") ||
         startsWithNoCase(referringUrl, "app-storage:");
}

}  // namespace tq
