// The XML socket's message framing: 10^5 messages of 100 bytes in 64 KB
// chunks through the framer (each message made a string as the "data"
// event's text is), beside Node splitting the same stream at its zero
// bytes (bench/socket_framing_peer.js; its own best time of the rounds is
// reported as the iteration time). And one pass of the player's frame
// handler list over 8 handlers.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "netbase/socket/xml_message_framer.h"
#include "player/core/player/frame_handler_list.h"

namespace bench_socket_framing {

namespace {

using namespace tq;

constexpr size_t kMessages = 100000;
constexpr size_t kMessageBytes = 100;
constexpr size_t kChunk = 65536;

std::vector<uint8_t> xmlStream() {
  std::vector<uint8_t> s(kMessages * kMessageBytes, uint8_t('m'));
  for (size_t i = 1; i <= kMessages; ++i) s[i * kMessageBytes - 1] = 0;
  return s;
}

void BM_XmlFramer(benchmark::State& state) {
  const std::vector<uint8_t> stream = xmlStream();
  size_t seen = 0;
  for (auto _ : state) {
    XmlMessageFramer framer;
    seen = 0;
    for (size_t at = 0; at < stream.size(); at += kChunk) {
      const size_t n = std::min(kChunk, stream.size() - at);
      framer.feed(stream.data() + at, n, [&](const uint8_t* m, size_t len) {
        std::string text(reinterpret_cast<const char*>(m), len);
        benchmark::DoNotOptimize(text.data());
        ++seen;
      });
    }
  }
  if (seen != kMessages) state.SkipWithError("wrong message count");
  state.counters["messages"] = double(seen);
}
BENCHMARK(BM_XmlFramer)->Unit(benchmark::kMillisecond);

void BM_NodeSplit(benchmark::State& state) {
  if (std::system("node -e 0 2>/dev/null") != 0) {
    state.SkipWithError("no node");
    return;
  }
  for (auto _ : state) {
    const std::string cmd = std::string("node ") + TQ_BENCH_SOURCE_DIR + "/socket_framing_peer.js " +
                            std::to_string(kMessages) + " " + std::to_string(kMessageBytes) + " 5";
    FILE* p = ::popen(cmd.c_str(), "r");
    unsigned long seen = 0;
    double ns = 0;
    if (!p || std::fscanf(p, "%lu %lf", &seen, &ns) != 2 || seen != kMessages) {
      if (p) ::pclose(p);
      state.SkipWithError("node peer failed");
      return;
    }
    ::pclose(p);
    state.SetIterationTime(ns / 1e9);
  }
}
BENCHMARK(BM_NodeSplit)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

class IdleHandler final : public FrameHandler {
 public:
  bool onFrame() override { return ++calls == 0; }
  uint64_t calls = 0;
};

void BM_FrameHandlerPass8(benchmark::State& state) {
  FrameHandlerList list;
  std::vector<IdleHandler> handlers(8);
  for (IdleHandler& h : handlers) list.add(&h);
  for (auto _ : state) benchmark::DoNotOptimize(list.run());
}
BENCHMARK(BM_FrameHandlerPass8);

}  // namespace

}  // namespace bench_socket_framing
