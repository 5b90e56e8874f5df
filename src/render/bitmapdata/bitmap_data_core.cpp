#include "render/bitmapdata/bitmap_data_core.h"

#include <algorithm>

#include "surface/image/bitmap_size_rule.h"
#include "surface/image/pixel_utils.h"
#include "surface/image/premultiply.h"
#include "render/pixels/pixel_spans.h"
#include "render/pixels/software_pixel_buffer.h"
#include "render/raster/pixel_copier.h"
#include "render/raster/rect_ops.h"

namespace tq {

bool bitmapSizeAllowed(int32_t movieVersion, int64_t width, int64_t height) {
  if (width <= 0 || height <= 0 || width > INT32_MAX || height > INT32_MAX) return false;
  return isBitmapSizeAllowed(movieVersion, int32_t(width), int32_t(height));
}

BitmapMemoryRecord::BitmapMemoryRecord(ResourceTracker* tracker, PixelBuffer* buffer, int32_t category)
    : TrackedResource(tracker), buffer_(buffer), category_(category), bytes_(buffer ? buffer->byteSize() : 0) {
  if (buffer_) buffer_->setCacheEntry(this);
  if (tracker) track();
}

const char* BitmapMemoryRecord::categoryName() const {
  switch (category_) {
    case kData: return ".mem.bitmap.data";
    case kFilterCopy: return ".mem.bitmap.filter";
    default: return "";
  }
}

std::unique_ptr<PixelBuffer> BitmapDataCore::makeBuffer(BitmapDataHost* host, int32_t width, int32_t height,
                                                        int32_t format, uint32_t flags) {
  if (PixelBuffer* made = host->createSurface(width, height, format, flags)) return std::unique_ptr<PixelBuffer>(made);
  return std::make_unique<SoftwarePixelBuffer>(host->lockOwner(), width, height, format, flags);
}

BitmapDataCore::BitmapDataCore(BitmapDataHost* host) : host_(host) { attachPixelBuffer(nullptr, 0, 0); }

BitmapDataCore::BitmapDataCore(BitmapDataHost* host, BitmapImage* sourceImage) : BitmapDataCore(host) {
  if (!sourceImage) return;
  // The image's owner keeps the first holder, so the last release of ours
  // never deletes an image the movie still owns.
  source_ = sourceImage->handle();
  if (source_->useCount() == 1) sourceImage->handle();
  sourceImage->pin();
}

bool BitmapDataCore::adoptBuffer(std::unique_ptr<PixelBuffer> buffer, int32_t category) {
  if (!buffer || !buffer->isValid() || !buffer->lock(nullptr, 0)) return false;
  pixels_ = std::move(buffer);
  record_ = new BitmapMemoryRecord(host_->resourceTracker(), pixels_.get(), category);
  int32_t stride = pixels_->rowBytes() / 4;
  auto* row0 = reinterpret_cast<uint32_t*>(pixels_->bits());
  if (pixels_->isBottomUp()) {
    row0 += int64_t(pixels_->height() - 1) * stride;
    stride = -stride;
  }
  bitsRow0_.set(row0);
  stride_.set(stride);
  return true;
}

BitmapDataCore* BitmapDataCore::createWithSize(BitmapDataHost* host, int32_t width, int32_t height,
                                               bool transparent, uint32_t fillColor, bool scriptCreated) {
  auto* core = new BitmapDataCore(host);
  if (width <= 0 || height <= 0 || !host->isBitmapSizeValid(width, height)) return core;
  const int32_t format = transparent ? PixelBuffer::k32BitAlpha : PixelBuffer::k32BitOpaque;
  auto buffer = makeBuffer(host, width, height, format, kSurfaceFlags | (scriptCreated ? 1u : 0u));
  if (!core->adoptBuffer(std::move(buffer), BitmapMemoryRecord::kData)) return core;
  const uint32_t word = transparent ? multiplyColorChannels(fillColor | 0xFF000000u, fillColor >> 24)
                                    : fillColor | 0xFF000000u;
  for (int32_t y = 0; y < height; ++y) std::fill_n(core->row(y), width, word);
  core->attachPixelBuffer(core->pixels_.get(), width, height);
  core->updateMemoryUse();
  return core;
}

BitmapDataCore* BitmapDataCore::cloneFrom(BitmapDataHost* host, BitmapDataCore* other) {
  if (!other->isValid()) return new BitmapDataCore(host);
  if (other->source_) return new BitmapDataCore(host, other->source_->image());
  auto* core = new BitmapDataCore(host);
  PixelBuffer* src = other->pixels_.get();
  auto buffer = makeBuffer(host, src->width(), src->height(), src->format(), kCopyFlags);
  if (!core->adoptBuffer(std::move(buffer), BitmapMemoryRecord::kClone)) return core;
  for (int32_t y = 0; y < src->height(); ++y) std::copy_n(other->row(y), src->width(), core->row(y));
  core->attachPixelBuffer(core->pixels_.get(), src->width(), src->height());
  return core;
}

BitmapDataCore::~BitmapDataCore() {
  releaseSource(false);
  releaseBuffers();
  if (accountedBytes_) host_->externalFree(accountedBytes_);
  accountedBytes_ = 0;
}

void BitmapDataCore::releaseBuffers() {
  deleteMipLevels();
  attachPixelBuffer(nullptr, 0, 0);
  if (pixels_) pixels_->unlock(0);
  pixels_.reset();
  record_ = nullptr;
  scaledCopy_.reset();
  scaledRecord_ = nullptr;
  scaledCopyValid_ = false;
  gpuCopyValid_ = false;
  bitsRow0_.clear();
  stride_.clear();
}

void BitmapDataCore::releaseSource(bool forceFree) {
  if (!source_) return;
  BitmapImage* image = source_->image();
  if (image) {
    image->unpin();
    // Decoded bits of an image nobody uses any more are dropped at once when
    // forced (dispose), or when the movie they came from is gone (they could
    // never be decoded again, and a loop of image loads would otherwise keep
    // every image until the tracker's age rule); otherwise the image tracker
    // decides by age.
    ImageSourceData* from = image->sourceData();
    const bool orphaned = from && !from->alive();
    if ((forceFree || orphaned) && image->pinCount() == 0 && image->lockCount() == 0) image->freeBits(false);
  }
  source_->release(false);
  source_ = nullptr;
  // What was built to show the shared image (a Bitmap draws it as a fill)
  // may not outlive our hold on it: a locked bitmap tells no change, so its
  // holders are told here to rebuild.
  if (!locked_) return;
  std::vector<BitmapDataListener*> told = listeners_;
  for (BitmapDataListener* l : told) l->bitmapChanged(this, SRECT{});
}

int32_t BitmapDataCore::width() const {
  if (pixels_) return pixels_->width();
  if (source_ && source_->image()) return source_->image()->width();
  return 0;
}

int32_t BitmapDataCore::height() const {
  if (pixels_) return pixels_->height();
  if (source_ && source_->image()) return source_->image()->height();
  return 0;
}

bool BitmapDataCore::isValid() const {
  if (pixels_) return pixels_->width() > 0 && pixels_->height() > 0 && pixels_->isValid();
  if (source_ && source_->image()) {
    BitmapImage* image = source_->image();
    return image->bits() != nullptr || image->activeBits() != nullptr || image->width() > 0;
  }
  return false;
}

bool BitmapDataCore::transparent() const {
  if (pixels_) return pixels_->format() == PixelBuffer::k32BitAlpha;
  if (source_ && source_->image()) return source_->image()->hasAlpha();
  return false;
}

bool BitmapDataCore::ensureOwnPixels() {
  if (!source_) return pixels_ != nullptr;
  BitmapImage* image = source_->image();
  if (!image) {
    releaseSource(false);
    return false;
  }
  const int32_t w = image->width(), h = image->height();
  const int32_t format = image->hasAlpha() ? PixelBuffer::k32BitAlpha : PixelBuffer::k32BitOpaque;
  if (w > 0 && h > 0 && adoptBuffer(makeBuffer(host_, w, h, format, kSurfaceFlags), BitmapMemoryRecord::kData)) {
    for (int32_t y = 0; y < h; ++y) std::fill_n(row(y), w, 0u);
    SRECT all{0, w, 0, h};
    drawImage(pixels_.get(), image, 0, 0, all);
    if (format == PixelBuffer::k32BitOpaque)
      for (int32_t y = 0; y < h; ++y) orWordsInPlace(row(y), w, 0xFF000000u);
    attachPixelBuffer(pixels_.get(), w, h);
  }
  updateMemoryUse();
  releaseSource(false);
  if (!pixels_) return false;
  markChanged(SRECT{0, w, 0, h}, true);
  return true;
}

void BitmapDataCore::markChanged(const SRECT& rect, bool pixelsChanged) {
  scaledCopyValid_ = false;
  gpuCopyValid_ = false;
  if (pixelsChanged) bitsChanged(nullptr, &rect);
  if (locked_ || rect.isEmpty()) return;
  invalidateMipLevels(rect);
  // A copy: a listener may unregister itself from inside its callback.
  std::vector<BitmapDataListener*> told = listeners_;
  for (BitmapDataListener* l : told) {
    if (l->isBitmapDisplay()) {
      SRECT grown = rect;
      rectInset(grown, -1);
      l->bitmapChanged(this, grown);
    } else {
      l->bitmapChanged(this, rect);
    }
  }
}

void BitmapDataCore::addRef(BitmapDataListener* listener) {
  ++useCount_;
  if (listener && std::find(listeners_.begin(), listeners_.end(), listener) == listeners_.end())
    listeners_.push_back(listener);
}

void BitmapDataCore::release(BitmapDataListener* listener) {
  if (listener) listeners_.erase(std::remove(listeners_.begin(), listeners_.end(), listener), listeners_.end());
  if (--useCount_ <= 0) delete this;
}

void BitmapDataCore::setScriptOwned(bool on) {
  scriptOwned_ = on;
  updateMemoryUse();
}

void BitmapDataCore::updateMemoryUse() {
  int64_t sum = 0;
  if (scriptOwned_) {
    if (pixels_ && pixels_->isValid()) sum += pixels_->byteSize();
    if (scaledCopy_ && scaledCopy_->isValid()) sum += scaledCopy_->byteSize();
  }
  if (sum > accountedBytes_) host_->externalAlloc(sum - accountedBytes_);
  if (sum < accountedBytes_) host_->externalFree(accountedBytes_ - sum);
  accountedBytes_ = sum;
}

uint32_t BitmapDataCore::storedPixel(int32_t x, int32_t y) const {
  if (!pixels_ || x < 0 || y < 0 || x >= pixels_->width() || y >= pixels_->height()) return 0;
  return row(y)[x];
}

void BitmapDataCore::setPixel32(int32_t x, int32_t y, uint32_t argb) {
  if (!pixels_ || !pixels_->isValid() || x < 0 || y < 0 || x >= pixels_->width() || y >= pixels_->height()) return;
  uint32_t v = argb | 0xFF000000u;
  if (pixels_->format() == PixelBuffer::k32BitAlpha) v = multiplyColorChannels(v, argb >> 24);
  row(y)[x] = v;
  markChanged(SRECT{x, x + 1, y, y + 1}, true);
}

void BitmapDataCore::setPixel(int32_t x, int32_t y, uint32_t rgb) {
  if (!pixels_ || !pixels_->isValid() || x < 0 || y < 0 || x >= pixels_->width() || y >= pixels_->height()) return;
  uint32_t v = rgb | 0xFF000000u;
  if (pixels_->format() == PixelBuffer::k32BitAlpha) v = multiplyColorChannels(v, row(y)[x] >> 24);
  row(y)[x] = v;
  markChanged(SRECT{x, x + 1, y, y + 1}, true);
}

uint32_t BitmapDataCore::getPixel32(int32_t x, int32_t y) const {
  if (!pixels_ || !pixels_->isValid()) return 0;
  uint32_t v = storedPixel(x, y);
  return pixels_->format() == PixelBuffer::k32BitAlpha ? unpremultiplyColor(v) : v;
}

void BitmapDataCore::scroll(int32_t dx, int32_t dy) {
  if (pixels_) scrollPixels(pixels_.get(), dx, dy, pixels_->height(), pixels_->width());
}

PixelBuffer* BitmapDataCore::ensureScaledCopy(int32_t width, int32_t height) {
  if (scaledCopy_ && scaledCopy_->width() == width && scaledCopy_->height() == height && scaledCopyValid_)
    return scaledCopy_.get();
  if (scaledCopy_ && (scaledCopy_->width() != width || scaledCopy_->height() != height)) {
    scaledCopy_.reset();
    scaledRecord_ = nullptr;
  }
  if (!ensureOwnPixels()) return nullptr;
  if (!scaledCopy_) {
    auto buffer = makeBuffer(host_, width, height, pixels_->format(), kCopyFlags);
    if (!buffer->isValid() || !buffer->lock(nullptr, 0)) {
      updateMemoryUse();
      return nullptr;
    }
    scaledCopy_ = std::move(buffer);
    scaledRecord_ = new BitmapMemoryRecord(host_->resourceTracker(), scaledCopy_.get(), BitmapMemoryRecord::kFilterCopy);
  }
  // Nearest sampling through the scale the filters ask for: (size + 1) over
  // the source size, so the last row and column reach the source's edge.
  const int32_t sw = pixels_->width(), sh = pixels_->height();
  const int64_t stepX = nearestScaleStep(sw, width), stepY = nearestScaleStep(sh, height);
  int32_t dstStride = scaledCopy_->rowBytes() / 4;
  auto* dst0 = reinterpret_cast<uint32_t*>(scaledCopy_->bits());
  for (int32_t y = 0; y < height; ++y) {
    const uint32_t* src = row(nearestScaleSource(y, stepY, sh));
    uint32_t* dst = dst0 + int64_t(y) * dstStride;
    for (int32_t x = 0; x < width; ++x) dst[x] = src[nearestScaleSource(x, stepX, sw)];
  }
  scaledCopyValid_ = true;
  updateMemoryUse();
  return scaledCopy_.get();
}

PixelBuffer* BitmapDataCore::ensureGpuCopy(void* context) {
  (void)context;
  // A buffer without a hardware side is never kept; no attempt again until
  // the next change.
  gpuCopyValid_ = true;
  return nullptr;
}

void BitmapDataCore::dispose() {
  releaseSource(true);
  releaseBuffers();
  updateMemoryUse();
}

bool BitmapDataCore::drawImage(PixelBuffer* buffer, BitmapImage* image, int32_t dx, int32_t dy, const SRECT& clip) {
  PixelCopier copier(image);
  if (!copier.sourceIsValid()) return false;
  SRECT src{0, image->width(), 0, image->height()};
  // Clip the destination area to clip, moving the source rectangle along.
  SRECT dst{dx, dx + image->width(), dy, dy + image->height()};
  SRECT cut;
  rectIntersect(cut, dst, clip);
  if (cut.isEmpty()) return true;
  src = SRECT{cut.xmin - dx, cut.xmax - dx, cut.ymin - dy, cut.ymax - dy};
  SRECT out;
  return copier.copyPixels(buffer, src, SPOINT{cut.xmin, cut.ymin}, nullptr, nullptr, true, &out);
}

BitmapFillRef::BitmapFillRef(BitmapDataCore* bitmap, BitmapDataListener* listener, const void* character)
    : bitmap_(bitmap), listener_(listener), character_(character) {
  // Counted with or without a listener: the destructor always releases.
  if (bitmap_) bitmap_->addRef(listener_);
}

BitmapFillRef::~BitmapFillRef() {
  if (bitmap_) bitmap_->release(listener_);
}

void BitmapFillRef::setListener(BitmapDataListener* listener) {
  listener_ = listener;
  if (bitmap_) bitmap_->addRef(listener);
}

void BitmapFillRef::growDirty(const SRECT& rect) {
  SRECT u;
  rectUnion(u, dirtyRect_, rect);
  dirtyRect_ = u;
}

}  // namespace tq

namespace tq {

uint32_t premultipliedScriptColor(uint32_t argb) { return multiplyColorChannels(argb | 0xFF000000u, argb >> 24); }

uint32_t storedScriptColor(const BitmapDataCore* core, uint32_t argb) {
  return core->transparent() ? premultipliedScriptColor(argb) : (argb | 0xFF000000u);
}

SRECT placedRect(const SRECT& source, SPOINT at, bool normalise) {
  const int32_t w = source.xmax - source.xmin, h = source.ymax - source.ymin;
  SRECT r{at.x, at.x + w, at.y, at.y + h};
  if (normalise)
    r = SRECT{std::min(r.xmin, r.xmax), std::max(r.xmin, r.xmax), std::min(r.ymin, r.ymax), std::max(r.ymin, r.ymax)};
  return r;
}

}  // namespace tq
