/*
 * Checks how a URL requested by a script is resolved beside the movie asking, for application
 * movies, network movies and no context at all. The contexts come from a real table, so the base
 * URL is the one the resolver reads from a context in use.
 */
#include "player/core/security/url_access.h"

#include <gtest/gtest.h>

#include <string>

#include "gc/collector/test_support.h"
#include "netbase/security/context_table.h"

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

TEST_F(UrlAccessTest, ScriptRequestsResolveBesideTheMovie) {
  SecurityContextTable table(c(), &config_);
  auto context = [&](const char* url) { return table.getContextForUrl(ParsedUrl(url, nullptr, false), 9, false, 1); };
  SecurityContext* app = context("app:/dir/main.qpv");
  SecurityContext* top = context("app:/main.qpv");
  SecurityContext* web = context("http://www.example.org/a/m.qpv");
  // A movie URL's query and fragment are no part of its folder.
  SecurityContext* queried = context("app:/dir/q.qpv?next=a/b&c=/d#e/f");
  SecurityContext* webQueried = context("http://www.example.org/a/q.qpv?next=b/c");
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
      {queried, "tune.mp3", "app:/dir/tune.mp3"},
      {queried, "/t.mp3", "app:/t.mp3"},
      {webQueried, "tune.mp3", "http://www.example.org/a/tune.mp3"},
  };
  // For the queried row the base is first cut at its "?", giving app:/dir/q.qpv, and then after
  // its last slash, giving app:/dir/. Without the first cut the last slash would be the one inside
  // "#e/f", and the query would end up in the joined URL.
  for (const Row& r : rows) EXPECT_EQ(resolveScriptRequestUrl(r.url, r.context), r.want) << r.url;
  // Climbing segments stay, for the loader's checks to refuse
  // (CorePlayer::checkUrlAccess).
  EXPECT_EQ(resolveScriptRequestUrl("../../../etc/passwd", app), "app:/dir/../../../etc/passwd");
  // A leading slash keeps only the scheme of the base: "app:" plus "/t.mp3", with "/dir" dropped.
  EXPECT_EQ(resolveScriptRequestUrl("/t.mp3", app), "app:/t.mp3");
}

}  // namespace
}  // namespace tq
