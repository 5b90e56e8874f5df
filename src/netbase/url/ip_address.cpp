/*
 * Reads IP literals into a family and sixteen bytes, writes them back in one spelling, and uses
 * that round trip to rewrite hosts in URLs. Both parsers reset the record first and set the family
 * only on success; the text and class queries look at the family before the bytes, so they see a
 * whole address or none. IPv4 uses the first four bytes, in written order. splitHostPort cuts the
 * host out of a URL, and canonicalizeUrlHost joins the pieces again around the canonical host.
 */
#include "netbase/url/ip_address.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

#include "platform/net/socket_address.h"

namespace tq {

namespace {

int ipHexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// All n characters must be used up, so "1.2.3.4." fails. Parts are stored as they are read: on
// false, out may already hold some of them and the caller has to discard it.
bool parseDotted(const char* t, int32_t n, uint8_t out[4]) {
  int part = 0;
  int32_t i = 0;
  while (part < 4) {
    int32_t start = i;
    uint32_t value = 0;
    while (i < n && t[i] >= '0' && t[i] <= '9') {
      // value is at most 255 before each multiplication: "256" goes 2, 25, 256 and stops, while
      // leading zeros keep it at 0.
      value = value * 10 + uint32_t(t[i] - '0');
      if (value > 255) return false;  // also stops any overflow
      ++i;
    }
    if (i == start) return false;
    out[part++] = uint8_t(value);
    if (part < 4) {
      if (i >= n || t[i] != '.') return false;
      ++i;
    }
  }
  return i == n;
}

void appendDotted(GlintString& s, const uint8_t* b) {
  for (int i = 0; i < 4; ++i) {
    if (i) s.appendChar('.');
    s.appendNumber(b[i], 10);
  }
}

// Only s is folded, so prefix must be lower case already. A short s ends the loop at its NUL,
// which differs from the prefix character.
bool ipStartsWithNoCase(const char* s, const char* prefix) {
  for (; *prefix; ++s, ++prefix) {
    char c = *s;
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    if (c != *prefix) return false;
  }
  return true;
}

bool ipIsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

void IpAddress::reset() {
  std::memset(bytes_, 0, sizeof bytes_);
  family_ = kNone;
}

bool IpAddress::parse(const char* text, bool bracketed) {
  return parse(text, text ? int32_t(std::strlen(text)) : 0, bracketed);
}

bool IpAddress::parse(const char* text, int32_t length, bool bracketed) {
  if (parseIPv6(text, length, bracketed)) return true;
  return parseIPv4(text, length);
}

bool IpAddress::parseIPv4(const char* text, int32_t length) {
  reset();
  if (!text || length <= 0) return false;
  if (!parseDotted(text, length, bytes_)) {
    reset();
    return false;
  }
  family_ = kIPv4;
  return true;
}

// Groups are collected in a local buffer and copied to bytes_ after the last check, so an early
// return leaves the record reset. Reads are bounded by the length; the text need not end in NUL.
bool IpAddress::parseIPv6(const char* text, int32_t length, bool bracketed) {
  reset();
  if (!text || length <= 0) return false;
  const char* t = text;
  int32_t n = length;
  if (t[0] == '[') {
    if (!bracketed || n < 2 || t[n - 1] != ']') return false;
    ++t;
    n -= 2;
  } else if (bracketed) {
    return false;
  }
  if (n <= 0) return false;

  uint8_t buf[16] = {};
  int used = 0;     // bytes written, the "::" counting 2
  int gap = -1;     // where "::" stands
  int entries = 0;
  bool afterGroup = false;
  int32_t i = 0;
  while (i < n) {
    if (t[i] == ':') {
      if (i + 1 < n && t[i + 1] == ':') {
        // "::" counts as one of at most eight entries and as two bytes, so it stands for at least
        // one zero group: "1:2:3:4:5:6:7::" comes to 8 entries and 16 bytes and passes, while one
        // more group would be refused.
        if (gap >= 0 || ++entries > 8 || used + 2 > 16) return false;
        gap = used;
        used += 2;
        i += 2;
        afterGroup = false;
        continue;
      }
      if (!afterGroup) return false;
      afterGroup = false;
      ++i;
      continue;
    }
    // The digits are scanned before they are judged, since "10" may be a hex group or the first
    // part of a dotted tail; the character after them decides.
    int32_t j = i;
    while (j < n && ipHexValue(t[j]) >= 0) ++j;
    if (j < n && t[j] == '.') {
      // A dotted IPv4 tail: never first, and it runs to the end.
      if (entries == 0 || ++entries > 8 || used + 4 > 16) return false;
      if (!parseDotted(t + i, n - i, buf + used)) return false;
      used += 4;
      i = n;
      break;
    }
    int32_t digits = j - i;
    if (digits == 0 || digits > 4 || ++entries > 8 || used + 2 > 16) return false;
    unsigned v = 0;
    for (int32_t k = i; k < j; ++k) v = v * 16 + unsigned(ipHexValue(t[k]));
    buf[used] = uint8_t(v >> 8);
    buf[used + 1] = uint8_t(v);
    used += 2;
    i = j;
    afterGroup = true;
    if (i < n && t[i] != ':') return false;
  }
  if (gap < 0) {
    if (used != 16) return false;
    std::memcpy(bytes_, buf, 16);
  } else {
    // Groups after the gap move to the end, and the zeros left by reset() fill the middle. For
    // "1::2", gap is 2 and used is 6, so tail is 2 and the last group lands in bytes 14 and 15.
    int tail = used - gap - 2;
    std::memcpy(bytes_, buf, size_t(gap));
    std::memcpy(bytes_ + 16 - tail, buf + gap + 2, size_t(tail));
  }
  family_ = kIPv6;
  return true;
}

bool IpAddress::fromSocketAddress(const SocketAddress& address) {
  reset();
  if (!address.isValid()) return false;
  if (address.family() == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(address.raw());
    // The socket address is in network byte order, so a plain copy puts the first part in
    // bytes_[0], as parsing does.
    std::memcpy(bytes_, &in->sin_addr, 4);
    family_ = kIPv4;
    return true;
  }
  if (address.family() == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(address.raw());
    std::memcpy(bytes_, &in6->sin6_addr, 16);
    family_ = kIPv6;
    return true;
  }
  return false;
}

GlintString IpAddress::toText() const {
  GlintString s;
  if (family_ == kIPv4) {
    appendDotted(s, bytes_);
    return s;
  }
  if (family_ != kIPv6) return s;
  s.appendChar('[');
  static const uint8_t kZero10[10] = {};
  if (isUnspecified()) {
    s.append("::");
  } else if (isLoopback()) {
    s.append("::1");
  } else if (std::memcmp(bytes_, kZero10, 10) == 0 && bytes_[10] == 0xff && bytes_[11] == 0xff) {
    s.append("::ffff:");
    appendDotted(s, bytes_ + 12);
  } else if (isIPv4Compatible()) {
    s.append("::");
    appendDotted(s, bytes_ + 12);
  } else {
    for (int g = 0; g < 8; ++g) {
      if (g) s.appendChar(':');
      s.appendNumber((unsigned(bytes_[2 * g]) << 8) | bytes_[2 * g + 1], 16);
    }
  }
  s.appendChar(']');
  return s;
}

bool IpAddress::isLoopback() const {
  if (family_ == kIPv4) return bytes_[0] == 127 && bytes_[1] == 0 && bytes_[2] == 0 && bytes_[3] == 1;
  if (family_ != kIPv6) return false;
  for (int i = 0; i < 15; ++i)
    if (bytes_[i]) return false;
  return bytes_[15] == 1;
}

bool IpAddress::isUnspecified() const {
  int n = family_ == kIPv4 ? 4 : family_ == kIPv6 ? 16 : 0;
  if (!n) return false;
  for (int i = 0; i < n; ++i)
    if (bytes_[i]) return false;
  return true;
}

bool IpAddress::isLinkLocal() const {
  if (family_ == kIPv4) return bytes_[0] == 169 && bytes_[1] == 254;
  return family_ == kIPv6 && bytes_[0] == 0xfe && (bytes_[1] & 0xc0) == 0x80;
}

bool IpAddress::isPrivate() const {
  if (isLinkLocal()) return true;
  // The mask drops the low four bits of the second part: 31 gives 16 and is inside 172.16/12,
  // while 32 gives 32 and is outside.
  if (family_ == kIPv4)
    return bytes_[0] == 10 || (bytes_[0] == 172 && (bytes_[1] & 0xf0) == 16) ||
           (bytes_[0] == 192 && bytes_[1] == 168);
  return family_ == kIPv6 && bytes_[0] == 0xfe && (bytes_[1] & 0xc0) == 0xc0;
}

bool IpAddress::isIPv4Compatible() const {
  if (family_ != kIPv6 || isUnspecified() || isLoopback()) return false;
  for (int i = 0; i < 12; ++i)
    if (bytes_[i]) return false;
  return true;
}

const char* readPortDigits(const char* p, int32_t* port) {
  // 64 bits suffice because v is cut back after each digit, and once saturated it stays so
  // whatever digits follow.
  int64_t v = 0;
  while (*p >= '0' && *p <= '9') {
    v = v * 10 + (*p - '0');
    if (v > kPortSaturated) v = kPortSaturated;
    ++p;
  }
  *port = int32_t(v);
  return p;
}

bool splitHostPort(const char* text, GlintString& host, int32_t* port, const char** rest,
                   bool stopAtQuery) {
  // The outputs are set before the first return, so false means an empty host, port -1 and a null
  // rest. On success rest points into text and lives no longer than it.
  host.clear();
  *port = -1;
  *rest = nullptr;
  if (!text) return false;
  const char* p = text;
  if (*p == '[') {
    p = std::strchr(p, ']');
    if (!p) return false;
    ++p;
  }
  while (*p && *p != '/' && *p != ':' && !(stopAtQuery && (*p == '?' || *p == '#'))) ++p;
  host.assign(text, int32_t(p - text));
  if (*p == ':') p = readPortDigits(p + 1, port);
  *rest = p;
  return true;
}

bool hasSchemePrefix(const char* text) {
  if (!text) return false;
  for (const char* p = text; *p; ++p) {
    if (*p == '[') return false;
    if (*p == ':') return true;
  }
  return false;
}

bool canonicalizeUrlHost(GlintString& url) {
  const char* s = url.text();
  if (!s) return false;
  while (ipIsSpace(*s)) ++s;
  static const char* const kSchemes[] = {"http://", "https://", "ftp://", "xmlsocket://"};
  const char* scheme = nullptr;
  for (const char* k : kSchemes)
    if (ipStartsWithNoCase(s, k)) scheme = k;
  if (!scheme) return false;
  // after, digits and rest point into the text of url, so out must be complete before url is
  // assigned.
  const char* after = s + std::strlen(scheme);
  GlintString host;
  int32_t port;
  const char* rest;
  if (!splitHostPort(after, host, &port, &rest, true) || host.length() == 0) return false;
  IpAddress address;
  if (!address.parse(host.text(), host.length(), host.text()[0] == '[')) return false;
  // A host "[..." that parsed as IPv4 cannot happen: IPv4 text has no '['.
  const char* digits = after + host.length() + 1;  // valid only when port >= 0
  GlintString out(scheme);
  GlintString canonical = address.toText();
  out.append(canonical.text());
  if (port >= 0) {
    out.appendChar(':');  // a ':' without digits stays as written
    if (rest > digits) {
      if (port < 65536)
        out.appendNumber(port, 10);
      else
        out.appendN(digits, size_t(rest - digits));  // kept so the load fails
    }
  }
  out.append(rest);
  url = out;
  return true;
}

void hostTextToUrl(GlintString& text) {
  const char* t = text.text() ? text.text() : "";
  IpAddress address;
  // A bare IPv6 literal holds ':' and would pass for a scheme; read it first.
  if (address.parseIPv6(t, int32_t(std::strlen(t)), false)) {
    GlintString out("http://");
    out.append(address.toText().text());
    text = out;
    return;
  }
  if (hasSchemePrefix(t)) return;
  GlintString out("http://");
  if (address.parse(t, true))
    out.append(address.toText().text());
  else
    out.append(t);
  text = out;
}

}  // namespace tq
