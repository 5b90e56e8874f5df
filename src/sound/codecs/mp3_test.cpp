#include <gtest/gtest.h>
#include <mad.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "sound/codecs/codecs_test_util.h"
#include "sound/codecs/mp3.h"

namespace tq {
namespace {

using soundtest::readFixture;

TEST(Mp3FrameHeader, ParsesVersionsLayersAndRejectsReservedFields) {
  Mp3FrameInfo info;
  const uint8_t joint[4] = {0xFF, 0xFB, 0x90, 0x64};
  ASSERT_TRUE(mp3ParseFrameHeader(joint, &info));
  EXPECT_EQ(info.frameBits, 417 * 8);
  EXPECT_EQ(info.samplesPerFrame, 1152);
  EXPECT_EQ(info.sampleRate, 44100);
  EXPECT_EQ(info.channels, 2);
  EXPECT_EQ(info.versionIndex, 0);
  EXPECT_NEAR(info.durationMs, 26.12, 0.01);
  const uint8_t mpeg2[4] = {0xFF, 0xF3, 0x90, 0xC4};
  ASSERT_TRUE(mp3ParseFrameHeader(mpeg2, &info));
  EXPECT_EQ(info.sampleRate, 22050);
  EXPECT_EQ(info.samplesPerFrame, 576);
  EXPECT_EQ(info.channels, 1);
  const uint8_t mpeg25[4] = {0xFF, 0xE3, 0x90, 0xC4};
  ASSERT_TRUE(mp3ParseFrameHeader(mpeg25, &info));
  EXPECT_EQ(info.sampleRate, 11025);
  EXPECT_EQ(info.versionIndex, 2);
  const uint8_t invalid[][4] = {
      {0xFF, 0xFB, 0xF0, 0x64},  // bitrate index 15
      {0xFF, 0xFB, 0x9C, 0x64},  // rate index 3
      {0xFF, 0xF9, 0x90, 0x64},  // layer bits 0
      {0xFF, 0xEB, 0x90, 0x64},  // version bits 1
      {0xFF, 0xFB, 0x00, 0x64},  // free format
      {0xFE, 0xFB, 0x90, 0x64},
  };
  for (const auto& bytes : invalid) EXPECT_FALSE(mp3ParseFrameHeader(bytes, &info)) << std::hex << int(bytes[1]);
  EXPECT_EQ(info.sampleRate, 0);  // cleared first
}

// libmad driven directly over the whole file, samples rounded as the wrapper
// rounds them: the reference output. libmad decodes a frame only when
// MAD_BUFFER_GUARD bytes follow it, so the file gets that many zeros.
std::vector<int16_t> libmadReference(std::vector<uint8_t> file, int* rate, int* channels) {
  file.resize(file.size() + MAD_BUFFER_GUARD, 0);
  mad_stream stream;
  mad_frame frame;
  mad_synth synth;
  mad_stream_init(&stream);
  mad_frame_init(&frame);
  mad_synth_init(&synth);
  mad_stream_buffer(&stream, file.data(), file.size());
  std::vector<int16_t> out;
  for (;;) {
    if (mad_frame_decode(&frame, &stream) == -1) {
      if (stream.error == MAD_ERROR_BUFLEN) break;
      if (!MAD_RECOVERABLE(stream.error)) break;
      if (!(frame.header.flags & MAD_FLAG_INCOMPLETE) && stream.error != MAD_ERROR_BADDATAPTR) continue;
    }
    mad_synth_frame(&synth, &frame);
    *rate = int(frame.header.samplerate);
    *channels = frame.header.mode == MAD_MODE_SINGLE_CHANNEL ? 1 : 2;
    for (unsigned i = 0; i < synth.pcm.length; ++i)
      for (int c = 0; c < *channels; ++c) {
        int64_t v = (int64_t(synth.pcm.samples[c][i]) + 0x1000) >> 13;
        out.push_back(int16_t(std::clamp<int64_t>(v, -32768, 32767)));
      }
  }
  mad_synth_finish(&synth);
  mad_frame_finish(&frame);
  mad_stream_finish(&stream);
  return out;
}

// The conversion rule: a phase accumulator stepping by the declared rate,
// output frames taken from a 32-frame history (the newest when the rates
// are equal).
std::vector<int16_t> convertByRule(const std::vector<int16_t>& in, int inRate, int inChannels, int outRate,
                                   int outChannels) {
  if (inRate == outRate && inChannels == outChannels) return in;
  std::vector<int16_t> out;
  float ring[32][2] = {};
  uint32_t count = 0;
  double phase = 0;
  size_t frames = in.size() / size_t(inChannels), used = 0;
  for (;;) {
    bool starved = false;
    while (phase >= 0) {
      if (used == frames) {
        starved = true;
        break;
      }
      phase -= outRate;
      ring[count % 32][0] = in[used * size_t(inChannels)];
      ring[count % 32][1] = in[used * size_t(inChannels) + size_t(inChannels - 1)];
      ++count;
      ++used;
    }
    if (starved) break;
    const float* f = inRate == outRate ? ring[(count - 1) % 32] : ring[count % 32];
    for (int c = 0; c < outChannels; ++c) out.push_back(int16_t(f[c]));
    phase += inRate;
  }
  return out;
}

std::vector<int16_t> decodeAll(Mp3SoundDecoder& decoder, SoundData& sound, int32_t chunk) {
  const int channels = soundChannels(sound.format);
  std::vector<int16_t> out;
  std::vector<int16_t> block(size_t(chunk * channels));
  for (int idle = 0; idle < 3;) {
    int32_t got = decoder.decode(block.data(), chunk);
    out.insert(out.end(), block.begin(), block.begin() + got * channels);
    idle = got == 0 ? idle + 1 : 0;
  }
  return out;
}

struct Mp3Case {
  const char* file;
  uint32_t rateIndex;
  bool stereo;
};

TEST(Mp3SoundDecoder, EqualsLibmadConvertedByTheRule) {
  const Mp3Case cases[] = {
      {"mp3_44k_joint.mp3", 3, true},  {"mp3_48k_joint.mp3", 3, true}, {"mp3_22k_mono.mp3", 2, false},
      {"mp3_11k_mono.mp3", 1, false},  {"mp3_22k_mono.mp3", 3, true},  {"mp3_id3_junk.mp3", 2, false},
      {"mp3_44k_joint.mp3", 2, false},
  };
  for (const Mp3Case& c : cases) {
    SCOPED_TRACE(c.file);
    std::vector<uint8_t> file = readFixture(c.file);
    ASSERT_FALSE(file.empty());
    int rate = 0, channels = 0;
    std::vector<int16_t> reference = libmadReference(file, &rate, &channels);
    ASSERT_GT(reference.size(), 1000u);
    SoundData sound;
    sound.format = soundFormatWord(kCodecMp3, c.rateIndex, true, c.stereo);
    sound.data = file.data();
    sound.dataLength = int32_t(file.size());
    sound.dataComplete = true;
    Mp3SoundDecoder decoder;
    decoder.open(&sound, true, true);
    std::vector<int16_t> expected =
        convertByRule(reference, rate, channels, soundRateHz(sound.format), soundChannels(sound.format));
    std::vector<int16_t> got = decodeAll(decoder, sound, 1000);
    ASSERT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected);
    if (std::string(c.file) == "mp3_48k_joint.mp3") {
      // 44,100 output frames per 48,000 decoded.
      EXPECT_NEAR(double(got.size()) / reference.size(), 44100.0 / 48000.0, 0.001);
    }
  }
}

// Frames counted by walking the headers from the first valid one.
int32_t countFrames(const std::vector<uint8_t>& file, int32_t* samplesPerFrame) {
  int32_t frames = 0;
  size_t at = 0;
  while (at + 4 <= file.size()) {
    Mp3FrameInfo info;
    if (!mp3ParseFrameHeader(file.data() + at, &info)) {
      ++at;
      continue;
    }
    *samplesPerFrame = info.samplesPerFrame;
    ++frames;
    at += size_t(info.frameBits / 8);
  }
  return frames;
}

// ffmpeg-made sounds of exactly 1, 5 and 400 frames: every frame comes out,
// the last one too, once the data is known to be complete; until then the
// last frame waits for bytes that may still come.
TEST(Mp3SoundDecoder, EveryFrameOfACompleteSoundIsDecoded) {
  struct Case {
    const char* file;
    uint32_t rateIndex;
    bool stereo;
    int32_t frames;
  };
  const Case cases[] = {
      {"mp3_44100_2ch_1f.mp3", 3, true, 1},    {"mp3_44100_2ch_5f.mp3", 3, true, 5},
      {"mp3_22050_1ch_1f.mp3", 2, false, 1},   {"mp3_22050_1ch_5f.mp3", 2, false, 5},
      {"mp3_22050_1ch_400f.mp3", 2, false, 400}, {"mp3_11025_1ch_1f.mp3", 1, false, 1},
      {"mp3_11025_1ch_5f.mp3", 1, false, 5},   {"mp3_11025_1ch_400f.mp3", 1, false, 400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    std::vector<uint8_t> file = readFixture(c.file);
    ASSERT_FALSE(file.empty());
    int32_t samplesPerFrame = 0;
    ASSERT_EQ(countFrames(file, &samplesPerFrame), c.frames);
    int rate = 0, channels = 0;
    std::vector<int16_t> reference = libmadReference(file, &rate, &channels);
    const int32_t outChannels = c.stereo ? 2 : 1;
    ASSERT_EQ(reference.size(), size_t(c.frames * samplesPerFrame * outChannels));

    SoundData sound;
    sound.format = soundFormatWord(kCodecMp3, c.rateIndex, true, c.stereo);
    sound.data = file.data();
    sound.dataLength = int32_t(file.size());
    Mp3SoundDecoder decoder;
    decoder.open(&sound, true, true);
    std::vector<int16_t> got = decodeAll(decoder, sound, 700);
    EXPECT_EQ(got.size(), size_t((c.frames - 1) * samplesPerFrame * outChannels));
    sound.dataComplete = true;
    std::vector<int16_t> rest = decodeAll(decoder, sound, 700);
    got.insert(got.end(), rest.begin(), rest.end());
    ASSERT_EQ(got.size(), reference.size());
    EXPECT_TRUE(got == reference);
    // A second pass from the start (complete from the outset) is the same.
    decoder.open(&sound, true, false);
    EXPECT_TRUE(decodeAll(decoder, sound, 1152) == reference);
  }
}

// A stream's blocks as its channel hands them over (each block opened in
// turn over the same decoder): a block's last frame waits for the next
// block (libmad reads the next header), and the block marked complete (the
// stream pauses or ends there) gives its last frame too; over every block
// the output equals libmad over the whole file. Blocks of one frame and of
// two.
TEST(Mp3SoundDecoder, AStreamsLastBlockMarkedCompleteIsDecodedWhole) {
  for (const char* name : {"mp3_44100_2ch_5f.mp3", "mp3_22050_1ch_5f.mp3"}) {
    SCOPED_TRACE(name);
    const std::vector<uint8_t> file = readFixture(name);
    ASSERT_FALSE(file.empty());
    std::vector<std::pair<size_t, size_t>> frames;  // offset, bytes
    int32_t samplesPerFrame = 0;
    for (size_t at = 0; at + 4 <= file.size();) {
      Mp3FrameInfo info;
      if (!mp3ParseFrameHeader(file.data() + at, &info)) {
        ++at;  // a leading tag: not the stream's
        continue;
      }
      frames.push_back({at, size_t(info.frameBits / 8)});
      samplesPerFrame = info.samplesPerFrame;
      at += size_t(info.frameBits / 8);
    }
    ASSERT_EQ(frames.size(), 5u);
    int rate = 0, channels = 0;
    const std::vector<int16_t> reference = libmadReference(file, &rate, &channels);
    for (const std::vector<size_t>& grouping : {std::vector<size_t>{1, 1, 1, 1, 1}, std::vector<size_t>{2, 2, 1}}) {
      SCOPED_TRACE(grouping.size());
      SoundData sound;
      sound.format = soundFormatWord(kCodecMp3, rate == 44100 ? 3 : 2, true, channels == 2);
      sound.streamBlockSamples = samplesPerFrame;
      Mp3SoundDecoder decoder;
      decoder.open(nullptr, true, false);
      size_t frame = 0;
      std::vector<int16_t> got;
      std::vector<std::vector<uint8_t>> blocks;
      for (size_t n : grouping) {
        blocks.emplace_back(file.begin() + long(frames[frame].first),
                            file.begin() + long(frames[frame + n - 1].first + frames[frame + n - 1].second));
        std::vector<uint8_t>& block = blocks.back();
        sound.data = block.data();
        sound.dataLength = int32_t(block.size());
        sound.sampleCount = uint32_t(n) * uint32_t(samplesPerFrame);
        frame += n;
        decoder.open(&sound, false, false);
        std::vector<int16_t> all = decodeAll(decoder, sound, samplesPerFrame);
        EXPECT_EQ(all.size() + got.size(), (frame - 1) * size_t(samplesPerFrame * channels));
        got.insert(got.end(), all.begin(), all.end());
      }
      sound.dataComplete = true;  // the last block, marked after it was fed
      std::vector<int16_t> rest = decodeAll(decoder, sound, samplesPerFrame);
      got.insert(got.end(), rest.begin(), rest.end());
      ASSERT_EQ(got.size(), reference.size());
      EXPECT_TRUE(got == reference);
      // More blocks after the pause start afresh at their header.
      std::vector<uint8_t> again = blocks.front();
      sound.data = again.data();
      sound.dataLength = int32_t(again.size());
      decoder.open(&sound, false, false);
      EXPECT_EQ(decodeAll(decoder, sound, samplesPerFrame).size(), size_t(grouping[0] * samplesPerFrame * channels));
    }
  }
}

// An MP3 sound declared 8-bit, whose rate changes mid-way (two sounds one
// after the other), asked for an odd number of frames at a time: libmad's
// 16-bit output is handed out in whole 16-bit frames only, so the PCM it
// waits in and the samples written stay aligned (sanitizer builds check;
// skips and requests of odd sizes meet the rate change at odd offsets).
TEST(Mp3SoundDecoder, OddRequestsOfAnEightBitDeclarationStayAligned) {
  std::vector<uint8_t> file = readFixture("mp3_22050_1ch_5f.mp3");
  std::vector<uint8_t> second = readFixture("mp3_11025_1ch_5f.mp3");
  file.insert(file.end(), second.begin(), second.end());
  SoundData sound;
  sound.format = soundFormatWord(kCodecMp3, 2, false, false);
  sound.data = file.data();
  sound.dataLength = int32_t(file.size());
  sound.dataComplete = true;
  std::vector<uint8_t> block(4096);
  std::mt19937 random(7);
  for (int pass = 0; pass < 20; ++pass) {
    Mp3SoundDecoder decoder;
    decoder.open(&sound, true, false);
    int64_t total = 0;
    for (int call = 0; call < 64; ++call) {
      const int32_t want = int32_t(random() % 2048) + 1;
      if (random() % 3 == 0) {
        decoder.decode(nullptr, want);  // a skip, done at the next decode
        continue;
      }
      const int32_t got = decoder.decode(block.data(), std::min(want, 4096));
      ASSERT_LE(got, want);
      total += got;
    }
    EXPECT_GT(total, 0);
  }
}

TEST(Mp3SoundDecoder, ProgressiveInputGivesTheSameOutputWhateverTheChunkingAndMoves) {
  std::vector<uint8_t> file = readFixture("mp3_id3_junk.mp3");
  SoundData whole;
  whole.format = soundFormatWord(kCodecMp3, 3, true, true);
  whole.data = file.data();
  whole.dataLength = int32_t(file.size());
  whole.dataComplete = true;
  Mp3SoundDecoder reference;
  reference.open(&whole, true, false);
  std::vector<int16_t> expected = decodeAll(reference, whole, 512);
  ASSERT_GT(expected.size(), 10000u);

  std::mt19937 random(41);
  for (int mode : {1, 417, 0}) {
    SCOPED_TRACE(mode);
    SoundData sound = whole;
    sound.dataMayMove = true;
    auto buffer = std::make_unique<std::vector<uint8_t>>();
    sound.data = nullptr;
    sound.dataLength = 0;
    Mp3SoundDecoder decoder;
    decoder.open(&sound, true, false);
    std::vector<int16_t> got, block(2 * 300);
    size_t at = 0;
    while (at < file.size()) {
      size_t chunk = mode ? size_t(mode) : size_t(random() % 700 + 1);
      chunk = std::min(chunk, file.size() - at);
      // The owner reallocates: the bytes move to a fresh buffer each time.
      auto moved = std::make_unique<std::vector<uint8_t>>(file.begin(), file.begin() + long(at + chunk));
      std::fill(buffer->begin(), buffer->end(), 0xEE);
      buffer = std::move(moved);
      at += chunk;
      sound.data = buffer->data();
      sound.dataLength = int32_t(at);
      sound.dataComplete = at == file.size();
      for (;;) {
        int32_t n = decoder.decode(block.data(), 300);
        got.insert(got.end(), block.begin(), block.begin() + n * 2);
        if (n < 300) break;
      }
    }
    for (int idle = 0; idle < 3; ++idle) {
      int32_t n = decoder.decode(block.data(), 300);
      got.insert(got.end(), block.begin(), block.begin() + n * 2);
    }
    size_t diff = 0;
    while (diff < got.size() && diff < expected.size() && got[diff] == expected[diff]) ++diff;
    ASSERT_EQ(got.size(), expected.size()) << "first difference at " << diff;
    EXPECT_TRUE(got == expected);
  }
}

TEST(Mp3SoundDecoder, SeekSamplesAreDroppedAndSkipsAreDeferred) {
  std::vector<uint8_t> file = readFixture("mp3_44k_joint.mp3");
  SoundData sound;
  sound.format = soundFormatWord(kCodecMp3, 3, true, true);
  sound.data = file.data();
  sound.dataLength = int32_t(file.size());
  Mp3SoundDecoder plain;
  plain.open(&sound, true, false);
  std::vector<int16_t> all = decodeAll(plain, sound, 1000);
  sound.seekSamples = 1105;
  Mp3SoundDecoder seeking;
  seeking.open(&sound, true, false);
  std::vector<int16_t> block(2 * 100);
  ASSERT_EQ(seeking.decode(block.data(), 100), 100);
  EXPECT_TRUE(std::equal(block.begin(), block.end(), all.begin() + 2 * 1105));
  // A null destination only records the skip.
  EXPECT_EQ(seeking.decode(nullptr, 500), 500);
  ASSERT_EQ(seeking.decode(block.data(), 100), 100);
  EXPECT_TRUE(std::equal(block.begin(), block.end(), all.begin() + 2 * 1705));
}

}  // namespace
}  // namespace tq
