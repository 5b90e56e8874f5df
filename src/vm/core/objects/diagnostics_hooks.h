// What the virtual machine tells the diagnostics layer (telemetry and the
// sampler), which sits above it and fills these hooks once per process.
//
// The telemetry session (diagnostics/telemetry) fills the metric, span and
// pseudo-frame hooks; the VM sampler (vm/exec/debug) the pseudo-frame and
// size hooks. With no hooks installed nothing is reported and no pseudo
// frame is pushed.
#pragma once

#include <atomic>

namespace tq {

class ScriptCore;
class String;

struct DiagnosticsHooks {
  // A named metric (".mem.bytearray.crucible" and the like) with its value,
  // for the telemetry object the host gave the core. Called only while the
  // core's telemetry is enabled.
  std::atomic<void (*)(void* telemetry, const char* name, double value)> metric{nullptr};
  // The interned label of a pseudo frame ("[newclass]",
  // "[activation-object]") when the core has a sampler, which takes a
  // pending sample; null when it has none (no frame is pushed then).
  std::atomic<String* (*)(ScriptCore* core, const char* label)> pseudoFrameName{nullptr};
  // A named span (".player.mutex.lock" and the like) opened and closed on
  // the telemetry object; the token the opening answers is handed to the
  // closing. Called only while the core's telemetry is enabled.
  std::atomic<void* (*)(void* telemetry, const char* name)> beginSpan{nullptr};
  std::atomic<void (*)(void* telemetry, void* token)> endSpan{nullptr};
  // Whether the core's sampler asks for deep sizes: an object's bytesUsed
  // then also counts what it holds (an XML value its whole tree). The VM
  // sampler (vm/exec/debug) fills it: yes while it measures a size for
  // script.
  std::atomic<bool (*)(ScriptCore* core)> deepSizes{nullptr};
  // An object whose size the sampler asked for while it was still being
  // made, handed to the sampler once it is (the VM sampler's: its record
  // of the object takes the size then, when it has none).
  std::atomic<void (*)(ScriptCore* core, void* object)> objectConstructed{nullptr};
};
DiagnosticsHooks& diagnosticsHooks();

// A telemetry span for the scope's life (closed on the way out of an
// exception too); nothing when telemetry is off or nobody listens.
class TelemetrySpan {
 public:
  TelemetrySpan(ScriptCore* core, const char* name);
  ~TelemetrySpan();
  TelemetrySpan(const TelemetrySpan&) = delete;
  TelemetrySpan& operator=(const TelemetrySpan&) = delete;

 private:
  void* telemetry_ = nullptr;
  void* token_ = nullptr;
  bool open_ = false;
};

// Reports the metric when the core's telemetry is enabled and a reporter is
// installed.
void reportTelemetryMetric(ScriptCore* core, const char* name, double value);
// The label of a pseudo frame for the core's sampler, or null.
String* samplerPseudoFrameName(ScriptCore* core, const char* label);
// Whether sizes are asked deep (false without a sampler).
bool samplerWantsDeepSizes(ScriptCore* core);
// Hands a finished object to the sampler (nothing without one).
void samplerTakeConstructed(ScriptCore* core, void* object);

}  // namespace tq
