#include "media/video/libav_video_codec.h"

#include <cstring>
#include <vector>

extern "C" {
#include <libavutil/pixfmt.h>
}

#include "surface/image/bitmap_image.h"
#include "media/video/video_keyframe.h"
#include "sound/codecs/libav_library.h"

namespace tq {

namespace {

// Only called once the libraries opened: a codec exists only then.
const libav::Entries& lib() { return *libav::entries(); }

// libavcodec's Sorenson H.263 decoder, found by its description (the
// library files it under a container's name).
const AVCodec* sorensonDecoder() {
  void* at = nullptr;
  while (const AVCodec* c = lib().av_codec_iterate(&at))
    if (lib().av_codec_is_decoder(c) && c->type == AVMEDIA_TYPE_VIDEO && c->long_name &&
        std::strstr(c->long_name, "Sorenson H.263"))
      return c;
  return nullptr;
}

}  // namespace

std::unique_ptr<LibavVideoCodec> LibavVideoCodec::create(Kind kind) {
  if (!libav::entries()) return nullptr;
  static const AVCodec* const sorenson = sorensonDecoder();
  const AVCodec* codec =
      kind == kSorenson ? sorenson : lib().avcodec_find_decoder(kind == kVp6 ? AV_CODEC_ID_VP6F : AV_CODEC_ID_VP6A);
  if (!codec) return nullptr;
  std::unique_ptr<LibavVideoCodec> c(new LibavVideoCodec);
  c->context_ = lib().avcodec_alloc_context3(codec);
  c->frame_ = lib().av_frame_alloc();
  c->scratch_ = lib().av_frame_alloc();
  c->packet_ = lib().av_packet_alloc();
  if (!c->context_ || !c->frame_ || !c->scratch_ || !c->packet_) return nullptr;
  // Our own decode threads run the codec; one picture in, one out.
  c->context_->thread_count = 1;
  c->context_->flags |= AV_CODEC_FLAG_LOW_DELAY;
  // Sizes a header claims are refused before the library allocates for
  // them, at the same limit as the frame bitmap they end in.
  c->context_->max_pixels = BitmapImage::kMaxBytes / 4;
  if (lib().avcodec_open2(c->context_, codec, nullptr) < 0) return nullptr;
  return c;
}

LibavVideoCodec::~LibavVideoCodec() {
  lib().av_packet_free(&packet_);
  lib().av_frame_free(&scratch_);
  lib().av_frame_free(&frame_);
  lib().avcodec_free_context(&context_);
}

bool LibavVideoCodec::decode(const uint8_t* data, size_t length) {
  if (length == 0 || length > INT32_MAX - AV_INPUT_BUFFER_PADDING_SIZE) return false;
  if (lib().av_new_packet(packet_, int(length)) < 0) return false;
  std::memcpy(packet_->data, data, length);
  const int sent = lib().avcodec_send_packet(context_, packet_);
  lib().av_packet_unref(packet_);
  if (sent < 0) return false;
  bool got = false;
  while (lib().avcodec_receive_frame(context_, scratch_) == 0) {
    const bool planar = scratch_->format == AV_PIX_FMT_YUV420P || scratch_->format == AV_PIX_FMT_YUVA420P;
    if (planar && pictureSizeAllowed(scratch_->width, scratch_->height)) {
      lib().av_frame_unref(frame_);
      lib().av_frame_move_ref(frame_, scratch_);
      got = true;
    } else {
      lib().av_frame_unref(scratch_);
    }
  }
  if (got) hasPicture_ = true;
  return got;
}

YuvFrame LibavVideoCodec::picture() const {
  YuvFrame f;
  if (!hasPicture_) return f;
  f.width = frame_->width;
  f.height = frame_->height;
  f.y = frame_->data[0];
  f.u = frame_->data[1];
  f.v = frame_->data[2];
  f.yStride = frame_->linesize[0];
  f.uvStride = frame_->linesize[1];
  if (frame_->format == AV_PIX_FMT_YUVA420P) {
    f.a = frame_->data[3];
    f.aStride = frame_->linesize[3];
  }
  return f;
}

}  // namespace tq
