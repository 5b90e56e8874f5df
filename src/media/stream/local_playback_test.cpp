// A local KDV file written by ffmpeg's muxer, played headless on a virtual
// clock: the status events in order, every picture ffmpeg's own decode
// gives, each once and at its time; a cut file, a damaged tag, a file of
// another type and a missing one end with their events.
#include "media/stream/local_playback.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include "media/stream/test_support.h"

#include "media/video/test_support.h"
#include "media/video/video_keyframe.h"

namespace tq::stream {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

void spit(const std::string& path, const Bytes& b) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

struct PlaybackRun {
  std::vector<std::string> events;
  std::vector<uint32_t> times;
  std::vector<Bytes> luma;
  bool played = false;
};

// A file by path, or (`bytes`) a data-input object's bytes.
PlaybackRun run(const std::string& path, int w, int h, const Bytes* bytes = nullptr) {
  PlaybackRun r;
  LocalPlayback p([&](const std::string& code, const std::string& level) {
                    r.events.push_back(level == "status" ? code : code + "/" + level);
                  },
                  [&](uint32_t t, const YuvFrame& f) {
                    r.times.push_back(t);
                    Bytes y;
                    for (int row = 0; row < f.height && f.width == w && f.height == h; ++row)
                      y.insert(y.end(), f.y + row * f.yStride, f.y + row * f.yStride + f.width);
                    r.luma.push_back(y);
                  });
  if (bytes) {
    // A good file after bytes of no known kind on the same stream.
    const Bytes unknown(100, 0x33);
    p.playBytes(unknown.data(), unknown.size(), 1000);
    r.events.clear();
  }
  r.played = bytes ? p.playBytes(bytes->data(), bytes->size(), 1000) : p.play(path, 1000);
  for (uint32_t now = 1000; now < 6000 && r.played && !p.ended(); now += 10) p.frame(now);
  for (int i = 0; i < 20; ++i) p.frame(6000 + uint32_t(i) * 100);  // late events
  return r;
}

struct Fixture {
  std::string dir;
  std::string file;
  Bytes bytes;
  Bytes planes;
  explicit Fixture(const char* audio, int rate = 30, const char* size = "160x120") {
    char t[] = "/tmp/tq-local-play-XXXXXX";
    dir = mkdtemp(t) ? t : "";
    const videotest::TagFilePeer& peer = videotest::tagFilePeer();
    if (peer.sorenson.empty()) return;
    const std::string made = dir + "/made.tags";
    std::string cmd = "ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc=size=" + std::string(size) +
                      ":rate=" + std::to_string(rate);
    if (audio) cmd += " -f lavfi -i sine=frequency=440:sample_rate=22050";
    cmd += " -t 1 -c:v " + peer.sorenson + " -g 10";
    cmd += audio ? std::string(" ") + audio : std::string(" -an");
    cmd += " -f " + peer.muxer + " '" + made + "' && ffmpeg -hide_banner -loglevel error -y -i '" + made +
           "' -vsync passthrough -f rawvideo -pix_fmt yuv420p '" + dir + "/made.yuv'";
    if (std::system(cmd.c_str()) != 0) return;
    bytes = slurp(made);
    planes = slurp(dir + "/made.yuv");
    // This system's container marker; the rest is ffmpeg's.
    if (bytes.size() > 3) bytes[0] = 'K', bytes[1] = 'D', bytes[2] = 'V';
    file = dir + "/movie.kdv";
    spit(file, bytes);
  }
  ~Fixture() {
    if (!dir.empty()) std::filesystem::remove_all(dir);
  }
  // Offsets of the video tags' headers.
  std::vector<size_t> videoTagOffsets() const {
    std::vector<size_t> at;
    for (size_t p = 13; p + 11 <= bytes.size();) {
      const size_t size = size_t(bytes[p + 1]) << 16 | size_t(bytes[p + 2]) << 8 | bytes[p + 3];
      if (bytes[p] == 9) at.push_back(p);
      p += 11 + size + 4;
    }
    return at;
  }
};

bool haveFfmpeg() {
  return std::system("command -v ffmpeg >/dev/null 2>&1") == 0;
}

TEST(LocalPlaybackTest, PlaysFfmpegsFileFrameByFrame) {
  if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg missing";
  const std::string adpcm = "-c:a " + videotest::tagFilePeer().adpcm;
  if (videotest::tagFilePeer().adpcm.empty()) GTEST_SKIP() << "ffmpeg lists no tag-file encoders";
  for (const char* audio : {static_cast<const char*>(nullptr), "-c:a libmp3lame -b:a 64k", adpcm.c_str()}) {
    Fixture fx(audio);
    ASSERT_FALSE(fx.file.empty());
    const PlaybackRun r = run(fx.file, 160, 120);
    const size_t frames = fx.planes.size() / (160 * 120 * 3 / 2);
    ASSERT_EQ(frames, 30u);
    // The file is read as the buffer asks for more, so where its input
    // ends (the buffer's flush) depends on how its sound and pictures
    // interleave: the MP3 file is read to its end before its first picture
    // shows, the others after.
    const bool mp3 = audio && std::string(audio).find("mp3") != std::string::npos;
    std::vector<std::string> events = {"NetStream.Play.Start", "NetStream.Buffer.Full",
                                       "NetStream.Video.DimensionChange", "NetStream.Buffer.Flush",
                                       "NetStream.Play.Stop"};
    if (mp3) std::swap(events[2], events[3]);
    EXPECT_EQ(r.events, events) << (audio ? audio : "video only");
    ASSERT_EQ(r.times.size(), frames) << "no picture skipped or repeated";
    const auto tags = fx.videoTagOffsets();
    ASSERT_EQ(tags.size(), frames);
    for (size_t i = 0; i < frames; ++i) {
      const uint8_t* h = fx.bytes.data() + tags[i];
      EXPECT_EQ(r.times[i], uint32_t(h[7]) << 24 | uint32_t(h[4]) << 16 | uint32_t(h[5]) << 8 | h[6]) << i;
      ASSERT_EQ(r.luma[i].size(), size_t(160 * 120));
      EXPECT_EQ(std::memcmp(r.luma[i].data(), fx.planes.data() + i * (160 * 120 * 3 / 2), 160 * 120), 0)
          << "picture " << i;
    }
  }
}

// A file whose pictures change codec half way (the codecs folder's
// Sorenson pictures, then its VP6 ones, 64x48): every picture of both
// shows once, in order, the fixture's own; the change keeps the decode
// host, so the first codec's pictures still queued for decoding show
// before the second's.
TEST(LocalPlaybackTest, AVideoCodecChangeShowsEveryPictureOfBoth) {
  struct Part {
    const char* name;
    int codec;
  };
  testing::KdvWriter w(true, 1);
  std::vector<Bytes> planes;
  uint32_t t = 0;
  for (const Part part : {Part{"sorenson_64x48", 2}, Part{"vp6_two_partitions_64x48", 4}}) {
    const Bytes file = slurp(std::string(TQ_CODECS_TESTDATA) + "/" + part.name + ".bin");
    const Bytes yuv = slurp(std::string(TQ_CODECS_TESTDATA) + "/" + part.name + ".yuv");
    ASSERT_FALSE(file.empty()) << part.name;
    size_t i = 0;
    for (size_t p = 0; p + 4 <= file.size(); ++i) {
      const size_t n = size_t(file[p]) << 24 | size_t(file[p + 1]) << 16 | size_t(file[p + 2]) << 8 | file[p + 3];
      const Bytes frame(file.begin() + long(p + 4), file.begin() + long(p + 4 + n));
      p += 4 + n;
      const bool key = isKeyFrameForCodec(part.codec, frame.data(), frame.size());
      Bytes m = {uint8_t((key ? 0x10 : 0x20) | part.codec)};
      if (part.codec == 4) m.push_back(0);
      m.insert(m.end(), frame.begin(), frame.end());
      w.tag(9, t, m);
      t += 40;
      planes.emplace_back(yuv.begin() + long(i * 64 * 72), yuv.begin() + long(i * 64 * 72 + 64 * 48));
    }
  }
  char dir[] = "/tmp/tq-codec-change-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string file = std::string(dir) + "/change.kdv";
  spit(file, w.bytes);
  const PlaybackRun r = run(file, 64, 48);
  std::filesystem::remove_all(dir);
  ASSERT_EQ(r.times.size(), planes.size());
  for (size_t i = 0; i < planes.size(); ++i) {
    EXPECT_EQ(r.times[i], uint32_t(i * 40));
    EXPECT_EQ(r.luma[i], planes[i]) << "picture " << i;
  }
  EXPECT_EQ(r.events.back(), "NetStream.Play.Stop");
}

// The sound of the same kind of file, decoded on the audio thread: the PCM
// equals ffmpeg's own decode of it (MP3 to its last frame, though its frames
// borrow bits of the messages before them), in time order, all of it
// handed out before "NetStream.Play.Stop".
TEST(LocalPlaybackTest, SoundIsFfmpegsPcm) {
  if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg missing";
  if (videotest::tagFilePeer().adpcm.empty()) GTEST_SKIP() << "ffmpeg lists no tag-file encoders";
  struct Case {
    std::string audio;
    double minSnr;
  };
  const Case cases[] = {{"-c:a " + videotest::tagFilePeer().adpcm, 90}, {"-c:a libmp3lame -b:a 64k", 40}};
  for (const Case& c : cases) {
    Fixture fx(c.audio.c_str());
    ASSERT_FALSE(fx.file.empty());
    ASSERT_EQ(std::system(("ffmpeg -hide_banner -loglevel error -y -i '" + fx.dir + "/made.tags' -vn -f s16le '" +
                           fx.dir + "/made.pcm'")
                              .c_str()),
              0);
    const Bytes want = slurp(fx.dir + "/made.pcm");
    Bytes got;
    PcmFormat format;
    uint32_t last = 0;
    bool ordered = true, afterStop = false, stopped = false;
    LocalPlayback p([&](const std::string& code, const std::string&) { stopped |= code == "NetStream.Play.Stop"; },
                    [](uint32_t, const YuvFrame&) {});
    p.setAudioSink([&](uint32_t t, const std::vector<uint8_t>& pcm, const PcmFormat& f) {
      got.insert(got.end(), pcm.begin(), pcm.end());
      format = f;
      ordered = ordered && t >= last;
      last = t;
      afterStop |= stopped;
    });
    ASSERT_TRUE(p.play(fx.file, 0));
    for (uint32_t now = 0; now < 3000 && !p.ended(); now += 10) p.frame(now);
    EXPECT_TRUE(p.ended()) << c.audio;
    EXPECT_EQ(format.sampleRate, 22050u) << c.audio;
    EXPECT_EQ(format.bytesPerSample, 2) << c.audio;
    EXPECT_TRUE(ordered) << c.audio;
    EXPECT_FALSE(afterStop) << c.audio;
    EXPECT_EQ(got.size(), want.size()) << c.audio;
    const size_t n = std::min(got.size(), want.size()) / 2;
    double signal = 0, noise = 0;
    for (size_t i = 0; i < n; ++i) {
      const int16_t a = int16_t(got[2 * i] | got[2 * i + 1] << 8), b = int16_t(want[2 * i] | want[2 * i + 1] << 8);
      signal += double(b) * b;
      noise += double(a - b) * (a - b);
    }
    const double snr = noise == 0 ? 200 : 10 * std::log10(signal / noise);
    EXPECT_GT(snr, c.minSnr) << c.audio;
  }
}

// Damaged files end with their events, by path and as a data-input
// object's bytes (after bytes of no known kind on the same stream).
TEST(LocalPlaybackTest, DamagedFilesEndWithTheirEvents) {
  if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg missing";
  Fixture fx(nullptr);
  ASSERT_FALSE(fx.file.empty());
  const auto tags = fx.videoTagOffsets();
  ASSERT_EQ(tags.size(), 30u);
  struct Case {
    const char* name;
    Bytes bytes;
    size_t pictures;
    std::vector<std::string> events;
  };
  const std::vector<std::string> ends = {"NetStream.Play.Start", "NetStream.Buffer.Full",
                                         "NetStream.Video.DimensionChange", "NetStream.Buffer.Flush",
                                         "NetStream.Play.Stop"};
  Bytes cut(fx.bytes.begin(), fx.bytes.begin() + long(tags[12] + 20));  // inside the 13th picture
  Bytes lying = fx.bytes;  // the 21st tag claims the largest size
  lying[tags[20] + 1] = lying[tags[20] + 2] = lying[tags[20] + 3] = 0xFF;
  Bytes png = {0x89, 'P', 'N', 'G', 13, 10, 26, 10, 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
  const Case cases[] = {
      {"cut", cut, 12, ends},
      {"lying size", lying, 20, ends},
      {"another type", png, 0, {"NetStream.Play.StreamNotFound/error"}},
  };
  for (const Case& c : cases) {
    const std::string path = fx.dir + "/case.kdv";
    spit(path, c.bytes);
    const PlaybackRun r = run(path, 160, 120);
    EXPECT_TRUE(r.played) << c.name;
    EXPECT_EQ(r.luma.size(), c.pictures) << c.name;
    EXPECT_EQ(r.events, c.events) << c.name;
    // The same bytes as a data-input object's play as the file does.
    const PlaybackRun b = run("", 160, 120, &c.bytes);
    EXPECT_EQ(b.luma, r.luma) << c.name << " as bytes";
    EXPECT_EQ(b.events, c.events) << c.name << " as bytes";
  }
  // ffmpeg's whole file as bytes shows every picture the file does; no
  // bytes at all start and stop as an empty file does.
  const PlaybackRun file = run(fx.file, 160, 120), whole = run("", 160, 120, &fx.bytes);
  EXPECT_EQ(whole.luma.size(), 30u);
  EXPECT_EQ(whole.luma, file.luma);
  EXPECT_EQ(whole.times, file.times);
  const Bytes none;
  spit(fx.dir + "/empty.kdv", none);
  const std::vector<std::string> empty = run("", 160, 120, &none).events;
  EXPECT_EQ(empty, run(fx.dir + "/empty.kdv", 160, 120).events);
  ASSERT_FALSE(empty.empty());
  EXPECT_EQ(empty.front(), "NetStream.Play.Start");
  EXPECT_EQ(empty.back(), "NetStream.Play.Stop");
  // A file that cannot be opened says so (it used to answer false alone).
  const PlaybackRun missing = run(fx.dir + "/none.kdv", 160, 120);
  EXPECT_FALSE(missing.played);
  EXPECT_EQ(missing.events, std::vector<std::string>{"NetStream.Play.StreamNotFound/error"});
}


// What a stream showed and posted from one point of a run on.
struct SteppedRun {
  std::vector<std::string> events;
  std::vector<uint32_t> times;
  std::vector<Bytes> luma;
};

LocalPlayback::StatusSink recordEvents(SteppedRun& r) {
  return [&r](const std::string& code, const std::string& level) {
    r.events.push_back(level == "status" ? code : code + "/" + level);
  };
}

LocalPlayback::Presenter recordPictures(SteppedRun& r) {
  return [&r](uint32_t t, const YuvFrame& f) {
    r.times.push_back(t);
    Bytes y;
    for (int row = 0; row < f.height; ++row) y.insert(y.end(), f.y + row * f.yStride, f.y + row * f.yStride + f.width);
    r.luma.push_back(y);
  };
}

// Key frames every ten pictures (0, 333 and 667 ms): a seek starts at the
// key frame at or before its time, buffers again and plays every picture
// from there to the end once. A seek onto a tag whose size lies plays
// nothing more and still stops.
TEST(LocalPlaybackTest, SeeksLandOnKeyFrames) {
  if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg missing";
  Fixture fx(nullptr);
  ASSERT_FALSE(fx.file.empty());
  const auto tags = fx.videoTagOffsets();
  ASSERT_EQ(tags.size(), 30u);
  std::vector<uint32_t> stamps;
  for (size_t at : tags) {
    const uint8_t* h = fx.bytes.data() + at;
    stamps.push_back(uint32_t(h[4]) << 16 | uint32_t(h[5]) << 8 | h[6]);
  }
  Bytes lying = fx.bytes;  // the third key frame claims the largest size
  lying[tags[20] + 1] = lying[tags[20] + 2] = lying[tags[20] + 3] = 0xFF;
  const std::string lyingFile = fx.dir + "/lying.kdv";
  spit(lyingFile, lying);
  struct Case {
    const char* name;
    const std::string* file;
    uint32_t to;
    // Index of the first picture after the seek; -1 none; -2 refused (the
    // file plays on from where it was); -3 refused, playing on up to the
    // lying tag.
    int firstPicture;
  };
  // Key frames at pictures 0, 10 and 20: a seek lands on the first key
  // frame from the last tag at or before its target on (the key frame
  // itself before the next picture, else the next key frame).
  const Case cases[] = {{"to the start", &fx.file, 0, 0},
                        {"before the second picture", &fx.file, stamps[1] - 1, 0},
                        {"just after the second picture", &fx.file, stamps[1] + 1, 10},
                        {"between key frames", &fx.file, 500, 20},
                        {"onto a key frame", &fx.file, stamps[20], 20},
                        {"just after the last key frame", &fx.file, stamps[20] + 1, 20},
                        {"past the last key frame", &fx.file, stamps[21] + 1, -2},
                        {"past the end", &fx.file, 5000, -2},
                        // The tag that cannot be whole ends the data: no
                        // key frame to land on after 600.
                        {"onto a lying tag", &lyingFile, 600, -3}};
  for (const Case& c : cases) {
    SteppedRun before, after;
    SteppedRun* now = &before;
    LocalPlayback p([&](const std::string& code, const std::string& level) { recordEvents(*now)(code, level); },
                    [&](uint32_t t, const YuvFrame& f) { recordPictures(*now)(t, f); });
    // A "rendered" after each picture; the completion names where the
    // seek landed.
    size_t rendered = 0;
    p.setPresentationSinks([&] { ++rendered; },
        [&](const std::string& code, const std::string&, const std::string& description) {
          now->events.push_back(code + " " + description);
        });
    ASSERT_TRUE(p.play(*c.file, 1000)) << c.name;
    uint32_t t = 1000;
    for (; t < 4000 && now->times.size() < 8; t += 10) p.frame(t);
    ASSERT_EQ(before.times.size(), 8u) << c.name;
    now = &after;
    p.seek(c.to);
    for (; t < 9000 && !p.ended(); t += 10) p.frame(t);
    for (int i = 0; i < 20; ++i) p.frame(t + uint32_t(i) * 100);
    ASSERT_FALSE(after.events.empty()) << c.name;
    if (c.firstPicture <= -2) {
      EXPECT_EQ(after.events.front(), "NetStream.Seek.InvalidTime/error") << c.name;
      EXPECT_EQ(after.events.back(), "NetStream.Play.Stop") << c.name;
      const std::vector<uint32_t> rest(stamps.begin() + long(before.times.size()),
                                       c.firstPicture == -3 ? stamps.begin() + 20 : stamps.end());
      EXPECT_EQ(after.times, rest) << c.name;
      continue;
    }
    EXPECT_EQ(after.events.front(), "NetStream.Seek.Notify") << c.name;
    EXPECT_EQ(after.events.back(), "NetStream.Play.Stop") << c.name;
    EXPECT_EQ(rendered, before.times.size() + after.times.size()) << c.name;
    EXPECT_EQ(std::count(before.events.begin(), before.events.end(), "NetStream.Video.DimensionChange"), 1) << c.name;
    EXPECT_EQ(std::count(after.events.begin(), after.events.end(), "NetStream.Video.DimensionChange"), 0) << c.name;
    const auto complete = std::find_if(after.events.begin(), after.events.end(),
                                       [](const std::string& e) { return e.rfind("NetStream.Seek.Complete", 0) == 0; });
    if (c.firstPicture < 0) {
      EXPECT_TRUE(after.times.empty()) << c.name;
      EXPECT_EQ(complete, after.events.end()) << c.name << ": no picture, no completion";
      continue;
    }
    // Once, after the seek's own notice (pictures may show before the
    // buffer's notices are due).
    ASSERT_NE(complete, after.events.end()) << c.name;
    EXPECT_EQ(*complete, "NetStream.Seek.Complete Seek Complete " + std::to_string(stamps[size_t(c.firstPicture)]))
        << c.name;
    EXPECT_GT(complete - after.events.begin(),
              std::find(after.events.begin(), after.events.end(), "NetStream.Buffer.Full") - after.events.begin())
        << c.name;
    EXPECT_EQ(std::count_if(after.events.begin(), after.events.end(),
                            [](const std::string& e) { return e.rfind("NetStream.Seek.Complete", 0) == 0; }),
              1)
        << c.name;
    const std::vector<uint32_t> want(stamps.begin() + c.firstPicture, stamps.end());
    EXPECT_EQ(after.times, want) << c.name;
    for (size_t i = 0; i < after.luma.size(); ++i)
      ASSERT_EQ(std::memcmp(after.luma[i].data(),
                            fx.planes.data() + (size_t(c.firstPicture) + i) * (160 * 120 * 3 / 2), 160 * 120),
                0)
          << c.name << " picture " << i;
  }
}

// A pause holds the clock: no picture is shown and the time stands while
// the player's clock runs on; after the resume the pictures go on from
// where they stopped, none skipped or repeated.
TEST(LocalPlaybackTest, PauseHoldsTheClock) {
  if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg missing";
  Fixture fx(nullptr);
  ASSERT_FALSE(fx.file.empty());
  SteppedRun r;
  LocalPlayback p(recordEvents(r), recordPictures(r));
  ASSERT_TRUE(p.play(fx.file, 0));
  uint32_t t = 0;
  for (; r.times.size() < 10; t += 10) p.frame(t);
  p.pause();
  const uint32_t held = p.timeMs();
  const size_t shown = r.times.size();
  for (const uint32_t end = t + 2000; t < end; t += 10) p.frame(t);
  EXPECT_EQ(p.timeMs(), held);
  EXPECT_EQ(r.times.size(), shown);
  p.resume();
  for (const uint32_t end = t + 3000; t < end && !p.ended(); t += 10) p.frame(t);
  for (int i = 0; i < 20; ++i) p.frame(t + uint32_t(i) * 100);
  ASSERT_EQ(r.times.size(), 30u);
  for (size_t i = 1; i < r.times.size(); ++i) EXPECT_LT(r.times[i - 1], r.times[i]) << i;
  // The pictures shown came back for the next: a few were ever made.
  EXPECT_LE(p.videoOutput().created(), 10u);
  EXPECT_GT(p.videoOutput().parked(), 0u);
  EXPECT_EQ(r.events, (std::vector<std::string>{"NetStream.Play.Start", "NetStream.Buffer.Full",
                                                "NetStream.Buffer.Flush", "NetStream.Video.DimensionChange",
                                                "NetStream.Pause.Notify",
                                                "NetStream.Unpause.Notify", "NetStream.Play.Stop"}));
}

// Appended bytes in one-byte and random chunks give the file's pictures;
// "endSequence" ends the input and the stream stops.
TEST(LocalPlaybackTest, AppendedBytesInAnyChunksGiveTheFilesPictures) {
  if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg missing";
  Fixture fx(nullptr);
  ASSERT_FALSE(fx.file.empty());
  const PlaybackRun file = run(fx.file, 160, 120);
  ASSERT_EQ(file.luma.size(), 30u);
  std::mt19937 rng(5);
  for (const bool oneByte : {true, false}) {
    SteppedRun r;
    LocalPlayback p(recordEvents(r), recordPictures(r));
    p.playAppended(0);
    for (size_t at = 0; at < fx.bytes.size();) {
      const size_t n = std::min<size_t>(oneByte ? 1 : 1 + rng() % 5000, fx.bytes.size() - at);
      p.appendBytes(fx.bytes.data() + at, n);
      at += n;
    }
    p.appendEnd();
    uint32_t t = 0;
    for (; t < 5000 && !p.ended(); t += 10) p.frame(t);
    for (int i = 0; i < 20; ++i) p.frame(t + uint32_t(i) * 100);
    EXPECT_EQ(r.times, file.times) << (oneByte ? "one byte" : "random");
    EXPECT_EQ(r.luma, file.luma) << (oneByte ? "one byte" : "random");
    EXPECT_EQ(r.events.back(), "NetStream.Play.Stop");
    EXPECT_EQ(p.bytesRead(), fx.bytes.size());
  }
}

// A file played as it downloads: its bytes arrive a piece a frame (a
// stall in the middle for one case) and the pictures are the file's own,
// once each, their start told at time 0 before the first shows; a
// download cut inside a picture plays what came whole; one
// without bytes, or whose bytes are no KDV file (an error page), is not
// found. The announced length is the stream's total.
TEST(LocalPlaybackTest, DownloadsPlayAsTheirBytesArrive) {
  if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg missing";
  Fixture fx(nullptr);
  ASSERT_FALSE(fx.file.empty());
  const PlaybackRun file = run(fx.file, 160, 120);
  ASSERT_EQ(file.luma.size(), 30u);
  const auto tags = fx.videoTagOffsets();
  const Bytes page = {'<', 'h', 't', 'm', 'l', '>', 'n', 'o', ' ', 's', 'u', 'c', 'h', ' ', 'f', 'i', 'l', 'e'};
  struct Case {
    const char* name;
    Bytes bytes;
    size_t piece;
    // Frames without bytes once three quarters have come.
    int stall;
    size_t pictures;
    const char* last;
  };
  const Case cases[] = {
      {"a piece a frame", fx.bytes, 700, 0, 30, "NetStream.Play.Stop"},
      // (No frame runs until the download has ended.)
      {"all at once", fx.bytes, fx.bytes.size(), 0, 30, "NetStream.Play.Stop"},
      {"one byte a frame at first", fx.bytes, 1, 0, 30, "NetStream.Play.Stop"},
      {"stalled", fx.bytes, 4000, 300, 30, "NetStream.Play.Stop"},
      {"cut", Bytes(fx.bytes.begin(), fx.bytes.begin() + long(tags[12] + 20)), 900, 0, 12, "NetStream.Play.Stop"},
      {"nothing", {}, 1, 0, 0, "NetStream.Play.StreamNotFound/error"},
      {"an error page", page, 5, 0, 0, "NetStream.Play.StreamNotFound/error"},
      {"an error page at once", page, page.size(), 0, 0, "NetStream.Play.StreamNotFound/error"},
  };
  for (const Case& c : cases) {
    SteppedRun r;
    // The stream's time and the pictures shown when its start is told.
    int64_t startTime = -1;
    size_t startPictures = 0;
    LocalPlayback* playing = nullptr;
    LocalPlayback p(
        [&](const std::string& code, const std::string& level) {
          if (code == "NetStream.Play.Start" && playing) {
            startTime = playing->timeMs();
            startPictures = r.times.size();
          }
          recordEvents(r)(code, level);
        },
        recordPictures(r));
    playing = &p;
    // As a script stream buffers: a buffer that ran dry fills again
    // before the clock goes on.
    p.setBufferTime(500);
    ASSERT_TRUE(p.playProgressive(0)) << c.name;
    const int64_t announced = int64_t(fx.bytes.size());
    uint32_t t = 0;
    bool stalled = false;
    size_t piece = c.piece;
    for (size_t at = 0; at < c.bytes.size(); t += 10) {
      if (!stalled && at >= c.bytes.size() * 3 / 4) {
        stalled = true;
        for (int i = 0; i < c.stall; ++i, t += 10) p.frame(t);
      }
      const size_t n = std::min(piece, c.bytes.size() - at);
      p.progressiveBytes(c.bytes.data() + at, n, announced);
      at += n;
      // Single bytes through the header and the first tags, then pieces.
      if (at > 3000 && piece == 1) piece = 2000;
      if (c.piece < c.bytes.size()) p.frame(t);
    }
    // (Bytes that are no stream are not taken in.)
    if (c.pictures) {
      EXPECT_EQ(p.bytesRead(), c.bytes.size()) << c.name;
    }
    p.progressiveEnd(announced);
    for (const uint32_t end = t + 8000; t < end && !p.ended() && p.active(); t += 10) p.frame(t);
    for (int i = 0; i < 20; ++i) p.frame(t + uint32_t(i) * 100);
    ASSERT_EQ(r.luma.size(), c.pictures) << c.name;
    for (size_t i = 0; i < c.pictures; ++i) {
      EXPECT_EQ(r.times[i], file.times[i]) << c.name << " " << i;
      EXPECT_EQ(r.luma[i], file.luma[i]) << c.name << " " << i;
    }
    ASSERT_FALSE(r.events.empty()) << c.name;
    EXPECT_EQ(r.events.back(), c.last) << c.name;
    if (c.pictures) {
      EXPECT_EQ(r.events.front(), "NetStream.Play.Start") << c.name;
      // Told as the header came, before the clock ran.
      EXPECT_EQ(startTime, 0) << c.name;
      EXPECT_EQ(startPictures, 0u) << c.name;
      EXPECT_EQ(p.bytesTotal(), fx.bytes.size()) << c.name;
    } else {
      EXPECT_EQ(r.events.size(), 1u) << c.name;
    }
    // A stall the buffer ran dry in is told and filled again.
    if (c.stall) {
      EXPECT_NE(std::find(r.events.begin(), r.events.end(), "NetStream.Buffer.Empty"), r.events.end()) << c.name;
    }
  }
}

// A seek of appended bytes: the script appends the file from the key frame
// it chose after "resetSeek", and those tags continue the timeline from the
// last tag before the seek (at 300 ms here), whatever the seek's target
// (800 ms). The clock takes up at the first of them, so every picture from
// the key frame on shows once, in order and at its pace, and the seek
// completes with the first; a clock left at the target had run ahead of
// them all (they rushed out a player frame apart) and never completed.
TEST(LocalPlaybackTest, AppendedBytesAfterASeekPlayFromTheirFirstTag) {
  if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg missing";
  Fixture fx(nullptr);
  ASSERT_FALSE(fx.file.empty());
  const PlaybackRun file = run(fx.file, 160, 120);
  ASSERT_EQ(file.luma.size(), 30u);
  const auto tags = fx.videoTagOffsets();
  ASSERT_EQ(tags.size(), 30u);
  SteppedRun r;
  LocalPlayback p(recordEvents(r), recordPictures(r));
  p.setPresentationSinks([] {}, [&](const std::string& code, const std::string&, const std::string& description) {
    r.events.push_back(code + " " + description);
  });
  p.playAppended(0);
  // The header and the first ten pictures (0 to 300 ms).
  p.appendBytes(fx.bytes.data(), tags[10]);
  uint32_t t = 0;
  for (; t < 5000 && r.luma.size() < 10; t += 10) p.frame(t);
  ASSERT_EQ(r.luma.size(), 10u);
  const uint32_t seekAt = t;
  p.seek(800);
  p.appendReset(false);
  p.appendBytes(fx.bytes.data() + tags[20], fx.bytes.size() - tags[20]);
  p.appendEnd();
  // When each picture shows (the frame's time).
  std::vector<uint32_t> shownAt;
  for (const uint32_t end = t + 5000; t < end && !p.ended(); t += 10) {
    p.frame(t);
    while (shownAt.size() + 10 < r.luma.size()) shownAt.push_back(t);
  }
  for (int i = 0; i < 20; ++i) p.frame(t + uint32_t(i) * 100);
  ASSERT_EQ(r.luma.size(), 20u) << "pictures 20 to 29 after the seek";
  ASSERT_EQ(shownAt.size(), 10u);
  for (size_t i = 0; i < 10; ++i) {
    EXPECT_EQ(r.luma[10 + i], file.luma[20 + i]) << i;
    EXPECT_EQ(r.times[10 + i], file.times[9] + (file.times[20 + i] - file.times[20])) << i;
    // At their pace from the seek on (within two player frames), the first
    // at once: no stall while the clock reaches them.
    const int64_t paced = int64_t(shownAt[i]) - seekAt, stamped = int64_t(r.times[10 + i]) - r.times[10];
    EXPECT_LE(std::abs(paced - stamped), 20) << i;
  }
  // The seek completes with its first picture.
  const auto notify = std::find(r.events.begin(), r.events.end(), "NetStream.Seek.Notify");
  ASSERT_NE(notify, r.events.end());
  EXPECT_NE(std::find(notify, r.events.end(), "NetStream.Seek.Complete Seek Complete 800"), r.events.end());
  EXPECT_EQ(r.events.back(), "NetStream.Play.Stop");
}

// A server's stream stamped near the top of the 32-bit clock (as a live
// server stamps what it relays), played before anything comes (a live name
// whose publisher has not started): its clock starts at the first
// message's time, and every picture shows at its own time while more may
// still come (before the stream's end). Started at 0, the clock never
// reached them.
TEST(LocalPlaybackTest, AServerStreamsClockStartsAtItsFirstMessage) {
  if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg missing";
  Fixture fx(nullptr);
  ASSERT_FALSE(fx.file.empty());
  const PlaybackRun file = run(fx.file, 160, 120);
  ASSERT_EQ(file.luma.size(), 30u);
  constexpr uint32_t kBase = 0xFFF00000u;
  std::vector<uint8_t> bytes = fx.bytes;
  for (size_t i = (size_t(bytes[5]) << 24 | size_t(bytes[6]) << 16 | size_t(bytes[7]) << 8 | bytes[8]) + 4;
       i + 11 <= bytes.size();) {
    const size_t n = size_t(bytes[i + 1]) << 16 | size_t(bytes[i + 2]) << 8 | bytes[i + 3];
    const uint32_t t = (uint32_t(bytes[i + 7]) << 24 | uint32_t(bytes[i + 4]) << 16 | uint32_t(bytes[i + 5]) << 8 |
                        bytes[i + 6]) + kBase;
    bytes[i + 4] = uint8_t(t >> 16), bytes[i + 5] = uint8_t(t >> 8), bytes[i + 6] = uint8_t(t);
    bytes[i + 7] = uint8_t(t >> 24);
    i += 11 + n + 4;
  }
  SteppedRun r;
  LocalPlayback p(recordEvents(r), recordPictures(r));
  p.playAppended(0, LocalPlayback::AppendedFrom::kServer);
  p.setBufferTime(100);
  uint32_t t = 0;
  for (; t < 1000; t += 10) p.frame(t);
  EXPECT_TRUE(r.luma.empty());
  p.appendBytes(bytes.data(), bytes.size());
  for (const uint32_t end = t + 5000; t < end && r.luma.size() < 30; t += 10) p.frame(t);
  ASSERT_EQ(r.luma.size(), 30u);
  for (size_t i = 0; i < 30; ++i) {
    EXPECT_EQ(r.luma[i], file.luma[i]) << i;
    EXPECT_EQ(r.times[i], kBase + file.times[i]) << i;
  }
  EXPECT_FALSE(p.ended());
}

// Appended bytes of two files whose pictures differ in size, one after the
// other on the stream's timeline: each size is told once, when its first
// picture shows; the same size again after a reset tells nothing.
TEST(LocalPlaybackTest, APictureOfANewSizeTellsItOnce) {
  if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg missing";
  Fixture small(nullptr), large(nullptr, 30, "176x144");
  ASSERT_FALSE(small.file.empty());
  ASSERT_FALSE(large.file.empty());
  SteppedRun r;
  std::vector<std::pair<int32_t, int32_t>> sizes;
  LocalPlayback* self = nullptr;
  LocalPlayback p(
      [&](const std::string& code, const std::string& level) {
        recordEvents(r)(code, level);
        if (code == "NetStream.Video.DimensionChange") sizes.emplace_back(self->videoWidth(), self->videoHeight());
      },
      recordPictures(r));
  self = &p;
  EXPECT_EQ(p.videoWidth(), 0);
  p.playAppended(0);
  for (const Fixture* fx : {&small, &large, &large}) {
    p.appendReset(true);
    p.appendBytes(fx->bytes.data(), fx->bytes.size());
  }
  p.appendEnd();
  uint32_t t = 0;
  for (; t < 9000 && !p.ended(); t += 10) p.frame(t);
  ASSERT_TRUE(p.ended());
  EXPECT_EQ(r.times.size(), 90u);
  EXPECT_EQ(sizes, (std::vector<std::pair<int32_t, int32_t>>{{160, 120}, {176, 144}}));
  // A new play starts unknown again.
  p.playAppended(t);
  EXPECT_EQ(p.videoWidth(), 0);
}

// The feeder and decode threads of two streams at once, a close while both
// decode (a new play of the closed stream starts a new feeder), and appended
// bytes whose sound changes format after a reset: the old format's sound
// plays out before the new one's.
TEST(LocalPlaybackTest, StreamsCloseAndChangeSoundFormatWhileDecoding) {
  if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg missing";
  if (videotest::tagFilePeer().adpcm.empty()) GTEST_SKIP() << "ffmpeg lists no tag-file encoders";
  Fixture mp3("-c:a libmp3lame -b:a 64k");
  Fixture adpcm(("-c:a " + videotest::tagFilePeer().adpcm).c_str());
  ASSERT_FALSE(mp3.file.empty());
  ASSERT_FALSE(adpcm.file.empty());
  auto ffmpegPcm = [](const Fixture& fx) {
    EXPECT_EQ(std::system(("ffmpeg -hide_banner -loglevel error -y -i '" + fx.dir + "/made.tags' -vn -f s16le '" +
                           fx.dir + "/made.pcm'")
                              .c_str()),
              0);
    return slurp(fx.dir + "/made.pcm");
  };
  const Bytes wantMp3 = ffmpegPcm(mp3), wantAdpcm = ffmpegPcm(adpcm);
  const PlaybackRun alone = run(adpcm.file, 160, 120);
  ASSERT_EQ(alone.luma.size(), 30u);

  SteppedRun a, b;
  Bytes soundA, soundB;
  LocalPlayback pa(recordEvents(a), recordPictures(a));
  LocalPlayback pb(recordEvents(b), recordPictures(b));
  pa.setAudioSink([&](uint32_t, const std::vector<uint8_t>& pcm, const PcmFormat&) {
    soundA.insert(soundA.end(), pcm.begin(), pcm.end());
  });
  std::vector<uint32_t> stampsB;
  pb.setAudioSink([&](uint32_t t, const std::vector<uint8_t>& pcm, const PcmFormat&) {
    soundB.insert(soundB.end(), pcm.begin(), pcm.end());
    stampsB.push_back(t);
  });
  ASSERT_TRUE(pa.play(mp3.file, 0));
  pb.playAppended(0);
  pb.appendBytes(mp3.bytes.data(), mp3.bytes.size());
  uint32_t t = 0;
  for (; t < 400; t += 10) {
    pa.frame(t);
    pb.frame(t);
  }
  // Closed while its threads decode, then played again from the start.
  ASSERT_FALSE(pa.ended());
  pa.close();
  a = SteppedRun{};
  soundA.clear();
  ASSERT_TRUE(pa.play(adpcm.file, t));
  // The second file follows the first on the appended stream's timeline.
  pb.appendReset(true);
  pb.appendBytes(adpcm.bytes.data(), adpcm.bytes.size());
  pb.appendEnd();
  for (; t < 8000 && !(pa.ended() && pb.ended()); t += 10) {
    pa.frame(t);
    pb.frame(t);
  }
  EXPECT_TRUE(pa.ended());
  EXPECT_TRUE(pb.ended());
  EXPECT_EQ(a.luma, alone.luma);
  EXPECT_EQ(a.events, (std::vector<std::string>{"NetStream.Play.Start", "NetStream.Buffer.Full",
                                                "NetStream.Video.DimensionChange", "NetStream.Buffer.Flush",
                                                "NetStream.Play.Stop"}));
  EXPECT_EQ(soundA, wantAdpcm);
  EXPECT_EQ(b.luma.size(), 60u);
  ASSERT_EQ(soundB.size(), wantMp3.size() + wantAdpcm.size());
  EXPECT_TRUE(std::equal(wantAdpcm.begin(), wantAdpcm.end(), soundB.begin() + long(wantMp3.size())))
      << "the new format's sound follows the old one's whole";
  // The appended stream's sound changed format in the host it had.
  EXPECT_EQ(pb.soundHostsOpened(), 1u);
  EXPECT_EQ(pa.soundHostsOpened(), 2u) << "one per play";
  EXPECT_TRUE(std::is_sorted(stampsB.begin(), stampsB.end()));
}

// 120 pictures a second on a 60 a second stage: the stream falls behind
// and passes pictures over, but each frame still shows one picture at
// most, up to and including the file's last, before the stop.
TEST(LocalPlaybackTest, AFastVideoShowsOnePicturePerFrameToItsEnd) {
  if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg missing";
  Fixture fx(nullptr, 120);
  ASSERT_FALSE(fx.file.empty());
  const auto tags = fx.videoTagOffsets();
  ASSERT_EQ(tags.size(), 120u);
  const uint8_t* h = fx.bytes.data() + tags.back();
  const uint32_t lastTime = uint32_t(h[7]) << 24 | uint32_t(h[4]) << 16 | uint32_t(h[5]) << 8 | h[6];
  SteppedRun r;
  LocalPlayback p(recordEvents(r), recordPictures(r));
  ASSERT_TRUE(p.play(fx.file, 1000));
  size_t most = 0, before = 0;
  int frames = 0;
  for (uint32_t now = 1000; now < 8000 && !p.ended(); now += 17, ++frames) {
    p.frame(now);
    most = std::max(most, r.times.size() - before);
    before = r.times.size();
  }
  EXPECT_EQ(most, 1u) << "pictures in one frame";
  ASSERT_FALSE(r.times.empty());
  EXPECT_EQ(r.times.back(), lastTime);
  EXPECT_TRUE(std::is_sorted(r.times.begin(), r.times.end()));
  EXPECT_EQ(std::adjacent_find(r.times.begin(), r.times.end()), r.times.end()) << "a picture shown twice";
  EXPECT_EQ(r.events.back(), "NetStream.Play.Stop");
  EXPECT_LT(r.times.size(), 120u) << "some pictures were passed over";
}

}  // namespace
}  // namespace tq::stream

namespace tq::stream {
namespace {

// A data payload: the handler name as an AMF0 string, then `rest`.
Bytes dataPayload(const std::string& name, const std::string& rest = "", bool leadingZero = false) {
  Bytes b;
  if (leadingZero) b.push_back(0);
  b.push_back(2);
  b.push_back(uint8_t(name.size() >> 8));
  b.push_back(uint8_t(name.size()));
  b.insert(b.end(), name.begin(), name.end());
  b.insert(b.end(), rest.begin(), rest.end());
  return b;
}

struct DataRun {
  // "status X", "data <time> <name> at <stream time>", "complete".
  std::vector<std::string> log;
  int mostInOneFrame = 0;
  LocalPlayback::ByteCounts counts;
};

// Plays the file (appended bytes when `appended`) to its end on a 10 ms
// frame clock.
DataRun playData(const std::string& path, const Bytes& bytes, bool appended) {
  DataRun r;
  int thisFrame = 0;
  LocalPlayback* self = nullptr;
  LocalPlayback p([&](const std::string& code, const std::string&) { r.log.push_back("status " + code); },
                  [](uint32_t, const YuvFrame&) {});
  self = &p;
  p.setDataSink(
      [&](uint32_t time, const uint8_t* payload, size_t n) {
        // The name of the first value (an AMF0 string).
        const std::string name = n >= 3 && payload[0] == 2 ? std::string(payload + 3, payload + n).substr(
                                                                 0, size_t(payload[1]) << 8 | payload[2])
                                                           : "?";
        r.log.push_back("data " + std::to_string(time) + " " + name +
                        (self->timeMs() >= time || self->ended() ? " due" : " early"));
        ++thisFrame;
      },
      [&] { r.log.push_back("complete"); });
  if (appended) {
    p.playAppended(0);
    p.appendBytes(bytes.data(), bytes.size());
    p.appendEnd();
  } else {
    spit(path, bytes);
    EXPECT_TRUE(p.play(path, 0));
  }
  for (uint32_t t = 0; t < 8000; t += 10) {
    thisFrame = 0;
    p.frame(t);
    r.mostInOneFrame = std::max(r.mostInOneFrame, thisFrame);
  }
  r.counts = p.byteCounts();
  return r;
}

// A long file is read ahead by its own thread only as far as the buffer
// asks: two streams of it in one player (one closed midway, with its thread
// waiting for room) hold little at any time, and the one that plays on
// delivers every message in order.
TEST(LocalPlaybackTest, ALongFileIsReadAsTheBufferAsks) {
  char dir[] = "/tmp/tq-local-long-XXXXXX";
  ASSERT_TRUE(mkdtemp(dir));
  const std::string path = std::string(dir) + "/long.kdv";
  testing::KdvWriter w(true, 4);
  constexpr uint32_t kCues = 2000;
  for (uint32_t i = 0; i < kCues; ++i) w.tag(18, i * 10, dataPayload("cue", std::to_string(i)));
  spit(path, w.bytes);
  std::vector<uint32_t> times[2];
  std::unique_ptr<LocalPlayback> p[2];
  for (int k = 0; k < 2; ++k) {
    p[k] = std::make_unique<LocalPlayback>([](const std::string&, const std::string&) {},
                                           [](uint32_t, const YuvFrame&) {});
    p[k]->setDataSink([&times, k](uint32_t time, const uint8_t*, size_t) { times[k].push_back(time); }, nullptr);
    ASSERT_TRUE(p[k]->play(path, 0));
  }
  uint32_t most = 0, longest = 0;
  for (uint32_t t = 0; t < 30000 && !p[0]->ended(); t += 10) {
    for (auto& one : p)
      if (one) {
        one->frame(t);
        // How far the reading runs ahead of the clock.
        most = std::max(most, one->lastMediaTimeMs() - std::min(one->lastMediaTimeMs(), one->timeMs()));
        longest = std::max(longest, one->bufferLengthMs());
      }
    if (t == 5000) p[1].reset();
  }
  EXPECT_TRUE(p[0]->ended());
  EXPECT_LT(most, 1000u);
  // What it holds counts from the playhead, which follows the clock
  // without pictures too.
  EXPECT_LT(longest, 1000u);
  ASSERT_EQ(times[0].size(), kCues);
  for (uint32_t i = 0; i < kCues; ++i) ASSERT_EQ(times[0][i], i * 10) << i;
  EXPECT_LT(times[1].size(), 600u);
  std::filesystem::remove_all(dir);
}

// Data messages reach the sink when the stream clock reaches their time,
// at most 17 a frame; a script-3 message without its 0 byte is dropped,
// one with it arrives without it; an early "NetStream.Play.Complete"
// comes after the stop; a file that announced none reports its
// completion after the stop, appended bytes never.
TEST(LocalPlaybackTest, DataMessagesArriveAtTheirTime) {
  char dir[] = "/tmp/tq-local-data-XXXXXX";
  ASSERT_TRUE(mkdtemp(dir));
  const std::string path = std::string(dir) + "/data.kdv";
  auto file = [](bool withComplete) {
    testing::KdvWriter w(true, 5);
    w.tag(18, 0, dataPayload("onMetaData"));
    for (uint32_t t = 0; t <= 1500; t += 100) {
      w.audio(t);
      w.video(t, 1);
      if (t == 300 && withComplete)
        w.tag(18, 300, dataPayload("onPlayStatus", std::string("\x03\x00\x04" "code\x02\x00\x17" "NetStream.Play.Complete\x00\x00\x09", 36)));
      if (t == 500) w.tag(15, 500, dataPayload("noZero"));
      if (t == 600) w.tag(15, 600, dataPayload("withZero", "", true));
      if (t == 900)
        for (int i = 0; i < 20; ++i) w.tag(18, 900, dataPayload("burst"));
    }
    w.tag(18, 1200, dataPayload("onCuePoint"));
    return w.bytes;
  };
  struct Case {
    bool withComplete, appended;
    std::vector<std::string> tail;
  } cases[] = {
      {true, false, {"status NetStream.Play.Stop", "data 300 onPlayStatus due"}},
      {false, false, {"status NetStream.Play.Stop", "complete"}},
      {true, true, {"status NetStream.Play.Stop", "data 300 onPlayStatus due"}},
      {false, true, {"status NetStream.Play.Stop"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.withComplete) + std::to_string(c.appended));
    const Bytes bytes = file(c.withComplete);
    DataRun r = playData(path, bytes, c.appended);
    std::vector<std::string> data;
    for (const std::string& line : r.log)
      if (line.rfind("data", 0) == 0 && line.find("burst") == std::string::npos) data.push_back(line);
    const std::vector<std::string> expected = {"data 0 onMetaData due", "data 600 withZero due",
                                               "data 1200 onCuePoint due"};
    if (c.withComplete) {
      ASSERT_EQ(data.size(), 4u);
      data.pop_back();
    }
    EXPECT_EQ(data, expected);
    EXPECT_EQ(std::count(r.log.begin(), r.log.end(), "data 900 burst due"), 20);
    EXPECT_EQ(r.mostInOneFrame, 17);
    ASSERT_GE(r.log.size(), c.tail.size());
    EXPECT_EQ(std::vector<std::string>(r.log.end() - long(c.tail.size()), r.log.end()), c.tail);
    // Payload bytes by kind: sixteen 4-byte audio tags and 3-byte video
    // tags, the rest data.
    EXPECT_EQ(r.counts.audio, 16u * 4);
    EXPECT_EQ(r.counts.video, 16u * 3);
    EXPECT_EQ(r.counts.all, bytes.size() - 13 - (16 + 16 + 1 + 1 + 1 + 20 + 1 + size_t(c.withComplete)) * 15);
    EXPECT_EQ(r.counts.data, r.counts.all - r.counts.audio - r.counts.video);
  }
  std::filesystem::remove_all(dir);
}

// A preload delivers the data ahead of the first stamped audio or video
// tag, then ends; damaged and missing files end with their events, a
// close during the preload stops it.
TEST(LocalPlaybackTest, PreloadDeliversTheEmbeddedDataOnly) {
  char dir[] = "/tmp/tq-local-preload-XXXXXX";
  ASSERT_TRUE(mkdtemp(dir));
  const std::string path = std::string(dir) + "/data.kdv";
  testing::KdvWriter w(true, 5);
  w.tag(18, 0, dataPayload("onMetaData")).audio(0).video(0, 1);
  for (int i = 0; i < 20; ++i) w.tag(18, 0, dataPayload("early"));
  w.tag(18, 0, {}).audio(100).tag(18, 100, dataPayload("late"));
  const Bytes good = w.bytes;
  struct Case {
    const char* what;
    Bytes bytes;  // empty: no file
    std::vector<std::string> log;
    bool closeEarly = false;
  } cases[] = {
      {"good", good, {"onMetaData", "early x20", "preloaded"}},
      {"cut in the first tag", Bytes(good.begin(), good.begin() + 20), {"preloaded"}},
      {"foreign", Bytes{'n', 'o', 't', ' ', 'a', ' ', 'f', 'i', 'l', 'e'},
       {"status NetStream.Play.StreamNotFound"}},
      {"missing", {}, {"status NetStream.Play.StreamNotFound"}},
      {"closed", good, {"onMetaData", "early x16"}, true},
  };
  for (const Case& c : cases) {
    std::vector<std::string> log;
    LocalPlayback p([&](const std::string& code, const std::string&) { log.push_back("status " + code); },
                    [](uint32_t, const YuvFrame&) {});
    p.setDataSink(
        [&](uint32_t, const uint8_t* payload, size_t n) {
          const std::string name(payload + 3, payload + n);
          if (name == "early" && !log.empty() && log.back().rfind("early", 0) == 0)
            log.back() = "early x" + std::to_string(std::stoi(log.back().substr(7)) + 1);
          else
            log.push_back(name == "early" ? "early x1" : name);
        },
        [&] { log.push_back("complete"); }, [&] { log.push_back("preloaded"); });
    std::FILE* file = nullptr;
    if (!c.bytes.empty()) {
      spit(path, c.bytes);
      file = std::fopen(path.c_str(), "rb");
    }
    p.preload(file, 0);
    for (uint32_t t = 0; t < 200; t += 10) {
      p.frame(t);
      if (c.closeEarly) p.close();
    }
    EXPECT_EQ(log, c.log) << c.what;
  }
  std::filesystem::remove_all(dir);
}

// A download's embedded data: the same as a file's, each message once
// its bytes have come (a few bytes a frame here); the MP4 fixture's
// metadata once its movie box, last in the file, has come; a download
// that brings no stream is not found.
TEST(LocalPlaybackTest, DownloadsPreloadTheirEmbeddedDataAsItArrives) {
  testing::KdvWriter w(true, 5);
  w.tag(18, 0, dataPayload("onMetaData")).audio(0).video(0, 1);
  for (int i = 0; i < 3; ++i) w.tag(18, 0, dataPayload("early"));
  w.audio(100).tag(18, 100, dataPayload("late"));
  std::ifstream in(std::string(TQ_MEDIA_FIXTURES) + "/av_plain.mp4", std::ios::binary);
  const Bytes mp4(std::istreambuf_iterator<char>(in), {});
  ASSERT_GT(mp4.size(), 1000u);
  const Bytes page = {'<', 'h', 't', 'm', 'l', '>', 'n', 'o', 'n', 'e'};
  struct Case {
    const char* what;
    Bytes bytes;
    size_t piece;
    std::vector<std::string> log;
  } cases[] = {
      {"KDV", w.bytes, 7, {"onMetaData", "early", "early", "early", "preloaded"}},
      {"MP4", mp4, 900, {"onMetaData", "preloaded"}},
      {"an error page", page, 3, {"status NetStream.Play.StreamNotFound"}},
      {"nothing", {}, 1, {"status NetStream.Play.StreamNotFound"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> log;
    LocalPlayback p([&](const std::string& code, const std::string&) { log.push_back("status " + code); },
                    [](uint32_t, const YuvFrame&) {});
    p.setDataSink(
        [&](uint32_t, const uint8_t* payload, size_t n) {
          const size_t length = n >= 3 ? size_t(payload[1]) << 8 | payload[2] : 0;
          log.emplace_back(payload + 3, payload + std::min(n, 3 + length));
        },
        [&] { log.push_back("complete"); }, [&] { log.push_back("preloaded"); });
    ASSERT_TRUE(p.preloadProgressive(0)) << c.what;
    uint32_t t = 0;
    for (size_t at = 0; at < c.bytes.size(); at += c.piece, t += 10) {
      p.progressiveBytes(c.bytes.data() + at, std::min(c.piece, c.bytes.size() - at), int64_t(c.bytes.size()));
      p.frame(t);
    }
    p.progressiveEnd(int64_t(c.bytes.size()));
    for (int i = 0; i < 20; ++i, t += 10) p.frame(t);
    EXPECT_EQ(log, c.log) << c.what;
  }
}

}  // namespace
}  // namespace tq::stream

namespace tq::stream {
namespace {

// A sound the stage does not decode lasts as long as its MPEG frames say
// (their headers' sample counts at their rate): a file of one such message
// stops once the clock has passed them, not at the message's own time. A
// frame cut short does not count.
TEST(LocalPlaybackTest, MpegSoundLastsAsLongAsItsFrames) {
  char dir[] = "/tmp/tq-local-mpeg-XXXXXX";
  ASSERT_TRUE(mkdtemp(dir));
  const std::string path = std::string(dir) + "/sound.kdv";
  struct Case {
    const char* what;
    std::vector<uint8_t> header;
    size_t frameBytes;
    int frames;
    bool cutTail;
    uint32_t ms;
  } cases[] = {
      // MPEG-1 layer III, 128 kbit/s at 44.1 kHz: 1152 samples in 417 bytes.
      {"mpeg-1", {0xFF, 0xFB, 0x90, 0x00}, 417, 10, false, 11520 * 1000 / 44100},
      // MPEG-2 layer III, 64 kbit/s at 22.05 kHz: 576 samples in 208 bytes.
      {"mpeg-2", {0xFF, 0xF3, 0x80, 0x00}, 208, 20, false, 11520 * 1000 / 22050},
      {"cut last frame", {0xFF, 0xFB, 0x90, 0x00}, 417, 10, true, 11520 * 1000 / 44100},
  };
  for (const Case& c : cases) {
    Bytes payload = {0x2F};
    for (int i = 0; i < c.frames; ++i) {
      payload.insert(payload.end(), c.header.begin(), c.header.end());
      payload.insert(payload.end(), c.frameBytes - 4, 0);
    }
    if (c.cutTail) {
      payload.insert(payload.end(), c.header.begin(), c.header.end());
      payload.insert(payload.end(), 100, 0);
    }
    testing::KdvWriter w(true, 4);
    w.tag(8, 0, payload);
    spit(path, w.bytes);
    int64_t stoppedAt = -1;
    LocalPlayback* self = nullptr;
    LocalPlayback p(
        [&](const std::string& code, const std::string&) {
          if (code == "NetStream.Play.Stop") stoppedAt = self->timeMs();
        },
        [](uint32_t, const YuvFrame&) {});
    self = &p;
    ASSERT_TRUE(p.play(path, 0));
    for (uint32_t t = 0; t < 3000 && stoppedAt < 0; t += 10) p.frame(t);
    EXPECT_GE(stoppedAt, int64_t(c.ms)) << c.what;
    EXPECT_LT(stoppedAt, int64_t(c.ms) + 20) << c.what;
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tq::stream

namespace tq::stream {
namespace {

// A seek lands on a key frame and delivers every data message stamped
// from there on, once and at its time, also one the file stores just
// ahead of the key frame's tag (a cue point at the key frame's time,
// already read ahead of the old playhead); what it passes over is not
// delivered. Seeking back delivers the data from there again.
TEST(LocalPlaybackTest, SeekDeliversTheDataFromWhereItLands) {
  char dir[] = "/tmp/tq-local-seekdata-XXXXXX";
  ASSERT_TRUE(mkdtemp(dir));
  const std::string path = std::string(dir) + "/data.kdv";
  testing::KdvWriter w(true, 5);
  // Key frames each second; cues stored ahead of their time's tags at
  // 500, 1000 and 2000, after them at 1100, 1500, 1800 and 2100.
  for (uint32_t t = 0; t <= 3000; t += 100) {
    if (t == 500 || t == 1000 || t == 2000) w.tag(18, t, dataPayload("cue" + std::to_string(t)));
    w.audio(t);
    w.video(t, t % 1000 == 0 ? 1 : 2);
    if (t == 1100 || t == 1500 || t == 1800 || t == 2100) w.tag(18, t, dataPayload("cue" + std::to_string(t)));
  }
  spit(path, w.bytes);
  struct Case {
    uint32_t seekAt, target;
    std::vector<std::string> log;
  } cases[] = {
      // (Each lands on the first key frame at or after its target.)
      {300, 1500, {"seek", "cue2000", "cue2100"}},
      {1200, 300, {"cue500", "cue1000", "cue1100", "seek", "cue1000", "cue1100", "cue1500", "cue1800", "cue2000",
                   "cue2100"}},
      {300, 2000, {"seek", "cue2000", "cue2100"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> log;
    LocalPlayback* self = nullptr;
    LocalPlayback p([](const std::string&, const std::string&) {}, [](uint32_t, const YuvFrame&) {});
    self = &p;
    p.setDataSink(
        [&](uint32_t time, const uint8_t* payload, size_t n) {
          const std::string name(payload + 3, payload + n);
          EXPECT_EQ(self->timeMs(), time) << name;
          log.push_back(name);
        },
        nullptr);
    ASSERT_TRUE(p.play(path, 0));
    bool sought = false;
    for (uint32_t t = 0; t < 6000; t += 10) {
      if (!sought && p.timeMs() >= c.seekAt) {
        sought = true;
        log.push_back("seek");
        p.seek(c.target);
      }
      p.frame(t);
    }
    EXPECT_TRUE(p.ended());
    EXPECT_EQ(log, c.log) << c.seekAt;
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tq::stream

namespace tq::stream {
namespace {

// What "onMetaData" says of the pictures: a size only while unknown, a
// negative one clears both, the frame rate whenever given.
TEST(LocalPlaybackTest, MetaDataSizeIsTakenOnceAndNegativeClearsIt) {
  const double none = std::nan("");
  struct Case {
    const char* what;
    std::vector<std::array<double, 3>> notes;  // width, height, rate
    int32_t width, height;
    double rate;
  } cases[] = {
      {"size", {{640, 360, 30}}, 640, 360, 30},
      {"negative height", {{640, -1, none}}, 0, 0, 0},
      {"a second does not change it", {{640, 360, none}, {1280, 720, 25}}, 640, 360, 25},
      {"one at a time", {{320, none, none}, {999, 240, 29.97}}, 320, 240, 29.97},
      {"nothing", {{none, none, none}}, 0, 0, 0},
  };
  for (const Case& c : cases) {
    LocalPlayback p([](const std::string&, const std::string&) {}, [](uint32_t, const YuvFrame&) {});
    for (const auto& n : c.notes) p.noteMetaData(n[0], n[1], n[2]);
    EXPECT_EQ(p.metaWidth(), c.width) << c.what;
    EXPECT_EQ(p.metaHeight(), c.height) << c.what;
    EXPECT_EQ(p.metaFrameRate(), c.rate) << c.what;
  }
}

}  // namespace
}  // namespace tq::stream

namespace tq::stream {
namespace {

// In-buffer seeking (appended bytes, a buffer time, a connection that
// allows it and script's switch): what played stays in the buffer, so
// steps while paused show ffmpeg's picture of each step's time and a seek
// back plays on from there, with no byte appended after the first call.
// Without the switch or the connection's leave, steps and in-buffer seeks
// are refused.
TEST(LocalPlaybackTest, StepsAndSeeksStayInsideTheBuffer) {
  if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg missing";
  Fixture fx(nullptr);
  ASSERT_FALSE(fx.file.empty());
  const PlaybackRun file = run(fx.file, 160, 120);
  ASSERT_EQ(file.luma.size(), 30u);
  auto playFifteen = [&](LocalPlayback& p, SteppedRun& r, uint32_t& t) {
    p.playAppended(0);
    p.appendBytes(fx.bytes.data(), fx.bytes.size());
    for (t = 0; t < 20000 && r.luma.size() < 15; t += 10) p.frame(t);
    ASSERT_EQ(r.luma.size(), 15u);
    p.pause();
  };
  const struct {
    bool allowed, on;
  } refused[] = {{false, true}, {true, false}};
  for (const auto& c : refused) {
    SteppedRun r;
    LocalPlayback p(recordEvents(r), recordPictures(r));
    p.setConnectionAllowsInBufferSeek(c.allowed);
    p.setInBufferSeek(c.on);
    uint32_t t = 0;
    playFifteen(p, r, t);
    EXPECT_FALSE(p.inBufferSeekInForce());
    EXPECT_FALSE(p.step(1));
    EXPECT_FALSE(p.seekInBuffer(100));
    EXPECT_EQ(p.backBufferLengthMs(), 0u);
  }

  SteppedRun r;
  LocalPlayback p(recordEvents(r), recordPictures(r));
  p.setPresentationSinks([] {}, [&](const std::string& code, const std::string&, const std::string& description) {
    r.events.push_back(code + " " + description);
  });
  p.setConnectionAllowsInBufferSeek(true);
  p.setInBufferSeek(true);
  uint32_t t = 0;
  playFifteen(p, r, t);
  ASSERT_TRUE(p.inBufferSeekInForce());
  EXPECT_GT(p.backBufferLengthMs(), 300u);
  const uint64_t read = p.bytesRead();
  // Waits (in player frames) for the completion that names `time`.
  auto settle = [&](const std::string& complete) {
    for (const uint32_t end = t + 5000; t < end; t += 10) {
      p.frame(t);
      if (std::find(r.events.begin(), r.events.end(), complete) != r.events.end()) return true;
    }
    return false;
  };
  // Steps: +1 from picture 14, -3 (over the key frame at 10), then +12
  // (past five, the rest sorted), each showing only its own picture.
  const struct {
    int frames;
    size_t picture;
  } steps[] = {{1, 15}, {-3, 12}, {12, 24}};
  for (const auto& s : steps) {
    const size_t before = r.luma.size();
    ASSERT_TRUE(p.step(s.frames)) << s.frames;
    // One at a time: the next waits for this one's picture.
    EXPECT_FALSE(p.step(1));
    ASSERT_TRUE(settle("NetStream.Step.Complete Step Complete " + std::to_string(file.times[s.picture])))
        << s.frames << " " << ::testing::PrintToString(r.events) << ::testing::PrintToString(r.times);
    ASSERT_EQ(r.luma.size(), before + 1) << s.frames;
    EXPECT_EQ(r.times.back(), file.times[s.picture]);
    EXPECT_EQ(r.luma.back(), file.luma[s.picture]) << s.frames;
    EXPECT_TRUE(p.paused());
    EXPECT_EQ(p.timeMs(), file.times[s.picture]);
  }
  // Back further than anything kept: refused, nothing changes.
  EXPECT_FALSE(p.step(-40));
  // A seek back inside the buffer, playing: pictures 3 to 29 in order.
  p.resume();
  const size_t before = r.luma.size();
  ASSERT_TRUE(p.seekInBuffer(file.times[3]));
  ASSERT_TRUE(settle("NetStream.Seek.Complete Seek Complete " + std::to_string(file.times[3])));
  p.appendEnd();
  for (const uint32_t end = t + 5000; t < end && !p.ended(); t += 10) p.frame(t);
  ASSERT_TRUE(p.ended());
  ASSERT_EQ(r.luma.size(), before + 27);
  for (size_t i = 0; i < 27; ++i) {
    EXPECT_EQ(r.times[before + i], file.times[3 + i]) << i;
    EXPECT_EQ(r.luma[before + i], file.luma[3 + i]) << i;
  }
  EXPECT_EQ(p.bytesRead(), read);
  // The notices in order around each completion.
  std::vector<std::string> order;
  for (const std::string& e : r.events)
    if (e.find("Step") != std::string::npos || e.find("Seek") != std::string::npos ||
        e.find("ause") != std::string::npos || e == "NetStream.Play.Stop")
      order.push_back(e);
  const std::vector<std::string> expected = {
      "NetStream.Pause.Notify",
      "NetStream.Step.Notify",
      "NetStream.Step.Complete Step Complete " + std::to_string(file.times[15]),
      "NetStream.Step.Notify",
      "NetStream.Step.Complete Step Complete " + std::to_string(file.times[12]),
      "NetStream.Step.Notify",
      "NetStream.Step.Complete Step Complete " + std::to_string(file.times[24]),
      "NetStream.Unpause.Notify",
      "NetStream.Seek.Notify",
      "NetStream.Seek.Complete Seek Complete " + std::to_string(file.times[3]),
      "NetStream.Play.Stop"};
  EXPECT_EQ(order, expected);
}

// The pictures fed to decoding while in-buffer seeking is in force stay in
// the seek-back cache: a seek back inside it feeds the new decoder the
// cache's copies from the key frame at or before the target; once a later
// landing trimmed the cache past that key frame, a seek back there restarts
// from the buffer's own copies. Either way the pictures from the target on
// are those the same bytes give played straight through, on ffmpeg's file,
// on one whose picture 12 is damaged and on one cut inside picture 20.
TEST(LocalPlaybackTest, SeeksBackInsideTheSeekBackCacheFeedItsCopies) {
  if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg missing";
  Fixture fx(nullptr);
  ASSERT_FALSE(fx.file.empty());
  const std::vector<size_t> tags = fx.videoTagOffsets();
  ASSERT_EQ(tags.size(), 30u);
  Bytes damaged = fx.bytes;
  for (size_t i = tags[12] + 16; i < tags[12] + 40; ++i) damaged[i] ^= 0x5A;
  const Bytes cut(fx.bytes.begin(), fx.bytes.begin() + long(tags[20] + 30));
  const struct {
    const char* name;
    const Bytes& bytes;
  } inputs[] = {{"good", fx.bytes}, {"damaged", damaged}, {"cut", cut}};
  for (const auto& in : inputs) {
    SCOPED_TRACE(in.name);
    SteppedRun ref;
    {
      LocalPlayback p(recordEvents(ref), recordPictures(ref));
      p.playAppended(0);
      p.appendBytes(in.bytes.data(), in.bytes.size());
      p.appendEnd();
      for (uint32_t t = 0; t < 20000 && !p.ended(); t += 10) p.frame(t);
      ASSERT_TRUE(p.ended());
    }
    ASSERT_GE(ref.times.size(), 18u);
    SteppedRun r;
    LocalPlayback p(recordEvents(r), recordPictures(r));
    p.setPresentationSinks([] {}, [&](const std::string& code, const std::string&, const std::string& description) {
      r.events.push_back(code + " " + description);
    });
    p.setConnectionAllowsInBufferSeek(true);
    p.setInBufferSeek(true);
    p.playAppended(0);
    p.appendBytes(in.bytes.data(), in.bytes.size());
    uint32_t t = 0;
    for (; t < 20000 && r.luma.size() < 15; t += 10) p.frame(t);
    ASSERT_EQ(r.luma.size(), 15u);
    const uint64_t read = p.bytesRead();
    // Lands at picture `target` and plays until `count` pictures showed
    // from there on: each the straight run's picture of its time.
    auto land = [&](size_t target, size_t count, uint32_t fromCache) {
      const uint32_t ms = ref.times[target];
      const size_t before = r.luma.size();
      ASSERT_TRUE(p.seekInBuffer(ms)) << ms;
      EXPECT_EQ(p.landingsFromCache(), fromCache) << ms;
      const std::string complete = "NetStream.Seek.Complete Seek Complete " + std::to_string(ms);
      for (const uint32_t end = t + 5000; t < end && r.luma.size() < before + count; t += 10) p.frame(t);
      EXPECT_NE(std::find(r.events.begin(), r.events.end(), complete), r.events.end()) << complete;
      ASSERT_EQ(r.luma.size(), before + count) << ms;
      for (size_t i = 0; i < count; ++i) {
        EXPECT_EQ(r.times[before + i], ref.times[target + i]) << ms << " " << i;
        EXPECT_EQ(r.luma[before + i], ref.luma[target + i]) << ms << " " << i;
      }
    };
    land(3, 14, 1);
    // Past the second key frame (picture 10): the cache keeps from there.
    land(12, 3, 2);
    land(3, 5, 2);
    // Played to its end from the last landing: nothing read again.
    const size_t before = r.luma.size();
    p.appendEnd();
    for (const uint32_t end = t + 5000; t < end && !p.ended(); t += 10) p.frame(t);
    ASSERT_TRUE(p.ended());
    ASSERT_EQ(r.luma.size() - before, ref.times.size() - 8);
    EXPECT_EQ(r.luma.back(), ref.luma.back());
    EXPECT_EQ(p.bytesRead(), read);
  }
}

}  // namespace
}  // namespace tq::stream

namespace tq::stream {
namespace {

TEST(LocalPlaybackTest, DecoderBufferTargetFollowsTheBufferTime) {
  const std::pair<uint32_t, uint32_t> cases[] = {{0, 0},      {1, 2000},    {100, 2000},  {349, 2000},
                                                 {350, 100},  {400, 100},   {450, 100},   {451, 101},
                                                 {1000, 650}, {2349, 1999}, {2350, 2000}, {60000, 2000}};
  for (const auto& [buffer, target] : cases) EXPECT_EQ(decoderBufferTarget(buffer), target) << buffer;
}

// The video host is fed up to its decoder buffer target ahead of the
// clock; the pictures it refuses meanwhile stay queued and go in a later
// round: the same pictures show at the same times whatever the target.
TEST(LocalPlaybackTest, PicturesTheDecoderRefusesAreFedLater) {
  if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg missing";
  Fixture fx(nullptr, 120);
  ASSERT_FALSE(fx.file.empty());
  const uint32_t buffers[] = {100, 400, 1000, 3000};
  SteppedRun runs[4];
  uint32_t ahead[4] = {};
  for (int i = 0; i < 4; ++i) {
    LocalPlayback p(recordEvents(runs[i]), recordPictures(runs[i]));
    p.setBufferTime(buffers[i]);
    ASSERT_TRUE(p.play(fx.file, 0));
    uint32_t t = 0;
    for (; t < 20000 && !p.ended(); t += 10) {
      p.frame(t);
      ahead[i] = std::max(ahead[i], p.videoFedAheadMs());
    }
    EXPECT_TRUE(p.ended()) << buffers[i];
    EXPECT_EQ(runs[i].events.back(), "NetStream.Play.Stop") << buffers[i];
  }
  // The host was fed no further ahead than its target (and the picture
  // it decodes); a target past the file's end let it take the whole file.
  EXPECT_GT(ahead[0], 900u);
  EXPECT_LE(ahead[1], decoderBufferTarget(400) + 100);
  EXPECT_LE(ahead[2], decoderBufferTarget(1000) + 100);
  EXPECT_GT(ahead[2], ahead[1]);
  EXPECT_GT(ahead[3], 900u);
  EXPECT_GT(runs[0].times.size(), 100u);
  for (int i = 1; i < 4; ++i) {
    EXPECT_EQ(runs[i].times, runs[0].times) << buffers[i];
    EXPECT_EQ(runs[i].luma, runs[0].luma) << buffers[i];
  }
}

}  // namespace
}  // namespace tq::stream

namespace tq::stream {
namespace {

// A download's seek past the key frames that have come waits for more
// bytes (nothing told meanwhile) and lands once its key frame comes; when
// the bytes stop first it is refused, and the stream plays on.
TEST(LocalPlaybackTest, ADownloadsSeekPastWhatCameWaitsWhileBytesCanCome) {
  if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg missing";
  Fixture fx(nullptr);
  ASSERT_FALSE(fx.file.empty());
  const auto tags = fx.videoTagOffsets();
  ASSERT_EQ(tags.size(), 30u);
  auto stamp = [&](size_t i) {
    const uint8_t* h = fx.bytes.data() + tags[i];
    return uint32_t(h[4]) << 16 | uint32_t(h[5]) << 8 | h[6];
  };
  struct Case {
    const char* name;
    size_t cameBefore;  // video tags whole when the seek is made
    uint32_t to;
    bool rest;  // the rest of the file comes after the seek
    int firstPicture;  // -1: refused
  };
  const Case cases[] = {
      {"its key frame comes later", 15, stamp(15) + 1, true, 20},
      {"the bytes stop first", 25, stamp(21) + 1, false, -1},
  };
  for (const Case& c : cases) {
    SteppedRun r;
    LocalPlayback p(recordEvents(r), recordPictures(r));
    p.setBufferTime(100);
    ASSERT_TRUE(p.playProgressive(0)) << c.name;
    const int64_t announced = int64_t(fx.bytes.size());
    const size_t cut = tags[c.cameBefore];
    p.progressiveBytes(fx.bytes.data(), cut, announced);
    uint32_t t = 0;
    for (; t < 3000 && r.times.size() < 3; t += 10) p.frame(t);
    ASSERT_EQ(r.times.size(), 3u) << c.name;
    const size_t eventsBefore = r.events.size(), shownBefore = r.times.size();
    p.seek(c.to);
    for (int i = 0; i < 5; ++i, t += 10) p.frame(t);
    for (size_t i = eventsBefore; i < r.events.size(); ++i)
      EXPECT_EQ(r.events[i].find("NetStream.Seek"), std::string::npos) << c.name << ": told while it waits";
    if (c.rest) p.progressiveBytes(fx.bytes.data() + cut, fx.bytes.size() - cut, announced);
    p.progressiveEnd(c.rest ? announced : int64_t(cut));
    for (const uint32_t end = t + 8000; t < end && !p.ended(); t += 10) p.frame(t);
    ASSERT_GT(r.events.size(), eventsBefore) << c.name;
    const std::vector<std::string> after(r.events.begin() + long(eventsBefore), r.events.end());
    const std::vector<uint32_t> shown(r.times.begin() + long(shownBefore), r.times.end());
    EXPECT_EQ(after.back(), "NetStream.Play.Stop") << c.name;
    if (c.firstPicture < 0) {
      EXPECT_EQ(std::count(after.begin(), after.end(), "NetStream.Seek.InvalidTime/error"), 1) << c.name;
      EXPECT_EQ(std::count(after.begin(), after.end(), "NetStream.Seek.Notify"), 0) << c.name;
      ASSERT_FALSE(shown.empty()) << c.name;
      EXPECT_LT(shown.front(), stamp(c.cameBefore)) << c.name << ": played on from where it was";
      continue;
    }
    EXPECT_EQ(std::count(after.begin(), after.end(), "NetStream.Seek.Notify"), 1) << c.name;
    EXPECT_EQ(std::count(after.begin(), after.end(), "NetStream.Seek.InvalidTime/error"), 0) << c.name;
    // The pictures it played while it waited, then those from the key frame.
    const auto landed = std::find(shown.begin(), shown.end(), stamp(size_t(c.firstPicture)));
    ASSERT_NE(landed, shown.end()) << c.name;
    const std::vector<uint32_t> fromKey(landed, shown.end());
    std::vector<uint32_t> want;
    for (size_t i = size_t(c.firstPicture); i < tags.size(); ++i) want.push_back(stamp(i));
    EXPECT_EQ(fromKey, want) << c.name;
  }
}

}  // namespace
}  // namespace tq::stream

namespace tq::stream {
namespace {

// A download that stalls while it buffers towards 3 s holds about a
// second: lowering the buffer time to what it holds ends the buffering at
// once (the pictures go on before any more bytes come); raising it, or
// lowering it to more than is held, does not.
TEST(LocalPlaybackTest, ALowerBufferTimeThatIsHeldEndsTheBuffering) {
  if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg missing";
  Fixture fx(nullptr);
  ASSERT_FALSE(fx.file.empty());
  const auto tags = fx.videoTagOffsets();
  ASSERT_EQ(tags.size(), 30u);
  struct Case {
    uint32_t lowered;
    bool plays;
  };
  for (const Case& c : {Case{500, true}, Case{2000, false}, Case{4000, false}}) {
    SteppedRun r;
    LocalPlayback p(recordEvents(r), recordPictures(r));
    p.setBufferTime(3000);
    ASSERT_TRUE(p.playProgressive(0));
    p.progressiveBytes(fx.bytes.data(), tags[25], int64_t(fx.bytes.size()));
    uint32_t t = 0;
    for (; t < 500; t += 10) p.frame(t);
    EXPECT_TRUE(r.times.empty()) << c.lowered << ": still buffering";
    EXPECT_EQ(std::count(r.events.begin(), r.events.end(), "NetStream.Buffer.Full"), 0) << c.lowered;
    p.setBufferTime(c.lowered);
    for (; t < 1000; t += 10) p.frame(t);
    EXPECT_EQ(std::count(r.events.begin(), r.events.end(), "NetStream.Buffer.Full"), c.plays ? 1 : 0) << c.lowered;
    EXPECT_EQ(!r.times.empty(), c.plays) << c.lowered;
  }
}

}  // namespace
}  // namespace tq::stream
