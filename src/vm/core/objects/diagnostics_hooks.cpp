#include "vm/core/objects/diagnostics_hooks.h"

#include "vm/core/objects/script_core.h"

namespace tq {

DiagnosticsHooks& diagnosticsHooks() {
  static DiagnosticsHooks hooks;
  return hooks;
}

void reportTelemetryMetric(ScriptCore* core, const char* name, double value) {
  if (!core || !core->telemetryEnabled()) return;
  if (auto metric = diagnosticsHooks().metric.load(std::memory_order_acquire))
    metric(core->telemetryHook(), name, value);
}

String* samplerPseudoFrameName(ScriptCore* core, const char* label) {
  auto name = diagnosticsHooks().pseudoFrameName.load(std::memory_order_acquire);
  return core && name ? name(core, label) : nullptr;
}

}  // namespace tq
