/*
 * Drives a SecurityContextTable through URL lookups and checks which context, domain and sandbox
 * kind come back. The tests share a fixture whose configuration answers are plain fields, so a
 * test can change an answer between two lookups on the same table. Contexts and domains live on
 * the collected heap while the table is a stack object, so several tests pin down what happens
 * when either side goes first. The rest covers derived contexts (dynamic, cloned, imported, of a
 * chosen kind), the scopes that make a context current, and the text form of a URL's domain.
 */
#include "netbase/security/context_table.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "gc/collector/test_support.h"

namespace tq {
namespace {

// A null text pointer becomes "", because std::string must not be built from null.
std::string tableText(const GlintString& s) { return s.text() ? s.text() : ""; }

// The table receives a pointer to this object, so it has to outlive the table; as a fixture member
// it does.
class FakeConfiguration : public SecurityConfiguration {
 public:
  const char* runtimeUrlPrefix() const override { return "app:/runtime/"; }
  const char* applicationUrlPrefix() const override { return appPrefix; }
  // Not const, because asking is counted: the switch can have a side effect when it is read.
  bool readLocalSandboxSwitch() override {
    ++switchReads;
    return localSandbox;
  }
  bool isTrustedLocation(const char* url) override { return trusted; }
  int32_t localSecurityLevel() const override { return level; }

  const char* appPrefix = "file:///opt/App/";
  bool localSandbox = true;
  bool trusted = false;
  int32_t level = 0;
  int switchReads = 0;
};

class SecurityContextTableTest : public testing::CollectorTest {
 protected:
  ParsedUrl url(const char* text) { return ParsedUrl(text, nullptr, false); }
  FakeConfiguration config_;
};

TEST_F(SecurityContextTableTest, VersionsAndDomains) {
  SecurityContextTable table(c(), &config_);
  // Below version 7 a context gets a legacy domain as well, and that one is its effective domain.
  SecurityContext* v6 = table.getContextForUrl(url("http://www.example.org/m.qpv"), 6, false, 1);
  ASSERT_TRUE(v6);
  ASSERT_TRUE(v6->legacyDomain.get());
  EXPECT_EQ(v6->effectiveDomain(), v6->legacyDomain.get());
  EXPECT_FALSE(v6->usesExactDomain());
  EXPECT_STREQ(v6->sandboxTypeName(), "remote");
  // The same URL as version 7: the context is raised and uses its exact domain.
  SecurityContext* v7 = table.getContextForUrl(url("http://www.example.org/m.qpv"), 7, false, 1);
  // Both names point to one object, so every later read through v6 sees the raised context.
  EXPECT_EQ(v7, v6);
  EXPECT_EQ(v7->version, 7);
  EXPECT_EQ(v7->effectiveDomain(), v7->exactDomain.get());
  // Versions only rise.
  EXPECT_EQ(table.getContextForUrl(url("http://www.example.org/m.qpv"), 5, false, 1)->version, 7);
  // Same version with another code flag: no context.
  EXPECT_EQ(table.getContextForUrl(url("http://www.example.org/m.qpv"), 7, true, 1), nullptr);

  // Domains are shared by host and scheme: https and http differ.
  SecurityContext* other = table.getContextForUrl(url("http://www.example.org/other.qpv"), 9, false, 1);
  // The version is not part of what separates domains: a version 9 context shares the domain of
  // one at version 7.
  EXPECT_EQ(other->exactDomain.get(), v6->exactDomain.get());
  SecurityContext* secure = table.getContextForUrl(url("https://www.example.org/m.qpv"), 9, false, 1);
  EXPECT_NE(secure->exactDomain.get(), v6->exactDomain.get());
  // The server is the one the transport contacts, not a look-alike.
  SecurityContext* evil = table.getContextForUrl(url("http://evil.com#.www.example.org/"), 9, false, 1);
  // The "#" starts the fragment, so the host ends at evil.com and the text after it must not
  // influence the domain.
  EXPECT_NE(evil->exactDomain.get(), v6->exactDomain.get());

  // A privileged exact domain below version 7 keeps version 0.
  SandboxDomain* privileged = table.runtimeContext()->exactDomain.get();
  ASSERT_TRUE(privileged->privileged);
  // Built directly on the collector's heap, without a table lookup, to combine a version of 6 with
  // the privileged domain. No legacy domain is passed.
  auto* low = new (c()) SecurityContext(&table, url("app:/runtime/x"), 6, false, false, privileged, nullptr);
  EXPECT_EQ(low->version, 0);
  EXPECT_TRUE(low->isPrivileged());
}

TEST_F(SecurityContextTableTest, RuntimePrefixAndDynamicContexts) {
  SecurityContextTable table(c(), &config_);
  // The runtime context is made on first need: the count is 0 here and 1 once the lookup below has
  // returned it.
  EXPECT_EQ(table.contextCount(), 0u);
  SecurityContext* r = table.getContextForUrl(url("app:/runtime/ui.qpv"), 9, false, 1);
  ASSERT_TRUE(r);
  EXPECT_EQ(r, table.runtimeContext());
  // The runtime prefix is matched without regard to case, and the stream lookup ends at the same
  // context.
  EXPECT_EQ(table.contextForStream(url("APP:/RUNTIME/x")), r);
  EXPECT_TRUE(r->isPrivileged());
  // The load asked for version 9, but the runtime context stays at 7.
  EXPECT_EQ(r->version, 7);
  EXPECT_EQ(table.contextCount(), 1u);

  SecurityContext* app = table.getContextForUrl(url("app:/a.qpv"), 9, false, 1);
  ASSERT_TRUE(app);
  EXPECT_STREQ(app->sandboxTypeName(), "application");
  SecurityContext* d1 = table.dynamicContext(app, false, true);
  SecurityContext* d2 = table.dynamicContext(app, true, false);
  // The URL is the parent's with a marker and a running number. The number rises from 1 to 2
  // although the two calls pass different flags.
  EXPECT_EQ(tableText(d1->loadedUrl.url), "app:/a.qpv/[[DYNAMIC]]/1");
  EXPECT_EQ(tableText(d2->loadedUrl.url), "app:/a.qpv/[[DYNAMIC]]/2");
  // Compares addresses: the root URL is the parent's own record and not a copy of it.
  EXPECT_EQ(&d1->rootUrl(), &app->loadedUrl);
  EXPECT_TRUE(d2->dataOnly);
  EXPECT_EQ(d1->effectiveDomain(), app->exactDomain.get());

  SecurityContext* copy = table.cloneContext(app);
  EXPECT_TRUE(copy->isCopy);
  // A copy keeps a link to its original, which lets code treat the two as one identity.
  EXPECT_EQ(copy->identity.get(), app);
  // Lookups skip copies.
  EXPECT_EQ(table.getContextForUrl(url("app:/a.qpv"), 9, false, 1), app);
}

TEST_F(SecurityContextTableTest, LocalContextsAndLoadTypes) {
  SecurityContextTable table(c(), &config_);
  // No load type is known yet, so the file URL starts in the narrower local kind until a real load
  // settles it.
  SecurityContext* pending = table.contextForPendingStream(url("file:///home/u/m.qpv"));
  ASSERT_TRUE(pending);
  EXPECT_TRUE(pending->pending);
  EXPECT_STREQ(pending->sandboxTypeName(), "localWithFile");
  // The first real load settles it; a network load type moves it.
  SecurityContext* settled = table.getContextForUrl(url("file:///home/u/m.qpv"), 9, false, 2);
  // Settling changes the same object in place, so pointers taken while it was pending remain
  // valid. Load type 2 gives localWithNetwork, as in sandboxKindFor.
  EXPECT_EQ(settled, pending);
  EXPECT_FALSE(settled->pending);
  EXPECT_STREQ(settled->sandboxTypeName(), "localWithNetwork");
  EXPECT_EQ(settled->version, 9);
  // A localWithNetwork context is not handed out for a plain load.
  EXPECT_EQ(table.getContextForUrl(url("file:///home/u/m.qpv"), 9, false, 1), nullptr);
  EXPECT_GT(config_.switchReads, 0);

  // The change takes effect on a table that has already made decisions, so an earlier answer must
  // not be kept for later URLs.
  config_.localSandbox = false;
  SecurityContext* trusted = table.getContextForUrl(url("file:///home/u/t.qpv"), 9, false, 1);
  EXPECT_STREQ(trusted->sandboxTypeName(), "localTrusted");
  // Data contexts: an existing context of the URL, else a new data-only one.
  EXPECT_EQ(table.contextForData(url("file:///home/u/t.qpv"), 0), trusted);
  SecurityContext* data = table.contextForData(url("http://h.example/d.xml"), 0);
  ASSERT_TRUE(data);
  EXPECT_TRUE(data->dataOnly);
  // Version 0 was passed, yet a new data context starts at 5.
  EXPECT_EQ(data->version, 5);
}

// Climbing runtime URLs get no context; the application-folder rewrite
// gives the application sandbox only to URLs that stay inside it.
TEST_F(SecurityContextTableTest, NoApplicationSandboxForClimbingUrls) {
  SecurityContextTable table(c(), &config_);
  for (const char* text : {"app:/..%2f..%2fetc/passwd", "app:/a/%2e%2e/%2e%2e/x", "app-storage:/..",
                           "app-storage:/a/../../b"}) {
    // Each text climbs, either through plain dots, escaped dots or slashes, or a final "..". Both
    // ways to get a context must refuse it, or data loads would get round the rule for movies.
    EXPECT_EQ(table.getContextForUrl(url(text), 9, false, 1), nullptr) << text;
    EXPECT_EQ(table.contextForData(url(text), 9), nullptr) << text;
  }
  SecurityContext* inside = table.getContextForUrl(url("file:///opt/App/m.qpv"), 9, false, 1);
  ASSERT_TRUE(inside);
  EXPECT_STREQ(inside->sandboxTypeName(), "application");
  // The 16 characters of the prefix are replaced by "app:/", which leaves "m.qpv" as the rest.
  EXPECT_EQ(tableText(inside->loadedUrl.url), "app:/m.qpv");
  for (const char* text : {"file:///opt/App/../../etc/passwd", "file:///opt/App/%2e%2e/x", "file:///opt/AppX/m.qpv"}) {
    // This local hides the fixture's c() for the rest of the loop body.
    SecurityContext* c = table.getContextForUrl(url(text), 9, false, 1);
    ASSERT_TRUE(c) << text;
    EXPECT_STRNE(c->sandboxTypeName(), "application") << text;
    // A URL that is not rewritten keeps its text as given: "%2e%2e" is not decoded in the stored
    // record.
    EXPECT_EQ(tableText(c->loadedUrl.url), text);
  }
}

// A worker's movie limited below its URL's kind: a context of its own,
// never the application context the URL would get.
TEST_F(SecurityContextTableTest, ContextsOfAChosenKind) {
  SecurityContextTable table(c(), &config_);
  SecurityContext* app = table.getContextForUrl(url("app:/main.qpv"), 14, true, 1);
  ASSERT_TRUE(app);
  EXPECT_STREQ(app->sandboxTypeName(), "application");
  SecurityContext* limited = table.contextOfKind(url("app:/main.qpv"), 14, true, kSandboxLocalWithNetwork);
  ASSERT_TRUE(limited);
  EXPECT_NE(limited, app);
  EXPECT_STREQ(limited->sandboxTypeName(), "localWithNetwork");
  // The kind separates domains too. With a shared domain, the limited movie would count as the
  // same party as the application.
  EXPECT_NE(limited->exactDomain, app->exactDomain);
  EXPECT_EQ(tableText(limited->loadedUrl.url), "app:/main.qpv");
  // Asking for the weakest kind does not lift the rule on climbing URLs.
  EXPECT_EQ(table.contextOfKind(url("app:/..%2f..%2fetc/passwd"), 14, true, kSandboxRemote), nullptr);
  // 6 and, below, -1 lie just outside the valid kinds 0 to 5.
  EXPECT_EQ(table.contextOfKind(url("app:/main.qpv"), 14, true, 6), nullptr);
  EXPECT_EQ(table.contextOfKind(url("app:/main.qpv"), 14, true, -1), nullptr);
}

TEST_F(SecurityContextTableTest, DeadContextsLeaveTheListsAndSurvivorsOutliveTheTable) {
  c()->setVerifyHeap(true);
  {
    SecurityContextTable table(c(), &config_);
    // The lookups run in a frame of their own and the stack is wiped afterwards, so that no
    // leftover pointer keeps a context alive through the collection.
    testing::inFreshFrame([&] {
      for (int i = 0; i < 40; ++i) {
        std::string u = "http://h" + std::to_string(i % 7) + ".example/m" + std::to_string(i) + ".qpv";
        table.getContextForUrl(url(u.c_str()), i % 2 ? 6 : 9, false, 1);
      }
    });
    EXPECT_EQ(table.contextCount(), 40u);
    testing::wipeStack();
    c()->collect(false);
    // The table is still alive here, so its lists must not keep their entries alive; dying
    // contexts and domains take themselves off.
    EXPECT_EQ(table.contextCount(), 0u);
    EXPECT_EQ(table.domainCount(), 0u);
  }
  // A table destroyed first detaches the survivors; their finalizers run later.
  GCRoot<SecurityContext> keep(c());
  {
    SecurityContextTable table(c(), &config_);
    // The root lies outside this block, so the context survives the table that made it.
    keep = table.getContextForUrl(url("http://kept.example/m.qpv"), 9, false, 1);
    EXPECT_EQ(keep->table(), &table);
  }
  // Both back pointers are cleared when the table goes. A finalizer that followed an old one would
  // reach a destroyed table.
  EXPECT_EQ(keep->table(), nullptr);
  EXPECT_EQ(keep->exactDomain->table(), nullptr);
  keep = nullptr;
  testing::wipeStack();
  c()->collect(false);
}

TEST_F(SecurityContextTableTest, ImportContexts) {
  SecurityContextTable table(c(), &config_);
  SecurityContext* importer = table.getContextForUrl(url("http://a.example/dir/main.qpv"), 9, false, 1);
  // Set before the import, to show that the new context takes the flag over from its importer.
  importer->copiedFlag = true;
  SecurityContext* imp = table.importContext(importer, url("http://b.example/lib/shared.qpv"), true);
  ASSERT_TRUE(imp);
  // Joins the importer's scheme and host, the marker, and the imported path. The importer's own
  // "/dir/main.qpv" and the imported host are dropped.
  EXPECT_STREQ(imp->loadedUrl.url.text(), "http://a.example/[[IMPORT]]/lib/shared.qpv");
  // The full imported URL survives only as the root URL, so code that needs the real source must
  // read it there.
  EXPECT_STREQ(imp->rootUrl().url.text(), "http://b.example/lib/shared.qpv");
  EXPECT_TRUE(imp->redirected && imp->codeFlag && imp->dataOnly && imp->copiedFlag);
  EXPECT_EQ(imp->exactDomain.get(), importer->exactDomain.get());
  EXPECT_EQ(imp->legacyDomain.get(), nullptr);
  EXPECT_EQ(imp->version, 9);
  // The same import again finds the settled context.
  EXPECT_EQ(table.importContext(importer, url("http://c.example/lib/shared.qpv"), false), imp);
  // Either URL without a "scheme://host/" prefix longer than 4: none; nor
  // for a runtime URL that would climb out of its folder.
  struct Row {
    const char* importer;
    const char* imported;
  } refused[] = {
      {"http://a.example/m.qpv", "lib.qpv"},
      {"http://a.example/m.qpv", "x:/y"},
      {"http://a.example/m.qpv", "http://b.example"},
      {"http://a.example", "http://b.example/lib.qpv"},
      {"app:/dir/m.qpv", "http://b.example/../../../x"},
  };
  for (const Row& row : refused) {
    // The importer's context has to exist first; otherwise a null from the import below would
    // prove nothing about the imported URL.
    SecurityContext* base = table.getContextForUrl(url(row.importer), 9, false, 1);
    ASSERT_TRUE(base) << row.importer;
    EXPECT_EQ(table.importContext(base, url(row.imported), false), nullptr) << row.importer << " " << row.imported;
  }
  EXPECT_EQ(table.importContext(nullptr, url("http://b.example/x"), false), nullptr);
}

// A creator movie loaded with the own-domain flag gives new content fresh,
// unlisted domains; they outlive the table safely.
TEST_F(SecurityContextTableTest, OwnDomainLoadsGetUnlistedDomains) {
  c()->setVerifyHeap(true);
  GCRoot<SecurityContext> keep(c());
  {
    SecurityContextTable table(c(), &config_);
    SecurityContext* shared = table.getContextForUrl(url("http://a.example/one.qpv"), 6, false, 1);
    // Counted before the own-domain load, so that the comparison below shows that nothing was
    // added to the list.
    size_t domains = table.domainCount();
    SecurityContext* own = table.getContextForUrl(url("http://a.example/two.qpv"), 6, false, 1, false, nullptr,
                                                  SecurityContextTable::kCreatorOwnDomainLoad);
    ASSERT_TRUE(own);
    EXPECT_NE(own->exactDomain.get(), shared->exactDomain.get());
    EXPECT_NE(own->legacyDomain.get(), shared->legacyDomain.get());
    EXPECT_EQ(table.domainCount(), domains);
    // An unlisted domain has no back pointer, so it has nothing to detach when the table is
    // destroyed before it.
    EXPECT_EQ(own->exactDomain->table(), nullptr);
    // Later content of the host still shares the listed domain.
    SecurityContext* three = table.getContextForUrl(url("http://a.example/three.qpv"), 6, false, 1);
    EXPECT_EQ(three->exactDomain.get(), shared->exactDomain.get());
    keep = own;
  }
  keep = nullptr;
  testing::wipeStack();
  c()->collect(false);
}

TEST_F(SecurityContextTableTest, ScopesRestoreOnEveryExit) {
  SecurityContextTable table(c(), &config_);
  SecurityContext* a = table.getContextForUrl(url("http://a.example/m.qpv"), 9, false, 1);
  SecurityContext* b = table.getContextForUrl(url("http://b.example/m.qpv"), 9, false, 1);
  // Gives the scopes below a known pair to return to; both the current and the script context are
  // checked afterwards.
  table.setCurrentContexts(a, a);
  try {
    SecurityContextScope scope(&table, b);
    EXPECT_EQ(table.currentContext(), b);
    EXPECT_EQ(table.scriptContext(), b);
    // Nested inside the first scope, so unwinding ends this one first and puts b back before the
    // outer scope restores a.
    NullSecurityContextScope none(&table);
    EXPECT_EQ(table.currentContext(), nullptr);
    throw std::runtime_error("script error");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(table.currentContext(), a);
  EXPECT_EQ(table.scriptContext(), a);
  {
    // Data-only content does not replace a current context; a copy of the
    // same domain leaves a newer current context in place.
    SecurityContext* data = table.contextForData(url("http://c.example/d.xml"), 9);
    SecurityContextScope s1(&table, data);
    EXPECT_EQ(table.currentContext(), a);
    // The copy has the same domain as a, so replacing a would change no rights, and a stays
    // current.
    SecurityContextScope s2(&table, table.cloneContext(a));
    EXPECT_EQ(table.currentContext(), a);
  }
  {
    b->scopeGrant = true;
    // Enters with b's grant already set. Once the scope's own grant is set too, leaving the block
    // must clear b's.
    SecurityContextScope granted(&table, b);
    granted.grant = true;
  }
  EXPECT_FALSE(b->scopeGrant);
  EXPECT_EQ(table.currentContext(), a);
}

TEST_F(SecurityContextTableTest, ExactSettingsLock) {
  SecurityContextTable table(c(), &config_);
  SecurityContext* v9 = table.getContextForUrl(url("http://x.example/m.qpv"), 9, false, 1);
  EXPECT_TRUE(v9->exactSettingsValue());
  // The return value tells whether the change was accepted; after the lock, a refused call also
  // leaves the value as it was.
  EXPECT_TRUE(v9->setExactSettings(false));
  v9->lockExactSettings();
  EXPECT_FALSE(v9->setExactSettings(true));
  EXPECT_FALSE(v9->exactSettingsValue());
  SecurityContext* v6 = table.getContextForUrl(url("http://y.example/m.qpv"), 6, false, 1);
  EXPECT_FALSE(v6->exactSettingsValue());  // the legacy domain's switch
  EXPECT_TRUE(v6->setExactSettings(true));
  // The write goes to the legacy domain and not to the context, so it reaches other old-version
  // contexts that share this domain.
  EXPECT_TRUE(v6->legacyDomain->exactSettings);
}

TEST_F(SecurityContextTableTest, SecurityDomainText) {
  SecurityContextTable table(c(), &config_);
  SecurityContext* v9 = table.getContextForUrl(url("http://www.a.example/m.qpv"), 9, false, 1);
  SecurityContext* v6 = table.getContextForUrl(url("http://www.b.example/m.qpv"), 6, false, 1);
  SecurityContext* runtime = table.runtimeContext();
  struct Row {
    const char* url;
    SecurityContext* context;
    bool exact;
    const char* want;
  } rows[] = {
      {"file:///home/u/m.qpv", v9, false, "local"},
      {"http://www.a.example/x", nullptr, false, "www.a.example"},
      {"http://www.a.example/x", v6, true, "www.a.example"},
      {"http://www.a.example/x", runtime, false, "a.example"},
      {"http://www.a.example/x", v9, false, "www.a.example"},  // version 9: exact by default
      {"http://www.a.example/x", v6, false, "a.example"},      // the legacy domain's switch
      {"https://u:p@[0::1]:8/x", nullptr, false, "[::1]"},
      {"ftp://f.files.example/x", runtime, false, "files.example"},
      {"rtmp://m.media.example/app", v6, false, "media.example"},
      {"app:/x", v9, false, "app:/x"},
  };
  // Shortening drops the first label: "f.files.example" becomes "files.example". User info and
  // port are left out, and "[0::1]" is written in its short form "[::1]". A URL without a host,
  // such as "app:/x", is returned whole.
  for (const Row& r : rows) {
    // Starts with text in it, so a row whose output was never written fails.
    GlintString out("unchanged");
    securityDomainText(url(r.url), r.context, r.exact, out);
    EXPECT_EQ(tableText(out), r.want) << r.url;
  }
  // Using the switch locked it.
  EXPECT_TRUE(v9->isExactSettingsLocked());
  EXPECT_FALSE(v9->setExactSettings(false));
  GlintString out("unchanged");
  securityDomainText(ParsedUrl(), v9, false, out);
  EXPECT_EQ(tableText(out), "local");  // the empty record is a file record
}

}  // namespace
}  // namespace tq
