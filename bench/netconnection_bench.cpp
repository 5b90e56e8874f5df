// Two measures of a player's connections.
//
// BM_ServiceAllFourConnections: the per-frame service, 4 connections with 16
// queued 1 KB commands each ("_result" answers to pending responders and
// "onStatus" events), handled in one serviceAll, against the 16.67 ms of a
// 60 fps frame (goal: under 5 %, 833 us). No network: the transports are
// refused and the commands are queued as the receive thread would.
//
// BM_ReceiveAgainstFfmpegClient: an unpaced 100 MB KDV stream from ffmpeg's
// RTMP listener, received through the connection's receive path (handshake,
// chunks, messages taken off the channel as a recording stream would),
// against ffmpeg's own RTMP client pulling the same file from an identical
// listener to its null output (goal: wall-time ratio at most 1.0). Rounds
// alternate the two; each round starts its listener, waits 500 ms for its
// port (untimed), then times connect to the last media byte (ours) or the
// client process's whole run (ffmpeg's); a round counts when at least 99 %
// of the file's media bytes arrived. Counters: per-side median ms and
// the ratio's median, min and max over the rounds. Skipped without ffmpeg.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "net/amf/amf_stream.h"
#include "net/netconnection/net_connection_core.h"
#include "net/rtmp/tag_file_peer.h"

extern char** environ;

namespace bench_netconnection {

namespace {

using namespace tq;
using namespace tq::netconnection;

class Refused final : public rtmp::RtmpTransportFactory {
 public:
  std::unique_ptr<rtmp::RtmpTransport> create(const rtmp::TransportAttempt&) override { return nullptr; }
};

class Client final : public NetConnectionClient {
 public:
  bool onStatus(const CommandValue& info) override {
    benchmark::DoNotOptimize(info.members.size());
    return true;
  }
  bool invokeClientMethod(const std::string&, const std::vector<CommandValue>&, CommandValue*) override {
    return false;
  }
};

class Responder final : public CallResponder {
 public:
  bool onResult(const CommandValue& v) override {
    benchmark::DoNotOptimize(v.text.size());
    return true;
  }
  bool onStatus(const CommandValue&) override { return true; }
};

std::vector<uint8_t> command(const char* name, double tx, const CommandValue& payload) {
  amf::AmfStream out;
  writeAmf0(out, CommandValue::of(name));
  writeAmf0(out, CommandValue::of(tx));
  writeAmf0(out, CommandValue::null());
  writeAmf0(out, payload);
  return std::vector<uint8_t>(out.buffer(), out.buffer() + out.position());
}

void BM_ServiceAllFourConnections(benchmark::State& state) {
  Refused factory;
  Client client;
  NetConnectionList list;
  ConnectOptions options;
  options.transportFactory = &factory;
  // A core stays listed while its transport is open; a refused one is not,
  // so the measured part runs the per-core work directly, as serviceAll does.
  std::vector<std::shared_ptr<NetConnectionCore>> cores;
  for (int i = 0; i < 4; ++i) {
    bool result = false;
    cores.push_back(list.connect(&client, "rtmp://bench.invalid/app", false, {}, options, &result));
  }
  CommandValue info = CommandValue::status("Bench.Status", "status");
  info.set("description", CommandValue::of(std::string(960, 'd')));
  const std::vector<uint8_t> status = command("onStatus", 0, info);
  auto responder = std::make_shared<Responder>();
  std::vector<int> next(cores.size(), 2);  // the connect took number 1
  for (auto _ : state) {
    state.PauseTiming();
    for (size_t i = 0; i < cores.size(); ++i) {
      NetConnectionCore* core = cores[i].get();
      rtmp::RtmpStream* channel = core->commandChannel();
      for (int k = 0; k < 16; ++k) {
        if (k % 2 == 0) {
          channel->appendReceived(channel->createMessage(20, status.data(), uint32_t(status.size()), 0));
        } else {
          // An answer to a call: the responder is registered first.
          core->call("m", responder, {});
          channel->clearOutgoing();
          const std::vector<uint8_t> answer = command("_result", next[i]++, CommandValue::of(std::string(1000, 'r')));
          channel->appendReceived(channel->createMessage(20, answer.data(), uint32_t(answer.size()), 0));
        }
      }
    }
    state.ResumeTiming();
    for (auto& core : cores) {
      core->receiveCommands();
      core->raisePendingStatusCodes();
    }
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * 64);
}
BENCHMARK(BM_ServiceAllFourConnections)->Unit(benchmark::kMicrosecond);

int freePort() {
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

pid_t spawn(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  return pid;
}

// A listener serving the file once, as fast as the client takes it.
pid_t startListener(const std::string& file, int port) {
  return spawn({"ffmpeg", "-hide_banner", "-loglevel", "error", "-i", file, "-c", "copy", "-f",
                testing::tagFilePeer().muxer, "-listen", "1", "rtmp://127.0.0.1:" + std::to_string(port) + "/live/s"});
}

void endProcess(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
}

// The media payload bytes of a KDV file (audio and video tags).
uint64_t mediaBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  uint64_t total = 0;
  size_t p = 13;
  while (p + 11 <= b.size()) {
    const uint32_t size = uint32_t(b[p + 1]) << 16 | uint32_t(b[p + 2]) << 8 | b[p + 3];
    if (p + 11 + size > b.size()) break;
    if (b[p] == 8 || b[p] == 9) total += size;
    p += 11 + size + 4;
  }
  return total;
}

class Codes final : public NetConnectionClient {
 public:
  bool onStatus(const CommandValue& info) override {
    codes.push_back(info.memberText("code"));
    return true;
  }
  bool invokeClientMethod(const std::string&, const std::vector<CommandValue>&, CommandValue*) override {
    return false;
  }
  std::vector<std::string> codes;
};

class StreamId final : public CallResponder {
 public:
  bool onResult(const CommandValue& v) override {
    if (v.kind == CommandValue::kNumber) id = int(v.number);
    return true;
  }
  bool onStatus(const CommandValue&) override { return true; }
  int id = -1;
};

// Seconds from connect to the last media byte, or a negative number when the
// round failed.
double receiveOnce(int port, uint64_t expected, uint64_t* received) {
  using clock = std::chrono::steady_clock;
  const auto start = clock::now();
  NetConnectionList list;
  Codes client;
  bool result = false;
  auto core = list.connect(&client, "rtmp://127.0.0.1:" + std::to_string(port) + "/live", false, {}, {}, &result);
  if (!core) return -1;
  for (int i = 0; i < 20000 && client.codes.empty(); ++i) list.serviceAll(), TSafeThread::sleep(1);
  if (client.codes.empty() || client.codes[0] != "NetConnection.Connect.Success") {
    std::fprintf(stderr, "receive: connect gave \"%s\"\n", client.codes.empty() ? "" : client.codes[0].c_str());
    return -1;
  }
  core->commandChannel()->setIncomingTypes(~0ull);
  auto created = std::make_shared<StreamId>();
  if (!core->call("createStream", created, {})) return -1;
  for (int i = 0; i < 20000 && created->id < 0; ++i) list.serviceAll(), TSafeThread::sleep(1);
  if (created->id <= 0) return -1;
  rtmp::RtmpStream stream(core->transport(), created->id);
  core->transport()->writer().addStream(stream.chunkStream(), 10, 0);
  amf::AmfStream out;
  for (const CommandValue& v : {CommandValue::of("play"), CommandValue::of(0), CommandValue::null(),
                                CommandValue::of("s")})
    writeAmf0(out, v);
  stream.sendMessage(20, out.buffer(), uint32_t(out.position()), 0);
  // The listener sends the media on message stream id 0: it arrives on the
  // command channel (which the player keeps for commands: here it keeps
  // everything) and is taken from there as the receive thread queued it.
  // ffmpeg's listener does not send the last few tags of the file (its own
  // client gets the same bytes), so the stream ends when no byte came for
  // two seconds; the time is that of the last byte.
  uint64_t got = 0;
  auto last = clock::now();
  for (;;) {
    bool any = false;
    while (rtmp::MediaMessage* m = core->commandChannel()->takeReceived(-1)) {
      if (m->type() == 8 || m->type() == 9) got += m->length();
      m->release();
      any = true;
    }
    if (any) {
      last = clock::now();
    } else {
      if (clock::now() - last > std::chrono::seconds(2)) break;
      TSafeThread::sleep(1);
    }
  }
  const double seconds = std::chrono::duration<double>(last - start).count();
  core->transport()->writer().closeStream(stream.chunkStream());
  core->close();
  list.serviceAll();
  list.closeAllAtShutdown();
  *received = got;
  if (got < expected / 100 * 99)
    std::fprintf(stderr, "receive: %llu of %llu media bytes\n", (unsigned long long)got, (unsigned long long)expected);
  return got >= expected / 100 * 99 ? seconds : -1;
}

double ffmpegClientOnce(int port) {
  using clock = std::chrono::steady_clock;
  const auto start = clock::now();
  const pid_t pid = spawn({"ffmpeg", "-hide_banner", "-loglevel", "error", "-i",
                           "rtmp://127.0.0.1:" + std::to_string(port) + "/live/s", "-c", "copy", "-f", "null", "-"});
  if (pid <= 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  const double seconds = std::chrono::duration<double>(clock::now() - start).count();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::fprintf(stderr, "ffmpeg client: status %d\n", status);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? seconds : -1;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

void BM_ReceiveAgainstFfmpegClient(benchmark::State& state) {
  const testing::TagFilePeer& peer = testing::tagFilePeer();
  if (std::system("command -v ffmpeg >/dev/null 2>&1") != 0 || peer.sorenson.empty()) {
    state.SkipWithError("ffmpeg or its tag-file encoder missing");
    for (auto _ : state) {
    }
    return;
  }
  char dir[] = "/tmp/tq-rtmp-bench-XXXXXX";
  if (!mkdtemp(dir)) {
    state.SkipWithError("no temporary directory");
    for (auto _ : state) {
    }
    return;
  }
  // About 100 MB: noisy large frames, every one a key frame, and PCM sound.
  const std::string file = std::string(dir) + "/big.kdv";
  const std::string make = "ffmpeg -hide_banner -loglevel error -y -f lavfi -i sine=frequency=440:sample_rate=44100 "
                           "-f lavfi -i testsrc=size=640x480:rate=30 -vf noise=alls=60:allf=t -t 20 -c:a pcm_s16le "
                           "-c:v " + peer.sorenson + " -q:v 1 -g 1 -fs 100M -f " + peer.muxer + " " + file;
  if (std::system(make.c_str()) != 0) {
    state.SkipWithError("could not make the stream");
    for (auto _ : state) {
    }
    return;
  }
  const uint64_t expected = mediaBytes(file);
  std::vector<double> ours, theirs, ratios;
  uint64_t received = 0;
  for (auto _ : state) {
    const int rounds = int(state.range(0));
    for (int r = 0; r < rounds; ++r) {
      double t[2] = {-1, -1};
      // Alternate which side goes first.
      for (int k = 0; k < 2; ++k) {
        const int side = (r + k) % 2;
        for (int attempt = 0; attempt < 3 && t[side] < 0; ++attempt) {
          const int port = freePort();
          const pid_t listener = startListener(file, port);
          TSafeThread::sleep(500);
          t[side] = side == 0 ? receiveOnce(port, expected, &received) : ffmpegClientOnce(port);
          endProcess(listener);
        }
      }
      if (t[0] < 0 || t[1] < 0) continue;
      ours.push_back(t[0] * 1000);
      theirs.push_back(t[1] * 1000);
      ratios.push_back(t[0] / t[1]);
    }
  }
  std::filesystem::remove_all(dir);
  if (ratios.empty()) {
    state.SkipWithError("no round completed");
    return;
  }
  state.counters["MB"] = double(received) / 1e6;
  state.counters["rounds"] = double(ratios.size());
  state.counters["ours_ms"] = median(ours);
  state.counters["ffmpeg_ms"] = median(theirs);
  state.counters["ratio_median"] = median(ratios);
  state.counters["ratio_min"] = *std::min_element(ratios.begin(), ratios.end());
  state.counters["ratio_max"] = *std::max_element(ratios.begin(), ratios.end());
}
BENCHMARK(BM_ReceiveAgainstFfmpegClient)->Arg(5)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

}  // namespace bench_netconnection
