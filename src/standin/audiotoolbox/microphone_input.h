#pragma once
// What the input audio queues and the voice-processing unit's input hear.
//
// The host's microphone is a WAV file the driver named (`--mic-input
// F.wav` of tq-play and tq-app), else there is none (no input can be made;
// `microphoneInputAvailable` is false). A live capture device and a
// scenario line that changes the file are not there yet.
//
// The file is one shared time line, like a person speaking into the one
// microphone of the device: it starts when the first input of the process
// starts capturing (since the last reset), every input hears the frame of
// the file at its own moment of the host clock, and after its end there is
// silence. Each input converts it to the format it asked for (rate by
// linear interpolation from the exact position, channels averaged or
// duplicated, 16-bit), so what a frame holds depends only on the frame's
// time, never on the threads' speed.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace tq::standin::audiotoolbox {

// A WAV file, read and checked whole when opened. Accepted: RIFF/WAVE with
// a "fmt " chunk before the "data" chunk; PCM (tag 1) of 8 (unsigned), 16,
// 24 or 32 bits, IEEE float (tag 3) of 32 or 64 bits, or the extensible
// tag (0xFFFE) with one of those sub-formats; 1 to 8 channels; 1,000 to
// 384,000 frames a second. A data chunk that claims more than the file holds
// is cut to the whole frames that are there (writers that stream give
// 0xFFFFFFFF); a header cut short, a "fmt " chunk that does not fit, no data
// chunk or no whole frame, and files above 1 GB are refused with a reason.
class WavClip {
 public:
  // Null with `why` set when the file cannot be used.
  static std::unique_ptr<WavClip> open(const std::string& path, std::string* why);
  static std::unique_ptr<WavClip> parse(const uint8_t* bytes, size_t size, std::string* why);

  int32_t sampleRate() const { return rate_; }
  int32_t fileChannels() const { return fileChannels_; }
  // Kept channels: 1 or 2 (more are folded into two: even ones left, odd
  // ones right, each the mean of its side).
  int32_t channels() const { return channels_; }
  int64_t frames() const { return frames_; }
  // The file's samples as signed 16-bit, interleaved by channels().
  const std::vector<int16_t>& samples() const { return samples_; }

  // Frames [first, first + count) of the clip at `rate` and `channels`
  // (1 or 2), written to out as interleaved 16-bit; frame k of the output
  // is the clip at k / rate seconds (linear interpolation), silence past the
  // end or before the start.
  void render(int64_t first, int32_t count, double rate, int32_t channels, int16_t* out) const;

 private:
  int32_t rate_ = 0;
  int32_t fileChannels_ = 0;
  int32_t channels_ = 0;
  int64_t frames_ = 0;
  std::vector<int16_t> samples_;
};

// The process's microphone (see the head of this file). Safe from any
// thread; set it before inputs start.
// Opens and checks the file; false with `why` set (the old source kept).
bool setMicrophoneInputFile(const std::string& path, std::string* why);
// The clip as the source (tests; null: no microphone).
void setMicrophoneInputClip(std::shared_ptr<const WavClip> clip);
bool microphoneInputAvailable();
// The frame of the shared time line at `rate` on which host time `micros`
// falls; the first call since the reset fixes the line's origin there.
int64_t microphoneTimelineFrame(int64_t micros, double rate);
// The host time at which frame `frame` of the time line at `rate` begins
// (rounded up to the microsecond); the origin must be fixed.
int64_t microphoneTimelineMicros(int64_t frame, double rate);
// Frames [frame, frame + count) of the time line at `rate` and `channels`
// (1 or 2), 16-bit interleaved; silence without a source.
void renderMicrophoneInput(int64_t frame, int32_t count, double rate, int32_t channels, int16_t* out);
// Forgets the source and the time line's origin.
void resetMicrophoneInput();

// A thread that hands an input its sound as the host clock reaches it:
// `next` answers how many frames the next piece holds (at least 1);
// `deliver` (frame on the time line, frames) runs once the clock passed
// the piece's end, holding a busy token so what it posts is seen before
// time moves on. Stopping from inside `deliver` is allowed: the thread then
// ends as soon as `deliver` returns and touches nothing of its owner.
class InputPacer {
 public:
  InputPacer() = default;
  InputPacer(const InputPacer&) = delete;
  InputPacer& operator=(const InputPacer&) = delete;
  ~InputPacer() { stop(); }
  void start(double rate, std::function<int32_t()> next, std::function<void(int64_t, int32_t)> deliver);
  // Waits for the thread unless called on it.
  void stop();
  bool running() const { return thread_.joinable(); }

 private:
  struct State;
  std::shared_ptr<State> state_;
  std::thread thread_;
};

}  // namespace tq::standin::audiotoolbox
