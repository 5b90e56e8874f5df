#include "media/camera/player_camera.h"

#include <gtest/gtest.h>

#include "media/camera/camera_test_support.h"

namespace tq::media {
namespace {

using testing::FakePlatform;

struct Display final : CameraDisplay {
  bool exists() const override { return alive; }
  void drawFrame(const uint8_t* px, int32_t w, int32_t h) override {
    ++frames;
    width = w;
    height = h;
    first = px[0];
    if (keep) last.assign(px, px + size_t(w) * h * 4);
  }
  bool alive = true;
  int frames = 0;
  int32_t width = 0, height = 0;
  uint8_t first = 0;
  bool keep = false;
  std::vector<uint8_t> last;
};

struct Events final : CameraEvents {
  bool wantsActivity() override { return listening; }
  void activity(bool on) override { seen.push_back(on); }
  void videoFrame() override { ++frames; }
  bool listening = true;
  std::vector<bool> seen;
  int frames = 0;
};

// A device whose pictures the test makes due by moving the clock and
// calling the capture side as the capture thread would.
struct Rig {
  Rig() {
    now = 1000;
    core.attachPlatformCamera(&platform);
    platform.setPicture(160, 120);
    camera.setEvents(&events);
  }
  // One picture captured `ms` later, then the player's frame step.
  bool frame(int32_t ms = 100) {
    now += ms;
    core.onFrameCaptured(false);
    return camera.service();
  }
  int32_t& now = testing::gTestNow;
  FakePlatform platform;
  CoreCamera core{"0", &testing::testClock};
  PlayerCamera camera{&core, nullptr, false, [this] { return uint64_t(now); }};
  Events events;
  Display display;
};

TEST(PlayerCamera, ActivityLevelOfSimilarity) {
  const std::pair<int32_t, int32_t> cases[] = {{40, 100}, {70, 50}, {100, 0}, {-1, 100}, {39, 100}, {41, 98}};
  for (auto [similarity, level] : cases) EXPECT_EQ(activityLevelOf(similarity), level) << similarity;
}

// Displays make the camera a user of its device; each paced picture is
// drawn once into every display still there, bottom-up at the mode's size.
TEST(PlayerCamera, DrawsEachPacedPictureIntoItsDisplays) {
  Rig r;
  EXPECT_FALSE(r.camera.service());
  EXPECT_EQ(r.core.users(), 0);
  EXPECT_EQ(r.camera.activityLevel(), -1);
  Display second;
  r.camera.attachDisplay(&r.display);
  r.camera.attachDisplay(&r.display);
  r.camera.attachDisplay(&second);
  EXPECT_EQ(r.camera.displayCount(), 2u);
  EXPECT_FALSE(r.camera.service());  // in use, no picture yet
  EXPECT_TRUE(r.core.capturing());
  EXPECT_TRUE(r.frame());
  EXPECT_EQ(r.display.frames, 1);
  EXPECT_EQ(second.frames, 1);
  EXPECT_EQ(r.display.width, 160);
  EXPECT_EQ(r.display.first, 0);  // bottom row first: x 0
  EXPECT_FALSE(r.camera.service());  // nothing new paced
  second.alive = false;
  EXPECT_TRUE(r.frame());
  EXPECT_EQ(r.display.frames, 2);
  EXPECT_EQ(second.frames, 1);
  EXPECT_EQ(r.events.frames, 2);
  r.camera.detachDisplay(&r.display);
  r.camera.detachDisplay(&second);
  EXPECT_EQ(r.core.users(), 0);
  EXPECT_FALSE(r.core.capturing());
}

// Script hears "videoFrame" after the picture is let go: a listener that
// detaches the last display releases the camera at once (which frees the
// buffers and so waits for every reader) instead of hanging the step.
TEST(PlayerCamera, AListenerThatDetachesTheLastDisplayReleasesTheCamera) {
  struct Detaching final : CameraEvents {
    bool wantsActivity() override { return false; }
    void activity(bool) override {}
    void videoFrame() override { camera->detachDisplay(display); }
    PlayerCamera* camera = nullptr;
    CameraDisplay* display = nullptr;
  } detaching;
  Rig r;
  detaching.camera = &r.camera;
  detaching.display = &r.display;
  r.camera.setEvents(&detaching);
  r.camera.attachDisplay(&r.display);
  EXPECT_FALSE(r.camera.service());
  EXPECT_TRUE(r.frame());
  EXPECT_EQ(r.display.frames, 1);
  EXPECT_EQ(r.camera.displayCount(), 0u);
  EXPECT_EQ(r.core.users(), 0);
  EXPECT_FALSE(r.core.capturing());
}

// A mode change while in use: the next step re-acquires with the new size.
TEST(PlayerCamera, AModeChangeReacquiresAtTheNewSize) {
  Rig r;
  r.camera.attachDisplay(&r.display);
  EXPECT_FALSE(r.camera.service());  // starts capture
  ASSERT_TRUE(r.frame());
  r.core.setMode(640, 480, false, 15);
  EXPECT_FALSE(r.core.capturing());
  r.platform.setPicture(640, 480);
  EXPECT_FALSE(r.camera.service());  // restarts capture, nothing paced yet
  EXPECT_TRUE(r.core.capturing());
  EXPECT_EQ(r.camera.frameWidth(), 640);
  EXPECT_TRUE(r.frame());
  EXPECT_EQ(r.display.width, 640);
  EXPECT_EQ(r.core.users(), 1);
}

// Motion level 50, time-out 2000: a level-60 picture sends "activating"
// once; still pictures send the end only 2000 ms after the last active one.
// Motion level 100 measures nothing but still draws.
TEST(PlayerCamera, ActivityEventsFollowTheLevelAndTheTimeout) {
  Rig r;
  int32_t similarity = 76;  // level 40
  r.camera.setSimilarityMeter([&](const uint8_t*, int32_t, int32_t) { return similarity; });
  r.camera.attachDisplay(&r.display);
  EXPECT_FALSE(r.camera.service());  // starts capture
  ASSERT_TRUE(r.frame());
  EXPECT_EQ(r.camera.activityLevel(), 40);
  EXPECT_TRUE(r.events.seen.empty());
  similarity = 64;  // level 60
  r.frame();
  r.frame();
  EXPECT_EQ(r.events.seen, std::vector<bool>{true});
  similarity = 100;  // level 0
  r.frame(1000);
  r.frame(900);
  EXPECT_EQ(r.events.seen.size(), 1u);
  r.frame(100);
  EXPECT_EQ(r.events.seen, (std::vector<bool>{true, false}));
  EXPECT_EQ(r.camera.activityLevel(), 0);
  r.core.setMotionLevel(100, -1);
  similarity = 0;
  EXPECT_TRUE(r.frame());
  EXPECT_EQ(r.camera.activityLevel(), 0);  // not measured
  EXPECT_EQ(r.events.seen.size(), 2u);
  // Nobody listening: nothing measured either.
  r.core.setMotionLevel(50, -1);
  r.events.listening = false;
  EXPECT_TRUE(r.frame());
  EXPECT_EQ(r.events.seen.size(), 2u);
}

// Without a meter, activity is the local encoder's similarity: a still
// picture is alike (level 0), a changed one is not (level 100).
TEST(PlayerCamera, ActivityComesFromTheEncodersSimilarity) {
  Rig r;
  r.camera.attachDisplay(&r.display);
  EXPECT_FALSE(r.camera.service());
  ASSERT_TRUE(r.frame());
  EXPECT_EQ(r.camera.activityLevel(), 100);  // nothing to compare with yet
  r.frame();
  r.frame();
  EXPECT_LT(r.camera.activityLevel(), 20);
  r.frame(3000);
  const size_t heard = r.events.seen.size();
  EXPECT_FALSE(r.events.seen.empty() || r.events.seen.back());
  for (uint8_t& b : r.platform.pixels) b = uint8_t(255 - b);
  r.frame();
  EXPECT_EQ(r.camera.activityLevel(), 100);
  ASSERT_EQ(r.events.seen.size(), heard + 1);
  EXPECT_TRUE(r.events.seen.back());
}

int maxDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  int worst = 0;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i)
    if (i % 4 != 3) worst = std::max(worst, std::abs(int(a[i]) - int(b[i])));
  return worst;
}

// The core's picture in the buffers' order (bottom-up).
std::vector<uint8_t> bottomUp(const FakePlatform& p) {
  std::vector<uint8_t> out(p.pixels.size());
  const size_t row = size_t(p.imageWidth) * 4;
  for (int32_t y = 0; y < p.imageHeight; ++y)
    std::copy_n(p.pixels.data() + size_t(p.imageHeight - 1 - y) * row, row, out.data() + size_t(y) * row);
  return out;
}

// Loopback shows the encoder's picture decoded again: close to the camera's
// picture but not the same bytes. Turning it off shows the picture itself.
TEST(PlayerCamera, LoopbackShowsTheEncodedPicture) {
  Rig r;
  r.display.keep = true;
  r.events.listening = false;
  r.core.setQuality(0, 90);
  r.core.setLoopback(true);
  r.camera.attachDisplay(&r.display);
  EXPECT_FALSE(r.camera.service());
  ASSERT_TRUE(r.frame());
  const std::vector<uint8_t> original = bottomUp(r.platform);
  ASSERT_EQ(r.display.last.size(), original.size());
  EXPECT_NE(r.display.last, original);
  EXPECT_LE(maxDifference(r.display.last, original), 48);
  double sum = 0;
  for (size_t i = 0; i < original.size(); ++i)
    if (i % 4 != 3) sum += std::abs(int(r.display.last[i]) - int(original[i]));
  EXPECT_LT(sum / double(original.size() * 3 / 4), 4.0);
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(r.frame()) << i;  // inter pictures decode too
  EXPECT_LT(maxDifference(r.display.last, original), 48);
  r.core.setLoopback(false);
  ASSERT_TRUE(r.frame());
  EXPECT_EQ(r.display.last, original);
}

struct Stream final : PublishingStream {
  bool publishing() const override { return mode == 1; }
  bool pathUp() const override { return up; }
  uint32_t streamId() const override { return id; }
  bool sendsDirect() const override { return direct; }
  int32_t eligiblePeers() const override { return peers; }
  uint32_t translateTimestamp(uint32_t t) override { return t > base ? t - base : 0; }
  void send(MessagePtr m) override {
    sent.push_back({m->timestamp(), m->streamId(), std::vector<uint8_t>(m->data(), m->data() + m->length())});
  }
  void updateSendTime(bool flush) override { updates += flush; }
  struct Sent {
    uint32_t time, id;
    std::vector<uint8_t> payload;
  };
  int mode = 1;
  bool up = true, direct = false;
  int32_t peers = 0;
  uint32_t id = 1, base = 1000;
  std::vector<Sent> sent;
  int updates = 0;
};

// A publishing stream gets one message a frame with its id, on its own
// clock, never going back, key pictures at the interval; a stream whose
// path is down counts dropped frames; direct sending without a peer only
// updates the send time; a stream without an id gets nothing.
TEST(PlayerCamera, PublishingStreamsTakeEveryFrame) {
  Rig r;
  r.events.listening = false;
  r.core.setKeyFrameInterval(3);
  Stream a, down, direct, noId;
  down.up = false;
  direct.direct = true;
  noId.id = 0;
  for (Stream* s : {&a, &down, &direct, &noId}) r.camera.attachStream(s);
  EXPECT_EQ(a.camera, &r.camera);
  EXPECT_FALSE(r.camera.service());  // in use with streams only
  EXPECT_TRUE(r.core.capturing());
  for (int i = 0; i < 6; ++i) r.frame();
  ASSERT_EQ(a.sent.size(), 6u);
  for (size_t i = 0; i < a.sent.size(); ++i) {
    EXPECT_EQ(a.sent[i].id, 1u);
    EXPECT_EQ(a.sent[i].payload[0] == 0x12, i % 3 == 0) << i;
    if (i) {
      EXPECT_GT(a.sent[i].time, a.sent[i - 1].time);
    }
  }
  EXPECT_EQ(a.sent[0].time, 100u);  // player time 1100 on the stream's clock
  EXPECT_EQ(a.updates, 6);
  EXPECT_EQ(down.droppedFrames, 6);
  EXPECT_TRUE(down.sent.empty());
  EXPECT_TRUE(direct.sent.empty());
  EXPECT_GE(direct.updates, 6);
  EXPECT_TRUE(noId.sent.empty());
  EXPECT_EQ(noId.droppedFrames, 0);
  // A clock that goes back keeps the last time.
  a.base = 5000;
  r.frame();
  EXPECT_EQ(a.sent.back().time, a.sent[a.sent.size() - 2].time);
  // A mode change while published: the next picture is a key picture of
  // the new size.
  r.core.setMode(320, 240, false, 15);
  r.platform.setPicture(320, 240);
  r.camera.service();
  const size_t before = a.sent.size();
  r.frame();
  ASSERT_EQ(a.sent.size(), before + 1);
  EXPECT_EQ(a.sent.back().payload[0], 0x12);
  for (Stream* s : {&a, &down, &direct, &noId}) r.camera.detachStream(s);
  EXPECT_EQ(a.camera, nullptr);
  EXPECT_EQ(r.core.users(), 0);
}

// A snapshot stream gets one picture and a one-byte end marker stamped
// snapshotMilliseconds later, and is then let go (the camera with it).
TEST(PlayerCamera, ASnapshotStreamGetsOnePictureAndAMarker) {
  Rig r;
  r.events.listening = false;
  Stream s;
  s.snapshotMode = 1;
  s.snapshotMilliseconds = 500;
  r.camera.attachStream(&s);
  EXPECT_FALSE(r.camera.service());
  r.frame();
  ASSERT_EQ(s.sent.size(), 2u);
  EXPECT_EQ(s.sent[0].payload[0], 0x12);
  EXPECT_EQ(s.sent[1].payload, std::vector<uint8_t>{2});
  EXPECT_EQ(s.sent[1].time, s.sent[0].time + 500);
  EXPECT_EQ(s.snapshotMode, 0);
  EXPECT_EQ(s.camera, nullptr);
  EXPECT_FALSE(r.camera.hasStream(&s));
  r.frame();
  EXPECT_EQ(s.sent.size(), 2u);
  EXPECT_EQ(r.core.users(), 0);
  // Without a length: the picture alone.
  Stream plain;
  plain.snapshotMode = 1;
  r.camera.attachStream(&plain);
  r.camera.service();
  r.frame();
  EXPECT_EQ(plain.sent.size(), 1u);
  EXPECT_EQ(plain.camera, nullptr);
}

struct ListRig {
  ListRig(std::vector<std::string> names) : displayNames(std::move(names)) {
    for (size_t i = 0; i < displayNames.size(); ++i) {
      platforms.push_back(std::make_unique<FakePlatform>());
      cores.push_back(std::make_unique<CoreCamera>(std::to_string(i), &testing::testClock));
      cores.back()->attachPlatformCamera(platforms.back().get());
    }
  }
  CameraList list() {
    return CameraList(
        [this] {
          std::vector<CameraDevice> out;
          for (size_t i = 0; i < cores.size(); ++i) out.push_back({cores[i].get(), displayNames[i]});
          return out;
        },
        {[this] { return setting; }, [this](const std::string& s) { setting = s; }}, [] { return uint64_t(0); });
  }
  std::vector<std::string> displayNames;
  std::vector<std::unique_ptr<FakePlatform>> platforms;
  std::vector<std::unique_ptr<CoreCamera>> cores;
  std::optional<std::string> setting;
};

TEST(CameraList, LookupReusesPerDomainAndKind) {
  ListRig rig({"Front", "Back"});
  CameraList list = rig.list();
  int domainA = 0, domainB = 0;
  PlayerCamera* a = list.getCamera(std::string("1"), &domainA);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->core(), rig.cores[1].get());
  EXPECT_EQ(list.getCamera(std::string("1"), &domainA), a);
  PlayerCamera* b = list.getCamera(std::string("1"), &domainB);
  EXPECT_NE(b, a);
  EXPECT_EQ(b->core(), a->core());
  PlayerCamera* byDefault = list.getCamera(std::nullopt, &domainA);
  EXPECT_NE(byDefault, nullptr);
  EXPECT_TRUE(byDefault->isDefault());
  EXPECT_EQ(byDefault->core(), rig.cores[0].get());
  EXPECT_EQ(list.getCamera(std::nullopt, &domainA), byDefault);
  for (const char* none : {"2", "-1", "01", "null", ""}) EXPECT_EQ(list.getCamera(std::string(none), &domainA), nullptr) << none;
  EXPECT_EQ(list.names(), (std::vector<std::string>{"Front", "Back"}));
}

// Without a setting, a device whose name holds "vfw" or "ati" (any case)
// is passed over and the chosen one's name stored; a stored name wins.
TEST(CameraList, DefaultCameraSkipsTheOldDriverFamilies) {
  ListRig rig({"USB VFW Capture", "Integrated Webcam"});
  CameraList list = rig.list();
  EXPECT_EQ(list.defaultCameraName(), "1");
  EXPECT_EQ(rig.setting, "Integrated Webcam");
  rig.setting = "USB VFW Capture";
  EXPECT_EQ(list.defaultCameraName(), "0");
  rig.setting = "Gone";
  EXPECT_EQ(list.defaultCameraName(), "0");
  ListRig none({});
  EXPECT_EQ(none.list().defaultCameraName(), "0");
  EXPECT_EQ(none.list().getCamera(std::nullopt, nullptr), nullptr);
  ListRig ati({"ATI Rage", "Station"});  // "station" holds "ati" too
  EXPECT_EQ(ati.list().defaultCameraName(), "0");
  EXPECT_EQ(ati.setting, std::nullopt);
}

}  // namespace
}  // namespace tq::media
