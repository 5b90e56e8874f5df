/*
 * Splits URL text into kind, host, server, path and ports, and supplies text helpers around that
 * split. parse() resets the record, stores the text (resolved against a base if asked),
 * canonicalizes the host inside url and calls classify(); fromFilePath() builds url itself and
 * joins at classify(). From there url is the single source: classify() picks the kind by prefix,
 * scanAuthority() cuts up what follows, and shareTest() may still change the kind, except for file
 * URLs, which return earlier. The free functions take C strings and share no state; some build on
 * the others, as fileUrlToPath() does on hasDotDotEscape(), and stripDefaultPort() and
 * makeOriginUrl() go back through a ParsedUrl.
 */
#include "netbase/url/parsed_url.h"

#include <cstring>
#include <string>
#include <vector>

#include "netbase/url/ip_address.h"

namespace tq {

namespace {

// The range from '\t' to '\r' takes in tab, LF, vertical tab, form feed and CR.
bool isSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }
bool isSlash(char c) { return c == '/' || c == '\\'; }

// Gives -1 for a non-digit, the closing NUL included, so a caller that checks the first digit
// before reading the second stays inside the text.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// After leading white space, `prefix` (lower case) ignoring case: the
// position after it, else null.
const char* afterPrefix(const char* s, const char* prefix) {
  while (isSpace(*s)) ++s;
  // The end of s needs no test of its own: its NUL differs from the prefix character still due,
  // which returns null.
  for (; *prefix; ++s, ++prefix)
    if (lowerAscii(*s) != *prefix) return nullptr;
  return s;
}

bool startsNoCase(const char* s, const char* prefix) {
  for (; *prefix; ++s, ++prefix)
    if (lowerAscii(*s) != *prefix) return false;
  return true;
}

const char* skipSlashes(const char* p) {
  if (*p == '/') ++p;
  if (*p == '/') ++p;
  return p;
}

const char* skipWrappers(const char* s, bool* blob) {
  *blob = false;
  // A turn that continues has consumed at least the four characters of "jar:", so the loop ends.
  for (;;) {
    const char* p;
    if ((p = afterPrefix(s, "pcast:")) || (p = afterPrefix(s, "feed:")) ||
        (p = afterPrefix(s, "jar:")) || (p = afterPrefix(s, "mhtml:"))) {
      s = p;
      continue;
    }
    if ((p = afterPrefix(s, "blob:"))) {
      s = p;
      *blob = true;
      continue;
    }
    return s;
  }
}

// True for the schemes whose authority also ends at '?' and '#'.
bool hasNetworkAuthority(const char* text) {
  bool blob;
  const char* s = skipWrappers(text, &blob);
  // The escaped colon counts only behind "blob:", and ws and wss need their slashes, just as in
  // classify(). The two lists have to agree, or resolveRelative() would end the authority at
  // another place than the parser does.
  return afterPrefix(s, "http:") || afterPrefix(s, "https:") || afterPrefix(s, "ftp:") ||
         afterPrefix(s, "ws://") || afterPrefix(s, "wss://") ||
         (blob && (afterPrefix(s, "http%3a") || afterPrefix(s, "https%3a")));
}

// The host scanner. Returns the position after the port digits, or at the
// stop; null when a '[' has no ']' (the host is then empty).
const char* scanHost(const char* t, GlintString& hostOut, int32_t* port, bool* portFound,
                     bool stopAtQuery) {
  *portFound = false;
  const char* p = t;
  // A bracketed host is jumped over whole, because its colons would otherwise be read as the start
  // of a port: "[::1]:81" gives the host "[::1]" and the port 81.
  if (*p == '[') {
    p = std::strchr(p, ']');
    if (!p) {
      hostOut.assign("", 0);
      return nullptr;
    }
    ++p;
  }
  while (*p && *p != ':' && *p != '/' && !(stopAtQuery && (*p == '?' || *p == '#'))) ++p;
  hostOut.assign("", 0);
  hostOut.appendN(t, size_t(p - t));
  if (hostOut.isCleared()) hostOut.assign("", 0);
  // Without a ':' the caller's *port is left as it was, so callers preset it with their default
  // and look at portFound.
  if (*p == ':') {
    p = readPortDigits(p + 1, port);
    *portFound = true;
  }
  return p;
}

}  // namespace

// The copy constructor runs through here as well, on members that already hold their defaults.
// Self-assignment skips the strings; assigning the plain fields to themselves changes nothing.
ParsedUrl& ParsedUrl::operator=(const ParsedUrl& other) {
  if (this != &other) {
    url = other.url;
    host = other.host;
    server = other.server;
    path = other.path;
    hostSet_ = other.hostSet_;
  }
  kind = other.kind;
  port = other.port;
  serverPort = other.serverPort;
  converted = other.converted;
  return *this;
}

ParsedUrl::~ParsedUrl() {
  port = serverPort = kind = 0;
  url.clear();
  host.clear();
  server.clear();
  path.clear();
}

// These defaults are also the answer for text of no known scheme: "mailto:x@y" stays kUrlFile with
// both ports 80.
void ParsedUrl::clear() {
  url.clear();
  host.clear();
  server.clear();
  path.clear();
  hostSet_ = false;
  port = serverPort = 80;
  kind = kUrlFile;
  converted = false;
}

void ParsedUrl::parse(const char* text, const ParsedUrl* base, bool resolve) {
  // Runs before text and base are read, so neither may belong to this record: a base that is this
  // object would be empty by the time it is used.
  clear();
  if (base) {
    // A fallback only. classify() overwrites it when it knows the scheme; text such as "x/y"
    // parsed without resolving keeps the base's kind and goes into path whole.
    kind = base->kind;
    if (resolve)
      url = resolveRelative(base->url.text(), text, base->isHierarchicalBase());
    else
      url.assign(text, -1);
  } else {
    url.assign(text, -1);
  }
  // Must come before classify(), so that host, server and path are cut from the rewritten text.
  canonicalizeUrlHost(url);
  classify();
}

// Rebuilds the derived fields from url. It does not reset kind or server, so callers clear the
// record first; kind may already hold the base's value.
void ParsedUrl::classify() {
  host.clear();
  path.clear();
  hostSet_ = false;
  port = serverPort = 80;
  // The scans below read through the pointer at once, so a cleared url is given empty text first.
  if (url.isCleared()) url.assign("", 0);
  const char* whole = url.text();
  bool blob;
  const char* s = skipWrappers(whole, &blob);

  if (const char* r = afterPrefix(s, "file://")) {
    kind = kUrlFile;
    const char* q = r;
    const char* stop = nullptr;  // the '/' that ends the host part
    // A bracketed host holds colons, at which the plain scan below would stop. It is accepted only
    // when ']' is followed by '/' or the end of the text.
    if (*r == '[') {
      const char* close = r;
      while (*close && *close != ']' && *close != '/') ++close;
      if (*close == ']' && (close[1] == '/' || close[1] == 0)) stop = close + 1;
    }
    if (!stop) {
      while (*q && *q != '/' && *q != ':' && *q != '\\' && *q != '|') ++q;
      stop = q;
    }
    const char* p = *stop == '/' ? stop : r;
    if (p[0] == '/' && p[1] != '/') ++p;
    std::string out;
    bool firstBar = true;
    while (*p) {
      char c = *p;
      if (c == '|' && firstBar) {
        firstBar = false;
        out.push_back(':');
        ++p;
      } else if (c == '%') {
        int hi = hexValue(p[1]);
        int lo = hi >= 0 ? hexValue(p[2]) : -1;
        if (lo < 0) break;
        if (hi == 0 && lo == 0) {
          out.clear();  // a NUL would name another file: no path at all
          break;
        }
        // The decoded byte goes in as it is, so "%2F" gives a '/' in the name while a literal '/'
        // becomes the separator ':'.
        out.push_back(char(hi * 16 + lo));
        p += 3;
      } else {
        out.push_back(c == '/' ? ':' : c);
        ++p;
      }
    }
    path.assign(out.c_str(), int32_t(out.size()));
    return;
  }

  while (*s == ' ' || *s == '\t' || *s == '\n' || *s == '\r') ++s;
  const char* after = nullptr;
  int appKind = -1;
  // The prefixes include the colon, so "http:" cannot match "https:". With the escaped colon,
  // "blob:https%3a//h/x" is an https URL, but "https%3a//h/x" on its own falls through to the last
  // branch.
  if ((after = afterPrefix(s, "http:")) || (blob && (after = afterPrefix(s, "http%3a")))) {
    kind = kUrlHttp;
    after = skipSlashes(after);
  } else if ((after = afterPrefix(s, "https:")) || (blob && (after = afterPrefix(s, "https%3a")))) {
    kind = kUrlHttp;
    // Set before the authority is scanned, since scanAuthority() takes the ports found here as its
    // defaults.
    port = serverPort = 443;
    after = skipSlashes(after);
  } else if ((after = afterPrefix(s, "rtmp:")) || (after = afterPrefix(s, "rtmpt:")) ||
             (after = afterPrefix(s, "rtmps:")) || (after = afterPrefix(s, "rtmfp:"))) {
    kind = kUrlRtmp;
    port = serverPort = -1;
    after = skipSlashes(after);
  } else if ((after = afterPrefix(s, "app:/"))) {
    // kind is not set yet. scanAuthority() sets it from appKind and uses the same value to choose
    // the rules for the app schemes.
    appKind = kUrlApp;
  } else if ((after = afterPrefix(s, "app-storage:/"))) {
    appKind = kUrlAppStorage;
  } else if ((after = afterPrefix(s, "ad://"))) {
    kind = kUrlAd;
    port = -1;
  } else if ((after = afterPrefix(s, "ftp:"))) {
    kind = kUrlFtp;
    after = skipSlashes(after);
  } else if ((after = afterPrefix(s, "ws://"))) {
    kind = kUrlWebSocket;
  } else if ((after = afterPrefix(s, "wss://"))) {
    kind = kUrlWebSocket;
    port = serverPort = 443;
  } else {
    // Takes the whole text, with its wrappers and leading white space, rather than s.
    path.assign(whole, -1);
    after = nullptr;
  }

  if (after) scanAuthority(after, appKind);
  shareTest();
}

void ParsedUrl::scanAuthority(const char* after, int32_t appKind) {
  if (appKind >= 0) {
    kind = appKind;
    port = -1;
    if (*after != '/') {
      path.assign(after, -1);
      return;
    }
    ++after;
  }

  const bool stopAtQuery = kind == kUrlHttp || kind == kUrlFtp || kind == kUrlWebSocket;
  if (kind == kUrlHttp || kind == kUrlFtp) {
    const char* at = std::strchr(after, '@');
    const char* serverStart = after;
    if (at && at[1] != 0) {
      size_t before = size_t(at - after);
      if (std::strcspn(after, "/") > before && std::strcspn(after, "#") > before &&
          std::strcspn(after, "?") > before)
        serverStart = at + 1;
    }
    int32_t sp = -1;
    bool found;
    scanHost(serverStart, server, &sp, &found, true);
    // https keeps its default when no port is written.
    if (found) serverPort = sp;
    else if (serverPort != 443) serverPort = -1;
  }

  bool portFound;
  // Starts from the scheme's default so that the scanner has a value to leave alone.
  int32_t hostPort = port;
  const char* rest = scanHost(after, host, &hostPort, &portFound, stopAtQuery);
  hostSet_ = true;
  if (!rest) {
    path.assign(after, -1);
  } else {
    if (portFound) port = hostPort;
    if (appKind >= 0) {
      if (*rest == '/') ++rest;
      if (host.equalsCString("localhost"))
        path.assign(rest, -1);
      else
        path.assign(after, -1);
      host.clear();
      hostSet_ = false;
    } else {
      path.assign(rest, -1);
    }
  }
}

void ParsedUrl::shareTest() {
  // Share test: "//server/..." naming a public server is a remote share.
  if (kind != kUrlHttp && path.text() && isSlash(path.text()[0]) && isSlash(path.text()[1])) {
    const char* p = path.text() + 2;
    while (isSlash(*p)) ++p;
    const char* seg = p;
    bool dot = false, other = false, allDigits = true;
    while (*p && !isSlash(*p)) {
      if (*p == '.') dot = true;
      else other = true;
      if (*p < '0' || *p > '9') allDigits = false;
      ++p;
    }
    // A bare name such as "srv" has neither a dot nor digits alone and is left as a local path.
    // "srv.corp" passes by its dot, an undotted number by allDigits, and a segment of nothing but
    // dots fails on other.
    if (other && (dot || allDigits)) {
      IpAddress address;
      int32_t n = int32_t(p - seg);
      bool literal = address.parse(seg, n, seg[0] == '[');
      if (!literal || (!address.isLinkLocal() && !address.isPrivate())) {
        kind = kUrlRemoteShare;
        // seg and p point into path's own text, so both pieces are copied out before host and path
        // are assigned.
        GlintString segment;
        segment.appendN(seg, size_t(n));
        GlintString restText(p);
        host = segment;
        path = restText;
        if (path.isCleared()) path.assign("", 0);
        hostSet_ = true;
      }
    }
  }
  if (path.isCleared()) path.assign("", 0);
}

void ParsedUrl::fromFilePath(const char* text, bool utf8, bool keepQueryCharacters) {
  clear();
  if (!text) text = "";
  // "app-storage:/" is kept as "app:/" is: a runtime URL, not a path whose
  // colon and dash would be escaped into a file name that exists nowhere.
  static const char* const kKept[] = {"app:/",  "app-storage:/",  "http://",  "https://", "ftp://",
                                      "file://", "mk:@msitstore:", "ms-its:",  "mhtml:",   "wmhtml:",
                                      "vnd.ms.wmhtml:", "etc:",   "ms-help:", "hcp:",     "msencdata:"};
  bool kept = false;
  for (const char* k : kKept)
    if (startsNoCase(text, k)) kept = true;
  if (kept) {
    url.assign(text, -1);
  } else if (!std::strchr(text, ':') && text[0] != '\\') {
    url.assign("file://", -1);
    url.append(text);
  } else {
    std::string out = "file:///";
    const char* p = text;
    if (p[0] == '\\' && p[1] == '\\') {
      const char* server = p + 2;
      const char* e = server;
      while (*e && *e != '/' && *e != '\\') ++e;
      IpAddress address;
      if (*server == '[' && address.parseIPv6(server, int32_t(e - server), true)) {
        out.append(server, size_t(e - server));
        p = e;
      } else {
        p = p + 1;
      }
    }
    static const char kHex[] = "0123456789ABCDEF";
    while (*p) {
      unsigned char c = static_cast<unsigned char>(*p);
      if (utf8 && c >= 0xc0) {
        // The lead byte gives the length of the sequence, which is copied whole. The test on p[i]
        // stops at the NUL when the text ends in the middle of it.
        int len = c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : 2;
        int i = 0;
        for (; i < len && p[i]; ++i) out.push_back(p[i]);
        p += i;
        continue;
      }
      // The drive colon turns into a separator and a backslash is escaped: "C:\dir" becomes
      // "C/%5Cdir", 0x5C being split into the digits 5 and C.
      if (c == ':') out.push_back('/');
      else if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' ||
               c >= 0x80 || (keepQueryCharacters && (c == '&' || c == '=' || c == '?')))
        out.push_back(char(c));
      else {
        out.push_back('%');
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 15]);
      }
      ++p;
    }
    url.assign(out.c_str(), int32_t(out.size()));
  }
  classify();
}

// For http and ftp, host may hold a user name, so the server found past the '@' is the one to use.
const GlintString& ParsedUrl::hostName() const {
  return kind == kUrlHttp || kind == kUrlFtp ? server : host;
}

int32_t ParsedUrl::defaultPortForHost() const {
  return kind == kUrlHttp || kind == kUrlFtp || kind == kUrlWebSocket ? serverPort : port;
}

// The system code page is UTF-8: both conversions copy the text unchanged.
void ParsedUrl::toUtf8(bool mark) {
  if (mark) converted = true;
}
void ParsedUrl::toSystemCodePage(bool mark) {
  if (mark) converted = true;
}

bool ParsedUrl::isHierarchicalBase() const {
  if (kind != kUrlFile) return hostSet_;
  const char* u = url.text() ? url.text() : "";
  if (startsNoCase(u, "file://")) return true;
  if (((u[0] >= 'a' && u[0] <= 'z') || (u[0] >= 'A' && u[0] <= 'Z')) && (u[1] == ':' || u[1] == '|'))
    return true;
  return u[0] == '\\' && u[1] == '\\';
}

// Tries the cases in order: two leading slashes take the base's scheme, absolute text is returned
// as it is, and the rest is joined to the base. A file base skips the first step, so "\\srv\x"
// then counts as absolute.
GlintString resolveRelative(const char* base, const char* relative, bool strip) {
  if (!relative) relative = "";
  GlintString result;
  // Step 1: a network-path reference takes the base's scheme.
  if (isSlash(relative[0]) && isSlash(relative[1]) && base && !startsNoCase(base, "file:")) {
    const char* p = base;
    while ((*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z') || (*p >= '0' && *p <= '9') || *p == '+' ||
           *p == '-' || *p == '.')
      ++p;
    if (*p == ':' && p != base) {
      result.appendN(base, size_t(p - base + 1));
      result.append(relative);
      if (result.isCleared()) result.assign("", 0);
      return result;
    }
  }
  // Step 2: absolute text.
  size_t firstStop = std::strcspn(relative, "/?");
  // A ':' marks a scheme only before the first '/' or '?', so "mailto:x" is absolute while "a/b:c"
  // and "?t=1:2" are relative.
  if ((relative[0] == '\\' && relative[1] == '\\') || std::memchr(relative, ':', firstStop) != nullptr) {
    result.assign(relative, -1);
    return result;
  }
  std::string r = base ? base : "";
  // Index of the first path character, which "../" may not cross. It stays 0 when the base has no
  // "//".
  size_t pathStart = 0;
  bool authority = false;
  size_t dslash = r.find("//");
  if (dslash != std::string::npos) {
    authority = true;
    const char* stops = base && hasNetworkAuthority(base) ? "/?#" : "/";
    size_t e = r.find_first_of(stops, dslash + 2);
    if (e == std::string::npos) {
      r.push_back('/');
      pathStart = r.size();
    } else if (r[e] == '/') {
      pathStart = e + 1;
    } else {
      r.insert(e, 1, '/');  // the authority ends at '?' or '#'
      pathStart = e + 1;
    }
  }
  if (relative[0] == '/') {
    r.resize(pathStart);
    // With an authority, the part kept already ends in '/', so the relative text gives up its own.
    r.append(authority ? relative + 1 : relative);
  } else {
    size_t q = r.find('?');
    if (q != std::string::npos) r.resize(q);
    if (pathStart > r.size()) pathStart = r.size();
    if (strip) {
      size_t slash = r.rfind('/');
      if (slash != std::string::npos && slash + 1 >= pathStart)
        r.resize(slash + 1);
      else
        r.resize(pathStart);
      while (relative[0] == '.' && relative[1] == '.' && relative[2] == '/') {
        relative += 3;
        if (r.size() > pathStart) {
          r.pop_back();  // the trailing '/'
          size_t prev = r.rfind('/');
          if (prev != std::string::npos && prev + 1 >= pathStart)
            r.resize(prev + 1);
          else
            r.resize(pathStart);
        }
      }
    } else if (!r.empty() && relative[0] && r.back() != '/' && relative[std::strlen(relative) - 1] != '/') {
      // Without stripping, the base is itself the folder: "app:/a" and "b" give "app:/a/b".
      r.push_back('/');
    }
    r.append(relative);
  }
  result.assign(r.c_str(), int32_t(r.size()));
  if (result.isCleared()) result.assign("", 0);
  return result;
}

GlintString encodeUrlSpaces(const char* text) {
  GlintString out;
  out.assign("", 0);
  if (!text) return out;
  auto trim = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  const char* b = text;
  while (trim(*b)) ++b;
  const char* e = b + std::strlen(b);
  while (e > b && trim(e[-1])) --e;
  std::string s;
  for (const char* p = b; p < e; ++p) {
    // Only the space character is encoded; a tab or line break inside the text passes through.
    if (*p == ' ') s.append("%20");
    else s.push_back(*p);
  }
  out.assign(s.c_str(), int32_t(s.size()));
  if (out.isCleared()) out.assign("", 0);
  return out;
}

// File URLs lose scheme and host and may be decoded; other text goes to the mapper, or is taken as
// the path itself when there is no mapper or it declines. out is cleared on entry, so a return of
// 0 leaves it empty.
int fileUrlToPath(RuntimeUrlMapper* mapper, const char* url, GlintString& out, bool lowerCase, bool decode) {
  out.clear();
  if (!url || !*url) return 0;
  std::string u = url;
  if (lowerCase)
    for (char& c : u) c = lowerAscii(c);
  std::string path;
  if (startsNoCase(u.c_str(), "file://")) {
    size_t slash = u.find('/', 7);
    std::string rest = slash == std::string::npos ? std::string() : u.substr(slash);
    if (decode) {
      for (size_t i = 0; i < rest.size(); ++i) {
        int hi, lo;
        // A malformed escape is kept literally, "/a%zz" staying as it is, where classify() would
        // end the path.
        if (rest[i] == '%' && i + 2 < rest.size() + 0 && (hi = hexValue(rest[i + 1])) >= 0 &&
            (lo = hexValue(rest[i + 2])) >= 0) {
          if (hi == 0 && lo == 0) return 0;  // a NUL names another file
          path.push_back(char(hi * 16 + lo));
          i += 2;
        } else {
          path.push_back(rest[i]);
        }
      }
    } else {
      path = rest;
    }
  } else {
    // A runtime URL that climbs out of its folder has no path at all.
    if ((startsNoCase(u.c_str(), "app:") || startsNoCase(u.c_str(), "app-storage:")) &&
        hasDotDotEscape(u.c_str(), false))
      return 0;
    // The mapper puts its own folder in front, which is why the result is lowered again although u
    // already was.
    GlintString native;
    if (mapper && mapper->toNativePath(u.c_str(), native) && native.text()) {
      path = native.text();
      if (lowerCase)
        for (char& c : path) c = lowerAscii(c);
    } else {
      path = u;
    }
  }
  if (!path.empty() && path.back() == '/') path.pop_back();
  out.assign(path.c_str(), int32_t(path.size()));
  if (out.isCleared()) out.assign("", 0);
  return 1;
}

namespace {

// Length of a dot at p: '.', %2e, %u002e, %c0%ae (any case); 0 when none.
int dotLength(const char* p) {
  // The tests run left to right and stop at the first mismatch, so a short "%u0" is not read past
  // its NUL.
  if (*p == '.') return 1;
  if (*p != '%') return 0;
  if (p[1] == '2' && lowerAscii(p[2]) == 'e') return 3;
  if (lowerAscii(p[1]) == 'u' && p[2] == '0' && p[3] == '0' && p[4] == '2' && lowerAscii(p[5]) == 'e') return 6;
  if (lowerAscii(p[1]) == 'c' && p[2] == '0' && p[3] == '%' && lowerAscii(p[4]) == 'a' && lowerAscii(p[5]) == 'e')
    return 6;
  return 0;
}

int separatorLength(const char* p) {
  if (*p == '/' || *p == '\\') return 1;
  if (*p == '%' && ((p[1] == '2' && lowerAscii(p[2]) == 'f') || (p[1] == '5' && lowerAscii(p[2]) == 'c'))) return 3;
  return 0;
}

}  // namespace

// Resolves ".." segments, literal or written with %2e, and keeps single "." segments. The first
// entry of segs is the host. On failure it returns 0 with out empty.
int normaliseDotSegments(const char* url, GlintString& out) {
  out.clear();
  if (!url) return 0;
  const char* sep = std::strstr(url, "://");
  if (!sep) return 0;
  const char* body = sep + 3;
  std::string prefix(url, size_t(body - url));
  // Split at '/' until '?' (the last segment keeps the query).
  const char* query = std::strchr(body, '?');
  const char* end = query ? query : body + std::strlen(body);
  std::vector<std::string> segs;
  int separators = 0;
  const char* p = body;
  for (;;) {
    const char* s = p;
    while (p < end && *p != '/') ++p;
    std::string seg(s, size_t(p - s));
    auto isDot = [](const std::string& t, size_t& i) {
      if (i < t.size() && t[i] == '.') {
        ++i;
        return true;
      }
      if (i + 2 < t.size() + 0 && t[i] == '%' && t[i + 1] == '2' && lowerAscii(t[i + 2]) == 'e') {
        i += 3;
        return true;
      }
      return false;
    };
    size_t i = 0;
    bool dotdot = isDot(seg, i) && isDot(seg, i) && i == seg.size();
    if (dotdot) {
      if (segs.size() < 2) return 0;
      segs.pop_back();
    } else {
      segs.push_back(std::move(seg));
    }
    if (p >= end) break;
    // The 99th slash after "://" is refused, so at most 98 are accepted.
    if (++separators >= 99) return 0;
    ++p;
  }
  std::string r = prefix;
  for (size_t i = 0; i < segs.size(); ++i) {
    if (i) r.push_back('/');
    r.append(segs[i]);
  }
  if (query) r.append(query);
  out.assign(r.c_str(), int32_t(r.size()));
  if (out.isCleared()) out.assign("", 0);
  return 1;
}

// One pass over the text, with output not read again: "%252e" stays as it is, and so do other
// escapes such as "%41".
void decodeDotAndSlash(const char* text, GlintString& out) {
  out.assign("", 0);
  if (!text) return;
  std::string r;
  for (const char* p = text; *p;) {
    if (p[0] == '%' && p[1] == '2' && lowerAscii(p[2]) == 'e') {
      r.push_back('.');
      p += 3;
    } else if (p[0] == '%' && p[1] == '2' && lowerAscii(p[2]) == 'f') {
      r.push_back('/');
      p += 3;
    } else {
      r.push_back(*p++);
    }
  }
  out.assign(r.c_str(), int32_t(r.size()));
  if (out.isCleared()) out.assign("", 0);
}

int hasDotDotEscape(const char* text, bool strict) {
  if (!text) return 0;
  int levels = 0;
  int dots = 0;
  bool other = false;
  auto endSegment = [&]() -> bool {
    // Exactly two dots and nothing else make a "..". Three or more dots count as a name and add a
    // level; a single dot or an empty segment changes nothing.
    if (dots == 2 && !other) {
      if (strict || levels < 2) return true;
      --levels;
    } else if (other || dots > 2) {
      ++levels;
    }
    dots = 0;
    other = false;
    return false;
  };
  const char* p = text;
  while (*p) {
    if (int n = separatorLength(p)) {
      if (endSegment()) return 1;
      p += n;
    } else if (int d = dotLength(p)) {
      ++dots;
      p += d;
    } else if (*p == '?' && strict) {
      return 0;
    } else {
      other = true;
      ++p;
    }
  }
  // The end of the text closes the last segment too: a final ".." climbs.
  return endSegment() ? 1 : 0;
}

void stripDefaultPort(const char* text, GlintString& out) {
  out.assign(text, -1);
  if (!text) return;
  ParsedUrl u(text, nullptr, false);
  const char* t = u.url.text() ? u.url.text() : "";
  if (startsNoCase(t, "http:") && u.port == 80 && std::strstr(t, ":80")) {
    out.assign("http://", -1);
  } else if (startsNoCase(t, "https:") && u.port == 443 && std::strstr(t, ":443")) {
    out.assign("https://", -1);
  } else {
    return;
  }
  out.append(u.host.text());
  out.append(u.path.text());
}

bool hasHighByteBeforeQuery(const char* text) {
  if (!text) return false;
  for (const char* p = text; *p && *p != '?'; ++p)
    if (static_cast<unsigned char>(*p) >= 0x80) return true;
  return false;
}

// Brings equivalent spellings to one form: query and fragment are cut, the scheme prefix is
// lowered and runs of separators shrink to one. Drive and "\\" paths keep their backslashes;
// elsewhere they become '/'.
int fileUrlCompareForm(const char* text, GlintString& out) {
  out.assign("", 0);
  if (!text) return 0;
  std::string t = text;
  size_t q = t.find('?');
  if (q != std::string::npos) t.resize(q);
  q = t.find('#');
  if (q != std::string::npos) t.resize(q);
  std::string r;
  size_t restStart = 0;
  bool drive = t.size() >= 2 && ((t[0] >= 'a' && t[0] <= 'z') || (t[0] >= 'A' && t[0] <= 'Z')) &&
               (t[1] == ':' || t[1] == '|');
  if (drive) {
    restStart = 0;
  } else if (t.size() >= 2 && t[0] == '\\' && t[1] == '\\') {
    r = "\\\\";
    restStart = 2;
  } else {
    for (char& c : t)
      if (c == '\\') c = '/';
    size_t n = 0;
    if (startsNoCase(t.c_str(), "file:////")) n = 9;
    else if (startsNoCase(t.c_str(), "file:///")) n = 8;
    else if (startsNoCase(t.c_str(), "file://")) n = 7;
    else if (size_t s = t.find("://"); s != std::string::npos) n = s + 3;
    // The prefix is copied apart from the loop below, which would otherwise shrink its double
    // slashes.
    for (size_t i = 0; i < n; ++i) r.push_back(lowerAscii(t[i]));
    restStart = n;
  }
  char lastSep = 0;
  for (size_t i = restStart; i < t.size();) {
    char c = t[i];
    size_t len = 1;
    if (c == '%' && i + 2 < t.size()) {
      if (t[i + 1] == '2' && lowerAscii(t[i + 2]) == 'f') c = '/', len = 3;
      else if (t[i + 1] == '5' && lowerAscii(t[i + 2]) == 'c') c = '\\', len = 3;
    }
    if (c == '/' || c == '\\') {
      // The first separator of a run decides the character, and escaped ones count as well:
      // "b%2F%2fc" gives "b/c".
      if (!lastSep) r.push_back(c);
      lastSep = c;
    } else {
      r.push_back(c);
      lastSep = 0;
    }
    i += len;
  }
  out.assign(r.c_str(), int32_t(r.size()));
  if (out.isCleared()) out.assign("", 0);
  return 1;
}

bool makeOriginUrl(const ParsedUrl& url, ParsedUrl& out) {
  // ^[A-Za-z0-9]+://[^/?#]+ : a small fixed pattern, matched directly.
  if (url.kind != kUrlHttp || !url.url.text()) return false;
  const char* s = url.url.text();
  const char* p = s;
  while ((*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z') || (*p >= '0' && *p <= '9')) ++p;
  if (p == s || std::strncmp(p, "://", 3) != 0) return false;
  const char* a = p + 3;
  const char* e = a + std::strcspn(a, "/?#");
  if (e == a) return false;
  // s points into url's own text, so the origin is copied before parse() clears out.
  std::string origin(s, size_t(e - s));
  origin.push_back('/');
  out.parse(origin.c_str(), nullptr, false);
  return true;
}

}  // namespace tq
