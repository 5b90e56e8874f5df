#pragma once
// Output audio queues: create with a stream format, allocate buffers,
// enqueue them, get each played buffer back through the queue's callback,
// start, stop, volume. Played through SDL2 audio (the dummy driver in CI),
// or, in capture mode, recorded on a virtual clock that tests advance.
// Input queues: the same buffers, enqueued empty and handed back filled
// with the host's microphone (microphone_input.h) as the host clock passes.
// Also the session's interruption listeners and the output component query.

#include <cstdint>
#include <functional>
#include <vector>

namespace tq::standin::audiotoolbox {

using OSStatus = int32_t;
constexpr OSStatus noErr = 0;
constexpr OSStatus kAudioQueueErr_InvalidBuffer = -66687;
constexpr OSStatus kAudioQueueErr_InvalidQueue = -66671;
constexpr OSStatus kAudioQueueErr_CannotStart = -66681;
constexpr OSStatus kAudioQueueErr_BufferEmpty = -66686;
constexpr OSStatus kAudioFormatUnsupportedDataFormatError = 0x666d743f;  // 'fmt?'
constexpr OSStatus kAudioQueueErr_InvalidDevice = -66680;

constexpr uint32_t kAudioFormatLinearPCM = 0x6C70636D;  // 'lpcm'
constexpr uint32_t kLinearPCMFormatFlagIsSignedInteger = 4;
constexpr uint32_t kLinearPCMFormatFlagIsPacked = 8;
constexpr uint32_t kAudioQueueParam_Volume = 1;
constexpr uint32_t kAudioQueueProperty_IsRunning = 0x6171726E;  // 'aqrn'
constexpr uint32_t kAudioQueueProperty_StreamDescription = 0x61716674;  // 'aqft'

struct AudioStreamBasicDescription {
  double mSampleRate = 0;
  uint32_t mFormatID = 0;
  uint32_t mFormatFlags = 0;
  uint32_t mBytesPerPacket = 0;
  uint32_t mFramesPerPacket = 0;
  uint32_t mBytesPerFrame = 0;
  uint32_t mChannelsPerFrame = 0;
  uint32_t mBitsPerChannel = 0;
  uint32_t mReserved = 0;
};

struct AudioQueueBuffer {
  uint32_t mAudioDataBytesCapacity = 0;
  void* mAudioData = nullptr;
  uint32_t mAudioDataByteSize = 0;
  void* mUserData = nullptr;
};
using AudioQueueBufferRef = AudioQueueBuffer*;

struct OpaqueAudioQueue;
using AudioQueueRef = OpaqueAudioQueue*;
using AudioQueueOutputCallback = void (*)(void* userData, AudioQueueRef queue, AudioQueueBufferRef buffer);

// When an input buffer's first frame was heard: its frame on the queue's
// own count (frames since the queue started) and the host clock's
// microseconds.
struct AudioTimeStamp {
  double mSampleTime = 0;
  int64_t mHostTime = 0;
};
// A filled input buffer (mAudioDataByteSize set); `packets` = frames.
using AudioQueueInputCallback = void (*)(void* userData, AudioQueueRef queue, AudioQueueBufferRef buffer,
                                         const AudioTimeStamp* startTime, uint32_t packets,
                                         const void* packetDescriptions);

struct AudioComponentDescription {
  uint32_t componentType = 0;
  uint32_t componentSubType = 0;
  uint32_t componentManufacturer = 0;
};
constexpr uint32_t kAudioUnitType_Output = 0x61756F75;             // 'auou'
constexpr uint32_t kAudioUnitSubType_RemoteIO = 0x72696F63;        // 'rioc'
constexpr uint32_t kAudioUnitManufacturer_Apple = 0x6170706C;      // 'appl'
// True when an output component of that description exists.
bool AudioComponentFindNext(const AudioComponentDescription& description);

// Only 16-bit signed packed linear PCM is accepted.
OSStatus AudioQueueNewOutput(const AudioStreamBasicDescription* format, AudioQueueOutputCallback callback,
                             void* userData, void* runLoop, const void* runLoopMode, uint32_t flags,
                             AudioQueueRef* outQueue);
// An input queue: 16-bit signed packed linear PCM, one or two channels,
// 1,000 to 384,000 frames a second. kAudioQueueErr_InvalidDevice when the
// host has no microphone. Once started, each enqueued buffer is filled to
// its capacity in whole frames and handed back when the host clock has
// passed its last frame; time that passes with nothing enqueued is lost, as
// on a device.
OSStatus AudioQueueNewInput(const AudioStreamBasicDescription* format, AudioQueueInputCallback callback,
                            void* userData, void* runLoop, const void* runLoopMode, uint32_t flags,
                            AudioQueueRef* outQueue);
OSStatus AudioQueueAllocateBuffer(AudioQueueRef queue, uint32_t capacity, AudioQueueBufferRef* outBuffer);
OSStatus AudioQueueEnqueueBuffer(AudioQueueRef queue, AudioQueueBufferRef buffer);
OSStatus AudioQueueStart(AudioQueueRef queue, const void* startTime);
OSStatus AudioQueueStop(AudioQueueRef queue, bool immediate);
// Plays what is enqueued to its end (the stand-in has nothing to decode).
OSStatus AudioQueueFlush(AudioQueueRef queue);
// Frees a buffer of the queue (taken out of its queue first).
OSStatus AudioQueueFreeBuffer(AudioQueueRef queue, AudioQueueBufferRef buffer);
// Ends the queue; no callback runs after it returns.
OSStatus AudioQueueDispose(AudioQueueRef queue, bool immediate);
// Frames of enqueued audio played so far (silence played while starved is
// not counted): where the queue's own timeline stands.
OSStatus AudioQueueGetCurrentTime(AudioQueueRef queue, int64_t* sampleTime);
OSStatus AudioQueueGetProperty(AudioQueueRef queue, uint32_t property, uint32_t* value);
// kAudioQueueProperty_StreamDescription: the queue's format (*size at least
// the description's size; set to it).
OSStatus AudioQueueGetProperty(AudioQueueRef queue, uint32_t property, void* data, uint32_t* size);
OSStatus AudioQueueGetParameter(AudioQueueRef queue, uint32_t parameter, float* value);
OSStatus AudioQueueSetParameter(AudioQueueRef queue, uint32_t parameter, float value);

// Interruptions of the session (state 1 began, 0 ended).
using AudioSessionInterruptionListener = void (*)(void* clientData, uint32_t state);
void addAudioInterruptionListener(AudioSessionInterruptionListener listener, void* clientData);
void removeAudioInterruptionListener(AudioSessionInterruptionListener listener, void* clientData);
// The system audio session: its interruption function is registered the
// first time (noErr); later calls answer 'init' and change nothing.
constexpr OSStatus kAudioSessionAlreadyInitialized = 0x696E6974;  // 'init'
OSStatus AudioSessionInitialize(AudioSessionInterruptionListener listener, void* clientData);

// ---- test controls (process-wide)

// One enqueued buffer as the capture recorded it.
// The capture clock's frames a second: what --audio-capture writes.
inline constexpr int64_t kCaptureRate = 44100;

struct CapturedBuffer {
  int64_t enqueuedAtFrame = 0;  // virtual clock when it was enqueued
  std::vector<uint8_t> bytes;
};

struct AudioQueueTestControls {
  // Queues created from now on record instead of playing through SDL2.
  static void setCaptureMode(bool capture);
  // Plays `frames` frames of every capturing queue that runs: buffers used up
  // go back through the callbacks, on the calling thread.
  static void advanceCapture(int64_t frames);
  // The latest capturing queue's record (copied under its lock).
  static std::vector<CapturedBuffer> captured();
  // Hands the latest capturing queue's recorded bytes to `take`, buffer by
  // buffer in the order they were enqueued, under its lock and without a
  // copy (a record of minutes is tens of megabytes); the bytes in all.
  static int64_t visitCaptured(const std::function<void(const uint8_t* bytes, size_t size)>& take);
  // Every capturing queue's record since the last reset, disposed ones
  // first (oldest first), then the live ones: where each starts on the
  // capture clock (frames advanced), its format and its buffers in the
  // order taken. A queue at another rate than the clock's 44,100 Hz took
  // its own frames for the clock's time (16,000 a second at 16 kHz).
  static void visitCapturedQueues(
      const std::function<void(int64_t startFrame, const AudioStreamBasicDescription& format,
                               const std::vector<CapturedBuffer>& record)>& take);
  static int64_t capturedClock();
  // Bytes the latest capturing queue has taken so far (no copy).
  static int64_t capturedBytes();
  // Failures: the next creation, the next start, the n-th allocation from
  // now (1 = the next), and whether the output component exists.
  static void failNextCreate(OSStatus status);
  static void failNextStart(OSStatus status);
  // The next AudioSessionInitialize answers this (nothing registered).
  static void failNextSessionInitialize(OSStatus status);
  static void failAllocationAfter(int32_t allocations);
  static void setOutputComponentAvailable(bool available);
  // The is-running property of every queue reads as this while set.
  static void setRunningPropertyUnreadable(bool unreadable);
  // Drives the interruption listeners.
  static void postInterruption(uint32_t state);
  // Stops every queue as an interruption does (they report not running).
  static void interruptQueues();
  static int32_t liveQueues();
  // Waits until done() holds, checking it again each time a capturing queue
  // takes a buffer or a queue is disposed; false when timeoutMs passed first.
  static bool waitForCapture(const std::function<bool()>& done, int32_t timeoutMs);
  static void reset();
};

}  // namespace tq::standin::audiotoolbox
