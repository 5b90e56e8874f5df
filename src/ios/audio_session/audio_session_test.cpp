// The audio session over the session and audio queue stand-ins: set-up
// once, the categories and options of each mode, output routing with and
// without headphones and the microphone, and the interruption listeners,
// also as the mixer output reaches them.
#include "ios/audio_session/audio_session.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "gc/heap/page_heap.h"
#include "sound/mixer/sound_mixer_output.h"
#include "standin/audiotoolbox/audio_queue.h"
#include "standin/avfoundation/audio_session.h"

namespace tq::ios {
namespace {

namespace at = standin::audiotoolbox;
namespace av = standin::avfoundation;
using Controls = at::AudioQueueTestControls;

av::AVAudioSessionRouteDescription routeTo(const char* output) {
  av::AVAudioSessionRouteDescription r;
  r.outputs.push_back({output, output});
  return r;
}

class AudioSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Controls::reset();
    av::AVAudioSession::sharedInstance().reset();
    IosAudioSession::shared().resetForTests();
  }
  void TearDown() override {
    setAudioSessionPlatform(nullptr);
    IosAudioSession::shared().resetForTests();
    av::AVAudioSession::sharedInstance().reset();
    Controls::reset();
  }
  IosAudioSession& session = IosAudioSession::shared();
  av::AVAudioSession& system = av::AVAudioSession::sharedInstance();
};

TEST_F(AudioSessionTest, InitialisesOnceAndReadsTheHeadphones) {
  system.setRoute(routeTo(av::AVAudioSessionPortHeadphones));
  session.initialize();
  EXPECT_TRUE(session.state().initialised);
  EXPECT_TRUE(session.state().headphones);
  EXPECT_EQ(system.category(), av::AVAudioSessionCategoryPlayback);
  EXPECT_EQ(system.categoryOptions(), 9u) << "mix with others, default to speaker";
  const int32_t changes = system.categoryChanges();
  session.initialize();
  EXPECT_EQ(system.categoryChanges(), changes) << "a second start does nothing";
  // A system session that will not start leaves it for the next call.
  session.resetForTests();
  Controls::failNextSessionInitialize(-50);
  session.initialize();
  EXPECT_FALSE(session.state().initialised);
  session.initialize();
  EXPECT_TRUE(session.state().initialised);
}

TEST_F(AudioSessionTest, EachModeSetsItsCategoryAndOptions) {
  struct Row {
    int32_t mode;
    const char* category;
    uint32_t options;
  } rows[] = {
      {0, av::AVAudioSessionCategoryPlayback, 9},
      {1, av::AVAudioSessionCategoryPlayAndRecord, 33},
      {2, av::AVAudioSessionCategoryAmbient, 33},
  };
  session.initialize();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.mode);
    session.setPlaybackMode(row.mode, false);
    EXPECT_EQ(system.category(), row.category);
    EXPECT_EQ(system.categoryOptions(), row.options);
  }
  system.refuseCategories(true);
  EXPECT_EQ(session.setAudioSessionCategory(av::AVAudioSessionCategoryPlayback), 1);
}

TEST_F(AudioSessionTest, RecordingInMediaModeRoutesByTheHeadphones) {
  session.initialize();
  session.setPlaybackMode(0, false);
  system.setRoute(routeTo(av::AVAudioSessionPortHeadphones));
  av::postRouteChange(av::kRouteChangeNewDeviceAvailable);
  // The microphone's input device records in the play-and-record category.
  system.setCategory(av::AVAudioSessionCategoryPlayAndRecord);
  session.audioInputStarted();
  EXPECT_EQ(system.outputOverride(), av::AVAudioSessionPortOverrideNone) << "headphones: no speaker override";
  system.setRoute(routeTo(av::AVAudioSessionPortBuiltInReceiver));
  av::postRouteChange(av::kRouteChangeOldDeviceUnavailable);
  EXPECT_FALSE(session.state().headphones);
  EXPECT_EQ(system.outputOverride(), av::AVAudioSessionPortOverrideSpeaker) << "unplugged: the built-in speaker";
  // The category is not touched while recording; the last input's stop
  // brings the mode's category back.
  session.setPlaybackMode(2, false);
  EXPECT_EQ(system.category(), av::AVAudioSessionCategoryPlayAndRecord);
  session.audioInputStopped();
  EXPECT_EQ(system.category(), av::AVAudioSessionCategoryAmbient);
  // Other route-change reasons change nothing.
  av::postRouteChange(7);
  EXPECT_FALSE(session.state().headphones);
}

TEST_F(AudioSessionTest, VoiceModeFollowsTheSpeakerphoneFlag) {
  session.initialize();
  system.setRoute(routeTo(av::AVAudioSessionPortBuiltInReceiver));
  session.setPlaybackMode(1, true);
  EXPECT_EQ(system.outputOverride(), av::AVAudioSessionPortOverrideSpeaker);
  // Off while the speaker is the current output: the override is undone.
  system.setRoute(routeTo(av::AVAudioSessionPortBuiltInSpeaker));
  session.setSpeakerphone(false);
  EXPECT_EQ(system.outputOverride(), av::AVAudioSessionPortOverrideNone);
  // On while the speaker already plays: nothing to force.
  session.setSpeakerphone(true);
  EXPECT_EQ(system.outputOverride(), av::AVAudioSessionPortOverrideNone);
}

std::vector<uint32_t> gHeard;
void hear(void* client, uint32_t state) { gHeard.push_back(state + 10 * uint32_t(reinterpret_cast<uintptr_t>(client))); }

TEST_F(AudioSessionTest, InterruptionsReachEveryListenerUntilRemoved) {
  gHeard.clear();
  session.initialize();
  session.addInterruptionListener(hear, reinterpret_cast<void*>(1));
  session.addInterruptionListener(hear, reinterpret_cast<void*>(2));
  Controls::postInterruption(1);
  EXPECT_EQ(gHeard, (std::vector<uint32_t>{11, 21}));
  session.removeInterruptionListener(hear, reinterpret_cast<void*>(1));
  Controls::postInterruption(0);
  EXPECT_EQ(gHeard, (std::vector<uint32_t>{11, 21, 20}));
  session.removeInterruptionListener(hear, reinterpret_cast<void*>(2));
  EXPECT_EQ(session.state().interruptionListeners, 0u);
}

// The mixer output through the installed session: its start sets the
// session up and listens; its mode changes choose the category; an
// interruption's end restarts its running queue.
TEST_F(AudioSessionTest, TheMixerOutputUsesTheInstalledSession) {
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  if (!processHeap()) heapInit(HeapConfig());
  IosAudioSession::install();
  Controls::setCaptureMode(true);
  SoundMixerOutput output;
  output.init();
  output.startOutput();
  ASSERT_TRUE(output.isOutputOpen());
  EXPECT_TRUE(session.state().initialised);
  EXPECT_TRUE(session.state().routeListenerInstalled);
  EXPECT_EQ(session.state().interruptionListeners, 1u);
  EXPECT_EQ(system.category(), av::AVAudioSessionCategoryPlayback);
  output.setUseSpeakerphoneForVoice(true);
  output.setPlaybackMode(1);
  EXPECT_EQ(system.category(), av::AVAudioSessionCategoryPlayAndRecord);
  EXPECT_EQ(system.outputOverride(), av::AVAudioSessionPortOverrideSpeaker);
  Controls::postInterruption(0);
  EXPECT_TRUE(system.isActive());
  EXPECT_TRUE(output.isOutputOpen());
  output.shutdown();
  EXPECT_EQ(session.state().interruptionListeners, 0u);
}

}  // namespace
}  // namespace tq::ios
