/*
 * Keeps one atomic hook and hands it formatted text of at most 511 bytes, in a stack buffer valid
 * only during the call.
 */
#include "platform/threads/platform_log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace tq {
namespace {
std::atomic<PlatformLogHook> gHook{nullptr};
}

void setPlatformLogHook(PlatformLogHook hook) {
  gHook.store(hook);
}

void platformLog(int level, const char* format, ...) {
  // Loaded once, so a concurrent clear cannot make it null between test and call.
  PlatformLogHook hook = gHook.load();
  if (!hook) return;
  char buf[512];
  va_list args;
  va_start(args, format);
  vsnprintf(buf, sizeof buf, format, args);
  va_end(args);
  hook(level, buf);
}

}  // namespace tq
