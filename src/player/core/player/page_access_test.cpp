// Script access to the hosting page, navigation prefixes and generated
// window names, decided for movies of every sandbox kind against pages of
// every kind.
#include "player/core/player/page_access.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "netbase/security/access.h"
#include "netbase/security/context_table.h"
#include "netbase/url/parsed_url.h"
#include "player/core/player/player_test_support.h"
#include "player/core/security/player_contexts.h"

namespace tq {
namespace {

// Turns security reports into lines of number, first text, bar and second text, a null text
// becoming empty. It answers that a debugger is connected, since these reports are traced to a
// debugger.
class PageReports : public SecurityAccessHost {
 public:
  bool debuggerConnected() const override { return true; }
  void trace(int32_t number, const char* first, const char* second) override {
    // Dropped so that a test can take empty lines as no refusal reported, and a count of one as
    // exactly one.
    if (number == kReportSandbox) return;
    lines.push_back(std::to_string(number) + " " + (first ? first : "") + " | " + (second ? second : ""));
  }
  std::vector<std::string> lines;
};

// Gives the player a context table of its own, with reports_ listening. The contexts a test gets
// from the table serve as movies; the hosting page is set as a URL on the headless platform and
// becomes a context when the player asks for it.
class PageAccessTest : public testing::PlayerTest {
 protected:
  void SetUp() override {
    testing::PlayerTest::SetUp();
    // Files under this folder get the trusted sandbox; the same file scheme elsewhere gives a
    // local kind that depends on the load type.
    config_.addTrustedLocation("file:///trusted/");
    table_ = std::make_unique<SecurityContextTable>(player_->collector(), &config_);
    table_->access.host = &reports_;
    player_->setSecurityContexts(table_.get(), &config_);
  }
  // Undone in the reverse order of SetUp: the player lets go of the table first, and the table
  // goes before the player whose collector it was built on.
  void TearDown() override {
    player_->setSecurityContexts(nullptr, nullptr);
    table_.reset();
    testing::PlayerTest::TearDown();
  }
  // A file URL outside the trusted folder comes out as local-with-file for load type 1 and as
  // local-with-network for 2; the test of movies against pages asserts both.
  SecurityContext* context(const char* url, int32_t loadType = 1) {
    return table_->getContextForUrl(ParsedUrl(url, nullptr, false), 9, false, loadType);
  }
  void page(const char* url) { headless().setHostPage(url); }
  RuntimeSecurityConfiguration config_{"app-runtime:/tq", "file:///opt/game/"};
  std::unique_ptr<SecurityContextTable> table_;
  PageReports reports_;
};

TEST_F(PageAccessTest, ModeNamesAndTheSettingWords) {
  const char* names[] = {"", "always", "never", "sameDomain"};
  for (int m = 0; m < 4; ++m) {
    player_->setScriptAccessMode(m);
    EXPECT_STREQ(player_->scriptAccessModeName(), names[m]);
    if (m) {
      EXPECT_EQ(scriptAccessModeFromText(names[m]), m);
    }
  }
  EXPECT_EQ(scriptAccessModeFromText("Always"), kScriptAccessUnset);
  EXPECT_EQ(scriptAccessModeFromText(nullptr), kScriptAccessUnset);
}

// The configuration file is written before the player is remade from that bundle. The player's own
// mode is then unset, so scriptAccessMode falls back to the configured word until the host sets
// one.
TEST_F(PageAccessTest, TheSystemConfigurationGivesTheModeTheHostDidNotSet) {
  testing::TempFolders folders("tq_page_access");
  folders.writeBundle("tqs.cfg", "AllowScriptAccess=always\n");
  // The table lives in the player's heap: made again with it.
  player_->setSecurityContexts(nullptr, nullptr);
  table_.reset();
  ASSERT_NO_FATAL_FAILURE(remakePlayerWithBundle(folders.bundle.string()));
  table_ = std::make_unique<SecurityContextTable>(player_->collector(), &config_);
  table_->access.host = &reports_;
  player_->setSecurityContexts(table_.get(), &config_);
  EXPECT_EQ(player_->scriptAccessMode(), kScriptAccessAlways);
  // The hosts differ, so the default sameDomain would refuse; permission here can come only from
  // the configured always.
  page("http://b.example/page.html");
  EXPECT_TRUE(player_->isScriptAccessAllowed(context("http://a.example/m.qpv"), false));
  player_->setScriptAccessMode(kScriptAccessNever);  // the host's word wins
  EXPECT_STREQ(player_->scriptAccessModeName(), "never");
  EXPECT_FALSE(player_->isScriptAccessAllowed(context("http://a.example/m.qpv"), false));
}

// Each row is one decision: a movie's context against a page, a mode and a leniency, with the
// answer and whether a report goes out. Refusals are not all reported, so the two are checked
// apart.
TEST_F(PageAccessTest, MoviesAgainstPagesOfEachKind) {
  SecurityContext* remoteA = context("http://a.example/m.qpv");
  SecurityContext* remoteB = context("http://b.example/m.qpv");
  SecurityContext* secure = context("https://a.example/s.qpv");
  SecurityContext* withFile = context("file:///movies/m.qpv");
  SecurityContext* withNetwork = context("file:///movies/n.qpv", 2);
  SecurityContext* trusted = context("file:///trusted/m.qpv");
  SecurityContext* app = context("app:/m.qpv");
  // The rows rest on these sandbox kinds, so a change in how contexts are classified stops the
  // test here instead of showing up as wrong answers below.
  ASSERT_EQ(withFile->sandboxType(), kSandboxLocalWithFile);
  ASSERT_EQ(withNetwork->sandboxType(), kSandboxLocalWithNetwork);
  ASSERT_EQ(trusted->sandboxType(), kSandboxLocalTrusted);
  ASSERT_EQ(app->sandboxType(), kSandboxApplication);
  struct Row {
    const char* label;
    SecurityContext* movie;
    const char* page;  // null: no hosting page
    int32_t mode;
    bool lenient;
    bool allowed;
    bool reported;
  } rows[] = {
      {"remote, other host, unset", remoteA, "http://b.example/page.html", kScriptAccessUnset, false, false, false},
      {"remote, other host, always", remoteA, "http://b.example/page.html", kScriptAccessAlways, false, true, false},
      {"remote, same host", remoteA, "http://a.example/page.html", kScriptAccessSameDomain, false, true, false},
      {"remote, https page, http movie", remoteA, "https://a.example/page.html", kScriptAccessSameDomain, false,
       false, false},
      {"remote, https both", secure, "https://a.example/page.html", kScriptAccessSameDomain, false, true, false},
      {"never", remoteA, "http://a.example/page.html", kScriptAccessNever, false, false, false},
      {"local file, local file page, sameDomain", withFile, "file:///pages/p.html", kScriptAccessSameDomain,
       false, false, true},
      {"local file, local file page, always", withFile, "file:///pages/p.html", kScriptAccessAlways, false, false,
       true},
      {"local file, trusted page, always", withFile, "file:///trusted/p.html", kScriptAccessAlways, false, true,
       false},
      {"remote, local file page, sameDomain", remoteB, "file:///pages/p.html", kScriptAccessSameDomain, false,
       false, false},
      {"remote, local file page, always", remoteB, "file:///pages/p.html", kScriptAccessAlways, false, false, true},
      {"network, remote page, always", withNetwork, "http://a.example/p.html", kScriptAccessAlways, false, true,
       false},
      {"network, remote page, sameDomain", withNetwork, "http://a.example/p.html", kScriptAccessSameDomain, false,
       false, false},
      {"lenient, same kinds", withFile, "file:///pages/p.html", kScriptAccessSameDomain, true, true, false},
      {"lenient, other kinds", withNetwork, "file:///pages/p.html", kScriptAccessSameDomain, true, false, false},
      {"no page, local file", withFile, nullptr, kScriptAccessUnset, false, false, true},
      {"no page, local file, lenient", withFile, nullptr, kScriptAccessUnset, true, true, false},
      {"no page, remote", remoteA, nullptr, kScriptAccessUnset, false, true, false},
      {"trusted movie", trusted, "http://b.example/p.html", kScriptAccessSameDomain, false, true, false},
      {"application", app, "http://b.example/p.html", kScriptAccessNever, false, true, false},
      {"the movie is the page, local", withFile, "file:///movies/m.qpv", kScriptAccessAlways, false, false, false},
      {"the movie is the page, lenient", withFile, "file:///movies/m.qpv", kScriptAccessAlways, true, true, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    // A row without a page must clear the one an earlier row set, since the platform keeps it
    // between calls.
    page(r.page ? r.page : "");
    player_->setScriptAccessMode(r.mode);
    reports_.lines.clear();
    EXPECT_EQ(player_->isScriptAccessAllowed(r.movie, r.lenient), r.allowed);
    EXPECT_EQ(!reports_.lines.empty(), r.reported);
  }
  EXPECT_FALSE(player_->isScriptAccessAllowed(nullptr, true));
  // The reports name the two sides: the movie then the page, or for a
  // remote movie refused by a local page the page then the movie's domain.
  page("file:///pages/p.html");
  player_->setScriptAccessMode(kScriptAccessAlways);
  reports_.lines.clear();
  // Remote movie, with-file page, always: the table letter is d, which puts the page first and
  // cuts the movie's URL down to its host.
  player_->isScriptAccessAllowed(remoteB, false);
  ASSERT_EQ(reports_.lines.size(), 1u);
  EXPECT_EQ(reports_.lines[0], "3 file:///pages/p.html | b.example");
  page("");
  reports_.lines.clear();
  player_->isScriptAccessAllowed(withFile, false);
  ASSERT_EQ(reports_.lines.size(), 1u);
  EXPECT_EQ(reports_.lines[0], "3 file:///movies/m.qpv | <unknown>");
  // Scripting switched off refuses everything but application content.
  page("http://a.example/page.html");
  player_->setScriptingDisabled(true);
  // A trusted movie passes without a look at the page, but the switch is tested before that, so
  // even a lenient call is refused.
  EXPECT_FALSE(player_->isScriptAccessAllowed(trusted, true));
  EXPECT_TRUE(player_->isScriptAccessAllowed(app, false));
}

// Rows turn on three things: the movie's kind picks the prefix list, a call without a user action
// fails for kinds that have a list, and leading space and letter case in the URL do not count.
TEST_F(PageAccessTest, NavigationOpensThePrefixesOfTheMoviesKind) {
  SecurityContext* remote = context("http://a.example/m.qpv");
  SecurityContext* withFile = context("file:///movies/m.qpv");
  SecurityContext* app = context("app:/m.qpv");
  struct Row {
    const char* url;
    SecurityContext* movie;
    bool user;
    bool allowed;
  } rows[] = {
      {"mailto:someone@example.org", remote, true, true},
      {"mailto:someone@example.org", remote, false, false},  // only user actions navigate
      {"  HTTPS://b.example/", remote, true, true},
      {"file:///etc/passwd", remote, true, false},
      {"other.html", remote, true, true},  // resolved against the movie: http
      {"file:///movies/x.html", withFile, true, true},
      {"http://b.example/", withFile, true, false},
      {"javascript:alert(1)", app, false, true},  // application content goes anywhere
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.url);
    EXPECT_EQ(player_->isNavigationAllowed(r.url, r.movie, r.user), r.allowed);
  }
  EXPECT_FALSE(player_->isNavigationAllowed("http://b.example/", nullptr, true));
}

// The name is the six characters of the prefix and eight upper-case hex digits, 14 in all. The
// digits come from a random number, so the test checks their form and that the answer stays the
// same, not a fixed value.
TEST_F(PageAccessTest, ATargetKeepsItsGeneratedWindowName) {
  const std::string first = player_->windowNameForTarget("results");
  ASSERT_EQ(first.size(), 14u);
  EXPECT_EQ(first.rfind("_glint", 0), 0u);
  for (char ch : first.substr(6)) EXPECT_TRUE((ch >= '0' && ch <= '9') || (ch >= 'A' && ch <= 'F')) << first;
  EXPECT_EQ(player_->windowNameForTarget("RESULTS"), first);
  const std::string other = player_->windowNameForTarget("help");
  EXPECT_NE(other, first);
  EXPECT_EQ(player_->windowNameForTarget("Results"), first);
}

// What reaches the platform from the navigation queue: only requests the
// hosting page's rules and the sandbox's prefixes allow, a local movie's
// named window under its generated name, and nothing for print and
// command URLs.
TEST_F(PageAccessTest, NavigationRequestsOpenOnlyWhatThePageAndTheSandboxAllow) {
  SecurityContext* remote = context("http://a.example/m.qpv");
  SecurityContext* withFile = context("file:///movies/m.qpv");
  SecurityContext* app = context("app:/m.qpv");
  // The test sets no mode, so unset acts as sameDomain and a page on c.example gives the remote
  // movie no script access. That is what refuses its script URL and the request for its own
  // window, while a named window and _blank still open.
  page("http://c.example/index.html");  // another domain's page
  // Generated before the loop so the with-file row can compare with it; the request must then find
  // this entry and not make a new name.
  const std::string generated = player_->windowNameForTarget("results");
  struct Row {
    const char* url;
    const char* window;
    SecurityContext* movie;
    bool user;
    const char* opened;  // the platform's record, or null
  } rows[] = {
      {"http://b.example/page.html", "_blank", remote, true, "open http://b.example/page.html in _blank"},
      {"other.html", "", remote, true, nullptr},  // its own window: the page's to allow
      {"other.html", "help", remote, true, "open http://a.example/other.html in help"},
      {"mailto:someone@example.org", "_blank", remote, false, nullptr},  // no user action
      {"javascript:alert(1)", "_blank", remote, true, nullptr},          // no script access
      {"javascript:alert(1)", "_blank", app, false, "open javascript:alert(1) in _blank"},
      {"file:///movies/x.html", "results", withFile, true, nullptr},  // see below: generated name
      {"Print:1", "_blank", app, true, nullptr},
      {"  FSCommand:quit", "_blank", app, true, nullptr},
      {"", "_blank", app, true, nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.url);
    const size_t before = headless().log().size();
    PlayerUrlRequest r(player_->collector());
    r.url = row.url;
    r.hasTarget = true;
    r.target = row.window;
    r.userInitiated = row.user;
    r.context = row.movie;
    const bool opened = player_->processNavigationRequest(r, row.url);
    const std::vector<std::string> log = headless().log();
    // The expected record holds a name made at run time and cannot be written in the table, so
    // this row's null is not its expected answer.
    if (row.movie == withFile) {
      ASSERT_TRUE(opened);
      EXPECT_EQ(log.back(), "open file:///movies/x.html in " + generated);
      continue;
    }
    EXPECT_EQ(opened, row.opened != nullptr);
    if (row.opened)
      EXPECT_EQ(log.back(), row.opened);
    else
      EXPECT_EQ(log.size(), before);
  }
  // Header text goes along only when a browser's form could send it.
  PlayerUrlRequest r(player_->collector());
  r.url = "http://b.example/";
  r.hasTarget = true;
  r.target = "_blank";
  r.userInitiated = true;
  r.context = app;
  // The same request is sent twice. An Accept line is kept as it is; an X-Custom line makes the
  // whole text be emptied, content type included, and the request still opens.
  r.headerText = "text/plain\r\nAccept: text/plain";
  EXPECT_TRUE(player_->processNavigationRequest(r, r.url));
  EXPECT_EQ(r.headerText, "text/plain\r\nAccept: text/plain");
  r.headerText = "text/plain\r\nX-Custom: 1";
  EXPECT_TRUE(player_->processNavigationRequest(r, r.url));
  EXPECT_EQ(r.headerText, "");
  PlayerUrlRequest orphan(player_->collector());
  orphan.url = "http://b.example/";
  EXPECT_FALSE(player_->processNavigationRequest(orphan, orphan.url));
}

// An "app:/" URL opens as the application folder's file; a rest that
// climbs out (any spelling) or a link that leads out opens nothing.
TEST_F(PageAccessTest, AnApplicationUrlOpensTheApplicationFoldersFile) {
  testing::TempFolders folders("tq_nav_app");
  std::filesystem::create_directories(folders.bundle / "help");
  folders.writeBundle("help/index.html", "<p>help</p>");
  std::filesystem::create_directories(folders.root / "outside");
  // The link sits inside the application folder but leads to its sibling, so a check of the URL's
  // text alone would not notice it.
  std::filesystem::create_symlink(folders.root / "outside", folders.bundle / "out");
  SecurityContext* app = context("app:/m.qpv");
  // The canonical path is used both as the application folder and in the expected records, so a
  // link in the temporary path cannot make them differ.
  const std::string real = std::filesystem::canonical(folders.bundle).string();
  // Returns what the platform was told to open, or empty when nothing was. It also checks that the
  // returned flag agrees with the log, so a request reported as opened must have left a record.
  auto open = [&](const char* url) -> std::string {
    const size_t before = headless().log().size();
    PlayerUrlRequest r(player_->collector());
    r.url = url;
    r.hasTarget = true;
    r.target = "_blank";
    r.userInitiated = true;
    r.context = app;
    const bool opened = player_->processNavigationRequest(r, url);
    const std::vector<std::string> log = headless().log();
    EXPECT_EQ(opened, log.size() > before) << url;
    return log.size() > before ? log.back() : std::string();
  };
  // Without a folder the URL goes as it stands.
  EXPECT_EQ(open("help/index.html"), "open app:/help/index.html in _blank");
  player_->setApplicationFolder(real);
  EXPECT_EQ(open("help/index.html"), "open file://" + real + "/help/index.html in _blank");
  // The query is not part of the file's path: it is carried over behind the resolved file.
  EXPECT_EQ(open("app:/help/index.html?page=2"), "open file://" + real + "/help/index.html?page=2 in _blank");
  // From help, two steps up leave the folder, and percent-encoded dots and slashes have to count
  // as the plain ones. The last URL goes out through the link.
  for (const char* out : {"app:/../secret.html", "app:/help/../../secret.html", "app:/%2e%2e/secret.html",
                          "app:/help/%2E%2e%2fsecret.html", "app:/out/x.html"}) {
    SCOPED_TRACE(out);
    EXPECT_EQ(open(out), "");
  }
  player_->setApplicationFolder("");
}

TEST_F(PageAccessTest, SecurityViolationsAreTracedOnlyWhileReportingToADebugger) {
  reports_.lines.clear();
  player_->traceSecurityViolation("http://a.example/m.qpv", "http://b.example/n.qpv", 0);
  EXPECT_TRUE(reports_.lines.empty());  // reporting is off
  {
    // One call gives two lines: report 3 with both URLs, then the third argument as a number of
    // its own with empty texts.
    SecurityReportingScope reporting(table_.get(), true);
    player_->traceSecurityViolation("http://a.example/m.qpv", "http://b.example/n.qpv", 51);
  }
  EXPECT_EQ(reports_.lines, (std::vector<std::string>{"3 http://a.example/m.qpv | http://b.example/n.qpv", "51  | "}));
}

}  // namespace
}  // namespace tq
