/*
 * Turns H.264 messages into queued YUV pictures. pushSample sends a sequence header to configure,
 * which builds the session, and coded pictures to that session, whose callback copies each
 * accepted image into ready_. takePicture empties that queue, and each picture taken goes back
 * through returnPicture. While ready_ holds anything, further video samples are refused, so
 * callers alternate pushing and taking.
 */
#include "media/video/avc_video_stage.h"

#include <algorithm>

#include "surface/image/bitmap_image.h"
#include "standin/videotoolbox/decompression_session.h"

namespace tq {

namespace vt = standin::videotoolbox;

namespace {

constexpr uint32_t kAvcHeaderBytes = 5;
constexpr int kAvcInfoFrame = 5;

// Sign-extends 24 bits: FF FF FE reads as 0xFFFFFE, has bit 23 set and becomes -2.
int32_t avcCompositionTime(const uint8_t* p) {
  int32_t v = int32_t(uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]);
  return v & 0x800000 ? v - 0x1000000 : v;
}

}  // namespace

AvcVideoStage::AvcVideoStage() = default;

AvcVideoStage::~AvcVideoStage() {
  // The session's callback appends to ready_, so the session goes first and the queue cannot grow
  // once it is cleared.
  session_.reset();
  clearReady();
}

bool AvcVideoStage::open(const MediaFormat& format) {
  if (format.videoCodec != kCodec || format.audioFormat != kNoMediaCodec) return false;
  format_ = format;
  return true;
}

bool AvcVideoStage::setOptions(uint32_t options) {
  format_.options = options;
  return true;
}

void AvcVideoStage::startSession() {
  session_.reset();
  fed_ = false;
  if (!description_) return;
  vt::OSStatus status = vt::noErr;
  session_ = vt::VTDecompressionSession::create(
      description_,
      [this](vt::OSStatus s, const vt::CVImageBuffer* image, int64_t pts) {
        if (s != vt::noErr || !image) {
          ++failed_;
          return;
        }
        // Too-early pictures are skipped without counting as failed; later ones may still need
        // them as references.
        if (pts < minimumTime_) return;
        // The picture's storage is checked before it is made.
        if (int64_t(image->width) * int64_t(image->height) * 4 > BitmapImage::kMaxBytes) {
          ++failed_;
          return;
        }
        YuvFrame f;
        f.width = image->width;
        f.height = image->height;
        f.y = image->y;
        f.u = image->u;
        f.v = image->v;
        f.yStride = image->yStride;
        f.uvStride = image->uvStride;
        f.matrix = image->matrix;
        f.fullRange = image->fullRange;
        YuvPicture* picture = format_.pictures ? format_.pictures->obtainPicture() : new YuvPicture;
        picture->copyFrom(f);
        DecodedPicture p;
        // Composition times can be negative, so a pts of -20 is stamped 0 instead of wrapping to a
        // huge unsigned time.
        p.timestamp = uint32_t(std::clamp<int64_t>(pts, 0, UINT32_MAX));
        p.width = picture->width;
        p.height = picture->height;
        p.handle = picture;
        ready_.push_back(p);
      },
      &status);
}

void AvcVideoStage::configure(const uint8_t* record, uint32_t length) {
  vt::OSStatus status = vt::noErr;
  // An unusable record yields no description: the old session is drained and dropped, and coded
  // pictures are then ignored until a usable header arrives.
  auto description = vt::CMVideoFormatDescription::createFromAvcConfiguration(record, length, &status);
  // The same parameter sets again go on in the same session.
  if (description && description_ && session_ && session_->canAcceptFormatDescription(*description)) return;
  // What the old sequence holds back shows before the new one starts.
  drain();
  description_ = std::move(description);
  startSession();
}

void AvcVideoStage::drain() {
  if (session_ && fed_) session_->finishDelayedFrames();
  fed_ = false;
}

bool AvcVideoStage::pushSample(MediaSample* sample) {
  if (sample->kind() != kSampleVideo) {
    sample->release();
    return true;
  }
  // A refused sample is not released: the caller keeps it and pushes it again after taking the
  // pictures.
  if (!ready_.empty()) return false;
  const uint8_t* d = sample->data();
  const uint32_t n = sample->length();
  // Byte 0x17 is frame type 1 with codec 7 and passes; 0x57 is type 5 and is skipped. Skipped or
  // too-short messages still count as taken.
  if (n >= 2 && (d[0] & 0x0F) == kCodec && (d[0] >> 4) != kAvcInfoFrame) {
    if (d[1] == 0 && n >= kAvcHeaderBytes) {
      configure(d + kAvcHeaderBytes, n - kAvcHeaderBytes);
    } else if (d[1] == 1 && n > kAvcHeaderBytes && session_) {
      const int64_t dts = sample->time();
      session_->decodeFrame(d + kAvcHeaderBytes, n - kAvcHeaderBytes, dts + avcCompositionTime(d + 2), dts);
      fed_ = true;
    } else if (d[1] == 2) {
      drain();
    }
  }
  sample->release();
  return true;
}

void AvcVideoStage::inputEnded() {
  drain();
}

// description_ survives, so decoding resumes without a new header, but the fresh session has no
// reference pictures and needs a key frame first.
void AvcVideoStage::restart(uint32_t timeMs) {
  clearReady();
  minimumTime_ = timeMs;
  // What the session holds back belongs before the restart: a new one.
  if (session_) startSession();
}

bool AvcVideoStage::takePicture(DecodedPicture* out) {
  if (ready_.empty()) return false;
  *out = ready_.front();
  ready_.pop_front();
  return true;
}

void AvcVideoStage::returnPicture(const DecodedPicture& picture) {
  returnDecodedPicture(format_.pictures, picture);
}

void AvcVideoStage::clearReady() {
  for (const DecodedPicture& p : ready_) returnPicture(p);
  ready_.clear();
}

}  // namespace tq
