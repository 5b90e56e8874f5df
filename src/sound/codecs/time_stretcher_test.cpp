#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "sound/codecs/sound_format.h"
#include "sound/codecs/time_stretcher.h"

namespace tq {
namespace {

const uint32_t kMono44 = soundFormatWord(kCodecPcm, 3, true, false);
const uint32_t kStereo44 = soundFormatWord(kCodecPcm, 3, true, true);

TEST(AudioTimeStretcher, Hint16RemovesAboutOneSixteenth) {
  AudioTimeStretcher stretcher;
  std::vector<int16_t> samples(4096 * 2);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = int16_t(8000 * std::sin(i * 0.05));
  // 1578-sample input segments (1480 x 16 / 15) give 1480-sample outputs.
  std::vector<int16_t> block(samples.begin(), samples.begin() + 1578 * 2);
  block.resize(4096 * 2);
  EXPECT_EQ(stretcher.process(block.data(), 1578 * 2, 16, 4096 * 4, kMono44), 1480 * 2);
  // Less than a segment is kept for the next call.
  std::vector<int16_t> few(samples.begin(), samples.begin() + 1000);
  few.resize(4096);
  EXPECT_EQ(stretcher.process(few.data(), 1000, 16, 8192, kMono44), 0);
  EXPECT_EQ(stretcher.pendingInput(nullptr, 4096), 1000);
  std::vector<int16_t> rest(samples.begin(), samples.begin() + 578);
  rest.resize(4096);
  EXPECT_EQ(stretcher.process(rest.data(), 578, 16, 8192, kMono44), 1480);
  // Output that does not fit is reported, not produced.
  std::vector<int16_t> big(samples.begin(), samples.begin() + 4096);
  std::vector<int16_t> copy = big;
  EXPECT_EQ(stretcher.process(big.data(), 4096, 16, 100, kMono44), 1480 * 2);
  EXPECT_EQ(big, copy);
  EXPECT_EQ(stretcher.process(big.data(), 4097, 16, 1 << 20, kMono44), 0);
}

TEST(AudioTimeStretcher, NormalSpeed) {
  AudioTimeStretcher stretcher;
  std::vector<int16_t> samples(1480 * 2);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = int16_t(i * 7);
  std::vector<int16_t> copy = samples;
  // Before any core exists, hint 0 returns the frames untouched.
  EXPECT_EQ(stretcher.process(samples.data(), 1480, 0, 4096, kStereo44), 1480);
  EXPECT_EQ(samples, copy);
  // Speed 1 on stereo: 1480 frames reported even though only 1024 fit.
  EXPECT_EQ(stretcher.process(samples.data(), 1480, 1, 4096, kStereo44), 1480);
  EXPECT_EQ(samples, copy);
}

// A stream's hint changes while it plays: input kept back at a higher
// speed (1,500 frames waiting for a 1,578-frame segment) may already hold a
// whole segment of the lower speed's (1,480). It is stretched with the next
// call, and everything given is accounted for: made, waiting or held.
TEST(AudioTimeStretcher, SlowingDownWithMoreWaitingThanASegmentLosesNothing) {
  AudioTimeStretcher stretcher;
  std::vector<int16_t> samples(4096);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = int16_t(8000 * std::sin(i * 0.05));
  std::vector<int16_t> block(samples.begin(), samples.begin() + 1500);
  block.resize(4096);
  EXPECT_EQ(stretcher.process(block.data(), 1500, 16, 8192, kMono44), 0);
  EXPECT_EQ(stretcher.pendingInput(nullptr, 4096), 1500);
  std::vector<int16_t> next(samples.begin(), samples.begin() + 100);
  next.resize(4096);
  // Speed 1: 1,600 frames make one 1,480-frame segment, 120 wait.
  EXPECT_EQ(stretcher.process(next.data(), 100, 1, 8192, kMono44), 1480);
  EXPECT_EQ(stretcher.pendingInput(nullptr, 4096), 120);
  EXPECT_EQ(stretcher.inputPerOutput(), 1.0);
}

TEST(FrameDropper, DropsEveryNthFrame) {
  FrameDropper dropper;
  int16_t frames[10];
  for (int i = 0; i < 10; ++i) frames[i] = int16_t(i);
  EXPECT_EQ(dropper.process(frames, 10, 4, 20, kMono44), 7);
  const int16_t kept[7] = {1, 2, 3, 5, 6, 7, 9};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(frames[i], kept[i]);
  EXPECT_EQ(dropper.process(frames, 7, 0, 14, kMono44), 7);
  int16_t stereo[8] = {0, 0, 1, 1, 2, 2, 3, 3};
  EXPECT_EQ(dropper.process(stereo, 4, 2, 16, kStereo44), 2);
  EXPECT_EQ(stereo[0], 1);
  EXPECT_EQ(stereo[2], 3);
  EXPECT_EQ(dropper.pendingInput(nullptr, 10), 0);
}

TEST(TimeStretchCore, BaseSegmentLengths) {
  const struct {
    int32_t rate, length;
  } table[] = {{8000, 270}, {11025, 360}, {12000, 370}, {16000, 510}, {22050, 730}, {44000, 1200},
               {44100, 1480}, {48000, 1567}};
  for (const auto& row : table) EXPECT_EQ(TimeStretchCore::baseSegmentLength(row.rate), row.length) << row.rate;
  EXPECT_EQ(AudioTimeStretcher::stretchRate(soundFormatWord(kCodecSpeex, 0, true, false)), 16000);
  EXPECT_EQ(AudioTimeStretcher::stretchRate(soundFormatWord(kCodecAlaw, 0, true, false)), 8000);
}

}  // namespace
}  // namespace tq
