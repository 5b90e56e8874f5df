#pragma once
// The player's log, as the platform threads see it: a process-wide hook the
// player installs. Without a hook nothing is written.

namespace tq {

using PlatformLogHook = void (*)(int level, const char* text);

void setPlatformLogHook(PlatformLogHook hook);
// Formats into a bounded buffer (longer text is cut) and passes it on.
void platformLog(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace tq
