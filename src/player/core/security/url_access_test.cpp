#include "player/core/security/url_access.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gc/collector/test_support.h"
#include "net/security/access.h"
#include "net/security/context_table.h"

namespace tq {
namespace {

class AccessConfiguration : public SecurityConfiguration {
 public:
  const char* runtimeUrlPrefix() const override { return "app:/runtime/"; }
  const char* applicationUrlPrefix() const override { return ""; }
  bool readLocalSandboxSwitch() override { return true; }
  bool isTrustedLocation(const char* url) override { return std::string(url).find("/trusted/") != std::string::npos; }
  int32_t localSecurityLevel() const override { return 0; }
};

class UrlAccessTest : public testing::CollectorTest {
 protected:
  AccessConfiguration config_;
};

TEST_F(UrlAccessTest, SandboxesReachOnlyTheirSide) {
  SecurityContextTable table(c(), &config_);
  auto context = [&](const char* url, int32_t loadType) {
    return table.getContextForUrl(ParsedUrl(url, nullptr, false), 9, false, loadType);
  };
  SecurityContext* remote = context("http://www.example.org/m.qpv", 1);
  SecurityContext* withFile = context("file:///home/u/m.qpv", 1);
  SecurityContext* withNetwork = context("file:///home/u/net.qpv", 2);
  SecurityContext* trusted = context("file:///home/u/trusted/m.qpv", 1);
  SecurityContext* app = context("app:/game.qpv", 1);
  ASSERT_EQ(withFile->sandboxType(), kSandboxLocalWithFile);
  ASSERT_EQ(withNetwork->sandboxType(), kSandboxLocalWithNetwork);
  ASSERT_EQ(trusted->sandboxType(), kSandboxLocalTrusted);

  const UrlAccess A = UrlAccess::kAllowed, S = UrlAccess::kSandbox, U = UrlAccess::kUnsafeUrl;
  struct Row {
    SecurityContext* context;
    const char* url;
    UrlAccess access;
  } rows[] = {
      {remote, "http://www.example.org/data.txt", A},
      {remote, "https://other.example/x", A},
      {remote, "file:///etc/passwd", S},
      {remote, "app:/game.qpv", S},
      {withFile, "file:///home/u/data.txt", A},
      {withFile, "http://www.example.org/x", S},
      {withNetwork, "http://www.example.org/x", A},
      {withNetwork, "file:///home/u/data.txt", S},
      {trusted, "file:///home/u/data.txt", A},
      {trusted, "http://www.example.org/x", A},
      {app, "http://www.example.org/x", A},
      {app, "app:/data/level.qpv", A},
      // The loader's own checks come first, whatever the sandbox.
      {app, "app:/data/../../outside", U},
      {trusted, "file:///home/u/%2e%2e/x", U},
      {remote, "", U},
  };
  for (const Row& r : rows)
    EXPECT_EQ(checkContextUrlAccess(r.context, r.url, 0), r.access) << r.url << " from " << r.context->sandboxTypeName();
  EXPECT_EQ(checkContextUrlAccess(nullptr, "http://www.example.org/x", 0), UrlAccess::kNoContext);
  // Local-with-network content loads local movies into levels and clips,
  // never local data.
  EXPECT_EQ(checkContextUrlAccess(withNetwork, "file:///home/u/clip.qpv", 0, 2), A);
  EXPECT_EQ(checkContextUrlAccess(withNetwork, "file:///home/u/clip.qpv", 0, 3), A);
  EXPECT_EQ(checkContextUrlAccess(withNetwork, "file:///home/u/clip.qpv", 0, 1), S);
  // Blocked ports and malformed schemes come through the same check.
  EXPECT_EQ(checkContextUrlAccess(remote, "http://www.example.org:25/", 0), S);
  EXPECT_EQ(checkContextUrlAccess(remote, "1http://www.example.org/", 0), S);
  // Holder kinds that forbid script URLs.
  EXPECT_EQ(checkContextUrlAccess(remote, "javascript:alert(1)", 2), U);
}

class Reports : public SecurityAccessHost {
 public:
  bool debuggerConnected() const override { return true; }
  void trace(int32_t n, const char* a, const char*) override { lines.push_back(std::to_string(n) + " " + (a ? a : "")); }
  std::vector<std::string> lines;
};

// A refused load is reported although nobody turned reporting on (the
// bare URL check reports only inside a scope); the table's flag is left as
// it was found, and what the loader's own checks refuse reports nothing.
TEST_F(UrlAccessTest, RefusalsAreReportedAndTheFlagRestored) {
  SecurityContextTable table(c(), &config_);
  Reports reports;
  table.access.host = &reports;
  SecurityContext* remote = table.getContextForUrl(ParsedUrl("http://www.example.org/m.qpv", nullptr, false), 9, false, 1);
  EXPECT_EQ(checkContextUrlAccess(remote, "http://www.example.org/data.txt", 0), UrlAccess::kAllowed);
  EXPECT_TRUE(reports.lines.empty());
  EXPECT_EQ(checkContextUrlAccess(remote, "http://www.example.org:25/", 0), UrlAccess::kSandbox);
  EXPECT_EQ(reports.lines, (std::vector<std::string>{"2 ", "3 http://www.example.org:25/"}));
  EXPECT_FALSE(table.access.reporting);
  reports.lines.clear();
  EXPECT_EQ(checkContextUrlAccess(remote, "javascript:alert(1)", 2), UrlAccess::kUnsafeUrl);
  EXPECT_TRUE(reports.lines.empty());
}

// The player's networking mode reaches the check through the table's
// host: "none" refuses remote content's loads.
TEST_F(UrlAccessTest, NetworkingSwitchedOffRefusesRemoteContentsLoads) {
  struct Off : SecurityAccessHost {
    int32_t mode = 2;
    int32_t networkingMode() const override { return mode; }
  } off;
  SecurityContextTable table(c(), &config_);
  table.access.host = &off;
  SecurityContext* remote = table.getContextForUrl(ParsedUrl("http://www.example.org/m.qpv", nullptr, false), 9, false, 1);
  EXPECT_EQ(checkContextUrlAccess(remote, "http://www.example.org/data.txt", 0), UrlAccess::kSandbox);
  off.mode = 0;
  EXPECT_EQ(checkContextUrlAccess(remote, "http://www.example.org/data.txt", 0), UrlAccess::kAllowed);
}

TEST_F(UrlAccessTest, ScriptRequestsResolveBesideTheMovie) {
  SecurityContextTable table(c(), &config_);
  auto context = [&](const char* url) { return table.getContextForUrl(ParsedUrl(url, nullptr, false), 9, false, 1); };
  SecurityContext* app = context("app:/dir/main.qpv");
  SecurityContext* top = context("app:/main.qpv");
  SecurityContext* web = context("http://www.example.org/a/m.qpv");
  struct Row {
    SecurityContext* context;
    const char* url;
    const char* want;
  } rows[] = {
      {app, "tune.mp3", "app:/dir/tune.mp3"},
      {app, "sub/x.txt", "app:/dir/sub/x.txt"},
      {top, "tune.mp3", "app:/tune.mp3"},
      {app, "app:/other.mp3", "app:/other.mp3"},
      {app, "http://h/x.mp3", "http://h/x.mp3"},
      {web, "tune.mp3", "http://www.example.org/a/tune.mp3"},
      {web, "/t.mp3", "http://www.example.org/t.mp3"},
      {nullptr, "tune.mp3", "tune.mp3"},
  };
  for (const Row& r : rows) EXPECT_EQ(resolveScriptRequestUrl(r.url, r.context), r.want) << r.url;
  // Climbing segments stay, for the loader's checks to refuse.
  const std::string climb = resolveScriptRequestUrl("../../../etc/passwd", app);
  EXPECT_EQ(climb, "app:/dir/../../../etc/passwd");
  EXPECT_EQ(checkContextUrlAccess(app, climb.c_str(), 1), UrlAccess::kUnsafeUrl);
  EXPECT_EQ(resolveScriptRequestUrl("/t.mp3", app), "app:/t.mp3");
}

}  // namespace
}  // namespace tq
