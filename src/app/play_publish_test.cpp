// tq-play publishing its camera to a real media server: Debian's nginx
// with its RTMP module, started here on a free loopback port with a
// configuration written into the test's folder (no daemon, no master,
// pid, logs and recordings there too). What nginx recorded is read back by
// ffprobe and ffmpeg: codec, size, picture count, key pictures, and every
// picture against the camera file's pictures; our own streams play the
// name back live while it is published, and the recording afterwards, each
// picture against ffmpeg's decode of the recording. The Python RTMP test
// server shows what a publisher writes (a refused name, data messages in
// both object encodings).
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "movie_writer.h"
#include "net/rtmp/rtmp_test_peer.h"
#include "net/rtmp/tag_file_peer.h"
#include "play_test_support.h"
#include "standin/host/capture.h"
#include "vm/exec/pc/record.h"

namespace netcdoc::gen {
extern tq::pc::AotAbcInfo kRecord;
}

namespace tq {
namespace {

namespace fs = std::filesystem;
using moviewriter::BodyForm;
using moviewriter::MovieWriter;

constexpr const char* kRtmpModule = "/usr/lib/nginx/modules/ngx_rtmp_module.so";
// The camera file's size, and the picture the camera makes of it for mode
// 320 x 240 at 15: the stand-in device's nearest mode, 192 x 144, the
// centre of each picture.
constexpr int kFileWidth = 320, kFileHeight = 240;
constexpr int kWidth = 192, kHeight = 144;
// What the movie traces up to its publish.
constexpr const char* kPublishing =
    "trace: idle stream caught 2126\n"
    "trace: permission granted\n"
    "trace: connection NetConnection.Connect.Success\n"
    "trace: publishing 0\n";

bool accepts(int port) {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(uint16_t(port));
  const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(s);
  return ok;
}

std::string output(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buf[4096];
    while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

std::vector<uint8_t> fileBytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// nginx in the foreground in `dir`, recording everything published to
// application "live" into dir/rec (in the tag container, under ffmpeg's
// name for it as the suffix, which nginx's file playback reads by
// default), and playing those recordings back through application "vod";
// stopped (and reaped) when it goes. Live players start at a key picture.
class NginxServer {
 public:
  explicit NginxServer(const fs::path& dir) : dir_(dir) {
    fs::create_directories(dir / "rec");
    port_ = testing::unusedLoopbackPort();
    const std::string& muxer = testing::tagFilePeer().muxer;
    suffix_ = muxer.empty() ? ".tag" : "." + muxer;
    std::ofstream conf(dir / "nginx.conf");
    conf << "load_module " << kRtmpModule << ";\n"
         << "daemon off;\nmaster_process off;\n"
         << "pid " << (dir / "nginx.pid").string() << ";\n"
         << "error_log " << (dir / "error.log").string() << " info;\n"
         << "events { worker_connections 64; }\n"
         << "rtmp { server { listen 127.0.0.1:" << port_ << ";\n"
         << "  application live { live on; wait_key on; publish_notify on; record all; record_suffix " << suffix_ << "; record_path "
         << (dir / "rec").string() << "; }\n"
         << "  application vod { play " << (dir / "rec").string() << "; }\n"
         // Refuses every publisher (the server then drops the connection).
         << "  application closed { live on; deny publish all; } } }\n";
    conf.close();
    pid_ = ::fork();
    if (pid_ == 0) {
      const std::string prefix = dir.string(), config = (dir / "nginx.conf").string(),
                        log = (dir / "error.log").string();
      ::execlp("nginx", "nginx", "-p", prefix.c_str(), "-c", config.c_str(), "-e", log.c_str(), nullptr);
      ::_exit(127);
    }
    for (int i = 0; i < 400 && !accepts(port_); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  ~NginxServer() { stop(); }
  // SIGKILL: gone at once, as a crashed server or a lost host.
  void stop(int signal = SIGTERM) {
    if (pid_ <= 0) return;
    ::kill(pid_, signal);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  bool running() const { return pid_ > 0 && accepts(port_); }
  int port() const { return port_; }
  fs::path recording(const std::string& name) const { return dir_ / "rec" / (name + suffix_); }
  std::string log() const {
    std::ifstream in(dir_ / "error.log");
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

 private:
  fs::path dir_;
  std::string suffix_;
  int port_ = 0;
  pid_t pid_ = -1;
};

// The traced lines without the publish queue's buffer events (they depend
// on how fast the writer drains it).
std::string withoutBufferEvents(const std::string& traced) {
  std::string kept;
  std::istringstream in(traced);
  for (std::string line; std::getline(in, line);)
    if (line.find("NetStream.Buffer.") == std::string::npos) kept += line + "\n";
  return kept;
}

// The traced lines that start with `prefix`, and the rest.
std::pair<std::string, std::string> splitTrace(const std::string& traced, const std::string& prefix) {
  std::string taken, kept;
  std::istringstream in(traced);
  for (std::string line; std::getline(in, line);) (line.rfind(prefix, 0) == 0 ? taken : kept) += line + "\n";
  return {taken, kept};
}

// Luma PSNR of two pictures of the same size.
double psnr(const uint8_t* a, const uint8_t* b, size_t n) {
  double sum = 0;
  for (size_t i = 0; i < n; ++i) sum += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
  return sum == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * double(n) / sum);
}

class PlayPublishTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(kRtmpModule) || std::system("command -v nginx >/dev/null 2>&1") != 0)
      GTEST_SKIP() << "nginx with its RTMP module (nginx-light, libnginx-mod-rtmp) is not installed";
    if (std::system("command -v ffmpeg >/dev/null 2>&1 && command -v ffprobe >/dev/null 2>&1") != 0)
      GTEST_SKIP() << "ffmpeg and ffprobe are not installed";
    dir = fs::temp_directory_path() / ("tq-play-publish-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "app");
    // Two seconds of 320 x 240 at 15 a second: every picture differs.
    ASSERT_EQ(std::system(("ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc=size=320x240:rate=15 -t 2 "
                           "-pix_fmt yuv420p '" + (dir / "clip.y4m").string() + "'")
                              .c_str()),
              0);
  }
  void TearDown() override {
    if (!dir.empty() && !std::getenv("TQ_PLAY_KEEP_BUNDLE")) fs::remove_all(dir);
  }
  // app/publish.qpv: PublishDoc with its arguments (port, name, type,
  // frames to publish).
  void putMovie(const std::string& args) {
    MovieWriter w(14);
    w.frameHeader(0, 11000, 0, 8000, 60 << 8, 2)
        .fileAttributes(8)
        .doScriptBlock(0, "", testing::recordStubOf(netcdoc::gen::kRecord));
    moviewriter::TagBody data;
    data.u16(7).u32(0).bytes(std::vector<uint8_t>(args.begin(), args.end()));
    w.tag(87, data);
    w.symbolClass({{7, "tq.netcdoc.Ports"}, {0, "tq.netcdoc.PublishDoc"}});
    w.showFrame().showFrame().end();
    const std::vector<uint8_t> bytes = w.file(BodyForm::kPlain);
    std::ofstream out(dir / "app" / "publish.qpv", std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
  testing::CommandRun play(int frames, const std::string& movie = "publish.qpv", const fs::path& shots = {}) {
    const std::string capture = shots.empty() ? std::string() : " --video-capture-dir '" + shots.string() + "'";
    return testing::runCommand(std::string(TQ_PLAY_PATH) + " --headless --frames " + std::to_string(frames) +
                                   " --camera '" + (dir / "clip.y4m").string() + "'" + capture + " " +
                                   (dir / "app").string() + " app:/" + movie,
                               120);
  }
  // app/watch.qpv: WatchDoc with its arguments (port, application, name).
  void putWatchMovie(const std::string& args) {
    MovieWriter w(14);
    w.frameHeader(0, 11000, 0, 8000, 60 << 8, 2)
        .fileAttributes(8)
        .doScriptBlock(0, "", testing::recordStubOf(netcdoc::gen::kRecord));
    moviewriter::TagBody data;
    data.u16(7).u32(0).bytes(std::vector<uint8_t>(args.begin(), args.end()));
    w.tag(87, data);
    w.symbolClass({{7, "tq.netcdoc.Ports"}, {0, "tq.netcdoc.WatchDoc"}});
    w.showFrame().showFrame().end();
    const std::vector<uint8_t> bytes = w.file(BodyForm::kPlain);
    std::ofstream out(dir / "app" / "watch.qpv", std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
  // The centres of the Y planes of the camera file's pictures.
  std::vector<std::vector<uint8_t>> filePictures() {
    const std::vector<uint8_t> bytes = fileBytes(dir / "clip.y4m");
    std::vector<std::vector<uint8_t>> pictures;
    const std::string marker = "FRAME\n";
    const size_t frame = size_t(kFileWidth) * kFileHeight * 3 / 2;
    for (size_t at = 0;;) {
      auto it = std::search(bytes.begin() + long(at), bytes.end(), marker.begin(), marker.end());
      if (it == bytes.end()) break;
      const size_t start = size_t(it - bytes.begin()) + marker.size();
      if (start + frame > bytes.size()) break;
      std::vector<uint8_t> centre;
      const int x0 = (kFileWidth - kWidth) / 2, y0 = (kFileHeight - kHeight) / 2;
      for (int y = 0; y < kHeight; ++y) {
        const auto row = bytes.begin() + long(start + size_t(y0 + y) * kFileWidth + size_t(x0));
        centre.insert(centre.end(), row, row + kWidth);
      }
      pictures.push_back(std::move(centre));
      at = start + frame;
    }
    return pictures;
  }
  // The presentation times of the recording's video packets or decoded
  // frames, as ffprobe reads them (milliseconds).
  static std::vector<long> times(const std::string& what, const fs::path& file) {
    std::istringstream in(output("ffprobe -v error -select_streams v:0 -show_entries " + what +
                                 "=pts -of csv=p=0 '" + file.string() + "'"));
    std::vector<long> out;
    for (std::string line; std::getline(in, line);)
      if (!line.empty()) out.push_back(std::stol(line));
    return out;
  }
  // ffmpeg's decode of the recording as RGB, picture after picture.
  std::vector<uint8_t> decodedRgb(const fs::path& recorded) {
    const fs::path raw = dir / "decoded.rgb";
    if (std::system(("ffmpeg -hide_banner -loglevel error -y -i '" + recorded.string() +
                     "' -fps_mode passthrough -f rawvideo -pix_fmt rgb24 '" + raw.string() + "'")
                        .c_str()) != 0)
      return {};
    return fileBytes(raw);
  }
  // Each picture our stream showed (the capture folder's PNGs, named by
  // their times) against ffmpeg's picture of the same time: above 40 dB
  // luma PSNR. Only the picture ffmpeg does not decode has nothing to be
  // held against; the key picture and every inter picture that is not
  // disposable must have been shown (an unbuffered stream may pass over
  // disposable ones that came late). A live server stamps what it relays
  // on its own clock (32 bits, wrapping, each delta rounded on its way):
  // with `live` the times count from the first picture shown, which is the
  // key picture the server started the player at, and match within 2 ms.
  void checkPictures(const fs::path& shots, const std::vector<uint8_t>& rgb, const std::vector<long>& frameTimes,
                     const std::vector<long>& packetTimes, const std::vector<long>& referenceTimes, bool live,
                     const std::string& run) {
    SCOPED_TRACE(shots.string());
    const size_t pixels = size_t(kWidth) * kHeight;
    ASSERT_TRUE(fs::exists(shots)) << run;
    std::vector<std::pair<uint32_t, fs::path>> shown;
    for (const auto& e : fs::directory_iterator(shots)) {
      const std::string name = e.path().filename().string();
      const size_t under = name.find('_');
      ASSERT_NE(under, std::string::npos) << name;
      shown.emplace_back(uint32_t(std::stoull(name.substr(under + 1))), e.path());
    }
    ASSERT_FALSE(shown.empty()) << run;
    uint32_t base = 0;
    if (live) {
      // The time every other picture's lies after (modulo 2^32).
      base = shown.front().first;
      for (const auto& p : shown)
        if (uint32_t(base - p.first) < 0x80000000u) base = p.first;
    }
    const long slack = live ? 2 : 0;
    std::vector<long> seen;
    for (const auto& [stamp, path] : shown) {
      const std::string name = path.filename().string();
      const long time = long(uint32_t(stamp - base));
      auto near = [&](long t) { return std::abs(t - time) <= slack; };
      const auto at = std::find_if(frameTimes.begin(), frameTimes.end(), near);
      const auto packet = std::find_if(packetTimes.begin(), packetTimes.end(), near);
      ASSERT_NE(packet, packetTimes.end()) << name;
      seen.push_back(*packet);
      if (at == frameTimes.end()) {
        EXPECT_TRUE(packet - packetTimes.begin() == 1) << name;
        continue;
      }
      const fs::path& e = path;
      int w = 0, h = 0;
      std::vector<uint8_t> rgba;
      ASSERT_EQ(standin::host::readPng(e.string(), w, h, rgba), "") << name;
      ASSERT_EQ(w, kWidth);
      ASSERT_EQ(h, kHeight);
      const uint8_t* theirs = rgb.data() + size_t(at - frameTimes.begin()) * pixels * 3;
      std::vector<uint8_t> a(pixels), b(pixels);
      for (size_t i = 0; i < pixels; ++i) {
        a[i] = uint8_t(std::lround(0.299 * rgba[i * 4] + 0.587 * rgba[i * 4 + 1] + 0.114 * rgba[i * 4 + 2]));
        b[i] = uint8_t(std::lround(0.299 * theirs[i * 3] + 0.587 * theirs[i * 3 + 1] + 0.114 * theirs[i * 3 + 2]));
      }
      EXPECT_GT(psnr(a.data(), b.data(), pixels), 40.0) << name;
    }
    for (long t : referenceTimes)
      EXPECT_NE(std::find(seen.begin(), seen.end(), t), seen.end()) << t;
  }
  // The times of the recording's key and inter pictures that are not
  // disposable (by each video tag's frame type).
  static std::vector<long> referencePictures(const fs::path& file) {
    const std::vector<uint8_t> b = fileBytes(file);
    std::vector<long> out;
    if (b.size() < 9) return out;
    for (size_t i = (size_t(b[5]) << 24 | size_t(b[6]) << 16 | size_t(b[7]) << 8 | b[8]) + 4; i + 11 <= b.size();) {
      const size_t n = size_t(b[i + 1]) << 16 | size_t(b[i + 2]) << 8 | b[i + 3];
      const long t = long(b[i + 7]) << 24 | long(b[i + 4]) << 16 | long(b[i + 5]) << 8 | b[i + 6];
      if (b[i] == 9 && n > 0 && i + 11 < b.size() && (b[i + 11] >> 4) != 3) out.push_back(t);
      i += 11 + n + 4;
    }
    return out;
  }
  fs::path dir;
};

// The camera published live: what nginx recorded is Sorenson video of the
// camera's picture size, a key picture every 15, every picture close to one of the
// file's (the encoder at quality 80: above 30 dB luma PSNR). A second
// stream of the publisher's connection plays the name live at a buffer
// time of 0 (through its unbuffered queue), and a second tq-play plays the
// recording back through nginx's file playback: every picture either
// shows is ffmpeg's decode of the recorded picture of its time.
TEST_F(PlayPublishTest, TheCameraPublishedToNginxIsRecordedAsSent) {
  NginxServer server(dir / "server");
  ASSERT_TRUE(server.running()) << server.log();
  putMovie(std::to_string(server.port()) + " cam live 60 live 0 watch");
  testing::CommandRun r = play(6000, "publish.qpv", dir / "live");
  EXPECT_EQ(r.status, 0) << r.out;
  // The watching stream: it started, and heard the name go; the first
  // play reply comes before it.
  auto [watched, traced] = splitTrace(withoutBufferEvents(r.traced()), "trace: watch ");
  // The server's answer to the publisher's "closeStream" may come before
  // the connection closes or after it.
  const std::string unpublished = "trace: stream NetStream.Unpublish.Success status\n";
  if (const size_t at = traced.find(unpublished); at != std::string::npos) traced.erase(at, unpublished.size());
  EXPECT_NE(watched.find("trace: watch NetStream.Play.Start status\n"), std::string::npos) << r.out;
  EXPECT_NE(watched.find("trace: watch NetStream.Play.UnpublishNotify status\ntrace: watch loaded true\n"),
            std::string::npos)
      << r.out;
  EXPECT_LT(watched.find("NetStream.Play.Start"), watched.find("NetStream.Play.UnpublishNotify")) << r.out;
  EXPECT_EQ(traced,
            std::string(kPublishing) +
            "trace: stream NetStream.Publish.Start status\n"
            "trace: published true\n"
            "trace: connection NetConnection.Connect.Closed\n"
            "trace: done 0\n")
      << r.out;
  // nginx closes the recording when the publisher leaves.
  const fs::path recorded = server.recording("cam");
  std::string probe;
  for (int i = 0; i < 200; ++i) {
    probe = output("ffprobe -v error -select_streams v:0 -count_packets -show_entries "
                   "stream=codec_name,width,height,nb_read_packets -of csv=p=0 '" + recorded.string() + "' 2>&1");
    if (probe.rfind("flv1,", 0) == 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  server.stop();
  int width = 0, height = 0, packets = 0;
  char codec[16] = {};
  ASSERT_EQ(std::sscanf(probe.c_str(), "%15[^,],%d,%d,%d", codec, &width, &height, &packets), 4) << probe;
  EXPECT_STREQ(codec, "flv1");
  EXPECT_EQ(width, kWidth);
  EXPECT_EQ(height, kHeight);
  // 60 player frames at 60 a second publish about a second of the camera.
  EXPECT_GE(packets, 10) << probe;
  EXPECT_LE(packets, 30) << probe;
  // Key pictures: the first, then every 15th.
  const std::string flags =
      output("ffprobe -v error -select_streams v:0 -show_entries packet=flags -of csv=p=0 '" + recorded.string() + "'");
  std::istringstream lines(flags);
  int index = 0;
  for (std::string line; std::getline(lines, line); ++index)
    EXPECT_EQ(line.find('K') != std::string::npos, index % 15 == 0) << index << ": " << flags;
  EXPECT_EQ(index, packets);
  // ffmpeg's decode of each recorded picture against the nearest file
  // picture.
  const fs::path raw = dir / "decoded.yuv";
  ASSERT_EQ(std::system(("ffmpeg -hide_banner -loglevel error -y -i '" + recorded.string() +
                         "' -fps_mode passthrough -f rawvideo -pix_fmt yuv420p '" + raw.string() + "'")
                            .c_str()),
            0);
  const std::vector<uint8_t> decoded = fileBytes(raw);
  // Y planes as coded (no range change), each followed by its chroma.
  const size_t plane = size_t(kWidth) * kHeight, frame = plane * 3 / 2;
  ASSERT_EQ(decoded.size() % frame, 0u);
  const int shown = int(decoded.size() / frame);
  // Every recorded picture decodes but one: ffmpeg's decoder gives nothing
  // for a disposable picture while it holds only one earlier picture (its
  // rule for pictures without a past reference), which is the disposable
  // picture right after the stream's first key picture (valid: it refers
  // to that key picture; every later disposable one decodes).
  const std::vector<long> packetTimes = times("packet", recorded), frameTimes = times("frame", recorded);
  ASSERT_EQ(int(packetTimes.size()), packets);
  EXPECT_EQ(shown, packets - 1);
  ASSERT_EQ(int(frameTimes.size()), shown);
  ASSERT_GE(packets, 2);
  std::vector<long> expectedFrames = packetTimes;
  expectedFrames.erase(expectedFrames.begin() + 1);
  EXPECT_EQ(frameTimes, expectedFrames);
  const std::vector<std::vector<uint8_t>> pictures = filePictures();
  ASSERT_EQ(pictures.size(), 30u);
  for (int i = 0; i < shown; ++i) {
    double best = 0;
    for (const auto& p : pictures) best = std::max(best, psnr(decoded.data() + size_t(i) * frame, p.data(), plane));
    EXPECT_GT(best, 30.0) << "picture " << i;
  }
  // Our stream's pictures, live, against ffmpeg's decode of the recording
  // (the server stamps what it relays on its own clock, from near 2^32).
  const std::vector<uint8_t> rgb = decodedRgb(recorded);
  ASSERT_EQ(rgb.size(), size_t(shown) * plane * 3);
  const std::vector<long> references = referencePictures(recorded);
  EXPECT_GE(references.size(), packetTimes.size() / 2);
  checkPictures(dir / "live", rgb, frameTimes, packetTimes, references, true, r.out);
  // The recording played back from nginx by a second tq-play.
  {
    NginxServer again(dir / "server");
    ASSERT_TRUE(again.running()) << again.log();
    putWatchMovie(std::to_string(again.port()) + " vod cam");
    testing::CommandRun w = play(20000, "watch.qpv", dir / "recorded");
    EXPECT_EQ(w.status, 0) << w.out;
    const std::string t = w.traced();
    EXPECT_EQ(t.rfind("trace: connection NetConnection.Connect.Success\n", 0), 0u) << w.out;
    EXPECT_NE(t.find("trace: stream NetStream.Play.Start status\n"), std::string::npos) << w.out;
    EXPECT_NE(t.find("trace: stream NetStream.Play.Stop status\n"
                     "trace: connection NetConnection.Connect.Closed\n"
                     "trace: done\n"),
              std::string::npos)
        << w.out;
    checkPictures(dir / "recorded", rgb, frameTimes, packetTimes, references, false, w.out);
  }
}

// A server that refuses the publisher, and one that goes away while the
// camera is being published: the connection's close is told, nothing
// more, and tq-play plays on to its last frame.
TEST_F(PlayPublishTest, ARefusedPublisherAndAServerGoneMidPublishEndTheConnection) {
  {
    NginxServer server(dir / "refusing");
    ASSERT_TRUE(server.running()) << server.log();
    putMovie(std::to_string(server.port()) + " cam live 60 closed");
    testing::CommandRun r = play(200);
    EXPECT_EQ(r.status, 0) << r.out;
    // nginx tells the stream it started before its access rule drops the
    // connection: which of the two script hears first depends on when
    // tq-play reads the close.
    const std::string traced = r.traced();
    EXPECT_EQ(traced.rfind(kPublishing, 0),
              0u)
        << r.out;
    EXPECT_NE(traced.find("trace: connection NetConnection.Connect.Closed\n"), std::string::npos) << r.out;
    EXPECT_EQ(traced.find("published true"), std::string::npos) << r.out;
    EXPECT_FALSE(fs::exists(server.recording("cam")));
    EXPECT_NE(server.log().find("access forbidden"), std::string::npos) << server.log();
  }
  NginxServer server(dir / "going");
  ASSERT_TRUE(server.running()) << server.log();
  // Publishing for longer than tq-play runs; nginx is killed once it has
  // taken the name.
  putMovie(std::to_string(server.port()) + " cam live 100000 live");
  testing::CommandRun r;
  std::thread run([&] { r = play(6000); });
  for (int i = 0; i < 2000 && server.log().find("publish: name='cam'") == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  server.stop(SIGKILL);
  run.join();
  EXPECT_EQ(r.status, 0) << r.out;
  const std::string traced = withoutBufferEvents(r.traced());
  EXPECT_EQ(traced.rfind(kPublishing, 0),
            0u)
      << r.out;
  EXPECT_NE(traced.find("trace: stream NetStream.Publish.Start status\n"), std::string::npos) << r.out;
  EXPECT_NE(traced.find("trace: connection NetConnection.Connect.Closed\n"), std::string::npos) << r.out;
  EXPECT_EQ(traced.find("done"), std::string::npos) << r.out;
}

// A name the server refuses, and the data message `send` writes in each
// object encoding, as the Python RTMP test server hears them: the refused
// publish ends publishing (its clock back at 0, no picture leaves for it);
// the stream publishes another name, whose pictures then leave; "onCue"
// ("hello", 7) is AMF0 values on a connection of encoding 0, and on one
// of encoding 3 the AMF3 data message: a 0 byte, the name, each argument
// behind AMF0's switch to AMF3 (a string, an integer).
TEST_F(PlayPublishTest, ARefusedNameAndDataMessagesReachTheServerAsWritten) {
  if (!rtmp::testing::havePython()) GTEST_SKIP() << "no python3";
  struct Case {
    int encoding;
    const char* data;
  };
  const Case cases[] = {
      {0, "data 18 0200056f6e43756502000568656c6c6f00401c000000000000 on 1"},
      {3, "data 15 000200056f6e43756511060b68656c6c6f110407 on 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.encoding);
    const std::string log = (dir / ("server" + std::to_string(c.encoding) + ".log")).string();
    rtmp::testing::RtmpPeer server("so", log);
    ASSERT_GT(server.port(), 0);
    putMovie(std::to_string(server.port()) + " taken live 30 live " + std::to_string(c.encoding));
    testing::CommandRun r = play(400);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(withoutBufferEvents(r.traced()),
              std::string(kPublishing) +
                  "trace: stream NetStream.Publish.BadName error\n"
                  "trace: refused 0\n"
                  "trace: stream NetStream.Publish.Start status\n"
                  "trace: published true\n"
                  "trace: connection NetConnection.Connect.Closed\n"
                  "trace: done 0\n")
        << r.out;
    std::ifstream in(log);
    const std::string h((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t refused = h.find("cmd ['publish', 0.0, None, 'taken', 'live'] on 1");
    const size_t taken = h.find("cmd ['publish', 0.0, None, 'cam', 'live'] on 1");
    ASSERT_NE(refused, std::string::npos) << h;
    ASSERT_NE(taken, std::string::npos) << h;
    EXPECT_LT(refused, taken) << h;
    // Pictures only for the name the server took.
    const size_t firstPicture = h.find("type 9");
    ASSERT_NE(firstPicture, std::string::npos) << h;
    EXPECT_GT(firstPicture, taken) << h;
    // Once, after the server took the name (the late send after the
    // close writes nothing).
    const size_t sent = h.find(c.data);
    ASSERT_NE(sent, std::string::npos) << h;
    EXPECT_GT(sent, taken) << h;
    EXPECT_EQ(h.find("data ", sent + 1), std::string::npos) << h;
  }
}

// A snapshot published to the Python RTMP test server: one key picture,
// then the one-byte end marker (the loopback codec's id, 2);
// nothing after it though the camera keeps capturing; a snapshot of 0 ms
// sends the picture alone.
TEST_F(PlayPublishTest, ASnapshotSendsOnePictureAndItsEndMarker) {
  if (!rtmp::testing::havePython()) GTEST_SKIP() << "no python3";
  for (const int ms : {250, 0}) {
    SCOPED_TRACE(ms);
    const std::string log = (dir / ("snapshot" + std::to_string(ms) + ".log")).string();
    rtmp::testing::RtmpPeer server("so", log);
    ASSERT_GT(server.port(), 0);
    putMovie(std::to_string(server.port()) + " cam live 60 live 0 - " + std::to_string(ms));
    testing::CommandRun r = play(400);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(withoutBufferEvents(r.traced()),
              std::string(kPublishing) +
                  "trace: stream NetStream.Publish.Start status\n"
                  "trace: published true\n"
                  "trace: connection NetConnection.Connect.Closed\n"
                  "trace: done 0\n")
        << r.out;
    std::ifstream in(log);
    const std::string h((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> pictures;
    std::istringstream lines(h);
    for (std::string line; std::getline(lines, line);)
      if (line.rfind("type 9 ", 0) == 0) pictures.push_back(line);
    ASSERT_EQ(pictures.size(), ms ? 2u : 1u) << h;
    EXPECT_EQ(pictures[0].substr(pictures[0].size() - 3), " 12") << h;
    if (ms) {
      EXPECT_EQ(pictures[1], "type 9 1 02") << h;
    }
  }
}

}  // namespace
}  // namespace tq
