// A script stream's client may play, append or close again from inside the
// onSeekPoint of an append: the reader that found the points is never
// pulled away while it reads (ASan runs watch for it), and every point
// reaches the client in the order the appends gave them.
#include "media/stream/script_streams.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/library/net_connection_host.h"
#include "media/stream/test_support.h"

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

}  // namespace
}  // namespace tq::stream
