// The script-2 Camera (class 2102) over a real player's script-2 runtime and
// a recording camera host: the argument conversions of the setters (a
// table), get's name text, the getters, a camera its host no longer answers
// for, and onActivity through the camera's sink.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/library/media/camera_host.h"
#include "gc/collector/test_support.h"
#include "media/camera/script2_camera.h"
#include "player/core/player/entry_guard.h"
#include "player/core/player/player_test_support.h"
#include "player/script/player_script_core.h"
#include "script2/core/lookup.h"
#include "script2/natives/natives.h"
#include "script2/objects/convert.h"
#include "script2/objects/native_call.h"
#include "script2/objects/object.h"
#include "script2/objects/runtime.h"

namespace tq::media {
namespace {

using script2::Script2Object;
using script2::Script2Runtime;
using script2::Script2Value;

// Records what reaches the camera, one line a call.
class RecordingCamera final : public tq::CameraControl {
 public:
  std::string indexName() override { return "0"; }
  std::string displayName() override { return "Front"; }
  State state() override { return s; }
  void setMode(int32_t w, int32_t h, double fps, bool favorArea) override {
    // The last word shows the favorArea flag: "area" for true, "rate" for false.
    said("mode " + std::to_string(w) + " " + std::to_string(h) + " " + number(fps) + (favorArea ? " area" : " rate"));
  }
  void setQuality(int32_t b, int32_t q) override { said("quality " + std::to_string(b) + " " + std::to_string(q)); }
  void setMotionLevel(int32_t l, int32_t t) override { said("motion " + std::to_string(l) + " " + std::to_string(t)); }
  void setKeyFrameInterval(int32_t n) override { said("keys " + std::to_string(n)); }
  void setLoopback(bool on) override { said(on ? "loopback on" : "loopback off"); }
  bool readFrame(void (*)(void*, const uint8_t*, int32_t, int32_t), void*) override { return false; }
  void attachDisplay(std::shared_ptr<tq::CameraDisplay>) override {}
  void detachDisplay(const tq::CameraDisplay*) override {}
  void setEvents(std::shared_ptr<tq::CameraEvents> e) override { events = std::move(e); }

  State s;
  // The setter calls received so far, joined by "; ". Tests clear it before the call they check.
  std::string calls;
  std::shared_ptr<tq::CameraEvents> events;

 private:
  static std::string number(double v) {
    char b[32];
    // %g keeps the expected strings short: 7.5 prints as "7.5", where std::to_string would give
    // "7.500000".
    std::snprintf(b, sizeof b, "%g", v);
    return b;
  }
  // Joining the lines means a setter that reached the camera twice would fail the comparison too.
  void said(const std::string& line) { calls += (calls.empty() ? "" : "; ") + line; }
};

class RecordingHost final : public tq::CameraHost {
 public:
  tq::CameraControl* getCamera(const std::optional<std::string>& name, const void*) override {
    // Recorded before the answer is chosen, so refused names are listed as well. "(default)"
    // stands for no name at all and can't be mistaken for the text "null".
    asked.push_back(name ? *name : "(default)");
    return !name || *name == "0" ? &camera : nullptr;
  }
  std::vector<std::string> names() override { return {"Front"}; }
  bool owns(const tq::CameraControl* c) override { return answers && c == &camera; }

  RecordingCamera camera;
  std::vector<std::string> asked;
  // Set to false to play a host that has let its camera go while script still holds the object.
  bool answers = true;
};

// The dispatcher is a plain function pointer and can't capture the fixture, so it reaches the list
// through this global, which is set in SetUp and cleared in TearDown.
std::vector<std::string>* activityHeard = nullptr;
void recordActivity(script2::NativeCallRecord* r) {
  if (activityHeard) activityHeard->push_back(r->argc > 0 ? script2::toText(*r->rt, r->args[0]) : "?");
}
// A valueOf answering 24.
void answer24(script2::NativeCallRecord* r) { r->result = Script2Value::fromNumber(*r->rt, 24); }

class Script2CameraTest : public ::testing::Test {
 protected:
  // Built in order of dependence: the platform steps the clock, and the player is given the
  // globals and the platform. The camera host is set before any test can call get.
  void SetUp() override {
    tq::testing::ensureHeap();
    clock_ = std::make_unique<VirtualClock>(1'000'000);
    platform_ = std::make_unique<tq::testing::SteppingPlatform>(*clock_);
    globals_ = std::make_unique<CoreGlobals>();
    player_ = createPlayer(globals_.get(), nullptr, nullptr, platform_.get(), makePlayerScriptCore);
    ASSERT_NE(player_, nullptr);
    const std::vector<uint8_t> movie = tq::testing::oneFrameMovie(25 << 8, 10);
    ASSERT_EQ(player_->loadRootMovie(movie.data(), movie.size()), 0);
    static_cast<PlayerScriptCore*>(player_->scriptCore())->setCameraHost(&host_);
    installScript2Camera();
    activityHeard = &heard_;
  }
  // Whatever refers to the player goes before it: the roots registered with its collector, the
  // sink holding a raw pointer to it, and its link to host_. The globals are destroyed last
  // because the player was created with them.
  void TearDown() override {
    activityHeard = nullptr;
    held_.clear();
    host_.camera.events.reset();
    if (player_) {
      static_cast<PlayerScriptCore*>(player_->scriptCore())->setCameraHost(nullptr);
      delete player_;
    }
    globals_->destroy();
  }
  Script2Runtime& rt() { return player_->script2(); }
  // Calls a method by number through a freshly made native function, so a test reaches the
  // dispatcher without needing a Camera class in the movie. The arguments are taken by value
  // because the dispatcher converts them in place, and the table's entries must stay as written.
  Script2Value call(uint32_t method, const Script2Value& self, std::vector<Script2Value> args) {
    Script2Value out;
    // Script code has to run inside a player entry, so the whole call is wrapped in one.
    playerEntry(player_, kCallbackEntry, [&] {
      Script2Value fn;
      script2::makeNativeFunction(rt(), kScript2CameraClass, method, false, &fn);
      out = script2::callNativeFunction(rt(), fn.object(), self, args.data(), int32_t(args.size()), false);
    });
    return out;
  }
  Script2Value camera() {
    Script2Value c = call(200, Script2Value(), {});
    // RecordingHost is no PlayerCameraHost and keeps no script object, so the test roots the
    // camera itself until TearDown.
    if (c.isObject()) held_.push_back(std::make_unique<GCRootRC<Script2Object>>(player_->collector(), c.object()));
    return c;
  }
  Script2Value n(double v) { return Script2Value::fromNumber(rt(), v); }
  Script2Value s(const char* t) { return Script2Value::fromCString(rt(), t, 8); }
  // Undefined is spelled out here so that tests can tell a property without a value from a null,
  // which reads "null".
  std::string text(const Script2Value& v) { return v.isUndefined() ? "undefined" : script2::toText(rt(), v); }

  std::unique_ptr<VirtualClock> clock_;
  std::unique_ptr<tq::testing::SteppingPlatform> platform_;
  std::unique_ptr<CoreGlobals> globals_;
  CorePlayer* player_ = nullptr;
  RecordingHost host_;
  std::vector<std::string> heard_;
  std::vector<std::unique_ptr<GCRootRC<Script2Object>>> held_;
};

// Numbers: NaN and the infinities as 0, integers rounded half away from
// zero and saturated; too few arguments reach nothing; the defaults.
TEST_F(Script2CameraTest, SettersConvertTheirArgumentsFirst) {
  Script2Value cam = camera();
  ASSERT_TRUE(cam.isObject());
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  // An object whose valueOf gives 24, to show that objects are converted by running script and not
  // just read as numbers.
  Script2Value valueOf24 = Script2Value::newObject(rt());
  Script2Value fn = Script2Value::newObject(rt());
  fn.object()->setNativeDispatcher(&answer24);
  valueOf24.object()->setMember(Script2Value::fromName(rt().intern("valueOf")), fn);
  // Each row gives a method, its arguments and the line the camera should record; an empty string
  // means that nothing reached it. The row with minus infinity expects 0 and not the smallest
  // integer, because non-finite values become 0 before saturation is considered. The text "24.4"
  // becomes 24.4 and then 24.
  const struct {
    uint32_t method;
    std::vector<Script2Value> args;
    const char* reached;
  } cases[] = {
      {0, {n(16.5), n(9.5), n(7.5)}, "mode 17 10 7.5 area"},
      {0, {n(-2.5), n(nan), n(inf), Script2Value::fromBoolean(false)}, "mode -3 0 0 rate"},
      {0, {valueOf24, s("24.4"), n(15)}, "mode 24 24 15 area"},
      {0, {n(16), n(16)}, ""},
      {1, {s("100"), n(79.5)}, "quality 100 80"},
      {1, {n(100)}, ""},
      {2, {n(1e20)}, "keys 2147483647"},
      {2, {n(-inf)}, "keys 0"},
      {2, {}, ""},
      {3, {n(50)}, "motion 50 -1"},
      {3, {n(50), n(999.5)}, "motion 50 1000"},
      {4, {n(0)}, "loopback off"},
      {4, {Script2Value::fromBoolean(true)}, "loopback on"},
      {4, {}, ""},
  };
  for (const auto& c : cases) {
    host_.camera.calls.clear();
    // The same camera object serves all rows, so only the method and its arguments differ between
    // them.
    call(c.method, cam, c.args);
    EXPECT_EQ(host_.camera.calls, c.reached) << "method " << c.method;
  }
}

// get's name is text (null is "null"); without one, or undefined, the
// default camera; a name no device has answers null. The same host camera
// gives a new object only when the host keeps none.
TEST_F(Script2CameraTest, GetAsksTheHostByText) {
  EXPECT_TRUE(camera().isObject());
  EXPECT_TRUE(call(200, Script2Value(), {Script2Value()}).isObject());
  // The number 0 becomes the text "0", the one name RecordingHost has a camera for.
  EXPECT_TRUE(call(200, Script2Value(), {n(0)}).isObject());
  EXPECT_EQ(text(call(200, Script2Value(), {Script2Value::null()})), "null");
  EXPECT_EQ(text(call(200, Script2Value(), {s("7")})), "null");
  // One entry per get above, in order: the first two, without a name and with undefined, both ask
  // for the default camera, and the two refused names are listed as well.
  EXPECT_EQ(host_.asked, (std::vector<std::string>{"(default)", "(default)", "0", "null", "7"}));
  Script2Value names = call(201, Script2Value(), {});
  ASSERT_TRUE(names.isObject());
  Script2Value first;
  // Array elements can be read as members named by their index, so "0" is the first display name.
  script2::getMemberByName(rt(), names.object(), "0", &first, 0, nullptr);
  EXPECT_EQ(text(first), "Front");
}

// The properties read the camera's state; a camera the host no longer
// answers for reads nothing and takes no setting; a plain object is no
// camera.
TEST_F(Script2CameraTest, PropertiesReadTheCameraWhileItsHostAnswers) {
  Script2Value cam = camera();
  ASSERT_TRUE(cam.isObject());
  // The values match the getters below: the current rate 14.99 is chosen because truncating gives
  // 14.9 where rounding to one decimal would give 15, and the activity level is -1.
  host_.camera.s = {192, 144, 15, 14.99, 16384, 80, 15, 50, 2000, true, -1};
  const struct {
    uint32_t method;
    const char* read;
  } reads[] = {{100, "undefined"}, {101, "15"},   {102, "16384"}, {103, "50"},   {104, "2000"},
               {105, "80"},        {106, "true"}, {107, "192"},   {108, "144"},  {109, "15"},
               {110, "-1"},        {111, "false"}, {112, "14.9"}, {113, "Front"}, {114, "0"}};
  for (const auto& r : reads) EXPECT_EQ(text(call(r.method, cam, {})), r.read) << "property " << r.method;
  // A plain object has neither the camera kind nor the peer, so the dispatcher finds no camera and
  // leaves the result undefined.
  EXPECT_EQ(text(call(107, Script2Value::newObject(rt()), {})), "undefined");
  // The object and its peer stay as they were; only the host's answer changes, which shows that
  // ownership is asked on each call.
  host_.answers = false;
  EXPECT_EQ(text(call(107, cam, {})), "undefined");
  host_.camera.calls.clear();
  call(0, cam, {n(16), n(16), n(5)});
  EXPECT_EQ(host_.camera.calls, "");
}

// The camera's sink calls onActivity with the state, and wants activity
// only while the object has a function there.
TEST_F(Script2CameraTest, ActivityReachesOnActivity) {
  Script2Value cam = camera();
  ASSERT_TRUE(cam.isObject());
  // The sink was attached by get itself; the test does nothing more to connect the camera with its
  // object.
  ASSERT_NE(host_.camera.events, nullptr);
  // The object has no onActivity yet; the same sink answers true below once the function is set,
  // so the lookup is not cached.
  EXPECT_FALSE(host_.camera.events->wantsActivity());
  Script2Value fn = Script2Value::newObject(rt());
  fn.object()->setNativeDispatcher(&recordActivity);
  cam.object()->setMember(Script2Value::fromName(rt().intern("onActivity")), fn);
  EXPECT_TRUE(host_.camera.events->wantsActivity());
  // The sink is called directly here and not through call(), so the test has to open the player
  // entry itself.
  playerEntry(player_, kCallbackEntry, [&] {
    host_.camera.events->activity(true);
    host_.camera.events->activity(false);
  });
  // Heard as text and in order, which shows that the flag arrives as a boolean and that each
  // change makes exactly one call.
  EXPECT_EQ(heard_, (std::vector<std::string>{"true", "false"}));
}

}  // namespace
}  // namespace tq::media
