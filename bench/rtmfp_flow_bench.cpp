// Peer-to-peer flows beside the work they stand for:
// - Transfer: 100 MB through one flow between two in-process instances over
//   UDP on 127.0.0.1 (static-key adapters, real packet protection), CPU time
//   of this process per MB, against `openssl s_server` and `s_client`
//   moving the same bytes over TLS on loopback, CPU time of both child
//   processes per MB (goal below 1.0).
// - Goodput: 4 MB through the lossy relay at 2 % loss against the same run
//   without loss, wall time (goal at least 0.8 of the lossless rate).
// - Acknowledgement: one cumulative acknowledgement of 1,000 fragments in
//   flight (reported).
//
//   tq_bench_rtmfp_flow --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "net/rtmfp/flow/flow_engine.h"
#include "net/rtmfp/flow/testing/flow_pair.h"
#include "net/rtmfp/session/crypto_bridge.h"
#include "net/rtmfp/session/testing/loopback_host.h"

namespace bench_rtmfp_flow {

namespace {

using namespace tq::rtmfp;

const uint8_t kBenchKey[16] = {'b', 'e', 'n', 'c', 'h', '-', 'f', 'l', 'o', 'w', 's', '-', 'k', 'e', 'y', '!'};

double cpuSeconds(int who) {
  rusage u{};
  getrusage(who, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double wallSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

class CountingListener : public FlowListener {
 public:
  uint64_t bytes = 0;
  ReceiveFlow* incoming = nullptr;
  ~CountingListener() override { RefObject::releaseIfAny(incoming); }
  void onIncomingFlow(Flow* flow) override {
    auto* r = static_cast<ReceiveFlow*>(flow);
    r->accept(0xfffc00, 1, 0);
    if (!incoming) incoming = static_cast<ReceiveFlow*>(RefObject::retain(r));
  }
  void onFlowMessage(Flow*, uint64_t, const uint8_t*, size_t length, uint64_t, uint32_t) override { bytes += length; }
};

struct End {
  End() {
    CryptoAdapterOptions options;
    options.defaultPacketKey = kBenchKey;
    CryptoAdapter* adapter = CryptoAdapter::create(options, nullptr);
    bridge = std::make_unique<CryptoAdapterBridge>(adapter);
    RefObject::releaseIfAny(adapter);
    host.openSocket();
    CreateFailure why;
    instance = RtmfpInstance::create(&host, &listener, bridge.get(), &engine, &why);
    engine.attach(instance.get());
    host.attach(instance.get(), instance->addInterface(1));
  }
  ~End() {
    RefObject::releaseIfAny(listener.incoming);
    listener.incoming = nullptr;
    instance.reset();
  }
  Bytes peerId() { return bridge->peerIdOf(bridge->ownCertificate()); }
  LoopbackHost host{false};
  CountingListener listener;
  std::unique_ptr<CryptoAdapterBridge> bridge;
  FlowEngine engine;
  std::unique_ptr<RtmfpInstance> instance;
};

// Moves `total` bytes a→b in 64 KiB messages; false when it stalls for 60 s.
bool transfer(uint64_t total, const RelaySettings* relaySettings) {
  End a, b;
  std::unique_ptr<LossyRelay> relay;
  tq::SocketAddress to = b.host.address();
  if (relaySettings) {
    relay = std::make_unique<LossyRelay>(*relaySettings);
    if (!relay->open(b.host.address())) return false;
    to = relay->nearAddress();
  }
  const Bytes signature{'T', 'C', 0x04, 0x01};
  SendFlow* flow = a.engine.openFlow(b.peerId(), {to}, signature, 1u << 20, 2, 1);
  if (!flow) return false;
  const Bytes chunk(65536, 0x42);
  uint64_t written = 0;
  double lastProgress = wallSeconds();
  uint64_t lastBytes = 0;
  while (b.listener.bytes < total) {
    while (flow->isBound() && written < total && flow->queuedBytes() < (1u << 20)) {
      flow->write(chunk.data(), chunk.size());
      written += chunk.size();
    }
    bool any = a.host.pump();
    if (relay) any |= relay->pump();
    any |= b.host.pump();
    if (relay) any |= relay->pump();
    if (b.listener.bytes != lastBytes) {
      lastBytes = b.listener.bytes;
      lastProgress = wallSeconds();
    } else if (wallSeconds() - lastProgress > 60) {
      break;
    }
    if (!any) usleep(100);
  }
  const bool done = b.listener.bytes >= total;
  if (std::getenv("TQ_FLOW_BENCH_COUNTERS"))
    if (auto s = a.instance->findSessionForPeer(b.peerId()))
      std::fprintf(stderr, "timeouts %u losses %u cwnd %llu ssthresh %llu rto %u srtt %u sent %llu\n",
                   s->retransmitTimeouts, s->lossesDetected, (unsigned long long)s->cwnd,
                   (unsigned long long)s->ssthresh, s->rto, s->srtt, (unsigned long long)a.host.sent);
  RefObject::release(flow);
  return done;
}

// ---------------------------------------------------------------- transfer

constexpr uint64_t kTransferBytes = 100ull << 20;

void BM_FlowTransfer_Ours(benchmark::State& state) {
  for (auto _ : state) {
    const double c0 = cpuSeconds(RUSAGE_SELF);
    if (!transfer(kTransferBytes, nullptr)) {
      state.SkipWithError("transfer stalled");
      return;
    }
    state.SetIterationTime((cpuSeconds(RUSAGE_SELF) - c0) / double(kTransferBytes >> 20));
  }
}
BENCHMARK(BM_FlowTransfer_Ours)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

// TLS over loopback by the openssl command: a self-signed certificate made
// once, s_server taking the bytes, s_client sending them (both processes'
// CPU time, from the children's usage).
struct TlsPeer {
  std::string dir;
  bool ready = false;
  TlsPeer() {
    char tmpl[] = "/tmp/tq-flow-bench-XXXXXX";
    if (!mkdtemp(tmpl)) return;
    dir = tmpl;
    const std::string make = "openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=bench -days 1 -keyout " + dir +
                             "/k.pem -out " + dir + "/c.pem >/dev/null 2>&1 && head -c " +
                             std::to_string(kTransferBytes) + " /dev/zero > " + dir + "/data";
    ready = std::system(make.c_str()) == 0;
  }
  ~TlsPeer() {
    if (!dir.empty()) std::system(("rm -rf " + dir).c_str());
  }
  // CPU seconds of both processes for one run.
  double run(int port) {
    const double c0 = cpuSeconds(RUSAGE_CHILDREN);
    const std::string p = std::to_string(port);
    // s_server ends its connection when its own input ends: a fifo held
    // open by the shell keeps it listening until the client is done.
    const std::string d = dir;
    const std::string cmd = "sh -c 'rm -f " + d + "/f; mkfifo " + d + "/f; openssl s_server -quiet -naccept 1 -accept 127.0.0.1:" +
                            p + " -cert " + d + "/c.pem -key " + d + "/k.pem < " + d + "/f > /dev/null 2>&1 & s=$!; exec 3> " +
                            d + "/f; sleep 0.3; openssl s_client -quiet -no_ign_eof -connect 127.0.0.1:" + p + " < " + d +
                            "/data > /dev/null 2>&1; r=$?; exec 3>&-; wait $s; exit $r'";
    if (std::system(cmd.c_str()) != 0) return -1;
    return cpuSeconds(RUSAGE_CHILDREN) - c0;
  }
};

void BM_FlowTransfer_Peer(benchmark::State& state) {
  static TlsPeer peer;
  if (!peer.ready) {
    state.SkipWithError("openssl is missing");
    return;
  }
  int port = 24000 + int(getpid() % 2000);
  for (auto _ : state) {
    const double cpu = peer.run(port++);
    if (cpu < 0) {
      state.SkipWithError("openssl run failed");
      return;
    }
    state.SetIterationTime(cpu / double(kTransferBytes >> 20));
  }
}
BENCHMARK(BM_FlowTransfer_Peer)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

// ---------------------------------------------------------------- goodput

constexpr uint64_t kGoodputBytes = 4ull << 20;

void goodput(benchmark::State& state, double loss) {
  RelaySettings settings;
  settings.seed = 2;
  settings.drop = loss;
  for (auto _ : state) {
    const double w0 = wallSeconds();
    if (!transfer(kGoodputBytes, &settings)) {
      state.SkipWithError("transfer stalled");
      return;
    }
    state.SetIterationTime(wallSeconds() - w0);
  }
  state.SetBytesProcessed(int64_t(state.iterations() * kGoodputBytes));
}
void BM_FlowGoodput_Ours(benchmark::State& state) { goodput(state, 0.02); }
void BM_FlowGoodput_Peer(benchmark::State& state) { goodput(state, 0.0); }
BENCHMARK(BM_FlowGoodput_Ours)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_FlowGoodput_Peer)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

// ---------------------------------------------------------------- acknowledgement

void BM_FlowAcknowledgeThousand(benchmark::State& state) {
  VirtualFlowPair p;
  SendFlow* flow = p.openFlow(1u << 30, 2);
  auto s = p.sessionOf(p.a);
  p.filter = [](int from, Bytes&) { return from != 0; };
  const Bytes one(1000, 1);
  const uint8_t none = 0;
  for (auto _ : state) {
    state.PauseTiming();
    for (int i = 0; i < 1000; ++i) flow->write(one.data(), one.size());
    s->cwnd = 1u << 30;
    s->burstCount = 0;
    // Every fragment into the in-flight table.
    while (flow->outstandingBytes() < 1000u * 1000u) {
      s->burstCount = 0;
      if (!s->sendOn(s->interfaceId, 1, 2)) break;
    }
    // The pair is never stepped here: what was sent would pile up in the
    // host's outbox, a megabyte for every iteration.
    p.a.host.outbox.clear();
    const uint64_t cumulative = flow->nextSequence() - 1;
    state.ResumeTiming();
    flow->onAcknowledgement(0x51, 1u << 30, cumulative, &none, &none);
    s->onAcknowledgements(s->transmissionCounter, 1000u * 1000u);
  }
  RefObject::release(flow);
}
BENCHMARK(BM_FlowAcknowledgeThousand)->Unit(benchmark::kMicrosecond);

}  // namespace

}  // namespace bench_rtmfp_flow
