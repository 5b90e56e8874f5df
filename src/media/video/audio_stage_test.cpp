#include "media/video/audio_stage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "media/video/test_support.h"

namespace tq {
namespace {

TEST(AudioStageTest, DecodesWholeMessagesOfStatelessFormats) {
  struct Case {
    const char* name;
    std::vector<uint8_t> body;
    bool decoded;
    size_t bytes;
    uint32_t rate;
  };
  // 16-bit little-endian stereo PCM at 44.1 kHz: 3 frames.
  std::vector<uint8_t> pcm = {0x3F, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0};
  const Case cases[] = {
      {"pcm le stereo", pcm, true, 12, 44100},
      {"pcm 8-bit mono 11k", {0x04, 0x80, 0x81, 0x7F}, true, 3, 11025},
      {"empty", {}, false, 0, 0},
      {"flags only", {0x3F}, false, 0, 0},
      {"mp3 (the stage's own decoder keeps its state)", {0x2F, 0xFF, 0xFB, 0x90, 0x00}, false, 0, 0},
      {"aac", {0xAF, 1, 0x21}, false, 0, 0},
      {"format 9", {0x9F, 1, 2}, false, 0, 0},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> out;
    PcmFormat f;
    EXPECT_EQ(AudioStage::decode(c.body.data(), uint32_t(c.body.size()), &out, &f), c.decoded) << c.name;
    EXPECT_EQ(out.size(), c.bytes) << c.name;
    if (c.decoded) {
      EXPECT_EQ(f.sampleRate, c.rate) << c.name;
    }
  }
}

struct AudioStageRef {
  AudioStage* stage = new AudioStage;
  ~AudioStageRef() { stage->release(); }
};

// A message held by the stage comes out over several pulls of a small
// buffer, stamped where each piece lies; the next push waits until it is
// spent; a restart drops it.
TEST(AudioStageTest, OneMessageHeldAndPulledInPieces) {
  AudioStageRef s;
  MediaFormat f;
  f.audioFormat = 0x3F;  // 16-bit little-endian stereo, 44.1 kHz
  ASSERT_TRUE(s.stage->open(f));
  std::vector<uint8_t> body(1 + 441 * 4, 0);
  body[0] = 0x3F;
  for (size_t i = 1; i < body.size(); ++i) body[i] = uint8_t(i);
  auto* a = new MediaSample(kSampleAudio, 1000, body.data(), uint32_t(body.size()));
  auto* b = new MediaSample(kSampleAudio, 1010, body.data(), uint32_t(body.size()));
  ASSERT_TRUE(s.stage->pushSample(a));
  EXPECT_FALSE(s.stage->pushSample(b)) << "one message at a time";
  uint8_t piece[884];
  uint32_t n = 0, t = 0;
  PcmFormat out;
  std::vector<uint32_t> stamps;
  std::vector<uint8_t> got;
  while (s.stage->readPcm(piece, sizeof piece, &n, &t, &out)) {
    stamps.push_back(t);
    got.insert(got.end(), piece, piece + n);
  }
  EXPECT_EQ(stamps, (std::vector<uint32_t>{1000, 1005}));
  EXPECT_EQ(got, std::vector<uint8_t>(body.begin() + 1, body.end()));
  EXPECT_EQ(out.sampleRate, 44100u);
  EXPECT_EQ(out.channels, 2);
  ASSERT_TRUE(s.stage->pushSample(b));
  s.stage->restart(0);
  EXPECT_FALSE(s.stage->readPcm(piece, sizeof piece, &n, &t, &out));
  a->release();
  b->release();

  // Formats it does not decode are refused at open.
  for (int32_t flags : {0x9F, 0xCF, 2048}) {
    AudioStageRef r;
    MediaFormat g;
    g.audioFormat = flags;
    EXPECT_FALSE(r.stage->open(g)) << flags;
  }
}

// The audio tags of a tag file: their payloads in order.
std::vector<std::vector<uint8_t>> soundTags(const std::vector<uint8_t>& file) {
  std::vector<std::vector<uint8_t>> tags;
  for (size_t p = 13; p + 11 <= file.size();) {
    const size_t size = size_t(file[p + 1]) << 16 | size_t(file[p + 2]) << 8 | file[p + 3];
    if (p + 11 + size > file.size()) break;
    if (file[p] == 8) tags.emplace_back(file.begin() + long(p + 11), file.begin() + long(p + 11 + size));
    p += 11 + size + 4;
  }
  return tags;
}

// Speech in ffmpeg-written files: Nellymoser at 16 kHz, 8 kHz and its own
// rate, the G.711 laws, Speex. What the stage hands out is ffmpeg's decode
// of the same file taken packet by packet through the interpolation the
// stage applies (and G.711's 30-frame concealment delay): the laws and
// Speex (against ffmpeg's libspeex decoding) exactly, Nellymoser within its
// noise fill's random signs.
TEST(AudioStageTest, SpeechIsFfmpegsDecodeAtTheMixersRates) {
  using namespace videotest;
  if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg missing";
  const std::string muxer = tagFilePeer().muxer;
  if (muxer.empty()) GTEST_SKIP() << "ffmpeg lists no tag-file muxer";
  struct Case {
    std::string codec;
    int rate;
    uint8_t format;
    uint32_t outRate;
    bool upsampled;
    int delay;
    double minSnr;
    std::string decoder = "";
  };
  const Case cases[] = {
      {"nellymoser", 16000, 4, 22050, true, 0, 40},
      {"nellymoser", 8000, 5, 11025, true, 0, 40},
      {"nellymoser", 22050, 6, 22050, false, 0, 40},
      {"pcm_alaw", 8000, 7, 11025, true, 30, 200},
      {"pcm_mulaw", 8000, 8, 11025, true, 30, 200},
      {"libspeex", 16000, 11, 22050, true, 0, 200, "-c:a libspeex"},
  };
  for (const Case& c : cases) {
    TempDir d;
    const std::string file = d.path + "/s.tags";
    if (std::system(("ffmpeg -hide_banner -loglevel error -y -f lavfi -i sine=frequency=300:sample_rate=" +
                     std::to_string(c.rate) + " -t 1 -ac 1 -c:a " + c.codec + " -f " + muxer + " '" + file +
                     "' && ffmpeg -hide_banner -loglevel error -y " + c.decoder + " -i '" + file + "' -f s16le '" +
                     d.path + "/s.pcm'")
                        .c_str()) != 0) {
      ADD_FAILURE() << c.codec << " " << c.rate << ": ffmpeg could not write or read it";
      continue;
    }
    const auto tags = soundTags(readFile(file));
    const Bytes ref = readFile(d.path + "/s.pcm");
    ASSERT_GT(tags.size(), 3u) << c.codec;
    ASSERT_EQ(tags[0][0] >> 4, c.format) << c.codec;
    std::vector<int16_t> stream(size_t(c.delay), 0);
    for (size_t i = 0; i + 1 < ref.size(); i += 2) stream.push_back(int16_t(ref[i] | ref[i + 1] << 8));
    AudioStageRef s;
    MediaFormat f;
    f.audioFormat = tags[0][0];
    ASSERT_TRUE(s.stage->open(f)) << c.codec;
    std::vector<int16_t> got, want;
    PcmFormat out;
    size_t at = 0;
    for (size_t i = 0; i < tags.size(); ++i) {
      auto* m = new MediaSample(kSampleAudio, uint32_t(i * 10), tags[i].data(), uint32_t(tags[i].size()));
      ASSERT_TRUE(s.stage->pushSample(m));
      m->release();
      uint8_t piece[1024];
      uint32_t n = 0, t = 0;
      size_t before = got.size();
      while (s.stage->readPcm(piece, sizeof piece, &n, &t, &out)) {
        EXPECT_EQ(t, uint32_t(i * 10)) << "a packet's pieces keep its stamp";
        for (uint32_t k = 0; k + 1 < n; k += 2) got.push_back(int16_t(piece[k] | piece[k + 1] << 8));
      }
      // The reference packet: as many frames as the decoder gave.
      const size_t made = c.upsampled ? size_t(std::ceil((got.size() - before) / 1.378125)) : got.size() - before;
      size_t frames = made;
      if (c.upsampled) {
        // (The count whose upsampling gives what came out.)
        for (size_t k = made > 2 ? made - 2 : 0; k <= made + 2; ++k)
          if (size_t(float(k) * 1.378125f) == got.size() - before) {
            frames = k;
            break;
          }
      }
      if (at + frames > stream.size()) break;
      const int16_t* in = stream.data() + at;
      const size_t outFrames = got.size() - before;
      for (size_t k = 0; k < outFrames; ++k) {
        if (!c.upsampled) {
          want.push_back(in[k]);
          continue;
        }
        const double p = double(k) * double(frames) / double(outFrames);
        const size_t j = size_t(p);
        const double a = in[j], b = in[std::min(j + 1, frames - 1)];
        want.push_back(int16_t(std::lround(a + (b - a) * (p - double(j)))));
      }
      at += frames;
    }
    EXPECT_EQ(out.sampleRate, c.outRate) << c.codec;
    EXPECT_EQ(out.channels, 1) << c.codec;
    ASSERT_GT(want.size(), size_t(c.outRate) / 2) << c.codec << " " << c.rate;
    double signal = 0, noise = 0;
    for (size_t i = 0; i < want.size(); ++i) {
      signal += double(want[i]) * want[i];
      noise += double(got[i] - want[i]) * (got[i] - want[i]);
    }
    const double snr = noise == 0 ? 200 : 10 * std::log10(signal / noise);
    EXPECT_GE(snr, c.minSnr) << c.codec << " " << c.rate;
  }
}

// AAC in ffmpeg-written files, at the mixer's rate and in stereo whatever
// it codes, is ffmpeg's own decode of the file converted to 44100 Hz (mono
// in both channels, 5.1 downmixed as ffmpeg downmixes it). Raw frames before the sequence header are dropped; a
// caller buffer smaller than a frame gets it in pieces stamped where they
// lie; after a restart the stream goes on without its header being resent;
// junk frames and a refused header cost sound, never the stream.
TEST(AudioStageTest, AacIsFfmpegsDecodeInStereoAt44100) {
  using namespace videotest;
  if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg missing";
  const std::string muxer = tagFilePeer().muxer;
  if (muxer.empty()) GTEST_SKIP() << "ffmpeg lists no tag-file muxer";
  struct Case {
    int rate;
    int channels;
    double minSnr;
  };
  for (const Case& c : {Case{44100, 2, 90}, Case{22050, 1, 90}, Case{48000, 2, 90}, Case{44100, 6, 90}}) {
    TempDir d;
    const std::string file = d.path + "/s.tags", name = std::to_string(c.rate) + "/" + std::to_string(c.channels);
    const std::string rate = std::to_string(c.rate);
    const std::string source = c.channels == 2 ? "-f lavfi -i sine=frequency=440:sample_rate=" + rate +
                                                     " -f lavfi -i sine=frequency=660:sample_rate=" + rate +
                                                     " -filter_complex amerge"
                                               : "-f lavfi -i sine=frequency=440:sample_rate=" + rate;
    if (std::system(("ffmpeg -hide_banner -loglevel error -y " + source + " -ac " + std::to_string(c.channels) +
                     " -t 1 -c:a aac -b:a 128k -f " + muxer + " '" + file +
                     "' && ffmpeg -hide_banner -loglevel error -y -i '" + file + "' -f s16le -ar 44100 -ac " +
                     std::to_string(std::min(c.channels, 2)) + " '" + d.path + "/s.pcm'")
                        .c_str()) != 0) {
      ADD_FAILURE() << name << ": ffmpeg could not write or read it";
      continue;
    }
    const auto tags = soundTags(readFile(file));
    const Bytes ref = readFile(d.path + "/s.pcm");
    ASSERT_GT(tags.size(), 10u) << name;
    ASSERT_EQ(tags[0][0] >> 4, 10) << name;
    ASSERT_EQ(tags[0][1], 0) << name << ": the sequence header comes first";
    std::vector<int16_t> want;
    for (size_t i = 0; i + 1 < ref.size(); i += 2) {
      const int16_t v = int16_t(ref[i] | ref[i + 1] << 8);
      want.push_back(v);
      if (c.channels == 1) want.push_back(v);
    }
    AudioStageRef s;
    MediaFormat f;
    f.audioFormat = tags[0][0];
    ASSERT_TRUE(s.stage->open(f)) << name;
    std::vector<int16_t> got;
    PcmFormat out;
    uint8_t piece[1000];
    uint32_t n = 0, t = 0;
    // A raw frame before the header: taken, and nothing comes of it.
    auto* early = new MediaSample(kSampleAudio, 0, tags[1].data(), uint32_t(tags[1].size()));
    EXPECT_TRUE(s.stage->pushSample(early)) << name;
    early->release();
    EXPECT_FALSE(s.stage->readPcm(piece, sizeof piece, &n, &t, &out)) << name;
    for (size_t i = 0; i < tags.size(); ++i) {
      const uint32_t at = uint32_t(i * 100);
      auto* m = new MediaSample(kSampleAudio, at, tags[i].data(), uint32_t(tags[i].size()));
      ASSERT_TRUE(s.stage->pushSample(m)) << name << " " << i;
      m->release();
      uint32_t frames = 0;
      while (s.stage->readPcm(piece, sizeof piece, &n, &t, &out)) {
        EXPECT_EQ(t, at + frames * 1000 / 44100) << name << " " << i;
        frames += n / 4;
        for (uint32_t k = 0; k + 1 < n; k += 2) got.push_back(int16_t(piece[k] | piece[k + 1] << 8));
      }
      if (i > 0 && c.rate == 44100) {
        EXPECT_EQ(frames, 1024u) << name << " " << i;
      }
    }
    EXPECT_EQ(out.sampleRate, 44100u) << name;
    EXPECT_EQ(out.channels, 2) << name;
    EXPECT_EQ(out.bytesPerSample, 2) << name;
    // ffmpeg also flushes its converter at the end: compare what both have.
    ASSERT_GT(got.size(), want.size() * 9 / 10) << name;
    const size_t common = std::min(got.size(), want.size());
    double signal = 0, noise = 0;
    for (size_t i = 0; i < common; ++i) {
      signal += double(want[i]) * want[i];
      noise += double(got[i] - want[i]) * (got[i] - want[i]);
    }
    const double snr = noise == 0 ? 200 : 10 * std::log10(signal / noise);
    EXPECT_GE(snr, c.minSnr) << name;
    std::printf("AAC %s: %.1f dB over %zu frames (ffmpeg %zu)\n", name.c_str(), snr, common / 2, want.size() / 2);

    // A restart keeps the configuration: the next raw frame decodes.
    s.stage->restart(5000);
    auto* again = new MediaSample(kSampleAudio, 5000, tags[5].data(), uint32_t(tags[5].size()));
    ASSERT_TRUE(s.stage->pushSample(again));
    again->release();
    EXPECT_TRUE(s.stage->readPcm(piece, sizeof piece, &n, &t, &out)) << name;
    EXPECT_EQ(t, 5000u) << name;
    s.stage->restart(0);

    // Damaged input: a frame of junk gives nothing and the next one plays;
    // a header the codec refuses silences the stream until a good one.
    auto pushAndCount = [&](std::vector<uint8_t> body) {
      auto* m = new MediaSample(kSampleAudio, 6000, body.data(), uint32_t(body.size()));
      EXPECT_TRUE(s.stage->pushSample(m)) << name;
      m->release();
      uint32_t bytes = 0;
      while (s.stage->readPcm(piece, sizeof piece, &n, &t, &out)) bytes += n;
      return bytes;
    };
    std::vector<uint8_t> junk = {tags[0][0], 1};
    for (int i = 0; i < 300; ++i) junk.push_back(uint8_t(i * 37 + 11));
    pushAndCount(junk);
    EXPECT_GT(pushAndCount(tags[6]), 0u) << name;
    EXPECT_EQ(pushAndCount({tags[0][0], 0, 0xFF, 0xFF}), 0u) << name;
    EXPECT_EQ(pushAndCount(tags[7]), 0u) << name << ": no configuration";
    EXPECT_EQ(pushAndCount(tags[0]), 0u) << name;
    EXPECT_GT(pushAndCount(tags[8]), 0u) << name;
  }
}

}  // namespace
}  // namespace tq
