// A telemetry transport that records what a session sends, and the
// decoding a profiler does of it: the session's tests and the player
// telemetry's share them.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "diagnostics/amf3/amf3_stream.h"
#include "diagnostics/telemetry/telemetry_transport.h"

namespace tq::testing {

using Bytes = std::vector<uint8_t>;

// Records every send; connects when told to.
class RecordingTransport final : public TelemetryTransport {
 public:
  bool connect() override {
    ++connects;
    connected = connectSucceeds;
    return connectSucceeds;
  }
  void close() override { connected = false; }
  bool isConnected() const override { return connected; }
  void send(const uint8_t* bytes, size_t length) override {
    sends.emplace_back(bytes, bytes + length);
    all.insert(all.end(), bytes, bytes + length);
  }
  void flush() override { ++flushes; }
  size_t memoryUsed() const override { return 100; }
  uint64_t takeTransmitTime() override { return 0; }
  void poll() override {}
  void deliver(const Bytes& b) { listener()->transportReceived(b.data(), b.size()); }

  bool connectSucceeds = false;
  bool connected = false;
  int connects = 0;
  int flushes = 0;
  std::vector<Bytes> sends;
  Bytes all;
};

// Decodes what the session sent, as a profiler would.
inline std::vector<AMF3Value> decodeAll(const Bytes& bytes) {
  AMF3Context ctx;
  AMF3SpanReader r(&ctx, bytes.data(), bytes.size());
  std::vector<AMF3Value> out;
  while (r.available()) {
    AMF3Value v;
    if (!r.readValue(&v)) break;
    out.push_back(std::move(v));
    ctx.readRefs.clearObjects();
  }
  EXPECT_EQ(r.available(), 0u);
  return out;
}
inline const AMF3DynamicObject* obj(const AMF3Value& v) { return v.as<AMF3DynamicObject>(); }
inline std::string className(const AMF3Value& v) { return obj(v)->traits()->className(); }
inline std::string nameOf(const AMF3Value& v) {
  const AMF3Value* n = obj(v)->sealed("name");
  return n && n->asString() ? n->asString() : "";
}


}  // namespace tq::testing
