// 10^5 loopback datagrams of 64 bytes into a script datagram socket's
// UdpSocket (its receive thread, the queue to the main thread, delivery),
// sent in batches of 256 each received before the next, beside Node's
// dgram doing the same between two sockets of one process
// (bench/datagram_peer.js; its time is the iteration time).
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "netbase/socket/udp_socket.h"
#include "platform/threads/test_support.h"

namespace bench_datagram {

namespace {

using namespace tq;

constexpr int kDatagrams = 100000;
constexpr int kBatch = 256;
constexpr size_t kBytes = 64;

class CountingOwner final : public UdpSocketOwner {
 public:
  void datagramArrived(const Datagram&) override { ++got; }
  void udpSocketGone() override {}
  void datagramTooLong() override {}
  int got = 0;
};

void BM_UdpSocketDatagrams(benchmark::State& state) {
  for (auto _ : state) {
    AsyncMessageTargetList list;
    testing::FakePlayer player{list};
    CountingOwner owner;
    auto* socket = new UdpSocket(&player, &owner);
    AddressInfoList info;
    if (!socket->bind(info.lookup("127.0.0.1", 0, AI_NUMERICHOST | AI_PASSIVE, AF_UNSPEC, SOCK_DGRAM, IPPROTO_UDP)) ||
        !socket->startReceiving()) {
      state.SkipWithError("no socket");
      break;
    }
    GlintString text;
    int port = 0, family = 0;
    socket->localAddress(text, port, family);
    const int tx = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(uint16_t(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    char payload[kBytes] = {7};
    int sent = 0;
    bool stuck = false;
    while (owner.got < kDatagrams && !stuck) {
      for (int i = 0; i < kBatch && sent < kDatagrams; ++i, ++sent)
        ::sendto(tx, payload, sizeof payload, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
      // Each batch is received before the next goes (bounded: a lost
      // datagram ends the round).
      stuck = !testing::eventually([&] {
        player.deliverQueuedMessages();
        return owner.got >= sent;
      });
    }
    ::close(tx);
    if (stuck) state.SkipWithError("datagrams lost");
    socket->shutdown();
    testing::eventually([&] { return socket->finished(); });
    list.sweep(nullptr);
  }
  state.counters["datagrams"] = kDatagrams;
}
BENCHMARK(BM_UdpSocketDatagrams)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_NodeDgram(benchmark::State& state) {
  if (std::system("node -e 0 2>/dev/null") != 0) {
    state.SkipWithError("no node");
    return;
  }
  for (auto _ : state) {
    const std::string cmd = std::string("node ") + TQ_BENCH_SOURCE_DIR + "/datagram_peer.js " +
                            std::to_string(kDatagrams) + " " + std::to_string(kBytes) + " " + std::to_string(kBatch);
    FILE* p = ::popen(cmd.c_str(), "r");
    long got = 0;
    double ns = 0;
    if (!p || std::fscanf(p, "%ld %lf", &got, &ns) != 2 || got != kDatagrams) {
      if (p) ::pclose(p);
      state.SkipWithError("node peer failed");
      return;
    }
    ::pclose(p);
    state.SetIterationTime(ns / 1e9);
  }
}
BENCHMARK(BM_NodeDgram)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

}  // namespace bench_datagram
