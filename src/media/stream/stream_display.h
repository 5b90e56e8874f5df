// The Video a script stream shows its pictures on: each picture shown is
// converted (BT.601, video range) to 32-bit pixels for it and kept for a
// display attached later. Held weakly: the display may go first. Pictures
// are converted only while a display is attached.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "api/library/net_stream_host.h"
#include "media/video/yuv_frame.h"

namespace tq::stream {

class StreamDisplay {
 public:
  void attach(std::weak_ptr<NetStreamVideoSink> display) {
    display_ = std::move(display);
    if (width_ > 0 && height_ > 0)
      if (auto d = display_.lock()) d->showPicture(width_, height_, shown_.data(), width_);
  }
  // `converter` is made on first use and stays the caller's.
  void show(const YuvFrame& picture, YuvConverter*& converter) {
    auto d = display_.lock();
    if (!d || picture.width <= 0 || picture.height <= 0) return;
    if (!converter) converter = yuvConverterCreate(0, false);
    shown_.resize(size_t(picture.width) * size_t(picture.height));
    if (!convertYuvFrame(picture, picture.width, picture.height, converter,
                         reinterpret_cast<uint8_t*>(shown_.data()), picture.width * 4))
      return;
    width_ = picture.width;
    height_ = picture.height;
    d->showPicture(width_, height_, shown_.data(), width_);
  }

 private:
  std::weak_ptr<NetStreamVideoSink> display_;
  std::vector<uint32_t> shown_;
  int32_t width_ = 0, height_ = 0;
};

}  // namespace tq::stream
