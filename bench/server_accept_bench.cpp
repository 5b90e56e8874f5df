// 10^4 loopback connections accepted by a script server socket's listener
// and each handed to the script as a socket that closes it at once, beside
// Node's net.createServer doing the same (bench/server_accept_peer.js).
// The clients are the same in both rows: four threads here, each making
// 2,500 connections one after another and waiting for the server's close.
// Skipped without node.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "node_server_peer.h"
#include "netbase/socket/script_socket_connection.h"
#include "netbase/socket/server_socket_listener.h"
#include "platform/threads/test_support.h"

namespace bench_server_accept {

namespace {

using namespace tq;

constexpr int kClients = 4;
constexpr int kEach = 2500;

// Connects, waits for the server's close (at most 10 s), closes.
bool connectAndWaitForClose(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  timeval limit{10, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  char byte;
  if (ok) ok = ::recv(fd, &byte, 1, 0) == 0;
  ::close(fd);
  return ok;
}

// Runs the clients against `port` while `pump` runs on this thread;
// answers whether every connection was closed by the server.
template <typename Pump>
bool runClients(int port, Pump pump) {
  std::atomic<int> running{kClients};
  std::atomic<bool> ok{true};
  std::vector<std::thread> threads;
  for (int t = 0; t < kClients; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < kEach && ok; ++i)
        if (!connectAndWaitForClose(port)) ok = false;
      --running;
    });
  while (running > 0) pump();
  for (std::thread& t : threads) t.join();
  return ok;
}

class ClosingSocketOwner : public SocketConnectionOwner {
 public:
  Toplevel* socketToplevel() const override { return nullptr; }
  void checkSocketAccess(const std::string&, const std::string&, int32_t, AccessDone done) override { done(true); }
  void dispatchGateRefusal(const std::string&) override {}
  void dispatchConnect() override {}
  void dispatchSocketData(long) override {}
  void dispatchClose() override {}
  void dispatchOutputProgress(uint64_t, uint64_t) override {}
  void dispatchSocketError() override {}
  void dispatchTimeout() override {}
  void connectionReleased(bool) override {}
  void connectionDestroyed() override {}
};

// The script's "connect" handler: the accepted socket, closed.
class HandingOwner : public ServerSocketListenerOwner {
 public:
  explicit HandingOwner(MessageTargetOwner* player) : player_(player) {}
  void acceptedConnection(int descriptor) override {
    ScriptSocketConnection::createAccepted(player_, &socketOwner_, descriptor)->close();
    ++handed;
  }
  void listenerClosedByRuntime() override {}
  int handed = 0;

 private:
  MessageTargetOwner* player_;
  ClosingSocketOwner socketOwner_;
};

void BM_ServerSocketAccepts10k(benchmark::State& state) {
  for (auto _ : state) {
    AsyncMessageTargetList list;
    tq::testing::FakePlayer player(list);
    HandingOwner owner(&player);
    auto* listener = new ServerSocketListener(&player, &owner);
    AddressInfoList info;
    if (!listener->bind(info.lookup("127.0.0.1", 0, AI_NUMERICHOST | AI_PASSIVE, AF_UNSPEC, SOCK_STREAM,
                                    IPPROTO_TCP)) ||
        !listener->startListening(0))
      return state.SkipWithError("no listener");
    const bool ok = runClients(listener->localPort(), [&] {
      player.deliverQueuedMessages();
      list.sweep(nullptr);
    });
    listener->closeListener();
    tq::testing::eventually([&] { return listener->finished(); });
    list.closeAll();
    list.sweep(nullptr);
    if (!ok || owner.handed != kClients * kEach) return state.SkipWithError("connections were lost");
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kClients * kEach);
}
BENCHMARK(BM_ServerSocketAccepts10k)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

struct NodeServer : bench::NodeServerPeer {
  NodeServer() { start(std::string(TQ_BENCH_SOURCE_DIR) + "/server_accept_peer.js", {}); }
};

void BM_NodeNetServerAccepts10k(benchmark::State& state) {
  static NodeServer* server = new NodeServer();
  if (!server->ok) return state.SkipWithError("no node");
  for (auto _ : state) {
    if (!runClients(server->port, [] { std::this_thread::sleep_for(std::chrono::milliseconds(1)); }))
      return state.SkipWithError("connections were lost");
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kClients * kEach);
}
BENCHMARK(BM_NodeNetServerAccepts10k)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

}  // namespace bench_server_accept
