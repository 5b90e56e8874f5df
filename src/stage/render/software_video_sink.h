// The software stage's video sink: a stage video picture, kept as its
// planes, becomes the 32-bit image the stage draws, once per picture.
// Frames of 64 rows or more are converted over idle threads of the job pool
// (up to 15, at least 64 rows each) while the calling thread converts its
// own share and then waits for every band; shorter frames, or a stage
// without a pool, are converted on the calling thread alone.
#pragma once

#include <cstdint>

namespace tq {

class BackgroundThreadPool;
class BitmapImage;
class YuvPlanePicture;

class SoftwareVideoSink {
 public:
  // The image holds `picture`: converted now when it is another picture
  // than the one converted last (the image is remade at the picture's size
  // when it differs). False when the planes cannot be converted: the image
  // then holds no picture and the next call tries again.
  bool show(const YuvPlanePicture& picture, BitmapImage& image, BackgroundThreadPool* pool);
  // The next show converts even the same picture (the image was remade
  // elsewhere).
  void forget() { serial_ = 0; }

 private:
  uint64_t serial_ = 0;
};

}  // namespace tq
