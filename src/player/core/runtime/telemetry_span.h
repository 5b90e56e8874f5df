// TelemetrySpan: a stack object that reports one named, timed section to
// the telemetry session and keeps the session's nesting counter. Without a
// session (telemetry is not built yet) it does nothing.
#pragma once

#include <cstdint>

namespace tq {

// The session as far as spans need it.
class TelemetrySession {
 public:
  virtual ~TelemetrySession() = default;
  virtual bool enabled() const = 0;
  virtual int64_t clockMicros() = 0;
  virtual void span(const char* name, int64_t start, uint8_t flag, int reserved) = 0;
  int32_t nesting = 0;
};

class TelemetrySpan {
 public:
  TelemetrySpan(TelemetrySession* session, const char* name, uint8_t flag = 0)
      : name_(name), flag_(flag), session_(session) {
    if (!session_) return;
    if (session_->enabled()) start_ = session_->clockMicros();
    ++session_->nesting;
  }
  ~TelemetrySpan() {
    if (!session_) return;
    if (session_->enabled()) session_->span(name_, start_, flag_, 0);
    if (session_->nesting > 0) --session_->nesting;
  }
  TelemetrySpan(const TelemetrySpan&) = delete;
  TelemetrySpan& operator=(const TelemetrySpan&) = delete;

 private:
  const char* name_;
  uint8_t flag_;
  int64_t start_ = 0;
  TelemetrySession* session_;
};

}  // namespace tq
