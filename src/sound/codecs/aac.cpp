/*
 * Decodes AAC packets to 16-bit stereo through libavcodec and libswresample. configure opens the
 * codec context; reset merely marks a packet as pending, and the next decode call runs it through
 * decodePending and convert into pcm_, from which that call and later ones copy. pcm_ is sized in
 * samples, two for each frame, while pcmRead_ counts frames. When the libraries did not load, the
 * frame and packet stay null, configure refuses, and decode finds nothing to give.
 */
#include "sound/codecs/aac.h"

#include <algorithm>
#include <cstring>

#include "platform/libav/libav_library.h"

namespace tq {

namespace {

// Only called once the libraries opened (the decoder's frame and packet
// exist only then, and every other call follows one of those).
const libav::Entries& lib() { return *libav::entries(); }

// Configurations are a few bytes; anything longer than this is not one.
constexpr int32_t kMaxConfigBytes = 1024;
// A raw frame gives at most 2048 frames (with band replication) of 8
// channels; more output than this from one packet is not AAC.
constexpr size_t kMaxPacketFrames = 1 << 16;

}  // namespace

AacSoundDecoder::AacSoundDecoder() {
  if (!libav::entries()) return;
  frame_ = lib().av_frame_alloc();
  packet_ = lib().av_packet_alloc();
}

AacSoundDecoder::~AacSoundDecoder() {
  closeCodec();
  if (packet_) lib().av_packet_free(&packet_);
  if (frame_) lib().av_frame_free(&frame_);
}

void AacSoundDecoder::closeCodec() {
  // (Not flushed: the context may never have opened.)
  if (context_) lib().avcodec_free_context(&context_);
  dropConverter();
}

// The context is built from scratch and closed again on any failure, so configured() holds after
// success alone. config_ is stored last, which keeps a refused configuration from being taken for
// the one in use.
bool AacSoundDecoder::configure(const uint8_t* config, int32_t length) {
  if (context_ && config && length == int32_t(config_.size()) && std::equal(config_.begin(), config_.end(), config))
    return true;
  closeCodec();
  config_.clear();
  if (!frame_ || !packet_ || !config || length < 2 || length > kMaxConfigBytes) return false;
  const AVCodec* codec = lib().avcodec_find_decoder(AV_CODEC_ID_AAC);
  if (!codec) return false;
  context_ = lib().avcodec_alloc_context3(codec);
  if (!context_) return false;
  context_->thread_count = 1;
  // The context frees extradata along with itself, so the buffer has to come from the av_
  // allocator. The zeroed padding is there because the bitstream reader may read past the end.
  context_->extradata = static_cast<uint8_t*>(lib().av_mallocz(size_t(length) + AV_INPUT_BUFFER_PADDING_SIZE));
  if (!context_->extradata) {
    closeCodec();
    return false;
  }
  std::memcpy(context_->extradata, config, size_t(length));
  context_->extradata_size = length;
  if (lib().avcodec_open2(context_, codec, nullptr) < 0) {
    closeCodec();
    return false;
  }
  config_.assign(config, config + length);
  return true;
}

void AacSoundDecoder::reset(SoundData* sound, bool restart) {
  // Flushing comes first because dropConverter clears pending_, which is set again below.
  if (restart) flush();
  // A new packet: what the last one left is not handed out with it.
  pcm_.clear();
  pcmRead_ = 0;
  pending_ = sound && sound->data && sound->dataLength > 0;
}

void AacSoundDecoder::flush() {
  if (context_) lib().avcodec_flush_buffers(context_);
  // The converter's history belongs to the sound before the cut.
  dropConverter();
}

void AacSoundDecoder::dropConverter() {
  if (swr_) lib().swr_free(&swr_);
  swrRate_ = 0;
  swrFormat_ = -1;
  swrLayout_ = 0;
  swrChannels_ = 0;
  pcm_.clear();
  pcmRead_ = 0;
  pending_ = false;
}

void AacSoundDecoder::convert(const AVFrame* frame) {
  const int32_t channels = frame->ch_layout.nb_channels;
  if (channels <= 0 || frame->sample_rate <= 0 || frame->nb_samples <= 0) return;
  const uint64_t layout = frame->ch_layout.order == AV_CHANNEL_ORDER_NATIVE ? frame->ch_layout.u.mask : 0;
  // Rate, format or layout may change between frames, so the converter is rebuilt when its
  // remembered input differs. Mono stays one channel here and is doubled further down.
  if (!swr_ || swrRate_ != frame->sample_rate || swrFormat_ != frame->format || swrLayout_ != layout ||
      swrChannels_ != channels) {
    lib().swr_free(&swr_);
    AVChannelLayout out, in;
    lib().av_channel_layout_default(&out, channels == 1 ? 1 : 2);
    if (lib().av_channel_layout_copy(&in, &frame->ch_layout) < 0) return;
    const bool made = lib().swr_alloc_set_opts2(&swr_, &out, AV_SAMPLE_FMT_S16, kRate, &in, AVSampleFormat(frame->format),
                                          frame->sample_rate, 0, nullptr) >= 0 &&
                      lib().swr_init(swr_) >= 0;
    lib().av_channel_layout_uninit(&in);
    lib().av_channel_layout_uninit(&out);
    if (!made) {
      lib().swr_free(&swr_);
      return;
    }
    swrRate_ = frame->sample_rate;
    swrFormat_ = frame->format;
    swrLayout_ = layout;
    swrChannels_ = channels;
  }
  const bool mono = swrChannels_ == 1;
  // An upper bound that also counts samples the converter still holds; 1024 frames at 22050 Hz
  // come out as about 2048.
  const int room = lib().swr_get_out_samples(swr_, frame->nb_samples);
  if (room <= 0) return;
  scratch_.resize(size_t(room) * (mono ? 1 : 2));
  uint8_t* out[1] = {reinterpret_cast<uint8_t*>(scratch_.data())};
  const int made = lib().swr_convert(swr_, out, room, const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples);
  if (made <= 0) return;
  const size_t before = pcm_.size();
  if (before / 2 + size_t(made) > kMaxPacketFrames) return;
  pcm_.resize(before + size_t(made) * 2);
  int16_t* to = pcm_.data() + before;
  if (mono) {
    for (int i = 0; i < made; ++i) to[2 * i] = to[2 * i + 1] = scratch_[size_t(i)];
  } else {
    std::memcpy(to, scratch_.data(), size_t(made) * 2 * sizeof(int16_t));
  }
}

// pending_ is cleared before anything can fail, so a bad packet is tried once. The bytes are
// copied because av_new_packet supplies the padding the codec needs. One packet may yield several
// frames or none.
void AacSoundDecoder::decodePending() {
  pending_ = false;
  if (!context_ || !data_ || !sound_ || sound_->dataLength <= 0) return;
  if (lib().av_new_packet(packet_, sound_->dataLength) < 0) return;
  std::memcpy(packet_->data, data_, size_t(sound_->dataLength));
  const int sent = lib().avcodec_send_packet(context_, packet_);
  lib().av_packet_unref(packet_);
  if (sent < 0) return;
  while (lib().avcodec_receive_frame(context_, frame_) >= 0) {
    convert(frame_);
    lib().av_frame_unref(frame_);
  }
}

int32_t AacSoundDecoder::decode(void* dest, int32_t frames, int32_t* timeStamp) {
  if (pending_) decodePending();
  // With 4096 samples in pcm_ and 1500 frames read, 548 frames are left.
  const size_t left = pcm_.size() / 2 - pcmRead_;
  const size_t n = std::min(left, size_t(std::max(frames, 0)));
  if (n == 0) return 0;
  if (dest) std::memcpy(dest, pcm_.data() + pcmRead_ * 2, n * 2 * sizeof(int16_t));
  pcmRead_ += n;
  return int32_t(n);
}

// A pending packet counts before it is decoded, so decode may still answer 0 after a true.
bool AacSoundDecoder::holdsInput(const uint8_t*, int32_t) { return pending_ || pcmRead_ * 2 < pcm_.size(); }

}  // namespace tq
