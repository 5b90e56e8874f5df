#include <gtest/gtest.h>

#include <string>

#include "ios/app/app_controller.h"
#include "ios/app/app_descriptor.h"
#include "ios/app/ios_platform_player.h"
#include "standin/foundation/property_list.h"

namespace tq::ios {
namespace {

using standin::foundation::PlistValue;

PlistValue plist(const std::string& body) {
  auto r = standin::foundation::parsePropertyList("<plist version=\"1.0\"><dict>" + body + "</dict></plist>");
  EXPECT_TRUE(r.ok) << r.error;
  return r.value;
}

TEST(AppDescriptor, MissingKeysTakeTheDefaultDescriptor) {
  CTAppDescriptor d(plist(""), "Bundle.app", "first");
  EXPECT_EQ(d.initialWindowContent(), "Bundle.app/first.qpv");
  EXPECT_EQ(d.initialWindowTitle(), "TestApp");
  EXPECT_EQ(d.version(), "1.0");
  EXPECT_EQ(d.namespaceURI(), std::string(kDescriptorNamespacePrefix) + "2.7");
  EXPECT_EQ(d.appID(), kDefaultAppId);
  EXPECT_EQ(d.renderMode(), "auto");
  EXPECT_EQ(d.softKeyboardBehavior(), "pan");
  EXPECT_EQ(d.displayMode(), "standard");
  EXPECT_EQ(d.incomingDebugPort(), -1);
  EXPECT_EQ(d.maxQPVMajorVersion(), 51);
  EXPECT_TRUE(d.wantsFullScreen());
  EXPECT_FALSE(d.autoOrients());
  EXPECT_FALSE(d.wantsLandscape());
  EXPECT_FALSE(d.wantsPortrait());
  EXPECT_FALSE(d.hasDefaultOrientation());
  EXPECT_TRUE(d.extensions().empty());
}

// Values of the wrong type are not the descriptor's: the defaults stand,
// and numbers in text read as the platform reads them.
TEST(AppDescriptor, WrongTypesFallBackOrConvert) {
  CTAppDescriptor d(plist("<key>CTInitialWindowTitle</key><integer>7</integer>"
                          "<key>CFBundleShortVersionString</key><array><string>2</string></array>"
                          "<key>incomingDebugPort</key><string>7935xyz</string>"
                          "<key>CTMaxQPVMajorVersion</key><real>1e300</real>"
                          "<key>CTAutoOrients</key><string>YES</string>"
                          "<key>UIStatusBarHidden</key><dict></dict>"
                          "<key>CTAspectRatio</key><integer>2</integer>"
                          "<key>Extensions</key><string>com.x</string>"
                          "<key>DebugMode</key><integer>0</integer>"),
                    "B", "e");
  EXPECT_EQ(d.initialWindowTitle(), "TestApp");
  EXPECT_EQ(d.version(), "1.0");
  EXPECT_EQ(d.incomingDebugPort(), 7935);
  EXPECT_EQ(d.maxQPVMajorVersion(), 2147483647);
  EXPECT_TRUE(d.autoOrients());
  EXPECT_TRUE(d.wantsFullScreen());
  EXPECT_FALSE(d.wantsLandscape());
  EXPECT_TRUE(d.extensions().empty());
  EXPECT_FALSE(d.debugMode());
}

TEST(AppDescriptor, RenderModeFollowsTheCpuDeviceList) {
  struct Case {
    const char* mode;
    const char* machine;
    const char* expect;
  } cases[] = {
      {"auto", "iPad2,1", "cpu"},   {"auto", "iPad2,7", "cpu"},   {"gpu", "iPhone5,1", "cpu"},
      {"gpu", "iPhone5,2", "gpu"},  {"auto", "iPad3,1", "auto"},  {"cpu", "iPhone9,9", "cpu"},
  };
  for (const Case& c : cases) {
    CTAppDescriptor d(plist(std::string("<key>renderMode</key><string>") + c.mode +
                            "</string><key>CTForceRenderModeCPUDevices</key><string>  iPad2  iPhone5,1 </string>"),
                      "B", "e");
    d.setMachineName(c.machine);
    EXPECT_EQ(d.renderMode(), c.expect) << c.mode << " on " << c.machine;
  }
}

TEST(AppDescriptor, AspectRatioAndOrientationKeys) {
  CTAppDescriptor land(plist("<key>CTAspectRatio</key><string>landscape</string>"
                             "<key>UIInterfaceOrientation</key><string>UIInterfaceOrientationLandscapeRight</string>"),
                       "B", "e");
  EXPECT_TRUE(land.wantsLandscape());
  EXPECT_FALSE(land.wantsPortrait());
  EXPECT_TRUE(land.hasDefaultOrientation());
  CTAppDescriptor other(plist("<key>CTAspectRatio</key><string>any</string>"), "B", "e");
  EXPECT_FALSE(other.wantsLandscape());
  EXPECT_FALSE(other.wantsPortrait());
}

TEST(AppDescriptor, NamespaceCodes) {
  const std::string p = kDescriptorNamespacePrefix;
  struct Case {
    std::string uri;
    int32_t code;
  } cases[] = {
      {p + "1.0", 1},   {p + "1.5", 3},   {p + "1.5.1", 4}, {p + "1.5.3", 6}, {p + "2.0", 8},
      {p + "2.6", 11},  {p + "2.7", 13},  {p + "3.0", 15},  {p + "3.4", 23},  {p + "3.5", 25},
      {p + "4.0", 35},  {p + "13.0", 37}, {p + "32.0", 75}, {p + "33.1", 77}, {p + "50.2", 79},
      {p + "51.1", 81}, {p + "33.0", 1},  {p + "51.1 ", 1}, {"http://example.com/51.1", 1}, {"", 1},
  };
  for (const Case& c : cases) EXPECT_EQ(descriptorNamespaceCode(c.uri), c.code) << c.uri;
  EXPECT_EQ(descriptorNamespaceCount(), 47u);
}

// Background modes keep the player running only while they have work: an
// "audio" entry without a playing sound is passed over.
TEST(AppDescriptor, BackgroundModes) {
  const PlistValue one = plist("<key>M</key><string>audio</string>");
  const PlistValue list = plist("<key>M</key><array><string>audio</string><string>location</string></array>");
  const PlistValue other = plist("<key>M</key><array><integer>1</integer><string>voip</string></array>");
  EXPECT_FALSE(backgroundModesKeepRunning(one.find("M"), false, false));
  EXPECT_TRUE(backgroundModesKeepRunning(one.find("M"), true, false));
  EXPECT_FALSE(backgroundModesKeepRunning(list.find("M"), false, false));
  EXPECT_TRUE(backgroundModesKeepRunning(list.find("M"), false, true));
  EXPECT_FALSE(backgroundModesKeepRunning(other.find("M"), true, true));
  EXPECT_FALSE(backgroundModesKeepRunning(nullptr, true, true));
  // Frames in the background: listed work, whether or not it runs now.
  const PlistValue location = plist("<key>M</key><string>location</string>");
  EXPECT_TRUE(backgroundModesRunFrames(one.find("M")));
  EXPECT_TRUE(backgroundModesRunFrames(list.find("M")));
  EXPECT_TRUE(backgroundModesRunFrames(location.find("M")));
  EXPECT_FALSE(backgroundModesRunFrames(other.find("M")));
  EXPECT_FALSE(backgroundModesRunFrames(nullptr));
}

}  // namespace
}  // namespace tq::ios
