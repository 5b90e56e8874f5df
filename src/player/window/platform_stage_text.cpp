/*
 * Holds one process-wide factory in an atomic pointer; creation loads it once, so the pointer
 * tested is the one called, and returns null while none is installed.
 */
#include "player/window/platform_stage_text.h"

#include <atomic>

namespace tq {

namespace {
std::atomic<PlatformStageTextFactory> gStageTextFactory{nullptr};
}

void installPlatformStageTextFactory(PlatformStageTextFactory factory) { gStageTextFactory.store(factory); }

std::unique_ptr<PlatformStageText> createPlatformStageText(StageTextListener* listener,
                                                           const StageTextEnvironment& env) {
  PlatformStageTextFactory f = gStageTextFactory.load();
  return f ? f(listener, env) : nullptr;
}

}  // namespace tq
