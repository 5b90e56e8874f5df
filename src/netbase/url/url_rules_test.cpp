/*
 * Runs the URL rules over tables of inputs and expected results, with separate checks for
 * comparisons between two URLs. The rows concentrate on boundaries: dots at the end of a host,
 * nested scheme wrappers, ports whose answer depends on the mode, and suffixes hidden behind a
 * query.
 */
#include "netbase/url/url_rules.h"

#include <gtest/gtest.h>

#include "netbase/url/parsed_url.h"

namespace tq {
namespace {

// Turns null text into "" so that the comparison can build a std::string.
std::string ruleText(const GlintString& s) { return s.text() ? s.text() : ""; }

TEST(UrlRulesTest, DomainText) {
  // Each URL is checked under both rules: exact holds the full host, legacy the result after the
  // first label may be removed.
  struct Row {
    const char* url;
    const char* exact;
    const char* legacy;
  } rows[] = {
      {"http://www.example.com/x", "www.example.com", "example.com"},
      {"http://example.com/x", "example.com", "example.com"},
      {"http://a.b.c.d/x", "a.b.c.d", "b.c.d"},
      {"http://a.b./x", "a.b.", "a.b."},
      {"http://a.b.c./x", "a.b.c.", "b.c."},
      {"http://u@www.example.com:81/x", "www.example.com", "example.com"},
      {"https://[0::1]/x", "[::1]", "[::1]"},
      {"http://010.0.0.1/x", "10.0.0.1", "10.0.0.1"},
      {"http://a.b%c.d/x", "a.b%c.d", "a.b%c.d"},
      {"rtmp://m.media.example/app", "m.media.example", "media.example"},
      {"xmlsocket://x.y.z:1024", "x.y.z", "y.z"},
      {"\\\\srv.corp.example\\s", "srv.corp.example", "corp.example"},
      {"http://evil.com#.trusted.com/", "evil.com", "evil.com"},
      {"file:///a/b", "file:///a/b", "file:///a/b"},
      {"app:/x", "app:/x", "app:/x"},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(ruleText(urlDomainText(r.url, true)), r.exact) << r.url;
    EXPECT_EQ(ruleText(urlDomainText(r.url, false)), r.legacy) << r.url;
  }
  // The hosts differ in their first label and in case, so they match only under the older rule.
  EXPECT_TRUE(sameDomain("http://a.Example.com/x", "https://b.example.COM/y", false));
  EXPECT_FALSE(sameDomain("http://a.example.com/x", "http://b.example.com/y", true));
  ParsedUrl domain("http://h.example/", nullptr, false);
  EXPECT_TRUE(sameDomainForUrl("http://H.example/x", domain, true));
  // The host is the same, but ws is not one of the accepted schemes.
  EXPECT_FALSE(sameDomainForUrl("ws://h.example/x", domain, true));
  // The '#' ends the host, so this URL belongs to evil.com although its text ends in the wanted
  // domain.
  EXPECT_FALSE(sameDomainForUrl("http://evil.com#.h.example/", domain, true));
}

TEST(UrlRulesTest, SchemeTestsAndDifferences) {
  struct Row {
    const char* url;
    bool network, script;
  } rows[] = {
      {"http://h", true, false},          {" HTTPS://h", true, false},    {"rtmp://h", true, false},
      {"rtmpt://h", false, false},        {"javascript:x()", false, true}, {"feed:blob:VBScript:x", false, true},
      {"j a v a script:x", false, true},  {"data:text/html,x", false, true}, {"FSCommand:quit", false, true},
      {"scriptx:y", false, false},        {"nocolon", false, false},      {"app:/x", false, false},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(isNetworkSchemeUrl(r.url), r.network) << r.url;
    EXPECT_EQ(isScriptUrl(r.url), r.script) << r.url;
  }
  EXPECT_FALSE(urlsDiffer("http://h:80/a%20b/", "HTTP://h/a b"));
  EXPECT_FALSE(urlsDiffer("https://h:443/x", "https://h/x/"));
  // 8080 is not the default port for http, so it stays and the texts differ.
  EXPECT_TRUE(urlsDiffer("http://h:8080/x", "http://h/x"));
  // An escaped NUL is left undecoded; decoding it would end the first text at "x" and make the two
  // equal.
  EXPECT_TRUE(urlsDiffer("http://h/x%00y", "http://h/x"));
}

TEST(UrlRulesTest, PortsShortcutsAndWindows) {
  // Ports 20, 21 and 25 appear under several modes to separate the ftp exception from the general
  // list. Modes 2 and 7 both show that the list is skipped, and 0 and -1 that unlisted numbers
  // pass.
  struct PortRow {
    int32_t port, mode;
    bool allowed;
  } ports[] = {{21, 1, true},    {21, 0, false}, {20, 0, false}, {20, 1, true},  {8080, 0, true},
               {6000, 0, false}, {25, 0, false}, {25, 1, false}, {25, 2, true},  {6000, 7, true},
               {80, 0, true},    {443, 0, true}, {4045, 1, false}, {0, 0, true}, {-1, 0, true}};
  for (const PortRow& r : ports) EXPECT_EQ(isPortAllowed(r.port, r.mode), r.allowed) << r.port << " " << r.mode;

  struct TextRow {
    const char* text;
    bool yes;
  } shortcuts[] = {{"file:///d/x.URL?q", true}, {"file:///d/x.url", true},  {"file:///d/x.url.txt", false},
                   {"file:///d/x.Url#f", true}, {"file:///d/xurl", false},  {"url", false},
                   {".url", true},              {"file:///d/x.txt?.url", false}};
  for (const TextRow& r : shortcuts) EXPECT_EQ(hasUrlShortcutSuffix(r.text), r.yes) << r.text;

  // The leading space in " _self" shows that names are matched whole, without trimming.
  TextRow windows[] = {{"", true},       {"_SELF", true},    {"_parent", true}, {"_Top", true},
                       {"_blank", false}, {"frame1", false}, {" _self", false}};
  for (const TextRow& r : windows) EXPECT_EQ(isSameWindowTarget(r.text), r.yes) << r.text;
  EXPECT_TRUE(isSameWindowTarget(nullptr));
}

}  // namespace
}  // namespace tq
