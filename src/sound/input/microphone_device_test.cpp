// A microphone's capture over a scripted input device, and over the queue
// input device hearing a WAV clip on the virtual clock.
#include "sound/input/microphone_device.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <mutex>
#include <thread>

#include "sound/codecs/g711.h"
#include "sound/codecs/nellymoser.h"
#include "sound/codecs/sound_decoder.h"
#include "standin/audiotoolbox/audio_queue.h"
#include "standin/audiotoolbox/microphone_input.h"
#include "standin/host/host_clock.h"

namespace tq {
namespace {

// Hands out buffers of a constant amplitude (alternating sign) while
// `remaining` is positive; the shared clock moves by each buffer's
// duration.
struct ScriptedInput : AudioInputDevice {
  explicit ScriptedInput(AudioInputOwner* owner) : owner(owner) {}
  bool pullSamples(uint8_t* destination, bool* gotData, bool* voice) override {
    *gotData = *voice = false;
    const bool stop = owner->stopRequested();
    if (remaining->load() <= 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      return !stop;
    }
    --*remaining;
    auto* s = reinterpret_cast<int16_t*>(destination);
    for (int32_t i = 0; i < packetBytes / 2; ++i) s[i] = int16_t(i % 2 ? -amplitude->load() : amplitude->load());
    *clockMs += packetBytes / 2 * 1000 / owner->inputRateHz();
    ++*pulls;
    *gotData = true;
    return !stop;
  }
  bool open(int32_t bytes) override {
    packetBytes = bytes;
    opens->push_back({owner->inputFormat(), bytes});
    return true;
  }
  void close() override {}
  int32_t activityScale() const override { return 0x4000; }
  bool isSharedVoiceDevice() const override { return false; }

  AudioInputOwner* owner;
  int32_t packetBytes = 0;
  std::atomic<int32_t>* remaining = nullptr;
  std::atomic<int32_t>* amplitude = nullptr;
  std::atomic<int32_t>* clockMs = nullptr;
  std::atomic<int32_t>* pulls = nullptr;
  std::vector<std::pair<uint32_t, int32_t>>* opens = nullptr;
};

struct Collector : MicrophoneConsumer {
  std::mutex lock;
  std::vector<MicrophonePacket> packets;
  int32_t activityChanges = 0;
  void deliver(const MicrophonePacket& p) override {
    std::lock_guard<std::mutex> l(lock);
    packets.push_back(p);
  }
  void activityChanged() override {
    std::lock_guard<std::mutex> l(lock);
    ++activityChanges;
  }
};

class MicrophoneDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    device = std::make_unique<MicrophoneDevice>(0, "iOSMicrophone", 50, false);
    device->setClock([this] { return clockMs.load(); });
    device->setInputFactory([this](AudioInputOwner* owner) {
      auto input = std::make_unique<ScriptedInput>(owner);
      input->remaining = &remaining;
      input->amplitude = &amplitude;
      input->clockMs = &clockMs;
      input->pulls = &pulls;
      input->opens = &opens;
      return input;
    });
  }
  // Hands out n buffers and waits until the capture took them.
  void feed(int32_t n) {
    const int32_t target = pulls.load() + n;
    remaining += n;
    for (int spin = 0; spin < 20000 && pulls.load() < target; ++spin)
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    ASSERT_EQ(pulls.load(), target);
    // The last buffer's processing ends shortly after its pull.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }

  std::atomic<int32_t> remaining{0}, amplitude{4000}, clockMs{1000}, pulls{0};
  std::vector<std::pair<uint32_t, int32_t>> opens;
  std::unique_ptr<MicrophoneDevice> device;
};

TEST_F(MicrophoneDeviceTest, DefaultsAndSetters) {
  EXPECT_EQ(device->codec(), "nellymoser");
  EXPECT_EQ(device->rate(), 8);
  EXPECT_EQ(device->captureFormat(), 0x52u);
  EXPECT_EQ(device->captureFrames(), 256);
  EXPECT_EQ(device->silenceLevel(), 10);
  EXPECT_EQ(device->silenceTimeout(), 2000);
  EXPECT_EQ(device->framesPerPacket(), 2);
  EXPECT_EQ(device->encodeQuality(), 6);
  EXPECT_EQ(device->activityLevel(), -1);
  EXPECT_EQ(device->gain(), 50);
  const struct {
    int32_t asked, rate;
  } rates[] = {{-3, 5}, {5, 5}, {6, 8}, {11, 11}, {12, 16}, {22, 22}, {23, 44}, {1 << 30, 44}};
  for (const auto& r : rates) {
    device->setRate(r.asked);
    EXPECT_EQ(device->rate(), r.rate) << r.asked;
  }
  EXPECT_FALSE(device->setCodec("mp3"));
  EXPECT_EQ(device->codec(), "nellymoser");
  EXPECT_TRUE(device->setCodec("SPEEX"));
  EXPECT_EQ(device->rate(), 16);
  device->setEncodeQuality(99);
  EXPECT_EQ(device->encodeQuality(), 10);
  EXPECT_TRUE(device->setCodec("pcmu"));
  EXPECT_EQ(device->rate(), 8);
  device->setFramesPerPacket(0);
  EXPECT_EQ(device->framesPerPacket(), 1);
  device->setFramesPerPacket(50);
  EXPECT_EQ(device->framesPerPacket(), 8);
  device->setSilenceLevel(std::numeric_limits<double>::quiet_NaN(), -1);
  EXPECT_EQ(device->silenceLevel(), 0);
  EXPECT_EQ(device->silenceTimeout(), 2000);
  device->setSilenceLevel(1e300, -7);
  EXPECT_EQ(device->silenceLevel(), 100);
  EXPECT_EQ(device->silenceTimeout(), 0);
  device->setGain(std::numeric_limits<double>::quiet_NaN());
  EXPECT_EQ(device->gain(), 0);
  // A device made with a settings gain below 1 starts at 0.
  EXPECT_EQ(MicrophoneDevice(0, "x", 0.5, false).gain(), 0);
}

// Nellymoser at 8 kHz: 256-frame buffers, one 64-byte block each after the
// format byte, stamped 32 ms apart; activity follows the level; at gain 0
// the level falls below the silence level and after the timeout the
// capture turns silent with one empty packet, then sends nothing.
TEST_F(MicrophoneDeviceTest, CapturesEncodesStampsAndFallsSilent) {
  Collector c;
  device->addConsumer(&c);
  EXPECT_TRUE(device->capturing());
  feed(10);
  ASSERT_EQ(opens.size(), 1u);
  EXPECT_EQ(opens[0], std::make_pair(0x52u, 512));
  EXPECT_EQ(device->activityLevel(), 4000 * 100 / 16384);
  EXPECT_FALSE(device->silent());
  device->setGain(0);
  feed(100);  // 3.2 s of silence at 32 ms a buffer
  EXPECT_TRUE(device->silent());
  const size_t packetsThen = [&] {
    std::lock_guard<std::mutex> l(c.lock);
    return c.packets.size();
  }();
  feed(10);
  device->removeConsumer(&c);
  EXPECT_FALSE(device->capturing());
  EXPECT_EQ(device->activityLevel(), -1);
  std::lock_guard<std::mutex> l(c.lock);
  EXPECT_EQ(c.packets.size(), packetsThen) << "nothing while silent";
  EXPECT_EQ(c.activityChanges, 2);  // activating, then silent
  ASSERT_GT(c.packets.size(), 10u);
  size_t empty = 0;
  for (size_t i = 0; i < c.packets.size(); ++i) {
    const MicrophonePacket& p = c.packets[i];
    if (p.payload.empty()) {
      ++empty;
      continue;
    }
    EXPECT_EQ(p.payload.size(), 65u);
    EXPECT_EQ(p.payload[0], 0x52);
    if (i > 0 && !c.packets[i - 1].payload.empty()) {
      EXPECT_EQ(p.timeMs - c.packets[i - 1].timeMs, 32) << i;
    }
  }
  EXPECT_EQ(empty, 1u);
  EXPECT_TRUE(c.packets.back().payload.empty());
}

// G.711 mu-law, two frames a packet: 160 samples, one byte each, the
// reference encoding; a format change mid-capture opens the input again.
TEST_F(MicrophoneDeviceTest, G711PacketsAndAFormatChangeMidCapture) {
  ASSERT_TRUE(device->setCodec("pcmu"));
  Collector c;
  device->addConsumer(&c);
  feed(3);
  ASSERT_TRUE(device->setCodec("pcma"));
  device->setFramesPerPacket(4);
  feed(4);
  device->removeConsumer(&c);
  ASSERT_EQ(opens.size(), 2u);
  EXPECT_EQ(opens[0], std::make_pair(0x82u, 320));
  EXPECT_EQ(opens[1], std::make_pair(0x72u, 640));
  std::lock_guard<std::mutex> l(c.lock);
  ASSERT_GE(c.packets.size(), 5u);
  EXPECT_EQ(c.packets[0].payload.size(), 161u);
  EXPECT_EQ(c.packets[0].payload[0], 0x82);
  EXPECT_EQ(c.packets[0].payload[1], ulawEncode(4000));
  EXPECT_EQ(c.packets[0].payload[2], ulawEncode(-4000));
  const MicrophonePacket& last = c.packets.back();
  EXPECT_EQ(last.payload.size(), 321u);
  EXPECT_EQ(last.payload[0], 0x72);
  EXPECT_EQ(last.payload[1], alawEncode(4000));
}

// "sampleData" alone runs the capture; copies stop at 2,048,000 bytes until
// they are taken, while the frame total counts every buffer.
TEST_F(MicrophoneDeviceTest, SampleDataCopiesAreBounded) {
  device->setRate(44);  // 2048-frame buffers
  device->setSampleDataWanted(true);
  EXPECT_TRUE(device->capturing());
  feed(600);  // 2.4 MB of samples
  std::vector<int16_t> samples;
  const int64_t total = device->takeSampleData(&samples);
  EXPECT_EQ(total, 600 * 2048);
  EXPECT_LE(samples.size() * 2, size_t(MicrophoneDevice::kSampleBufferCap));
  EXPECT_EQ(samples.size(), size_t(MicrophoneDevice::kSampleBufferCap / 2 / 2048 * 2048));
  feed(2);
  EXPECT_EQ(device->takeSampleData(&samples), 602 * 2048);
  EXPECT_EQ(samples.size(), 2u * 2048);
  device->setSampleDataWanted(false);
  EXPECT_FALSE(device->capturing());
}

// A device destroyed while it captures (its player closing) stops its
// consumer thread first: no pull or delivery after it is gone.
TEST_F(MicrophoneDeviceTest, DestroyedMidCapture) {
  Collector c;
  device->addConsumer(&c);
  remaining = 1 << 30;
  for (int spin = 0; spin < 2000 && pulls.load() < 50; ++spin) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_GE(pulls.load(), 50);
  device.reset();
  const int32_t after = pulls.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(pulls.load(), after);
}

// The real chain: the queue input device hearing a WAV clip on the
// virtual clock, at 16 kHz (768-frame buffers): the "sampleData" copies are
// the clip's samples (gain 50 is unity), then the silence after its end,
// and the frame total counts every buffer the clock brought.
TEST(MicrophoneDeviceOverTheQueue, HearsTheClipOnTheVirtualClock) {
  namespace at = standin::audiotoolbox;
  standin::host::HostClock& clock = standin::host::hostClock();
  clock.reset(standin::host::ClockMode::Virtual);
  at::resetMicrophoneInput();
  at::AudioQueueTestControls::reset();
  std::vector<uint8_t> w = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0,
                            1,   0,   1,   0,   0x80, 0x3E, 0, 0, 0, 0x7D, 0, 0, 2, 0, 16, 0, 'd', 'a', 't', 'a',
                            0x00, 0x2D, 0, 0};  // 5760 frames: 7.5 buffers
  for (int i = 0; i < 5760; ++i) {
    const int16_t v = int16_t((i % 200) * 200 - 20000);
    w.push_back(uint8_t(v));
    w.push_back(uint8_t(uint16_t(v) >> 8));
  }
  std::string why;
  std::shared_ptr<at::WavClip> clip = at::WavClip::parse(w.data(), w.size(), &why);
  ASSERT_TRUE(clip) << why;
  at::setMicrophoneInputClip(clip);
  MicrophoneDevice device(0, "iOSMicrophone", 50, false);
  device.setRate(16);
  device.setSampleDataWanted(true);
  // The capture opens its queue on its own thread: the clip's time line
  // starts there, at clock 0.
  for (int spin = 0; spin < 2000 && at::AudioQueueTestControls::liveQueues() == 0; ++spin)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(at::AudioQueueTestControls::liveQueues(), 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // 0.6 s of clock in 16 ms steps: twelve buffers of 48 ms.
  for (int64_t t = 16000; t <= 600000; t += 16000) {
    while (clock.busyCount() > 0) std::this_thread::yield();
    clock.advanceTo(t);
  }
  std::vector<int16_t> heard, part;
  int64_t total = 0;
  for (int spin = 0; spin < 5000 && total < 12 * 768; ++spin) {
    total = device.takeSampleData(&part);
    heard.insert(heard.end(), part.begin(), part.end());
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  device.setSampleDataWanted(false);
  total = device.takeSampleData(&part);
  heard.insert(heard.end(), part.begin(), part.end());
  EXPECT_EQ(total, 12 * 768);
  // Every buffer is copied (silence needs its 2 s): the clip, then zeros.
  ASSERT_EQ(heard.size(), size_t(total));
  EXPECT_EQ(std::vector<int16_t>(heard.begin(), heard.begin() + 5760), clip->samples());
  EXPECT_EQ(std::vector<int16_t>(heard.begin() + 5760, heard.end()), std::vector<int16_t>(heard.size() - 5760, 0));
  at::resetMicrophoneInput();
}

// The packets of a capture of `wav` in `codec` over the queue input, the
// virtual clock run to `untilUs` in 10 ms steps, waiting for at least
// `packets` packets with sound.
std::vector<MicrophonePacket> captureFile(const std::string& wav, const std::string& codec, int64_t untilUs,
                                          size_t packets, int32_t framesPerPacket = 2) {
  namespace at = standin::audiotoolbox;
  standin::host::HostClock& clock = standin::host::hostClock();
  clock.reset(standin::host::ClockMode::Virtual);
  at::resetMicrophoneInput();
  at::AudioQueueTestControls::reset();
  std::string why;
  EXPECT_TRUE(at::setMicrophoneInputFile(wav, &why)) << why;
  MicrophoneDevice device(0, "iOSMicrophone", 50, false);
  EXPECT_TRUE(device.setCodec(codec));
  device.setFramesPerPacket(framesPerPacket);
  Collector c;
  device.addConsumer(&c);
  for (int spin = 0; spin < 2000 && at::AudioQueueTestControls::liveQueues() == 0; ++spin)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  for (int64_t t = 10000; t <= untilUs; t += 10000) {
    while (clock.busyCount() > 0) std::this_thread::yield();
    clock.advanceTo(t);
  }
  auto bytes = [&] {
    std::lock_guard<std::mutex> l(c.lock);
    size_t all = 0;
    for (const MicrophonePacket& p : c.packets) all += p.payload.size() > 1 ? 1 : 0;
    return all;
  };
  for (int spin = 0; spin < 5000 && bytes() < packets; ++spin)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  device.removeConsumer(&c);
  at::resetMicrophoneInput();
  std::lock_guard<std::mutex> l(c.lock);
  return c.packets;
}

// The peer: G.711 packets of a capture over the queue input against
// ffmpeg's own pcm_alaw and pcm_mulaw encoding of the same WAV file.
TEST(MicrophoneDeviceOverTheQueue, G711PacketsMatchFfmpegsEncoders) {
  if (std::system("ffmpeg -version > /dev/null 2>&1") != 0) GTEST_SKIP() << "ffmpeg missing";
  namespace at = standin::audiotoolbox;
  const std::string dir = std::filesystem::temp_directory_path() / ("tq_mic_g711_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string wav = dir + "/in.wav";
  ASSERT_EQ(std::system(("ffmpeg -loglevel error -y -f lavfi -i \"aevalsrc=0.6*sin(2*PI*440*t)+0.2*sin(2*PI*1700*t):"
                         "s=8000:d=0.5\" -c:a pcm_s16le " + wav).c_str()),
            0);
  for (const char* codec : {"pcma", "pcmu"}) {
    SCOPED_TRACE(codec);
    const std::string raw = dir + "/peer.raw";
    const std::string peerCodec = std::string(codec) == "pcma" ? "pcm_alaw -f alaw" : "pcm_mulaw -f mulaw";
    ASSERT_EQ(std::system(("ffmpeg -loglevel error -y -i " + wav + " -c:a " + peerCodec + " " + raw).c_str()), 0);
    std::ifstream in(raw, std::ios::binary);
    const std::vector<uint8_t> peer((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(peer.size(), 4000u);
    std::vector<uint8_t> ours;
    for (const MicrophonePacket& p : captureFile(wav, codec, 600000, 25)) {
      if (p.payload.empty()) continue;
      EXPECT_EQ(p.payload[0], std::string(codec) == "pcma" ? 0x72 : 0x82);
      ours.insert(ours.end(), p.payload.begin() + 1, p.payload.end());
    }
    ASSERT_GE(ours.size(), 4000u);
    // ffmpeg builds its encoder from a table whose decision levels sit
    // between reconstruction values on a 14-bit index; the standard's lie
    // on the segment boundaries, where our encoder puts them (16410 is
    // A-law code 0x70, reconstructed at 16896, whose interval starts at
    // 16384; ffmpeg gives 0x6F, whose interval ends there). So the streams
    // agree except at those boundaries, and there by one code.
    const bool alaw = std::string(codec) == "pcma";
    const int mask = alaw ? 0x55 : 0xFF;
    size_t differ = 0;
    for (size_t i = 0; i < peer.size(); ++i) {
      if (ours[i] == peer[i]) continue;
      ++differ;
      EXPECT_EQ(ours[i] & 0x80, peer[i] & 0x80) << i;
      EXPECT_EQ(std::abs(int((ours[i] ^ mask) & 0x7F) - int((peer[i] ^ mask) & 0x7F)), 1) << i;
    }
    EXPECT_LT(differ, peer.size() / 50);
    if (alaw) {
      EXPECT_EQ(alawEncode(16410), 0xF0 ^ 0x55);
      EXPECT_EQ(alawDecode(0xF0 ^ 0x55), 16896);
    }
  }
  at::resetMicrophoneInput();
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tq

namespace tq {
namespace {

void put24(std::vector<uint8_t>& v, uint32_t x) {
  v.push_back(uint8_t(x >> 16));
  v.push_back(uint8_t(x >> 8));
  v.push_back(uint8_t(x));
}
void put32(std::vector<uint8_t>& v, uint32_t x) {
  put24(v, x >> 8);
  v.push_back(uint8_t(x));
}

// Audio packets in ffmpeg's tag container (the KDV layout under ffmpeg's
// own marker: the container it reads Speex packets of this kind from): the
// 9-byte header, then one audio tag per packet.
std::vector<uint8_t> tagFileOf(const std::vector<MicrophonePacket>& packets) {
  std::vector<uint8_t> f{'F', 'L', 'V', 1, 4, 0, 0, 0, 9, 0, 0, 0, 0};
  for (const MicrophonePacket& p : packets) {
    if (p.payload.size() < 2) continue;
    f.push_back(8);
    put24(f, uint32_t(p.payload.size()));
    put24(f, uint32_t(p.timeMs) & 0xFFFFFF);
    f.push_back(uint8_t(uint32_t(p.timeMs) >> 24));
    put24(f, 0);
    f.insert(f.end(), p.payload.begin(), p.payload.end());
    put32(f, uint32_t(11 + p.payload.size()));
  }
  return f;
}

double snrDb(const std::vector<int16_t>& ref, const std::vector<int16_t>& test, size_t n) {
  double signal = 0, noise = 0;
  for (size_t i = 0; i < n; ++i) {
    signal += double(ref[i]) * ref[i];
    const double d = double(ref[i]) - test[i];
    noise += d * d;
  }
  return noise == 0 ? 200 : 10 * std::log10(signal / noise);
}

// The peer: Speex packets of a capture of a speech-like WAV, decoded by
// ffmpeg (over libspeex) and by ours, agree above 60 dB; ffmpeg's own
// decoder follows the same envelope.
TEST(MicrophoneDeviceOverTheQueue, SpeexPacketsDecodeAlikeInFfmpegAndOurDecoder) {
  if (std::system("ffmpeg -hide_banner -decoders 2>/dev/null | grep -q ' libspeex '") != 0)
    GTEST_SKIP() << "ffmpeg's speex decoder missing";
  const std::string dir = std::filesystem::temp_directory_path() / ("tq_mic_speex_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string wav = dir + "/in.wav";
  ASSERT_EQ(std::system(("ffmpeg -loglevel error -y -f lavfi -i \"aevalsrc=(0.5*sin(2*PI*140*t)+0.25*sin(2*PI*280*t+1)"
                         "+0.12*sin(2*PI*420*t+2)+0.06*sin(2*PI*1260*t))*(0.55+0.45*sin(2*PI*3*t)):s=16000:d=1\" "
                         "-c:a pcm_s16le " + wav).c_str()),
            0);
  const std::vector<MicrophonePacket> packets = captureFile(wav, "speex", 1100000, 51, 1);
  std::vector<MicrophonePacket> sound;
  for (const MicrophonePacket& p : packets) {
    // The file's 50 packets; after it, silence (until the timeout).
    if (p.payload.empty() || sound.size() == 50) continue;
    EXPECT_EQ(p.payload[0], 0xB2);
    sound.push_back(p);
  }
  // One 20 ms frame a packet (what ffmpeg assumes without a stream
  // header): 50 packets a second.
  ASSERT_EQ(sound.size(), 50u);
  // Ours.
  std::vector<int16_t> ours;
  {
    SpeexSoundDecoder decoder;
    for (const MicrophonePacket& p : sound) {
      SoundData d;
      d.format = 0xB2;
      d.data = p.payload.data() + 1;
      d.dataLength = int32_t(p.payload.size() - 1);
      d.dataComplete = true;
      decoder.open(&d, false, false);
      std::vector<int16_t> out(3528 + 1480);
      const int32_t n = decoder.decode(out.data(), 3528);
      EXPECT_EQ(n, 320);
      ours.insert(ours.end(), out.begin(), out.begin() + std::max(n, 0));
    }
  }
  // The peers: ffmpeg over libspeex, and ffmpeg's own decoder (another
  // implementation: it agrees in the sound's envelope, not its samples).
  const std::vector<uint8_t> tags = tagFileOf(sound);
  std::ofstream(dir + "/speex.tag", std::ios::binary)
      .write(reinterpret_cast<const char*>(tags.data()), std::streamsize(tags.size()));
  auto decodeBy = [&](const std::string& decoder) {
    const std::string out = dir + "/" + decoder + ".raw";
    EXPECT_EQ(std::system(("ffmpeg -loglevel error -y -c:a " + decoder + " -i " + dir + "/speex.tag -f s16le -ac 1 " +
                           out).c_str()),
              0);
    std::ifstream in(out, std::ios::binary);
    const std::vector<char> raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<int16_t> pcm(raw.size() / 2);
    std::memcpy(pcm.data(), raw.data(), pcm.size() * 2);
    return pcm;
  };
  const std::vector<int16_t> lib = decodeBy("libspeex");
  ASSERT_EQ(lib.size(), ours.size());
  EXPECT_GT(snrDb(lib, ours, ours.size()), 60);
  const std::vector<int16_t> own = decodeBy("speex");
  ASSERT_EQ(own.size(), ours.size());
  // Block levels (20 ms) of both follow each other and the input's 3 Hz
  // envelope.
  std::vector<double> a, b;
  for (size_t at = 0; at + 320 <= ours.size(); at += 320) {
    double x = 0, y = 0;
    for (size_t i = at; i < at + 320; ++i) x += std::abs(double(ours[i])), y += std::abs(double(own[i]));
    a.push_back(x / 320);
    b.push_back(y / 320);
  }
  double ma = 0, mb = 0;
  for (size_t i = 0; i < a.size(); ++i) ma += a[i] / double(a.size()), mb += b[i] / double(a.size());
  double sab = 0, saa = 0, sbb = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    sab += (a[i] - ma) * (b[i] - mb);
    saa += (a[i] - ma) * (a[i] - ma);
    sbb += (b[i] - mb) * (b[i] - mb);
  }
  EXPECT_GT(sab / std::sqrt(saa * sbb), 0.9);
  double level = 0;
  for (size_t i = 1600; i < ours.size(); ++i) level += std::abs(double(ours[i]));
  EXPECT_GT(level / double(ours.size() - 1600), 1500);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tq
