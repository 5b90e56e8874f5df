#include "standin/avfoundation/video_player.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace tq::standin::avfoundation {
namespace {

namespace fs = std::filesystem;

struct Heard final : VideoPlayerObserver {
  std::vector<std::string> events;
  void itemStatusChanged(ItemStatus s) override { events.push_back(s == ItemStatus::kFailed ? "failed" : "ready"); }
  void playbackBufferEmpty() override { events.push_back("empty"); }
  void playbackBufferFull() override { events.push_back("full"); }
  void itemDidPlayToEnd() override { events.push_back("end"); }
};

// Until the player's thread has nothing more to do (it holds the clock
// busy while it has work), then one tick.
void settle(host::HostClock& clock, VideoPlayer& p, double now) {
  for (int i = 0; i < 20000 && clock.busyCount() > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(clock.busyCount(), 0);
  p.tick(now);
}

class VideoPlayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("tq-video-player-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path clip = dir / "clip.mp4";
    const std::string cmd = "ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc=size=160x120:rate=10 -t 2 "
                            "-c:v libx264 -pix_fmt yuv420p -g 5 '" + clip.string() + "'";
    if (std::system(cmd.c_str()) != 0) GTEST_SKIP() << "ffmpeg cannot write H.264";
    std::ifstream in(clip, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  void TearDown() override { fs::remove_all(dir); }
  VideoInputOpener opener(const std::vector<uint8_t>* b) {
    return [b](const std::string&) -> std::unique_ptr<VideoInput> {
      return b ? std::make_unique<MemoryVideoInput>(b->data(), b->size()) : nullptr;
    };
  }
  fs::path dir;
  std::vector<uint8_t> bytes;
  host::HostClock clock;
};

TEST_F(VideoPlayerTest, PicturesComeAtTheirTimesSeeksStopBeforeTheEndAndTheEndIsHeardOnce) {
  Heard heard;
  VideoPlayer p("clip.mp4", opener(&bytes), &heard, clock);
  settle(clock, p, 0);
  ASSERT_EQ(heard.events, (std::vector<std::string>{"ready", "full"}));
  EXPECT_EQ(p.naturalWidth(), 160);
  EXPECT_EQ(p.naturalHeight(), 120);
  EXPECT_NEAR(p.durationSeconds(), 2.0, 0.05);
  // The first picture is the output's before play.
  ASSERT_TRUE(p.hasNewPixelBuffer());
  EXPECT_EQ(p.copyPixelBuffer()->seconds, 0.0);
  EXPECT_FALSE(p.hasNewPixelBuffer());
  // At or past the duration, or negative: refused, nothing moves.
  for (double at : {p.durationSeconds(), p.durationSeconds() + 1, -1.0}) EXPECT_FALSE(p.seek(at)) << at;
  p.play();
  double now = 0, last = 0;
  int pictures = 1;
  while (heard.events.size() == 2 && now < 5) {
    now += 1.0 / 20;
    settle(clock, p, now);
    if (p.hasNewPixelBuffer()) {
      auto b = p.copyPixelBuffer();
      EXPECT_GT(b->seconds, last);
      EXPECT_LE(b->seconds, p.currentSeconds() + 1e-6);
      ASSERT_EQ(b->bgra.size(), size_t(160 * 120 * 4));
      last = b->seconds;
      ++pictures;
    }
  }
  EXPECT_EQ(heard.events.back(), "end");
  EXPECT_EQ(pictures, 20);
  EXPECT_NEAR(last, 1.9, 1e-6);
  EXPECT_EQ(p.rate(), 0);
  // A seek inside the clip after the end: pictures from there, and the
  // end once more.
  ASSERT_TRUE(p.seek(1.0));
  p.play();
  settle(clock, p, now);
  ASSERT_TRUE(p.hasNewPixelBuffer());
  EXPECT_NEAR(p.copyPixelBuffer()->seconds, 1.0, 1e-6);
  for (int i = 0; i < 40; ++i) settle(clock, p, now += 0.05);
  EXPECT_EQ(std::count(heard.events.begin(), heard.events.end(), "end"), 2);
}

TEST_F(VideoPlayerTest, InputsThatAreNoPlayableVideoFailTheItem) {
  const std::string words = "no video here at all";
  const std::vector<uint8_t> text(words.begin(), words.end()), none;
  std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + long(bytes.size() / 4));
  // (ffmpeg writes the index last: a quarter has none.)
  const struct {
    const char* what;
    const std::vector<uint8_t>* bytes;
  } cases[] = {{"no input", nullptr}, {"words", &text}, {"empty", &none}, {"index cut off", &cut}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Heard heard;
    VideoPlayer p("clip.mp4", opener(c.bytes), &heard, clock);
    settle(clock, p, 0);
    EXPECT_EQ(heard.events, std::vector<std::string>{"failed"});
    EXPECT_EQ(p.status(), ItemStatus::kFailed);
    EXPECT_FALSE(p.seek(0));
    p.play();
    EXPECT_EQ(p.rate(), 0);
  }
}

// An observer may drop the player from its report; a player dropped while
// its thread decodes stops and joins it.
TEST_F(VideoPlayerTest, APlayerDroppedFromItsReportOrWhileDecodingEndsItsThread) {
  struct Dropping final : VideoPlayerObserver {
    std::unique_ptr<VideoPlayer> player;
    int heard = 0;
    void itemStatusChanged(ItemStatus) override {
      ++heard;
      player.reset();
    }
    void itemDidPlayToEnd() override {}
  } dropping;
  dropping.player = std::make_unique<VideoPlayer>("clip.mp4", opener(&bytes), &dropping, clock);
  settle(clock, *dropping.player, 0);
  EXPECT_EQ(dropping.heard, 1);
  EXPECT_FALSE(dropping.player);
  Heard heard;
  { VideoPlayer p("clip.mp4", opener(&bytes), &heard, clock); }
  EXPECT_EQ(clock.busyCount(), 0);
}

// A live playlist (no end mark) that never grows: its reader waits on the
// wall clock for more segments while it opens, reading nothing, and the
// host clock is not held meanwhile (headless runs went no further);
// dropping the player stops that wait at once.
TEST_F(VideoPlayerTest, ALivePlaylistWaitingForMoreHoldsNoClockAndStopsWhenDropped) {
  const fs::path ts = dir / "seg.ts";
  const std::string remux = "ffmpeg -hide_banner -loglevel error -y -i '" + (dir / "clip.mp4").string() +
                            "' -c copy -f mpegts '" + ts.string() + "'";
  ASSERT_EQ(std::system(remux.c_str()), 0);
  std::ifstream in(ts, std::ios::binary);
  const std::vector<uint8_t> segment((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string text = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:1\n#EXT-X-MEDIA-SEQUENCE:0\n"
                           "#EXTINF:1.0,\nseg.ts\n";
  const std::vector<uint8_t> playlist(text.begin(), text.end());
  std::atomic<int> playlistReads{0};
  Heard heard;
  auto p = std::make_unique<VideoPlayer>(
      "live.m3u8",
      [&](const std::string& url) -> std::unique_ptr<VideoInput> {
        if (url.size() > 3 && url.substr(url.size() - 3) == ".ts")
          return std::make_unique<MemoryVideoInput>(segment.data(), segment.size());
        ++playlistReads;
        return std::make_unique<MemoryVideoInput>(playlist.data(), playlist.size());
      },
      &heard, clock);
  // The clock goes free each time while the reader waits for reloads.
  for (int i = 0; i < 200 && playlistReads < 3; ++i) {
    settle(clock, *p, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_GE(playlistReads, 3);
  const auto before = std::chrono::steady_clock::now();
  p.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
  EXPECT_EQ(clock.busyCount(), 0);
}

// What a sound output hears, and when.
struct HeardSound final : VideoSoundOutput {
  struct Chunk {
    double seconds, itemTimeThen;
    size_t at;  // where its samples start in `samples`
  };
  std::vector<Chunk> chunks;
  std::vector<int16_t> samples;
  std::vector<std::string> told;
  const VideoPlayer* player = nullptr;
  void soundSamples(double seconds, const int16_t* s, size_t frames) override {
    chunks.push_back({seconds, player->currentSeconds(), samples.size()});
    samples.insert(samples.end(), s, s + frames * 2);
  }
  void soundReset() override { told.push_back("reset"); }
  void soundPaused(bool paused) override { told.push_back(paused ? "paused" : "playing"); }
};

// The SNR in dB of `got` against `want` from frame `wantAt`, over `frames`.
double soundSnr(const std::vector<int16_t>& got, size_t gotAt, const std::vector<int16_t>& want, size_t wantAt,
                size_t frames) {
  double signal = 0, noise = 0;
  for (size_t i = 0; i < frames * 2 && gotAt * 2 + i < got.size() && wantAt * 2 + i < want.size(); ++i) {
    const double w = want[wantAt * 2 + i], d = got[gotAt * 2 + i] - w;
    signal += w * w;
    noise += d * d;
  }
  return noise == 0 ? 200 : 10 * std::log10(signal / noise);
}

// The item's sound, at the clip's own rate and at one the mixer does not
// take, comes to the output as ffmpeg decodes it: in order and without a
// gap, never more than the lead ahead of the item time, paused with the
// item, and dropped at a seek, the sound from the seek's target on.
TEST_F(VideoPlayerTest, TheSoundComesAsFfmpegDecodesItAheadOfTheItemTimeAndFollowsPausesAndSeeks) {
  const struct {
    const char* what;
    const char* audio;
    bool resampled;
  } cases[] = {{"44.1 kHz mono", "sine=frequency=440:sample_rate=44100 -ac 1", false},
               {"48 kHz stereo", "sine=frequency=523:sample_rate=48000 -ac 2", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path clip = dir / "sound.mp4", ref = dir / "sound.pcm";
    const std::string audioIn = std::string(c.audio).substr(0, std::string(c.audio).find(' '));
    const std::string channels = std::string(c.audio).substr(std::string(c.audio).find(' '));
    const std::string make = "ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc=size=160x120:rate=10 -f lavfi -i " +
                             audioIn + " -t 2 -c:v libx264 -pix_fmt yuv420p -g 5 -c:a aac" + channels + " '" +
                             clip.string() + "'";
    if (std::system(make.c_str()) != 0) GTEST_SKIP() << "ffmpeg cannot write H.264 and AAC";
    const std::string decode = "ffmpeg -hide_banner -loglevel error -y -i '" + clip.string() +
                               "' -map 0:a -f s16le -ac 2 -ar 44100 '" + ref.string() + "'";
    ASSERT_EQ(std::system(decode.c_str()), 0);
    std::ifstream in(clip, std::ios::binary);
    const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::ifstream refIn(ref, std::ios::binary);
    const std::vector<char> refBytes((std::istreambuf_iterator<char>(refIn)), std::istreambuf_iterator<char>());
    std::vector<int16_t> want(refBytes.size() / 2);
    std::memcpy(want.data(), refBytes.data(), want.size() * 2);
    ASSERT_GT(want.size(), size_t(44100 * 2 * 19 / 10));

    Heard heard;
    HeardSound sound;
    VideoPlayer p("sound.mp4", opener(&file), &heard, clock);
    sound.player = &p;
    p.setSoundOutput(&sound);
    settle(clock, p, 0);
    ASSERT_EQ(heard.events, (std::vector<std::string>{"ready", "full"}));
    EXPECT_TRUE(p.hasAudioTrack());
    // Nothing before play.
    EXPECT_TRUE(sound.chunks.empty());
    p.play();
    double now = 0;
    for (int i = 0; i < 20; ++i) settle(clock, p, now += 0.05);
    // A pause holds the sound; play lets it go on.
    p.pause();
    const size_t before = sound.chunks.size();
    for (int i = 0; i < 4; ++i) settle(clock, p, now += 0.05);
    EXPECT_EQ(sound.chunks.size(), before);
    p.play();
    while (heard.events.back() != "end" && now < 10) settle(clock, p, now += 0.05);
    ASSERT_EQ(heard.events.back(), "end");
    settle(clock, p, now += 0.05);
    EXPECT_EQ(sound.told, (std::vector<std::string>{"playing", "paused", "playing"}));
    ASSERT_FALSE(sound.chunks.empty());
    EXPECT_EQ(sound.chunks.front().seconds, 0.0);
    for (size_t i = 0; i < sound.chunks.size(); ++i) {
      const HeardSound::Chunk& k = sound.chunks[i];
      EXPECT_LE(k.seconds, k.itemTimeThen + VideoPlayer::kSoundLeadSeconds + 1e-6) << i;
      EXPECT_NEAR(k.seconds, double(k.at / 2) / 44100, 1e-3) << "a gap or an overlap before piece " << i;
    }
    EXPECT_NEAR(double(sound.samples.size() / 2), double(want.size() / 2), 2048);
    EXPECT_GT(soundSnr(sound.samples, 0, want, 0, want.size() / 2), 40);

    // A seek drops what was handed; the sound goes on from the target.
    sound.chunks.clear();
    sound.samples.clear();
    sound.told.clear();
    ASSERT_TRUE(p.seek(1.0));
    p.play();
    settle(clock, p, now);
    ASSERT_FALSE(sound.told.empty());
    EXPECT_EQ(sound.told.front(), "reset");
    ASSERT_FALSE(sound.chunks.empty());
    EXPECT_NEAR(sound.chunks.front().seconds, 1.0, 1.0 / 44100 + 1e-9);
    for (int i = 0; i < 4; ++i) settle(clock, p, now += 0.05);
    if (c.resampled) {
      // A converter started anew at the target lags by its filter's half
      // (under half a millisecond) and on another grid than ffmpeg's
      // started at the clip's start: the nearest place within that.
      double best = -100;
      for (size_t off = 44100 - 24; off <= 44100 + 24; ++off)
        best = std::max(best, soundSnr(sound.samples, 2048, want, off + 2048, 8192));
      EXPECT_GT(best, 25);
    } else {
      EXPECT_GT(soundSnr(sound.samples, 0, want, 44100, 8192), 40);
    }
  }
}

}  // namespace
}  // namespace tq::standin::avfoundation
