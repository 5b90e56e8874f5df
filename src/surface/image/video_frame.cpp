/*
 * Fills a bitmap from video: through a decoder's pixel source, through a frame provider's source
 * or copy, or by converting a frame's rows into 32-bit storage. Each path first recreates storage
 * it cannot reuse and notes that in recreated_. Conversion shares the rows among idle pool threads
 * and the caller, and returns only after every block is done.
 */
#include "surface/image/video_frame.h"

#include <algorithm>

#include "surface/image/bitmap_image.h"
#include "platform/threads/background_pool.h"

namespace tq {

namespace {

struct VideoRowsJob {
  const VideoFrame* frame;
  uint8_t* pixels;
  int32_t rowBytes;
  int32_t y0, y1;
};

void convertVideoRowsJob(void* record) {
  auto* job = static_cast<VideoRowsJob*>(record);
  if (job->y0 < job->y1)
    job->frame->convertRows(*job->frame, job->pixels, job->rowBytes, job->y0, job->y1);
}

}  // namespace

bool BitmapImage::attachVideoSource(VideoFrameSource* decoder) {
  if (!decoder) return false;
  int32_t w = 0, h = 0;
  decoder->currentFrameSize(&w, &h);
  if (w != width() || h != height() || !cacheEntry_) {
    freeBits(true);
    create(kSourceBacked, w, h, nullptr, false, false);
    recreated_ = true;
  }
  setSource(decoder->asPixelSource());
  return true;
}

PixelSource* BitmapImage::attachFrameProvider(FrameProvider* provider, bool hardwareStage, bool* ok) {
  if (ok) *ok = provider != nullptr;
  if (!provider) return nullptr;
  const int32_t w = provider->frameWidth(), h = provider->frameHeight();
  PixelSource* source = hardwareStage ? nullptr : provider->pixelSource();
  const int32_t format = source ? kSourceBacked : kArgb32;
  if (w != width() || h != height() || !cacheEntry_ || format_.get() != format) {
    freeBits(true);
    create(format, w, h, nullptr, false, false);
    recreated_ = true;
  }
  if (source) {
    setSource(source);
    return source;
  }
  lockBits(true);
  if (uint8_t* pixels = activeBits_.get()) provider->copyFrame(pixels, rowBytes_.get(), w, h);
  unlockBits();
  return nullptr;
}

// With 640 rows and 15 idle threads, 640 / 16 = 40 is under 64, so the count becomes (640 + 63) /
// 64 - 1 = 9; the caller is the tenth worker.
int BitmapImage::videoThreadsFor(int32_t height, int idle) {
  int threads = std::clamp(idle, 0, 15);
  if (height <= 0) return 0;
  // At least 64 rows a thread: fewer threads for short frames.
  if (height / (threads + 1) < 64) threads = std::min(threads, std::max((height + 63) / 64, 1) - 1);
  return threads;
}

bool BitmapImage::convertVideoFrame(BackgroundThreadPool* pool, bool hardwareStage, VideoFrame& frame) {
  const bool sameSize = frame.width == width() && frame.height == height();
  if (!(sameSize && !isView_ && bits_.get() && !hardwareStage)) {
    freeBits(true);
    create(kArgb32, frame.width, frame.height, nullptr, false, false);
    recreated_ = true;
  }
  hasAlpha_ = frame.alphaKind == 2;
  setFrameGeometry(frame.geometry);
  lockBits(true);
  uint8_t* pixels = activeBits_.get();
  const bool had = pixels != nullptr;
  if (pixels && frame.convertRows) {
    const int32_t h = height();
    const int32_t rowBytes = rowBytes_.get();
    BackgroundThread* threads[15] = {};
    int acquired = 0;
    if (pool && !pool->disabled()) {
      // The static initialiser registers the job function once per process, before the first post
      // needs it.
      static const bool installed = [] {
        setBackgroundJobFunction(kJobVideoColorConversion, convertVideoRowsJob);
        return true;
      }();
      (void)installed;
      acquired = pool->acquireIdleThreads(15, threads, false);
    }
    const int used = videoThreadsFor(h, acquired);
    // 1080 rows with 7 threads give blocks of 135 and leave 945 to 1079 to the caller; 100 rows
    // with one thread give 64 and 36.
    const int32_t perThread = used > 0 ? std::max(h / (used + 1), 64) : 0;
    VideoRowsJob jobs[15];
    int32_t y = 0;
    for (int i = 0; i < acquired; ++i) {
      // Threads beyond the split get an empty block (they report done).
      const int32_t y1 = i < used ? std::min(h, y + perThread) : y;
      jobs[i] = {&frame, pixels, rowBytes, y, y1};
      threads[i]->post(kJobVideoColorConversion, &jobs[i]);
      y = y1;
    }
    if (y < h) frame.convertRows(frame, pixels, rowBytes, y, h);
    // The jobs live on this stack and point at the frame and the locked pixels, so every thread
    // must finish before the unlock, the frame's release and the return.
    for (int i = 0; i < acquired; ++i) threads[i]->waitDone();
    invalidateMipLevels({0, width(), 0, h});
  }
  unlockBits();
  // The frame's use ends even when there were no pixels to convert into.
  if (frame.releaseUse) frame.releaseUse(frame);
  return had;
}

}  // namespace tq
