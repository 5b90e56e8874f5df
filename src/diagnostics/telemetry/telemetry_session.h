// TelemetrySession: one long AMF3 stream of records to the profiler and the
// profiler's ".request" commands back, over one transport.
//
// Producers on any thread call the write operations; each takes the
// session's (recursive) lock, drops the record when not connected, when
// another write or a flush is in progress on the lock's holder (the
// re-entrancy flag keeps records whole), or when the metric filter disables
// the name; otherwise the record is built on the stack and encoded into the
// output buffer. `tick`, `processCommands` and `receive` run on the thread
// that services the player.
//
// Every connection starts afresh: ".tlm.version", ".tlm.meta", ".tlm.date",
// then strings and traits are sent in full once and by reference after.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "diagnostics/amf3/records.h"
#include "diagnostics/telemetry/metric_filter.h"
#include "diagnostics/telemetry/telemetry_buffers.h"
#include "diagnostics/telemetry/telemetry_transport.h"

namespace tq {

class TelemetrySession;

// What a command handler answers through.
class TelemetryResponder {
 public:
  virtual ~TelemetryResponder() = default;
  virtual void sendResponse(const AMF3Object& record) = 0;
};

struct TelemetryCommand {
  const RequestRecord* request;
  TelemetryResponder* responder;
};

class TelemetryCommandHandler {
 public:
  virtual ~TelemetryCommandHandler() = default;
  // Whether the command was handled.
  virtual bool handleCommand(const TelemetryCommand& command) = 0;
};

class TelemetrySession : private TelemetryTransportListener,
                         private TelemetryByteSink,
                         private TelemetryInputCallback,
                         private TelemetryResponder,
                         public TelemetryCommandHandler {
 public:
  static constexpr int32_t kDefaultSpanThreshold = 5;
  static constexpr uint32_t kFlushIntervalMs = 1000;

  explicit TelemetrySession(TelemetryTransport* transport);
  ~TelemetrySession() override;
  TelemetrySession(const TelemetrySession&) = delete;
  TelemetrySession& operator=(const TelemetrySession&) = delete;

  void start();
  void stop();
  bool connected() const { return connected_; }
  // Microseconds since the connection started.
  uint64_t now() const;

  void writeValue(const char* name, bool v);
  void writeValue(const char* name, uint32_t v);
  void writeValue(const char* name, int32_t v);
  void writeValue(const char* name, double v);
  void writeValue(const char* name, const char* v);
  void writeValue(const char* name, uint64_t v);
  void writeValue(const char* name, int64_t v);
  void writeBytes(const char* name, const uint8_t* bytes, uint32_t length);
  void writeUints(const char* name, const uint32_t* items, uint32_t count);
  void writeMetric(const char* name, const AMF3Object* object, bool transient = false);
  void writeAmfValue(const char* name, const AMF3Value& v, bool transient = false);
  void writeSpan(const char* name, uint64_t start, bool force = false, bool transient = false);
  void writeSpanValue(const char* name, uint64_t start, const RecordField& value, bool force = false,
                      bool transient = false);
  void writeTime(const char* name);
  // A record of another class (".region" and the like), name-filtered.
  void writeRecord(const char* filterName, const AMF3Object& record, bool transient = false);

  void processCommands();
  void receive(const uint8_t* bytes, size_t length);
  void sendRaw(const uint8_t* bytes, size_t length);
  void flush();
  void tick();
  void writeTxTime();

  uint32_t bufferLength() const;
  void setBufferLength(uint32_t length);
  void setMetricEnabled(const char* pattern, bool enabled);
  bool isMetricEnabled(const char* name, bool cached = true);
  int32_t spanThreshold() const { return spanThreshold_.load(std::memory_order_relaxed); }
  void setSpanThreshold(int32_t t) { spanThreshold_.store(t, std::memory_order_relaxed); }
  size_t memoryUsed(size_t* transportBytes = nullptr);

  // A name already registered keeps its first handler (false).
  bool registerCommand(const char* method, TelemetryCommandHandler* handler);
  // Whether the name had a handler.
  bool unregisterCommand(const char* method);
  void unregisterHandler(TelemetryCommandHandler* handler);
  // Answers unknown methods with an error response.
  void dispatchCommand(const TelemetryCommand& command);
  // The six control methods.
  bool handleCommand(const TelemetryCommand& command) override;

  TelemetryTransport* transport() const { return transport_; }
  std::atomic<int32_t> spanDepth{0};
  // Flush interval, shortened by tests.
  uint32_t flushIntervalMs = kFlushIntervalMs;

 private:
  // TelemetryTransportListener
  void transportStopped() override { stop(); }
  void transportReceived(const uint8_t* bytes, size_t length) override { receive(bytes, length); }
  // TelemetryByteSink
  void sendBytes(const uint8_t* bytes, size_t length) override;
  // TelemetryInputCallback
  void inputFull() override { processCommands(); }
  // TelemetryResponder
  void sendResponse(const AMF3Object& record) override;

  // Common steps of every write: lock, connected, not re-entrant, name
  // enabled; then `fn` encodes the record.
  template <typename Fn>
  void guarded(const char* name, bool transient, Fn&& fn);
  void writeNamedValue(const char* name, const RecordField& value);
  bool enabledLocked(const char* name, bool transient);
  bool belowThreshold(uint64_t span) const;

  mutable std::recursive_mutex lock_;
  TelemetryTransport* transport_;
  bool connected_ = false;
  // Read without the lock: a span shorter than the threshold is dropped
  // before the session is locked (most are, every play step).
  std::atomic<uint64_t> startMicros_{0};
  std::unique_ptr<AMF3Context> context_;
  std::unique_ptr<TelemetryOutputBuffer> writer_;
  std::unique_ptr<TelemetryInputBuffer> reader_;
  std::unique_ptr<MetricFilter> filter_;
  std::atomic<int32_t> spanThreshold_{kDefaultSpanThreshold};
  uint64_t lastRecord_ = 0;
  bool reentered_ = false;
  std::map<std::string, TelemetryCommandHandler*> handlers_;
  int64_t lastFlushMs_ = 0;
};

// A timed section on the session for the scope's life; raises the span
// depth while open. Nothing without a session.
class SessionSpan {
 public:
  SessionSpan(TelemetrySession* session, const char* name, bool force = false)
      : session_(session), name_(name), force_(force) {
    if (!session_) return;
    start_ = session_->now();
    ++session_->spanDepth;
  }
  ~SessionSpan() {
    if (!session_) return;
    session_->writeSpan(name_, start_, force_);
    if (session_->spanDepth > 0) --session_->spanDepth;
  }
  SessionSpan(const SessionSpan&) = delete;
  SessionSpan& operator=(const SessionSpan&) = delete;

 private:
  TelemetrySession* session_;
  const char* name_;
  bool force_;
  uint64_t start_ = 0;
};

// Answers: a result (string, bool or uint32) or an ".error" {code, message}.
void respondResult(const TelemetryCommand& c, const RecordField& result);
void respondError(const TelemetryCommand& c, int32_t code, const char* message);

}  // namespace tq
