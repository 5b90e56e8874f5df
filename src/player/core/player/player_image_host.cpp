/*
 * Forwards the decoder's questions and abort to the player, times decode spans as a stack, and
 * purges image memory. The span stack has no lock and belongs to the thread that constructed the
 * host; the atomic purge flag carries warnings across threads.
 */
#include "player/core/player/player_image_host.h"

#include "surface/image/bitmap_size_rule.h"
#include "surface/image/pixel_blocks.h"
#include "player/core/player/core_player.h"
#include "player/core/runtime/telemetry_span.h"

namespace tq {

bool PlayerImageHost::isBitmapSizeValid(int32_t width, int32_t height) {
  return isBitmapSizeAllowed(player_.getRootMovieVersion(), width, height);
}

int32_t PlayerImageHost::getRootMovieVersion() { return player_.getRootMovieVersion(); }

void PlayerImageHost::abortForDecode() { player_.abort(); }

void PlayerImageHost::beginSpan(const char* name) {
  if (std::this_thread::get_id() != owner_) return;
  PlayerTelemetryOutlet* t = player_.telemetry();
  if (spans_.size() >= 64) spans_.clear();  // spans an unwinding left open
  // An untimed span is pushed too, with start 0, so each endSpan still pops its own beginSpan.
  spans_.emplace_back(name, t && t->active() ? t->now() : 0);
}

void PlayerImageHost::endSpan() {
  if (std::this_thread::get_id() != owner_ || spans_.empty()) return;
  auto [name, start] = spans_.back();
  spans_.pop_back();
  PlayerTelemetryOutlet* t = player_.telemetry();
  if (start && t) t->span(name, start, false);
}

void PlayerImageHost::frameProcessed() {
  // The exchange reads and clears in one step, so a warning arriving during the purge waits for
  // the next frame.
  if (purgeRequested_.exchange(false)) tracker_.purgeAll();
  tracker_.tick();
}

int64_t PlayerImageHost::memoryWarning(bool onPlayerThread) {
  // Freed pixel blocks kept for reuse go first (any thread may free them).
  dropKeptPixelBlocks();
  if (!onPlayerThread) {
    purgeRequested_.store(true);
    return 0;
  }
  purgeRequested_.store(false);
  return tracker_.purgeAll();
}

}  // namespace tq
