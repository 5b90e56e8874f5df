// The byte-rate meters behind a stream's statistics. `StreamRateMeter`
// keeps the last 512 byte samples with pause and resume markers and gives
// the recent rate (the last two seconds, the older second fading out) and
// the rate with paused time left out; `DecodeRateMeter` keeps the last 256
// samples of bytes handed to decoding, stamped with their stream time;
// `FpsMeter` the rate of the pictures a stream presents. Times are the
// player's milliseconds. Player thread only.
#pragma once

#include <array>
#include <cstdint>

namespace tq::stream {

class StreamRateMeter {
 public:
  enum Marker : uint16_t { kPause = 31, kResume = 32 };

  void addBytes(uint32_t now, uint64_t bytes);
  void addMarker(uint32_t now, Marker kind);
  // Bytes a second over the last two seconds: samples up to a second old
  // count fully, older ones less the older they are.
  double recentBytesPerSecond(uint32_t now) const;
  // Bytes a second over every sample kept, paused time left out.
  double activeBytesPerSecond(uint32_t now) const;
  uint64_t total() const { return total_; }
  void clear() { *this = StreamRateMeter(); }

 private:
  struct Sample {
    uint32_t time = 0;
    uint64_t bytes = 0;
    uint16_t kind = 0;
    // (A sample at millisecond 0 of a virtual clock is a sample too.)
    bool used = false;
  };
  void store(uint32_t time, uint64_t bytes, uint16_t kind);

  static constexpr uint32_t kSamples = 512;
  std::array<Sample, kSamples> samples_{};
  uint32_t count_ = 0;
  uint64_t total_ = 0;
};

class DecodeRateMeter {
 public:
  void addDecodedBytes(uint64_t bytes, uint32_t time);
  // The kept samples' bytes over the span of their times (a second when
  // they share one time); 0 without bytes.
  double bytesPerSecond() const;
  // Samples kept a second over the span of their times; 0 unless that
  // span exceeds a second.
  double samplesPerSecond() const;
  // The stream time of the first sample ever added (-1 before).
  int64_t firstTime() const { return first_; }
  uint32_t samples() const { return count_; }
  void clear() { *this = DecodeRateMeter(); }

 private:
  static constexpr uint32_t kSamples = 256;
  struct Sample {
    uint32_t time = 0;
    uint64_t bytes = 0;
  };
  std::array<Sample, kSamples> samples_{};
  uint32_t count_ = 0;
  int64_t first_ = -1;
};

// Frames a second from the times of the last 16 frames (15 intervals);
// `idle` between frames lets the rate fall while none come, and after 4
// seconds without one it is 0 and the count starts again. Every rate
// worked out is also summed for the average over the whole playback.
class FpsMeter {
 public:
  void frame(uint32_t now);
  void idle(uint32_t now);
  double current() const { return current_; }
  // The mean of every rate worked out (0 before any).
  double average() const { return averaged_ ? total_ / double(averaged_) : 0; }
  uint32_t framesCounted() const { return counted_; }
  void clear() { *this = FpsMeter(); }

 private:
  void note(double rate);
  static constexpr uint32_t kTimes = 16;
  std::array<uint32_t, kTimes> times_{};
  uint32_t count_ = 0;
  uint32_t smallest_ = 0, largest_ = 0;
  // Frames ever counted (the ring's count restarts after a long gap).
  uint32_t counted_ = 0;
  double current_ = 0;
  double total_ = 0;
  uint32_t averaged_ = 0;
};

}  // namespace tq::stream
