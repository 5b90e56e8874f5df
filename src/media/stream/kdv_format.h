// The KDV container as the stream pipeline sees it: every message has the
// shape of one KDV tag (an 11-byte tag header and the payload), whatever its
// source. These are the classifications of a message's header and first
// payload bytes that the pipeline decides on.
#pragma once

#include <cstdint>

#include "net/rtmp/media_message.h"

namespace tq::stream {

using rtmp::MediaMessage;

inline constexpr uint32_t kKdvFileHeaderSize = 9;
inline constexpr uint32_t kKdvTagHeaderSize = 11;

// Tag types of the container.
inline constexpr uint8_t kTagAudio = 8;
inline constexpr uint8_t kTagVideo = 9;
inline constexpr uint8_t kTagScript = 18;
// A data message in the newer encoding (its payload starts with a 0 byte).
inline constexpr uint8_t kTagScript3 = 15;

// Video codec ids (low four bits of a video payload's byte 0).
inline constexpr int kCodecSorenson = 2;
inline constexpr int kCodecScreen = 3;
inline constexpr int kCodecVp6 = 4;
inline constexpr int kCodecVp6Alpha = 5;
inline constexpr int kCodecScreen2 = 6;
inline constexpr int kCodecAvc = 7;

// Video frame types (high four bits of byte 0).
inline constexpr int kFrameKey = 1;
inline constexpr int kFrameInter = 2;
inline constexpr int kFrameDisposable = 3;
inline constexpr int kFrameGeneratedKey = 4;
inline constexpr int kFrameInfo = 5;

// Byte 0 of the payload; 0 for no message (an empty message reads its
// zero spare bytes).
inline uint8_t firstPayloadByte(const MediaMessage* m) {
  return m ? m->data()[0] : 0;
}
inline int videoFrameType(const MediaMessage* m) {
  return firstPayloadByte(m) >> 4;
}
bool isAvcVideoMessage(const MediaMessage* m);
bool isAvcSequenceHeader(const MediaMessage* m);
bool isVideoInfoFrame(const MediaMessage* m);
// p = -1 matches packet types 0 and 2 (configuration or end of sequence).
bool isAvcPacketOfType(const MediaMessage* m, int p);
// An audio message of at least 2 bytes in AAC (format 10) whose byte 1 is 0.
bool isAacSequenceHeader(const MediaMessage* m);
// Timestamp plus the signed 24-bit composition time for AVC; timestamp else.
int64_t presentationTime(const MediaMessage* m);

// The four format bits of an audio tag's byte 0: bit 0 stereo, bit 1 two
// bytes per sample, bits 2 and 3 the rate code (5512, 11025, 22050, 44100
// Hz). The codec id sits above them, times 16.
struct AudioFormatFlags {
  int32_t sampleRate = 44100;
  uint8_t channels = 2;
  uint8_t bytesPerSample = 2;
};
// The flags (0 to 15) for a rate, sample size and channel count. Only the
// four listed rates survive the trip: every other rate takes the 44100 Hz
// code, as compressed formats (AAC, MP3 at 48 kHz) are tagged, so PCM at
// another rate must first be resampled to `listedAudioRate` of it. Any
// channel count but 1 is stereo, any sample size but 1 two bytes.
uint8_t packAudioFormatFlags(int32_t sampleRate, int32_t bytesPerSample, int32_t channels);
// Reads bits 0 to 3 only.
AudioFormatFlags unpackAudioFormatFlags(uint32_t flags);
// The listed rate that PCM of this rate is resampled to before it is
// packed: the lowest listed rate not below it, 44100 above them all.
int32_t listedAudioRate(int32_t sampleRate);
// The samples one audio frame yields: `codecWord` is the codec id times 16
// (a word with any of its low four bits set names no codec), the payload
// is the frame's length less its header. -1 for MP3, AAC and the codecs
// without a fixed count; a frame shorter than its header yields none.
int32_t samplesPerAudioFrame(uint32_t codecWord, int32_t frameLength, uint32_t headerLength,
                             const AudioFormatFlags& format);
// Whether the bytes hold the NUL-terminated text anywhere; never reads
// past the range, which need not end in a NUL.
bool bytesContainText(const uint8_t* bytes, int64_t length, const char* text);

// Writes the low n bytes of value, most significant first (nothing for
// n <= 0).
void writeBigEndian(uint8_t* out, uint64_t value, int n);

}  // namespace tq::stream
