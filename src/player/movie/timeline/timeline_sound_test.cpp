#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "gc/collector/test_support.h"
#include "movie_writer.h"
#include "player/movie/timeline/display_list_recorder.h"
#include "player/movie/timeline/loaded_movie.h"
#include "player/movie/timeline/timeline_sound.h"

namespace tq {
namespace {

using moviewriter::BodyForm;
using moviewriter::MovieWriter;
using moviewriter::TagBody;

// A host whose mixer records what the timeline asked of it.
class SoundHost : public testing::TimelineTestHost, public TimelineSoundSink {
 public:
  explicit SoundHost(Collector* c) : TimelineTestHost(c) {}
  TimelineSoundSink* soundSink() override { return sinkOn ? this : nullptr; }
  bool soundsEnabled(LoadedMovie&) override { return enabled; }
  double soundBufferTimeSeconds() override { return bufferSeconds; }
  int64_t playerClockMs() override { return clockMs; }
  void addStreamingTimeline(TimelineThread&) override { log.push_back("streaming +"); }
  void removeStreamingTimeline(TimelineThread&) override { log.push_back("streaming -"); }
  CharacterDef* characterForClass(TimelineThread& t, const char* name) override {
    return std::string(name) == "Ping" ? t.movie()->findCharacterById(classSound) : nullptr;
  }

  bool soundOutputAvailable() override { return output; }
  void startEventSound(TimelineThread&, const CharacterDef& d, const SoundStartInfo& s) override {
    std::string e = "event " + std::to_string(d.id) + " flags " + std::to_string(s.flags) + " loops " +
                    std::to_string(s.loops);
    if (s.hasInPoint) e += " in " + std::to_string(s.inPoint);
    if (s.hasOutPoint) e += " out " + std::to_string(s.outPoint);
    if (s.envelopeCount) e += " env " + std::to_string(s.envelopeCount) + "@" + std::to_string(s.envelope[s.envelopeCount - 1].position);
    log.push_back(e);
  }
  TimelineStreamChannel* startStreamChannel(TimelineThread& t, const SoundStreamState&, int64_t start) override {
    log.push_back("stream start " + std::to_string(start) + " at frame " + std::to_string(t.currentFrame()));
    if (refuse) return nullptr;
    return reinterpret_cast<TimelineStreamChannel*>(uintptr_t(++channels));
  }
  void stopStreamChannel(TimelineStreamChannel* c) override {
    log.push_back("stream stop " + std::to_string(reinterpret_cast<uintptr_t>(c)));
  }
  void streamBlock(TimelineStreamChannel*, const StreamSoundBlock& b) override {
    std::string e = "block " + std::to_string(b.length) + " samples " + std::to_string(b.samples);
    if (b.hasSeek) e += " seek " + std::to_string(b.seekSamples);
    if (b.skipSamples) e += " skip " + std::to_string(b.skipSamples);
    if (b.length) e += " first " + std::to_string(b.data[0]);
    blocks.push_back(e);
  }
  void streamPaused(TimelineStreamChannel*) override { pausedAfter.push_back(int(blocks.size())); }

  bool sinkOn = true;
  bool enabled = true;
  bool output = true;
  bool refuse = false;
  double bufferSeconds = 5;
  int64_t clockMs = 0;
  uint16_t classSound = 0;
  int channels = 0;
  std::vector<std::string> log;
  std::vector<std::string> blocks;
  std::vector<int> pausedAfter;  // blocks given before each pause
};

class TimelineSoundTest : public testing::CollectorTest {
 protected:
  void SetUp() override {
    CollectorTest::SetUp();
    host_.c_ = c();
  }
  LoadedMovie* load(const std::vector<uint8_t>& file) {
    LoadedMovie* m = new (c()) LoadedMovie(&host_);
    m->receiveWhole(file.data(), file.size());
    return m;
  }
  SoundHost host_{nullptr};
};

// Stream format: 22 kHz (rate code 2), 16-bit mono PCM (codec 3).
constexpr uint8_t kPcm22 = 3 << 4 | 2 << 2 | 0x02;

TEST_F(TimelineSoundTest, SoundDefinitionsByCodec) {
  MovieWriter w(10);
  w.frameHeader(0, 2000, 0, 2000);
  for (int codec = 0; codec < 16; ++codec)
    w.defineSound(uint16_t(10 + codec), uint8_t(codec << 4 | 0x0F), 1000 + codec, {1, 2, 3}, 576);
  w.defineSound(40, 0x3F, 7, {9}, 0, /*secondForm=*/true).showFrame().end();
  LoadedMovie* m = load(w.file(BodyForm::kPlain));
  m->advance(1);
  ASSERT_FALSE(host_.aborted);
  for (int codec = 0; codec < 16; ++codec) {
    CharacterDef* d = m->findCharacterById(uint16_t(10 + codec));
    const bool accepted = codec <= 8 || codec == 11;
    ASSERT_EQ(d != nullptr, accepted) << codec;
    if (!d) continue;
    EXPECT_EQ(d->kind, kCharSound);
    EXPECT_EQ(d->soundFormat, codec << 4 | 0x0F);
    EXPECT_EQ(d->soundSampleCount, uint32_t(1000 + codec));
    EXPECT_EQ(d->soundSeekSamples, codec == 2 ? 576 : 0) << codec;
    ASSERT_EQ(d->dataLength, 3);
    EXPECT_EQ(d->data[0], 1);
    EXPECT_FALSE(d->soundSecondForm);
  }
  EXPECT_TRUE(m->findCharacterById(40)->soundSecondForm);
  EXPECT_EQ(m->freedCount(), 0u) << "unknown codecs are deleted, not kept as freed";
}

TEST_F(TimelineSoundTest, StartSoundTagsReachTheMixer) {
  MovieWriter::SoundInfo full;
  full.flags = 1;
  full.inPoint = 100;
  full.outPoint = 5000;
  full.loops = 3;
  full.envelope = std::vector<MovieWriter::SoundEnvelopePoint>(10);
  for (int i = 0; i < 10; ++i) (*full.envelope)[i].position = uint32_t(i * 10);
  MovieWriter w(10);
  w.frameHeader(0, 2000, 0, 2000)
      .defineSound(1, 0x3E, 100, {0})
      .rectangleShape(2, 0, 20, 0, 20, 0xff0000ff)
      .startSound(1)
      .startSound(1, full)
      .startSound(2)   // a shape: nothing
      .startSound(77)  // no such id: nothing
      .startSoundByClass("Ping")  // not a script-3 movie: nothing
      .showFrame()
      .end();
  LoadedMovie* m = load(w.file(BodyForm::kPlain));
  m->advance(1);
  ASSERT_FALSE(host_.aborted);
  EXPECT_EQ(host_.log, (std::vector<std::string>{"event 1 flags 0 loops 1",
                                                 "event 1 flags 1 loops 3 in 100 out 5000 env 8@70"}));

  // Sounds disabled for the movie, or no mixer: nothing starts.
  for (int variant = 0; variant < 2; ++variant) {
    host_.log.clear();
    host_.enabled = variant != 0;
    host_.sinkOn = variant != 1;
    LoadedMovie* again = load(w.file(BodyForm::kPlain));
    again->advance(1);
    EXPECT_TRUE(host_.log.empty()) << variant;
  }
}

TEST_F(TimelineSoundTest, StartSoundByClassInScriptThreeMovies) {
  host_.classSound = 5;
  MovieWriter w(14);
  w.frameHeader(0, 2000, 0, 2000)
      .fileAttributes(8)
      .defineSound(5, 0x2E, 1152, {0xff, 0xfb}, 0)
      .startSoundByClass("Ping", MovieWriter::SoundInfo{2, {}, {}, uint16_t(2), {}})
      .startSoundByClass("Other")
      .showFrame()
      .end();
  LoadedMovie* m = load(w.file(BodyForm::kPlain));
  m->advance(1);
  ASSERT_FALSE(host_.aborted);
  EXPECT_EQ(host_.log, (std::vector<std::string>{"event 5 flags 2 loops 2"}));
  // Script's start by id: a start offset becomes the in-point.
  host_.log.clear();
  startTimelineSound(*m, 5, 4, 0.5, this);
  startTimelineSound(*m, 5, 0, -1, this);
  startTimelineSound(*m, 6, 1, 0, this);
  EXPECT_EQ(host_.log, (std::vector<std::string>{"event 5 flags 0 loops 4 in 22050", "event 5 flags 0 loops 1"}));
}

TEST_F(TimelineSoundTest, DamagedSoundTagsAbort) {
  struct Case {
    const char* what;
    uint16_t code;
    std::vector<uint8_t> body;
  };
  const Case cases[] = {
      {"definition without its count", 14, {2, 0, 0x3E, 1, 2}},
      {"MP3 definition without its seek", 14, {2, 0, 0x2E, 1, 0, 0, 0, 7}},
      {"start without its info", 15, {1, 0}},
      {"in-point cut", 15, {1, 0, 0x01, 1, 2}},
      {"envelope cut", 15, {1, 0, 0x08, 2, 0, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    host_.aborted = false;
    MovieWriter w(10);
    w.frameHeader(0, 2000, 0, 2000).defineSound(1, 0x3E, 10, {0}).tag(c.code, c.body).showFrame().end();
    LoadedMovie* m = load(w.file(BodyForm::kPlain));
    m->advance(1);
    EXPECT_TRUE(host_.aborted) << c.what;
  }
}

// A 22 kHz stream of `frames` frames, one block per frame (the block's
// first byte is its frame number).
MovieWriter streamMovie(int frames, uint8_t format = kPcm22, uint16_t perBlock = 1000, uint16_t rate = 10 << 8) {
  MovieWriter w(10);
  w.frameHeader(0, 2000, 0, 2000, rate, uint16_t(frames)).soundStreamHead(format, format, perBlock);
  for (int f = 0; f < frames; ++f) w.soundStreamBlock({uint8_t(f), 0, 0, 0}).showFrame();
  w.end();
  return w;
}

TEST_F(TimelineSoundTest, StreamStartsAtItsFramesSample) {
  struct Case {
    uint8_t rateCode;
    uint16_t perBlock;
    int32_t frame;
    int64_t sample;
  };
  const Case cases[] = {{2, 1000, 10, 20000}, {3, 1470, 4, 5880}, {0, 100, 3, 2400}, {1, 500, 0, 0}, {2, 1000, -1, 0}};
  for (const Case& c : cases) {
    SoundStreamState st;
    st.streamFormat = uint8_t(c.rateCode << 2);
    st.positioningSamples = c.perBlock;
    EXPECT_EQ(streamStartSample(st, c.frame), c.sample) << int(c.rateCode) << " " << c.frame;
  }

  // Seeking to frame 10 and playing: the next block starts the stream at
  // frame 10's sample; frames passed over in the seek started nothing.
  LoadedMovie* m = load(streamMovie(20).file(BodyForm::kPlain));
  m->gotoFrameAndStop(10);
  EXPECT_EQ(m->currentFrame(), 10);
  EXPECT_TRUE(host_.log.empty());
  m->play();
  m->advance(1);
  ASSERT_EQ(host_.log.size(), 2u);
  EXPECT_EQ(host_.log[0], "stream start 20000 at frame 10");
  EXPECT_EQ(host_.log[1], "streaming +");
  ASSERT_NE(m->soundState(), nullptr);
  EXPECT_EQ(m->soundState()->framesFed, 10);
}

TEST_F(TimelineSoundTest, FeederReadsOneFramePerCallAndStopsAtTheEnd) {
  LoadedMovie* m = load(streamMovie(3).file(BodyForm::kPlain));
  m->advance(1);  // frame 0: the first block starts the channel
  ASSERT_EQ(host_.log.size(), 2u);
  EXPECT_EQ(host_.log[0], "stream start 0 at frame -1");
  for (int call = 0; call < 3; ++call) EXPECT_TRUE(feedStreamSound(*m)) << call;
  EXPECT_EQ(host_.blocks, (std::vector<std::string>{"block 4 samples 1000 first 0", "block 4 samples 1000 first 1",
                                                    "block 4 samples 1000 first 2"}));
  EXPECT_EQ(m->soundState()->framesFed, 2);
  EXPECT_TRUE(feedStreamSound(*m)) << "the end tag";
  EXPECT_TRUE(m->soundState()->ended);
  EXPECT_FALSE(feedStreamSound(*m));
  EXPECT_EQ(host_.blocks.size(), 3u);
}

// The feeder reads a frame's tags ahead of the frame itself: it defines the
// sounds it meets but starts none, so each event sound of a streaming
// timeline starts once, from its frame.
TEST_F(TimelineSoundTest, EventSoundsOfAStreamingTimelineStartOnce) {
  MovieWriter w(10);
  w.frameHeader(0, 2000, 0, 2000, 10 << 8, 3).soundStreamHead(kPcm22, kPcm22, 1000);
  w.soundStreamBlock({0}).showFrame();
  w.defineSound(7, 0x3E, 4, {0, 0, 0, 0}).startSound(7).soundStreamBlock({1}).showFrame();
  w.soundStreamBlock({2}).showFrame().end();
  LoadedMovie* m = load(w.file(BodyForm::kPlain));
  m->advance(1);
  for (int i = 0; i < 3; ++i) feedStreamSound(*m);  // runs ahead over frame 1
  EXPECT_EQ(host_.blocks.size(), 3u);
  m->advance(1);
  m->advance(1);
  int events = 0;
  for (const std::string& e : host_.log) events += e.rfind("event 7", 0) == 0;
  EXPECT_EQ(events, 1);
}

TEST_F(TimelineSoundTest, StoppingReleasesTheChannelAndPlayStartsANewOne) {
  LoadedMovie* m = load(streamMovie(10).file(BodyForm::kPlain));
  m->advance(1);
  m->advance(1);
  m->stop();
  EXPECT_EQ(m->soundState()->channel, nullptr);
  EXPECT_TRUE(m->soundState()->throttled) << "a movie's root waits for data again";
  m->play();
  m->advance(1);
  EXPECT_EQ(host_.log, (std::vector<std::string>{"stream start 0 at frame -1", "streaming +", "stream stop 1",
                                                 "streaming -", "stream start 2000 at frame 1", "streaming +"}));
  // Refused by the mixer: the timeline does not join the streaming list.
  host_.log.clear();
  host_.refuse = true;
  m->stop();
  m->play();
  m->advance(1);
  EXPECT_EQ(host_.log, (std::vector<std::string>{"stream stop 2", "streaming -", "stream start 4000 at frame 2"}));
  // No output, no sounds, or a codec above 6: no stream at all.
  for (int variant = 0; variant < 3; ++variant) {
    host_.log.clear();
    host_.refuse = false;
    host_.output = variant != 0;
    host_.enabled = variant != 1;
    LoadedMovie* other = load(streamMovie(2, variant == 2 ? uint8_t(11 << 4) : kPcm22).file(BodyForm::kPlain));
    other->advance(1);
    EXPECT_TRUE(host_.log.empty()) << variant;
  }
}

TEST_F(TimelineSoundTest, ThrottledFeederWaitsForItsLookAhead) {
  // 10 frames a second (100 ms), a 5 s buffer: 50 frames of look-ahead.
  std::vector<uint8_t> file = streamMovie(80).file(BodyForm::kPlain);
  const size_t perFrame = 4 + 6 + 2;  // block (long header) and show frame
  const size_t head = file.size() - 80 * perFrame - 2;
  struct Case {
    int framesLoaded;
    bool feeds;
  };
  for (Case c : {Case{30, false}, Case{49, false}, Case{50, true}}) {
    std::vector<uint8_t> cut(file.begin(), file.begin() + long(head + c.framesLoaded * perFrame + 3));
    LoadedMovie* m = load(cut);
    ASSERT_EQ(m->lastCompleteFrame() + 1, c.framesLoaded);
    SoundStreamState& st = m->getSoundState();
    st.streamFormat = kPcm22;
    st.samplesPerBlock = 1000;
    st.throttled = true;
    st.nextBlock = m->tagsStart();
    host_.blocks.clear();
    bool fed = feedStreamSound(*m);
    EXPECT_EQ(!host_.blocks.empty() || st.framesFed > 0, c.feeds) << c.framesLoaded;
    if (!c.feeds) {
      EXPECT_FALSE(fed);
    }
  }
  // A wrapped sound waits on the player clock instead.
  LoadedMovie* m = load(file);
  SoundStreamState& st = m->getSoundState();
  st.wrappedSound = true;
  st.throttled = true;
  st.lastFeedTimeMs = 1000;
  st.nextBlock = m->tagsStart();
  host_.clockMs = 5999;
  EXPECT_FALSE(feedStreamSound(*m));
  host_.clockMs = 6000;
  EXPECT_TRUE(feedStreamSound(*m));
}

TEST_F(TimelineSoundTest, BlockSampleCountsAndMp3CatchUp) {
  // Nellymoser (codec 6): four samples a byte.
  {
    MovieWriter w(10);
    w.frameHeader(0, 2000, 0, 2000).soundStreamHead(0x66, 0x66, 256).soundStreamBlock(std::vector<uint8_t>(64, 7));
    w.showFrame().end();
    LoadedMovie* m = load(w.file(BodyForm::kPlain));
    m->advance(1);
    feedStreamSound(*m);
    EXPECT_EQ(host_.blocks, (std::vector<std::string>{"block 64 samples 256 first 7"}));
  }
  // MP3: the blocks carry their own counts. After a play or seek the first
  // block with samples is caught up by its seek count; a negative seek
  // keeps the catch-up for the next block.
  host_.blocks.clear();
  MovieWriter w(10);
  w.frameHeader(0, 2000, 0, 2000, 10 << 8, 4).soundStreamHead(0x2E, 0x2E, 1152, int16_t(0));
  w.mp3StreamBlock(1152, -50, {0xff, 0xfb}).showFrame();
  w.mp3StreamBlock(1152, 100, {0xff, 0xfa}).showFrame();
  w.mp3StreamBlock(1152, 30, {0xff, 0xf9}).showFrame();
  w.mp3StreamBlock(0, 0, {}).showFrame().end();
  LoadedMovie* m = load(w.file(BodyForm::kPlain));
  m->advance(1);
  for (int i = 0; i < 4; ++i) feedStreamSound(*m);
  EXPECT_EQ(host_.blocks,
            (std::vector<std::string>{"block 2 samples 1152 seek -50 first 255", "block 2 samples 1052 seek 100 skip 100 first 255",
                                      "block 2 samples 1152 seek 30 first 255", "block 0 samples 0 seek 0"}));
  EXPECT_FALSE(m->flags() & (kTimelineSoundResync | 0x0100));
}

// A frame without a block and the end tell the channel that the blocks so
// far are all there is for now (an MP3 decoder finishes its last frame);
// frames with blocks do not.
TEST_F(TimelineSoundTest, AFrameWithoutABlockAndTheEndPauseTheStream) {
  MovieWriter w(10);
  w.frameHeader(0, 2000, 0, 2000, 10 << 8, 4).soundStreamHead(kPcm22, kPcm22, 2);
  w.soundStreamBlock({1, 2, 3, 4}).showFrame();
  w.soundStreamBlock({1, 2, 3, 4}).showFrame();
  w.showFrame();
  w.soundStreamBlock({1, 2, 3, 4}).showFrame().end();
  LoadedMovie* m = load(w.file(BodyForm::kPlain));
  m->advance(1);
  for (int call = 0; call < 5; ++call) EXPECT_TRUE(feedStreamSound(*m)) << call;
  EXPECT_EQ(host_.blocks.size(), 3u);
  EXPECT_EQ(host_.pausedAfter, (std::vector<int>{2, 3}));
}

// A generated stream puts each block after its frame's show-frame tag, so
// the last block stands right before the end tag and both are read in one
// call: the end still marks that block the last, or the channel would wait
// for more (and, leading the frames, hold them all).
TEST_F(TimelineSoundTest, TheEndMarksTheLastBlockReadWithIt) {
  MovieWriter w(10);
  w.frameHeader(0, 2000, 0, 2000, 10 << 8, 2).soundStreamHead(kPcm22, kPcm22, 2);
  w.showFrame().soundStreamBlock({1, 2, 3, 4});
  w.showFrame().soundStreamBlock({1, 2, 3, 4}).end();
  LoadedMovie* m = load(w.file(BodyForm::kPlain));
  m->advance(1);
  m->advance(1);  // frame 1 holds the first block: the channel starts
  for (int call = 0; call < 4 && !m->soundState()->ended; ++call) feedStreamSound(*m);
  EXPECT_TRUE(m->soundState()->ended);
  EXPECT_EQ(host_.blocks.size(), 2u);
  ASSERT_FALSE(host_.pausedAfter.empty());
  EXPECT_EQ(host_.pausedAfter.back(), 2);
}

// A sound file's timeline (a library root placed nowhere) plays once: at
// its end it stops instead of looping, and going back to its start (the
// Sound's start) touches no display list, whose root is every level's.
TEST_F(TimelineSoundTest, ASoundFilesTimelinePlaysOnceAndSeeksOffTheStage) {
  testing::RecordingDisplayList list;
  struct ListHost final : SoundHost {
    using SoundHost::SoundHost;
    DisplayListOps* displayList() override { return recorder; }
    DisplayListOps* recorder = nullptr;
  } host(c());
  host.recorder = &list;
  MovieWriter w(10);
  w.frameHeader(0, 2000, 0, 2000, 10 << 8, 3).soundStreamHead(kPcm22, kPcm22, 2);
  for (int i = 0; i < 3; ++i) w.soundStreamBlock({1, 2, 3, 4}).showFrame();
  w.end();
  const std::vector<uint8_t> file = w.file(BodyForm::kPlain);
  LoadedMovie* m = new (c()) LoadedMovie(&host);
  GCRoot<LoadedMovie> keep(c(), m);
  m->setLibraryMovie(true);
  m->setStreamingSoundLoad(true);
  m->receiveWhole(file.data(), file.size());
  for (int i = 0; i < 6; ++i) m->advance(1);
  EXPECT_EQ(m->currentFrame(), 2);
  EXPECT_FALSE(m->isPlaying());
  m->gotoFrameAndStop(0);
  EXPECT_EQ(m->currentFrame(), 0);
  EXPECT_EQ(list.rebuildCount, 0);
  m->destroy();  // while its host stands
}

TEST_F(TimelineSoundTest, HostileStreamsEndCleanly) {
  // Blocks without a head, a head cut short, a feeder over a cut file, and
  // every cut of a sound movie: an abort or a wait, never a read outside.
  MovieWriter w(10);
  w.frameHeader(0, 2000, 0, 2000, 10 << 8, 3)
      .defineSound(1, 0x3E, 10, {1, 2})
      .soundStreamBlock({1})
      .tag(45, TagBody().u8(0x2E))
      .startSound(1)
      .showFrame()
      .soundStreamHead(0x2E, 0x2E, 576)
      .mp3StreamBlock(576, 0, {0xff})
      .tag(19, TagBody().u8(1))  // an MP3 block too short for its counts
      .showFrame()
      .showFrame()
      .end();
  std::vector<uint8_t> file = w.file(BodyForm::kPlain);
  for (size_t n = 0; n <= file.size(); ++n) {
    host_.aborted = false;
    std::vector<uint8_t> cut(file.begin(), file.begin() + long(n));
    LoadedMovie* m = load(cut);
    for (int f = 0; f < 4; ++f) {
      m->advance(1);
      if (m->soundState() && m->soundState()->channel) feedStreamSound(*m);
    }
  }
  SUCCEED();
}

}  // namespace
}  // namespace tq
