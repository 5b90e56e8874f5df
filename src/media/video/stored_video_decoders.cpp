/*
 * Lets the stream video decoders play frames that have no stream header. StoredVideoDecoders::open
 * picks a decoder by codec id and hands it to a StoredVideoDecoder, which rebuilds a message for
 * each frame and then answers size, alpha and drawing calls from the decoder's current picture. A
 * frame must therefore be decoded before there is anything to draw.
 */
#include "media/video/stored_video_decoders.h"

#include <vector>

#include "media/video/libav_video_decoders.h"
#include "media/video/video_keyframe.h"

namespace tq {

namespace {

class StoredVideoDecoder final : public EmbeddedVideoDecoder {
 public:
  StoredVideoDecoder(int32_t codec, std::unique_ptr<LibavVideoDecoder> decoder)
      : codec_(codec), decoder_(std::move(decoder)) {}

  bool isKeyFrame(const uint8_t* frame, size_t length) override {
    if (codec_ == 5) {
      // The colour frame follows the 24-bit offset of the alpha frame.
      return length > 3 && isKeyFrameForCodec(4, frame + 3, length - 3);
    }
    return isKeyFrameForCodec(codec_, frame, length);
  }

  bool decode(const uint8_t* frame, size_t length) override {
    if (!frame || length == 0) return false;
    message_.clear();
    // A VP6 key frame starts with 0x14 and then the crop byte 0; a Sorenson inter frame starts
    // with 0x22 and has no second byte.
    message_.push_back(uint8_t((isKeyFrame(frame, length) ? 1 : 2) << 4 | codec_));
    if (codec_ != 2) message_.push_back(0);  // no crop
    message_.insert(message_.end(), frame, frame + length);
    return decoder_->decodeMessage(nullptr, message_.data(), message_.size(), false) == 1;
  }

  int32_t pictureWidth() const override { return decoder_->pictureWidth(); }
  int32_t pictureHeight() const override { return decoder_->pictureHeight(); }
  bool pictureHasAlpha() const override { return decoder_->picture().a != nullptr; }

  bool drawPicture(uint32_t* pixels, int32_t stride) override {
    const YuvFrame f = decoder_->picture();
    // Without a luma plane there is no picture yet, and the pixels are left untouched.
    return f.y && convertYuvFrame(f, f.width, f.height, decoder_->converter(), reinterpret_cast<uint8_t*>(pixels),
                                  stride);
  }

 private:
  int32_t codec_;
  std::unique_ptr<LibavVideoDecoder> decoder_;
  std::vector<uint8_t> message_;
};

}  // namespace

std::unique_ptr<EmbeddedVideoDecoder> StoredVideoDecoders::open(int32_t codec) {
  std::unique_ptr<LibavVideoDecoder> d;
  if (codec == 2) d = std::make_unique<SorensonVideoDecoder>();
  if (codec == 4) d = std::make_unique<Vp6VideoDecoder>(0);
  if (codec == 5) d = std::make_unique<Vp6VideoDecoder>(1);
  // Other codec ids, screen video among them, get no decoder.
  if (!d) return nullptr;
  return std::make_unique<StoredVideoDecoder>(codec, std::move(d));
}

}  // namespace tq
