// The Video a script stream shows its pictures on: each picture shown is
// converted to 32-bit pixels for it, in the matrix and range its decoder
// found (BT.601 video range for decoders without a colour description),
// and kept for a display attached later. A display that draws planes (the
// stage's video plane, a 3D video texture) gets a shared copy of the
// planes instead, converted where it is drawn. Held weakly: the display
// may go first. Pictures are converted or copied only while a display is
// attached.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "api/library/net/net_stream_host.h"
#include "media/codecs/yuv_converter.h"
#include "media/video/yuv_frame.h"

namespace tq::stream {

// A copy of a decoded picture's planes (rows packed), with the converter
// of its colour space for the software stages.
class SharedYuvPicture final : public YuvPlanePicture {
 public:
  ~SharedYuvPicture() override {
    if (converter_) yuvConverterDestroy(converter_);
  }
  // False for a picture without planes or with alpha (it keeps nothing).
  bool copyFrom(const YuvFrame& f) {
    if (f.argb || f.a || f.width <= 0 || f.height <= 0 || !f.y || !f.u || !f.v) return false;
    const int32_t matrix = f.matrix >= 1 && f.matrix <= 3 ? f.matrix : 0;
    const size_t w = size_t(f.width), h = size_t(f.height), cw = (w + 1) / 2, ch = (h + 1) / 2;
    bytes_.resize(w * h + 2 * cw * ch);
    uint8_t* y = bytes_.data();
    uint8_t* u = y + w * h;
    uint8_t* v = u + cw * ch;
    for (size_t r = 0; r < h; ++r) std::memcpy(y + r * w, f.y + int64_t(r) * f.yStride, w);
    for (size_t r = 0; r < ch; ++r) {
      std::memcpy(u + r * cw, f.u + int64_t(r) * f.uvStride, cw);
      std::memcpy(v + r * cw, f.v + int64_t(r) * f.uvStride, cw);
    }
    view_ = YuvPlaneView{f.width, f.height, y, u, v, f.width, int32_t(cw), matrix, f.fullRange};
    if (!converter_) converter_ = yuvConverterCreate(matrix, f.fullRange);
    else yuvConverterConfigure(converter_, matrix, f.fullRange);  // nothing when they match
    static std::atomic<uint64_t> serials{0};
    serial = ++serials;
    return true;
  }
  YuvPlaneView planes() const override { return view_; }
  void conversionTerms(YuvConversionTerms& out) const override {
    yuvConverterTerms(converter_, out.luma, out.crRed, out.crGreen, out.cbGreen, out.cbBlue);
    // The vector kernel's integer lines give every term when it has them.
    auto fits = [](int64_t v) { return v > -(int64_t(1) << 24) && v < (int64_t(1) << 24); };
    out.linear = converter_->vectorReady && fits(converter_->lumaScale) && fits(converter_->lumaRound);
    out.lumaBase = converter_->lumaBase, out.lumaScale = converter_->lumaScale, out.lumaRound = converter_->lumaRound;
    for (int k = 0; k < 4; ++k) {
      out.chromaScale[k] = converter_->chromaScale[k], out.chromaRound[k] = converter_->chromaRound[k];
      out.linear = out.linear && fits(out.chromaScale[k]) && fits(out.chromaRound[k]);
    }
  }
  bool toArgb(uint8_t* pixels, int32_t stride) const override {
    YuvFrame f;
    f.width = view_.width, f.height = view_.height;
    f.y = view_.y, f.u = view_.u, f.v = view_.v;
    f.yStride = view_.yStride, f.uvStride = view_.uvStride;
    f.matrix = view_.matrix, f.fullRange = view_.fullRange;
    return converter_ && convertYuvFrame(f, f.width, f.height, converter_, pixels, stride);
  }
  bool toArgbRows(uint8_t* pixels, int32_t stride, int32_t y0, int32_t y1) const override {
    if (!converter_ || y0 < 0 || y1 > view_.height || y0 >= y1) return false;
    // A band that starts on an odd row shares its first chroma row with
    // the row above: that row goes alone, the rest from an even row.
    auto band = [&](int32_t from, int32_t to) {
      YuvFrame f;
      f.width = view_.width, f.height = to - from;
      f.y = view_.y + int64_t(from) * view_.yStride;
      f.u = view_.u + int64_t(from >> 1) * view_.uvStride;
      f.v = view_.v + int64_t(from >> 1) * view_.uvStride;
      f.yStride = view_.yStride, f.uvStride = view_.uvStride;
      f.matrix = view_.matrix, f.fullRange = view_.fullRange;
      return convertYuvFrame(f, f.width, f.height, converter_, pixels + int64_t(from) * stride, stride);
    };
    if (y0 & 1) {
      if (!band(y0, y0 + 1)) return false;
      if (++y0 == y1) return true;
    }
    return band(y0, y1);
  }

 private:
  std::vector<uint8_t> bytes_;
  YuvPlaneView view_;
  YuvConverter* converter_ = nullptr;
};

class StreamDisplay {
 public:
  void attach(std::weak_ptr<NetStreamVideoSink> display) {
    display_ = std::move(display);
    auto d = display_.lock();
    if (!d) return;
    if (planesShown_ && picture_) {
      if (d->takesPlanes()) {
        d->showPlanes(picture_, colorSpace_);
        return;
      }
      // Pictures went out as planes until now: this display needs pixels.
      const YuvPlaneView p = picture_->planes();
      shown_.resize(size_t(p.width) * size_t(p.height));
      if (!picture_->toArgb(reinterpret_cast<uint8_t*>(shown_.data()), p.width * 4)) return;
      width_ = p.width, height_ = p.height;
      planesShown_ = false;
    }
    if (width_ > 0 && height_ > 0) d->showPicture(width_, height_, shown_.data(), width_, colorSpace_);
  }
  // `converter` is made on first use and stays the caller's; it is set
  // anew when a picture's colour differs from the last one's.
  void show(const YuvFrame& picture, YuvConverter*& converter) {
    auto d = display_.lock();
    if (!d || picture.width <= 0 || picture.height <= 0) return;
    const int32_t matrix = picture.matrix >= 1 && picture.matrix <= 3 ? picture.matrix : 0;
    if (d->takesPlanes() && !picture.argb && !picture.a) {
      // Of the two copies, one the displays no longer hold.
      if (!picture_ || picture_.use_count() > 1) std::swap(picture_, spare_);
      if (!picture_ || picture_.use_count() > 1) picture_ = std::make_shared<SharedYuvPicture>();
      // A display that read the copy let go of it before: its reads come
      // before this write. (The thread sanitizer does not model fences and
      // GCC warns of it; the ordering is the fence's all the same.)
#if defined(__SANITIZE_THREAD__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wtsan"
#endif
      std::atomic_thread_fence(std::memory_order_acquire);
#if defined(__SANITIZE_THREAD__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
      if (picture_->copyFrom(picture)) {
        colorSpace_ = matrix + (picture.fullRange ? 16 : 0);
        planesShown_ = true;
        d->showPlanes(picture_, colorSpace_);
        return;
      }
    }
    if (!converter) converter = yuvConverterCreate(matrix, picture.fullRange);
    else yuvConverterConfigure(converter, matrix, picture.fullRange);  // nothing when they match
    shown_.resize(size_t(picture.width) * size_t(picture.height));
    if (!convertYuvFrame(picture, picture.width, picture.height, converter,
                         reinterpret_cast<uint8_t*>(shown_.data()), picture.width * 4))
      return;
    width_ = picture.width;
    height_ = picture.height;
    colorSpace_ = matrix + (picture.fullRange ? 16 : 0);
    planesShown_ = false;
    d->showPicture(width_, height_, shown_.data(), width_, colorSpace_);
  }

  // The display attached now (null: none, or gone).
  std::shared_ptr<NetStreamVideoSink> display() const { return display_.lock(); }

 private:
  std::weak_ptr<NetStreamVideoSink> display_;
  std::vector<uint32_t> shown_;
  int32_t width_ = 0, height_ = 0, colorSpace_ = 0;
  // The last picture went out as planes (picture_), not as shown_.
  bool planesShown_ = false;
  std::shared_ptr<SharedYuvPicture> picture_, spare_;
};

}  // namespace tq::stream
