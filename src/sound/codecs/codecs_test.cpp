#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "sound/codecs/codecs_test_util.h"
#include "sound/codecs/g711.h"
#include "sound/codecs/sound_decoder.h"

namespace tq {
namespace {

using soundtest::asSamples;
using soundtest::readFixture;

TEST(SoundFormat, DerivedValuesAndKnownCodecs) {
  struct Case {
    uint32_t word;
    int32_t rate, shift, bytesPerFrame;
    uint8_t silence;
  } cases[] = {
      {soundFormatWord(0, 0, false, false), 5512, 3, 1, 0x80},
      {soundFormatWord(0, 1, true, false), 11025, 2, 2, 0},
      {soundFormatWord(3, 2, false, true), 22050, 1, 2, 0x80},
      {soundFormatWord(1, 3, true, true), 44100, 0, 4, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(soundRateHz(c.word), c.rate);
    EXPECT_EQ(soundRateShift(c.word), c.shift);
    EXPECT_EQ(soundBytesPerFrame(c.word), c.bytesPerFrame);
    EXPECT_EQ(soundSilenceByte(c.word), c.silence);
  }
  for (uint32_t id = 0; id < 20; ++id)
    EXPECT_EQ(isKnownSoundCodec(id << 4), id <= 8 || id == 10 || id == 11) << id;
}

TEST(SoundDecoderFactory, MakesTheFamilyOfEachCodec) {
  EXPECT_EQ(createSoundDecoder(0x90), nullptr);
  EXPECT_EQ(createSoundDecoder(0xA0), nullptr);
  EXPECT_EQ(createSoundDecoder(0x25), nullptr);
  EXPECT_EQ(createSoundDecoder(0x100), nullptr);  // no script-sound factory installed
  EXPECT_NE(dynamic_cast<PcmSoundDecoder*>(createSoundDecoder(0x30).get()), nullptr);
  for (uint32_t id : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 11u}) EXPECT_NE(createSoundDecoder(id << 4), nullptr) << id;

  SoundDecoderCache cache;
  cache.init(nullptr);
  SoundDecoder* pcm = cache.lookup(0x00, true);
  EXPECT_EQ(cache.lookup(0x30, false), pcm);  // ids 0 and 3 share a slot
  EXPECT_EQ(cache.lookup(0x50, false), nullptr);
  EXPECT_NE(cache.lookup(0x50, true), nullptr);
  EXPECT_EQ(cache.lookup(0x60, false), cache.lookup(0x40, false));
  EXPECT_EQ(cache.lookup(0xA0, true), nullptr);
  EXPECT_EQ(cache.lookup(0x01, true), nullptr);
  cache.destroy();
  EXPECT_EQ(cache.lookup(0x00, false), nullptr);
}

TEST(PcmSoundDecoder, UnlimitedSoundCopiesWhatTheDataHoldsAndSilencesTheRest) {
  uint8_t bytes[6] = {1, 2, 3, 4, 5, 6};
  SoundData sound;
  sound.format = soundFormatWord(0, 3, false, false);  // 8-bit mono
  sound.data = bytes;
  sound.dataLength = 6;
  PcmSoundDecoder decoder;
  decoder.open(&sound, true, false);
  uint8_t out[10];
  std::memset(out, 0x55, sizeof out);
  EXPECT_EQ(decoder.decode(out, 4), 4);
  EXPECT_EQ(out[3], 4);
  EXPECT_EQ(decoder.decode(out, 5), 5);
  EXPECT_EQ(out[0], 5);
  EXPECT_EQ(out[1], 6);
  EXPECT_EQ(out[2], 0x80);  // past the data: 8-bit silence, not stale bytes
  EXPECT_EQ(out[4], 0x80);
  // With a declared count the decoder stops there.
  sound.sampleCount = 3;
  decoder.open(&sound, true, false);
  EXPECT_EQ(decoder.decode(nullptr, 2), 2);
  EXPECT_EQ(decoder.decode(out, 5), 1);
  EXPECT_EQ(out[0], 3);
}

// Writes bits most significant first, as the ADPCM reader takes them.
struct BitWriter {
  std::vector<uint8_t> bytes;
  int used = 8;
  void put(uint32_t value, int n) {
    for (int i = n - 1; i >= 0; --i) {
      if (used == 8) bytes.push_back(0), used = 0;
      if ((value >> i) & 1) bytes.back() |= uint8_t(0x80 >> used);
      ++used;
    }
  }
};

TEST(AdpcmSoundDecoder, MatchesFfmpegDecodingOfItsEncoderOutput) {
  for (const char* name : {"adpcm_mono", "adpcm_stereo"}) {
    SCOPED_TRACE(name);
    const bool stereo = std::string(name) == "adpcm_stereo";
    std::vector<uint8_t> packets = readFixture(std::string(name) + ".packets");
    std::vector<int16_t> expected = asSamples(readFixture(std::string(name) + ".pcm"));
    ASSERT_FALSE(packets.empty());
    size_t count = 0;
    for (size_t p = 0; p < packets.size(); p += 4 + (packets[p] | packets[p + 1] << 8)) ++count;
    const int32_t channels = stereo ? 2 : 1;
    const int32_t frames = int32_t(expected.size() / count / channels);
    size_t at = 0;
    for (size_t p = 0; p < packets.size();) {
      int32_t length = packets[p] | packets[p + 1] << 8;
      SoundData sound;
      sound.format = soundFormatWord(kCodecAdpcm, stereo ? 3 : 2, true, stereo);
      sound.data = packets.data() + p + 4;
      sound.dataLength = length;
      AdpcmSoundDecoder decoder;
      decoder.open(&sound, true, false);
      std::vector<int16_t> out(size_t(frames * channels));
      ASSERT_EQ(decoder.decode(out.data(), frames), frames);
      for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], expected[at + i]) << "packet at " << p << " sample " << i;
      at += out.size();
      p += 4 + size_t(length);
    }
  }
}

TEST(AdpcmSoundDecoder, CodeSizesHeadersClampingAndSkipping) {
  // 5-bit codes (first two bits 3); header: sample 32000, index 63; then
  // codes that keep adding the largest step: the sample clamps at 32767.
  BitWriter w;
  w.put(3, 2);
  w.put(32000, 16);
  w.put(63, 6);
  for (int i = 0; i < 4095; ++i) w.put(0xF, 5);
  w.put(uint32_t(-32768) & 0xFFFF, 16);  // second packet's header
  w.put(0, 6);
  w.put(0x1F, 5);  // negative code at index 0: -(7+3+1+0+0)... below -32768 clamps
  SoundData sound;
  sound.format = soundFormatWord(kCodecAdpcm, 3, true, false);
  sound.data = w.bytes.data();
  sound.dataLength = int32_t(w.bytes.size());
  AdpcmSoundDecoder decoder;
  decoder.open(&sound, true, false);
  std::vector<int16_t> out(4098);
  ASSERT_EQ(decoder.decode(out.data(), 4098), 4098);
  EXPECT_EQ(out[0], 32000);
  EXPECT_EQ(out[1], 32767);
  EXPECT_EQ(out[4095], 32767);
  EXPECT_EQ(out[4096], -32768);  // frame 4097 is a header again
  EXPECT_EQ(out[4097], -32768);

  // Skipping from a fresh open lands where decoding and dropping does.
  SoundData noise = sound;
  std::vector<uint8_t> bytes(20000);
  uint32_t seed = 7;
  for (auto& b : bytes) b = uint8_t((seed = seed * 1103515245u + 12345u) >> 24);
  bytes[0] = 0x80;  // 4-bit codes
  noise.data = bytes.data();
  noise.dataLength = int32_t(bytes.size());
  AdpcmSoundDecoder a, b;
  a.open(&noise, true, false);
  b.open(&noise, true, false);
  EXPECT_EQ(a.decode(nullptr, 10000), 10000);
  std::vector<int16_t> dropped(10000), x(500), y(500);
  b.decode(dropped.data(), 10000);
  a.decode(x.data(), 500);
  b.decode(y.data(), 500);
  EXPECT_EQ(x, y);

  // An 8-bit word decodes nothing.
  sound.format = soundFormatWord(kCodecAdpcm, 3, false, false);
  decoder.open(&sound, true, false);
  EXPECT_EQ(decoder.decode(out.data(), 10), 0);
}

TEST(MeasureSoundData, FramesByCodec) {
  std::vector<uint8_t> bytes(1000, 0);
  struct Case {
    uint32_t format;
    uint32_t declared;
    uint32_t expectedCount;
    double measured;
  } cases[] = {
      {soundFormatWord(kCodecPcm, 3, true, true), 300, 250, 250},
      {soundFormatWord(kCodecPcm, 3, true, true), 200, 200, 250},
      {soundFormatWord(kCodecAlaw, 0, true, false), 5000, 5000, 0},
      {soundFormatWord(kCodecNellymoser, 1, true, false), 9999, 4000, 4000},
      {soundFormatWord(kCodecAdpcm, 1, true, true), 9999, 2000, 2000},  // first byte 0: 2-bit codes
  };
  for (const Case& c : cases) {
    SoundData sound;
    sound.format = c.format;
    sound.data = bytes.data();
    sound.dataLength = 1000;
    sound.sampleCount = c.declared;
    measureSoundData(sound);
    EXPECT_EQ(sound.sampleCount, c.expectedCount) << std::hex << c.format;
    EXPECT_EQ(sound.measuredFrames, c.measured);
  }
}

TEST(G711, EdgeValuesAndFfmpegTables) {
  EXPECT_EQ(alawEncode(0), 0xD5);
  EXPECT_EQ(alawEncode(-1), 0x55);
  EXPECT_EQ(alawDecode(0xD5), 8);
  EXPECT_EQ(alawDecode(0x55), -8);
  EXPECT_EQ(ulawEncode(0), 0xFF);
  EXPECT_EQ(ulawDecode(0xFF), 0);
  EXPECT_EQ(ulawDecode(0x7F), 0);
  EXPECT_EQ(ulawEncode(32767), 0x80);
  EXPECT_EQ(ulawEncode(-32768), 0x00);

  std::vector<int16_t> alawDecoded = asSamples(readFixture("g711_alaw_decoded.pcm"));
  std::vector<int16_t> ulawDecoded = asSamples(readFixture("g711_mulaw_decoded.pcm"));
  ASSERT_EQ(alawDecoded.size(), 256u);
  ASSERT_EQ(ulawDecoded.size(), 256u);
  for (int code = 0; code < 256; ++code) {
    EXPECT_EQ(alawDecode(uint8_t(code)), alawDecoded[size_t(code)]) << code;
    EXPECT_EQ(ulawDecode(uint8_t(code)), ulawDecoded[size_t(code)]) << code;
  }
  // Encoding truncates to the segment step (the classic reference form),
  // so every decoded level encodes back to its own code (mu-law has two
  // zeros, 0x7F and 0xFF, which both encode as 0xFF).
  for (int code = 0; code < 256; ++code) {
    EXPECT_EQ(alawEncode(alawDecode(uint8_t(code))), code) << code;
    EXPECT_EQ(ulawEncode(ulawDecode(uint8_t(code))), code == 0x7F ? 0xFF : code) << code;
  }
  EXPECT_EQ(alawEncode(-32768), 0x2A);
  EXPECT_EQ(alawEncode(32767), 0xAA);
}

TEST(G711SoundDecoder, DelaysThroughTheConcealerAndBridgesLosses) {
  // Packets of 160 mu-law bytes of a 200 Hz tone.
  std::vector<uint8_t> packet(160);
  SoundData sound;
  sound.format = soundFormatWord(kCodecUlaw, 0, true, false);
  G711SoundDecoder decoder;
  std::vector<int16_t> out(160);
  int16_t phase = 0;
  auto nextPacket = [&] {
    for (auto& b : packet) b = ulawEncode(int16_t(8000 * std::sin(2 * 3.14159265 * 200 * (phase++) / 8000.0)));
    sound.data = packet.data();
    sound.dataLength = 160;
    decoder.open(&sound, true, false);
  };
  nextPacket();
  ASSERT_EQ(decoder.decode(out.data(), 160), 160);
  for (int i = 0; i < 30; ++i) EXPECT_EQ(out[size_t(i)], 0) << i;  // 30 leading zeros
  EXPECT_EQ(out[30], ulawDecode(packet[0]));
  for (int k = 0; k < 10; ++k) {
    nextPacket();
    ASSERT_EQ(decoder.decode(out.data(), 160), 160);
  }
  // Lost packets: the decoder has nothing, so each call conceals a frame.
  sound.dataLength = 0;
  decoder.open(&sound, true, false);
  for (int lost = 1; lost <= 8; ++lost) {
    ASSERT_EQ(decoder.decodeLost(out.data(), 160), 160);
    int peak = 0;
    for (int16_t s : out) peak = std::max(peak, std::abs(int(s)));
    if (lost == 1) {
      EXPECT_GT(peak, 3000);
    }
    // Past five repeated frames the concealer is silent; the first 30
    // samples of the next call are still the delayed, attenuated tail.
    if (lost == 7) {
      for (int i = 30; i < 160; ++i) EXPECT_EQ(out[size_t(i)], 0) << i;
    }
    if (lost > 7) {
      EXPECT_EQ(peak, 0) << lost;
    }
  }
}

// Feeds bytes as packets of packetSize (the last partial one dropped) and
// asks for `request` frames at a time until each packet is drained.
std::vector<int16_t> decodeG711Packets(const std::vector<uint8_t>& bytes, size_t packetSize, int32_t request) {
  SoundData sound;
  sound.format = soundFormatWord(kCodecAlaw, 0, true, false);
  G711SoundDecoder decoder;
  std::vector<int16_t> out;
  std::vector<int16_t> block(static_cast<size_t>(request));
  for (size_t at = 0; at + packetSize <= bytes.size(); at += packetSize) {
    sound.data = bytes.data() + at;
    sound.dataLength = int32_t(packetSize);
    decoder.open(&sound, true, false);
    for (int32_t n; (n = decoder.decode(block.data(), request)) > 0;)
      out.insert(out.end(), block.begin(), block.begin() + n);
  }
  return out;
}

// Packets of any length decode whole, 30 samples late through the
// concealer's delay line, whatever the size of the requests; real encoders
// write 2,048-byte A-law packets.
TEST(G711SoundDecoder, PacketsOfAnyLengthDecodeWhole) {
  std::vector<uint8_t> alaw = readFixture("g711_speech.alaw");
  ASSERT_EQ(alaw.size(), 8192u);
  struct Case {
    size_t packet;
    int32_t request;
  } cases[] = {{160, 160}, {990, 990}, {991, 991}, {1280, 1280}, {1280, 4096},
               {2048, 2048}, {2048, 512}, {4096, 4096}, {8192, 8192}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.packet << " bytes, requests of " << c.request);
    std::vector<int16_t> out = decodeG711Packets(alaw, c.packet, c.request);
    const size_t total = alaw.size() / c.packet * c.packet;
    ASSERT_EQ(out.size(), total);
    size_t wrong = 0;
    for (size_t i = 0; i < total; ++i) wrong += out[i] != (i < 30 ? 0 : alawDecode(alaw[i - 30]));
    EXPECT_EQ(wrong, 0u);
  }
}

// Packets whose lengths change (as an encoder's last, shorter packet) go
// through the same delay line: nothing is lost or repeated at a change.
TEST(G711SoundDecoder, PacketsOfChangingLengthsKeepTheDelayLine) {
  std::vector<uint8_t> alaw = readFixture("g711_speech.alaw");
  ASSERT_EQ(alaw.size(), 8192u);
  SoundData sound;
  sound.format = soundFormatWord(kCodecAlaw, 0, true, false);
  G711SoundDecoder decoder;
  std::vector<int16_t> out;
  std::vector<int16_t> block(4096);
  size_t at = 0;
  for (size_t packet : {160, 160, 1024, 1024, 832, 2048, 100, 2844}) {
    sound.data = alaw.data() + at;
    sound.dataLength = int32_t(packet);
    decoder.open(&sound, false, false);
    const int32_t n = decoder.decode(block.data(), int32_t(packet));
    ASSERT_EQ(n, int32_t(packet));
    out.insert(out.end(), block.begin(), block.begin() + n);
    at += packet;
  }
  ASSERT_EQ(at, alaw.size());
  size_t wrong = 0;
  for (size_t i = 0; i < out.size(); ++i) wrong += out[i] != (i < 30 ? 0 : alawDecode(alaw[i - 30]));
  EXPECT_EQ(wrong, 0u);
}

// ffmpeg's A-law of a speech-like source: 2,048-byte packets decode at the
// signal-to-noise ratio of the same bytes in 160-byte packets. A loss after
// a long packet is not concealed (the history holds 990 samples), and the
// next packet plays on.
TEST(G711SoundDecoder, LongPacketsPlayAtTheSnrOfShortOnes) {
  std::vector<uint8_t> alaw = readFixture("g711_speech.alaw");
  std::vector<int16_t> source = asSamples(readFixture("g711_speech_source.pcm"));
  ASSERT_EQ(source.size(), alaw.size());
  auto snr = [&](const std::vector<int16_t>& out, size_t count) {
    double signal = 0, noise = 0;
    for (size_t i = 30; i < count; ++i) {
      const double s = source[i - 30], d = out[i] - s;
      signal += s * s;
      noise += d * d;
    }
    return 10 * std::log10(signal / std::max(noise, 1.0));
  };
  std::vector<int16_t> shortForm = decodeG711Packets(alaw, 160, 160);
  std::vector<int16_t> longForm = decodeG711Packets(alaw, 2048, 2048);
  const size_t common = std::min(shortForm.size(), longForm.size());
  ASSERT_GT(common, 8000u);
  const double shortSnr = snr(shortForm, common), longSnr = snr(longForm, common);
  EXPECT_GT(shortSnr, 30.0);
  EXPECT_NEAR(longSnr, shortSnr, 0.01);

  SoundData sound;
  sound.format = soundFormatWord(kCodecAlaw, 0, true, false);
  G711SoundDecoder decoder;
  std::vector<int16_t> out(2048);
  sound.data = alaw.data();
  sound.dataLength = 2048;
  decoder.open(&sound, true, false);
  ASSERT_EQ(decoder.decode(out.data(), 2048), 2048);
  sound.dataLength = 0;
  decoder.open(&sound, true, false);
  EXPECT_EQ(decoder.decodeLost(out.data(), 2048), 0);
  sound.data = alaw.data() + 2048;
  sound.dataLength = 2048;
  decoder.open(&sound, true, false);
  ASSERT_EQ(decoder.decode(out.data(), 2048), 2048);
  EXPECT_EQ(out[30], alawDecode(alaw[2048]));
}

}  // namespace
}  // namespace tq
