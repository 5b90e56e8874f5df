// The screen service of this platform: one screen, the main screen, from
// the stand-in UIScreen (the device profile: 1280 x 800 points at scale 1
// by default), so headless and windowed runs describe the same screen.
// Rectangles are in pixels; the application fills the screen, so the
// visible bounds and the safe area are the screen's bounds.
#pragma once

#include "surface/window/screen_service.h"

namespace tq::ios {

class DeviceScreenService final : public ScreenService {
 public:
  std::unique_ptr<ScreenDescription> mainScreen() override;
  std::vector<ScreenDescription> allScreens() override;
  // The main screen when the rectangle meets the key window's bounds (the
  // screen's, without a key window).
  std::vector<ScreenDescription> screensForRectangle(const ScreenRect& rect) override;
  std::unique_ptr<ScreenDescription> screenForMode(int32_t mode) override;
  int32_t currentMode() override { return 0; }
  std::vector<ScreenMode> modes() override;
  bool applyMode(int32_t mode) override { return mode == 0; }
};

// The main screen's bounds in points (the first bounds of the stage window).
ScreenRect mainScreenPointBounds();

}  // namespace tq::ios
