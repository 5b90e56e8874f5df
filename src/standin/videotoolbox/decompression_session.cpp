/*
 * Decodes H.264 by wrapping one libavcodec context per session. A configuration record is
 * bounds-checked and kept whole, then handed to the decoder as extradata when the session is
 * created. Each access unit is checked, copied into the reused packet_ and sent; emitReady then
 * passes the pictures that are ready through the reused frame_ to the callback, before the call
 * returns. A null context_ marks a session that has ended.
 */
#include "standin/videotoolbox/decompression_session.h"

#include <cstring>

#include "platform/libav/libav_library.h"

extern "C" {
#include <libavutil/pixfmt.h>
}

namespace tq::standin::videotoolbox {

namespace {

// Only called once the libraries opened: a session exists only then.
const libav::Entries& lib() { return *libav::entries(); }

uint32_t be16(const uint8_t* p) { return uint32_t(p[0]) << 8 | p[1]; }

// Whether the parameter-set list at `at` (a count byte masked by `mask`,
// then 16-bit lengths and the sets) lies within the record; moves past it.
bool skipSets(const uint8_t* data, size_t length, size_t* at, uint8_t mask, size_t* count) {
  if (*at >= length) return false;
  *count = data[*at] & mask;
  ++*at;
  for (size_t i = 0; i < *count; ++i) {
    if (*at + 2 > length) return false;
    const size_t n = be16(data + *at);
    // An empty set is refused as well as one that overruns the record.
    if (n == 0 || *at + 2 + n > length) return false;
    *at += 2 + n;
  }
  return true;
}

}  // namespace

std::shared_ptr<const CMVideoFormatDescription> CMVideoFormatDescription::createFromAvcConfiguration(
    const uint8_t* data, size_t length, OSStatus* status) {
  *status = kVTParameterErr;
  // version, profile, compatibility, level, length size, then the sets.
  if (!data || length < 7 || data[0] != 1 || (data[4] & 3) == 2) return nullptr;
  size_t at = 5, sps = 0, pps = 0;
  // Example: in an 11-byte record, byte 5 is 0xE1 and the next length says 3. 0xE1 & 0x1F gives
  // one set, 6 + 2 + 3 = 11 fits, and `at` ends at 11, so the picture set count is missing and the
  // record is refused. A picture set count of zero passes, and bytes after the lists are kept.
  if (!skipSets(data, length, &at, 0x1F, &sps) || sps == 0 || !skipSets(data, length, &at, 0xFF, &pps))
    return nullptr;
  auto made = std::make_shared<CMVideoFormatDescription>();
  made->bytes_.assign(data, data + length);
  // The low two bits store the size less one: 0, 1 and 3 give 1, 2 and 4 bytes.
  made->nalLength_ = (data[4] & 3) + 1;
  *status = noErr;
  return made;
}

std::unique_ptr<VTDecompressionSession> VTDecompressionSession::create(
    std::shared_ptr<const CMVideoFormatDescription> format, VTDecompressionOutputCallback output, OSStatus* status) {
  *status = kVTParameterErr;
  // Each status is set before the checks it explains, so a bare return carries the right reason.
  if (!format || !output) return nullptr;
  *status = kVTCouldNotFindVideoDecoderErr;
  if (!libav::entries()) return nullptr;
  const AVCodec* codec = lib().avcodec_find_decoder(AV_CODEC_ID_H264);
  if (!codec) return nullptr;
  // From here on an early return destroys s, whose destructor frees whatever was allocated so far.
  std::unique_ptr<VTDecompressionSession> s(new VTDecompressionSession);
  s->format_ = std::move(format);
  s->output_ = std::move(output);
  s->context_ = lib().avcodec_alloc_context3(codec);
  s->frame_ = lib().av_frame_alloc();
  s->packet_ = lib().av_packet_alloc();
  *status = kVTVideoDecoderMalfunctionErr;
  if (!s->context_ || !s->frame_ || !s->packet_) return nullptr;
  const std::vector<uint8_t>& config = s->format_->configuration();
  // The decoder may read a little past the end, hence the zeroed padding. The context takes
  // ownership and frees this with av_free, so it must come from libav's allocator. A first byte of
  // 1 tells the decoder that packets carry length prefixes, not start codes.
  auto* extra = static_cast<uint8_t*>(lib().av_mallocz(config.size() + AV_INPUT_BUFFER_PADDING_SIZE));
  if (!extra) return nullptr;
  std::memcpy(extra, config.data(), config.size());
  s->context_->extradata = extra;
  s->context_->extradata_size = int(config.size());
  // The caller's thread decodes; frames leave in presentation order.
  s->context_->thread_count = 1;
  // Declares packet times as milliseconds.
  s->context_->pkt_timebase = AVRational{1, 1000};
  s->context_->max_pixels = kMaxDecodedPixels;
  if (lib().avcodec_open2(s->context_, codec, nullptr) < 0) {
    *status = kVTVideoDecoderUnsupportedDataFormatErr;
    return nullptr;
  }
  *status = noErr;
  return s;
}

VTDecompressionSession::~VTDecompressionSession() {
  invalidate();
}

// The free calls null the pointers, so a second call, or the destructor after it, does nothing.
void VTDecompressionSession::invalidate() {
  if (!libav::entries()) return;
  if (packet_) lib().av_packet_free(&packet_);
  if (frame_) lib().av_frame_free(&frame_);
  if (context_) lib().avcodec_free_context(&context_);
}

OSStatus VTDecompressionSession::emitReady() {
  for (;;) {
    const int r = lib().avcodec_receive_frame(context_, frame_);
    // EAGAIN means the decoder wants more input, EOF that draining is complete; neither is an
    // error.
    if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return noErr;
    if (r < 0) return kVTVideoDecoderMalfunctionErr;
    const int64_t pts = frame_->pts != AV_NOPTS_VALUE ? frame_->pts : frame_->best_effort_timestamp;
    const auto f = AVPixelFormat(frame_->format);
    if ((f != AV_PIX_FMT_YUV420P && f != AV_PIX_FMT_YUVJ420P) || frame_->width <= 0 || frame_->height <= 0) {
      // 4:2:2, 4:4:4 and high bit depths: not a format this decoder gives.
      output_(kVTVideoDecoderUnsupportedDataFormatErr, nullptr, pts);
    } else {
      // The planes are borrowed from frame_, which is released right after the callback; a
      // callback that keeps the picture must copy it.
      CVImageBuffer image;
      image.width = frame_->width;
      image.height = frame_->height;
      image.y = frame_->data[0];
      image.u = frame_->data[1];
      image.v = frame_->data[2];
      image.yStride = frame_->linesize[0];
      image.uvStride = frame_->linesize[1];
      switch (frame_->colorspace) {
        case AVCOL_SPC_BT709: image.matrix = 1; break;
        case AVCOL_SPC_SMPTE240M: image.matrix = 2; break;
        case AVCOL_SPC_FCC: image.matrix = 3; break;
        default: image.matrix = 0; break;
      }
      image.fullRange = frame_->color_range == AVCOL_RANGE_JPEG || f == AV_PIX_FMT_YUVJ420P;
      output_(noErr, &image, pts);
    }
    lib().av_frame_unref(frame_);
  }
}

OSStatus VTDecompressionSession::decodeFrame(const uint8_t* data, size_t length, int64_t presentationTime,
                                             int64_t decodeTime) {
  if (!context_) return kVTInvalidSessionErr;
  if (!data || length == 0 || length > size_t(INT32_MAX) - AV_INPUT_BUFFER_PADDING_SIZE) return kVTParameterErr;
  // The NAL units must tile the access unit.
  const size_t n = size_t(format_->nalUnitHeaderLength());
  // Runs before the decoder sees anything, so a malformed unit leaves its state untouched. With
  // 4-byte prefixes and 10 bytes of data, a first length of 6 ends exactly at 10; a length of 7
  // exceeds 10 - 0 - 4 and is refused.
  for (size_t at = 0; at < length;) {
    if (at + n > length) return kVTVideoDecoderBadDataErr;
    size_t unit = 0;
    for (size_t i = 0; i < n; ++i) unit = unit << 8 | data[at + i];
    if (unit == 0 || unit > length - at - n) return kVTVideoDecoderBadDataErr;
    at += n + unit;
  }
  if (lib().av_new_packet(packet_, int(length)) < 0) return kVTVideoDecoderMalfunctionErr;
  std::memcpy(packet_->data, data, length);
  packet_->pts = presentationTime;
  packet_->dts = decodeTime;
  const int sent = lib().avcodec_send_packet(context_, packet_);
  lib().av_packet_unref(packet_);
  // Pictures from earlier units are delivered even if this packet was refused; the refusal then
  // takes precedence in the result.
  const OSStatus emitted = emitReady();
  if (sent < 0 && sent != AVERROR(EAGAIN)) return kVTVideoDecoderBadDataErr;
  return emitted;
}

OSStatus VTDecompressionSession::finishDelayedFrames() {
  if (!context_) return kVTInvalidSessionErr;
  // A null packet starts draining. Without the flush afterwards the decoder would stay at end of
  // stream and refuse further packets.
  lib().avcodec_send_packet(context_, nullptr);
  const OSStatus emitted = emitReady();
  // Drained: the decoder takes a new sequence.
  lib().avcodec_flush_buffers(context_);
  return emitted;
}

}  // namespace tq::standin::videotoolbox
