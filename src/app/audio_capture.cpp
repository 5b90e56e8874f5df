// The drivers' sound capture (audio_capture.h).
#include "app/audio_capture.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <vector>

#include "sound/mixer/sound_mixer_output.h"
#include "standin/audiotoolbox/audio_queue.h"

namespace tq::audio_capture {

void start() {
  tq::standin::audiotoolbox::AudioQueueTestControls::setCaptureMode(true);
  // The mixer mixes only between frames, on this thread (advanceAudioCapture).
  tq::SoundMixerOutput::stepNewOutputsOnHost(true);
}

// The capture clock is the audio clock of a headless run, and the mixer's
// output is stepped on this thread (SoundMixerOutput::stepNewOutputsOnHost):
// before the clock moves, the frame mixes what the last frame step made room
// for (the first blocks of an output it opened, once its starts were let
// go); the move hands the played buffers back through the queue's callback
// here; after it, the frame mixes a block for each one and enqueues it. So
// every run mixes each block at the same point, from the same sound: what a
// frame starts or delivers lands in the same block and what it finished is
// purged in the next frame step, however the threads are scheduled, and no
// thread waits for another. (A mixer left to its own pace mixed the first
// blocks of a stream while its first frames were still delivering sound,
// and which of them reached those blocks changed from run to run.)
void advanceAudioCapture(int64_t frames, tq::SoundMixerOutput* mixer) {
  if (mixer) mixer->mixStepped();
  tq::standin::audiotoolbox::AudioQueueTestControls::advanceCapture(frames);
  if (mixer) mixer->mixStepped();
}

// The mixed output of the capture (44,100 Hz, 16-bit stereo, in the order
// the queue took its buffers) as a WAV file, written straight from the
// queue's record (no copy of minutes of sound); the sizes are filled in
// once the bytes are out.
bool writeAudioCapture(const std::string& path) {
  using tq::standin::audiotoolbox::AudioQueueTestControls;
  auto le32 = [](std::vector<uint8_t>& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
  };
  auto le16 = [](std::vector<uint8_t>& b, uint16_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
  };
  auto header = [&](uint32_t bytes) {
    std::vector<uint8_t> h;
    for (char c : std::string("RIFF")) h.push_back(uint8_t(c));
    le32(h, 36 + bytes);
    for (char c : std::string("WAVEfmt ")) h.push_back(uint8_t(c));
    le32(h, 16);
    le16(h, 1);  // PCM
    le16(h, 2);
    le32(h, 44100);
    le32(h, 44100 * 4);
    le16(h, 4);
    le16(h, 16);
    for (char c : std::string("data")) h.push_back(uint8_t(c));
    le32(h, bytes);
    return h;
  };
  // More than one queue captured (the output closed and opened again, say
  // while the player was in the background, or a stream's own output beside
  // the mixer's), or one of another rate or channel count: each record is
  // laid at its queue's start on the capture clock, converted to 44,100 Hz
  // stereo, and they are summed, clipped to 16 bits. One record of the
  // mixer's format is written straight through, as below.
  int32_t records = 0;
  int64_t first = 0;
  bool converted = false;
  auto native = [](const tq::standin::audiotoolbox::AudioStreamBasicDescription& f) {
    return int64_t(f.mSampleRate) == tq::standin::audiotoolbox::kCaptureRate && f.mChannelsPerFrame == 2;
  };
  AudioQueueTestControls::visitCapturedQueues([&](int64_t start, const auto& format, const auto& record) {
    if (record.empty()) return;
    first = records == 0 ? start : std::min(first, start);
    converted |= !native(format);
    ++records;
  });
  if (records > 1 || converted) {
    std::vector<int32_t> sum;
    AudioQueueTestControls::visitCapturedQueues([&](int64_t start, const auto& format, const auto& record) {
      // 16-bit records only (what the player's queues play).
      if (record.empty() || format.mBitsPerChannel != 16 || format.mChannelsPerFrame < 1 ||
          format.mChannelsPerFrame > 2 || format.mSampleRate < 1)
        return;
      size_t at = size_t(start - first) * 2;  // two channels
      std::vector<uint8_t> bytes;
      for (const auto& b : record) bytes.insert(bytes.end(), b.bytes.begin(), b.bytes.end());
      const size_t channels = format.mChannelsPerFrame;
      const size_t frames = bytes.size() / (2 * channels);  // whole frames
      auto sample = [&](size_t frame, size_t channel) {
        const size_t i = frame * channels + (channels == 2 ? channel : 0);
        return double(int16_t(uint16_t(bytes[2 * i] | (bytes[2 * i + 1] << 8))));
      };
      // Another rate is laid on the clock's by linear interpolation; mono
      // plays on both channels.
      const double step = format.mSampleRate / double(tq::standin::audiotoolbox::kCaptureRate);
      const size_t out = native(format) ? frames : size_t(double(frames) / step);
      if (sum.size() < at + out * 2) sum.resize(at + out * 2, 0);
      for (size_t j = 0; j < out; ++j) {
        const double x = double(j) * step;
        const size_t k = std::min(size_t(x), frames - 1);
        const double w = x - double(k);
        for (size_t c = 0; c < 2; ++c) {
          const double v = k + 1 < frames ? sample(k, c) * (1 - w) + sample(k + 1, c) * w : sample(k, c);
          sum[at + 2 * j + c] += int32_t(std::lround(v));
        }
      }
    });
    std::ofstream out(path, std::ios::binary);
    const std::vector<uint8_t> h = header(uint32_t(sum.size() * 2));
    out.write(reinterpret_cast<const char*>(h.data()), std::streamsize(h.size()));
    std::vector<uint8_t> pcm(sum.size() * 2);
    for (size_t i = 0; i < sum.size(); ++i) {
      const uint16_t v = uint16_t(int16_t(std::clamp(sum[i], -32768, 32767)));
      pcm[2 * i] = uint8_t(v);
      pcm[2 * i + 1] = uint8_t(v >> 8);
    }
    out.write(reinterpret_cast<const char*>(pcm.data()), std::streamsize(pcm.size()));
    return bool(out);
  }
  std::ofstream out(path, std::ios::binary);
  std::vector<uint8_t> h = header(0);
  out.write(reinterpret_cast<const char*>(h.data()), std::streamsize(h.size()));
  // Whole frames only: the bytes after the last multiple of four are held
  // back until more come, and a cut last frame is left out.
  uint8_t partial[4];
  size_t held = 0;
  uint64_t written = 0;
  AudioQueueTestControls::visitCaptured([&](const uint8_t* bytes, size_t size) {
    while (held > 0 && held < 4 && size > 0) {
      partial[held++] = *bytes++;
      --size;
    }
    if (held == 4) {
      out.write(reinterpret_cast<const char*>(partial), 4);
      written += 4;
      held = 0;
    }
    const size_t whole = size & ~size_t(3);
    out.write(reinterpret_cast<const char*>(bytes), std::streamsize(whole));
    written += whole;
    for (size_t i = whole; i < size; ++i) partial[held++] = bytes[i];
  });
  h = header(uint32_t(written));
  out.seekp(0);
  out.write(reinterpret_cast<const char*>(h.data()), std::streamsize(h.size()));
  return bool(out);
}

}  // namespace tq::audio_capture
