/*
 * Checks what contexts and domains hold on to and when they let go of it: creator handles, script
 * and bound objects, property tables and pending network checks. Small fakes count or record each
 * retain, release and destruction, so a test can compare the counts before and after the table is
 * gone. The fakes that finalizers still reach are declared outside the table's block, since the
 * collections run after it. The last test checks that the runtime scope undoes its work when an
 * exception passes through.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "gc/collector/test_support.h"
#include "netbase/security/access.h"
#include "netbase/security/context_table.h"

namespace tq {
namespace {

// The empty application prefix makes applicationUrlFor answer kNotUnderPrefix, so no URL here is
// rewritten to "app:/".
class Config : public SecurityConfiguration {
 public:
  const char* runtimeUrlPrefix() const override { return "app:/runtime/"; }
  const char* applicationUrlPrefix() const override { return ""; }
  bool readLocalSandboxSwitch() override { return true; }
  bool isTrustedLocation(const char*) override { return false; }
  int32_t localSecurityLevel() const override { return 0; }
};

// Reports its destruction through a counter it does not own; the counter must outlive the last
// collection.
class Bound final : public RcObjectBase {
 public:
  explicit Bound(int* deaths) : deaths_(deaths) {}
  ~Bound() override { ++*deaths_; }

 private:
  int* deaths_;
};

// Retain and release only count and never delete, so a test can keep the object on its stack and
// read the balance.
class Creator final : public CreatorTimeline {
 public:
  void retain() override { ++count; }
  void release() override { --count; }
  // Null stands for a creator whose timeline has gone while handles to it are still held.
  void* timeline() const override { return alive ? const_cast<Creator*>(this) : nullptr; }
  uint32_t movieLoadFlags() const override { return flags; }
  int count = 0;
  bool alive = true;
  uint32_t flags = 0;
};

class Check final : public PendingNetworkCheck {
 public:
  explicit Check(std::vector<int>* released, int id) : released_(released), id_(id) {}
  // Records the id and frees nothing, which shows the order of releases and lets one check be
  // queued twice.
  void release() override { released_->push_back(id_); }

 private:
  std::vector<int>* released_;
  int id_;
};

class Factory final : public SecurityObjectFactory {
 public:
  explicit Factory(Collector* c, int* deaths) : c_(c), deaths_(deaths) {}
  RcObjectBase* makeDomainTable(SandboxDomain*) override {
    ++made;
    return new (c_) Bound(deaths_);
  }
  int made = 0;

 private:
  Collector* c_;
  int* deaths_;
};

class DomainObjectsTest : public testing::CollectorTest {
 protected:
  // Fixes version 9, a plain load and no own-domain flag, so tests differ only in URL and creator.
  SecurityContext* ctx(SecurityContextTable& t, const char* url, CreatorTimeline* creator = nullptr) {
    return t.getContextForUrl(ParsedUrl(url, nullptr, false), 9, false, 1, false, nullptr, 0, creator);
  }
  Config config;
};

TEST_F(DomainObjectsTest, CreatorHandlesAreCountedAndGiveOwnDomains) {
  Creator creator;
  {
    SecurityContextTable table(c(), &config);
    SecurityContext* a = ctx(table, "http://a.example/m.qpv", &creator);
    EXPECT_EQ(creator.count, 1);
    EXPECT_EQ(a->getCreatorTimeline(), &creator);
    creator.alive = false;
    // The handle is still held at this point; only the timeline behind it is reported as gone.
    EXPECT_EQ(a->getCreatorTimeline(), nullptr);
    creator.alive = true;
    // A creator whose movie asks for own domains: fresh, unlisted domains.
    Creator own;
    own.flags = 0x8;
    SecurityContext* b = ctx(table, "http://a.example/n.qpv", &own);
    SecurityContext* b2 = ctx(table, "http://a.example/o.qpv");
    EXPECT_NE(b->exactDomain.get(), a->exactDomain.get());
    // The own-domain request stays with the content that made it: a later load without a creator
    // shares a's listed domain again.
    EXPECT_EQ(b2->exactDomain.get(), a->exactDomain.get());
    // A pending context settled for a creator takes its handle.
    SecurityContext* p = table.contextForPendingStream(ParsedUrl("http://p.example/m.qpv", nullptr, false));
    ASSERT_TRUE(p && p->pending);
    EXPECT_EQ(ctx(table, "http://p.example/m.qpv", &creator), p);
    // One count for a and one for p, since settling a pending context retains the handle too.
    EXPECT_EQ(creator.count, 2);
    // Releases the handle at once, without a collection. This has to happen here: own ends with
    // this block, before the finalizers run, and b's finalizer would otherwise call a destroyed
    // object.
    b->setCreatorHandle(nullptr);
    EXPECT_EQ(own.count, 0);
    testing::wipeStack();
  }
  // Contexts that die release their handles (finalizers).
  c()->collect(false);
  c()->collect(false);
  EXPECT_EQ(creator.count, 0);
}

TEST_F(DomainObjectsTest, BoundObjectsPendingChecksAndTheirResets) {
  int deaths = 0;
  std::vector<int> released;
  Factory factory(c(), &deaths);
  Check one(&released, 1), two(&released, 2), three(&released, 3);
  {
    SecurityContextTable table(c(), &config);
    // Set before the first getDomainTable call, which is where the factory is needed.
    table.objectFactory = &factory;
    SecurityContext* a = ctx(table, "http://a.example/m.qpv");
    SecurityContext* a2 = ctx(table, "http://a.example/n.qpv");
    SecurityContext* b = ctx(table, "http://b.example/m.qpv");
    SandboxDomain* da = a->effectiveDomain();
    SandboxDomain* db = b->effectiveDomain();
    // The property table is made once per domain, on first request.
    RcObjectBase* t1 = a->getDomainTable();
    EXPECT_EQ(a2->getDomainTable(), t1);
    EXPECT_NE(b->getDomainTable(), t1);
    // Three requests over two domains make two tables, because a and a2 share one.
    EXPECT_EQ(factory.made, 2);

    auto* script = new (c()) Bound(&deaths);
    da->scriptObject = script;
    db->scriptObject = new (c()) Bound(&deaths);
    table.runtimeContext()->exactDomain->scriptObject = new (c()) Bound(&deaths);
    EXPECT_EQ(a2->getDomainScriptObject(), script);
    std::vector<RcObjectBase*> seen;
    table.collectDomainScriptObjects(
        [](void* user, RcObjectBase* o) { static_cast<std::vector<RcObjectBase*>*>(user)->push_back(o); }, &seen);
    // Includes the privileged domain's object, which the release below then spares.
    EXPECT_EQ(seen.size(), 3u);
    table.releaseScriptObjects();  // all but the privileged domain's
    EXPECT_EQ(da->scriptObject.get(), nullptr);
    EXPECT_NE(table.runtimeContext()->exactDomain->scriptObject.get(), nullptr);

    da->applicationObject = new (c()) Bound(&deaths);
    da->auxObjectA = new (c()) Bound(&deaths);
    db->auxObjectB = new (c()) Bound(&deaths);
    table.clearDomainObjects();
    EXPECT_FALSE(da->applicationObject.get() || da->auxObjectA.get() || db->auxObjectB.get());

    auto* bound = new (c()) Bound(&deaths);
    a->boundObject = bound;
    b->boundObject = bound;
    a2->boundObject = new (c()) Bound(&deaths);
    // Matches by pointer over all contexts: a and b held this object and lose it, while a2 holds
    // another and keeps it.
    table.forgetBoundObject(bound);
    EXPECT_FALSE(a->boundObject.get() || b->boundObject.get());
    EXPECT_NE(a2->boundObject.get(), nullptr);

    da->queuePendingCheck(&one);
    da->queuePendingCheck(&two);
    db->queuePendingCheck(&three);
    EXPECT_TRUE(da->hasPendingChecks());
    table.releasePendingChecks();
    // Within a domain the checks are released in the order they were queued, 1 before 2.
    EXPECT_EQ(released, (std::vector<int>{1, 2, 3}));
    EXPECT_FALSE(da->hasPendingChecks());
    da->queuePendingCheck(&one);  // a domain that dies releases its own

    // The answer is found through the domain's contexts: null until a, which lives in da, is given
    // a creator context.
    EXPECT_EQ(table.creatorContextOfDomain(da), nullptr);
    a->creatorContext = b;
    EXPECT_EQ(table.creatorContextOfDomain(da), b);
    EXPECT_EQ(table.remoteDomainForHost("a.example"), da);
    EXPECT_EQ(table.remoteDomainForHost("file:///x"), nullptr);
    testing::wipeStack();
  }
  c()->collect(false);
  c()->collect(false);
  // The fourth entry comes from the check that was queued again and released when its domain died.
  EXPECT_EQ(released, (std::vector<int>{1, 2, 3, 1}));
  // Ten objects were made: two tables, three script objects, three application and aux objects,
  // and two bound ones. The limit of 9 leaves room for one that is still reachable.
  EXPECT_GE(deaths, 9);  // what the dead domains and contexts held went with them
}

// Logs frame calls in order, so that a missing or doubled pop shows up in the comparison.
class FrameHost : public SecurityAccessHost {
 public:
  void pushScriptFrame() override { frames.push_back("push"); }
  void popScriptFrame() override { frames.push_back("pop"); }
  std::vector<std::string> frames;
};

TEST_F(DomainObjectsTest, RuntimeScopeRestoresThroughExceptions) {
  SecurityContextTable table(c(), &config);
  FrameHost host;
  table.access.host = &host;
  SecurityContext* a = ctx(table, "http://a.example/m.qpv");
  SecurityContextScope outer(&table, a);
  EXPECT_THROW(
      {
        RuntimeContextScope runtime(&table);
        EXPECT_EQ(table.currentContext(), table.runtimeContext());
        throw std::runtime_error("unwinding");
      },
      std::runtime_error);
  EXPECT_EQ(table.currentContext(), a);
  EXPECT_EQ(table.scriptContext(), a);
  // The outer scope is still open here and has added no entry, so the one pair belongs to the
  // runtime scope alone.
  EXPECT_EQ(host.frames, (std::vector<std::string>{"push", "pop"}));
}

}  // namespace
}  // namespace tq
