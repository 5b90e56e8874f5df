// The host's microphone: a checked WAV clip on the host clock's time line.

#include "standin/audiotoolbox/microphone_input.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <mutex>

#include "standin/host/host_clock.h"

namespace tq::standin::audiotoolbox {

namespace {

// Turns WAV bytes into 16-bit clips and plays the chosen one on a time line shared by the process.
// Opening reads a bounded file and hands its bytes to the parser, which checks every header field
// before it decodes; rendering then resamples from an exact integer position. One lock-guarded
// record holds the current clip and the line's origin, which the first microphoneTimelineFrame
// call after a reset fixes. The pacer turns host time into frame numbers and back, and calls its
// owner each time the clock reaches the end of a piece.
constexpr int64_t kMaxFileBytes = int64_t(1) << 30;
// Decoded samples kept (512 MB of 16-bit): 46 minutes of 48 kHz stereo.
constexpr int64_t kMaxSamples = int64_t(1) << 28;
constexpr int32_t kMinRate = 1000;
constexpr int32_t kMaxRate = 384000;

uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
uint32_t le32(const uint8_t* p) { return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24); }

// Full scale is lopsided: 1.0 scales to 32768 and is clipped to 32767, while -1.0 gives exactly
// -32768. The NaN test comes first because clamping would not remove a NaN.
int16_t fromFloat(double x) {
  if (!(x == x)) return 0;  // NaN
  const double scaled = std::clamp(x * 32768.0, -32768.0, 32767.0);
  return int16_t(std::lrint(scaled));
}

// One sample of the file as 16-bit (the conversions ffmpeg's s16 output
// makes: the high bits of wider integers, rounded and clipped floats).
int16_t sampleAt(const uint8_t* p, uint16_t tag, uint16_t bits) {
  if (tag == 3) {
    if (bits == 32) {
      float f;
      std::memcpy(&f, p, 4);
      return fromFloat(f);
    }
    double d;
    std::memcpy(&d, p, 8);
    return fromFloat(d);
  }
  switch (bits) {
    case 8:
      // Unsigned bytes are centred on 128, so 128 becomes 0, 0 becomes -32768 and 255 becomes
      // 32512.
      return int16_t((int32_t(p[0]) - 128) * 256);
    case 16:
      return int16_t(le16(p));
    case 24:
      // Skips the low byte: 34 12 80 (hex) reads as 0x8012, a negative sample.
      return int16_t(le16(p + 1));
    default:
      return int16_t(le16(p + 2));
  }
}

// Rates are used as whole numbers so that positions stay exact; the floor of 1 keeps the divisions
// by them from meeting zero.
int64_t wholeRate(double rate) { return std::max<int64_t>(1, std::llround(rate)); }

// The lock covers the clip pointer and both origin fields. The samples need no lock, as the clip
// is const once it is here.
struct Source {
  std::mutex lock;
  std::shared_ptr<const WavClip> clip;
  bool originSet = false;
  int64_t originMicros = 0;
};
Source& source() {
  static Source s;
  return s;
}

}  // namespace

std::unique_ptr<WavClip> WavClip::open(const std::string& path, std::string* why) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    *why = "cannot be read";
    return nullptr;
  }
  // Checked before opening, so a directory or a pipe is never read.
  if (!S_ISREG(st.st_mode)) {
    *why = "not a regular file";
    return nullptr;
  }
  if (st.st_size > kMaxFileBytes) {
    *why = "larger than 1 GB";
    return nullptr;
  }
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> bytes(size_t(st.st_size));
  // A file that shrank after the stat gives a short read, which fails the stream and is refused
  // here.
  if (!in || !in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()))) {
    *why = "cannot be read";
    return nullptr;
  }
  return parse(bytes.data(), bytes.size(), why);
}

std::unique_ptr<WavClip> WavClip::parse(const uint8_t* b, size_t size, std::string* why) {
  auto refuse = [&](const std::string& reason) -> std::unique_ptr<WavClip> {
    *why = reason;
    return nullptr;
  };
  if (size < 12 || std::memcmp(b, "RIFF", 4) != 0 || std::memcmp(b + 8, "WAVE", 4) != 0)
    return refuse("not a RIFF WAVE file");
  // The RIFF size is not trusted: the chunks are walked within the file.
  bool haveFormat = false;
  uint16_t tag = 0, channels = 0, blockAlign = 0, bits = 0;
  uint32_t rate = 0;
  size_t at = 12;
  for (;;) {
    // at never exceeds size (12 at first, then checked below), so the subtraction cannot wrap.
    if (size - at < 8) return refuse(haveFormat ? "no data chunk" : "no fmt chunk");
    const uint8_t* id = b + at;
    const uint32_t chunk = le32(b + at + 4);
    const size_t body = at + 8;
    if (std::memcmp(id, "fmt ", 4) == 0) {
      // Comparing with the bytes left, not adding chunk to body, avoids an overflow with a huge
      // claimed size.
      if (chunk < 16 || chunk > size - body) return refuse("fmt chunk cut short");
      const uint8_t* f = b + body;
      tag = le16(f);
      channels = le16(f + 2);
      rate = le32(f + 4);
      blockAlign = le16(f + 12);
      bits = le16(f + 14);
      if (tag == 0xFFFE) {
        static const uint8_t kSuffix[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                            0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
        // The 40 bytes are the 16 basic ones, a 2-byte extension length and the 22 bytes it must
        // announce; the real tag is then read at offset 24.
        if (chunk < 40 || le16(f + 16) < 22) return refuse("extensible fmt chunk cut short");
        if (std::memcmp(f + 26, kSuffix, sizeof kSuffix) != 0) return refuse("unknown sample format");
        tag = le16(f + 24);
      }
      if (tag != 1 && tag != 3) return refuse("sample format " + std::to_string(tag) + " is not PCM or float");
      if (channels < 1 || channels > 8) return refuse(std::to_string(channels) + " channels (1 to 8 are read)");
      if (rate < uint32_t(kMinRate) || rate > uint32_t(kMaxRate))
        return refuse("rate " + std::to_string(rate) + " Hz (1,000 to 384,000 are read)");
      const bool bitsOk = tag == 1 ? (bits == 8 || bits == 16 || bits == 24 || bits == 32) : (bits == 32 || bits == 64);
      if (!bitsOk) return refuse(std::to_string(bits) + "-bit samples of format " + std::to_string(tag));
      // This also makes blockAlign nonzero, which the division into frames needs, and keeps each
      // sample read inside its frame. Stereo 16-bit must say 4.
      if (blockAlign != channels * (bits / 8)) return refuse("frame size does not match the channels and bits");
      haveFormat = true;
    } else if (std::memcmp(id, "data", 4) == 0) {
      if (!haveFormat) return refuse("data chunk before the fmt chunk");
      // A size claiming more than is there (or 0xFFFFFFFF from a writer
      // that streamed) is cut to the whole frames present.
      const size_t present = std::min<size_t>(chunk, size - body);
      const int64_t frames = int64_t(present / blockAlign);
      if (frames == 0) return refuse("no whole frame of sound");
      const int32_t kept = channels == 1 ? 1 : 2;
      // Needed beside the file limit because 8-bit samples double in size: a 1 GB mono file would
      // hold 2^30 of them.
      if (frames * kept > kMaxSamples) return refuse("longer than 2^28 samples");
      auto clip = std::unique_ptr<WavClip>(new WavClip());
      clip->rate_ = int32_t(rate);
      clip->fileChannels_ = channels;
      clip->channels_ = kept;
      clip->frames_ = frames;
      clip->samples_.resize(size_t(frames * kept));
      const size_t sampleBytes = bits / 8;
      for (int64_t i = 0; i < frames; ++i) {
        const uint8_t* frame = b + body + size_t(i) * blockAlign;
        if (channels <= 2) {
          for (int32_t c = 0; c < channels; ++c)
            clip->samples_[size_t(i * kept + c)] = sampleAt(frame + c * sampleBytes, tag, bits);
          continue;
        }
        // Only reached with three or more channels, so neither count is zero. With three, the left
        // side is the mean of channels 0 and 2 and the right side is channel 1 alone.
        int32_t sum[2] = {0, 0}, count[2] = {0, 0};
        for (int32_t c = 0; c < channels; ++c) {
          sum[c & 1] += sampleAt(frame + c * sampleBytes, tag, bits);
          ++count[c & 1];
        }
        for (int32_t side = 0; side < 2; ++side) clip->samples_[size_t(i * 2 + side)] = int16_t(sum[side] / count[side]);
      }
      return clip;
    }
    // Any other chunk is skipped (with its pad byte).
    const uint64_t next = uint64_t(body) + chunk + (chunk & 1);
    if (next > size) return refuse(haveFormat ? "no data chunk" : "no fmt chunk");
    at = size_t(next);
  }
}

void WavClip::render(int64_t first, int32_t count, double rate, int32_t channels, int16_t* out) const {
  const int64_t outRate = wholeRate(rate);
  for (int32_t k = 0; k < count; ++k) {
    const int64_t frame = first + k;
    int32_t value[2] = {0, 0};
    if (frame >= 0) {
      // The exact position in the clip: frame * rate_ / outRate.
      const __int128 num = __int128(frame) * rate_;
      const int64_t i = int64_t(num / outRate);
      const int64_t rem = int64_t(num % outRate);
      if (i < frames_) {
        for (int32_t c = 0; c < channels_; ++c) {
          const int32_t a = samples_[size_t(i * channels_ + c)];
          // Past the last frame the neighbour is 0, so an upsampled clip slopes to silence instead
          // of stopping dead.
          const int32_t b = i + 1 < frames_ ? samples_[size_t((i + 1) * channels_ + c)] : 0;
          value[c] = a + int32_t((int64_t(b - a) * rem) / outRate);
        }
      }
    }
    if (channels == channels_) {
      for (int32_t c = 0; c < channels; ++c) out[size_t(k) * channels + c] = int16_t(value[c]);
    } else if (channels == 2) {
      out[size_t(k) * 2] = out[size_t(k) * 2 + 1] = int16_t(value[0]);
    } else {
      // A stereo clip for a mono output; the shift rounds down, so a sum of -3 gives -2.
      out[k] = int16_t((value[0] + value[1]) >> 1);
    }
  }
}

bool setMicrophoneInputFile(const std::string& path, std::string* why) {
  std::unique_ptr<WavClip> clip = WavClip::open(path, why);
  if (!clip) return false;
  setMicrophoneInputClip(std::move(clip));
  return true;
}

void setMicrophoneInputClip(std::shared_ptr<const WavClip> clip) {
  // Swapping the pointer does not disturb a render under way, which holds its own reference to the
  // old clip.
  std::lock_guard<std::mutex> lock(source().lock);
  source().clip = std::move(clip);
}

bool microphoneInputAvailable() {
  std::lock_guard<std::mutex> lock(source().lock);
  return source().clip != nullptr;
}

int64_t microphoneTimelineFrame(int64_t micros, double rate) {
  Source& s = source();
  std::lock_guard<std::mutex> lock(s.lock);
  if (!s.originSet) {
    s.originSet = true;
    s.originMicros = micros;
  }
  const __int128 elapsed = __int128(micros - s.originMicros) * wholeRate(rate);
  // Floor, also before the origin.
  __int128 frame = elapsed / 1000000;
  // Division truncates toward zero, so negative remainders need one less: 10 microseconds before
  // the origin at 16,000 Hz is -0.16 frames, which must be frame -1 and not 0.
  if (elapsed < 0 && elapsed % 1000000 != 0) --frame;
  return int64_t(frame);
}

int64_t microphoneTimelineMicros(int64_t frame, double rate) {
  Source& s = source();
  std::lock_guard<std::mutex> lock(s.lock);
  const int64_t r = wholeRate(rate);
  const __int128 scaled = __int128(frame) * 1000000;
  __int128 micros = scaled / r;
  // Rounding up makes the two conversions agree: frame 1 at 44,100 Hz starts at 22.7, gives 23,
  // and 23 maps back to frame 1 where 22 would give 0. Negative values are already rounded up by
  // the truncation.
  if (scaled > 0 && scaled % r != 0) ++micros;
  return s.originMicros + int64_t(micros);
}

void renderMicrophoneInput(int64_t frame, int32_t count, double rate, int32_t channels, int16_t* out) {
  std::shared_ptr<const WavClip> clip;
  {
    std::lock_guard<std::mutex> lock(source().lock);
    // The copy keeps the clip alive through the render, so the lock is not held while samples are
    // computed.
    clip = source().clip;
  }
  if (!clip) {
    std::memset(out, 0, size_t(count) * size_t(channels) * sizeof(int16_t));
    return;
  }
  clip->render(frame, count, rate, channels, out);
}

void resetMicrophoneInput() {
  std::lock_guard<std::mutex> lock(source().lock);
  source().clip.reset();
  source().originSet = false;
  source().originMicros = 0;
}

// ---- pacer

struct InputPacer::State {
  std::atomic<bool> stop{false};
  std::function<int32_t()> next;
  std::function<void(int64_t, int32_t)> deliver;
};

void InputPacer::start(double rate, std::function<int32_t()> next, std::function<void(int64_t, int32_t)> deliver) {
  // A running thread must end first: assigning over a joinable std::thread terminates the process.
  stop();
  auto state = std::make_shared<State>();
  state->next = std::move(next);
  state->deliver = std::move(deliver);
  state_ = state;
  host::HostClock& clock = host::hostClock();
  // Taken on the caller's thread, so the origin is fixed before the new thread converts frames to
  // times, and the first piece starts at the moment of this call.
  const int64_t first = microphoneTimelineFrame(clock.nowMicros(), rate);
  // Held from here until the thread's first deadline is registered: time
  // cannot pass it unheard.
  auto started = std::make_shared<host::BusyToken>(clock.busy());
  thread_ = std::thread([state, rate, first, &clock, started] {
    int64_t frame = first;
    host::BusyToken busy = std::move(*started);
    while (!state->stop.load()) {
      // A zero or negative answer would leave the deadline where it is and the loop would not move
      // on.
      const int32_t frames = std::max<int32_t>(1, state->next());
      // Derived from the running frame number, not the last deadline, so microsecond rounding does
      // not add up. From frame 0, 320 frames at 16,000 Hz are due 20,000 microseconds after the
      // origin.
      const int64_t due = microphoneTimelineMicros(frame + frames, rate);
      if (clock.waitHolding(due, [&] { return state->stop.load(); }, &busy)) return;
      if (state->stop.load()) return;
      state->deliver(frame, frames);
      frame += frames;
    }
  });
}

void InputPacer::stop() {
  if (!state_) return;
  // The flag is set before the wake-up, so a woken wait finds it true.
  state_->stop.store(true);
  host::hostClock().notify();
  if (thread_.joinable()) {
    // A thread cannot join itself. Once detached, it goes on using its own reference to the state,
    // so dropping state_ below is harmless to it.
    if (thread_.get_id() == std::this_thread::get_id())
      thread_.detach();  // stopped from inside deliver: the thread ends on its own
    else
      thread_.join();
  }
  state_.reset();
}

}  // namespace tq::standin::audiotoolbox
