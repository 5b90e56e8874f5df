/*
 * Keeps a registry of the existing location managers and delivers locations, headings, errors and
 * authorization changes to their delegates. Reports are queued on the main run loop, and each
 * manager's state is examined at delivery, not when the report is made. The authorization status
 * itself is held by the uikit layer and shared by all managers; a prompt's answer is stored there
 * before delegates hear of it.
 */
#include "standin/corelocation/location_manager.h"

#include <algorithm>
#include <vector>

#include "standin/corefoundation/run_loop.h"
#include "standin/host/host_clock.h"
#include "standin/uikit/authorization.h"

namespace tq::standin::corelocation {

namespace {

// 2001-01-01 to 2027-01-01: 26 years, six of them leap years.
constexpr double kHostOriginSinceReference = (26.0 * 365 + 6) * 86400;

// Allocated once and never destroyed, so a manager destroyed during process exit can still remove
// itself.
std::vector<CLLocationManager*>& managers() {
  static auto* list = new std::vector<CLLocationManager*>();
  return *list;
}

// Compares addresses only and never dereferences m, so it may be given a pointer to a manager
// already destroyed.
bool live(CLLocationManager* m) {
  const auto& list = managers();
  return std::find(list.begin(), list.end(), m) != list.end();
}

// Runs `call` on every live manager's delegate at the next turn; a manager
// that goes (or one made) meanwhile is skipped (or not reached).
template <class F>
void toDelegatesNextTurn(F call) {
  CFRunLoop::main()->perform([call] {
    // Iterates over a copy because a delegate may create or destroy managers, which changes the
    // registry. The live test must come before m is dereferenced.
    const std::vector<CLLocationManager*> now = managers();
    for (CLLocationManager* m : now)
      if (live(m) && m->delegate()) call(m);
  });
}

// The status is read at delivery, so two changes made before the turn runs are both announced with
// the later value.
void notifyStatus() {
  toDelegatesNextTurn([](CLLocationManager* m) {
    m->delegate()->didChangeAuthorizationStatus(m, CLLocationManager::authorizationStatus());
  });
}

// Whether the prompt on screen asked for "always".
bool gAskedAlways = false;

void promptAnswered(void*, uikit::AuthorizationKind, bool granted) {
  const int32_t status = !granted       ? kCLAuthorizationStatusDenied
                         : gAskedAlways ? kCLAuthorizationStatusAuthorizedAlways
                                        : kCLAuthorizationStatusAuthorizedWhenInUse;
  // Stored first, so a delegate that asks for the status during its callback gets the new one.
  uikit::setAuthorizationStatus(uikit::AuthorizationKind::kLocation, status);
  // The completion runs at a turn already: the delegates hear it in this one.
  const std::vector<CLLocationManager*> now = managers();
  for (CLLocationManager* m : now)
    if (live(m) && m->delegate()) m->delegate()->didChangeAuthorizationStatus(m, status);
}

}  // namespace

CLLocationManager::CLLocationManager() { managers().push_back(this); }

CLLocationManager::~CLLocationManager() { std::erase(managers(), this); }

int32_t CLLocationManager::authorizationStatus() {
  return uikit::authorizationStatus(uikit::AuthorizationKind::kLocation);
}

void CLLocationManager::requestWhenInUseAuthorization() { request(false); }

void CLLocationManager::requestAlwaysAuthorization() { request(true); }

void CLLocationManager::request(bool always) {
  // Only an undecided status leads to a prompt; once answered, further requests do nothing.
  if (authorizationStatus() != kCLAuthorizationStatusNotDetermined) return;
  if (uikit::authorizationPromptShowing(uikit::AuthorizationKind::kLocation)) return;
  // Set only after the check for a showing prompt, so a second request cannot alter what the first
  // one's answer will mean.
  gAskedAlways = always;
  uikit::requestAuthorization(uikit::AuthorizationKind::kLocation, &promptAnswered, nullptr);
}

// Host clock microseconds become seconds and are added to the origin, 9496 days or 820454400
// seconds.
double referenceDateNow() { return kHostOriginSinceReference + double(host::hostClock().nowMicros()) / 1e6; }

void reportLocation(const CLLocation& location) {
  toDelegatesNextTurn([location](CLLocationManager* m) {
    if (!m->updatingLocation()) return;
    // The captured location is const and shared by all deliveries, so each manager gets its own
    // copy, whose timestamp is replaced by the time of delivery.
    CLLocation stamped = location;
    stamped.timestamp = referenceDateNow();
    m->delegate()->didUpdateToLocation(m, stamped);
  });
}

void reportHeading(double trueHeading) {
  toDelegatesNextTurn([trueHeading](CLLocationManager* m) {
    if (m->updatingHeading()) m->delegate()->didUpdateHeading(m, CLHeading{trueHeading, referenceDateNow()});
  });
}

void reportLocationError(int32_t code) {
  toDelegatesNextTurn([code](CLLocationManager* m) {
    if (m->updatingLocation()) m->delegate()->didFailWithError(m, code);
  });
}

void changeAuthorizationStatus(int32_t status) {
  uikit::setAuthorizationStatus(uikit::AuthorizationKind::kLocation, status);
  notifyStatus();
}

}  // namespace tq::standin::corelocation
