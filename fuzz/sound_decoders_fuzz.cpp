// Sound decoders on hostile bytes: every format word through the factory,
// measuring, decoding, skipping and loss concealment; MP3 data grows and
// moves to a fresh buffer between calls. Input: two bytes of format word,
// one byte choosing chunk sizes, then the sound's data.

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "fuzz_check.h"
#include "sound/codecs/sound_decoder.h"

namespace {

int32_t nextChunk(uint32_t& state, int32_t limit) {
  state = state * 1103515245u + 12345u;
  return int32_t((state >> 16) % uint32_t(limit)) + 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  using namespace tq;
  if (size < 3 || size > (1 << 20)) return 0;
  const uint32_t format = uint32_t(bytes[0] | (bytes[1] << 8)) & 0xFFFF;
  uint32_t state = bytes[2];
  const uint8_t* body = bytes + 3;
  const int32_t length = int32_t(size - 3);

  // Each decoder reads only a private copy of exactly the data's length, so
  // ASan sees any read past it.
  auto data = std::make_unique<uint8_t[]>(size_t(length) + 1);
  std::memcpy(data.get(), body, size_t(length));
  SoundData sound;
  sound.format = format;
  sound.data = data.get();
  sound.dataLength = length;
  sound.sampleCount = uint32_t(state) * 97;
  sound.seekSamples = int32_t(state & 0x3F) * 9;
  sound.dataComplete = true;
  measureSoundData(sound);

  std::unique_ptr<SoundDecoder> decoder = createSoundDecoder(format & 0xFFF0);
  if (!decoder) return 0;
  const bool mp3 = soundCodecId(format) == kCodecMp3;
  const int32_t bpf = soundBytesPerFrame(format);
  std::vector<uint8_t> out(size_t(4096) * 4 + 16);

  // MP3: the data arrives in chunks, each time in a new buffer.
  std::unique_ptr<uint8_t[]> moving;
  int32_t have = length;
  if (mp3) {
    sound.dataMayMove = true;
    sound.dataComplete = false;
    have = std::min(length, nextChunk(state, 600));
    moving = std::make_unique<uint8_t[]>(size_t(have));
    std::memcpy(moving.get(), body, size_t(have));
    sound.data = moving.get();
    sound.dataLength = have;
  }
  decoder->open(&sound, true, (state & 1) != 0);
  for (int round = 0; round < 64; ++round) {
    const int32_t frames = nextChunk(state, 2048);
    const int op = int(state >> 28) & 3;
    int32_t got;
    if (op == 0) {
      got = decoder->decode(nullptr, frames);
    } else if (op == 1) {
      got = decoder->decodeLost(out.data(), std::min(frames, 320));
      tq::fuzz::check(got <= 4096);
    } else {
      got = decoder->decode(out.data(), std::min(frames, 4096));
      tq::fuzz::check(got <= std::min(frames, 4096));
    }
    (void)bpf;
    if (mp3 && have < length) {
      int32_t grow = std::min(length - have, nextChunk(state, 900));
      auto fresh = std::make_unique<uint8_t[]>(size_t(have + grow));
      std::memcpy(fresh.get(), body, size_t(have + grow));
      std::memset(moving.get(), 0xEE, size_t(have));  // the old buffer is stale
      moving = std::move(fresh);
      have += grow;
      sound.data = moving.get();
      sound.dataLength = have;
      sound.dataComplete = have == length;
    }
    if (round == 40) decoder->open(&sound, true, false);
  }
  return 0;
}
