#include "stage/render/software_video_sink.h"

#include <atomic>

#include "render/pixels/yuv_picture.h"
#include "surface/image/bitmap_image.h"
#include "surface/image/video_frame.h"

namespace tq {

namespace {

struct PictureBands {
  const YuvPlanePicture* picture;
  std::atomic<bool> failed{false};
};

void convertPictureRows(const VideoFrame& frame, uint8_t* pixels, int32_t rowBytes, int32_t y0, int32_t y1) {
  auto* bands = static_cast<PictureBands*>(frame.context);
  if (!bands->picture->toArgbRows(pixels, rowBytes, y0, y1)) bands->failed.store(true, std::memory_order_relaxed);
}

}  // namespace

bool SoftwareVideoSink::show(const YuvPlanePicture& picture, BitmapImage& image, BackgroundThreadPool* pool) {
  const YuvPlaneView p = picture.planes();
  if (!p.valid()) {
    serial_ = 0;
    return false;
  }
  if (image.bits() && serial_ == picture.serial && image.width() == p.width && image.height() == p.height)
    return true;
  serial_ = 0;
  PictureBands bands{&picture};
  VideoFrame frame;
  frame.width = p.width, frame.height = p.height;
  frame.context = &bands;
  frame.convertRows = convertPictureRows;
  // The image keeps its storage when the size is the same; the rows are
  // split among idle threads, each writing only its own.
  if (!image.convertVideoFrame(pool, false, frame) || bands.failed.load(std::memory_order_relaxed)) return false;
  serial_ = picture.serial;
  return true;
}

}  // namespace tq
