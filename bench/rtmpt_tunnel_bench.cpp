// 20 MB of video messages from the RTMP test peer through the HTTP tunnel
// (the RTMPT front of rtmpt_test_front.h), read by RtmpConnection over
// RtmptTunnel beside ffmpeg's rtmpt client reading the same stream from
// the same front ("ffmpeg -i rtmpt://... -c copy -f null -"). Both are
// timed on the CPU they spend: our process's (its connection threads and
// HTTP tasks) and the ffmpeg child's (from its resource usage). The
// peer's CPU is in neither.
//
// ffmpeg's figure also holds its process start and its connect, ours only
// the connect. Each side therefore plays two clips of the same video, the
// whole (Arg 1, about 20 MB) and its first second (Arg 0): the difference
// of the two medians is what the extra 19 MB cost, start-up and connect
// taken off both sides alike. The ratio of the two differences is the
// figure to compare.
//
// Needs python3, openssl and ffmpeg; the clip is made by ffmpeg (14 s of
// 1280x720 at high quality, about 20 MB).
//   build/bench/tq_bench_rtmpt_tunnel --benchmark_repetitions=7
//       --benchmark_enable_random_interleaving=true (one line)
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "net/rtmp/rtmp_connection.h"
#include "net/rtmp/rtmp_test_peer.h"
#include "net/rtmp/rtmpt_test_front.h"
#include "platform/threads/safe_thread.h"

namespace bench_rtmpt_tunnel {

namespace {

using namespace tq;
using namespace tq::rtmp;

// One peer and front per clip: [0] the first second, [1] the whole.
struct Servers {
  std::string clips[2] = {"/tmp/tq-bench-rtmpt-clip-1s.flv", "/tmp/tq-bench-rtmpt-clip.flv"};
  std::unique_ptr<tq::rtmp::testing::RtmpPeer> peer[2];
  std::unique_ptr<tq::rtmp::testing::RtmptFront> front[2];
  bool ok = false;
  Servers() {
    if (!std::filesystem::exists(clips[1]) &&
        std::system(("ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=1280x720:rate=25 -t 14 "
                     "-c:v flv1 -q:v 2 -an " + clips[1]).c_str()) != 0)
      return;
    if (!std::filesystem::exists(clips[0]) &&
        std::system(("ffmpeg -hide_banner -loglevel error -y -i " + clips[1] + " -t 1 -c copy " + clips[0]).c_str()) != 0)
      return;
    for (int i = 0; i < 2; ++i) {
      peer[i] = std::make_unique<tq::rtmp::testing::RtmpPeer>("serve", "", clips[i]);
      if (peer[i]->port() == 0) return;
      front[i] = std::make_unique<tq::rtmp::testing::RtmptFront>("http", peer[i]->port());
      if (front[i]->port() == 0) return;
    }
    ok = true;
  }
};

Servers& servers() {
  static Servers s;
  return s;
}

std::vector<uint8_t> amfString(const std::string& s) {
  std::vector<uint8_t> b = {0x02, uint8_t(s.size() >> 8), uint8_t(s.size())};
  b.insert(b.end(), s.begin(), s.end());
  return b;
}

std::vector<uint8_t> amfNumber(double d) {
  uint64_t bits;
  std::memcpy(&bits, &d, 8);
  std::vector<uint8_t> b = {0x00};
  for (int shift = 56; shift >= 0; shift -= 8) b.push_back(uint8_t(bits >> shift));
  return b;
}

std::vector<uint8_t> command(const std::string& name, double tx, const std::vector<std::vector<uint8_t>>& rest) {
  std::vector<uint8_t> b = amfString(name);
  const std::vector<uint8_t> t = amfNumber(tx);
  b.insert(b.end(), t.begin(), t.end());
  b.push_back(0x05);
  for (const auto& r : rest) b.insert(b.end(), r.begin(), r.end());
  return b;
}

bool has(const MediaMessage* m, const char* text) {
  return std::string(reinterpret_cast<const char*>(m->data()), m->length()).find(text) != std::string::npos;
}

// Counts the stream's video bytes until the server says the play stopped.
class Owner final : public RtmpConnectionOwner {
 public:
  void queueStatusCode(const char*) override {}
  void setConnectMessage(MediaMessage* m) override {
    std::lock_guard<std::mutex> l(mutex);
    MediaMessage::safeRelease(connect);
    connect = m;
    slot = m ? ConnectSlot::kMessage : ConnectSlot::kNone;
  }
  ConnectSlot takeConnectMessage(MediaMessage** m) override {
    std::lock_guard<std::mutex> l(mutex);
    if (slot == ConnectSlot::kMessage) {
      *m = connect;
      connect = nullptr;
      slot = ConnectSlot::kAwaiting;
      return ConnectSlot::kMessage;
    }
    return slot;
  }
  int proxyType() override { return kProxyNone; }
  RtmpStream* commandChannel() override { return channel; }
  bool routeStreamMessage(MediaMessage* m, StreamFlow*, int32_t) override {
    if (m->type() == 9) videoBytes += m->length();
    if (m->type() == 20 && has(m, "NetStream.Play.Stop")) {
      std::lock_guard<std::mutex> l(mutex);
      stopped = true;
      ended.notify_all();
    }
    m->release();
    return true;
  }
  ~Owner() override { MediaMessage::safeRelease(connect); }
  void answered() {
    std::lock_guard<std::mutex> l(mutex);
    slot = ConnectSlot::kNone;
  }
  std::mutex mutex;
  MediaMessage* connect = nullptr;
  ConnectSlot slot = ConnectSlot::kNone;
  RtmpStream* channel = nullptr;
  std::atomic<uint64_t> videoBytes{0};
  std::atomic<bool> stopped{false};
  std::condition_variable ended;  // stopped was set
};

// One whole play through the tunnel; the video bytes received.
uint64_t playOnce(int port) {
  Owner owner;
  RtmpConnection connection(&owner);
  RtmpStream channel(&connection, 0);
  RtmpStream stream(&connection, -1);
  owner.channel = &channel;
  connection.writer().addStream(channel.chunkStream(), 10, 2);
  connection.writer().addStream(stream.chunkStream(), 10, 2);
  const std::string app = "live";
  std::vector<uint8_t> info = {0x03};
  const std::vector<uint8_t> key = {0, 3, 'a', 'p', 'p'};
  info.insert(info.end(), key.begin(), key.end());
  const std::vector<uint8_t> value = amfString(app);
  info.insert(info.end(), value.begin(), value.end());
  info.insert(info.end(), {0, 0, 9});
  std::vector<uint8_t> connect = amfString("connect");
  const std::vector<uint8_t> one = amfNumber(1);
  connect.insert(connect.end(), one.begin(), one.end());
  connect.insert(connect.end(), info.begin(), info.end());
  connection.setConnectMessages(nullptr, channel.createMessage(20, connect.data(), uint32_t(connect.size()), 0));
  connection.startConnect("127.0.0.1", port, kProtocolRtmpt);
  auto next = [&]() -> MediaMessage* {
    for (int i = 0; i < 2000; ++i) {
      if (MediaMessage* m = channel.takeReceived(20)) return m;
      if (!connection.isOpen()) return nullptr;
      TSafeThread::sleep(2);
    }
    return nullptr;
  };
  uint64_t got = 0;
  if (MediaMessage* m = next()) {
    m->release();
    owner.answered();
    const std::vector<uint8_t> create = command("createStream", 2, {});
    channel.sendMessage(20, create.data(), uint32_t(create.size()), 0);
    if (MediaMessage* r = next()) {
      double id = 0;
      uint8_t be[8];
      const uint8_t* tail = r->data() + r->length() - 8;
      for (int i = 0; i < 8; ++i) be[i] = tail[7 - i];
      std::memcpy(&id, be, 8);
      r->release();
      stream.assignStreamId(int32_t(id));
      const std::vector<uint8_t> play = command("play", 0, {amfString("clip")});
      stream.sendMessage(20, play.data(), uint32_t(play.size()), 0);
      // Woken by the stop; a dropped connection is seen within 50 ms.
      // A poll every millisecond would charge this process about 800
      // wake-ups per play that the ffmpeg side has no match for.
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (connection.isOpen() && std::chrono::steady_clock::now() < until) {
        std::unique_lock<std::mutex> l(owner.mutex);  // not held across isOpen
        if (owner.stopped) break;
        owner.ended.wait_for(l, std::chrono::milliseconds(50));
      }
      got = owner.videoBytes;
    }
  }
  connection.close();
  connection.waitForThreads(5000);
  connection.writer().closeStream(channel.chunkStream());
  connection.writer().closeStream(stream.chunkStream());
  return got;
}

void BM_RtmptTunnelPlay(benchmark::State& state) {
  Servers& s = servers();
  if (!s.ok) return state.SkipWithError("no python3, openssl or ffmpeg");
  const int whole = int(state.range(0));
  uint64_t bytes = 0;
  rusage before{};
  getrusage(RUSAGE_SELF, &before);
  for (auto _ : state) bytes = playOnce(s.front[whole]->port());
  rusage after{};
  getrusage(RUSAGE_SELF, &after);
  if (bytes < (whole ? 20000000u : 1000000u)) state.SkipWithError("the stream did not arrive whole");
  state.counters["video_bytes"] = double(bytes);
  // Page faults per play (fresh memory written): the process's.
  state.counters["minor_faults"] =
      benchmark::Counter(double(after.ru_minflt - before.ru_minflt), benchmark::Counter::kAvgIterations);
  // Context switches per play, given up and forced: every wake-up costs.
  state.counters["switches"] = benchmark::Counter(
      double(after.ru_nvcsw - before.ru_nvcsw + after.ru_nivcsw - before.ru_nivcsw), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_RtmptTunnelPlay)->Arg(0)->Arg(1)->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMillisecond);

// The ffmpeg child's CPU (user + system) is the iteration's time.
void BM_FfmpegRtmptPlay(benchmark::State& state) {
  Servers& s = servers();
  if (!s.ok) return state.SkipWithError("no python3, openssl or ffmpeg");
  const std::string cmd = "ffmpeg -hide_banner -loglevel error -i rtmpt://127.0.0.1:" +
                          std::to_string(s.front[state.range(0)]->port()) + "/live/clip -c copy -f null - 2>/dev/null";
  double faults = 0;
  double switches = 0;
  for (auto _ : state) {
    rusage before{};
    getrusage(RUSAGE_CHILDREN, &before);
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("ffmpeg failed");
    rusage after{};
    getrusage(RUSAGE_CHILDREN, &after);
    auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    state.SetIterationTime(seconds(after.ru_utime) - seconds(before.ru_utime) + seconds(after.ru_stime) -
                           seconds(before.ru_stime));
    faults += double(after.ru_minflt - before.ru_minflt);
    switches += double(after.ru_nvcsw - before.ru_nvcsw + after.ru_nivcsw - before.ru_nivcsw);
  }
  // The children's page faults per play (the shell's and ffmpeg's).
  state.counters["minor_faults"] = benchmark::Counter(faults, benchmark::Counter::kAvgIterations);
  state.counters["switches"] = benchmark::Counter(switches, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_FfmpegRtmptPlay)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

}  // namespace bench_rtmpt_tunnel
