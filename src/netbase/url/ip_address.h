// IpAddress: an IPv4 or IPv6 address read from text and written back in one
// canonical form, so that one server is always spelt one way wherever the
// security rules compare hosts as text. Beside it, the host/port splitter
// and the two rewrites of URL host text built on the record.
//
// Parsing is strict: four decimal parts below 256 for IPv4 (leading zeros
// allowed), 1-4 hex digit groups with at most one "::" and an optional
// dotted tail for IPv6. Nothing here resolves names.
#pragma once

#include <cstdint>

#include "platform/text/glint_string.h"

namespace tq {

class SocketAddress;

class IpAddress {
 public:
  enum Family : int32_t { kIPv4 = 1, kIPv6 = 2, kNone = 3 };

  // IPv6 first (a bracketed literal only with `bracketed`, a bare one only
  // without), then IPv4. A failure leaves family kNone and zero bytes.
  bool parse(const char* text, bool bracketed);
  bool parse(const char* text, int32_t length, bool bracketed);
  bool parseIPv4(const char* text, int32_t length);
  bool parseIPv6(const char* text, int32_t length, bool bracketed);
  // AF_INET and AF_INET6 socket addresses only.
  bool fromSocketAddress(const SocketAddress& address);
  void reset();

  // "a.b.c.d"; IPv6 always in brackets ("[::1]", "[::ffff:1.2.3.4]",
  // otherwise all eight groups); empty for kNone.
  GlintString toText() const;

  bool isLoopback() const;     // exactly 127.0.0.1 or ::1
  bool isUnspecified() const;  // 0.0.0.0 or ::
  bool isLinkLocal() const;    // 169.254/16, fe80::/10
  bool isPrivate() const;      // link-local, 10/8, 172.16/12, 192.168/16, fec0::/10
  bool isIPv4Compatible() const;

  int32_t family() const { return family_; }
  const uint8_t* bytes() const { return bytes_; }

 private:
  uint8_t bytes_[16] = {};
  int32_t family_ = kNone;
};

// Ports read from text saturate here instead of wrapping: a port this large
// or larger is never valid and makes the load fail rather than land on
// another port.
inline constexpr int32_t kPortSaturated = 0x7fffffff;

// Reads decimal digits at `p` into a saturating port; returns the position
// after them (p itself when there are none, with *port 0).
const char* readPortDigits(const char* p, int32_t* port);

// Splits "host[:port]rest": a '[' host runs to the first ']' (none: false),
// then on to the first NUL, '/' or ':' (with `stopAtQuery` also '?' and
// '#'). The host keeps its brackets. `port` is -1 without ':', 0 for ':'
// without digits. `rest` points after the port digits, or at the stop.
bool splitHostPort(const char* text, GlintString& host, int32_t* port, const char** rest,
                   bool stopAtQuery = false);

// True when the text has a ':' with no '[' before the first ':'.
bool hasSchemePrefix(const char* text);

// For an http, https, ftp or xmlsocket URL whose host is an IP literal,
// rewrites the URL with the lower-case scheme, the canonical host, the port
// (kept as written when it is 65536 or above, so the load fails instead of
// going to the default port) and the rest. True when it rewrote.
bool canonicalizeUrlHost(GlintString& url);

// Text with a scheme stays; other text becomes "http://" + the canonical
// form of an IP literal (bare IPv6, bracketed IPv6, IPv4) or the text.
void hostTextToUrl(GlintString& text);

}  // namespace tq
