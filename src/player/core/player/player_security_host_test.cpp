// Data access verdicts the player answers for its context table: the
// network rules first, then the policy files its manager holds on record.
#include "player/core/player/player_security_host.h"

#include <cstring>
#include <memory>
#include <string>

#include "netbase/loader/header_block.h"
#include "netbase/loader/url_loader.h"
#include "netbase/policy/policy_file_manager.h"
#include "netbase/policy/url_policy_response.h"
#include "netbase/security/access.h"
#include "netbase/security/context_table.h"
#include "player/core/player/player_test_support.h"
#include "player/core/security/player_contexts.h"

namespace tq {
namespace {

// Loads that start and never answer: the test answers the policy fetches.
class SilentStream final : public LoadStream {
 public:
  bool start(UrlLoader&) override { return true; }
  void stop() override {}
};
class SilentSource final : public LoadStreamSource {
 public:
  std::unique_ptr<LoadStream> openStream(const ParsedUrl&) override { return std::make_unique<SilentStream>(); }
};

class PlayerDataVerdict : public testing::PlayerTest {
 protected:
  void SetUp() override {
    PlayerTest::SetUp();
    load(24 << 8);
    table_ = std::make_unique<SecurityContextTable>(player_->collector(), &config_);
    player_->setSecurityContexts(table_.get(), &config_);
    player_->setStreamSource(&streams_);
  }
  void TearDown() override {
    player_->setSecurityContexts(nullptr, nullptr);
    table_.reset();
    PlayerTest::TearDown();
  }
  SecurityContext* movie(const char* url) {
    return table_->getContextForUrl(ParsedUrl(url, nullptr, false), 9, true, 1);
  }
  SecurityContext* data(const char* url) { return table_->contextForData(ParsedUrl(url, nullptr, false), 9); }
  // The policy file at `url` is fetched (its load never answers) and the
  // test answers `body` for it.
  void policy(const std::string& url, const char* body) {
    PolicyFileManager* m = player_->policyFiles();
    ASSERT_TRUE(m->loadPolicyFile(url));
    m->service();
    ASSERT_EQ(m->stateOf(url), kPolicyLoading);
    HttpHeaderBlock headers("Content-Type: text/xml\r\n", HttpHeaderBlock::kRawLines);
    m->onUrlPolicyResponse(url, url, true, body, std::strlen(body), &headers);
  }

  RuntimeSecurityConfiguration config_{"app-runtime:/tq", ""};
  std::unique_ptr<SecurityContextTable> table_;
  SilentSource streams_;
};

TEST_F(PlayerDataVerdict, TheNetworkRulesThenThePolicyFilesOnRecordDecide) {
  ASSERT_EQ(table_->access.host != nullptr, true) << "the player answers its table";
  SecurityContext* caller = movie("http://127.0.0.1:9/main.qpv");
  ASSERT_NE(caller, nullptr);
  const char* grants = "<cross-domain-policy><allow-access-from domain=\"127.0.0.1\"/></cross-domain-policy>";
  const char* grantsOther = "<cross-domain-policy><allow-access-from domain=\"10.9.9.9\"/></cross-domain-policy>";
  policy("http://127.0.0.2:9/crossdomain.xml", grants);
  policy("http://127.0.0.3:9/crossdomain.xml", grantsOther);
  struct Case {
    const char* url;
    uint32_t verdict;
  } cases[] = {
      // The caller's own domain needs no policy file.
      {"http://127.0.0.1:9/pic.png", kContentAllowed},
      {"http://127.0.0.1:9/sub/tone.mp3", kContentAllowed},
      // Another domain whose file grants the caller's.
      {"http://127.0.0.2:9/pic.png", kContentAllowed},
      // Another domain whose file grants someone else.
      {"http://127.0.0.3:9/pic.png", kContentRefusedByPolicyFile},
      // Nothing on record: a file would have to be loaded (nothing is).
      {"http://127.0.0.4:9/pic.png", kContentNeedsPolicyFile},
      // Secure data to an insecure caller takes a policy file even from
      // its own host.
      {"https://127.0.0.1:9/pic.png", kContentNeedsPolicyFile},
  };
  const size_t records = player_->policyFiles()->recordCount();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    SecurityContext* content = data(c.url);
    ASSERT_NE(content, nullptr);
    EXPECT_EQ(contentAccessVerdict(caller, content), c.verdict);
  }
  EXPECT_EQ(player_->policyFiles()->recordCount(), records) << "a verdict loads nothing";
}

TEST_F(PlayerDataVerdict, ATableTheHostLetGoOfFallsBackToThePolicyFileAnswer) {
  SecurityContext* caller = movie("http://127.0.0.1:9/main.qpv");
  SecurityContext* content = data("http://127.0.0.1:9/pic.png");
  EXPECT_EQ(contentAccessVerdict(caller, content), kContentAllowed);
  player_->setSecurityContexts(nullptr, nullptr);
  EXPECT_EQ(table_->access.host, nullptr);
  EXPECT_EQ(contentAccessVerdict(caller, content), kContentNeedsPolicyFile);
}

}  // namespace
}  // namespace tq
