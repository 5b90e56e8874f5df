// The per-context _global objects and the broadcasts to their listener
// objects: every context's listeners in turn, a context without the
// listener object skipped, dotted names, the sandbox check, the answer.
#include <optional>
#include "player/core/player/script2_globals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "netbase/security/context_table.h"
#include "netbase/url/parsed_url.h"
#include "player/core/player/player_net_service.h"
#include "player/core/runtime/debugger_outlet.h"
#include "player/core/player/player_test_support.h"
#include "player/core/security/player_contexts.h"
#include "script2/core/lookup.h"
#include "script2/natives/natives.h"
#include "script2/objects/convert.h"
#include "script2/objects/native_call.h"
#include "script2/objects/object.h"

namespace tq {
namespace {

using script2::NativeCallRecord;
using script2::Script2Object;
using script2::Script2Value;

std::vector<std::string>* heardBroadcasts = nullptr;
// A listener's broadcastMessage: records "peer:event" and handles only
// what the peer 1 listener hears.
void recordBroadcast(NativeCallRecord* r) {
  char* t = r->arg(0).copyStringText();
  if (heardBroadcasts) heardBroadcasts->push_back(std::to_string(r->method) + ":" + (t ? t : ""));
  std::free(t);
  r->result = Script2Value::fromBoolean(r->method == 1);
}

class Script2GlobalsTest : public testing::PlayerTest {
 protected:
  void SetUp() override {
    testing::PlayerTest::SetUp();
    heardBroadcasts = &heard_;
    scope_ = std::make_unique<CollectorEnterScope>(player_->collector());
    table_ = std::make_unique<SecurityContextTable>(player_->collector(), &config_);
    player_->setSecurityContexts(table_.get(), &config_);
  }
  void TearDown() override {
    heardBroadcasts = nullptr;
    held_.clear();
    player_->setSecurityContexts(nullptr, nullptr);
    table_.reset();
    scope_.reset();
    testing::PlayerTest::TearDown();
  }
  SecurityContext* context(const char* url) {
    return table_->getContextForUrl(ParsedUrl(url, nullptr, false), 9, false, 1);
  }
  // The global of `c`, made on demand.
  Script2Object* globalOf(SecurityContext* c) {
    SecurityContextScope scope(table_.get(), c);
    return player_->globalObject(true);
  }
  // A listener object whose broadcastMessage records with `peer`.
  Script2Object* listener(uintptr_t peer) {
    script2::Script2Runtime& rt = player_->script2();
    Script2Object* fn = Script2Object::create(rt);
    fn->setNativeDispatcher(&recordBroadcast);
    fn->setNativePeer(peer);
    Script2Object* o = Script2Object::create(rt);
    o->setMemberByName("broadcastMessage", Script2Value::fromObject(rt, fn));
    held_.push_back(Script2Value::fromObject(rt, fn));
    held_.push_back(Script2Value::fromObject(rt, o));
    return o;
  }
  RuntimeSecurityConfiguration config_{"app-runtime:/tq", ""};
  std::unique_ptr<CollectorEnterScope> scope_;
  std::unique_ptr<SecurityContextTable> table_;
  std::vector<Script2Value> held_;
  std::vector<std::string> heard_;
};

// An object made for code of a movie of version 8 or below starts outside
// the zero-count table (left to the sweep); from version 9, and for the
// player's own work, it starts in it.
TEST_F(Script2GlobalsTest, OldMoviesObjectsStartOutsideTheZeroCountTable) {
  script2::Script2Runtime& rt = player_->script2();
  struct Case {
    const char* url;
    int32_t version;  // 0: no context current
    bool inTable;
  } cases[] = {{"http://a.example/m8.qpv", 8, false}, {"http://a.example/m6.qpv", 6, false},
               {"http://a.example/m9.qpv", 9, true}, {nullptr, 0, true}};
  for (const Case& c : cases) {
    std::optional<SecurityContextScope> scope;
    if (c.url)
      scope.emplace(table_.get(),
                    table_->getContextForUrl(ParsedUrl(c.url, nullptr, false), c.version, false, 1));
    Script2Object* o = Script2Object::create(rt);
    EXPECT_EQ(o->inZct(), c.inTable) << c.version;
    held_.push_back(Script2Value::fromObject(rt, o));
  }
}

SecurityContextTable* teardownTable = nullptr;
SecurityContext* contextAtTeardown = nullptr;
void noteTeardownContext(Script2Object*, uintptr_t) {
  contextAtTeardown = teardownTable->currentContext();
}

// An object records the context current when it was made; its native
// half's teardown and the native accessors put on its prototype run with
// that context current, whoever is current then.
TEST_F(Script2GlobalsTest, ObjectsKeepTheContextTheyWereMadeIn) {
  script2::Script2Runtime& rt = player_->script2();
  SecurityContext* a = context("http://a.example/m.qpv");
  SecurityContext* b = context("http://b.example/m.qpv");
  held_.push_back(Script2Value::newObject(rt));
  Script2Object* plain = held_.back().object();
  EXPECT_EQ(plain->securityContext(), nullptr);
  Script2Object* made = nullptr;
  Script2Object* proto = nullptr;
  {
    SecurityContextScope scope(table_.get(), a);
    held_.push_back(Script2Value::newObject(rt));
    made = held_.back().object();
    held_.push_back(Script2Value::newObject(rt));
    proto = held_.back().object();
  }
  EXPECT_EQ(made->securityContext(), a);
  EXPECT_EQ(made->effectiveContext(), a);

  made->setProto(Script2Value::fromObject(rt, proto));
  {
    SecurityContextScope scope(table_.get(), b);
    const char names[] = "x\0";
    ASSERT_TRUE(made->installNativeProperties(names, &recordBroadcast, 0));
    EXPECT_EQ(table_->currentContext(), b);
  }
  script2::PropertyRecord* x = proto->findAccessorRecord(Script2Value::fromName(rt.intern("x")));
  ASSERT_NE(x, nullptr);
  EXPECT_EQ(Script2Value::fromWord(x->getter.word()).object()->securityContext(), a);

  teardownTable = table_.get();
  contextAtTeardown = nullptr;
  made->setNativeDestroyCallback(&noteTeardownContext);
  {
    SecurityContextScope scope(table_.get(), b);
    made->teardown();
    EXPECT_EQ(contextAtTeardown, a);
    EXPECT_EQ(table_->currentContext(), b);
  }
  plain->setNativeDestroyCallback(&noteTeardownContext);
  plain->teardown();
  EXPECT_EQ(contextAtTeardown, nullptr);
  teardownTable = nullptr;
}

TEST_F(Script2GlobalsTest, OneGlobalPerContextMadeOnDemand) {
  EXPECT_EQ(player_->globalObject(true), nullptr);  // no context, no global
  SecurityContext* a = context("http://a.example/m.qpv");
  SecurityContext* b = context("http://b.example/m.qpv");
  {
    SecurityContextScope scope(table_.get(), a);
    EXPECT_EQ(player_->globalObject(false), nullptr);
  }
  Script2Object* ga = globalOf(a);
  ASSERT_NE(ga, nullptr);
  EXPECT_EQ(globalOf(a), ga);
  EXPECT_NE(globalOf(b), ga);
}

// A new global holds the native entry points, the numeric constants and
// the first classes, every member hidden from enumeration; "_global" was
// there only while they were made. ASnative and ASconstructor make the
// native function or constructor of a table and index.
TEST_F(Script2GlobalsTest, ANewGlobalHoldsTheNativeEntriesConstantsAndFirstClasses) {
  script2::Script2Runtime& rt = player_->script2();
  SecurityContext* a = context("http://a.example/m.qpv");
  SecurityContextScope scope(table_.get(), a);
  Script2Object* g = player_->globalObject(true);
  ASSERT_NE(g, nullptr);
  auto member = [&](Script2Object* o, const char* name) {
    script2::Script2Member* m = o->findMemberByCString(name);
    return m ? Script2Value::fromWord(m->value.word()) : Script2Value();
  };
  for (const char* name : {"ASnative", "ASconstructor", "Object", "Function", "Date", "System"})
    EXPECT_TRUE(member(g, name).isObject()) << name;
  EXPECT_EQ(g->findMemberByCString("_global"), nullptr);
  EXPECT_TRUE(std::isnan(member(g, "NaN").doubleValue()));
  EXPECT_EQ(member(g, "Infinity").doubleValue(), std::numeric_limits<double>::infinity());
  uint32_t shown = 0;
  for (uint32_t i = 0; i < g->used(); ++i) {
    script2::Script2Member* m = g->memberAt(i);
    if (!m->isEmpty() && !(m->attributes() & script2::kAttrDontEnum)) ++shown;
  }
  EXPECT_EQ(shown, 0u);
  // "Function" is hidden from movies below 6, "Object" is not.
  EXPECT_TRUE(g->findMemberByCString("Function")->attributes() & script2::kAttrHiddenBelow6);
  EXPECT_FALSE(g->findMemberByCString("Object")->attributes() & script2::kAttrHiddenBelow6);
  // Both are functions of the class "Function".
  for (const char* name : {"Object", "Function"}) {
    Script2Value ctor;
    ASSERT_TRUE(script2::getMemberByName(rt, member(g, name).object(), "constructor", &ctor, 0, nullptr)) << name;
    EXPECT_EQ(ctor.object(), member(g, "Function").object()) << name;
  }

  // ASnative (table, index) and ASconstructor (table, index); anything
  // but two arguments, or a table that does not exist, gives nothing.
  Script2Value args[3] = {Script2Value::fromInt(rt, 103), Script2Value::fromInt(rt, 256), Script2Value::fromInt(rt, 1)};
  Script2Value none;
  Script2Value fn = script2::callNativeFunction(rt, member(g, "ASnative").object(), none, args, 2, false);
  ASSERT_TRUE(fn.isObject());
  EXPECT_FALSE(member(fn.object(), "prototype").isObject());
  EXPECT_EQ(script2::callNativeFunction(rt, fn.object(), none, nullptr, 0, false).kind(), script2::kKindString);
  Script2Value ctor = script2::callNativeFunction(rt, member(g, "ASconstructor").object(), none, args, 2, false);
  ASSERT_TRUE(ctor.isObject());
  Script2Value proto = member(ctor.object(), "prototype");
  ASSERT_TRUE(proto.isObject());
  EXPECT_EQ(member(proto.object(), "constructor").object(), ctor.object());
  for (uint32_t count : {0u, 1u, 3u})
    EXPECT_TRUE(script2::callNativeFunction(rt, member(g, "ASnative").object(), none, args, count, false)
                    .isUndefined())
        << count;
  Script2Value missing[2] = {Script2Value::fromInt(rt, 7777), Script2Value::fromInt(rt, 0)};
  EXPECT_TRUE(script2::callNativeFunction(rt, member(g, "ASnative").object(), none, missing, 2, false).isUndefined());
  // System.privateBytes reads the collector's pages in use and cannot be
  // written.
  Script2Object* system = member(g, "System").object();
  ASSERT_NE(system, nullptr);
  Script2Value bytes;
  ASSERT_TRUE(script2::getMemberByName(rt, system, "privateBytes", &bytes, 0, nullptr));
  EXPECT_EQ(bytes.doubleValue(), double(player_->collector()->policy().pagesOwned * 4096));
  EXPECT_GT(bytes.doubleValue(), 0);
  system->setMemberByName("privateBytes", Script2Value::fromInt(rt, 1));
  ASSERT_TRUE(script2::getMemberByName(rt, system, "privateBytes", &bytes, 0, nullptr));
  EXPECT_NE(bytes.doubleValue(), 1);
  // Date() without construction answers the clock as text.
  EXPECT_EQ(script2::callNativeFunction(rt, member(g, "Date").object(), none, nullptr, 0, false).kind(),
            script2::kKindString);
}

// The finished global carries the global marker word (no other object
// does), and each function it holds is named by its member, through a
// collection; a member that is no function gets no name.
TEST_F(Script2GlobalsTest, TheGlobalIsMarkedAndItsFunctionsAreNamedByTheirMembers) {
  script2::Script2Runtime& rt = player_->script2();
  struct Service final : PlayerNetService {
    void serviceFrame() override {}
    void shutdown() override {}
    void defineScript2Classes(script2::Script2Runtime& rt, Script2Object* global) override {
      Script2Value f;
      script2::makeNativeFunction(rt, 101, 9, true, &f);
      global->setMemberByName("NetConnection", f);
    }
  } service;
  player_->setNetService(&service);
  Script2Object* g = globalOf(context("http://a.example/m.qpv"));
  player_->setNetService(nullptr);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->marker(), script2::kGlobalObjectMarker);
  EXPECT_EQ(g->marker(), 0xFFFFFFFEu);
  player_->collector()->collect();
  auto nameOf = [&](const char* member) -> std::string {
    script2::Script2Member* m = g->findMemberByCString(member);
    Script2Object* o = m ? Script2Value::fromWord(script2::unwrapWord(m->value.word())).object() : nullptr;
    if (!o) return "(none)";
    EXPECT_EQ(o->marker(), 0u) << member;
    script2::Script2String* n = o->functionName();
    if (!n) return "";
    char* text = n->toUtf8();
    std::string out = text ? text : "";
    std::free(text);
    return out;
  };
  for (const char* f : {"ASnative", "ASconstructor", "Object", "Function", "Date", "NetConnection", "SharedObject"})
    EXPECT_EQ(nameOf(f), f);
  EXPECT_EQ(nameOf("System"), "");
  // The prototype of a class is no function: it stays unnamed.
  Script2Value proto;
  ASSERT_TRUE(script2::getMemberByName(rt, g, "Date", &proto, 0, nullptr));
  ASSERT_TRUE(script2::getMemberByName(rt, proto.object(), "prototype", &proto, 0, nullptr));
  EXPECT_EQ(proto.object()->functionName(), nullptr);
  EXPECT_EQ(proto.object()->marker(), 0u);
}

// The network layer adds its classes through the player's network service
// while a global is built (once per global, between System and
// SharedObject); without a service the global has none of them.
// SharedObject is a class whose construction leaves the object as it was.
TEST_F(Script2GlobalsTest, TheNetworkServiceAddsItsClassesAndSharedObjectIsAPlainClass) {
  script2::Script2Runtime& rt = player_->script2();
  struct Service final : PlayerNetService {
    std::vector<std::string> seen;
    void serviceFrame() override {}
    void shutdown() override {}
    void defineScript2Classes(script2::Script2Runtime& rt, Script2Object* global) override {
      // What the global holds at this point, in the order of the build.
      seen.push_back(std::string(global->findMemberByCString("System") ? "System" : "-") + "," +
                     (global->findMemberByCString("SharedObject") ? "SharedObject" : "-"));
      global->setMemberByName("NetConnection", Script2Value::newObject(rt));
    }
  } service;
  Script2Object* bare = globalOf(context("http://a.example/m.qpv"));
  ASSERT_NE(bare, nullptr);
  EXPECT_EQ(bare->findMemberByCString("NetConnection"), nullptr);
  player_->setNetService(&service);
  Script2Object* g = globalOf(context("http://b.example/m.qpv"));
  globalOf(context("http://b.example/m.qpv"));  // the same global: not built again
  player_->setNetService(nullptr);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(service.seen, (std::vector<std::string>{"System,-"}));
  script2::Script2Member* nc = g->findMemberByCString("NetConnection");
  ASSERT_NE(nc, nullptr);
  EXPECT_TRUE(nc->attributes() & script2::kAttrDontEnum);

  for (Script2Object* global : {bare, g}) {
    script2::Script2Member* m = global->findMemberByCString("SharedObject");
    ASSERT_NE(m, nullptr);
    EXPECT_TRUE(m->attributes() & script2::kAttrDontEnum);
    Script2Object* so = Script2Value::fromWord(m->value.word()).object();
    ASSERT_NE(so, nullptr);
    Script2Value proto, ctor;
    ASSERT_TRUE(script2::getMemberByName(rt, so, "prototype", &proto, 0, nullptr));
    ASSERT_TRUE(proto.isObject());
    ASSERT_TRUE(script2::getMemberByName(rt, proto.object(), "constructor", &ctor, 0, nullptr));
    EXPECT_EQ(ctor.object(), so);
    Script2Object* made = Script2Object::create(rt);
    held_.push_back(Script2Value::fromObject(rt, made));
    const uint8_t kind = made->kind();
    const uint32_t used = made->used();
    script2::callNativeFunction(rt, so, Script2Value::fromObject(rt, made), nullptr, 0, true);
    EXPECT_EQ(made->kind(), kind);
    EXPECT_EQ(made->used(), used);
  }
}

// Each context keeps its own class registry: a class replaces the one
// before it, null clears, the registry keeps its classes through a
// collection; without a context or a name nothing registers. Object's
// registerClass native reaches it: a function or undefined/null only.
TEST_F(Script2GlobalsTest, ClassRegistryPerContextReplacesClearsAndKeepsItsClasses) {
  script2::Script2Runtime& rt = player_->script2();
  EXPECT_EQ(player_->getClassRegistry(), nullptr);
  EXPECT_FALSE(player_->registerClass("Widget", nullptr));
  SecurityContext* a = context("http://a.example/m.qpv");
  SecurityContext* b = context("http://b.example/m.qpv");
  auto function = [&] {
    Script2Value f;
    script2::makeNativeFunction(rt, 101, 9, true, &f);
    return f.object();
  };
  {
    SecurityContextScope scope(table_.get(), a);
    Script2Object* first = function();
    Script2Value holdFirst = Script2Value::fromObject(rt, first);
    EXPECT_FALSE(player_->registerClass(nullptr, first));
    EXPECT_TRUE(player_->registerClass("Widget", first));
    EXPECT_EQ(player_->registeredClass("Widget"), first);
    ASSERT_NE(first->extras(), nullptr);
    EXPECT_STREQ(first->extras()->registeredName, "Widget");
    Script2Object* second = function();
    EXPECT_TRUE(player_->registerClass("Widget", second));
    holdFirst = Script2Value();
    player_->collector()->collect();
    EXPECT_EQ(player_->registeredClass("Widget"), second);
    EXPECT_TRUE(player_->registerClass("Widget", nullptr));
    EXPECT_EQ(player_->registeredClass("Widget"), nullptr);
    EXPECT_TRUE(player_->registerClass("Widget", nullptr));  // clearing an absent name
    EXPECT_TRUE(player_->registerClass("Kept", second));
  }
  {
    SecurityContextScope scope(table_.get(), b);
    EXPECT_EQ(player_->registeredClass("Kept"), nullptr);
    Script2Value registerFn;
    script2::makeNativeFunction(rt, 101, 8, false, &registerFn);
    ASSERT_TRUE(registerFn.isObject());
    // Called on "Object", as Object.registerClass is.
    script2::Script2Member* objectClass = player_->globalObject(true)->findMemberByCString("Object");
    ASSERT_NE(objectClass, nullptr);
    Script2Value none = Script2Value::fromWord(objectClass->value.word());
    auto call = [&](Script2Value cls) {
      Script2Value args[2] = {Script2Value::fromCString(rt, "Gadget", 10), cls};
      return script2::toBoolean(rt, script2::callNativeFunction(rt, registerFn.object(), none, args, 2, false));
    };
    Script2Object* cls = function();
    Script2Value holdCls = Script2Value::fromObject(rt, cls);
    EXPECT_TRUE(call(holdCls));
    EXPECT_EQ(player_->registeredClass("Gadget"), cls);
    EXPECT_FALSE(call(Script2Value::fromInt(rt, 5)));
    EXPECT_FALSE(call(Script2Value::newObject(rt)));  // an object that is not a function
    EXPECT_EQ(player_->registeredClass("Gadget"), cls);
    EXPECT_TRUE(call(Script2Value::null()));
    EXPECT_EQ(player_->registeredClass("Gadget"), nullptr);
  }
  SecurityContextScope scope(table_.get(), a);
  EXPECT_NE(player_->registeredClass("Kept"), nullptr);
}

// An attached debugger hears of each new global once, filled; a global made
// before it was attached is not reported.
TEST_F(Script2GlobalsTest, AnAttachedDebuggerHearsOfTheNewGlobal) {
  struct Outlet final : PlayerDebuggerOutlet {
    std::vector<Script2Object*>* created;
    explicit Outlet(std::vector<Script2Object*>* c) : created(c) {}
    void moviePassword(const std::string&) override {}
    bool frameService() override { return false; }
    void frameProcessed() override {}
    void trace(const std::string&) override {}
    void shutdown() override {}
    void script2ObjectCreated(Script2Object* o) override {
      // Filled when it is reported.
      if (o->findMemberByCString("System")) created->push_back(o);
    }
  };
  std::vector<Script2Object*> created;
  Script2Object* quiet = globalOf(context("http://a.example/m.qpv"));
  player_->setDebugger(std::make_unique<Outlet>(&created));
  Script2Object* heard = globalOf(context("http://b.example/m.qpv"));
  globalOf(context("http://b.example/m.qpv"));
  player_->setDebugger(nullptr);
  ASSERT_NE(quiet, nullptr);
  EXPECT_EQ(created, std::vector<Script2Object*>{heard});
}

TEST_F(Script2GlobalsTest, BroadcastsReachEveryContextsListenersInTurn) {
  script2::Script2Runtime& rt = player_->script2();
  SecurityContext* a = context("http://a.example/m.qpv");
  SecurityContext* b = context("http://b.example/m.qpv");
  SecurityContext* c = context("http://c.example/m.qpv");
  globalOf(a)->setMemberByName("Mouse", Script2Value::fromObject(rt, listener(1)));
  globalOf(b);  // no Mouse here: skipped
  globalOf(c)->setMemberByName("Mouse", Script2Value::fromObject(rt, listener(2)));
  EXPECT_TRUE(player_->broadcastToGlobalObject("Mouse", "onMouseDown", nullptr, 0, false, true));
  EXPECT_EQ(heard_, (std::vector<std::string>{"1:onMouseDown", "2:onMouseDown"}));

  // Only peer 1 answers true: without it nobody handled the event.
  heard_.clear();
  Script2Object* nested = Script2Object::create(rt);
  held_.push_back(Script2Value::fromObject(rt, nested));
  nested->setMemberByName("Stage", Script2Value::fromObject(rt, listener(3)));
  globalOf(b)->setMemberByName("ui", Script2Value::fromObject(rt, nested));
  EXPECT_FALSE(player_->broadcastToGlobalObject("ui.Stage", "onResize", nullptr, 0, false, true));
  EXPECT_EQ(heard_, (std::vector<std::string>{"3:onResize"}));
  EXPECT_FALSE(player_->broadcastToGlobalObject("ui.Nothing", "onResize", nullptr, 0, false, true));
  EXPECT_FALSE(player_->broadcastToGlobalObject("Key", "onKeyDown", nullptr, 0, true, true));
  EXPECT_EQ(rt.argumentStack().length(), 0u);
}

}  // namespace
}  // namespace tq

namespace tq {
namespace {

// A global object's System.capabilities: the defaults are replaced by one
// query of the player's record at the set-up (accessibility false, the
// record's server string, the platform's members, its values encoded in
// the string and kept as they are in the members); the query answers
// nothing for a receiver that is no object.
TEST_F(Script2GlobalsTest, CapabilitiesAreFilledFromThePlayersRecord) {
  script2::Script2Runtime& rt = player_->script2();
  player_->setPlatformCapabilities([] {
    PlatformCapabilities p;
    p.serverPart = "&M=Acme%26Co&L=en%3Dx";
    p.screenDpi = 163;
    p.members.emplace_back("manufacturer", CapabilityValue::of(std::string("Acme&Co")));
    p.members.emplace_back("languages", CapabilityValue::list({CapabilityValue::of(std::string("en=x"))}));
    return p;
  });
  Script2Object* global = globalOf(context("app:/caps.qpv"));
  ASSERT_NE(global, nullptr);
  auto member = [&](Script2Object* o, const char* name) {
    script2::Script2Member* m = o ? o->findMemberByCString(name) : nullptr;
    return m ? Script2Value::fromWord(m->value.word()) : Script2Value();
  };
  auto text = [&](const Script2Value& v) {
    char* t = v.copyStringText();
    std::string out = t ? t : "";
    std::free(t);
    return out;
  };
  Script2Object* caps = member(member(global, "System").object(), "capabilities").object();
  ASSERT_NE(caps, nullptr);
  EXPECT_EQ(member(caps, "hasAccessibility").word(), Script2Value::fromBoolean(false).word());
  EXPECT_EQ(member(caps, "hasTLS").word(), Script2Value::fromBoolean(true).word());
  EXPECT_EQ(script2::script2ToInt32(rt, member(caps, "screenDPI")), 163);
  EXPECT_EQ(script2::script2ToInt32(rt, member(caps, "screenResolutionX")), 800);  // a default the platform left
  EXPECT_TRUE(member(caps, "Query").isUndefined());  // removed after the set-up's query
  EXPECT_EQ(text(member(caps, "serverString")), player_->serverString());
  EXPECT_NE(player_->serverString().find("&ACC=f&"), std::string::npos);
  EXPECT_NE(player_->serverString().find("&M=Acme%26Co&L=en%3Dx&PT=Desktop&"), std::string::npos);
  EXPECT_EQ(text(member(caps, "manufacturer")), "Acme&Co");
  EXPECT_EQ(text(member(member(caps, "languages").object(), "0")), "en=x");

  // The query again, with surplus arguments, then on a number.
  caps->setMemberByName("hasAccessibility", Script2Value::fromBoolean(true));
  Script2Value query;
  script2::makeNativeFunction(rt, 11, 0, false, &query);
  ASSERT_NE(query.object(), nullptr);
  Script2Value extra[2] = {Script2Value::fromInt(rt, 1), Script2Value::fromInt(rt, 2)};
  EXPECT_TRUE(script2::callNativeFunction(rt, query.object(), Script2Value::fromObject(rt, caps), extra, 2, false)
                  .isUndefined());
  EXPECT_EQ(member(caps, "hasAccessibility").word(), Script2Value::fromBoolean(false).word());
  EXPECT_TRUE(
      script2::callNativeFunction(rt, query.object(), Script2Value::fromInt(rt, 4), nullptr, 0, false).isUndefined());
  Script2Value second;
  script2::makeNativeFunction(rt, 11, 1, false, &second);
  EXPECT_EQ(script2::script2ToInt32(rt, script2::callNativeFunction(rt, second.object(), Script2Value(), nullptr, 0,
                                                                     false)),
            0);
  player_->setPlatformCapabilities(nullptr);
}

}  // namespace
}  // namespace tq

namespace tq {
namespace {

// Class names: the kind table, "Function" for a callable object even when
// a package path holds it, a constructor's dotted holder path from the
// global object, "Object" otherwise; cycles in the global tree end.
TEST_F(Script2GlobalsTest, ClassNamesByKindFunctionAndConstructorPath) {
  script2::Script2Runtime& rt = player_->script2();
  struct KindCase {
    uint8_t kind;
    const char* name;
  } kinds[] = {{1, "XMLSocket"}, {2, "TextField"}, {7, "Array"},   {21, "Object"}, {27, "BitmapData"},
               {39, "Object"},   {40, "XMLSocket"}, {41, "NetGroup"}, {44, "Object"}, {46, "LocalConnection"},
               {47, "Object"},   {200, "Object"}};
  for (const KindCase& k : kinds) {
    Script2Object* o = Script2Object::create(rt, 4, k.kind);
    held_.push_back(Script2Value::fromObject(rt, o));
    EXPECT_EQ(player_->script2ClassName(o), k.name) << int(k.kind);
  }
  SecurityContextScope scope(table_.get(), context("app:/names.qpv"));
  Script2Object* global = player_->globalObject(true);
  ASSERT_NE(global, nullptr);
  // _global.com.acme.Widget, with a cycle back to com.
  Script2Value com = Script2Value::newObject(rt), acme = Script2Value::newObject(rt);
  Script2Object* widget = Script2Object::create(rt);
  Script2Value holdWidget = Script2Value::fromObject(rt, widget);
  widget->setNativeDispatcher(&recordBroadcast);
  global->setMemberByName("com", com);
  com.object()->setMemberByName("acme", acme);
  acme.object()->setMemberByName("Widget", holdWidget);
  acme.object()->setMemberByName("back", com);
  Script2Value instance = Script2Value::newObject(rt);
  instance.object()->setMemberByName("constructor", holdWidget);
  EXPECT_EQ(player_->script2ClassName(instance.object()), "com.acme.Widget");
  EXPECT_EQ(player_->script2ClassName(widget), "Function");
  Script2Value stray = Script2Value::newObject(rt);
  stray.object()->setMemberByName("constructor", Script2Value::newObject(rt));
  EXPECT_EQ(player_->script2ClassName(stray.object()), "Object");
  EXPECT_EQ(player_->script2ClassName(nullptr), "Object");
  // A wide and deep global tree: the search stays bounded and the name a
  // deep holder would give is not found past the bounds.
  Script2Value chain = Script2Value::newObject(rt);
  global->setMemberByName("deep", chain);
  Script2Object* last = chain.object();
  for (int i = 0; i < 40; ++i) {
    Script2Value next = Script2Value::newObject(rt);
    last->setMemberByName("n", next);
    last = next.object();
  }
  Script2Object* hidden = Script2Object::create(rt);
  Script2Value holdHidden = Script2Value::fromObject(rt, hidden);
  last->setMemberByName("Deep", holdHidden);
  for (int i = 0; i < 10000; ++i)
    global->setMemberByName(("w" + std::to_string(i)).c_str(), Script2Value::newObject(rt));
  Script2Value deepInstance = Script2Value::newObject(rt);
  deepInstance.object()->setMemberByName("constructor", holdHidden);
  EXPECT_EQ(player_->script2ClassName(deepInstance.object()), "Object");
  EXPECT_EQ(player_->script2ClassName(instance.object()), "com.acme.Widget");
}

}  // namespace
}  // namespace tq
