#pragma once
// The camera tests' platform half: the preset sizes of this host's devices,
// each at the requested rate, and whatever picture a test sets.

#include <algorithm>
#include <vector>

#include "media/camera/core_camera.h"

namespace tq::media::testing {

// The pacing clock of the tests' cameras.
inline int32_t gTestNow = 0;
inline int32_t testClock() { return gTestNow; }

class FakePlatform final : public CameraPlatform {
 public:
  void enumerateModes(const CaptureMode& requested, std::vector<CaptureMode>& modes) override {
    const int32_t fps = requested.fps < 0 ? 15 : std::min(requested.fps, 1000);
    if (modes.empty()) {
      for (auto [w, h] : sizes) modes.insert(modes.begin(), CaptureMode{w, h, fps, requested.favorArea, false});
    } else {
      for (CaptureMode& m : modes) m.fps = fps;
    }
  }
  void createCaptureFormat(const CaptureMode& mode, int32_t, int32_t) override { chosen = mode; }
  void prepare() override {}
  void startSession() override { ++starts; }
  void stopSession() override { ++stops; }
  void release() override {}
  bool latestImage(Image* image) override {
    if (pixels.empty()) return false;
    *image = Image{pixels.data(), imageWidth, imageHeight, size_t(imageWidth) * 4};
    return true;
  }
  int32_t currentLoad() override { return load; }

  // Top-down BGRA picture whose pixel (x, y) is (x, y, 7, 255) mod 256.
  void setPicture(int32_t w, int32_t h) {
    imageWidth = w;
    imageHeight = h;
    pixels.assign(size_t(w) * h * 4, 0);
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        uint8_t* p = &pixels[(size_t(y) * w + x) * 4];
        p[0] = uint8_t(x), p[1] = uint8_t(y), p[2] = 7, p[3] = 255;
      }
  }

  std::vector<std::pair<int32_t, int32_t>> sizes = {{3840, 2160}, {1920, 1080}, {1280, 720},
                                                    {640, 480},   {480, 360},   {192, 144}};
  CaptureMode chosen;
  std::vector<uint8_t> pixels;
  int32_t imageWidth = 0, imageHeight = 0;
  int32_t load = 1;
  int starts = 0, stops = 0;
};

}  // namespace tq::media::testing
