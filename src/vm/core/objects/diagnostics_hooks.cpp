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

TelemetrySpan::TelemetrySpan(ScriptCore* core, const char* name) {
  if (!core || !core->telemetryEnabled()) return;
  auto begin = diagnosticsHooks().beginSpan.load(std::memory_order_acquire);
  if (!begin || !diagnosticsHooks().endSpan.load(std::memory_order_acquire)) return;
  telemetry_ = core->telemetryHook();
  token_ = begin(telemetry_, name);
  open_ = true;
}

TelemetrySpan::~TelemetrySpan() {
  if (!open_) return;
  if (auto end = diagnosticsHooks().endSpan.load(std::memory_order_acquire)) end(telemetry_, token_);
}

String* samplerPseudoFrameName(ScriptCore* core, const char* label) {
  auto name = diagnosticsHooks().pseudoFrameName.load(std::memory_order_acquire);
  return core && name ? name(core, label) : nullptr;
}

bool samplerWantsDeepSizes(ScriptCore* core) {
  auto deep = diagnosticsHooks().deepSizes.load(std::memory_order_acquire);
  return core && deep && deep(core);
}

void samplerTakeConstructed(ScriptCore* core, void* object) {
  auto take = diagnosticsHooks().objectConstructed.load(std::memory_order_acquire);
  if (core && take) take(core, object);
}

}  // namespace tq
