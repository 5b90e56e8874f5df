/*
 * Drives location managers along the path from a host report or a prompt answer to the delegate.
 * The tests start from a fresh virtual clock and no authorization, feed in answers or reports, and
 * then turn the main run loop, since the delegates hear nothing before that turn. Calls are
 * recorded as strings, so one comparison checks their kind, order and values together.
 */
#include "standin/corelocation/location_manager.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "standin/corefoundation/run_loop.h"
#include "standin/host/host_clock.h"
#include "standin/uikit/authorization.h"

namespace tq::standin::corelocation {
namespace {

struct Recorder final : CLLocationManagerDelegate {
  void didUpdateToLocation(CLLocationManager*, const CLLocation& l) override {
    // Both numbers are cut to whole ones, so the fraction of a second that a turn may add to the
    // stamp does not show.
    heard.push_back("location " + std::to_string(int(l.latitude)) + " at " + std::to_string(int64_t(l.timestamp)));
  }
  void didUpdateHeading(CLLocationManager*, const CLHeading& h) override {
    heard.push_back("heading " + std::to_string(int(h.trueHeading)));
  }
  void didFailWithError(CLLocationManager*, int32_t code) override { heard.push_back("error " + std::to_string(code)); }
  void didChangeAuthorizationStatus(CLLocationManager*, int32_t status) override {
    heard.push_back("status " + std::to_string(status));
  }
  std::vector<std::string> heard;
};

class LocationManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host::hostClock().reset(host::ClockMode::Virtual);
    uikit::resetAuthorizations();
  }
  void TearDown() override { uikit::resetAuthorizations(); }
  static void turn() {
    CFRunLoop::main()->runUntil(host::hostClock().nowMicros() + 1000);
    uikit::runAuthorizationCompletions();
  }
};

TEST_F(LocationManagerTest, AuthorizationAnswersGiveTheKindAskedFor) {
  struct Case {
    bool always, granted;
    int32_t status;
  } cases[] = {
      {false, true, kCLAuthorizationStatusAuthorizedWhenInUse},
      {true, true, kCLAuthorizationStatusAuthorizedAlways},
      {false, false, kCLAuthorizationStatusDenied},
  };
  for (const Case& c : cases) {
    // SetUp runs once for the test, not once per case; without this the second case would find a
    // settled status and get no prompt.
    uikit::resetAuthorizations();
    CLLocationManager m;
    Recorder r;
    m.setDelegate(&r);
    EXPECT_EQ(CLLocationManager::authorizationStatus(), kCLAuthorizationStatusNotDetermined);
    if (c.always) m.requestAlwaysAuthorization();
    else m.requestWhenInUseAuthorization();
    EXPECT_TRUE(uikit::authorizationPromptShowing(uikit::AuthorizationKind::kLocation));
    uikit::answerAuthorization(uikit::AuthorizationKind::kLocation, c.granted);
    turn();
    EXPECT_EQ(CLLocationManager::authorizationStatus(), c.status) << c.always << c.granted;
    EXPECT_EQ(r.heard, (std::vector<std::string>{"status " + std::to_string(c.status)}));
    // Settled: asking again shows nothing.
    m.requestAlwaysAuthorization();
    EXPECT_FALSE(uikit::authorizationPromptShowing(uikit::AuthorizationKind::kLocation));
  }
  // The user's settings change it: every delegate hears, at the next turn.
  CLLocationManager a, b;
  Recorder ra, rb;
  a.setDelegate(&ra);
  b.setDelegate(&rb);
  // The last case left the status at denied (2), so 4 is a real change.
  changeAuthorizationStatus(kCLAuthorizationStatusAuthorizedWhenInUse);
  EXPECT_TRUE(ra.heard.empty());
  turn();
  EXPECT_EQ(ra.heard, (std::vector<std::string>{"status 4"}));
  EXPECT_EQ(rb.heard, (std::vector<std::string>{"status 4"}));
}

TEST_F(LocationManagerTest, FixesHeadingsAndErrorsReachUpdatingManagersStampedOnTheHostClock) {
  CLLocationManager updating, idle;
  Recorder r, quiet;
  updating.setDelegate(&r);
  idle.setDelegate(&quiet);
  updating.startUpdatingLocation();
  reportHeading(90);  // not updating headings yet
  CLLocation fix;
  fix.latitude = 48;
  reportLocation(fix);
  turn();
  // Starting late does not bring back the heading of 90 reported earlier: only the 270 that
  // follows is heard.
  updating.startUpdatingHeading();
  reportHeading(270);
  reportLocationError(kCLErrorDenied);
  turn();
  // 2027-01-01 is 820454400 s after the reference date.
  EXPECT_EQ(r.heard, (std::vector<std::string>{"location 48 at 820454400", "heading 270", "error 1"}));
  // A delegate alone is not enough: this manager started no updates, so neither the fix nor the
  // error reaches it.
  EXPECT_TRUE(quiet.heard.empty());
  // A manager that goes before the turn is not called.
  auto* gone = new CLLocationManager();
  Recorder never;
  gone->setDelegate(&never);
  gone->startUpdatingLocation();
  reportLocation(fix);
  // The fix is already reported when the manager goes, so it is the pending delivery that has to
  // skip it. The recorder is still alive to catch a wrong call.
  delete gone;
  turn();
  EXPECT_TRUE(never.heard.empty());
}

}  // namespace
}  // namespace tq::standin::corelocation
