// Script-2 loads into a level or a clip: the checks before the loader
// starts, and the unloading a load into a target does first.
#include <cstdint>
#include <string>

#include "player/core/player/core_player.h"
#include "player/core/player/script2_clip_tree.h"
#include "player/core/player/url_loading.h"
#include "player/movie/timeline/timeline_thread.h"
#include "platform/numeric/double_to_int.h"
#include "script2/core/paths.h"

namespace tq {

namespace {

// The 32-bit integer value of a script number (NaN and infinities 0).
int32_t levelNumberOf(double d) { return numeric::modularDoubleToInt32(d); }

}  // namespace

UrlLoader* CorePlayer::loadIntoTarget(PlayerUrlRequest& r, const LoadTarget& target) {
  // Content the container runs during an external call must not replace
  // the movie that made the call; privileged requests (128 and up) may.
  if (r.flags <= 64 && target.kind == LoadTarget::kLevel && levelNumberOf(target.level) == 0 &&
      externalCallInProgress())
    return nullptr;
  if (r.url.size() > kMaxTargetLoadUrl) return nullptr;

  const bool keepTarget = (r.flags & 0x80) != 0;
  if (target.kind == LoadTarget::kPath) {
    script2::Script2Timeline* found =
        clipTree_ && script2_ ? script2::findTargetTimeline(*script2_, nullptr, target.path.c_str()) : nullptr;
    if (!found) {
      r.loader.reset();
      return nullptr;
    }
    if (!keepTarget) removeClip(reinterpret_cast<TimelineThread*>(found));
    if (getRootMovieVersion() >= 6 && r.url.empty()) {
      r.loader.reset();  // an empty URL only unloads
      return nullptr;
    }
  }
  if (!keepTarget && r.url.empty()) {
    if (target.kind == LoadTarget::kLevel) closeLevel(levelNumberOf(target.level));
    r.loader.reset();
    return nullptr;
  }
  if (!urlLoading_) return nullptr;
  const std::string url = urlHandler_ ? urlHandler_->resolveUrl(r) : r.url;
  return urlLoading_->startRequestLoad(r, r.context.get(), url);
}

}  // namespace tq
