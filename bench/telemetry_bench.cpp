// Telemetry: encoding 10^6 mixed ".value", ".span" and ".time" records
// through a started session into a transport that drops the bytes (the
// session's lock, filter, record build, AMF3 write and output batching),
// and the same with a metric filter set (the cached name check).
// telemetry_peer.js times Node's v8.serialize on the same 10^6 objects.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "diagnostics/telemetry/telemetry_session.h"

namespace bench_telemetry {

namespace {

using namespace tq;

class DropTransport final : public TelemetryTransport {
 public:
  bool connect() override { return true; }
  void close() override {}
  bool isConnected() const override { return true; }
  void send(const uint8_t*, size_t n) override { bytes += n; }
  void flush() override {}
  size_t memoryUsed() const override { return 0; }
  uint64_t takeTransmitTime() override { return 0; }
  void poll() override {}
  uint64_t bytes = 0;
};

const char* const kNames[] = {".rend.screen", ".tlm.doplay", ".player.cpu", ".mem.total",
                              ".as.exception", ".player.mutex.lock", ".custom.a", ".custom.b"};

void encode(benchmark::State& state, bool filtered) {
  DropTransport t;
  TelemetrySession s(&t);
  s.start();
  if (filtered) s.setMetricEnabled(".custom", false);
  for (auto _ : state) {
    for (int i = 0; i < 1000000; ++i) {
      const char* name = kNames[i & 7];
      switch (i % 3) {
        case 0:
          s.writeValue(name, static_cast<double>(i) * 0.5);
          break;
        case 1:
          s.writeSpan(name, 0, true);
          break;
        default:
          s.writeTime(name);
      }
    }
  }
  state.counters["bytes"] = static_cast<double>(t.bytes) / static_cast<double>(state.iterations());
}

void BM_EncodeMixedRecords(benchmark::State& state) { encode(state, false); }
void BM_EncodeMixedRecordsFiltered(benchmark::State& state) { encode(state, true); }
BENCHMARK(BM_EncodeMixedRecords)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_EncodeMixedRecordsFiltered)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

}  // namespace bench_telemetry
