// The core's list of its domain environments, the refresh of their global
// memory after shared storage moved, and the telemetry report of its size.
#include "vm/core/domains/domain_env.h"
#include "vm/core/domains/shared_blocks.h"
#include "vm/core/objects/diagnostics_hooks.h"
#include "vm/core/objects/script_core.h"

namespace tq {

namespace {

// The core of a collector; null for a collector no core owns (tools).
ScriptCore* coreOf(Collector* c) {
  return c ? static_cast<ScriptCore*>(c->owner()) : nullptr;
}

}  // namespace

void ScriptCore::installDomainEnvHooks() {
  DomainEnvHooks& h = domainEnvHooks();
  h.created.store(
      [](Collector* c, DomainEnv* env) {
        if (ScriptCore* core = coreOf(c)) core->registerDomainEnv(env);
      },
      std::memory_order_release);
  h.memoryChanged.store(
      [](Collector* c, uint32_t size) {
        reportTelemetryMetric(coreOf(c), ".mem.bytearray.crucible", double(size >> 10));
      },
      std::memory_order_release);
}

void ScriptCore::registerDomainEnv(DomainEnv* env) {
  if (!env || domainEnvs_.indexOf(env) != 0xFFFFFFFFu) return;
  // Dead entries go before the list grows, so a host that makes and drops
  // environments for years keeps a short list.
  if (domainEnvs_.length() == domainEnvs_.capacity()) domainEnvs_.removeCollected();
  domainEnvs_.add(env);
}

void ScriptCore::unregisterDomainEnv(DomainEnv* env) {
  uint32_t i = env ? domainEnvs_.indexOf(env) : 0xFFFFFFFFu;
  if (i != 0xFFFFFFFFu) domainEnvs_.removeAt(i);
}

void ScriptCore::refreshSharedState() {
  const uint64_t now = sharedGlobalMemoryGeneration().load(std::memory_order_acquire);
  if (now == sharedMemorySeen_) return;
  sharedMemorySeen_ = now;
  for (uint32_t i = 0; i < domainEnvs_.length(); ++i)
    if (DomainEnv* env = domainEnvs_.get(i)) env->refreshGlobalMemory();
  // Every view of this core is current: blocks retired up to `now` wait
  // for it no longer.
  sharedMemoryRefreshed(this, now);
}

uint32_t ScriptCore::domainEnvCount() {
  domainEnvs_.removeCollected();
  return domainEnvs_.length();
}

}  // namespace tq
