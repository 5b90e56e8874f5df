#pragma once
// The process-wide output of the software mixer: an output audio queue of
// eight 4096-byte buffers fed by "AudioDecodeThread" (mixes under the sound
// lock) and "AudioPresentThread" (enqueues), with the queue's callback
// returning played buffers. Lock order: the sound lock, then slotLock; the
// present thread and the callback take only slotLock.
//
// Threads are never cancelled: both loops check the stop request after
// every wait and every block, and closeOutput signals and joins them.
//
// Host-stepped mode (headless capture): no threads; the host mixes and
// enqueues on its own thread (mixStepped).
//
// Device-less mode: after an open that failed, the next successful open
// plays no queue; the host's tick calls advance(), which consumes the
// submitted buffers by the host clock so that channels advance and
// complete.

#include <cstdint>
#include <deque>
#include <memory>

#include "platform/globals/globals_platform.h"
#include "platform/sync/critical_section.h"
#include "platform/threads/safe_thread.h"
#include "sound/mixer/sound_mixer.h"
#include "sound/mixer/sound_mixer_host.h"
#include "standin/audiotoolbox/audio_queue.h"

namespace tq {

class SoundMixerOutput : public SoundMixer, public GlobalsService {
 public:
  static constexpr int kQueueBuffers = 8;
  static constexpr uint32_t kQueueBufferBytes = 4096;

  SoundMixerOutput();
  ~SoundMixerOutput() override;

  // The host's tick in device-less mode; nothing otherwise.
  void advance();
  bool devicelessMode() const { return deviceless_; }
  int32_t status() const { return status_; }
  float volume() const { return volume_; }
  // Milliseconds of the host clock for the device-less mode (tests install a
  // virtual one).
  using HostClock = int64_t (*)();
  void setHostClock(HostClock clock);
  // Joins taking longer than this are logged (and still waited out).
  static constexpr uint32_t kJoinReportMs = 2000;

  // SoundMixer's operations (public for tests of the output).
  void setUseSpeakerphoneForVoice(bool use) override;
  bool useSpeakerphoneForVoice() const override { return speakerphone_; }
  bool shouldCloseWhenIdle() override { return false; }
  void applyPlaybackMode() override;
  bool openOutput(uint32_t format) override;
  bool closeOutput() override;
  void queryOutputFormat(uint32_t* format, int32_t* bufferCount, int32_t* bufferBytes) override;
  void disposeOutput() override;
  bool isOutputOpen() const override { return queue_.load() != nullptr; }
  void submitBuffer(MixerBufferDescriptor& descriptor) override;
  void heldStartsReleased() override;

  // A headless run stepping a captured output on its frame thread: an
  // output made after `stepNewOutputsOnHost(true)` starts no decode or
  // present thread. It mixes its silent first block as it opens and every
  // other block only in `mixStepped`, which the host calls before and after
  // it moves the capture clock: each block the queue has room for (more
  // than a block's bytes free; none while the output waits for the starts
  // of the frame that opened it) is mixed and enqueued there and then, on
  // the calling thread. So every run mixes each block at the same point of
  // the frames, with the same sound delivered, and no thread waits for
  // another. (Left to a decode thread's pace, whether sound a frame
  // delivers reached a block mixed meanwhile changed from run to run.)
  static void stepNewOutputsOnHost(bool onHost);
  bool steppedOnHost() const { return stepped_; }
  void mixStepped();

  // Test views.
  bool threadsRunning() const { return decodeThread_.isRunning() || presentThread_.isRunning(); }
  int32_t freeSlotCount();
  int32_t readySlotCount();
  uint32_t decodeBlocks() const { return decodeBlocks_.load(); }
  // Times the decode thread waited for the starts of the opening frame.
  uint32_t heldOpenWaits() const { return heldOpenWaits_.load(); }
  // Tests: the decode thread calls this hook after each block, outside the
  // locks (to hold it mid-run).
  using BlockHook = void (*)(void* data);
  void setBlockHook(BlockHook hook, void* data) {
    blockHook_ = hook;
    blockHookData_ = data;
  }

 private:
  struct QueueSlot {
    int32_t index = 0;
    standin::audiotoolbox::AudioQueueBufferRef buffer = nullptr;
    QueueSlot* next = nullptr;
  };

  static void decodeMain(void* self);
  static void presentMain(void* self);
  static void queueCallback(void* userData, standin::audiotoolbox::AudioQueueRef queue,
                            standin::audiotoolbox::AudioQueueBufferRef buffer);
  static void interruption(void* clientData, uint32_t state);
  void decodeLoop();
  void presentLoop();
  void appendSlot(QueueSlot** head, QueueSlot* slot);
  QueueSlot* takeSlot(QueueSlot** head);
  void stopThread(TSafeThread& thread, TEvent& wake);
  void disposeQueue();
  // Stepped output: hands the ready slots to the queue on this thread.
  void enqueueReady();

  TSafeThread decodeThread_{130, "AudioDecodeThread"};
  TSafeThread presentThread_{140, "AudioPresentThread"};
  TEvent decodeWake_{&decodeThread_};
  TEvent presentWake_{&presentThread_};
  uint32_t queueBufferBytes_ = 0;
  standin::audiotoolbox::AudioStreamBasicDescription streamFormat_;
  int32_t status_ = 0;
  std::atomic<standin::audiotoolbox::AudioQueueRef> queue_{nullptr};
  // Frames copied into the queue's buffers since it opened.
  std::atomic<int64_t> framesSubmitted_{0};
  QueueSlot slots_[kQueueBuffers];
  QueueSlot* freeSlots_ = nullptr;
  QueueSlot* readySlots_ = nullptr;
  std::unique_ptr<PlainCriticalSection> slotLock_;
  std::atomic<bool> running_{false};
  const bool stepped_;  // mixed by the host (mixStepped), no threads
  float volume_ = -1.0f;
  bool interruptionListenerAdded_ = false;
  bool speakerphone_ = false;
  std::atomic<uint32_t> decodeBlocks_{0};
  std::atomic<uint32_t> heldOpenWaits_{0};
  BlockHook blockHook_ = nullptr;
  void* blockHookData_ = nullptr;

  // Device-less mode.
  bool deviceless_ = false;
  std::unique_ptr<PlainCriticalSection> devicelessLock_;
  std::deque<int32_t> submitted_;  // indices of submitted buffers, oldest first
  int32_t headBytesUsed_ = 0;
  bool devicelessStarted_ = false;
  int64_t devicelessStartMs_ = 0;
  int64_t framesConsumed_ = 0;
  HostClock hostClock_;
};

// The process-wide mixer output of the globals (created and initialised on
// first use under the globals' lock).
SoundMixerOutput* getSoundMixer(SoundMixerHost& globals);

}  // namespace tq
