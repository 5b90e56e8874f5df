// MPEG audio headers and the MP3 decoder over libmad.

#include "sound/codecs/mp3.h"

#include <mad.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tq {

bool mp3ParseFrameHeader(const uint8_t* b, Mp3FrameInfo* info) {
  *info = Mp3FrameInfo{};
  if (b[0] != 0xFF || (b[1] & 0xE0) != 0xE0) return false;
  int32_t versionBits = (b[1] >> 3) & 3;
  int32_t layerBits = (b[1] >> 1) & 3;
  int32_t bitrateIndex = b[2] >> 4;
  int32_t rateIndex = (b[2] >> 2) & 3;
  if (versionBits == 1 || layerBits == 0 || bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3)
    return false;
  static constexpr int16_t kBitrates[5][15] = {
      {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},  // MPEG-1 I
      {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},     // MPEG-1 II
      {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},      // MPEG-1 III
      {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},     // MPEG-2 I
      {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},          // MPEG-2 II, III
  };
  int32_t version = (b[1] & 0x08) ? 0 : (b[1] & 0x10) ? 1 : 2;
  int32_t layer = 4 - layerBits;  // 1, 2 or 3
  int32_t row = version == 0 ? layer - 1 : (layer == 1 ? 3 : 4);
  uint32_t bitrate = uint32_t(kBitrates[row][bitrateIndex]) * 1000;
  static constexpr int32_t kRates[3] = {44100, 48000, 32000};
  uint32_t rate = uint32_t(kRates[rateIndex] >> version);
  uint32_t padding = (b[2] >> 1) & 1;
  info->versionIndex = version;
  info->rateIndex = rateIndex;
  info->sampleRate = int32_t(rate);
  if (layer == 1) {
    info->frameBits = int32_t((12 * bitrate / rate + padding) * 32);
    info->samplesPerFrame = 384;
  } else {
    uint32_t k = (layer == 3 && version != 0) ? 72 : 144;
    info->frameBits = int32_t((k * bitrate / rate + padding) * 8);
    info->samplesPerFrame = (layer == 3 && version != 0) ? 576 : 1152;
  }
  info->channels = (b[3] >> 6) == 3 ? 1 : 2;
  info->durationMs = float(info->samplesPerFrame) * 1000.0f / float(rate);
  return true;
}

// ---- Mp3Decoder

struct Mp3Decoder::State {
  mad_stream stream;
  mad_frame frame;
  mad_synth synth;
  int32_t state = 0;  // 0 needs data, 1 has data
  bool initialised = false;
  std::vector<uint8_t> carry;
  int32_t carryUsed = 0;
  bool inPlace = false;  // the stream reads the caller's buffer
  // Whether the next input starts at a frame the stream already trusts.
  // libmad takes fresh input as synchronised; input that continues a search
  // for a sync word must not be, or a false sync word in junk would pass
  // unverified.
  bool carrySync = true;
  bool finished = false;  // the guard's zeros were appended
  // A whole frame decoded behind the guard: the carry holds the frame's
  // bytes up to paddedEnd, the guard's zeros, then paddedTail bytes that
  // followed the frame. Negative when not padded.
  int32_t paddedEnd = -1;
  int32_t paddedTail = 0;
  bool detached = false;
  // Offsets of the stream's pointers from the caller's buffer while detached.
  ptrdiff_t bufferAt = 0, endAt = 0, thisAt = 0, nextAt = 0, ptrAt = 0, ancAt = 0;
  bool hasThis = false, hasAnc = false;
  const uint8_t* base = nullptr;
};

Mp3Decoder::Mp3Decoder() : s_(std::make_unique<State>()) {}
Mp3Decoder::~Mp3Decoder() { destroy(); }

void Mp3Decoder::destroy() {
  if (!s_->initialised) return;
  mad_synth_finish(&s_->synth);
  mad_frame_finish(&s_->frame);
  mad_stream_finish(&s_->stream);
  s_->carry.clear();
  s_->carry.shrink_to_fit();
  s_->initialised = false;
}

void Mp3Decoder::reset() {
  destroy();
  mad_stream_init(&s_->stream);
  mad_frame_init(&s_->frame);
  mad_synth_init(&s_->synth);
  s_->state = 0;
  s_->carryUsed = 0;
  s_->carrySync = true;
  s_->finished = false;
  s_->paddedEnd = -1;
  s_->paddedTail = 0;
  s_->inPlace = false;
  s_->detached = false;
  s_->base = nullptr;
  s_->initialised = true;
}

void Mp3Decoder::detach() {
  State& s = *s_;
  if (!s.inPlace || s.detached || !s.base) return;
  mad_stream& st = s.stream;
  s.bufferAt = st.buffer - s.base;
  s.endAt = st.bufend - s.base;
  s.nextAt = st.next_frame - s.base;
  s.ptrAt = st.ptr.byte - s.base;
  s.hasThis = st.this_frame != nullptr;
  s.thisAt = s.hasThis ? st.this_frame - s.base : 0;
  s.hasAnc = st.anc_ptr.byte != nullptr;
  s.ancAt = s.hasAnc ? st.anc_ptr.byte - s.base : 0;
  st.buffer = st.bufend = st.next_frame = st.this_frame = nullptr;
  st.ptr.byte = nullptr;
  st.anc_ptr.byte = nullptr;
  s.detached = true;
}

void Mp3Decoder::attach(const uint8_t* base) {
  State& s = *s_;
  if (!s.inPlace) return;
  if (!s.detached) {
    if (base == s.base) return;
    detach();
  }
  mad_stream& st = s.stream;
  st.buffer = base + s.bufferAt;
  st.bufend = base + s.endAt;
  st.next_frame = base + s.nextAt;
  st.this_frame = s.hasThis ? base + s.thisAt : nullptr;
  st.ptr.byte = base + s.ptrAt;
  st.anc_ptr.byte = s.hasAnc ? base + s.ancAt : nullptr;
  s.base = base;
  s.detached = false;
}

bool Mp3Decoder::holdsInput(const uint8_t* start, int32_t length) const {
  const State& s = *s_;
  if (s.state != 1) return false;
  if (s.inPlace) {
    if (s.detached) return s.base == start && s.bufferAt >= 0 && s.endAt <= length;
    return s.stream.buffer >= start && s.stream.bufend <= start + length;
  }
  return false;
}

int32_t Mp3Decoder::feed(int32_t length, const uint8_t* bytes) {
  State& s = *s_;
  if (length < 1 || !s.initialised) return 0;
  if (s.carryUsed == 0) {
    // In place: the stream reads the caller's bytes; base is the buffer start.
    mad_stream_buffer(&s.stream, bytes, unsigned(length));
    s.inPlace = true;
    s.detached = false;
    s.base = bytes;
  } else {
    s.carry.resize(size_t(s.carryUsed) + size_t(length) + MAD_BUFFER_GUARD);
    std::memcpy(s.carry.data() + s.carryUsed, bytes, size_t(length));
    s.carryUsed += length;
    mad_stream_buffer(&s.stream, s.carry.data(), unsigned(s.carryUsed));
    s.inPlace = false;
    s.base = nullptr;
  }
  s.stream.sync = s.carrySync ? 1 : 0;
  s.state = 1;
  return length;
}

bool Mp3Decoder::finishInput() {
  State& s = *s_;
  if (!s.initialised || s.finished || s.state != 0 || s.carryUsed == 0) return false;
  s.finished = true;
  s.carry.resize(size_t(s.carryUsed) + 2 * MAD_BUFFER_GUARD);
  std::memset(s.carry.data() + s.carryUsed, 0, MAD_BUFFER_GUARD);
  s.carryUsed += MAD_BUFFER_GUARD;
  mad_stream_buffer(&s.stream, s.carry.data(), unsigned(s.carryUsed));
  s.inPlace = false;
  s.base = nullptr;
  s.stream.sync = s.carrySync ? 1 : 0;
  s.state = 1;
  return true;
}

// libmad decodes a frame only with the next frame's header behind it (it
// reads there how much of this frame the next one borrows), so a frame
// waits for the next one. Where the input ends for now, a held frame whose
// header says it is whole is decoded behind zeros (it keeps nothing for a
// next frame). Only where the stream trusts its position: a sync word found
// by searching is checked against the header that follows it first.
bool Mp3Decoder::padHeldFrame() {
  State& s = *s_;
  Mp3FrameInfo info;
  if (!s.initialised || s.state != 0 || s.finished || !s.carrySync || s.carryUsed < 4 ||
      !mp3ParseFrameHeader(s.carry.data(), &info) || info.frameBits < 32 || info.frameBits / 8 > s.carryUsed)
    return false;
  const int32_t frame = info.frameBits / 8;
  s.paddedEnd = frame;
  s.paddedTail = s.carryUsed - frame;
  s.carry.resize(std::max(s.carry.size(), size_t(s.carryUsed) + MAD_BUFFER_GUARD));
  std::memmove(s.carry.data() + frame + MAD_BUFFER_GUARD, s.carry.data() + frame, size_t(s.paddedTail));
  std::memset(s.carry.data() + frame, 0, MAD_BUFFER_GUARD);
  s.carryUsed = 0;
  mad_stream_buffer(&s.stream, s.carry.data(), unsigned(frame + MAD_BUFFER_GUARD));
  s.stream.sync = 1;
  s.inPlace = false;
  s.base = nullptr;
  s.state = 1;
  return true;
}

// The padded frame is decoded: what followed it becomes the carry, and the
// next input starts at a header again (the guard's zeros are not the
// stream's).
int32_t Mp3Decoder::leavePadded() {
  State& s = *s_;
  std::memmove(s.carry.data(), s.carry.data() + s.paddedEnd + MAD_BUFFER_GUARD, size_t(s.paddedTail));
  s.carryUsed = s.paddedTail;
  s.carrySync = true;
  s.paddedEnd = -1;
  s.paddedTail = 0;
  mad_stream_buffer(&s.stream, nullptr, 0);
  s.inPlace = false;
  s.base = nullptr;
  s.state = 0;
  return kMp3NeedInput;
}

namespace {

// (v + 2^12) >> 13 without the sum's overflow: the dropped bit 12 rounds.
inline int16_t toPcm16(mad_fixed_t sample) {
  const int32_t v = int32_t(sample);
  const int32_t rounded = (v >> 13) + ((v >> 12) & 1);
  return int16_t(rounded > 32767 ? 32767 : rounded < -32768 ? -32768 : rounded);
}

}  // namespace

int32_t Mp3Decoder::decodeFrame(int16_t* dest, int32_t capacity, int32_t* bytesOut, int32_t* rateOut,
                                int32_t* channelsOut) {
  State& s = *s_;
  *bytesOut = 0;
  if (!s.initialised) return kMp3Fatal;
  if (s.state == 0) return kMp3NeedInput;
  if (s.state != 1) return kMp3Fatal;
  if (s.paddedEnd >= 0 && s.stream.next_frame >= s.carry.data() + s.paddedEnd) return leavePadded();
  const bool wasSynchronised = s.stream.sync != 0;
  if (mad_header_decode(&s.frame.header, &s.stream) == -1) {
    mad_error error = s.stream.error;
    if (error == MAD_ERROR_BUFPTR) {
      s.state = 0;
      s.carryUsed = 0;
      s.carrySync = true;
      s.paddedEnd = -1;
      s.paddedTail = 0;
      return kMp3NeedInput;
    }
    if (error == MAD_ERROR_BUFLEN) {
      if (s.paddedEnd >= 0) return leavePadded();
      // Keep the undecoded rest (a partial frame) until more input comes.
      const uint8_t* from = s.stream.next_frame ? s.stream.next_frame : s.stream.buffer;
      const int32_t rest = from ? std::max(int32_t(s.stream.bufend - from), 0) : 0;
      if (rest > 0 && !s.inPlace) {
        // Already in the carry: slide it to the front, no reallocation.
        std::memmove(s.carry.data(), from, size_t(rest));
      } else if (rest > 0) {
        if (s.carry.size() < size_t(rest) + MAD_BUFFER_GUARD) s.carry.resize(size_t(rest) + MAD_BUFFER_GUARD);
        std::memcpy(s.carry.data(), from, size_t(rest));
      }
      s.carryUsed = rest;
      s.carrySync = wasSynchronised;
      mad_stream_buffer(&s.stream, nullptr, 0);
      s.inPlace = false;
      s.base = nullptr;
      s.state = 0;
      return kMp3NeedInput;
    }
    // Lost synchronisation, and a header that fails its checks (a false sync
    // word in junk): libmad searches on at the next call.
    if (error == MAD_ERROR_LOSTSYNC || MAD_RECOVERABLE(error)) return kMp3LostSync;
    return kMp3Fatal;
  }
  *rateOut = int32_t(s.frame.header.samplerate);
  int32_t channels = s.frame.header.mode == MAD_MODE_SINGLE_CHANNEL ? 1 : 2;
  *channelsOut = channels;
  if (mad_frame_decode(&s.frame, &s.stream) == -1 && !MAD_RECOVERABLE(s.stream.error)) {
    std::memset(dest, 0, size_t(capacity));
    return kMp3Pcm;
  }
  mad_synth_frame(&s.synth, &s.frame);
  int32_t samples = int32_t(s.synth.pcm.length);
  if (samples == 0) return kMp3NoSamples;
  int32_t frames = std::min(capacity / (channels * 2), samples);
  // libmad's fixed-point samples (28 fraction bits) rounded to 16 bits and
  // saturated, interleaved (a frame holding one channel under a stereo
  // header fills both from it).
  const int32_t pcmChannels = int32_t(s.synth.pcm.channels);
  const mad_fixed_t* left = s.synth.pcm.samples[0];
  const mad_fixed_t* right = s.synth.pcm.samples[std::min(1, pcmChannels - 1)];
  int32_t i = 0;
#if defined(__SSE2__)
  // Four frames at a time; the signed pack saturates exactly as the scalar
  // rule does.
  static_assert(sizeof(mad_fixed_t) == 4, "four samples per vector");
  const __m128i one = _mm_set1_epi32(1);
  auto round4 = [&](const mad_fixed_t* p) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    return _mm_add_epi32(_mm_srai_epi32(v, 13), _mm_and_si128(_mm_srai_epi32(v, 12), one));
  };
  if (channels == 2) {
    for (; i + 4 <= frames; i += 4) {
      __m128i l = round4(left + i), r = round4(right + i);
      __m128i packed = _mm_packs_epi32(_mm_unpacklo_epi32(l, r), _mm_unpackhi_epi32(l, r));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dest + 2 * i), packed);
    }
  } else {
    for (; i + 8 <= frames; i += 8) {
      __m128i packed = _mm_packs_epi32(round4(left + i), round4(left + i + 4));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dest + i), packed);
    }
  }
#endif
  for (; i < frames; ++i) {
    dest[i * channels] = toPcm16(left[i]);
    if (channels == 2) dest[i * 2 + 1] = toPcm16(right[i]);
  }

  *bytesOut = frames * channels * 2;
  return kMp3Pcm;
}

// ---- Mp3SoundDecoder

Mp3SoundDecoder::Mp3SoundDecoder() : mp3_(std::make_unique<Mp3Decoder>()) { mp3_->reset(); }
Mp3SoundDecoder::~Mp3SoundDecoder() = default;

bool Mp3SoundDecoder::holdsInput(const uint8_t* start, int32_t length) {
  return mp3_ && mp3_->holdsInput(start, length);
}

void Mp3SoundDecoder::open(SoundData* sound, bool restart, bool scanAll) {
  sound_ = sound;
  data_ = sound ? sound->data : nullptr;
  pendingSkip_ = sound ? sound->seekSamples : 0;
  if (mp3_) {
    dataSeen_ = data_;
    lengthSeen_ = sound ? sound->dataLength : 0;
    consumed_ = 0;
    feedOffset_ = 0;
    if (restart) {
      mp3_->reset();
      waiting_ = 0;
    }
  }
  auto clearHistory = [this] {
    historyCount_ = 0;
    std::memset(history_, 0, sizeof history_);
    phase_ = 0;
  };
  if (!sound || !sound->data || sound->dataLength < 5) {
    if (restart) clearHistory();
    return;
  }
  actualRate_ = -1;
  double total = 0;
  if (sound->streamBlockSamples == 0) {
    int32_t at = 0;
    while (at + 4 <= sound->dataLength) {
      Mp3FrameInfo info;
      if (!mp3ParseFrameHeader(sound->data + at, &info)) {
        ++at;
        continue;
      }
      if (actualRate_ < 0) {
        actualRate_ = info.sampleRate;
        actualChannels_ = info.channels;
      } else if (info.sampleRate != actualRate_) {
        break;
      }
      total += info.samplesPerFrame;
      if (!scanAll) break;
      at += std::max(info.frameBits / 8, 1);
    }
  } else {
    actualRate_ = soundRateHz(sound->format);
    actualChannels_ = soundChannels(sound->format);
    total = sound->sampleCount;
  }
  if (restart) clearHistory();
  if (scanAll && actualRate_ > 0)
    sound->sampleCount = uint32_t(std::nearbyint(total * soundRateHz(sound->format) / actualRate_));
  status_ = 0;
}

int32_t Mp3SoundDecoder::decode(void* dest, int32_t frames, int32_t*) {
  const int32_t bpf = sound_ ? soundBytesPerFrame(sound_->format) : 4;
  const int32_t n = std::max(frames, 0);
  if (!dest) {
    pendingSkip_ += n;
    return n;
  }
  if (pendingSkip_ > 0) {
    int32_t skipped = inner(nullptr, pendingSkip_, bpf);
    pendingSkip_ -= skipped;
    if (pendingSkip_ > 0) return 0;
  }
  int32_t produced = inner(static_cast<uint8_t*>(dest), n, bpf);
  pendingSkip_ = 0;
  return produced;
}

int32_t Mp3SoundDecoder::skipByHeaders(int32_t frames, int32_t bpf) {
  const uint8_t* data = sound_->data;
  const int32_t length = sound_->dataLength;
  const double declared = soundRateHz(sound_->format);
  double target = std::nearbyint(actualRate_ * frames / declared) - 10368;
  int32_t skippedBytes = 0;
  bool any = false;
  while (consumed_ + 4 <= length) {
    Mp3FrameInfo info;
    if (!mp3ParseFrameHeader(data + consumed_, &info)) {
      int32_t at = consumed_ + 1;
      while (at + 4 <= length && !(data[at] == 0xFF && mp3ParseFrameHeader(data + at, &info))) ++at;
      if (at + 4 > length) break;
      consumed_ = at;
    }
    int32_t frameBytes = std::max(info.frameBits / 8, 1);
    if (target <= info.samplesPerFrame + sound_->seekSamples || consumed_ + frameBytes > length) break;
    consumed_ += frameBytes;
    target -= info.samplesPerFrame;
    skippedBytes += int32_t(info.samplesPerFrame * bpf * std::nearbyint(declared / actualRate_));
    any = true;
  }
  if (any) {
    waiting_ = 0;
    mp3_->reset();
  }
  return skippedBytes;
}

int32_t Mp3SoundDecoder::convert(uint8_t* dest, int32_t wanted) {
  const uint32_t format = sound_->format;
  const int32_t declaredRate = soundRateHz(format);
  const int32_t declaredChannels = soundChannels(format);
  if (actualRate_ == declaredRate && actualChannels_ == declaredChannels) {
    // Whole 16-bit frames only, whatever the declared sample size: the PCM
    // left waiting and the next sample written stay aligned.
    const int32_t frameBytes = 2 * declaredChannels;
    int32_t n = std::min(waiting_, wanted) / frameBytes * frameBytes;
    if (dest && n > 0) std::memcpy(dest, pcm_, size_t(n));
    std::memmove(pcm_, reinterpret_cast<uint8_t*>(pcm_) + n, size_t(waiting_ - n));
    waiting_ -= n;
    return n;
  }
  const int32_t actualChannels = std::clamp(actualChannels_, 1, 2);
  const int32_t framesWanted = wanted / (declaredChannels * 2);
  const int32_t inputFrames = waiting_ / (2 * actualChannels);
  const bool sameRate = actualRate_ == declaredRate;
  int16_t* out = reinterpret_cast<int16_t*>(dest);
  int32_t used = 0;
  int32_t written = 0;
  for (; written < framesWanted; ++written) {
    bool starved = false;
    while (phase_ >= 0) {
      if (used == inputFrames) {
        starved = true;
        break;
      }
      phase_ -= declaredRate;
      const int16_t* in = pcm_ + used * actualChannels;
      float* slot = history_[historyCount_ % 32];
      slot[0] = in[0];
      slot[1] = actualChannels == 2 ? in[1] : in[0];
      ++historyCount_;
      ++used;
    }
    if (starved) break;
    const float* frame = sameRate ? history_[(historyCount_ - 1) % 32] : history_[historyCount_ % 32];
    if (out) {
      for (int32_t c = 0; c < declaredChannels; ++c)
        out[written * declaredChannels + c] = int16_t(std::clamp(std::nearbyint(frame[c]), -32768.0f, 32767.0f));
    }
    phase_ += actualRate_;
  }
  int32_t usedBytes = used * 2 * actualChannels;
  std::memmove(pcm_, reinterpret_cast<uint8_t*>(pcm_) + usedBytes, size_t(waiting_ - usedBytes));
  waiting_ -= usedBytes;
  return written * declaredChannels * 2;
}

int32_t Mp3SoundDecoder::inner(uint8_t* dest, int32_t frames, int32_t bpf) {
  if (!mp3_ || frames <= 0) {
    status_ = kMp3Fatal;
    if (dest && frames > 0) std::memset(dest, 0, size_t(frames) * size_t(bpf));
    return 0;
  }
  if (!sound_ || !sound_->data) return 0;
  // The data may have moved since the last call: the stream follows it.
  mp3_->attach(sound_->data + feedOffset_);
  dataSeen_ = sound_->data;
  lengthSeen_ = sound_->dataLength;
  int32_t wanted = frames * bpf;
  int32_t done = 0;
  auto take = [&] {
    int32_t n = convert(dest ? dest + done : nullptr, wanted - done);
    done += n;
  };
  take();
  while (done < wanted) {
    int32_t bytesOut = 0, rate = 0, channels = 0;
    int32_t room = int32_t(sizeof pcm_) - waiting_;
    int32_t result = mp3_->decodeFrame(reinterpret_cast<int16_t*>(reinterpret_cast<uint8_t*>(pcm_) + waiting_),
                                       room, &bytesOut, &rate, &channels);
    if (rate) actualRate_ = rate;
    if (channels) actualChannels_ = channels;
    waiting_ += bytesOut;
    status_ = result;
    if (result == kMp3Pcm) {
      if (bytesOut == 0) break;
      take();
    } else if (result == kMp3NeedInput) {
      if (!dest) {
        int32_t bytes = skipByHeaders((wanted - done) / bpf, bpf);
        done += std::min(bytes, wanted - done);
        if (done >= wanted) break;
      }
      int32_t left = sound_->dataLength - consumed_;
      if (left <= 0) {
        // All bytes are in: the last frame still waits for the guard.
        if (sound_->dataComplete && sound_->streamBlockSamples == 0 && mp3_->finishInput()) continue;
        // A stream's block marked complete is the last before a pause or
        // the end: its final frame must not wait for a block not coming.
        if (sound_->dataComplete && sound_->streamBlockSamples != 0 && mp3_->padHeldFrame()) continue;
        break;
      }
      // Read in place, the stream's offsets count from this feed's start.
      feedOffset_ = consumed_;
      int32_t fed = mp3_->feed(left, sound_->data + consumed_);
      if (fed <= 0) break;
      consumed_ += fed;
    } else if (result == kMp3LostSync) {
      // libmad moved past the bad byte; it searches on at the next header.
      continue;
    } else if (result == kMp3NoSamples) {
      if (dest) std::memset(dest + done, 0, size_t(std::max(wanted - done - bytesOut, 0)));
      break;
    } else {
      mp3_.reset();
      break;
    }
  }
  if (mp3_) mp3_->detach();
  return done / bpf;
}

}  // namespace tq
