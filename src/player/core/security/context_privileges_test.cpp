/*
 * Checks the privilege adapter in two stages: alone, against contexts made from URLs, and then as
 * the argument to the globals' configuration tests. Both tests take their contexts from a table
 * built on one fixed configuration, so the outcome of each row follows from its URL. The second
 * test writes a configuration file to a temporary folder before it acquires the globals.
 */
#include "player/core/security/context_privileges.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "gc/collector/test_support.h"
#include "netbase/security/context_table.h"

namespace tq {
namespace {

namespace fs = std::filesystem;

class Configuration : public SecurityConfiguration {
 public:
  const char* runtimeUrlPrefix() const override { return "app:/runtime/"; }
  const char* applicationUrlPrefix() const override { return ""; }
  bool readLocalSandboxSwitch() override { return true; }
  bool isTrustedLocation(const char*) override { return false; }
  int32_t localSecurityLevel() const override { return 0; }
};

class ContextPrivilegesTest : public testing::CollectorTest {
 protected:
  SecurityContext* context(SecurityContextTable& table, const char* url) {
    return table.getContextForUrl(ParsedUrl(url, nullptr, false), 9, false, 1);
  }
  Configuration config_;
};

TEST_F(ContextPrivilegesTest, ApplicationAndRuntimeDomainsArePrivileged) {
  SecurityContextTable table(c(), &config_);
  struct Row {
    const char* url;
    bool privileged;
  } rows[] = {
      {"app:/game.qpv", true},                    // application sandbox
      {"http://www.example.org/m.qpv", false},    // remote
      {"file:///home/u/m.qpv", false},            // local
      {"app-storage:/m.qpv", false},              // local with the switch on
  };
  for (const Row& row : rows) {
    SecurityContext* ctx = context(table, row.url);
    ASSERT_TRUE(ctx) << row.url;
    EXPECT_EQ(ContextPrivileges(ctx).isApplicationOrRuntimePrivileged(), row.privileged) << row.url;
  }
  // The runtime's own context is privileged (its exact domain) but has no
  // runtime privileges until its domain is made the runtime domain.
  SecurityContext* runtime = table.runtimeContext();
  EXPECT_FALSE(ContextPrivileges(runtime).isApplicationOrRuntimePrivileged());
  // This changes the domain, not the context. The adapter stores only the context pointer and asks
  // again on each call, so the same context now gives the other answer.
  runtime->exactDomain->makeRuntimeDomain();
  EXPECT_TRUE(ContextPrivileges(runtime).isApplicationOrRuntimePrivileged());
  // No context: never exempt, and the globals see no context at all.
  ContextPrivileges none(nullptr);
  EXPECT_FALSE(none.isApplicationOrRuntimePrivileged());
  EXPECT_EQ(none.query(), nullptr);
}

// The adapter answers the globals' configuration tests end to end.
TEST_F(ContextPrivilegesTest, GlobalsFlagsSpareOnlyPrivilegedContent) {
  // The process id in the name keeps test processes running at the same time out of each other's
  // folder.
  fs::path root = fs::temp_directory_path() / ("tq-privileges-" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "bundle");
  fs::create_directories(root / "data");
  ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
  // Only this one flag is set, so the file download test below stays false even for remote
  // content.
  std::ofstream(root / "bundle" / "tqs.cfg", std::ios::binary) << "LocalFileReadDisable=1\n";
  {
    CoreGlobals globals;
    globals.setBundleFolder((root / "bundle").string());
    globals.acquire();
    SecurityContextTable table(c(), &config_);
    // query() returns the adapter's own address, so the adapters are named locals that outlive the
    // calls below.
    ContextPrivileges app(context(table, "app:/game.qpv"));
    ContextPrivileges remote(context(table, "http://www.example.org/m.qpv"));
    ContextPrivileges none(nullptr);
    EXPECT_FALSE(globals.isLocalFileReadDisabled(app.query()));
    EXPECT_TRUE(globals.isLocalFileReadDisabled(remote.query()));
    // A null query is no exemption: the flag holds for it as it does for remote content.
    EXPECT_TRUE(globals.isLocalFileReadDisabled(none.query()));
    EXPECT_FALSE(globals.isFileDownloadDisabled(remote.query()));
    globals.release();
  }
  fs::remove_all(root);
}

}  // namespace
}  // namespace tq
