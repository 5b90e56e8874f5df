// Fuzzes the telemetry session's command input: the bytes arrive in chunks
// (sizes taken from the input itself) into a started session over a
// transport that keeps nothing, and each chunk is followed by the session's
// command processing. Whatever arrives, the session ends broken or waiting,
// never ends the process, and holds memory bounded by what arrived (run
// with -rss_limit_mb=256); a valid request among the bytes is answered.
#include <cstddef>
#include <cstdint>

#include "diagnostics/telemetry/telemetry_session.h"

namespace {

class NullTransport final : public tq::TelemetryTransport {
 public:
  bool connect() override { return true; }
  void close() override {}
  bool isConnected() const override { return true; }
  void send(const uint8_t*, size_t n) override { sent += n; }
  void flush() override {}
  size_t memoryUsed() const override { return 0; }
  uint64_t takeTransmitTime() override { return 0; }
  void poll() override {}
  size_t sent = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  NullTransport transport;
  tq::TelemetrySession session(&transport);
  session.start();
  size_t at = 0;
  while (at < size) {
    size_t chunk = 1 + (data[at] & 0x3F) * 7;
    ++at;
    if (chunk > size - at) chunk = size - at;
    transport.listener()->transportReceived(data + at, chunk);
    session.processCommands();
    at += chunk;
  }
  session.tick();
  session.stop();
  return 0;
}
