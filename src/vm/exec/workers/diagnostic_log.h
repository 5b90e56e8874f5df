// The process-wide diagnostic log the worker lines go to: absent unless a
// host installs one. Only the sink exists here; the diagnostics' own log
// (files, levels, telemetry) installs itself through it.
#pragma once

#include <cstdint>

namespace tq {

class DiagnosticLog {
 public:
  virtual ~DiagnosticLog() = default;
  virtual void write(int32_t level, const char* line) = 0;
};

// The log stays the installer's; null removes it.
void installDiagnosticLog(DiagnosticLog* log);
DiagnosticLog* diagnosticLog();
// printf-formatted; nothing is formatted without a log.
void diagnosticLogf(int32_t level, const char* format, ...) __attribute__((format(printf, 2, 3)));

// The level of every worker line.
constexpr int32_t kWorkerLogLevel = 1024;

}  // namespace tq
