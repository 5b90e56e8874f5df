// 256 MB through a script socket from a loopback Node `net` server
// (bench/tcp_socket_peer.js), the bytes taken as the script would take
// them, beside Node's own `net` client receiving the same from the same
// server (one process per round, its start-up included; a round of
// `node -e 0` is given to subtract). Skipped without node.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "draining_socket_owner.h"
#include "node_server_peer.h"
#include "netbase/socket/script_socket_connection.h"
#include "platform/threads/test_support.h"

namespace bench_tcp_socket {

namespace {

using namespace tq;

constexpr uint64_t kBytes = 256ull << 20;

struct TcpPeer : bench::NodeServerPeer {
  TcpPeer() { start(std::string(TQ_BENCH_SOURCE_DIR) + "/tcp_socket_peer.js", {"serve", std::to_string(kBytes)}); }
};

TcpPeer& peer() {
  static TcpPeer* p = new TcpPeer();
  return *p;
}

using bench::DrainingOwner;

void BM_ScriptSocketReceives256MB(benchmark::State& state) {
  TcpPeer& p = peer();
  if (!p.ok) return state.SkipWithError("no node");
  for (auto _ : state) {
    AsyncMessageTargetList list;
    tq::testing::FakePlayer player(list);
    DrainingOwner owner;
    owner.connection = ScriptSocketConnection::create(&player, &owner);
    owner.connection->connect("127.0.0.1", p.port, 0, SocketGate(), true);
    // One service pass per "frame", back to back: each reads at most one
    // 64 KB buffer, as the player's frame step does.
    while (!owner.finished) serviceSocketConnections(list, &player);
    if (owner.failed || owner.received != kBytes) {
      std::fprintf(stderr, "failed=%d received=%llu\n", int(owner.failed), (unsigned long long)owner.received);
      return state.SkipWithError("the transfer failed");
    }
    list.closeAll();
  }
  state.SetBytesProcessed(int64_t(state.iterations() * kBytes));
}
BENCHMARK(BM_ScriptSocketReceives256MB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

int runNode(const std::vector<std::string>& args) {
  std::string command = "node";
  for (const std::string& a : args) command += " '" + a + "'";
  return std::system(command.c_str());
}

void BM_NodeNetClientReceives256MB(benchmark::State& state) {
  TcpPeer& p = peer();
  if (!p.ok) return state.SkipWithError("no node");
  const std::string script = std::string(TQ_BENCH_SOURCE_DIR) + "/tcp_socket_peer.js";
  for (auto _ : state) {
    if (runNode({script, "client", std::to_string(p.port), std::to_string(kBytes)}) != 0)
      return state.SkipWithError("node's client failed");
  }
  state.SetBytesProcessed(int64_t(state.iterations() * kBytes));
}
BENCHMARK(BM_NodeNetClientReceives256MB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_NodeStartUpForTcp(benchmark::State& state) {
  for (auto _ : state) runNode({"-e", "0"});
}
BENCHMARK(BM_NodeStartUpForTcp)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

}  // namespace bench_tcp_socket
