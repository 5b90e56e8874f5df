/*
 * Turns presents into numbered PNG files read back from a software pixel buffer. Within a frame
 * beginFrame resets the rectangle count and the dirty flag, presentRect only marks, and endFrame
 * presents once if anything was marked. A direct call to present counts a frame whether or not
 * anything is dirty.
 */
#include "stage/render/display_context.h"

#include <cstdio>
#include <vector>

#include "render/pixels/software_pixel_buffer.h"

namespace tq {

CaptureDisplayContext::CaptureDisplayContext(PixelLockOwner* owner, int32_t width, int32_t height,
                                             std::string folder)
    : buffer_(std::make_unique<SoftwarePixelBuffer>(owner, width, height, PixelBuffer::k32BitAlpha, 0)),
      folder_(std::move(folder)) {}

CaptureDisplayContext::~CaptureDisplayContext() = default;

bool CaptureDisplayContext::beginFrame(int32_t) {
  rects_ = 0;
  dirty_ = false;
  // One shot: the flag drops as it is used, so it does not fail the begin after this one.
  if (failBegin_) {
    failBegin_ = false;
    return false;
  }
  return true;
}

void CaptureDisplayContext::presentRect(const SRECT&) {
  ++rects_;
  dirty_ = true;
}

void CaptureDisplayContext::endFrame() {
  if (dirty_) present();
}

void CaptureDisplayContext::present() {
  lock().lock();
  lock().recordUser(4, this);
  dirty_ = false;
  ++frames_;
  if (!folder_.empty()) {
    char name[32];
    // frames_ has already moved on, so the first file is number 0; a failed write still uses up
    // its number.
    std::snprintf(name, sizeof name, "frame_%05d.png", frames_ - 1);
    std::string path = folder_ + "/" + name;
    const int32_t w = buffer_->width(), h = buffer_->height();
    std::vector<uint8_t> rgba(size_t(w) * size_t(h) * 4);
    readRgba(rgba.data());
    if (writeRgbaPng(path, w, h, rgba.data())) {
      ++written_;
      lastFile_ = path;
    }
  }
  lock().unlock();
}

void CaptureDisplayContext::readRgba(uint8_t* out) const {
  const int32_t w = buffer_->width(), h = buffer_->height();
  if (!buffer_->lock(nullptr, 0)) return;
  const uint8_t* bits = buffer_->bits();
  for (int32_t y = 0; y < h; ++y) {
    const uint32_t* row = reinterpret_cast<const uint32_t*>(bits + size_t(y) * size_t(buffer_->rowBytes()));
    for (int32_t x = 0; x < w; ++x) {
      uint32_t p = row[x];
      uint32_t a = p >> 24;
      uint32_t r = (p >> 16) & 0xff, g = (p >> 8) & 0xff, b = p & 0xff;
      // Alpha 128 with a stored red of 64 gives (64 x 255 + 64) / 128 = 128. Zero alpha is
      // skipped, as it would divide by zero.
      if (a && a != 255) {  // unpremultiply, rounded
        r = std::min<uint32_t>(255, (r * 255 + a / 2) / a);
        g = std::min<uint32_t>(255, (g * 255 + a / 2) / a);
        b = std::min<uint32_t>(255, (b * 255 + a / 2) / a);
      }
      uint8_t* o = out + (size_t(y) * size_t(w) + size_t(x)) * 4;
      o[0] = uint8_t(r);
      o[1] = uint8_t(g);
      o[2] = uint8_t(b);
      o[3] = uint8_t(a);
    }
  }
  buffer_->unlock(0);
}

}  // namespace tq
