/*
 * Keeps the hook in one atomic pointer; the release store pairs with the acquire load, so a thread
 * that sees the hook also sees what was written before its installation.
 */
#include "player/core/globals/frame_start_hook.h"

#include <atomic>

namespace tq {

namespace {
std::atomic<FrameStartHook> frameStartHook{nullptr};
}  // namespace

void setFrameStartHook(FrameStartHook hook) { frameStartHook.store(hook, std::memory_order_release); }

void runFrameStartHook(CoreGlobals* globals, int64_t playerTime) {
  if (FrameStartHook hook = frameStartHook.load(std::memory_order_acquire)) hook(globals, playerTime);
}

}  // namespace tq
