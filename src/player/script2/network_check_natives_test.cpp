// The script-2 network access question through the native class table:
// the answer is broadcast to the receiver with the URL as passed, and the
// calls that cannot ask do nothing.
#include "player/script2/network_check_natives.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "netbase/url/parsed_url.h"
#include "player/script2/clip_tree_fixture.h"
#include "script2/core/coerce.h"
#include "script2/natives/natives.h"

namespace tq {
namespace {

using script2::Script2Object;
using script2::Script2Value;

std::vector<std::string> gHeard;

// The receiver's broadcastMessage: "event url".
void recordBroadcast(script2::NativeCallRecord* r) {
  std::string line;
  for (int i = 0; i < r->argc; ++i) {
    char* t = script2::toCString(*r->rt, r->args[i]);
    line += (i ? " " : "") + std::string(t ? t : "");
    std::free(t);
  }
  gHeard.push_back(line);
}

class NetworkCheckNativesTest : public testing::ContextClipTreeTest {
 protected:
  void SetUp() override {
    ContextClipTreeTest::SetUp();
    gHeard.clear();
    start(8);
    if (HasFatalFailure()) return;
    useContext();
  }
  // A listening object made under `context` (null: made with none).
  Script2Object* receiver(SecurityContext* context) {
    Script2Object* o = nullptr;
    in([&] {
      std::unique_ptr<SecurityContextScope> scope;
      if (context) scope = std::make_unique<SecurityContextScope>(table_.get(), context);
      o = keep(context ? script2::createObject(rt(), 4) : Script2Object::create(rt()));
      o->setMemberByName("broadcastMessage", Script2Value::fromObject(rt(), nativeFunction(&recordBroadcast)));
    });
    return o;
  }
  void ask(Script2Object* o, const Script2Value& arg, uint32_t method = 0) {
    in([&] {
      Script2Value fn;
      script2::makeNativeFunction(rt(), kScript2NetworkCheckClass, method, false, &fn);
      Script2Value a[1] = {arg};
      const Script2Value result =
          script2::callNativeFunction(rt(), fn.object(), Script2Value::fromObject(rt(), o), a, 1, false);
      EXPECT_TRUE(result.isUndefined());
    });
  }
  Script2Value s(const char* t) { return Script2Value::fromCString(rt(), t, 8); }
};

TEST_F(NetworkCheckNativesTest, TheVerdictIsBroadcastWithTheUrlAsPassed) {
  // Application content may reach its own files.
  Script2Object* app = receiver(context_);
  ask(app, s("app:/data/Levels.txt"));
  ASSERT_EQ(gHeard.size(), 1u);
  EXPECT_EQ(gHeard[0], "onResolveSuccess app:/data/Levels.txt");
  // Remote content asking for another server waits for that server's
  // policy file: no answer at once, and the receiver going meanwhile
  // leaves nothing behind when the player closes.
  SecurityContext* remote = nullptr;
  in([&] { remote = table_->getContextForUrl(ParsedUrl("http://a.example/m.qpv", nullptr, false), 8, false, 1); });
  ASSERT_NE(remote, nullptr);
  Script2Object* web = receiver(remote);
  ask(web, s("http://b.example/x.txt"));
  EXPECT_EQ(gHeard.size(), 1u);
  held_.clear();
  player_->collector()->collect();
}

TEST_F(NetworkCheckNativesTest, CallsThatCannotAskDoNothing) {
  Script2Object* app = receiver(context_);
  ask(app, Script2Value::fromNumber(rt(), 5));  // not a string
  ask(app, s("app:/a.txt"), 1);                  // no such method
  ask(receiver(nullptr), s("app:/a.txt"));       // no security context
  in([&] {
    Script2Value fn;
    script2::makeNativeFunction(rt(), kScript2NetworkCheckClass, 0, false, &fn);
    script2::callNativeFunction(rt(), fn.object(), Script2Value::fromObject(rt(), app), nullptr, 0, false);
    Script2Value a[1] = {s("app:/a.txt")};
    script2::callNativeFunction(rt(), fn.object(), Script2Value::fromNumber(rt(), 1), a, 1, false);
  });
  EXPECT_TRUE(gHeard.empty()) << gHeard.front();
}

}  // namespace
}  // namespace tq
