#include "media/camera/device_cameras.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "standin/host/host_clock.h"

namespace tq::media {
namespace {

namespace av = standin::avfoundation;

// A 4:2:0 clip whose picture n has luma 40 + 60 n on its left half and 200
// on its right, neutral chroma.
std::string stripedClip(int w, int h, int frames) {
  std::string s = "YUV4MPEG2 W" + std::to_string(w) + " H" + std::to_string(h) + " F10:1 C420jpeg\n";
  for (int f = 0; f < frames; ++f) {
    s += "FRAME\n";
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) s += char(x < w / 2 ? 40 + 60 * f : 200);
    s += std::string(size_t((w + 1) / 2) * size_t((h + 1) / 2) * 2, char(128));
  }
  return s;
}

// Waits (real time, bounded) until the camera has paced a picture after
// `after`.
bool waitForPacedFrame(CoreCamera& core, uint64_t after) {
  for (int i = 0; i < 20000 && core.lastFrameTime() <= after; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return core.lastFrameTime() > after;
}

// The whole path on the host clock: a device session started by the first
// user delivers the clip's pictures, the camera paces them, and the player
// side copies the newest, bottom-up at the mode's size (the 700 x 500 clip
// is cropped to the 640 x 480 mode, centred).
TEST(DeviceCameras, CaptureReachesTheFrameBuffersCroppedToTheMode) {
  standin::host::hostClock().reset(standin::host::ClockMode::Virtual);
  standin::host::hostClock().advanceTo(5000000);  // pacing needs a clock past 0
  std::string error;
  auto clip = std::shared_ptr<const av::Y4mClip>(av::Y4mClip::parse(stripedClip(700, 500, 2), &error));
  ASSERT_TRUE(clip) << error;
  auto device = std::make_shared<av::AVCaptureDevice>("t", "Striped", clip);
  DeviceCameraPlatform platform(device);
  CoreCamera core("0", [] { return int32_t(standin::host::hostClock().nowMicros() / 1000); });
  platform.setCamera(&core);
  core.attachPlatformCamera(&platform);
  core.setMode(640, 480, false, 10);
  EXPECT_EQ(platform.preset(), av::AVCaptureSessionPreset640x480);
  core.addUsers(1);
  ASSERT_TRUE(core.capturing());
  ASSERT_TRUE(waitForPacedFrame(core, 0));
  // The preset bounds the picture at 640 x 480 (its centre); the camera's
  // buffers are the mode's.
  ASSERT_TRUE(core.copyLatestIntoBackBuffer());
  std::vector<uint8_t> want(700 * 500 * 4);
  clip->copyBgra(0, want.data(), 700 * 4);
  const uint8_t* buf = core.buffer(core.current());
  ASSERT_EQ(core.bufferBytes(core.current()), 640u * 480 * 4);
  for (int y : {0, 239, 479}) {
    for (int x : {0, 319, 320, 639}) {
      const uint8_t* got = buf + (size_t(479 - y) * 640 + x) * 4;
      const uint8_t* ref = want.data() + (size_t(y + 10) * 700 + x + 30) * 4;
      EXPECT_EQ(std::vector<uint8_t>(got, got + 4), std::vector<uint8_t>(ref, ref + 4)) << x << "," << y;
    }
  }
  // The next picture comes a tenth of a second later on the clock.
  const uint64_t first = core.lastFrameTime();
  while (standin::host::hostClock().busyCount() > 0) std::this_thread::yield();
  standin::host::hostClock().advanceTo(5100000);
  ASSERT_TRUE(waitForPacedFrame(core, first));
  ASSERT_TRUE(core.copyLatestIntoBackBuffer());
  clip->copyBgra(1, want.data(), 700 * 4);
  EXPECT_EQ(core.buffer(core.current())[479 * 640 * 4 + 0], want[(10 * 700 + 30) * 4]);
  core.addUsers(-1);
  EXPECT_FALSE(core.capturing());
}

TEST(DeviceCameras, TheServiceListsTheHostsDevices) {
  av::removeAllCaptureDevices();
  DeviceCameraSupport support(nullptr);
  // No --camera: nothing is supported (the list is made once per process,
  // so this is the first use here).
  EXPECT_EQ(support.cameraCount(), 0);
  EXPECT_FALSE(support.isSupported());
  EXPECT_EQ(support.cameraName(0), "");
  EXPECT_EQ(support.createCamera(-1), nullptr);
}

// Installed, the service is every iOS player's; a worker's still finds no
// camera, though the objects it makes are the installed service's.
TEST(DeviceCameras, InstalledTheServiceIsTheMainPlayersOnly) {
  av::removeAllCaptureDevices();
  const std::string file = ::testing::TempDir() + "device-cameras-test.y4m";
  {
    std::ofstream(file, std::ios::binary) << stripedClip(8, 6, 1);
  }
  std::string error;
  ASSERT_TRUE(av::addCaptureDeviceFile(file, &error)) << error;
  installCameraSupport();
  IosHostServices host;
  auto support = host.createCameraSupport(nullptr);
  ASSERT_NE(dynamic_cast<DeviceCameraSupport*>(support.get()), nullptr);
  EXPECT_TRUE(support->isSupported());
  EXPECT_EQ(support->cameraCount(), 1);
  EXPECT_EQ(support->cameraName(0), "device-cameras-test.y4m");
  EXPECT_EQ(support->cameraName(-1), "device-cameras-test.y4m");
  EXPECT_EQ(support->cameraName(1), "");
  auto camera = support->createCamera(-1);
  auto* object = dynamic_cast<DeviceCameraObject*>(camera.get());
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(object->core()->name(), "0");
  EXPECT_EQ(object->core()->width(), 160);  // the defaults of a new camera
  EXPECT_EQ(support->createCamera(1), nullptr);
  WorkerHostServices worker;
  auto workers = worker.createCameraSupport(nullptr);
  // A worker finds no camera, but making one is the main service's work:
  // the same device.
  EXPECT_EQ(workers->cameraCount(), 0);
  EXPECT_EQ(workers->cameraName(0), "");
  EXPECT_EQ(workers->permissionStatus(), "denied");
  auto forwarded = workers->createCamera(-1);
  auto* same = dynamic_cast<DeviceCameraObject*>(forwarded.get());
  ASSERT_NE(same, nullptr);
  EXPECT_EQ(same->core(), object->core());
  EXPECT_EQ(workers->createCamera(1), nullptr);
  setCameraSupportFactory(nullptr);
  EXPECT_NE(dynamic_cast<HostCameraSupport*>(host.createCameraSupport(nullptr).get()), nullptr);
  av::removeAllCaptureDevices();
}

}  // namespace
}  // namespace tq::media
