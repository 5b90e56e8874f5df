// The container calls: helpers sent once, evaluations and requests behind
// their access check, the callback table's replacement and refusal rules,
// script-2 callbacks answering the container, and the clean-up.
#include "player/core/player/external_calls.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "netbase/security/access.h"
#include "netbase/security/context_table.h"
#include "netbase/url/parsed_url.h"
#include "player/core/player/page_access.h"
#include "player/core/player/player_test_support.h"
#include "player/core/security/player_contexts.h"
#include "script2/objects/native_call.h"
#include "script2/objects/object.h"

namespace tq {
namespace {

using script2::NativeCallRecord;
using script2::Script2Object;
using script2::Script2Value;

// A container that records what reaches it.
class RecordingContainer final : public testing::StubContainer {
 public:
  // The parameter is a reference to the fixture's pointer itself, so the container follows
  // whichever player that pointer names when a call comes in, although it is built with the
  // fixture, before SetUp runs.
  explicit RecordingContainer(CorePlayer*& player) : player_(player) {}
  std::optional<std::string> containerEvaluate(const char* e) override {
    evaluations.push_back(e);
    // Sampled inside the call because the flag is expected to be down again once the player's
    // method has returned; a test can see it raised only from here.
    duringEvaluation = player_->externalCallInProgress();
    // Giving no result lets the helper test show that an evaluation without an answer still counts
    // as sent.
    return std::nullopt;
  }
  std::optional<std::string> containerRequest(const char* r) override {
    requests.push_back(r);
    return std::string("<string>answer</string>");
  }
  void registerContainerCallback(const char* name) override { names.push_back(name); }
  // Kept in order of arrival, so a name registered twice appears twice.
  std::vector<std::string> evaluations, requests, names;
  bool duringEvaluation = false;

 private:
  CorePlayer*& player_;
};

// Takes the access check out of the picture: a call that still yields nullopt under it was stopped
// by something else, such as empty text or a missing container.
class AllowAll final : public ExternalCallAccessCheck {
 public:
  bool allows(CorePlayer&, SecurityContext*) override { return true; }
};

class ExternalCallsTest : public testing::PlayerTest {
 protected:
  void SetUp() override {
    testing::PlayerTest::SetUp();
    // Entered before the context table is made and left after it is gone, so the table's whole
    // life and the test body's collector allocations fall inside the scope.
    scope_ = std::make_unique<CollectorEnterScope>(player_->collector());
    table_ = std::make_unique<SecurityContextTable>(player_->collector(), &config_);
    // The player gets a plain pointer while the fixture keeps ownership, which is why TearDown
    // must take it back before the table is freed.
    player_->setSecurityContexts(table_.get(), &config_);
    platform_->container = &container_;
  }
  void TearDown() override {
    // The order matters. The container is detached first, so nothing released afterwards can reach
    // it; the callbacks go while the contexts they were made with still have their table; the
    // player then drops its pointer to the table, and only after that is the table freed.
    platform_->container = nullptr;
    player_->externalCalls().releaseAll();
    player_->setSecurityContexts(nullptr, nullptr);
    table_.reset();
    scope_.reset();
    testing::PlayerTest::TearDown();
  }
  SecurityContext* context(const char* url) {
    return table_->getContextForUrl(ParsedUrl(url, nullptr, false), 9, false, 1);
  }
  // Both script objects are null here, so these callbacks serve the table's rules and are not
  // meant to be invoked. The timeline is an untyped address used for matching.
  Script2ExternalCallback* callback(const char* name, SecurityContext* c, const void* timeline = nullptr) {
    return new (player_->collector()) Script2ExternalCallback(player_, name, c, nullptr, nullptr, timeline);
  }
  RuntimeSecurityConfiguration config_{"app-runtime:/tq", ""};
  std::unique_ptr<CollectorEnterScope> scope_;
  std::unique_ptr<SecurityContextTable> table_;
  RecordingContainer container_{player_};
};

TEST_F(ExternalCallsTest, HelpersGoOnceAndEvaluationsPassTheirCheck) {
  SecurityContext* app = context("app:/m.qpv");
  ScriptAccessCheck strict;
  player_->installExternalCallHelpers(app, strict);
  player_->installExternalCallHelpers(app, strict);  // the first gave nothing: still once
  // An ASSERT, since the lines below index the first element.
  ASSERT_EQ(container_.evaluations.size(), 1u);
  EXPECT_EQ(container_.evaluations[0], kExternalCallHelperScript);
  EXPECT_TRUE(container_.duringEvaluation);
  EXPECT_FALSE(player_->externalCallInProgress());
  for (const char* fn : {"__glint__arrayToXML", "__glint__argumentsToXML", "__glint__objectToXML",
                         "__glint__escapeXML", "__glint__toXML", "&apos;", "<undefined/>"})
    EXPECT_NE(container_.evaluations[0].find(fn), std::string::npos) << fn;

  // A remote movie with no hosting page may script; with the mode "never"
  // nothing reaches the container.
  SecurityContext* remote = context("http://a.example/m.qpv");
  // The container's string comes back as it was sent, with its XML markup still around it.
  EXPECT_EQ(player_->callContainer(remote, "<invoke/>", strict), std::optional<std::string>("<string>answer</string>"));
  player_->setScriptAccessMode(kScriptAccessNever);
  EXPECT_EQ(player_->callContainer(remote, "<invoke/>", strict), std::nullopt);
  EXPECT_EQ(player_->evaluateInContainer(remote, "1+1", strict), std::nullopt);
  // Still the one request made before the mode changed, and the one evaluation is the helper
  // script: both refused calls stopped inside the player.
  EXPECT_EQ(container_.requests.size(), 1u);
  EXPECT_EQ(container_.evaluations.size(), 1u);
  AllowAll all;
  EXPECT_EQ(player_->evaluateInContainer(remote, "", all), std::nullopt);  // empty text: nothing sent
  EXPECT_EQ(container_.evaluations.size(), 1u);

  // This platform has no container at all.
  platform_->container = nullptr;
  EXPECT_EQ(player_->evaluateInContainer(remote, "1+1", all), std::nullopt);
  EXPECT_EQ(player_->callContainer(remote, "<invoke/>", all), std::nullopt);
  EXPECT_FALSE(player_->isContainerAvailable());
  EXPECT_EQ(player_->containerObjectId(), std::nullopt);
}

TEST_F(ExternalCallsTest, ANewerCallbackReplacesOnlyWhatItsContextMayReach) {
  ExternalCallState& state = player_->externalCalls();
  SecurityContext* a = context("http://a.example/m.qpv");
  // A different movie on the same host as `a`, so the replacement below crosses contexts; `b`
  // differs in its host and is turned away.
  SecurityContext* a2 = context("http://a.example/n.qpv");
  SecurityContext* b = context("http://b.example/m.qpv");
  Script2ExternalCallback* first = callback("go", a);
  Script2ExternalCallback* other = callback("stop", a);
  ASSERT_TRUE(state.registerCallback(first, nullptr));
  ASSERT_TRUE(state.registerCallback(other, nullptr));
  Script2ExternalCallback* newer = callback("go", a2);
  ASSERT_TRUE(state.registerCallback(newer, nullptr));
  EXPECT_EQ(state.find("go"), newer);
  EXPECT_EQ(state.retired(), first);  // kept, not destroyed
  EXPECT_FALSE(first->destroyed());
  EXPECT_EQ(state.find("GO"), nullptr);  // names compare byte for byte

  ExternalCallback* refusedBy = nullptr;
  Script2ExternalCallback* foreign = callback("go", b);
  EXPECT_FALSE(state.registerCallback(foreign, &refusedBy));
  EXPECT_EQ(refusedBy, newer);  // the caller names both contexts in error 2059
  EXPECT_TRUE(foreign->destroyed());
  EXPECT_EQ(state.find("go"), newer);
  // Four registrations were tried but three names arrived: the replacement announces "go" again,
  // while the refused callback never reaches the container.
  EXPECT_EQ(container_.names, (std::vector<std::string>{"go", "stop", "go"}));

  // The player's stop destroys both lists.
  player_->stopAll(false);
  EXPECT_EQ(state.active(), nullptr);
  EXPECT_EQ(state.retired(), nullptr);
  // `newer` and `other` were on the active list and `first` on the retired one, so the three
  // checks cover both.
  EXPECT_TRUE(newer->destroyed());
  EXPECT_TRUE(first->destroyed());
  EXPECT_TRUE(other->destroyed());
}

TEST_F(ExternalCallsTest, ATimelinesCallbacksGoWithIt) {
  ExternalCallState& state = player_->externalCalls();
  SecurityContext* a = context("http://a.example/m.qpv");
  // Only the addresses of these integers are used, as two distinct timeline keys.
  int timelineA = 0, timelineB = 0;
  Script2ExternalCallback* ofA = callback("x", a, &timelineA);
  Script2ExternalCallback* ofB = callback("y", a, &timelineB);
  Script2ExternalCallback* replaced = callback("y", a, &timelineB);
  ASSERT_TRUE(state.registerCallback(replaced, nullptr));
  ASSERT_TRUE(state.registerCallback(ofB, nullptr));  // replaces, `replaced` retired
  ASSERT_TRUE(state.registerCallback(ofA, nullptr));
  state.removeCallbacksOf(&timelineA, false);
  EXPECT_TRUE(ofA->destroyed());
  EXPECT_EQ(state.active(), ofB);
  EXPECT_EQ(state.retired(), replaced);  // retired ones wait for the shut-down
  // `replaced` was made for timelineB, yet it goes in a call that names timelineA: with true the
  // retired list is emptied whatever the timeline, while the active list is still matched by key,
  // so `ofB` stays.
  state.removeCallbacksOf(&timelineA, true);
  EXPECT_EQ(state.retired(), nullptr);
  EXPECT_TRUE(replaced->destroyed());
  EXPECT_EQ(state.active(), ofB);
}

// A global because the dispatcher is a plain function pointer and can't carry the test's local
// string.
std::string* seenRequest = nullptr;
void answerRequest(NativeCallRecord* r) {
  // The copy belongs to the caller and is released with free; a null copy is recorded as an empty
  // string.
  char* t = r->arg(0).copyStringText();
  if (seenRequest) *seenRequest = t ? t : "";
  std::free(t);
  r->result = Script2Value::fromCString(*r->rt, "handled", 8);
}

TEST_F(ExternalCallsTest, AScript2CallbackAnswersWithItsFunctionsResult) {
  std::string seen;
  seenRequest = &seen;
  script2::Script2Runtime& rt = player_->script2();
  Script2Object* fn = Script2Object::create(rt);
  Script2Value holdFn = Script2Value::fromObject(rt, fn);
  fn->setNativeDispatcher(&answerRequest);
  Script2Object* self = Script2Object::create(rt);
  Script2Value holdSelf = Script2Value::fromObject(rt, self);
  // Built directly because the fixture's helper passes no object or function to call.
  auto* cb = new (player_->collector())
      Script2ExternalCallback(player_, "ask", context("http://a.example/m.qpv"), self, fn, nullptr);
  ASSERT_TRUE(player_->externalCalls().registerCallback(cb, nullptr));
  EXPECT_EQ(cb->invoke("<invoke name=\"ask\"/>"), "handled");
  EXPECT_EQ(seen, "<invoke name=\"ask\"/>");
  // The request was passed as an argument, so an empty stack shows that the call removed what it
  // had pushed.
  EXPECT_EQ(rt.argumentStack().length(), 0u);
  cb->destroy();
  EXPECT_EQ(cb->invoke("again"), "");  // a destroyed callback calls nothing
  // `seen` ends with this test, and the global must not keep pointing at it.
  seenRequest = nullptr;
}

}  // namespace
}  // namespace tq
