// Peer groups: the neighbour selection over a full known-peer table (4,096
// peers, the own address as target, connect and keep mode), and a post
// flooded through a converged 64-member swarm on the virtual clock (CPU per
// delivered copy, the swarm's carrying included). Reported, no pair.
//   tq_bench_rtmfp_group --benchmark_repetitions=5
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "net/rtmfp/group/group_neighbor.h"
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

}  // namespace

}  // namespace bench_rtmfp_group
