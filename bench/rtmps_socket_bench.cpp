// The rtmps TLS socket receiving 20 MB beside `openssl s_client` receiving
// the same bytes from the same TLS front (rtmpt_test_front.h's "tls"
// relay before a loopback server that sends 20 MB on every connection and
// closes). Both are timed on CPU: our process's for the transport's open
// (handshake) and reads, the s_client child's from its resource usage.
//
// Needs python3 and openssl.
//   build/bench/tq_bench_rtmps_socket --benchmark_repetitions=7
//       --benchmark_enable_random_interleaving=true (one line)
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "net/rtmp/rtmp_connection.h"
#include "net/rtmp/rtmpt_test_front.h"
#include "platform/net/test_peer_process.h"
#include "standin/cfnetwork/url_session.h"

namespace bench_rtmps_socket {

namespace {

// Has to be a multiple of 1 MiB: the script sends whole blocks of 256 * 4096 bytes, here 20, and a
// remainder would be left unsent and fail the length check.
constexpr size_t kBytes = 20u << 20;

// Port 0 lets the system choose a free port, which the script prints. The flush matters because
// Python buffers output to a pipe and the reader would wait.
const char* kSender = R"PY(
import socket, sys, threading
s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(('127.0.0.1', 0)); s.listen(8)
print(s.getsockname()[1], flush=True)
block = bytes(range(256)) * 4096
def send(c):
    try:
        for k in range(int(sys.argv[1]) // len(block)): c.sendall(block)
    except OSError: pass
    c.close()
while True:
    c, _ = s.accept()
    threading.Thread(target=send, args=(c,), daemon=True).start()
)PY";

// Starts the sender, then the TLS front before it; ok turns true only after the last step, so an
// early return leaves the benchmarks to skip.
struct Servers {
  pid_t sender = -1;
  std::string script = "/tmp/tq-bench-rtmps-sender.py";
  std::unique_ptr<tq::rtmp::testing::RtmptFront> front;
  bool ok = false;
  Servers() {
    std::ofstream(script) << kSender;
    int out[2];
    if (pipe(out) != 0) return;
    sender = tq::testing::spawnTestPeer({"python3", script, std::to_string(kBytes)}, out[1], out[0]);
    // With the parent's write end closed, a child that dies before printing a port gives end of
    // file instead of a read that never returns.
    close(out[1]);
    FILE* f = fdopen(out[0], "r");
    int port = 0;
    if (!f || std::fscanf(f, "%d", &port) != 1) port = 0;
    if (f) std::fclose(f);
    if (port == 0) return;
    front = std::make_unique<tq::rtmp::testing::RtmptFront>("tls", port);
    if (front->port() == 0) return;
    tq::standin::cfnetwork::NSURLSessionConfiguration c;
    c.caFile = front->rootCa();
    tq::standin::cfnetwork::setSharedSessionConfiguration(c);
    ok = true;
  }
  ~Servers() {
    // The check matters: kill with -1 would signal every process this user may signal. waitpid
    // then reaps the child.
    if (sender > 0) {
      kill(sender, SIGTERM);
      waitpid(sender, nullptr, 0);
    }
  }
};

Servers& servers() {
  static Servers s;
  return s;
}

void BM_RtmpsSocketReceive(benchmark::State& state) {
  Servers& s = servers();
  if (!s.ok) return state.SkipWithError("no python3 or openssl");
  using namespace tq::rtmp;
  const TransportAttempt a{kProtocolRtmps, s.front->port(), true, false};
  size_t got = 0;
  static uint8_t buffer[RtmpConnection::kReceiveBufferSize];
  for (auto _ : state) {
    std::unique_ptr<RtmpTransport> t = socketTransportFactory().create(a);
    if (!t->open("127.0.0.1", a)) return state.SkipWithError("open failed");
    got = 0;
    for (;;) {
      // Zero and errors both end the loop, so the total is checked after timing; got restarts per
      // iteration, so that check covers the last one.
      const int32_t n = t->read(buffer, sizeof buffer);
      if (n <= 0) break;
      got += size_t(n);
    }
    t->close();
  }
  if (got != kBytes) state.SkipWithError("the bytes did not arrive whole");
}
// CPU time covers every thread of the process, while wall time decides how many iterations run.
BENCHMARK(BM_RtmpsSocketReceive)->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_OpensslClientReceive(benchmark::State& state) {
  Servers& s = servers();
  if (!s.ok) return state.SkipWithError("no python3 or openssl");
  // Standard input is /dev/null, so -ign_eof is needed to keep the client reading until the server
  // closes.
  const std::string cmd = "openssl s_client -quiet -ign_eof -CAfile " + s.front->rootCa() + " -connect 127.0.0.1:" +
                          std::to_string(s.front->port()) + " </dev/null >/dev/null 2>&1";
  for (auto _ : state) {
    rusage before{};
    // RUSAGE_CHILDREN counts children already waited for. std::system waits, so the difference is
    // this command with its shell; the sender is not reaped until exit and adds nothing.
    getrusage(RUSAGE_CHILDREN, &before);
    std::system(cmd.c_str());
    rusage after{};
    getrusage(RUSAGE_CHILDREN, &after);
    auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    state.SetIterationTime(seconds(after.ru_utime) - seconds(before.ru_utime) + seconds(after.ru_stime) -
                           seconds(before.ru_stime));
  }
}
BENCHMARK(BM_OpensslClientReceive)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

}  // namespace bench_rtmps_socket
