// The script-2 clip loader and mouse cursor through the native class
// table: the loader object, the targets a load or an unload is queued for,
// the loads refused before anything is queued, the progress object, and
// the cursor's answers.
#include "player/script2/clip_loader_natives.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <initializer_list>
#include <string>

#include "netbase/security/context_table.h"
#include "player/core/player/url_requests.h"
#include "player/script2/clip_tree_fixture.h"
#include "script2/natives/natives.h"

namespace tq {
namespace {

using script2::Script2Object;
using script2::Script2Value;

std::string g_heard;

void hearBroadcast(script2::NativeCallRecord* c) {
  for (int i = 0; i < c->argc; ++i) {
    char* t = script2::toCString(*c->rt, c->arg(i));
    g_heard += std::string(i ? "," : "") + (t ? t : "");
    std::free(t);
  }
  g_heard += ";";
}

class ClipLoaderNativesTest : public testing::ContextClipTreeTest {
 protected:
  void begin(int version) {
    start(version);
    g_heard.clear();
  }
  Script2Value call(uint32_t cls, uint32_t method, const Script2Value& self, std::initializer_list<Script2Value> args,
                    bool construct = false) {
    Script2Value result;
    in([&] {
      Script2Value a[3];
      int count = 0;
      for (const Script2Value& v : args)
        if (count < 3) a[count++] = v;
      Script2Value fn;
      script2::makeNativeFunction(rt(), cls, method, construct, &fn);
      result = script2::callNativeFunction(rt(), fn.object(), self, a, count, construct);
    });
    return result;
  }
  // A constructed loader whose broadcasts are recorded in g_heard.
  Script2Value loader() {
    Script2Value o = Script2Value::fromObject(rt(), keep(Script2Object::create(rt())));
    call(kScript2ClipLoaderClass, 0, o, {}, true);
    o.object()->setMemberByName("broadcastMessage", Script2Value::fromObject(rt(), nativeFunction(&hearBroadcast)));
    return o;
  }
  Script2Value s(const char* t) { return Script2Value::fromCString(rt(), t, 8); }
  Script2Value n(double v) { return Script2Value::fromNumber(rt(), v); }
  std::string show(const Script2Value& v) {
    if (v.isUndefined()) return "undefined";
    char* t = script2::toCString(rt(), v);
    std::string out = t ? t : "";
    std::free(t);
    return out;
  }
  const PlayerUrlRequest* last() { return player_->urlRequests().last(); }
  size_t queued() { return player_->urlRequests().size(); }
  void checkConstructor(int version);
};

// The loader object at a movie version: "checkPolicyFile" comes from 9.
void ClipLoaderNativesTest::checkConstructor(int version) {
  begin(version);
  const Script2Value o = loader();
  EXPECT_EQ(o.object()->kind(), kScript2ClipLoaderKind);
  Script2Value listeners, first, policy;
  ASSERT_TRUE(script2::getMemberByName(rt(), o.object(), "_listeners", &listeners, 0, nullptr));
  ASSERT_TRUE(listeners.object());
  ASSERT_TRUE(script2::getMemberByName(rt(), listeners.object(), "0", &first, 0, nullptr));
  EXPECT_EQ(first.object(), o.object());
  const bool hasPolicy = script2::getMemberByName(rt(), o.object(), "checkPolicyFile", &policy, 0, nullptr);
  EXPECT_EQ(hasPolicy, version > 8);
  if (hasPolicy) {
    EXPECT_EQ(show(policy), "false");
  }
  // A receiver that is no plain object is left alone; the methods need a
  // loader.
  Script2Value array = Script2Value::newArray(rt());
  call(kScript2ClipLoaderClass, 0, array, {}, true);
  EXPECT_NE(array.object()->kind(), kScript2ClipLoaderKind);
  Script2Value plain = Script2Value::fromObject(rt(), keep(Script2Object::create(rt())));
  EXPECT_TRUE(call(kScript2ClipLoaderClass, 100, plain, {s("m.qpv"), n(5)}).isUndefined());
  EXPECT_EQ(queued(), 0u);
}

TEST_F(ClipLoaderNativesTest, TheConstructorMakesALoaderThatListensToItself) { checkConstructor(8); }
TEST_F(ClipLoaderNativesTest, FromVersion9TheLoaderAsksForNoPolicyFile) { checkConstructor(9); }

TEST_F(ClipLoaderNativesTest, LoadsQueueTheirTargetOrAreRefusedBeforeQueueing) {
  begin(8);
  struct Case {
    const char* name;
    Script2Value url, target;
    const char* answer;
    const char* queuedTarget;  // null: nothing queued
    bool heardError;
  };
  const Script2Value clipRef = Script2Value::fromObject(rt(), player_->scriptObjectOf(timeline()));
  const std::string longUrl = "app:/" + std::string(UrlRequestList::kMaxUrlLength, 'x');
  const Case cases[] = {
      {"level number", s("m.qpv"), n(5), "true", "_level5", false},
      {"level text", s("m.qpv"), s("_level2"), "true", "_level2", false},
      {"clip path", s("m.qpv"), s("a"), "true", "/a", false},
      {"clip reference", s("m.qpv"), clipRef, "true", "/a", false},
      {"boolean target", s("m.qpv"), Script2Value::fromBoolean(true), "false", nullptr, true},
      {"missing clip", s("m.qpv"), s("nowhere"), "false", nullptr, true},
      {"link", s("asfunction:f,1"), n(5), "false", nullptr, false},
      {"link in capitals after spaces", s("  ASFunction:f"), n(5), "false", nullptr, false},
      {"url no string", n(3), n(5), "false", nullptr, false},
      {"url past the queue's limit", s(longUrl.c_str()), n(5), "false", nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_heard.clear();
    const size_t before = queued();
    const Script2Value o = loader();
    EXPECT_EQ(show(call(kScript2ClipLoaderClass, 100, o, {c.url, c.target})), c.answer);
    if (c.queuedTarget) {
      ASSERT_EQ(queued(), before + 1);
      EXPECT_EQ(last()->target, c.queuedTarget);
      EXPECT_TRUE(last()->hasTarget);
      EXPECT_NE(last()->loader, nullptr);
      // Clip paths keep the clip flag; levels are level loads.
      EXPECT_EQ((last()->flags & 0x40) != 0, c.queuedTarget[0] == '/');
    } else {
      EXPECT_EQ(queued(), before);
    }
    EXPECT_EQ(g_heard, c.heardError ? "onLoadError,undefined,IllegalRequest,0;" : "");
  }
  // One argument: nothing at all.
  EXPECT_TRUE(call(kScript2ClipLoaderClass, 100, loader(), {s("m.qpv")}).isUndefined());
}

TEST_F(ClipLoaderNativesTest, UnloadQueuesAnEmptyUrlForItsTarget) {
  begin(8);
  const Script2Value o = loader();
  EXPECT_EQ(show(call(kScript2ClipLoaderClass, 102, o, {n(3)})), "true");
  ASSERT_EQ(queued(), 1u);
  EXPECT_EQ(last()->target, "_level3");
  EXPECT_TRUE(last()->url.empty());
  EXPECT_EQ(show(call(kScript2ClipLoaderClass, 102, o, {s("a")})), "true");
  EXPECT_EQ(last()->target, "/a");
  for (const Script2Value& bad : {Script2Value::fromBoolean(true), s("nowhere"), Script2Value::null()})
    EXPECT_EQ(show(call(kScript2ClipLoaderClass, 102, o, {bad})), "false");
  EXPECT_EQ(queued(), 2u);
  EXPECT_TRUE(call(kScript2ClipLoaderClass, 102, o, {}).isUndefined());
}

TEST_F(ClipLoaderNativesTest, ProgressReportsTheTargetsMovieBytes) {
  begin(8);
  const Script2Value o = loader();
  auto member = [&](const Script2Value& p, const char* name) {
    Script2Value v;
    if (!p.object() || !script2::getMemberByName(rt(), p.object(), name, &v, 0, nullptr)) return std::string("none");
    return show(v);
  };
  const std::string size = std::to_string(bytes_.size());
  for (const Script2Value& target : {n(0), s("_level0"), s("a")}) {
    const Script2Value p = call(kScript2ClipLoaderClass, 101, o, {target});
    EXPECT_EQ(member(p, "bytesLoaded"), size);
    EXPECT_EQ(member(p, "bytesTotal"), size);
  }
  // A level nobody loaded: an empty object; another kind: undefined.
  const Script2Value empty = call(kScript2ClipLoaderClass, 101, o, {n(5)});
  ASSERT_NE(empty.object(), nullptr);
  EXPECT_EQ(member(empty, "bytesLoaded"), "none");
  EXPECT_TRUE(call(kScript2ClipLoaderClass, 101, o, {Script2Value::fromBoolean(true)}).isUndefined());
}

TEST_F(ClipLoaderNativesTest, TheCursorAnswersWhetherItWasVisible) {
  begin(8);
  const Script2Value none;
  EXPECT_EQ(show(call(kScript2MouseClass, 1, none, {})), "1");  // hide
  EXPECT_TRUE(player_->cursorHidden());
  EXPECT_EQ(show(call(kScript2MouseClass, 0, none, {})), "0");  // show right after hide
  EXPECT_EQ(show(call(kScript2MouseClass, 0, none, {})), "1");
  EXPECT_TRUE(call(kScript2MouseClass, 2, none, {}).isUndefined());
  // While the platform defers cursor changes a hide is only recorded.
  player_->setCursorChangesDeferred(true);
  EXPECT_EQ(show(call(kScript2MouseClass, 1, none, {})), "1");
  EXPECT_FALSE(player_->cursorHidden());
  EXPECT_TRUE(player_->cursorRequestPending());
}

// Code of another domain may load into a clip but not replace a level:
// the loader hears the refusal and nothing is queued.
TEST_F(ClipLoaderNativesTest, ALevelOutOfTheCallersReachIsRefused) {
  useContext();
  begin(9);
  ASSERT_NE(player_->rootSecurityContext(), nullptr);
  SecurityContext* other =
      table_->getContextForUrl(ParsedUrl("http://other.example/o.qpv", nullptr, false), 9, false, 1);
  const Script2Value o = loader();
  std::string level, path;
  in([&] {
    table_->setCurrentContexts(other, other);
    Script2Value fn;
    script2::makeNativeFunction(rt(), kScript2ClipLoaderClass, 100, false, &fn);
    Script2Value a[2] = {s("m.qpv"), n(5)};
    level = show(script2::callNativeFunction(rt(), fn.object(), o, a, 2, false));
    a[1] = s("_level0");
    level += "," + show(script2::callNativeFunction(rt(), fn.object(), o, a, 2, false));
    a[1] = s("a");
    path = show(script2::callNativeFunction(rt(), fn.object(), o, a, 2, false));
    table_->setCurrentContexts(nullptr, nullptr);
  });
  EXPECT_EQ(level, "false,false");
  EXPECT_EQ(g_heard, "onLoadError,undefined,IllegalRequest,0;onLoadError,undefined,IllegalRequest,0;");
  EXPECT_EQ(path, "true");
  ASSERT_EQ(queued(), 1u);
  EXPECT_EQ(last()->target, "/a");
  EXPECT_EQ(last()->context.get(), other);
}

// With "checkPolicyFile" true the target's policy files decide first: a
// file of the caller's own server is queued at once; another server's
// load waits for that server's policy file (nothing queued or heard yet,
// and the player closes with the check still waiting), though the call
// answers true. With it false the same load is queued for the request
// list's own checks.
TEST_F(ClipLoaderNativesTest, APolicyFileCheckComesBeforeTheQueue) {
  useContext();
  begin(9);
  SecurityContext* remote =
      table_->getContextForUrl(ParsedUrl("http://a.example/m.qpv", nullptr, false), 9, false, 1);
  const Script2Value o = loader();
  std::string answers;
  auto load = [&](const char* url, bool check) {
    in([&] {
      table_->setCurrentContexts(remote, remote);
      o.object()->setMemberByName("checkPolicyFile", Script2Value::fromBoolean(check));
      Script2Value fn;
      script2::makeNativeFunction(rt(), kScript2ClipLoaderClass, 100, false, &fn);
      Script2Value a[2] = {s(url), s("a")};
      answers += show(script2::callNativeFunction(rt(), fn.object(), o, a, 2, false)) + ";";
      table_->setCurrentContexts(nullptr, nullptr);
    });
  };
  load("http://a.example/n.qpv", true);
  EXPECT_EQ(queued(), 1u);
  EXPECT_EQ(g_heard, "");
  load("http://other.example/n.qpv", true);
  EXPECT_EQ(queued(), 1u);
  EXPECT_EQ(g_heard, "");
  load("http://other.example/n.qpv", false);
  EXPECT_EQ(queued(), 2u);
  EXPECT_EQ(last()->url, "http://other.example/n.qpv");
  EXPECT_EQ(answers, "true;true;true;");
}

}  // namespace
}  // namespace tq
