/*
 * Runs the request helpers through tables of inputs and expected results, one test per group of
 * functions. A failing row prints its URL or wanted text, which is how to find it in the table.
 */
#include "netbase/loader/script_request.h"

#include <gtest/gtest.h>

namespace tq {
namespace {

TEST(ScriptRequestTest, LoadUrlMethodsAndDigests) {
  struct Row {
    const char* url;
    const char* redirected;
    const char* data;
    const char* method;
    const char* want;
  } rows[] = {
      {"http://h/p?x=2", "", "a=1", "GET", "http://h/p?x=2a=1"},  // nothing inserted
      {"http://h/p", "", "a=1", "get", "http://h/p?a=1"},
      {"http://h/p", "", "a=1", "POST", "http://h/p"},
      {"http://h/p", "", "a=1", "Get", "http://h/p"},
      {"http://h/p", "", nullptr, "GET", "http://h/p"},
      {"http://h/p", "http://r/q", "b", "GET", "http://r/q?b"},
  };
  // The "Get" row shows that the method is matched exactly, the null data row that no bare '?' is
  // added.
  for (const Row& r : rows) EXPECT_EQ(requestLoadUrl(r.url, r.redirected, r.data, r.method), r.want) << r.want;

  EXPECT_TRUE(isAcceptedRequestMethod("post", false));
  EXPECT_FALSE(isAcceptedRequestMethod("put", false));
  EXPECT_FALSE(isAcceptedRequestMethod("Post", false));
  EXPECT_TRUE(isAcceptedRequestMethod("put", true));
  EXPECT_FALSE(isAcceptedRequestMethod(nullptr, true));

  std::array<uint8_t, 32> d{};
  // Lower and upper case digits are mixed, so the round trip also shows that the output is upper
  // case only.
  const std::string good = "00112233445566778899aabbccddeeff00112233445566778899AABBCCDDEEFF";
  ASSERT_TRUE(parseRequestDigest(good.c_str(), d));
  EXPECT_EQ(requestDigestText(d), "00112233445566778899AABBCCDDEEFF00112233445566778899AABBCCDDEEFF");
  // These are 63 digits, 65 digits, 64 characters ending in 'g', and none at all.
  for (std::string bad : {good.substr(1), good + "0", good.substr(1) + "g", std::string()})
    EXPECT_FALSE(parseRequestDigest(bad.c_str(), d)) << bad;
  EXPECT_FALSE(parseRequestDigest(nullptr, d));

  // One default-true and one default-false flag are flipped, so bytes 2 and 5 differ from the
  // defaults.
  RequestOptions o;
  o.synchronous = true;
  o.useCache = false;
  EXPECT_EQ(packRequestOptions(o), (std::array<uint8_t, 8>{1, 1, 0, 1, 1, 1, 0, 0}));
}

TEST(ScriptRequestTest, ApplicationFolderNeverClimbs) {
  struct Row {
    const char* url;
    bool ok;
    const char* path;
  } rows[] = {
      {"app:/data/level.qpv", true, "/opt/App/data/level.qpv"},
      {"APP:/x", true, "/opt/App/x"},
      {"app:/../x", false, ""},
      {"app:/data/../../x", false, ""},
      {"app:/data/..", false, ""},
      {"app:/%2e%2e/x", false, ""},
      {"app:/%2E%2e%2fx", false, ""},
      {"app:/..%2fx", false, ""},
      {"app:/..\\x", false, ""},
      {"app-storage:/x", false, ""},
      {"http://h/x", false, ""},
      {"app:/a..b/c", true, "/opt/App/a..b/c"},
  };
  // The folder is given with a trailing slash, yet the expected paths have a single one. "a..b"
  // passes because its dots are part of a longer segment, and "app-storage:" fails on the "app:/"
  // prefix.
  for (const Row& r : rows) {
    std::string path;
    EXPECT_EQ(applicationFolderPath(r.url, "/opt/App/", path), r.ok) << r.url;
    EXPECT_EQ(path, r.path) << r.url;
  }
  std::string path;
  EXPECT_FALSE(applicationFolderPath("app:/x", "", path));
}

TEST(ScriptRequestTest, CredentialsAndRedirectedUrls) {
  HostCredentialStore store{{"h.example", {"bare", "1"}}, {"h.example:8080", {"alt", "2"}}};
  struct Row {
    const char* url;
    const char* user;
  } rows[] = {
      {"http://h.example/x", "bare"},        {"https://h.example/x", "bare"}, {"http://h.example:80/x", "bare"},
      {"http://h.example:8080/x", "alt"},    {"http://h.example:8081/x", nullptr},
      {"http://u:p@h.example:8080/", "alt"}, {"http://other/x", nullptr},     {"nonsense", nullptr},
  };
  // A null user marks a URL that must find nothing: port 8081 has no entry, and "nonsense" has no
  // "://".
  for (const Row& r : rows) {
    HostCredentials c;
    EXPECT_EQ(lookupHostCredentials(store, r.url, c), r.user != nullptr) << r.url;
    if (r.user) {
      EXPECT_EQ(c.user, r.user) << r.url;
    }
  }

  // The slash in "?q=/x" must not count, so the folder is /a/b and next.txt lands in it.
  EXPECT_EQ(redirectedRequestUrl("http://cdn.example/a/b/final.txt?q=/x", "next.txt", "http://h/next.txt", true),
            "http://cdn.example/a/b/next.txt");
  // Only the last segment of the request URL is kept, so /dir is dropped.
  EXPECT_EQ(redirectedRequestUrl("http://cdn.example/a/final.txt", "http://h/dir/n.txt", "http://h/dir/n.txt", true),
            "http://cdn.example/a/n.txt");
  // Without wholeUrl the full path moves over and the source's port 81 stays; the request text "x"
  // plays no part.
  EXPECT_EQ(redirectedRequestUrl("http://cdn.example:81/a/final.txt", "x", "http://h/dir/n.txt", false),
            "http://cdn.example:81/dir/n.txt");
  // One side plain, the other secure: this request's scheme is kept.
  EXPECT_EQ(redirectedRequestUrl("http://cdn.example/a", "x", "https://h/dir/n.txt", false),
            "https://cdn.example/dir/n.txt");
  EXPECT_EQ(redirectedRequestUrl("https://cdn.example/a", "x", "http://h/n.txt", false), "http://cdn.example/n.txt");
}

}  // namespace
}  // namespace tq
