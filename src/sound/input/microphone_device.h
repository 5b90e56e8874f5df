#pragma once
// One physical microphone: its capture on the "Microphone consumer"
// thread, while anyone consumes it. Each buffer pulled from its input
// device gets the gain (and the echo factor), gives the activity level,
// is checked for silence, time-stamped, copied for "sampleData" and, when
// not silent, encoded and handed to every consumer.
//
// Codecs: Nellymoser at 5, 8, 11, 16, 22 and 44 kHz (64 bytes per 256
// samples) and G.711 A-law and mu-law (one byte per sample, 80 samples per
// frame) and Speex over libspeex (narrow band at 8 kHz, wide band at 16;
// speexdsp's preprocessor denoises first while noise suppression is below
// 0 dB, and a near-silent frame is replaced by comfort noise, so that the
// encoder's voice detection never sees digital silence). The consumers are what attaches to the device (the
// microphone cores are not built yet); where the input comes from is the
// caller's (a queue input device per capture by default; the shared
// voice-processing device is not built yet).

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/sync/critical_section.h"
#include "platform/threads/safe_thread.h"
#include "standin/host/host_clock.h"
#include "sound/input/audio_input_device.h"
#include "sound/input/microphone_signal.h"

namespace tq {

struct NellymoserContext;

// An encoded packet: the first payload byte is the format word's low byte,
// then the codec's bytes; an empty payload (a silence mark) has no bytes.
struct MicrophonePacket {
  std::vector<uint8_t> payload;
  int32_t timeMs = 0;
};

// What consumes a microphone (called on the consumer thread).
class MicrophoneConsumer {
 public:
  virtual ~MicrophoneConsumer() = default;
  virtual void deliver(const MicrophonePacket& packet) = 0;
  // Silence began or ended (the flag to carry to the player's thread).
  virtual void activityChanged() {}
  // Every microphone was paused: after an empty packet this consumer was
  // let go and hears nothing more (called under the device's lock, on
  // the thread that paused).
  virtual void paused() {}
};

class MicrophoneDevice final : public AudioInputOwner {
 public:
  using InputFactory = std::function<std::unique_ptr<AudioInputDevice>(AudioInputOwner*)>;
  // The most bytes of samples kept for "sampleData" listeners; buffers
  // beyond it are dropped until the listeners take what is kept.
  static constexpr int32_t kSampleBufferCap = 2048000;

  // Nellymoser at 8 kHz, gain `gain` (the settings' "gain" when it is 1
  // or more, else 0), silence level 10 for 2000 ms.
  MicrophoneDevice(int32_t index, std::string name, double gain, bool echoSuppression);
  ~MicrophoneDevice() override;
  MicrophoneDevice(const MicrophoneDevice&) = delete;

  // Expires when this device goes (with the player's globals, which can be
  // before the collector's last sweep finalizes the script objects bound
  // to it): they ask it before they touch the device.
  std::weak_ptr<const void> lifetime() const { return lifetime_; }
  MicrophoneDevice& operator=(const MicrophoneDevice&) = delete;

  // The input of each capture (default: a new AudioQueueInputDevice).
  void setInputFactory(InputFactory factory) { inputFactory_ = std::move(factory); }
  // Whether the speaker plays (the mixer's output is open or a stream audio
  // player runs): echo suppression halves the queue input then.
  void setOutputPlaying(std::function<bool()> playing) { outputPlaying_ = std::move(playing); }
  // The millisecond clock of the time stamps (default: the host clock).
  void setClock(std::function<int32_t()> clock) { clock_ = std::move(clock); }

  // Setters of the natives. setCodec answers false for an unknown name.
  void setRate(int32_t kHz);
  bool setCodec(const std::string& name);
  void setGain(double gain);
  void setSilenceLevel(double level, int32_t timeoutMs);
  void setUseEchoSuppression(bool on);
  void setFramesPerPacket(int32_t n);
  void setEncodeQuality(int32_t q);
  void setNoiseSuppressionLevel(int32_t dB);
  void setEnableVAD(bool on);

  int32_t index() const { return index_; }
  const std::string& name() const { return name_; }
  int32_t rate();
  double gain();
  std::string codec();
  double silenceLevel();
  int32_t silenceTimeout();
  int32_t framesPerPacket();
  int32_t encodeQuality();
  bool useEchoSuppression();
  int32_t noiseSuppressionLevel();
  bool enableVAD();
  // -1 while not capturing, else 0 .. 100.
  int32_t activityLevel();
  bool silent() const { return silent_.load(); }
  // The format word buffers are captured in, and the frames of one buffer.
  uint32_t captureFormat();
  int32_t captureFrames();

  // Consumers: the capture runs while there is one or "sampleData" is
  // wanted, and stops (waiting up to 2000 ms) when there is none.
  void addConsumer(MicrophoneConsumer* consumer);
  void removeConsumer(MicrophoneConsumer* consumer);
  void setSampleDataWanted(bool wanted);
  // Every consumer gets an empty packet and is let go (`paused`); the
  // capture then stops unless "sampleData" is wanted.
  void pauseConsumers();
  bool capturing() const;
  // The samples kept for "sampleData" (moved out) and the frames captured
  // while they were wanted.
  int64_t takeSampleData(std::vector<int16_t>* samples);

  // AudioInputOwner.
  bool stopRequested() const override;
  uint32_t inputFormat() const override { return inputFormat_.load(); }
  int32_t inputRateHz() const override { return inputRateHz_.load(); }

 private:
  std::shared_ptr<const void> lifetime_ = std::make_shared<int>(0);
  static void threadEntry(void* self);
  void captureLoop();
  bool openInput();
  void closeInput();
  void process(int16_t* samples, int32_t frames);
  void deliver(const MicrophonePacket& packet);
  void encodeAndDeliver(const int16_t* samples, int32_t frames, int32_t timeMs);
  void updateConsumers(int32_t threshold);
  void noteActivityChanged();

  const int32_t index_;
  const std::string name_;
  InputFactory inputFactory_;
  std::function<bool()> outputPlaying_;
  std::function<int32_t()> clock_;

  TMutex configLock_;  // the settings below and the pending format
  int32_t rate_ = 8;
  std::string codec_ = "nellymoser";
  MicrophoneGain gain_;
  bool echoSuppression_ = false;
  double silenceLevel_ = 10;
  int32_t silenceTimeout_ = 2000;
  int32_t framesPerPacket_ = 2;
  int32_t encodeQuality_ = 6;
  int32_t noiseSuppression_ = -30;
  bool enableVad_ = true;
  int32_t pendingFormat_ = -1;
  int32_t lastGoodFormat_ = -1;
  uint32_t format_ = 0;  // the capture format
  int32_t frames_ = 0;   // of one capture buffer

  std::atomic<uint32_t> inputFormat_{0};
  std::atomic<int32_t> inputRateHz_{8000};
  std::atomic<float> activity_{-1};
  std::atomic<int32_t> activityScale_{0x4000};  // the open input's
  std::atomic<bool> silent_{true};

  TMutex lock_;  // the consumers
  std::vector<MicrophoneConsumer*> consumers_;
  bool sampleDataWanted_ = false;
  std::unique_ptr<TSafeThread> thread_;
  standin::host::BusyToken opening_;  // from the thread's start until its input is open

  TMutex sampleLock_;
  std::vector<int16_t> sampleBuffer_;
  int64_t sampleFramesTotal_ = 0;

  // The consumer thread's own.
  std::unique_ptr<AudioInputDevice> input_;
  std::vector<uint8_t> captureBuffer_;
  MicrophonePacketClock packetClock_;
  NellymoserContext* nellymoser_ = nullptr;
  struct SpeexState;
  struct SpeexStateDeleter {
    void operator()(SpeexState* s) const;
  };
  std::unique_ptr<SpeexState, SpeexStateDeleter> speex_;
  int16_t comfortNoise_[320];
  bool encodeSpeex(const int16_t* samples, int32_t count, int32_t framesPerPacket, std::vector<uint8_t>* payload);
  int64_t silenceStart_ = -1;
};

// Frames of one capture buffer of a microphone format word.
int32_t microphoneBufferFrames(uint32_t format, int32_t framesPerPacket, int32_t rateHint);
// The codec rate of the time stamps: 8000 for Nellymoser 8 kHz and G.711,
// 16000 for Nellymoser 16 kHz and Speex, else the word's rate.
int32_t microphoneCodecRate(uint32_t format);

}  // namespace tq
