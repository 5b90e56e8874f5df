// A script stream's client may play, append or close again from inside the
// onSeekPoint of an append: the reader that found the points is never
// pulled away while it reads (ASan runs watch for it), and every point
// reaches the client in the order the appends gave them.
#include "media/stream/script_streams.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "api/library/net_connection_host.h"
#include "media/stream/test_support.h"
#include "net/rtmp/tag_file_peer.h"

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

}  // namespace
}  // namespace tq::stream
