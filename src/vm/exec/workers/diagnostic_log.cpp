#include "vm/exec/workers/diagnostic_log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace tq {

namespace {
// Process-wide by nature (one log per process), never a per-core object.
std::atomic<DiagnosticLog*> gDiagnosticLog{nullptr};
}  // namespace

void installDiagnosticLog(DiagnosticLog* log) {
  gDiagnosticLog.store(log, std::memory_order_release);
}

DiagnosticLog* diagnosticLog() {
  return gDiagnosticLog.load(std::memory_order_acquire);
}

void diagnosticLogf(int32_t level, const char* format, ...) {
  DiagnosticLog* log = diagnosticLog();
  if (!log) return;
  char line[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  log->write(level, line);
}

}  // namespace tq
