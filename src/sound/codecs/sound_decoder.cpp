// The decoder base, its factory and cache, PCM, ADPCM and measuring.

#include "sound/codecs/sound_decoder.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "sound/codecs/g711.h"
#include "sound/codecs/mp3.h"
#include "sound/codecs/nellymoser.h"

namespace tq {

// Turns a codec field into a decoder, keeps one decoder per codec family for a stream, decodes PCM
// and ADPCM, and counts the frames a sound's bytes hold. Opening stores the data pointer before it
// calls the virtual reset, because the ADPCM reset takes its read range from that pointer. PCM and
// ADPCM then continue from where the previous decode call stopped, whether it copied frames or
// skipped them. The factory, the cache and the measuring each switch on the codec id separately,
// so a new id has to be added to each of them that should know it.
void SoundDecoder::open(SoundData* sound, bool restart, bool scanAll) {
  sound_ = sound;
  data_ = sound ? sound->data : nullptr;
  reset(sound, restart);
}

namespace {
std::atomic<ScriptSoundDecoderFactory> gScriptSoundFactory{nullptr};

// Cache slot of a codec id, or -1.
int cacheSlotOf(uint32_t id) {
  // Ids that share a slot share one decoder object: whichever id is looked up first creates it for
  // its whole family. Script sounds get -1 and are never cached.
  switch (id) {
    case kCodecPcm: case kCodecPcmLittleEndian: return 0;
    case kCodecAdpcm: return 1;
    case kCodecMp3: return 2;
    case kCodecNellymoser16k: case kCodecNellymoser8k: case kCodecNellymoser: return 3;
    case kCodecSpeex: return 4;
    case kCodecAlaw: case kCodecUlaw: return 5;
    default: return -1;
  }
}

std::unique_ptr<SoundDecoder> defaultCacheFactory(void*, uint32_t codecField) {
  return createSoundDecoder(codecField);
}
}  // namespace

void setScriptSoundDecoderFactory(ScriptSoundDecoderFactory factory) { gScriptSoundFactory.store(factory); }

std::unique_ptr<SoundDecoder> createSoundDecoder(uint32_t codecField) {
  if (codecField & 0xF) return nullptr;
  switch (codecField >> 4) {
    case kCodecPcm: case kCodecPcmLittleEndian: return std::make_unique<PcmSoundDecoder>();
    case kCodecAdpcm: return std::make_unique<AdpcmSoundDecoder>();
    case kCodecMp3: return std::make_unique<Mp3SoundDecoder>();
    case kCodecNellymoser16k: case kCodecNellymoser8k: case kCodecNellymoser:
      return std::make_unique<NellymoserSoundDecoder>();
    case kCodecAlaw: case kCodecUlaw: return std::make_unique<G711SoundDecoder>();
    case kCodecSpeex: return std::make_unique<SpeexSoundDecoder>();
    case kCodecScript: {
      ScriptSoundDecoderFactory factory = gScriptSoundFactory.load();
      return factory ? factory() : nullptr;
    }
    default: return nullptr;
  }
}

void SoundDecoderCache::init(void* player, Factory factory) {
  player_ = player;
  factory_ = factory ? factory : defaultCacheFactory;
  for (auto& slot : slots_) slot.reset();
}

// The cache keeps ownership, so the returned pointer is good only until init or destroy. A factory
// that returns null leaves the slot empty and is asked again at the next creating lookup.
SoundDecoder* SoundDecoderCache::lookup(uint32_t codecField, bool create) {
  if (codecField & 0xF) return nullptr;
  int slot = cacheSlotOf(codecField >> 4);
  if (slot < 0) return nullptr;
  if (!slots_[slot] && create && factory_) slots_[slot] = factory_(player_, codecField);
  return slots_[slot].get();
}

void SoundDecoderCache::destroy() {
  for (auto& slot : slots_) slot.reset();
}

// ---- PCM

void PcmSoundDecoder::reset(SoundData* sound, bool restart) {
  bytesPerFrame_ = sound ? soundBytesPerFrame(sound->format) : 1;
  position_ = 0;
  total_ = sound ? int32_t(sound->sampleCount) : 0;
}

int32_t PcmSoundDecoder::decode(void* dest, int32_t frames, int32_t*) {
  int32_t n = std::max(frames, 0);
  // A declared count of 0 means no limit; otherwise the request is cut to what is left, so 100
  // frames asked for at position 950 of 1000 give 50.
  if (total_ != 0) n = std::max(0, std::min(n, total_ - position_));
  if (dest) {
    if (!data_ || !sound_) return 0;
    int64_t offset = int64_t(position_) * bytesPerFrame_;
    int64_t wanted = int64_t(n) * bytesPerFrame_;
    int64_t have = std::min<int64_t>(int64_t(sound_->dataLength) - offset, wanted);
    uint8_t* out = static_cast<uint8_t*>(dest);
    if (have > 0) std::memcpy(out, data_ + offset, size_t(have));
    else have = 0;
    // Frames past the end of the data are silence, not the caller's stale bytes.
    if (wanted > have) std::memset(out + have, soundSilenceByte(sound_->format), size_t(wanted - have));
  }
  position_ += n;
  return n;
}

// ---- ADPCM

namespace {
constexpr int16_t kImaSteps[89] = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,    25,    28,
    31,    34,    37,    41,    45,    50,    55,    60,    66,    73,    80,    88,    97,    107,   118,
    130,   143,   157,   173,   190,   209,   230,   253,   279,   307,   337,   371,   408,   449,   494,
    544,   598,   658,   724,   796,   876,   963,   1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,
    2272,  2499,  2749,  3024,  3327,  3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,
    9493,  10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};
constexpr int8_t kIndex2[] = {-1, 2};
constexpr int8_t kIndex3[] = {-1, -1, 2, 4};
constexpr int8_t kIndex4[] = {-1, -1, -1, -1, 2, 4, 6, 8};
constexpr int8_t kIndex5[] = {-1, -1, -1, -1, -1, -1, -1, -1, 1, 2, 4, 6, 8, 10, 13, 16};
constexpr const int8_t* kIndexTables[4] = {kIndex2, kIndex3, kIndex4, kIndex5};
}  // namespace

void AdpcmSoundDecoder::reset(SoundData* sound, bool restart) {
  uint32_t format = sound ? sound->format : 0;
  stereo_ = soundIsStereo(format);
  bytesPerSample_ = soundIs16Bit(format) ? 2 : 1;
  codeSize_ = 0;
  sample_[0] = sample_[1] = index_[0] = index_[1] = 0;
  counter_ = 0;
  bits_ = 0;
  bitCount_ = 0;
  read_ = data_;
  end_ = (data_ && sound && sound->dataLength > 0) ? data_ + sound->dataLength : data_;
}

bool AdpcmSoundDecoder::fill() {
  // Bytes enter at the low end, so the next unread bit is the highest of the bitCount_ valid ones.
  // Refilling only at 24 or fewer keeps the count within the 32-bit word; consumed bits shift out
  // at the top.
  while (bitCount_ <= 24 && read_ < end_) {
    bits_ = (bits_ << 8) | *read_++;
    bitCount_ += 8;
  }
  return true;
}

uint32_t AdpcmSoundDecoder::readBits(int32_t n) {
  fill();
  // A short read consumes nothing and gives 0, which looks like a real value, so decodeFrames
  // checks bitsLeft before it reads.
  if (bitCount_ < n) return 0;
  bitCount_ -= n;
  return (bits_ >> bitCount_) & ((1u << n) - 1);
}

int32_t AdpcmSoundDecoder::readSigned(int32_t n) {
  uint32_t v = readBits(n);
  uint32_t sign = 1u << (n - 1);
  // Sign extension without a branch: for n = 16, 0xFFFE ^ 0x8000 is 0x7FFE, and subtracting 0x8000
  // gives -2.
  return int32_t((v ^ sign) - sign);
}

int32_t AdpcmSoundDecoder::decodeFrames(int16_t* dest, int32_t frames) {
  const int channels = stereo_ ? 2 : 1;
  const int32_t size = codeSize_;
  const int8_t* indexTable = kIndexTables[size - 2];
  const uint32_t signBit = 1u << (size - 1);
  int32_t done = 0;
  while (done < frames) {
    // True at counter values 0, 4096, 8192 and so on: the first frame of a packet carries a 16-bit
    // sample and a 6-bit step index per channel instead of a code.
    bool header = ((counter_ + 1) & 0xFFF) == 1;
    // A frame the remaining input cannot hold ends the decoding: what is
    // left of the request becomes silence.
    if (bitsLeft() < int64_t(header ? 22 : size) * channels) break;
    ++counter_;
    for (int c = 0; c < channels; ++c) {
      if (header) {
        sample_[c] = readSigned(16);
        index_[c] = int32_t(readBits(6));
      } else {
        uint32_t code = readBits(size);
        index_[c] = std::clamp(index_[c], 0, 88);
        int32_t step = kImaSteps[index_[c]];
        int32_t delta = 0;
        // Each set magnitude bit adds a successively halved step, and the last remainder is added
        // whatever the code. With 4-bit codes, index 8 (step 16) and code 5 give 16 + 4 + 2 = 22,
        // and the index rises by 4 to 12.
        for (uint32_t bit = 1u << (size - 2); bit; bit >>= 1) {
          if (code & bit) delta += step;
          step >>= 1;
        }
        delta += step;
        sample_[c] = std::clamp((code & signBit) ? sample_[c] - delta : sample_[c] + delta, -32768, 32767);
        index_[c] = std::clamp(index_[c] + indexTable[code & (signBit - 1)], 0, 88);
      }
      *dest++ = int16_t(sample_[c]);
    }
    ++done;
  }
  return done;
}

int32_t AdpcmSoundDecoder::decode(void* dest, int32_t frames, int32_t*) {
  if (bytesPerSample_ == 1) return 0;
  int32_t n = std::max(frames, 0);
  // The data opens with two bits that give the code size, 0 to 3 for 2 to 5 bits. They are read
  // once, until reset puts codeSize_ back to 0.
  if (codeSize_ == 0) codeSize_ = int32_t(readBits(2)) + 2;
  // Input already used up returns 0 after zeroing dest, whereas input that ends within the request
  // still returns n, with the tail zeroed.
  if (read_ >= end_ && bitCount_ < codeSize_) {
    if (dest) std::memset(dest, 0, size_t(n) * (stereo_ ? 4 : 2));
    return 0;
  }
  const int channels = stereo_ ? 2 : 1;
  if (dest) {
    int16_t* out = static_cast<int16_t*>(dest);
    int32_t done = decodeFrames(out, n);
    std::memset(out + int64_t(done) * channels, 0, size_t(n - done) * channels * 2);
    return n;
  }
  int32_t rest = n;
  if (counter_ == 0) {
    // Freshly opened: whole packets are skipped as bits.
    int64_t packets = rest >> 12;
    // A packet holds one header frame and 4095 coded ones per channel: 22 + 4095 * 4 = 16402 bits
    // for 4-bit mono. counter_ can stay 0, because the next frame read is again the first of a
    // packet.
    int64_t skip = packets * channels * (22 + int64_t(4095) * codeSize_);
    // The skip drains the buffered bits first, then whole bytes, then the last 0 to 7 bits after a
    // refill.
    int64_t fromBuffer = std::min<int64_t>(skip, bitCount_);
    bitCount_ -= int32_t(fromBuffer);
    skip -= fromBuffer;
    int64_t bytes = std::min<int64_t>(skip / 8, end_ - read_);
    read_ += bytes;
    skip -= bytes * 8;
    if (skip > 0 && read_ < end_) {
      fill();
      bitCount_ -= int32_t(std::min<int64_t>(skip, bitCount_));
    }
    rest &= 0xFFF;
  }
  int16_t scratch[1024];
  // Stereo writes two samples per frame, so 512 frames fill the scratch buffer.
  const int32_t pass = stereo_ ? 512 : 1024;
  while (rest > 0) {
    int32_t step = std::min(rest, pass);
    if (decodeFrames(scratch, step) < step) break;
    rest -= step;
  }
  return n;
}

// ---- measuring

void measureSoundData(SoundData& sound) {
  sound.measuredFrames = 0;
  double frames = 0;
  const uint8_t* data = sound.data;
  const int32_t length = data ? sound.dataLength : 0;
  switch (soundCodecId(sound.format)) {
    case kCodecPcm:
    case kCodecPcmLittleEndian:
      frames = length / soundBytesPerFrame(sound.format);
      break;
    case kCodecAdpcm:
      if (length > 0) frames = double(length) * 8 / ((data[0] >> 6) + 2) / soundChannels(sound.format);
      break;
    case kCodecMp3: {
      int32_t at = 0;
      while (at + 4 <= length) {
        Mp3FrameInfo info;
        if (mp3ParseFrameHeader(data + at, &info)) {
          // Scaled to the format's rate: a 1152-sample frame at 22050 Hz counts as 2304 in a 44100
          // Hz sound.
          frames += double(soundRateHz(sound.format)) * info.samplesPerFrame / info.sampleRate;
          at += std::max(info.frameBits / 8, 1);
        } else {
          ++at;
        }
      }
      break;
    }
    case kCodecNellymoser16k:
    case kCodecNellymoser8k:
    case kCodecNellymoser:
      frames = double(length) * 4;
      break;
    // Other codecs keep their declared sampleCount, with measuredFrames left at 0.
    default:
      return;
  }
  sound.measuredFrames = frames;
  if (frames < double(sound.sampleCount)) sound.sampleCount = uint32_t(std::nearbyint(frames));
}

}  // namespace tq
