// The player's one immediate URL check: the loader's own checks of the URL,
// then the sandbox rules, answered with the player's user action and
// networking mode; refusals reported to a listening debugger.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "netbase/security/access.h"
#include "netbase/security/context_table.h"
#include "netbase/security/url_check.h"
#include "player/core/player/core_player.h"
#include "player/core/player/player_test_support.h"
#include "player/core/security/url_access.h"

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

class Reports : public SecurityAccessHost {
 public:
  bool debuggerConnected() const override { return true; }
  void trace(int32_t n, const char* a, const char*) override { lines.push_back(std::to_string(n) + " " + (a ? a : "")); }
  std::vector<std::string> lines;
};

class PlayerUrlCheck : public testing::PlayerTest {
 protected:
  void SetUp() override {
    PlayerTest::SetUp();
    table_ = std::make_unique<SecurityContextTable>(player_->collector(), &config_);
  }
  void TearDown() override {
    table_.reset();
    PlayerTest::TearDown();
  }
  SecurityContext* context(const char* url, int32_t loadType = 1) {
    return table_->getContextForUrl(ParsedUrl(url, nullptr, false), 9, false, loadType);
  }

  AccessConfiguration config_;
  std::unique_ptr<SecurityContextTable> table_;
};

TEST_F(PlayerUrlCheck, SandboxesReachOnlyTheirSideAndTheLoadersChecksComeFirst) {
  SecurityContext* remote = context("http://www.example.org/m.qpv");
  SecurityContext* withFile = context("file:///home/u/m.qpv");
  SecurityContext* withNetwork = context("file:///home/u/net.qpv", 2);
  SecurityContext* trusted = context("file:///home/u/trusted/m.qpv");
  SecurityContext* app = context("app:/dir/game.qpv");
  ASSERT_EQ(withFile->sandboxType(), kSandboxLocalWithFile);
  ASSERT_EQ(withNetwork->sandboxType(), kSandboxLocalWithNetwork);
  ASSERT_EQ(trusted->sandboxType(), kSandboxLocalTrusted);

  struct Row {
    SecurityContext* context;
    const char* url;
    int32_t kind, holderKind, verdict;
  } rows[] = {
      {remote, "http://www.example.org/data.txt", 1, 0, kUrlAccessAllowed},
      {remote, "https://other.example/x", 1, 0, kUrlAccessAllowed},
      {remote, "file:///etc/passwd", 1, 0, kUrlAccessLocalInbound},
      {remote, "app:/game.qpv", 1, 0, kUrlAccessLocalInbound},
      {remote, "http://www.example.org:25/", 1, 0, kUrlAccessBlockedPort},
      {remote, "1http://www.example.org/", 1, 0, kUrlAccessMalformedScheme},
      {remote, "abcscript:x", 1, 0, kUrlAccessScriptUrl},
      {withFile, "file:///home/u/data.txt", 1, 0, kUrlAccessAllowed},
      {withFile, "file:///home/u/link.url", 1, 0, kUrlAccessOutbound},
      {withFile, "http://www.example.org/x", 1, 0, kUrlAccessOutbound},
      {withFile, "telnet:h", 1, 0, kUrlAccessOutbound},
      {withNetwork, "http://www.example.org/x", 1, 0, kUrlAccessAllowed},
      // Local movies into levels and clips, never local data.
      {withNetwork, "file:///home/u/clip.qpv", 2, 0, kUrlAccessAllowed},
      {withNetwork, "file:///home/u/clip.qpv", 3, 0, kUrlAccessAllowed},
      {withNetwork, "file:///home/u/clip.qpv", 1, 0, kUrlAccessLocalInbound},
      {trusted, "file:///home/u/data.txt", 1, 0, kUrlAccessAllowed},
      {trusted, "http://www.example.org:25/", 1, 0, kUrlAccessAllowed},
      {app, "http://www.example.org/x", 1, 0, kUrlAccessAllowed},
      {app, "app:/data/level.qpv", 1, 0, kUrlAccessAllowed},
      // The loader's own checks, whatever the sandbox: nothing decided.
      {app, "app:/data/../../outside", 1, 0, kUrlAccessNoDecision},
      {trusted, "file:///home/u/%2e%2e/x", 1, 0, kUrlAccessNoDecision},
      {remote, "", 1, 0, kUrlAccessNoDecision},
      // Holder kinds that forbid script URLs refuse them before the
      // sandbox is asked; a navigation's own kind lets them through.
      {remote, "javascript:alert(1)", 1, 2, kUrlAccessNoDecision},
      {remote, "javascript:alert(1)", 1, 0, kUrlAccessScriptUrl},
      {remote, "javascript:alert(1)", 5, 0, kUrlAccessAllowed},
  };
  for (const Row& r : rows)
    EXPECT_EQ(player_->checkUrlAccess(r.url, r.context, r.kind, false, r.holderKind), r.verdict)
        << r.url << " kind " << r.kind << " from " << r.context->sandboxTypeName();
  EXPECT_EQ(player_->checkUrlAccess("http://www.example.org/x", nullptr, 1), kUrlAccessNoDecision);
  EXPECT_EQ(player_->checkUrlAccess(nullptr, remote, 1), kUrlAccessNoDecision);
  // A script's climbing request beside an application movie.
  const std::string climb = resolveScriptRequestUrl("../../../etc/passwd", app);
  EXPECT_EQ(player_->checkUrlAccess(climb.c_str(), app, 1, false, 1), kUrlAccessNoDecision);
}

// The player answers what only it knows: its networking mode, and whether
// it handles a user's input now (only asked when the request needs one;
// application and trusted-runtime content never need it).
TEST_F(PlayerUrlCheck, ThePlayersNetworkingModeAndUserActionDecide) {
  SecurityContext* remote = context("http://www.example.org/m.qpv");
  SecurityContext* app = context("app:/game.qpv");
  const char* url = "http://www.example.org/data.txt";
  player_->setNetworkingMode(kNetworkingNone);
  EXPECT_EQ(player_->checkUrlAccess(url, remote, 1), kUrlAccessNetworkingOff);
  EXPECT_EQ(player_->checkUrlAccess(url, app, 1), kUrlAccessAllowed);
  player_->setNetworkingMode(kNetworkingAll);
  EXPECT_EQ(player_->checkUrlAccess(url, remote, 1), kUrlAccessAllowed);

  EXPECT_EQ(player_->checkUrlAccess(url, remote, 1, true), kUrlAccessNeedsUserAction);
  EXPECT_EQ(player_->checkUrlAccess(url, app, 1, true), kUrlAccessAllowed);
  {
    CorePlayer::UserEventScope press(*player_);
    EXPECT_EQ(player_->checkUrlAccess(url, remote, 1, true), kUrlAccessAllowed);
  }
  EXPECT_EQ(player_->checkUrlAccess(url, remote, 1, true), kUrlAccessNeedsUserAction);
}

// A refused load is reported although nobody turned reporting on; the
// table's flag is left as it was found, and what the loader's own checks
// refuse reports nothing.
TEST_F(PlayerUrlCheck, RefusalsAreReportedAndTheFlagRestored) {
  Reports reports;
  table_->access.host = &reports;
  SecurityContext* remote = context("http://www.example.org/m.qpv");
  EXPECT_EQ(player_->checkUrlAccess("http://www.example.org/data.txt", remote, 1), kUrlAccessAllowed);
  EXPECT_TRUE(reports.lines.empty());
  EXPECT_EQ(player_->checkUrlAccess("http://www.example.org:25/", remote, 1), kUrlAccessBlockedPort);
  EXPECT_EQ(reports.lines, (std::vector<std::string>{"2 ", "3 http://www.example.org:25/"}));
  EXPECT_FALSE(table_->access.reporting);
  reports.lines.clear();
  EXPECT_EQ(player_->checkUrlAccess("javascript:alert(1)", remote, 1, false, 2), kUrlAccessNoDecision);
  EXPECT_TRUE(reports.lines.empty());
  table_->access.host = nullptr;
}

}  // namespace
}  // namespace tq
