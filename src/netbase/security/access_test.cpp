/*
 * Checks the access decisions against a real context table on a collector heap, with a fixed
 * configuration and a host that records every report, dialog and network check. Each test makes
 * contexts from URLs, versions and load types, asks for a verdict, then compares the answer and
 * what the host recorded. Allow lists, forced verdicts and the dialog state stay in the table
 * until teardown, so the statements inside a test depend on their order, while separate tests
 * share nothing.
 */
#include "netbase/security/access.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "gc/collector/test_support.h"

namespace tq {
namespace {

class AccessConfiguration : public SecurityConfiguration {
 public:
  // URLs starting with this text, in any case, yield the table's one runtime context.
  // "app:/main.qpv" does not start with it, so it becomes ordinary application content.
  const char* runtimeUrlPrefix() const override { return "app:/runtime/"; }
  const char* applicationUrlPrefix() const override { return ""; }
  bool readLocalSandboxSwitch() override { return true; }
  // A plain substring test: the folder may stand anywhere in the URL. The table asks only for file
  // URLs, so an http URL with the same folder would not become trusted.
  bool isTrustedLocation(const char* url) override { return std::strstr(url, "/trusted/") != nullptr; }
  int32_t localSecurityLevel() const override { return level; }
  // Left writable so that a test can raise it halfway; the table reads it again for each sandbox
  // kind it computes.
  int32_t level = 0;
};

// Collects the host calls as strings in arrival order. Nothing is cleared between checks, so a
// test that wants a fresh list must clear it itself.
class RecordingAccessHost : public SecurityAccessHost {
 public:
  bool debuggerConnected() const override { return connected; }
  // Joins the number and the arguments that are not null, each after a space: number 2 with two
  // nulls gives "2", and number 9 with two URLs gives "9 first second".
  void trace(int32_t n, const char* a, const char* b) override {
    reports.push_back(std::to_string(n) + (a ? std::string(" ") + a : "") + (b ? std::string(" ") + b : ""));
  }
  // Recording the URL lets a test count which verdicts really got as far as the network check.
  uint32_t dataAccessVerdict(SecurityContext*, const char* url) override {
    dataChecks.push_back(url);
    return dataVerdict;
  }
  bool authorMode() override { return author; }
  int32_t showLocalSecurityDialog(const char* path, const char* other, bool isPath) override {
    dialogs.push_back(std::string(path) + "|" + other + (isPath ? "|path" : "|host"));
    return dialogAnswer;
  }
  void storeLocalSecurityPath(const char* path) override { stored.push_back(path); }
  void openInNewWindow(const char* url) override { opened.push_back(url); }
  const char* settingsPageBase() override { return "https://settings.example"; }
  void loadPolicyFile(SecurityContext*, const ParsedUrl& url) override { policyFiles.push_back(url.url.text()); }

  bool connected = true;
  // The host's own default is false; it is true here because content of newer versions gets the
  // dialog only in author mode.
  bool author = true;
  int32_t dialogAnswer = 0;
  uint32_t dataVerdict = 1;
  std::vector<std::string> reports, dataChecks, dialogs, stored, opened, policyFiles;
};

// Gives each test its own table, configuration and host, so grants and recorded calls cannot leak
// from one test to the next.
class AccessTest : public testing::CollectorTest {
 protected:
  void SetUp() override {
    CollectorTest::SetUp();
    // Made after the base set-up because the table roots its contexts in the collector from its
    // constructor on.
    table = std::make_unique<SecurityContextTable>(c(), &config);
    table->access.host = &host;
  }
  void TearDown() override {
    // The table has to go first, while the collector its roots refer to still exists. Contexts
    // that outlive it have their table pointer cleared.
    table.reset();
    CollectorTest::TearDown();
  }
  // Asking twice for one URL returns the same context, raised to the higher version. That is why
  // the tests use a new file name for each version: "/m.qpv" asked at 6 and then at 9 would turn
  // the first context into version 9.
  SecurityContext* ctx(const char* url, int32_t version, int32_t loadType = 1) {
    return table->getContextForUrl(ParsedUrl(url, nullptr, false), version, false, loadType);
  }
  // `securityCall` acts for the current script context, so `current` is installed for the length
  // of the call. Both slots are then emptied, not restored, so this must not be used inside a
  // context scope.
  bool allow(SecurityContext* current, int32_t kind, std::vector<const char*> args) {
    table->setCurrentContexts(current, current);
    bool r = securityCall(table.get(), kind, args.data(), int32_t(args.size()));
    table->setCurrentContexts(nullptr, nullptr);
    return r;
  }

  AccessConfiguration config;
  RecordingAccessHost host;
  std::unique_ptr<SecurityContextTable> table;
};

// Grants last for the whole test, so each refusal is asserted before the grant that lifts it.
TEST_F(AccessTest, DomainsAllowListsAndForcedVerdicts) {
  // Version 6 content of one superdomain shares its legacy domain.
  SecurityContext* a6 = ctx("http://a.example.org/m.qpv", 6);
  SecurityContext* b6 = ctx("http://b.example.org/m.qpv", 6);
  EXPECT_TRUE(sandboxAccessCheck(a6, b6, false));
  // At version 9 the exact hosts differ until the target allows the accessor.
  SecurityContext* a9 = ctx("http://a.example.org/n.qpv", 9);
  SecurityContext* b9 = ctx("http://b.example.org/n.qpv", 9);
  EXPECT_FALSE(sandboxAccessCheck(a9, b9, false));
  // The target makes the call: b9 opens itself to the named host and gains nothing towards a9.
  EXPECT_TRUE(allow(b9, 0, {"a.example.org"}));
  EXPECT_TRUE(sandboxAccessCheck(a9, b9, false));
  EXPECT_FALSE(sandboxAccessCheck(b9, a9, false));  // one way only

  // A forced verdict decides for every accessor but the target itself.
  SecurityContext* forced = ctx("http://c.example.org/m.qpv", 9);
  // The number is a content verdict, here kContentRefusedLocalWithNetwork. The content check hands
  // it back unchanged, while the sandbox check reduces it to yes or no.
  forced->forcedVerdict = 5;
  EXPECT_TRUE(sandboxAccessCheck(forced, forced, false));
  EXPECT_FALSE(sandboxAccessCheck(a9, forced, false));
  EXPECT_EQ(contentAccessVerdict(a9, forced), 5u);
  forced->forcedVerdict = 1;
  // b9 was on no allow list of this target, so the forced verdict alone lets it in.
  EXPECT_TRUE(sandboxAccessCheck(b9, forced, false));
  // A null context on either side is an ordinary refusal.
  EXPECT_FALSE(sandboxAccessCheck(a9, nullptr, false));
  EXPECT_FALSE(sandboxAccessCheck(nullptr, b9, false));

  // An https target's allowDomain does not let a plain accessor in;
  // allowInsecureDomain does.
  SecurityContext* secure = ctx("https://s.example.org/m.qpv", 9);
  SecurityContext* plain = ctx("http://p.example.org/m.qpv", 9);
  // True means that the call was accepted, not that the accessor now gets in; the next check still
  // refuses it.
  EXPECT_TRUE(allow(secure, 0, {"p.example.org"}));
  EXPECT_FALSE(sandboxAccessCheck(plain, secure, false));
  EXPECT_TRUE(allow(secure, 1, {"p.example.org"}));
  EXPECT_TRUE(sandboxAccessCheck(plain, secure, false));

  // "*" lets every accessor in, an application one included.
  SecurityContext* app = ctx("app:/main.qpv", 9);
  SecurityContext* open = ctx("http://open.example.org/m.qpv", 9);
  SecurityContext* stranger = ctx("http://stranger.example.net/m.qpv", 9);
  EXPECT_FALSE(sandboxAccessCheck(stranger, open, false));
  // The null argument is passed over without stopping the call, so the "*" behind it still counts.
  // With nothing but a null, as further down, the call returns false.
  EXPECT_TRUE(allow(open, 0, {nullptr, "*"}));
  EXPECT_TRUE(sandboxAccessCheck(stranger, open, false));
  EXPECT_TRUE(sandboxAccessCheck(app, open, false));

  // Without a current script context nothing is added.
  EXPECT_FALSE(securityCall(table.get(), 0, std::vector<const char*>{"x.example"}.data(), 1));
  EXPECT_FALSE(allow(open, 0, {nullptr}));
  // loadPolicyFile hands the URL on (bare hosts become http URLs).
  EXPECT_TRUE(allow(open, 2, {"policy.example.org/crossdomain.xml"}));
  EXPECT_EQ(host.policyFiles, std::vector<std::string>{"http://policy.example.org/crossdomain.xml"});
  EXPECT_FALSE(allow(open, 2, {""}));
}

// Goes through pairs of sandbox kinds first, then the reports those refusals send, then the
// version rule for code.
TEST_F(AccessTest, SandboxKindsAndReports) {
  SecurityContext* remote = ctx("http://r.example.org/m.qpv", 9);
  SecurityContext* withFile = ctx("file:///home/u/a.qpv", 9, 1);
  // Load type 2 instead of 1 is all that separates this kind from the one above; both are plain
  // local files.
  SecurityContext* withNetwork = ctx("file:///home/u/b.qpv", 9, 2);
  SecurityContext* trusted = ctx("file:///home/u/trusted/c.qpv", 9);
  SecurityContext* app = ctx("app:/main.qpv", 9);
  SecurityContext* runtime = table->runtimeContext();
  // The table of pairs means nothing if a context landed in another kind, so these checks stop the
  // test at once.
  ASSERT_EQ(withFile->sandboxType(), kSandboxLocalWithFile);
  ASSERT_EQ(withNetwork->sandboxType(), kSandboxLocalWithNetwork);
  ASSERT_EQ(trusted->sandboxType(), kSandboxLocalTrusted);
  ASSERT_EQ(app->sandboxType(), kSandboxApplication);
  // Rows read accessor, target, expected answer. Access is not symmetric: the runtime reaches
  // remote content but not the reverse, and trusted local content reaches remote and local content
  // but not the application. The last row shows that a context reaches itself even in a restricted
  // kind.
  struct Row {
    SecurityContext* accessor;
    SecurityContext* target;
    bool allowed;
  } rows[] = {
      {withFile, remote, false},     {remote, withFile, false},   {withNetwork, withFile, false},
      {withFile, withNetwork, false}, {trusted, remote, true},     {trusted, withFile, true},
      {trusted, app, false},         {runtime, remote, true},     {remote, runtime, false},
      {app, remote, false},          {remote, app, false},        {withFile, withFile, true},
  };
  for (const Row& r : rows)
    EXPECT_EQ(sandboxAccessCheck(r.accessor, r.target, false), r.allowed)
        << r.accessor->loadedUrl.url.text() << " -> " << r.target->loadedUrl.url.text();
  // This flag alone turns the seventh row, trusted to application, from refused to allowed.
  trusted->trustedDataAccess = true;
  EXPECT_TRUE(sandboxAccessCheck(trusted, app, false));

  // Reports go out only while reporting is on and the debugger listens.
  EXPECT_FALSE(sandboxAccessCheck(remote, runtime, true));
  EXPECT_TRUE(host.reports.empty());
  {
    SecurityReportingScope reporting(table.get(), true);
    EXPECT_FALSE(sandboxAccessCheck(remote, runtime, true));
    EXPECT_FALSE(sandboxAccessCheck(withNetwork, withFile, true));
    // Passing false keeps this refusal silent although reporting is on, so three refusals leave
    // the messages of only two.
    EXPECT_FALSE(sandboxAccessCheck(withNetwork, withFile, false));
  }
  // A reported refusal sends two messages: number 2 without arguments, then the reason with
  // accessor and target. The reason is 9 for the runtime target and 7 for the local file.
  EXPECT_EQ(host.reports, (std::vector<std::string>{"2", "9 http://r.example.org/m.qpv app:/runtime/", "2",
                                                    "7 file:///home/u/b.qpv file:///home/u/a.qpv"}));
  EXPECT_FALSE(table->access.reporting);

  // Code checks: content of version 8 and below without the code flag is
  // not checked; version 9 is.
  SecurityContext* x8 = ctx("http://x.example.org/m.qpv", 8);
  SecurityContext* y8 = ctx("http://y.example.org/m.qpv", 8);
  EXPECT_TRUE(accessCheckForCode(x8, y8));
  // One side at version 9 is enough to bring on the check, even though the accessor is at 8.
  EXPECT_FALSE(accessCheckForCode(x8, remote));
  y8->codeFlag = true;
  EXPECT_FALSE(rootAccess(x8, y8));  // a code root refuses content without the flag
  EXPECT_FALSE(mayAccessRoot(x8, y8));
}

TEST_F(AccessTest, DataVerdictsAndTheLocalSecurityDialog) {
  SecurityContext* remote = ctx("http://r.example.org/m.qpv", 9);
  SecurityContext* withFile = ctx("file:///home/u/my%20movie.qpv", 9, 1);
  SecurityContext* withNetwork = ctx("file:///home/u/b.qpv", 9, 2);
  // No content was loaded from this URL, so the table makes a new context and marks it as data
  // only. Had there been one, that content context would have been returned instead.
  SecurityContext* data = table->contextForData(ParsedUrl("http://d.example.org/data.xml", nullptr, false), 9);
  SecurityContext* localData = table->contextForData(ParsedUrl("file:///home/u/data.xml", nullptr, false), 9);
  ASSERT_TRUE(data && data->dataOnly && localData);
  EXPECT_EQ(contentAccessVerdict(remote, data), kContentAllowed);
  host.dataVerdict = 4;
  EXPECT_EQ(contentAccessVerdict(remote, data), kContentRefusedByPolicyFile);
  host.dataVerdict = 77;  // anything else: a policy file would have to decide
  EXPECT_EQ(contentAccessVerdict(remote, data), kContentNeedsPolicyFile);
  // Decided from the sandbox kinds alone, without asking the host.
  EXPECT_EQ(contentAccessVerdict(withNetwork, localData), kContentRefusedLocalWithNetwork);
  EXPECT_EQ(contentAccessVerdict(nullptr, data), kContentRefusedBySandbox);
  EXPECT_EQ(contentAccessVerdict(remote, nullptr), kContentRefusedBySandbox);
  EXPECT_EQ(contentAccessVerdict(remote, withFile), kContentRefusedBySandbox);
  // Only the three checks of the remote accessor against the remote data reached the host; the
  // null, local and ordinary content cases were settled earlier.
  EXPECT_EQ(host.dataChecks.size(), 3u);

  // The dialog needs its scope; it is then shown once.
  EXPECT_FALSE(sandboxAccessCheck(withFile, remote, false));
  EXPECT_TRUE(host.dialogs.empty());
  {
    SecurityDialogScope dialog(table.get(), true);
    host.dialogAnswer = 2;
    EXPECT_FALSE(sandboxAccessCheck(withFile, remote, false));
    // Repeats the same refusal to show that the dialog stays away once its state is set.
    EXPECT_FALSE(sandboxAccessCheck(withFile, remote, false));
  }
  // The path appears without its scheme and with %20 decoded, and the target appears as its bare
  // host.
  EXPECT_EQ(host.dialogs, std::vector<std::string>{"/home/u/my movie.qpv|r.example.org|host"});
  EXPECT_EQ(host.stored, std::vector<std::string>{"/home/u/my movie.qpv"});
  EXPECT_EQ(host.opened, std::vector<std::string>{"https://settings.example/go/settmgr_locsecy_en_author"});
  EXPECT_EQ(table->access.dialogState, 2);

  // The other text: a host is escaped, a path decoded (an escaped NUL
  // leaves no path rather than naming another file).
  struct Row {
    // The rows cover both treatments. As a host, spaces and angle brackets are escaped but UTF-8
    // bytes are left alone; as a path, "<UNKNOWN>" passes through unchanged.
    const char* other;
    bool isPath;
    const char* shown;
  } rows[] = {{"a b<c>.example", false, "a%20b%3Cc%3E.example"},
              {"h\xC3\xA9.example", false, "h\xC3\xA9.example"},
              {"/x/y%20z", true, "/x/y z"},
              {"/x%00.qpv", true, ""},
              {"<UNKNOWN>", true, "<UNKNOWN>"}};
  for (const Row& r : rows) {
    // Without this reset the dialog of the previous row would suppress the next one.
    table->access.dialogState = 0;
    host.dialogs.clear();
    SecurityDialogScope dialog(table.get(), true);
    showLocalSecurityDialog(table.get(), "file:///p.qpv", r.other, r.isPath, 9, 9);
    ASSERT_EQ(host.dialogs.size(), 1u) << r.other;
    EXPECT_EQ(host.dialogs[0], std::string("/p.qpv|") + r.shown + (r.isPath ? "|path" : "|host"));
  }
  // Old content at security level 2 marks it done unshown; new content
  // needs author mode.
  table->access.dialogState = 0;
  host.dialogs.clear();
  config.level = 2;
  {
    SecurityDialogScope dialog(table.get(), true);
    showLocalSecurityDialog(table.get(), "file:///p.qpv", "h", false, 7, 7);
    EXPECT_EQ(table->access.dialogState, 2);
    // Cleared again so that the next call is stopped by the missing author mode and not by the
    // finished state. The state then stays 0, leaving the dialog still to be shown.
    table->access.dialogState = 0;
    host.author = false;
    showLocalSecurityDialog(table.get(), "file:///p.qpv", "h", false, 9, 9);
    EXPECT_EQ(table->access.dialogState, 0);
  }
  EXPECT_TRUE(host.dialogs.empty());
}

// The check inside the block proves that both flags were on before the throw, so finding them off
// afterwards means the destructors restored them.
TEST_F(AccessTest, ScopesRestoreThroughExceptions) {
  EXPECT_THROW(
      {
        SecurityReportingScope reporting(table.get(), true);
        SecurityDialogScope dialog(table.get(), true);
        EXPECT_TRUE(table->access.reporting && table->access.dialogAllowed);
        throw std::runtime_error("unwinding");
      },
      std::runtime_error);
  EXPECT_FALSE(table->access.reporting);
  EXPECT_FALSE(table->access.dialogAllowed);
}

}  // namespace
}  // namespace tq
