/*
 * Turns metric calls into AMF3 records, buffers them for a transport, and answers commands that
 * come back over it. Named metrics go through guarded(), which takes the lock, drops nested
 * writes, asks the filter and encodes into writer_; flush() hands the buffer to the transport.
 * Incoming bytes only collect in reader_ until tick() decodes them and dispatches the requests to
 * their registered handlers, the session itself among them. start() creates the context, buffers
 * and filter and stop() destroys them, so they exist only while connected. The lock is recursive
 * because these methods call one another while holding it.
 */
#include "diagnostics/telemetry/telemetry_session.h"

#include <cmath>
#include <cstring>

#include "platform/time/clock.h"

namespace tq {

namespace {
int64_t wallMilliseconds() { return static_cast<int64_t>(currentTimeMillisecondsUtc()); }

// Each name here needs a branch in handleCommand(); one without it would be answered as an invalid
// method.
const char* const kControlMethods[] = {".metric.enable",    ".metric.disable",   ".metric.isEnabled",
                                       ".bufferLength.get", ".bufferLength.set", ".spanThreshold.set"};
}  // namespace

TelemetrySession::TelemetrySession(TelemetryTransport* transport) : transport_(transport) {
  for (const char* m : kControlMethods) registerCommand(m, this);
  transport_->setListener(static_cast<TelemetryTransportListener*>(this));
}

TelemetrySession::~TelemetrySession() {
  // Detached first so that the close inside stop() cannot call back into a session being
  // destroyed. The transport is still used here, so it has to outlive the session.
  transport_->setListener(nullptr);
  stop();
}

uint64_t TelemetrySession::now() const {
  uint64_t t = monotonicMicroseconds();
  uint64_t start = startMicros_.load(std::memory_order_relaxed);
  // A start time later than the reading gives 0 instead of wrapping to a huge value. No lock is
  // taken, so the sampler's tick thread does not wait for a record being written.
  return t >= start ? t - start : 0;
}

void TelemetrySession::start() {
  std::lock_guard<std::recursive_mutex> g(lock_);
  if (connected_) stop();
  context_ = std::make_unique<AMF3Context>();
  writer_ = std::make_unique<TelemetryOutputBuffer>(context_.get(), static_cast<TelemetryByteSink*>(this), 1024);
  reader_ = std::make_unique<TelemetryInputBuffer>(context_.get(), static_cast<TelemetryInputCallback*>(this), 1024);
  filter_ = std::make_unique<MetricFilter>();
  startMicros_.store(monotonicMicroseconds(), std::memory_order_relaxed);
  spanThreshold_.store(kDefaultSpanThreshold, std::memory_order_relaxed);
  lastFlushMs_ = wallMilliseconds();
  context_->registry.add(&requestDescriptor());
  reentered_ = false;
  // Set before connect() so that calls made back during it find a live session, and read again
  // after it in case such a call stopped the session.
  connected_ = true;
  transport_->connect();
  if (!connected_) return;
  writeValue(".tlm.version", "3,2");
  writeValue(".tlm.meta", 0.0);
  writeValue(".tlm.date", std::floor(currentTimeMillisecondsUtc()));
}

void TelemetrySession::stop() {
  std::lock_guard<std::recursive_mutex> g(lock_);
  if (!connected_) return;
  flush();
  transport_->close();
  connected_ = false;
  // writer_ and reader_ were built on the context's pointer, so the context goes last.
  writer_.reset();
  reader_.reset();
  filter_.reset();
  context_.reset();
}

bool TelemetrySession::enabledLocked(const char* name, bool transient) {
  if (filter_->version() == 0) return true;
  return transient ? filter_->query(name) : filter_->cachedQuery(name);
}

template <typename Fn>
void TelemetrySession::guarded(const char* name, bool transient, Fn&& fn) {
  std::lock_guard<std::recursive_mutex> g(lock_);
  // The lock is recursive, so it does not stop the same thread from coming back, for instance when
  // buffered bytes are sent in the middle of writeObject(). reentered_ does: the inner record is
  // dropped rather than mixed into the one being encoded.
  if (!connected_ || reentered_) return;
  reentered_ = true;
  if (enabledLocked(name, transient)) fn();
  reentered_ = false;
}

void TelemetrySession::writeNamedValue(const char* name, const RecordField& value) {
  guarded(name, false, [&] {
    TelemetryRecord r(valueDescriptor(), {RecordField::string(name), value});
    writer_->writeObject(&r);
  });
}

void TelemetrySession::writeValue(const char* name, bool v) { writeNamedValue(name, RecordField::boolean(v)); }
void TelemetrySession::writeValue(const char* name, uint32_t v) { writeNamedValue(name, RecordField::uint32(v)); }
void TelemetrySession::writeValue(const char* name, int32_t v) { writeNamedValue(name, RecordField::int32(v)); }
void TelemetrySession::writeValue(const char* name, double v) { writeNamedValue(name, RecordField::number(v)); }
void TelemetrySession::writeValue(const char* name, const char* v) {
  writeNamedValue(name, RecordField::string(v));
}
void TelemetrySession::writeValue(const char* name, uint64_t v) { writeNamedValue(name, RecordField::uint64(v)); }
void TelemetrySession::writeValue(const char* name, int64_t v) { writeNamedValue(name, RecordField::int64(v)); }
void TelemetrySession::writeBytes(const char* name, const uint8_t* bytes, uint32_t length) {
  writeNamedValue(name, RecordField::byteArray(bytes, length));
}
void TelemetrySession::writeUints(const char* name, const uint32_t* items, uint32_t count) {
  writeNamedValue(name, RecordField::uintArray(items, count));
}

void TelemetrySession::writeMetric(const char* name, const AMF3Object* object, bool transient) {
  guarded(name, transient, [&] {
    TelemetryRecord r(valueDescriptor(), {RecordField::string(name), RecordField::object(object)});
    writer_->writeObject(&r);
  });
}

void TelemetrySession::writeAmfValue(const char* name, const AMF3Value& v, bool transient) {
  guarded(name, transient, [&] {
    TelemetryRecord r(valueDescriptor(), {RecordField::string(name), RecordField::value(&v)});
    writer_->writeObject(&r);
  });
}

void TelemetrySession::writeRecord(const char* filterName, const AMF3Object& record, bool transient) {
  guarded(filterName, transient, [&] { writer_->writeObject(&record); });
}

void TelemetrySession::writeTime(const char* name) {
  guarded(name, false, [&] {
    uint64_t t = now();
    TelemetryRecord r(timeDescriptor(), {RecordField::string(name), RecordField::uint64(t - lastRecord_)});
    writer_->writeObject(&r);
    lastRecord_ = t;
  });
}

// A span is first measured without the lock (most are dropped there), then
// again inside it, where the record's time is taken: the times of the
// records a session writes never go backwards.
bool TelemetrySession::belowThreshold(uint64_t span) const {
  // The limit itself passes: with 100, a span of 99 is dropped and one of 100 is written. A
  // negative threshold becomes a large unsigned one, so -1 drops spans shorter than 4294967295
  // microseconds.
  return span < static_cast<uint64_t>(static_cast<uint32_t>(spanThreshold_.load(std::memory_order_relaxed)));
}

void TelemetrySession::writeSpan(const char* name, uint64_t start, bool force, bool transient) {
  if (!force && belowThreshold(now() - start)) return;
  guarded(name, transient, [&] {
    uint64_t t = now();
    uint64_t span = t - start;
    if (!force && belowThreshold(span)) return;
    // Started at 1000 and ended at 1500, with the last timed record at 1200, the span is 500 and
    // the delta 300.
    TelemetryRecord r(spanDescriptor(), {RecordField::string(name), RecordField::uint64(span),
                                         RecordField::uint64(t - lastRecord_)});
    writer_->writeObject(&r);
    lastRecord_ = t;
  });
}

void TelemetrySession::writeSpanValue(const char* name, uint64_t start, const RecordField& value, bool force,
                                      bool transient) {
  if (!force && belowThreshold(now() - start)) return;
  guarded(name, transient, [&] {
    uint64_t t = now();
    uint64_t span = t - start;
    if (!force && belowThreshold(span)) return;
    TelemetryRecord r(spanValueDescriptor(), {RecordField::string(name), RecordField::uint64(span),
                                              RecordField::uint64(t - lastRecord_), value});
    writer_->writeObject(&r);
    lastRecord_ = t;
  });
}

void TelemetrySession::sendResponse(const AMF3Object& record) {
  std::lock_guard<std::recursive_mutex> g(lock_);
  // Replies skip the metric filter, so a client that has disabled metrics still gets its answers.
  // Anything but a response record is ignored.
  if (!connected_ || reentered_ || record.traits() != &responseDescriptor()) return;
  reentered_ = true;
  writer_->writeObject(&record);
  reentered_ = false;
}

void TelemetrySession::sendBytes(const uint8_t* bytes, size_t length) { transport_->send(bytes, length); }

// Goes past the writer's buffer, so these bytes reach the transport ahead of records still waiting
// there.
void TelemetrySession::sendRaw(const uint8_t* bytes, size_t length) { transport_->send(bytes, length); }

void TelemetrySession::receive(const uint8_t* bytes, size_t length) {
  // Bytes that come after stop() have no reader and are dropped.
  if (reader_) reader_->append(bytes, length);
}

void TelemetrySession::flush() {
  std::lock_guard<std::recursive_mutex> g(lock_);
  if (!connected_) return;
  if (writer_->buffered()) {
    bool old = reentered_;
    // Metrics raised by the transport while it sends are suppressed: they would be appended to the
    // buffer that markEmpty() then clears. The old value is put back since flush() can itself run
    // inside a guarded write.
    reentered_ = true;
    transport_->send(writer_->data(), writer_->buffered());
    writer_->markEmpty();
    reentered_ = old;
  }
  transport_->flush();
  lastFlushMs_ = wallMilliseconds();
}

void TelemetrySession::tick() {
  if (!connected_) return;
  processCommands();
  if (!connected_) return;
  bool pending;
  uint32_t requested;
  {
    std::lock_guard<std::recursive_mutex> g(lock_);
    if (!connected_) return;
    pending = writer_->buffered() != 0;
    requested = writer_->requestedLength();
  }
  // With a requested length of 256 or less, pending data is flushed on every tick. A larger one,
  // or an empty buffer, waits for the interval: with 1024 requested, 10 bytes stay until
  // flushIntervalMs has passed.
  if ((!pending || requested > 256) && wallMilliseconds() - lastFlushMs_ < flushIntervalMs) return;
  writeTxTime();
  flush();
}

void TelemetrySession::writeTxTime() {
  std::lock_guard<std::recursive_mutex> g(lock_);
  if (!connected_) return;
  // Asked here although writeValue() asks again, so that the transmit time is not taken from the
  // transport for a record the filter would drop.
  if (filter_->version() != 0 && !filter_->cachedQuery(".tlm.txtime")) return;
  uint64_t v = transport_->takeTransmitTime();
  if (v != 0 && connected_) writeValue(".tlm.txtime", v);
}

void TelemetrySession::processCommands() {
  if (!connected_) return;
  SessionSpan span(this, ".tlm.commandtime");
  // Checked anew each round since a handler may stop the session, which deletes reader_.
  while (connected_ && reader_ && reader_->available() && !reader_->broken()) {
    AMF3Object* o = nullptr;
    if (!reader_->readTopLevel(&o) || !o) {
      if (o) o->release();
      break;
    }
    if (o->traits() == &requestDescriptor()) {
      TelemetryCommand c{static_cast<RequestRecord*>(o), static_cast<TelemetryResponder*>(this)};
      dispatchCommand(c);
    }
    o->release();
  }
}

uint32_t TelemetrySession::bufferLength() const {
  std::lock_guard<std::recursive_mutex> g(lock_);
  return writer_ ? writer_->capacity() : 0;
}

void TelemetrySession::setBufferLength(uint32_t length) {
  std::lock_guard<std::recursive_mutex> g(lock_);
  if (writer_) writer_->setRequestedLength(length);
}

void TelemetrySession::setMetricEnabled(const char* pattern, bool enabled) {
  std::lock_guard<std::recursive_mutex> g(lock_);
  // The filter lives from start() to stop(): patterns set outside that are ignored, and none
  // carries over to the next start.
  if (filter_) filter_->set(pattern, enabled);
}

bool TelemetrySession::isMetricEnabled(const char* name, bool cached) {
  std::lock_guard<std::recursive_mutex> g(lock_);
  if (!filter_) return false;
  if (filter_->version() == 0) return true;
  return cached ? filter_->cachedQuery(name) : filter_->query(name);
}

size_t TelemetrySession::memoryUsed(size_t* transportBytes) {
  std::lock_guard<std::recursive_mutex> g(lock_);
  size_t t = transport_->memoryUsed();
  if (transportBytes) *transportBytes = t;
  size_t n = t + 18 * handlers_.size() + 304;
  if (filter_) n += filter_->memoryUsed();
  if (writer_) n += writer_->capacity();
  if (reader_) n += reader_->capacity();
  if (context_) n += 160 + context_->writeRefs.memoryUsed() + context_->readRefs.memoryUsed();
  return n;
}

bool TelemetrySession::registerCommand(const char* method, TelemetryCommandHandler* handler) {
  if (!method) return false;
  std::lock_guard<std::recursive_mutex> g(lock_);
  // emplace does not replace, so the first handler of a name stays and a second registration
  // returns false. The pointer is not owned; a handler has to be unregistered before it is
  // destroyed.
  return handlers_.emplace(method, handler).second;
}

bool TelemetrySession::unregisterCommand(const char* method) {
  if (!method) return false;
  std::lock_guard<std::recursive_mutex> g(lock_);
  return handlers_.erase(method) > 0;
}

void TelemetrySession::unregisterHandler(TelemetryCommandHandler* handler) {
  std::lock_guard<std::recursive_mutex> g(lock_);
  for (auto it = handlers_.begin(); it != handlers_.end();) {
    it = it->second == handler ? handlers_.erase(it) : std::next(it);
  }
}

void TelemetrySession::dispatchCommand(const TelemetryCommand& c) {
  TelemetryCommandHandler* handler = nullptr;
  {
    std::lock_guard<std::recursive_mutex> g(lock_);
    auto it = handlers_.find(c.request->method());
    if (it != handlers_.end()) handler = it->second;
  }
  // Outside the table's lock: a script handler may register or unregister.
  if (handler && handler->handleCommand(c)) return;
  // Reached for unknown names and for handlers that return false. A request without an id gets no
  // reply.
  if (c.request->hasId()) respondError(c, -2, "Invalid method");
}

namespace {
const AMF3Value* firstParam(const TelemetryCommand& c) {
  AMF3Array* p = c.request->params();
  if (!p || p->dense.empty()) return nullptr;
  return &p->dense[0];
}
}  // namespace

bool TelemetrySession::handleCommand(const TelemetryCommand& c) {
  const std::string& m = c.request->method();
  const AMF3Value* arg = firstParam(c);
  bool hasId = c.request->hasId();
  auto invalid = [&] {
    // Counts as handled even so: returning false would make dispatchCommand() send a second error.
    if (hasId) respondError(c, -3, "Invalid parameters");
    return true;
  };
  if (m == ".metric.enable" || m == ".metric.disable" || m == ".metric.isEnabled") {
    if (!arg || arg->kind() != amf3kind::kString) return invalid();
    if (m == ".metric.isEnabled") {
      bool on = isMetricEnabled(arg->asString(), false);
      if (hasId) respondResult(c, RecordField::boolean(on));
      return true;
    }
    setMetricEnabled(arg->asString(), m == ".metric.enable");
    if (hasId) respondResult(c, RecordField::boolean(true));
    return true;
  }
  if (m == ".bufferLength.get") {
    if (hasId) respondResult(c, RecordField::uint32(bufferLength()));
    return true;
  }
  if (m == ".bufferLength.set" || m == ".spanThreshold.set") {
    if (!arg || arg->kind() != amf3kind::kInteger) return invalid();
    // Keeps 29 bits, so the value cannot be negative as an int32_t: -1 becomes 536870911.
    uint32_t v = static_cast<uint32_t>(arg->asInt()) & 0x1FFFFFFF;
    if (m == ".bufferLength.set") {
      setBufferLength(v);
    } else {
      setSpanThreshold(static_cast<int32_t>(v));
    }
    if (hasId) respondResult(c, RecordField::boolean(true));
    return true;
  }
  return false;
}

void respondResult(const TelemetryCommand& c, const RecordField& result) {
  // The fields are result, error and id, with null for the one that does not apply. Callers test
  // hasId() first; it is not done here.
  TelemetryRecord r(responseDescriptor(), {result, RecordField::null(), RecordField::int32(c.request->id())});
  c.responder->sendResponse(r);
}

void respondError(const TelemetryCommand& c, int32_t code, const char* message) {
  TelemetryRecord e(errorDescriptor(), {RecordField::int32(code), RecordField::string(message), RecordField::null()});
  // r refers to e by address, so e must live until sendResponse() has encoded it.
  TelemetryRecord r(responseDescriptor(),
                    {RecordField::null(), RecordField::object(&e), RecordField::int32(c.request->id())});
  c.responder->sendResponse(r);
}

}  // namespace tq
