#include <gtest/gtest.h>
#include <speex/speex.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

#include "sound/codecs/codecs_test_util.h"
#include "sound/codecs/nellymoser.h"
#include "sound/codecs/sound_decoder.h"

namespace tq {
namespace {

using soundtest::asSamples;
using soundtest::readFixture;

std::vector<int16_t> tone(int rate, int count, double hz, double level) {
  std::vector<int16_t> out(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) out[size_t(i)] = int16_t(level * std::sin(2 * 3.14159265358979 * hz * i / rate));
  return out;
}

TEST(SpeexSoundDecoder, WidebandFramesEqualLibspeex) {
  // Packets of one, two and three frames from libspeex's own encoder.
  void* encoder = speex_encoder_init(&speex_wb_mode);
  SpeexBits bits;
  speex_bits_init(&bits);
  std::vector<int16_t> input = tone(16000, 320 * 12, 440, 6000);
  std::vector<std::vector<char>> packets;
  size_t frame = 0;
  for (int frames : {1, 2, 3, 1, 2, 3}) {
    speex_bits_reset(&bits);
    for (int f = 0; f < frames; ++f, ++frame) speex_encode_int(encoder, input.data() + frame * 320, &bits);
    std::vector<char> packet(size_t(speex_bits_nbytes(&bits)));
    speex_bits_write(&bits, packet.data(), int(packet.size()));
    packets.push_back(packet);
  }
  speex_encoder_destroy(encoder);

  void* reference = speex_decoder_init(&speex_wb_mode);
  int enhance = 1;
  speex_decoder_ctl(reference, SPEEX_SET_ENH, &enhance);
  SpeexSoundDecoder decoder;
  SoundData sound;
  sound.format = soundFormatWord(kCodecSpeex, 0, true, false);
  for (size_t p = 0; p < packets.size(); ++p) {
    sound.data = reinterpret_cast<const uint8_t*>(packets[p].data());
    sound.dataLength = int32_t(packets[p].size());
    decoder.open(&sound, true, false);
    std::vector<int16_t> got(320 * 4);
    int32_t n = decoder.decode(got.data(), int32_t(got.size()));
    speex_bits_read_from(&bits, packets[p].data(), int(packets[p].size()));
    std::vector<int16_t> expected;
    int16_t out[320];
    while (speex_bits_remaining(&bits) >= 20 && speex_decode_int(reference, &bits, out) == 0)
      expected.insert(expected.end(), out, out + 320);
    ASSERT_EQ(n, int32_t(expected.size())) << p;
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), got.begin())) << p;
  }
  // A lost packet: the library's concealment, one frame.
  std::vector<int16_t> lost(320);
  int16_t expectedLost[320];
  speex_decode_int(reference, nullptr, expectedLost);
  EXPECT_EQ(decoder.decodeLost(lost.data(), 500), 320);
  EXPECT_EQ(std::memcmp(lost.data(), expectedLost, sizeof expectedLost), 0);
  // A packet with fewer than 20 bits left yields nothing more.
  uint8_t tiny[2] = {0, 0};
  sound.data = tiny;
  sound.dataLength = 2;
  EXPECT_EQ(decoder.decode(lost.data(), 320), 0);
  speex_bits_destroy(&bits);
  speex_decoder_destroy(reference);
}

TEST(Nellymoser, NoiseHashWrapsIn32Bits) {
  // Values of the hash with 32-bit wrapping products (computed apart from
  // this code); with signed overflow these are undefined.
  const struct {
    int32_t t, h;
  } table[] = {{0, 1235843709},          {1, -288242957},          {2, -2030338808},
               {1000, -2031907485},      {123456, 779945148},      {0x7FFFFFFF, -1550080524},
               {-1, -524010894},         {-123456, 1102220124}};
  for (const auto& row : table) EXPECT_EQ(NellymoserCodec::noiseHash(row.t), row.h) << row.t;
}

TEST(Nellymoser, EntryPointsCheckTheirArguments) {
  NellymoserContext* encoder = nullptr;
  NellymoserContext* decoder = nullptr;
  ASSERT_EQ(NellymoserCodec::createEncoder(&encoder), 0);
  ASSERT_EQ(NellymoserCodec::createDecoder(&decoder), 0);
  int16_t samples[256] = {};
  uint8_t ring[64] = {};
  NellymoserIo io;
  io.samples = samples;
  io.data = ring;
  io.ringSize = 64;
  io.readBit = 8;
  EXPECT_EQ(NellymoserCodec::decode(decoder, &io), kNellyBadReadBit);
  io.readBit = 0;
  EXPECT_EQ(NellymoserCodec::encode(decoder, &io), kNellyNotEncoder);
  EXPECT_EQ(NellymoserCodec::decode(encoder, &io), kNellyNotDecoder);
  EXPECT_EQ(NellymoserCodec::decode(nullptr, &io), kNellyNotContext);
  EXPECT_EQ(NellymoserCodec::decode(decoder, nullptr), kNellyNullArgument);
  io.samples = nullptr;
  EXPECT_EQ(NellymoserCodec::decode(decoder, &io), kNellyNoSamples);
  io.samples = samples;
  io.data = nullptr;
  EXPECT_EQ(NellymoserCodec::decode(decoder, &io), kNellyNoData);
  io.data = ring;
  io.readPosition = 64;
  EXPECT_EQ(NellymoserCodec::decode(decoder, &io), kNellyBadReadPosition);
  io.readPosition = 0;
  io.writePosition = 64;
  EXPECT_EQ(NellymoserCodec::encode(encoder, &io), kNellyBadWritePosition);
  io.writePosition = 0;
  io.writeBit = 9;
  EXPECT_EQ(NellymoserCodec::encode(encoder, &io), kNellyBadWriteBit);
  EXPECT_EQ(NellymoserCodec::destroyDecoder(&encoder), kNellyNotEncoder);
  EXPECT_EQ(NellymoserCodec::destroyEncoder(&encoder), 0);
  EXPECT_EQ(encoder, nullptr);
  EXPECT_EQ(NellymoserCodec::destroyDecoder(&decoder), 0);
  EXPECT_EQ(NellymoserCodec::destroyDecoder(&decoder), kNellyNullArgument);
}

int32_t fixedClock() { return 1000; }

// Clocks that step through readings whose noise hashes have random signs,
// each from its own start: two decoders on them fill the bins without bits
// with independent signs, as two unrelated decoders do.
uint32_t gSteppingReading = 0;
int32_t steppingClock() {
  gSteppingReading = gSteppingReading * 1664525u + 1013904223u;
  return int32_t(gSteppingReading >> 1);
}

std::vector<int16_t> decodeBlocks(const std::vector<uint8_t>& blocks, NellymoserClock clock = fixedClock) {
  NellymoserContext* decoder = nullptr;
  NellymoserCodec::createDecoder(&decoder);
  NellymoserCodec::setClock(decoder, clock);
  std::vector<int16_t> out(blocks.size() * 4);
  for (size_t b = 0; b + 64 <= blocks.size(); b += 64) {
    NellymoserIo io;
    io.samples = out.data() + b * 4;
    io.data = const_cast<uint8_t*>(blocks.data() + b);
    io.ringSize = 64;
    EXPECT_EQ(NellymoserCodec::decode(decoder, &io), 0);
    EXPECT_EQ(io.sampleCount, 256);
  }
  NellymoserCodec::destroyDecoder(&decoder);
  return out;
}

std::vector<uint8_t> encodeSamples(const std::vector<int16_t>& samples) {
  NellymoserContext* encoder = nullptr;
  NellymoserCodec::createEncoder(&encoder);
  std::vector<uint8_t> blocks(samples.size() / 256 * 64);
  std::vector<int16_t> block(256);
  for (size_t b = 0; b < samples.size() / 256; ++b) {
    std::copy(samples.begin() + long(b * 256), samples.begin() + long(b * 256 + 256), block.begin());
    NellymoserIo io;
    io.samples = block.data();
    io.data = blocks.data() + b * 64;
    io.ringSize = 64;
    EXPECT_EQ(NellymoserCodec::encode(encoder, &io), 0);
  }
  NellymoserCodec::destroyEncoder(&encoder);
  return blocks;
}

double snrDb(const std::vector<int16_t>& a, const std::vector<int16_t>& b) {
  double signal = 0, noise = 0;
  for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
    signal += double(a[i]) * a[i];
    noise += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
  }
  return noise == 0 ? 200 : 10 * std::log10(signal / noise);
}

TEST(Nellymoser, ZeroBlockDecodesNearSilentAndWidthsNeverExceedTheHalf) {
  std::vector<uint8_t> zero(64, 0);
  std::vector<int16_t> out = decodeBlocks(zero);
  for (int16_t s : out) EXPECT_LE(std::abs(s), 2);
  // Widths for a spread of energies sum to at most 198.
  std::srand(5);
  for (int trial = 0; trial < 200; ++trial) {
    int32_t energies[124];
    int32_t e = 3134 + std::rand() % 28000;
    for (int i = 0; i < 124; ++i) energies[i] = (i % 3 == 0) ? (e += std::rand() % 6000 - 3000) : e;
    int8_t widths[124];
    int32_t sum = NellymoserCodec::allocateBits(energies, widths);
    int32_t check = 0;
    for (int8_t w : widths) {
      EXPECT_GE(w, 0);
      EXPECT_LE(w, 6);
      check += w;
    }
    EXPECT_EQ(sum, check);
    EXPECT_LE(sum, 198);
  }
}

TEST(Nellymoser, OverflowingEnergyCodesDecodeWithoutUndefinedValues) {
  // Maximal energy steps overflow the single-precision gains; the samples
  // clamp or fall silent, and the next block decodes normally again.
  std::vector<uint8_t> blocks(64 * 2, 0xFF);
  std::fill(blocks.begin() + 64, blocks.end(), 0);
  std::vector<int16_t> out = decodeBlocks(blocks);
  for (size_t i = 128 + 256; i < out.size(); ++i) EXPECT_LE(std::abs(out[i]), 2) << i;
}

TEST(Nellymoser, RingReadsWrapAndToneComesBack128SamplesLate) {
  // A low tone (its energy in the first bands, which the energy coding
  // reaches in one step) comes back at its level exactly 128 samples late.
  std::vector<int16_t> input = tone(16000, 256 * 8, 110, 8000);
  std::vector<uint8_t> blocks = encodeSamples(input);
  std::vector<int16_t> output = decodeBlocks(blocks);
  auto snrAtLag = [&](size_t lag) {
    double signal = 0, error = 0;
    for (size_t i = 512; i < input.size(); ++i) {
      signal += double(input[i - lag]) * input[i - lag];
      error += (double(output[i]) - input[i - lag]) * (double(output[i]) - input[i - lag]);
    }
    return 10 * std::log10(signal / error);
  };
  EXPECT_GT(snrAtLag(128), 28.0);
  EXPECT_LT(snrAtLag(127), snrAtLag(128));
  EXPECT_LT(snrAtLag(129), snrAtLag(128));
  EXPECT_LT(snrAtLag(0), 10.0);

  // Block 3 placed across the end of a 64-byte ring decodes the same.
  uint8_t ring[64];
  std::memcpy(ring + 32, blocks.data() + 3 * 64, 32);
  std::memcpy(ring, blocks.data() + 3 * 64 + 32, 32);
  NellymoserContext* a = nullptr;
  NellymoserContext* b = nullptr;
  NellymoserCodec::createDecoder(&a);
  NellymoserCodec::createDecoder(&b);
  NellymoserCodec::setClock(a, fixedClock);
  NellymoserCodec::setClock(b, fixedClock);
  int16_t x[256], y[256];
  NellymoserIo io;
  io.samples = x;
  io.data = blocks.data() + 3 * 64;
  io.ringSize = 64;
  NellymoserCodec::decode(a, &io);
  io.samples = y;
  io.data = ring;
  io.readPosition = 32;
  NellymoserCodec::decode(b, &io);
  EXPECT_EQ(io.readPosition, 32);
  EXPECT_EQ(std::memcmp(x, y, sizeof x), 0);
  NellymoserCodec::destroyDecoder(&a);
  NellymoserCodec::destroyDecoder(&b);
}

TEST(Nellymoser, InteroperatesWithFfmpeg) {
  // ffmpeg's encoder blocks, decoded by ffmpeg and by us. Bins coded with no
  // bits are filled with noise of random sign in both decoders, so the
  // comparison has a floor that depends on the signal.
  std::vector<uint8_t> blocks = readFixture("nelly_ffmpeg.blocks");
  std::vector<int16_t> theirs = asSamples(readFixture("nelly_ffmpeg_decoded.pcm"));
  ASSERT_FALSE(blocks.empty());
  std::vector<int16_t> ours = decodeBlocks(blocks);
  ASSERT_EQ(ours.size(), theirs.size());
  double snr = snrDb(theirs, ours);
  RecordProperty("ffmpeg_blocks_snr_db", std::to_string(snr));
  EXPECT_GT(snr, 45.0);

  // Our encoder's blocks: stable, and ffmpeg decodes them as we do.
  std::vector<int16_t> source = asSamples(readFixture("nelly_source.pcm"));
  source.resize(source.size() / 256 * 256);
  std::vector<uint8_t> mine = encodeSamples(source);
  if (const char* path = std::getenv("TQ_WRITE_NELLY_BLOCKS")) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(mine.data()), long(mine.size()));
  }
  std::vector<uint8_t> committed = readFixture("nelly_ours.blocks");
  std::vector<int16_t> theirsOfMine = asSamples(readFixture("nelly_ours_ffmpeg_decoded.pcm"));
  ASSERT_EQ(committed, mine);
  std::vector<int16_t> oursOfMine = decodeBlocks(mine);
  double snrMine = snrDb(theirsOfMine, oursOfMine);
  RecordProperty("our_blocks_snr_db", std::to_string(snrMine));
  EXPECT_GT(snrMine, 45.0);
  std::printf("nellymoser snr: ffmpeg blocks %.1f dB, our blocks %.1f dB\n", snr, snrMine);
}

TEST(Nellymoser, DisagreementWithFfmpegIsTheNoiseFillsSigns) {
  // Two of our own decoders whose noise fills draw independent signs differ
  // from each other by as much as ours differs from ffmpeg's: the coded bins
  // agree, and the floor between two decoders is set by the signs of the
  // bins without bits, which the codec leaves to each decoder's generator.
  std::vector<uint8_t> blocks = readFixture("nelly_ffmpeg.blocks");
  std::vector<int16_t> theirs = asSamples(readFixture("nelly_ffmpeg_decoded.pcm"));
  ASSERT_FALSE(blocks.empty());
  gSteppingReading = 1;
  std::vector<int16_t> first = decodeBlocks(blocks, steppingClock);
  gSteppingReading = 0x9E3779B9u;
  std::vector<int16_t> second = decodeBlocks(blocks, steppingClock);
  double ourPair = snrDb(first, second);
  double againstFfmpeg = snrDb(theirs, first);
  std::printf("nellymoser snr: two noise draws of ours %.1f dB, ours against ffmpeg %.1f dB\n", ourPair,
              againstFfmpeg);
  EXPECT_LT(ourPair, 55.0);
  EXPECT_NEAR(ourPair, againstFfmpeg, 3.0);
}

TEST(NellymoserSoundDecoder, SkipsWholeBlocksAsBytes) {
  std::vector<int16_t> input = tone(16000, 256 * 6, 300, 5000);
  std::vector<uint8_t> blocks = encodeSamples(input);
  SoundData sound;
  sound.format = soundFormatWord(kCodecNellymoser16k, 0, true, false);
  sound.data = blocks.data();
  sound.dataLength = int32_t(blocks.size());
  NellymoserSoundDecoder skipping;
  skipping.open(&sound, true, false);
  EXPECT_EQ(skipping.decode(nullptr, 1000), 1000);
  int16_t after[24];
  EXPECT_EQ(skipping.decode(after, 24), 24);  // the rest of block 3
  // Whatever precedes, block 3 is the only one decoded so far, and a
  // decoder that decoded only block 3 gives the same samples.
  std::vector<uint8_t> only(blocks.begin() + 3 * 64, blocks.begin() + 4 * 64);
  NellymoserContext* d = nullptr;
  NellymoserCodec::createDecoder(&d);
  int16_t expected[256];
  NellymoserIo io;
  io.samples = expected;
  io.data = only.data();
  io.ringSize = 64;
  NellymoserCodec::decode(d, &io);
  NellymoserCodec::destroyDecoder(&d);
  for (int i = 0; i < 24; ++i) EXPECT_NEAR(after[i], expected[1000 - 768 + i], 1) << i;
  // Past the data the whole call gives 0 (what it copied before stays).
  std::vector<int16_t> more(256 * 4);
  EXPECT_EQ(skipping.decode(more.data(), 24 + 256 * 2 + 1), 0);
}

}  // namespace
}  // namespace tq
