#include "player/core/player/player_image_host.h"

#include "bitmap/image/bitmap_size_rule.h"
#include "player/core/player/core_player.h"
#include "player/core/runtime/telemetry_span.h"

namespace tq {

bool PlayerImageHost::isBitmapSizeValid(int32_t width, int32_t height) {
  return isBitmapSizeAllowed(player_.getRootMovieVersion(), width, height);
}

int32_t PlayerImageHost::getRootMovieVersion() { return player_.getRootMovieVersion(); }

void PlayerImageHost::abortForDecode() { player_.abort(); }

namespace {

// The open decode spans of this thread (times and names only).
struct DecodeSpans {
  static constexpr int kDepth = 4;
  const char* names[kDepth];
  uint64_t starts[kDepth];
  PlayerTelemetryOutlet* outlets[kDepth];
  int depth = 0;
};
thread_local DecodeSpans tDecodeSpans;

}  // namespace

void PlayerImageHost::beginSpan(const char* name) {
  DecodeSpans& s = tDecodeSpans;
  const int at = s.depth++;
  if (at >= DecodeSpans::kDepth) return;
  PlayerTelemetryOutlet* outlet = player_.telemetry();
  s.outlets[at] = outlet && outlet->active() ? outlet : nullptr;
  s.names[at] = name;
  s.starts[at] = s.outlets[at] ? outlet->now() : 0;
}

void PlayerImageHost::endSpan() {
  DecodeSpans& s = tDecodeSpans;
  if (s.depth == 0) return;
  const int at = --s.depth;
  if (at >= DecodeSpans::kDepth || !s.outlets[at]) return;
  // The outlet is the player's for the player's life; a decode never
  // outlives its player.
  s.outlets[at]->span(s.names[at], s.starts[at], false);
}

void PlayerImageHost::frameProcessed() {
  if (purgeRequested_.exchange(false)) tracker_.purgeAll();
  tracker_.tick();
}

int64_t PlayerImageHost::memoryWarning(bool onPlayerThread) {
  if (!onPlayerThread) {
    purgeRequested_.store(true);
    return 0;
  }
  purgeRequested_.store(false);
  return tracker_.purgeAll();
}

}  // namespace tq
