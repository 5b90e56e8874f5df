// Peer groups: the neighbour selection over a full known-peer table (4,096
// peers, the own address as target, connect and keep mode); a post flooded
// through a converged 64-member swarm on the virtual clock (CPU per
// delivered copy, the swarm's carrying included), and beside it, in the
// same converged swarm carried the same way until the copies arrive, a
// post and one unicast message to a ring neighbour (CPU per delivered
// copy, the goal at most 1.5x); and a 10 MB multicast
// stream to 16 subscribers (the whole swarm's CPU, one process) beside the
// same bytes downloaded 16 times in parallel from one `openssl s_server
// -WWW` by `openssl s_client` (the CPU of the server and the clients).
//   tq_bench_rtmfp_group --benchmark_repetitions=5
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "net/rtmfp/group/group_neighbor.h"
#include "net/rtmfp/group/multicast_stream.h"
#include "net/rtmfp/group/testing/group_swarm.h"

namespace bench_rtmfp_group {

namespace {

using namespace tq::rtmfp;

void BM_SelectPeersOverAFullTable(benchmark::State& state) {
  GroupSwarm swarm(1, 1, RelaySettings{});
  swarm.joinAll(Bytes{'b'});
  GroupOverlay& group = *swarm.member(0).group;
  for (uint32_t i = 0; group.knownPeers().size() < GroupOverlay::kMaxKnownPeers; ++i) {
    Bytes id(32, 0);
    for (int k = 0; k < 4; ++k) id[size_t(k)] = uint8_t(i >> (8 * k));
    group.findKnownPeer(id, true);
  }
  std::vector<KnownPeer*> out;
  for (auto _ : state) {
    out.clear();
    benchmark::DoNotOptimize(group.selectPeers(out, group.ownAddress(), int(state.range(0))));
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["selected"] = double(out.size());
}
BENCHMARK(BM_SelectPeersOverAFullTable)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_PostFloodedToSixtyFour(benchmark::State& state) {
  GroupSwarm swarm(64, 11, RelaySettings{});
  swarm.joinAll(Bytes{'f'});
  swarm.run(240000, 25);
  uint64_t copies = 0, n = 0;
  for (auto _ : state) {
    Bytes message(200, uint8_t(n));
    message[1] = uint8_t(n >> 8), message[2] = uint8_t(n >> 16);
    ++n;
    size_t before = 0;
    for (size_t i = 0; i < swarm.size(); ++i) before += swarm.member(i).listener.posts.size();
    swarm.member(n % swarm.size()).group->post(message.data(), message.size());
    swarm.run(5000, 25);
    size_t after = 0;
    for (size_t i = 0; i < swarm.size(); ++i) after += swarm.member(i).listener.posts.size();
    copies += after - before;
  }
  state.counters["copies"] = benchmark::Counter(double(copies), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_PostFloodedToSixtyFour)->Unit(benchmark::kMillisecond)->Iterations(20);

double ownCpu();

// A converged 64-member swarm on the virtual clock (carried in 20 ms steps).
struct ConvergedSwarm {
  GroupSwarm swarm{64, 11, RelaySettings{}};
  ConvergedSwarm() {
    swarm.joinAll(Bytes{'u'});
    swarm.run(240000, 25);
  }
  size_t posts() {
    size_t n = 0;
    for (size_t i = 0; i < swarm.size(); ++i) n += swarm.member(i).listener.posts.size();
    return n;
  }
  size_t direct() {
    size_t n = 0;
    for (size_t i = 0; i < swarm.size(); ++i) n += swarm.member(i).listener.received.size();
    return n;
  }
};

// CPU per delivered copy (manual time) of a 200-byte post carried until
// every other member has it.
void BM_PostPerCopyUntilDelivered(benchmark::State& state) {
  ConvergedSwarm c;
  uint64_t n = 0, copies = 0;
  for (auto _ : state) {
    Bytes message(200, uint8_t(n));
    message[1] = uint8_t(n >> 8), message[2] = uint8_t(n >> 16);
    const size_t before = c.posts();
    const double start = ownCpu();
    c.swarm.member(++n % c.swarm.size()).group->post(message.data(), message.size());
    c.swarm.runUntil([&] { return c.posts() >= before + c.swarm.size() - 1; }, 10000);
    const size_t got = c.posts() - before;
    copies += got;
    state.SetIterationTime((ownCpu() - start) / double(got ? got : 1));
  }
  state.counters["copies"] = double(copies);
}
BENCHMARK(BM_PostPerCopyUntilDelivered)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(20);

// CPU of one 200-byte message over a neighbour's direct flow (the
// unicast path) in the same swarm, carried the same way until it arrives.
void BM_UnicastMessageUntilDelivered(benchmark::State& state) {
  ConvergedSwarm c;
  uint64_t n = 0;
  for (auto _ : state) {
    const Bytes message(200, uint8_t(n));
    const size_t before = c.direct();
    const double start = ownCpu();
    c.swarm.member(++n % c.swarm.size()).group->sendToNeighbour(0, message.data(), message.size());
    c.swarm.runUntil([&] { return c.direct() > before; }, 10000);
    state.SetIterationTime(ownCpu() - start);
  }
}
BENCHMARK(BM_UnicastMessageUntilDelivered)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(20);

constexpr size_t kStreamBytes = 10u << 20;
constexpr int kSubscribers = 16;

// CPU seconds this process used.
double ownCpu() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + 1e-6 * double(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}
double childCpu() {
  rusage u{};
  getrusage(RUSAGE_CHILDREN, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + 1e-6 * double(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

// The whole swarm's CPU (manual time) for 10 MB published in 5,000-byte
// messages at 2 Mbit/s of virtual time, then carried until every
// subscriber has it.
void BM_StreamToSixteenSubscribers(benchmark::State& state) {
  for (auto _ : state) {
    GroupSwarm swarm(kSubscribers + 1, 71, RelaySettings{});
    swarm.joinAll(Bytes{'m'});
    swarm.run(30000, 50);
    MulticastPublisher* p = swarm.member(0).group->publishStream(Bytes{3, 1, 'b', 'm', 1, 2});
    for (int m = 1; m <= kSubscribers; ++m) {
      swarm.member(size_t(m)).listener.keepStreamBytes = false;
      swarm.member(size_t(m)).group->onStreamAnnouncement(p->parameters().data(), p->parameters().size())->start(1, 0);
    }
    swarm.run(3000, 20);
    const Bytes message(5000, 7);
    const double start = ownCpu();
    for (size_t sent = 0; sent < kStreamBytes; sent += message.size()) {
      p->publish(message.data(), message.size());
      swarm.run(20, 20);
    }
    swarm.run(12000, 50);
    state.SetIterationTime(ownCpu() - start);
    size_t least = SIZE_MAX;
    for (int m = 1; m <= kSubscribers; ++m) least = std::min(least, swarm.member(size_t(m)).listener.streamMessages.size());
    state.counters["leastMessages"] = double(least);
  }
}
BENCHMARK(BM_StreamToSixteenSubscribers)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

// The same bytes 16 times over TLS from one server: the CPU of the server
// and its 16 clients (manual time), from a shell that starts them all.
void BM_SixteenTlsDownloads(benchmark::State& state) {
  char dir[] = "/tmp/tq_group_bench_XXXXXX";
  if (!mkdtemp(dir)) {
    state.SkipWithError("no temporary folder");
    return;
  }
  const std::string d = dir;
  {
    FILE* f = std::fopen((d + "/data").c_str(), "wb");
    const std::vector<char> chunk(1 << 20, 'x');
    for (size_t i = 0; i < kStreamBytes / chunk.size(); ++i) std::fwrite(chunk.data(), 1, chunk.size(), f);
    std::fclose(f);
  }
  const std::string key = "cd " + d +
                          " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj /CN=b "
                          "-keyout k.pem -out c.pem -days 1 >/dev/null 2>&1";
  if (std::system(key.c_str()) != 0) {
    state.SkipWithError("openssl could not make a key");
    return;
  }
  const int port = 20000 + int(getpid() % 20000);
  const std::string run = "cd " + d + " && (openssl s_server -accept " + std::to_string(port) +
                          " -WWW -cert c.pem -key k.pem -quiet >/dev/null 2>&1 & s=$!; sleep 0.5; c=; "
                          "for i in $(seq " + std::to_string(kSubscribers) + "); do "
                          "(printf 'GET /data HTTP/1.0\\r\\n\\r\\n' | openssl s_client -connect 127.0.0.1:" +
                          std::to_string(port) + " -quiet 2>/dev/null | wc -c > got.$i) & c=\"$c $!\"; done; "
                          "wait $c; kill $s; wait $s 2>/dev/null; true)";
  for (auto _ : state) {
    const double start = childCpu();
    if (std::system(run.c_str()) < 0) state.SkipWithError("shell failed");
    state.SetIterationTime(childCpu() - start);
  }
  FILE* f = std::fopen((d + "/got.1").c_str(), "r");
  long got = 0;
  if (f) {
    if (std::fscanf(f, "%ld", &got) != 1) got = 0;
    std::fclose(f);
  }
  state.counters["bytesPerClient"] = double(got);
  std::system(("rm -rf " + d).c_str());
}
BENCHMARK(BM_SixteenTlsDownloads)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

}  // namespace bench_rtmfp_group
