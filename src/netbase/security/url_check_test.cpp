/*
 * Runs the URL check against contexts of different sandbox kinds, taken from a real context table.
 * Fake configuration, reporting and player classes supply the settings and record what the check
 * sends out. The URL and load type given to ctx determine the sandbox kind of a context, and check
 * then passes a request through with the fixture's host. The second test changes the host and
 * table as it goes, so its steps depend on their order.
 */
#include "netbase/security/url_check.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "gc/collector/test_support.h"
#include "netbase/security/access.h"
#include "netbase/security/context_table.h"
#include "netbase/url/parsed_url.h"

namespace tq {
namespace {

// Fixed answers with the local sandbox on and level 0, so a file URL is trusted only when it
// contains "/trusted/". The empty application prefix means that file URLs aren't rewritten to app:
// URLs.
class CheckConfiguration : public SecurityConfiguration {
 public:
  const char* runtimeUrlPrefix() const override { return "app:/runtime/"; }
  const char* applicationUrlPrefix() const override { return ""; }
  bool readLocalSandboxSwitch() override { return true; }
  bool isTrustedLocation(const char* url) override { return std::strstr(url, "/trusted/") != nullptr; }
  int32_t localSecurityLevel() const override { return 0; }
};

class CheckReports : public SecurityAccessHost {
 public:
  bool debuggerConnected() const override { return true; }
  void trace(int32_t n, const char* a, const char* b) override {
    reports.push_back(std::to_string(n) + (a ? std::string(" ") + a : "") + (b ? std::string(" ") + b : ""));
  }
  bool authorMode() override { return true; }
  int32_t showLocalSecurityDialog(const char* path, const char* other, bool) override {
    // Keeps only the second text, which the check fills with the host name of the refused URL.
    dialogs.push_back(other);
    return 0;
  }
  std::vector<std::string> reports, dialogs;
};

// Leaves URL resolution and the volume test at their defaults, so relative URLs resolve against
// the context's root URL and no bad scheme is excused as a volume name.
class CheckHost : public UrlAccessHost {
 public:
  bool userActionPresent() const override { return userAction; }
  int32_t networkingMode() const override { return mode; }
  bool userAction = false;
  int32_t mode = kNetworkingAll;
};

class UrlCheckTest : public testing::CollectorTest {
 protected:
  void SetUp() override {
    CollectorTest::SetUp();
    // The base SetUp has to run first, because the table is built on the collector it provides.
    table = std::make_unique<SecurityContextTable>(c(), &config);
    table->access.host = &reports;
    // Reports need this flag, the host and a connected debugger together; the last test step
    // clears the flag alone.
    table->access.reporting = true;
    table->access.dialogAllowed = true;
  }
  void TearDown() override {
    // The table goes before the collector it was built on.
    table.reset();
    CollectorTest::TearDown();
  }
  // For untrusted file URLs load type 1 gives local-with-file and 2 local-with-network; the
  // version is held at 9.
  SecurityContext* ctx(const char* url, int32_t loadType = 1) {
    return table->getContextForUrl(ParsedUrl(url, nullptr, false), 9, false, loadType);
  }
  int32_t check(const char* url, SecurityContext* c, int32_t kind = 1, bool userAction = false) {
    return checkUrlAccess(url, c, kind, userAction, host);
  }

  // Declared before the table, which keeps pointers to config and reports; members are destroyed
  // in reverse order, so these outlive it.
  CheckConfiguration config;
  CheckReports reports;
  CheckHost host;
  std::unique_ptr<SecurityContextTable> table;
};

TEST_F(UrlCheckTest, VerdictsPerSandboxKind) {
  SecurityContext* remote = ctx("http://r.example.org/m.qpv");
  SecurityContext* withFile = ctx("file:///home/u/a.qpv", 1);
  SecurityContext* withNetwork = ctx("file:///home/u/b.qpv", 2);
  SecurityContext* trusted = ctx("file:///home/u/trusted/c.qpv");
  SecurityContext* app = ctx("app:/main.qpv");
  // Stops the test if a context has the wrong kind, since each verdict below would then be judged
  // against the wrong rules.
  ASSERT_EQ(withFile->sandboxType(), kSandboxLocalWithFile);
  ASSERT_EQ(withNetwork->sandboxType(), kSandboxLocalWithNetwork);
  ASSERT_EQ(trusted->sandboxType(), kSandboxLocalTrusted);
  ASSERT_EQ(app->sandboxType(), kSandboxApplication);
  struct Row {
    const char* url;
    SecurityContext* context;
    int32_t kind;
    // Written as plain numbers from UrlAccessVerdict: 0 no decision, 1 allowed, and from 5 up the
    // refusals.
    int32_t verdict;
  } rows[] = {
      {nullptr, remote, 1, 0},
      // Ports: blocked for remote content, passed for trusted and application content.
      {"http://h:25/", remote, 1, 9},
      {"ftp://h:21/", remote, 1, 1},
      {"http://h:21/", remote, 1, 9},
      {"http://h:25/", trusted, 1, 1},
      {"http://h:25/", app, 1, 1},
      {"http://h:8080/x", remote, 1, 1},
      // Scheme syntax.
      {"1ab:x", remote, 1, 7},
      {"a_b:x", remote, 1, 7},
      {":x", remote, 1, 7},
      {"a+b.c-d:x", remote, 1, 1},
      {"dir/a_b:x", remote, 1, 1},  // a '/' first: no scheme
      // Script URLs for every kind but navigation.
      {"abcscript:x", remote, 1, 10},
      {"abcscript:x", remote, 2, 10},
      {"abcscript:x", remote, 5, 1},
      {"javascript:alert(1)", trusted, 3, 10},
      // Local-with-file content.
      {"telnet:h", withFile, 1, 6},
      {"http://h/", withFile, 1, 6},
      {"file:///home/u/link.url", withFile, 1, 6},
      {"file:///home/u/notes.txt", withFile, 1, 1},
      {"telnet:h", remote, 1, 1},  // not hierarchical: nothing to refuse
      // Local-with-network content.
      {"file:///home/u/x.qpv", withNetwork, 3, 1},
      {"file:///home/u/x.qpv", withNetwork, 2, 1},
      {"file:///home/u/x.txt", withNetwork, 1, 5},
      {"file:///home/u/x.txt", withNetwork, 5, 5},
      {"file:///home/u/x.txt", withNetwork, 4, 0},
      {"http://h/x", withNetwork, 1, 1},
      // Remote content reaching the disk; relative text resolves against the movie.
      {"file:///etc/passwd", remote, 1, 5},
      {"app:/main.qpv", remote, 1, 5},
      {"app-storage:/saved.dat", remote, 1, 5},
      {"app-storage:/saved.dat", withFile, 1, 1},
      {"data.txt", remote, 1, 1},
      {"http://other.example/x", trusted, 1, 1},
      {"file:///x", app, 1, 1},
  };
  // The null URL row needs its own text, because streaming a null char pointer is undefined.
  for (const Row& r : rows)
    EXPECT_EQ(check(r.url, r.context, r.kind), r.verdict) << (r.url ? r.url : "(null)") << " kind " << r.kind;
}

// Host settings and recorded reports last through the whole test. The lists are cleared before the
// steps that look at them, so each sees only its own reports.
TEST_F(UrlCheckTest, ReportsDialogsUserActionAndNetworkingMode) {
  SecurityContext* remote = ctx("http://r.example.org/m.qpv");
  SecurityContext* withFile = ctx("file:///home/u/a.qpv", 1);
  SecurityContext* app = ctx("app:/main.qpv");

  EXPECT_EQ(check("http://h/", withFile), 6);
  EXPECT_EQ(reports.dialogs, std::vector<std::string>{"h"});
  // A refusal with a reason gives three traces in this order: the general message, the one with
  // both URLs, then the reason.
  EXPECT_EQ(reports.reports,
            (std::vector<std::string>{"2", "3 http://h/ file:///home/u/a.qpv", "50 http://h/"}));

  reports.reports.clear();
  EXPECT_EQ(check("file:///etc/passwd", remote), 5);
  // The reason is traced last, so back() is enough to tell which rule refused.
  EXPECT_EQ(reports.reports.back(), "51 file:///etc/passwd");
  reports.reports.clear();
  EXPECT_EQ(check("xscript:1", remote), 10);
  EXPECT_EQ(reports.reports.back(), "95 xscript:1");
  reports.reports.clear();
  EXPECT_EQ(check("http://h/ok", remote), 1);
  EXPECT_TRUE(reports.reports.empty());

  // A request needing a user action: refused without one unless privileged.
  EXPECT_EQ(check("http://h/", remote, 5, true), 11);
  // Passes while userAction is still false, because application content counts as privileged.
  EXPECT_EQ(check("http://h/", app, 5, true), 1);
  host.userAction = true;
  EXPECT_EQ(check("http://h/", remote, 5, true), 1);
  EXPECT_TRUE(isUserInitiatedOrPrivileged(remote, host));

  // Networking switched off refuses everything but privileged content.
  host.mode = kNetworkingNone;
  EXPECT_EQ(check("http://h/", remote), 8);
  // Even a local file that this content could otherwise read is refused, since the mode is tested
  // before the URL is looked at.
  EXPECT_EQ(check("file:///home/u/notes.txt", withFile), 8);
  table->runtimeContext()->effectiveDomain();
  // Runtime content gets past the networking test that stopped both contexts above.
  EXPECT_EQ(check("http://h/", table->runtimeContext()), 1);
  host.mode = kNetworkingInternal;
  // Internal mode isn't a refusal in this check.
  EXPECT_EQ(check("http://h/", remote), 1);

  // Without a reporting debugger nothing is traced.
  reports.reports.clear();
  table->access.reporting = false;
  // The verdict is the same with reporting off; only the trace disappears.
  EXPECT_EQ(check("file:///etc/passwd", remote), 5);
  EXPECT_TRUE(reports.reports.empty());
}

}  // namespace
}  // namespace tq
