// One microphone's capture (microphone_device.h).
#include "sound/input/microphone_device.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <speex/speex.h>
#include <speex/speex_preprocess.h>

#include "sound/codecs/g711.h"
#include "sound/codecs/nellymoser.h"
#include "sound/codecs/sound_format.h"
#include "standin/host/host_clock.h"

namespace tq {

int32_t microphoneBufferFrames(uint32_t format, int32_t framesPerPacket, int32_t rateHint) {
  switch (soundCodecId(format)) {
    case kCodecAlaw:
    case kCodecUlaw:
      return 80 * framesPerPacket;
    case kCodecSpeex:
      return (rateHint < 9 ? 160 : 320) * framesPerPacket;
    default:
      break;
  }
  switch (format & 0xFF) {
    case 0x62:
    case 0x52:
      return 256;
    case 0x66:
      return 512;
    case 0x42:
      return 768;
    case 0x6A:
      return 1024;
    default:
      return 2048;
  }
}

int32_t microphoneCodecRate(uint32_t format) {
  switch (soundCodecId(format)) {
    case kCodecNellymoser8k:
    case kCodecAlaw:
    case kCodecUlaw:
      return 8000;
    case kCodecNellymoser16k:
    case kCodecSpeex:
      return 16000;
    default:
      return soundRateHz(format);
  }
}

MicrophoneDevice::MicrophoneDevice(int32_t index, std::string name, double gain, bool echoSuppression)
    : index_(index), name_(std::move(name)) {
  gain_ = microphoneGain(gain >= 1 ? gain : 0);
  echoSuppression_ = echoSuppression;
  // setRate runs twice for its effect on pendingFormat_: the first leaves 0x66 as the fallback,
  // the second 0x52 as the format the first openInput tries.
  setRate(11);
  lastGoodFormat_ = pendingFormat_;
  setRate(8);
  format_ = uint32_t(pendingFormat_);
  frames_ = microphoneBufferFrames(format_, framesPerPacket_, 16);
  inputFactory_ = [](AudioInputOwner* owner) { return std::make_unique<AudioQueueInputDevice>(owner); };
  clock_ = [] { return int32_t(standin::host::hostClock().nowMicros() / 1000); };
  // Comfort noise of -2 .. 2, seeded from the clock.
  uint64_t x = uint64_t(clock_());
  for (int16_t& v : comfortNoise_) {
    x += 0x9E3779B97F4A7C15ull;
    uint64_t z = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    // The cast to a signed type before the remainder is what yields negative values: -5 % 3 is -2,
    // while an unsigned operand would give only 0 .. 2.
    v = int16_t(int16_t(uint16_t(z ^ (z >> 31))) % 3);
  }
}

struct MicrophoneDevice::SpeexState {
  void* encoder = nullptr;
  SpeexPreprocessState* preprocess = nullptr;
  SpeexBits bits;
  int frameSize = 0;
  int rate = 0;
};

// Copes with a half-built state, since encodeSpeex can give up before the encoder or the
// preprocessor exists. The bits are initialised right after allocation, so they can be destroyed
// in either case.
void MicrophoneDevice::SpeexStateDeleter::operator()(SpeexState* s) const {
  if (!s) return;
  if (s->encoder) speex_encoder_destroy(s->encoder);
  if (s->preprocess) speex_preprocess_state_destroy(s->preprocess);
  speex_bits_destroy(&s->bits);
  delete s;
}

// Appends one packet's bytes to payload, or returns false and leaves it as it was. The settings
// are copied out under configLock_, so that setters need not wait for the encoding.
bool MicrophoneDevice::encodeSpeex(const int16_t* samples, int32_t count, int32_t framesPerPacket,
                                   std::vector<uint8_t>* payload) {
  int32_t rate, quality, noise;
  int vad;
  {
    MutexLocker lock(configLock_);
    rate = rate_ < 9 ? 8000 : 16000;
    quality = encodeQuality_;
    noise = noiseSuppression_;
    vad = enableVad_ ? 1 : 0;
  }
  // The encoder carries state from one packet to the next, so only a change of rate rebuilds it.
  // Quality, voice detection and noise level are applied again below for each packet and need no
  // rebuild.
  if (!speex_ || speex_->rate != rate) {
    speex_.reset();
    std::unique_ptr<SpeexState, SpeexStateDeleter> s(new SpeexState);
    speex_bits_init(&s->bits);
    s->encoder = speex_encoder_init(rate == 8000 ? &speex_nb_mode : &speex_wb_mode);
    if (!s->encoder) return false;
    int q = quality;
    speex_encoder_ctl(s->encoder, SPEEX_SET_QUALITY, &q);
    speex_encoder_ctl(s->encoder, SPEEX_GET_FRAME_SIZE, &s->frameSize);
    speex_encoder_ctl(s->encoder, SPEEX_GET_SAMPLING_RATE, &s->rate);
    speex_encoder_ctl(s->encoder, SPEEX_SET_VAD, &vad);
    // frame and comfortNoise_ hold 320 samples each; a longer codec frame would run past both.
    if (s->frameSize <= 0 || s->frameSize > 320) return false;
    s->preprocess = speex_preprocess_state_init(s->frameSize, s->rate);
    if (!s->preprocess) return false;
    int on = 1;
    speex_preprocess_ctl(s->preprocess, SPEEX_PREPROCESS_SET_DENOISE, &on);
    speex_preprocess_ctl(s->preprocess, SPEEX_PREPROCESS_SET_DEREVERB, &on);
    speex_preprocess_ctl(s->preprocess, SPEEX_PREPROCESS_SET_NOISE_SUPPRESS, &noise);
    // Kept only once complete: after a failure above speex_ stays null and the next packet tries
    // again.
    speex_ = std::move(s);
  }
  SpeexState& s = *speex_;
  int q = quality;
  speex_encoder_ctl(s.encoder, SPEEX_SET_QUALITY, &q);
  speex_encoder_ctl(s.encoder, SPEEX_SET_VAD, &vad);
  speex_preprocess_ctl(s.preprocess, SPEEX_PREPROCESS_SET_NOISE_SUPPRESS, &noise);
  speex_bits_reset(&s.bits);
  spx_int16_t frame[320];
  // Only whole frames are encoded: 640 samples at a frame size of 320 give two. All of them go
  // into the same bit stream, which makes one packet.
  for (int32_t f = 0; f < framesPerPacket && (f + 1) * s.frameSize <= count; ++f) {
    std::copy(samples + f * s.frameSize, samples + (f + 1) * s.frameSize, frame);
    // The preprocessor works in place, hence the copy. At 0 dB it is skipped altogether,
    // dereverberation included.
    if (noise < 0) speex_preprocess_run(s.preprocess, frame);
    // Mean square, taken after denoising so that a frame the preprocessor emptied counts too. A
    // frame of all 1 and -1 has mean 1 and is replaced; one of all 2 and -2 has mean 4 and is
    // kept.
    double energy = 0;
    for (int i = 0; i < s.frameSize; ++i) energy += double(frame[i]) * frame[i];
    // Digital silence would starve the encoder's voice detection.
    if (energy / s.frameSize < 3) std::copy(comfortNoise_, comfortNoise_ + s.frameSize, frame);
    speex_encode_int(s.encoder, frame, &s.bits);
  }
  const int bytes = speex_bits_nbytes(&s.bits);
  if (bytes <= 0) return false;
  const size_t at = payload->size();
  payload->resize(at + size_t(bytes));
  speex_bits_write(&s.bits, reinterpret_cast<char*>(payload->data() + at), bytes);
  return true;
}

MicrophoneDevice::~MicrophoneDevice() {
  {
    MutexLocker lock(lock_);
    // Waits for a delivery in progress, after which later packets reach nobody. The thread is
    // stopped outside lock_, because it needs that lock to finish a delivery.
    consumers_.clear();
    sampleDataWanted_ = false;
  }
  if (thread_) thread_->requestStopAndWait(2000);
  thread_.reset();
}

// Rounds up to the next supported rate: 9 becomes 11, 17 becomes 22, anything above 22 becomes 44.
// The outcome is only pending; a running capture takes it up at its next buffer, otherwise the
// next start does.
void MicrophoneDevice::setRate(int32_t r) {
  MutexLocker lock(configLock_);
  uint32_t format;
  if (r <= 5) {
    rate_ = 5, format = 0x62;
  } else if (r <= 8) {
    rate_ = 8, format = 0x52;
  } else if (r <= 11) {
    rate_ = 11, format = 0x66;
  } else if (r <= 16) {
    rate_ = 16, format = 0x42;
  } else if (r <= 22) {
    rate_ = 22, format = 0x6A;
  } else {
    rate_ = 44, format = 0x6E;
  }
  // These codecs fix the rate and overwrite rate_, so the earlier choice is lost: going from
  // Nellymoser at 44 to pcmu and back leaves 8.
  if (codec_ == "speex") {
    rate_ = 16, format = 0xB2;
  } else if (codec_ == "pcmu") {
    rate_ = 8, format = 0x82;
  } else if (codec_ == "pcma") {
    rate_ = 8, format = 0x72;
  }
  pendingFormat_ = int32_t(format);
}

bool MicrophoneDevice::setCodec(const std::string& requested) {
  std::string name = requested;
  for (char& c : name)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  if (name != "speex" && name != "nellymoser" && name != "pcma" && name != "pcmu") return false;
  int32_t rate;
  {
    MutexLocker lock(configLock_);
    // Naming the current codec sets no pending format, so a running capture is not reopened.
    if (name == codec_) return true;
    codec_ = name;
    rate = rate_;
  }
  // setRate takes configLock_ itself, so it is called after the block above has released it.
  setRate(rate);
  return true;
}

void MicrophoneDevice::setGain(double g) {
  MutexLocker lock(configLock_);
  gain_ = microphoneGain(g);
}

void MicrophoneDevice::setSilenceLevel(double level, int32_t timeoutMs) {
  MutexLocker lock(configLock_);
  // The self-comparison fails only for NaN, which clamp would let through; it becomes 0.
  silenceLevel_ = level == level ? std::clamp(level, 0.0, 100.0) : 0;
  // -1 selects the default of 2000 ms; other negative values become 0.
  silenceTimeout_ = timeoutMs == -1 ? 2000 : std::max(timeoutMs, 0);
}

void MicrophoneDevice::setUseEchoSuppression(bool on) {
  MutexLocker lock(configLock_);
  echoSuppression_ = on;
}

void MicrophoneDevice::setFramesPerPacket(int32_t n) {
  MutexLocker lock(configLock_);
  if (codec_ == "nellymoser") return;
  framesPerPacket_ = std::clamp(n, 1, 8);
  // The word may be the same as before, but a pending format is what makes the input reopen, and
  // the buffer size depends on framesPerPacket_.
  pendingFormat_ = codec_ == "speex" ? 0xB2 : codec_ == "pcma" ? 0x72 : 0x82;
}

void MicrophoneDevice::setEncodeQuality(int32_t q) {
  MutexLocker lock(configLock_);
  if (codec_ == "speex") encodeQuality_ = std::clamp(q, 0, 10);
}

void MicrophoneDevice::setNoiseSuppressionLevel(int32_t dB) {
  MutexLocker lock(configLock_);
  // Positive values become 0, which turns the preprocessor off in encodeSpeex.
  if (codec_ == "speex") noiseSuppression_ = std::min(dB, 0);
}

void MicrophoneDevice::setEnableVAD(bool on) {
  MutexLocker lock(configLock_);
  if (codec_ == "speex") enableVad_ = on;
}

int32_t MicrophoneDevice::noiseSuppressionLevel() {
  MutexLocker lock(configLock_);
  return noiseSuppression_;
}

bool MicrophoneDevice::enableVAD() {
  MutexLocker lock(configLock_);
  return enableVad_;
}

int32_t MicrophoneDevice::rate() {
  MutexLocker lock(configLock_);
  return rate_;
}
double MicrophoneDevice::gain() {
  MutexLocker lock(configLock_);
  return gain_.gain;
}
std::string MicrophoneDevice::codec() {
  MutexLocker lock(configLock_);
  return codec_;
}
double MicrophoneDevice::silenceLevel() {
  MutexLocker lock(configLock_);
  return silenceLevel_;
}
int32_t MicrophoneDevice::silenceTimeout() {
  MutexLocker lock(configLock_);
  return silenceTimeout_;
}
int32_t MicrophoneDevice::framesPerPacket() {
  MutexLocker lock(configLock_);
  return framesPerPacket_;
}
int32_t MicrophoneDevice::encodeQuality() {
  MutexLocker lock(configLock_);
  return encodeQuality_;
}
bool MicrophoneDevice::useEchoSuppression() {
  MutexLocker lock(configLock_);
  return echoSuppression_;
}
// The format last tried by openInput. It can differ from what codec() and rate() suggest while a
// change is pending or after a fallback.
uint32_t MicrophoneDevice::captureFormat() {
  MutexLocker lock(configLock_);
  return format_;
}
int32_t MicrophoneDevice::captureFrames() {
  MutexLocker lock(configLock_);
  return frames_;
}

// Reads atomics only, so it takes no lock. A mean level of 4096 on a scale of 16384 gives 25;
// louder input stops at 100, and a scale below 1 counts as 1 to avoid dividing by zero.
int32_t MicrophoneDevice::activityLevel() {
  const float activity = activity_.load();
  if (activity < 0) return -1;
  const int32_t scale = std::max(activityScale_.load(), 1);
  return int32_t(std::min(100.0, double(activity) * 100 / scale));
}

// ---- consumers and the thread

void MicrophoneDevice::addConsumer(MicrophoneConsumer* consumer) {
  {
    MutexLocker lock(lock_);
    // A consumer added twice is held once, so it gets each packet once and one removal suffices.
    // The pointer is not owned: the consumer must be removed before it is destroyed.
    if (std::find(consumers_.begin(), consumers_.end(), consumer) == consumers_.end()) consumers_.push_back(consumer);
  }
  updateConsumers(0);
}

void MicrophoneDevice::removeConsumer(MicrophoneConsumer* consumer) {
  {
    MutexLocker lock(lock_);
    // Deliveries hold lock_ throughout, so once this block ends the consumer is not called again.
    consumers_.erase(std::remove(consumers_.begin(), consumers_.end(), consumer), consumers_.end());
  }
  updateConsumers(0);
}

void MicrophoneDevice::pauseConsumers() {
  {
    MutexLocker lock(lock_);
    const MicrophonePacket mark{{}, clock_ ? clock_() : 0};
    // The list is walked under lock_, so a consumer must not add or remove consumers from these
    // calls.
    for (MicrophoneConsumer* c : consumers_) {
      c->deliver(mark);
      c->paused();
    }
    consumers_.clear();
  }
  updateConsumers(0);
}

void MicrophoneDevice::setSampleDataWanted(bool wanted) {
  {
    MutexLocker lock(lock_);
    // Repeating the current setting must not throw away the samples already gathered.
    if (sampleDataWanted_ == wanted) return;
    sampleDataWanted_ = wanted;
  }
  {
    MutexLocker lock(sampleLock_);
    sampleBuffer_.clear();
  }
  updateConsumers(0);
}

// Starts or stops the thread to match the demand. Callers must not hold lock_: it is taken here,
// and the consumer thread needs it while the stop is awaited.
void MicrophoneDevice::updateConsumers(int32_t threshold) {
  int32_t sum;
  {
    MutexLocker lock(lock_);
    sum = int32_t(consumers_.size()) + (sampleDataWanted_ ? 1 : 0);
  }
  // thread_ stays set after a stop, so the pointer alone does not tell whether a capture runs.
  const bool running = thread_ && thread_->isRunning();
  if (sum > threshold && !running) {
    thread_ = std::make_unique<TSafeThread>(0);
    // Virtual time waits until the input is open (its pacer then holds it).
    opening_ = standin::host::hostClock().busy();
    if (!thread_->start(&threadEntry, this, kThreadPriorityTimeCritical, "Microphone consumer", nullptr))
      opening_.release();
  } else if (sum <= threshold && running) {
    thread_->requestStopAndWait(2000);
  }
}

bool MicrophoneDevice::capturing() const { return thread_ && thread_->isRunning(); }

bool MicrophoneDevice::stopRequested() const { return thread_ && thread_->isStopRequested(); }

// Swapping hands the samples over without a copy and discards what the caller's vector held. The
// returned total is never reset and also counts silent and dropped buffers, so it can exceed the
// samples handed out.
int64_t MicrophoneDevice::takeSampleData(std::vector<int16_t>* samples) {
  MutexLocker lock(sampleLock_);
  samples->swap(sampleBuffer_);
  sampleBuffer_.clear();
  return sampleFramesTotal_;
}

void MicrophoneDevice::threadEntry(void* self) { static_cast<MicrophoneDevice*>(self)->captureLoop(); }

// Tries the pending format, then the last good one; with nothing pending it reopens the current
// format. configLock_ is held throughout, so setters wait until the attempt is over.
bool MicrophoneDevice::openInput() {
  MutexLocker lock(configLock_);
  auto tryOpen = [&](uint32_t format) {
    format_ = format;
    frames_ = microphoneBufferFrames(format, framesPerPacket_, rate_);
    const uint32_t codec = soundCodecId(format);
    int32_t hz = soundRateHz(format);
    if (codec == kCodecNellymoser16k) hz = 16000;
    if (codec == kCodecNellymoser8k || codec == kCodecAlaw || codec == kCodecUlaw) hz = 8000;
    if (codec == kCodecSpeex) hz = rate_ < 9 ? 8000 : 16000;
    // Set before open(), so that a device asking its owner meanwhile sees this attempt's format.
    // Both are atomics and can be read while configLock_ is held.
    inputFormat_ = format;
    inputRateHz_ = hz;
    if (!input_) input_ = inputFactory_(this);
    // The device hands out exactly this many bytes per pull, so captureBuffer_ gets the same size:
    // 768 frames of 16-bit mono make 1536 bytes.
    const int32_t bytes = frames_ * soundBytesPerFrame(format);
    captureBuffer_.assign(size_t(bytes), 0);
    if (input_->open(bytes)) {
      activityScale_ = input_->activityScale();
      return true;
    }
    input_->close();
    return false;
  };
  bool opened = false;
  if (pendingFormat_ >= 0) {
    opened = tryOpen(uint32_t(pendingFormat_));
    if (opened) {
      lastGoodFormat_ = pendingFormat_;
    } else if (lastGoodFormat_ >= 0) {
      // A format that cannot be opened falls back to the last good one.
      opened = tryOpen(uint32_t(lastGoodFormat_));
    }
  } else {
    opened = tryOpen(format_);
  }
  // Cleared even when both attempts failed; left set, it would make captureLoop reopen at every
  // buffer and encodeAndDeliver drop every packet.
  pendingFormat_ = -1;
  NellymoserCodec::destroyEncoder(&nellymoser_);
  packetClock_ = MicrophonePacketClock();
  return opened;
}

void MicrophoneDevice::closeInput() {
  if (input_) {
    input_->close();
    input_.reset();
  }
  NellymoserCodec::destroyEncoder(&nellymoser_);
  captureBuffer_.clear();
  activity_ = -1;
}

void MicrophoneDevice::captureLoop() {
  const bool opened = openInput();
  // Released whether or not the input opened; otherwise virtual time would go on waiting.
  opening_.release();
  if (!opened) {
    closeInput();
    return;
  }
  // Each capture starts silent, so nothing is encoded until a buffer reaches the silence level,
  // and that buffer reports the activity change.
  silent_ = true;
  silenceStart_ = -1;
  for (;;) {
    bool got = false, voice = false;
    if (!input_->pullSamples(captureBuffer_.data(), &got, &voice)) break;
    if (!got) continue;
    bool reopen;
    {
      MutexLocker lock(configLock_);
      reopen = pendingFormat_ >= 0;
    }
    if (reopen) {
      // The buffer is dropped; the input opens again in the new format.
      input_->close();
      if (!openInput()) break;
      continue;
    }
    process(reinterpret_cast<int16_t*>(captureBuffer_.data()), int32_t(captureBuffer_.size() / 2));
  }
  closeInput();
}

void MicrophoneDevice::noteActivityChanged() {
  MutexLocker lock(lock_);
  for (MicrophoneConsumer* c : consumers_) c->activityChanged();
}

void MicrophoneDevice::process(int16_t* samples, int32_t count) {
  float gainFactor;
  bool echo;
  double silenceLevel;
  int32_t silenceTimeout, frames;
  uint32_t format;
  {
    MutexLocker lock(configLock_);
    gainFactor = gain_.factor;
    echo = echoSuppression_;
    silenceLevel = silenceLevel_;
    silenceTimeout = silenceTimeout_;
    frames = frames_;
    format = format_;
  }
  float echoFactor = 1;
  if (echo && outputPlaying_ && outputPlaying_()) echoFactor = 0.5f;
  const double level = applyMicrophoneGain(samples, count, echoFactor, gainFactor);
  // Undoes the echo halving for the reported activity: a level of 2000 at factor 0.5 is shown as
  // 4000. The silence test below uses the level as halved.
  activity_ = float(level / echoFactor);
  const int32_t time = packetClock_.stamp(clock_(), frames, microphoneCodecRate(format));
  // Silence: below the level for the timeout (on the millisecond clock).
  const double threshold = silenceLevel * activityScale_.load() / 100;
  const int32_t now = clock_();
  // With scale 16384 and silence level 10 the threshold is 1638.4. Quiet beginning at 5000 ms with
  // a timeout of 2000 turns silent at the first buffer from 7000 on; until then buffers are still
  // encoded. The empty packet goes out once, at the change.
  if (level < threshold) {
    if (!silent_) {
      if (silenceStart_ < 0) {
        silenceStart_ = now;
      } else if (now - silenceStart_ >= silenceTimeout) {
        silent_ = true;
        noteActivityChanged();
        deliver(MicrophonePacket{{}, time});
      }
    }
  } else {
    if (silent_) {
      silent_ = false;
      noteActivityChanged();
    }
    // One loud enough buffer restarts the count: the quiet must be unbroken.
    silenceStart_ = -1;
  }
  // "sampleData" copies, bounded.
  bool wanted;
  {
    MutexLocker lock(lock_);
    wanted = sampleDataWanted_;
  }
  if (wanted) {
    MutexLocker lock(sampleLock_);
    sampleFramesTotal_ += frames;
    // The cap is in bytes, so 1,024,000 samples fit. A buffer that would pass it is dropped whole,
    // not cut.
    if (!silent_ && (sampleBuffer_.size() + size_t(count)) * 2 <= size_t(kSampleBufferCap))
      sampleBuffer_.insert(sampleBuffer_.end(), samples, samples + count);
  }
  if (silent_) {
    packetClock_.clearBase();
    return;
  }
  encodeAndDeliver(samples, count, time);
}

void MicrophoneDevice::encodeAndDeliver(const int16_t* samples, int32_t count, int32_t timeMs) {
  uint32_t format;
  int32_t framesPerPacket;
  {
    MutexLocker lock(configLock_);
    // With a change pending, framesPerPacket_ may already belong to the new format while these
    // samples are in the old one, so the buffer is dropped.
    if (pendingFormat_ >= 0) return;
    format = format_;
    framesPerPacket = framesPerPacket_;
  }
  MicrophonePacket packet;
  packet.timeMs = timeMs;
  packet.payload.push_back(uint8_t(format & 0xFF));
  const uint32_t codec = soundCodecId(format);
  if (codec == kCodecNellymoser || codec == kCodecNellymoser8k || codec == kCodecNellymoser16k) {
    if (!nellymoser_ && NellymoserCodec::createEncoder(&nellymoser_) != 0) return;
    std::vector<int16_t> block(256);
    // Each block of 256 samples becomes 64 bytes: 768 samples give 192, or 193 with the format
    // byte. A block that fails drops the whole packet.
    for (int32_t at = 0; at + 256 <= count; at += 256) {
      std::copy(samples + at, samples + at + 256, block.begin());
      const size_t out = packet.payload.size();
      packet.payload.resize(out + 64);
      NellymoserIo io;
      io.samples = block.data();
      // Taken after the resize, which may move the payload's storage.
      io.data = packet.payload.data() + out;
      io.ringSize = 64;
      if (NellymoserCodec::encode(nellymoser_, &io) != 0) return;
    }
  } else if (codec == kCodecAlaw || codec == kCodecUlaw) {
    const int32_t n = std::min(count, framesPerPacket * 80);
    for (int32_t i = 0; i < n; ++i) packet.payload.push_back(codec == kCodecAlaw ? alawEncode(samples[i]) : ulawEncode(samples[i]));
  } else if (codec == kCodecSpeex) {
    if (!encodeSpeex(samples, count, framesPerPacket, &packet.payload)) return;
  } else {
    return;  // PCM makes no packet
  }
  deliver(packet);
}

// Consumers are called under lock_, so they should return quickly and must not add or remove
// consumers from here.
void MicrophoneDevice::deliver(const MicrophonePacket& packet) {
  MutexLocker lock(lock_);
  for (MicrophoneConsumer* c : consumers_) c->deliver(packet);
}

}  // namespace tq
