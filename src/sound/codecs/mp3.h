#pragma once
// MPEG audio frame headers, a thin libmad wrapper and the MP3 sound decoder,
// which converts libmad's output to the rate and channels the sound's format
// word declares.

#include <cstdint>
#include <memory>
#include <vector>

#include "sound/codecs/sound_decoder.h"

namespace tq {

struct Mp3FrameInfo {
  int32_t frameBits = 0;
  int32_t samplesPerFrame = 0;
  int32_t versionIndex = 0;  // 0 MPEG-1, 1 MPEG-2, 2 MPEG-2.5
  int32_t rateIndex = 0;
  int32_t sampleRate = 0;
  int32_t channels = 0;
  float durationMs = 0;
};

// True when the four bytes start a valid frame header; info is cleared first.
bool mp3ParseFrameHeader(const uint8_t* bytes, Mp3FrameInfo* info);

enum Mp3Status : int32_t {
  kMp3Pcm = 0,
  kMp3NeedInput = 1,
  kMp3LostSync = 2,
  kMp3Fatal = 3,
  kMp3NoSamples = 4,
};

// libmad over input that may live in the caller's buffer or in a carry of
// its own. Between calls the stream's position inside the caller's buffer is
// kept as offsets (detach), and the stream is pointed at wherever the
// buffer is now when decoding resumes (attach): the buffer may move.
class Mp3Decoder {
 public:
  Mp3Decoder();
  ~Mp3Decoder();
  Mp3Decoder(const Mp3Decoder&) = delete;
  Mp3Decoder& operator=(const Mp3Decoder&) = delete;

  void reset();
  // Takes the caller's bytes (read in place unless a carry is held).
  int32_t feed(int32_t length, const uint8_t* bytes);
  // The input has ended: libmad decodes a frame only when MAD_BUFFER_GUARD
  // bytes follow it, so the held rest gets that many zeros, once. False
  // when there was nothing to finish.
  bool finishInput();
  // The input fed so far ends the stream for now (a stream's blocks that
  // paused or ended): a held frame whose header says it is whole is
  // decoded behind the guard's zeros, and the next input starts afresh at
  // a header. Unlike finishInput it may come again, as more input may
  // follow. False when no whole frame is held.
  bool padHeldFrame();
  int32_t decodeFrame(int16_t* dest, int32_t capacity, int32_t* bytesOut, int32_t* rateOut,
                      int32_t* channelsOut);
  // The caller's buffer now starts at base (in-place input only).
  void attach(const uint8_t* base);
  void detach();
  // Whether the pending input lies inside [start, start + length).
  bool holdsInput(const uint8_t* start, int32_t length) const;

 private:
  struct State;
  void destroy();
  int32_t leavePadded();
  std::unique_ptr<State> s_;
};

class Mp3SoundDecoder : public SoundDecoder {
 public:
  Mp3SoundDecoder();
  ~Mp3SoundDecoder() override;
  void open(SoundData* sound, bool restart, bool scanAll) override;
  void refresh(SoundData* sound) override { open(sound, true, false); }
  int32_t decode(void* dest, int32_t frames, int32_t* timeStamp = nullptr) override;
  int32_t status() override { return status_; }
  bool holdsInput(const uint8_t* start, int32_t length) override;

  double actualRate() const { return actualRate_; }
  int32_t actualChannels() const { return actualChannels_; }

 private:
  int32_t inner(uint8_t* dest, int32_t frames, int32_t bpf);
  int32_t skipByHeaders(int32_t frames, int32_t bpf);
  int32_t convert(uint8_t* dest, int32_t wanted);

  double phase_ = 0;
  uint32_t historyCount_ = 0;
  float history_[32][2] = {};
  std::unique_ptr<Mp3Decoder> mp3_;
  int32_t consumed_ = 0;
  int32_t feedOffset_ = 0;  // where the in-place input of the last feed starts
  int32_t waiting_ = 0;
  int32_t pendingSkip_ = 0;
  double actualRate_ = 44100;
  int32_t actualChannels_ = 2;
  int32_t lengthSeen_ = 0;
  int32_t status_ = 0;
  const uint8_t* dataSeen_ = nullptr;
  int16_t pcm_[5120] = {};
};

}  // namespace tq
