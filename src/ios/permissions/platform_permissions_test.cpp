#include "ios/permissions/platform_permissions.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "standin/uikit/authorization.h"

namespace tq::ios {
namespace {

using standin::uikit::AuthorizationKind;
using standin::uikit::answerAuthorization;
using standin::uikit::authorizationPromptShowing;
using standin::uikit::runAuthorizationCompletions;

// Points at the running fixture's log. It is null outside SetUp and TearDown, so a listener must
// not be called beyond them.
std::vector<std::string>* gHeard = nullptr;

// Logs "name kind status", for example "late 50 denied" for a denied camera interface request.
struct Recording : PermissionListener {
  explicit Recording(std::string n) : name(std::move(n)) {}
  void onPermissionStatus(int32_t kind, int32_t status) override {
    gHeard->push_back(name + " " + std::to_string(kind) + " " + permissionStatusName(status));
  }
  std::string name;
};

class PlatformPermissionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    standin::uikit::resetAuthorizations();
    gHeard = &heard;
  }
  // Both the installed object and the authorizations are global, so each test has to leave them
  // cleared for the next one. The log pointer goes last, after the calls that touch the service.
  void TearDown() override {
    PlatformPermissions::install(nullptr);
    standin::uikit::resetAuthorizations();
    gHeard = nullptr;
  }
  // Content of a version that asks the system (no player).
  PlatformPermissions* installed(int32_t version = 21) { return PlatformPermissions::install(nullptr, version); }
  std::vector<std::string> heard;
};

TEST_F(PlatformPermissionsTest, StatusesByKindAndContentVersion) {
  struct Case {
    int32_t version, kind, status;
  } cases[] = {
      {20, kPermissionCamera, kPermissionGranted},      {20, kPermissionLocation, kPermissionGranted},
      {20, 99, kPermissionGranted},                     {21, kPermissionCamera, kPermissionUnknown},
      {21, kPermissionCameraUi, kPermissionUnknown},    {21, kPermissionMicrophone, kPermissionUnknown},
      {21, kPermissionCameraRoll, kPermissionUnknown},  {21, kPermissionLocation, kPermissionUnknown},
      {21, kPermissionFile, kPermissionGranted},        {21, 99, kPermissionUnknown},
      {21, 0, kPermissionUnknown},
  };
  // These objects are built directly, not installed: getStatus needs only the version. Kind 99
  // shows the order of the rules, being granted at 20 like everything else but unknown at 21.
  for (const Case& c : cases) {
    PlatformPermissions p(nullptr, c.version);
    EXPECT_EQ(p.getStatus(c.kind), c.status) << c.version << " " << c.kind;
  }
  // Version 20 asks nobody: the listener hears at once and no prompt shows.
  PlatformPermissions old(nullptr, 20);
  Recording l("old");
  old.requestPermission(kPermissionCamera, &l);
  EXPECT_EQ(heard, (std::vector<std::string>{"old 4 granted"}));
  EXPECT_FALSE(authorizationPromptShowing(AuthorizationKind::kCamera));
}

// Two requests before the user answers show one prompt; the answer reaches
// both at the run loop's next turn, the later listener first. A settled
// answer is given at once and asks again never; the camera interface shares
// the camera's status.
TEST_F(PlatformPermissionsTest, OnePromptServesEveryWaitingListener) {
  PlatformPermissions* p = installed();
  Recording first("first"), second("second"), late("late");
  p->requestPermission(kPermissionCamera, &first);
  // The camera's status is still open here, so this adds a second entry behind the prompt that
  // already shows.
  p->requestPermission(kPermissionCamera, &second);
  EXPECT_TRUE(authorizationPromptShowing(AuthorizationKind::kCamera));
  EXPECT_TRUE(heard.empty());
  EXPECT_EQ(runAuthorizationCompletions(), 0) << "a prompt without an answer waits";
  answerAuthorization(AuthorizationKind::kCamera, false);
  EXPECT_TRUE(heard.empty()) << "answers arrive at a later turn";
  // The count is of prompts completed, not of listeners called: one completion serves both.
  EXPECT_EQ(runAuthorizationCompletions(), 1);
  EXPECT_EQ(heard, (std::vector<std::string>{"second 4 denied", "first 4 denied"}));
  EXPECT_EQ(p->waitingCount(), 0u);
  heard.clear();
  p->requestPermission(kPermissionCamera, &late);
  // Kind 50 is settled by the denial given for kind 4, yet the listener hears the kind it asked
  // for.
  p->requestPermission(kPermissionCameraUi, &late);
  EXPECT_EQ(heard, (std::vector<std::string>{"late 4 denied", "late 50 denied"}));
  EXPECT_FALSE(authorizationPromptShowing(AuthorizationKind::kCamera));
}

TEST_F(PlatformPermissionsTest, AnswersGivenBeforeThePromptAndListenersThatGo) {
  PlatformPermissions* p = installed();
  // An answer with no prompt showing waits for the next prompt of its kind.
  answerAuthorization(AuthorizationKind::kCameraRoll, true);
  // No microphone request follows, so this answer stays unused and the status checked below must
  // remain open.
  answerAuthorization(AuthorizationKind::kMicrophone, true);
  EXPECT_EQ(runAuthorizationCompletions(), 0);
  Recording roll("roll");
  p->requestPermission(kPermissionCameraRoll, &roll);
  EXPECT_TRUE(heard.empty());
  runAuthorizationCompletions();
  EXPECT_EQ(heard, (std::vector<std::string>{"roll 22 granted"}));
  EXPECT_EQ(p->getStatus(kPermissionCameraRoll), kPermissionGranted);
  EXPECT_EQ(p->getStatus(kPermissionMicrophone), kPermissionUnknown) << "an unused answer settles nothing";
  // Location starts no prompt: its listener waits.
  Recording where("where");
  p->requestPermission(kPermissionLocation, &where);
  EXPECT_FALSE(authorizationPromptShowing(AuthorizationKind::kLocation));
  EXPECT_EQ(p->waitingCount(), 1u);
  // Nothing will answer location here, so the entry is taken out by hand.
  p->removeListener(&where);
  // A listener destroyed while waiting is never called.
  heard.clear();
  {
    // Held by pointer so that it can be destroyed between its request and the answer.
    auto gone = std::make_unique<Recording>("gone");
    Recording stays("stays");
    p->requestPermission(kPermissionCamera, gone.get());
    p->requestPermission(kPermissionCamera, &stays);
    // Destruction takes its entry out of the list. The camera prompt stays up for the other
    // listener, which alone is called.
    gone.reset();
    answerAuthorization(AuthorizationKind::kCamera, true);
    runAuthorizationCompletions();
    EXPECT_EQ(heard, (std::vector<std::string>{"stays 4 granted"}));
  }
  // Uninstalled, requests find no service.
  PlatformPermissions::install(nullptr);
  EXPECT_EQ(getPlatformPermissions(), nullptr);
}

TEST_F(PlatformPermissionsTest, NotifyCallsEachEntryOfTheKindOnce) {
  PlatformPermissions* p = installed();
  Recording a("a"), b("b");
  p->addListener(&a, kPermissionCamera);
  // A second entry for the same listener, not a replacement: one notification gives two calls.
  p->addListener(&a, kPermissionCamera);
  p->addListener(&b, kPermissionMicrophone);
  p->notifyListeners(kPermissionCamera, kPermissionGranted);
  EXPECT_EQ(heard, (std::vector<std::string>{"a 4 granted", "a 4 granted"}));
  EXPECT_EQ(p->waitingCount(), 1u);
  // The first notification removed the entries it called, so this one finds none of the kind and
  // the log stays at two.
  p->notifyListeners(kPermissionCamera, kPermissionGranted);
  EXPECT_EQ(heard.size(), 2u);
  p->removeListener(&b);
  EXPECT_EQ(p->waitingCount(), 0u);
}

}  // namespace
}  // namespace tq::ios
