#include "surface/image/bitmap_image.h"

#include <emmintrin.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "surface/image/expand5.h"
#include "surface/image/pixel_blocks.h"
#include "surface/image/pixel_buffer.h"
#include "gc/fixed/system_malloc.h"

namespace tq {

namespace {

inline uint32_t expand555(uint16_t v) { return expand555ToArgb(v); }

// Red and blue, then alpha and green, are summed as two 16-bit fields of a
// 32-bit word each (a field sums to at most 1020).
inline uint32_t average4(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  constexpr uint32_t kMask = 0x00FF00FFu;
  uint32_t rb = (a & kMask) + (b & kMask) + (c & kMask) + (d & kMask);
  uint32_t ag = ((a >> 8) & kMask) + ((b >> 8) & kMask) + ((c >> 8) & kMask) + ((d >> 8) & kMask);
  return ((rb >> 2) & kMask) | (((ag >> 2) & kMask) << 8);
}

inline int32_t clampInto(int32_t v, int32_t size) {
  return v < 0 ? 0 : (v >= size ? size - 1 : v);
}

inline uint32_t readArgb(const uint8_t* row, int32_t x) {
  uint32_t v;
  std::memcpy(&v, row + size_t(x) * 4, 4);
  return v;
}

inline uint16_t read16(const uint8_t* row, int32_t x) {
  uint16_t v;
  std::memcpy(&v, row + size_t(x) * 2, 2);
  return v;
}

// The stored pixel at an in-range position of a format that the sampler and
// the mip reduction read (3, 4 and 5); other formats read as clear.
inline ExpandedPixel rawPixel(int32_t format, const uint8_t* bits, int32_t rowBytes,
                              const ColorTable* table, int32_t x, int32_t y) {
  const uint8_t* row = bits + int64_t(rowBytes) * y;
  switch (format) {
    case BitmapImage::kIndexed8:
      return ExpandedPixel::fromArgb(table ? table->entries[row[x]] : 0);
    case BitmapImage::kRgb555:
      return ExpandedPixel::fromArgb(expand555(read16(row, x)));
    case BitmapImage::kArgb32:
      return ExpandedPixel::fromArgb(readArgb(row, x));
    default:
      return {};
  }
}

// Box case of the sampler, kept out of line so the bilinear case, taken for
// most samples, stays a short function.
[[gnu::noinline]] ExpandedPixel sampleBox(int32_t format, const uint8_t* bits, int32_t rowBytes,
                                          const ColorTable* table, int32_t w, int32_t h, int32_t x,
                                          int32_t y, int64_t ex, int64_t ey,
                                          bool excludeClearSamples) {
  // Box: every pixel of the footprint, the edge ones weighted by coverage.
  int64_t xEnd = int64_t(x) + ex;
  int64_t yEnd = int64_t(y) + ey;
  int64_t x0 = x >> 16, y0 = y >> 16;
  int64_t x1 = std::max(x0, xEnd >> 16);
  int64_t y1 = yEnd >> 16;
  uint32_t fx = (uint32_t(x) >> 8) & 0xFF;
  uint32_t fy = (uint32_t(y) >> 8) & 0xFF;
  uint32_t fxEnd = uint32_t(xEnd >> 8) & 0xFF;
  uint32_t fyEnd = uint32_t(yEnd >> 8) & 0xFF;
  // Sums of weight x lane over up to the whole image need more than 32 bits.
  uint64_t sum[4] = {0, 0, 0, 0};
  uint64_t total = 0;
  for (int64_t row = std::max<int64_t>(y0, 0); row <= std::min<int64_t>(y1, h - 1); ++row) {
    for (int64_t col = std::max<int64_t>(x0, 0); col <= std::min<int64_t>(x1, w - 1); ++col) {
      uint32_t weight = 256;
      if (col == x0) weight = 255 - fx;
      if (col == x1 && x1 > x0) weight = fxEnd;
      if (row == y0) weight = (weight * (255 - fy)) >> 8;
      if (row == y1 && y1 > y0) weight = (weight * fyEnd) >> 8;
      ExpandedPixel p = rawPixel(format, bits, rowBytes, table, int32_t(col), int32_t(row));
      if (excludeClearSamples && p.alpha == 0) continue;
      sum[0] += uint64_t(weight) * p.blue;
      sum[1] += uint64_t(weight) * p.green;
      sum[2] += uint64_t(weight) * p.red;
      sum[3] += uint64_t(weight) * (format == BitmapImage::kRgb555 ? 255 : p.alpha);
      total += weight;
    }
  }
  if (sum[3] != 0) {
    uint16_t lanes[4];
    if (total < 65536) {
      uint64_t reciprocal = 16777216u / total;
      for (int i = 0; i < 4; ++i) lanes[i] = uint16_t((reciprocal * sum[i]) >> 24);
    } else {
      for (int i = 0; i < 4; ++i) lanes[i] = uint16_t(sum[i] / total);
    }
    return {lanes[0], lanes[1], lanes[2], lanes[3]};
  }
  if (total != 0 && !excludeClearSamples) return {};
  // Nothing accumulated: the single pixel at the footprint's corner.
  return rawPixel(format, bits, rowBytes, table,
                  clampInto(int32_t(std::clamp<int64_t>(x0, 0, w)), w),
                  clampInto(int32_t(std::clamp<int64_t>(y0, 0, h)), h));
}

}  // namespace

// One fetch routine per format, chosen once so that a fetch is one indirect
// call. Positions outside the image are clamped onto its edge.
struct PixelRoutines {
  // The locked pixels, made present first when they are absent; null when
  // there are none to read.
  static const uint8_t* pixels(BitmapImage* image) {
    uint8_t* p = image->activeBits_.get();
    if (!p) {
      image->ensureBits();
      p = image->activeBits_.get();
    }
    return p;
  }

  template <int kShift>
  static ExpandedPixel indexed(BitmapImage* image, int32_t x, int32_t y) {
    const uint8_t* p = pixels(image);
    if (!p) return {};
    x = clampInto(x, image->width_.get());
    y = clampInto(y, image->height_.get());
    // kShift: log2 of the bits per pixel (0, 1, 2 or 3).
    constexpr int kBits = 1 << kShift;
    constexpr int kPerByte = 8 / kBits;
    uint8_t byte = p[int64_t(image->rowBytes_.get()) * y + x / kPerByte];
    int shift = 8 - kBits - (x % kPerByte) * kBits;
    uint32_t index = (byte >> shift) & ((1u << kBits) - 1);
    const ColorTable* table = image->colorTable_;
    return ExpandedPixel::fromArgb(table ? table->entries[index] : 0);
  }

  static ExpandedPixel rgb555(BitmapImage* image, int32_t x, int32_t y) {
    const uint8_t* p = pixels(image);
    if (!p) return {};
    x = clampInto(x, image->width_.get());
    y = clampInto(y, image->height_.get());
    return ExpandedPixel::fromArgb(expand555(read16(p + int64_t(image->rowBytes_.get()) * y, x)));
  }

  static ExpandedPixel argb32(BitmapImage* image, int32_t x, int32_t y) {
    int32_t w = image->width_.get();
    int32_t h = image->height_.get();
    if (image->transparentEdges_ && (x < 1 || y < 1 || x >= w - 1 || y >= h - 1)) return {};
    const uint8_t* p = pixels(image);
    if (!p) return {};
    x = clampInto(x, w);
    y = clampInto(y, h);
    return ExpandedPixel::fromArgb(readArgb(p + int64_t(image->rowBytes_.get()) * y, x));
  }

  static ExpandedPixel sourceBacked(BitmapImage* image, int32_t x, int32_t y) {
    if (!image->source_) return {};
    return image->source_->pixelAt(clampInto(x, image->width_.get()),
                                   clampInto(y, image->height_.get()));
  }

  static constexpr PixelRoutine kTable[7] = {indexed<0>, indexed<1>, indexed<2>,  indexed<3>,
                                             rgb555,     argb32,     sourceBacked};

  static PixelRoutine forFormat(int32_t format) {
    return format >= 0 && format < 7 ? kTable[format] : &BitmapImage::emptyRoutine;
  }
};

ExpandedPixel BitmapImage::emptyRoutine(BitmapImage*, int32_t, int32_t) {
  return ExpandedPixel::opaqueBlack();
}

// ---------------------------------------------------------------------------
// Handle

void BitmapImageHandle::release(bool detach) {
  --count_;
  if (count_ > 0) {
    if (count_ == 1 && image_ && image_->releaseWhenUnshared_) image_->freeBits(false);
    if (detach) image_ = nullptr;
    return;
  }
  BitmapImage* image = image_;
  if (image) image->handle_ = nullptr;
  delete this;
  if (!detach) delete image;
}

BitmapImageHandle* BitmapImage::handle() {
  if (handle_) {
    ++handle_->count_;
  } else {
    handle_ = new BitmapImageHandle(this);
  }
  return handle_;
}

// ---------------------------------------------------------------------------
// Construction

BitmapImage::BitmapImage() : pixelRoutine_(&emptyRoutine) {
  format_.set(kIndexed1);
  mutex_.init();
  pthread_cond_init(&decodeDone_, nullptr);
}

BitmapImage::~BitmapImage() {
  if (handle_) handle_->release(true);
  {
    // A decode still marked running cannot be writing any more (its owner
    // waits for it before letting the image go); free for real.
    MutexLocker hold(&mutex_);
    decodingInBackground_ = decodeQueued_ = false;
  }
  freeBits(true);
  if (source_) source_->release();
  delete texture_;
  texture_ = nullptr;
  if (textureContext_) textureContext_->forgetImage(this);
  textureContext_ = nullptr;
  delete cacheEntry_;
  cacheEntry_ = nullptr;
  if (sourceData_) sourceData_->release();
  pthread_cond_destroy(&decodeDone_);
  mutex_.destroy();
}

void BitmapImage::setCacheEntry(ImageCacheEntry* entry) {
  if (entry == cacheEntry_) return;
  delete cacheEntry_;
  cacheEntry_ = entry;
}

void BitmapImage::setSourceData(ImageSourceData* source, const uint8_t* tagData, int32_t tagLength) {
  if (source) source->retain();
  if (sourceData_) sourceData_->release();
  sourceData_ = source;
  tagData_ = tagData;
  tagLength_ = tagLength;
}

namespace {
thread_local BitmapImage* tDecodingImage = nullptr;
}  // namespace

BitmapImage* BitmapImage::setDecodingOnThisThread(BitmapImage* image) {
  BitmapImage* old = tDecodingImage;
  tDecodingImage = image;
  return old;
}

void BitmapImage::waitForQueuedDecodeLocked() {
  while (decodeQueued_) waitCondition(&decodeDone_, &mutex_, 0xFFFFFFFFu);
}

bool BitmapImage::takeFreePending(bool* full) {
  const bool pending = freePending_;
  if (full) *full = freePendingFull_;
  freePending_ = freePendingFull_ = false;
  return pending;
}

bool BitmapImage::takeTextureNotifyPending() {
  const bool pending = textureNotifyPending_;
  textureNotifyPending_ = false;
  return pending;
}

void BitmapImage::notifyChainChanged() {
  for (BitmapImage* level = this; level; level = level->nextLevel_) level->bitsChanged(level->textureContext_, nullptr);
}

void BitmapImage::setFrameGeometry(const int32_t geometry[6]) {
  std::copy(geometry, geometry + 6, frameGeometry_);
}

// ---------------------------------------------------------------------------
// Cache entries

int64_t ImageCacheEntry::byteSize() const { return image_->byteSize(); }

bool ImageCacheEntry::canPurge() {
  {
    // The worker writes the image while a decode is queued or running.
    MutexLocker hold(image_->mutex());
    if (image_->decodeQueued() || image_->decodingInBackground()) return false;
  }
  if (image_->lockCount() > 0) return false;
  if (ResourceTracker::processorCount() > 1) return true;
  return image_->isView() || image_->bits();
}

void ImageCacheEntry::purge() { image_->freeBits(false); }

bool ImageCacheEntry::decodeReduced(BitmapImage*, int) { return false; }

void MipLevelEntry::rebuild() {
  if (rebuilding_) return;
  rebuilding_ = true;
  BitmapImage::buildMipLevel(image_, nullptr);
  rebuilding_ = false;
}

void BitmapImage::reset(bool full) {
  bits_.clear();
  activeBits_.clear();
  rowBytes_.clear();
  width_.clear();
  height_.clear();
  lockCount_ = 0;
  colorTable_ = nullptr;
  hasAlpha_ = isView_ = releaseWhenUnshared_ = alphaKnownAfterDecode_ = false;
  noMipLevels_ = usesSharedJpegTables_ = recreated_ = false;
  nextLevel_ = parentLevel_ = nullptr;
  cacheEntry_ = nullptr;
  source_ = nullptr;
  std::fill(frameGeometry_, frameGeometry_ + 4, 0);
  frameGeometry_[4] = frameGeometry_[5] = 1;
  if (texture_) {
    // The copy goes with the fields; release it rather than leak it.
    delete texture_;
  }
  if (textureContext_) textureContext_->forgetImage(this);
  texture_ = nullptr;
  textureContext_ = nullptr;
  if (sourceData_) sourceData_->release();
  sourceData_ = nullptr;
  tagData_ = nullptr;
  tagLength_ = 0;
  if (full) handle_ = nullptr;
}

int64_t BitmapImage::rowBytesFor(int32_t format, int32_t width) {
  int64_t w = width;
  switch (format) {
    case kIndexed1:
      return ((w + 31) >> 3) & ~int64_t(3);
    case kIndexed2:
      return ((w + 15) >> 2) & ~int64_t(3);
    case kIndexed4:
      return ((w + 7) >> 1) & ~int64_t(3);
    case kIndexed8:
      return (w + 3) & ~int64_t(3);
    case kRgb555:
      return (2 * w + 3) & ~int64_t(3);
    case kArgb32:
    case kSourceBacked:
      return 4 * w;
    default:
      return 0;
  }
}

bool BitmapImage::create(int32_t format, int32_t width, int32_t height,
                         const ColorTable* colorTable, bool alignRowsTo32, bool noMipLevels) {
  return createStorage(format, width, height, colorTable, alignRowsTo32, noMipLevels, true);
}

bool BitmapImage::createForDecode(int32_t format, int32_t width, int32_t height, const ColorTable* colorTable) {
  return createStorage(format, width, height, colorTable, false, false, false);
}

bool BitmapImage::createStorage(int32_t format, int32_t width, int32_t height, const ColorTable* colorTable,
                                bool alignRowsTo32, bool noMipLevels, bool zeroFill) {
  // Storage left from an earlier create is this image's own (a view has
  // none); dropping the pointers alone would leak it.
  if (!isView_) releasePixelBlock(bits_.get(), bitsBytes_);
  systemFree(colorTable_);
  bits_.clear();
  activeBits_.clear();
  colorTable_ = nullptr;
  lockCount_ = 0;

  uint32_t entries = colorTable ? std::min<uint32_t>(colorTable->count, 256) : 0;
  hasAlpha_ = false;
  for (uint32_t i = 0; i < entries; ++i) hasAlpha_ |= (colorTable->entries[i] >> 24) != 0xFF;
  isView_ = alphaKnownAfterDecode_ = false;
  noMipLevels_ = noMipLevels;

  format_.set(format);
  width_.set(width);
  height_.set(height);
  pixelRoutine_ = width > 0 && height > 0 ? PixelRoutines::forFormat(format) : &emptyRoutine;

  // Row bytes and size in 64 bits: a decoder's width near 2^31 must not wrap
  // into a small allocation.
  int64_t rowBytes = rowBytesFor(format, width);
  if (alignRowsTo32) rowBytes = (rowBytes + 31) & ~int64_t(31);
  bool rowFits = rowBytes >= 0 && rowBytes <= kMaxBytes;
  rowBytes_.set(rowFits ? int32_t(rowBytes) : 0);
  if (format == kSourceBacked) return true;

  if (format <= kIndexed8 && colorTable) {
    colorTable_ = static_cast<ColorTable*>(systemMallocRetry(sizeof(ColorTable), kSystemZero));
    colorTable_->count = colorTable->count;
    std::memcpy(colorTable_->entries, colorTable->entries, entries * 4);
  }
  int64_t size = rowFits && height > 0 ? rowBytes * height : 0;
  if (size <= 0 || size > kMaxBytes) return false;
  bitsBytes_ = size_t(size);
  bits_.set(allocatePixelBlock(bitsBytes_, zeroFill ? kSystemZero : 0));
  bitsChanged(textureContext_, nullptr);
  return true;
}

bool BitmapImage::create(int32_t format, int32_t width, int32_t height,
                         const ColorTable* colorTable, bool alignRowsTo32, bool noMipLevels,
                         int32_t allocWidth, int32_t allocHeight) {
  bool ok = create(format, allocWidth, allocHeight, colorTable, alignRowsTo32, noMipLevels);
  width_.set(width);
  height_.set(height);
  return ok;
}

void BitmapImage::setFormat(int32_t format) {
  format_.set(format);
  pixelRoutine_ = PixelRoutines::forFormat(format);
}

void BitmapImage::attachPixelBuffer(PixelBuffer* buffer, int32_t width, int32_t height) {
  // Pixels and levels of the image's own are freed rather than dropped.
  deleteMipLevels();
  if (!isView_) releasePixelBlock(bits_.get(), bitsBytes_);
  systemFree(colorTable_);
  noMipLevels_ = true;
  parentLevel_ = nullptr;
  bits_.clear();
  colorTable_ = nullptr;
  width_.set(width);
  height_.set(height);
  lockCount_ = 1;
  isView_ = true;
  if (texture_) texture_->pixelsChanged(nullptr);
  delete texture_;
  texture_ = nullptr;
  if (textureContext_) textureContext_->forgetImage(this);
  textureContext_ = nullptr;
  delete cacheEntry_;
  cacheEntry_ = nullptr;
  if (buffer && buffer->describeAsImage(this)) {
    hasAlpha_ = buffer->format() == PixelBuffer::k32BitAlpha;
    return;
  }
  format_.set(kArgb32);
  hasAlpha_ = false;
  activeBits_.clear();
  rowBytes_.clear();
  pixelRoutine_ = width <= 0 || height <= 0 ? &emptyRoutine : PixelRoutines::argb32;
}

void BitmapImage::setViewPixels(int32_t format, uint8_t* activeBits, int32_t rowBytes) {
  setFormat(format);
  activeBits_.set(activeBits);
  rowBytes_.set(rowBytes);
}

void BitmapImage::setSource(PixelSource* source) {
  if (source == source_) return;
  if (source_) source_->release();
  source_ = source;
  if (source_) source_->retain();
}

// ---------------------------------------------------------------------------
// GPU seams

int32_t BitmapImage::textureFormatCode(int32_t format) {
  static constexpr int32_t kCodes[7] = {0, 1, 2, 3, 7, 11, 11};
  return format >= 0 && format < 7 ? kCodes[format] : 0;
}

bool BitmapImage::prepareTexture(TextureContext* context, intptr_t a, int32_t level, intptr_t b) {
  if (!context) return false;
  // A level gets its pixels before its upload.
  auto upload = [&](BitmapImage* l) {
    if (l != this && !l->bits_.get()) buildMipLevel(l, nullptr);
    return l->uploadTexture(context, a, b, textureFormatCode(l->format()));
  };
  // Walk down to the level asked for, making levels as needed.
  BitmapImage* target = this;
  for (int32_t i = 0; i < level; ++i) {
    BitmapImage* next = target->nextMipLevel(nullptr);
    if (!next) break;
    target = next;
  }
  if (upload(target)) return true;
  // Then the full image, then each smaller level in turn (made as needed).
  if (target != this && upload(this)) return true;
  for (BitmapImage* l = nextMipLevel(nullptr); l; l = l->nextMipLevel(nullptr)) {
    if (l != target && upload(l)) return true;
  }
  return false;
}

bool BitmapImage::uploadTexture(TextureContext* context, intptr_t a, intptr_t b, int32_t formatCode) {
  if (!context) return false;
  if (!textureContext_) {
    textureContext_ = context;
    context->registerImage(this);
  }
  if (!texture_) texture_ = textureContext_->makeTexture(this);
  if (ResourceTracker* t = context->tracker(); t && cacheEntry_ && cacheEntry_->tracker() == t)
    TrackedResource::touch(cacheEntry_);
  if (!texture_) return false;  // no hardware side
  if (texture_->isCurrent()) return texture_->bind(a, b);
  lockBits(false);
  const uint8_t* pixels = activeBits_.get();
  if (!pixels) {
    unlockBits();
    return false;
  }
  const int32_t w = width(), h = height();
  bool ok = texture_->allocate(w, h, formatCode) &&
            texture_->upload(0, 0, w, h, pixels, rowBytes_.get(), formatCode,
                             colorTable_ ? colorTable_->entries : nullptr);
  unlockBits();
  return ok && texture_->bind(a, b);
}

void BitmapImage::refreshTextures(const void* object) {
  for (BitmapImage* level = this; level; level = level->nextLevel_) {
    if (!level->texture_ || !level->textureContext_) continue;
    if (level->texture_->inUseBy(object)) level->texture_->refreshInUse();
    else level->texture_->refreshIdle();
  }
}

void BitmapImage::forwardToTexture(intptr_t a, intptr_t b) {
  if (texture_) texture_->forward(a, b);
}

void BitmapImage::bitsChanged(TextureContext* context, const SRECT* rect) {
  MutexLocker hold(&mutex_);
  // A background decode replays the notice when it finishes.
  if (decodingInBackground_ || decodeQueued_) {
    textureNotifyPending_ = true;
    return;
  }
  // The clear frame is tested again when next asked (writes through a
  // view's pixels take no write lock).
  edgesTested_ = transparentEdges_ = false;
  if (texture_) texture_->pixelsChanged(rect);
  if (textureContext_ && textureContext_ != context) {
    textureContext_->forgetImage(this);
    textureContext_ = nullptr;
  }
}

uint32_t BitmapImage::textureFlags(TextureContext* context) {
  uint32_t flags = context ? context->formatFlags(textureFormatCode(format())) : 0;
  if (!noMipLevels_) {
    const int32_t w = width(), h = height();
    if (!(w & 1) && !(h & 1)) flags |= 0x20;
    else flags &= ~0x20u;
  }
  if (hasAlpha_) flags |= 0x04;
  return flags;
}

// ---------------------------------------------------------------------------
// Locking

void BitmapImage::lockBits(bool forWrite) {
  if (cacheEntry_ && tDecodingImage != this) {
    // A decode queued on the worker writes every field below: wait for it.
    MutexLocker hold(&mutex_);
    waitForQueuedDecodeLocked();
  }
  if (isView_) {
    if (forWrite && texture_) texture_->lockForWrite();
    return;
  }
  if (forWrite) edgesTested_ = false;
  if (format_.get() == kSourceBacked) return;
  if (lockCount_++ > 0 && activeBits_.get()) return;
  if (forWrite) bitsChanged(textureContext_, nullptr);
  ensureBits();
  activeBits_.set(bits_.get());
}

void BitmapImage::unlockBits() {
  if (isView_ || format_.get() == kSourceBacked) return;
  if (--lockCount_ == 0) activeBits_.clear();
}

uint8_t* BitmapImage::getCheckedPixelData() {
  if (cacheEntry_ && tDecodingImage != this) {
    // Nothing of the image may be read while a queued decode writes it.
    MutexLocker hold(&mutex_);
    waitForQueuedDecodeLocked();
  }
  if (format_.get() == kSourceBacked) return activeBits_.get();
  if (!activeBits_.get()) ensureBits();
  uint8_t* active = activeBits_.get();
  return active ? active : bits_.get();
}

bool BitmapImage::ensureBits() {
  const bool own = cacheEntry_ && tDecodingImage != this;
  if (own) {
    // A decode queued on the worker produces the pixels: wait for it.
    MutexLocker hold(&mutex_);
    waitForQueuedDecodeLocked();
  }
  if (isView_) return activeBits_.get() != nullptr;
  if (!bits_.get() && own) {
    cacheEntry_->rebuild();
    if (!bits_.get()) {
      {
        MutexLocker hold(&mutex_);
        waitForQueuedDecodeLocked();
      }
      if (!bits_.get()) {
        // Make room for the pixels, then try once more. The size is what
        // the pixels will take (a purged image counts 0 bytes).
        if (ResourceTracker* t = cacheEntry_->tracker())
          t->purgeBytes(rowBytesFor(format_.get(), width_.get()) * std::max(0, height_.get()));
        cacheEntry_->rebuild();
      }
    }
  }
  uint8_t* bits = bits_.get();
  if (!bits) return false;
  if (lockCount_ > 0) activeBits_.set(bits);
  return true;
}

void BitmapImage::freeBits(bool full) {
  {
    MutexLocker hold(&mutex_);
    // Queued counts as running: the worker may start writing any moment.
    if (decodingInBackground_ || decodeQueued_) {
      freePending_ = true;
      freePendingFull_ = freePendingFull_ || full;
      return;
    }
  }
  if (texture_) texture_->pixelsChanged(nullptr);
  if (source_) source_->release();
  source_ = nullptr;
  systemFree(colorTable_);
  colorTable_ = nullptr;
  if (!isView_ && bits_.get()) {
    if (cacheEntry_) cacheEntry_->untrack();
    activeBits_.clear();
    rowBytes_.clear();
    releasePixelBlock(bits_.get(), bitsBytes_);
    bits_.clear();
  }
  if (full) deleteMipLevels();
}

void BitmapImage::checkTransparentEdges() {
  if (edgesTested_) return;
  transparentEdges_ = false;
  int32_t w = width_.get();
  int32_t h = height_.get();
  if (format_.get() != kArgb32 || int64_t(w) * h > kMaxEdgeTestPixels) return;
  lockBits(false);
  const uint8_t* p = activeBits_.get();
  if (!p || w <= 0 || h <= 0) {
    unlockBits();
    return;
  }
  int32_t rowBytes = rowBytes_.get();
  auto clearAt = [&](int32_t x, int32_t y) {
    return (readArgb(p + int64_t(rowBytes) * y, x) >> 24) == 0;
  };
  bool clear = true;
  for (int32_t x = 0; x < w && clear; ++x) clear = clearAt(x, 0) && clearAt(x, h - 1);
  for (int32_t y = 0; y < h && clear; ++y) clear = clearAt(0, y) && clearAt(w - 1, y);
  transparentEdges_ = clear;
  edgesTested_ = true;
  unlockBits();
}

bool BitmapImage::hasAlphaAfterDecode(CorePlayer*) {
  if (isView_) return hasAlpha_;
  // The entry's rebuild is the full decode.
  if (!bits_.get() && alphaKnownAfterDecode_ && cacheEntry_) cacheEntry_->rebuild();
  return hasAlpha_;
}

void BitmapImage::markReleaseWhenUnshared() {
  for (BitmapImage* level = this; level; level = level->nextLevel_) {
    level->releaseWhenUnshared_ = true;
  }
}

// ---------------------------------------------------------------------------
// Sampling

ExpandedPixel BitmapImage::sample(int32_t x, int32_t y, const SampleSteps& steps) {
  int32_t w = width_.get();
  int32_t h = height_.get();
  if (w <= 0 || h <= 0) return ExpandedPixel::opaqueBlack();
  int32_t format = format_.get();
  int64_t ex = std::max(std::abs(int64_t(steps.ax)), std::abs(int64_t(steps.bx)));
  int64_t ey = std::max(std::abs(int64_t(steps.ay)), std::abs(int64_t(steps.by)));

  const uint8_t* bits = activeBits_.get();
  if (!bits) {
    ensureBits();
    bits = activeBits_.get();
  }
  bool sampled = format == kIndexed8 || format == kRgb555 || format == kArgb32;
  if (!bits || !sampled) return {};
  int32_t rowBytes = rowBytes_.get();
  const ColorTable* table = colorTable_;

  if ((ex <= 0x10000 && ey <= 0x10000) || (!steps.excludeClearSamples && transparentEdges_)) {
    // Bilinear: the base pixel is clamped into the image on both sides.
    int32_t px = clampInto(x >> 16, w);
    int32_t py = clampInto(y >> 16, h);
    int32_t nx = (x < 0 || px == w - 1) ? px : px + 1;
    int32_t ny = (y < 0 || py == h - 1) ? py : py + 1;
    uint32_t fx = (uint32_t(x) >> 8) & 0xFF;
    uint32_t fy = (uint32_t(y) >> 8) & 0xFF;
    uint32_t wtl = ((256 - fy) * (256 - fx)) >> 8;
    uint32_t wtr = ((256 - fy) * fx) >> 8;
    uint32_t wbl = ((256 - fx) * fy) >> 8;
    uint32_t wbr = 256 - wtl - wtr - wbl;
    if (format == kArgb32) {
      // The weights sum to 256, so each weighted channel sum stays below
      // 65536: red and blue, then alpha and green, sum as two 16-bit fields.
      const uint8_t* top = bits + int64_t(rowBytes) * py;
      const uint8_t* bottom = bits + int64_t(rowBytes) * ny;
      uint32_t p[4] = {readArgb(top, px), readArgb(top, nx), readArgb(bottom, px),
                       readArgb(bottom, nx)};
      uint32_t w[4] = {wtl, wtr, wbl, wbr};
      constexpr uint32_t kMask = 0x00FF00FFu;
      uint32_t rb = 0, ag = 0;
      for (int i = 0; i < 4; ++i) {
        rb += (p[i] & kMask) * w[i];
        ag += ((p[i] >> 8) & kMask) * w[i];
      }
      return ExpandedPixel::fromArgb(((rb >> 8) & kMask) | (ag & ~kMask));
    }
    ExpandedPixel tl = rawPixel(format, bits, rowBytes, table, px, py);
    ExpandedPixel tr = rawPixel(format, bits, rowBytes, table, nx, py);
    ExpandedPixel bl = rawPixel(format, bits, rowBytes, table, px, ny);
    ExpandedPixel br = rawPixel(format, bits, rowBytes, table, nx, ny);
    auto mix = [&](uint16_t ExpandedPixel::*lane) {
      return uint16_t((wtl * tl.*lane + wtr * tr.*lane + wbl * bl.*lane + wbr * br.*lane) >> 8);
    };
    return {mix(&ExpandedPixel::blue), mix(&ExpandedPixel::green), mix(&ExpandedPixel::red),
            mix(&ExpandedPixel::alpha)};
  }

  return sampleBox(format, bits, rowBytes, table, w, h, x, y, ex, ey, steps.excludeClearSamples);
}

// ---------------------------------------------------------------------------
// Mip levels

BitmapImage* BitmapImage::nextMipLevel(CorePlayer*) {
  if (nextLevel_) return nextLevel_;
  int32_t w = width_.get();
  int32_t h = height_.get();
  if (noMipLevels_ || (w & 1) || (h & 1) || w < 2 || h < 2) return nullptr;
  if (int64_t(w / 2) * 4 > kMaxBytes) return nullptr;  // a row that no storage could hold
  auto* level = new BitmapImage;
  level->format_.set(kArgb32);
  level->width_.set(w / 2);
  level->height_.set(h / 2);
  level->rowBytes_.set(2 * w);  // 4 x the half width
  level->pixelRoutine_ = PixelRoutines::argb32;
  level->parentLevel_ = this;
  level->hasAlpha_ = hasAlpha_;
  level->transparentEdges_ = transparentEdges_;
  level->edgesTested_ = edgesTested_;
  nextLevel_ = level;
  return level;
}

bool BitmapImage::decodeReduced(BitmapImage* level, int shift) {
  if (!cacheEntry_ || shift < 1 || shift > 3) return false;
  if (!cacheEntry_->decodeReduced(level, 1 << shift)) return false;
  level->trackLevel(this);
  return level->bits_.get() != nullptr;
}

// A level with pixels registers with the top image's tracker.
void BitmapImage::trackLevel(BitmapImage* top) {
  if (!bits_.get()) return;
  if (!cacheEntry_) {
    while (top->parentLevel_) top = top->parentLevel_;
    ResourceTracker* tracker = top->cacheEntry_ ? top->cacheEntry_->tracker() : nullptr;
    if (!tracker) return;
    cacheEntry_ = new MipLevelEntry(tracker, this);
  }
  cacheEntry_->track();
}

void BitmapImage::buildMipLevel(BitmapImage* level, const SRECT* rect) {
  int32_t w = level->width_.get();
  int32_t h = level->height_.get();
  int32_t x0 = 0, x1 = w, y0 = 0, y1 = h;
  if (rect) {
    // Halving truncates, so a changed rectangle reaches one more column and
    // row of the level than its halved corners say.
    x0 = std::max(0, rect->xmin);
    x1 = int32_t(std::min<int64_t>(w, int64_t(rect->xmax) + 1));
    y0 = std::max(0, rect->ymin);
    y1 = int32_t(std::min<int64_t>(h, int64_t(rect->ymax) + 1));
  }
  if (x0 >= x1 || y0 >= y1) return;

  int halvings = 0;
  BitmapImage* ancestor = level;
  while (ancestor->parentLevel_) {
    ancestor = ancestor->parentLevel_;
    ++halvings;
    if (ancestor->isView_ || ancestor->bits_.get()) break;
  }
  if (halvings == 0) return;  // not a mip level
  if (!ancestor->parentLevel_ && !ancestor->isView_ && !ancestor->bits_.get()) {
    // The top image has no pixels: decode straight from the movie data at a
    // reduced scale, or through the level three below the top.
    if (halvings <= 3) {
      if (ancestor->decodeReduced(level, halvings)) return;
    } else {
      BitmapImage* eighth = level;
      for (int i = 0; i < halvings - 3; ++i) eighth = eighth->parentLevel_;
      buildMipLevel(eighth, nullptr);
      if (eighth->bits_.get()) {
        ancestor = eighth;
        halvings = 3;
      }
    }
  }

  ancestor->lockBits(false);
  if (!ancestor->activeBits_.get()) {
    ancestor->unlockBits();
    return;
  }
  if (!level->bits_.get()) {
    int32_t locks = level->lockCount_;
    level->create(kArgb32, w, h, nullptr, true, level->noMipLevels_);
    level->hasAlpha_ = ancestor->hasAlpha_;
    level->lockCount_ = locks;
    if (locks > 0) level->activeBits_.set(level->bits_.get());
  }
  if (level->bits_.get()) {
    level->buildRows(ancestor, halvings, x0, x1, y0, y1);
    if (!rect) level->trackLevel(ancestor);
  }
  ancestor->unlockBits();
}

// Each output pixel is the 2 x 2 average (sum of each lane >> 2) of the level
// above, applied `halvings` times; intermediate halvings go through a
// temporary buffer so every row of the ancestor is read once.
void BitmapImage::buildRows(BitmapImage* ancestor, int halvings, int32_t x0, int32_t x1, int32_t y0,
                            int32_t y1) {
  const uint8_t* src = ancestor->activeBits_.get();
  int32_t srcFormat = ancestor->format_.get();
  int32_t srcRowBytes = ancestor->rowBytes_.get();
  const ColorTable* table = ancestor->colorTable_;
  int32_t srcW = ancestor->width_.get();
  int32_t srcH = ancestor->height_.get();
  uint8_t* dst = bits_.get();
  int32_t dstRowBytes = rowBytes_.get();
  int32_t span = x1 - x0;
  int32_t f = 1 << (halvings - 1);
  bool direct = halvings == 1 && srcFormat == kArgb32;
  uint32_t* temp = nullptr;
  if (!direct) {
    temp = static_cast<uint32_t*>(systemMallocRetry(size_t(4) * f * span * f, 0));
  }
  auto srcPixel = [&](int64_t sx, int64_t sy) {
    // The ancestor is exactly 2^halvings times larger; clamping only guards
    // a view whose size disagrees.
    return rawPixel(srcFormat, src, srcRowBytes, table, int32_t(std::min<int64_t>(sx, srcW - 1)),
                    int32_t(std::min<int64_t>(sy, srcH - 1)));
  };
  auto average = [](ExpandedPixel a, ExpandedPixel b, ExpandedPixel c, ExpandedPixel d) {
    return ExpandedPixel{uint16_t((a.blue + b.blue + c.blue + d.blue) >> 2),
                         uint16_t((a.green + b.green + c.green + d.green) >> 2),
                         uint16_t((a.red + b.red + c.red + d.red) >> 2),
                         uint16_t((a.alpha + b.alpha + c.alpha + d.alpha) >> 2)};
  };
  for (int32_t y = y0; y < y1; ++y) {
    uint32_t* out = reinterpret_cast<uint32_t*>(dst + int64_t(dstRowBytes) * y) + x0;
    if (direct && 2 * int64_t(x1) <= srcW && 2 * int64_t(y1) <= srcH) {
      const uint8_t* r0 = src + int64_t(srcRowBytes) * (2 * int64_t(y));
      const uint8_t* r1 = r0 + srcRowBytes;
      int32_t x = 0;
      // Four outputs from eight pixels of each row: the byte lanes' sums of
      // four (at most 1020) are exact in 16 bits, as average4's are.
      const __m128i zero = _mm_setzero_si128();
      for (; x + 4 <= span; x += 4) {
        const size_t sx = size_t(2 * (x0 + x)) * 4;
        __m128i a0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r0 + sx));
        __m128i a1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r0 + sx + 16));
        __m128i b0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r1 + sx));
        __m128i b1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r1 + sx + 16));
        // Vertical sums of pixel pairs (0, 1), (2, 3), (4, 5), (6, 7).
        __m128i s01 = _mm_add_epi16(_mm_unpacklo_epi8(a0, zero), _mm_unpacklo_epi8(b0, zero));
        __m128i s23 = _mm_add_epi16(_mm_unpackhi_epi8(a0, zero), _mm_unpackhi_epi8(b0, zero));
        __m128i s45 = _mm_add_epi16(_mm_unpacklo_epi8(a1, zero), _mm_unpacklo_epi8(b1, zero));
        __m128i s67 = _mm_add_epi16(_mm_unpackhi_epi8(a1, zero), _mm_unpackhi_epi8(b1, zero));
        __m128i o01 = _mm_srli_epi16(
            _mm_add_epi16(_mm_unpacklo_epi64(s01, s23), _mm_unpackhi_epi64(s01, s23)), 2);
        __m128i o23 = _mm_srli_epi16(
            _mm_add_epi16(_mm_unpacklo_epi64(s45, s67), _mm_unpackhi_epi64(s45, s67)), 2);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_packus_epi16(o01, o23));
      }
      for (; x < span; ++x) {
        int32_t sx = 2 * (x0 + x);
        out[x] = average4(readArgb(r0, sx), readArgb(r0, sx + 1), readArgb(r1, sx),
                          readArgb(r1, sx + 1));
      }
      continue;
    }
    if (direct) {
      for (int32_t x = 0; x < span; ++x) {
        int64_t sx = 2 * int64_t(x0 + x), sy = 2 * int64_t(y);
        out[x] = average(srcPixel(sx, sy), srcPixel(sx + 1, sy), srcPixel(sx, sy + 1),
                         srcPixel(sx + 1, sy + 1))
                     .toArgb();
      }
      continue;
    }
    // First halving: f rows of span * f pixels from 2f rows of the ancestor.
    int32_t tw = span * f;
    for (int32_t ty = 0; ty < f; ++ty) {
      int64_t sy = (int64_t(y) * f + ty) * 2;
      for (int32_t tx = 0; tx < tw; ++tx) {
        int64_t sx = (int64_t(x0) * f + tx) * 2;
        temp[int64_t(ty) * tw + tx] = average(srcPixel(sx, sy), srcPixel(sx + 1, sy),
                                              srcPixel(sx, sy + 1), srcPixel(sx + 1, sy + 1))
                                          .toArgb();
      }
    }
    // Further halvings in place, until one row remains.
    for (int32_t rows = f, cols = tw; rows > 1; rows /= 2, cols /= 2) {
      for (int32_t ty = 0; ty < rows / 2; ++ty) {
        for (int32_t tx = 0; tx < cols / 2; ++tx) {
          const uint32_t* r0 = temp + int64_t(2 * ty) * tw;
          const uint32_t* r1 = r0 + tw;
          temp[int64_t(ty) * tw + tx] =
              average4(r0[2 * tx], r0[2 * tx + 1], r1[2 * tx], r1[2 * tx + 1]);
        }
      }
    }
    std::memcpy(out, temp, size_t(span) * 4);
  }
  systemFree(temp);
}

void BitmapImage::invalidateMipLevels(const SRECT& rect) {
  SRECT half = rect;
  for (BitmapImage* level = nextLevel_; level; level = level->nextLevel_) {
    half.xmin /= 2;
    half.xmax /= 2;
    half.ymin /= 2;
    half.ymax /= 2;
    if (level->bits_.get()) buildMipLevel(level, &half);
  }
}

void BitmapImage::deleteMipLevels() {
  // Each level's destructor deletes the chain below it first.
  BitmapImage* level = nextLevel_;
  nextLevel_ = nullptr;
  delete level;
}

}  // namespace tq
