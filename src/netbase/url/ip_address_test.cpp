/*
 * Checks the address record and the URL helpers with tables of input and expected text, and with
 * random addresses compared against the C library. Parsing and printing are tested together
 * through canonical, so a row covers both directions at once. The later tests take up the state
 * after a failure, the address classes, the host and port split, and the two URL rewrites.
 */
#include "netbase/url/ip_address.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

namespace tq {
namespace {

// The "<fail>" marker keeps a refused parse apart from an address that printed as empty text.
std::string canonical(const char* text, bool bracketed) {
  IpAddress a;
  if (!a.parse(text, bracketed)) return "<fail>";
  GlintString s = a.toText();
  return s.text() ? s.text() : "";
}

TEST(IpAddressTest, ParsesAndPrintsCanonically) {
  struct Row {
    const char* text;
    bool bracketed;
    const char* want;
  } rows[] = {
      {"0:0:0:0:0:0:0:1", false, "[::1]"},
      {"[0:0:0:0:0:0:0:1]", true, "[::1]"},
      {"::1", false, "[::1]"},
      {"::", false, "[::]"},
      {"::ffff:10.0.0.1", false, "[::ffff:10.0.0.1]"},
      {"::10.0.0.1", false, "[::10.0.0.1]"},
      {"2001:DB8::", false, "[2001:db8:0:0:0:0:0:0]"},
      {"1:2:3:4:5:6:7::", false, "[1:2:3:4:5:6:7:0]"},
      {"1:2:3:4:5:6:1.2.3.4", false, "[1:2:3:4:5:6:102:304]"},
      {"1:2:3:4:5:6:7:8:", false, "[1:2:3:4:5:6:7:8]"},  // a trailing ':' after a group passes
      {"01.02.03.04", false, "1.2.3.4"},
      {"255.255.255.255", false, "255.255.255.255"},
      {"0000000001.2.3.4", false, "1.2.3.4"},
      // Refusals.
      {"1.2.3", false, "<fail>"},
      {"1.2.3.256", false, "<fail>"},
      {"1.2.3.4.", false, "<fail>"},
      {"1..2.3", false, "<fail>"},
      {"12345::", false, "<fail>"},
      {"1::2::3", false, "<fail>"},
      {"::1.2.3.4:5", false, "<fail>"},
      {"1.2.3.4::", false, "<fail>"},
      {":1::", false, "<fail>"},
      {":::", false, "<fail>"},
      {"1:2:3:4:5:6:7:8:9", false, "<fail>"},
      {"1:2:3:4:5:6:7:8::", false, "<fail>"},
      {"1:2:3:4:5:6:7", false, "<fail>"},
      {"[::1]", false, "<fail>"},  // brackets only when asked
      {"::1", true, "<fail>"},     // and required then, IPv4 still reads
      {"[::1", true, "<fail>"},
      {"[]", true, "<fail>"},
      {"", false, "<fail>"},
      {"g::", false, "<fail>"},
  };
  for (const Row& r : rows) EXPECT_EQ(canonical(r.text, r.bracketed), r.want) << r.text;
  EXPECT_EQ(canonical("1.2.3.4", true), "1.2.3.4");
}

TEST(IpAddressTest, FailedParseResetsTheRecord) {
  IpAddress a;
  // A good parse comes first so that stale bytes would show. "10.0.0" fails only after three parts
  // have been read, which makes it a test of the clearing as well.
  ASSERT_TRUE(a.parse("10.0.0.1", false));
  EXPECT_FALSE(a.parse("10.0.0", false));
  EXPECT_EQ(a.family(), IpAddress::kNone);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(a.bytes()[i], 0);
  EXPECT_EQ(a.toText().length(), 0);
}

TEST(IpAddressTest, Classes) {
  // The rows sit on both sides of the range edges: febf is the last link-local prefix and fec0 the
  // first one past it, which is still private. Link-local rows are expected to be private too.
  struct Row {
    const char* text;
    bool loopback, unspecified, linkLocal, priv;
  } rows[] = {
      {"127.0.0.1", true, false, false, false},   {"127.0.0.2", false, false, false, false},
      {"::1", true, false, false, false},         {"0.0.0.0", false, true, false, false},
      {"::", false, true, false, false},          {"169.254.3.4", false, false, true, true},
      {"fe80::1", false, false, true, true},      {"febf::1", false, false, true, true},
      {"fec0::1", false, false, false, true},     {"10.255.0.1", false, false, false, true},
      {"172.16.0.1", false, false, false, true},  {"172.31.255.1", false, false, false, true},
      {"172.32.0.1", false, false, false, false}, {"192.168.9.9", false, false, false, true},
      {"192.169.0.1", false, false, false, false}, {"8.8.8.8", false, false, false, false},
  };
  for (const Row& r : rows) {
    IpAddress a;
    ASSERT_TRUE(a.parse(r.text, false)) << r.text;
    EXPECT_EQ(a.isLoopback(), r.loopback) << r.text;
    EXPECT_EQ(a.isUnspecified(), r.unspecified) << r.text;
    EXPECT_EQ(a.isLinkLocal(), r.linkLocal) << r.text;
    EXPECT_EQ(a.isPrivate(), r.priv) << r.text;
  }
}

// Random addresses print and read back to the same bytes, and the C
// library reads our IPv6 text to the same bytes.
TEST(IpAddressTest, RandomAddressesRoundTrip) {
  // The fixed seed gives the same addresses on every run, so a failure can be repeated.
  std::mt19937 rng(12345);
  for (int i = 0; i < 4000; ++i) {
    uint8_t bytes[16];
    for (uint8_t& b : bytes) b = uint8_t(rng());
    // Bias toward the special forms.
    if (i % 4 == 1) std::fill(bytes, bytes + 12, 0);
    // Ten zero bytes and ff ff make the IPv4-mapped form; the twelve zero bytes above make the
    // IPv4-compatible one.
    if (i % 4 == 2) std::fill(bytes, bytes + 10, 0), bytes[10] = bytes[11] = 0xff;
    bool v6 = i % 5 != 0;
    char text[64];
    // inet_ntop shortens zero runs to "::" and toText does not outside its special forms, so the
    // two parses below read different spellings of one address.
    inet_ntop(v6 ? AF_INET6 : AF_INET, bytes, text, sizeof text);
    IpAddress a;
    ASSERT_TRUE(a.parse(text, false)) << text;
    GlintString printed = a.toText();
    IpAddress b;
    // toText puts IPv6 in brackets and the parser then insists on the flag, so v6 serves as the
    // bracketed argument.
    ASSERT_TRUE(b.parse(printed.text(), v6)) << printed.text();
    ASSERT_EQ(std::memcmp(a.bytes(), b.bytes(), v6 ? 16 : 4), 0) << text;
    // For IPv4 only four bytes are compared, because the other twelve in bytes are random while
    // those in the record are zero.
    ASSERT_EQ(std::memcmp(a.bytes(), bytes, v6 ? 16 : 4), 0) << text;
    if (v6) {
      // inet_pton takes no brackets, so the first and last characters are cut off.
      std::string inner(printed.text() + 1, size_t(printed.length() - 2));
      uint8_t back[16];
      ASSERT_EQ(inet_pton(AF_INET6, inner.c_str(), back), 1) << inner;
      ASSERT_EQ(std::memcmp(back, bytes, 16), 0) << inner;
    }
  }
}

TEST(IpAddressTest, SplitHostPort) {
  struct Row {
    const char* text;
    bool ok;
    const char* host;
    int32_t port;
    const char* rest;
  } rows[] = {
      {"h:8080/x", true, "h", 8080, "/x"},
      {"h/x", true, "h", -1, "/x"},
      {"h", true, "h", -1, ""},
      {"h:/x", true, "h", 0, "/x"},
      {"[::1]:99/a", true, "[::1]", 99, "/a"},
      {"[::1]x:1", true, "[::1]x", 1, ""},
      {"[::1", false, "", -1, nullptr},
      {"h:99999999999999/x", true, "h", kPortSaturated, "/x"},
  };
  for (const Row& r : rows) {
    GlintString host;
    // port and rest can start uninitialised because splitHostPort sets them before it can return.
    int32_t port;
    const char* rest;
    EXPECT_EQ(splitHostPort(r.text, host, &port, &rest), r.ok) << r.text;
    if (!r.ok) continue;
    EXPECT_STREQ(host.text() ? host.text() : "", r.host) << r.text;
    EXPECT_EQ(port, r.port) << r.text;
    EXPECT_STREQ(rest, r.rest) << r.text;
  }
}

TEST(IpAddressTest, CanonicalizeUrlHostAndHostTextToUrl) {
  struct Row {
    const char* in;
    const char* out;
  } rows[] = {
      {"http://[0::1]:80/x", "http://[::1]:80/x"},
      {"HTTP://010.1.1.1/x", "http://10.1.1.1/x"},
      {"  https://[::FFFF:1.2.3.4]", "https://[::ffff:1.2.3.4]"},
      {"xmlsocket://1.2.3.4:0123", "xmlsocket://1.2.3.4:123"},
      {"ftp://1.2.3.4:/p", "ftp://1.2.3.4:/p"},
      {"https://[0::0]:::]/x", "https://[::]:::]/x"},
      {"http://host.example/x", "http://host.example/x"},
      {"http://[::1/x", "http://[::1/x"},
      {"tlssocket://1.2.3.4", "tlssocket://1.2.3.4"},
      {"http://1.2.3.4?q#f", "http://1.2.3.4?q#f"},
      // A port out of range is kept as written so the load fails instead of
      // going to the scheme's default port.
      {"http://1.2.3.4:65536/x", "http://1.2.3.4:65536/x"},
      {"http://1.2.3.4:4294967376/x", "http://1.2.3.4:4294967376/x"},
  };
  for (const Row& r : rows) {
    GlintString u(r.in);
    canonicalizeUrlHost(u);
    EXPECT_STREQ(u.text(), r.out) << r.in;
    // The second pass must change nothing; otherwise two spellings of one server could still
    // differ after a rewrite.
    GlintString again(u);
    canonicalizeUrlHost(again);
    EXPECT_STREQ(again.text(), u.text()) << "idempotent: " << r.in;
  }
  // "x:1" stays as it is because its ':' makes it pass for a scheme, whereas "::1" is recognised
  // as an address before that test.
  struct HostRow {
    const char* in;
    const char* out;
  } hosts[] = {
      {"::1", "http://[::1]"},        {"[0:0::1]", "http://[::1]"},  {"001.2.3.4", "http://1.2.3.4"},
      {"example.org", "http://example.org"}, {"https://x", "https://x"}, {"x:1", "x:1"},
  };
  for (const HostRow& r : hosts) {
    GlintString t(r.in);
    hostTextToUrl(t);
    EXPECT_STREQ(t.text(), r.out) << r.in;
  }
}

}  // namespace
}  // namespace tq
