#include "player/core/player/player_image_host.h"

#include "bitmap/image/bitmap_size_rule.h"
#include "player/core/player/core_player.h"

namespace tq {

bool PlayerImageHost::isBitmapSizeValid(int32_t width, int32_t height) {
  return isBitmapSizeAllowed(player_.getRootMovieVersion(), width, height);
}

int32_t PlayerImageHost::getRootMovieVersion() { return player_.getRootMovieVersion(); }

void PlayerImageHost::abortForDecode() { player_.abort(); }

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
