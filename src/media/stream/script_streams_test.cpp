// A script stream's client may play, append or close again from inside the
// onSeekPoint of an append: the reader that found the points is never
// pulled away while it reads (ASan runs watch for it), and every point
// reaches the client in the order the appends gave them.
#include "media/stream/script_streams.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "api/library/net/net_connection_host.h"
#include "media/stream/test_support.h"
#include "net/rtmp/tag_file_peer.h"
#include "player/core/runtime/span_names_outlet.h"

namespace tq::stream {
namespace {

struct NoConnection final : NetConnectionLink {
  bool call(const std::string&, std::shared_ptr<NetCallAnswer>, const std::string&) override { return false; }
  void addHeader(const std::string&, bool, const std::string&) override {}
  void close() override {}
  bool connected() override { return true; }
  std::string uri() override { return "null"; }
  std::string protocol() override { return ""; }
  std::string connectedProxyType() override { return "none"; }
};

// On its first seek point plays the appended bytes again and appends the
// whole file anew; on the third (the second of that inner append) closes
// the stream.
struct ReenteringClient final : NetStreamPeer {
  NetStreamLink* link = nullptr;
  std::vector<uint8_t> file;
  std::vector<std::string> points;
  void netStatus(const std::string&, const std::string&, const std::string&) override {}
  void seekPoint(double seconds, double position) override {
    points.push_back(std::to_string(int(seconds * 1000)) + "@" + std::to_string(int(position)));
    if (points.size() == 1) {
      NetStreamPlayRequest again;
      again.appendedBytes = true;
      link->play(again);
      link->appendBytesAction(AppendBytesAction::kResetBegin);
      link->appendBytes(file.data(), file.size());
    } else if (points.size() == 3) {
      link->close();
    }
  }
};

TEST(ScriptStreamsTest, SeekPointCallbackMayPlayAppendAndCloseAgain) {
  ScriptStreams streams([] { return 0u; }, [](const std::string&, const std::string&) { return -1; });
  NoConnection connection;
  ReenteringClient client;
  // Three key frames with inter frames between them.
  testing::KdvWriter w;
  const size_t first = w.bytes.size();
  w.video(0, 1).video(40, 2);
  const size_t second = w.bytes.size();
  w.video(80, 1).video(120, 2);
  const size_t third = w.bytes.size();
  w.video(160, 1);
  client.file = w.bytes;
  std::unique_ptr<NetStreamLink> link = streams.open(&client, connection, true);
  ASSERT_TRUE(link);
  client.link = link.get();
  NetStreamPlayRequest request;
  request.appendedBytes = true;
  ASSERT_TRUE(link->play(request));
  link->appendBytesAction(AppendBytesAction::kResetBegin);
  link->appendBytes(client.file.data(), client.file.size());
  const std::string a = "0@" + std::to_string(first), b = "80@" + std::to_string(second),
                    c = "160@" + std::to_string(third);
  // The outer append's first point, the inner append's three (closed on
  // its second), then the rest of the outer append's.
  EXPECT_EQ(client.points, (std::vector<std::string>{a, a, b, c, b, c}));
  EXPECT_FALSE(link->playing());
  // The closed stream takes no more bytes and reports nothing.
  link->appendBytes(client.file.data(), client.file.size());
  EXPECT_EQ(client.points.size(), 6u);
  streams.shutdown();
}

struct QuietClient final : NetStreamPeer {
  void netStatus(const std::string&, const std::string&, const std::string&) override {}
};

// A stream let go between two frames leaves its slot empty until the next
// frame's service; the memory figure the player reads every frame meanwhile
// counts the streams still there (it once read through the empty slot).
TEST(ScriptStreamsTest, TheMemoryFigureSkipsAStreamLetGoBetweenFrames) {
  ScriptStreams streams([] { return 0u; }, [](const std::string&, const std::string&) { return -1; });
  NoConnection connection;
  QuietClient a, b;
  std::unique_ptr<NetStreamLink> first = streams.open(&a, connection, true);
  std::unique_ptr<NetStreamLink> second = streams.open(&b, connection, true);
  ASSERT_TRUE(first && second);
  first.reset();
  EXPECT_EQ(streams.bufferedBytes(), 0u);
  streams.serviceFrame();
  second.reset();
  EXPECT_EQ(streams.bufferedBytes(), 0u);
  streams.serviceFrame();
  EXPECT_EQ(streams.bufferedBytes(), 0u);
}

// With telemetry, each frame's stepping of the local streams is one span,
// each playing stream's step and each close one more; without local
// streams, or without telemetry, there is none.
TEST(ScriptStreamsTest, EachFramesLocalStreamsAreTimed) {
  tq::testing::SpanNamesOutlet outlet;
  ScriptStreams streams([] { return 0u; }, [](const std::string&, const std::string&) { return -1; });
  streams.serviceFrame();
  streams.setTelemetry(&outlet);
  streams.serviceFrame();
  EXPECT_TRUE(outlet.spans.empty());
  NoConnection connection;
  QuietClient client;
  std::unique_ptr<NetStreamLink> link = streams.open(&client, connection, true);
  ASSERT_TRUE(link);
  streams.serviceFrame();
  streams.serviceFrame();
  EXPECT_EQ(outlet.spans, (std::vector<std::string>{".network.local", ".network.local"}));
  // A playing stream's step is a decode span inside the frame's; script's
  // close of it is a span of its own.
  testing::KdvWriter w;
  w.video(0, 1).video(40, 2);
  NetStreamPlayRequest request;
  request.appendedBytes = true;
  ASSERT_TRUE(link->play(request));
  link->appendBytesAction(AppendBytesAction::kResetBegin);
  link->appendBytes(w.bytes.data(), w.bytes.size());
  outlet.spans.clear();
  streams.serviceFrame();
  EXPECT_EQ(outlet.spans, (std::vector<std::string>{".network.decode", ".network.local"}));
  link->close();
  streams.serviceFrame();
  EXPECT_EQ(outlet.spans, (std::vector<std::string>{".network.decode", ".network.local", ".network.close",
                                                     ".network.local"}));
  streams.setTelemetry(nullptr);
  streams.serviceFrame();
  link->close();
  EXPECT_EQ(outlet.spans.size(), 4u);
}

// Which names download: an http(s) name, or any name whose URL beside the
// asking movie is one (content that came over http); the rest open through
// the resolver with the name as script gave it.
TEST(ScriptStreamsTest, NamesBesideContentFromHttpDownload) {
  struct Case {
    const char* name;
    const char* url;
    const char* downloaded;  // null: the resolver was asked instead
  } cases[] = {
      {"clip.kdv", "http://host/dir/clip.kdv", "http://host/dir/clip.kdv"},
      {"../up.kdv", "https://host/up.kdv", "https://host/up.kdv"},
      {"http://other/a.kdv", "http://other/a.kdv", "http://other/a.kdv"},
      // No content asked: the name alone decides.
      {" HTTPS://other/b.kdv", "", " HTTPS://other/b.kdv"},
      {"clip.kdv", "app:/clip.kdv", nullptr},
      {"clip.kdv", "", nullptr},
  };
  for (const Case& c : cases) {
    std::vector<std::string> resolved, downloads;
    ScriptStreams streams([] { return 0u; }, [&](const std::string& name, const std::string&) {
      resolved.push_back(name);
      return -1;
    });
    streams.setDownloader([&](const std::string& url, std::shared_ptr<StreamFeedTarget>) -> std::function<void()> {
      downloads.push_back(url);
      return [] {};
    });
    NoConnection connection;
    QuietClient client;
    std::unique_ptr<NetStreamLink> link = streams.open(&client, connection, true);
    ASSERT_TRUE(link);
    NetStreamPlayRequest request;
    request.name = c.name;
    request.url = c.url;
    request.baseUrl = "http://host/dir/movie.qpv";
    link->play(request);
    if (c.downloaded) {
      EXPECT_EQ(downloads, std::vector<std::string>{c.downloaded}) << c.name;
      EXPECT_TRUE(resolved.empty()) << c.name;
    } else {
      EXPECT_TRUE(downloads.empty()) << c.name;
      EXPECT_EQ(resolved, std::vector<std::string>{c.name}) << c.name;
    }
    streams.shutdown();
  }
}

// The player's pause of every stream (the application left the screen)
// holds each playing stream's time; its end resumes only those it paused:
// a stream script paused stays paused.
TEST(ScriptStreamsTest, TheMediaPauseResumesOnlyWhatItPaused) {
  const auto& peer = tq::testing::tagFilePeer();
  if (peer.sorenson.empty() || std::system("command -v ffmpeg >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "ffmpeg missing or lists no tag-file encoder";
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("tq-media-pause-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string made = (dir / "made.tags").string();
  const std::string cmd = "ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc=size=160x120:rate=30 -t 2 -c:v " +
                          peer.sorenson + " -g 10 -an -f " + peer.muxer + " '" + made + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  std::ifstream in(made, std::ios::binary);
  std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), {});
  ASSERT_GT(file.size(), 13u);
  file[0] = 'K', file[1] = 'D', file[2] = 'V';  // this system's container marker
  const std::string kdv = (dir / "movie.kdv").string();
  {
    std::ofstream out(kdv, std::ios::binary);
    out.write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
  }

  uint32_t now = 0;
  ScriptStreams streams([&] { return now; },
                        [&](const std::string&, const std::string&) { return ::open(kdv.c_str(), O_RDONLY); });
  NoConnection connection;
  QuietClient a, b;
  std::unique_ptr<NetStreamLink> first = streams.open(&a, connection, true);
  std::unique_ptr<NetStreamLink> second = streams.open(&b, connection, true);
  ASSERT_TRUE(first && second);
  for (NetStreamLink* link : {first.get(), second.get()}) {
    NetStreamPlayRequest request;
    request.name = "movie.kdv";
    ASSERT_TRUE(link->play(request));
  }
  auto run = [&](int frames) {
    for (int i = 0; i < frames; ++i) {
      now += 16;
      streams.serviceFrame();
    }
  };
  run(30);
  ASSERT_GT(first->time(), 0.0);
  ASSERT_GT(second->time(), 0.0);
  streams.setMediaPaused(true);
  second->pause();  // script's own pause while the application is away
  const double heldFirst = first->time(), heldSecond = second->time();
  run(20);
  EXPECT_EQ(first->time(), heldFirst);
  EXPECT_EQ(second->time(), heldSecond);
  streams.setMediaPaused(false);
  run(10);
  EXPECT_GT(first->time(), heldFirst);
  EXPECT_EQ(second->time(), heldSecond);
  // Resuming twice changes nothing more; script's resume is its own.
  streams.setMediaPaused(false);
  second->resume();
  run(10);
  EXPECT_GT(second->time(), heldSecond);
  streams.shutdown();
  std::filesystem::remove_all(dir);
}

// Seeks of a file: content of version 12 on hears "NetStream.SeekStart.Notify"
// ("Start Seeking " and the time to the nearest millisecond) after its
// seek, older content not; a time before the start, and the eleventh seek
// of one frame, are refused with "NetStream.Seek.Failed" and move nothing.
struct StatusRecorder final : NetStreamPeer {
  bool seekStart = true;
  std::vector<std::string> events;
  void netStatus(const std::string& code, const std::string&, const std::string& description) override {
    events.push_back(description.empty() ? code : code + " " + description);
  }
  bool hearsSeekStart() const override { return seekStart; }
};

TEST(ScriptStreamsTest, SeeksStartTheirNoticeAndRefuseBadTimesAndFloods) {
  const auto& peer = tq::testing::tagFilePeer();
  if (peer.sorenson.empty() || std::system("command -v ffmpeg >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "ffmpeg missing or lists no tag-file encoder";
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("tq-media-seeks-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string made = (dir / "made.tags").string();
  const std::string cmd = "ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc=size=160x120:rate=30 -t 2 -c:v " +
                          peer.sorenson + " -g 10 -an -f " + peer.muxer + " '" + made + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  std::ifstream in(made, std::ios::binary);
  std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), {});
  ASSERT_GT(file.size(), 13u);
  file[0] = 'K', file[1] = 'D', file[2] = 'V';
  const std::string kdv = (dir / "movie.kdv").string();
  {
    std::ofstream out(kdv, std::ios::binary);
    out.write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
  }
  uint32_t now = 0;
  ScriptStreams streams([&] { return now; },
                        [&](const std::string&, const std::string&) { return ::open(kdv.c_str(), O_RDONLY); });
  NoConnection connection;
  StatusRecorder newer, older;
  older.seekStart = false;
  std::unique_ptr<NetStreamLink> a = streams.open(&newer, connection, true);
  std::unique_ptr<NetStreamLink> b = streams.open(&older, connection, true);
  ASSERT_TRUE(a && b);
  for (NetStreamLink* link : {a.get(), b.get()}) {
    NetStreamPlayRequest request;
    request.name = "movie.kdv";
    ASSERT_TRUE(link->play(request));
  }
  auto run = [&](int frames) {
    for (int i = 0; i < frames; ++i) {
      now += 16;
      streams.serviceFrame();
    }
  };
  run(40);
  newer.events.clear();
  older.events.clear();
  a->seek(1.2346);
  b->seek(1.2346);
  run(1);
  ASSERT_FALSE(newer.events.empty());
  EXPECT_EQ(newer.events.front(), "NetStream.SeekStart.Notify Start Seeking 1235");
  EXPECT_TRUE(std::find(older.events.begin(), older.events.end(), "NetStream.SeekStart.Notify Start Seeking 1235") ==
              older.events.end());
  run(40);
  const double landed = a->time();
  newer.events.clear();
  a->seek(-0.5);
  run(1);
  ASSERT_EQ(newer.events.size(), 1u);
  EXPECT_EQ(newer.events[0], "NetStream.Seek.Failed");
  EXPECT_GE(a->time(), landed) << "a refused seek moves nothing";
  newer.events.clear();
  for (int i = 0; i < 11; ++i) a->seek(0.5);
  run(1);
  EXPECT_EQ(std::count(newer.events.begin(), newer.events.end(), "NetStream.Seek.Failed"), 1);
  EXPECT_EQ(std::count(newer.events.begin(), newer.events.end(), "NetStream.SeekStart.Notify Start Seeking 500"), 10);
  // The count starts again with the next frame.
  newer.events.clear();
  a->seek(0.5);
  run(1);
  EXPECT_EQ(std::count(newer.events.begin(), newer.events.end(), "NetStream.Seek.Failed"), 0);
  streams.shutdown();
  std::filesystem::remove_all(dir);
}

}  // namespace
// A stream's sound output as script streams use it: what each sound got.
struct RecordedSound final : StreamSoundOutput {
  struct Sound {
    size_t bytes = 0;
    SoundTransformRecord transform;
    bool closed = false;
    uint32_t rate = 0;
    // Each pause and resume told, in order.
    std::vector<bool> pauses;
    // Each catch-up hint told, in order.
    std::vector<int32_t> catchUps;
  };
  std::vector<std::unique_ptr<Sound>> sounds;
  StreamSoundOutput::Sound* openSound(const void*) override {
    sounds.push_back(std::make_unique<Sound>());
    return reinterpret_cast<StreamSoundOutput::Sound*>(sounds.back().get());
  }
  static Sound* of(StreamSoundOutput::Sound* s) { return reinterpret_cast<Sound*>(s); }
  void pcm(StreamSoundOutput::Sound* s, const std::vector<uint8_t>& pcm, const PcmFormat& f) override {
    of(s)->bytes += pcm.size();
    of(s)->rate = f.sampleRate;
  }
  void setTransform(StreamSoundOutput::Sound* s, const SoundTransformRecord& t) override { of(s)->transform = t; }
  void setPaused(StreamSoundOutput::Sound* s, bool paused) override { of(s)->pauses.push_back(paused); }
  void setCatchUp(StreamSoundOutput::Sound* s, int32_t hint) override { of(s)->catchUps.push_back(hint); }
  void closeSound(StreamSoundOutput::Sound* s) override { of(s)->closed = true; }
};

// A file of ffmpeg's MP3 (22,050 Hz mono): its sound goes out only while
// the stream clock runs, never more than half a second (and one decoded
// piece) ahead of it, none during a pause, all of ffmpeg's samples by the
// stop, under the transform script set before the play. The sound stays
// open after the stop (its last half second plays out); a new play or a
// seek closes it and the new position opens another.
// `seconds` of a 440 Hz tone as ffmpeg's MP3 (22,050 Hz mono) in a KDV
// file at dir/sound.kdv, its bytes in `file` and ffmpeg's own decode at
// dir/made.pcm. False (a failure recorded) when ffmpeg could not make it.
bool makeToneFile(const std::filesystem::path& dir, std::vector<uint8_t>* file, int seconds = 2) {
  std::filesystem::create_directories(dir);
  const std::string made = (dir / "made.tags").string(), pcm = (dir / "made.pcm").string();
  const std::string cmd = "ffmpeg -hide_banner -loglevel error -y -f lavfi -i sine=frequency=440:sample_rate=22050 -t " + std::to_string(seconds) + " "
                          "-c:a libmp3lame -b:a 64k -f " + tq::testing::tagFilePeer().muxer + " '" + made + "'";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  EXPECT_EQ(std::system(("ffmpeg -hide_banner -loglevel error -y -i '" + made + "' -f s16le '" + pcm + "'").c_str()), 0);
  std::ifstream in(made, std::ios::binary);
  file->assign(std::istreambuf_iterator<char>(in), {});
  if (file->size() <= 13) return false;
  (*file)[0] = 'K', (*file)[1] = 'D', (*file)[2] = 'V';
  std::ofstream out(dir / "sound.kdv", std::ios::binary);
  out.write(reinterpret_cast<const char*>(file->data()), std::streamsize(file->size()));
  return bool(out);
}

// Script streams over one file on a clock the test moves, their sound
// recorded, and one stream of the local connection on them. (The sound
// output and the connection outlive the streams, which the link goes
// before.)
namespace {
struct RecordedStream {
  explicit RecordedStream(const std::string& file)
      : streams([this] { return now; }, [file](const std::string&, const std::string&) {
          return ::open(file.c_str(), O_RDONLY);
        }) {
    streams.setSoundOutput(&out);
    link = streams.open(&client, connection, true);
  }
  // `frames` player frames of 16 ms.
  void frames(int n) {
    for (int i = 0; i < n; ++i) {
      now += 16;
      streams.serviceFrame();
    }
  }
  RecordedSound out;
  NoConnection connection;
  QuietClient client;
  uint32_t now = 0;
  ScriptStreams streams;
  std::unique_ptr<NetStreamLink> link;
};
}  // namespace

TEST(ScriptStreamsTest, SoundGoesOutWithTheStreamClock) {
  if (std::system("command -v ffmpeg >/dev/null 2>&1") != 0 || tq::testing::tagFilePeer().muxer.empty())
    GTEST_SKIP() << "ffmpeg missing or lists no tag-file muxer";
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("tq-media-sound-" + std::to_string(::getpid()));
  std::vector<uint8_t> file;
  ASSERT_TRUE(makeToneFile(dir, &file));
  const std::string kdv = (dir / "sound.kdv").string();
  const size_t want = std::filesystem::file_size(dir / "made.pcm");

  RecordedStream played(kdv);
  RecordedSound& out = played.out;
  std::unique_ptr<NetStreamLink>& link = played.link;
  ASSERT_TRUE(link);
  link->setSoundTransform(SoundTransformRecord{40, 100, 0, 50, 100});
  NetStreamPlayRequest request;
  request.name = "sound.kdv";
  ASSERT_TRUE(link->play(request));
  size_t worstAhead = 0;
  auto run = [&](int frames) {
    for (int i = 0; i < frames; ++i) {
      played.frames(1);
      if (out.sounds.empty() || !link->playing()) continue;
      // Milliseconds of sound let go beyond the stream's time.
      const double outMs = double(out.sounds.back()->bytes) / 2 / 22.05;
      const double ahead = outMs - link->time() * 1000;
      if (ahead > 0) worstAhead = std::max(worstAhead, size_t(ahead));
    }
  };
  run(30);
  ASSERT_EQ(out.sounds.size(), 1u);
  EXPECT_EQ(out.sounds[0]->rate, 22050u);
  EXPECT_EQ(out.sounds[0]->transform, (SoundTransformRecord{40, 100, 0, 50, 100}));
  link->pause();
  // The sound already given stops with the stream, at once.
  EXPECT_EQ(out.sounds[0]->pauses, std::vector<bool>{true});
  run(2);
  const size_t atPause = out.sounds[0]->bytes;
  run(40);
  EXPECT_EQ(out.sounds[0]->bytes, atPause) << "nothing goes out while paused";
  link->resume();
  EXPECT_EQ(out.sounds[0]->pauses, (std::vector<bool>{true, false}));
  for (int i = 0; i < 400 && link->playing(); ++i) run(1);
  EXPECT_FALSE(link->playing());
  EXPECT_EQ(out.sounds[0]->bytes, want) << "every sample by the stop";
  EXPECT_LE(worstAhead, size_t(StreamSoundLink::kLeadMs + 100));
  EXPECT_GT(worstAhead, size_t(StreamSoundLink::kLeadMs / 2));
  // Still open: what went out last plays on to its end.
  EXPECT_FALSE(out.sounds[0]->closed);

  // Played again and sought: the first sound closes, the new position's
  // opens (under the same transform).
  ASSERT_TRUE(link->play(request));
  run(30);
  ASSERT_EQ(out.sounds.size(), 2u);
  link->seek(1.0);
  EXPECT_TRUE(out.sounds[1]->closed);
  run(60);
  ASSERT_EQ(out.sounds.size(), 3u);
  EXPECT_FALSE(out.sounds[2]->closed);
  EXPECT_EQ(out.sounds[2]->transform.volume, 40);
  link->close();
  EXPECT_TRUE(out.sounds[2]->closed);
  link.reset();
  std::filesystem::remove_all(dir);
}

// Bytes script appends past the buffer's most (six seconds at once, the
// most three seconds, a second over the buffer time of two) are played
// faster until the buffer is back under it: the sound is told 16 (the
// excess over twice that second), then 32 and 64 as it drains, then 0.
// A file played from its folder keeps its own pace: never told.
TEST(ScriptStreamsTest, AppendedSoundPastTheBuffersMostCatchesUp) {
  if (std::system("command -v ffmpeg >/dev/null 2>&1") != 0 || tq::testing::tagFilePeer().muxer.empty())
    GTEST_SKIP() << "ffmpeg missing or lists no tag-file muxer";
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("tq-media-catchup-" + std::to_string(::getpid()));
  std::vector<uint8_t> file;
  ASSERT_TRUE(makeToneFile(dir, &file, 6));
  const std::string kdv = (dir / "sound.kdv").string();
  for (const bool appended : {true, false}) {
    SCOPED_TRACE(appended ? "appended" : "file");
    RecordedStream played(kdv);
    std::unique_ptr<NetStreamLink>& link = played.link;
    ASSERT_TRUE(link);
    link->setBufferTime(2000);
    link->setBufferTimeMax(3000);
    NetStreamPlayRequest request;
    request.appendedBytes = appended;
    request.name = appended ? "" : "sound.kdv";
    ASSERT_TRUE(link->play(request));
    if (appended) link->appendBytes(file.data(), file.size());
    for (int i = 0; i < 600 && link->playing(); ++i) played.frames(1);
    ASSERT_FALSE(played.out.sounds.empty());
    const std::vector<int32_t> told = played.out.sounds[0]->catchUps;
    if (appended)
      EXPECT_EQ(told, (std::vector<int32_t>{16, 32, 64, 0}));
    else
      EXPECT_TRUE(told.empty());
    link->close();
  }
  std::filesystem::remove_all(dir);
}

}  // namespace tq::stream
