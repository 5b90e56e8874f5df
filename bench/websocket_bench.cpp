// 10^5 small WebSocket round trips (a 16-byte text out, its echo back, one
// after another) between our client endpoint over a script socket and a
// loopback echo server of Node's `ws` package (bench/websocket_peer.js),
// beside the same package's client making them against the same server
// (one process per round, its start-up included; a round of `node -e 0`
// is given to subtract). Both clients sleep until an answer is readable.
// `ws` is installed into the build tree by npm on first use; skipped
// without node, npm or the registry.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "node_server_peer.h"
#include "netbase/socket/script_socket_connection.h"
#include "netbase/socket/websocket_protocol.h"
#include "platform/threads/test_support.h"

namespace bench_websocket {

namespace {

using namespace tq;
namespace fs = std::filesystem;

constexpr int kRoundTrips = 100000;
const char kText[] = "sixteen bytes!!!";

std::string wsModules() { return (fs::path(TQ_NODE_PEERS_DIR) / "node_modules").string(); }

bool haveWs() {
  const fs::path dir = TQ_NODE_PEERS_DIR;
  if (fs::exists(dir / "node_modules" / "ws" / "package.json")) return true;
  fs::create_directories(dir);
  const std::string install =
      "timeout 120 npm install --prefix '" + dir.string() + "' --no-audit --no-fund --silent ws@8 >/dev/null 2>&1";
  return std::system(install.c_str()) == 0;
}

struct WsPeer : bench::NodeServerPeer {
  WsPeer() {
    if (!haveWs()) return;
    start(std::string(TQ_BENCH_SOURCE_DIR) + "/websocket_peer.js", {"serve"}, wsModules().c_str());
  }
};

WsPeer& peer() {
  static WsPeer* p = new WsPeer();
  return *p;
}

// What the script WebSocket does: the handshake over the socket, then a
// masked frame out per message and the reader over every arrival.
class WsClientOwner : public SocketConnectionOwner {
 public:
  Toplevel* socketToplevel() const override { return nullptr; }
  void checkSocketAccess(const std::string&, const std::string&, int32_t, AccessDone done) override { done(true); }
  void dispatchGateRefusal(const std::string&) override { fail("refused"); }
  void dispatchConnect() override {
    uint8_t raw[16];
    websocket::randomBytes(raw, sizeof raw);
    const std::string key = websocket::base64(raw, sizeof raw);
    accept = websocket::acceptFor(key);
    const std::string request = websocket::clientRequest("/", "127.0.0.1", std::to_string(port), key, {});
    send(reinterpret_cast<const uint8_t*>(request.data()), request.size());
  }
  void dispatchSocketData(long) override {
    const uint32_t unread = connection->unreadBytes();
    if (scratch.size() < unread) scratch.resize(unread);
    connection->read(scratch.data(), unread);
    const uint8_t* p = scratch.data();
    size_t n = unread;
    if (!handshake.complete()) {
      const size_t used = handshake.take(p, n);
      p += used;
      n -= used;
      if (handshake.overflowed()) return fail("handshake overflow");
      if (!handshake.complete()) return;
      std::string chosen;
      if (!websocket::checkServerResponse(handshake.text(), accept, {}, chosen)) return fail("handshake answer");
      sendText();
    }
    messages.clear();
    if (reader.feed(p, n, messages) != websocket::FrameReader::Status::kOk) return fail("frame reader");
    for (const websocket::Message& m : messages) {
      if (m.opcode != websocket::kText || m.payload.size() != sizeof kText - 1) return fail("unexpected message");
      if (++done == kRoundTrips) {
        finished = true;
        connection->close();
        return;
      }
      sendText();
    }
  }
  void dispatchClose() override { fail("closed"); }
  void dispatchOutputProgress(uint64_t, uint64_t) override {}
  void dispatchSocketError() override { fail("socket error"); }
  void dispatchTimeout() override { fail("time-out"); }
  void connectionReleased(bool) override { connection = nullptr; }
  void connectionDestroyed() override { connection = nullptr; }

  void send(const uint8_t* data, size_t count) {
    connection->write(data, uint32_t(count));
    if (SocketConnectionTransport* t = connection->transport()) t->flush();
  }
  void sendText() {
    uint8_t key[4];
    websocket::randomBytes(key, sizeof key);
    const std::vector<uint8_t> frame =
        websocket::encodeFrame(websocket::kText, reinterpret_cast<const uint8_t*>(kText), sizeof kText - 1, true, key);
    send(frame.data(), frame.size());
  }
  void fail(const char* why) {
    std::fprintf(stderr, "websocket client: %s after %d round trips\n", why, done);
    finished = true;
    failed = true;
    if (connection) connection->close();
  }

  ScriptSocketConnection* connection = nullptr;
  int port = 0;
  std::string accept;
  websocket::HandshakeBuffer handshake;
  websocket::FrameReader reader;
  std::vector<websocket::Message> messages;
  std::vector<uint8_t> scratch;
  int done = 0;
  bool finished = false;
  bool failed = false;
};

void BM_ScriptWebSocketRoundTrips(benchmark::State& state) {
  WsPeer& p = peer();
  if (!p.ok) return state.SkipWithError("no node or ws");
  for (auto _ : state) {
    AsyncMessageTargetList list;
    tq::testing::FakePlayer player(list);
    WsClientOwner owner;
    owner.port = p.port;
    owner.connection = ScriptSocketConnection::create(&player, &owner);
    owner.connection->connect("127.0.0.1", p.port, 0, SocketGate(), false);
    // Service passes as an event-driven host makes them: after a pass that
    // sent a message the host sleeps until the answer is readable (as
    // Node's loop does), rather than running passes back to back, which on
    // a loaded machine gets the spinning thread descheduled for whole time
    // slices while the answer waits.
    while (!owner.finished) {
      serviceSocketConnections(list, &player);
      const SocketConnectionTransport* t = owner.connection ? owner.connection->transport() : nullptr;
      const int fd = t ? t->waitableDescriptor() : -1;
      if (fd >= 0 && !owner.finished) {
        pollfd wait{fd, POLLIN, 0};
        ::poll(&wait, 1, 10);
      }
    }
    if (owner.failed) return state.SkipWithError("the round trips failed");
    list.closeAll();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kRoundTrips);
}
BENCHMARK(BM_ScriptWebSocketRoundTrips)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

int runNode(const std::string& args) {
  return std::system(("NODE_PATH='" + wsModules() + "' node " + args).c_str());
}

void BM_NodeWsClientRoundTrips(benchmark::State& state) {
  WsPeer& p = peer();
  if (!p.ok) return state.SkipWithError("no node or ws");
  const std::string script = std::string(TQ_BENCH_SOURCE_DIR) + "/websocket_peer.js";
  for (auto _ : state) {
    if (runNode("'" + script + "' client " + std::to_string(p.port) + " " + std::to_string(kRoundTrips)) != 0)
      return state.SkipWithError("node's client failed");
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kRoundTrips);
}
BENCHMARK(BM_NodeWsClientRoundTrips)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_NodeStartUpWithWs(benchmark::State& state) {
  for (auto _ : state) runNode("-e \"require('ws')\"");
}
BENCHMARK(BM_NodeStartUpWithWs)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

}  // namespace bench_websocket

