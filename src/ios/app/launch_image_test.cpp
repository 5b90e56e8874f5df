/*
 * Tests the launch image rules with made-up devices and descriptors, and then the controller that
 * shows the image. The chooser tests pass a `loads` callback over a set of names, so no image
 * files are needed and a test can change what exists between two calls. The controller test
 * replaces both choosing functions, drives rotation through the shared notification center, and
 * checks what the sink and the image view received.
 */
#include "ios/app/launch_image.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "ios/app/app_descriptor.h"
#include "standin/foundation/foundation.h"
#include "standin/uikit/application.h"

namespace tq::ios {
namespace {

using standin::foundation::PlistEntry;
using standin::foundation::PlistValue;

// Only the text of a value is set; its kind stays the one a new `PlistValue` has.
PlistValue dict(std::vector<std::pair<std::string, std::string>> entries) {
  PlistValue d;
  d.kind = PlistValue::Kind::Dict;
  for (auto& [k, v] : entries) {
    PlistValue s;
    s.text = v;
    d.dict.push_back(PlistEntry{k, s});
  }
  return d;
}

// Fields not set here keep their defaults, such as system 16 and an unknown device orientation.
LaunchDevice phone(int32_t longSide, int32_t statusBar, double scale = 2) {
  LaunchDevice d;
  d.modelSuffix = "iphone";
  d.longSide = longSide;
  d.nativeScale = scale;
  d.statusBarOrientation = statusBar;
  return d;
}

TEST(LaunchImage, ModelSuffixes) {
  EXPECT_EQ(deviceModelSuffix("iPad"), "ipad");
  EXPECT_EQ(deviceModelSuffix("iPhone"), "iphone");
  EXPECT_EQ(deviceModelSuffix("iPod Touch"), "ipod");
  // Not one of the three known models, so it takes the lower case path.
  EXPECT_EQ(deviceModelSuffix("AppleTV"), "appletv");
}

// The file base by phone size and status bar; a device key of its own wins.
TEST(LaunchImage, FileBaseByPhoneSize) {
  const PlistValue none = dict({});
  auto base = [&](LaunchDevice d, bool absent = false) {
    LaunchImageChooser c(none, false, false, d, [](const std::string&) { return true; });
    c.setLandscapeImageAbsent(absent);
    return c.launchImageFileBase();
  };
  EXPECT_EQ(base(phone(667, 3)), "Default-Landscape-375w-667h");
  // With the landscape image marked absent, the same landscape phone gets the portrait name.
  EXPECT_EQ(base(phone(667, 3), true), "Default-375w-667h");
  EXPECT_EQ(base(phone(667, 1)), "Default-375w-667h");
  // The status bar is landscape here too, yet this size has no landscape name.
  EXPECT_EQ(base(phone(568, 3)), "Default-568h");
  EXPECT_EQ(base(phone(896, 1)), "Default-414w-896h");
  LaunchDevice pod = phone(667, 1);
  pod.modelSuffix = "ipod";
  // The iPod has the size of a known iPhone, but the size table is not used for it.
  EXPECT_EQ(base(pod), "Default");
  const PlistValue own = dict({{"UILaunchImageFile", "Splash"}, {"UILaunchImageFile~ipad", "Tablet"}});
  // A default `LaunchDevice` is an iPad, so its own key wins over the general one.
  LaunchImageChooser tablet(own, false, false, LaunchDevice{}, [](const std::string&) { return true; });
  EXPECT_EQ(tablet.launchImageFileBase(), "Tablet");
  // 480 points is not in the size table, so the general key's value comes back without a size.
  LaunchImageChooser small(own, false, false, phone(480, 1), [](const std::string&) { return true; });
  EXPECT_EQ(small.launchImageFileBase(), "Splash");
}

// A large phone at scale 3 whose landscape image is missing falls back to
// the portrait one and remembers it.
TEST(LaunchImage, LargePhoneWithoutItsLandscapeImage) {
  const PlistValue none = dict({});
  std::set<std::string> present = {"Default-414w-736h@3x.png"};
  // The callback reads `present` by reference, so the insert below is seen by the same chooser.
  LaunchImageChooser c(none, false, false, phone(736, 3, 3), [&](const std::string& n) { return present.count(n) > 0; });
  // The landscape name is asked first and fails; the flag is then set and the portrait name built.
  EXPECT_EQ(c.defaultImage(), "Default-414w-736h@3x.png");
  EXPECT_TRUE(c.landscapeImageAbsent());
  present.insert("Default-Portrait.png");
  // The fixed portrait names are tried before any name with a size, even with a landscape status
  // bar.
  EXPECT_EQ(c.defaultImage(), "Default-Portrait.png");
  LaunchImageChooser x(none, false, false, phone(896, 3, 2), [](const std::string&) { return false; });
  // Nothing loads, yet a name comes back: at scale 2 the chooser does not test it.
  EXPECT_EQ(x.defaultImage(), "Default-Landscape-896h@2x.png");
}

// Tablets: the large tablet's image by device orientation; the
// descriptor's orientation; the landscape image, else the default one.
TEST(LaunchImage, TabletChoices) {
  const PlistValue none = dict({});
  LaunchDevice big;
  big.longSide = 1366;
  big.deviceOrientation = 3;
  LaunchImageChooser pro(none, true, false, big, [](const std::string&) { return true; });
  EXPECT_EQ(pro.launchImageForIpadPro12inch(), "IpadPro12inchLandscape.png");
  // The descriptor has no orientation key, but a tablet of 1366 points does not consult it.
  EXPECT_EQ(pro.currentLaunchImage().name, "IpadPro12inchLandscape.png");
  big.deviceOrientation = 2;
  EXPECT_EQ(LaunchImageChooser(none, true, false, big, [](const std::string&) { return true; }).launchImageForIpadPro12inch(), "");

  std::set<std::string> present = {"Default-LandscapeRight.png", "Default.png"};
  auto loads = [&](const std::string& n) { return present.count(n) > 0; };
  const PlistValue oriented = dict({{"UIInterfaceOrientation", "UIInterfaceOrientationLandscapeRight"}});
  LaunchImageChooser d(oriented, true, false, LaunchDevice{}, loads);
  const LaunchImageChoice byDescriptor = d.currentLaunchImage();
  // The prefix is cut from the descriptor's value, leaving "LandscapeRight" as the suffix. Its
  // rotation is 3 because landscape is wanted.
  EXPECT_EQ(byDescriptor.name, "Default-LandscapeRight.png");
  EXPECT_EQ(byDescriptor.rotation, 3);
  // No landscape image: the default one, turned right for a portrait device.
  LaunchDevice upright;
  upright.deviceOrientation = 1;
  LaunchImageChooser plain(none, true, false, upright, loads);
  const LaunchImageChoice fallback = plain.currentLaunchImage();
  // There is no descriptor key and no auto-orientation, so the last rule runs:
  // "Default-Landscape.png" is missing and the default image takes its place.
  EXPECT_EQ(fallback.name, "Default.png");
  EXPECT_EQ(fallback.rotation, 3);
  present.clear();
  // With the set empty even the default image fails the final test, which gives the empty choice.
  EXPECT_EQ(plain.currentLaunchImage().name, "");
  // Tablets on older systems turn the default image by the device.
  LaunchDevice old;
  old.systemMajor = 7;
  present = {"Default.png"};
  LaunchImageChooser older(none, false, true, old, loads);
  EXPECT_EQ(older.defaultImageForDeviceOrientation(2).name, "Default.png");
  // "Default-Portrait.png" is missing, so the default image is used and orientation 2 becomes
  // rotation 2 - 1 = 1.
  EXPECT_EQ(older.defaultImageForDeviceOrientation(2).rotation, 1);
  // This name is not in the set either: the landscape fallback is returned untested, and the
  // caller has to check it.
  EXPECT_EQ(older.defaultImageForDeviceOrientation(4).name, "Default-Landscape.png");
  EXPECT_EQ(older.defaultImageForDeviceOrientation(4).rotation, 2);
  LaunchImageChooser newer(none, false, true, LaunchDevice{}, loads);
  // The same case on system 16 gives 0, since from system 8 on a tablet's choice is not turned
  // here.
  EXPECT_EQ(newer.defaultImageForDeviceOrientation(2).rotation, 0);
}

// Keeps each stored orientation in order, so the test can tell the descriptor's value from the
// device's.
struct OrientationLog final : LaunchOrientationSink {
  void storeLaunchOrientation(int32_t o) override { stored.push_back(o); }
  std::vector<int32_t> stored;
};

// The controller: the descriptor's orientation is the launch orientation;
// face up or down changes nothing; the first real orientation turns the
// image and ends listening; the image view leaves once.
TEST(LaunchImage, TheControllerTurnsOnceAndLetsTheViewGoOnce) {
  // The application object is shared between tests, so state left by another one is cleared first.
  standin::uikit::UIApplication::sharedApplication()->reset();
  CTAppDescriptor descriptor(dict({{"UIInterfaceOrientation", "UIInterfaceOrientationLandscapeRight"},
                                   {"CTAspectRatio", "landscape"}}),
                             "B", "e");
  OrientationLog log;
  std::vector<int32_t> asked;
  // Both functions answer an empty name, so no image is loaded; the rotations 3 and 2 show which
  // of them supplied the choice.
  standin::Ref<CTDefaultImageViewController> c(new CTDefaultImageViewController(
      descriptor, &log, [] { return LaunchImageChoice{"", 3}; },
      [&](int32_t o) {
        asked.push_back(o);
        return LaunchImageChoice{"", o == 4 ? 2 : 0};
      }));
  // Asking for the view loads it, which stores the descriptor's orientation and starts listening.
  c->view();
  EXPECT_EQ(log.stored, std::vector<int32_t>{3});
  EXPECT_TRUE(c->listeningForRotation());
  ASSERT_TRUE(c->defaultImageView());
  EXPECT_EQ(c->defaultImageView()->imageOrientation(), 3);
  c->deviceDidRotate(5);
  c->deviceDidRotate(6);
  EXPECT_TRUE(c->listeningForRotation());
  EXPECT_TRUE(asked.empty());
  // The orientation is set before posting because the observer reads it from the device, not from
  // the notification.
  standin::uikit::UIDevice::currentDevice()->setOrientation(4);
  standin::foundation::NSNotificationCenter::defaultCenter().postNotificationName(
      standin::uikit::UIDeviceOrientationDidChangeNotification, nullptr);
  EXPECT_EQ(asked, std::vector<int32_t>{4});
  EXPECT_EQ(log.stored, (std::vector<int32_t>{3, 4}));
  EXPECT_FALSE(c->listeningForRotation());
  EXPECT_EQ(c->orientation(), 4);
  EXPECT_EQ(c->defaultImageView()->imageOrientation(), 2);
  standin::uikit::UIDevice::currentDevice()->setOrientation(1);
  standin::foundation::NSNotificationCenter::defaultCenter().postNotificationName(
      standin::uikit::UIDeviceOrientationDidChangeNotification, nullptr);
  // The second notification finds no observer, so the choosing function is not asked again.
  EXPECT_EQ(asked.size(), 1u);
  EXPECT_TRUE(c->detachImageView());
  EXPECT_FALSE(c->detachImageView());
  // The view is already detached; the launch must still be marked as completed.
  c->stageLoaded();
  EXPECT_TRUE(c->hasLaunchCompleted());
  // Sets the shared device back to unknown for the tests that follow.
  standin::uikit::UIDevice::currentDevice()->setOrientation(0);
}

}  // namespace
}  // namespace tq::ios
