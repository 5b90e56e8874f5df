#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "gc/heap/enter_frame.h"
#include "platform/threads/safe_thread.h"
#include "platform/globals/globals_platform.h"
#include "platform/sync/critical_section.h"
#include "sound/mixer/audio_session_policy.h"
#include "sound/mixer/mixer_test_util.h"
#include "sound/mixer/sound_mixer_output.h"
#include "standin/avfoundation/audio_session.h"

namespace tq {
namespace {

using namespace mixertest;
namespace at = standin::audiotoolbox;
namespace av = standin::avfoundation;
using Controls = at::AudioQueueTestControls;

class OutputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    // The queue callback enters the managed side: a process heap is there,
    // as in every player process.
    if (!processHeap()) heapInit(HeapConfig());
    Controls::reset();
    av::AVAudioSession::sharedInstance().reset();
  }
  void TearDown() override { Controls::reset(); }

  // Polls until the condition holds (at most five seconds).
  template <typename F>
  static bool eventually(F condition) {
    for (int i = 0; i < 1000; ++i) {
      if (condition()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return condition();
  }
};

TEST_F(OutputTest, FirstBufferIsSilenceAndAtMostSevenAreAhead) {
  Controls::setCaptureMode(true);
  SoundMixerOutput output;
  output.init();
  EXPECT_EQ(output.outputFormat() & 0xF, 0xFu);
  FakePlayer player;
  ScriptSource source;  // script sounds count their played samples
  PcmSound tone(3, true, true, 1000000, 1234);
  MixerChannel* c = makeChannel(&player, &source, &tone.sound);
  ASSERT_TRUE(output.addChannel(c, 10));
  EXPECT_TRUE(output.threadsRunning());
  ASSERT_TRUE(eventually([] { return Controls::captured().size() == 7; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::vector<at::CapturedBuffer> record = Controls::captured();
  ASSERT_EQ(record.size(), 7u);  // nothing played yet: seven filled ahead
  for (uint8_t b : record[0].bytes) ASSERT_EQ(b, 0);
  EXPECT_EQ(record[0].bytes.size(), 4096u);
  // Each played buffer lets one more be filled. (The output opens before
  // the channel is listed, so the first blocks may be silent.)
  Controls::advanceCapture(1024);
  ASSERT_TRUE(eventually([] { return Controls::captured().size() == 8; }));
  Controls::advanceCapture(2048);
  ASSERT_TRUE(eventually([] { return Controls::captured().size() == 10; }));
  for (int i = 0; i < 8; ++i) {
    size_t before = Controls::captured().size();
    Controls::advanceCapture(1024);
    ASSERT_TRUE(eventually([&] { return Controls::captured().size() == before + 1; }));
  }
  record = Controls::captured();
  EXPECT_EQ(record.back().bytes[0], 1234 & 0xFF);
  // The mixer accounts the played samples to the channel.
  EXPECT_TRUE(eventually([&] {
    MutexLocker lock(output.soundLock());
    return c->samplesPlayed > 0;
  }));
  output.shutdown();
  EXPECT_FALSE(output.threadsRunning());
  EXPECT_EQ(Controls::liveQueues(), 0);
  c->release();
}

// Two sounds one frame starts, the first opening the output: the decode
// thread gets every chance to mix ahead between the two starts, yet both
// are heard from the block after the silent one, together.
TEST_F(OutputTest, SoundsHeldByOneFrameStartInTheSameBlock) {
  Controls::setCaptureMode(true);
  SoundMixerOutput output;
  output.init();
  FakePlayer player, other;
  EventSource source;
  PcmSound a(3, true, true, 1000000, 1000), b(3, true, true, 1000000, 100), c(3, true, true, 1000000, 10);
  MixerChannel* first = makeChannel(&player, &source, &a.sound);
  MixerChannel* second = makeChannel(&player, &source, &b.sound);
  MixerChannel* unheld = makeChannel(&other, &source, &c.sound);
  first->startHeld = true;
  second->startHeld = true;
  ASSERT_TRUE(output.addChannel(first, 10));
  // Either the thread mixes ahead (up to seven buffers) or it waits for
  // the frame's starts.
  ASSERT_TRUE(eventually([&] { return Controls::captured().size() >= 7 || output.heldOpenWaits() > 0; }));
  ASSERT_TRUE(output.addChannel(second, 10));
  // Another player's start outside a frame is not held back by this one.
  ASSERT_TRUE(output.addChannel(unheld, 10));
  output.releaseHeldStarts(&player);
  ASSERT_TRUE(eventually([] { return Controls::captured().size() >= 7; }));
  std::vector<at::CapturedBuffer> record = Controls::captured();
  for (uint8_t byte : record[0].bytes) ASSERT_EQ(byte, 0);
  for (size_t i = 1; i < record.size(); ++i) {
    const auto* samples = reinterpret_cast<const int16_t*>(record[i].bytes.data());
    for (size_t k = 0; k < record[i].bytes.size() / 2; ++k) ASSERT_EQ(samples[k], 1110) << "block " << i << " sample " << k;
  }
  output.shutdown();
  first->release();
  second->release();
  unheld->release();
}

// A host-stepped output (a headless capture) starts no thread: opening it
// enqueues the silent first block alone, a step mixes every block the queue
// has room for and enqueues it before it returns, and a move of the
// capture clock mixes nothing by itself. Held starts that opened it keep
// its steps from mixing until they are let go.
TEST_F(OutputTest, AHostSteppedOutputMixesOnlyInItsStepsOnTheCallersThread) {
  Controls::setCaptureMode(true);
  SoundMixerOutput::stepNewOutputsOnHost(true);
  SoundMixerOutput output;
  SoundMixerOutput::stepNewOutputsOnHost(false);
  output.init();
  ASSERT_TRUE(output.steppedOnHost());
  FakePlayer player;
  EventSource source;
  PcmSound tone(3, true, true, 1000000, 1234);
  MixerChannel* c = makeChannel(&player, &source, &tone.sound);
  c->startHeld = true;
  ASSERT_TRUE(output.addChannel(c, 10));
  EXPECT_FALSE(output.threadsRunning());
  std::vector<at::CapturedBuffer> record = Controls::captured();
  ASSERT_EQ(record.size(), 1u);
  for (uint8_t b : record[0].bytes) ASSERT_EQ(b, 0);
  output.mixStepped();
  EXPECT_EQ(Controls::captured().size(), 1u);
  output.releaseHeldStarts(&player);
  EXPECT_EQ(Controls::captured().size(), 1u);
  output.mixStepped();
  record = Controls::captured();
  ASSERT_EQ(record.size(), 7u);  // seven ahead, the sound from the second
  for (size_t i = 1; i < record.size(); ++i) {
    const auto* samples = reinterpret_cast<const int16_t*>(record[i].bytes.data());
    for (size_t k = 0; k < record[i].bytes.size() / 2; ++k) ASSERT_EQ(samples[k], 1234) << "block " << i;
  }
  Controls::advanceCapture(1536);  // the first buffer played
  EXPECT_EQ(Controls::captured().size(), 7u);
  output.mixStepped();
  EXPECT_EQ(Controls::captured().size(), 8u);
  Controls::advanceCapture(2560);  // three more
  output.mixStepped();
  record = Controls::captured();
  ASSERT_EQ(record.size(), 11u);
  for (size_t i = 8; i < record.size(); ++i) EXPECT_EQ(record[i].enqueuedAtFrame, 4096);
  output.mixStepped();
  EXPECT_EQ(Controls::captured().size(), 11u);
  EXPECT_EQ(output.decodeBlocks(), 10u);
  output.shutdown();
  EXPECT_EQ(Controls::liveQueues(), 0);
  c->release();
}

TEST_F(OutputTest, CallbackDuringAbortingHeapLeavesSlotsAlone) {
  Controls::setCaptureMode(true);
  SoundMixerOutput output;
  output.init();
  FakePlayer player;
  ScriptSource source;
  PcmSound tone(3, true, true, 1000000, 1234);
  MixerChannel* c = makeChannel(&player, &source, &tone.sound);
  ASSERT_TRUE(output.addChannel(c, 10));
  ASSERT_TRUE(eventually([] { return Controls::captured().size() == 7; }));
  Controls::advanceCapture(1024);  // a played buffer comes back
  ASSERT_TRUE(eventually([] { return Controls::captured().size() == 8; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const int32_t freeBefore = output.freeSlotCount();
  const int32_t readyBefore = output.readySlotCount();

  // Out of memory with a player instance still holding the heap: aborting.
  CollectorHeap* heap = processHeap();
  heap->addPlayerInstance();
  heap->config().heapLimit = heap->pagesInUse();
  EXPECT_EQ(runInEnterFrame([] { heapAllocBlock(200, kHeapExpand); }), EntryResult::kAborted);
  ASSERT_TRUE(heapIsAborting());

  Controls::advanceCapture(3072);  // three callbacks, all refused
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(output.freeSlotCount(), freeBefore);
  EXPECT_EQ(output.readySlotCount(), readyBefore);
  EXPECT_EQ(Controls::captured().size(), 8u);  // nothing was refilled
  output.shutdown();
  EXPECT_FALSE(output.threadsRunning());
  c->release();
  // The heap stays aborting for good: the next test gets a fresh one.
  heap->removePlayerInstance();
  heapDestroy();
}

TEST_F(OutputTest, FailedOpensCloseCleanly) {
  Controls::setCaptureMode(true);
  SoundMixerOutput output;
  output.init();
  FakePlayer player;
  EventSource source;
  PcmSound tone(3, true, true, 100000, 1);
  MixerChannel* c = makeChannel(&player, &source, &tone.sound);
  Controls::failNextCreate(-50);
  EXPECT_FALSE(output.addChannel(c, 10));
  EXPECT_EQ(output.status(), -50);
  EXPECT_FALSE(output.isOutputOpen());
  EXPECT_FALSE(output.threadsRunning());
  EXPECT_TRUE(output.closeOutput());
  EXPECT_EQ(output.status(), 0);
  // A queue buffer that cannot be allocated fails the open, and the queue
  // made for it is gone.
  Controls::failAllocationAfter(3);
  EXPECT_FALSE(output.openOutput(0));
  EXPECT_NE(output.status(), 0);
  EXPECT_EQ(Controls::liveQueues(), 0);
  EXPECT_TRUE(output.closeOutput());
  // A failed start disposes of the queue too.
  Controls::failNextStart(-66681);
  EXPECT_FALSE(output.openOutput(0));
  EXPECT_EQ(output.status(), -66681);
  EXPECT_EQ(Controls::liveQueues(), 0);
  output.closeOutput();
  Controls::setOutputComponentAvailable(false);
  EXPECT_FALSE(output.openOutput(0));
  EXPECT_EQ(output.status(), 0);
  output.shutdown();
  c->release();
}

TEST_F(OutputTest, InterruptionsRestartOnlyARunningQueue) {
  Controls::setCaptureMode(true);
  SoundMixerOutput output;
  output.init();
  output.startOutput();
  ASSERT_TRUE(output.isOutputOpen());
  av::AVAudioSession& session = av::AVAudioSession::sharedInstance();
  // Ends while the queue is stopped: nothing happens.
  Controls::interruptQueues();
  Controls::postInterruption(0);
  EXPECT_FALSE(session.isActive());
  EXPECT_TRUE(output.isOutputOpen());
  // Ends while it runs: the session is activated and the queue started.
  output.closeOutput();
  output.startOutput();
  Controls::postInterruption(1);
  EXPECT_FALSE(session.isActive());
  Controls::postInterruption(0);
  EXPECT_TRUE(session.isActive());
  EXPECT_TRUE(output.isOutputOpen());
  // A restart that fails closes the output.
  Controls::failNextStart(-1);
  Controls::postInterruption(0);
  EXPECT_FALSE(output.isOutputOpen());
  output.shutdown();
}

TEST_F(OutputTest, VolumeLearnedOnFirstOpenIsRestored) {
  Controls::setCaptureMode(true);
  SoundMixerOutput output;
  output.init();
  output.startOutput();
  EXPECT_FLOAT_EQ(output.volume(), 1.0f);
  output.closeOutput();
  output.startOutput();
  EXPECT_FLOAT_EQ(output.volume(), 1.0f);
  output.shutdown();
}

int64_t gHostMs = 0;

TEST_F(OutputTest, DevicelessModeAdvancesByTheHostClock) {
  Controls::setCaptureMode(true);
  SoundMixerOutput output;
  output.init();
  output.setHostClock([] { return gHostMs; });
  FakePlayer player;
  EventSource source;
  PcmSound tone(3, true, true, 5000, 99);
  MixerChannel* first = makeChannel(&player, &source, &tone.sound);
  Controls::failNextCreate(-50);
  EXPECT_FALSE(output.addChannel(first, 10));
  // The next open succeeds without the error cleared: no device threads,
  // the host's tick drives the mixer.
  MixerChannel* c = makeChannel(&player, &source, &tone.sound);
  ASSERT_TRUE(output.addChannel(c, 10));
  EXPECT_TRUE(output.devicelessMode());
  EXPECT_FALSE(output.threadsRunning());
  gHostMs = 1000;
  output.advance();  // the first tick: 1024 frames (the silent buffer)
  {
    MutexLocker lock(output.soundLock());
    EXPECT_EQ(c->position, 1024);  // the next block is mixed ahead
  }
  gHostMs = 1000 + 50;  // 2205 more frames
  output.advance();
  {
    MutexLocker lock(output.soundLock());
    EXPECT_EQ(c->position, 3072);
  }
  gHostMs = 1000 + 200;
  output.advance();
  output.purgeStoppedChannels();
  EXPECT_TRUE(c->complete);
  EXPECT_EQ(output.firstChannel(), nullptr);
  output.shutdown();
  EXPECT_FALSE(output.devicelessMode());
  first->release();
  c->release();
}

TEST_F(OutputTest, CloseJoinsADecodeThreadThatIsMidBlock) {
  Controls::setCaptureMode(true);
  SoundMixerOutput output;
  output.init();
  FakePlayer player;
  EventSource source;
  static std::atomic<int> inBlock{0};
  inBlock = 0;
  struct SlowDecoder : PcmSoundDecoder {
    int32_t decode(void* dest, int32_t frames, int32_t* stamp) override {
      if (dest && ++calls == 3) {
        inBlock = 1;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        inBlock = 2;
      }
      return PcmSoundDecoder::decode(dest, frames, stamp);
    }
    int calls = 0;
  };
  PcmSound tone(3, true, true, 1000000, 5);
  MixerChannel* c = makeChannel(&player, &source, &tone.sound);
  c->decoder = std::make_unique<SlowDecoder>();
  ASSERT_TRUE(output.addChannel(c, 10));
  // Played buffers keep the decode thread mixing until it is mid-block.
  ASSERT_TRUE(eventually([] {
    if (inBlock.load() == 0) Controls::advanceCapture(1024);
    return inBlock.load() == 1;
  }));
  output.closeOutput();  // the decode thread holds the sound lock now
  EXPECT_EQ(inBlock.load(), 2);  // the block finished: joined, not cancelled
  EXPECT_FALSE(output.threadsRunning());
  // Nothing is left holding the sound lock.
  std::atomic<bool> took{false};
  std::thread other([&] {
    MutexLocker lock(output.soundLock());
    took = true;
  });
  other.join();
  EXPECT_TRUE(took.load());
  output.shutdown();
  c->release();
}

TEST_F(OutputTest, PlaysThroughTheSdlDummyDriver) {
  SoundMixerOutput output;
  output.init();
  FakePlayer player;
  EventSource source;
  PcmSound tone(3, true, true, 44100 / 4, 300);
  MixerChannel* c = makeChannel(&player, &source, &tone.sound);
  ASSERT_TRUE(output.addChannel(c, 10));
  // The dummy driver consumes in real time: the quarter second completes.
  ASSERT_TRUE(eventually([&] {
    MutexLocker lock(output.soundLock());
    return c->complete;
  }));
  output.shutdown();
  c->release();
}

TEST_F(OutputTest, TwoPlayersOpenFillAndCloseConcurrently) {
  Controls::setCaptureMode(true);
  SoundMixerOutput output;
  output.init();
  std::atomic<bool> done{false};
  std::thread player([&] {
    while (!done) {
      Controls::advanceCapture(512);
      std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
  });
  auto run = [&](int seed) {
    FakePlayer me;
    EventSource source;
    ScriptSource script;
    PcmSound tone(2, true, false, 20000, seed);
    for (int round = 0; round < 12; ++round) {
      MixerChannelSource* kind = round % 2 ? static_cast<MixerChannelSource*>(&source) : &script;
      MixerChannel* c = makeChannel(&me, kind, &tone.sound);
      if (output.addChannel(c, 10)) {
        c->setTransform(50 + round, 100, 0, 0, 100);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        output.startPendingChannels(&me);
        if (round % 3 == 0) output.playerPaused(&me);
        if (round % 5 == 0) output.closeOutputFor(nullptr);
        c->stop();
      }
      output.purgeStoppedChannels();
      c->release();
    }
    output.stopPlayerSounds(&me);
  };
  std::thread a(run, 11), b(run, 22);
  a.join();
  b.join();
  done = true;
  player.join();
  output.shutdown();
  EXPECT_FALSE(output.threadsRunning());
}

// A capture waiter wakes on the queue's own events: the buffers the output
// fills ahead, one more after each played one, and the queue's disposal;
// a condition that cannot come true ends at its bound.
TEST_F(OutputTest, CaptureWaitsWakeOnTheQueuesEvents) {
  Controls::setCaptureMode(true);
  SoundMixerOutput output;
  output.init();
  FakePlayer player;
  EventSource source;
  PcmSound tone(3, true, true, 1000000, 7);
  MixerChannel* c = makeChannel(&player, &source, &tone.sound);
  ASSERT_TRUE(output.addChannel(c, 10));
  EXPECT_TRUE(Controls::waitForCapture([] { return Controls::capturedBytes() >= 7 * 4096; }, 60000));
  Controls::advanceCapture(1024);
  EXPECT_TRUE(Controls::waitForCapture([] { return Controls::capturedBytes() >= 8 * 4096; }, 60000));
  EXPECT_FALSE(Controls::waitForCapture([] { return Controls::capturedBytes() >= 100 * 4096; }, 50));
  std::atomic<bool> gone{false};
  std::thread waiter([&] { gone = Controls::waitForCapture([] { return Controls::liveQueues() == 0; }, 60000); });
  output.shutdown();
  waiter.join();
  EXPECT_TRUE(gone);
  c->release();
}

// The player's globals as the mixer sees them (the player implements the
// same seam with its lock and slot).
class TestMixerHost final : public SoundMixerHost {
 public:
  PlatformCriticalSection& soundMixerLock() override { return lock; }
  GlobalsService* soundMixerService() override { return slot.get(); }
  void setSoundMixerService(std::unique_ptr<GlobalsService> mixer) override {
    ++installs;
    slot = std::move(mixer);
  }
  GlobalsService* streamAudioService() override { return streams.get(); }
  void setStreamAudioService(std::unique_ptr<GlobalsService> registry) override { streams = std::move(registry); }
  GlobalsService* microphoneService() override { return nullptr; }
  void setMicrophoneService(std::unique_ptr<GlobalsService>) override {}
  std::unique_ptr<GlobalsService> streams;
  PlatformCriticalSection lock;
  std::unique_ptr<GlobalsService> slot;
  int installs = 0;
};

TEST_F(OutputTest, TheGlobalsHoldOneMixerOutput) {
  Controls::setCaptureMode(true);
  TestMixerHost globals;
  SoundMixerOutput* mixer = getSoundMixer(globals);
  ASSERT_NE(mixer, nullptr);
  EXPECT_EQ(getSoundMixer(globals), mixer);
  EXPECT_EQ(static_cast<SoundMixerOutput*>(globals.slot.get()), mixer);
  EXPECT_EQ(globals.installs, 1);
  // Asked for its format by init: 44.1 kHz 16-bit stereo, 1024-frame blocks.
  EXPECT_EQ(mixer->outputFormat() & 0xF, 0xFu);
  EXPECT_EQ(mixer->blockFrames44(), 1024);
  EXPECT_EQ(mixer->bufferCount(), 8);
  mixer->shutdown();
}

}  // namespace
}  // namespace tq
