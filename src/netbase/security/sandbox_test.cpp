/*
 * Checks the decision tables of the sandbox layer: which kind new content gets, which URLs may
 * have a context, how file URLs under the application folder become app: URLs, and what the shared
 * policy objects answer. The inputs are plain texts, numbers and settings, so no context table or
 * host is set up. Most cases are table rows run through one loop, and the loops add the URL,
 * operation or query name to a failure so that the row can be found. The tests share no state and
 * can run in any order.
 */
#include "netbase/security/sandbox.h"

#include <gtest/gtest.h>

#include "netbase/security/sandbox_policy.h"
#include "netbase/url/parsed_url.h"

namespace tq {
namespace {

// Null text becomes an empty string, since building a std::string from a null pointer is
// undefined. The checks below therefore can't tell null text from empty text.
std::string str(const GlintString& s) { return s.text() ? s.text() : ""; }

// For http:, rtmp:, a server path and app:, the expected kind stays the same whatever the settings
// in the rows. The file: and app-storage: rows are the ones where the settings decide.
TEST(SandboxTest, KindOfNewContent) {
  struct Row {
    const char* url;
    // With the switch off, local content is trusted outright. With it on, a trusted location lifts
    // a file: URL to trusted but not an app-storage: URL, which still gets its kind from the load
    // type.
    bool localSandbox, trusted;
    // Load type 1 leads to local-with-file and 2 to local-with-network. The level matters only in
    // the version 7 rows: level 3 gives trusted, 0 and 2 don't, and version 8 at level 3 is
    // local-with-file again.
    int32_t version, loadType, level;
    int32_t want;
  } rows[] = {
      {"http://h/m.qpv", true, false, 9, 1, 0, kSandboxRemote},
      {"http://h/m.qpv", false, true, 9, 2, 3, kSandboxRemote},
      {"\\\\srv.corp\\m.qpv", true, false, 9, 1, 0, kSandboxRemote},
      {"rtmp://h/app", true, false, 9, 1, 0, kSandboxRemote},
      {"app:/m.qpv", true, false, 9, 1, 0, kSandboxApplication},
      {"app:/m.qpv", false, false, 5, 2, 3, kSandboxApplication},
      {"app-storage:/m.qpv", false, false, 9, 1, 0, kSandboxLocalTrusted},
      {"app-storage:/m.qpv", true, false, 9, 1, 0, kSandboxLocalWithFile},
      {"app-storage:/m.qpv", true, true, 9, 2, 0, kSandboxLocalWithNetwork},
      {"file:///m.qpv", false, false, 9, 1, 0, kSandboxLocalTrusted},
      {"file:///m.qpv", true, true, 9, 2, 0, kSandboxLocalTrusted},
      {"file:///m.qpv", true, false, 9, 2, 0, kSandboxLocalWithNetwork},
      {"file:///m.qpv", true, false, 8, 1, 3, kSandboxLocalWithFile},
      {"file:///m.qpv", true, false, 7, 1, 3, kSandboxLocalTrusted},
      {"file:///m.qpv", true, false, 7, 1, 0, kSandboxLocalWithFile},
      {"file:///m.qpv", true, false, 7, 1, 2, kSandboxLocalWithFile},
      {"relative/m.qpv", true, false, 9, 1, 0, kSandboxLocalWithFile},
  };
  for (const Row& r : rows) {
    // Settings are built anew for each row, so nothing carries over from the row before.
    SandboxSettings s;
    s.localSandbox = r.localSandbox;
    s.trustedLocation = r.trusted;
    s.securityLevel = r.level;
    // No base is passed, so relative/m.qpv stays relative and must still come out as a local kind.
    ParsedUrl u(r.url, nullptr, false);
    EXPECT_EQ(sandboxKindFor(u, r.version, r.loadType, s), r.want)
        << r.url << " switch " << r.localSandbox << " trusted " << r.trusted << " v" << r.version << " load "
        << r.loadType << " level " << r.level;
  }
  EXPECT_STREQ(sandboxKindName(5), "application");
  EXPECT_STREQ(sandboxKindName(0), "remote");
  // One step past either end of the known kinds gives null, not a fallback name, so callers have
  // to test the result before printing it.
  EXPECT_EQ(sandboxKindName(6), nullptr);
  EXPECT_EQ(sandboxKindName(-1), nullptr);
}

// Runtime URLs that climb out of their folder get no context, in every
// escape form; the application rewrite refuses them and keeps to path
// boundaries.
TEST(SandboxTest, ClimbingRuntimeUrlsAndTheApplicationRewrite) {
  struct Row {
    const char* url;
    // Depth is what counts, not the mere presence of "..": app:/a/../b.qpv goes down one and up
    // one and stays inside, while app:/a/%2e%2e/%2e%2e/x goes down one and up two. %C0%AE is an
    // overlong UTF-8 spelling of a dot and has to count as one.
    bool allowed;
  } rows[] = {
      {"app:/a/b.qpv", true},
      {"app:/a/../b.qpv", true},
      {"app:/..%2f..%2fetc/passwd", false},
      {"app:/a/%2e%2e/%2e%2e/x", false},
      {"app:/%C0%AE%c0%ae/x", false},
      {"app:/a\\..\\..\\x", false},
      {"app-storage:/..", false},
      {"app-storage:/x/../..", false},
      {"app-storage:/s.db", true},
      {"http://h/../../x", true},
  };
  // The http row climbs above its root as well and is still allowed, so the rule must stay tied to
  // the runtime schemes.
  for (const Row& r : rows) EXPECT_EQ(mayHaveSecurityContext(ParsedUrl(r.url, nullptr, false)), r.allowed) << r.url;

  struct Rewrite {
    // The prefix may come with or without its final slash, and both forms yield exactly one slash
    // after app:. Without the slash, /opt/App must still not match /opt/AppX, and an empty prefix
    // matches nothing rather than everything.
    const char* prefix;
    const char* url;
    // Refused and not-under-prefix are separate answers: the first is a URL that starts under the
    // prefix but climbs out, the second one that was never there.
    AppRewrite result;
    const char* out;
  } rewrites[] = {
      {"file:///opt/App/", "file:///opt/App/m.qpv", AppRewrite::kRewritten, "app:/m.qpv"},
      {"file:///opt/App", "file:///opt/App/d/m.qpv", AppRewrite::kRewritten, "app:/d/m.qpv"},
      {"file:///opt/App/", "file:///opt/App/../../etc/passwd", AppRewrite::kRefused, ""},
      {"file:///opt/App/", "file:///opt/App/%2e%2e/x", AppRewrite::kRefused, ""},
      {"file:///opt/App/", "file:///opt/App/d/..%5c..%5cx", AppRewrite::kRefused, ""},
      {"file:///opt/App/", "file:///opt/App/..", AppRewrite::kRefused, ""},
      {"file:///opt/App", "file:///opt/AppX/m.qpv", AppRewrite::kNotUnderPrefix, ""},
      {"file:///opt/App/", "file:///tmp/m.qpv", AppRewrite::kNotUnderPrefix, ""},
      {"", "file:///tmp/m.qpv", AppRewrite::kNotUnderPrefix, ""},
  };
  for (const Rewrite& r : rewrites) {
    GlintString out;
    EXPECT_EQ(applicationUrlFor(r.prefix, r.url, out), r.result) << r.url;
    // The output is compared for failures too, so a refused URL must not leave a partly built app:
    // text behind.
    EXPECT_EQ(str(out), r.out) << r.url;
  }
}

TEST(SandboxTest, PolicyTable) {
  // Remote content has no policy object, so callers must test the pointer before asking it
  // anything.
  EXPECT_EQ(sandboxPolicyFor(kSandboxRemote), nullptr);
  const SandboxPolicy* local = sandboxPolicyFor(kSandboxLocalWithFile);
  // Compares addresses, not answers: the local kinds share one object. ASSERT is used because the
  // rows below call through these pointers while they are being initialized.
  ASSERT_EQ(local, sandboxPolicyFor(kSandboxLocalTrusted));
  const SandboxPolicy* runtime = sandboxPolicyFor(kSandboxRuntime);
  const SandboxPolicy* app = sandboxPolicyFor(kSandboxApplication);
  ASSERT_TRUE(local && runtime && app);
  struct Row {
    const char* op;
    int local, runtime, app;
  } rows[] = {
      {"loadUrlVerdict", local->loadUrlVerdict(), runtime->loadUrlVerdict(), app->loadUrlVerdict()},
      {"networkCheckVerdict", local->networkCheckVerdict(), runtime->networkCheckVerdict(), app->networkCheckVerdict()},
      {"timelinePlacementError", local->timelinePlacementError(), runtime->timelinePlacementError(),
       app->timelinePlacementError()},
      {"mayForwardReferer", local->mayForwardReferer(), runtime->mayForwardReferer(), app->mayForwardReferer()},
      {"extraVerdict", local->extraVerdict(), runtime->extraVerdict(), app->extraVerdict()},
      {"drawVerdict", local->drawVerdict(), runtime->drawVerdict(), app->drawVerdict()},
      {"privacyChange", local->privacyChange(), runtime->privacyChange(), app->privacyChange()},
  };
  // Columns are local, runtime, application, and the lines follow the order of rows above, so both
  // arrays must change together. For example want[4] is {5, 1, 1} and belongs to extraVerdict. The
  // loop counts rows, so a row added there without a line here would read past the end.
  int want[][3] = {{0, 1, 1}, {0, 1, 1}, {0, 0, 0}, {0, 1, 1}, {5, 1, 1}, {0, 1, 1}, {0, 0, 1}};
  for (size_t i = 0; i < std::size(rows); ++i) {
    EXPECT_EQ(rows[i].local, want[i][0]) << rows[i].op;
    EXPECT_EQ(rows[i].runtime, want[i][1]) << rows[i].op;
    EXPECT_EQ(rows[i].app, want[i][2]) << rows[i].op;
  }
  // Placement between sandboxes.
  EXPECT_EQ(local->contentPlacementError(kSandboxLocalWithFile, kSandboxLocalWithNetwork), 2140);
  // The same pair in the other order: mixing file and network content is an error whichever side
  // holds the timeline.
  EXPECT_EQ(local->contentPlacementError(kSandboxLocalWithNetwork, kSandboxLocalWithFile), 2140);
  EXPECT_EQ(local->contentPlacementError(kSandboxLocalTrusted, kSandboxLocalWithFile), 0);
  EXPECT_EQ(app->contentPlacementError(kSandboxRuntime, kSandboxApplication), 0);
  // Unlike the runtime, remote content can't share a timeline with the application.
  EXPECT_EQ(app->contentPlacementError(kSandboxRemote, kSandboxApplication), 2140);
  // Votes.
  EXPECT_EQ(app->accessorVerdict(kSandboxApplication), 1);
  // The accessor's policy is asked about the target kind, and the target's policy about the
  // accessor kind. The two aren't mirror images: towards remote content the application has no
  // opinion as accessor but refuses as target.
  EXPECT_EQ(app->accessorVerdict(kSandboxRemote), 0);
  EXPECT_EQ(app->targetVerdict(kSandboxRuntime), 1);
  EXPECT_EQ(app->targetVerdict(kSandboxRemote), 5);
  // Access runs one way: the runtime may reach the application, as checked just above, but not the
  // reverse.
  EXPECT_EQ(runtime->targetVerdict(kSandboxApplication), 5);
  EXPECT_EQ(local->urlMatch(kSandboxLocalTrusted, "app:/x"), 2);
  // The scheme is matched without regard to case.
  EXPECT_EQ(app->urlMatch(kSandboxApplication, "APP:/x"), 1);
  EXPECT_EQ(app->urlMatch(kSandboxApplication, "http://h/"), 0);
  // The same URL that gives 1 for the application kind gives 2 here, so the match depends on the
  // domain kind as well as the text.
  EXPECT_EQ(app->urlMatch(kSandboxRemote, "app:/x"), 2);
  // Names and folders.
  ApplicationIdentity id{"org.example.game", "PUB1", "/home/u/.local/share"};
  EXPECT_EQ(str(runtime->localConnectionName(kSandboxRuntime, id)), "runtime#org.example.game.PUB1");
  // With an empty publisher the joining dot goes away too, giving "runtime#a" and not
  // "runtime#a.".
  EXPECT_EQ(str(runtime->localConnectionName(kSandboxRuntime, {"a", "", ""})), "runtime#a");
  // With no application id at all a fixed name stands in, so the runtime's name is never empty.
  EXPECT_EQ(str(runtime->localConnectionName(kSandboxRuntime, {"", "", ""})), "runtime##runtime");
  EXPECT_EQ(str(app->localConnectionName(kSandboxApplication, id)), "org.example.game.PUB1");
  // Built as storage root, then id.publisher, then the fixed folder name.
  EXPECT_EQ(str(app->storageFolder(kSandboxApplication, id)), "/home/u/.local/share/org.example.game.PUB1/Local Store");
  // The kind passed in must be the application's; otherwise even the application policy gives
  // empty text.
  EXPECT_EQ(str(app->storageFolder(kSandboxRemote, id)), "");
  EXPECT_EQ(str(app->sharedObjectFolder(kSandboxApplication)), "#SharedObjects");
  EXPECT_EQ(str(app->sharedObjectPrefix(kSandboxApplication, id)), "#appid/org.example.game.PUB1");
  EXPECT_EQ(str(local->storageFolder(kSandboxLocalTrusted, id)), "");
  // Privacy queries: only for application content with nothing pending.
  struct Privacy {
    const char* name;
    PrivacyAnswer want;
  } privacy[] = {{"allow", PrivacyAnswer::kTrue},       {"p2palways", PrivacyAnswer::kTrue},
                 {"klimit", PrivacyAnswer::kMinusTwo},  {"defaultklimit", PrivacyAnswer::kMinusTwo},
                 {"windowlessDisable", PrivacyAnswer::kFalse}, {"other", PrivacyAnswer::kUndefined}};
  // A name the policy doesn't know gives kUndefined, which differs from leaving the question to
  // the caller.
  for (const Privacy& p : privacy) EXPECT_EQ(app->privacyQuery(kSandboxApplication, false, p.name), p.want) << p.name;
  EXPECT_EQ(app->privacyQuery(kSandboxApplication, true, "allow"), PrivacyAnswer::kLeaveToCaller);
  EXPECT_EQ(app->privacyQuery(kSandboxRemote, false, "allow"), PrivacyAnswer::kLeaveToCaller);
  // The local object leaves the query to the caller even when the kind says application, so both
  // object and kind have to match.
  EXPECT_EQ(local->privacyQuery(kSandboxApplication, false, "allow"), PrivacyAnswer::kLeaveToCaller);
}

}  // namespace
}  // namespace tq
