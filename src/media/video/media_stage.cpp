/*
 * Turns compressed video samples into pictures, one at a time. pushSample runs the codec's decode
 * and parks the result in pending_, with ready_ marking it as waiting; takePicture hands it over
 * and makes room for the next. The base decode copies planes out of decoder_, while the screen
 * codec paints packed pixels from its blocks. Pictures travel as the handle of a DecodedPicture
 * and go back through returnDecodedPicture, to the format's allocator if it has one.
 */
#include "media/video/media_stage.h"

#include <algorithm>
#include <cstring>

namespace tq {

// The result only points into this picture's buffers, so it is valid until they are resized,
// cleared or destroyed. A non-empty argb decides the form: the plane pointers become null and the
// stride is counted in pixels.
YuvFrame YuvPicture::frame() const {
  YuvFrame f;
  f.width = width;
  f.height = height;
  f.y = y.data();
  f.u = u.data();
  f.v = v.data();
  f.a = alpha ? a.data() : nullptr;
  f.yStride = yStride;
  f.uvStride = uvStride;
  f.aStride = yStride;
  if (!argb.empty()) {
    f.y = f.u = f.v = f.a = nullptr;
    f.argb = argb.data();
    f.argbStride = width;
  }
  f.matrix = matrix;
  f.fullRange = fullRange;
  return f;
}

// Packs the rows without padding, whatever the strides of the source. The source must carry
// planes, since its argb is not read. Clearing argb here matters, as frame() would otherwise hand
// out the old pixels.
void YuvPicture::copyFrom(const YuvFrame& f) {
  width = f.width;
  height = f.height;
  argb.clear();
  alpha = f.a != nullptr;
  matrix = f.matrix;
  fullRange = f.fullRange;
  yStride = width;
  // Rounded up so an odd edge keeps its chroma: a 5 by 3 picture gets chroma planes of 3 by 2.
  uvStride = (width + 1) / 2;
  const int32_t ch = (height + 1) / 2;
  y.resize(size_t(yStride) * size_t(height));
  u.resize(size_t(uvStride) * size_t(ch));
  v.resize(u.size());
  a.resize(alpha ? y.size() : 0);
  for (int32_t r = 0; r < height; ++r) {
    std::memcpy(y.data() + size_t(r) * size_t(yStride), f.y + ptrdiff_t(r) * f.yStride, size_t(width));
    if (alpha) std::memcpy(a.data() + size_t(r) * size_t(yStride), f.a + ptrdiff_t(r) * f.aStride, size_t(width));
  }
  for (int32_t r = 0; r < ch; ++r) {
    std::memcpy(u.data() + size_t(r) * size_t(uvStride), f.u + ptrdiff_t(r) * f.uvStride, size_t(uvStride));
    std::memcpy(v.data() + size_t(r) * size_t(uvStride), f.v + ptrdiff_t(r) * f.uvStride, size_t(uvStride));
  }
}

VideoStage::~VideoStage() {
  // Only a picture nobody took is returned here, so an allocator named in the format must still
  // exist at this point.
  if (ready_) returnPicture(pending_);
}

bool VideoStage::open(const MediaFormat& format) {
  ready_ = false;
  if (format.outputKind != 2 || format.audioFormat != kNoMediaCodec) return false;
  format_ = format;
  return acceptsCodec(format.videoCodec);
}

// True means the sample was consumed and released, even if it gave no picture. False means a
// picture is still waiting: the sample stays the caller's, to be pushed again after takePicture.
bool VideoStage::pushSample(MediaSample* sample) {
  if (sample->kind() == kSampleVideoConfig) {
    sample->release();
    return true;
  }
  if (ready_) return false;
  pending_ = DecodedPicture{};
  // Samples before minimumTime_ are still decoded, because later inter frames build on them; only
  // the picture is held back. After restart(1000), a sample at 960 yields none and one at 1000
  // does.
  if (YuvPicture* picture = decode(*sample, int64_t(sample->time()) >= minimumTime_)) {
    pending_.timestamp = sample->time();
    pending_.width = picture->width;
    pending_.height = picture->height;
    pending_.handle = picture;
    ready_ = true;
  }
  sample->release();
  return true;
}

YuvPicture* VideoStage::decode(const MediaSample& sample, bool handOut) {
  // handOut is tested last, so the decoder has already taken in the sample when no picture is
  // wanted.
  if (!decoder_ || decoder_->decodeMessage(nullptr, sample.data(), sample.length(), false) != 1 || !handOut)
    return nullptr;
  YuvPicture* picture = obtainPicture();
  picture->copyFrom(decoder_->picture());
  return picture;
}

YuvPicture* ScreenVideoStage::decode(const MediaSample& sample, bool handOut) {
  // Frame type and codec, then the block and image sizes (4 + 12 bits
  // each); a frame type of 0 or an empty image is no picture.
  const uint8_t* d = sample.data();
  // The length test covers the header bytes read below; a first byte under 16 has a frame type of
  // 0.
  if (sample.length() < 7 || d[0] < 16) return nullptr;
  const uint32_t w = uint32_t(d[1]) << 8 | d[2], h = uint32_t(d[3]) << 8 | d[4];
  const int32_t width = int32_t(w & 0xFFF), height = int32_t(h & 0xFFF);
  if (width == 0 || height == 0) return nullptr;
  // For size bytes 0x11 0x40, w is 0x1140: the low 12 bits give a width of 320, the top 4 bits a
  // block width of (1 + 1) * 16 = 32.
  if (!blocks_.configure(width, height, int32_t((w >> 12) + 1) * 16, int32_t((h >> 12) + 1) * 16)) return nullptr;
  if (blocks_.decodePacket(d, sample.length(), d[0] & 15) < 0 || !handOut) return nullptr;
  YuvPicture* picture = obtainPicture();
  picture->width = width;
  picture->height = height;
  picture->alpha = false;
  picture->y.clear(), picture->u.clear(), picture->v.clear(), picture->a.clear();
  picture->argb.resize(size_t(width) * size_t(height));
  blocks_.paint(picture->argb.data(), width);
  return picture;
}

bool VideoStage::setOptions(uint32_t options) {
  format_.options = options;
  return true;
}

void VideoStage::restart(uint32_t timeMs) {
  // Must come before pending_ is reset, which would lose the handle.
  if (ready_) returnPicture(pending_);
  pending_ = DecodedPicture{};
  ready_ = false;
  minimumTime_ = timeMs;
}

bool VideoStage::takePicture(DecodedPicture* out) {
  if (!ready_) return false;
  *out = pending_;
  // Ownership has moved to the caller; clearing ready_ keeps the destructor and restart from
  // returning the same picture again.
  pending_ = DecodedPicture{};
  ready_ = false;
  return true;
}

void VideoStage::returnPicture(const DecodedPicture& picture) {
  returnDecodedPicture(format_.pictures, picture);
}

void returnDecodedPicture(PictureAllocator* pictures, const DecodedPicture& picture) {
  auto* p = static_cast<YuvPicture*>(picture.handle);
  if (pictures && p)
    pictures->parkPicture(p);
  else
    delete p;
}

void releaseDecodedPicture(const DecodedPicture& picture) {
  delete static_cast<YuvPicture*>(picture.handle);
}

bool stageAccepts(const StageCapabilities& caps, int32_t videoCodec, int32_t soundFormat, bool* decodeSoundInStream) {
  auto listed = [](const std::array<int32_t, StageCapabilities::kRoom>& list, int32_t count, int32_t value) {
    // The count is capped at the array's room, so a larger one cannot read past its end.
    for (int32_t i = 0; i < std::min(count, StageCapabilities::kRoom); ++i)
      if (list[size_t(i)] == value) return true;
    return false;
  };
  *decodeSoundInStream = false;
  if (!listed(caps.videoCodecs, caps.videoCount, videoCodec)) return false;
  if (listed(caps.audioFormats, caps.audioCount, soundFormat)) return true;
  // A listed 0 stands in for a sound format that is not listed, but only alongside a video codec;
  // the flag tells the caller this route was taken.
  if (videoCodec != kNoMediaCodec && listed(caps.audioFormats, caps.audioCount, 0)) {
    *decodeSoundInStream = true;
    return true;
  }
  return false;
}

bool VideoStage::capabilities(PictureAllocator*, StageCapabilities* record) {
  record->kind = 2;
  record->second = 2;
  return true;
}

// The caller owns the new stage; a codec without one gives null.
MediaStage* createVideoStage(int32_t codec) {
  if (codec == 2) return new SorensonVideoStage;
  if (codec == 4 || codec == 5) return new Vp6VideoStage(codec);
  if (codec == 3 || codec == 6) return new ScreenVideoStage;
  return nullptr;
}

}  // namespace tq
