#include "standin/host/frame_log.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "standin/host/host_clock.h"

namespace tq::standin::host {

namespace {
std::mutex& logMutex() {
  static std::mutex m;
  return m;
}
FILE* gLog = nullptr;
}  // namespace

std::string openFrameLog(const std::string& path) {
  closeFrameLog();
  if (path.empty()) return "no file name";
  FILE* f = std::fopen(path.c_str(), "w");
  if (!f) return std::strerror(errno);
  std::lock_guard lock(logMutex());
  gLog = f;
  return "";
}

void closeFrameLog() {
  std::lock_guard lock(logMutex());
  if (gLog) std::fclose(gLog);
  gLog = nullptr;
}

void logFramePresented() {
  std::lock_guard lock(logMutex());
  // Each line goes out as it is written, so a log can be followed while the
  // run goes on and keeps every present up to a kill.
  if (!gLog) return;
  std::fprintf(gLog, "%" PRId64 "\n", hostClock().nowMicros());
  std::fflush(gLog);
}

}  // namespace tq::standin::host
