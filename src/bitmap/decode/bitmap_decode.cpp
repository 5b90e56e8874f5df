#include "bitmap/decode/bitmap_decode.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "bitmap/codecs/gif_decoder.h"
#include "bitmap/codecs/image_signatures.h"
#include "bitmap/codecs/jpeg_decoder.h"
#include "bitmap/codecs/jpegxr_decoder.h"
#include "bitmap/codecs/png_decoder.h"
#include "bitmap/decode/lossless_decoder.h"

namespace tq {

namespace {

std::atomic<DecodeGate> gDecodeGate{nullptr};
std::atomic<KtfImageDecoder> gKtfDecoder{nullptr};
std::atomic<KtfSizeReader> gKtfSizeReader{nullptr};
std::atomic<int64_t> gDecodeRuns{0};

// Marks the image as written by this thread for the scope: its own locks
// inside the decoders then neither rebuild nor wait.
class DecodingScope {
 public:
  explicit DecodingScope(BitmapImage* image) : old_(BitmapImage::setDecodingOnThisThread(image)) {}
  ~DecodingScope() { BitmapImage::setDecodingOnThisThread(old_); }
  DecodingScope(const DecodingScope&) = delete;
  DecodingScope& operator=(const DecodingScope&) = delete;

 private:
  BitmapImage* old_;
};

class SpanScope {
 public:
  explicit SpanScope(BitmapDecodeHost* host) : host_(host) { host_->beginSpan(".rend.buildbits"); }
  ~SpanScope() { host_->endSpan(); }
  SpanScope(const SpanScope&) = delete;
  SpanScope& operator=(const SpanScope&) = delete;

 private:
  BitmapDecodeHost* host_;
};

// Opens the job's stream over the image's tag and reads the tag header and
// the character id. False when there is nothing to decode (no data, a
// closed movie, a tag still arriving); a corrupt header fails the job.
bool openTag(BitmapDecodeJob& job) {
  BitmapImage* image = job.image;
  ImageSourceData* source = image->sourceData();
  if (!source || !source->alive() || !image->tagData() || image->tagLength() <= 0) return false;
  job.jpegTables = source->jpegTables();
  job.stream.init(image->tagData(), 0, image->tagLength());
  const int code = job.stream.readTagHeader(image->tagLength());
  if (code == -1) return false;
  if (code < 0) {
    // A bad header is bad content: the decode fails, the player goes on.
    job.failed = true;
    return false;
  }
  job.tagCode = code;
  job.fullEnd = std::min(job.stream.tagEnd(), job.stream.bufferLength());
  job.stream.readU16();  // the character id (past the end: the error flag)
  return true;
}

// Tags 21, 35 and 90: the alpha offset and deblocking word, then the kind
// by the image file's signature.
void readJpegFamilyHeader(BitmapDecodeJob& job) {
  TagStream& s = job.stream;
  int32_t imageEnd = job.fullEnd;
  if ((job.tagCode == 35 || job.tagCode == 90) && !s.hasError()) {
    const uint32_t offset = s.readU32();
    if (int32_t(offset) < 0) {
      job.failed = true;  // content never ends the player
      return;
    }
    // The image file ends inside the tag (an offset past it is clamped).
    imageEnd = int32_t(std::min<int64_t>(int64_t(s.position()) + offset, job.fullEnd));
    if (job.tagCode == 90) job.deblocking = s.readU16();
  }
  if (s.hasError() || s.position() > imageEnd) {
    s.setError();
    job.deblocking = 0;
    imageEnd = std::min(s.position(), job.fullEnd);
  }
  s.reset(s.buffer(), s.position(), imageEnd);
  job.imageFileLength = std::max(0, imageEnd - s.position());
  const uint8_t* p = s.buffer()->data() + s.position();
  const size_t n = size_t(job.imageFileLength);
  if (isPngSignature(p, n)) job.kind = DecoderKind::kPng;
  else if (isGifSignature(p, n)) job.kind = DecoderKind::kGif;
  else if (isJpegXrSignature(p, n)) job.kind = DecoderKind::kJpegXr;
  else if (isKtfSignature(p, n)) job.kind = DecoderKind::kKtf;
  else job.kind = DecoderKind::kJpeg;
}

// Tag 6: the image decodes with the movie's shared tables (tag 8).
void decodeSharedTablesJpeg(BitmapDecodeJob& job) {
  auto* shared = dynamic_cast<SharedJpegTables*>(job.jpegTables);
  if (!shared) {
    job.failed = true;
    return;
  }
  job.image->setUsesSharedJpegTables(true);
  JpegDecoder& decoder = shared->decoder();
  job.stream.reset(job.stream.buffer(), job.stream.position(), job.fullEnd);
  decoder.setSource(&job.stream);
  bool fatal = false;
  const int r = decoder.decode(job.image, &fatal, 0, 1);
  decoder.setSource(nullptr);  // the stream ends with this job
  if (r < 0) {
    job.failed = true;
    job.abortPlayer = fatal;
  }
}

const uint8_t* imageFile(BitmapDecodeJob& job) { return job.stream.buffer()->data() + job.stream.position(); }

}  // namespace

void setDecodeGateForTesting(DecodeGate gate) { gDecodeGate.store(gate); }
void setKtfImageDecoder(KtfImageDecoder decoder) { gKtfDecoder.store(decoder); }
void setKtfSizeReader(KtfSizeReader reader) { gKtfSizeReader.store(reader); }

bool readKtfTextureSize(const uint8_t* data, size_t length, int32_t movieVersion, int32_t* width, int32_t* height) {
  KtfSizeReader reader = gKtfSizeReader.load();
  return reader && reader(data, length, movieVersion, width, height);
}
int64_t decodeRunCount() { return gDecodeRuns.load(); }

// ---------------------------------------------------------------------------
// The entry

DecodedImageEntry::DecodedImageEntry(BitmapDecodeHost* host, BitmapImage* image)
    : ImageCacheEntry(host ? host->resourceTracker() : nullptr, image, kDecodedImage), host_(host) {}

bool DecodedImageEntry::canPurge() {
  // The base first: it says no while a decode writes the image.
  if (!ImageCacheEntry::canPurge()) return false;
  BitmapImage* image = image_;
  return !(image->usesSharedJpegTables() &&
           (image->pinCount() > 0 || image->lockCount() > 0 || image->texture() || image->existingNextLevel()));
}

void DecodedImageEntry::rebuild() {
  if (rebuilding_ || !host_) return;
  rebuilding_ = true;
  buildBits(image_, host_, false);
  rebuilding_ = false;
}

bool DecodedImageEntry::decodeReduced(BitmapImage* level, int factor) {
  return host_ && tq::decodeReduced(level, image_, factor, host_);
}

// ---------------------------------------------------------------------------
// buildBits and its steps

bool buildBits(BitmapImage* image, BitmapDecodeHost* host, bool headerOnly) {
  {
    MutexLocker hold(image->mutex());
    if (image->decodeQueued()) {
      // The background decode makes the pixels.
      image->waitForQueuedDecodeLocked();
      return image->bits() != nullptr;
    }
  }
  const int32_t locks = image->lockCount(), pins = image->pinCount();
  SpanScope span(host);
  BitmapDecodeJob job;
  job.image = image;
  job.host = host;
  job.headerOnly = headerOnly;
  prepareDecode(job);
  if (!job.failed && job.kind != DecoderKind::kNone) runDecode(job);
  finishDecode(job);
  image->setLockCounts(locks, pins);
  return !job.failed && (headerOnly ? image->width() > 0 : image->bits() != nullptr);
}

void prepareDecode(BitmapDecodeJob& job) {
  BitmapImage* image = job.image;
  { MutexLocker wait(image->mutex()); }
  if (!image->cacheEntry()) image->setCacheEntry(new DecodedImageEntry(job.host, image));
  else if (!job.headerOnly) TrackedResource::touch(image->cacheEntry());
  if (image->isView() || image->bits()) return;
  image->freeBits(false);
  if (!openTag(job)) return;
  switch (job.tagCode) {
    case 6: {
      DecodingScope scope(image);
      decodeSharedTablesJpeg(job);
      break;
    }
    case 20:
    case 36:
      job.kind = DecoderKind::kLossless;
      break;
    case 21:
    case 35:
    case 90:
      readJpegFamilyHeader(job);
      break;
    default:
      break;
  }
}

void runDecode(BitmapDecodeJob& job) {
  BitmapImage* image = job.image;
  if (DecodeGate gate = gDecodeGate.load()) gate(image);
  gDecodeRuns.fetch_add(1);
  DecodingScope scope(image);
  switch (job.kind) {
    case DecoderKind::kGif: {
      GifDecoder gif(imageFile(job), size_t(job.imageFileLength), image, job.host);
      if (!gif.readHeader()) return;
      if (job.headerOnly) {
        gif.describeImage();
        image->setAlphaKnownAfterDecode(true);
        return;
      }
      if (!gif.decodeFirstImage()) job.failed = true;
      else job.stream.setPosition(job.stream.position() + job.imageFileLength);
      return;
    }
    case DecoderKind::kPng: {
      PngDecoder png(imageFile(job), size_t(job.imageFileLength), image, job.host);
      if (!png.readHeader()) return;
      if (job.headerOnly) {
        png.describeImage();
        return;
      }
      if (!png.decodePixels()) job.failed = true;
      else job.stream.setPosition(job.stream.position() + job.imageFileLength);
      return;
    }
    case DecoderKind::kJpeg: {
      JpegDecodeJob jpeg;
      jpeg.stream = &job.stream;
      jpeg.imageEnd = job.stream.position() + job.imageFileLength;
      jpeg.tagEnd = job.fullEnd;
      jpeg.tagCode = job.tagCode;
      jpeg.deblocking = job.deblocking;
      jpeg.headerOnly = job.headerOnly;
      jpeg.image = image;
      jpeg.host = job.host;
      decodeJpegWithAlpha(jpeg);
      if (jpeg.failed) job.failed = true;
      if (jpeg.fatal) job.abortPlayer = true;
      return;
    }
    case DecoderKind::kLossless:
      decodeLossless(job);
      return;
    case DecoderKind::kKtf: {
      KtfImageDecoder ktf = gKtfDecoder.load();
      if (!ktf || !ktf(imageFile(job), size_t(job.imageFileLength), image, job.host, job.headerOnly, job.host))
        job.failed = true;
      else if (!job.headerOnly)
        job.stream.setPosition(job.stream.position() + job.imageFileLength);
      return;
    }
    case DecoderKind::kJpegXr: {
      bool headerRead = false;
      if (!decodeJpegXrImage(imageFile(job), size_t(job.imageFileLength), image, job.host, job.headerOnly,
                             &headerRead)) {
        // A header that cannot be read leaves the job as it was.
        if (headerRead) job.failed = true;
      } else if (!job.headerOnly) {
        job.stream.setPosition(job.stream.position() + job.imageFileLength);
      }
      return;
    }
    case DecoderKind::kNone:
      return;
  }
}

void finishDecode(BitmapDecodeJob& job) {
  BitmapImage* image = job.image;
  if (!image) return;
  bool notify = false, freeNow = false, full = false;
  {
    MutexLocker hold(image->mutex());
    // A newer decode was queued before this one's finish came round: the
    // image is its now, and its own finish does what is left.
    if (image->decodeQueued() || image->decodingInBackground()) return;
    notify = image->takeTextureNotifyPending();
    freeNow = image->takeFreePending(&full);
  }
  if (notify) image->notifyChainChanged();
  if (freeNow) image->freeBits(full);
  if (job.abortPlayer && job.host) job.host->abortForDecode();
  if (job.failed) {
    // Rows a failed decode wrote are dropped: the fill shows the missing
    // colour, and the next lock tries again (it rebuilds only without
    // pixels).
    if (!image->isView() && image->bits()) image->freeBits(false);
    return;
  }
  if (!image->isView() && !image->bits()) return;
  if (ImageCacheEntry* entry = image->cacheEntry()) entry->track();
}

void attachDefinition(BitmapImage* image, BitmapDecodeHost* host, ImageSourceData* source, const uint8_t* tag,
                      int32_t tagLength) {
  image->setSourceData(source, tag, tagLength);
  image->setCacheEntry(new DecodedImageEntry(host, image));
  buildBits(image, host, true);
}

// ---------------------------------------------------------------------------
// Reduced decodes

namespace {

// The alpha plane at 1/factor: each level pixel takes the mean of its
// factor x factor alphas, colours capped to it. A plane that fails to
// inflate keeps what was applied.
void reduceAlphaPlane(BitmapDecodeJob& job, BitmapImage* level, int32_t topWidth, int factor) {
  TagStream& s = job.stream;
  const int32_t start = std::clamp(s.tagEnd(), 0, job.fullEnd);
  z_stream z{};
  if (inflateInit2(&z, 15) != Z_OK) return;
  z.next_in = const_cast<uint8_t*>(s.buffer()->data() + start);
  z.avail_in = uInt(job.fullEnd - start);
  const int32_t lw = level->width(), lh = level->height();
  std::vector<uint8_t> band(size_t(topWidth) * size_t(factor));
  level->setHasAlpha(true);
  level->lockBits(true);
  uint8_t* bits = level->activeBits();
  bool ended = false;
  for (int32_t ly = 0; bits && ly < lh; ++ly) {
    std::fill(band.begin(), band.end(), uint8_t(0));
    if (!ended) {
      z.next_out = band.data();
      z.avail_out = uInt(band.size());
      while (z.avail_out > 0) {
        const int r = inflate(&z, Z_NO_FLUSH);
        if (r == Z_STREAM_END || (r == Z_BUF_ERROR && z.avail_in == 0)) {
          ended = true;
          break;
        }
        if (r != Z_OK) {
          ly = lh;  // what was applied stays
          break;
        }
      }
      if (ly == lh) break;
    }
    auto* row = reinterpret_cast<uint32_t*>(bits + int64_t(level->rowBytes()) * ly);
    for (int32_t lx = 0; lx < lw; ++lx) {
      uint32_t sum = 0;
      for (int r = 0; r < factor; ++r)
        for (int c = 0; c < factor; ++c) sum += band[size_t(r) * topWidth + size_t(lx) * factor + c];
      const uint32_t a = sum / uint32_t(factor * factor);
      const uint32_t p = row[lx];
      row[lx] = a << 24 | std::min((p >> 16) & 0xFF, a) << 16 | std::min((p >> 8) & 0xFF, a) << 8 |
                std::min(p & 0xFF, a);
    }
  }
  level->unlockBits();
  inflateEnd(&z);
}

}  // namespace

bool decodeReduced(BitmapImage* level, BitmapImage* top, int factor, BitmapDecodeHost* host) {
  if (factor != 2 && factor != 4 && factor != 8) return false;
  BitmapDecodeJob job;
  job.image = top;
  job.host = host;
  if (!openTag(job) || job.stream.hasError()) return false;
  DecodingScope scope(level);
  if (job.tagCode == 20 || job.tagCode == 36) return decodeLosslessReduced(job, level, factor);
  if (job.tagCode != 21 && job.tagCode != 35 && job.tagCode != 90) return false;
  readJpegFamilyHeader(job);
  if (job.failed || job.kind != DecoderKind::kJpeg) return false;
  const int32_t locks = level->lockCount(), pins = level->pinCount();
  const bool noMip = level->noMipLevels();
  const int32_t wantW = level->width(), wantH = level->height();
  JpegDecoder decoder(host);
  bool fatal = false;
  bool ok = decoder.open(&job.stream, &fatal) && decoder.headerWidth() / factor == wantW &&
            decoder.headerHeight() / factor == wantH;
  if (ok) ok = decoder.decode(level, &fatal, job.deblocking, factor) >= 0;
  if (fatal && host) host->abortForDecode();
  level->setLockCounts(locks, pins);
  if (!ok || !level->bits() || level->width() != wantW || level->height() != wantH) {
    level->freeBits(false);
    // The level keeps its place in the chain at its size; the next build
    // reduces the full image.
    if (level->width() != wantW || level->height() != wantH)
      level->create(BitmapImage::kArgb32, wantW, wantH, nullptr, true, noMip, wantW, 0);
    level->setLockCounts(locks, pins);
    return false;
  }
  const int32_t topWidth = decoder.headerWidth();
  const bool alphaPlane = job.tagCode == 35 || (job.tagCode == 90 && job.stream.tagEnd() < job.fullEnd);
  if (alphaPlane) reduceAlphaPlane(job, level, topWidth, factor);
  return true;
}

// ---------------------------------------------------------------------------
// Background decoding

bool wantsBackgroundDecode(int32_t contentType, bool contentIsBitmap, bool hasSharedImage) {
  switch (contentType) {
    case 2: case 16: case 32: case 64: case 256:
      return contentIsBitmap && hasSharedImage;
    default:
      return false;
  }
}

BackgroundDecodeTask::BackgroundDecodeTask(BitmapImage* image, BitmapDecodeHost* host,
                                           BackgroundDecodeListener* listener)
    : image_(image), listener_(listener) {
  job_.image = image;
  job_.host = host;
  if (listener_) listener_->retain();
}

BackgroundDecodeTask::~BackgroundDecodeTask() { releaseListener(); }

void BackgroundDecodeTask::releaseListener() {
  if (listener_) listener_->release();
  listener_ = nullptr;
}

void BackgroundDecodeTask::run(BackgroundJobContext&) {
  // A task cancelled before it starts touches nothing: its image may be
  // gone already (cancelling cleared the queued flag).
  int32_t expected = kQueued;
  if (!state_.compare_exchange_strong(expected, kRunning)) return;
  BitmapImage* image = job_.image;
  {
    MutexLocker hold(image->mutex());
    image->setDecodingInBackground(true);
  }
  // The flags are cleared however the decode ends (an out-of-memory unwind
  // included), so no waiter sleeps for ever. Nothing of the image is used
  // after the broadcast.
  struct Done {
    BitmapImage* image;
    std::atomic<int32_t>* state;
    ~Done() {
      state->fetch_or(kRan);
      MutexLocker hold(image->mutex());
      image->setDecodeQueued(false);
      image->setDecodingInBackground(false);
      broadcastCondition(image->decodeDone());
    }
  } done{image, &state_};
  if (!job_.failed && job_.kind != DecoderKind::kNone) runDecode(job_);
}

void BackgroundDecodeTask::complete(MessageTargetOwner*) {
  if (state_.load() & kCancelled) return;
  finishDecode(job_);
  if (listener_ && image_) listener_->imageReady(image_);
}

void BackgroundDecodeTask::cancel() {
  const int32_t old = state_.fetch_or(kCancelled);
  if (!(old & (kRunning | kRan | kCancelled))) abandon();
}

void BackgroundDecodeTask::cancelAndFinish() {
  const int32_t old = state_.fetch_or(kCancelled);
  if (old & kCancelled) return;
  if (!job_.image) return;
  if (!(old & (kRunning | kRan))) {
    // Never started: it will not start now (run sees the flag).
    abandon();
  } else {
    MutexLocker hold(job_.image->mutex());
    job_.image->waitForQueuedDecodeLocked();
  }
  finishDecode(job_);
  releaseListener();
  image_ = nullptr;
  job_.image = nullptr;
}

void BackgroundDecodeTask::abandon() {
  BitmapImage* image = job_.image;
  if (!image) return;
  MutexLocker hold(image->mutex());
  image->setDecodeQueued(false);
  broadcastCondition(image->decodeDone());
}

BackgroundDecodeTask* startBackgroundDecode(BitmapImage* image, BitmapDecodeHost* host, BackgroundWorker* worker,
                                            BackgroundDecodeListener* listener) {
  if (!image || !worker) return nullptr;
  {
    MutexLocker hold(image->mutex());
    if (image->decodeQueued()) return nullptr;
  }
  auto* task = new BackgroundDecodeTask(image, host, listener);
  // The header and the decoder kind are read here, on the player's thread,
  // before the worker can see the image.
  prepareDecode(task->job_);
  {
    MutexLocker hold(image->mutex());
    image->setDecodeQueued(true);
  }
  worker->enqueue(task);
  return task;
}

void cancelBackgroundDecode(BackgroundDecodeTask* task) {
  if (task) task->cancelAndFinish();
}

}  // namespace tq
