// The player's input reaches the script-2 "Mouse" and "Key" listener
// objects of every security context's _global; a context whose _global has
// no such object is skipped.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "player/script2/clip_tree_fixture.h"
#include "surface/window/glint_key.h"
#include "surface/window/player_window_host.h"
#include "script2/objects/native_call.h"
#include "script2/objects/object.h"

namespace tq {
namespace {

using script2::NativeCallRecord;
using script2::Script2Object;
using script2::Script2Value;

std::vector<std::string>* inputHeard = nullptr;

// A listener's broadcastMessage(event): "<peer>.<event>".
void recordInputBroadcast(NativeCallRecord* r) {
  char* t = script2::toCString(*r->rt, r->arg(0));
  if (inputHeard) inputHeard->push_back(std::to_string(r->method) + "." + (t ? t : ""));
  std::free(t);
}

class GlobalBroadcastsTest : public testing::ContextClipTreeTest {
 protected:
  void TearDown() override {
    inputHeard = nullptr;
    testing::ContextClipTreeTest::TearDown();
  }
  // A listener object named `name` in the _global of `context`, inputHeard as
  // peer `peer`.
  void listen(SecurityContext* context, const char* name, uintptr_t peer) {
    in([&] {
      SecurityContextScope scope(table_.get(), context);
      Script2Object* listener = keep(Script2Object::create(rt()));
      listener->setMemberByName("broadcastMessage",
                                Script2Value::fromObject(rt(), nativeFunction(&recordInputBroadcast, peer)));
      player_->globalObject(true)->setMemberByName(name, Script2Value::fromObject(rt(), listener));
    });
  }
  std::vector<std::string> take() {
    std::vector<std::string> s;
    s.swap(heard_);
    return s;
  }
  PlayerWindowHost* host() { return player_->windowHost(); }
  std::vector<std::string> heard_;
};

TEST_F(GlobalBroadcastsTest, PointerAndKeysReachTheListenersOfEveryContext) {
  start();
  if (HasFatalFailure()) return;
  useContext();
  inputHeard = &heard_;
  SecurityContext* other = table_->getContextForUrl(ParsedUrl("app:/other.qpv", nullptr, false), 8, false, 1);
  listen(context_, "Mouse", 1);
  listen(context_, "Key", 2);
  listen(other, "Key", 3);  // no "Mouse" here
  using V = std::vector<std::string>;
  in([&] { host()->mouseMove(5, 5, true, false); });
  EXPECT_EQ(take(), (V{"1.onMouseMove"}));
  in([&] { host()->mouseDown(5, 5, 1); });
  EXPECT_EQ(take(), (V{"1.onMouseDown"}));
  in([&] { host()->mouseUp(5, 5, 1); });
  EXPECT_EQ(take(), (V{"1.onMouseUp"}));
  GlintKey key;
  key.code = 'a';
  in([&] { host()->keyDown(key, nullptr); });
  EXPECT_EQ(take(), (V{"2.onKeyDown", "3.onKeyDown"}));
  in([&] { host()->keyUp(key); });
  EXPECT_EQ(take(), (V{"2.onKeyUp", "3.onKeyUp"}));
  // A paused player hears nothing.
  player_->pause();
  in([&] { host()->mouseDown(5, 5, 1); });
  in([&] { host()->keyDown(key, nullptr); });
  EXPECT_TRUE(take().empty());
  player_->resume();
}

}  // namespace
}  // namespace tq
