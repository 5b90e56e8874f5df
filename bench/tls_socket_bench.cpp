// 256 MB through a secure script socket from a loopback Node TLS server
// (bench/tls_socket_peer.js), the bytes taken as the script would take
// them, beside Node's own TLS client receiving the same from the same
// server (one process per round, its start-up included; a round of
// `node -e 0` is given to subtract). The server's certificate is made by
// openssl at start and is the socket's only authority. Skipped without node
// or openssl.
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

namespace bench_tls_socket {

namespace {

using namespace tq;
namespace fs = std::filesystem;

constexpr uint64_t kBytes = 256ull << 20;

struct TlsPeer : bench::NodeServerPeer {
  fs::path dir;

  TlsPeer() {
    dir = fs::temp_directory_path() / ("tq-bench-tls-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const std::string d = dir.string();
    if (std::system(("cd " + d + " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
                     " -keyout key.pem -out cert.pem -days 1 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1"
                     " >/dev/null 2>&1")
                        .c_str()) != 0)
      return;
    start(std::string(TQ_BENCH_SOURCE_DIR) + "/tls_socket_peer.js",
          {"serve", d + "/cert.pem", d + "/key.pem", std::to_string(kBytes)});
  }
  ~TlsPeer() {
    stop();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

TlsPeer& peer() {
  static TlsPeer* p = new TlsPeer();
  return *p;
}

using bench::DrainingOwner;

void BM_SecureScriptSocketReceives256MB(benchmark::State& state) {
  TlsPeer& p = peer();
  if (!p.ok) return state.SkipWithError("no node or openssl");
  for (auto _ : state) {
    AsyncMessageTargetList list;
    tq::testing::FakePlayer player(list);
    DrainingOwner owner;
    TlsSettings settings;
    settings.caFile = (p.dir / "cert.pem").string();
    owner.connection = ScriptSocketConnection::createSecure(&player, &owner, settings);
    owner.connection->connect("127.0.0.1", p.port, 0, SocketGate(), true);
    // One service pass per "frame", back to back: each reads at most one
    // 64 KB buffer, as the player's frame step does.
    while (!owner.finished) serviceSocketConnections(list, &player);
    if (owner.failed || owner.received != kBytes) {
      std::fprintf(stderr, "failed=%d received=%llu tls outcome %d\n", int(owner.failed), (unsigned long long)owner.received, int(owner.outcome));
      return state.SkipWithError("the transfer failed");
    }
    list.closeAll();
  }
  state.SetBytesProcessed(int64_t(state.iterations() * kBytes));
}
BENCHMARK(BM_SecureScriptSocketReceives256MB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

int runNode(const std::vector<std::string>& args) {
  std::string command = "node";
  for (const std::string& a : args) command += " '" + a + "'";
  return std::system(command.c_str());
}

void BM_NodeTlsClientReceives256MB(benchmark::State& state) {
  TlsPeer& p = peer();
  if (!p.ok) return state.SkipWithError("no node or openssl");
  const std::string script = std::string(TQ_BENCH_SOURCE_DIR) + "/tls_socket_peer.js";
  for (auto _ : state) {
    if (runNode({script, "client", std::to_string(p.port), (p.dir / "cert.pem").string(), std::to_string(kBytes)}) != 0)
      return state.SkipWithError("node's client failed");
  }
  state.SetBytesProcessed(int64_t(state.iterations() * kBytes));
}
BENCHMARK(BM_NodeTlsClientReceives256MB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_NodeStartUp(benchmark::State& state) {
  for (auto _ : state) runNode({"-e", "0"});
}
BENCHMARK(BM_NodeStartUp)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

}  // namespace bench_tls_socket
