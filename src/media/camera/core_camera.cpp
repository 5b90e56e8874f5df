/*
 * Runs one device camera: it chooses a capture mode, starts and stops the session by user count,
 * and moves pictures into a pair of buffers. A new picture is written to the back buffer and then
 * published by switching the current index, while consumers read the other one under a shared
 * lock. Buffers exist only while capturing, and freeing them waits for their holders. The
 * recursive lock guards mode and session state; holder counts have their own mutexes, so readers
 * can release without it.
 */
#include "media/camera/core_camera.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tq::media {

// Tries once and does not wait, so a caller must check obtained() before touching the buffer.
BufferLock::BufferLock(CoreCamera& camera, bool exclusive, int index)
    : camera_(camera), index_(index), exclusive_(exclusive) {
  obtained_ = camera_.tryAcquire(index, exclusive);
}

void BufferLock::release() {
  if (!obtained_) return;
  // Cleared first, so a second release does nothing and the count is not lowered twice.
  obtained_ = false;
  camera_.releaseBuffer(index_, exclusive_);
}

CoreCamera::CoreCamera(std::string name, script2::RateHistory::Clock clock)
    : clock_(clock), name_(std::move(name)), captureMeter_(clock) {}

CoreCamera::~CoreCamera() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  stopCapture();
  freeBuffers();
}

void CoreCamera::rename(std::string name) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  name_ = std::move(name);
}

void CoreCamera::attachPlatformCamera(CameraPlatform* platform) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  // Set before setMode, which asks the platform for its modes. It must not be null, as release()
  // is called on it below.
  platform_ = platform;
  setMode(160, 120, true, 15);
  settings_ = Settings{};
  loopback_ = false;
  platform_->release();
}

// The holder count is 0 when free, -1 with one writer, and n with n readers. With two readers a
// writer is refused until both have released.
bool CoreCamera::tryAcquire(int index, bool exclusive) {
  std::lock_guard<std::mutex> guard(bufferMutex_[index]);
  int32_t& c = holders_[index];
  if (exclusive) {
    if (c != 0) return false;
    c = -1;
    return true;
  }
  if (c < 0) return false;
  ++c;
  return true;
}

void CoreCamera::releaseBuffer(int index, bool exclusive) {
  {
    std::lock_guard<std::mutex> guard(bufferMutex_[index]);
    if (exclusive) {
      holders_[index] = 0;
    } else {
      --holders_[index];
    }
  }
  // A freeBuffers waiting for this buffer re-checks.
  std::lock_guard<std::mutex> wake(releasedMutex_);
  // The buffer mutex is already dropped here, because freeBuffers takes it while holding
  // releasedMutex_ and the opposite order could deadlock. Taking releasedMutex_ before notifying
  // keeps the wake-up from falling between that waiter's check and its sleep.
  released_.notify_all();
}

void CoreCamera::allocateBuffers() {
  // Never larger than the mode, and the mode never above 3840 x 2160.
  const size_t w = size_t(std::clamp(width_, 1, kMaxBufferWidth));
  const size_t h = size_t(std::clamp(height_, 1, kMaxBufferHeight));
  for (int i = 0; i < 2; ++i) {
    // An existing buffer keeps its old size, so a size change relies on setMode stopping the
    // capture, which frees both.
    if (!buffers_[i].empty()) continue;
    if (!tryAcquire(i, true)) continue;  // stays missing: consumers skip the frame
    // Four bytes a pixel: 160 x 120 takes 76800 bytes.
    buffers_[i].assign(w * h * 4, 0);
    releaseBuffer(i, true);
  }
}

// Blocks until each buffer has no holder. A thread that itself holds a BufferLock on this camera
// must not call it, or it waits for itself.
void CoreCamera::freeBuffers() {
  for (int i = 0; i < 2; ++i) {
    std::unique_lock<std::mutex> wait(releasedMutex_);
    released_.wait(wait, [&] { return tryAcquire(i, true); });
    // releaseBuffer below takes this same non-recursive mutex.
    wait.unlock();
    // Swapping with an empty vector returns the memory, and empty() then marks the buffer as
    // missing.
    std::vector<uint8_t>().swap(buffers_[i]);
    releaseBuffer(i, true);
  }
  lastFrameTime_.store(0);
}

// Takes no lock itself: addUsers and copyLatestIntoBackBuffer call it with lock_ held.
void CoreCamera::startCapture() {
  if (capturing_ || !platform_) return;
  platform_->prepare();
  captureMeter_.clear();
  // Zero means no picture seen yet; the first one sets the size that later ones are compared with.
  deviceWidth_ = deviceHeight_ = 0;
  allocateBuffers();
  platform_->startSession();
  capturing_ = true;
}

void CoreCamera::stopCapture() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  if (!capturing_) return;
  capturing_ = false;
  // The session ends before its buffers are freed.
  platform_->stopSession();
  freeBuffers();
  platform_->release();
}

namespace {

// The mode's size cut to the requested aspect ratio.
void cropToAspect(int32_t w, int32_t h, float aspect, int32_t* cw, int32_t* ch) {
  *cw = w;
  *ch = h;
  // A 1280 x 720 mode asked for 4:3 is too wide and becomes 960 x 720; a 640 x 480 mode asked for
  // 16:9 is too tall and becomes 640 x 360.
  const float modeAspect = float(w) / float(std::max(h, 1));
  if (modeAspect < aspect) {
    *ch = int32_t(float(w) / aspect + 0.5f);
  } else if (modeAspect > aspect) {
    *cw = int32_t(aspect * float(h) + 0.5f);
  }
}

}  // namespace

// Lower is better. A pass judges either frame rate or picture size, and favorArea decides which
// comes first: with it set, even passes judge size and odd ones rate.
double CoreCamera::scoreCaptureMode(const CaptureMode& mode, const CaptureMode& requested, bool oddPass) const {
  if (oddPass == requested.favorArea) {
    // Only a shortfall costs: 15 fps for a requested 30 scores 50, while 30 or more scores 0.
    const double r = double(mode.fps) * 100.0 / std::max(requested.fps, 1);
    return r < 100 ? 100 - r : 0;
  }
  int32_t cw = 0, ch = 0;
  cropToAspect(mode.width, mode.height, float(requested.width) / float(requested.height), &cw, &ch);
  const double area = double(requested.width) * double(requested.height);
  // The cropped area as a percentage of the requested area. An exact match scores 0, 120 percent
  // scores 20, and 200 percent scores 125.
  const double e = double(cw) * double(ch) * 100.0 / (area > 0 ? area : 1);
  if (e >= 100 && e <= 133) return e - 100;
  if (e >= 75 && e < 100) return e - 41;
  if (e > 133) return e - 75;
  if (e <= 74) return 133 - e;
  return e - 75;
}

// Stops any capture and does not restart it; that is left to the caller or to the next addUsers.
void CoreCamera::setMode(int32_t w, int32_t h, bool favorArea, double f) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  stopCapture();
  ++modeGeneration_;
  // Kept as asked, before clamping, so the same request can be repeated when the device changes
  // its picture size.
  requestedWidth_ = w;
  requestedHeight_ = h;
  requestedFps_ = f;
  w = std::max(w, 1);
  h = std::max(h, 1);
  // Scales both sides to keep the shape: 7680 x 4320 becomes 3840 x 2160.
  if (w > 3840) {
    h = int32_t(float(h) * 3840.0f / float(w));
    w = 3840;
  }
  if (h > 3840) {
    w = int32_t(float(w) * 3840.0f / float(h));
    h = 3840;
  }
  w = std::max(w, 1);
  h = std::max(h, 1);
  // NaN is caught first because clamp would pass it through.
  f = std::isnan(f) ? 0 : std::clamp(f, 0.0, 60.0);
  CaptureMode requested{w, h, int32_t(f + 0.5), favorArea, false};
  if (platform_) platform_->enumerateModes(requested, modes_);
  if (modes_.empty()) return;
  // The mode list may live on from an earlier request, whose exclusions must not count now.
  for (CaptureMode& m : modes_) m.excluded = false;
  const CaptureMode* best = nullptr;
  // Two loose passes drop modes clearly poor in rate or size, the third keeps only those level
  // with the best, and the fourth picks the winner. A tie goes to the smaller area.
  for (int p = 0; p < 4; ++p) {
    best = nullptr;
    double bestScore = 0;
    std::vector<double> scores(modes_.size(), 0);
    for (size_t i = 0; i < modes_.size(); ++i) {
      if (modes_[i].excluded) continue;
      scores[i] = scoreCaptureMode(modes_[i], requested, p % 2 == 1);
      const int64_t area = int64_t(modes_[i].width) * modes_[i].height;
      if (!best || scores[i] < bestScore ||
          (scores[i] == bestScore && area < int64_t(best->width) * best->height)) {
        best = &modes_[i];
        bestScore = scores[i];
      }
    }
    if (p == 3 || !best) break;
    double threshold = bestScore;
    if (p < 2) {
      const bool ratePass = (p % 2 == 1) == favorArea;
      // For a rate pass, 20 allows modes down to 80 percent of the request: with 30 asked, 24 fps
      // stays and 20 fps goes, unless the best score is itself worse than 20.
      threshold = std::max(bestScore, ratePass ? 20.0 : 58.0);
    }
    for (size_t i = 0; i < modes_.size(); ++i) {
      if (!modes_[i].excluded && scores[i] > threshold + 0.001) modes_[i].excluded = true;
    }
  }
  if (!best) best = &modes_.front();
  int32_t cw = 0, ch = 0;
  cropToAspect(best->width, best->height, float(w) / float(h), &cw, &ch);
  // A larger crop is cut to the request, but a smaller one is not enlarged: 160 x 120 from a 192 x
  // 144 mode gives 160 x 120, while 800 x 600 from 640 x 480 stays 640 x 480.
  if (cw > w) {
    cw = w;
    ch = h;
  }
  // A request far narrower (or flatter) than every mode rounds its crop to
  // nothing; a picture is at least one pixel each way.
  cw = std::max(cw, 1);
  ch = std::max(ch, 1);
  favorArea_ = favorArea;
  fps_ = std::min(f, double(best->fps));
  currentFps_.store(fps_);
  targetFps_.store(fps_);
  if (platform_) platform_->createCaptureFormat(*best, cw, ch);
  haveFormat_ = true;
  width_ = cw;
  height_ = ch;
  captureMeter_.clear();
}

void CoreCamera::setQuality(int32_t bandwidth, int32_t quality) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  quality = std::clamp(quality, 0, 100);
  // With no positive bandwidth and a quality of 0 after clamping, the call is ignored and the old
  // settings stay.
  if (bandwidth > 0 || quality != 0) {
    settings_.bandwidth = std::max(bandwidth, 0);
    settings_.quality = quality;
  }
}

void CoreCamera::setMotionLevel(int32_t level, int32_t timeout) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  // Only -1 selects the 2000 default; other negative values become 0.
  if (timeout == -1) {
    timeout = 2000;
  } else if (timeout < 0) {
    timeout = 0;
  }
  settings_.motionLevel = std::clamp(level, 0, 100);
  settings_.motionTimeout = timeout;
}

void CoreCamera::setKeyFrameInterval(int32_t n) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  settings_.keyFrameInterval = std::clamp(n, 1, 300);
}

void CoreCamera::setLoopback(bool on) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  loopback_ = on;
}

void CoreCamera::addUsers(int32_t delta) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  // Counted even when no modes are known. A delta of 0 with users present starts a capture that
  // setMode had stopped.
  users_ += delta;
  if (modes_.empty()) return;
  if (users_ <= 0) {
    stopCapture();
  } else {
    startCapture();
  }
}

void CoreCamera::onFrameCaptured(bool adaptive) {
  const int back = 1 - current_.load();
  BufferLock bufferLock(*this, true, back);
  const double fps = currentFps_.load();
  // Also turns away a frame rate of 0, so no frame is stamped or counted then.
  if (!bufferLock.obtained() || buffers_[back].empty() || !(fps > 0)) return;
  int32_t now = 0;
  // Through uint32_t, so a negative clock value is not sign-extended: -1 is stored as 4294967295.
  if (captureMeter_.isFrameDue(&now, fps)) lastFrameTime_.store(uint64_t(uint32_t(now)));
  if (adaptive) {
    const int32_t load = platform_ ? platform_->currentLoad() : 1;
    double rate = fps;
    // Steps of half a frame: at a load of 90, 15 fps falls to 14.5. Loads from 70 to 80 leave the
    // rate alone, which keeps it from swinging.
    if (load > 80) {
      if (rate > 5) rate -= 0.5;
    } else if (load <= 69) {
      if (rate < targetFps_.load()) rate += 0.5;
    }
    currentFps_.store(rate);
  } else {
    currentFps_.store(targetFps_.load());
  }
}

bool CoreCamera::copyLatestIntoBackBuffer() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  if (!platform_ || !capturing_) return false;
  CameraPlatform::Image image;
  if (!platform_->latestImage(&image) || !image.bgra || image.width <= 0 || image.height <= 0) return false;
  if (deviceWidth_ == 0) {
    deviceWidth_ = image.width;
    deviceHeight_ = image.height;
  } else if (image.width != deviceWidth_ || image.height != deviceHeight_) {
    // The device changed its picture size: choose the mode again, so every
    // user re-reads the size before the next picture.
    const bool wasUsed = users_ > 0;
    // Must run before the buffer lock below is taken, since setMode may free the buffers and would
    // wait for that lock.
    setMode(requestedWidth_, requestedHeight_, favorArea_, requestedFps_);
    if (wasUsed) startCapture();
    return false;
  }
  const int back = 1 - current_.load();
  BufferLock bufferLock(*this, true, back);
  if (!bufferLock.obtained() || buffers_[back].empty()) return false;
  const int32_t bw = std::clamp(width_, 1, kMaxBufferWidth), bh = std::clamp(height_, 1, kMaxBufferHeight);
  uint8_t* out = buffers_[back].data();
  // The overlap of picture and buffer: a 1280-wide picture in a 960-wide buffer copies 960 columns
  // from column 160.
  const int32_t cw = std::min(bw, image.width), ch = std::min(bh, image.height);
  // Centre the overlap in both: a larger picture loses equal margins, a
  // smaller one sits on black.
  const int32_t srcX = (image.width - cw) / 2, srcY = (image.height - ch) / 2;
  const int32_t dstX = (bw - cw) / 2, dstY = (bh - ch) / 2;
  // Needed only when the picture leaves a border; otherwise the copy overwrites the whole buffer.
  if (cw < bw || ch < bh) std::memset(out, 0, buffers_[back].size());
  for (int32_t row = 0; row < ch; ++row) {
    // Steps by bytesPerRow, as a source row may be longer than its pixels.
    const uint8_t* src = image.bgra + size_t(srcY + row) * image.bytesPerRow + size_t(srcX) * 4;
    // Bottom-up: the picture's top row is the buffer's last.
    uint8_t* dst = out + size_t(bh - 1 - (dstY + row)) * size_t(bw) * 4 + size_t(dstX) * 4;
    std::memcpy(dst, src, size_t(cw) * 4);
  }
  // Released before the index is switched; a reader taking the new index earlier would be refused.
  bufferLock.release();
  current_.store(back);
  return true;
}

// Reverses the order of 4-byte pixels, keeping the bytes within each: A B C becomes C B A. The
// length is in bytes and a trailing part pixel is not copied, so 10 bytes move two pixels. The two
// ranges must not overlap.
void copyPixelsMirrored(uint8_t* destination, const uint8_t* source, size_t length) {
  if (length < 4) return;
  const size_t n = length < 8 ? 1 : length / 4;
  for (size_t i = 0; i < n; ++i) std::memcpy(destination + i * 4, source + (n - 1 - i) * 4, 4);
}

}  // namespace tq::media
