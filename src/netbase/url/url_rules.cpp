/*
 * Reduces URLs to the text that domain, scheme, port and file-suffix decisions compare. The scheme
 * tests share one prefix matcher, and the domain comparisons all go through urlDomainText, which
 * rewrites socket URLs and remote shares as http URLs and calls itself so that one branch extracts
 * the host. No state is kept between calls.
 */
#include "netbase/url/url_rules.h"

#include <strings.h>

#include <cstring>
#include <string>

#include "netbase/url/ip_address.h"
#include "netbase/url/parsed_url.h"

namespace tq {

namespace {

const char* ruleAfterPrefix(const char* s, const char* prefix) {
  while (*s == ' ' || (*s >= '\t' && *s <= '\r')) ++s;
  for (; *prefix; ++s, ++prefix) {
    char c = *s;
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    // The NUL ending a short s also differs here, which keeps the loop from reading past it.
    if (c != *prefix) return nullptr;
  }
  return s;
}

std::string text(const GlintString& s) { return s.text() ? s.text() : ""; }

GlintString domainOfHost(const GlintString& hostText, bool exact) {
  GlintString out;
  std::string host = text(hostText);
  IpAddress address;
  if (!host.empty() && address.parse(host.c_str(), int32_t(host.size()), host[0] == '[')) return address.toText();
  size_t trailing = 0;
  while (trailing < host.size() && host[host.size() - 1 - trailing] == '.') ++trailing;
  if (!exact) {
    size_t dots = 0;
    size_t leftmost = std::string::npos;
    bool reachedStart = true;
    // Scans from the end, so leftmost finishes at the first dot of the host. Trailing dots don't
    // count as inner ones: "a.b.c." has 3 dots, 1 trailing, and becomes "b.c.", while "a.b." has 2
    // and stays whole. A '%' stops the scan and keeps the full host.
    for (size_t i = host.size(); i-- > 0;) {
      if (host[i] == '%') {
        reachedStart = false;
        break;
      }
      if (host[i] == '.') {
        ++dots;
        leftmost = i;
      }
    }
    if (reachedStart && dots >= trailing + 2) host = host.substr(leftmost + 1);
  }
  out.assign(host.c_str(), int32_t(host.size()));
  if (out.isCleared()) out.assign("", 0);
  return out;
}

}  // namespace

bool isNetworkSchemeUrl(const char* t) {
  if (!t) return false;
  return ruleAfterPrefix(t, "http://") || ruleAfterPrefix(t, "https://") || ruleAfterPrefix(t, "ftp://") ||
         ruleAfterPrefix(t, "rtmp://");
}

GlintString urlDomainText(const char* url, bool exact) {
  if (!url) url = "";
  if (isNetworkSchemeUrl(url)) {
    ParsedUrl u(url, nullptr, false);
    return domainOfHost(u.hostName(), exact);
  }
  if (const char* rest = ruleAfterPrefix(url, "xmlsocket://")) {
    std::string h = "http://" + std::string(rest) + "/";
    return urlDomainText(h.c_str(), exact);
  }
  ParsedUrl u(url, nullptr, false);
  if (u.kind == kUrlRemoteShare) {
    std::string h = "http://" + text(u.host) + "/";
    return urlDomainText(h.c_str(), exact);
  }
  GlintString same;
  same.assign(url, -1);
  return same;
}

bool isScriptUrl(const char* t) {
  if (!t) return false;
  // Wrappers may nest in any order: "feed:blob:VBScript:x" is cut to "VBScript:x" in two passes.
  for (;;) {
    const char* p;
    if ((p = ruleAfterPrefix(t, "pcast:")) || (p = ruleAfterPrefix(t, "feed:")) || (p = ruleAfterPrefix(t, "jar:")) ||
        (p = ruleAfterPrefix(t, "mhtml:")) || (p = ruleAfterPrefix(t, "blob:"))) {
      t = p;
      continue;
    }
    break;
  }
  const char* colon = std::strchr(t, ':');
  if (!colon) return false;
  std::string scheme;
  for (const char* p = t; p < colon; ++p) {
    char c = *p;
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    // Dropping other characters makes "j a v a script" read as "javascript".
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) scheme.push_back(c);
  }
  if (scheme.size() >= 6 && scheme.compare(scheme.size() - 6, 6, "script") == 0) return true;
  return scheme.rfind("data", 0) == 0 || scheme.rfind("fscommand", 0) == 0;
}

namespace {

std::string normalisedForCompare(const char* url) {
  std::string decoded;
  for (const char* p = url ? url : ""; *p; ++p) {
    auto hex = [](char c) {
      return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    };
    int hi, lo;
    // The tests run left to right, so a '%' at the end of the text never reads beyond the NUL.
    // "%00" stays as written, since a decoded NUL would cut the text short in the C-string calls
    // below.
    if (*p == '%' && (hi = hex(p[1])) >= 0 && (lo = hex(p[2])) >= 0 && (hi | lo) != 0) {
      decoded.push_back(char(hi * 16 + lo));
      p += 2;
    } else {
      decoded.push_back(*p);
    }
  }
  if (!decoded.empty() && decoded.back() == '/') decoded.pop_back();
  GlintString stripped;
  stripDefaultPort(decoded.c_str(), stripped);
  return text(stripped);
}

}  // namespace

bool urlsDiffer(const char* first, const char* second) {
  return strcasecmp(normalisedForCompare(first).c_str(), normalisedForCompare(second).c_str()) != 0;
}

bool sameDomain(const char* a, const char* b, bool exact) {
  return strcasecmp(text(urlDomainText(a, exact)).c_str(), text(urlDomainText(b, exact)).c_str()) == 0;
}

bool sameDomainForUrl(const char* url, const ParsedUrl& domainUrl, bool exact) {
  if (!url) return false;
  // Without this test, two other URLs with equal text would match, because urlDomainText returns
  // them unchanged.
  if (!isNetworkSchemeUrl(url) && ParsedUrl(url, nullptr, false).kind != kUrlRemoteShare) return false;
  return sameDomain(url, domainUrl.url.text(), exact);
}

bool isPortAllowed(int32_t port, int32_t mode) {
  if (mode >= 2) return true;
  static constexpr int32_t kRefused[] = {1,   7,   9,   11,  13,  15,  17,  19,  22,  23,  25,  37,  42,  43,
                                         53,  77,  79,  87,  95,  101, 102, 103, 104, 109, 110, 111, 113, 115,
                                         117, 119, 123, 135, 139, 143, 179, 389, 465, 512, 513, 514, 515, 526,
                                         530, 531, 532, 540, 556, 563, 587, 601, 636, 993, 995, 2049, 4045, 6000};
  // Decided before the list, which omits both ports.
  if (port == 20 || port == 21) return mode == 1;
  for (int32_t refused : kRefused)
    if (port == refused) return false;
  return true;
}

bool hasUrlShortcutSuffix(const char* text) {
  if (!text) return false;
  size_t end = std::strcspn(text, "?#");
  return end >= 4 && text[end - 4] == '.' && strncasecmp(text + end - 3, "url", 3) == 0;
}

bool isSameWindowTarget(const char* window) {
  if (!window) return true;
  return !*window || strcasecmp(window, "_self") == 0 || strcasecmp(window, "_parent") == 0 ||
         strcasecmp(window, "_top") == 0;
}

}  // namespace tq
