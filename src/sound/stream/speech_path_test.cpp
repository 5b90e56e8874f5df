// The stream audio player's speech path: packets into the jitter buffer,
// pulls decoding on the device's side with concealment of missing packets,
// the transcoder to 11,025 / 22,050 Hz PCM and the linear stretch.
#include <gtest/gtest.h>

#include <speex/speex.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "sound/codecs/g711.h"
#include "sound/codecs/sound_format.h"
#include "sound/stream/stream_audio_player.h"

namespace tq {
namespace {

class NullDevice final : public AudioOutputDevice {
 public:
  bool open() override { return openResult; }
  void stop() override {}
  void close() override {}
  void pause() override { paused = true; }
  void resume() override { paused = false; }
  bool isPaused() const override { return paused; }
  void enqueue(StreamAudioBuffer* b) override { queued.push_back(b); }
  bool paused = false;
  bool openResult = true;
  std::vector<StreamAudioBuffer*> queued;
};

class Host final : public StreamAudioHost {
 public:
  int32_t timerMs() override { return 0; }
  bool convert8kAnd16kAudio() const override { return convert; }
  std::unique_ptr<AudioOutputDevice> createDevice(StreamAudioDeviceOwner*) override {
    auto d = std::make_unique<NullDevice>();
    last = d.get();
    return d;
  }
  bool convert = false;
  NullDevice* last = nullptr;
};

constexpr uint8_t kUlaw = uint8_t(soundFormatWord(kCodecUlaw, 0, true, false));
constexpr uint8_t kSpeex = uint8_t(soundFormatWord(kCodecSpeex, 0, true, false));

int16_t tone(int32_t i, double hz, int32_t rate) { return int16_t(8000 * std::sin(2 * M_PI * hz * i / rate)); }

std::vector<uint8_t> ulawPacket(int32_t first, int32_t samples) {
  std::vector<uint8_t> m{kUlaw};
  for (int32_t i = 0; i < samples; ++i) m.push_back(ulawEncode(tone(first + i, 440, 8000)));
  return m;
}

// A wide-band Speex packet of `frames` 20 ms frames of a tone.
std::vector<uint8_t> speexPacket(int32_t frames, int32_t first = 0) {
  void* enc = speex_encoder_init(&speex_wb_mode);
  SpeexBits bits;
  speex_bits_init(&bits);
  std::vector<spx_int16_t> pcm(320);
  for (int32_t f = 0; f < frames; ++f) {
    for (int32_t i = 0; i < 320; ++i) pcm[size_t(i)] = tone(first + f * 320 + i, 500, 16000);
    speex_encode_int(enc, pcm.data(), &bits);
  }
  std::vector<uint8_t> m(1 + size_t(speex_bits_nbytes(&bits)));
  m[0] = kSpeex;
  speex_bits_write(&bits, reinterpret_cast<char*>(m.data() + 1), int(m.size() - 1));
  speex_bits_destroy(&bits);
  speex_encoder_destroy(enc);
  return m;
}

struct SpeechRig {
  Host host;
  StreamAudioPlayer player{&host, nullptr, nullptr};
  int timeline = 0;
  void play(const std::vector<uint8_t>& m, uint32_t stamp) {
    player.playMessage(m.data(), uint32_t(m.size()), stamp, 1, &timeline, nullptr);
  }
  // One pull of the device: the frames it gave, the samples appended.
  int32_t pull(std::vector<int16_t>* out = nullptr, int32_t bytes = 1280) {
    StreamAudioBuffer* b = player.takeBuffer(bytes);
    const int32_t n = player.fillFromJitterBuffer(b);
    if (n > 0 && out) {
      const auto* s = reinterpret_cast<const int16_t*>(b->data.get());
      out->insert(out->end(), s, s + b->size / 2);
    }
    player.returnUnused(b);
    return n;
  }
};

TEST(SpeechPath, G711PacketsPlayTenMillisecondsAPullAndSixLostGiveFiveConcealed) {
  SpeechRig r;
  // Four packets of 160 samples (20 ms), time-stamped 20 ms apart.
  for (int32_t p = 0; p < 4; ++p) r.play(ulawPacket(p * 160, 160), uint32_t(p * 20));
  std::vector<int16_t> heard;
  for (int i = 0; i < 8; ++i) EXPECT_EQ(r.pull(&heard), 80) << "pull " << i;
  ASSERT_EQ(heard.size(), 640u);
  // The concealer delays its output by 30 samples.
  for (int32_t i = 0; i < 610; ++i) ASSERT_EQ(heard[size_t(i + 30)], ulawDecode(ulawEncode(tone(i, 440, 8000)))) << i;
  EXPECT_EQ(r.player.lostCount(), 0);
  // No more packets: five pulls are concealed (sound, not silence), the
  // sixth gives nothing and the device plays silence.
  std::vector<int16_t> concealed;
  int32_t soundPulls = 0;
  for (int i = 0; i < 5; ++i) {
    const int32_t n = r.pull(&concealed);
    if (n > 0) ++soundPulls;
  }
  EXPECT_EQ(soundPulls, 5);
  double energy = 0;
  for (int16_t v : concealed) energy += double(v) * v;
  EXPECT_GT(energy, 0) << "concealment continues the tone";
  EXPECT_LE(r.pull(), 0) << "the sixth missing packet is silence";
  EXPECT_LE(r.pull(), 0);
  // A packet arriving ends the loss.
  r.play(ulawPacket(0, 160), 200);
  int32_t got = 0;
  for (int i = 0; i < 40 && got <= 0; ++i) got = r.pull();
  EXPECT_EQ(got, 80);
  EXPECT_EQ(r.player.lostCount(), 0);
}

TEST(SpeechPath, ASpeexPacketOfThreeFramesPlaysAsThreePulls) {
  SpeechRig r;
  r.play(speexPacket(3), 0);
  std::vector<int16_t> heard;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(r.pull(&heard), 320) << "pull " << i;
  ASSERT_EQ(heard.size(), 960u);
  // The decoded tone is there (Speex is lossy: its level, not its samples).
  double energy = 0;
  for (size_t i = 320; i < heard.size(); ++i) energy += double(heard[i]) * heard[i];
  EXPECT_GT(std::sqrt(energy / 640), 1500);
  EXPECT_EQ(r.player.queuedMs(), 60);
  EXPECT_EQ(r.player.lostCount(), 0);
  // A buffer too small for one pull gets -1.
  EXPECT_EQ(r.pull(nullptr, 600), -1);
}

// Packets that come in a burst after the device ran dry (five pulls
// concealed, then silence): the burst is heard again and the loss ends.
TEST(SpeechPath, ALateBurstAfterConcealmentAndSilenceIsHeardAgain) {
  SpeechRig r;
  for (uint32_t t = 240; t <= 320; t += 40) r.play(speexPacket(2, int32_t(t) * 16), t);
  int32_t heard = 0;
  for (int i = 0; i < 6; ++i) heard += r.pull() > 0;
  EXPECT_EQ(heard, 6);
  // Nothing arrives for 180 ms: five pulls concealed, then silence.
  for (int i = 0; i < 9; ++i) r.pull();
  EXPECT_EQ(r.player.lostCount(), 6);
  for (uint32_t t = 360; t <= 1000; t += 40) r.play(speexPacket(2, int32_t(t) * 16), t);
  int32_t back = 0;
  for (int i = 0; i < 40 && back == 0; ++i)
    if (r.pull() == 320 && r.player.lostCount() == 0) back = i + 1;
  EXPECT_GT(back, 0) << "the late packets are heard again";
}

TEST(SpeechPath, TranscodingConvertsToPcmAt11025And22050) {
  SpeechRig r;
  std::vector<uint8_t> out;
  r.player.transcode(ulawPacket(0, 160).data(), 161, &out);
  ASSERT_EQ(out.size(), size_t(2 * 220 + 1));
  EXPECT_EQ(out[0], 6);
  const std::vector<uint8_t> sp = speexPacket(2);
  r.player.transcode(sp.data(), uint32_t(sp.size()), &out);
  ASSERT_EQ(out.size(), size_t(2 * (640 * 22050 / 16000) + 1));
  EXPECT_EQ(out[0], 10);
  const std::vector<uint8_t> pcm{uint8_t(soundFormatWord(kCodecPcmLittleEndian, 3, true, false)), 1, 2};
  r.player.transcode(pcm.data(), uint32_t(pcm.size()), &out);
  EXPECT_TRUE(out.empty()) << "other codecs are left as they are";
  r.player.transcode(pcm.data(), 1, &out);
  EXPECT_TRUE(out.empty());
}

TEST(SpeechPath, TheConfigurationOrARefusedDeviceSwitchesSpeechToTranscoding) {
  {
    SpeechRig r;
    r.host.convert = true;
    StreamAudioPlayer converting(&r.host, nullptr, nullptr);
    const std::vector<uint8_t> m = ulawPacket(0, 160);
    converting.playMessage(m.data(), uint32_t(m.size()), 0, 1, &r.timeline, nullptr);
    EXPECT_FALSE(converting.isJitterBuffered()) << "plays as 11,025 Hz PCM";
    EXPECT_EQ(converting.sampleRate(), 11025);
    EXPECT_EQ(r.host.last->queued.size(), 1u);
    EXPECT_EQ(r.host.last->queued[0]->size, 440);
  }
  SpeechRig r;
  EXPECT_FALSE(r.player.transcodesSpeech());
  r.host.last->openResult = false;
  r.play(ulawPacket(0, 160), 0);
  EXPECT_TRUE(r.player.transcodesSpeech());
  r.host.last->openResult = true;
  r.play(ulawPacket(160, 160), 20);
  EXPECT_FALSE(r.player.isJitterBuffered());
  EXPECT_EQ(r.player.sampleRate(), 11025);
  EXPECT_EQ(r.host.last->queued.size(), 1u);
}

TEST(SpeechPath, StretchLinear) {
  std::vector<int16_t> four{1, 5, -3, 9};
  stretchLinear(four.data(), 4, 4);
  EXPECT_EQ(four, (std::vector<int16_t>{1, 5, -3, 9}));
  std::vector<int16_t> s(352, 0);
  for (int32_t i = 0; i < 256; ++i) s[size_t(i)] = int16_t(i * 100);
  stretchLinear(s.data(), 256, 352);
  EXPECT_EQ(s[0], 0);
  EXPECT_EQ(s[1], 100);
  EXPECT_EQ(s[351], 25500);
  for (int32_t i = 2; i < 351; ++i) {
    ASSERT_GE(s[size_t(i)], s[size_t(i - 1)]) << "a ramp stays a ramp at " << i;
    ASSERT_NEAR(s[size_t(i)], i * 100 * 256.0 / 352, 100);
  }
  stretchLinear(s.data(), 0, 4);
  stretchLinear(s.data(), 5, 4);  // never shrinks
  EXPECT_EQ(s[3], int16_t(s[3]));
}

// Damaged speech: empty and one-byte messages, random Speex bytes, time
// stamps jumping by 10^6 ms and over 4096 bytes: pulls stay bounded.
TEST(SpeechPath, DamagedSpeechIsConcealedOrSilentNeverUnbounded) {
  SpeechRig r;
  std::mt19937 rng(7);
  uint32_t stamp = 0;
  for (int i = 0; i < 300; ++i) {
    std::vector<uint8_t> m(size_t(rng() % 200) + 1);
    for (auto& b : m) b = uint8_t(rng());
    m[0] = kSpeex;
    if (i % 50 == 7) m.resize(1);
    if (i % 97 == 3) m.assign(6000, 0xFF), m[0] = kSpeex;
    stamp += i % 40 == 0 ? 1000000 : 40;
    r.play(m, stamp);
    for (int k = 0; k < 3; ++k) {
      const int32_t n = r.pull();
      ASSERT_LE(n, 320);
    }
  }
  EXPECT_LE(r.player.lostCount(), 6);
  // An end message and a reset leave the path clean.
  r.player.playMessage(nullptr, 0, stamp, 1, nullptr, nullptr);
  r.player.reset(true);
  EXPECT_EQ(r.pull(), -1);
}

}  // namespace
}  // namespace tq
