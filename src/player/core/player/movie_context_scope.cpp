#include "player/core/player/movie_context_scope.h"

#include <memory>

#include "player/core/player/core_player.h"
#include "player/movie/timeline/loaded_movie.h"

namespace tq {

namespace {

void setRooted(Collector* c, std::unique_ptr<GCRoot<LoadedMovie>>& slot, LoadedMovie* movie) {
  if (!slot) slot = std::make_unique<GCRoot<LoadedMovie>>(c);
  *slot = movie;
}

// The movie a handle still names (null: none kept, or unloaded since).
LoadedMovie* movieOf(TimelineHandle* h) {
  return h && h->timeline() ? static_cast<LoadedMovie*>(h->timeline()) : nullptr;
}

}  // namespace

void CorePlayer::setCodeMovie(LoadedMovie* movie) { setRooted(collector(), codeMovie_, movie); }

void CorePlayer::setActionMovie(LoadedMovie* movie) { setRooted(collector(), actionMovie_, movie); }

void MovieContextScope::enter(CorePlayer* player, LoadedMovie* movie) {
  leave();
  player_ = player;
  LoadedMovie* code = player->codeMovie();
  LoadedMovie* action = player->actionMovie();
  previousCode_ = code ? code->getHandle() : nullptr;
  previousAction_ = action ? action->getHandle() : nullptr;
  player->setCodeMovie(movie);
  player->setActionMovie(movie);
  active_ = true;
}

void MovieContextScope::leave() {
  if (!active_) return;
  active_ = false;
  if (previousCode_) {
    LoadedMovie* code = movieOf(previousCode_);
    player_->setCodeMovie(code ? code : player_->rootTimeline());
    previousCode_->release();
    previousCode_ = nullptr;
  }
  if (previousAction_) {
    player_->setActionMovie(movieOf(previousAction_));
    previousAction_->release();
    previousAction_ = nullptr;
  }
  player_->setActionPosition(-1);
}

}  // namespace tq
