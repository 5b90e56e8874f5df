#include "ios/screens/device_screens.h"

#include <gtest/gtest.h>

#include "standin/host/device_profile.h"

namespace tq::ios {
namespace {

namespace host = standin::host;

class DeviceScreensTest : public ::testing::Test {
 protected:
  // The profile is global, so a test that changes it would otherwise alter the screen of the next
  // one.
  void TearDown() override { host::resetDeviceProfile(); }
};

TEST_F(DeviceScreensTest, TheDefaultTabletIsOneScreenOf1280By800) {
  DeviceScreenService s;
  auto main = s.mainScreen();
  ASSERT_TRUE(main);
  // The order is left, right, top, bottom.
  EXPECT_EQ(main->bounds, (ScreenRect{0, 1280, 0, 800}));
  EXPECT_EQ(main->visibleBounds, main->bounds);
  EXPECT_EQ(main->safeArea, main->bounds);
  EXPECT_EQ(main->colorDepth, 32);
  EXPECT_EQ(main->scale, 1.0f);
  EXPECT_EQ(main->modeWidth, 1280);
  ASSERT_EQ(s.allScreens().size(), 1u);
  EXPECT_EQ(s.allScreens()[0].bounds, main->bounds);
  EXPECT_EQ(mainScreenPointBounds(), (ScreenRect{0, 1280, 0, 800}));
  ASSERT_EQ(s.modes().size(), 1u);
  EXPECT_EQ(s.modes()[0].width, 1280);
  EXPECT_TRUE(s.screenForMode(0));
  EXPECT_FALSE(s.screenForMode(1));
  EXPECT_TRUE(s.applyMode(0));
  EXPECT_FALSE(s.applyMode(2));
}

TEST_F(DeviceScreensTest, APhoneAtScale3IsDescribedInPixels) {
  host::DeviceProfile phone;
  phone.screenWidthPoints = 812;  // landscape
  phone.screenHeightPoints = 375;
  phone.scale = 3;
  phone.idiom = host::Idiom::Phone;
  host::setDeviceProfile(phone);
  DeviceScreenService s;
  auto main = s.mainScreen();
  // Points times scale: 812 x 3 = 2436 and 375 x 3 = 1125.
  EXPECT_EQ(main->bounds, (ScreenRect{0, 2436, 0, 1125}));
  EXPECT_EQ(mainScreenPointBounds(), (ScreenRect{0, 812, 0, 375}));
}

TEST_F(DeviceScreensTest, ScreensForARectangleMeetTheWindowOrNothing) {
  DeviceScreenService s;
  // Right and bottom edges are exclusive: column 1279 still meets the window, 1280 does not, and a
  // rectangle ending at 0 stays outside. An empty rectangle meets nothing, even inside the window.
  struct Case {
    ScreenRect rect;
    size_t count;
  } cases[] = {
      {{0, 10, 0, 10}, 1}, {{1279, 2000, 799, 900}, 1}, {{1280, 2000, 0, 10}, 0}, {{-50, 0, 0, 10}, 0}, {{5, 5, 5, 5}, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(s.screensForRectangle(c.rect).size(), c.count) << c.rect.left;
}

}  // namespace
}  // namespace tq::ios
