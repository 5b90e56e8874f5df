// The platform microphone service: one microphone with the host's, none
// without; one record per index, kept in the globals' slot; the mode
// switch that pauses every microphone.
#include "sound/input/microphone_service.h"

#include <gtest/gtest.h>

#include "sound/mixer/sound_mixer_host.h"
#include "standin/audiotoolbox/microphone_input.h"

namespace tq {
namespace {

// The microphone slot and the lock are real, because getMicrophoneService uses both; the mixer and
// stream slots answer null and drop what they are handed.
class ServiceGlobals final : public SoundMixerHost {
 public:
  PlatformCriticalSection& soundMixerLock() override { return lock; }
  GlobalsService* soundMixerService() override { return nullptr; }
  void setSoundMixerService(std::unique_ptr<GlobalsService>) override {}
  GlobalsService* streamAudioService() override { return nullptr; }
  void setStreamAudioService(std::unique_ptr<GlobalsService>) override {}
  GlobalsService* microphoneService() override { return slot.get(); }
  void setMicrophoneService(std::unique_ptr<GlobalsService> s) override { slot = std::move(s); }
  PlainCriticalSection lock;
  std::unique_ptr<GlobalsService> slot;
};

TEST(MicrophoneService, ListsTheHostsMicrophoneOnly) {
  namespace at = standin::audiotoolbox;
  at::resetMicrophoneInput();
  ServiceGlobals globals;
  MicrophoneService* service = getMicrophoneService(globals);
  ASSERT_NE(service, nullptr);
  EXPECT_EQ(getMicrophoneService(globals), service) << "one per process";
  EXPECT_EQ(service->count(), 0);
  EXPECT_EQ(service->name(0), "");
  // With count() at 0 even index 0 is out of range, so no record is made and the device created
  // further down is the first.
  EXPECT_EQ(service->findOrCreate(0, 50, false), nullptr);
  std::vector<uint8_t> w = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0,
                            1,   0,   1,   0,   0x40, 0x1F, 0, 0, 0x80, 0x3E, 0, 0, 2, 0, 16, 0, 'd', 'a', 't', 'a',
                            2,   0,   0,   0,   1,    0};
  std::string why;
  std::shared_ptr<at::WavClip> clip = at::WavClip::parse(w.data(), w.size(), &why);
  ASSERT_TRUE(clip) << why;
  at::setMicrophoneInputClip(clip);
  EXPECT_EQ(service->count(), 1);
  EXPECT_EQ(service->name(0), "iOSMicrophone");
  EXPECT_EQ(service->name(1), "");
  EXPECT_EQ(service->defaultDeviceIndex(), 0);
  MicrophoneDevice* device = service->findOrCreate(0, 80, true);
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(device->gain(), 80);
  EXPECT_TRUE(device->useEchoSuppression());
  EXPECT_EQ(service->findOrCreate(0, 10, false), device) << "the index's record is kept";
  EXPECT_EQ(service->findByIndex(0), device);
  EXPECT_EQ(service->findByIndex(1), nullptr);
  EXPECT_EQ(service->findOrCreate(1, 50, false), nullptr);
  // The mode switch: only a change pauses (a new generation) and lets
  // every device's consumers go, each after an empty packet.
  struct Heard : MicrophoneConsumer {
    int packets = 0, empty = 0, pauses = 0;
    void deliver(const MicrophonePacket& p) override {
      ++packets;
      empty += p.payload.empty() ? 1 : 0;
    }
    void paused() override { ++pauses; }
  } heard;
  device->addConsumer(&heard);
  // The mode starts off, so the first row asks for what is already set and must change nothing.
  // Rows two and four are real changes and the third repeats the second, so the generation rises
  // by two over the table.
  const struct {
    bool on, changes;
  } switches[] = {{false, false}, {true, true}, {true, false}, {false, true}};
  uint32_t generation = service->pauseGeneration();
  for (const auto& sw : switches) {
    EXPECT_EQ(service->setVoiceProcessing(sw.on), sw.changes) << sw.on;
    EXPECT_EQ(service->voiceProcessing(), sw.on);
    generation += sw.changes ? 1 : 0;
    EXPECT_EQ(service->pauseGeneration(), generation);
  }
  // The second change finds nobody to tell: the first one already let `heard` go, so its count
  // stays at 1 although the generation rose twice.
  EXPECT_EQ(heard.pauses, 1) << "let go at the first change";
  EXPECT_GE(heard.empty, 1);
  EXPECT_FALSE(device->capturing());
  // `heard` is destroyed before `globals`, which owns the device, so it is detached while both
  // still exist.
  device->removeConsumer(&heard);
  at::resetMicrophoneInput();
}

}  // namespace
}  // namespace tq
