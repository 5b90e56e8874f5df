// Wideband Speex over libspeex: one packet per decode call.

#include <speex/speex.h>

#include <algorithm>
#include <cstring>

#include "sound/codecs/sound_decoder.h"

namespace tq {

// Feeds the sound's current bytes to libspeex as one packet and hands out the decoded 320-sample
// frames. decode and decodeLost share frame_ and framePosition_, where 320 means that nothing is
// left over for the next call. reset is not overridden, so reopening for the next packet keeps the
// library state that decoding carries from frame to frame.
struct SpeexSoundDecoder::Bits {
  SpeexBits bits;
};

SpeexSoundDecoder::SpeexSoundDecoder() : bits_(std::make_unique<Bits>()) {
  state_ = speex_decoder_init(&speex_wb_mode);
  int enhance = 1;
  speex_decoder_ctl(state_, SPEEX_SET_ENH, &enhance);
  speex_bits_init(&bits_->bits);
}

SpeexSoundDecoder::~SpeexSoundDecoder() {
  speex_bits_destroy(&bits_->bits);
  speex_decoder_destroy(state_);
}

int32_t SpeexSoundDecoder::decode(void* dest, int32_t frames, int32_t*) {
  SpeexBits* bits = &bits_->bits;
  if (sound_ && sound_->data && sound_->dataLength >= 1)
    speex_bits_read_from(bits, reinterpret_cast<const char*>(sound_->data), sound_->dataLength);
  int16_t* out = static_cast<int16_t*>(dest);
  int32_t n = std::max(frames, 0);
  int32_t delivered = 0;
  while (n > 0) {
    if (framePosition_ >= 320) {
      if (speex_bits_remaining(bits) < 20) break;
      std::memset(frame_, 0, sizeof frame_);
      if (speex_decode_int(state_, bits, frame_) < 0) break;
      framePosition_ = 0;
    }
    int32_t take = std::min(320 - framePosition_, n);
    if (out) std::memcpy(out + delivered, frame_ + framePosition_, size_t(take) * 2);
    framePosition_ += take;
    delivered += take;
    n -= take;
  }
  if (speex_bits_remaining(bits) >= 10001) speex_bits_reset(bits);
  return delivered;
}

int32_t SpeexSoundDecoder::decodeLost(void* dest, int32_t frames) {
  if (!dest) return 0;
  speex_decode_int(state_, nullptr, frame_);
  int32_t n = std::clamp(frames, 0, 320);
  std::memcpy(dest, frame_, size_t(n) * 2);
  // The part not copied stays queued: after a request for 100 samples, the next decode first
  // delivers the other 220.
  framePosition_ = n;
  return n;
}

int32_t SpeexSoundDecoder::activity() {
  int value = 0;
  speex_decoder_ctl(state_, SPEEX_GET_ACTIVITY, &value);
  return value;
}

}  // namespace tq
