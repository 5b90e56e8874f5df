#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "movie_writer.h"
#include "player/core/player/player_sound.h"
#include "player/core/player/player_test_support.h"
#include "script2/objects/object.h"
#include "sound/codecs/mp3.h"
#include "sound/mixer/sound_mixer_output.h"
#include "standin/audiotoolbox/audio_queue.h"

namespace tq {
namespace {

using moviewriter::BodyForm;
using moviewriter::MovieWriter;
using Controls = standin::audiotoolbox::AudioQueueTestControls;
using testing::PlayerTest;

template <typename F>
bool eventually(F done) {
  for (int i = 0; i < 400; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return done();
}

// 44.1 kHz 16-bit stereo PCM (codec 3, little-endian), every sample `value`.
std::vector<uint8_t> constantPcm(int frames, int16_t value) {
  std::vector<uint8_t> b;
  for (int i = 0; i < frames * 2; ++i) {
    b.push_back(uint8_t(value));
    b.push_back(uint8_t(uint16_t(value) >> 8));
  }
  return b;
}

bool capturedHolds(int16_t value) {
  for (const auto& buffer : Controls::captured())
    for (size_t i = 0; i + 1 < buffer.bytes.size(); i += 2)
      if (int16_t(buffer.bytes[i] | buffer.bytes[i + 1] << 8) == value) return true;
  return false;
}

// Ten frames a second, no sound.
std::vector<uint8_t> silentMovie(int frames) {
  MovieWriter w(10);
  w.frameHeader(0, 2000, 0, 2000, 10 << 8, uint16_t(frames));
  for (int f = 0; f < frames; ++f) w.showFrame();
  w.end();
  return w.file(BodyForm::kPlain);
}

// The left samples `wanted` picks from the captured stereo frames, each
// run of one value once.
template <typename F>
std::vector<int16_t> capturedRuns(F wanted) {
  std::vector<int16_t> seen;
  for (const auto& buffer : Controls::captured())
    for (size_t k = 0; k + 3 < buffer.bytes.size(); k += 4) {
      const int16_t l = int16_t(buffer.bytes[k] | buffer.bytes[k + 1] << 8);
      const int16_t r = int16_t(buffer.bytes[k + 2] | buffer.bytes[k + 3] << 8);
      if (wanted(l, r) && (seen.empty() || seen.back() != l)) seen.push_back(l);
    }
  return seen;
}

// The left sample of the frame the capture played last (0 before any).
int lastCapturedLeft() {
  const int64_t at = Controls::capturedClock() - 1;
  int64_t f = 0;
  for (const auto& b : Controls::captured()) {
    const int64_t n = int64_t(b.bytes.size() / 4);
    if (at >= f && at < f + n) {
      const size_t i = size_t(at - f) * 4;
      return int16_t(b.bytes[i] | b.bytes[i + 1] << 8);
    }
    f += n;
  }
  return 0;
}

class PlayerSoundTest : public PlayerTest {
 protected:
  void SetUp() override {
    Controls::setCaptureMode(true);
    PlayerTest::SetUp();
  }
  void TearDown() override {
    PlayerTest::TearDown();
    Controls::setCaptureMode(false);
  }
  // Ten frames a second: a PCM sound defined in frame 0, started in frame 2.
  // The capture moves with the player's clock: 441 frames every 10 ms.
  // The sound of the player running a silent movie (null when none).
  PlayerSound* runningSound() {
    std::vector<uint8_t> file = silentMovie(200);
    if (player_->loadRootMovie(file.data(), file.size()) != 0) return nullptr;
    tick(100, 100);
    player_->soundSink();
    return player_->playerSound();
  }
  void stepCapture() {
    Controls::advanceCapture(441);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    tick(10, 100);
  }
  // As stepCapture, but the clock moves on only once the mixer has mixed
  // and handed on what the capture's step freed: a mixer thread running
  // late on a loaded machine would mix it at a later time and count it due
  // that much later, and a position read meanwhile lags what is heard.
  // (The decode thread fills with two slots free, under the sound lock.)
  void stepCaptureMixed(SoundMixerOutput* mixer) {
    Controls::advanceCapture(441);
    for (int i = 0; i < 2000; ++i) {
      {
        MutexLocker lock(mixer->soundLock());
        if (mixer->freeSlotCount() < 2 && mixer->readySlotCount() == 0) break;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    tick(10, 100);
  }
  void loadSoundMovie(int frames, uint16_t loops = 1) {
    MovieWriter w(10);
    w.frameHeader(0, 2000, 0, 2000, 10 << 8, 6).defineSound(1, 0x3F, uint32_t(frames), constantPcm(frames, 1234));
    w.showFrame().showFrame();
    MovieWriter::SoundInfo info;
    if (loops > 1) info.loops = loops;
    w.startSound(1, info).showFrame().showFrame().showFrame().showFrame().end();
    std::vector<uint8_t> file = w.file(BodyForm::kPlain);
    ASSERT_EQ(player_->loadRootMovie(file.data(), file.size()), 0);
  }
};

TEST_F(PlayerSoundTest, AnEventSoundPlaysThroughTheMixerAndIsReleasedWhenDone) {
  loadSoundMovie(22050);  // 0.5 s: longer than the seven buffers the output fills ahead
  tick(150, 100);        // frames 0 and 1: nothing yet
  EXPECT_EQ(player_->playerSound(), nullptr) << "no sound, no mixer";
  tick(150, 100);
  ASSERT_NE(player_->playerSound(), nullptr);
  EXPECT_EQ(player_->playerSound()->channelCount(), 1u);
  // The output plays; the samples reach the queue unchanged.
  for (int i = 0; i < 40 && !capturedHolds(1234); ++i) {
    Controls::advanceCapture(1024);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_TRUE(capturedHolds(1234));
  // Played out: the next frame steps release the channel.
  EXPECT_TRUE(eventually([&] {
    Controls::advanceCapture(1024);
    tick(10, 100);
    return player_->playerSound()->channelCount() == 0;
  }));
}

TEST_F(PlayerSoundTest, ClosingThePlayerMidSoundStopsItsChannels) {
  loadSoundMovie(441000, 3);  // ten seconds, three times
  tick(400, 100);
  ASSERT_NE(player_->playerSound(), nullptr);
  EXPECT_EQ(player_->playerSound()->channelCount(), 1u);
  ASSERT_NE(player_->playerSound()->mixer(), nullptr);
  Controls::advanceCapture(2048);
  delete player_;
  player_ = nullptr;
  // The mixer went with its last player, or lists nothing of it any more.
  if (auto* mixer = static_cast<SoundMixerOutput*>(globals_->soundMixerService())) {
    MutexLocker lock(mixer->soundLock());
    EXPECT_EQ(mixer->firstChannel(), nullptr);
  }
}

// A stream of ten frames a second, 44.1 kHz 16-bit stereo PCM, one block
// of 4410 frames a frame, block f holding the value 1000 + f.
std::vector<uint8_t> pcmStreamMovie() {
  MovieWriter w(10);
  const uint8_t format = 3 << 4 | 3 << 2 | 0x03;
  w.frameHeader(0, 2000, 0, 2000, 10 << 8, 20).soundStreamHead(format, format, 4410);
  for (int f = 0; f < 20; ++f) w.soundStreamBlock(constantPcm(4410, int16_t(1000 + f))).showFrame();
  w.end();
  std::vector<uint8_t> file = w.file(BodyForm::kPlain);
  return file;
}

TEST_F(PlayerSoundTest, AStreamPlaysItsBlocksInOrderAndStopsWithItsTimeline) {
  std::vector<uint8_t> file = pcmStreamMovie();
  ASSERT_EQ(player_->loadRootMovie(file.data(), file.size()), 0);
  tick(250, 100);
  ASSERT_NE(player_->playerSound(), nullptr);
  EXPECT_EQ(player_->playerSound()->streamCount(), 1u);
  // Past the fade-in, each block's samples arrive whole and in order.
  std::vector<int16_t> seen;
  for (int i = 0; i < 600 && (seen.empty() || seen.back() < 1008); ++i) {
    stepCapture();
    seen = capturedRuns([](int16_t l, int16_t) { return l >= 1000 && l < 1020; });
  }
  ASSERT_FALSE(seen.empty());
  for (size_t k = 1; k < seen.size(); ++k) EXPECT_EQ(seen[k], seen[k - 1] + 1) << k;
  EXPECT_GE(seen.back(), 1008);
  // Stopping the timeline releases its channel.
  player_->rootTimeline()->stop();
  EXPECT_EQ(player_->playerSound()->streamCount(), 0u);
  EXPECT_EQ(player_->rootTimeline()->soundState()->channel, nullptr);
}

// A sound file's stream writes where it plays into its Sound's sample cell
// (44.1 kHz samples): from the frame it began at, on as the mixer plays it;
// a forgotten cell keeps its last value.
TEST_F(PlayerSoundTest, AStreamWritesWhereItPlaysIntoItsPositionCell) {
  std::vector<uint8_t> file = pcmStreamMovie();
  ASSERT_EQ(player_->loadRootMovie(file.data(), file.size()), 0);
  player_->soundSink();
  PlayerSound* ps = player_->playerSound();
  ASSERT_NE(ps, nullptr);
  script2::SampleCountCell* cell = script2::SampleCountCell::create();
  cell->set(-1);
  ps->setStreamPositionCell(player_->rootTimeline(), cell);
  player_->rootTimeline()->gotoFrameAndStop(10);
  player_->rootTimeline()->play(false);
  for (int i = 0; i < 600 && cell->get() <= 10 * 4410 + 4410; ++i) stepCapture();
  const int32_t playing = cell->get();
  EXPECT_GT(playing, 10 * 4410 + 4410) << "the stream never moved the cell past its first block";
  EXPECT_LE(playing, 20 * 4410);
  ps->setStreamPositionCell(player_->rootTimeline(), nullptr);
  const int32_t kept = cell->get();
  for (int i = 0; i < 20; ++i) stepCapture();
  EXPECT_EQ(cell->get(), kept);
  cell->release();
}

// An MP3 stream of a file nobody here wrote (ffmpeg's encoder: 400 frames
// of a 440 Hz tone at 22,050 Hz), one MP3 frame a block: the stream's
// decoder goes on from block to block and the tone reaches the output.
TEST_F(PlayerSoundTest, AnMp3StreamPlaysAToneAcrossItsBlocks) {
  std::ifstream in(std::string(TQ_SOUND_CODEC_FIXTURES) + "/mp3_22050_1ch_400f.mp3", std::ios::binary);
  std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), {});
  ASSERT_GT(file.size(), 1000u);
  size_t at = 0;
  if (file[0] == 'I' && file[1] == 'D' && file[2] == '3')
    at = 10 + (size_t(file[6]) << 21 | size_t(file[7]) << 14 | size_t(file[8]) << 7 | file[9]);
  std::vector<std::vector<uint8_t>> frames;
  while (at + 4 <= file.size()) {
    Mp3FrameInfo info;
    if (!mp3ParseFrameHeader(&file[at], &info) || info.frameBits <= 0) break;
    const size_t bytes = size_t(info.frameBits / 8);
    if (at + bytes > file.size()) break;
    frames.emplace_back(file.begin() + long(at), file.begin() + long(at + bytes));
    at += bytes;
  }
  ASSERT_GE(frames.size(), 300u);
  MovieWriter w(10);
  const uint8_t format = 2 << 4 | 2 << 2 | 0x02;  // MP3, 22 kHz, 16-bit mono
  w.frameHeader(0, 2000, 0, 2000, 38 << 8, uint16_t(frames.size())).soundStreamHead(format, format, 576, int16_t(0));
  for (const auto& f : frames) w.mp3StreamBlock(576, 0, f).showFrame();
  w.end();
  std::vector<uint8_t> movie = w.file(BodyForm::kPlain);
  ASSERT_EQ(player_->loadRootMovie(movie.data(), movie.size()), 0);
  for (int i = 0; i < 150; ++i) {  // 1.5 s of the player's and the capture's clocks
    Controls::advanceCapture(441);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    tick(10, 100);
  }
  std::vector<int16_t> left;
  for (const auto& buffer : Controls::captured())
    for (size_t k = 0; k + 3 < buffer.bytes.size(); k += 4) left.push_back(int16_t(buffer.bytes[k] | buffer.bytes[k + 1] << 8));
  size_t start = 0;
  while (start < left.size() && std::abs(int(left[start])) < 1000) ++start;
  ASSERT_LT(start + 44100, left.size()) << "a second of the tone";
  // The tone's level (ffmpeg's sine is an eighth of full scale) and pitch:
  // 440 Hz crosses zero 880 times a second, with no gap between blocks.
  int peak = 0, crossings = 0;
  for (size_t k = start + 4410; k < start + 44100; ++k) {
    peak = std::max(peak, std::abs(int(left[k])));
    if ((left[k - 1] < 0) != (left[k] < 0)) ++crossings;
  }
  EXPECT_NEAR(peak, 4096, 400);
  EXPECT_NEAR(crossings, 880 * 0.9, 20);
  ASSERT_NE(player_->playerSound(), nullptr);
  EXPECT_EQ(player_->playerSound()->streamCount(), 1u);
}

// A streaming timeline waits for its sound: while the output plays nothing
// (the capture's clock stands still) its frames hold; once the audio moves
// at the player's pace, so do they. A silent movie is not held.
TEST_F(PlayerSoundTest, AStreamingTimelineWaitsForItsSound) {
  MovieWriter w(10);
  const uint8_t format = 3 << 4 | 3 << 2 | 0x03;
  w.frameHeader(0, 2000, 0, 2000, 10 << 8, 60).soundStreamHead(format, format, 4410);
  for (int f = 0; f < 60; ++f) w.soundStreamBlock(constantPcm(4410, 100)).showFrame();
  w.end();
  std::vector<uint8_t> file = w.file(BodyForm::kPlain);
  ASSERT_EQ(player_->loadRootMovie(file.data(), file.size()), 0);
  tick(1000, 100);  // a second with the audio clock stopped
  const int32_t held = player_->rootTimeline()->currentFrame();
  EXPECT_LE(held, 3) << "frames wait for the stream";
  for (int i = 0; i < 100; ++i) {
    Controls::advanceCapture(441);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    tick(10, 100);
  }
  const int32_t moved = player_->rootTimeline()->currentFrame();
  EXPECT_GE(moved - held, 6) << "a second of audio lets about ten frames go";
  EXPECT_LE(moved - held, 12);

  // Without a stream the same second moves ten frames.
  std::vector<uint8_t> quiet = silentMovie(60);
  ASSERT_EQ(player_->loadRootMovie(quiet.data(), quiet.size()), 0);
  tick(1000, 100);
  EXPECT_GE(player_->rootTimeline()->currentFrame(), 8);
}


// Channels script starts: the one that plays out hears its completion
// once; one stopped, and one still playing when the player's sounds stop
// (even one that completed meanwhile), only hear that the mixer let go.
class CountingScriptSource final : public ScriptChannelSource {
 public:
  void completed(MixerChannel&) override { ++completions; }
  void released(MixerChannel&) override { ++releases; }
  int completions = 0;
  int releases = 0;
};

TEST_F(PlayerSoundTest, ScriptChannelsHearTheirCompletionOrReleaseOnce) {
  player_->soundSink();
  PlayerSound* ps = player_->playerSound();
  ASSERT_NE(ps, nullptr);
  std::vector<uint8_t> shortPcm = constantPcm(2048, 777), longPcm = constantPcm(441000, 555);
  auto soundOf = [](std::vector<uint8_t>& pcm) {
    SoundData d;
    d.format = 0x3F;
    d.data = pcm.data();
    d.dataLength = int32_t(pcm.size());
    d.sampleCount = uint32_t(pcm.size() / 4);
    d.dataComplete = true;
    return d;
  };
  SoundData shortSound = soundOf(shortPcm), longSound = soundOf(longPcm), stoppedSound = soundOf(longPcm);
  CountingScriptSource played, stopped, dropped;
  auto start = [&](SoundData& sound, CountingScriptSource& source) {
    auto* c = new MixerChannel(ps, nullptr);
    c->source = &source;
    c->sound = &sound;
    c->retain();  // the starter's, as a SoundChannel keeps it
    EXPECT_TRUE(ps->startScriptChannel(c));
    return c;
  };
  MixerChannel* a = start(shortSound, played);
  MixerChannel* b = start(stoppedSound, stopped);
  MixerChannel* c = start(longSound, dropped);
  EXPECT_EQ(ps->scriptChannelCount(), 3u);
  b->stop();
  EXPECT_TRUE(eventually([&] {
    Controls::advanceCapture(1024);
    ps->runSoundCompletions();  // the frame step's pass
    return played.completions == 1;
  }));
  EXPECT_EQ(played.releases, 0);
  EXPECT_EQ(stopped.completions, 0);
  EXPECT_EQ(stopped.releases, 1);
  EXPECT_EQ(ps->scriptChannelCount(), 1u);
  // Played out but not yet purged when the player's sounds stop: no
  // completion.
  {
    MutexLocker lock(ps->mixer()->soundLock());
    c->complete = true;
    c->stopped = true;
  }
  ps->stopAll();
  ps->runSoundCompletions();
  EXPECT_EQ(dropped.completions, 0);
  EXPECT_EQ(dropped.releases, 1);
  EXPECT_EQ(ps->scriptChannelCount(), 0u);
  EXPECT_EQ(played.completions, 1);
  for (MixerChannel* m : {a, b, c}) {
    MutexLocker lock(ps->mixer()->soundLock());
    m->release();
  }
}

// The pending completion list: the newest completion is taken first, but
// the frame step's pass lets script hear them in the order they came; the
// list's reference of each goes with its completion.
TEST_F(PlayerSoundTest, CompletionsAreTakenNewestFirstAndHeardInTheOrderTheyCame) {
  player_->soundSink();
  PlayerSound* ps = player_->playerSound();
  ASSERT_NE(ps, nullptr);
  EXPECT_EQ(player_->takeSoundCompletion(), nullptr);
  std::vector<uint8_t> pcm = constantPcm(441000, 555);
  SoundData sound;
  sound.format = 0x3F;
  sound.data = pcm.data();
  sound.dataLength = int32_t(pcm.size());
  sound.sampleCount = uint32_t(pcm.size() / 4);
  sound.dataComplete = true;
  std::vector<char> heard;
  class OrderSource final : public ScriptChannelSource {
   public:
    OrderSource(std::vector<char>& heard, char name) : heard_(heard), name_(name) {}
    void completed(MixerChannel&) override { heard_.push_back(name_); }
    void released(MixerChannel&) override { heard_.push_back('-'); }

   private:
    std::vector<char>& heard_;
    char name_;
  };
  OrderSource sa(heard, 'a'), sb(heard, 'b'), sc(heard, 'c');
  MixerChannel* channels[3];
  OrderSource* sources[3] = {&sa, &sb, &sc};
  for (int i = 0; i < 3; ++i) {
    auto* c = new MixerChannel(ps, nullptr);
    c->source = sources[i];
    c->sound = &sound;
    c->retain();  // the starter's
    ASSERT_TRUE(ps->startScriptChannel(c));
    channels[i] = c;
  }
  MixerChannel *a = channels[0], *b = channels[1], *c = channels[2];
  // Out of the mixer without a completion of its own, then completed by
  // hand in the order b, c, a, as the sound code would hand them over.
  {
    MutexLocker lock(ps->mixer()->soundLock());
    for (MixerChannel* m : channels) m->stopped = true;
  }
  ps->mixer()->purgeStoppedChannels();
  {
    MutexLocker lock(ps->mixer()->soundLock());
    for (MixerChannel* m : channels) {
      m->complete = true;
      m->retain();  // the list's
    }
  }
  for (MixerChannel* m : {b, c, a}) player_->putSoundCompletion(m);
  EXPECT_EQ(player_->takeSoundCompletion(), a);
  EXPECT_EQ(player_->takeSoundCompletion(), c);
  player_->putSoundCompletion(c);
  player_->putSoundCompletion(a);
  EXPECT_EQ(ps->runSoundCompletions(), 3);
  EXPECT_EQ(heard, (std::vector<char>{'b', 'c', 'a'}));
  EXPECT_EQ(player_->takeSoundCompletion(), nullptr);
  for (MixerChannel* m : channels) {
    MutexLocker lock(ps->mixer()->soundLock());
    EXPECT_EQ(m->referenceCount(), 1);  // only the starter's is left
    m->release();
  }
}

// The sound code puts from its own thread while the frame step takes:
// every completion is taken once.
TEST_F(PlayerSoundTest, CompletionsPutOnAnotherThreadAreEachTakenOnce) {
  player_->soundSink();
  PlayerSound* ps = player_->playerSound();
  ASSERT_NE(ps, nullptr);
  constexpr int kCount = 2000;
  std::vector<MixerChannel*> channels;
  for (int i = 0; i < kCount; ++i) {
    auto* c = new MixerChannel(ps, nullptr);
    c->retain();
    channels.push_back(c);
  }
  std::thread sound([&] {
    for (MixerChannel* c : channels) player_->putSoundCompletion(c);
  });
  std::vector<MixerChannel*> taken;
  while (taken.size() < channels.size()) {
    if (MixerChannel* c = player_->takeSoundCompletion())
      taken.push_back(c);
    else
      std::this_thread::yield();
  }
  sound.join();
  EXPECT_EQ(player_->takeSoundCompletion(), nullptr);
  std::sort(taken.begin(), taken.end());
  std::vector<MixerChannel*> expected = channels;
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(taken, expected);
  for (MixerChannel* c : channels) c->release();
}

// A NetStream's sound: PCM blocks of two formats (22,050 Hz mono, then
// 44.1 kHz stereo) play in order under the stream's transform (volume 50),
// a rate the mixer has no stream path for is refused, and a stopped or
// foreign handle is ignored.
TEST_F(PlayerSoundTest, ANetStreamSoundPlaysItsPcmUnderItsTransform) {
  PlayerSound* sound = runningSound();
  ASSERT_NE(sound, nullptr);
  PlayerSound::NetStreamSound* s = sound->startNetStreamSound(this);
  sound->setNetStreamTransform(s, SoundTransformRecord{50, 100, 0, 0, 100});
  std::vector<uint8_t> mono;
  for (int i = 0; i < 22050; ++i) mono.insert(mono.end(), {uint8_t(3000 & 0xff), uint8_t(3000 >> 8)});
  EXPECT_TRUE(sound->netStreamPcm(s, mono.data(), mono.size(), 22050, 1, 2));
  const std::vector<uint8_t> stereo = constantPcm(44100, 5000);
  EXPECT_TRUE(sound->netStreamPcm(s, stereo.data(), stereo.size(), 44100, 2, 2));
  EXPECT_FALSE(sound->netStreamPcm(s, stereo.data(), stereo.size(), 48000, 2, 2));
  EXPECT_FALSE(sound->netStreamPcm(s, stereo.data(), stereo.size(), 44100, 3, 2));
  EXPECT_EQ(sound->netStreamSoundCount(), 1u);
  std::vector<int16_t> seen;
  for (int i = 0; i < 600 && (seen.empty() || seen.back() != 2500); ++i) {
    stepCapture();
    seen = capturedRuns([](int16_t l, int16_t r) { return (l == 1500 || l == 2500) && l == r; });
  }
  EXPECT_EQ(seen, (std::vector<int16_t>{1500, 2500}));
  sound->stopNetStreamSound(s);
  EXPECT_EQ(sound->netStreamSoundCount(), 0u);
  EXPECT_FALSE(sound->netStreamPcm(s, stereo.data(), stereo.size(), 44100, 2, 2));
  sound->setNetStreamTransform(s, SoundTransformRecord{});
  sound->stopNetStreamSound(s);
}

// A paused NetStream sound stops taking blocks: once the block it plays
// ends it is silent, however much is queued; resumed, it plays on from the
// next block, none lost or repeated.
TEST_F(PlayerSoundTest, APausedNetStreamSoundKeepsItsBlocksForTheResume) {
  PlayerSound* sound = runningSound();
  ASSERT_NE(sound, nullptr);
  PlayerSound::NetStreamSound* s = sound->startNetStreamSound(this);
  constexpr int kBlocks = 60;
  for (int k = 0; k < kBlocks; ++k) {
    const std::vector<uint8_t> block = constantPcm(1024, int16_t(1000 + k));
    ASSERT_TRUE(sound->netStreamPcm(s, block.data(), block.size(), 44100, 2, 2));
  }
  // (The channel's first quarter second fades in: blocks from the
  // fifteenth on are heard as queued.)
  auto blocksHeard = [] {
    return capturedRuns([](int16_t l, int16_t r) { return l >= 1015 && l < 1000 + kBlocks && l == r; });
  };
  std::vector<int16_t> seen;
  for (int i = 0; i < 2000 && (seen.empty() || seen.back() < 1020); ++i) {
    stepCapture();
    seen = blocksHeard();
  }
  ASSERT_FALSE(seen.empty());
  ASSERT_GE(seen.back(), 1020);
  EXPECT_EQ(seen.front(), 1015);
  sound->setNetStreamPaused(s, true);
  const int16_t pausedIn = seen.back();
  // Long enough to play every block queued.
  for (int i = 0; i < 200; ++i) stepCapture();
  seen = blocksHeard();
  // (What the mixer had mixed when the pause came is heard: a buffer of
  // a few blocks at most.)
  EXPECT_LE(seen.back(), pausedIn + 8);
  EXPECT_LT(seen.back(), 1000 + kBlocks - 1) << "nothing more after the pause";
  sound->setNetStreamPaused(s, false);
  for (int i = 0; i < 4000 && seen.back() < 1000 + kBlocks - 1; ++i) {
    stepCapture();
    seen = blocksHeard();
  }
  ASSERT_EQ(seen.back(), 1000 + kBlocks - 1);
  for (size_t k = 1; k < seen.size(); ++k) EXPECT_EQ(seen[k], seen[k - 1] + 1) << k;
  sound->stopNetStreamSound(s);
  sound->setNetStreamPaused(s, true);  // a stopped handle: nothing
}

// A NetStream sound's position is the stream time of what is heard: the
// stamp of the block the capture plays now, plus how far into it; a gap
// in the stamps (700 ms before the fortieth block) moves it when that
// block plays, not 700 ms late. Unstamped sound and a paused sound keep
// no position.
TEST_F(PlayerSoundTest, ANetStreamSoundsPositionIsTheStreamTimeHeard) {
  PlayerSound* sound = runningSound();
  ASSERT_NE(sound, nullptr);
  PlayerSound::NetStreamSound* s = sound->startNetStreamSound(this);
  using Position = PlayerSound::NetStreamPosition;
  EXPECT_EQ(sound->netStreamPosition(s).state, Position::kSilent) << "nothing given";
  constexpr int kBlocks = 80;
  auto stamp = [](int k) { return int64_t(5000 + k * 1024 * 1000 / 44100 + (k >= 40 ? 700 : 0)); };
  for (int k = 0; k < kBlocks; ++k) {
    const std::vector<uint8_t> block = constantPcm(1024, int16_t(1000 + k));
    ASSERT_TRUE(sound->netStreamPcm(s, block.data(), block.size(), 44100, 2, 2, stamp(k)));
  }
  // The block whose frame the capture played last.
  auto heardBlock = [] { return lastCapturedLeft() - 1000; };
  int checked = 0, afterGap = 0;
  for (int i = 0; i < 3000 && afterGap < 10; ++i) {
    stepCaptureMixed(sound->mixer());
    const Position p = sound->netStreamPosition(s);
    // (The first quarter second fades in; the blocks are told apart
    // from the twentieth on.)
    const int k = heardBlock();
    // (The block after the gap is left out: capture and count may part by
    // a few frames around where the stamp moves.)
    if (p.state != Position::kHeard || k < 20 || k == 40 || k >= kBlocks - 1) continue;
    ++checked;
    if (k >= 41) ++afterGap;
    EXPECT_GE(p.ms, double(stamp(k)) - 30) << "block " << k;
    EXPECT_LE(p.ms, double(stamp(k + 1)) + 30) << "block " << k;
  }
  EXPECT_GT(checked, 20);
  EXPECT_EQ(afterGap, 10);
  sound->setNetStreamPaused(s, true);
  EXPECT_EQ(sound->netStreamPosition(s).state, Position::kSilent);
  sound->stopNetStreamSound(s);
  // Unstamped.
  PlayerSound::NetStreamSound* plain = sound->startNetStreamSound(this);
  const std::vector<uint8_t> block = constantPcm(4096, 1500);
  ASSERT_TRUE(sound->netStreamPcm(plain, block.data(), block.size(), 44100, 2, 2));
  for (int i = 0; i < 20; ++i) stepCapture();
  EXPECT_EQ(sound->netStreamPosition(plain).state, Position::kSilent);
  sound->stopNetStreamSound(plain);
}

// A NetStream sound its stream asks to catch up (hint 16) plays 16/15 as
// fast: the blocks pass in 15/16 of the frames, and its position is still
// the stream time of what is heard, the time stretcher's held-back frames
// left out. Back at 0 it plays at normal speed again.
TEST_F(PlayerSoundTest, ANetStreamSoundCatchesUpAsItsStreamAsksAndKeepsItsPosition) {
  PlayerSound* sound = runningSound();
  ASSERT_NE(sound, nullptr);
  PlayerSound::NetStreamSound* s = sound->startNetStreamSound(this);
  using Position = PlayerSound::NetStreamPosition;
  constexpr int kBlocks = 160;
  auto stamp = [](int k) { return int64_t(k) * 1024 * 1000 / 44100; };
  for (int k = 0; k < kBlocks; ++k) {
    const std::vector<uint8_t> block = constantPcm(1024, int16_t(1000 + 4 * k));
    ASSERT_TRUE(sound->netStreamPcm(s, block.data(), block.size(), 44100, 2, 2, stamp(k)));
  }
  sound->setNetStreamCatchUp(s, 16);
  // The block whose frame the capture played last (-1: a seam between
  // blocks, where the stretcher cross-fades two of them).
  auto heardBlock = [] {
    const int v = lastCapturedLeft() - 1000;
    return v >= 0 && v % 4 == 0 ? v / 4 : -1;
  };
  // The capture frame at which each block was first heard.
  std::vector<int64_t> firstHeard(kBlocks, -1);
  int checked = 0, latest = -1;
  for (int i = 0; i < 6000 && latest < kBlocks - 2; ++i) {
    if (latest >= 100) sound->setNetStreamCatchUp(s, 0);
    stepCaptureMixed(sound->mixer());
    const int k = heardBlock();
    if (k < 0 || k >= kBlocks) continue;
    latest = std::max(latest, k);
    if (firstHeard[size_t(k)] < 0) firstHeard[size_t(k)] = Controls::capturedClock();
    const Position p = sound->netStreamPosition(s);
    if (p.state != Position::kHeard || k < 20 || k >= kBlocks - 1) continue;
    ++checked;
    // (The stretcher takes and gives sound a segment at a time, about
    // 36 ms of input, dropping some at a splice while it catches up; the
    // count follows it segment by segment, so what is heard and the count
    // part by up to a segment more than without it.)
    const double slack = 30 + 36;
    EXPECT_GE(p.ms, double(stamp(k)) - slack) << "block " << k;
    EXPECT_LE(p.ms, double(stamp(k + 1)) + slack) << "block " << k;
  }
  // Frames of capture a block took over a stretch of blocks (from the
  // first of each end the capture caught whole).
  auto framesPerBlock = [&](int from, int to) {
    while (from < to && firstHeard[size_t(from)] < 0) ++from;
    while (to < kBlocks - 1 && firstHeard[size_t(to)] < 0) ++to;
    EXPECT_GE(firstHeard[size_t(to)], 0) << to;
    return double(firstHeard[size_t(to)] - firstHeard[size_t(from)]) / (double(to - from) * 1024);
  };
  const double fast = framesPerBlock(30, 90);
  const double normal = framesPerBlock(110, 150);
  EXPECT_NEAR(fast, 15.0 / 16.0, 0.02);
  EXPECT_NEAR(normal, 1.0, 0.02);
  EXPECT_GT(checked, 50);
  sound->stopNetStreamSound(s);
  sound->setNetStreamCatchUp(s, 16);  // a stopped handle: nothing
  // 8-bit sound, which the stretcher does not take, plays as given: its
  // half second whole (22,050 frames at 44.1 kHz, less the fade-in's
  // first ones), not half of it read as 16-bit samples.
  PlayerSound::NetStreamSound* bytes = sound->startNetStreamSound(this);
  sound->setNetStreamCatchUp(bytes, 16);
  const std::vector<uint8_t> eightBit(11025, 0xa0);
  ASSERT_TRUE(sound->netStreamPcm(bytes, eightBit.data(), eightBit.size(), 22050, 1, 1));
  const int64_t from = Controls::capturedClock();
  for (int i = 0; i < 100; ++i) stepCapture();
  int64_t frame = 0, heard = 0;
  for (const auto& b : Controls::captured()) {
    for (size_t i = 0; i + 3 < b.bytes.size(); i += 4, ++frame)
      heard += frame >= from && int16_t(b.bytes[i] | b.bytes[i + 1] << 8) == 0x2000;
  }
  EXPECT_GT(heard, 19000);
  EXPECT_LE(heard, 22050);
  sound->stopNetStreamSound(bytes);
}

}  // namespace
}  // namespace tq
