// Overlap-add time stretching and frame dropping.

#include "sound/codecs/time_stretcher.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "sound/codecs/sound_format.h"

namespace tq {

// Shortens 16-bit sound in time at the same pitch, or simply drops frames. The stretcher turns the
// hint into a speed and feeds one core for mono, or two for stereo, which work on mid and side
// signals that are joined again afterwards. A core turns each inputSegment_ samples into
// outputSegment_ samples. Input short of a segment waits in pending_, and the surplus of finished
// segments gathers in store_ until a cross-fade removes it. configure() sets the segment lengths,
// so it must come before any processing.
int32_t TimeStretchCore::baseSegmentLength(int32_t rate) {
  switch (rate) {
    case 8000: case 10000: return 270;
    case 11000: case 11025: return 360;
    case 12000: return 370;
    case 16000: return 510;
    case 22000: case 22050: return 730;
    case 44000: return 1200;
    case 44100: return 1480;
    default: return int32_t(rate / 30.625);
  }
}

void TimeStretchCore::resizePending() {
  if (int32_t(pending_.size()) < inputSegment_) {
    // The 512 spare samples let the speed rise a little without a new buffer: at 44100 Hz and
    // speed 1 there is room for 1992, enough for the 1578 of hint 16. A new buffer starts empty.
    pending_.assign(size_t(inputSegment_ + 512), 0);
    pendingCount_ = 0;
  }
}

void TimeStretchCore::configure(int32_t rate, double speed) {
  speed_ = speed;
  pendingCount_ = 0;
  overlap_ = 0;
  rate_ = rate;
  base_ = uint32_t(baseSegmentLength(rate));
  // Segments longer than the work arrays are cut to them.
  base_ = std::min<uint32_t>(base_, 2000);
  // processSegment() copies a segment into an array of 3000, hence the limit. At 48000 Hz and
  // speed 2, 3134 becomes 3000.
  inputSegment_ = std::min(int32_t(speed * base_), 3000);
  int32_t output = int32_t(base_);
  if (output != outputSegment_) overlap_ = 0;
  outputSegment_ = output;
  resizePending();
}

void TimeStretchCore::setSpeed(double speed) {
  speed_ = speed;
  inputSegment_ = std::min(int32_t(speed * base_), 3000);
  resizePending();
}

// On entry store_ still has the last output at its front and, from index O on, the c samples kept
// after it.
int32_t TimeStretchCore::processSegment(const int16_t* input, int16_t* output, int32_t hint) {
  const int32_t I = inputSegment_, O = outputSegment_;
  int32_t c = overlap_;
  double in[3000];
  for (int32_t i = 0; i < I; ++i) in[i] = input[i];
  int32_t k = 0;
  if (I > O) {
    // Surplus gathers as long as what is left after this output fits in one output segment. With I
    // = 1578 and O = 1480, c grows by 98 a segment and is 1470 after 15; the 16th finds 2960 <
    // 3048 and splices, which removes c + k samples at once.
    if (2 * O < I + c) {
      if (hint >= 0) {
        k = std::min(hint, I - O - 1);
        k = std::max(k, 0);
      } else {
        double best = 0;
        for (int32_t offset = 0; offset < I - O; ++offset) {
          double corr = 0;
          for (int32_t j = 0; j < c; ++j) corr += store_[O + j] * in[offset + j];
          if (offset == 0 || corr > best) best = corr, k = offset;
        }
      }
      const double pi = 3.14159265358979323846;
      for (int32_t j = 0; j < c; ++j) {
        // w falls from 1 towards 0, so the sound goes on from the kept samples and ends in the new
        // ones. Writing at the front does not disturb the kept samples still to be read, because c
        // is at most O.
        double w = (std::cos(j * pi / c) + 1) / 2;
        store_[j] = (1 - w) * in[k + j] + w * store_[O + j];
      }
      std::memcpy(store_ + c, in + k + c, size_t(I - k - c) * sizeof(double));
      c = I - k - O;
    } else {
      std::memmove(store_, store_ + O, size_t(c) * sizeof(double));
      std::memcpy(store_ + c, in, size_t(I) * sizeof(double));
      c = c + I - O;
      k = 0;
    }
  } else {
    if (c <= 0) {
      std::memcpy(store_, in, size_t(I) * sizeof(double));
    } else {
      std::memmove(store_, store_ + O, size_t(c) * sizeof(double));
      std::memcpy(store_ + c, in, size_t(I) * sizeof(double));
    }
  }
  overlap_ = std::clamp(c, 0, 6000 - 3000);
  for (int32_t i = 0; i < O; ++i) {
    double v = store_[i];
    output[i] = v > 32767 ? int16_t(32767) : v < -32767 ? int16_t(-32767) : int16_t(v);
  }
  return k;
}

bool TimeStretchCore::processBlock(const int16_t* input, int32_t count, int16_t* output, int32_t* capacity,
                                   int32_t* index) {
  const int32_t p = pendingCount_;
  // Worked out before anything is consumed, so a refusal leaves the core as it was. 1000 waiting
  // and 578 new samples with segments of 1578 give one output segment, 1480.
  const int32_t produced = outputSegment_ * ((count + p) / inputSegment_);
  if (*capacity < produced) {
    *capacity = produced;
    return false;
  }
  int32_t found = -1;
  while (pendingCount_ >= inputSegment_) {
    // The speed went down since these were taken (a shorter input
    // segment): a whole segment of them is waiting already.
    found = processSegment(pending_.data(), output, *index);
    pendingCount_ -= inputSegment_;
    std::memmove(pending_.data(), pending_.data() + inputSegment_, size_t(pendingCount_) * 2);
    output += outputSegment_;
  }
  if (pendingCount_ > 0) {
    const int32_t waiting = pendingCount_;
    // Either this completes the waiting segment and empties pending_, or it uses up the input; the
    // loop and the final copy below rely on that.
    int32_t take = std::min(inputSegment_ - waiting, count);
    std::memcpy(pending_.data() + waiting, input, size_t(take) * 2);
    pendingCount_ += take;
    input += take;
    count -= take;
    if (pendingCount_ == inputSegment_) {
      found = processSegment(pending_.data(), output, *index);
      pendingCount_ = 0;
      output += outputSegment_;
    }
  }
  while (count >= inputSegment_ && pendingCount_ == 0) {
    processSegment(input, output, -1);
    input += inputSegment_;
    output += outputSegment_;
    count -= inputSegment_;
  }
  std::memcpy(pending_.data() + pendingCount_, input, size_t(count) * 2);
  pendingCount_ += count;
  *capacity = produced;
  *index = found;
  return true;
}

int32_t AudioTimeStretcher::stretchRate(uint32_t format) {
  switch (soundCodecId(format)) {
    case kCodecNellymoser16k: case kCodecSpeex: return 16000;
    case kCodecNellymoser8k: case kCodecAlaw: case kCodecUlaw: return 8000;
    default: return soundRateHz(format);
  }
}

int32_t AudioTimeStretcher::process(int16_t* samples, int32_t frames, int32_t hint, int32_t capacityBytes,
                                    uint32_t format) {
  const int32_t rate = stretchRate(format);
  double speed;
  if (hint == 1) {
    speed = 1;
  } else if (hint == 0) {
    if (!first_) return frames;
    speed = 1;
  } else {
    // Hint 16 gives 16 / 15 and hint 2 gives 2, the upper limit. Hint 1 is handled above, as it
    // would divide by zero here.
    speed = double(hint) / double(hint - 1);
  }
  // A negative or tiny hint would ask to slow down; the cores never go
  // below normal speed.
  speed = std::clamp(speed, 1.0, 2.0);
  const bool stereo = soundIsStereo(format);
  if (first_ && (rate_ != rate || bool(second_) != stereo)) {
    first_.reset();
    second_.reset();
  }
  if (!first_) {
    first_ = std::make_unique<TimeStretchCore>();
    first_->configure(rate, speed);
    if (stereo) {
      second_ = std::make_unique<TimeStretchCore>();
      second_->configure(rate, speed);
    }
    rate_ = rate;
    speed_ = speed;
  } else if (speed != speed_) {
    first_->setSpeed(speed);
    if (second_) second_->setSpeed(speed);
    speed_ = speed;
  }
  if (frames > 4096 || frames < 0) return 0;
  int32_t index = -1;
  if (!stereo) {
    std::memcpy(mid_, samples, size_t(frames) * 2);
    int32_t capacity = capacityBytes / 2;
    first_->processBlock(mid_, frames, samples, &capacity, &index);
    return capacity;
  }
  // Left 1000 and right 400 become mid 700 and, below, side 300; their sum and difference give
  // 1000 and 400 back. Halving keeps both signals within 16 bits, though an odd sum can come back
  // off by one.
  for (int32_t i = 0; i < frames; ++i) mid_[i] = int16_t((samples[2 * i] + samples[2 * i + 1]) / 2);
  int32_t capacity = std::min(capacityBytes / 4, 4096);
  // After a refusal the side core has not run either, so both cores still hold the same counts.
  // For the same reason the side yields as many samples as the mid on success.
  if (!first_->processBlock(mid_, frames, midOut_, &capacity, &index)) return capacity;
  int32_t produced = capacity;
  for (int32_t i = 0; i < frames; ++i) mid_[i] = int16_t((samples[2 * i] - samples[2 * i + 1]) / 2);
  int32_t sideCapacity = 4096;
  second_->processBlock(mid_, frames, sideOut_, &sideCapacity, &index);
  for (int32_t i = 0; i < produced; ++i) {
    int32_t m = midOut_[i], s = sideOut_[i];
    samples[2 * i] = int16_t(std::clamp(m + s, -32767, 32767));
    samples[2 * i + 1] = int16_t(std::clamp(m - s, -32767, 32767));
  }
  return produced;
}

int32_t AudioTimeStretcher::heldFrames() const {
  return first_ ? first_->pendingCount() + first_->overlapCount() : 0;
}

double AudioTimeStretcher::inputPerOutput() const {
  if (!first_ || first_->outputSegment() <= 0) return 1;
  return double(first_->inputSegment()) / double(first_->outputSegment());
}

int32_t AudioTimeStretcher::pendingInput(int16_t* dest, int32_t maximum) {
  if (!first_) return 0;
  int32_t n = std::min(first_->pendingCount(), std::max(maximum, 0));
  if (dest) std::memcpy(dest, first_->pending(), size_t(n) * 2);
  return n;
}

int32_t FrameDropper::process(int16_t* samples, int32_t frames, int32_t hint, int32_t, uint32_t format) {
  if (hint == 0) return frames;
  const int32_t channels = soundIsStereo(format) ? 2 : 1;
  int32_t kept = 0;
  for (int32_t i = 0; i < frames; ++i) {
    // Frame 0 goes first: hint 4 on ten frames drops 0, 4 and 8 and keeps seven. kept never passes
    // i, so the move overwrites only frames already handled.
    if (hint > 0 && i % hint == 0) continue;
    if (kept != i) std::memmove(samples + kept * channels, samples + i * channels, size_t(channels) * 2);
    ++kept;
  }
  return kept;
}

}  // namespace tq
