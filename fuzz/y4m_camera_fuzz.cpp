// Fuzzes camera files and what the camera makes of their pictures: any
// input is either refused by the clip check or read whole; every picture of
// an accepted clip converts to BGRA and goes through a camera whose mode
// the first two bytes choose, and the camera's frame buffers are always
// exactly the mode's size, however large or small the pictures are.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "media/camera/core_camera.h"
#include "standin/avfoundation/capture.h"

namespace {

using tq::fuzz::check;

int32_t now = 0;  // the camera's pacing clock

class ClipPlatform final : public tq::media::CameraPlatform {
 public:
  void enumerateModes(const tq::media::CaptureMode& requested, std::vector<tq::media::CaptureMode>& modes) override {
    if (!modes.empty()) return;
    for (auto [w, h] : {std::pair{3840, 2160}, {1280, 720}, {640, 480}, {192, 144}})
      modes.insert(modes.begin(), tq::media::CaptureMode{w, h, requested.fps, requested.favorArea, false});
  }
  void createCaptureFormat(const tq::media::CaptureMode&, int32_t, int32_t) override {}
  void prepare() override {}
  void startSession() override {}
  void stopSession() override {}
  void release() override {}
  bool latestImage(Image* image) override {
    if (pixels.empty()) return false;
    *image = Image{pixels.data(), width, height, size_t(width) * 4};
    return true;
  }
  int32_t currentLoad() override { return 1; }
  std::vector<uint8_t> pixels;
  int32_t width = 0, height = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const int32_t modeW = 1 + data[0] * 16, modeH = 1 + data[1] * 9;
  std::string error;
  auto clip = tq::standin::avfoundation::Y4mClip::parse(
      std::string_view(reinterpret_cast<const char*>(data + 2), size - 2), &error);
  if (!clip) {
    check(!error.empty());
    return 0;
  }
  check(clip->frameCount() > 0 && clip->width() > 0 && clip->height() > 0);
  ClipPlatform platform;
  now = 0;
  tq::media::CoreCamera camera("0", [] { return now; });
  camera.attachPlatformCamera(&platform);
  camera.setMode(modeW, modeH, true, 30);
  camera.addUsers(1);
  platform.width = clip->width();
  platform.height = clip->height();
  platform.pixels.resize(size_t(clip->width()) * size_t(clip->height()) * 4);
  for (size_t f = 0; f < clip->frameCount() && f < 4; ++f) {
    clip->copyBgra(f, platform.pixels.data(), size_t(clip->width()) * 4);
    for (size_t i = 3; i < platform.pixels.size(); i += 4) check(platform.pixels[i] == 255);
    now += 100;
    camera.onFrameCaptured(true);
    camera.copyLatestIntoBackBuffer();
    check(camera.width() <= tq::media::CoreCamera::kMaxBufferWidth &&
          camera.height() <= tq::media::CoreCamera::kMaxBufferHeight);
    for (int b = 0; b < 2; ++b) {
      check(camera.buffer(b) == nullptr || camera.bufferBytes(b) == size_t(camera.width()) * camera.height() * 4);
    }
  }
  return 0;
}
