// The Video a script stream shows its pictures on: each picture shown is
// converted to 32-bit pixels for it, in the matrix and range its decoder
// found (BT.601 video range for decoders without a colour description),
// and kept for a display attached later. Held weakly: the display may go
// first. Pictures are converted only while a display is attached.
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
      if (auto d = display_.lock()) d->showPicture(width_, height_, shown_.data(), width_, colorSpace_);
  }
  // `converter` is made on first use and stays the caller's; it is set
  // anew when a picture's colour differs from the last one's.
  void show(const YuvFrame& picture, YuvConverter*& converter) {
    auto d = display_.lock();
    if (!d || picture.width <= 0 || picture.height <= 0) return;
    const int32_t matrix = picture.matrix >= 1 && picture.matrix <= 3 ? picture.matrix : 0;
    if (!converter) converter = yuvConverterCreate(matrix, picture.fullRange);
    else yuvConverterConfigure(converter, matrix, picture.fullRange);  // nothing when they match
    shown_.resize(size_t(picture.width) * size_t(picture.height));
    if (!convertYuvFrame(picture, picture.width, picture.height, converter,
                         reinterpret_cast<uint8_t*>(shown_.data()), picture.width * 4))
      return;
    width_ = picture.width;
    height_ = picture.height;
    colorSpace_ = matrix + (picture.fullRange ? 16 : 0);
    d->showPicture(width_, height_, shown_.data(), width_, colorSpace_);
  }

 private:
  std::weak_ptr<NetStreamVideoSink> display_;
  std::vector<uint32_t> shown_;
  int32_t width_ = 0, height_ = 0, colorSpace_ = 0;
};

}  // namespace tq::stream
