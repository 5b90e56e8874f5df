// MP4 files played headless on a virtual clock through the same reader,
// buffer and decoders as KDV files: ffmpeg's H.264 + AAC fixtures (plain,
// with its edit lists, and fragmented) show every picture once at its
// pace and hear their sound; a seek lands on the key frame at or before
// its time; files that cannot play say why, and a playlist plays nothing.
#include "media/stream/local_playback.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "media/file/mp4_fixture.h"
#include "media/stream/test_support.h"

namespace tq::stream {
namespace mp4play {

using Bytes = std::vector<uint8_t>;

Bytes slurpFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

struct Temp {
  std::string dir;
  Temp() {
    char t[] = "/tmp/tq-mp4-play-XXXXXX";
    dir = mkdtemp(t) ? t : "";
  }
  ~Temp() { std::filesystem::remove_all(dir); }
  std::string write(const std::string& name, const Bytes& b) const {
    const std::string path = dir + "/" + name;
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
    return path;
  }
};

std::string fixture(const char* name) {
  return std::string(TQ_MEDIA_FIXTURES) + "/" + name;
}

struct Mp4Run {
  std::vector<std::string> events;
  std::vector<uint32_t> times;
  std::vector<std::string> data;
  uint64_t pcmBytes = 0;
  int pcmRate = 0, pcmChannels = 0;
  // Pictures shown after the seek (its index in `times`).
  size_t seekAt = 0;
};

// Plays for up to 8 s of clock; `seekAt` (ms of the player's clock, 0
// none) seeks to `seekTo`. `download` hands the bytes over as a download
// in pieces of that size (0: the file).
Mp4Run play(const std::string& path, uint32_t seekAt = 0, uint32_t seekTo = 0, size_t download = 0,
            PlatformVideoPlayer* player = nullptr) {
  Mp4Run r;
  LocalPlayback p([&](const std::string& code, const std::string& level) {
                    r.events.push_back(level == "status" ? code : code + "/" + level);
                  },
                  [&](uint32_t t, const YuvFrame&) { r.times.push_back(t); });
  p.setPlatformVideoPlayer(player);
  p.setAudioSink([&](uint32_t, const std::vector<uint8_t>& pcm, const PcmFormat& f) {
    r.pcmBytes += pcm.size();
    r.pcmRate = f.sampleRate;
    r.pcmChannels = f.channels;
  });
  p.setDataSink([&](uint32_t, const uint8_t* payload, size_t n) {
    // The handler's name: a string value (0x02, 16-bit length).
    if (n > 3 && payload[0] == 2) r.data.emplace_back(payload + 3, payload + 3 + (payload[1] << 8 | payload[2]));
  }, [] {});
  uint32_t now = 1000;
  if (download) {
    const Bytes bytes = slurpFile(path);
    EXPECT_TRUE(p.playProgressive(now));
    for (size_t at = 0; at < bytes.size(); at += download, now += 10) {
      p.progressiveBytes(bytes.data() + at, std::min(download, bytes.size() - at), int64_t(bytes.size()));
      p.frame(now);
    }
    p.progressiveEnd(int64_t(bytes.size()));
  } else if (!p.play(path, now)) {
    return r;
  }
  for (const uint32_t end = now + 8000; now < end && !p.ended(); now += 10) {
    if (seekAt && now == 1000 + seekAt) {
      p.seek(seekTo);
      r.seekAt = r.times.size();
    }
    p.frame(now);
  }
  for (int i = 0; i < 20; ++i) p.frame(now + uint32_t(i) * 100);
  return r;
}

// (The 2 s file fills the 100 ms buffer long before its input ends.)
const std::vector<std::string> kPlayedThrough = {"NetStream.Play.Start", "NetStream.Buffer.Full",
                                                 "NetStream.Video.DimensionChange", "NetStream.Buffer.Flush",
                                                 "NetStream.Play.Stop"};

// 2 s at 25 pictures a second, 40 ms apart from the first; the same
// start (the edit lists' delay) for every way of playing the file.
void expectEveryPicture(const Mp4Run& r, const std::string& what) {
  ASSERT_EQ(r.times.size(), 50u) << what;
  EXPECT_GE(r.times[0], 0u);
  EXPECT_LE(r.times[0], 200u) << what;
  for (size_t i = 0; i < r.times.size(); ++i) EXPECT_EQ(r.times[i], r.times[0] + 40 * i) << what << " " << i;
}

TEST(Mp4PlaybackTest, FfmpegsFilesShowEveryPictureAndPlayTheirSound) {
  uint32_t first = 0;
  for (const char* name : {"av_plain.mp4", "av_frag.mp4", "av_frag_empty_moov.mp4"}) {
    for (size_t download : {size_t(0), size_t(700)}) {
      const std::string what = std::string(name) + (download ? " downloaded" : "");
      const Mp4Run r = play(fixture(name), 0, 0, download);
      // (A fragmented download parses only once it has all come: its
      // input has ended by the first picture.)
      std::vector<std::string> events = r.events;
      if (events.size() == 5 && events[2] == "NetStream.Buffer.Flush") std::swap(events[2], events[3]);
      EXPECT_EQ(events, kPlayedThrough) << what;
      expectEveryPicture(r, what);
      if (!r.times.empty()) {
        if (!first) first = r.times[0];
        EXPECT_EQ(r.times[0], first) << what;
      }
      // The metadata comes first, before any picture.
      ASSERT_FALSE(r.data.empty()) << what;
      EXPECT_EQ(r.data[0], "onMetaData") << what;
      // 2 s of 44.1 kHz sound (and the encoder's last frame), 16-bit.
      EXPECT_EQ(r.pcmRate, 44100) << what;
      ASSERT_GT(r.pcmChannels, 0) << what;
      EXPECT_NEAR(double(r.pcmBytes) / (2.0 * r.pcmChannels * 44100), 2.0, 0.1) << what;
    }
  }
}

TEST(Mp4PlaybackTest, SeeksLandOnTheKeyFrameAtOrBeforeTheirTime) {
  const Mp4Run whole = play(fixture("av_plain.mp4"));
  expectEveryPicture(whole, "whole");
  // Key frames every 12 pictures: a seek to 1.1 s lands on the 25th
  // (960 ms from the first), and every picture from there shows.
  const Mp4Run r = play(fixture("av_plain.mp4"), 500, 1100);
  EXPECT_EQ(r.events, (std::vector<std::string>{"NetStream.Play.Start", "NetStream.Buffer.Full",
                                                "NetStream.Video.DimensionChange", "NetStream.Buffer.Flush",
                                                "NetStream.Seek.Notify", "NetStream.Play.Start",
                                                "NetStream.Buffer.Full", "NetStream.Buffer.Flush",
                                                "NetStream.Play.Stop"}));
  ASSERT_GT(r.times.size(), r.seekAt);
  const std::vector<uint32_t> after(r.times.begin() + long(r.seekAt), r.times.end());
  EXPECT_EQ(after, std::vector<uint32_t>(whole.times.begin() + 24, whole.times.end()));
  // Past the last sample: refused, and the file plays on to its end.
  const Mp4Run past = play(fixture("av_plain.mp4"), 500, 5000);
  EXPECT_NE(std::find(past.events.begin(), past.events.end(), "NetStream.Seek.InvalidTime/error"),
            past.events.end());
  EXPECT_EQ(past.events.back(), "NetStream.Play.Stop");
  EXPECT_EQ(past.times, whole.times);
}

TEST(Mp4PlaybackTest, FilesThatCannotPlaySayWhy) {
  using namespace mp4test;
  Temp temp;
  const Bytes plain = slurpFile(fixture("av_plain.mp4"));
  ASSERT_GT(plain.size(), 1000u);
  // ffmpeg's movie box comes last: half the file has none.
  const Bytes half(plain.begin(), plain.begin() + long(plain.size() / 2));
  // A box inside the movie box smaller than its own header.
  Bytes damaged = plain;
  size_t moov = 0;
  for (size_t p = 0; p + 8 <= damaged.size();) {
    const size_t size = size_t(damaged[p]) << 24 | size_t(damaged[p + 1]) << 16 | size_t(damaged[p + 2]) << 8 |
                        damaged[p + 3];
    if (std::equal(damaged.begin() + long(p + 4), damaged.begin() + long(p + 8), "moov")) moov = p;
    if (size < 8) break;
    p += size;
  }
  ASSERT_GT(moov, 0u);
  damaged[moov + 8] = damaged[moov + 9] = damaged[moov + 10] = 0, damaged[moov + 11] = 4;
  // Pictures of a codec nothing here plays (MPEG-4 Visual).
  const Bytes ftyp = box("ftyp", W().cc("isom").u32(0).d);
  const uint32_t data = uint32_t(ftyp.size() + 8);
  const Bytes unplayable =
      cat({ftyp, box("mdat", Bytes(20, 0)),
           box("moov", cat({mvhd(1000, 80), trak(tkhd(), mdhd(1000, 80),
                                                 cat({stsd({visualEntry("mp4v", 64, 48)}), pairs("stts", {{2, 40}}),
                                                      stsc({{1, 2, 1}}), stsz(10, {}), list32("stco", {data})}))}))});
  // Four million pictures of one byte each declared in a few hundred.
  const Bytes millions = cat(
      {ftyp, box("mdat", Bytes(20, 0)),
       box("moov", cat({mvhd(1000, 4000000), trak(tkhd(), mdhd(1000, 4000000),
                                                   cat({stsd({visualEntry("VP6F", 64, 48)}),
                                                        pairs("stts", {{4000000, 1}}), stsc({{1, 4000000, 1}}),
                                                        stsz(1, {}), list32("stco", {data})}))}))});
  const std::string list = "#EXTM3U\n#EXTINF:2,\nav_plain.mp4\n";
  struct Case {
    const char* name;
    Bytes bytes;
    std::vector<std::string> events;
  } cases[] = {
      {"no movie box", half, {"NetStream.Play.FileStructureInvalid"}},
      {"a box smaller than its header", damaged, {"NetStream.Play.FileStructureInvalid"}},
      {"no playable track", unplayable, {"NetStream.Play.NoSupportedTrackFound"}},
      {"more samples than bytes", millions, {"NetStream.Play.FileStructureInvalid"}},
      // Only a platform video player plays these: nothing happens.
      {"a playlist", Bytes(list.begin(), list.end()), {}},
  };
  for (const Case& c : cases) {
    const std::string path = temp.write("case.mp4", c.bytes);
    for (size_t download : {size_t(0), size_t(500)}) {
      const Mp4Run r = play(path, 0, 0, download);
      EXPECT_EQ(r.events, c.events) << c.name << (download ? " downloaded" : "");
      EXPECT_TRUE(r.times.empty()) << c.name;
      EXPECT_TRUE(r.data.empty()) << c.name;
    }
  }
}

// A display drawn by the platform's video player takes MP4 files and
// playlists from the stream, played or downloaded: the stream shows and
// tells nothing of them. A KDV file is the stream's own whatever the
// display, and a player that does not draw the display takes nothing.
TEST(Mp4PlaybackTest, HandsMp4FilesAndPlaylistsToTheDisplaysPlayer) {
  struct Player : PlatformVideoPlayer {
    bool serves = true;
    int played = 0;
    bool servesDisplay() override { return serves; }
    void play() override { ++played; }
  };
  Temp temp;
  const std::string list = "#EXTM3U\n#EXTINF:2,\nav_plain.mp4\n";
  const std::string playlist = temp.write("list.m3u8", Bytes(list.begin(), list.end()));
  testing::KdvWriter kdv;
  for (uint32_t i = 0; i < 10; ++i) kdv.audio(i * 10);
  const std::string kdvFile = temp.write("sound.kdv", kdv.bytes);
  struct Case {
    const char* what;
    std::string path;
    bool serves;
    bool handed;
  } cases[] = {
      {"mp4", fixture("av_plain.mp4"), true, true},
      {"fragmented mp4", fixture("av_frag.mp4"), true, true},
      {"playlist", playlist, true, true},
      {"kdv", kdvFile, true, false},
      {"mp4, display not the player's", fixture("av_plain.mp4"), false, false},
  };
  for (const Case& c : cases) {
    for (size_t download : {size_t(0), size_t(700)}) {
      const std::string what = std::string(c.what) + (download ? " downloaded" : "");
      Player player;
      player.serves = c.serves;
      const Mp4Run r = play(c.path, 0, 0, download, &player);
      EXPECT_EQ(player.played, c.handed ? 1 : 0) << what;
      if (c.handed) {
        EXPECT_TRUE(r.events.empty()) << what;
        EXPECT_TRUE(r.times.empty()) << what;
        EXPECT_TRUE(r.data.empty()) << what;
      } else {
        ASSERT_FALSE(r.events.empty()) << what;
        EXPECT_EQ(r.events.front(), "NetStream.Play.Start") << what;
        EXPECT_EQ(r.events.back(), "NetStream.Play.Stop") << what;
      }
    }
  }
}

}  // namespace mp4play
}  // namespace tq::stream
