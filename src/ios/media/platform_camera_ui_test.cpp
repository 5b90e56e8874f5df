// The camera interface's platform side: unavailable without a camera, one
// interface at a time, the picker's answers reported, and the camera
// interface's permission (kind 50, asked once however often).
#include "ios/media/platform_camera_ui.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "standin/host/device_profile.h"
#include "standin/uikit/authorization.h"
#include "standin/uikit/photo_library.h"

namespace tq::ios {
namespace {

namespace uikit = standin::uikit;

struct CameraClient final : CameraUiClient {
  std::vector<std::string> heard;
  int held = 0;
  void onCameraPermission(int32_t status) override {
    heard.push_back(std::string("permission ") + permissionStatusName(status));
  }
  void onCameraError(int32_t code) override {
    heard.push_back(std::string("error ") + cameraUiErrorText(code) + " " + std::to_string(cameraUiErrorId(code)));
  }
  void onCameraCancel() override { heard.push_back("cancel"); }
  void onCameraFile(const std::string& uri, const std::string& type, const std::string& name) override {
    heard.push_back("complete " + uri + " " + type + " " + name);
  }
  void holdScriptObject(bool hold) override { held += hold ? 1 : -1; }
};

class PlatformCameraUITest : public ::testing::Test {
 protected:
  void SetUp() override {
    uikit::resetPhotoLibrary();
    uikit::resetAuthorizations();
  }
  void TearDown() override {
    setCameraSourceForTesting(false);
    PlatformPermissions::install(nullptr);
    uikit::resetPhotoLibrary();
    uikit::resetAuthorizations();
  }
};

TEST_F(PlatformCameraUITest, WithoutACameraEveryLaunchIsUnavailable) {
  CameraClient client;
  PlatformCameraUI camera(nullptr, &client);
  camera.launch("image");
  camera.launch("image");
  EXPECT_EQ(client.heard, (std::vector<std::string>{"error unavailable 2014", "error unavailable 2014"}));
  EXPECT_FALSE(cameraUiShowing());
  EXPECT_FALSE(uikit::imagePickerShowing());
  EXPECT_EQ(client.held, 0);
  EXPECT_EQ(cameraUiErrorId(9), 0);
  EXPECT_STREQ(cameraUiErrorText(9), "");
}

TEST_F(PlatformCameraUITest, OneInterfaceAtATimeAndItsAnswers) {
  setCameraSourceForTesting(true);
  CameraClient a, b;
  PlatformCameraUI first(nullptr, &a), second(nullptr, &b);
  first.launch("video");
  second.launch("image");
  EXPECT_EQ(b.heard, (std::vector<std::string>{"error busy 2041"}));
  EXPECT_EQ(a.held, 1);
  uikit::answerImagePicker("file:///tmp/clips/take%201.mov");
  uikit::runPhotoLibraryCompletions();
  EXPECT_EQ(a.heard, (std::vector<std::string>{"complete file:///tmp/clips/take%201.mov video take 1.mov"}));
  EXPECT_EQ(a.held, 0);
  // A cancel frees it at once; a result without its name is ioError.
  second.launch("image");
  uikit::answerImagePicker("");
  uikit::runPhotoLibraryCompletions();
  second.launch("image");
  uikit::answerImagePicker("file:///tmp/");
  uikit::runPhotoLibraryCompletions();
  EXPECT_EQ(b.heard, (std::vector<std::string>{"error busy 2041", "cancel", "error ioError 2038"}));
  // Another type shows nothing and stays busy until the object goes.
  {
    CameraClient c;
    PlatformCameraUI odd(nullptr, &c);
    odd.launch("sound");
    EXPECT_TRUE(cameraUiShowing());
    EXPECT_FALSE(uikit::imagePickerShowing());
  }
  EXPECT_FALSE(cameraUiShowing());
}

TEST_F(PlatformCameraUITest, ThePermissionIsTheCameraInterfacesKind) {
  PlatformPermissions::install(nullptr, 30);
  CameraClient a, b;
  PlatformCameraUI first(nullptr, &a), second(nullptr, &b);
  EXPECT_EQ(first.permissionStatus(), kPermissionUnknown);
  first.requestPermission();
  second.requestPermission();
  EXPECT_TRUE(uikit::authorizationPromptShowing(uikit::AuthorizationKind::kCameraUi));
  uikit::answerAuthorization(uikit::AuthorizationKind::kCameraUi, true);
  uikit::runAuthorizationCompletions();
  EXPECT_EQ(a.heard, (std::vector<std::string>{"permission granted"}));
  EXPECT_EQ(b.heard, (std::vector<std::string>{"permission granted"}));
  EXPECT_TRUE(first.granted());
  // Settled: answered inside the call.
  first.requestPermission();
  EXPECT_EQ(a.heard.size(), 2u);
}

// Only the first tablet model has no camera; the device's machine name
// decides, exactly (a later model or a prefix of the name is supported).
TEST_F(PlatformCameraUITest, SupportedOnEveryDeviceButTheFirstTablet) {
  const struct {
    const char* machine;
    bool supported;
  } cases[] = {{"iPad1,1", false}, {"iPad2,1", true}, {"iPad1,", true}, {"iPad1,10", true}, {"iPhone1,1", true}};
  for (const auto& c : cases) {
    standin::host::DeviceProfile device;
    device.machine = c.machine;
    standin::host::setDeviceProfile(device);
    EXPECT_EQ(PlatformCameraUI::isSupported(), c.supported) << c.machine;
  }
  standin::host::resetDeviceProfile();
  EXPECT_TRUE(PlatformCameraUI::isSupported());  // the host's own machine name
}

}  // namespace
}  // namespace tq::ios
