// Against a media server nobody here wrote: ffmpeg's RTMP listener serving
// a short KDV file made at test time. Connect, createStream with a
// responder, play on the stream id it answered; the audio and video
// messages that arrive are the file's tags, in order, byte for byte. And
// the other way: a stream published to ffmpeg's listener, which writes
// what it receives to a file that ffprobe reads.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>

#include "net/amf/amf_stream.h"
#include "net/netconnection/net_connection_core.h"
#include "net/netconnection/server_stream.h"
#include "net/rtmp/tag_file_peer.h"

extern char** environ;

namespace tq::netconnection {
namespace {

int freeLoopbackPort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof a;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) == 0)
    port = ntohs(a.sin_port);
  ::close(fd);
  return port;
}

struct FfmpegListener {
  pid_t pid = -1;
  FfmpegListener(const std::string& file, int port) {
    const std::string url = "rtmp://127.0.0.1:" + std::to_string(port) + "/live/s";
    const char* argv[] = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-i", file.c_str(), "-c", "copy",
                          "-f", testing::tagFilePeer().muxer.c_str(), "-listen", "1", url.c_str(), nullptr};
    if (posix_spawnp(&pid, "ffmpeg", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) pid = -1;
  }
  ~FfmpegListener() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  }
};

struct Tag {
  uint8_t type;
  std::vector<uint8_t> payload;
  uint32_t time = 0;
};

// The audio and video tags of a KDV file.
std::vector<Tag> readTags(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<Tag> tags;
  size_t p = 13;
  while (p + 11 <= b.size()) {
    const uint32_t size = uint32_t(b[p + 1]) << 16 | uint32_t(b[p + 2]) << 8 | b[p + 3];
    if (p + 11 + size > b.size()) break;
    const uint32_t time = uint32_t(b[p + 7]) << 24 | uint32_t(b[p + 4]) << 16 | uint32_t(b[p + 5]) << 8 | b[p + 6];
    if (b[p] == 8 || b[p] == 9)
      tags.push_back({b[p], std::vector<uint8_t>(b.begin() + long(p) + 11, b.begin() + long(p + 11 + size)), time});
    p += 11 + size + 4;
  }
  return tags;
}

struct MediaRecorder final : StreamRouter {
  bool take(rtmp::MediaMessage* m) override {
    std::lock_guard<std::mutex> l(mutex);
    if (m->type() == 8 || m->type() == 9)
      media.push_back({m->type(), std::vector<uint8_t>(m->data(), m->data() + m->length())});
    else
      others.push_back(m->type());
    m->release();
    return true;
  }
  size_t mediaCount() {
    std::lock_guard<std::mutex> l(mutex);
    return media.size();
  }
  std::mutex mutex;
  std::vector<Tag> media;
  std::vector<int> others;
};

struct StatusLog final : NetConnectionClient {
  bool onStatus(const CommandValue& info) override {
    codes.push_back(info.memberText("code"));
    return true;
  }
  bool invokeClientMethod(const std::string&, const std::vector<CommandValue>&, CommandValue*) override {
    return false;
  }
  std::vector<std::string> codes;
};

TEST(NetConnectionFfmpegTest, PlaysFromFfmpegsListener) {
  if (std::system("command -v ffmpeg >/dev/null 2>&1") != 0) GTEST_SKIP() << "ffmpeg missing";
  const testing::TagFilePeer& peer = testing::tagFilePeer();
  if (peer.sorenson.empty()) GTEST_SKIP() << "ffmpeg lists no tag-file encoders";
  char dir[] = "/tmp/tq-rtmp-ffmpeg-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string file = std::string(dir) + "/in.kdv";
  const std::string make = "ffmpeg -hide_banner -loglevel error -y -f lavfi -i sine=frequency=440:sample_rate=11025:"
                           "duration=1 -f lavfi -i testsrc=size=64x48:rate=10:duration=1 -c:a pcm_s16le -ac 1 "
                           "-c:v " + peer.sorenson + " -f " + peer.muxer + " " + file;
  ASSERT_EQ(std::system(make.c_str()), 0);
  const std::vector<Tag> tags = readTags(file);
  ASSERT_GT(tags.size(), 10u);

  // Twice: reading what arrives on the connection's id (the tags, byte for
  // byte), then as the player keeps it (dropped as it comes).
  for (const bool readAll : {true, false}) {
    SCOPED_TRACE(readAll ? "reading all" : "as the player keeps it");
    const int port = freeLoopbackPort();
    ASSERT_GT(port, 0);
    FfmpegListener server(file, port);
    ASSERT_GT(server.pid, 0);

    NetConnectionList list;
    StatusLog client;
    MediaRecorder recorder;
    std::shared_ptr<NetConnectionCore> core;
    // The listener needs a moment to open its port: refused connects fail
    // and are tried again (counted, not timed).
    for (int attempt = 0; attempt < 200 && !core; ++attempt) {
      client.codes.clear();
      bool result = false;
      auto c = list.connect(&client, "rtmp://127.0.0.1:" + std::to_string(port) + "/live", false, {}, {}, &result);
      ASSERT_TRUE(c);
      c->setStreamRouter(&recorder);
      for (int i = 0; i < 400 && client.codes.empty(); ++i) list.serviceAll(), TSafeThread::sleep(5);
      if (!client.codes.empty() && client.codes[0] == "NetConnection.Connect.Success") {
        core = c;
      } else {
        c->setStreamRouter(nullptr);
        list.serviceAll();
        TSafeThread::sleep(50);
      }
    }
    ASSERT_TRUE(core);
    if (readAll) core->commandChannel()->setIncomingTypes(~0ull);

    // A stream on the connection: its createStream, then "play" on the id
    // ffmpeg gave (queued before the id came, sent once it did).
    struct Statuses final : ServerStreamListener {
      void streamStatus(const CommandValue& info) override {
        std::lock_guard<std::mutex> l(mutex);
        codes.push_back(info.memberText("code"));
      }
      void streamData(const uint8_t*, uint32_t, uint32_t) override {}
      void streamMedia(rtmp::MediaMessage* m) override { m->release(); }
      std::mutex mutex;
      std::vector<std::string> codes;
    } heard;
    auto stream = std::make_unique<ServerStream>(core, &heard);
    ASSERT_TRUE(stream->command("play", {CommandValue::of("s")}));
    for (int i = 0; i < 1000 && stream->id() <= 0; ++i) list.serviceAll(), TSafeThread::sleep(5);
    ASSERT_GT(stream->id(), 0);
    // ffmpeg's listener answers createStream with an id but sends the media
    // with message stream id 0, so it arrives on the command channel (only
    // its status events carry the stream's id). Taken here as the receive
    // thread queued it; no frame runs meanwhile.
    if (readAll) {
      std::vector<Tag> media;
      for (int i = 0; i < 3000 && media.size() < tags.size(); ++i) {
        while (rtmp::MediaMessage* m = core->commandChannel()->takeReceived(-1)) {
          if (m->type() == 8 || m->type() == 9)
            media.push_back({m->type(), std::vector<uint8_t>(m->data(), m->data() + m->length())});
          m->release();
        }
        if (media.size() < tags.size()) TSafeThread::sleep(5);
      }
      ASSERT_EQ(media.size(), tags.size());
      for (size_t i = 0; i < tags.size(); ++i) {
        EXPECT_EQ(media[i].type, tags[i].type) << i;
        EXPECT_EQ(media[i].payload, tags[i].payload) << i;
      }
    } else {
      // Nothing reads sound or pictures there: each is dropped as it comes;
      // only commands (a few dozen bytes) wait for the next frame.
      for (int i = 0; i < 3000 && core->commandChannel()->unreadDropped() < tags.size(); ++i) TSafeThread::sleep(5);
      EXPECT_GE(core->commandChannel()->unreadDropped(), tags.size());
      EXPECT_LT(core->commandChannel()->incomingBytes(), 1024u);
    }
    // The play status came on the stream's own id, to the stream.
    for (int i = 0; i < 1000 && heard.codes.empty(); ++i) list.serviceAll(), TSafeThread::sleep(5);
    ASSERT_FALSE(heard.codes.empty());
    EXPECT_EQ(heard.codes[0].rfind("NetStream.Play.", 0), 0u) << heard.codes[0];
    {
      std::lock_guard<std::mutex> l(recorder.mutex);
      EXPECT_TRUE(recorder.others.empty());
    }
    stream.reset();
    core->setStreamRouter(nullptr);
    core->close();
    list.serviceAll();
    EXPECT_TRUE(list.closeAllAtShutdown());
  }
  std::filesystem::remove_all(dir);
}

// A stream published to ffmpeg's listener ("publish" after createStream,
// then the file's sound and pictures on the stream's id): ffmpeg writes
// what it received, and its file has the same tags, in order, byte for
// byte, as ffprobe counts them.
TEST(NetConnectionFfmpegTest, PublishesToFfmpegsListener) {
  if (std::system("command -v ffmpeg >/dev/null 2>&1 && command -v ffprobe >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "ffmpeg missing";
  const testing::TagFilePeer& peer = testing::tagFilePeer();
  if (peer.sorenson.empty()) GTEST_SKIP() << "ffmpeg lists no tag-file encoders";
  char dir[] = "/tmp/tq-rtmp-publish-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string file = std::string(dir) + "/in.kdv";
  const std::string out = std::string(dir) + "/out.kdv";
  const std::string make = "ffmpeg -hide_banner -loglevel error -y -f lavfi -i sine=frequency=440:sample_rate=11025:"
                           "duration=1 -f lavfi -i testsrc=size=64x48:rate=10:duration=1 -c:a pcm_s16le -ac 1 "
                           "-c:v " + peer.sorenson + " -f " + peer.muxer + " " + file;
  ASSERT_EQ(std::system(make.c_str()), 0);
  const std::vector<Tag> tags = readTags(file);
  ASSERT_GT(tags.size(), 10u);

  const int port = freeLoopbackPort();
  ASSERT_GT(port, 0);
  const std::string url = "rtmp://127.0.0.1:" + std::to_string(port) + "/live/s";
  pid_t pid = -1;
  {
    const char* argv[] = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-listen", "1", "-i", url.c_str(),
                          "-c", "copy", "-f", peer.muxer.c_str(), out.c_str(), nullptr};
    ASSERT_EQ(posix_spawnp(&pid, "ffmpeg", nullptr, nullptr, const_cast<char**>(argv), environ), 0);
  }
  struct Reap {
    pid_t& pid;
    ~Reap() {
      if (pid > 0) kill(pid, SIGTERM), waitpid(pid, nullptr, 0);
    }
  } reap{pid};

  NetConnectionList list;
  StatusLog client;
  std::shared_ptr<NetConnectionCore> core;
  for (int attempt = 0; attempt < 200 && !core; ++attempt) {
    client.codes.clear();
    bool result = false;
    auto c = list.connect(&client, "rtmp://127.0.0.1:" + std::to_string(port) + "/live", false, {}, {}, &result);
    ASSERT_TRUE(c);
    for (int i = 0; i < 400 && client.codes.empty(); ++i) list.serviceAll(), TSafeThread::sleep(5);
    if (!client.codes.empty() && client.codes[0] == "NetConnection.Connect.Success") {
      core = c;
    } else {
      list.serviceAll();
      TSafeThread::sleep(50);
    }
  }
  ASSERT_TRUE(core);
  struct Statuses final : ServerStreamListener {
    void streamStatus(const CommandValue& info) override { codes.push_back(info.memberText("code")); }
    void streamData(const uint8_t*, uint32_t, uint32_t) override {}
    void streamMedia(rtmp::MediaMessage* m) override { m->release(); }
    std::vector<std::string> codes;
  } heard;
  auto stream = std::make_unique<ServerStream>(core, &heard);
  // Sound before the stream has its id has nowhere to go.
  EXPECT_FALSE(stream->send(8, tags[0].payload.data(), uint32_t(tags[0].payload.size()), 0));
  ASSERT_TRUE(stream->publish("s", "live"));
  EXPECT_EQ(stream->awaitingStatus(), 1);
  for (int i = 0; i < 2000 && heard.codes.empty(); ++i) list.serviceAll(), TSafeThread::sleep(5);
  ASSERT_EQ(heard.codes, std::vector<std::string>{"NetStream.Publish.Start"});
  EXPECT_EQ(stream->awaitingStatus(), 0);
  for (const Tag& t : tags)
    ASSERT_TRUE(stream->send(t.type, t.payload.data(), uint32_t(t.payload.size()), t.time));
  // A type the stream does not publish.
  EXPECT_FALSE(stream->send(20, tags[0].payload.data(), 1, 0));
  // The connection's close lets what is queued go out first (deleting the
  // stream would stop it where it stands); ffmpeg then finishes its file
  // at the end of the connection and ends.
  core->close();
  int status = -1;
  for (int i = 0; i < 4000 && pid > 0; ++i) {
    list.serviceAll();
    if (waitpid(pid, &status, WNOHANG) == pid) pid = -1;
    else TSafeThread::sleep(5);
  }
  stream.reset();
  ASSERT_EQ(pid, -1) << "ffmpeg did not end";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  const std::vector<Tag> wrote = readTags(out);
  ASSERT_EQ(wrote.size(), tags.size());
  for (size_t i = 0; i < tags.size(); ++i) {
    EXPECT_EQ(wrote[i].type, tags[i].type) << i;
    EXPECT_EQ(wrote[i].payload, tags[i].payload) << i;
  }
  // ffprobe reads the same number of sound and picture packets.
  size_t audio = 0, video = 0;
  for (const Tag& t : tags) ++(t.type == 8 ? audio : video);
  const std::string probe = std::string(dir) + "/probe.txt";
  ASSERT_EQ(std::system(("ffprobe -v error -count_packets -show_entries stream=codec_type,nb_read_packets -of csv=p=0 " +
                         out + " > " + probe).c_str()),
            0);
  std::ifstream in(probe);
  const std::string probed((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(probed.find("video," + std::to_string(video)), std::string::npos) << probed;
  EXPECT_NE(probed.find("audio," + std::to_string(audio)), std::string::npos) << probed;
  EXPECT_TRUE(list.closeAllAtShutdown());
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tq::netconnection
