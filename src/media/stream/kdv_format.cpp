/*
 * Classifies messages by their kind or type, their length and the first two payload bytes, and
 * does the arithmetic on audio formats and frame sizes. The functions keep no state. The message
 * tests answer false for null and check the length before reading byte 1. The audio helpers share
 * one rate table, whose index is the rate code in the flags.
 */
#include "media/stream/kdv_format.h"

#include <algorithm>
#include <cstring>

namespace tq::stream {

bool isAvcVideoMessage(const MediaMessage* m) {
  return m && m->kind() == rtmp::kKindVideo && m->length() >= 2 && (m->data()[0] & 0x0F) == kCodecAvc;
}

// An info frame's byte 1 is not an AVC packet type, so a payload starting 57 00 must not pass for
// a configuration.
bool isAvcSequenceHeader(const MediaMessage* m) {
  return isAvcVideoMessage(m) && m->data()[1] == 0 && videoFrameType(m) != kFrameInfo;
}

bool isVideoInfoFrame(const MediaMessage* m) {
  return m && m->type() == kTagVideo && m->length() >= 2 && videoFrameType(m) == kFrameInfo;
}

// Does not look at the message's kind: the caller must already know it is video, since a sound
// payload starting with 0x27 has the same low four bits.
bool isAvcPacketOfType(const MediaMessage* m, int p) {
  if (!m || m->length() < 2 || (m->data()[0] & 0x0F) != kCodecAvc) return false;
  const int b = m->data()[1];
  return p == -1 ? (b == 0 || b == 2) : b == p;
}

bool isAacSequenceHeader(const MediaMessage* m) {
  return m && m->kind() == rtmp::kKindAudio && m->length() >= 2 && (m->data()[0] >> 4) == 0xA && m->data()[1] == 0;
}

int64_t presentationTime(const MediaMessage* m) {
  if (!m) return -1;
  int64_t t = m->timestamp();
  if (isAvcVideoMessage(m) && m->length() >= 5) {
    const uint8_t* d = m->data();
    int32_t ct = int32_t(uint32_t(d[2]) << 16 | uint32_t(d[3]) << 8 | d[4]);
    // Extends the sign from 24 bits: FF FF D8 reads as 0xFFFFD8 and becomes -40, so a timestamp of
    // 100 gives 60.
    if (ct & 0x800000) ct -= 0x1000000;
    t += ct;
  }
  return t;
}

namespace {
// Must stay in ascending order, as `listedAudioRate` takes the first entry not below its rate.
constexpr int32_t kListedRates[4] = {5512, 11025, 22050, 44100};
}

uint8_t packAudioFormatFlags(int32_t sampleRate, int32_t bytesPerSample, int32_t channels) {
  uint8_t code;
  if (sampleRate == 5512 || sampleRate == 5513) {
    code = 0;
  } else if (sampleRate == 11025) {
    code = 1;
  } else if (sampleRate == 22050) {
    code = 2;
  } else {
    code = 3;
  }
  return uint8_t(code << 2 | (bytesPerSample != 1 ? 2 : 0) | (channels != 1 ? 1 : 0));
}

AudioFormatFlags unpackAudioFormatFlags(uint32_t flags) {
  AudioFormatFlags f;
  f.sampleRate = kListedRates[(flags >> 2) & 3];
  f.channels = uint8_t((flags & 1) + 1);
  f.bytesPerSample = (flags & 2) ? 2 : 1;
  return f;
}

int32_t listedAudioRate(int32_t sampleRate) {
  // Without this the loop would send 5513 up to 11025.
  if (sampleRate == 5513) return 5512;
  for (int32_t rate : kListedRates)
    if (sampleRate <= rate) return rate;
  return 44100;
}

int32_t samplesPerAudioFrame(uint32_t codecWord, int32_t frameLength, uint32_t headerLength,
                             const AudioFormatFlags& format) {
  // Rotated, a low bit lands on top and makes the id too large.
  const uint32_t id = codecWord >> 4 | codecWord << 28;
  // Widened to 64 bits because a signed length less an unsigned one would wrap instead of going
  // below zero.
  const int64_t payload = std::max<int64_t>(0, int64_t(frameLength) - int64_t(headerLength));
  switch (id) {
    case 0:
    case 3: {
      const int32_t perSample = int32_t(format.channels) * int32_t(format.bytesPerSample);
      return perSample == 0 ? 0 : int32_t(payload / perSample);
    }
    case 1:
      // The division comes out as 1, 2, 4 or 8 for the listed rates, so 22050 Hz gives 1024
      // samples.
      return format.sampleRate / 5512 * 256;
    case 4:
    case 5:
    case 6:
      return int32_t(std::min<int64_t>(payload * 4, INT32_MAX));
    case 7:
    case 8:
      return 640;
    case 11:
      return 2560;
    default:
      return -1;
  }
}

bool bytesContainText(const uint8_t* bytes, int64_t length, const char* text) {
  if (length < 1) return false;
  const size_t n = std::strlen(text);
  for (int64_t p = 0; p < length; ++p) {
    // The length test comes before `memcmp`, which would otherwise read past the range.
    if (bytes[p] != uint8_t(text[0]) || uint64_t(length - p) < n) continue;
    if (std::memcmp(bytes + p, text, n) == 0) return true;
  }
  return false;
}

void writeBigEndian(uint8_t* out, uint64_t value, int n) {
  // Fills from the last byte back: 0x1234 with n = 3 gives 00 12 34.
  for (int i = n - 1; i >= 0; --i) {
    out[i] = uint8_t(value);
    value >>= 8;
  }
}

}  // namespace tq::stream
