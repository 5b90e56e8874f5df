// The screens the player describes to script (Screen, Capabilities' screen
// size, the stage window's first bounds): one record per screen in pixels,
// and the service that lists them. The platform fills the interface
// (ios/screens over the device profile); nothing here knows a device.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace tq {

// A rectangle in whole pixels, edges exclusive on the right and bottom.
struct ScreenRect {
  int32_t left = 0, right = 0, top = 0, bottom = 0;
  int32_t width() const { return right - left; }
  int32_t height() const { return bottom - top; }
  bool operator==(const ScreenRect&) const = default;
};

// A rectangle in points times the screen's scale: each edge through single
// precision, then truncated (left = x * scale, right = (x + width) * scale).
ScreenRect screenRectFromPoints(double x, double y, double width, double height, double scale);

// Whether two rectangles share any pixel (an empty one meets nothing).
bool screenRectsIntersect(const ScreenRect& a, const ScreenRect& b);

struct ScreenDescription {
  ScreenRect bounds;
  ScreenRect visibleBounds;
  ScreenRect safeArea;
  int32_t colorDepth = 32;
  float scale = 1.0f;  // the rectangles are already in pixels
  int32_t modeWidth = 0, modeHeight = 0;
  int32_t refreshRate = 60;
  int32_t mode = 0;  // the platform's mode number; 0 is the main screen's
};

struct ScreenMode {
  int32_t width = 0, height = 0, refreshRate = 0, colorDepth = 32;
};

class ScreenService {
 public:
  virtual ~ScreenService() = default;
  // The main screen (nullopt-free: this platform always has one; null
  // where a platform has none).
  virtual std::unique_ptr<ScreenDescription> mainScreen() = 0;
  virtual std::vector<ScreenDescription> allScreens() = 0;
  // The screens meeting the rectangle (x = left, width = right - left):
  // the main screen when it meets the key window's bounds, else none.
  virtual std::vector<ScreenDescription> screensForRectangle(const ScreenRect& rect) = 0;
  // The record of a mode number (only 0 here).
  virtual std::unique_ptr<ScreenDescription> screenForMode(int32_t mode) = 0;
  virtual int32_t currentMode() = 0;
  virtual std::vector<ScreenMode> modes() = 0;
  virtual bool applyMode(int32_t mode) = 0;
};

}  // namespace tq
