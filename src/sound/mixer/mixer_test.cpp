#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

#include "sound/mixer/mixer_test_util.h"

namespace tq {
namespace {

using namespace mixertest;

TEST(SoundMixer, ChannelLimitsByMovieVersion) {
  FakeOutput mixer;
  FakePlayer player;
  EventSource source;
  PcmSound pcm(3, true, true, 100000, 0);
  std::vector<MixerChannel*> channels;
  auto add = [&](int version) {
    MixerChannel* c = makeChannel(&player, &source, &pcm.sound);
    channels.push_back(c);
    return mixer.addChannel(c, version);
  };
  for (int i = 0; i < 8; ++i) EXPECT_TRUE(add(7));
  EXPECT_FALSE(add(7));  // eight old channels play already
  EXPECT_TRUE(add(9));
  for (int i = 0; i < 23; ++i) EXPECT_TRUE(add(10));
  EXPECT_FALSE(add(10));  // the 33rd
  mixer.stopAllChannels();
  for (MixerChannel* c : channels) c->release();
}

TEST(SoundMixer, StopAndNoMultipleFlags) {
  FakeOutput mixer;
  FakePlayer player;
  EventSource source;
  PcmSound pcm(3, true, false, 100000, 1000);
  MixerChannel* a = makeChannel(&player, &source, &pcm.sound);
  MixerChannel* b = makeChannel(&player, &source, &pcm.sound);
  ASSERT_TRUE(mixer.addChannel(a, 10));
  ASSERT_TRUE(mixer.addChannel(b, 10));
  MixerChannel* once = makeChannel(&player, &source, &pcm.sound);
  once->soundInfoFlags = MixerChannel::kNoMultiple;
  EXPECT_FALSE(mixer.addChannel(once, 10));
  EXPECT_TRUE(mixer.isSoundPlaying(&pcm.sound));
  MixerChannel* stopper = makeChannel(&player, &source, &pcm.sound);
  stopper->soundInfoFlags = MixerChannel::kStopSound;
  EXPECT_FALSE(mixer.addChannel(stopper, 10));
  EXPECT_FALSE(mixer.isSoundPlaying(&pcm.sound));
  EXPECT_EQ(mixer.firstChannel(), nullptr);
  // Refused by the limits, the stop flag still stops the sound.
  std::vector<MixerChannel*> old;
  for (int i = 0; i < 8; ++i) {
    old.push_back(makeChannel(&player, &source, &pcm.sound));
    ASSERT_TRUE(mixer.addChannel(old.back(), 6));
  }
  MixerChannel* late = makeChannel(&player, &source, &pcm.sound);
  late->soundInfoFlags = MixerChannel::kStopSound;
  EXPECT_FALSE(mixer.addChannel(late, 6));
  EXPECT_FALSE(mixer.isSoundPlaying(&pcm.sound));
  for (MixerChannel* c : {a, b, once, stopper, late}) c->release();
  for (MixerChannel* c : old) c->release();
}

TEST(SoundMixer, InAndOutPoints) {
  FakeOutput mixer;
  FakePlayer player;
  EventSource source;
  PcmSound pcm(2, true, false, 30000, 0);  // 22050 Hz
  MixerChannel* c = makeChannel(&player, &source, &pcm.sound);
  c->inPoint = 44100;
  c->outPoint = 1000000;
  ASSERT_TRUE(mixer.addChannel(c, 10));
  EXPECT_EQ(c->position, 22050);
  EXPECT_EQ(c->end, 30000);
  MixerChannel* empty = makeChannel(&player, &source, &pcm.sound);
  empty->inPoint = 60000;
  empty->outPoint = 60000;
  EXPECT_FALSE(mixer.addChannel(empty, 10));
  mixer.stopAllChannels();
  c->release();
  empty->release();
}

TEST(SoundMixer, StreamFrameIndex) {
  static int32_t clockNow = 0;
  FakeOutput mixer;
  mixer.setClock([] { return clockNow; });
  FakePlayer player;
  struct StreamSource : MixerChannelSource {
    bool isStream() const override { return true; }
  } source;
  PcmSound pcm(3, true, false, 100, 0);
  pcm.sound.streamBlockSamples = 1470;
  MixerChannel* c = makeChannel(&player, &source, &pcm.sound);
  ASSERT_TRUE(mixer.addChannel(c, 10));
  c->samplesPlayed = 14700;
  clockNow = 5000;
  c->lastBufferTime = clockNow - 10;
  EXPECT_EQ(c->streamFrameIndex(), (14700 + 440 + 735) / 1470);
  mixer.stopAllChannels();
  EXPECT_EQ(c->streamFrameIndex(), 0);
  c->release();
}

TEST(BlockMixing, SaturationOfTwoAndThreeChannels) {
  for (int count : {2, 3}) {
    FakeOutput mixer;
    FakePlayer player;
    EventSource source;
    PcmSound pcm(3, true, true, 100000, count == 2 ? 30000 : -20000);
    std::vector<MixerChannel*> channels;
    for (int i = 0; i < count; ++i) {
      channels.push_back(makeChannel(&player, &source, &pcm.sound));
      ASSERT_TRUE(mixer.addChannel(channels.back(), 10));
    }
    const auto& block = mixer.mix();
    ASSERT_EQ(block.size(), 2048u);
    for (int16_t s : block) ASSERT_EQ(s, count == 2 ? 32767 : -32768);
    mixer.stopAllChannels();
    for (MixerChannel* c : channels) c->release();
  }
}

TEST(BlockMixing, RateAndFormatConversionAveragesWithThePreviousBlock) {
  FakeOutput mixer;
  FakePlayer player;
  EventSource source;
  // 11025 Hz 8-bit mono ramp: 256 source frames per block.
  PcmSound pcm(1, false, false, 2000, 0, 1);
  MixerChannel* c = makeChannel(&player, &source, &pcm.sound);
  ASSERT_TRUE(mixer.addChannel(c, 10));
  const std::vector<int16_t> first = mixer.mix();
  const std::vector<int16_t> second = mixer.mix();
  auto wide = [](int u8) { return int16_t((u8 << 8) ^ 0x8000); };
  // Frame 4m+3 (after two doublings) is source frame m; stereo duplicates.
  EXPECT_EQ(first[2 * 7], wide(1));
  EXPECT_EQ(first[2 * 7 + 1], wide(1));
  EXPECT_EQ(first[2 * 1023], wide(255));
  // The first frames of the second block average toward the last frame of
  // the first: source 255 then 256 (as 8-bit, wrapped to 0).
  EXPECT_EQ(second[2 * 3], wide(0));
  int mid = (255 + 0) >> 1;           // the first doubling's average
  EXPECT_EQ(second[2 * 1], wide(mid));  // between the previous frame's pair and this
  mixer.stopAllChannels();
  c->release();
}

TEST(BlockMixing, TransformsCombineAndPan) {
  FakeOutput mixer;
  FakePlayer player;
  EventSource source;
  PcmSound pcm(3, true, true, 100000, 0);
  for (int i = 0; i < 100000; ++i) {  // left 10000, right 20000
    pcm.bytes[size_t(4 * i)] = uint8_t(10000 & 0xFF);
    pcm.bytes[size_t(4 * i + 1)] = uint8_t(10000 >> 8);
    pcm.bytes[size_t(4 * i + 2)] = uint8_t(20000 & 0xFF);
    pcm.bytes[size_t(4 * i + 3)] = uint8_t(20000 >> 8);
  }
  MixerChannel* c = makeChannel(&player, &source, &pcm.sound);
  ASSERT_TRUE(mixer.addChannel(c, 10));
  c->setTransform(50, 100, 0, 0, 100);
  player.global.volume = 50;
  auto block = mixer.mix();
  EXPECT_EQ(block[0], 2500);
  EXPECT_EQ(block[1], 5000);
  c->setTransform(100, 0, 100, 0, 100);  // right input to the left output
  player.global = SoundTransformRecord{};
  block = mixer.mix();
  EXPECT_EQ(block[0], 20000);
  EXPECT_EQ(block[1], 20000);
  // Saturation of the transform.
  SoundTransformRecord loud{300, 100, 0, 0, 100};
  int16_t samples[2] = {20000, -20000};
  applyTransform(samples, 1, soundFormatWord(0, 3, true, true), loud);
  EXPECT_EQ(samples[0], 32767);
  EXPECT_EQ(samples[1], -32768);
  SoundTransformRecord combined;
  combineTransforms(&combined, SoundTransformRecord{50, 100, 0, 0, 100}, SoundTransformRecord{50, 0, 100, 100, 0});
  EXPECT_EQ(combined, (SoundTransformRecord{25, 0, 100, 100, 0}));
  mixer.stopAllChannels();
  c->release();
}

// 16-bit blocks at every rate and channel layout, and transforms with small
// and large factors, against the rules written out plainly: each doubling
// puts the mean of two neighbours (the previous block's last frame before
// the first) between them; mono is copied to both sides, stereo averaged.
TEST(BlockMixing, SixteenBitConversionAndTransformFollowTheRules) {
  std::vector<int16_t> pool = {-32768, 32767, -1, 1, 0, -32767};
  for (uint32_t h = 7; pool.size() < 1024 * 2; h = h * 1103515245u + 12345u) pool.push_back(int16_t(h >> 16));
  for (bool stereoIn : {false, true}) {
    for (bool stereoOut : {false, true}) {
      for (int shift = 0; shift <= 3; ++shift) {
        SCOPED_TRACE(::testing::Message() << stereoIn << stereoOut << shift);
        const int ch = stereoIn ? 2 : 1, frames = 1024 >> shift;
        const int16_t previous[2] = {-32768, 12345};
        std::vector<std::vector<int32_t>> side(static_cast<size_t>(ch));
        for (int c = 0; c < ch; ++c)
          for (int m = 0; m < frames; ++m) side[size_t(c)].push_back(pool[size_t(m * ch + c)]);
        for (int d = 0; d < shift; ++d) {
          for (int c = 0; c < ch; ++c) {
            std::vector<int32_t> twice;
            const std::vector<int32_t>& x = side[size_t(c)];
            for (size_t m = 0; m < x.size(); ++m) {
              twice.push_back(((m ? x[m - 1] : previous[c]) + x[m]) / 2);
              twice.push_back(x[m]);
            }
            side[size_t(c)] = twice;
          }
        }
        std::vector<int16_t> want;
        for (int m = 0; m < 1024; ++m) {
          if (stereoIn && !stereoOut) {
            want.push_back(int16_t((side[0][size_t(m)] + side[1][size_t(m)]) / 2));
            continue;
          }
          want.push_back(int16_t(side[0][size_t(m)]));
          if (stereoOut) want.push_back(int16_t(side[size_t(ch - 1)][size_t(m)]));
        }
        std::vector<int16_t> block(2048);
        std::copy(pool.begin(), pool.begin() + frames * ch, block.begin());
        convertBlock(reinterpret_cast<uint8_t*>(block.data()), frames, soundFormatWord(0, uint32_t(3 - shift), true, stereoIn),
                     soundFormatWord(0, 3, true, stereoOut), reinterpret_cast<const uint8_t*>(previous));
        block.resize(want.size());
        ASSERT_EQ(block, want);
      }
    }
  }
  // Mono doubled to stereo over lengths around the 8- and 16-sample steps
  // of the vector paths.
  for (int frames : {1, 13, 15, 16, 17, 24, 31, 33, 509}) {
    const int16_t previous[2] = {-32767, 0};
    std::vector<int16_t> block(size_t(frames) * 4), want;
    std::copy(pool.begin(), pool.begin() + frames, block.begin());
    for (int m = 0; m < frames; ++m) {
      const int16_t mid = int16_t(((m ? pool[size_t(m - 1)] : previous[0]) + pool[size_t(m)]) / 2);
      want.insert(want.end(), {mid, mid, pool[size_t(m)], pool[size_t(m)]});
    }
    convertBlock(reinterpret_cast<uint8_t*>(block.data()), frames, soundFormatWord(0, 2, true, false),
                 soundFormatWord(0, 3, true, true), reinterpret_cast<const uint8_t*>(previous));
    EXPECT_EQ(block, want) << frames;
  }
  const SoundTransformRecord transforms[] = {
      {60, 100, 0, 0, 100}, {100, -100, 50, 30, -70}, {655, 100, 0, 0, 100}, {656, 100, 0, 0, 100},
      {300, 100, 100, 100, 100}, {-100, 100, 0, 0, 100}, {100000, 100, 0, 0, 100}};
  for (const SoundTransformRecord& t : transforms) {
    std::vector<int16_t> samples(pool.begin(), pool.end());
    applyTransform(samples.data(), 1024, soundFormatWord(0, 3, true, true), t);
    for (size_t i = 0; i < 1024; ++i) {
      const int64_t l = pool[2 * i], r = pool[2 * i + 1];
      const int64_t pl = t.volume * (t.leftToLeft * l + t.rightToLeft * r);
      const int64_t pr = t.volume * (t.leftToRight * l + t.rightToRight * r);
      ASSERT_EQ(samples[2 * i], std::clamp<int64_t>(pl / 10000, -32768, 32767)) << t.volume << " " << i;
      ASSERT_EQ(samples[2 * i + 1], std::clamp<int64_t>(pr / 10000, -32768, 32767)) << t.volume << " " << i;
    }
  }
}

TEST(BlockMixing, EnvelopeRampsAndHoldsTheLastLevel) {
  const uint32_t format = soundFormatWord(0, 3, true, false);
  SoundEnvelope ramp;
  ramp.count = 2;
  ramp.points[0] = EnvelopePoint{0, 0, 0};
  ramp.points[1] = EnvelopePoint{44100, 32768, 32768};
  std::vector<int16_t> block(1024, 16384);
  applyEnvelope(format, reinterpret_cast<uint8_t*>(block.data()), 1024, 22050, ramp);
  EXPECT_NEAR(block[0], 8192, 2);  // halfway up
  EXPECT_GT(block[1023], block[0]);
  // A block spanning 44100 continues with the constant last level.
  std::fill(block.begin(), block.end(), 16384);
  applyEnvelope(format, reinterpret_cast<uint8_t*>(block.data()), 1024, 44100 - 100, ramp);
  EXPECT_LT(block[0], 16384);
  EXPECT_EQ(block[100], 16384);
  EXPECT_EQ(block[1023], 16384);
  // Level 1 is almost silence; level 32768 leaves samples alone.
  SoundEnvelope quiet;
  quiet.count = 1;
  quiet.points[0] = EnvelopePoint{0, 1, 1};
  std::fill(block.begin(), block.end(), 30000);
  applyEnvelope(format, reinterpret_cast<uint8_t*>(block.data()), 1024, 0, quiet);
  EXPECT_EQ(block[10], 0);
  // 8-bit samples: full level leaves them, level 0 writes the silence byte.
  uint8_t bytes[4] = {0x10, 0x90, 0xF0, 0x80};
  scaleSamples8(bytes, 4, 1, 32768 << 15, 0);
  EXPECT_EQ(bytes[0], 0x10);
  EXPECT_EQ(bytes[2], 0xF0);
  scaleSamples8(bytes, 4, 1, 0, 0);
  EXPECT_EQ(bytes[0], 0x80);
}

TEST(BlockMixing, LoopingEventSoundRestartsAndStops) {
  FakeOutput mixer;
  FakePlayer player;
  EventSource source;
  PcmSound pcm(3, true, false, 1000, 5000);
  MixerChannel* c = makeChannel(&player, &source, &pcm.sound);
  c->loopsLeft = 3;
  ASSERT_TRUE(mixer.addChannel(c, 10));
  auto block = mixer.mix();  // 1024 frames: the play ends, restarts once
  EXPECT_EQ(c->loopsLeft, 2);
  EXPECT_EQ(block[2 * 1000], 5000);
  mixer.mix();
  mixer.mix();  // 3072 frames: third play ends at 3000, then silence
  EXPECT_TRUE(c->complete);
  block = mixer.blocks.back();
  EXPECT_EQ(block[2 * (3000 - 2048) - 2], 5000);
  EXPECT_EQ(block[2 * (3000 - 2048)], 0);
  mixer.purgeStoppedChannels();
  EXPECT_EQ(mixer.firstChannel(), nullptr);
  c->release();
}

// An event sound whose decoder gives fewer frames than asked: the frames it
// gave are heard, the rest of the block is silence (not what the scratch
// buffer held from the block before), and the sound keeps its length.
TEST(BlockMixing, AnEventDecodersShortReturnIsFilledWithSilence) {
  struct ShortDecoder : SoundDecoder {
    int32_t calls = 0;
    int32_t decode(void* dest, int32_t frames, int32_t*) override {
      if (!dest) return frames;
      // Whole blocks, then half, then nothing at all.
      const int32_t given = ++calls == 1 ? frames : calls == 2 ? frames / 2 : 0;
      auto* samples = static_cast<int16_t*>(dest);
      for (int32_t i = 0; i < 2 * given; ++i) samples[i] = 300;
      return given;
    }
  };
  FakeOutput mixer;
  FakePlayer player;
  EventSource source;
  PcmSound pcm(3, true, true, 4096, 0);  // 44.1 kHz 16-bit stereo: no conversion
  MixerChannel* c = makeChannel(&player, &source, &pcm.sound);
  c->decoder = std::make_unique<ShortDecoder>();
  ASSERT_TRUE(mixer.addChannel(c, 10));
  const std::vector<int16_t> whole = mixer.mix(), half = mixer.mix(), none = mixer.mix();
  for (size_t i = 0; i < whole.size(); ++i) ASSERT_EQ(whole[i], 300) << i;
  for (size_t i = 0; i < half.size(); ++i) ASSERT_EQ(half[i], i < half.size() / 2 ? 300 : 0) << i;
  for (size_t i = 0; i < none.size(); ++i) ASSERT_EQ(none[i], 0) << i;
  EXPECT_EQ(c->position, 3072);
  EXPECT_FALSE(c->stopped);
  mixer.stopAllChannels();
  c->release();
}

// A looping event sound hears its kept first pass on every later pass: the
// blocks equal those of a mixer that decodes every pass (MP3 as declared,
// MP3 declared at another rate so the decoder resamples, PCM from an
// in-point, under an envelope), and the budget is given back at the end.
// A sound larger than a quarter of the budget is decoded on every pass.
TEST(BlockMixing, LoopingEventSoundsKeepTheirFirstPassAndSoundTheSame) {
  auto readFixture = [](const char* name) {
    std::ifstream in(std::string(TQ_CODEC_FIXTURES) + "/" + name, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
  };
  struct Case {
    const char* file;  // null: 16-bit PCM
    uint32_t rateIndex;
    bool stereo;
    int32_t inPoint;
    int64_t limit;
    bool kept;
  } cases[] = {
      {"mp3_22050_1ch_5f.mp3", 2, false, 0, int64_t(8) << 20, true},
      {"mp3_44100_2ch_5f.mp3", 3, true, 0, int64_t(8) << 20, true},
      {"mp3_22050_1ch_5f.mp3", 1, false, 0, int64_t(8) << 20, true},
      {"mp3_44100_2ch_5f.mp3", 3, true, 0, 4096, false},
      {nullptr, 2, true, 1000, int64_t(8) << 20, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.file ? k.file : "pcm") + " at rate " + std::to_string(k.rateIndex));
    PcmSound pcm(k.rateIndex, true, k.stereo, 6000, -3000, 1);
    std::vector<uint8_t> bytes;
    SoundData mp3;
    SoundData* sound = &pcm.sound;
    if (k.file) {
      bytes = readFixture(k.file);
      ASSERT_FALSE(bytes.empty());
      mp3.format = soundFormatWord(kCodecMp3, k.rateIndex, true, k.stereo);
      mp3.data = bytes.data();
      mp3.dataLength = int32_t(bytes.size());
      mp3.dataComplete = true;
      mp3.sampleCount = 0xFFFFFFFF;
      measureSoundData(mp3);  // lowers the count to the frames held
      ASSERT_GT(mp3.sampleCount, 1000u);
      sound = &mp3;
    }
    std::vector<std::vector<int16_t>> heard[2];
    for (int keep = 0; keep < 2; ++keep) {
      FakeOutput mixer;
      FakePlayer player;
      EventSource source;
      mixer.setPassCacheLimit(keep ? k.limit : 0);
      MixerChannel* c = makeChannel(&player, &source, sound);
      c->loopsLeft = 5;
      c->inPoint = k.inPoint;
      c->envelope.count = 2;
      c->envelope.points[0] = EnvelopePoint{0, 0, 32768};
      c->envelope.points[1] = EnvelopePoint{30000, 32768, 0};
      ASSERT_TRUE(mixer.addChannel(c, 10));
      for (int i = 0; i < 80 && !c->complete; ++i) {
        heard[keep].push_back(mixer.mix());
        if (i == 20) {
          EXPECT_EQ(mixer.passCacheBytes() > 0, keep && k.kept);
        }
      }
      EXPECT_TRUE(c->complete);
      mixer.purgeStoppedChannels();
      EXPECT_EQ(mixer.passCacheBytes(), 0);
      c->release();
    }
    ASSERT_GT(heard[0].size(), 21u);
    EXPECT_TRUE(heard[0] == heard[1]);
  }
}

TEST(BlockMixing, ScriptSoundWaitsWhileLoadingAndCompletesOnce) {
  FakeOutput mixer;
  FakePlayer player;
  ScriptSource source;
  PcmSound pcm(3, true, false, 3000, 7000);
  pcm.sound.dataLength = 1500 * 2;  // half loaded
  pcm.sound.dataComplete = false;
  // A decoder that, like a progressive one, delivers only what has loaded.
  struct LoadingDecoder : SoundDecoder {
    int32_t position = 0;
    void reset(SoundData*, bool) override { position = 0; }
    int32_t decode(void* dest, int32_t frames, int32_t*) override {
      int32_t n = std::max(0, std::min(frames, sound()->dataLength / 2 - position));
      if (dest) std::memcpy(dest, sound()->data + 2 * position, size_t(n) * 2);
      position += n;
      return n;
    }
  };
  MixerChannel* c = makeChannel(&player, &source, &pcm.sound);
  c->decoder = std::make_unique<LoadingDecoder>();
  ASSERT_TRUE(mixer.addChannel(c, 10));
  EXPECT_TRUE(mixer.captureOn());
  mixer.mix();
  auto block = mixer.mix();  // frames 1024..1499 play, the rest is silence
  EXPECT_EQ(block[2 * (1499 - 1024)], 7000);
  EXPECT_EQ(block[2 * (1500 - 1024)], 0);
  EXPECT_TRUE(pcm.sound.dataStarved);
  EXPECT_FALSE(c->complete);
  pcm.sound.dataLength = int32_t(pcm.bytes.size());
  pcm.sound.dataComplete = true;
  pcm.sound.dataStarved = false;
  mixer.mix();
  mixer.mix();
  block = mixer.mix();
  EXPECT_TRUE(c->complete);
  mixer.purgeStoppedChannels();
  EXPECT_EQ(player.completions, 1);
  c->stop();  // stopping an unlisted channel does nothing more
  EXPECT_EQ(player.completions, 1);
  c->release();
}

TEST(BlockMixing, StreamGapAndCaptureClearing) {
  FakeOutput mixer;
  FakePlayer player;
  struct NoData : MixerChannelSource {
    bool isStream() const override { return true; }
  } source;
  PcmSound pcm(3, true, false, 600, 0);
  MixerChannel* c = makeChannel(&player, &source, &pcm.sound);
  ASSERT_TRUE(mixer.addChannel(c, 10));
  auto block = mixer.mix();
  for (int16_t s : block) ASSERT_EQ(s, 0);
  EXPECT_TRUE(c->silentBlock);
  mixer.stopAllChannels();
  c->release();

  ScriptSource script;
  PcmSound tone(3, true, false, 100000, 1234);
  MixerChannel* s = makeChannel(&player, &script, &tone.sound);
  s->tag = &tone;
  ASSERT_TRUE(mixer.addChannel(s, 10));
  mixer.mix();
  EXPECT_EQ(mixer.leftCapture()[5], 1234);
  EXPECT_EQ(mixer.blockTags()[0], &tone);
  mixer.stopAllChannels();
  mixer.mix();  // no channels: captures and tags cleared
  EXPECT_EQ(mixer.leftCapture()[5], 0);
  EXPECT_EQ(mixer.blockTags()[0], nullptr);
  s->release();
}

// One player's thread stops its sounds while another's adds and purges
// channels at the head of the list: every stop reads the list, its head
// included, under the sound lock (a race detector checks the reads), and
// only the matching player's channels stop.
TEST(SoundMixer, StopsOfOnePlayerWhileAnotherAddsChannels) {
  FakeOutput output;
  FakePlayer adder, stopper;
  EventSource source;
  PcmSound tone(3, true, true, 100000, 1);
  std::atomic<bool> done{false};
  std::thread add([&] {
    for (int round = 0; round < 300; ++round) {
      MixerChannel* c = makeChannel(&adder, &source, &tone.sound);
      EXPECT_TRUE(output.addChannel(c, 10));
      c->stop();
      c->release();
    }
    done = true;
  });
  MixerChannel* mine = makeChannel(&stopper, &source, &tone.sound);
  ASSERT_TRUE(output.addChannel(mine, 10));
  int stops = 0;
  while (!done || stops < 50) {
    output.stopPlayerSounds(&stopper);
    output.stopSoundsOfOwner(&stops);
    output.stopAllAccessible(nullptr, &stopper, [](const void*, const void*) { return true; });
    ++stops;
  }
  add.join();
  EXPECT_EQ(mine->mixer.load(), nullptr);  // the stopper's own channel went
  EXPECT_EQ(output.firstChannel(), nullptr);
  mine->release();
}

TEST(SoundMixer, StartPendingChannelsSurvivesAPumpThatStopsAndStarts) {
  FakeOutput mixer;
  FakePlayer player;
  PcmSound pcm(3, true, false, 100000, 100);
  PcmSound generated(3, true, false, 100000, 200);
  generated.sound.format = soundFormatWord(kCodecScript, 3, true, false);
  struct Pump : ScriptSource {
    FakeOutput* mixer = nullptr;
    FakePlayer* player = nullptr;
    SoundData* other = nullptr;
    std::vector<MixerChannel*> started;
    int pumps = 0;
    void pumpSampleData(MixerChannel& channel) override {
      ++pumps;
      // A listener that stops everything else and starts a new sound.
      mixer->stopSound(other);
      if (started.size() < 2) {
        static ScriptSource plain;
        MixerChannel* c = makeChannel(player, &plain, other);
        started.push_back(c);
        mixer->addChannel(c, 10);
      }
    }
  } pump;
  pump.mixer = &mixer;
  pump.player = &player;
  pump.other = &pcm.sound;
  setScriptSoundDecoderFactory([] { return std::unique_ptr<SoundDecoder>(new PcmSoundDecoder()); });
  ScriptSource plain;
  MixerChannel* before = makeChannel(&player, &plain, &pcm.sound);
  MixerChannel* gen = makeChannel(&player, &pump, &generated.sound);
  MixerChannel* after = makeChannel(&player, &plain, &pcm.sound);
  ASSERT_TRUE(mixer.addChannel(before, 10));
  ASSERT_TRUE(mixer.addChannel(gen, 10));
  ASSERT_TRUE(mixer.addChannel(after, 10));
  // A loading sound (format 0) waits listed as start pending.
  PcmSound loading(3, true, false, 100000, 300);
  uint32_t format = loading.sound.format;
  loading.sound.format = 0;
  MixerChannel* pending = makeChannel(&player, &plain, &loading.sound);
  pending->startPending = true;
  ASSERT_TRUE(mixer.addChannel(pending, 10));
  mixer.startPendingChannels(&player);
  EXPECT_TRUE(pending->startPending);
  EXPECT_EQ(pump.pumps, 1);  // pumped once, though the list changed under it
  loading.sound.format = format;
  mixer.startPendingChannels(&player);
  EXPECT_FALSE(pending->startPending);
  EXPECT_EQ(pump.pumps, 2);
  mixer.stopAllChannels();
  setScriptSoundDecoderFactory(nullptr);
  for (MixerChannel* c : {before, gen, after, pending}) c->release();
  for (MixerChannel* c : pump.started) c->release();
}

}  // namespace
}  // namespace tq
