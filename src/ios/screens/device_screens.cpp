/*
 * Describes the one screen of the device by reading UIScreen afresh on each call, so nothing is
 * cached and a changed profile shows in the next answer. The queries for all screens, a rectangle
 * or a mode all build on the same description.
 */
#include "ios/screens/device_screens.h"

#include "standin/uikit/application.h"
#include "standin/uikit/view.h"

namespace tq::ios {

namespace uikit = standin::uikit;

namespace {

constexpr int32_t kRefreshRate = 60;  // the screen's most frames a second

ScreenDescription describeMainScreen() {
  uikit::UIScreen* screen = uikit::UIScreen::mainScreen();
  const auto b = screen->bounds();
  const double scale = screen->scale();
  ScreenDescription d;
  d.bounds = screenRectFromPoints(b.origin.x, b.origin.y, b.size.width, b.size.height, scale);
  d.visibleBounds = d.bounds;
  d.safeArea = d.bounds;
  d.colorDepth = 32;
  // The bounds already carry the screen's scale, so this stays 1 even where UIScreen answers 3.
  d.scale = 1.0f;
  d.modeWidth = d.bounds.width();
  d.modeHeight = d.bounds.height();
  d.refreshRate = kRefreshRate;
  d.mode = 0;
  return d;
}

}  // namespace

ScreenRect mainScreenPointBounds() {
  const auto b = uikit::UIScreen::mainScreen()->bounds();
  // A factor of 1 keeps the bounds in points.
  return screenRectFromPoints(b.origin.x, b.origin.y, b.size.width, b.size.height, 1.0);
}

std::unique_ptr<ScreenDescription> DeviceScreenService::mainScreen() {
  return std::make_unique<ScreenDescription>(describeMainScreen());
}

std::vector<ScreenDescription> DeviceScreenService::allScreens() { return {describeMainScreen()}; }

std::vector<ScreenDescription> DeviceScreenService::screensForRectangle(const ScreenRect& rect) {
  ScreenDescription main = describeMainScreen();
  ScreenRect window = main.bounds;
  if (uikit::UIWindow* key = uikit::UIApplication::sharedApplication()->keyWindow()) {
    const auto f = key->frame();
    window = screenRectFromPoints(f.origin.x, f.origin.y, f.size.width, f.size.height,
                                  uikit::UIScreen::mainScreen()->scale());
  }
  // Both rectangles must be in pixels here. Sharing an edge is no intersection: a left of 1280
  // misses a window whose right is 1280.
  if (!screenRectsIntersect(rect, window)) return {};
  return {main};
}

std::unique_ptr<ScreenDescription> DeviceScreenService::screenForMode(int32_t mode) {
  // Mode 0 is the only one, as in currentMode and applyMode.
  if (mode != 0) return nullptr;
  return mainScreen();
}

std::vector<ScreenMode> DeviceScreenService::modes() {
  const ScreenDescription d = describeMainScreen();
  return {ScreenMode{d.modeWidth, d.modeHeight, d.refreshRate, 32}};
}

}  // namespace tq::ios
