// glint.profiler Telemetry: static members over the player's telemetry
// outlet. Without a profiler the clock reads 0, nothing is connected,
// metrics go nowhere and registrations are refused.
#include "bodies/Telemetry.bodies.h"
#include "api/glint/profiler/Telemetry.h"
#include "netbase/security/context_table.h"
#include "player/core/player/core_player.h"
#include "player/script/native_checks.h"
#include "player/script/player_script_core.h"
#include "vm/core/model/toplevel.h"
#include "vm/core/pool/abc_names.h"

#include <cmath>
#include <string>

namespace api::impl {

using api::glint_profiler::Telemetry;

namespace {

tq::PlayerTelemetryOutlet* telemetryOf(pc::Frame& f) {
  auto* core = static_cast<tq::PlayerScriptCore*>(f.core());
  return core->player() ? core->player()->telemetry() : nullptr;
}

// Metric and command names are the script's own: none may start with ".",
// which names the system's.
std::string checkedName(pc::Frame& f, tq::String* name) {
  std::string text = name ? tq::utf8Text(name) : std::string();
  if (!name || (!text.empty() && text[0] == '.')) f.toplevel()->throwArgumentError(2004);
  return text;
}

tq::SandboxDomain* callerSandbox(pc::Frame& f) {
  tq::SecurityContext* context = tq::currentSecurityContext(f.toplevel());
  return context ? context->effectiveDomain() : nullptr;
}

}  // namespace

double Telemetry_static_get_spanMarker(pc::Frame& f, NN<Telemetry::Class> self) {
  tq::PlayerTelemetryOutlet* t = telemetryOf(f);
  return t && t->active() ? static_cast<double>(t->now()) : 0.0;
}

bool Telemetry_static_get_connected(pc::Frame& f, NN<Telemetry::Class> self) {
  tq::PlayerTelemetryOutlet* t = telemetryOf(f);
  return t && t->transportConnected();
}

void Telemetry_static_sendMetric(pc::Frame& f, NN<Telemetry::Class> self, tq::String* metric, pc::Value value) {
  tq::PlayerTelemetryOutlet* t = telemetryOf(f);
  // Before the detailed metrics start nothing is checked or sent.
  if (!t || !t->customMetricsOn()) return;
  std::string name = checkedName(f, metric);
  t->customMetric(f.toplevel(), name.c_str(), value.word());
}

void Telemetry_static_sendSpanMetric(pc::Frame& f, NN<Telemetry::Class> self, tq::String* metric,
                                     double startSpanMarker, pc::Value value) {
  tq::PlayerTelemetryOutlet* t = telemetryOf(f);
  if (!t || !t->customMetricsOn()) return;
  std::string name = checkedName(f, metric);
  // Microseconds, truncated; negative and NaN starts are 0.
  uint64_t start = 0;
  if (startSpanMarker > 0) start = startSpanMarker >= 18446744073709551616.0 ? UINT64_MAX : uint64_t(startSpanMarker);
  t->customSpanMetric(f.toplevel(), name.c_str(), start, value.word());
}

bool Telemetry_static_registerCommandHandler(pc::Frame& f, NN<Telemetry::Class> self, tq::String* commandName,
                                             pc::ObjectHandle handler) {
  tq::PlayerTelemetryOutlet* t = telemetryOf(f);
  if (handler.isNull() || !t) return false;
  checkedName(f, commandName);
  if (t->hasScriptCommand(commandName)) return false;
  return t->registerScriptCommand(f.toplevel(), commandName, handler.p, callerSandbox(f));
}

bool Telemetry_static_unregisterCommandHandler(pc::Frame& f, NN<Telemetry::Class> self, tq::String* commandName) {
  tq::PlayerTelemetryOutlet* t = telemetryOf(f);
  if (!commandName || !t) return true;
  return t->unregisterScriptCommand(commandName, callerSandbox(f));
}

}  // namespace api::impl
